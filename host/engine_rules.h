#pragma once
// The engine's rules for the start-up core: the factory makes engine::Rule
// objects, which answer the hosts themselves (engine/rule/host_rule.h), and one
// load session numbers and loads them with ReadDMVidaDi. The hosts reach a
// loaded rule's parts through EngineRuleAt.

#include "common/paths/paths.h"
#include "common/system/global_settings.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_services.h"
#include "host/startup_rules.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"

#include <functional>
#include <memory>

namespace travesko {

namespace os {
class ChangeNotifier;
}
class LockedFiles;

class StartupCore;

namespace engine {
class Rule;
class RulePopups;
} // namespace engine

// What every rule of a host gets (rule_services.h): the scripts and
// scheduled events (rule_script_services.h, psFtpSend on our FTP client) in
// front of the notifications (rule_events.h). `popups`: the desktop's pop-up
// windows; null in the service, where a pop-up is a debug line.
// `showMessage`: the desktop's message boxes for the scripts' ShowMessage
// (queued, never waited for); null in the service, where the text is logged.
std::shared_ptr<engine::RuleServices> makeHostRuleServices(std::shared_ptr<engine::RulePopups> popups = {},
    std::function<bool(const QString &ruleName, const QString &text)> showMessage = {});

class EngineRuleFactory : public RuleFactory {
public:
    // `systemTempDir`: where the rules make their private work folders.
    // `services`: what the host adds to its rules (rule_services.h); null:
    // makeHostRuleServices() without pop-up windows.
    explicit EngineRuleFactory(GlobalSettings &globals, QString systemTempDir = getSystemTempDir(),
        std::shared_ptr<engine::RuleServices> services = {});

    // The process's folder change notifier for the rules made from now on;
    // without one a rule's change notification cannot be armed.
    void setChangeNotifier(os::ChangeNotifier *notifier) { m_changeNotifier = notifier; }
    // The process's locked-files table; each rule's claims are released when
    // its source run ends.
    void setLockedFiles(LockedFiles *lockedFiles) { m_lockedFiles = lockedFiles; }

    std::unique_ptr<HostRule> Create(int position) override;
    std::unique_ptr<RuleLoadSession> beginLoad(
        ini::IniFile &settings, ini::ScriptStore &scripts, GlobalSettings &globals, int regExLastId) override;

private:
    GlobalSettings &m_globals;
    QString m_systemTempDir;
    std::shared_ptr<engine::RuleServices> m_services;
    os::ChangeNotifier *m_changeNotifier = nullptr;
    LockedFiles *m_lockedFiles = nullptr;
    std::unique_ptr<const engine::RuleEnvironment> m_prototype;
};

// The engine rule at list position `position` of a core built with an
// EngineRuleFactory.
engine::Rule &engineRuleAt(const StartupCore &core, int position);

} // namespace travesko
