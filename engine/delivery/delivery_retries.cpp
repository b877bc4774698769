/*
 * Runs a delivery step again after it fails. Each public entry copies what it needs from the
 * scan's context into a RetryRule and makes a line sink that writes to the scan. The rule-based
 * withRetries then loops over the attempts and calls waitToRetry between two of them. Both the
 * wait and the loop check the termination callback, so a stop ends the wait within about 200 ms
 * and is never followed by another attempt.
 */
#include "engine/delivery/delivery_retries.h"
#include "engine/reporting/log_texts.h"

#include <QThread>

#include <algorithm>

namespace travesko::engine {

namespace {

void waitToRetry(const RetryRule &rule, const QString &text, int attempt, const CycleLog &say)
{
    // A zero or negative OutputRetriesTime still waits one second, but the line shows the setting
    // unchanged, so 0 logs "0" while a second passes.
    const int seconds = std::max(1, rule.seconds);
    say(LineLevel::Result,
        text + QString::number(attempt) + log_text::kAfter + QString::number(rule.seconds) + log_text::kSeconds);
    for (int second = 0; second < seconds; ++second)
        for (int step = 0; step < 5; ++step) {
            if (rule.terminated && rule.terminated())
                return;
            QThread::msleep(200);
        }
}

CycleLog retryLines(const CycleContext &ctx)
{
    return [&ctx](LineLevel level, const QString &line) { ctx.line(level, line); };
}

} // namespace

RetryRule RetryRule::of(const CycleContext &ctx)
{
    return RetryRule { ctx.s.OutputRetries, ctx.s.OutputRetriesTime, ctx.terminateCheck() };
}

void retryWait(const CycleContext &ctx, const QString &text, int attempt)
{
    waitToRetry(RetryRule::of(ctx), text, attempt, retryLines(ctx));
}

bool withRetries(const CycleContext &ctx, const QString &retryText, const std::function<bool()> &attempt)
{
    return withRetries(RetryRule::of(ctx), retryText, attempt, retryLines(ctx));
}

bool withRetries(
    const RetryRule &rule, const QString &retryText, const std::function<bool()> &attempt, const CycleLog &say)
{
    // Example: OutputRetries 2 gives 3 attempts, and a negative count gives 1. The wait after
    // attempt n logs n, so the retry lines are numbered 1 and 2.
    const int attempts = 1 + std::max(0, rule.retries);
    const auto terminated = [&rule] { return rule.terminated && rule.terminated(); };
    for (int n = 1;; ++n) {
        if (attempt())
            return true;
        if (n >= attempts || terminated())
            return false;
        waitToRetry(rule, retryText, n, say);
        if (terminated())
            return false;
    }
}

} // namespace travesko::engine
