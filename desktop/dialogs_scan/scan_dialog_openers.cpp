/*
 * Opens the scan setup, time schedule and event manager dialogs for one rule and carries a saved
 * result through. Each opener builds an OpeningContext and runs its dialog modally. On save, it
 * updates the rule's settings and writes the changed keys through the host's writer; on cancel,
 * nothing changes and false is returned. The scan setup also pushes the new scan interval, timer
 * state, priority and change notification to the rule's runtime, and saves the scheduled event
 * states.
 */
#include "desktop/dialogs_scan/scan_dialog_openers.h"

#include "desktop/dialogs_scan/scan_setup_dialog.h"
#include "desktop/setup/setup_services.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "platform/ini/ini_file.h"
#include "platform/schedule/scheduled_events.h"
#include "shared_widgets/translations.h"

namespace travesko::desktop {

namespace {

const QString kEventsSection = QStringLiteral("ScheduledEvents");

// The context of one opening: the host's, on `parent`, with the language
// file kept for as long as the opening (and the dialogs it opens) runs.
class OpeningContext {
public:
    // Copies the host's context and reparents it. m_language holds the language file, so the raw
    // pointer placed in the context stays valid for as long as this object lives.
    OpeningContext(const ScanDialogHost &host, QWidget *parent)
        : m_context(host.context)
    {
        m_context.parent = parent;
        if (host.language) {
            m_language = host.language();
            if (m_language)
                m_context.language = m_language.get();
        }
    }
    const DialogContext &context() const { return m_context; }

private:
    DialogContext m_context;
    std::shared_ptr<const LanguageFile> m_language;
};

void showError(const DialogContext &context, const QString &text)
{
    // A QtPrompts on the parent is made on each call and used only when the context has no prompts
    // of its own.
    QtPrompts fallback(context.parent);
    (context.prompts ? *context.prompts : static_cast<UiPrompts &>(fallback)).error(text);
}

// Writes `keys`; the first failure is shown and answered.
bool writeKeys(
    const ScanDialogHost &host, const DialogContext &context, const engine::Rule &rule, const QList<QStringView> &keys)
{
    // With no writer there is nothing to store, and that counts as success. Otherwise keys are
    // written in order, and the first failure ends the loop, leaving later keys unwritten.
    if (!host.writeKey)
        return true;
    for (const QStringView key : keys) {
        if (const Status written = host.writeKey(rule, key); !written) {
            showError(context, written.error().message);
            return false;
        }
    }
    return true;
}

} // namespace

QList<QStringView> ruleKeysOfGroup(engine::CopyGroup group)
{
    QList<QStringView> keys;
    for (const engine::KeyRow &row : engine::ruleKeyTable()) {
        // Only keys of the Common section count; rows of the same group in other sections are left
        // out.
        if (row.group == group && row.section == engine::RuleSection::Common)
            keys.append(row.key);
    }
    return keys;
}

QList<QStringView> scanSetupKeys()
{
    QList<QStringView> keys = ruleKeysOfGroup(engine::CopyGroup::ScanSetup);
    // Appended to the group's keys. The name must stay spelled exactly as it is, because it is the
    // key that gets written.
    keys.append(u"ThreadPriorty");
    return keys;
}

bool openScanSetup(const ScanDialogHost &host, QWidget *parent, engine::Rule &rule)
{
    const OpeningContext opening(host, parent);
    const DialogContext &context = opening.context();
    // events may be null, either because there is no hook or because the rule has no scheduled
    // events. The dialog then runs without them, and no states are saved below.
    schedule::ScheduledEvents *events = host.eventsOf ? host.eventsOf(rule) : nullptr;
    const auto settings = rule.settings().current();
    ScanSetupDialog dialog(context, scanSetupFromSettings(*settings), settings->Stabilize, events, host.clock);
    ScanSetupValues values;
    // Cancel returns false before any setting, runtime value or file is touched.
    if (!RunModal(dialog, [&values](ScanSetupDialog &d) { values = d.values(); }))
        return false;

    rule.settings().update([&values](engine::RuleSettings &s) { applyScanSetup(values, s); });
    const auto changed = rule.settings().current();
    engine::RuleRuntime &runtime = rule.runtime();
    // The runtime follows the saved values at once: the interval is always set, the timer is
    // started or stopped by UseMRScanTime, and the priority comes from VidaDi2TP.
    runtime.setScanInterval(changed->MRScanTime);
    if (changed->UseMRScanTime)
        runtime.startScanTimer();
    else
        runtime.stopScanTimer();
    runtime.setPriority(changed->VidaDi2TP);

    // Failures in saving the events or arming change notification are shown but do not stop the
    // remaining steps; ok collects them.
    bool ok = true;
    if (events) {
        ini::IniFile file(rule.settings().names().Files.ScheduledEventsFilename);
        if (const Status saved = events->saveEventStates(file, kEventsSection); !saved) {
            showError(context, saved.error().message);
            ok = false;
        }
    }
    // Change notification is armed only when both UseMRChangeNotify and EnaVidaDi are set;
    // otherwise armChangeNotify(false) is called.
    if (const Status armed = runtime.armChangeNotify(changed->UseMRChangeNotify && changed->EnaVidaDi); !armed) {
        showError(context, armed.error().message);
        ok = false;
    }
    // writeKeys runs first in the && expression, so the keys are written even when ok is false.
    // Either failure makes the result false.
    return writeKeys(host, context, rule, scanSetupKeys()) && ok;
}

bool openRuleTimeSchedule(const ScanDialogHost &host, QWidget *parent, engine::Rule &rule)
{
    const OpeningContext opening(host, parent);
    const DialogContext &context = opening.context();
    const auto settings = rule.settings().current();
    // Brace order fills text from TimeSchedule and enableOtherDays from TSEnableDays.
    TimeScheduleValues values { settings->TimeSchedule, settings->TSEnableDays };
    if (!openTimeSchedule(context, values))
        return false;
    rule.settings().update([&values](engine::RuleSettings &s) {
        s.TimeSchedule = values.text;
        s.TSEnableDays = values.enableOtherDays;
    });
    return writeKeys(host, context, rule, ruleKeysOfGroup(engine::CopyGroup::TimeSchedule));
}

bool openEventManager(const ScanDialogHost &host, QWidget *parent, engine::Rule &rule)
{
    const OpeningContext opening(host, parent);
    const DialogContext &context = opening.context();
    const auto settings = rule.settings().current();
    EventManagerServices services;
    services.actions = host.eventActions;
    services.playSound = host.playSound;
    services.pickPlaceholder = host.pickPlaceholder;
    // A hook left empty keeps EventManagerServices' own default for that field.
    if (host.commonMailServer)
        services.commonServer = host.commonMailServer();
    if (host.mailSecurity)
        services.security = host.mailSecurity();
    // The rule's VidaDi2Debug becomes the debug flag of the dialog's test mails.
    services.debug = settings->VidaDi2Debug;
    EventManagerDialog dialog(context, eventManagerFromSettings(*settings), std::move(services));
    EventManagerValues values;
    if (!RunModal(dialog, [&values](EventManagerDialog &d) { values = d.values(); }))
        return false;
    rule.settings().update([&values](engine::RuleSettings &s) { applyEventManager(values, s); });
    // Only the event manager group's keys are written after the update.
    return writeKeys(host, context, rule, ruleKeysOfGroup(engine::CopyGroup::EventManager));
}

} // namespace travesko::desktop
