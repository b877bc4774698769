#pragma once
// The security-code prefix: a number computed from a file name and a key, put in
// front of the delivered name ("591.abc"). It is a plain checksum that anyone can
// compute; it tells a receiving program which files were meant for it, and proves
// nothing about where a file came from.

#include "common/logs/debug_trace.h"

#include <QString>

namespace travesko {

// Over the trimmed name: the sum of (1-based position x UTF-16 code x key), plus
// the key, in 32-bit arithmetic that wraps, written as an unsigned decimal. Empty
// for a key of 0 or an empty name. Key 1 and "abc" give "591".
QString getSecurityCode(const QString &name, int key);

// When enabled, the trimmed name is not empty and the key is not 0, name becomes
// the code, "." and the trimmed name.
void addSecCodePrefix(const Trace &trace, bool enabled, int key, QString &name);

} // namespace travesko
