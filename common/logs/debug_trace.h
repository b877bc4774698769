#pragma once
// The debug trace: one whole line "Travesko version.dll: " + text per call, sent
// to the current sink when the caller's debug flag is set. The default sink is
// syslog at debug priority under the program's base name; stderr and a capture
// sink (tests) can take its place. Safe to call from any thread.

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace travesko {

inline constexpr char16_t kDebugTracePrefix[] = u"Travesko version.dll: ";

class DebugSink {
public:
    virtual ~DebugSink() = default;
    virtual void write(const QString &line) = 0; // one whole line, prefix included
};

// Writes to syslog(3) at LOG_DEBUG; `ident` is the program's base name.
std::shared_ptr<DebugSink> makeSyslogDebugSink(const QString &ident);
// The programs' sink: syslog when a system log answers at `systemLogSocket`
// (asked once, now), else stderr, so the trace (and the reasons it carries,
// such as a refused settings folder) is never dropped unseen.
std::shared_ptr<DebugSink> makeSystemDebugSink(const QString &ident, const QString &systemLogSocket = {});
// Writes each line and a new-line to stderr.
std::shared_ptr<DebugSink> makeStderrDebugSink();

// Keeps every line, for tests.
class CaptureDebugSink : public DebugSink {
public:
    void write(const QString &line) override;
    QStringList lines() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Replaces the process-wide sink; nullptr discards every line.
void setDebugSink(std::shared_ptr<DebugSink> sink);
std::shared_ptr<DebugSink> debugSink();

// Sends kDebugTracePrefix + text to the sink when `flag` is set; otherwise nothing.
void debugTrace(bool flag, const QString &text);

// The (step, debug) pair that every helper takes, bundled: `trace(words)` sends
// step + words when debug is set.
struct Trace {
    QString step;
    bool debug = false;
    void operator()(const QString &words) const
    {
        if (debug)
            debugTrace(true, step + words);
    }
};

} // namespace travesko
