// psPing and psTFtpSend: one ICMP echo, and an RFC 1350 write request.

#include "platform/compat/errno_text.h"
#include "platform/compat/unique_fd.h"
#include "platform/script/script_host.h"
#include "platform/script/string_list_io.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace travesko::script {

namespace {

using Clock = std::chrono::steady_clock;

// Frees the getaddrinfo list through freeaddrinfo when an AddrInfoPtr goes out of scope, on every
// return path.
struct AddrInfoFree {
    void operator()(addrinfo *a) const { ::freeaddrinfo(a); }
};
using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoFree>;

// Resolves host for the given family and port. The SOCK_DGRAM hint limits getaddrinfo to datagram
// results, and any failure returns null with no error text. Ping passes AF_INET and port 0;
// tftpSend passes AF_UNSPEC, so it may get an IPv6 address.
AddrInfoPtr resolve(const QString &host, int family, int port)
{
    addrinfo hints {};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *result = nullptr;
    const QByteArray service = QByteArray::number(port);
    if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &result) != 0)
        return nullptr;
    return AddrInfoPtr(result);
}

// Clamps to 0 once the deadline has passed, because poll treats a negative timeout as waiting
// forever; with 0, poll returns at once.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One's-complement sum of big-endian 16-bit words. An odd last byte counts as a high byte with a
// zero low byte, carries out of bit 15 are folded back in until none remain, and the sum is then
// inverted.
std::uint16_t internetChecksum(const unsigned char *data, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Falls back to the system ping program for one echo, with -W in whole seconds rounded up and at
// least 1, so 1500 ms becomes 2. Returns false when no ping program is found.
bool pingWithProgram(const QString &host, int timeoutMs)
{
    const QString ping = QStandardPaths::findExecutable(QStringLiteral("ping"));
    if (ping.isEmpty())
        return false;
    QProcess process;
    const int seconds = std::max(1, (timeoutMs + 999) / 1000);
    // "--" so that a host text starting with "-" is never read as an option.
    process.start(ping,
        { QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QString::number(seconds),
            QStringLiteral("--"), host });
    // The program gets 5 s more than the timeout; if it is still running after that, it is killed,
    // reaped and counted as no answer.
    if (!process.waitForFinished(timeoutMs + 5000)) {
        process.kill();
        process.waitForFinished(-1);
        return false;
    }
    // Only a normal exit with code 0 counts as a reply.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool Ping(const QString &host, int timeoutMs)
{
    // Only IPv4 is resolved because the sockets below are AF_INET; a name without an IPv4 address
    // goes to the program.
    const AddrInfoPtr address = resolve(host, AF_INET, 0);
    if (!address)
        return pingWithProgram(host, timeoutMs); // an IPv6-only name: the program knows both
    bool raw = true;
    // A raw ICMP socket usually needs privileges. If it cannot be opened, the unprivileged
    // datagram ICMP socket is tried, and if that also fails, the program is used.
    UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd) {
        raw = false;
        fd.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    }
    if (!fd)
        return pingWithProgram(host, timeoutMs);
    const auto *target = reinterpret_cast<const sockaddr_in *>(address->ai_addr);
    // The low 16 bits of the process id mark this echo; only the raw socket compares them on
    // reply.
    const auto id = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
    const std::uint16_t sequence = 1;
    // An 8-byte ICMP header plus 32 payload bytes, zero-initialised so the checksum field is 0
    // while the checksum is computed.
    unsigned char packet[8 + 32] {};
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<unsigned char>(id >> 8);
    packet[5] = static_cast<unsigned char>(id & 0xFF);
    // Sequence 1 fits in the low byte; byte 6, its high byte, stays 0.
    packet[7] = sequence;
    for (std::size_t i = 8; i < sizeof packet; ++i)
        packet[i] = static_cast<unsigned char>('a' + i % 26);
    // Stored big-endian in bytes 2 and 3 after being computed over the whole packet.
    const std::uint16_t sum = internetChecksum(packet, sizeof packet);
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum & 0xFF);
    // A failed send returns false without trying the program.
    if (::sendto(fd.get(), packet, sizeof packet, 0, address->ai_addr, address->ai_addrlen) < 0)
        return false;
    // The deadline starts after the send and covers every read below, so replies from other hosts
    // do not extend the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    unsigned char reply[1500];
    for (;;) {
        pollfd p { fd.get(), POLLIN, 0 };
        // A timeout (0) and a poll error both end the ping as unanswered.
        if (::poll(&p, 1, msLeft(deadline)) <= 0)
            return false;
        sockaddr_in from {};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(fd.get(), reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
        // Empty reads and packets from any other address are skipped, and the wait goes on.
        if (n <= 0 || from.sin_addr.s_addr != target->sin_addr.s_addr)
            continue;
        std::size_t offset = 0;
        if (raw) {
            // The low nibble of the first byte is the IP header length in 32-bit words: 5 gives an
            // offset of 20 bytes. The reply must still hold the 8-byte ICMP header after it.
            offset = static_cast<std::size_t>(reply[0] & 0x0F) * 4; // the IP header comes along
            if (static_cast<std::size_t>(n) < offset + 8)
                continue;
        } else if (n < 8) {
            continue;
        }
        const unsigned char *icmp = reply + offset;
        const auto replyId = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
        const auto replySeq = static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
        // An unprivileged socket gets its own id from the kernel and sees only its replies.
        if (icmp[0] == ICMP_ECHOREPLY && replySeq == sequence && (!raw || replyId == id))
            return true;
    }
}

namespace {

// Data blocks carry 512 bytes, and block numbers are 16 bits, so at most 65535 blocks can be
// numbered.
constexpr int kTftpBlock = 512;
constexpr int kTftpMaxBlocks = 65535;
// Each packet is sent up to 5 times, each time followed by a 2 s wait, so an unanswered packet is
// given up after about 10 s.
constexpr int kTftpTries = 5;
constexpr int kTftpWaitMs = 2000;
enum TftpOp : std::uint16_t { kRrq = 1, kWrq = 2, kData = 3, kAck = 4, kError = 5 };

// Builds the 2-byte big-endian opcode and, for DATA, ACK and ERROR, a 2-byte number (the block, or
// for ERROR the error code). A WRQ carries only the opcode; the caller appends the name and mode.
QByteArray Packet(std::uint16_t op, std::uint16_t block = 0)
{
    QByteArray p;
    p.append(static_cast<char>(op >> 8));
    p.append(static_cast<char>(op & 0xFF));
    if (op == kData || op == kAck || op == kError) {
        p.append(static_cast<char>(block >> 8));
        p.append(static_cast<char>(block & 0xFF));
    }
    return p;
}

// Compares family and address, and the port only when withPort is set; any family other than
// AF_INET is read as IPv6.
bool sameAddress(const sockaddr_storage &a, const sockaddr_storage &b, bool withPort)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto &x = reinterpret_cast<const sockaddr_in &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_addr.s_addr == y.sin_addr.s_addr && (!withPort || x.sin_port == y.sin_port);
    }
    const auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
    const auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
    return std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0
        && (!withPort || x.sin6_port == y.sin6_port);
}

