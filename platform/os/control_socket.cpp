#include "platform/os/control_socket.h"

#include "platform/os/event_log.h"
#include "platform/os/service_names.h"
#include "platform/os/unix_socket.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko::os {

namespace {

constexpr qsizetype kMaxRequestLength = 256; // the longest request is 8 bytes
constexpr qsizetype kMaxReplyLength = 256;
constexpr std::size_t kMaxSessions = 16;
constexpr int kSessionIdleMs = 60000;
constexpr int kListenBacklog = 16;
constexpr int kAcceptRetryMs = 1000;

const QByteArray kAccessDenied = QByteArrayLiteral("error access denied");

bool isPrintableAscii(const QByteArray &text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The folder must be ours and closed to others, or another user could put a
// socket of theirs where our clients look for ours. `made` tells whether this
// call created it.
Status prepareFolder(const QString &folder, bool &made)
{
    const QByteArray path = QFile::encodeName(folder);
    made = ::mkdir(path.constData(), 0700) == 0;
    if (!made && errno != EEXIST)
        return makeError(
            ErrorCode::Io, QStringLiteral("Cannot create the control socket folder ") + folder, qt_error_string(errno));
    // SECURITY: opened without following a symbolic link, then judged by what
    // was opened, so nobody can swap the folder between the test and the use.
    const UniqueFd dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info = {};
    if (!dir.valid() || ::fstat(dir.get(), &info) != 0)
        return makeError(
            ErrorCode::Io, QStringLiteral("Cannot open the control socket folder ") + folder, qt_error_string(errno));
    // SECURITY: only a folder of this process's user, writable by nobody else.
    if (info.st_uid != ::geteuid())
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("The control socket folder %1 belongs to user %2, not to this service's user %3.")
                .arg(folder)
                .arg(info.st_uid)
                .arg(::geteuid()));
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("The control socket folder %1 is writable by other users.").arg(folder));
    return {};
}

// Removes a socket that nobody answers on any more (left by a killed service);
// refuses to touch anything else.
Status clearStaleSocket(const QString &socketPath, const UnixAddress &address)
{
    const QByteArray path = QFile::encodeName(socketPath);
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT
            ? Status()
            : makeError(ErrorCode::Io, QStringLiteral("Cannot examine ") + socketPath, qt_error_string(errno));
    if (!S_ISSOCK(info.st_mode))
        return makeError(ErrorCode::AlreadyExists, QStringLiteral("%1 exists and is not a socket.").arg(socketPath));
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.valid() && ::connect(probe.get(), address.data(), address.length) == 0)
        return makeError(ErrorCode::AlreadyExists,
            QStringLiteral("Another instance of the service answers on the control socket %1.").arg(socketPath));
    if (::unlink(path.constData()) != 0)
        return makeError(
            ErrorCode::Io, QStringLiteral("Cannot remove the stale socket ") + socketPath, qt_error_string(errno));
    return {};
}

} // namespace

struct ControlServer::Session {
    UniqueFd fd;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> idle;
    QByteArray buffer;
};

