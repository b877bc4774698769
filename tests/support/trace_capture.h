#pragma once
// Routes the debug trace into a capture sink for the lifetime of the object.

#include "common/logs/debug_trace.h"

#include <memory>

namespace travesko::test {

struct TraceCapture {
    std::shared_ptr<CaptureDebugSink> sink = std::make_shared<CaptureDebugSink>();
    TraceCapture() { setDebugSink(sink); }
    ~TraceCapture() { setDebugSink(nullptr); }
    QStringList lines() const { return sink->lines(); }
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;
};

} // namespace travesko::test
