#pragma once
// Runs a rule's external command: the operator's command and parameter texts
// with the file placeholders filled in, optionally waiting for the exit code.
//
// No shell is ever involved. The operator's texts are split into arguments
// first (see SplitCommandLine), and only then are the placeholders expanded
// inside each argument, in one left-to-right pass. An outside file name (from
// an FTP or POP3 source, a dropped file ...) therefore always ends up as
// exactly one argument, and a value that itself contains "%ID" or similar is
// never expanded a second time.
//
// Names are bytes: a file name that is not UTF-8 (held with escaped bytes,
// platform/compat/path_bytes.h) reaches the program as the bytes it has on
// disk. "%ID" is the file's folder as the rule found it, with its trailing
// "/", so "%ID%FN" is the file's path.

#include "common/logs/debug_trace.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace travesko {

// Asked about every 100 ms while a command is waited for; true ends the wait.
using TerminateCheck = std::function<bool()>;

// Window states of a command as the rule stores them (InputCommandShowWindow).
// A Linux program has no start-up window state: the value is accepted and
// ignored.
enum CommandWindowState : int {
    kCommandWindowHidden = 0,
    kCommandWindowMinimized = 1,
    kCommandWindowMaximized = 2,
    kCommandWindowNormal = 3,
};

// Everything one run needs, in the order the rule's callers know it.
struct CommandRun {
    bool enabled = false;
    QString outputFileName; // %ON
    QString inputDirectory; // %ID, and %IS relative to readDir
    QString readDir; // the rule's source folder
    QString fileName; // %FN, %FW, %FE
    bool wait = false;
    int windowState = kCommandWindowNormal; // ignored, see above
    QString currentDirectory; // working directory of the program; empty: ours
    QString parameters; // operator's parameter text
    QString command; // operator's command text (program, maybe with arguments)
};

struct CommandOutcome {
    // The value the rule's exit-code gates and destination rules work with:
    // the program's exit code when it was waited for and ended normally;
    // 128 + the signal number when a signal ended it (as a shell reports it);
    // 0 when the run was not enabled, not waited for, could not be started,
    // or the wait was ended by the terminate check.
    int exitCode = 0;
    bool started = false; // the program was started
    bool finished = false; // it was waited for and its end was seen
    QString error; // names the program and the reason; empty when none
};

// Splits an operator's command text into arguments without a shell: blanks
// and tabs separate arguments; '...' keeps everything literally; "..." keeps
// blanks, and inside it a backslash escapes only '"' and '\'; outside quotes a
// backslash escapes the next character. Nothing is expanded. An unclosed quote
// gives nothing.
std::optional<QStringList> splitCommandLine(const QString &text);

// Expands %FN, %FW, %ON, %FE, %IS and %ID (with case) in one argument, in one
// left-to-right pass; inserted values are never looked at again.
QString expandCommandPlaceholders(const QString &argument, const CommandRun &run);

// Runs the command of `run`: traces its steps through `trace`, starts the
// program with the expanded arguments in `run.currentDirectory`, and when
// `run.wait` is set polls every 100 ms until the program ends or
// `terminateRequested` says so. A wait ended that way stops the command (its
// whole process group: SIGTERM, then SIGKILL) so that no rule thread and no
// host shutdown is held up by a command that hangs. A command not waited for
// is reaped by one thread shared by all of them when it ends; while
// limits::kMaxUnwaitedCommands of them still run, no further one starts.
CommandOutcome executeCommand(const Trace &trace, const CommandRun &run, const TerminateCheck &terminateRequested = {});

} // namespace travesko
