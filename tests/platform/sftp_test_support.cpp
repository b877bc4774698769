/*
 * Provides SFTP transports and an sshd peer for the client's tests. PipeSftpTransport forks
 * sftp-server with its stdin and stdout on two pipes, so packets reach a real server without SSH.
 * ScriptedSftpTransport starts no process: send() cuts the client's bytes into packets, records
 * each one and queues the reply the test's responder returns, and receive() hands queued replies
 * back while counting round trips. The reply helpers frame STATUS, HANDLE and VERSION packets.
 * SshdPeer keeps keys and an sshd_config in its folder and runs sshd on a loopback port with
 * sftp-server as its subsystem.
 */
#include "tests/platform/sftp_test_support.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace travesko::test {

// ---- sftp-server over pipes --------------------------------------------------

std::unique_ptr<PipeSftpTransport> PipeSftpTransport::start(const QString &workDir, const QStringList &args)
{
    // argv[0] is the program path; the QByteArrays in argBytes own the strings that argv points
    // into, so they must outlive the execv call.
    std::vector<QByteArray> argBytes { QByteArray(kSftpServerProgram) };
    for (const QString &arg : args)
        argBytes.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    argv.reserve(argBytes.size() + 1);
    for (QByteArray &arg : argBytes)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int toServer[2];
    int fromServer[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd server; the dup2 copies on 0 and 1 do not
    // carry the flag, so only stdin and stdout survive exec.
    if (::pipe2(toServer, O_CLOEXEC) != 0)
        return nullptr;
    if (::pipe2(fromServer, O_CLOEXEC) != 0) {
        ::close(toServer[0]);
        ::close(toServer[1]);
        return nullptr;
    }
    const QByteArray dir = QFile::encodeName(workDir);
    const pid_t pid = ::fork();
    // In the child, exit status 126 means the working folder could not be entered and 127 means
    // execv failed.
    if (pid == 0) {
        ::dup2(toServer[0], 0);
        ::dup2(fromServer[1], 1);
        if (::chdir(dir.constData()) != 0)
            ::_exit(126);
        ::execv(kSftpServerProgram, argv.data());
        ::_exit(127);
    }
    ::close(toServer[0]);
    ::close(fromServer[1]);
    // The parent keeps only the write end toward the server and the read end from it; the other
    // ends were closed, so either side sees end of file when the other exits.
    std::unique_ptr<PipeSftpTransport> transport(new PipeSftpTransport);
    transport->m_in = toServer[1];
    transport->m_out = fromServer[0];
    transport->m_pid = pid;
    return transport;
}

PipeSftpTransport::~PipeSftpTransport() { close(); }

Status PipeSftpTransport::send(QByteArrayView data)
{
    // A dead server must show as an error, not as SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    // Continues partial writes from done and retries a write interrupted by a signal; a zero or
    // negative return ends with an Io error.
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(m_in, data.data() + done, static_cast<std::size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return makeError(
                ErrorCode::Io, QStringLiteral("pipe write error"), QString::fromUtf8(std::strerror(errno)));
        done += n;
    }
    return Status::success();
}

Result<std::size_t> PipeSftpTransport::receive(char *buffer, std::size_t size, int timeoutMs)
{
    pollfd fd { m_out, POLLIN, 0 };
    const int ready = ::poll(&fd, 1, timeoutMs);
    // Only a zero from poll counts as a time-out; a poll error falls through to read, and read's
    // failure is reported as the server having ended.
    if (ready == 0)
        return makeError(ErrorCode::Timeout, QStringLiteral("no reply within %1 ms").arg(timeoutMs));
    const ssize_t n = ::read(m_out, buffer, size);
    if (n > 0)
        return static_cast<std::size_t>(n);
    return makeError(ErrorCode::Io, QStringLiteral("sftp-server ended"));
}

void PipeSftpTransport::close()
{
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
    // Setting both to -1 makes a second close(), such as the destructor's after an explicit
    // close(), leave the descriptors alone.
    m_in = m_out = -1;
    reap();
}

void PipeSftpTransport::killServer()
{
    // Only sends the signal; the child is collected later by reap() through close().
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

void PipeSftpTransport::reap()
{
    if (m_pid <= 0)
        return;
    // Its stdin closed, sftp-server ends on its own; a kill covers a stuck one.
    for (int i = 0; i < 200; ++i) {
        // Checks up to 200 times, 10 ms apart (about 2 s), before the SIGKILL and the blocking
        // wait.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        ::usleep(10000);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// ---- scripted peer -----------------------------------------------------------

Status ScriptedSftpTransport::send(QByteArrayView data)
{
    if (!m_open)
        return makeError(ErrorCode::Io, QStringLiteral("closed"));
    // rawSent keeps every byte exactly as sent, while m_fromClient buffers bytes until a whole
    // packet is present.
    rawSent->append(data);
    m_fromClient.append(data);
    for (;;) {
        auto frame = ssh::takePacket(m_fromClient);
        // takePacket yields no packet while only part of one is buffered, so a packet split over
        // several sends is handled once the last piece arrives.
        if (!frame || !frame.value().packet)
            break;
        ssh::SftpPacket packet = std::move(*frame.value().packet);
        m_fromClient.remove(0, static_cast<qsizetype>(frame.value().consumed));
        if (packet.type == ssh::sftp::kInit) { // INIT has no id: its first field is the version
            ssh::PacketWriter version;
            version.u32(packet.id);
            // The parser put the version into id; it is written back as a u32 in front of body
            // (mid(5) drops the 4-byte length and 1-byte type that frame adds), and id is set to
            // 0.
            packet.body = version.frame(0, std::nullopt).mid(5) + packet.body;
            packet.id = 0;
        }
        requests->push_back(packet);
        // Replies wait in m_onTheWay instead of going straight to the client, so the replies to
        // all requests in one send become readable together.
        m_onTheWay.append(m_respond(packet));
    }
    return Status::success();
}

Result<std::size_t> ScriptedSftpTransport::receive(char *buffer, std::size_t size, int timeoutMs)
{
    *smallestAsk = std::min(*smallestAsk, size);
    // Replies move to the client only once it has read everything already handed out; each move
    // counts as one round trip, so requests pipelined in one send count once.
    if (m_toClient.isEmpty() && !m_onTheWay.isEmpty()) {
        m_toClient.swap(m_onTheWay);
        ++*roundTrips;
    }
    // With nothing queued, the call fails at once as a time-out; it does not wait timeoutMs.
    if (m_toClient.isEmpty())
        return makeError(ErrorCode::Timeout, QStringLiteral("no reply within %1 ms").arg(timeoutMs));
    // Hands out at most size bytes and keeps the rest; for example, a 20-byte reply read with size
    // 8 takes three calls of 8, 8 and 4 bytes.
    const auto n = std::min<std::size_t>(size, static_cast<std::size_t>(m_toClient.size()));
    std::memcpy(buffer, m_toClient.constData(), n);
    m_toClient.remove(0, static_cast<qsizetype>(n));
    return n;
}

QByteArray sftpReply(std::uint8_t type, std::uint32_t id, const ssh::PacketWriter &fields)
{
    return fields.frame(type, id);
}

QByteArray statusReply(std::uint32_t id, std::uint32_t code, const QByteArray &message)
{
    ssh::PacketWriter fields;
    // STATUS fields in order: the code, the message and the language tag "en".
    fields.u32(code).string(message).string("en");
    return fields.frame(ssh::sftp::kStatus, id);
}

QByteArray handleReply(std::uint32_t id, const QByteArray &handle)
{
    ssh::PacketWriter fields;
    fields.string(handle);
    return fields.frame(ssh::sftp::kHandle, id);
}

QByteArray versionReply(std::uint32_t version, const std::vector<std::pair<QByteArray, QByteArray>> &extensions)
{
    ssh::PacketWriter fields;
    fields.u32(version);
    for (const auto &[name, value] : extensions)
        fields.string(name).string(value);
    // VERSION carries no request id, hence nullopt; each extension is written as a name string
    // followed by a data string.
    return fields.frame(ssh::sftp::kVersion, std::nullopt);
}

// ---- sshd ----------------------------------------------------------------------

SshdPeer::SshdPeer()
{
    const passwd *pw = ::getpwuid(::geteuid());
    // This user is the one that AllowUsers admits in the generated config; if the lookup fails,
    // the name stays empty.
    m_user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

namespace {

// Scans /proc for processes whose parent is `parent`, skipping entries that are not numbers and
// processes whose stat file cannot be opened, such as one that ended during the scan.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid ...": the name may hold blanks, so read after its ")".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // After the name's ")", fields[0] is the state and fields[1] the parent id.
        if (fields.size() > 1 && fields[1].toInt() == parent)
            children.push_back(pid);
    }
    return children;
}

} // namespace

void SshdPeer::killSessions() { signalSessions(SIGKILL); }

void SshdPeer::signalSessions(int signal)
{
    // Collects the whole tree below sshd before sending any signal, so killing a parent first
    // cannot cut its children off from the walk; sshd itself is not signalled.
    std::vector<pid_t> todo = childrenOf(m_peer.pid());
    std::vector<pid_t> all;
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        all.push_back(pid);
        for (const pid_t child : childrenOf(pid))
            todo.push_back(child);
    }
    for (const pid_t pid : all)
        ::kill(pid, signal);
}

QString SshdPeer::privateKeyFile() const { return dir() + QStringLiteral("/user_key"); }

bool SshdPeer::run(const QString &program, const QStringList &args)
{
    QByteArray output;
    if (PeerProcess::runToEnd(program, args, &output) != 0) {
        m_error = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(output);
        return false;
    }
    return true;
}

bool SshdPeer::replaceHostKey()
{
    // Removing both files first keeps ssh-keygen from asking whether to overwrite them; the empty
    // -N gives a key without a passphrase.
    QFile::remove(dir() + QStringLiteral("/host_key"));
    QFile::remove(dir() + QStringLiteral("/host_key.pub"));
    return run(QStringLiteral("ssh-keygen"),
        { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
            QStringLiteral("-f"), dir() + QStringLiteral("/host_key") });
}

bool SshdPeer::start()
{
    const QString sshd = QStringLiteral("/usr/sbin/sshd");
    if (!QFile::exists(sshd) || !QFile::exists(QString::fromLatin1(kSftpServerProgram))) {
        m_error = QStringLiteral("sshd or sftp-server missing");
        return false;
    }
    // The host key is made once and kept across starts, so a restart presents the same key unless
    // replaceHostKey() ran before it.
    if (!QFile::exists(dir() + QStringLiteral("/host_key")) && !replaceHostKey())
        return false;
    if (!QFile::exists(privateKeyFile())) {
        if (!run(QStringLiteral("ssh-keygen"),
                { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                    QString(), QStringLiteral("-f"), privateKeyFile() }))
            return false;
        // The user's public key becomes the only entry in authorized_keys.
        QFile::copy(privateKeyFile() + QStringLiteral(".pub"), dir() + QStringLiteral("/authorized_keys"));
    }
    // sshd started by root wants its privilege-separation folder (the package's
    // service unit makes it; no service runs here).
    if (::geteuid() == 0)
        ::mkdir("/run/sshd", 0755);
    // A port from an earlier start is kept, so a restart listens on the same port.
    if (m_port == 0)
        m_port = PeerProcess::freePort();
    QFile config(dir() + QStringLiteral("/sshd_config"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // %2 is dir(), %3 the current user and %4 the sftp-server path; StrictModes no lets sshd
    // accept key files in a folder with loose permissions.
    const QString text = QStringLiteral("Port %1\n"
                                        "ListenAddress 127.0.0.1\n"
                                        "HostKey %2/host_key\n"
                                        "PidFile %2/sshd.pid\n"
                                        "AuthorizedKeysFile %2/authorized_keys\n"
                                        "StrictModes no\n"
                                        "UsePAM no\n"
                                        "PasswordAuthentication yes\n"
                                        "KbdInteractiveAuthentication no\n"
                                        "PermitRootLogin prohibit-password\n"
                                        "AllowUsers %3\n"
                                        "Subsystem sftp %4\n")
                             .arg(m_port)
                             .arg(dir(), m_user, QString::fromLatin1(kSftpServerProgram));
    config.write(text.toUtf8());
    config.close();
    // -D keeps sshd in the foreground, so it stays the process that m_peer started, and -e sends
    // its log to stderr instead of syslog.
    if (!m_peer.start(sshd, { QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config.fileName() })) {
        m_error = QStringLiteral("sshd did not start");
        return false;
    }
    if (!m_peer.waitForPort(m_port)) {
        m_error = QStringLiteral("sshd did not listen: ") + QString::fromLocal8Bit(m_peer.output());
        return false;
    }
    return true;
}

} // namespace travesko::test
