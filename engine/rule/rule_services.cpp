/*
 * Default bodies of the two services that log: a disabled script answers 1 at once, an enabled one
 * logs a Result-level error and answers 0, and each event becomes one Step-level line.
 */
#include "engine/rule/rule_services.h"

#include "common/paths/locations.h"

namespace travesko::engine {

int RuleServices::runScript(Rule &, const ScriptRun &run, const CycleLog &log)
{
    if (!run.enabled)
        return 1;
    log(LineLevel::Result,
        QStringLiteral("[Script] ") + run.step + QStringLiteral(" Error, no script host to run the script for ")
            + run.readSubDir + run.fileName);
    return 0;
}

void RuleServices::fireEvent(Rule &, const CycleEvent &event, const CycleLog &log)
{
    // The kind is written as its number, e.g. 3 for FolderDelivery.
    log(LineLevel::Step,
        QStringLiteral(" Event ") + QString::number(static_cast<int>(event.kind))
            + (event.success ? QStringLiteral(" Success, ") : QStringLiteral(" Error, ")) + event.readSubDir
            + event.fileName
            // A remote destination's entry holds its password.
            + (event.writeDir.isEmpty() ? QString() : QStringLiteral(" to ") + redactLocation(event.writeDir)));
}

} // namespace travesko::engine
