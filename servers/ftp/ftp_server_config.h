#pragma once
// What one FTP server runs with: the [FtpSrv] settings as the server uses
// them, plus the limits that are not settings.

#include <QString>

namespace travesko::ftpsrv {

inline constexpr int kMaxFtpSessions = 512; // thread ceiling whatever MaxCon says
// Sessions of one client address at once: one address alone never takes
// every slot from the others, whatever MaxCon says.
inline constexpr int kMaxFtpSessionsPerAddress = 50;
// From the connection to a successful PASS; no command before it extends it,
// so a connection that never logs in holds its slot this long at most.
inline constexpr int kFtpLoginTimeoutMs = 10000;
// The listener's pause when accept fails for want of descriptors or memory:
// the waiting connection keeps the listener readable, so retrying at once
// would spin until a descriptor is freed.
inline constexpr int kFtpAcceptRetryPauseMs = 100;
inline constexpr int kFtpIdleTimeoutMs = 300000; // control connection without a command
inline constexpr int kFtpDataTimeoutMs = 60000; // data connection set-up and each block
inline constexpr int kFtpLoginFailureDelayMs = 1000; // after each failed PASS
inline constexpr int kFtpMaxLoginFailures = 3; // then the connection is closed
inline constexpr int kFtpBlockSize = 64 * 1024; // transfers stream in blocks of this size
inline constexpr int kFtpListenBacklog = 128;
// Command bytes a client may send ahead while a transfer runs: read and kept
// for after it, as only ABOR may cut in (RFC 959 4.1.3). Beyond them the
// control connection is not read until the transfer ends, so TCP's flow
// control makes the client wait and nothing here grows with what it sends;
// a session is not cut off for a keep-alive NOOP now and then in a transfer
// of hours. Room for the longest command line and an ABOR after it.
inline constexpr int kFtpMaxPendingCommandBytes = 8192 + 1024;
// From this size on (a download's remaining bytes, an upload's bytes stored
// so far) a transfer runs under a TransferWatch and blocks in its calls.
// The watch's thread costs about 60 us of CPU when its start and end stay
// on one CPU, but up to a millisecond on 8 busy cores (measured: they
// reach every CPU the process runs on); blocking saves about 30 ms of CPU
// per GiB against polling.
inline constexpr qint64 kFtpWatchedTransferBytes = qint64 { 64 } * 1024 * 1024;

struct FtpServerConfig {
    QString ip = QStringLiteral("0.0.0.0");
    int port = 21; // 0 (tests): any free port, see FtpServer::port()
    int dataPort = 20; // source of active-mode connections, best effort
    int maxCon = 0; // 0: no limit but kMaxFtpSessions
    QString username = QStringLiteral("anonymous");
    QString password; // a secret: never traced or logged
    QString homeDir;
    bool read = true;
    bool write = true;
    bool anonymousLogin = false;
    bool anonymousCheck = true;
    bool compressor = false;
    bool debug = false;
    QString versionText;
    int idleTimeoutMs = kFtpIdleTimeoutMs;
    int loginTimeoutMs = kFtpLoginTimeoutMs;
    int maxSessionsPerAddress = kMaxFtpSessionsPerAddress;
    int dataTimeoutMs = kFtpDataTimeoutMs;
    int loginFailureDelayMs = kFtpLoginFailureDelayMs;
    qint64 watchedTransferBytes = kFtpWatchedTransferBytes;
};

} // namespace travesko::ftpsrv
