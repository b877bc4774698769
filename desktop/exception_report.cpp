/*
 * Sends a message to the debug trace (forced on) and, when a log is given, to that log. Also turns
 * the exception now being handled into text by rethrowing it and catching it again.
 */
#include "desktop/exception_report.h"

#include "common/logs/debug_trace.h"

#include <exception>

namespace travesko::desktop {

void reportUnattended(ExceptionLog *log, const QString &message)
{
    debugTrace(true, message);
    if (log)
        log->Write(message);
}

QString describeCurrentException()
{
    try {
        if (const std::exception_ptr current = std::current_exception())
            std::rethrow_exception(current);
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
    return QStringLiteral("no exception");
}

} // namespace travesko::desktop
