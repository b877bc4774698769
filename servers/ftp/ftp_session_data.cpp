// Data connections (RFC 959 PASV/PORT, RFC 2428 EPSV/EPRT) and the transfers
// over them: stream mode, or MODE Z (one zlib stream per data connection,
// ended with Z_FINISH), with ABOR seen on the control connection meanwhile.

#include "servers/ftp/ftp_session.h"

#include "servers/ftp/ftp_transfer_watch.h"

#include "platform/net/cancel_signal.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace travesko::ftpsrv {

namespace {

// A zlib stream that ends itself: deflate for sending, inflate for receiving.
// Sending compresses at zlib's fastest level: a file server's deflate must
// keep up with the link, and on text the fast level still cuts the bytes by
// far the most of what the default level would.
class ZStream {
public:
    explicit ZStream(bool compress)
        : m_compress(compress)
    {
        m_ok = (compress ? deflateInit(&m_stream, Z_BEST_SPEED) : inflateInit(&m_stream)) == Z_OK;
    }
    ZStream(const ZStream &) = delete;
    ZStream &operator=(const ZStream &) = delete;
    ~ZStream()
    {
        if (m_ok)
            m_compress ? deflateEnd(&m_stream) : inflateEnd(&m_stream);
    }
    bool ok() const { return m_ok; }
    z_stream *get() { return &m_stream; }

private:
    z_stream m_stream {};
    bool m_compress;
    bool m_ok = false;
};

// An ordinary thread for the length of one transfer (see
// setSessionThreadPolicy).
class TransferPolicy {
public:
    TransferPolicy() { setSessionThreadPolicy(true); }
    ~TransferPolicy() { setSessionThreadPolicy(false); }
    TransferPolicy(const TransferPolicy &) = delete;
    TransferPolicy &operator=(const TransferPolicy &) = delete;
};

struct PortRange {
    int low = 32768;
    int high = 60999;
};

PortRange localPortRange()
{
    static const PortRange range = [] {
        PortRange read;
        if (FILE *file = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
            int low = 0;
            int high = 0;
            if (std::fscanf(file, "%d %d", &low, &high) == 2 && low >= 1024 && low <= high && high <= 65535)
                read = { low, high };
            std::fclose(file);
        }
        return read;
    }();
    return range;
}

} // namespace

