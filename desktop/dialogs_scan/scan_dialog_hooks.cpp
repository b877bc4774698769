/*
 * Builds the ScanDialogHost from the program's writer, window services and settings file, and
 * registers the scan setup and event manager openers with the setup dialogs. It also rewires the
 * main window's rule buttons to the openers. Every lambda captures its sources by reference, so
 * the writer, services and settings file must outlive the host and every copy of it.
 */
#include "desktop/dialogs_scan/scan_dialog_hooks.h"

#include "engine/reporting/rule_events.h"
#include "engine/rule/rule.h"
#include "engine/scripts/rule_script_services.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/translations.h"

#include <QPushButton>

namespace travesko::desktop {

ScanDialogHost makeScanDialogHost(setup::SettingsWriter &writer, setup::UiServices &ui, ini::IniFile &settings)
{
    ScanDialogHost host;
    host.writeKey = [&writer](const engine::Rule &rule, QStringView key) {
        return setup::writeRuleKey(writer, rule, engine::RuleSection::Common, key);
    };
    // The language file is loaded again each time a dialog opens, so a changed language applies
    // from the next opening. With no language set, the result is null.
    host.language = [&ui]() -> std::shared_ptr<const LanguageFile> {
        const QString path = ui.languageFile();
        if (path.isEmpty())
            return nullptr;
        // An unreadable file leaves the dialogs English, as the window does.
        Result<LanguageFile> file = loadLanguageFile(path);
        return file.ok() ? std::make_shared<const LanguageFile>(std::move(file.value())) : nullptr;
    };
    host.playSound = &engine::playEventSound;
    // Only rules whose services are ScriptScheduleServices have scheduled events; for any other
    // rule the scan setup gets null.
    host.eventsOf = [](engine::Rule &rule) -> schedule::ScheduledEvents * {
        auto *services = dynamic_cast<engine::ScriptScheduleServices *>(&rule.services());
        return services ? services->events(rule) : nullptr;
    };
    // Read on every call, so the test mail sees the current [Options] values. A missing port
    // defaults to 25, and plain login defaults to off.
    host.commonMailServer = [&settings] {
        const QString options = QStringLiteral("Options");
        return SmtpServerSettings { settings.readString(options, QStringLiteral("SmtpHost")),
            settings.readInteger(options, QStringLiteral("SmtpPort"), 25),
            settings.readString(options, QStringLiteral("SmtpUsername")),
            settings.readString(options, QStringLiteral("SmtpPassword")),
            settings.readBool(options, QStringLiteral("SmtpAllowPlainLogin"), false) };
    };
    return host;
}

void registerScanDialogs(
    setup::SetupDialogs &dialogs, setup::SettingsWriter &writer, setup::UiServices &ui, ini::IniFile &settings)
{
    const ScanDialogHost host = makeScanDialogHost(writer, ui, settings);
    dialogs.scanSetup = [host](QWidget *parent, engine::Rule &rule) { return openScanSetup(host, parent, rule); };
    dialogs.eventManager = [host](QWidget *parent, engine::Rule &rule) { return openEventManager(host, parent, rule); };
}

namespace {

// Replaces the handlers of the button `name` of `window` by `open`.
void replaceClickHandler(QWidget &window, QObject &lifetime, const QString &name, std::function<void()> open)
{
    auto *button = window.findChild<QPushButton *>(name);
    if (!button)
        return;
    // Drops every clicked connection from the button to the window, then connects `open` with
    // `lifetime` as context, so the handler is disconnected when `lifetime` is destroyed.
    QObject::disconnect(button, &QPushButton::clicked, &window, nullptr);
    QObject::connect(button, &QPushButton::clicked, &lifetime, std::move(open));
}

} // namespace

void connectRuleDialogButtons(
    QWidget &window, QObject &lifetime, const setup::RuleContext &rules, const ScanDialogHost &host)
{
    using Opener = bool (*)(const ScanDialogHost &, QWidget *, engine::Rule &);
    const std::pair<const char16_t *, Opener> buttons[] = {
        { u"btnScanSetup", &openScanSetup },
        { u"btnTimeSchedule", &openRuleTimeSchedule },
        { u"btnEventManager", &openEventManager },
    };
    for (const auto &[name, open] : buttons) {
        // The host is copied into each handler. The opener runs only when ruleToChange gives a
        // rule, and its result is ignored.
        replaceClickHandler(window, lifetime, QString::fromUtf16(name), [&window, &rules, host, open = open] {
            if (engine::Rule *rule = setup::ruleToChange(rules))
                open(host, &window, *rule);
        });
    }
}

} // namespace travesko::desktop
