#include "desktop/dialogs_scan/scan_dialog_hooks.h"

#include "engine/rule.h"
#include "engine/rule_script_services.h"
#include "platform/ini/ini_file.h"

namespace travesko::desktop {

ScanDialogHost MakeScanDialogHost(setup::SettingsWriter &writer, setup::UiServices &ui, ini::IniFile &settings)
{
    ScanDialogHost host;
    host.writeKey = [&writer](const engine::Rule &rule, QStringView key) {
        return setup::writeRuleKey(writer, rule, engine::RuleSection::Common, key);
    };
    host.translate = [&ui](QWidget &dialog) { ui.translate(dialog); };
    host.eventsOf = [](engine::Rule &rule) -> schedule::ScheduledEvents * {
        auto *services = dynamic_cast<engine::ScriptScheduleServices *>(&rule.services());
        return services ? services->events(rule) : nullptr;
    };
    host.commonMailServer = [&settings] {
        const QString options = QStringLiteral("Options");
        return SmtpServerSettings { settings.ReadString(options, QStringLiteral("SmtpHost")),
            settings.ReadInteger(options, QStringLiteral("SmtpPort"), 25),
            settings.ReadString(options, QStringLiteral("SmtpUsername")),
            settings.ReadString(options, QStringLiteral("SmtpPassword")) };
    };
    return host;
}

void registerScanDialogs(
    setup::SetupDialogs &dialogs, setup::SettingsWriter &writer, setup::UiServices &ui, ini::IniFile &settings)
{
    const ScanDialogHost host = MakeScanDialogHost(writer, ui, settings);
    dialogs.scanSetup = [host](QWidget *parent, engine::Rule &rule) { return OpenScanSetup(host, parent, rule); };
    dialogs.eventManager = [host](QWidget *parent, engine::Rule &rule) { return OpenEventManager(host, parent, rule); };
}

} // namespace travesko::desktop
