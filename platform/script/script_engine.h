#pragma once
// The script engine's front: what a host (a rule, the script editor's test
// run) calls to compile a Pascal-subset program against a set of imports and
// to run it.
//
//   Imports imports;                       // the standard library is in
//   imports.addVariable("psExitCode", types::integer());
//   imports.addFunction("function Twice(N: Integer): Integer;", [](HostCall &c) { ... });
//   CompileResult compiled = compile(text, imports);
//   if (!compiled.ok()) ... compiled.messages: row, column, text
//   Execution run(compiled.program);
//   run.set("psExitCode", Value::fromInt(1));
//   RunResult r = run.run(options);       // never throws; r.error has the position
//
// A compiled program is immutable and may be run by many Executions, on any
// thread; one Execution belongs to one thread. Host functions must not throw
// anything but through HostCall::fail.

#include "platform/compat/result.h"
#include "platform/script/script_ast.h"
#include "platform/script/script_imports.h"
#include "platform/script/script_program.h"
#include "platform/script/script_types.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace travesko::script {

struct CompileResult {
    std::shared_ptr<const CompiledProgram> program;
    std::vector<CompileMessage> messages; // errors, first one first; empty when compiled
    bool ok() const { return program != nullptr; }
};

CompileResult compile(const QString &source, const Imports &imports);
// "[Error] (3:14): Unknown identifier 'Foo'"
QString messageText(const CompileMessage &message);

struct RunOptions {
    RunLimits limits;
    const std::atomic<bool> *stop = nullptr; // looked at every loop turn and call
    // Looked at every 1024 steps, and at least every 50 ms by the functions
    // that wait or copy (Sleep, psCreateProcess, psCopyFile, the network sends).
    std::function<bool()> stopCheck;
    void *host = nullptr; // handed to the host functions (Runtime::host)
};

struct RunResult {
    bool ok = true;
    ScriptError error;
    // "Division by zero at 3:14"
    QString errorText() const;
};

class Execution {
public:
    explicit Execution(std::shared_ptr<const CompiledProgram> program);

    // Variables of the imports (addVariable), by slot or name; before and after run().
    void set(int slot, const Value &value);
    Value get(int slot) const;
    void set(const QString &name, const Value &value);
    Value get(const QString &name) const;

    // Runs the main block once. Globals of the script start at their zero
    // values on every run; the imports' variables keep what set() gave.
    RunResult run(const RunOptions &options);

private:
    int slotOf(const QString &name) const;

    std::shared_ptr<const CompiledProgram> m_program;
    std::vector<Value> m_imported;
};

} // namespace travesko::script
