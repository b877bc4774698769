#pragma once
// The script editor's test run of one page, without the window: compile the
// text against the rule's imports, list every compiler message, and when it
// compiled run it once with fixed test values. The lines and the caret
// position are the editor's to show.
//
//   Compiling '<page>'
//   Compiler: <message>          (each; the caret goes to the first error)
//   Compiling failed             (and nothing runs)
// or
//   Compiled succesfully
//   psExitCode = <value>         (1 when the script does not set it)
//   Succesfully executed | <error> at <row>.<column>   (the caret goes there)
//
// The interpreter reports a run-time error's place as row and column of the
// source, which is where the editor puts the caret and what the line names.

#include "platform/script/script_engine.h"

#include <QStringList>

#include <functional>
#include <optional>

namespace travesko::desktop {

struct ScriptCaret {
    int row = 1; // 1-based
    int column = 1; // 1-based
};

struct ScriptTestResult {
    QStringList lines;
    std::optional<ScriptCaret> caret;
    int exitCode = 1; // psExitCode after the run
    bool compiled = false;
    bool executed = false; // ran to its end without an error
};

// `bindObjects`, when given, binds the host's objects of the compiled run
// (script_test_objects.h); the lines it gets are the ones the run shows.
using BindTestObjects = std::function<void(script::Execution &run, QStringList &lines)>;

ScriptTestResult runScriptTest(const QString &pageCaption, const QString &text, const script::Imports &imports,
    const script::RunOptions &options, const BindTestObjects &bindObjects = {});

} // namespace travesko::desktop
