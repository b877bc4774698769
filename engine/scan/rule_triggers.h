#pragma once
// What may start a scan of a rule, and when.
//
// "Common window" is the program's time window ([Options] "TimeSchedule",
// "TSEnableDays"), "rule window" the rule's own ("TimeSchedule",
// "TSEnableDays"). The windows do not start scans; they gate the triggers:
//
//   trigger                    starts RuleRuntime::startSource() when
//   common cycle timer (host)  common and rule window open, enabled, neither
//                              "DisableScanTime" nor "UseMRScanTime"
//   rule timer tmrMRScan       enabled, not "DisableScanTime", "UseMRScanTime",
//                              common and rule window open
//   change notification        enabled, "UseMRChangeNotify", both windows open
//   scheduled event            enabled, "UseMRScheduledEvents", both windows open
//   script (psExecuteRule)     enabled, rule window open
//   web page, buttons, /RUNONCE  always; startSource() directly
//
// In every case a held rule, or one whose source job still runs, starts
// nothing. Only the change notification remembers such a trigger: it repeats
// every second (tmrChangeNotify) until a scan starts, the common window
// closes or notification is switched off.

namespace travesko::engine {

struct RuleSettings;

enum class ScanTrigger { CommonCycle, RuleTimer, ChangeNotify, ScheduledEvent, Script, Manual };

// The table above, without the held and busy tests of RuleRuntime::startSource().
bool scanTriggerAllowed(ScanTrigger trigger, const RuleSettings &settings, bool commonWindowOpen, bool ruleWindowOpen);

} // namespace travesko::engine
