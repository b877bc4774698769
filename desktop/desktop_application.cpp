/*
 * Wraps every event delivery in a catch-all, so an exception from a handler is logged and the
 * event counts as not handled. It also installs a terminate handler that logs the uncaught
 * exception and aborts. Both log pointers are atomics that callers can set or clear at any time.
 */
#include "desktop/desktop_application.h"

#include "desktop/exception_report.h"

#include <QMetaObject>

#include <cstdlib>
#include <exception>

namespace travesko::desktop {

DesktopApplication::DesktopApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool deliverGuarded(const std::function<bool()> &deliver, const QObject *receiver, ExceptionLog *log)
{
    try {
        return deliver();
    } catch (...) {
        // Class name and object name; trimming makes an unnamed receiver read as its class name
        // alone.
        const QString where = receiver
            ? QString::fromLatin1(receiver->metaObject()->className()) + QLatin1Char(' ') + receiver->objectName()
            : QStringLiteral("(no receiver)");
        const QString message
            = QStringLiteral("Exception in event handler of %1: %2").arg(where.trimmed(), describeCurrentException());
        reportUnattended(log, message);
        // The event is reported as not handled and the event loop goes on.
        return false;
    }
}

bool DesktopApplication::notify(QObject *receiver, QEvent *event)
{
    return deliverGuarded([&] { return QApplication::notify(receiver, event); }, receiver, m_log.load());
}

namespace {

// std::terminate offers no context argument: the log is kept here.
std::atomic<ExceptionLog *> g_terminateLog { nullptr };

[[noreturn]] void logAndAbort()
{
    reportUnattended(g_terminateLog.load(),
        QStringLiteral("Program ended by an unhandled exception: %1").arg(describeCurrentException()));
    // A terminate handler must not return, so the program aborts right after logging.
    std::abort();
}

} // namespace

void installTerminateLogger(ExceptionLog *log)
{
    g_terminateLog.store(log);
    // A null log installs a null handler, which restores the default terminate behaviour.
    std::set_terminate(log ? &logAndAbort : nullptr);
}

} // namespace travesko::desktop
