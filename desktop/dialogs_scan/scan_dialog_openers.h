#pragma once
// The openers of the rule's scan setup, time windows and event manager: fill
// the dialog from the rule, run it, and only when it was saved put the values
// into the rule (a published copy of its settings), apply them to its timer,
// workers, change notification and events file, and write the keys.
//
// What the openers need from the host comes in one struct, so the window,
// the service-free tests and the setup pages' hooks all call them alike.

#include "desktop/dialogs/dialog_base.h"
#include "desktop/dialogs_scan/event_manager_dialog.h"
#include "desktop/dialogs_scan/time_schedule_dialog.h"
#include "engine/rule/rule_settings_table.h"

#include <functional>
#include <memory>

namespace travesko::engine {
class Rule;
}
namespace travesko::schedule {
class ScheduledEvents;
}

namespace travesko::desktop {

struct LanguageFile;
namespace setup {
class SettingsWriter;
}

struct ScanDialogHost {
    DialogContext context; // its parent is replaced by the opener's
    // Writes the rule's current value of one key of its Common section
    // through the program's settings writer.
    std::function<Status(const engine::Rule &rule, QStringView key)> writeKey;
    // The rule's live scheduled events; null when it has none.
    std::function<schedule::ScheduledEvents *(engine::Rule &rule)> eventsOf;
    // The program-wide mail server ([Options] "SmtpHost" ...) and the test mail's TLS rules.
    std::function<SmtpServerSettings()> commonMailServer;
    std::function<mail::MailSecurity()> mailSecurity;
    EventTestActions *eventActions = nullptr; // null: the dialog's own
    // Plays a sound file for the event manager's sound tests (the dialog's
    // own actions); empty: the sound tests play nothing.
    std::function<void(const QString &file)> playSound;
    PlaceholderPicker pickPlaceholder;
    // The current language file, read when an opener starts; every dialog of
    // that opening (also those the dialog opens in turn) is translated from
    // it. Empty or null: the dialogs stay English.
    std::function<std::shared_ptr<const LanguageFile>()> language;
    compat::Clock clock = compat::systemNow;
};

// Each answers true when the dialog was saved; a failure to apply or write
// is shown through the context's prompts and answers false.
bool openScanSetup(const ScanDialogHost &host, QWidget *parent, engine::Rule &rule);
bool openRuleTimeSchedule(const ScanDialogHost &host, QWidget *parent, engine::Rule &rule);
bool openEventManager(const ScanDialogHost &host, QWidget *parent, engine::Rule &rule);

// The keys each dialog writes, in section <FrameName>Common.
QList<QStringView> scanSetupKeys();
QList<QStringView> ruleKeysOfGroup(engine::CopyGroup group);

} // namespace travesko::desktop
