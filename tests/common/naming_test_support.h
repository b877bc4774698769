#pragma once
// Small helpers shared by the placeholder, renaming and MP3 tag tests.

#include "common/logs/debug_trace.h"
#include "tests/support/print_qstring.h"

#include <QString>

#include <memory>
#include <ostream>

namespace travesko::test {

// Collects the debug trace while it lives.
struct CaptureScope {
    std::shared_ptr<CaptureDebugSink> sink = std::make_shared<CaptureDebugSink>();
    CaptureScope() { setDebugSink(sink); }
    ~CaptureScope() { setDebugSink(nullptr); }
};

inline QString s(const char *text) { return QString::fromUtf8(text); }

} // namespace travesko::test
