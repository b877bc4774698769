#pragma once
// The About window lives with the widgets the remote client shares.
#include "shared_widgets/about_dialog.h" // IWYU pragma: export
