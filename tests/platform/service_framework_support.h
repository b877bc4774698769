#pragma once
// What the service framework's tests (test_service_framework.cpp,
// test_service_control_socket.cpp, test_service_signals.cpp) share: the
// accounts and the program path they use, waits, a file's mode, work done as
// another user, a module that records its handler calls, and a command on a
// control socket.

#include "platform/os/control_socket.h"
#include "platform/os/service_app.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <csignal>
#include <functional>
#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace travesko::test::service_framework {

inline constexpr uid_t kNobody = 65534;
inline const QString kProgram = QStringLiteral("/opt/travesko/TraveskoSrv");

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
}

inline int fileMode(const QString &path)
{
    struct stat info = {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// Runs `work` in a child process that has become user `uid` (needs root);
// answers the child's exit status while the parent's event loop keeps
// serving, or -1.
inline int runAsUser(uid_t uid, const std::function<int()> &work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(99);
        ::_exit(work());
    }
    if (pid < 0)
        return -1;
    int status = 0;
    const QDeadlineTimer deadline(20000);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A service module that records its handler calls and refuses on demand.
class RecordingModule : public os::ServiceModule {
public:
    QStringList calls; // the service's thread only
    // Set by a test's client thread while the service runs.
    std::atomic<bool> refusePause = false;
    std::atomic<int> refuseStops = 0;
    std::atomic<bool> throwOnContinue = false;

    void serviceCreate(os::ServiceApplication &) override { calls << QStringLiteral("ServiceCreate"); }
    bool serviceStart(os::ServiceApplication &) override { return record(QStringLiteral("ServiceStart"), true); }
    bool serviceStop(os::ServiceApplication &) override
    {
        return record(QStringLiteral("ServiceStop"), refuseStops-- <= 0);
    }
    bool servicePause(os::ServiceApplication &) override
    {
        return record(QStringLiteral("ServicePause"), !refusePause);
    }
    bool serviceContinue(os::ServiceApplication &) override
    {
        calls << QStringLiteral("ServiceContinue");
        if (throwOnContinue)
            throw std::runtime_error("rule list is gone");
        return true;
    }
    void serviceAfterInstall(os::ServiceApplication &) override { calls << QStringLiteral("ServiceAfterInstall"); }
    void serviceDestroy(os::ServiceApplication &) override { calls << QStringLiteral("ServiceDestroy"); }

private:
    bool record(const QString &call, bool answer)
    {
        calls << call;
        return answer;
    }
};

inline QString command(const QString &socketPath, const QString &request)
{
    const auto reply = os::sendControlCommand(socketPath, request);
    return reply ? reply.value() : QStringLiteral("failed: ") + reply.error().message;
}

} // namespace travesko::test::service_framework
