#include "platform/ssh/ssh_channel_transport.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/file_write_lock.h"
#include "platform/compat/unique_fd.h"

#include <QFile>

#include <libssh/libssh.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace travesko::ssh {

namespace {

struct SessionFree {
    void operator()(ssh_session session) const
    {
        ssh_disconnect(session);
        ssh_free(session);
    }
};
struct ChannelFree {
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct StringFree {
    void operator()(char *text) const { ssh_string_free_char(text); }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;
using SshText = std::unique_ptr<char, StringFree>;

QString sessionError(ssh_session session) { return QString::fromUtf8(ssh_get_error(session)); }

// SECURITY: the file decides which servers are trusted: it is created owner-only
// and never followed through a link.
Status prepareKnownHostsFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    UniqueFd fd(::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return makeError(
            ErrorCode::Io, QStringLiteral("Known hosts file open error. File: %1").arg(path), errnoText(errno));
    struct stat st = {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("Known hosts file refused: not a regular file of this user. File: %1").arg(path));
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd.get(), 0600);
    return Status::success();
}

Result<QString> serverKeyFingerprint(ssh_session session)
{
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK)
        return makeError(ErrorCode::Protocol, QStringLiteral("SSH server sent no host key"), sessionError(session));
    KeyPtr key(raw);
    unsigned char *hash = nullptr;
    size_t hashLength = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != 0)
        return makeError(ErrorCode::Internal, QStringLiteral("SSH host key fingerprint error"));
    SshText text(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength));
    ssh_clean_pubkey_hash(&hash);
    return text ? QString::fromLatin1(text.get()) : QString();
}

Status checkHostKey(ssh_session session, const QString &endpoint, const QString &fingerprint, const SshOptions &options)
{
    auto tell = [&](const QString &line) {
        if (options.log)
            options.log(line);
    };
    // The rules' threads, and the desktop and the service, share one known-hosts
    // file; its check and its first-use record happen under the file's lock, so
    // two first contacts cannot both record (nor read a line half written).
    const Result<compat::FileWriteLock> lock = compat::FileWriteLock::acquire(options.knownHostsFile);
    if (!lock)
        return lock.error();
    if (Status prepared = prepareKnownHostsFile(options.knownHostsFile); !prepared)
        return prepared;
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return Status::success();
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        const QString line = QStringLiteral("SSH host key of %1 has changed: connection refused. Fingerprint now: %2. "
                                            "Known hosts file: %3")
                                 .arg(endpoint, fingerprint, options.knownHostsFile);
        tell(line);
        return makeError(ErrorCode::AccessDenied, line);
    }
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
        // SECURITY: trust on first use, as the settings' known-hosts file is new
        // to this server; every later contact must show the same key.
        if (ssh_session_update_known_hosts(session) != SSH_OK)
            return makeError(ErrorCode::Io,
                QStringLiteral("Known hosts file write error. File: %1").arg(options.knownHostsFile),
                sessionError(session));
        tell(QStringLiteral("SSH host key of %1 recorded on first use: %2").arg(endpoint, fingerprint));
        return Status::success();
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        return makeError(ErrorCode::Io,
            QStringLiteral("Known hosts file read error. File: %1").arg(options.knownHostsFile), sessionError(session));
    }
}

Error cancelledError(const QString &endpoint)
{
    return makeError(ErrorCode::Cancelled, QStringLiteral("SSH connection cancelled. Server: %1").arg(endpoint));
}

// Waits until the non-blocking connect of `fd` has ended; the errno of the
// failure, ETIMEDOUT at the deadline, ECANCELED after a cancel.
int awaitConnect(int fd, std::chrono::steady_clock::time_point deadline, const SshCancel *cancel)
{
    // A cancel shuts the socket down, which ends the poll; the short slices
    // only bound the wait should a kernel not wake a connect still in progress.
    constexpr int kSliceMs = 100;
    for (;;) {
        if (cancel && cancel->cancelled())
            return ECANCELED;
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count();
        if (left <= 0)
            return ETIMEDOUT;
        pollfd waiting { fd, POLLOUT, 0 };
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
        if (ready < 0 && errno != EINTR)
            return errno;
        if (ready <= 0)
            continue;
        if (cancel && cancel->cancelled())
            return ECANCELED;
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        return error;
    }
}