QString serviceStateText(ServiceState state)
{
    switch (state) {
    case ServiceState::Created:
        return QStringLiteral("created");
    case ServiceState::Starting:
        return QStringLiteral("starting");
    case ServiceState::Running:
        return QStringLiteral("running");
    case ServiceState::Paused:
        return QStringLiteral("paused");
    case ServiceState::Stopping:
        return QStringLiteral("stopping");
    case ServiceState::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

Result<QString> defaultControlSocketPath(const QString &name, const QProcessEnvironment &environment, uid_t euid)
{
    if (!isValidServiceName(name))
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("The service name \"%1\" cannot name a runtime folder.").arg(name));
    const QString file = QString::fromUtf16(kControlSocketFileName);
    // systemd separates the folders of several RuntimeDirectory= names by ":".
    const QString runtime = environment.value(QStringLiteral("RUNTIME_DIRECTORY")).section(u':', 0, 0);
    if (runtime.startsWith(u'/'))
        return QString(runtime + u'/' + file);
    if (euid == 0)
        return QString(QStringLiteral("/run/") + name + u'/' + file);
    const QString userRuntime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (userRuntime.startsWith(u'/'))
        return QString(userRuntime + u'/' + name + u'/' + file);
    return makeError(ErrorCode::NotFound,
        QStringLiteral("No runtime folder for the control socket of service %1: neither RUNTIME_DIRECTORY nor "
                       "XDG_RUNTIME_DIR is set.")
            .arg(name));
}

ControlServer::ControlServer(ServiceControl &control, EventLog &log, uid_t serviceUid)
    : m_control(control)
    , m_log(log)
    , m_serviceUid(serviceUid)
{
}

ControlServer::~ControlServer()
{
    m_sessions.clear();
    m_listenNotifier.reset();
    if (!m_listener.valid())
        return;
    m_listener.reset();
    // Only our own socket: a later instance may have taken the path over.
    struct stat info = {};
    const QByteArray path = QFile::encodeName(m_path);
    if (::lstat(path.constData(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == m_inode)
        ::unlink(path.constData());
    // The folder goes too when we made it (/run/<Name> for root from a shell);
    // rmdir leaves it when anything else lies there. systemd's runtime folder
    // was there before us, and systemd removes it.
    if (m_madeFolder)
        ::rmdir(QFile::encodeName(QFileInfo(m_path).absolutePath()).constData());
}

Status ControlServer::listen(const QString &socketPath)
{
    if (m_listener.valid())
        return makeError(ErrorCode::AlreadyExists, QStringLiteral("The control socket listens already on ") + m_path);
    // SECURITY: a path in the file system, never the abstract namespace, which
    // has no permissions: the folder and the socket's mode keep others out
    // before the peer check below sees them.
    if (!socketPath.startsWith(u'/'))
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("The control socket path \"%1\" is not absolute.").arg(socketPath));
    const auto address = unixAddress(socketPath);
    if (!address)
        return address.error();
    bool madeFolder = false;
    const QString folderPath = QFileInfo(socketPath).absolutePath();
    const auto removeMadeFolder = [&] {
        if (madeFolder)
            ::rmdir(QFile::encodeName(folderPath).constData());
    };
    if (Status folder = prepareFolder(folderPath, madeFolder); !folder) {
        removeMadeFolder();
        return folder;
    }
    if (Status stale = clearStaleSocket(socketPath, address.value()); !stale)
        return stale;

    // The socket is bound and listening under a name of its own before it
    // gets its real name (a hard link, which fails like bind(2) when the name
    // was taken meanwhile): a client that sees the path can connect at once,
    // rather than be refused between bind(2) and listen(2). A path too long
    // for a second name is bound directly.
    const QString boundPath = QFileInfo(socketPath).absolutePath() + QStringLiteral("/.")
        + QFileInfo(socketPath).fileName() + QStringLiteral(".%1").arg(::getpid());
    const auto boundAddress = unixAddress(boundPath);
    const bool linked = boundAddress.ok();
    const QByteArray path = QFile::encodeName(socketPath);
    const QByteArray bound = linked ? QFile::encodeName(boundPath) : path;
    if (linked)
        ::unlink(bound.constData());
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const UnixAddress &bindAddress = linked ? boundAddress.value() : address.value();
    struct stat info = {};
    const bool madeSocket = listener.valid() && ::bind(listener.get(), bindAddress.data(), bindAddress.length) == 0;
    if (!madeSocket || ::chmod(bound.constData(), 0600) != 0 || ::listen(listener.get(), kListenBacklog) != 0
        || (linked && ::link(bound.constData(), path.constData()) != 0) || ::lstat(path.constData(), &info) != 0) {
        const int error = errno;
        if (madeSocket && linked)
            ::unlink(bound.constData());
        removeMadeFolder(); // stays when the socket was made in it

        return makeError(
            ErrorCode::Io, QStringLiteral("Cannot listen on the control socket ") + socketPath, qt_error_string(error));
    }
    if (linked)
        ::unlink(bound.constData());

    m_path = socketPath;
    m_madeFolder = madeFolder;
    m_inode = info.st_ino;
    m_listener = std::move(listener);
    m_listenNotifier = std::make_unique<QSocketNotifier>(m_listener.get(), QSocketNotifier::Read, &m_context);
    QObject::connect(m_listenNotifier.get(), &QSocketNotifier::activated, &m_context, [this] { acceptPending(); });
    return {};
}

void ControlServer::acceptPending()
{
    for (;;) {
        UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd.valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors, say: the connection stays queued, and a
                // level-triggered notifier would spin on it. Try again later.
                m_listenNotifier->setEnabled(false);
                QTimer::singleShot(kAcceptRetryMs, &m_context, [this] {
                    if (m_listenNotifier)
                        m_listenNotifier->setEnabled(true);
                });
            }
            return;
        }
        // SECURITY: the peer's identity as the kernel recorded it at connect
        // time (SO_PEERCRED, unix(7)); a peer cannot forge it. Only root and
        // the service's own user may see or change the service's state.
        ucred peer = {};
        socklen_t length = sizeof(peer);
        const bool known = ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
        if (!known || (peer.uid != 0 && peer.uid != m_serviceUid)) {
            m_log.write(EventType::Warning,
                QStringLiteral("Control socket %1: refused a connection of user %2 (process %3).")
                    .arg(m_path, known ? QString::number(peer.uid) : QStringLiteral("?"),
                        known ? QString::number(peer.pid) : QStringLiteral("?")));
            sendLine(fd.get(), kAccessDenied);
            continue;
        }
        if (m_sessions.size() >= kMaxSessions) {
            sendLine(fd.get(), QByteArrayLiteral("error busy"));
            continue;
        }
        const quint64 id = ++m_lastSessionId;
        auto session = std::make_unique<Session>();
        session->notifier = std::make_unique<QSocketNotifier>(fd.get(), QSocketNotifier::Read, &m_context);
        session->fd = std::move(fd);
        QObject::connect(
            session->notifier.get(), &QSocketNotifier::activated, &m_context, [this, id] { readSession(id); });
        session->idle = std::make_unique<QTimer>(&m_context);
        session->idle->setSingleShot(true);
        session->idle->setInterval(kSessionIdleMs);
        QObject::connect(session->idle.get(), &QTimer::timeout, &m_context, [this, id] { endSession(id); });
        session->idle->start();
        m_sessions[id] = std::move(session);
    }
}

