#pragma once
// The start-up shared by the desktop program and the service program, without
// any window: command line, program identity, settings folder, file names,
// GlobalSettings from the global sections, the UnicodeIniFile conversion, the
// version stamp, the web page parts, the rule list, the run-once start and the
// end of start-up. Where the two programs differ, HostPolicy says how.
//
// The host puts its own steps (the desktop's controls, language, tray, user
// mode; scanning; the servers) in through HostHooks, each called at its place
// in the start-up order:
//
//   Prepare            BeforeStartup, switches, identity, settings folder, file
//                      names, exception log, version, FPU option ("Service ...
//                      Started" report for the service)
//   LoadGlobalSettings settings file in memory, UnicodeIniFile, [Options]
//                      (OptionsLoaded), [Http] with its page parts, [FtpSrv],
//                      [TcpSrv], rule indexes (GlobalsLoaded), version stamp
//   BuildRuleList      create (Hint "Adding Rule: p", PumpEvents), load (Hint
//                      "Load Settings Rule: p", RuleLoaded), save when asked,
//                      sort (RulesSorted), RegExLastId; then RulesBuilt
//   StartRules         run-once start (StartRule..., RequestQuit), or the
//                      service check and SetScanning; then ShowWindow
//   FinishStartup      the settings file back to direct access, then
//                      CreateServers, then StartupDone
//
// Start-up writes go to the in-memory copy of the settings file and reach the
// file only through the start-up saves (UnicodeIniFile, the version stamp, the
// rule loads, RegExLastId); the copy is dropped at the end. The switch back to
// direct access comes before the servers are created, so a write a server
// makes (a web page's hold request) reaches the file instead of the dropped copy.
//
// A save that fails, a rule that fails to load or a service check that throws
// is written to the exception log and reported, and start-up goes on. Settings
// that make the program run nothing (no rule, no common cycle) are said once,
// in the exception log and to the host, so the quiet has a reason.
//
// A stop requested while start-up runs (a signal, the session ending) is
// asked for between rules through StopRequested: start-up then creates and
// loads no further rule, switches nothing on, shows no window and creates no
// server; the host runs its ordinary shutdown on what was built.

#include "common/system/global_settings.h"
#include "engine/rule/rule_files.h"
#include "host/command_line.h"
#include "host/exception_log.h"
#include "host/host_policy.h"
#include "host/program_identity.h"
#include "host/settings_folder.h"
#include "host/startup_rules.h"

#include <QString>
#include <QStringList>

#include <cfenv>
#include <memory>
#include <vector>

namespace travesko {

namespace ini {
class IniFile;
class ScriptStore;
} // namespace ini

class StartupCore;

// What the start-up depends on from outside; tests pass their own.
struct StartupEnvironment {
    QStringList Arguments; // the command line, the program as started at position 0
    QString ProgramPath; // the program file as started (see ProgramPathFromArgument0)
    SettingsFolderCandidates Folders;
    QString HostName; // for the version stamp
    QString VersionText; // getVersionString()

    // The running process's values; needs the application object.
    static StartupEnvironment fromProcess();
};

// Info: progress ("Service ... Started"); Warning: start-up went on in a way
// the operator did not ask for and must hear of (a refused settings folder, an
// unreadable settings file kept under a new name); Error: something failed.
enum class ReportKind { Info, Warning, Error };

// The host's steps. Every function has a default that does nothing, so the
// service overrides only what it has.
class HostHooks {
public:
    virtual ~HostHooks() = default;