// Sends one packet at a time and waits for its ACK. The peer starts as the resolved address, and
// the first ACK fixes the server's transfer port. m_stopRequested is held by reference, so the
// function passed in must outlive the writer, as it does in tftpSend.
class TftpWriter {
public:
    TftpWriter(int fd, const addrinfo &server, const std::function<bool()> &stopRequested)
        : m_fd(fd)
        , m_stopRequested(stopRequested)
    {
        std::memcpy(&m_peer, server.ai_addr, server.ai_addrlen);
        m_peerSize = server.ai_addrlen;
    }

    // Sends `packet` and waits for the ACK of `block`, sending again on silence.
    bool exchange(const QByteArray &packet, std::uint16_t block, QString &error)
    {
        for (int attempt = 0; attempt < kTftpTries; ++attempt) {
            if (::sendto(m_fd, packet.constData(), static_cast<std::size_t>(packet.size()), 0,
                    reinterpret_cast<const sockaddr *>(&m_peer), m_peerSize)
                < 0) {
                error = errnoText(errno);
                return false;
            }
            const auto deadline = Clock::now() + std::chrono::milliseconds(kTftpWaitMs);
            for (;;) {
                // Asked at least every 50 ms, because poll below waits no longer than that per
                // turn, so a stop is noticed within the 2 s wait.
                if (m_stopRequested && m_stopRequested()) {
                    error = QStringLiteral("stopped on request");
                    return false;
                }
                constexpr int kStopCheckMs = 50;
                const int left = msLeft(deadline);
                if (left <= 0)
                    break; // silence: send again
                pollfd p { m_fd, POLLIN, 0 };
                const int ready = ::poll(&p, 1, std::min(left, kStopCheckMs));
                // A poll that timed out or was interrupted loops back to the stop check; any other
                // poll error ends this try and the packet is sent again.
                if (ready == 0 || (ready < 0 && errno == EINTR))
                    continue;
                if (ready < 0)
                    break;
                unsigned char reply[kTftpBlock + 4];
                sockaddr_storage from {};
                socklen_t fromSize = sizeof from;
                const ssize_t n
                    = ::recvfrom(m_fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
                // Fewer than 4 bytes cannot hold an opcode and a number. Before the first ACK only
                // the address is compared, since the server answers from a new port; after it, the
                // port must match too.
                if (n < 4 || !sameAddress(from, m_peer, m_tidKnown))
                    continue; // RFC 1350: packets from another transfer id are not ours
                const auto op = static_cast<std::uint16_t>(reply[0] << 8 | reply[1]);
                const auto number = static_cast<std::uint16_t>(reply[2] << 8 | reply[3]);
                if (op == kError) {
                    // The message is the bytes after the 4-byte header, cut at the first NUL if
                    // there is one; number holds the server's error code.
                    QByteArray text(reinterpret_cast<const char *>(reply + 4), static_cast<qsizetype>(n - 4));
                    text.truncate(text.indexOf('\0') < 0 ? text.size() : text.indexOf('\0'));
                    error = QStringLiteral("the server refused: %1 %2").arg(number).arg(QString::fromUtf8(text));
                    return false;
                }
                if (op != kAck || number != block)
                    continue; // a duplicate ACK of an earlier block
                if (!m_tidKnown) { // the server answers from its transfer port: talk to that from now on
                    m_peer = from;
                    m_peerSize = fromSize;
                    m_tidKnown = true;
                }
                return true;
            }
        }
        error = QStringLiteral("no answer from the server");
        return false;
    }

private:
    int m_fd;
    const std::function<bool()> &m_stopRequested;
    sockaddr_storage m_peer {};
    socklen_t m_peerSize = 0;
    bool m_tidKnown = false;
};

} // namespace

