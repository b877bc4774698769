#pragma once
// The SSH-2 side of the SFTP client, through libssh: the session (key
// exchange, the host-key decision, authentication) and one session channel
// that asks for the subsystem "sftp" (RFC 4254 section 6.5). Everything above
// the channel's bytes is ours (sftp_client.h).
//
// Host keys (RFC 4251 section 4.1): the server's key is checked against a
// known-hosts file of the program's own, never ~/.ssh/known_hosts nor the
// user's ssh configuration. The first contact with an endpoint is trusted and
// its key recorded, with its SHA-256 fingerprint told to the log; a different
// key later is refused, and so is a key of another type than the one recorded.
// Without a known-hosts file no connection is made.
//
// Secrets: the password goes to libssh and nowhere else; no error text, log
// line or trace of this file carries it.

#include "platform/ssh/sftp_transport.h"
#include "platform/ssh/ssh_cancel.h"

#include <QString>

#include <functional>
#include <memory>

namespace travesko::ssh {

struct SshLogin {
    QString host;
    quint16 port = 22;
    QString user;
    QString password; // tried when not empty
    QString privateKeyFile; // an OpenSSH private key file (without passphrase); tried first when set
};

struct SshOptions {
    QString knownHostsFile; // required; created with mode 0600 when missing
    int connectTimeoutMs = 30000; // TCP connect, key exchange and login; also each blocked write
    // Receives the first-use line (the recorded fingerprint) and the refusal
    // line of a changed key; may be empty.
    std::function<void(const QString &line)> log;
    // Ends the connect and every later wait of the session from another
    // thread (ssh_cancel.h); may be null.
    std::shared_ptr<SshCancel> cancel;
};

class SshChannelTransport final : public SftpTransport {
public:
    // Connects, checks the host key, logs in and opens the "sftp" subsystem.
    static Result<std::unique_ptr<SshChannelTransport>> open(const SshLogin &login, const SshOptions &options);
    ~SshChannelTransport() override;

    Status send(QByteArrayView data) override;
    Result<std::size_t> receive(char *buffer, std::size_t size, int timeoutMs) override;
    void close() override;
    bool isOpen() const override;
    Result<SocketBuffers> growBuffers(int receiveBytes, int sendBytes) override;

    // The SHA-256 fingerprint of the server's host key ("SHA256:" + base64).
    QString hostKeyFingerprint() const { return m_fingerprint; }

    struct Handles;

private:
    SshChannelTransport(std::unique_ptr<Handles> handles, QString endpoint, QString fingerprint);
    Error channelError(const char *what) const;

    std::unique_ptr<Handles> m_handles;
    QString m_endpoint;
    QString m_fingerprint;
};

} // namespace travesko::ssh
