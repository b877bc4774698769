#include "host/engine_rules.h"

#include "common/system/global_settings.h"
#include "engine/reporting/rule_events.h"
#include "engine/rule/rule.h"
#include "engine/scripts/rule_script_services.h"
#include "engine/scripts/script_ftp_send.h"
#include "host/startup_core.h"

namespace travesko {

namespace {

class EngineLoadSession : public RuleLoadSession {
public:
    EngineLoadSession(ini::IniFile &settings, ini::ScriptStore &scripts, GlobalSettings &globals, int regExLastId)
        : m_settings(settings)
        , m_scripts(scripts)
        , m_globals(globals)
        // Every number the rule sections hold, read before the first load.
        , m_ids(engine::RuleIdAllocator::Scan(settings, regExLastId))
    {
    }

    Status load(HostRule &rule, int id, bool &saveWanted) override
    {
        return static_cast<engine::Rule &>(rule).loadFromSettings(
            m_settings, saveWanted, m_scripts, id, m_globals.logFiles(), m_ids);
    }

    int regExLastId() const override { return m_ids.regExLastId(); }

    QStringList Notes() const override
    {
        QStringList notes;
        for (const engine::RuleIdAllocator::Claim &claim : m_ids.renumbered())
            notes << QStringLiteral("Rule number %1 is held by two rules; one of them now has number %2")
                         .arg(claim.storedId)
                         .arg(claim.id);
        return notes;
    }

private:
    ini::IniFile &m_settings;
    ini::ScriptStore &m_scripts;
    GlobalSettings &m_globals;
    engine::RuleIdAllocator m_ids;
};

} // namespace

std::shared_ptr<engine::RuleServices> makeHostRuleServices(std::shared_ptr<engine::RulePopups> popups,
    std::function<bool(const QString &ruleName, const QString &text)> showMessage)
{
    engine::EventServices::Options events;
    events.popups = std::move(popups);
    engine::ScriptScheduleServices::Options scripts;
    scripts.showMessage = std::move(showMessage);
    scripts.ftpSend = engine::scriptFtpSend;
    return std::make_shared<engine::ScriptScheduleServices>(
        std::move(scripts), std::make_shared<engine::EventServices>(std::move(events)));
}

EngineRuleFactory::EngineRuleFactory(
    GlobalSettings &globals, QString systemTempDir, std::shared_ptr<engine::RuleServices> services)
    : m_globals(globals)
    , m_systemTempDir(std::move(systemTempDir))
    , m_services(std::move(services))
{
    // The rules run their scripts and scheduled events unless the host puts
    // other services in their place.
    if (!m_services)
        m_services = makeHostRuleServices();
}

std::unique_ptr<HostRule> EngineRuleFactory::Create(int)
{
    // Copied from one made once: a new environment resolves the temporary
    // folder for its default, a look at every folder of the path per rule.
    if (!m_prototype)
        m_prototype = std::make_unique<const engine::RuleEnvironment>();
    engine::RuleEnvironment environment = *m_prototype;
    environment.globals = m_globals.values();
    environment.systemTempDir = m_systemTempDir;
    // The common time window and [TcpSrv] Enable as the options hold them now.
    environment.globalSettings = &m_globals;
    environment.changeNotifier = m_changeNotifier;
    environment.lockedFiles = m_lockedFiles;
    return std::make_unique<engine::Rule>(std::move(environment), m_services);
}

std::unique_ptr<RuleLoadSession> EngineRuleFactory::beginLoad(
    ini::IniFile &settings, ini::ScriptStore &scripts, GlobalSettings &globals, int regExLastId)
{
    return std::make_unique<EngineLoadSession>(settings, scripts, globals, regExLastId);
}

engine::Rule &engineRuleAt(const StartupCore &core, int position)
{
    return static_cast<engine::Rule &>(*core.Rules().at(static_cast<size_t>(position)));
}

} // namespace travesko