// The receive buffer of the session's socket. A download keeps
// limits::kSftpRequestsInFlight READs of 32 KiB on their way (2 MiB), and
// libssh widens the channel's window to what a read asks for (1 MiB and
// more), but the kernel's automatic sizing of the receive buffer was seen
// not to follow: over a link with 100 ms round trips the buffer stayed at
// its start size (128 KiB), which held a 100 Mbit/s link to 0.6 MB/s. So
// the buffer is set before the connect, where the system's cap
// (net.core.rmem_max) grants the whole size; under a lower cap a fixed
// buffer would stay below what automatic sizing can reach, and it is left
// to the kernel.
constexpr int kSessionReceiveBuffer = 4 << 20;

int systemReceiveBufferCap()
{
    QFile cap(QStringLiteral("/proc/sys/net/core/rmem_max"));
    if (!cap.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const int bytes = cap.readLine(32).trimmed().toInt(&ok);
    return ok ? bytes : 0;
}

void setSessionReceiveBuffer(int fd)
{
    static const bool granted = systemReceiveBufferCap() >= kSessionReceiveBuffer;
    if (granted)
        (void)growSocketBuffers(fd, kSessionReceiveBuffer, 0); // a refusal leaves the kernel's sizing
}

// The session's TCP connection, made here rather than by libssh so that its
// socket is ours: attached to `cancel` (when given) from before the connect
// until the session is freed. Each address of the name is tried in turn.
Result<UniqueFd> connectSocket(
    const SshLogin &login, const QString &endpoint, int timeoutMs, const std::shared_ptr<SshCancel> &cancel)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const QByteArray host = login.host.toUtf8();
    const QByteArray port = QByteArray::number(login.port);
    if (const int failed = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); failed != 0)
        return makeError(ErrorCode::NotFound, QStringLiteral("SSH connect error. Server: %1").arg(endpoint),
            QString::fromLocal8Bit(::gai_strerror(failed)));
    const std::unique_ptr<addrinfo, void (*)(addrinfo *)> addresses(found, ::freeaddrinfo);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(1, timeoutMs));
    int lastError = ECONNREFUSED;
    for (const addrinfo *a = addresses.get(); a; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            lastError = errno;
            continue;
        }
        setSessionReceiveBuffer(fd.get());
        if (cancel && !cancel->attach(fd.get())) {
            cancel->detach(fd.get());
            return cancelledError(endpoint);
        }
        int error = 0;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0)
            error = errno == EINPROGRESS ? awaitConnect(fd.get(), deadline, cancel.get()) : errno;
        if (error == 0) {
            const int flags = ::fcntl(fd.get(), F_GETFL);
            const int noDelay = 1;
            if (flags >= 0 && ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) == 0) {
                // Requests are small and each waits for its reply: Nagle's
                // algorithm with the peer's delayed ACK would hold each one
                // back for tens of milliseconds.
                (void)::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
                return fd;
            }
            error = errno;
        }
        if (cancel)
            cancel->detach(fd.get());
        if (error == ECANCELED)
            return cancelledError(endpoint);
        lastError = error;
        if (error == ETIMEDOUT)
            break;
    }
    return makeError(lastError == ETIMEDOUT ? ErrorCode::Timeout : ErrorCode::Io,
        QStringLiteral("SSH connect error. Server: %1").arg(endpoint), errnoText(lastError));
}