UniqueFd openPassiveListener(sockaddr_in local, const std::function<quint16()> &pickPort)
{
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    if (!listener.valid() || ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return {};
    const PortRange range = localPortRange();
    const auto pick = [&]() -> quint16 {
        if (pickPort)
            return pickPort();
        return static_cast<quint16>(QRandomGenerator::global()->bounded(range.low, range.high + 1));
    };
    bool bound = false;
    for (int attempt = 0; attempt < 16 && !bound; ++attempt) {
        local.sin_port = htons(pick());
        bound = ::bind(listener.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
        if (!bound && errno != EADDRINUSE)
            return {};
    }
    if (!bound) {
        local.sin_port = 0;
        if (::bind(listener.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0)
            return {};
    }
    if (::listen(listener.get(), 1) != 0)
        return {};
    return listener;
}

void setSessionThreadPolicy(bool transferring)
{
    const sched_param parameters {};
    static_cast<void>(::pthread_setschedparam(::pthread_self(), transferring ? SCHED_OTHER : SCHED_BATCH, &parameters));
}

void FtpSession::closeData()
{
    m_passive.reset();
    m_activeSet = false;
    m_dataActive = false;
}

void FtpSession::onPasv(bool extended, const QString &argument)
{
    const QString arg = argument.trimmed().toUpper();
    if (extended && arg == QLatin1String("ALL")) {
        m_epsvAll = true;
        reply(200, QStringLiteral("EPSV ALL command successful."));
        return;
    }
    if (!extended && refusedAfterEpsvAll())
        return;
    if (extended && !arg.isEmpty() && arg != QLatin1String("1")) {
        reply(522, QStringLiteral("Network protocol not supported, use (1)"));
        return;
    }
    closeData();
    // The control connection's own local address: never 0.0.0.0 when the
    // server listens on every address.
    UniqueFd listener = openPassiveListener(m_local);
    sockaddr_in address {};
    socklen_t length = sizeof address;
    if (!listener.valid() || ::getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        reply(425, QStringLiteral("Can't open data connection."));
        return;
    }
    m_passive = std::move(listener);
    const quint16 port = ntohs(address.sin_port);
    if (extended) {
        reply(229, QStringLiteral("Entering Extended Passive Mode (|||%1|)").arg(port));
        return;
    }
    const quint32 host = ntohl(address.sin_addr.s_addr);
    reply(227,
        QStringLiteral("Entering Passive Mode (%1,%2,%3,%4,%5,%6).")
            .arg(host >> 24)
            .arg((host >> 16) & 0xFF)
            .arg((host >> 8) & 0xFF)
            .arg(host & 0xFF)
            .arg(port >> 8)
            .arg(port & 0xFF));
}

// RFC 2428 4: after EPSV ALL the client has said it needs no other kind of
// data connection, and every other set-up command (PASV, PORT, EPRT) is
// refused.
bool FtpSession::refusedAfterEpsvAll()
{
    if (!m_epsvAll)
        return false;
    reply(503, QStringLiteral("Only EPSV is allowed after EPSV ALL."));
    return true;
}

void FtpSession::onPort(bool extended, const QString &argument)
{
    if (refusedAfterEpsvAll())
        return;
    closeData();
    sockaddr_in address {};
    address.sin_family = AF_INET;
    quint32 port = 0;
    bool ok = false;
    if (extended) {
        // RFC 2428 2: <d>1<d>address<d>port<d>, any delimiter.
        const QString arg = argument.trimmed();
        const QStringList parts = arg.isEmpty() ? QStringList() : arg.mid(1).split(arg.at(0));
        if (parts.size() >= 3 && parts[0] != QLatin1String("1")) {
            reply(522, QStringLiteral("Network protocol not supported, use (1)"));
            return;
        }
        ok = parts.size() >= 3 && ::inet_pton(AF_INET, parts[1].toLatin1().constData(), &address.sin_addr) == 1;
        port = ok ? parts[2].toUInt(&ok) : 0;
    } else {
        const QStringList parts = argument.trimmed().split(QLatin1Char(','));
        quint32 values[6] = {};
        ok = parts.size() == 6;
        for (int i = 0; ok && i < 6; ++i) {
            values[i] = parts[i].trimmed().toUInt(&ok);
            ok = ok && values[i] <= 255;
        }
        if (ok) {
            address.sin_addr.s_addr = htonl((values[0] << 24) | (values[1] << 16) | (values[2] << 8) | values[3]);
            port = (values[4] << 8) | values[5];
        }
    }
    if (!ok || port > 65535) {
        reply(501, QStringLiteral("Syntax error in parameters or arguments."));
        return;
    }
    if (!acceptPeer(address, static_cast<quint16>(port), extended ? "EPRT" : "PORT"))
        return;
    address.sin_port = htons(static_cast<quint16>(port));
    m_active = address;
    m_activeSet = true;
    reply(200, QStringLiteral("%1 command successful.").arg(QLatin1String(extended ? "EPRT" : "PORT")));
}

// RFC 2577 section 3: a data connection only to the client itself and never
// to a privileged port, so the server cannot be used to reach a third host.
bool FtpSession::acceptPeer(const sockaddr_in &address, quint16 port, const char *verb)
{
    if (address.sin_addr.s_addr == m_peer.sin_addr.s_addr && port >= 1024)
        return true;
    m_context.log(
        m_peerText + QStringLiteral(" %1 to another address or a privileged port refused").arg(QLatin1String(verb)));
    reply(504, QStringLiteral("Command not implemented for that parameter."));
    return false;
}

UniqueFd FtpSession::openDataConnection()
{
    const int timeoutMs = m_context.config.dataTimeoutMs;
    if (m_passive.valid()) {
        UniqueFd listener = std::move(m_passive);
        for (;;) {
            pollfd fds[2] = { { listener.get(), POLLIN, 0 }, { m_context.stop.fd(), POLLIN, 0 } };
            const int ready = ::poll(fds, 2, timeoutMs);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || m_context.stop.cancelled())
                return {};
            sockaddr_in from {};
            socklen_t length = sizeof from;
            UniqueFd data(
                ::accept4(listener.get(), reinterpret_cast<sockaddr *>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!data.valid())
                continue;
            // Only the control peer may take the passive port (RFC 2577 5).
            if (from.sin_addr.s_addr != m_peer.sin_addr.s_addr) {
                m_context.log(m_peerText + QStringLiteral(" passive data connection from another address refused"));
                continue;
            }
            return data;
        }
    }
    if (!m_activeSet)
        return {};
    m_activeSet = false;
    UniqueFd data(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!data.valid())
        return {};
    // The data port as source where the system allows it (port 20 needs
    // privileges); any port otherwise.
    const int on = 1;
    ::setsockopt(data.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in source = m_local;
    source.sin_port = htons(static_cast<quint16>(m_context.config.dataPort));
    if (::bind(data.get(), reinterpret_cast<sockaddr *>(&source), sizeof source) != 0) {
        source.sin_port = 0;
        if (::bind(data.get(), reinterpret_cast<sockaddr *>(&source), sizeof source) != 0)
            return {};
    }
    if (::connect(data.get(), reinterpret_cast<const sockaddr *>(&m_active), sizeof m_active) != 0
        && errno != EINPROGRESS)
        return {};
    pollfd fds[2] = { { data.get(), POLLOUT, 0 }, { m_context.stop.fd(), POLLIN, 0 } };
    if (::poll(fds, 2, timeoutMs) <= 0 || m_context.stop.cancelled())
        return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(data.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return {};
    return data;
}

// True when a complete line in the control buffer is ABOR; that line is
// taken out. Any other command waits for the transfer's end (RFC 959 4.1.3).
bool FtpSession::checkAbort()
{
    if (!takeAbortLine(&m_buffer))
        return false;
    logTraffic(QStringLiteral("Recv"), QStringLiteral("ABOR"));
    return true;
}

void FtpSession::watchTransfer(TransferWatch *watch, int dataFd, int timeoutOption)
{
    if (!watch->start(m_control.get(), m_context.stop.fd(), dataFd, &m_buffer))
        return;
    const int timeoutMs = m_context.config.dataTimeoutMs;
    const timeval timeout { timeoutMs / 1000, static_cast<suseconds_t>(timeoutMs % 1000) * 1000 };
    ::setsockopt(dataFd, SOL_SOCKET, timeoutOption, &timeout, sizeof timeout);
    ::fcntl(dataFd, F_SETFL, ::fcntl(dataFd, F_GETFL) & ~O_NONBLOCK);
}

FtpSession::Pump FtpSession::endWatch(TransferWatch *watch, Pump result)
{
    if (!watch->active())
        return result;
    QByteArray pending = watch->finish();
    pending.append(m_buffer);
    m_buffer = std::move(pending);
    switch (watch->verdict()) {
    case TransferWatch::Verdict::None:
        return result;
    case TransferWatch::Verdict::Aborted:
        logTraffic(QStringLiteral("Recv"), QStringLiteral("ABOR"));
        return Pump::Aborted;
    case TransferWatch::Verdict::ControlLost:
    case TransferWatch::Verdict::Stopped:
        break;
    }
    return Pump::Failed;
}

FtpSession::Pump FtpSession::pollTransfer(int dataFd, short events, int timeoutMs)
{
    for (;;) {
        // With the pending bytes full, only a hang-up is looked for.
        const bool full = m_buffer.size() >= kFtpMaxPendingCommandBytes;
        pollfd fds[3] = { { dataFd, events, 0 }, { m_control.get(), static_cast<short>(full ? POLLRDHUP : POLLIN), 0 },
            { m_context.stop.fd(), POLLIN, 0 } };
        const int ready = ::poll(fds, 3, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || m_context.stop.cancelled())
            return Pump::Failed;
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP)) != 0) {
            if (full)
                return Pump::Failed;
            char chunk[1024];
            const ssize_t got = ::recv(m_control.get(), chunk, sizeof chunk, 0);
            if (got <= 0)
                return Pump::Failed;
            m_buffer.append(chunk, got);
            if (checkAbort())
                return Pump::Aborted;
        }
        if (fds[0].revents != 0)
            return Pump::Done;
    }
}

namespace {

// Sends all of `bytes`; Done when sent.
template <typename Poll> auto sendAll(int fd, const char *bytes, std::size_t size, Poll &&poll)
{
    using PumpT = decltype(poll());
    while (size > 0) {
        const ssize_t put = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (put > 0) {
            bytes += put;
            size -= static_cast<std::size_t>(put);
            continue;
        }
        // A signal ends even a blocking send with a time-out early
        // (signal(7)): the send is simply made again.
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN)
            return PumpT::Failed;
        const PumpT result = poll();
        if (result != PumpT::Done)
            return result;
    }
    return PumpT::Done;
}

bool writeAllFile(int fd, const char *bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Plain downloads move the file's bytes from the page cache to the socket
// inside the kernel with sendfile(2), saving one copy through user space per
// byte; a file or file system that refuses it falls back to the read/write
// loop. Uploads keep the recv/write loop: splice(2) through a pipe measured
// slower on an idle machine (the pipe's extra hand-offs cost more than the
// copy saves). One call may move all the kernel allows: a watched transfer
// sends a whole file in one, an unwatched one what the socket takes.
constexpr std::size_t kZeroCopyChunk = 0x7ffff000; // the most one read or write moves on Linux

// The bytes of `file` from its offset on (0 when unknown).
qint64 remainingBytes(int file)
{
    struct stat info { };
    const off_t at = ::lseek(file, 0, SEEK_CUR);
    return ::fstat(file, &info) == 0 && at >= 0 && info.st_size > at ? info.st_size - at : 0;
}

// Sends below this size fit a socket's buffer at once (see sendData).
constexpr qint64 kOneBufferSend = qint64 { 1 } << 20;

// Uploads read the socket in blocks of this size. A fast sender keeps far more
// than 64 KiB queued (the kernel grows the receive buffer to megabytes), so a
// bigger block takes it in about a third of the system calls, each of them a
// recv and a write; it still fits the CPU's own cache.
constexpr std::size_t kReceiveBlock = std::size_t { 256 } * 1024;

enum class ZeroCopy { Moved, Unsupported };

// After a sendfile on the socket that moved nothing: true to call
// again (interrupted, or the socket is ready after the wait); otherwise
// `*end` is how the transfer ends. Refused before the first byte moved, the
// transfer goes to the read/write loop.
template <typename Poll, typename PumpT> bool retryZeroCopy(Poll &&poll, bool first, ZeroCopy *outcome, PumpT *end)
{
    if (errno == EINTR)
        return true;
    if (errno == EAGAIN) {
        *end = poll();
        return *end == PumpT::Done;
    }
    const bool refused = first && (errno == EINVAL || errno == ENOSYS);
    *outcome = refused ? ZeroCopy::Unsupported : *outcome;
    *end = refused ? PumpT::Done : PumpT::Failed;
    return false;
}

// Sends the rest of `file` from its offset. Unsupported only before the
// first byte went out.
template <typename Poll> auto sendFileZeroCopy(int socket, int file, Poll &&poll, ZeroCopy *outcome)
{
    using PumpT = decltype(poll());
    bool first = true;
    *outcome = ZeroCopy::Moved;
    for (;;) {
        const ssize_t put = ::sendfile(socket, file, nullptr, kZeroCopyChunk);
        if (put > 0) {
            first = false;
            continue;
        }
        if (put == 0)
            return PumpT::Done; // end of the file
        PumpT end = PumpT::Done;
        if (!retryZeroCopy(poll, first, outcome, &end))
            return end;
    }
}

} // namespace

UniqueFd FtpSession::startTransfer(const QString &what)
{
    reply(150,
        QStringLiteral("Opening %1 mode data connection for %2.")
            .arg(m_binary ? QStringLiteral("BINARY") : QStringLiteral("ASCII"), what));
    UniqueFd data = openDataConnection();
    if (!data.valid()) {
        reply(425, QStringLiteral("Can't open data connection."));
        return data;
    }
    m_dataActive = true;
    return data;
}

bool FtpSession::replyAborted()
{
    reply(426, QStringLiteral("Connection closed; transfer aborted."));
    reply(226, QStringLiteral("ABOR command successful."));
    return false;
}

bool FtpSession::sendData(int file, const QByteArray &text, const QString &what)
{
    // A send that fits the socket's buffer at once keeps the thread's
    // scheduling between commands: woken by the first bytes, a client on the
    // same machine would otherwise preempt it before it ends the data
    // connection and replies, and wake a second and third time for them.
    const qint64 size = file >= 0 ? remainingBytes(file) : text.size();
    std::optional<TransferPolicy> policy;
    if (size >= kOneBufferSend)
        policy.emplace();
    UniqueFd data = startTransfer(what);
    if (!data.valid())
        return false;
    // A large file goes out in calls as large as the kernel takes, watched
    // from aside; under the watch a send that found no room within the time-out
    // comes back with EAGAIN, which ends the transfer.
    TransferWatch watch;
    if (file >= 0 && size >= m_context.config.watchedTransferBytes)
        watchTransfer(&watch, data.get(), SO_SNDTIMEO);
    const int timeoutMs = m_context.config.dataTimeoutMs;
    const auto poll = [&] { return watch.active() ? Pump::Failed : pollTransfer(data.get(), POLLOUT, timeoutMs); };
    std::unique_ptr<ZStream> zip = m_deflate ? std::make_unique<ZStream>(true) : nullptr;
    std::vector<char> block; // allocated once the loop below needs it
    std::vector<char> packed(zip ? kFtpBlockSize : 0);
    qsizetype textAt = 0;
    Pump result = Pump::Done;
    bool readFailed = false;
    bool finished = false;
    if (file >= 0 && !zip) {
        ZeroCopy outcome = ZeroCopy::Moved;
        result = sendFileZeroCopy(data.get(), file, poll, &outcome);
        finished = outcome != ZeroCopy::Unsupported;
    }
    while (result == Pump::Done && !finished) {
        block.resize(kFtpBlockSize);
        std::size_t got = 0;
        if (file >= 0) {
            const ssize_t n = ::read(file, block.data(), block.size());
            if (n < 0 && errno == EINTR)
                continue;
            readFailed = n < 0;
            got = n > 0 ? static_cast<std::size_t>(n) : 0;
        } else {
            got = static_cast<std::size_t>(std::min<qsizetype>(text.size() - textAt, kFtpBlockSize));
            std::copy_n(text.constData() + textAt, got, block.data());
            textAt += static_cast<qsizetype>(got);
        }
        finished = got == 0 || readFailed;
        if (readFailed)
            break;
        if (!zip) {
            result = sendAll(data.get(), block.data(), got, poll);
            continue;
        }
        z_stream *z = zip->get();
        z->next_in = reinterpret_cast<Bytef *>(block.data());
        z->avail_in = static_cast<uInt>(got);
        int status = Z_OK;
        do {
            z->next_out = reinterpret_cast<Bytef *>(packed.data());
            z->avail_out = static_cast<uInt>(packed.size());
            status = deflate(z, finished ? Z_FINISH : Z_NO_FLUSH);
            const std::size_t out = packed.size() - z->avail_out;
            result = sendAll(data.get(), packed.data(), out, poll);
        } while (result == Pump::Done && (z->avail_out == 0 || (finished && status != Z_STREAM_END)));
    }
    result = endWatch(&watch, result);
    m_dataActive = false;
    if (result == Pump::Aborted || result == Pump::Failed || readFailed) {
        data.reset();
        if (result == Pump::Aborted)
            return replyAborted();
        reply(426, QStringLiteral("Connection closed; transfer aborted."));
        return false;
    }
    // The reply is made (and logged) before the data connection closes and
    // sent right after it: a client that has read the end of the data asks
    // for the reply at once and finds it there, rather than waiting for it.
    const QByteArray complete = replyBytes(226, {}, QStringLiteral("Transfer complete."));
    data.reset();
    sendBytes(complete);
    return true;
}

bool FtpSession::receiveData(int file, const QString &what)
{
    const TransferPolicy policy;
    UniqueFd data = startTransfer(what);
    if (!data.valid())
        return false;
    const int timeoutMs = m_context.config.dataTimeoutMs;
    std::unique_ptr<ZStream> zip = m_deflate ? std::make_unique<ZStream>(false) : nullptr;
    // Not cleared first: recv fills what is used, and a session of many
    // small uploads would clear a quarter of a MiB for each.
    QByteArray block(static_cast<qsizetype>(kReceiveBlock), Qt::Uninitialized);
    std::vector<char> plain(zip ? kFtpBlockSize : 0);
    Pump result = Pump::Done;
    bool writeFailed = false;
    bool streamEnded = !zip;
    // The size of an upload is not known before it ends: once the file has
    // grown by the size that pays for a watch, the upload is watched and its
    // receives block. Counted in the file's bytes, as a compressed stream
    // can ask for far more work than it has bytes. A receive still returns
    // what has arrived (no MSG_WAITALL), so the file always holds it: a fast
    // sender fills the blocks anyway.
    TransferWatch watch;
    qint64 stored = 0;
    bool watchTried = false;
    // False once a stop or the watch has ended the transfer: looked at
    // after each block, since a sender that never pauses never lets the
    // receive reach its poll, and keeps even a shut-down socket readable.
    const auto goOn = [&] {
        if (m_context.stop.cancelled()) {
            result = Pump::Failed;
            return false;
        }
        if (!watchTried && stored >= m_context.config.watchedTransferBytes) {
            watchTried = true;
            watchTransfer(&watch, data.get(), SO_RCVTIMEO);
        }
        return watch.verdict() == TransferWatch::Verdict::None;
    };
    while (goOn()) {
        const ssize_t got = ::recv(data.get(), block.data(), kReceiveBlock, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN) {
            result = watch.active() ? Pump::Failed : pollTransfer(data.get(), POLLIN, timeoutMs);
            if (result != Pump::Done)
                break;
            continue;
        }
        if (got < 0) {
            result = Pump::Failed;
            break;
        }
        if (got == 0)
            break;
        if (!zip) {
            writeFailed = !writeAllFile(file, block.data(), static_cast<std::size_t>(got));
            stored += got;
        } else if (!streamEnded) {
            z_stream *z = zip->get();
            z->next_in = reinterpret_cast<Bytef *>(block.data());
            z->avail_in = static_cast<uInt>(got);
            do {
                z->next_out = reinterpret_cast<Bytef *>(plain.data());
                z->avail_out = static_cast<uInt>(plain.size());
                const int status = inflate(z, Z_NO_FLUSH);
                if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
                    result = Pump::Failed;
                    break;
                }
                const std::size_t out = plain.size() - z->avail_out;
                writeFailed = !writeAllFile(file, plain.data(), out);
                stored += static_cast<qint64>(out);
                streamEnded = status == Z_STREAM_END;
            } while (!writeFailed && !streamEnded && z->avail_out == 0 && goOn());
        }
        if (writeFailed || result != Pump::Done)
            break;
    }
    result = endWatch(&watch, result);
    data.reset();
    m_dataActive = false;
    if (result == Pump::Aborted)
        return replyAborted();
    if (writeFailed) {
        reply(451, QStringLiteral("Requested action aborted: local error in processing."));
        return false;
    }
    // A compressed upload that ends before its zlib stream does is cut off.
    if (result == Pump::Failed || !streamEnded) {
        reply(426, QStringLiteral("Connection closed; transfer aborted."));
        return false;
    }
    reply(226, QStringLiteral("Transfer complete."));
    return true;
}

} // namespace travesko::ftpsrv
