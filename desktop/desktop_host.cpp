// The desktop host's start-up, run-once and shutdown; the display and the
// rule commands are in desktop_host_rules.cpp.

#include "desktop/desktop_host.h"
#include "desktop/rule_setup_check.h"

#include "common/logs/debug_trace.h"
#include "common/paths/paths.h"
#include "common/system/autostart.h"
#include "desktop/main_form.h"
#include "desktop/rule_popup/rule_popup_windows.h"
#include "desktop/rule_popup/script_message_boxes.h"
#include "desktop/setup_wiring.h"
#include "desktop/wait_pumping.h"
#include "engine/rule/rule.h"
#include "engine/scan/rule_runtime.h"
#include "host/builtin_servers.h"
#include "host/engine_rules.h"
#include "platform/ini/ini_file.h"
#include "platform/os/change_notify.h"
#include "platform/os/service_query.h"
#include "platform/os/signal_pipe.h"
#include "shared_widgets/translations.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace travesko::desktop {

namespace {

// How often run-once looks whether its scans have ended.
constexpr int kRunOnceCheckMs = 50;

} // namespace

DesktopHost::DesktopHost(MainForm &window, TextRegistry &texts, DesktopHostOptions options)
    : m_window(window)
    , m_texts(texts)
    , m_options(std::move(options))
    , m_loop(m_globals, m_options.clock)
{
    if (!m_options.waitPumping)
        m_options.waitPumping = [](std::chrono::milliseconds duration) { waitPumping(int(duration.count())); };

    // The rules live on this thread and watch their folders through one
    // notifier for the whole process; each rule's arming reports a notifier
    // that could not be made.
    m_changeNotifier = std::make_unique<os::ChangeNotifier>();
    // The rules' notifications show their pop-ups in windows of this program,
    // and their scripts' ShowMessage a box that the script does not wait for.
    if (!m_options.ruleServices) {
        auto boxes = std::make_shared<ScriptMessageBoxes>();
        m_options.ruleServices = makeHostRuleServices(std::make_shared<RulePopupWindows>(),
            [boxes](const QString &ruleName, const QString &text) { return boxes->show(ruleName, text); });
    }
    m_ruleFactory = std::make_unique<EngineRuleFactory>(m_globals, getSystemTempDir(), m_options.ruleServices);
    m_ruleFactory->setChangeNotifier(m_changeNotifier.get());
    m_ruleFactory->setLockedFiles(&m_lockedFiles);
    HostHooks &hooks = *this;
    m_core = std::make_unique<StartupCore>(HostPolicy::desktop(), m_globals, *m_ruleFactory, hooks, m_options.clock);
    m_loop.setFailureHandler([this](const HostRule &, const QString &text) { reportFailure(text); });

    m_runOnceTimer = new QTimer(this);
    m_runOnceTimer->setObjectName(QStringLiteral("tmrRunOnce"));
    m_runOnceTimer->setInterval(kRunOnceCheckMs);
    connect(m_runOnceTimer, &QTimer::timeout, this, &DesktopHost::checkRunOnce);

    m_window.setExceptionLog(&m_core->exceptions());
    if (m_options.exceptionLogChanged)
        m_options.exceptionLogChanged(&m_core->exceptions());
    connectWindow();

    if (m_options.catchStopSignals) {
        // From here on a signal no longer ends the program on the spot: it
        // takes the way of the window's Exit (rule logs' stop tags, run-time
        // logs, [MainForm]). Start-up pumps events between rules, so the
        // request reaches it there.
        auto installed = os::SignalPipe::install({ SIGTERM, SIGINT, SIGHUP }, [this](int) { requestStop(); });
        if (installed)
            m_signalPipe = std::move(installed).value();
        else
            std::fprintf(stderr, "%s\n", installed.error().message.toLocal8Bit().constData());
    }
}

DesktopHost::~DesktopHost() { shutdown(); }

