#pragma once
// Named limits in one place: every growable buffer gets its maximum from here.

#include <cstddef>
#include <cstdint>

namespace travesko::limits {

inline constexpr std::size_t kMaxLineLength = 8192; // one protocol or ini line
inline constexpr std::size_t kMaxIniFileSize = 64u << 20; // settings files read whole
inline constexpr std::size_t kMaxRunTimeLogFileSize = 64u << 20;
inline constexpr int kMaxWalkDepth = 256; // recursive folder walks
inline constexpr int kMaxRules = 1000;
// Rules' commands started and not waited for that still run (each holds a
// pidfd); beyond it a further one is not started until some have ended.
inline constexpr std::size_t kMaxUnwaitedCommands = 1024;

// Network connections (platform/net).
inline constexpr std::size_t kMaxReplyLines = 4096; // lines of one multi-line protocol reply
inline constexpr std::size_t kMaxReplyBytes = 1u << 20; // bytes of one multi-line protocol reply
inline constexpr int kDefaultConnectTimeoutMs = 30000;
inline constexpr int kDefaultReadTimeoutMs = 60000;
inline constexpr int kTlsShutdownTimeoutMs = 2000; // waiting for the peer's close_notify
inline constexpr std::size_t kMaxKnownCertificatesFileSize = 1u << 20;
inline constexpr std::size_t kMaxListingBytes = 256u << 20; // one FTP LIST/MLSD/NLST answer
inline constexpr int kMaxRemoteScanDepth = 256; // remote sub-folder scans, whatever the rule's depth
inline constexpr std::size_t kMaxTrackedLoginAddresses = 4096; // peer addresses whose refused logins are paced

// SFTP (platform/ssh). A packet's length comes from the server: OpenSSH's
// sftp-server never sends more than 256 KiB, and a DATA reply to our 32 KiB
// READ is far below it; anything longer is refused before it is allocated.
inline constexpr std::size_t kMaxSftpPacketLength = (256u << 10) + 13;
inline constexpr std::size_t kMaxSftpListEntries = 1u << 20; // entries of one directory listing
inline constexpr int kMaxSftpEmptyNameReplies = 64; // NAME replies without entries in a row, in one listing
inline constexpr int kMaxSftpForeignReplies = 1024; // replies to other ids while one reply is awaited
inline constexpr int kSftpRequestsInFlight = 64; // READ/WRITE requests of one transfer
inline constexpr std::size_t kMaxKnownHostsFileSize = 1u << 20;

// Mail (platform/mail).
inline constexpr std::size_t kMaxMailLineLength = 64u << 10; // one line of a retrieved message (RFC 5322 asks 998)
inline constexpr std::int64_t kMaxMailMessageBytes = std::int64_t { 256 }
    << 20; // one message retrieved (spooled to disk) or built
inline constexpr int kMaxMailParts = 1000; // leaf parts of one parsed message
inline constexpr int kMaxMailNesting = 64; // multipart levels of one parsed message
inline constexpr std::int64_t kMaxMailHeaderBytes = 1 << 20; // the header of one part of a message
inline constexpr int kMaxSmtpRecipients = 1000; // RCPT TO of one message
inline constexpr int kMaxPop3Messages = 1000000; // ids of one UIDL listing
inline constexpr int kMaxPop3Reconnects = 3; // sessions reopened in one POP3 scan after a broken one

// The HTTP server (servers/http).
inline constexpr std::size_t kMaxHttpRequestLine = 8192;
inline constexpr std::size_t kMaxHttpHeaderBytes = 16u << 10; // the header section of one request
inline constexpr std::size_t kMaxHttpHeaderLines = 100;
inline constexpr std::size_t kMaxHttpBody = 64u << 10; // the page's forms are a few hundred bytes
inline constexpr int kHttpRequestTimeoutMs = 10000; // a whole request, from the first wait for it
inline constexpr int kHttpWriteTimeoutMs = 30000; // without progress while an answer is sent
inline constexpr int kHttpMaxConnections = 512; // open at once, most of them waiting for a request
inline constexpr int kHttpMaxConnectionsPerAddress = 64;
inline constexpr int kHttpWorkers = 99; // requests answered at once
inline constexpr int kHttpMaxRequestsPerConnection = 100;
inline constexpr int kHttpFailedLoginDelayMs = 1000; // before the 401 of a wrong login, and the close

// Remote-control protocol (servers/remote_control, remote_client).
inline constexpr std::size_t kMaxRemoteControlClientLine = 8192; // a client's line at the server
inline constexpr std::size_t kMaxRemoteControlServerLine = 16 + 65535 + 2; // a server's line at the client
inline constexpr long long kMaxRemoteControlPendingBytes = 4LL << 20; // unsent bytes per client before it is dropped
inline constexpr int kRemoteControlLoginTimeoutMs = 10000; // a connection that has not logged in is closed
inline constexpr int kRemoteControlFailedLoginDelayMs = 1000; // before "login rejected" and the close
inline constexpr int kRemoteControlConnectTimeoutMs = 10000; // the client's connect
inline constexpr int kRemoteControlDefaultMaxConnections = 100; // when the MaxCon setting says 0 (no limit)
inline constexpr int kRemoteControlMaxConnectionsPerAddress = 16; // open connections from one peer address

// Listeners (platform/net): an accept that fails for want of descriptors or
// memory leaves the connection waiting; the listener rests this long instead
// of being woken for it again at once.
inline constexpr int kAcceptShortagePauseMs = 250;

} // namespace travesko::limits
