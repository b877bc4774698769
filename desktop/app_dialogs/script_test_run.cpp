/*
 * Runs a single page as a test. It compiles the text against the imports and lists every message;
 * after a successful compile it sets the fixed test values, but only for variables the imports
 * declare. It then lets the caller bind its objects, seeds psExitCode with 1, runs once and
 * reports the exit code and the outcome. The numbered comments follow the steps of this function.
 */
#include "desktop/app_dialogs/script_test_run.h"

#include "platform/compat/date_time.h"

namespace travesko::desktop {

ScriptTestResult runScriptTest(const QString &pageCaption, const QString &text, const script::Imports &imports,
    const script::RunOptions &options, const BindTestObjects &bindObjects)
{
    ScriptTestResult result;
    // 1. 2.
    result.lines.append(QStringLiteral("Compiling '") + pageCaption + QLatin1Char('\''));
    const script::CompileResult compiled = script::compile(text, imports);
    // 3. The engine reports errors only; the first one takes the caret.
    for (const script::CompileMessage &message : compiled.messages) {
        result.lines.append(QStringLiteral("Compiler: ") + script::messageText(message));
        if (!result.caret)
            result.caret = ScriptCaret { message.row, message.col };
    }
    // 4.
    if (!compiled.ok()) {
        result.lines.append(QStringLiteral("Compiling failed"));
        return result;
    }
    // 5. The test values.
    result.compiled = true;
    result.lines.append(QStringLiteral("Compiled succesfully"));
    script::Execution run(compiled.program);
    // Names the imports do not declare are skipped, so a rule lacking, say, psFileSize still runs.
    const auto setIfThere = [&imports, &run](const char *name, const script::Value &value) {
        if (imports.variableSlot(QLatin1String(name)) >= 0)
            run.set(QLatin1String(name), value);
    };
    setIfThere("psFileName", script::Value::str(QStringLiteral("Test.txt")));
    setIfThere("psFileDir", script::Value::str(QStringLiteral("C:\\Test\\Input\\")));
    setIfThere("psInputDir", script::Value::str(QStringLiteral("C:\\Test\\")));
    setIfThere("psFileChecksum", script::Value::str(QString()));
    setIfThere("psFileSize", script::Value::fromInt(0));
    setIfThere("psFileDateTime", script::Value::real(compat::toDateTime(compat::systemNow())));
    if (bindObjects)
        bindObjects(run, result.lines);
    // 6.
    setIfThere("psExitCode", script::Value::fromInt(1));
    const script::RunResult ran = run.run(options);
    // Read even after a failed run, so the line shows the value as it stood at the error.
    if (imports.variableSlot(QStringLiteral("psExitCode")) >= 0)
        result.exitCode = static_cast<int>(run.get(QStringLiteral("psExitCode")).asInt());
    result.lines.append(QStringLiteral("psExitCode = ") + QString::number(result.exitCode));
    // 7.
    if (ran.ok) {
        result.executed = true;
        result.lines.append(QStringLiteral("Succesfully executed"));
    } else {
        // A run-time error always moves the caret to its place, and the line ends in
        // "<row>.<column>", e.g. "at 12.5".
        result.caret = ScriptCaret { ran.error.row, ran.error.col };
        result.lines.append(ran.error.message + QStringLiteral(" at ") + QString::number(ran.error.row)
            + QLatin1Char('.') + QString::number(ran.error.col));
    }
    return result;
}

} // namespace travesko::desktop