void DesktopHost::connectWindow()
{
    MainForm *window = &m_window;
    connect(window, &MainForm::ruleSelected, this, &DesktopHost::selectRule);
    connect(window, &MainForm::shortNameChanged, this, &DesktopHost::renameRule);
    connect(window, &MainForm::enableSwitched, this, &DesktopHost::switchEnabled);
    connect(window, &MainForm::executeAllRequested, this, &DesktopHost::executeAll);
    connect(window, &MainForm::executeRuleRequested, this, &DesktopHost::executeRule);
    connect(window, &MainForm::holdRequested, this, [this](const QList<int> &rows) { holdRules(rows, true); });
    connect(window, &MainForm::releaseRequested, this, [this](const QList<int> &rows) { holdRules(rows, false); });
    connect(window, &MainForm::resetInfoStatusRequested, this, &DesktopHost::resetInfoStatus);
    connect(window, &MainForm::infoStatusCheckChanged, this, &DesktopHost::setInfoStatusCheck);
    connect(window, &MainForm::ruleMenuAboutToShow, this, &DesktopHost::showRuleMenu);
    connect(window, &MainForm::saveBeforeExitChanged, this, &DesktopHost::setSaveRTLog);
    connect(window, &MainForm::maxLinesChanged, this, &DesktopHost::setLogMaxCnt);
    connect(window, &MainForm::clearRunTimeLogRequested, this, &DesktopHost::clearRunTimeLog);
    connect(window, &MainForm::panelsCollapsed, this, &DesktopHost::setPanelsCollapsed);
    connect(window, &MainForm::scanToggleRequested, this, &DesktopHost::toggleScanning);
    connect(window, &MainForm::displayRefreshDue, this, &DesktopHost::refreshDisplay);
    connect(window, &MainForm::scanTimeChanged, this, &DesktopHost::setScanTime);
    connect(window, &MainForm::runAtStartupChanged, this, &DesktopHost::setRunAtStartup);
    // The other options the window writes are published too, so the live
    // settings never lag behind the file.
    connect(window, &MainForm::minTrayChanged, this,
        [this](bool on) { m_globals.update([on](GlobalValues &values) { values.Options.MinTray = on; }); });
    connect(window, &MainForm::languageChosen, this,
        [this](int index) { m_globals.update([index](GlobalValues &values) { values.Options.Language = index; }); });
    // The window's own cycleDue stays unconnected: the common cycle is the
    // main loop's timer, shared with the service.
}

// ---------------------------------------------------------------------------
// Start-up

Status DesktopHost::Start()
{
    if (Status started = m_core->Run(m_options.environment); !started)
        return started;
    m_window.setStartupDone();
    if (m_stopRequested) {
        // Asked to end while starting: the event loop is not running yet,
        // so the caller sees stopping() and shuts down without it. The
        // window's place is kept only when it had been placed.
        if (m_windowPlaced)
            (void)m_window.savePlacement(); // it reports its own failure; ending goes on regardless
        return {};
    }
    // The window was shown before start-up ended, when the display could not
    // refresh yet.
    if (m_window.isVisible() && !m_window.isMinimized())
        refreshDisplay();
    // Last, so no rule selection covers them. A warning was shown when it was
    // given; the status bar keeps the first one when nothing failed.
    if (!m_core->failures().isEmpty())
        m_window.showStartupErrors(m_core->failures());
    else if (!m_core->Warnings().isEmpty())
        m_window.showStatusText(QLatin1Char(' ') + QString(m_core->Warnings().first()).replace(u'\n', u' '));
    return {};
}

void DesktopHost::hint(const QString &hint) { m_window.setTrayHint(hint); }

void DesktopHost::pumpEvents() { QCoreApplication::processEvents(); }

void DesktopHost::optionsLoaded(StartupCore &core)
{
    // An unattended run must never wait for a click, from its first message on.
    m_window.setUnattended(core.switches().RunOnce);
    m_window.setSettings(&core.Settings());
    const auto values = m_globals.values();
    m_window.chooseLanguage(values->Options.Language);

    // The controls show what the program uses: the cycle as the desktop runs
    // it (whole seconds) and the number of rules it builds.
    WindowOptions shown;
    shown.scanTimeSeconds = values->Options.CyclusTime / 1000;
    shown.ruleCount = core.policy().ruleCount(core.storedQty());
    shown.runAtStartup = values->Options.RunAtStartup;
    shown.minTray = values->Options.MinTray;
    shown.ruleTabIndex = values->Options.RuleTabIndex;
    // Only the desktop reads it; without it the list keeps its built width.
    shown.splitWidth = core.Settings().readInteger(QStringLiteral("Options"), QStringLiteral("SplitWidth"), 0);
    m_window.showOptions(shown);
    // A stored "Run @ Startup" keeps the entry there (a moved program gets
    // its new path).
    if (shown.runAtStartup)
        setRunAtStartup(true);

    // The setup pages write through to the settings file from here on.
    if (!m_setupPages) {
        m_setupPages = std::make_unique<SetupPagesBinding>(
            m_window, m_texts, core.Settings(), [this] { return focusedRule(); },
            [this] { return m_core && !m_shutDown && m_core->startupDone(); },
            [this](const Status &failed) {
                reportFailure(failed.error().message + QLatin1Char(' ') + failed.error().detail);
            });
        m_setupPages->attachHost(core.scripts());
    }
}

