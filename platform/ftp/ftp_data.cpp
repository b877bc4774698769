// Data connections (RFC 959 section 3.2, RFC 2428, RFC 4217) and the transfer
// loops: passive and active set-up, TLS with the control connection's
// session, MODE Z, progress, ABOR.

#include "platform/compat/errno_text.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_replies.h"
#include "platform/ftp/ftp_zlib.h"

#include <QIODevice>
#include <QRegularExpression>

#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace travesko::ftp {

namespace {

constexpr std::size_t kTransferBlock = std::size_t { 256 } * 1024;
constexpr int kAbortReplyTimeoutMs = 3000;
// The slowest a listing may arrive on average, past its time-out.
constexpr qint64 kMinListingBytesPerSecond = 1024;

// The preliminary reply's "(12345 bytes)", when the server says it.
qint64 announcedSize(const QByteArray &text)
{
    static const QRegularExpression bytes(QStringLiteral("\\((\\d+) bytes\\)"));
    const QRegularExpressionMatch match = bytes.match(QString::fromLatin1(text));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

Result<UniqueFd> listenOn(const QString &address, quint16 portMin, quint16 portMax)
{
    sockaddr_storage storage {};
    socklen_t length = 0;
    const QByteArray text = address.toLatin1();
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        return makeError(ErrorCode::InvalidArgument, QStringLiteral("Active FTP: %1 is no IP address").arg(address));
    }
    UniqueFd socket(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return makeError(ErrorCode::Io, QStringLiteral("Active FTP: no socket"), errnoText(errno));
    const bool anyPort = portMin == 0 || portMax < portMin;
    int lastError = 0;
    for (quint32 port = anyPort ? 0 : portMin; port <= (anyPort ? 0u : portMax); ++port) {
        if (storage.ss_family == AF_INET)
            v4->sin_port = htons(static_cast<quint16>(port));
        else
            v6->sin6_port = htons(static_cast<quint16>(port));
        if (::bind(socket.get(), reinterpret_cast<sockaddr *>(&storage), length) == 0 && ::listen(socket.get(), 1) == 0)
            return socket;
        lastError = errno;
    }
    return makeError(ErrorCode::Io,
        QStringLiteral("Active FTP: cannot listen on %1 ports %2-%3").arg(address).arg(portMin).arg(portMax),
        errnoText(lastError));
}

quint16 boundPort(int socket)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    ::getsockname(socket, reinterpret_cast<sockaddr *>(&storage), &length);
    return storage.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 &>(storage).sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in &>(storage).sin_port);
}

