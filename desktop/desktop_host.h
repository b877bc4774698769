#pragma once
// The desktop program's host: binds the main window to the live rules.
//
// It runs the shared start-up (StartupCore) with the desktop's steps in their
// places (HostHooks), hands the rules to the shared main loop (the common
// cycle timer, the scanning switch and the termination passes), and connects
// the window's signals to the rules:
//
//   start-up       [Options] into the window (language, Sorted, placement),
//                  one row per loaded rule, the expert switch, the tray hint,
//                  row 0 selected; then the run-once start or scanning on;
//                  then the window or the tray
//   display        every 500 ms while the window is shown and not minimised
//                  (the window's timer): the windows' colours, the focused
//                  rule's log, progress and status, every rule's list image;
//                  an image that changed goes into DisplayNameExt and to the
//                  remote clients as a RuleStatus message
//   commands       selection, short name, enable switch, execute all/one,
//                  hold, release, info status, run-time log menu, panels,
//                  scanning switch
//   run-once       the named enabled rules' scans run to their end, then the
//                  program ends with status 0
//   shutdown       servers, cycle timer, termination passes that keep handling
//                  events (run-time logs saved where asked), display timer,
//                  rules
//   stop request   SIGTERM, SIGINT and SIGHUP (a logout, kill, a closed
//                  terminal) end the program as the window's Exit does; one
//                  that comes while start-up runs stops it between rules
//
// Everything runs on the main thread; the rules' worker threads read the
// rules' own thread-safe state.

#include "common/system/global_settings.h"
#include "engine/rule/rule_settings_table.h"
#include "engine/stores/locked_files.h"
#include "host/main_loop.h"
#include "host/remote_control_host.h"
#include "host/startup_core.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class QTimer;

namespace travesko {

class BuiltinServers;
namespace engine {
class Rule;
class RuleServices;
struct RuleSettings;
} // namespace engine
namespace os {
class ChangeNotifier;
class SignalPipe;
} // namespace os
class EngineRuleFactory;
} // namespace travesko

namespace travesko::desktop {

class MainForm;
class SetupPagesBinding;
class TextRegistry;

struct DesktopHostOptions {
    // What start-up reads: the command line, the program file, the folders.
    StartupEnvironment environment;
    // "Now" of the time windows and the exception log.
    compat::Clock clock = compat::systemNow;
    // What the host adds to its rules; null: the engine's stand-ins.
    std::shared_ptr<engine::RuleServices> ruleServices;
    // Waits while the application goes on handling events (termination
    // passes, the enable switch); null: WaitPumping.
    WaitFunction waitPumping;
    // Whether the service runs on this machine (start-up and the scanning
    // switch ask it when [Options] ChkServiceRunning is set); null: its
    // control socket or systemd says so (os::serviceIsRunning).
    std::function<bool(const QString &serviceName)> serviceIsRunning;
    // SIGTERM, SIGINT and SIGHUP end the program through RequestStop (the
    // program sets it; only one host per process may).
    bool catchStopSignals = false;
    // A Yes/No question with No preselected; null: a message box, and No
    // where no dialog may be shown.
    std::function<bool(const QString &question)> ask;
    // Where the "Run @ Startup" entry goes: "/" (etc/xdg/autostart below it);
    // tests give a folder of their own.
    QString autostartRoot = QStringLiteral("/");
    // A start-up warning the operator must see (a refused settings folder, an
    // unreadable settings file kept under a new name); it has reached stderr
    // and the exception log already. Null: a message box that does not hold
    // up the start, when there is a screen and the run is not unattended
    // (/RUNONCE).
    std::function<void(const QString &text)> notice;
    // How long the enable switch waits for a rule's thread to stop, with the
    // wait window or without it (tests wait less).
    std::chrono::milliseconds threadStopWait { 180000 };
    // The exception log for the application object and the terminate hook:
    // called with the start-up's log, and with nullptr before it is freed.
    std::function<void(ExceptionLog *)> exceptionLogChanged;
};

class DesktopHost : public QObject, private HostHooks {
    Q_OBJECT
public:
    // `window` and `texts` must outlive the host.
    DesktopHost(MainForm &window, TextRegistry &texts, DesktopHostOptions options);
    // Shuts down when shutdown() has not run.
    ~DesktopHost() override;
    DesktopHost(const DesktopHost &) = delete;
    DesktopHost &operator=(const DesktopHost &) = delete;

    // The whole start-up. Fails only when no settings folder may be used.
    Status Start();
    // The ordered shutdown; once.
    void shutdown();
    // Ends the program as the window's Exit does; during start-up, start-up
    // stops between rules and Start() returns with stopping() set.
    void requestStop();
    bool stopping() const { return m_stopRequested; }

    StartupCore &Core() { return *m_core; }
    // The remote-control server, for the setup dialog's re-init.
    RemoteControlHost &remoteControl() { return m_remoteControl; }