void DesktopHost::globalsLoaded(StartupCore &) { m_window.showSorted(m_globals.values()->Options.Sorted); }

void DesktopHost::ruleLoaded(StartupCore &, int)
{
    // The rows are added once the list is complete (RulesBuilt), in its final
    // order, sorted or not.
}

void DesktopHost::rulesSorted(StartupCore &) { }

void DesktopHost::rulesBuilt(StartupCore &core)
{
    std::vector<HostRule *> loopRules;
    m_window.clearRuleRows();
    for (int position = 0; position < static_cast<int>(core.Rules().size()); ++position) {
        HostRule *rule = core.Rules()[static_cast<std::size_t>(position)].get();
        m_window.addRuleRow(rule->displayNameExt());
        loopRules.push_back(rule);
        if (rule->Enabled())
            reportRuleSetupGaps(engineRuleAt(core, position), m_texts);
    }
    // The termination passes need the rules in run-once mode too, where
    // scanning is never switched on.
    m_loop.setRules(std::move(loopRules));
    m_loop.setCycleInterval(core.cycleIntervalMs());
    m_commonScheduleOpen = m_loop.commonWindowOpen();

    // "/EXPERT" puts the user mode back to expert for good.
    if (core.switches().Expert) {
        ini::IniFile userMode(core.userModeFileName());
        if (const Status written = userMode.writeInteger(QStringLiteral("UMOptions"), QStringLiteral("UserMode"), 0);
            !written)
            reportFailure(written.error().message + QLatin1Char(' ') + written.error().detail);
    }
    // The literal text the program has always shown.
    m_window.setTrayHint(core.identity().BaseName + QStringLiteral(" v") + QStringLiteral("version.dll"));
    m_window.selectRule(0);
}

void DesktopHost::startRule(StartupCore &core, int position)
{
    if (engineRuleAt(core, position).runtime().startSource())
        m_runOnceStarted.push_back(position);
}

void DesktopHost::requestQuit()
{
    // The named scans run to their end before the program ends: ending it at
    // once would cut them at their first stop check and deliver an arbitrary
    // part of the files. The check runs in the event loop, which keeps
    // serving the rule threads meanwhile.
    m_runOnceWaiting = true;
    m_runOnceTimer->start();
}

void DesktopHost::checkRunOnce()
{
    if (!m_runOnceWaiting)
        return;
    for (const int position : m_runOnceStarted) {
        const engine::Rule *rule = ruleOrNull(position);
        if (rule && rule->runtime().sourceRunning())
            return;
    }
    m_runOnceWaiting = false;
    m_runOnceTimer->stop();
    emit runOnceFinished();
    QCoreApplication::quit();
}

bool DesktopHost::ServiceIsRunning(const QString &serviceName)
{
    const bool running
        = m_options.serviceIsRunning ? m_options.serviceIsRunning(serviceName) : os::serviceIsRunning(serviceName);
    // Asked during start-up, a running service is why scanning stays off.
    m_serviceRunsAtStart = running && !(m_core && m_core->startupDone());
    return running;
}

void DesktopHost::setScanning(StartupCore &core, bool on)
{
    // From start-up: every rule that asks for it scans once at once.
    m_loop.setScanning(on ? MainLoop::Scanning::OnAtStartup : MainLoop::Scanning::Off);
    if (!on && m_serviceRunsAtStart)
        m_window.showScanningOffForService(core.identity().ServiceName);
    else
        m_window.showScanning(on);
}

void DesktopHost::showWindow(StartupCore &core)
{
    m_windowPlaced = true;
    m_window.setCaption(core.Caption());
    m_window.showScanning(m_loop.scanningOn());
    m_window.setTrayVisible(m_globals.values()->Options.MinTray || core.switches().RunOnce);
    m_window.restorePlacement();
    m_window.showAtStart();
}

void DesktopHost::setScanTime(int milliseconds)
{
    m_globals.update([milliseconds](GlobalValues &values) { values.Options.CyclusTime = milliseconds; });
    m_loop.setCycleInterval(milliseconds);
}

void DesktopHost::setRunAtStartup(bool on)
{
    m_globals.update([on](GlobalValues &values) { values.Options.RunAtStartup = on; });
    const QString name = m_globals.values()->BaseName;
    // Taking away an entry that is not there has done what the box says.
    const bool ok = (!on && !QFileInfo::exists(autostartEntryPath(name, m_options.autostartRoot)))
        || travesko::setRunAtStartup(name, m_options.environment.ProgramPath, on ? 1 : 0, m_options.autostartRoot);
    m_window.showRunAtStartupResult(ok);
}