QString peerOf(int socket)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof storage;
    if (::getpeername(socket, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in &>(storage).sin_addr, text, sizeof text);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 &>(storage).sin6_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

struct FtpClient::DataChannel {
    std::unique_ptr<net::Connection> connection;
    UniqueFd listener; // active mode until the server connected
    bool finalReplyRead = false; // the server answered 2xx at once
    qint64 announced = -1;
};

Result<std::unique_ptr<FtpClient::DataChannel>> FtpClient::openData(const QByteArray &command)
{
    auto channel = std::make_unique<DataChannel>();
    const bool tunnel = m_settings.proxy.type == ProxyType::HttpConnect;
    // The name the data connections' certificates are checked against.
    const QString serverName = tunnel ? m_settings.host : m_control->host();

    bool commandSent = false;
    if (m_settings.passive) {
        QString host;
        quint16 port = 0;
        // A port asked for behind the last rename, while it is fresh.
        if (const std::optional<PreparedPassive> prepared = std::exchange(m_prepared, std::nullopt);
            prepared && net::remainingMs(prepared->deadline) > 0) {
            port = prepared->port;
            host = serverName;
        }
        if (port == 0 && (m_epsvAll || !m_epsvRefused)) {
            Result<net::Reply> epsv = this->command("EPSV");
            if (!epsv)
                return epsv.error();
            if (epsv.value().code == 229) {
                const std::optional<PassiveAddress> address = parseEpsvReply(epsv.value().lastText());
                if (!address)
                    return makeError(ErrorCode::Protocol,
                        QStringLiteral("FTP EPSV on %1: no port in the reply").arg(endpoint()),
                        QString::fromLatin1(epsv.value().lastText().left(200)));
                port = address->port;
                host = serverName;
            } else if (m_epsvAll || (epsv.value().code != 500 && epsv.value().code != 502)) {
                return errorFromReply(epsv.value().code, epsv.value().lastText(), QStringLiteral("EPSV"));
            } else {
                m_epsvRefused = true;
            }
        }
        if (port == 0) {
            Result<net::Reply> pasv = expect("PASV", 2, QStringLiteral("PASV"));
            if (!pasv)
                return pasv.error();
            const std::optional<PassiveAddress> address = parsePasvReply(pasv.value().lastText());
            if (!address)
                return makeError(ErrorCode::Protocol,
                    QStringLiteral("FTP PASV on %1: no address in the reply").arg(endpoint()),
                    QString::fromLatin1(pasv.value().lastText().left(200)));
            port = address->port;
            host = serverName;
            // SECURITY: the address in the reply is taken only when it is the
            // server's own (the control connection's peer); anything else (a
            // private address behind NAT, or a third host a hostile server
            // names) is replaced by the control connection's host.
            if (!m_settings.passiveUseControlHost && !tunnel) {
                if (address->host == m_control->peerAddress())
                    host = address->host;
                else
                    status(QStringLiteral("FTP %1: PASV address %2 is not the server's, using %3")
                               .arg(endpoint(), address->host, host));
            }
        }
        // The transfer command goes out before the data connection is
        // opened: the server's port takes the connection whichever comes
        // first (RFC 959 3.2: it listens from its PASV reply on), and the
        // connect's round trip and the command's overlap.
        if (Status sent = send(command); !sent)
            return sent.error();
        commandSent = true;
        Result<std::unique_ptr<net::Connection>> opened = openTcp(host, port, m_settings.connectTimeoutMs);
        if (!opened) {
            // The server's answer when it refused the command at once; else
            // it waits for a connection that does not come: the session ends.
            if (m_reader)
                if (Result<net::Reply> reply = m_reader->readReply(kAbortReplyTimeoutMs);
                    reply && reply.value().code / 100 >= 4) {
                    closeNow();
                    return errorFromReply(
                        reply.value().code, reply.value().lastText(), QString::fromLatin1(commandVerb(command)));
                }
            closeNow();
            return opened.error();
        }
        channel->connection = std::move(opened).value();
    } else {
        if (m_epsvAll || m_settings.natFastPath)
            return makeError(
                ErrorCode::Unsupported, QStringLiteral("Can not use active transfers with NAT fastracking."));
        if (tunnel)
            return makeError(ErrorCode::Unsupported,
                QStringLiteral("FTP %1: active mode cannot pass an HTTP proxy").arg(endpoint()));
        const QString local = m_settings.boundIp.isEmpty() ? m_control->localAddress() : m_settings.boundIp;
        Result<UniqueFd> listener = listenOn(local, m_settings.dataPortMin, m_settings.dataPortMax);
        if (!listener)
            return listener.error();
        channel->listener = std::move(listener).value();
        const quint16 port = boundPort(channel->listener.get());
        QByteArray line;
        if (local.contains(QLatin1Char(':'))) {
            line = "EPRT |2|" + local.toLatin1() + '|' + QByteArray::number(port) + '|'; // RFC 2428 section 2
        } else {
            line = "PORT " + local.toLatin1().replace('.', ',') + ',' + QByteArray::number(port >> 8) + ','
                + QByteArray::number(port & 0xff);
        }
        if (Result<net::Reply> r = expect(line, 2, QString::fromLatin1(line.left(4))); !r)
            return r.error();
    }

    Result<net::Reply> preliminary = commandSent ? readReply() : this->command(command);
    if (!preliminary)
        return preliminary.error();
    const int code = preliminary.value().code;
    if (code / 100 == 2) {
        channel->finalReplyRead = true; // nothing to transfer (an empty listing on some servers)
        channel->connection.reset();
        return channel;
    }
    if (code / 100 != 1)
        return errorFromReply(code, preliminary.value().lastText(), QString::fromLatin1(commandVerb(command)));
    channel->announced = announcedSize(preliminary.value().lastText());

    if (channel->listener) {
        // Wait for the server's connect; SECURITY: only the control
        // connection's peer may be the other end of our data connection.
        pollfd fds[2] = { { channel->listener.get(), POLLIN, 0 }, { m_cancel.fd(), POLLIN, 0 } };
        const qint64 deadline = net::deadlineAfter(m_settings.listenTimeoutMs);
        for (;;) {
            if (m_cancel.cancelled())
                return makeError(
                    ErrorCode::Cancelled, QStringLiteral("FTP %1: data connection cancelled").arg(endpoint()));
            const int n = ::poll(fds, 2, net::remainingMs(deadline));
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                return makeError(ErrorCode::Timeout,
                    QStringLiteral("FTP %1: the server did not open the data connection").arg(endpoint()));
            if (n < 0)
                return makeError(ErrorCode::Io,
                    QStringLiteral("FTP %1: waiting for the data connection failed").arg(endpoint()), errnoText(errno));
            if (fds[0].revents == 0)
                continue;
            UniqueFd accepted(::accept4(channel->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!accepted)
                continue;
            if (peerOf(accepted.get()) != m_control->peerAddress()) {
                status(
                    QStringLiteral("FTP %1: data connection from %2 refused").arg(endpoint(), peerOf(accepted.get())));
                continue;
            }
            channel->connection = net::Connection::adopt(std::move(accepted), m_control->host(), 0, &m_cancel);
            channel->listener.reset();
            break;
        }
    }

    if (m_settings.receiveBufferBytes > 0 || m_settings.sendBufferBytes > 0) {
        // Before the first byte: the receive buffer bounds the window the
        // server may fill. A failure costs speed, not the transfer.
        Result<net::SocketBuffers> buffers
            = channel->connection->growBuffers(m_settings.receiveBufferBytes, m_settings.sendBufferBytes);
        if (buffers)
            status(QStringLiteral("FTP %1: data connection buffers: receive %2, send %3 bytes")
                       .arg(endpoint())
                       .arg(buffers.value().receive)
                       .arg(buffers.value().send));
        else
            status(buffers.error().message);
    }

    if (m_settings.tls != TlsMode::None) {
        // RFC 4217 section 10.2: the data connection resumes the control
        // connection's session; we are the TLS client in active mode too.
        net::TlsClientOptions options;
        options.knownCertificates = m_settings.knownCertificates;
        options.caFile = m_settings.caFile;
        options.sessions = m_sessions;
        options.pinEndpoint = m_control->endpoint();
        if (tunnel)
            options.pinEndpoint = endpoint();
        options.peerName = serverName;
        options.log = m_certificates ? m_certificates : m_status;
        const std::size_t cached = m_sessions->size();
        if (Status secured = channel->connection->startTls(*m_tls, options, m_settings.connectTimeoutMs); !secured)
            return secured.error();
        status(QStringLiteral("FTP %1: data connection %2, %3 (%4 sessions kept)")
                   .arg(endpoint(), channel->connection->tlsVersion(),
                       channel->connection->sessionReused() ? QStringLiteral("session resumed")
                                                            : QStringLiteral("new session"))
                   .arg(cached));
    }
    return channel;
}

// One block for every transfer of the session: a new one per file would be
// mapped and faulted in again each time (and given back to the system).
QByteArray &FtpClient::transferBuffer()
{
    if (m_transferBuffer.size() != qsizetype(kTransferBlock))
        m_transferBuffer = QByteArray(qsizetype(kTransferBlock), Qt::Uninitialized);
    return m_transferBuffer;
}

// After the data connection ended: the final reply, which must be 2xx.
Status FtpClient::finishTransfer(Status transferred, std::unique_ptr<DataChannel> channel)
{
    if (!transferred) {
        if (transferred.error().code == ErrorCode::Cancelled || m_abortRequested.load())
            return abortTransfer(std::move(channel));
        // A server that stalled is not waited for again for its final
        // reply: ABOR with its short wait, and the session ends.
        if (transferred.error().code == ErrorCode::Timeout) {
            (void)abortTransfer(std::move(channel));
            return transferred;
        }
        // The data connection failed: the server's reply (426, 451) is read
        // when it comes, but the transfer is not complete whatever it says.
        channel.reset();
        if (connected()) {
            Result<net::Reply> reply = readReply();
            (void)reply;
        }
        setState(connected() ? State::Ready : State::Disconnected);
        return transferred;
    }
    const bool answered = channel->finalReplyRead;
    // Our close_notify too: OpenSSL takes a TLS connection freed without it
    // for a broken one and marks its session (the newest ticket) not resumable.
    if (channel->connection && channel->connection->tlsActive())
        (void)channel->connection->shutdown(limits::kTlsShutdownTimeoutMs);
    channel.reset();
    Status final;
    if (!answered) {
        Result<net::Reply> reply = readReply();
        if (!reply)
            final = reply.error();
        else if (reply.value().code / 100 != 2)
            final = errorFromReply(reply.value().code, reply.value().lastText(), QStringLiteral("transfer"));
    }
    setState(connected() ? State::Ready : State::Disconnected);
    return final;
}

// RFC 959 4.1.3 ABOR: the data connection is closed first (which ends the
// server's transfer), then ABOR; its replies (426 and 226, or 225) are read
// with a short time-out. The session ends afterwards either way: the state of
// the server is not worth trusting after an abort.
Status FtpClient::abortTransfer(std::unique_ptr<DataChannel> channel)
{
    setState(State::Aborting);
    m_cancel.reset();
    channel.reset();
    if (connected() && send("ABOR")) {
        for (int i = 0; i < 2 && m_reader; ++i) {
            Result<net::Reply> reply = m_reader->readReply(kAbortReplyTimeoutMs);
            if (!reply)
                break;
            if (m_transcript)
                for (const QByteArray &line : reply.value().lines)
                    m_transcript(QStringLiteral("< ") + QString::fromLatin1(line));
            if (reply.value().code == 225 || reply.value().code == 226)
                break;
        }
    }
    closeNow();
    m_abortRequested.store(false);
    return makeError(ErrorCode::Cancelled, QStringLiteral("FTP transfer on %1 aborted").arg(endpoint()));
}

// The transfer state and the data connection for `command`; a cancel while
// it opens aborts like one during the transfer.
Result<std::unique_ptr<FtpClient::DataChannel>> FtpClient::beginTransfer(const QByteArray &command)
{
    if (!connected())
        return notConnected(QString::fromLatin1(commandVerb(command)));
    setState(State::Transfer);
    Result<std::unique_ptr<DataChannel>> opened = openData(command);
    if (!opened) {
        setState(connected() ? State::Ready : State::Disconnected);
        if (opened.error().code == ErrorCode::Cancelled)
            return abortTransfer(nullptr).error();
    }
    return opened;
}

Status FtpClient::receiveInto(const QByteArray &command, const ByteSink &sink, bool reportProgress, bool wholeFile)
{
    Result<std::unique_ptr<DataChannel>> opened = beginTransfer(command);
    if (!opened)
        return opened.error();
    std::unique_ptr<DataChannel> channel = std::move(opened).value();
    if (reportProgress && m_progress.begin)
        m_progress.begin(channel->announced);

    qint64 done = 0;
    const ByteSink counted = [&](const char *data, std::size_t size) -> Status {
        if (Status written = sink(data, size); !written)
            return written;
        done += static_cast<qint64>(size);
        return Status::success();
    };
    // zlib's state (a window and tables, some 300 KiB set up and cleared) only
    // where MODE Z is on: per transfer it cost more than a small file's bytes.
    std::optional<Inflater> inflater;
    if (m_modeZ)
        inflater.emplace();
    Status transferred;
    if (channel->connection) {
        QByteArray &buffer = transferBuffer();
        for (;;) {
            Result<std::size_t> n
                = channel->connection->readSome(buffer.data(), kTransferBlock, m_settings.transferTimeoutMs);
            if (!n) {
                transferred = n.error();
                break;
            }
            if (n.value() == 0) {
                if (inflater && !inflater->finished())
                    transferred = makeError(
                        ErrorCode::Io, QStringLiteral("FTP %1: the compressed data ended early").arg(endpoint()));
                break;
            }
            transferred = inflater ? inflater->feed(buffer.constData(), n.value(), counted)
                                   : counted(buffer.constData(), n.value());
            if (!transferred)
                break;
            if (reportProgress && m_progress.work)
                m_progress.work(done);
            if (m_abortRequested.load()) {
                transferred
                    = makeError(ErrorCode::Cancelled, QStringLiteral("FTP transfer on %1 aborted").arg(endpoint()));
                break;
            }
        }
    }
    // A whole binary file whose size the server announced ("150 ... (n
    // bytes)") must arrive with exactly that size: fewer bytes and a 226 is a
    // server that lost the rest, not a complete file.
    if (transferred && wholeFile && channel->announced >= 0 && m_type == TransferType::Binary
        && done != channel->announced)
        transferred = makeError(ErrorCode::Io,
            QStringLiteral("FTP %1: %2 bytes received of the %3 announced")
                .arg(endpoint())
                .arg(done)
                .arg(channel->announced));
    Status finished = finishTransfer(transferred, std::move(channel));
    if (reportProgress && m_progress.end)
        m_progress.end();
    return finished;
}

Status FtpClient::sendFrom(const QByteArray &command, QIODevice &in)
{
    Result<std::unique_ptr<DataChannel>> opened = beginTransfer(command);
    if (!opened)
        return opened.error();
    std::unique_ptr<DataChannel> channel = std::move(opened).value();
    if (m_progress.begin)
        m_progress.begin(in.isSequential() ? -1 : in.size() - in.pos());

    net::Connection *data = channel->connection.get();
    const ByteSink write = [&](const char *bytes, std::size_t size) -> Status {
        return data->writeAll(QByteArrayView(bytes, static_cast<qsizetype>(size)), m_settings.transferTimeoutMs);
    };
    std::optional<Deflater> deflater; // as in receiveInto: only under MODE Z
    if (m_modeZ)
        deflater.emplace();
    Status transferred;
    qint64 done = 0;
    if (data) {
        QByteArray &buffer = transferBuffer();
        for (;;) {
            const qint64 n = in.read(buffer.data(), kTransferBlock);
            if (n < 0) {
                transferred = makeError(ErrorCode::Io,
                    QStringLiteral("FTP upload to %1: reading the local file failed").arg(endpoint()),
                    in.errorString());
                break;
            }
            const bool last = n == 0;
            transferred = deflater ? deflater->feed(buffer.constData(), static_cast<std::size_t>(n), last, write)
                                   : write(buffer.constData(), static_cast<std::size_t>(n));
            if (!transferred || last)
                break;
            done += n;
            if (m_progress.work)
                m_progress.work(done);
            if (m_abortRequested.load()) {
                transferred
                    = makeError(ErrorCode::Cancelled, QStringLiteral("FTP transfer on %1 aborted").arg(endpoint()));
                break;
            }
        }
        // Our end of the data: TLS close_notify, then the half-close the
        // server takes as the end of the file.
        if (transferred)
            transferred = data->shutdown(m_settings.transferTimeoutMs);
    }
    Status finished = finishTransfer(transferred, std::move(channel));
    if (m_progress.end)
        m_progress.end();
    return finished;
}

Status FtpClient::beginTransfer(qint64 offset)
{
    beginOperation();
    if (Status typed = ensureType(m_settings.transferType); !typed)
        return typed;
    if (offset > 0)
        if (Result<net::Reply> rest = expect("REST " + QByteArray::number(offset), 3, QStringLiteral("REST")); !rest)
            return rest.error();
    return Status::success();
}

Status FtpClient::retrieve(const QString &remote, QIODevice &out, qint64 offset)
{
    if (Status ready = beginTransfer(offset); !ready)
        return ready;
    const ByteSink sink = [&](const char *data, std::size_t size) -> Status {
        if (out.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
            return makeError(ErrorCode::Io,
                QStringLiteral("FTP download of %1: writing the local file failed").arg(remote), out.errorString());
        return Status::success();
    };
    return receiveInto("RETR " + encode(remote), sink, true, offset == 0);
}

Status FtpClient::store(const QString &remote, QIODevice &in, qint64 offset)
{
    if (Status ready = beginTransfer(offset); !ready)
        return ready;
    return sendFrom("STOR " + encode(remote), in);
}

Status FtpClient::append(const QString &remote, QIODevice &in)
{
    beginOperation();
    if (Status typed = ensureType(m_settings.transferType); !typed)
        return typed;
    return sendFrom("APPE " + encode(remote), in);
}

// A listing has a deadline for the whole of it, not one per receive: a
// server that trickles a byte now and then would otherwise hold the rule for
// good. It grows with what arrived (kMinListingBytesPerSecond), so a long
// listing on a slow line still completes.
Status FtpClient::receiveListing(const QByteArray &command, const std::function<void(QByteArrayView)> &onBytes)
{
    qint64 received = 0;
    const qint64 started = net::deadlineAfter(0);
    const ByteSink sink = [&](const char *data, std::size_t size) -> Status {
        if (static_cast<std::size_t>(received) + size > limits::kMaxListingBytes)
            return makeError(ErrorCode::InvalidData, QStringLiteral("FTP listing on %1 is too long").arg(endpoint()));
        received += qint64(size);
        onBytes(QByteArrayView(data, static_cast<qsizetype>(size)));
        const qint64 allowed = qint64(m_settings.transferTimeoutMs) + received * 1000 / kMinListingBytesPerSecond;
        if (m_settings.transferTimeoutMs >= 0 && net::deadlineAfter(0) - started > allowed)
            return makeError(ErrorCode::Timeout,
                QStringLiteral("FTP listing on %1 too slow: %2 bytes in %3 ms")
                    .arg(endpoint())
                    .arg(received)
                    .arg(net::deadlineAfter(0) - started));
        return Status::success();
    };
    return receiveInto(command, sink, false, false);
}

Result<Listing> FtpClient::list(const QString &path, bool mlsd)
{
    beginOperation();
    QByteArray line = mlsd ? "MLSD" : "LIST";
    if (!path.isEmpty())
        line += ' ' + encode(path);
    ListingReader reader(mlsd, QDateTime::currentDateTime());
    if (Status received = receiveListing(line, [&](QByteArrayView bytes) { reader.feed(bytes); }); !received)
        return received.error();
    return reader.finish();
}

Result<QStringList> FtpClient::nameList(const QString &path)
{
    beginOperation();
    QByteArray line = "NLST";
    if (!path.isEmpty())
        line += ' ' + encode(path);
    QByteArray bytes;
    if (Status received = receiveListing(line, [&](QByteArrayView piece) { bytes.append(piece); }); !received)
        return received.error();
    QStringList names;
    for (QByteArray l : bytes.split('\n')) {
        if (l.endsWith('\r'))
            l.chop(1);
        // NLST answers may be paths ("dir/name"); only control characters are refused here.
        if (!l.isEmpty()
            && std::none_of(l.cbegin(), l.cend(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
            names.append(decode(l));
    }
    return names;
}

} // namespace travesko::ftp
