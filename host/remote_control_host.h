#pragma once
// The host's remote-control server (desktop and service alike): made at the
// end of start-up when [TcpSrv] Enable is on, re-initialised, made or freed
// after the setup dialog, and freed first at shutdown. The server reads the
// engine rules' value lists (TVL) and queues (TBL) from its own thread; both
// lock themselves, and the rule list never changes while the program runs.

#include "common/system/global_settings.h"
#include "servers/remote_control/remote_control_server.h"

#include <memory>
#include <vector>

namespace travesko {

class StartupCore;
namespace engine {
class Rule;
}

// The engine rules as the server reads them.
class EngineRemoteControlRules : public RemoteControlRules {
public:
    explicit EngineRemoteControlRules(std::vector<engine::Rule *> rules)
        : m_rules(std::move(rules))
    {
    }
    int Count() const override { return int(m_rules.size()); }
    int ruleNumber(int index) const override;
    QStringList valueList(int index) override;
    QStringList takeQueued(int index) override;

private:
    std::vector<engine::Rule *> m_rules;
};

// The engine rules of a core (rules of another factory are left out).
std::shared_ptr<RemoteControlRules> remoteControlRulesOf(const StartupCore &core);

class RemoteControlHost {
public:
    // The rules and the version the server will report.
    void setRules(std::shared_ptr<RemoteControlRules> rules, QString versionText);
    // Makes and starts the server when `settings` enable it, re-initialises a
    // running one with them, or frees it when they disable it.
    void apply(const TcpSrvValues &settings);
    // Frees the server (stop first: no broadcast after this returns).
    void free() { m_server.reset(); }

    RemoteControlServer *server() const { return m_server.get(); }

private:
    std::shared_ptr<RemoteControlRules> m_rules;
    QString m_versionText;
    std::unique_ptr<RemoteControlServer> m_server;
};

} // namespace travesko
