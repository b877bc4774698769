// ExecutePSC: what a rule's script answers and logs, run after run, as the
// text changes: compiled once, again only after an edit, errors every call.

#include "engine/scripts/rule_scripts.h"

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::engine;

namespace {

// Collects the script's log and trace callbacks. The lambdas from output() capture this, so the
// Recorder must outlive every call that uses them.
struct Recorder {
    QStringList log; // "level:text"
    QStringList trace;
    ScriptOutput output()
    {
        ScriptOutput out;
        // Each entry is "level:text" with the level as a number, which matches the
        // "1:[PascalScript] ..." lines in the steps.
        out.log = [this](LineLevel level, const QString &text) {
            log.append(QStringLiteral("%1:%2").arg(static_cast<int>(level)).arg(text));
        };
        out.trace = [this](const QString &text) { trace.append(text); };
        return out;
    }
};

// Splits on LF only, so each script becomes one list item per source line, and the compiler's
// line:column positions count from there.
QStringList Lines(const char *text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

// One call to execute: whether the script is enabled, its text, the return value expected, and the
// exact log lines expected from that call alone.
struct Step {
    const char *name;
    bool enabled;
    const char *script;
    int answer;
    std::vector<const char *> log; // the rule log of this call
};

TEST(RuleScripts, ExecutePscRunAfterRun)
{
    // All steps run in order on one RuleScripts, so each step's log depends on what the step
    // before compiled. A script is compiled only when its text differs from the last call's, while
    // a compile error is compiled and reported again on every call.
    const std::vector<Step> steps = {
        { "disabled: 1, nothing logged", false, "begin psExitCode := 0; end.", 1, {} },
        { "first run: init, compile", true, "begin end.", 1,
            { "1:[PascalScript] On Scan Init Scripting Engine", "1:[PascalScript] On Scan Compiling..",
                "1:[PascalScript] On Scan Compiled succesfully" } },
        { "same text again: nothing", true, "begin end.", 1, {} },
        { "exit code 2 is logged", true, "begin psExitCode := 2; end.", 2,
            { "1:[PascalScript] On Scan Compiling..", "1:[PascalScript] On Scan Compiled succesfully",
                "1:[PascalScript] On Scan After Execute, psExitCode = 2" } },
        { "exit code 0 stops without a line", true, "begin psExitCode := 0; end.", 0,
            { "1:[PascalScript] On Scan Compiling..", "1:[PascalScript] On Scan Compiled succesfully" } },
        { "edited into an error", true, "begin\n  psExitCode := ;\nend.", 0,
            { "1:[PascalScript] On Scan Compiling..", "1:[PascalScript] On Scan Compile error",
                "1:[PascalScript] On Scan Compiler Message: [Error] (2:17): Expression expected but ';' found" } },
        { "the error again on every call", true, "begin\n  psExitCode := ;\nend.", 0,
            { "1:[PascalScript] On Scan Compiling..", "1:[PascalScript] On Scan Compile error",
                "1:[PascalScript] On Scan Compiler Message: [Error] (2:17): Expression expected but ';' found" } },
        { "a run-time error gives 0", true, "var i: Integer;\nbegin i := 0;\n  psExitCode := 5 div i;\nend.", 0,
            { "1:[PascalScript] On Scan Compiling..", "1:[PascalScript] On Scan Compiled succesfully",
                "1:[PascalScript] On Scan Execute error code: Division by zero at 3:19" } },
    };
    script::HostServices services;
    RuleScripts scripts(services);
    // Receives each run's exit code through the pointer. The last step leaves it at 0.
    std::atomic_int exitCode { -1 };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        Recorder r;
        const int answer = scripts.execute(
            QStringLiteral("On Scan"), ini::ScriptEvent::OnScan, s.enabled, Lines(s.script), {}, r.output(), &exitCode);
        EXPECT_EQ(answer, s.answer);
        QStringList expected;
        for (const char *line : s.log)
            expected.append(QString::fromUtf8(line));
        // Both lists are joined into one string, so a mismatch prints the whole log side by side
        // instead of element by element.
        EXPECT_EQ(r.log.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    }
    EXPECT_EQ(exitCode.load(), 0);
}

TEST(RuleScripts, VariablesAndTheAfterExecuteTrace)
{
    script::HostServices services;
    QStringList written;
    // psLogWrite in the script arrives here with its level and text as given, without the
    // "[PascalScript]" prefix.
    services.logWrite
        = [&written](int level, const QString &text) { written.append(QStringLiteral("%1:%2").arg(level).arg(text)); };
    RuleScripts scripts(services);
    ScriptFileInfo file;
    file.fileName = QStringLiteral("a.txt");
    file.readDir = QStringLiteral("/in/");
    file.readSubDir = QStringLiteral("/in/sub/");
    // Larger than 2^32, so the expected output checks that psFileSize keeps all 64 bits through
    // IntToStr.
    file.size = 5000000000;
    // A day count with a fraction: the .5 is half a day, which the expected output shows as
    // 2023-03-15 12:00.
    file.dateTime = 45000.5;
    Recorder r;
    const int answer = scripts.execute(QStringLiteral("On Destination"), ini::ScriptEvent::OnDestination, true,
        Lines("begin psLogWrite(3, psInputDir + '|' + psFileDir + '|' + psFileName + '|' + IntToStr(psFileSize)"
              " + '|' + FormatDateTime('yyyy-mm-dd hh:nn', psFileDateTime) + '|' + psFileChecksum); end."),
        file, r.output());
    EXPECT_EQ(answer, 1);
    // The last field is empty because the ScriptFileInfo sets no checksum.
    EXPECT_EQ(written, QStringList { QStringLiteral("3:/in/|/in/sub/|a.txt|5000000000|2023-03-15 12:00|") });
    // An exit code of 1 is only traced.
    EXPECT_EQ(r.trace, QStringList { QStringLiteral("[PascalScript] On Destination After Execute, psExitCode = 1") });
    // Three lines from a fresh RuleScripts: init, compiling and compiled. The after-execute line
    // for exit code 1 goes only to the trace.
    EXPECT_EQ(r.log.size(), 3);
}

TEST(RuleScripts, RunawayScriptEndsOnTheStopFlag)
{
    script::HostServices services;
    RuleScripts scripts(services);
    // The stop flag is already set before the call, so the endless loop at 2:3 ends as soon as the
    // flag is checked.
    std::atomic<bool> stop { true };
    Recorder r;
    ScriptOutput out = r.output();
    out.stop = &stop;
    EXPECT_EQ(scripts.execute(QStringLiteral("On Output"), ini::ScriptEvent::OnOutput, true,
                  Lines("begin\n  while True do ;\nend."), {}, out),
        0);
    // The stop is reported like any run-time error, with the position of the loop.
    EXPECT_EQ(r.log.last(),
        QStringLiteral("1:[PascalScript] On Output Execute error code: Script stopped on request at 2:3"));
}

} // namespace