Status authenticate(ssh_session session, const SshLogin &login, const QString &endpoint)
{
    QString tried;
    if (!login.privateKeyFile.isEmpty()) {
        ssh_key raw = nullptr;
        const QByteArray path = QFile::encodeName(login.privateKeyFile);
        if (ssh_pki_import_privkey_file(path.constData(), nullptr, nullptr, nullptr, &raw) != SSH_OK)
            return makeError(ErrorCode::InvalidArgument,
                QStringLiteral("SSH private key could not be read. File: %1").arg(login.privateKeyFile));
        const KeyPtr key(raw);
        if (ssh_userauth_publickey(session, nullptr, key.get()) == SSH_AUTH_SUCCESS)
            return Status::success();
        tried = QStringLiteral("public key");
    }
    if (!login.password.isEmpty()) {
        const QByteArray password = login.password.toUtf8();
        if (ssh_userauth_password(session, nullptr, password.constData()) == SSH_AUTH_SUCCESS)
            return Status::success();
        tried += tried.isEmpty() ? QStringLiteral("password") : QStringLiteral(", password");
    }
    if (tried.isEmpty())
        tried = QStringLiteral("none (no password or key given)");
    // The reason names the methods tried, never what was sent.
    return makeError(ErrorCode::AccessDenied,
        QStringLiteral("SSH login refused. Server: %1 User: %2").arg(endpoint, login.user),
        QStringLiteral("methods tried: %1").arg(tried));
}

} // namespace

struct SshChannelTransport::Handles {
    std::shared_ptr<SshCancel> cancel;
    UniqueFd socket; // ours: libssh neither closes it nor outlives it
    SessionPtr session;
    ChannelPtr channel; // freed before the session
    ~Handles()
    {
        channel.reset();
        session.reset();
        // Detached before it is closed: a cancel never reaches a reused number.
        if (cancel && socket)
            cancel->detach(socket.get());
    }
};

Result<std::unique_ptr<SshChannelTransport>> SshChannelTransport::open(const SshLogin &login, const SshOptions &options)
{
    const QString endpoint = QStringLiteral("%1:%2").arg(login.host).arg(login.port);
    if (options.knownHostsFile.isEmpty())
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("SSH connection refused: no known hosts file to check the server's key. Server: %1")
                .arg(endpoint));
    auto handles = std::make_unique<Handles>();
    handles->session.reset(ssh_new());
    ssh_session session = handles->session.get();
    if (session == nullptr)
        return makeError(ErrorCode::Internal, QStringLiteral("SSH session could not be created"));

    const QByteArray host = login.host.toUtf8();
    const QByteArray user = login.user.toUtf8();
    const QByteArray knownHosts = QFile::encodeName(options.knownHostsFile);
    const unsigned int port = login.port;
    const long timeoutSeconds = std::max(1L, static_cast<long>((options.connectTimeoutMs + 999) / 1000));
    const int noLog = SSH_LOG_NOLOG;
    const int noConfig = 0;
    // No ~/.ssh/config: its ProxyCommand, host aliases or keys must not change
    // where a rule connects to or what it trusts.
    if (ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &noLog) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_HOST, host.constData()) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_USER, user.constData()) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData()) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts.constData()) != SSH_OK
        || ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeoutSeconds) != SSH_OK)
        return makeError(ErrorCode::InvalidArgument, QStringLiteral("SSH options refused. Server: %1").arg(endpoint),
            sessionError(session));

    handles->cancel = options.cancel;
    Result<UniqueFd> connected = connectSocket(login, endpoint, options.connectTimeoutMs, options.cancel);
    if (!connected)
        return connected.error();
    handles->socket = std::move(connected).value();
    socket_t fd = handles->socket.get();
    if (ssh_options_set(session, SSH_OPTIONS_FD, &fd) != SSH_OK)
        return makeError(ErrorCode::InvalidArgument, QStringLiteral("SSH options refused. Server: %1").arg(endpoint),
            sessionError(session));
    // After a cancel the socket was shut down: whatever failed then, the
    // cause is the cancel.
    const auto failed = [&](Error error) {
        return options.cancel && options.cancel->cancelled() ? cancelledError(endpoint) : std::move(error);
    };
    if (ssh_connect(session) != SSH_OK)
        return failed(makeError(
            ErrorCode::Io, QStringLiteral("SSH connect error. Server: %1").arg(endpoint), sessionError(session)));
    Result<QString> fingerprint = serverKeyFingerprint(session);
    if (!fingerprint)
        return failed(fingerprint.error());
    if (Status known = checkHostKey(session, endpoint, fingerprint.value(), options); !known)
        return failed(known.error());
    if (Status loggedIn = authenticate(session, login, endpoint); !loggedIn)
        return failed(loggedIn.error());

    handles->channel.reset(ssh_channel_new(session));
    if (!handles->channel || ssh_channel_open_session(handles->channel.get()) != SSH_OK)
        return failed(makeError(
            ErrorCode::Io, QStringLiteral("SSH channel open error. Server: %1").arg(endpoint), sessionError(session)));
    if (ssh_channel_request_subsystem(handles->channel.get(), "sftp") != SSH_OK)
        return failed(makeError(ErrorCode::Unsupported,
            QStringLiteral("SSH server refused the sftp subsystem. Server: %1").arg(endpoint), sessionError(session)));
    return std::unique_ptr<SshChannelTransport>(
        new SshChannelTransport(std::move(handles), endpoint, std::move(fingerprint).value()));
}

