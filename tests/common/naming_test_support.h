#pragma once
// Small helpers shared by the placeholder, renaming and MP3 tag tests.

#include "common/logs/debug_trace.h"

#include <QString>

#include <memory>
#include <ostream>

// Failure messages show the text, not its code units.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace travesko::test {

// Collects the debug trace while it lives.
struct CaptureScope {
    std::shared_ptr<CaptureDebugSink> sink = std::make_shared<CaptureDebugSink>();
    CaptureScope() { setDebugSink(sink); }
    ~CaptureScope() { setDebugSink(nullptr); }
};

inline QString s(const char *text) { return QString::fromUtf8(text); }

} // namespace travesko::test
