#pragma once
// Named limits in one place: every growable buffer gets its maximum from here.

#include <cstddef>

namespace travesko::limits {

inline constexpr std::size_t kMaxLineLength = 8192; // one protocol or ini line
inline constexpr std::size_t kMaxIniFileSize = 64u << 20; // settings files read whole
inline constexpr std::size_t kMaxRunTimeLogFileSize = 64u << 20;
inline constexpr int kMaxWalkDepth = 256; // recursive folder walks
inline constexpr int kMaxRules = 1000;

// Network connections (platform/net).
inline constexpr std::size_t kMaxReplyLines = 4096; // lines of one multi-line protocol reply
inline constexpr std::size_t kMaxReplyBytes = 1u << 20; // bytes of one multi-line protocol reply
inline constexpr int kDefaultConnectTimeoutMs = 30000;
inline constexpr int kDefaultReadTimeoutMs = 60000;
inline constexpr int kTlsShutdownTimeoutMs = 2000; // waiting for the peer's close_notify
inline constexpr std::size_t kMaxKnownCertificatesFileSize = 1u << 20;

// Remote-control protocol (servers/remote_control, remote_client).
inline constexpr std::size_t kMaxRemoteControlClientLine = 8192; // a client's line at the server
inline constexpr std::size_t kMaxRemoteControlServerLine = 16 + 65535 + 2; // a server's line at the client
inline constexpr long long kMaxRemoteControlPendingBytes = 4LL << 20; // unsent bytes per client before it is dropped
inline constexpr int kRemoteControlLoginTimeoutMs = 10000; // a connection that has not logged in is closed
inline constexpr int kRemoteControlFailedLoginDelayMs = 1000; // before "login rejected" and the close
inline constexpr int kRemoteControlConnectTimeoutMs = 10000; // the client's connect

} // namespace travesko::limits
