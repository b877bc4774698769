// The rule as its host sees it (host_rule.h): each answer comes from the part
// that holds it.

#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"

#include "common/logs/runtime_log.h"
#include "common/system/global_settings.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule_settings.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"

namespace travesko::engine {

// Each of these answers forwards to a single part: names, rule number and enabled flag to the
// settings, flags to its current snapshot, windows and threads to the runtime.
QString Rule::displayName() const { return settings().displayName(); }
QString Rule::displayNameExt() const { return settings().listText(); }
int Rule::regExFileId() const { return settings().ruleNumber(); }
bool Rule::Enabled() const { return settings().enabled(); }
bool Rule::vidaDi2Debug() const { return settings().current()->VidaDi2Debug; }

bool Rule::DisableScanTime() const { return settings().current()->DisableScanTime; }
bool Rule::UseMRScanTime() const { return settings().current()->UseMRScanTime; }
bool Rule::RuleWindowOpen() const { return runtime().ruleWindowOpen(); }
// Due only when the rule takes part in the common cycle and its own time window is open as well;
// either false keeps it out.
bool Rule::commonCycleDue() const { return settings().inCommonCycle() && runtime().ruleWindowOpen(); }
void Rule::startSourceThread() { runtime().startSource(); }

// Only RuleScanning::On becomes true; the runtime's Status is returned unchanged.
Status Rule::setScanning(RuleScanning how)
{
    // The scheduled events have no pause of their own yet: paused, they are
    // stopped as when scanning is switched off.
    return runtime().setScanning(how == RuleScanning::On);
}
void Rule::forceScanAtStart() { runtime().forceScanAtStart(); }

bool Rule::sourceThreadRunning() const { return runtime().sourceRunning(); }
// Reports that a stop was asked, which the runtime answers separately from whether the thread
// still runs.
bool Rule::sourceThreadTerminated() const { return runtime().sourceStopAsked(); }
void Rule::terminateSourceThread() { runtime().stopSource(); }
bool Rule::destinationThreadRunning() const { return runtime().destinationRunning(); }
bool Rule::destinationThreadTerminated() const { return runtime().destinationStopAsked(); }
void Rule::terminateDestinationThread() { runtime().stopDestination(); }

bool Rule::SaveRTLog() const { return settings().current()->SaveRTLog; }

void Rule::saveRunTimeLog(const QString &step)
{
    // The snapshot and the globals are each taken once, so the trace flag, rule number and folder
    // all come from the same pair even if new settings are published meanwhile.
    const auto current = settings().current();
    const auto globals = liveGlobals();
    travesko::saveRunTimeLog(Trace { step, current->VidaDi2Debug }, current->RegExFileId, log().runTimeLog(),
        globals->SettingsDir, globals->BaseName);
}

void Rule::logResult(const QString &text) { log().step(LineLevel::Result, text); }

} // namespace travesko::engine
