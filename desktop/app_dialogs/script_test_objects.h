#pragma once
// The objects a test run in the script editor lends its script, besides the
// rule's variables and functions:
//
//   Application     TApplication  the program: Title (read/write), ExeName,
//                                 ProcessMessages
//   Self            TForm         the editor window: Caption (read/write),
//                                 Width, Height
//   psMemoCOMPILER  TMemo         the compiler log: Lines (TStrings), Text
//                                 (read/write), Clear
//
// TStrings (a memo's Lines): Add (gives the new line's index), Append, Clear,
// Count, Text and Strings[I] (read/write). What a script writes to the
// compiler log shows between "Compiled succesfully" and the exit-code line.
// A rule's own runs have none of these (there is no window to show them).

#include "platform/script/script_engine.h"

#include <QStringList>

class QWidget;

namespace travesko::desktop {

// The four classes and the three variables (nil until bound).
void addTestRunObjects(script::Imports &imports);
// Binds the variables of a compiled test run: the compiler log is `log` (the
// lines the run shows), the editor window `form`, the program the running
// application. `log` and `form` must outlive the run.
void bindTestRunObjects(script::Execution &run, QStringList &log, QWidget *form);

} // namespace travesko::desktop