void ControlServer::readSession(quint64 id)
{
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return;
    char chunk[512];
    const ssize_t got = ::recv(it->second->fd.get(), chunk, sizeof(chunk), 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (got <= 0) {
        endSession(id);
        return;
    }
    it->second->buffer.append(chunk, got);
    it->second->idle->start();
    answerLines(id);
}

void ControlServer::answerLines(quint64 id)
{
    for (;;) {
        // Looked up afresh each time: a handler may have ended the session.
        auto it = m_sessions.find(id);
        if (it == m_sessions.end())
            return;
        Session &session = *it->second;
        const int fd = session.fd.get();
        const qsizetype end = session.buffer.indexOf('\n');
        if (end < 0 && session.buffer.size() <= kMaxRequestLength)
            return;
        QByteArray request = session.buffer.left(end < 0 ? kMaxRequestLength + 1 : end);
        session.buffer.remove(0, end + 1);
        if (request.endsWith('\r'))
            request.chop(1);
        // SECURITY: a request is one short line of printable ASCII; anything
        // else ends the session (and only the session).
        if (end < 0 || request.size() > kMaxRequestLength || !isPrintableAscii(request)) {
            sendLine(fd,
                end < 0 || request.size() > kMaxRequestLength ? QByteArrayLiteral("error request too long")
                                                              : QByteArrayLiteral("error invalid request"));
            endSession(id);
            return;
        }
        // A handler runs inside answer(); no second request of this session
        // may start while it does.
        session.notifier->setEnabled(false);
        const QByteArray reply = answer(request);
        it = m_sessions.find(id);
        if (it == m_sessions.end())
            return;
        it->second->notifier->setEnabled(true);
        if (!sendLine(fd, reply)) {
            endSession(id);
            return;
        }
    }
}

QByteArray ControlServer::answer(const QByteArray &request)
{
    const QByteArray word = request.trimmed().toLower();
    if (word == "pause")
        m_control.requestPause();
    else if (word == "continue")
        m_control.requestContinue();
    else if (word == "stop")
        m_control.requestStop();
    else if (word != "state")
        return QByteArrayLiteral("error unknown request");
    return serviceStateText(m_control.state()).toLatin1();
}

bool ControlServer::sendLine(int fd, const QByteArray &line)
{
    const QByteArray bytes = line + '\n';
    // The answer is far smaller than a socket buffer; a peer that does not
    // take it loses the session.
    const ssize_t sent = ::send(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()), MSG_NOSIGNAL);
    return sent == bytes.size();
}

