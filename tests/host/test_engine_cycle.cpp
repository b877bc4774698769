// The common cycle over loaded rules: every tick scans each due rule (its
// file is moved), a rule scans again on the next tick, and the termination
// after a tick returns only with every rule's jobs ended.

#include "host/main_loop.h"
#include "tests/host/engine_startup.h"

#include "engine/rule/rule.h"
#include "engine/scan/rule_runtime.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <thread>

namespace travesko {
namespace {

using namespace std::chrono_literals;

// Turns a UTF-8 literal into a QString so the settings text below can keep non-ASCII characters
// without extra escaping.
QString S(const char *text) { return QString::fromUtf8(text); }

// Polls `done` every 5 ms and returns true as soon as it holds. After 60 s it gives up and returns
// false, so a stuck engine fails the expectation instead of hanging the test run.
bool WaitFor(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Used as the Qty and as RegExLastId, and each rule i gets RegExFileId i. Every rule therefore
// already has its number and the last id matches the highest one.
constexpr int kRules = 3;

class EngineCycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        QString body = S("[Options]\r\nUnicodeIniFile=1\r\nQty=%1\r\nRegExLastId=%1\r\n").arg(kRules);
        for (int i = 1; i <= kRules; ++i) {
            ASSERT_TRUE(QDir().mkpath(input(i)));
            ASSERT_TRUE(QDir().mkpath(output(i)));
            // Rule i reads from in/i and writes to out/i, with a single write-folder entry ending
            // in ';'. EnaVidaDi=1 in its Output section enables it.
            body += S("[FrameVidaDi%1Common]\r\nRegExFileId=%1\r\nDisplayName=Rule %1\r\n"
                      "[FrameVidaDi%1Input]\r\nReadDir=%2\r\nVidaDi2Function=0\r\n"
                      "[FrameVidaDi%1Output]\r\nEnaVidaDi=1\r\nWriteDirListCnt=0\r\nWriteDirList=%3/;\r\n")
                        .arg(i)
                        .arg(input(i), output(i));
        }
        // Writes prog/Mover.ini as UTF-16 with its mark and runs the service start-up over it. All
        // kRules rules must come back loaded.
        const Status started = engine.start(root, body);
        ASSERT_TRUE(started.ok()) << qPrintable(started.error().message);
        ASSERT_EQ(engine.core->Rules().size(), std::size_t(kRules));
        loop = std::make_unique<MainLoop>(engine.globals);
        std::vector<HostRule *> loopRules;
        loopRules.reserve(kRules);
        // The loop gets plain pointers in the core's order while the rules stay in `engine.core`.
        // The core must therefore stay alive while the loop may still use them.
        for (int position = 0; position < kRules; ++position)
            loopRules.push_back(&engineRuleAt(*engine.core, position));
        loop->setRules(std::move(loopRules));
        // Arms every rule, but no test waits for the timer; each one drives ticks by calling
        // tmrCyclusTimer itself.
        loop->setScanning(MainLoop::Scanning::On);
    }

    void TearDown() override
    {
        if (loop) {
            // Ends any job still running before the rule list is dropped, so no job keeps working
            // on the temporary folder after the test.
            loop->terminateRuleThreads(TerminationPolicy::Service());
            loop->clearRules();
        }
    }

    QString input(int rule) const { return root.filePath(S("in/%1").arg(rule)); }
    QString output(int rule) const { return root.filePath(S("out/%1").arg(rule)); }

    // True only when the file opens and all 4 bytes are written.
    static bool put(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("data") == 4;
    }

    // Every rule's input holds `name`.
    void putEverywhere(const QString &name)
    {
        for (int i = 1; i <= kRules; ++i)
            ASSERT_TRUE(put(input(i) + u'/' + name));
    }

    // Requires the file in every output and gone from every input, so a copy that leaves the
    // source behind does not count.
    bool movedEverywhere(const QString &name) const
    {
        for (int i = 1; i <= kRules; ++i)
            if (!QFile::exists(output(i) + u'/' + name) || QFile::exists(input(i) + u'/' + name))
                return false;
        return true;
    }

    // Asks each rule's runtime for both its source and its destination job; either one still
    // running counts.
    bool anyJobRunning() const
    {
        for (int position = 0; position < kRules; ++position) {
            engine::RuleRuntime &runtime = engineRuleAt(*engine.core, position).runtime();
            if (runtime.sourceRunning() || runtime.destinationRunning())
                return true;
        }
        return false;
    }

    // Members are destroyed in reverse order: `loop` first, then `engine` with its rules, and the
    // temporary folder last.
    QTemporaryDir root;
    test::EngineStartup engine;
    std::unique_ptr<MainLoop> loop;
};

TEST_F(EngineCycleTest, EachTickScansEveryDueRule)
{
    putEverywhere(S("first.txt"));
    loop->tmrCyclusTimer();
    EXPECT_TRUE(WaitFor([&] { return movedEverywhere(S("first.txt")); }));
    // The rules are free again and the next tick scans each once more.
    ASSERT_TRUE(WaitFor([&] { return !anyJobRunning(); }));
    putEverywhere(S("second.txt"));
    loop->tmrCyclusTimer();
    EXPECT_TRUE(WaitFor([&] { return movedEverywhere(S("second.txt")); }));
}

TEST_F(EngineCycleTest, TerminationAfterATickEndsEveryJob)
{
    putEverywhere(S("file.txt"));
    loop->tmrCyclusTimer();
    // The tick's scans are claimed when it returns: the termination sees and
    // waits for them, however far they have got.
    loop->stopCycle();
    loop->terminateRuleThreads(TerminationPolicy::Service());
    // Checked at once, without WaitFor, because terminateRuleThreads must return only after every
    // job has ended.
    EXPECT_FALSE(anyJobRunning());
}

} // namespace
} // namespace travesko
