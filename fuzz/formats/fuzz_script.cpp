// The script language: any text through the lexer, the parser and, when it
// compiles, the evaluator with a budget of steps and memory small enough
// that every input ends well within a second. A run that takes longer, or
// memory beyond the budget, is a finding.
#include "fuzz/fuzz_check.h"
#include "platform/script/script_engine.h"
#include "platform/script/script_lexer.h"

#include <cstddef>
#include <cstdint>

using namespace travesko::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString source = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    tokenize(source);

    // Sleep waits as long as it is told to (it only ends early on a stop):
    // a script that calls it is slow by design, not by a fault.
    if (source.contains(QStringLiteral("sleep"), Qt::CaseInsensitive))
        return 0;

    static const Imports imports = [] {
        Imports im;
        const travesko::Status added
            = im.addFunction(QStringLiteral("procedure Print(const S: string);"), [](HostCall &) { return Value(); });
        TRAVESKO_FUZZ_CHECK(added.ok());
        im.addVariable(QStringLiteral("psExitCode"), types::integer());
        return im;
    }();
    const CompileResult compiled = compile(source, imports);
    if (!compiled.ok()) {
        TRAVESKO_FUZZ_CHECK(!compiled.messages.empty());
        messageText(compiled.messages.front());
        return 0;
    }
    Execution run(compiled.program);
    RunOptions options;
    options.limits.maxSteps = 20000;
    options.limits.maxStringLength = qsizetype(1) << 20;
    options.limits.maxArrayLength = qsizetype(1) << 16;
    options.limits.maxHeldBytes = std::int64_t(16) << 20;
    const RunResult result = run.run(options);
    if (!result.ok)
        result.errorText();
    return 0;
}
