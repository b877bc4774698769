#include "tests/support/peer_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace travesko::test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

template <typename Predicate> bool pollUntil(int timeoutMs, Predicate predicate)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (predicate())
            return true;
        QThread::msleep(20);
    }
    return predicate();
}

} // namespace

PeerProcess::PeerProcess() = default;

PeerProcess::~PeerProcess() { stop(); }

quint16 PeerProcess::freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = loopback(0);
    quint16 port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

QString PeerProcess::findProgram(const QString &name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") });
    return found;
}

QString PeerProcess::logPath() const { return m_dir.filePath(QStringLiteral("peer.log")); }

bool PeerProcess::start(const QString &program, const QStringList &args, const QString &workDir)
{
    if (m_pid > 0 || !m_dir.isValid())
        return false;
    const QString path = program.contains(QLatin1Char('/')) ? program : findProgram(program);
    if (path.isEmpty())
        return false;

    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(path));
    for (const QString &arg : args)
        storage.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    const QByteArray log = QFile::encodeName(logPath());
    const QByteArray cwd = QFile::encodeName(workDir.isEmpty() ? dir() : workDir);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());

    const int rc = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    m_reaped = false;
    return true;
}

int PeerProcess::runToEnd(const QString &program, const QStringList &args, QByteArray *output, int timeoutMs)
{
    PeerProcess command;
    if (!command.start(program, args))
        return -1;
    pollUntil(timeoutMs, [&command] { return !command.running(); });
    const int status = command.stop(); // reaps it, or ends one that hangs
    if (output)
        *output = command.output();
    return status;
}

bool PeerProcess::running()
{
    if (m_pid <= 0 || m_reaped)
        return false;
    int status = 0;
    const pid_t rc = ::waitpid(m_pid, &status, WNOHANG);
    if (rc == m_pid) {
        m_status = status;
        m_reaped = true;
        return false;
    }
    return rc == 0;
}

bool PeerProcess::waitForPort(quint16 port, int timeoutMs)
{
    return pollUntil(timeoutMs, [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const sockaddr_in address = loopback(port);
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
        ::close(fd);
        return connected;
    });
}

bool PeerProcess::waitForOutput(const QByteArray &text, int timeoutMs)
{
    return pollUntil(timeoutMs, [this, &text] { return output().contains(text); });
}

QByteArray PeerProcess::output() const
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int PeerProcess::stop(int graceMs)
{
    if (m_pid <= 0)
        return 0;
    if (running()) {
        ::kill(m_pid, SIGTERM);
        if (!pollUntil(graceMs, [this] { return !running(); })) {
            ::kill(m_pid, SIGKILL);
            pollUntil(graceMs, [this] { return !running(); });
        }
    }
    m_pid = -1;
    if (WIFEXITED(m_status))
        return WEXITSTATUS(m_status);
    if (WIFSIGNALED(m_status))
        return -WTERMSIG(m_status);
    return 0;
}

} // namespace travesko::test