    // Before anything else (the desktop's window parts and translatable texts).
    virtual void beforeStartup(StartupCore &) { }
    // Progress text for the operator ("Loading Global Settings..", "Adding Rule: 3").
    virtual void hint(const QString &) { }
    // Lets the host handle pending events between rules.
    virtual void pumpEvents() { }
    // [Options] is read and published: controls, language, splitter, check boxes.
    virtual void optionsLoaded(StartupCore &) { }
    // All four sections are read and published.
    virtual void globalsLoaded(StartupCore &) { }
    // The rule at `position` is loaded (its row can be added).
    virtual void ruleLoaded(StartupCore &, int /*position*/) { }
    // The list was sorted; rows must be refilled in the new order.
    virtual void rulesSorted(StartupCore &) { }
    // The rule list is complete: user mode, tray hint, first row selected.
    virtual void rulesBuilt(StartupCore &) { }
    // Run-once start of one named, enabled rule (its source thread), then the
    // request to end the program.
    virtual void startRule(StartupCore &, int /*position*/) { }
    virtual void requestQuit() { }
    // Whether the service `serviceName` runs on this machine; may throw.
    virtual bool ServiceIsRunning(const QString & /*serviceName*/) { return false; }
    // Scanning switched on or off at the end of start-up.
    virtual void setScanning(StartupCore &, bool /*on*/) { }
    // The window or tray is shown.
    virtual void showWindow(StartupCore &) { }
    // Creates (and so starts) the servers whose Enable is set.
    virtual void createServers(StartupCore &) { }
    // A line for the operator or the system log.
    virtual void report(ReportKind, const QString &) { }
    // Whether the program was asked to end; asked between the rules and
    // before the steps that start anything.
    virtual bool stopRequested() { return false; }
};

class StartupCore {
public:
    // `rules` and `hooks` must outlive the core.
    StartupCore(HostPolicy policy, GlobalSettings &globals, RuleFactory &rules, HostHooks &hooks,
        compat::Clock clock = compat::systemNow);
    ~StartupCore();
    StartupCore(const StartupCore &) = delete;
    StartupCore &operator=(const StartupCore &) = delete;

    // The whole start-up. Fails only when no settings folder may be used; the
    // program must not go on then.
    Status Run(const StartupEnvironment &environment);

    // The stages Run calls, in this order.
    Status prepare(const StartupEnvironment &environment);
    void loadGlobalSettings();
    void buildRuleList();
    void startRules();
    void finishStartup();

    // Sets or restores the floating-point exception mask for [Options]
    // NoFpuExceptions (all exceptions masked when on).
    void applyFpuOption(bool noFpuExceptions);

    const HostPolicy &policy() const { return m_policy; }
    GlobalSettings &Globals() { return m_globals; }
    const CommandLine &switches() const { return m_switches; }
    const ProgramIdentity &identity() const { return m_identity; }
    const SettingsFolder &Folder() const { return m_folder; }
    QString SettingsDir() const { return m_folder.Dir; }
    QString settingsFileName() const; // SettingsDir + BaseName + ".ini"
    QString scriptFileName() const; // SettingsDir + BaseName + ".psc"
    QString userModeFileName() const; // SettingsDir + "UserMode.ini"
    QString exceptionLogName() const; // SettingsDir + BaseName + ".log"
    QString Caption() const; // " " + BaseName + " Kargolin v" + version
    QString privateTempDir() const { return m_tempDir; } // no trailing "/"

    ini::IniFile &Settings();
    ini::ScriptStore &scripts();
    ExceptionLog &exceptions() { return m_exceptionLog; }

    int cycleIntervalMs() const { return m_cycleIntervalMs; }
    int storedQty() const { return m_storedQty; }
    const std::vector<std::unique_ptr<HostRule>> &Rules() const { return m_rules; }
    bool scanningOn() const { return m_scanningOn; }
    bool startupDone() const { return m_startupDone; }
    // A stop was requested while start-up ran; it ended early.
    bool stoppedEarly() const { return m_stoppedEarly; }
    // Every failure start-up reported and went on after.
    const QStringList &failures() const { return m_failures; }
    // Every warning (ReportKind::Warning) start-up gave.
    const QStringList &Warnings() const { return m_warnings; }

private:
    void fail(const QString &message);
    // A setting that makes the program do nothing: exception log, trace, host.
    void notice(const QString &message);
    // Asks the host once per step; true from the first request on.
    bool stopNow();
    void warn(const QString &message);
    void loadSettingsCopy();
    void save(const QString &step);
    void stampVersion();

    HostPolicy m_policy;
    GlobalSettings &m_globals;
    RuleFactory &m_ruleFactory;
    HostHooks &m_hooks;
    ExceptionLog m_exceptionLog;

    CommandLine m_switches;
    ProgramIdentity m_identity;
    SettingsFolder m_folder;
    QString m_tempDir;
    engine::RuleWorkFolders m_workFolders; // made here, shared by the rules
    QString m_hostName;
    std::unique_ptr<ini::IniFile> m_settings;
    std::unique_ptr<ini::ScriptStore> m_scripts;

    std::fenv_t m_defaultFpu {};
    bool m_fpuOptionOn = false;

    int m_cycleIntervalMs = 0;
    int m_storedQty = 0;
    int m_ruleCount = 0;
    std::vector<std::unique_ptr<HostRule>> m_rules;
    bool m_scanningOn = false;
    bool m_startupDone = false;
    bool m_stoppedEarly = false;
    QStringList m_failures;
    QStringList m_warnings;
    compat::Clock m_clock;
};

} // namespace travesko
