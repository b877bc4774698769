// The rule as its host sees it (host_rule.h): each answer comes from the part
// that holds it.

#include "common/runtime_log.h"
#include "engine/rule.h"

namespace travesko::engine {

QString Rule::DisplayName() const { return m_settings.displayName(); }
QString Rule::DisplayNameExt() const { return m_settings.listText(); }
int Rule::RegExFileId() const { return m_settings.ruleNumber(); }
bool Rule::Enabled() const { return m_settings.enabled(); }
bool Rule::VidaDi2Debug() const { return m_settings.current()->VidaDi2Debug; }

bool Rule::DisableScanTime() const { return m_settings.current()->DisableScanTime; }
bool Rule::UseMRScanTime() const { return m_settings.current()->UseMRScanTime; }
bool Rule::RuleWindowOpen() const { return m_runtime->ruleWindowOpen(); }
bool Rule::CommonCycleDue() const { return m_settings.inCommonCycle() && m_runtime->ruleWindowOpen(); }
void Rule::StartSourceThread() { m_runtime->startSource(); }

Status Rule::SetScanning(RuleScanning how)
{
    // The scheduled events have no pause of their own yet: paused, they are
    // stopped as when scanning is switched off.
    return m_runtime->setScanning(how == RuleScanning::On);
}
void Rule::ForceScanAtStart() { m_runtime->forceScanAtStart(); }

bool Rule::SourceThreadRunning() const { return m_runtime->sourceRunning(); }
bool Rule::SourceThreadTerminated() const { return m_runtime->sourceStopAsked(); }
void Rule::TerminateSourceThread() { m_runtime->stopSource(); }
bool Rule::DestinationThreadRunning() const { return m_runtime->destinationRunning(); }
bool Rule::DestinationThreadTerminated() const { return m_runtime->destinationStopAsked(); }
void Rule::TerminateDestinationThread() { m_runtime->stopDestination(); }

bool Rule::SaveRTLog() const { return m_settings.current()->SaveRTLog; }

void Rule::SaveRunTimeLog(const QString &step)
{
    const auto settings = m_settings.current();
    const auto globals = liveGlobals();
    travesko::SaveRunTimeLog(Trace { step, settings->VidaDi2Debug }, settings->RegExFileId, m_log.runTimeLog(),
        globals->SettingsDir, globals->BaseName);
}

void Rule::LogResult(const QString &text) { m_log.step(LineLevel::Result, text); }

} // namespace travesko::engine
