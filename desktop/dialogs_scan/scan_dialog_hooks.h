#pragma once
// Fills the setup pages' hooks of the scan setup and the event manager (and
// offers the rule's time windows) with the openers of scan_dialog_openers.h,
// bound to the program's settings writer, its window services and the
// program-wide mail server of the settings file.

#include "desktop/dialogs_scan/scan_dialog_openers.h"
#include "desktop/setup/setup_services.h"

namespace travesko::ini {
class IniFile;
}

namespace travesko::desktop {

// The host the hooks use: keys written through `writer`, dialogs translated
// from the language file `ui` names, the common mail server read from
// [Options] of `settings`, a rule's scheduled events found through its
// services, sounds played by the engine's player.
ScanDialogHost makeScanDialogHost(setup::SettingsWriter &writer, setup::UiServices &ui, ini::IniFile &settings);

void registerScanDialogs(
    setup::SetupDialogs &dialogs, setup::SettingsWriter &writer, setup::UiServices &ui, ini::IniFile &settings);

// The rule buttons of the main window ("btnScanSetup", "btnTimeSchedule",
// "btnEventManager", found by object name in `window`) open the dialogs for
// the rule `rules` gives to change; their earlier "not yet available"
// handlers are replaced. Buttons the window lacks are left alone. The
// connections end with `lifetime`, which must not outlive `rules` and what
// `host` refers to.
void connectRuleDialogButtons(
    QWidget &window, QObject &lifetime, const setup::RuleContext &rules, const ScanDialogHost &host);

} // namespace travesko::desktop
