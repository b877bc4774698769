#pragma once
// The service's local control socket: an AF_UNIX stream socket (never TCP)
// through which the desktop program, an operator's script or a test drives a
// service that systemd did not start. One short text line per request, ended
// by LF or CR LF; one line per answer, ended by LF:
//   "state"    -> the state: "running", "paused" or "stopping"
//   "pause"    -> the state afterwards ("running" when the service refused)
//   "continue" -> likewise
//   "stop"     -> "stopping"; the connection ends when the service has stopped
//   otherwise  -> "error " + reason
// Only root and the service's own user may connect. The socket lies in a
// folder of its own, mode 0700, and has mode 0600.

#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <map>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

class QSocketNotifier;
class QTimer;

namespace travesko::os {

class EventLog;

enum class ServiceState { Created, Starting, Running, Paused, Stopping, Stopped };

// "created", "starting", "running", "paused", "stopping", "stopped".
QString serviceStateText(ServiceState state);

// What the control socket may ask of the service.
class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    virtual ServiceState state() const = 0;
    // Run the pause or continue handler at once; state() tells the outcome.
    virtual void requestPause() = 0;
    virtual void requestContinue() = 0;
    // Puts the service into Stopping at once; the stop handler runs on the
    // next pass of the event loop.
    virtual void requestStop() = 0;
};

inline constexpr char16_t kControlSocketFileName[] = u"control";

// Where the service `name` listens: in $RUNTIME_DIRECTORY (the folder systemd
// made for the unit), else /run/<name>/ for root, else $XDG_RUNTIME_DIR/<name>/.
Result<QString> defaultControlSocketPath(const QString &name,
    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(), uid_t euid = ::geteuid());

class ControlServer {
public:
    // Peers of uid 0 and `serviceUid` are served; refusals go to `log`.
    ControlServer(ServiceControl &control, EventLog &log, uid_t serviceUid = ::geteuid());
    ~ControlServer(); // closes every session, removes the socket and the folder listen() made
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;

    // Creates the socket's folder when missing (one level) and listens.
    // AlreadyExists when another process answers on `socketPath`.
    Status listen(const QString &socketPath);
    QString socketPath() const { return m_path; }

private:
    struct Session;
    void acceptPending();
    void readSession(quint64 id);
    void answerLines(quint64 id);
    static bool sendLine(int fd, const QByteArray &line);
    void endSession(quint64 id);
    QByteArray answer(const QByteArray &request);

    ServiceControl &m_control;
    EventLog &m_log;
    const uid_t m_serviceUid;
    QObject m_context; // parent of the notifiers and timers
    QString m_path;
    ino_t m_inode = 0;
    bool m_madeFolder = false; // listen() created the socket's folder
    UniqueFd m_listener;
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    // Keyed by a number of their own, never reused (descriptors are).
    std::map<quint64, std::unique_ptr<Session>> m_sessions;
    quint64 m_lastSessionId = 0;
};

// Sends `command` on the control socket at `socketPath` and answers the reply
// line. AccessDenied when the service refuses this user; Protocol for any
// other "error ..." reply or a connection closed without an answer.
Result<QString> sendControlCommand(const QString &socketPath, const QString &command, int timeoutMs = 5000);

} // namespace travesko::os