SshChannelTransport::SshChannelTransport(std::unique_ptr<Handles> handles, QString endpoint, QString fingerprint)
    : m_handles(std::move(handles))
    , m_endpoint(std::move(endpoint))
    , m_fingerprint(std::move(fingerprint))
{
}

SshChannelTransport::~SshChannelTransport() = default;

Error SshChannelTransport::channelError(const char *what) const
{
    if (m_handles && m_handles->cancel && m_handles->cancel->cancelled())
        return cancelledError(m_endpoint);
    const QString detail = m_handles ? sessionError(m_handles->session.get()) : QString();
    return makeError(
        ErrorCode::Io, QStringLiteral("SSH %1 error. Server: %2").arg(QLatin1String(what), m_endpoint), detail);
}

Status SshChannelTransport::send(QByteArrayView data)
{
    if (!isOpen())
        return makeError(ErrorCode::Io, QStringLiteral("SSH session closed. Server: %1").arg(m_endpoint));
    const char *next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const auto chunk = static_cast<std::uint32_t>(std::min<qsizetype>(left, 1 << 20));
        const int written = ssh_channel_write(m_handles->channel.get(), next, chunk);
        if (written <= 0)
            return channelError("write");
        next += written;
        left -= written;
    }
    return Status::success();
}

Result<std::size_t> SshChannelTransport::receive(char *buffer, std::size_t size, int timeoutMs)
{
    if (!isOpen())
        return makeError(ErrorCode::Io, QStringLiteral("SSH session closed. Server: %1").arg(m_endpoint));
    ssh_channel channel = m_handles->channel.get();
    // A large count also widens the channel's window (libssh grows it to the
    // count asked for), which keeps several READ replies on their way at once.
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(size, 4u << 20));
    const int got = ssh_channel_read_timeout(channel, buffer, count, 0, timeoutMs);
    if (got > 0)
        return static_cast<std::size_t>(got);
    if (got == SSH_ERROR)
        return channelError("read");
    if (ssh_channel_is_eof(channel) != 0 || ssh_channel_is_closed(channel) != 0)
        return makeError(ErrorCode::Io, QStringLiteral("SSH channel closed by the server. Server: %1").arg(m_endpoint));
    return makeError(ErrorCode::Timeout,
        QStringLiteral("SSH server did not answer within %1 ms. Server: %2").arg(timeoutMs).arg(m_endpoint));
}

void SshChannelTransport::close() { m_handles.reset(); }

bool SshChannelTransport::isOpen() const
{
    return m_handles && m_handles->channel && ssh_channel_is_closed(m_handles->channel.get()) == 0;
}

Result<SocketBuffers> SshChannelTransport::growBuffers(int receiveBytes, int sendBytes)
{
    if (!m_handles || !m_handles->socket)
        return makeError(ErrorCode::Io, QStringLiteral("SSH socket buffers: not connected. Server: ") + m_endpoint);
    const std::variant<SocketBuffers, int> grown = growSocketBuffers(m_handles->socket.get(), receiveBytes, sendBytes);
    if (const int *error = std::get_if<int>(&grown))
        return makeError(
            ErrorCode::Io, QStringLiteral("SSH socket buffers failed. Server: ") + m_endpoint, errnoText(*error));
    return std::get<SocketBuffers>(grown);
}

} // namespace travesko::ssh
