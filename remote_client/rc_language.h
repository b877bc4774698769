#pragma once
// The remote client's translatable texts and its language files: the same
// files as the desktop program's ("Deutsch.xml", "English.xml" beside the
// program), with sections for the client's own windows.

#include "shared_widgets/translations.h"

namespace travesko::rc {

// The desktop program's registered texts from "StopScanTxt" to
// "RestartAfterCopyTo", in its order: the client shows some of them
// ("RestartNeeded") and a language file may name any of them; then the
// host's status line "SelectedHostStatus".
void registerRemoteClientTexts(desktop::TextRegistry &registry);

} // namespace travesko::rc
