#pragma once
// Peers for the SFTP client's tests: OpenSSH's sftp-server spoken to over
// pipes (no SSH), a scripted peer that answers each request by a function of
// the test, and an sshd of the test's own on 127.0.0.1.

#include "platform/ssh/sftp_transport.h"
#include "platform/ssh/sftp_wire.h"
#include "tests/support/peer_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace travesko::test {

inline constexpr char kSftpServerProgram[] = "/usr/lib/openssh/sftp-server";

// sftp-server as a child with its stdin and stdout on pipes; stopped by its pid.
class PipeSftpTransport final : public ssh::SftpTransport {
public:
    // `args` go to sftp-server ("-R": read-only, every change refused).
    static std::unique_ptr<PipeSftpTransport> start(const QString &workDir, const QStringList &args = {});
    ~PipeSftpTransport() override;

    Status send(QByteArrayView data) override;
    Result<std::size_t> receive(char *buffer, std::size_t size, int timeoutMs) override;
    void close() override;
    bool isOpen() const override { return m_in >= 0; }

    // Ends the server at once (SIGKILL), as a peer that dies.
    void killServer();
    pid_t pid() const { return m_pid; }

private:
    PipeSftpTransport() = default;
    void reap();
    int m_in = -1; // we write the server's stdin
    int m_out = -1; // we read its stdout
    pid_t m_pid = -1;
};

// Records each request and answers it by `respond`, which gets the request and
// gives the bytes the peer sends back (any number of packets, or nothing).
class ScriptedSftpTransport final : public ssh::SftpTransport {
public:
    using Responder = std::function<QByteArray(const ssh::SftpPacket &request)>;
    explicit ScriptedSftpTransport(Responder respond)
        : m_respond(std::move(respond))
    {
    }

    Status send(QByteArrayView data) override;
    Result<std::size_t> receive(char *buffer, std::size_t size, int timeoutMs) override;
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }

    // Every request as it was sent (INIT has id 0), shared so a test keeps it
    // after the client took the transport.
    std::shared_ptr<std::vector<ssh::SftpPacket>> requests = std::make_shared<std::vector<ssh::SftpPacket>>();
    std::shared_ptr<QByteArray> rawSent = std::make_shared<QByteArray>();
    // The round trips a distant peer would cost: the answers to what was sent
    // reach the client only once it waits with nothing left to read, and each
    // such wait is one round trip (requests sent together share one).
    std::shared_ptr<int> roundTrips = std::make_shared<int>(0);
    // The smallest count the client asked to receive at once.
    std::shared_ptr<std::size_t> smallestAsk = std::make_shared<std::size_t>(std::numeric_limits<std::size_t>::max());

private:
    Responder m_respond;
    QByteArray m_onTheWay; // answered, not yet arrived
    QByteArray m_toClient;
    QByteArray m_fromClient;
    bool m_open = true;
};

// Reply builders for scripted peers.
QByteArray sftpReply(std::uint8_t type, std::uint32_t id, const ssh::PacketWriter &fields);
QByteArray statusReply(std::uint32_t id, std::uint32_t code, const QByteArray &message = {});
QByteArray handleReply(std::uint32_t id, const QByteArray &handle);
QByteArray versionReply(std::uint32_t version, const std::vector<std::pair<QByteArray, QByteArray>> &extensions = {});

// An OpenSSH sshd on 127.0.0.1 with its own host key, config and
// authorized_keys in a temporary folder, for the current user, stopped by pid.
class SshdPeer {
public:
    SshdPeer();
    // False (with the reason in error()) when sshd cannot run here. A second
    // start keeps the port of the first.
    bool start();
    void stop() { m_peer.stop(); }
    // A new host key (the next start() shows a changed key).
    bool replaceHostKey();
    quint16 port() const { return m_port; }
    QString user() const { return m_user; }
    QString privateKeyFile() const;
    QString dir() const { return m_peer.dir(); }
    QString error() const { return m_error; }
    PeerProcess &process() { return m_peer; }
    // Kills (SIGKILL) every process below sshd's listener: the sessions and
    // their sftp-servers die, as with a server that goes away mid-transfer.
    void killSessions();
    // Sends `signal` to every process below sshd's listener (SIGSTOP: a server
    // that stops answering; SIGCONT: it goes on).
    void signalSessions(int signal);

private:
    bool run(const QString &program, const QStringList &args);
    PeerProcess m_peer;
    quint16 m_port = 0;
    QString m_user;
    QString m_error;
};

} // namespace travesko::test
