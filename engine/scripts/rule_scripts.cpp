/*
 * Compiles and runs a rule's Pascal scripts, caching one compiled program per script event.
 * execute recompiles only when that event's text changes, seeds the script variables from the file
 * information, and runs under the configured limits and stop checks. It returns psExitCode, or 0
 * on a compile or run error, while a disabled script answers 1 without running.
 */
#include "engine/scripts/rule_scripts.h"

namespace travesko::engine {

script::Imports ruleScriptImports(const script::HostServices &services)
{
    script::Imports imports;
    script::addRuleVariables(imports);
    script::addHostFunctions(imports, services);
    return imports;
}

RuleScripts::RuleScripts(const script::HostServices &services, script::RunLimits limits)
    : m_services(services)
    , m_limits(limits)
{
}

const script::Imports &RuleScripts::imports()
{
    // The imports are built once, on the first compile, even when several threads compile at the
    // same time.
    std::call_once(m_importsMade, [this] { m_imports.emplace(ruleScriptImports(m_services)); });
    return *m_imports;
}

int RuleScripts::execute(const QString &step, ini::ScriptEvent event, bool enabled, const QStringList &text,
    const ScriptFileInfo &file, const ScriptOutput &out, std::atomic_int *exitCode)
{
    if (!enabled)
        return 1;
    const QString t = QStringLiteral("[PascalScript] ") + step;
    const auto say = [&out](const QString &line) {
        if (out.log)
            out.log(LineLevel::Result, line);
        else if (out.trace)
            out.trace(line);
    };
    // The event's numeric value indexes m_slots, one slot per event kind.
    Slot &slot = m_slots[static_cast<std::size_t>(event)];
    if (!slot.made) {
        say(t + QStringLiteral(" Init Scripting Engine"));
        slot.made = true;
    }
    const QString source = text.join(QLatin1Char('\n'));
    // A recompile happens when the slot has no program or the joined text differs; a failed
    // compile leaves compiled false, so the next call tries again.
    if (!slot.compiled || slot.text != source) {
        slot.text = source;
        slot.compiled = false;
        slot.program.reset();
        say(t + QStringLiteral(" Compiling.."));
        const script::CompileResult compiled = script::compile(source, imports());
        if (!compiled.ok()) {
            say(t + QStringLiteral(" Compile error"));
            for (const script::CompileMessage &m : compiled.messages)
                say(t + QStringLiteral(" Compiler Message: ") + script::messageText(m));
            return 0;
        }
        slot.program = compiled.program;
        slot.compiled = true;
        say(t + QStringLiteral(" Compiled succesfully"));
    }
    script::Execution run(slot.program);
    // psExitCode starts at 1, so a script that never sets it lets the file go on.
    run.set(0, script::Value::fromInt(1)); // psExitCode, then the variables in AddRuleVariables' order
    run.set(1, script::Value::str(file.fileName));
    run.set(2, script::Value::str(file.readSubDir));
    run.set(3, script::Value::str(file.readDir));
    run.set(4, script::Value::str(file.checksum));
    run.set(5, script::Value::fromInt(file.size));
    run.set(6, script::Value::real(file.dateTime));
    script::RunOptions options;
    options.limits = m_limits;
    options.stop = out.stop;
    options.stopCheck = out.stopAsked;
    const script::RunResult result = run.run(options);
    if (!result.ok) {
        say(t + QStringLiteral(" Execute error code: ") + result.errorText());
        return 0;
    }
    // The exit code is read back from variable 0 after the run.
    const int n = static_cast<int>(run.get(0).asInt());
    if (exitCode)
        *exitCode = n;
    const QString after = t + QStringLiteral(" After Execute, psExitCode = ") + QString::number(n);
    // An answer above 1 is logged when a log is given; otherwise, as with 0 or 1, the line is only
    // traced.
    if (n > 1 && out.log)
        out.log(LineLevel::Result, after);
    else if (out.trace)
        out.trace(after);
    return n;
}

} // namespace travesko::engine
