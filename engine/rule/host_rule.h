#pragma once
// A rule as the programs that host it see it: the start-up core (which makes,
// loads, sorts and starts the rules, host/startup_core.h) and the main
// loop (the common cycle, the scanning switch and the termination passes,
// host/main_loop.h). engine::Rule implements it itself; the tests of
// the hosts implement it with rules of their own. Nothing else of a rule is
// the hosts' business through this seam: what a window or a server shows of
// a rule, it reads from the rule's parts (engine/rule/rule.h).

#include "platform/compat/result.h"

#include <QString>

namespace travesko {

// How a rule's own triggers are switched: its timer (when "UseMRScanTime"),
// its scheduled events (when "UseMRScheduledEvents" and enabled) and its
// change notification (when "UseMRChangeNotify").
enum class RuleScanning {
    On, // timer started, scheduled events started, notification armed
    Off, // timer stopped, scheduled events stopped, notification disarmed
    Paused, // as Off, but the scheduled events are paused, not stopped
};

class HostRule {
public:
    virtual ~HostRule() = default;

    // What the rule list shows and sorts by.
    virtual QString displayName() const = 0; // sort key of a sorted list
    virtual QString displayNameExt() const = 0; // row text: name, ";", image number
    virtual int regExFileId() const = 0; // the rule number ("/RULEID", data files)
    virtual bool Enabled() const = 0; // "EnaVidaDi"
    virtual bool vidaDi2Debug() const = 0; // the rule's "Debug" flag

    // What the common cycle asks.
    virtual bool DisableScanTime() const = 0;
    virtual bool UseMRScanTime() const = 0;
    virtual bool RuleWindowOpen() const = 0; // its own time window
    // All of the above as the common cycle asks it, for every rule on every
    // tick: enabled, neither "DisableScanTime" nor "UseMRScanTime", and its
    // own window open. A rule may answer it from a word kept for the purpose.
    virtual bool commonCycleDue() const
    {
        return Enabled() && !DisableScanTime() && !UseMRScanTime() && RuleWindowOpen();
    }
    // Starts the source thread unless the rule is held or it runs already.
    virtual void startSourceThread() = 0;

    // Switches the rule's own triggers; a failure (a source folder that
    // cannot be watched) names the reason.
    virtual Status setScanning(RuleScanning how) = 0;
    // At program start: one scan of a rule with "ChangeNotifyForceScan",
    // through its change-notification handler; nothing for other rules.
    virtual void forceScanAtStart() = 0;

    // Thread control: running, asked to stop, ask to stop.
    virtual bool sourceThreadRunning() const = 0;
    virtual bool sourceThreadTerminated() const = 0;
    virtual void terminateSourceThread() = 0;
    virtual bool destinationThreadRunning() const = 0;
    virtual bool destinationThreadTerminated() const = 0;
    virtual void terminateDestinationThread() = 0;

    // The run-time log kept across a restart ("SaveRTLog"), saved in the
    // settings folder under the base name the live global values hold.
    virtual bool SaveRTLog() const = 0;
    virtual void saveRunTimeLog(const QString &step) = 0;

    // One result line in the rule's log (level 1), e.g. a trigger that
    // could not be armed.
    virtual void logResult(const QString &text) = 0;
};

} // namespace travesko
