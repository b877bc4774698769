/*
 * Adapts the engine rules to the remote-control server and keeps the server's life in step with
 * the [TcpSrv] settings. remoteControlRulesOf picks a core's engine rules once.
 * RemoteControlHost::apply then makes, re-initialises or frees the server from each new set of
 * settings.
 */
#include "host/remote_control_host.h"

#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "host/startup_core.h"

namespace travesko {

int EngineRemoteControlRules::ruleNumber(int index) const
{
    // Indexes are not checked here and must lie in 0..Count() - 1.
    return m_rules[std::size_t(index)]->settings().ruleNumber();
}

QStringList EngineRemoteControlRules::valueList(int index)
{
    auto values = m_rules[std::size_t(index)]->settings().values().lock();
    return values.list();
}

QStringList EngineRemoteControlRules::takeQueued(int index)
{
    auto queue = m_rules[std::size_t(index)]->log().remoteQueue().lock();
    QStringList lines;
    // The swap empties the queue and takes its lines in one step under the lock, so no line is
    // read twice or lost between a read and a clear.
    lines.swap(queue.list());
    return lines;
}

std::shared_ptr<RemoteControlRules> remoteControlRulesOf(const StartupCore &core)
{
    std::vector<engine::Rule *> rules;
    for (const auto &rule : core.Rules())
        if (auto *engineRule = dynamic_cast<engine::Rule *>(rule.get()))
            rules.push_back(engineRule);
    return std::make_shared<EngineRemoteControlRules>(std::move(rules));
}

void RemoteControlHost::setRules(std::shared_ptr<RemoteControlRules> rules, QString versionText)
{
    m_rules = std::move(rules);
    m_versionText = std::move(versionText);
}

void RemoteControlHost::apply(const TcpSrvValues &settings)
{
    // Disabled settings, or no rules set yet, free any server there is.
    if (!settings.Enable || !m_rules) {
        m_server.reset();
        return;
    }
    if (m_server) {
        // A running server is re-initialised in place rather than made anew.
        m_server->setSettings(settings);
        m_server->reInit();
        return;
    }
    RemoteControlOptions options;
    options.settings = settings;
    options.versionText = m_versionText;
    m_server = std::make_unique<RemoteControlServer>(std::move(options), m_rules);
    // Errors go to the debug trace; the server stays and empties the queues.
    m_server->init();
    m_server->Start();
}

} // namespace travesko
