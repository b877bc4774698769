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
// by `ui`, the common mail server read from [Options] of `settings`, a
// rule's scheduled events found through its services.
ScanDialogHost MakeScanDialogHost(setup::SettingsWriter &writer, setup::UiServices &ui, ini::IniFile &settings);

void registerScanDialogs(
    setup::SetupDialogs &dialogs, setup::SettingsWriter &writer, setup::UiServices &ui, ini::IniFile &settings);

} // namespace travesko::desktop
