#pragma once
// Starts a real peer program (a server from a Debian package, a helper child)
// for integration tests: in its own temporary folder, with its output in a log
// file there, stopped by its process id when the test ends.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace travesko::test {

class PeerProcess {
public:
    PeerProcess();
    ~PeerProcess(); // stops the program when it still runs
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    // A TCP port on 127.0.0.1 that nobody listens on right now.
    static quint16 freePort();
    // The full path of a program on PATH (or in /usr/sbin, /sbin); empty when missing.
    static QString findProgram(const QString &name);

    // The folder the program runs in; exists for the object's lifetime.
    QString dir() const { return m_dir.path(); }
    QString logPath() const;

    // Runs a helper command (openssl, ssh-keygen, a probe) to its end: its exit
    // status, -signal, or -1 when it cannot start; stdout and stderr go to
    // `output`. Started as the peers are, by posix_spawn: QProcess starts its
    // child by clone(CLONE_VM|CLONE_VFORK) and runs code of its own in it on
    // this process's memory, ThreadSanitizer's state of the calling thread
    // included, which afterwards misses that thread's locks and reports races
    // on data behind them.
    static int runToEnd(
        const QString &program, const QStringList &args, QByteArray *output = nullptr, int timeoutMs = 30000);

    // Starts `program` with `args` in dir() (or `workDir`), stdout and stderr to logPath().
    bool start(const QString &program, const QStringList &args, const QString &workDir = {});
    pid_t pid() const { return m_pid; }
    bool running();

    // Polls until a TCP connect to 127.0.0.1:port succeeds.
    bool waitForPort(quint16 port, int timeoutMs = 10000);
    // Polls until the log holds `text`.
    bool waitForOutput(const QByteArray &text, int timeoutMs = 10000);
    QByteArray output() const;

    // SIGTERM, then SIGKILL after `graceMs`; returns the exit status (or -signal).
    int stop(int graceMs = 3000);

private:
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_reaped = false;
};

} // namespace travesko::test
