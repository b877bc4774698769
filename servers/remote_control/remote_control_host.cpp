/*
 * Adapts the engine's rules to the remote-control server's read-only view and creates, re-inits or
 * removes that server as the TcpSrv settings change. RemoteControlRulesOf takes the startup core's
 * rules once. SetRules must come before Apply, because Apply holds no server while it has no
 * rules.
 */
#include "servers/remote_control/remote_control_host.h"

#include "engine/rule.h"
#include "servers/host/startup_core.h"

namespace travesko {

// Precondition: index lies in [0, Count()); the vector is indexed without a check.
int EngineRemoteControlRules::RuleNumber(int index) const
{
    return m_rules[std::size_t(index)]->settings().ruleNumber();
}

QStringList EngineRemoteControlRules::ValueList(int index)
{
    // The list is copied out while the guard from Lock() is held; the copy is what the caller
    // gets.
    auto values = m_rules[std::size_t(index)]->settings().values().Lock();
    return values.list();
}

QStringList EngineRemoteControlRules::TakeQueued(int index)
{
    auto queue = m_rules[std::size_t(index)]->log().remoteQueue().Lock();
    QStringList lines;
    // Swapping with an empty list under the lock hands over every queued line and empties the
    // queue in one step, so a line queued meanwhile is neither lost nor taken twice.
    lines.swap(queue.list());
    return lines;
}

std::shared_ptr<RemoteControlRules> RemoteControlRulesOf(const StartupCore &core)
{
    std::vector<engine::Rule *> rules;
    // Only rules that are engine::Rule objects are kept, so an index here need not match the
    // core's own order of rules.
    for (const auto &rule : core.Rules())
        if (auto *engineRule = dynamic_cast<engine::Rule *>(rule.get()))
            rules.push_back(engineRule);
    return std::make_shared<EngineRemoteControlRules>(std::move(rules));
}

void RemoteControlHost::SetRules(std::shared_ptr<RemoteControlRules> rules, QString versionText)
{
    m_rules = std::move(rules);
    m_versionText = std::move(versionText);
}

void RemoteControlHost::Apply(const TcpSrvValues &settings)
{
    // Disabled settings, or no rules, destroy any running server; its destructor stops it and ends
    // its thread.
    if (!settings.Enable || !m_rules) {
        m_server.reset();
        return;
    }
    // A running server is kept: it takes the new settings and re-inits (stop, init, start).
    if (m_server) {
        m_server->SetSettings(settings);
        m_server->ReInit();
        return;
    }
    RemoteControlOptions options;
    options.settings = settings;
    options.versionText = m_versionText;
    m_server = std::make_unique<RemoteControlServer>(std::move(options), m_rules);
    // Errors go to the debug trace; the server stays and empties the queues.
    m_server->Init();
    m_server->Start();
}

} // namespace travesko