void ControlServer::endSession(quint64 id)
{
    const auto it = m_sessions.find(id);
    if (it == m_sessions.end())
        return;
    std::unique_ptr<Session> session = std::move(it->second);
    m_sessions.erase(it);
    // The notifier or the timer may be the caller: delete them later, but
    // stop them before the descriptor closes.
    session->notifier->setEnabled(false);
    session->idle->stop();
    session->notifier.release()->deleteLater();
    session->idle.release()->deleteLater();
}

Result<QString> sendControlCommand(const QString &socketPath, const QString &command, int timeoutMs)
{
    const QByteArray request = command.toUtf8();
    if (request.isEmpty() || !isPrintableAscii(request))
        return makeError(ErrorCode::InvalidArgument, QStringLiteral("Invalid control command \"%1\".").arg(command));
    const auto address = unixAddress(socketPath);
    if (!address)
        return address.error();
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return makeError(
            ErrorCode::Io, QStringLiteral("Cannot create a socket for ") + socketPath, qt_error_string(errno));
    // A local stream connect completes at once, or fails: EAGAIN means the
    // service's backlog is full.
    if (::connect(fd.get(), address.value().data(), address.value().length) != 0) {
        const int error = errno;
        const ErrorCode code = error == EACCES || error == EPERM ? ErrorCode::AccessDenied
            : error == EAGAIN                                    ? ErrorCode::Timeout
                                                                 : ErrorCode::NotFound;
        return makeError(
            code, QStringLiteral("No service answers on the control socket ") + socketPath, qt_error_string(error));
    }
    // A refused peer finds the refusal waiting even when its request no
    // longer reaches the service, so a failed send is not the end.
    const QByteArray line = request + '\n';
    [[maybe_unused]] const ssize_t sent
        = ::send(fd.get(), line.constData(), static_cast<std::size_t>(line.size()), MSG_NOSIGNAL);

    QByteArray reply;
    const QDeadlineTimer deadline(timeoutMs);
    while (!reply.contains('\n')) {
        pollfd wait = { fd.get(), POLLIN, 0 };
        const int ready = ::poll(&wait, 1, static_cast<int>(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            return makeError(ErrorCode::Timeout,
                QStringLiteral("The service did not answer \"%1\" on the control socket %2 in time.")
                    .arg(command, socketPath));
        char chunk[256];
        const ssize_t got = ready < 0 ? -1 : ::recv(fd.get(), chunk, sizeof(chunk), 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            break;
        reply.append(chunk, got);
        if (reply.size() > kMaxReplyLength)
            return makeError(
                ErrorCode::Protocol, QStringLiteral("Overlong answer on the control socket ") + socketPath);
    }
    const qsizetype end = reply.indexOf('\n');
    if (end < 0)
        return makeError(ErrorCode::Protocol,
            QStringLiteral("The service closed the control socket %1 without an answer.").arg(socketPath));
    QByteArray answer = reply.left(end);
    if (answer.endsWith('\r'))
        answer.chop(1);
    if (answer == kAccessDenied)
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("The service refused this user on the control socket ") + socketPath);
    if (answer.startsWith("error"))
        return makeError(ErrorCode::Protocol,
            QStringLiteral("The service rejected \"%1\" on the control socket %2.").arg(command, socketPath),
            QString::fromLatin1(answer));
    return QString::fromLatin1(answer);
}

} // namespace travesko::os
