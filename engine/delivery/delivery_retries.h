#pragma once
// Retries of one delivery step: OutputRetries further attempts,
// OutputRetriesTime seconds apart, cut short by the scan's termination.

#include "engine/scan/scan_cycle_context.h"

#include <QString>

#include <functional>

namespace travesko::engine {

// The wait between two attempts: logs `text`, the attempt number, " after ",
// the wait and " seconds" at level 1, then waits OutputRetriesTime seconds (at
// least one) in 200 ms steps, ending early on termination.
void retryWait(const CycleContext &ctx, const QString &text, int attempt);

// Runs `attempt` up to 1 + OutputRetries times until it succeeds, with
// retryWait(retryText) between two attempts; stops on termination.
bool withRetries(const CycleContext &ctx, const QString &retryText, const std::function<bool()> &attempt);
// What the retries of a step read of the scan, copied: a file uploaded on
// another thread owns its copy and reads nothing of the scan's context.
struct RetryRule {
    int retries = 0; // OutputRetries
    int seconds = 0; // OutputRetriesTime
    TerminateCheck terminated; // any thread
    static RetryRule of(const CycleContext &ctx);
};
// The same with the retry lines handed to `say` (a file uploaded on another
// thread says its lines later, on the scan's thread).
bool withRetries(
    const RetryRule &rule, const QString &retryText, const std::function<bool()> &attempt, const CycleLog &say);

} // namespace travesko::engine
