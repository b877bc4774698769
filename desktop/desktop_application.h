#pragma once
// The application object of the desktop program. An exception that escapes an
// event handler would otherwise pass through Qt's event loop, which is not
// exception-safe: it is caught here, written to the exception log with the
// receiver's name, and the program goes on.

#include <QApplication>

#include <atomic>
#include <functional>

namespace travesko {
class ExceptionLog;
}

namespace travesko::desktop {

class DesktopApplication : public QApplication {
    Q_OBJECT
public:
    DesktopApplication(int &argc, char **argv);

    // The log stays owned by the caller and must outlive its use here.
    void setExceptionLog(ExceptionLog *log) { m_log.store(log); }

    bool notify(QObject *receiver, QEvent *event) override;

private:
    std::atomic<ExceptionLog *> m_log { nullptr };
};

// Runs `deliver` (one event delivery); an exception it throws is written to
// `log` (when given) with the receiver's class and name, and answers false.
bool deliverGuarded(const std::function<bool()> &deliver, const QObject *receiver, ExceptionLog *log);

// Writes the exception that ends the program (std::terminate) to `log` before
// the program aborts; nullptr removes the hook.
void installTerminateLogger(ExceptionLog *log);

} // namespace travesko::desktop