    // The window the enable switch shows while a rule's thread stops
    // (frmDisableThread, made by the application's dialogs): given the rule's
    // name, whether its thread still runs and how long to wait at most
    // (`threadStopWait`), it returns once the thread has stopped or the wait
    // is over, handling events meanwhile, and answers whether no thread runs
    // any more. Unset: the switch waits as long with a status-bar text
    // instead.
    using ThreadWaitWindow = std::function<bool(
        const QString &ruleName, std::function<bool()> threadRunning, std::chrono::milliseconds limit)>;
    void setThreadWaitWindow(ThreadWaitWindow window) { m_threadWaitWindow = std::move(window); }
    // The FTP and HTTP servers, for their setup dialogs and the export; null
    // before start-up made them.
    BuiltinServers *Servers() { return m_servers.get(); }
    MainLoop &loop() { return m_loop; }
    GlobalSettings &Globals() { return m_globals; }
    LockedFiles &lockedFiles() { return m_lockedFiles; }
    int ruleCount() const;
    engine::Rule &ruleAt(int position) const;
    // Common-window state the last display refresh found.
    bool commonScheduleOpen() const { return m_commonScheduleOpen; }
    // Passes of the last termination (0 before the shutdown).
    int terminationPasses() const { return m_terminationPasses; }
    // The focused rule's progress as last shown (input, output).
    std::pair<int, int> shownProgress() const { return m_shownProgress; }
    // The setup pages, once the settings file is known (null before).
    SetupPagesBinding *setupPages() const { return m_setupPages.get(); }

    // ---- The display (TmrLogUpdTimer and its parts)
    void refreshDisplay();
    void updateRuleStatus(int position, bool reset);
    void updateRuleListIcons(int first, int last);

    // ---- Rule commands (the window's signals)
    void selectRule(int position);
    void switchEnabled(bool on);
    void renameRule(int position, const QString &name);
    void executeAll();
    void executeRule(int position);
    void holdRules(const QList<int> &positions, bool hold);
    void resetInfoStatus(const QList<int> &positions);
    void setInfoStatusCheck(bool checked);
    void showRuleMenu(int position, int selectedCount);
    void setSaveRTLog(bool on);
    void setLogMaxCnt(int lines);
    void clearRunTimeLog();
    void setPanelsCollapsed(bool sourceCollapsed, bool destinationCollapsed);
    void toggleScanning();
    void setScanTime(int milliseconds);
    // "Run @ Startup": the autostart entry written or removed; the window
    // shows whether that worked.
    void setRunAtStartup(bool on);

signals:
    // Run-once: every started scan has ended; the program is asked to end.
    void runOnceFinished();

private:
    // HostHooks of the start-up core, in the order it calls them.
    void hint(const QString &hint) override;
    void pumpEvents() override;
    void optionsLoaded(StartupCore &core) override;
    void globalsLoaded(StartupCore &core) override;
    void ruleLoaded(StartupCore &core, int position) override;
    void rulesSorted(StartupCore &core) override;
    void rulesBuilt(StartupCore &core) override;
    void startRule(StartupCore &core, int position) override;
    void requestQuit() override;
    bool ServiceIsRunning(const QString &serviceName) override;
    void setScanning(StartupCore &core, bool on) override;
    void showWindow(StartupCore &core) override;
    void createServers(StartupCore &core) override;
    void report(ReportKind kind, const QString &line) override;
    bool stopRequested() override;

    void connectWindow();
    void checkRunOnce();
    // The rule at `position`, or null outside the list.
    engine::Rule *ruleOrNull(int position) const;
    engine::Rule *focusedRule() const;
    // The focused rule when the window's write-through may act on it: start-up
    // is done and the rule is not being copied into the window.
    engine::Rule *writableFocusedRule() const;
    void writeKey(engine::Rule &rule, engine::RuleSection section, QStringView key);
    // A write-through of the window: changes the focused rule's settings and
    // writes `commonKeys` of its Common section.
    void changeFocusedRule(
        const std::function<void(engine::RuleSettings &)> &change, std::initializer_list<QStringView> commonKeys);
    void reportFailure(const QString &text);
    // " <first>: <texts>" in the status bar, the names quoted.
    void showRuleNotice(const QString &label, const QStringList &names, const QString &what);
    bool ask(const QString &question);
    QString Text(const char16_t *name) const;

    MainForm &m_window;
    TextRegistry &m_texts;
    DesktopHostOptions m_options;

    // Freed after the rules, which use them.
    GlobalSettings m_globals;
    LockedFiles m_lockedFiles;
    std::unique_ptr<os::ChangeNotifier> m_changeNotifier;
    std::unique_ptr<EngineRuleFactory> m_ruleFactory;
    MainLoop m_loop;
    std::unique_ptr<StartupCore> m_core; // the rules and the settings stores
    RemoteControlHost m_remoteControl; // freed before the rules it reads
    std::unique_ptr<BuiltinServers> m_servers; // after m_core: freed before the rules
    std::unique_ptr<SetupPagesBinding> m_setupPages; // after m_core: freed before the rules

    QTimer *m_runOnceTimer = nullptr;
    std::vector<int> m_runOnceStarted; // positions whose scan run-once started
    bool m_runOnceWaiting = false;
    bool m_switching = false; // the enable switch is waiting for a thread
    ThreadWaitWindow m_threadWaitWindow;
    bool m_shutDown = false;
    bool m_stopRequested = false;
    bool m_windowPlaced = false; // ShowWindow ran: the placement is worth keeping
    bool m_serviceRunsAtStart = false; // the service check at start-up found it running
    std::unique_ptr<os::SignalPipe> m_signalPipe;
    bool m_commonScheduleOpen = true;
    int m_terminationPasses = 0;
    std::pair<int, int> m_shownProgress { 0, 0 };
};

} // namespace travesko::desktop
