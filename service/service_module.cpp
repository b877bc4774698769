#include "service/service_module.h"

#include "common/logs/debug_trace.h"
#include "common/paths/paths.h"
#include "host/builtin_servers.h"
#include "host/engine_rules.h"
#include "platform/os/change_notify.h"

#include <QFile>
#include <QProcessEnvironment>

#include <cstdio>

namespace travesko {

namespace {

// Under systemd, stdout and stderr already go to the journal, beside the
// event log's own entries; a second copy of each line would only be noise.
bool journalTakesConsole()
{
    return QProcessEnvironment::systemEnvironment().contains(QStringLiteral("JOURNAL_STREAM"));
}

void writeConsole(bool isError, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::FILE *stream = isError ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

TraveskoService::TraveskoService(Options options)
    : m_options(std::move(options))
    , m_loop(m_globals, m_options.clock)
{
    if (!m_options.terminationWait)
        m_options.terminationWait = sleepingWait();
    if (!m_options.console && !journalTakesConsole())
        m_options.console = writeConsole;
    m_loop.setFailureHandler([this](const HostRule &, const QString &text) { eventLine(os::EventType::Error, text); });
}

TraveskoService::~TraveskoService()
{
    // The rules go before the change notifier they watch through.
    m_remoteControl.free();
    m_loop.clearRules();
    m_core.reset();
}

void TraveskoService::serviceCreate(os::ServiceApplication &)
{
    // The floating-point control word is remembered by each start (the core)
    // and restored when that start's rules are freed.
    m_dmGlobal = std::make_unique<LockedFiles>();
}

bool TraveskoService::serviceStart(os::ServiceApplication &service)
{
    m_service = &service;
    m_remoteControl.free();
    m_loop.clearRules();
    m_core.reset();

    // The rules live on this thread and watch their folders through one
    // notifier for the whole process.
    m_changeNotifier = std::make_unique<os::ChangeNotifier>();
    if (const Status notifier = m_changeNotifier->status(); !notifier)
        eventLine(os::EventType::Warning, notifier.error().message); // each rule's arming reports it too
    RuleFactory *rules = m_options.rules;
    if (!rules) {
        if (!m_dmGlobal) // a start without ServiceCreate
            m_dmGlobal = std::make_unique<LockedFiles>();
        auto engineRules = std::make_unique<EngineRuleFactory>(m_globals, getSystemTempDir(), m_options.ruleServices);
        engineRules->setChangeNotifier(m_changeNotifier.get());
        engineRules->setLockedFiles(m_dmGlobal.get());
        m_engineRules = std::move(engineRules);
        rules = m_engineRules.get();
    }
    HostHooks &hooks = *this;
    m_core = std::make_unique<StartupCore>(HostPolicy::Service(), m_globals, *rules, hooks, m_options.clock);
    if (const Status started = m_core->Run(m_options.environment); !started) {
        // Without its settings folder the service has nothing to run.
        eventLine(os::EventType::Error,
            QStringLiteral("Service %1 not started. %2").arg(m_core->identity().BaseName, started.error().message));
        m_remoteControl.free();
        m_loop.clearRules();
        m_core.reset();
        return false;
    }
    console(
        false, QStringLiteral("%1 rules loaded from %2").arg(m_core->Rules().size()).arg(m_core->settingsFileName()));
    return true;
}

void TraveskoService::rulesBuilt(StartupCore &core)
{
    // The loop holds the rules from here on, so the stop ends whatever was
    // built even when a stop request cut the start short.
    std::vector<HostRule *> loopRules;
    loopRules.reserve(core.Rules().size());
    for (const std::unique_ptr<HostRule> &rule : core.Rules())
        loopRules.push_back(rule.get());
    m_loop.setRules(std::move(loopRules));
}

void TraveskoService::setScanning(StartupCore &core, bool on)
{
    m_loop.setCycleInterval(core.cycleIntervalMs());
    // The service's start switches scanning on, with the one forced scan.
    m_loop.setScanning(on ? MainLoop::Scanning::OnAtStartup : MainLoop::Scanning::Off);
}

void TraveskoService::createServers(StartupCore &core)
{
    // The HTTP, FTP and remote-control servers, in this order, when enabled.
    m_servers = std::make_unique<BuiltinServers>(core, m_globals);
    m_servers->createEnabled();
    const auto values = core.Globals().values();
    m_remoteControl.setRules(remoteControlRulesOf(core), values->VersionText);
    m_remoteControl.apply(values->TcpSrv);
}

void TraveskoService::report(ReportKind kind, const QString &line)
{
    switch (kind) {
    case ReportKind::Info:
        eventLine(os::EventType::Information, line);
        break;
    case ReportKind::Warning:
        eventLine(os::EventType::Warning, line);
        break;
    case ReportKind::Error:
        eventLine(os::EventType::Error, line);
        break;
    }
}

bool TraveskoService::stopRequested() { return m_service && m_service->stopRequested(); }

bool TraveskoService::serviceStop(os::ServiceApplication &service)
{
    m_service = &service;
    // The servers go first, remote control, FTP, HTTP, so no request can
    // start a rule while its threads are being ended.
    m_remoteControl.free();
    if (m_servers)
        m_servers->freeAll();
    m_loop.stopCycle();
    TerminationPolicy policy = TerminationPolicy::Service();
    policy.wait = m_options.terminationWait;
    m_loop.terminateRuleThreads(policy);
    m_loop.clearRules();
    const bool started = m_core != nullptr;
    m_core.reset(); // the rules, the stores they came from, the claimed log names
    m_globals.logFiles().clear();
    m_engineRules.reset();
    m_changeNotifier.reset();
    if (started)
        announce(os::ServiceEvent::Stopped);
    return true;
}

bool TraveskoService::servicePause(os::ServiceApplication &service)
{
    m_service = &service;
    m_loop.setScanning(MainLoop::Scanning::Paused);
    announce(os::ServiceEvent::Paused);
    return true;
}

bool TraveskoService::serviceContinue(os::ServiceApplication &service)
{
    m_service = &service;
    m_loop.setScanning(MainLoop::Scanning::On);
    announce(os::ServiceEvent::Continued);
    return true;
}

void TraveskoService::serviceAfterInstall(os::ServiceApplication &service)
{
    // The framework wrote the description into the unit ("Description="),
    // where systemd shows it; this checks that it arrived.
    const QString unitPath = m_options.unitRoot + u'/' + service.names().name + QStringLiteral(".service");
    const QString expected = QStringLiteral("Description=") + QString::fromUtf16(os::kServiceDescription);
    QFile unit(unitPath);
    QString problem;
    if (!unit.open(QIODevice::ReadOnly))
        problem = QStringLiteral("Unit file open error. File: %1 Error: %2").arg(unitPath, unit.errorString());
    else if (!QString::fromUtf8(unit.readAll()).split(u'\n').contains(expected))
        problem = QStringLiteral("Unit file %1 holds no line \"%2\"").arg(unitPath, expected);
    if (!problem.isEmpty())
        debugTrace(
            true, os::serviceExceptionText(service.names().baseName, m_options.environment.VersionText, problem));
}

void TraveskoService::serviceDestroy(os::ServiceApplication &)
{
    m_remoteControl.free();
    m_loop.clearRules();
    m_core.reset(); // a start without a stop: restores the control word too
    m_engineRules.reset();
    m_changeNotifier.reset();
    m_dmGlobal.reset();
    m_service = nullptr;
}

void TraveskoService::announce(os::ServiceEvent event)
{
    const std::shared_ptr<const GlobalValues> values = m_globals.values();
    const QString text = os::serviceEventText(values->BaseName, values->VersionText, event);
    debugTrace(true, text);
    eventLine(os::EventType::Information, text);
}

void TraveskoService::eventLine(os::EventType type, const QString &text)
{
    // Without a system log the event log itself wrote the line to stderr.
    if (m_service) {
        m_service->eventLog().write(type, text);
        if (m_service->eventLog().wroteToStderr())
            return;
    }
    // Warnings (an unreadable settings file kept under a new name) go to stderr
    // with the errors: where an operator at a shell looks for trouble.
    console(type != os::EventType::Information, text);
}

void TraveskoService::console(bool isError, const QString &text)
{
    if (m_options.console)
        m_options.console(isError, text);
}

} // namespace travesko
