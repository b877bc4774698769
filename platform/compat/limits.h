#pragma once
// Named limits in one place: every growable buffer gets its maximum from here.

#include <cstddef>

namespace travesko::limits {

inline constexpr std::size_t kMaxLineLength = 8192; // one protocol or ini line
inline constexpr std::size_t kMaxIniFileSize = 64u << 20; // settings files read whole
inline constexpr std::size_t kMaxRunTimeLogFileSize = 64u << 20;
inline constexpr int kMaxWalkDepth = 256; // recursive folder walks
inline constexpr int kMaxRules = 1000;

} // namespace travesko::limits
