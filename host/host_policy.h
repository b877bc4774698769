#pragma once
// Where the desktop program and the service program differ in their start-up,
// in one place. Everything else of the start-up is shared.
//
//                       desktop                           service
// settings folder       program folder, else a fallback  always the program folder
// switches              /RUNONCE /MEMLEAK /EXPERT /RULEID  /RUNONCE /MEMLEAK
// CyclusTime            whole seconds 1..3600, written    milliseconds as stored
//                       back as seconds * 1000
// Qty (rule count)      1..1000, written back              as stored; 0 or less: no rule
// [FtpSrv] IP default   "0.0.0.0"                         "127.0.0.1"
// [FtpSrv] LogName      Dir + Base + ".FtpSrv.log"        Dir + SrvLogPrefix + Base + ".FtpSrv.log"
// desktop-only keys     ChkServiceRunning, Language,       not read
//                       RuleTabIndex, the version stamp
// after the rules       run-once start, or the service     scanning on
//                       check and scanning on

#include "common/system/global_settings.h"

#include <QString>

namespace travesko {

class HostPolicy {
public:
    static HostPolicy desktop() { return HostPolicy(HostKind::Desktop); }
    static HostPolicy Service() { return HostPolicy(HostKind::Service); }
    static HostPolicy forKind(HostKind kind) { return HostPolicy(kind); }

    HostKind Kind() const { return m_kind; }
    bool isService() const { return m_kind == HostKind::Service; }

    // The desktop looks for a writable, private folder (program folder first);
    // the service always keeps its settings beside the program.
    bool choosesSettingsFolder() const { return !isService(); }
    // [Options] ChkServiceRunning, Language, RuleTabIndex, Version, Hostname.
    bool readsDesktopOptions() const { return !isService(); }
    bool stampsVersion() const { return !isService(); }
    // The run-once start and the service check belong to the desktop; the
    // service only passes RunOnce on to its rules.
    bool startsRunOnceRules() const { return !isService(); }
    bool checksRunningService() const { return !isService(); }

    // The interval of the common cycle timer from the stored [Options] CyclusTime.
    // The desktop uses whole seconds, limited to 1..3600 (2500 gives 2000); the
    // service uses the stored value. An interval of 0 or less leaves the timer
    // stopped (the timer's owner decides).
    int cycleIntervalMs(int storedMs) const;
    // The number of rules from the stored [Options] Qty: desktop 1..1000, service
    // as stored (0 or less gives no rule).
    int ruleCount(int storedQty) const;
    // Whether the desktop's edits write the normalised CyclusTime and Qty back
    // into the settings (reaching the file only when a later start-up step saves).
    bool writesBackNormalisedOptions() const { return !isService(); }

    QString ftpSrvDefaultIP() const { return defaultFtpSrvIP(m_kind); }
    QString ftpSrvDefaultLogName(const QString &settingsDir, const QString &srvLogPrefix, const QString &baseName) const
    {
        return defaultFtpSrvLogName(m_kind, settingsDir, srvLogPrefix, baseName);
    }

private:
    explicit HostPolicy(HostKind kind)
        : m_kind(kind)
    {
    }
    HostKind m_kind;
};

} // namespace travesko
