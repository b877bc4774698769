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
#include "engine/rule_settings_table.h"

#include <functional>

namespace travesko::engine {
class Rule;
}
namespace travesko::schedule {
class ScheduledEvents;
}

namespace travesko::desktop {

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
    PlaceholderPicker pickPlaceholder;
    // Translates a dialog with the current language file before it is shown; may be empty.
    std::function<void(QWidget &dialog)> translate;
    compat::Clock clock = compat::SystemNow;
};

// Each answers true when the dialog was saved; a failure to apply or write
// is shown through the context's prompts and answers false.
bool OpenScanSetup(const ScanDialogHost &host, QWidget *parent, engine::Rule &rule);
bool OpenRuleTimeSchedule(const ScanDialogHost &host, QWidget *parent, engine::Rule &rule);
bool OpenEventManager(const ScanDialogHost &host, QWidget *parent, engine::Rule &rule);

// The keys each dialog writes, in section <FrameName>Common.
QList<QStringView> ScanSetupKeys();
QList<QStringView> RuleKeysOfGroup(engine::CopyGroup group);

} // namespace travesko::desktop
