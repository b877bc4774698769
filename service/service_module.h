#pragma once
// TraveskoService: the service program's module on the service framework
// (platform/os/service_app.h). Its handlers:
//
//   ServiceCreate        once per run: the locked-files table (the service's
//                        names come from the program file, see service_names.h)
//   ServiceStart         the shared start-up (StartupCore with the service's
//                        policy: settings beside the program, "Service ...
//                        Started"), then scanning on with one forced scan of
//                        each rule that asks for it, then the servers
//   ServicePause         scanning off, scheduled events paused; running scans
//                        go on; "Service ... Paused"
//   ServiceContinue      scanning on again (no forced scan); "... Continued"
//   ServiceStop          servers freed, cycle off, both threads of every rule
//                        ended (plain 200 ms sleeps, no limit), rules freed;
//                        "Service ... Stopped"
//   ServiceAfterInstall  the unit carries the description; checks it is there
//   ServiceDestroy       the locked-files table freed
//
// A rule whose triggers cannot be armed (a missing source folder) is written
// to its rule log and to the event log, and the start goes on with the other
// rules and the servers. Start, stop, pause and continue run on the event
// loop's thread, where the rules and their timers live.

#include "engine/stores/locked_files.h"
#include "host/main_loop.h"
#include "host/remote_control_host.h"
#include "host/startup_core.h"

#include "platform/os/event_log.h"
#include "platform/os/service_app.h"

#include <QString>

#include <functional>
#include <memory>

namespace travesko {

class BuiltinServers;

namespace os {
class ChangeNotifier;
}
namespace engine {
class RuleServices;
}

class TraveskoService : public os::ServiceModule, private HostHooks {
public:
    struct Options {
        // What start-up reads: the command line, the program file, the version.
        StartupEnvironment environment;
        // The rules (engine/rule/host_rule.h); the start-up core and the main loop
        // both take them as made. Null: the engine's rules (engine_rules.h).
        RuleFactory *rules = nullptr;
        // What the host adds to the engine rules; null: the engine's
        // stand-ins (the rules scan with the module's locked-files table).
        std::shared_ptr<engine::RuleServices> ruleServices;
        compat::Clock clock = compat::systemNow;
        // The 200 ms waits of the stop; null: sleep.
        WaitFunction terminationWait;
        // Where "INSTALL" writes the unit (as given to the framework).
        QString unitRoot = QString::fromUtf16(os::kDefaultUnitRoot);
        // Operator lines (every event-log line, the rule count); null: stdout,
        // errors to stderr, unless systemd collects both into the journal,
        // which already has the event log.
        std::function<void(bool isError, const QString &text)> console;
    };

    explicit TraveskoService(Options options);
    ~TraveskoService() override;
    TraveskoService(const TraveskoService &) = delete;
    TraveskoService &operator=(const TraveskoService &) = delete;

    void serviceCreate(os::ServiceApplication &service) override;
    bool serviceStart(os::ServiceApplication &service) override;
    bool serviceStop(os::ServiceApplication &service) override;
    bool servicePause(os::ServiceApplication &service) override;
    bool serviceContinue(os::ServiceApplication &service) override;
    void serviceAfterInstall(os::ServiceApplication &service) override;
    void serviceDestroy(os::ServiceApplication &service) override;

    GlobalSettings &Globals() { return m_globals; }
    MainLoop &loop() { return m_loop; }
    // Between start and stop; null otherwise.
    StartupCore *Core() { return m_core.get(); }
    // Between create and destroy; null otherwise.
    LockedFiles *dmGlobal() { return m_dmGlobal.get(); }

private:
    // HostHooks of the start-up core.
    void rulesBuilt(StartupCore &core) override;
    void setScanning(StartupCore &core, bool on) override;
    void createServers(StartupCore &core) override;
    void report(ReportKind kind, const QString &line) override;
    bool stopRequested() override;

    void announce(os::ServiceEvent event);
    void eventLine(os::EventType type, const QString &text);
    void console(bool isError, const QString &text);

    Options m_options;
    GlobalSettings m_globals;
    MainLoop m_loop;
    os::ServiceApplication *m_service = nullptr; // the running handler's
    std::unique_ptr<LockedFiles> m_dmGlobal;
    std::unique_ptr<os::ChangeNotifier> m_changeNotifier;
    std::unique_ptr<RuleFactory> m_engineRules;
    std::unique_ptr<StartupCore> m_core;
    RemoteControlHost m_remoteControl; // freed before the rules it reads
    std::unique_ptr<BuiltinServers> m_servers; // after m_core: freed before the rules
};

} // namespace travesko
