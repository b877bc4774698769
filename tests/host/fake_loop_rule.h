#pragma once
// A rule as its host sees it (engine/rule/host_rule.h), with every answer set by
// the test and every call recorded. Its threads "run" on a shared fake clock of waited
// milliseconds: a thread asked to stop ends once `stopsAfterMs` of waiting
// have passed since the request.

#include "engine/rule/host_rule.h"
#include "host/main_loop.h"
#include "platform/compat/result.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

namespace travesko::test {

// Milliseconds the termination passes have waited, shared by the fakes.
struct FakeTime {
    long long waitedMs = 0;
    std::vector<long long> waits;
    WaitFunction wait()
    {
        return [this](std::chrono::milliseconds duration) {
            waits.push_back(duration.count());
            waitedMs += duration.count();
        };
    }
};

struct FakeThread {
    bool busy = false; // a job runs until it is asked to stop
    long long stopsAfterMs = 0; // after the stop request
    bool terminated = false;
    int terminateCalls = 0;
    long long requestedAt = 0;

    bool running(const FakeTime &time) const
    {
        return busy && (!terminated || time.waitedMs - requestedAt < stopsAfterMs);
    }
    void terminate(const FakeTime &time)
    {
        ++terminateCalls;
        if (busy && !terminated) {
            terminated = true;
            requestedAt = time.waitedMs;
        }
    }
};

class FakeLoopRule : public HostRule {
public:
    FakeLoopRule(QString name, FakeTime &time)
        : name(std::move(name))
        , m_time(time)
    {
    }

    QString name;
    bool debug = false;
    bool enabled = true;
    bool disableScanTime = false;
    bool useMRScanTime = false;
    bool ruleWindowOpen = true;
    bool saveRTLog = false;
    Status armResult; // answer of setScanning(On)
    bool throwOnArm = false;

    int sourceStarts = 0;
    int forcedScans = 0;
    std::vector<RuleScanning> switches;
    QStringList savedSteps;
    QStringList logLines;
    FakeThread source;
    FakeThread destination;

    QString displayName() const override { return name; }
    QString displayNameExt() const override { return name + QStringLiteral(";3"); }
    int regExFileId() const override { return 0; }
    bool Enabled() const override { return enabled; }
    bool vidaDi2Debug() const override { return debug; }
    bool DisableScanTime() const override { return disableScanTime; }
    bool UseMRScanTime() const override { return useMRScanTime; }
    bool RuleWindowOpen() const override { return ruleWindowOpen; }
    void startSourceThread() override { ++sourceStarts; }

    Status setScanning(RuleScanning how) override
    {
        switches.push_back(how);
        if (how != RuleScanning::On)
            return {};
        if (throwOnArm)
            throw std::runtime_error("watch table full");
        return armResult;
    }
    void forceScanAtStart() override { ++forcedScans; }

    bool sourceThreadRunning() const override { return source.running(m_time); }
    bool sourceThreadTerminated() const override { return source.terminated; }
    void terminateSourceThread() override { source.terminate(m_time); }
    bool destinationThreadRunning() const override { return destination.running(m_time); }
    bool destinationThreadTerminated() const override { return destination.terminated; }
    void terminateDestinationThread() override { destination.terminate(m_time); }

    bool SaveRTLog() const override { return saveRTLog; }
    void saveRunTimeLog(const QString &step) override { savedSteps << step; }
    void logResult(const QString &text) override { logLines << text; }

private:
    FakeTime &m_time;
};

} // namespace travesko::test