bool tftpSend(const QString &fileName, const QString &host, int port, QString *errorOut,
    const std::function<bool()> &stopRequested)
{
    QString error;
    const auto failed = [&](const QString &why) {
        if (errorOut)
            *errorOut = QStringLiteral("%1 to %2:%3: %4").arg(fileName, host).arg(port).arg(why);
        return false;
    };
    // The limit is 65535 × 512 - 1 bytes, because a file of exactly 65535 whole blocks would need
    // an empty block 65536, which a 16-bit number cannot carry. An InvalidData result is reported
    // as too large; other read errors keep their own message.
    const Result<QByteArray> read = readRegularFile(fileName, qint64(kTftpMaxBlocks) * kTftpBlock - 1);
    if (!read)
        return failed(read.error().code == ErrorCode::InvalidData ? QStringLiteral("the file is too large for TFTP")
                                                                  : read.error().message);
    const QByteArray &data = read.value();
    // The port is checked only after the file is read, so a read error is reported first.
    if (port <= 0 || port > 65535)
        return failed(QStringLiteral("invalid port"));
    const AddrInfoPtr address = resolve(host, AF_UNSPEC, port);
    if (!address)
        return failed(QStringLiteral("unknown host"));
    // The socket family follows the first resolved address, so IPv6 servers work too.
    UniqueFd fd(::socket(address->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return failed(errnoText(errno));
    TftpWriter writer(fd.get(), *address, stopRequested);
    // The write request is the opcode, the file's name without its directory, a NUL, the mode
    // "octet" and a NUL; the server accepts it with an ACK of block 0.
    QByteArray request = Packet(kWrq);
    request.append(QFile::encodeName(QFileInfo(fileName).fileName()));
    request.append('\0');
    request.append("octet");
    request.append('\0');
    if (!writer.exchange(request, 0, error))
        return failed(error);
    // The last block is shorter than 512 bytes; an empty one ends a file of whole blocks.
    for (int block = 1;; ++block) {
        // Example: a 700-byte file sends block 1 with 512 bytes and block 2 with 188, then stops.
        // A 1024-byte file needs a third, empty block, and an empty file sends one empty block 1.
        const qsizetype offset = qsizetype(block - 1) * kTftpBlock;
        QByteArray packet = Packet(kData, static_cast<std::uint16_t>(block));
        const QByteArray chunk = data.mid(offset, kTftpBlock);
        packet.append(chunk);
        if (!writer.exchange(packet, static_cast<std::uint16_t>(block), error))
            return failed(error);
        if (chunk.size() < kTftpBlock)
            return true;
    }
}

} // namespace travesko::script