void DesktopHost::createServers(StartupCore &core)
{
    // The HTTP, FTP and remote-control servers, in this order, when enabled.
    m_servers = std::make_unique<BuiltinServers>(core, m_globals);
    m_servers->createEnabled();
    const auto values = core.Globals().values();
    m_remoteControl.setRules(remoteControlRulesOf(core), values->VersionText);
    m_remoteControl.apply(values->TcpSrv);
}

void DesktopHost::report(ReportKind kind, const QString &line)
{
    if (kind == ReportKind::Info)
        return;
    // Start-up already wrote it to the exception log and the debug output.
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    m_window.showStatusText(QLatin1Char(' ') + QString(line).replace(u'\n', u' '));
    if (kind != ReportKind::Warning)
        return;
    if (m_options.notice) {
        m_options.notice(line);
        return;
    }
    // Without a screen, or unattended, stderr and the exception log have it.
    const QString platform = QGuiApplication::platformName();
    const bool screen = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
    if (!screen || m_core->switches().RunOnce)
        return;
    // Not modal: start-up goes on, and the box stays until it is read.
    auto *box
        = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), line, QMessageBox::Ok, &m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// ---------------------------------------------------------------------------
// Shutdown

void DesktopHost::requestStop()
{
    if (m_stopRequested || m_shutDown)
        return;
    m_stopRequested = true;
    // While start-up runs, it sees the request between rules (StopRequested).
    if (m_core && m_core->startupDone())
        m_window.requestExit();
}

bool DesktopHost::stopRequested()
{
    // A signal whose byte the event loop has not read yet counts too.
    if (!m_stopRequested && m_signalPipe) {
        for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP })
            m_stopRequested = m_stopRequested || os::SignalPipe::pending(signalNumber);
    }
    return m_stopRequested;
}

void DesktopHost::shutdown()
{
    if (m_shutDown)
        return;
    m_runOnceWaiting = false;
    m_runOnceTimer->stop();

    // 1. The servers go first, so no request can start a rule meanwhile.
    // 2. The cycle timer stops for good.
    m_remoteControl.free();
    if (m_servers)
        m_servers->freeAll();
    m_loop.stopCycle();
    // 3.
    m_window.showShutdownStarted();
    // 4. No time limit; a rule thread may wait for the main thread, which
    // therefore goes on handling events between the passes' waits.
    TerminationPolicy policy = TerminationPolicy::desktop(m_options.waitPumping);
    policy.beforeRule = [this](const HostRule &rule, int) { m_window.showTerminating(rule.displayName()); };
    m_terminationPasses = m_loop.terminateRuleThreads(policy);
    m_window.showThreadsTerminated();
    // 5.
    m_window.stopDisplayTimer();

    // 6. From here on no handler reaches a rule; the pages' last writes are
    // saved first.
    m_setupPages.reset();
    m_shutDown = true;
    disconnect(&m_window, nullptr, this, nullptr);
    m_loop.clearRules();
    m_window.setSettings(nullptr);
    m_window.setExceptionLog(nullptr);
    if (m_options.exceptionLogChanged)
        m_options.exceptionLogChanged(nullptr);
    // A signal from here on ends the program the default way.
    m_signalPipe.reset();
    // The rules, the stores they were loaded from, the exception log; and
    // (7.) the floating-point control word when the option had changed it.
    m_core.reset();
    m_globals.logFiles().clear();
}

// ---------------------------------------------------------------------------
// Helpers

int DesktopHost::ruleCount() const { return m_core && !m_shutDown ? static_cast<int>(m_core->Rules().size()) : 0; }

engine::Rule &DesktopHost::ruleAt(int position) const { return engineRuleAt(*m_core, position); }

engine::Rule *DesktopHost::ruleOrNull(int position) const
{
    if (position < 0 || position >= ruleCount())
        return nullptr;
    return &ruleAt(position);
}

engine::Rule *DesktopHost::focusedRule() const { return ruleOrNull(m_window.selectedRule()); }

engine::Rule *DesktopHost::writableFocusedRule() const
{
    engine::Rule *rule = focusedRule();
    if (!rule || !m_core->startupDone() || rule->runtime().state().showingInPages)
        return nullptr;
    return rule;
}

void DesktopHost::reportFailure(const QString &text)
{
    debugTrace(true, m_globals.values()->BaseName + QStringLiteral(", ") + text);
    if (m_core)
        m_core->exceptions().Write(text);
    m_window.showStatusText(QLatin1Char(' ') + text);
}

QString DesktopHost::Text(const char16_t *name) const { return m_texts.Text(QString::fromUtf16(name)); }

} // namespace travesko::desktop
