#include "engine/delivery/delivery_retries.h"
#include "engine/reporting/log_texts.h"

#include <QThread>

#include <algorithm>

namespace travesko::engine {

namespace {

void waitToRetry(const CycleContext &ctx, const QString &text, int attempt, const CycleLog &say)
{
    const int seconds = std::max(1, ctx.s.OutputRetriesTime);
    say(LineLevel::Result,
        text + QString::number(attempt) + log_text::kAfter + QString::number(ctx.s.OutputRetriesTime)
            + log_text::kSeconds);
    for (int second = 0; second < seconds; ++second)
        for (int step = 0; step < 5; ++step) {
            if (ctx.terminated())
                return;
            QThread::msleep(200);
        }
}

} // namespace

void retryWait(const CycleContext &ctx, const QString &text, int attempt)
{
    waitToRetry(ctx, text, attempt, [&ctx](LineLevel level, const QString &line) { ctx.line(level, line); });
}

bool withRetries(const CycleContext &ctx, const QString &retryText, const std::function<bool()> &attempt)
{
    return withRetries(
        ctx, retryText, attempt, [&ctx](LineLevel level, const QString &line) { ctx.line(level, line); });
}

bool withRetries(
    const CycleContext &ctx, const QString &retryText, const std::function<bool()> &attempt, const CycleLog &say)
{
    const int attempts = 1 + std::max(0, ctx.s.OutputRetries);
    for (int n = 1;; ++n) {
        if (attempt())
            return true;
        if (n >= attempts || ctx.terminated())
            return false;
        waitToRetry(ctx, retryText, n, say);
        if (ctx.terminated())
            return false;
    }
}

} // namespace travesko::engine
