// The rule as its host sees it (host_rule.h): each answer comes from the part
// that holds it.

#include "common/logs/runtime_log.h"
#include "engine/rule/rule.h"

namespace travesko::engine {

QString Rule::displayName() const { return m_settings.displayName(); }
QString Rule::displayNameExt() const { return m_settings.listText(); }
int Rule::regExFileId() const { return m_settings.ruleNumber(); }
bool Rule::Enabled() const { return m_settings.enabled(); }
bool Rule::vidaDi2Debug() const { return m_settings.current()->VidaDi2Debug; }

bool Rule::DisableScanTime() const { return m_settings.current()->DisableScanTime; }
bool Rule::UseMRScanTime() const { return m_settings.current()->UseMRScanTime; }
bool Rule::RuleWindowOpen() const { return m_runtime->ruleWindowOpen(); }
bool Rule::commonCycleDue() const { return m_settings.inCommonCycle() && m_runtime->ruleWindowOpen(); }
void Rule::startSourceThread() { m_runtime->startSource(); }

Status Rule::setScanning(RuleScanning how)
{
    // The scheduled events have no pause of their own yet: paused, they are
    // stopped as when scanning is switched off.
    return m_runtime->setScanning(how == RuleScanning::On);
}
void Rule::forceScanAtStart() { m_runtime->forceScanAtStart(); }

bool Rule::sourceThreadRunning() const { return m_runtime->sourceRunning(); }
bool Rule::sourceThreadTerminated() const { return m_runtime->sourceStopAsked(); }
void Rule::terminateSourceThread() { m_runtime->stopSource(); }
bool Rule::destinationThreadRunning() const { return m_runtime->destinationRunning(); }
bool Rule::destinationThreadTerminated() const { return m_runtime->destinationStopAsked(); }
void Rule::terminateDestinationThread() { m_runtime->stopDestination(); }

bool Rule::SaveRTLog() const { return m_settings.current()->SaveRTLog; }

void Rule::saveRunTimeLog(const QString &step)
{
    const auto settings = m_settings.current();
    const auto globals = liveGlobals();
    travesko::saveRunTimeLog(Trace { step, settings->VidaDi2Debug }, settings->RegExFileId, m_log.runTimeLog(),
        globals->SettingsDir, globals->BaseName);
}

void Rule::logResult(const QString &text) { m_log.step(LineLevel::Result, text); }

} // namespace travesko::engine
