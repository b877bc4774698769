// The real service program's outputs and control, watched from the outside:
// date sub-folders, checksum side files and the file memory across restarts,
// a copy that fails midway and is retried, a missing source folder, and
// pause and continue. As in test_service_scenarios.cpp, nothing here asserts
// a duration; a wait that runs out is the failure.

#include "tests/service/service_program_fixture.h"
#include "tests/service/service_scenario_fixture.h"
#include "tests/support/print_qstring.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <string>

#include <sys/resource.h>

namespace travesko {
namespace {

using test::encoded;
using test::fileNames;
using test::filesBelow;
using test::makeFile;
using test::ServiceScenarioTest;
using test::sha256Of;
using test::waitUntil;

// ---- 9. date sub-folders, a checksum side file, the file memory

TEST_F(ServiceScenarioTest, DateFoldersChecksumSideFileAndFileMemory)
{
    const QString in1 = folder(QStringLiteral("in1"));
    const QString out1 = folder(QStringLiteral("out1"));
    const QString in2 = folder(QStringLiteral("in2"));
    const QString out2 = folder(QStringLiteral("out2"));
    makeFile(in1 + QStringLiteral("/report one.txt"), 5000, 11);
    makeFile(in2 + QStringLiteral("/once.txt"), 300, 12);
    // Inputs that bring their checksums along, one of them wrong: the good
    // one in the form sha256sum writes.
    const QString in3 = folder(QStringLiteral("in3"));
    const QString out3 = folder(QStringLiteral("out3"));
    makeFile(in3 + QStringLiteral("/good.bin"), 4000, 14);
    makeFile(in3 + QStringLiteral("/bad.bin"), 4000, 15);
    test::writeFile(
        in3 + QStringLiteral("/good.bin.sha256"), sha256Of(in3 + QStringLiteral("/good.bin")) + "  good.bin\n");
    test::writeFile(in3 + QStringLiteral("/bad.bin.sha256"), QByteArray(64, '0') + '\n');
    // Sub-folders named by the file: a name whose first two characters are
    // ".." must not lead out of the destination.
    const QString in4 = folder(QStringLiteral("in4"));
    const QString guard = folder(QStringLiteral("guard"));
    const QString out4 = folder(QStringLiteral("guard/out4"));
    makeFile(in4 + QStringLiteral("/ab.txt"), 10, 16);
    makeFile(in4 + QStringLiteral("/..evil.txt"), 10, 17);
    const QDate dayBefore = QDate::currentDate();
    writeSettings(150,
        {
            { .name = QStringLiteral("Dated"),
                .source = in1,
                .destinations = { out1 },
                .function = 1,
                .output = { "SubDir=1", "OutputDirSetup=%SD:yyyy/%SD:mm/%SD:dd", "VerifyFile=1", "VerifyFileAlg=1",
                    "VerifyFileDestination=1", "FailIfExist=7" } },
            { .name = QStringLiteral("Remembering"),
                .source = in2,
                .destinations = { out2 },
                .function = 1,
                .common = { "LogLevel=10" },
                .input = { "FileMem=1" } },
            { .name = QStringLiteral("Checked"),
                .source = in3,
                .destinations = { out3 },
                .input = { "ReadExcl=*.sha256" },
                .output = { "VerifyFile=1", "VerifyFileAlg=1", "VerifyFileSource=1", "VerifyFileDOF=1" } },
            { .name = QStringLiteral("Named"),
                .source = in4,
                .destinations = { out4 },
                .output = { "SubDir=1", "OutputDirSetup=%FN:1-2" } },
        });
    ASSERT_TRUE(startService());

    // The copy lands in a folder of today's date, with its checksum beside it.
    QString dated;
    EXPECT_TRUE(waitUntil([&] {
        for (const QDate &day : { dayBefore, QDate::currentDate() }) {
            const QString candidate = out1 + day.toString(QStringLiteral("/yyyy/MM/dd"));
            if (QFileInfo::exists(candidate + QStringLiteral("/report one.txt.sha256")))
                dated = candidate;
        }
        return !dated.isEmpty();
    })) << qPrintable(filesBelow(out1).join(u'|'))
        << ruleLog(1).constData();
    if (!dated.isEmpty()) {
        const QString copy = dated + QStringLiteral("/report one.txt");
        const QByteArray sum = sha256Of(in1 + QStringLiteral("/report one.txt"));
        EXPECT_EQ(sha256Of(copy), sum);
        EXPECT_EQ(test::readFile(copy + QStringLiteral(".sha256")).trimmed().toLower(), sum);
        EXPECT_TRUE(waitForLog(1,
            "[Win32Verify] SHA256 Checksum Successful between " + encoded(in1) + "/report one.txt and "
                + encoded(copy)))
            << ruleLog(1).constData();
    }

    // Verified against the side files the inputs brought: the good one moves,
    // the copy of the bad one is deleted and its input stays.
    const QByteArray good = encoded(in3) + "/good.bin and " + encoded(out3) + "/good.bin";
    EXPECT_TRUE(waitForLog(3, "[Win32Verify] SHA256 Checksum Successful between " + good)) << ruleLog(3).constData();
    EXPECT_TRUE(waitForLog(3,
        "[Win32Verify] SHA256 Checksum Error between " + encoded(in3) + "/bad.bin and " + encoded(out3) + "/bad.bin"))
        << ruleLog(3).constData();
    EXPECT_TRUE(waitForLog(3, "[Win32Verify] Delete Output File" + encoded(out3) + "/bad.bin Successful"))
        << ruleLog(3).constData();
    EXPECT_TRUE(waitUntil([&] { return !fileNames(in3).contains(QStringLiteral("good.bin")); }));
    EXPECT_TRUE(fileNames(in3).contains(QStringLiteral("bad.bin")));
    EXPECT_TRUE(fileNames(out3).contains(QStringLiteral("good.bin")));

    EXPECT_TRUE(waitUntil([&] { return fileNames(in4) == QStringList { QStringLiteral("..evil.txt") }; }))
        << ruleLog(4).constData();
    EXPECT_TRUE(waitForLog(4, "[Win32] Move Error " + encoded(in4) + "/..evil.txt")) << ruleLog(4).constData();
    EXPECT_EQ(filesBelow(guard), QStringList { QStringLiteral("out4/ab/ab.txt") });

    // Copied once; gone from the destination, it is not copied again.
    ASSERT_TRUE(waitUntil([&] { return fileNames(out2) == QStringList { QStringLiteral("once.txt") }; }))
        << ruleLog(2).constData();
    ASSERT_TRUE(waitForLog(2, " Step 13: Add to File Memory")) << ruleLog(2).constData();
    ASSERT_TRUE(QFile::remove(out2 + QStringLiteral("/once.txt")));
    const auto severalScans = [&] {
        const qsizetype scans = ruleLog(2).count(" Step 3f: Check File Memory");
        return waitUntil([&] { return ruleLog(2).count(" Step 3f: Check File Memory") >= scans + 3; });
    };
    EXPECT_TRUE(severalScans()) << ruleLog(2).constData();
    // A new file still goes.
    makeFile(in2 + QStringLiteral("/second.txt"), 200, 13);
    EXPECT_TRUE(waitUntil([&] { return fileNames(out2) == QStringList { QStringLiteral("second.txt") }; }))
        << ruleLog(2).constData();
    // The memory outlives the program.
    stopService();
    ASSERT_TRUE(startService());
    EXPECT_TRUE(severalScans()) << ruleLog(2).constData();
    EXPECT_EQ(fileNames(out2), QStringList { QStringLiteral("second.txt") });
    EXPECT_EQ(ruleLog(2).count(QByteArray("[Win32] Copied " + encoded(in2) + "/once.txt to ")), 1)
        << ruleLog(2).constData();
    stopService();
}

// ---- a copy that fails midway

TEST_F(ServiceScenarioTest, ACopyPastTheFileSizeLimitFailsCleanlyAndIsRetried)
{
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    makeFile(in + QStringLiteral("/big.bin"), 300 * 1024, 1);
    makeFile(in + QStringLiteral("/small.txt"), 100, 2);
    writeSettings(100,
        { { .name = QStringLiteral("Limited"),
            .source = in,
            .destinations = { out },
            .common = { "LogLevel=2" },
            .output = { "Retries=2", "RetriesTime=1" } } });
    // The program runs with files limited to 200 KiB (its logs stay far below).
    struct rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 200 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool started = start();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_TRUE(started) << service.output().constData();

    const QByteArray big = encoded(in) + "/big.bin";
    // Three attempts, then the error; the next scan tries again.
    EXPECT_TRUE(waitForLog(1, "[Win32] Move Error, retry 1 after 1 seconds")) << ruleLog(1).constData();
    EXPECT_TRUE(waitForLog(1, "[Win32] Move Error, retry 2 after 1 seconds")) << ruleLog(1).constData();
    EXPECT_TRUE(waitForLog(1, "[Win32] Move Error " + big + " to " + encoded(out) + "/big.bin;307200"))
        << ruleLog(1).constData();
    EXPECT_TRUE(waitUntil([&] { return ruleLog(1).count(QByteArray("[Win32] Move " + big)) >= 4; }))
        << ruleLog(1).constData();
    EXPECT_TRUE(service.running()) << service.output().constData();
    EXPECT_EQ(QFileInfo(in + QStringLiteral("/big.bin")).size(), 300 * 1024);
    EXPECT_TRUE(waitUntil([&] { return fileNames(in) == QStringList { QStringLiteral("big.bin") }; }));
    // Nothing half written, under the final name or any other.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("small.txt") });
    stopService();
}

// ---- 10. a missing source folder; pause and continue

// Pause and continue through the control socket, or by SIGUSR1 and SIGUSR2.
class PauseTest : public ServiceScenarioTest, public ::testing::WithParamInterface<bool> {
protected:
    void pause() { toggle(SIGUSR1, QStringLiteral("pause"), QStringLiteral("paused"), "Paused"); }
    void resume() { toggle(SIGUSR2, QStringLiteral("continue"), QStringLiteral("running"), "Continued"); }

private:
    void toggle(int signalNumber, const QString &verb, const QString &answer, const char *event)
    {
        const qsizetype before = service.output().count(eventText(event));
        if (GetParam())
            ASSERT_EQ(::kill(service.pid(), signalNumber), 0);
        else
            EXPECT_EQ(command(verb), answer);
        EXPECT_TRUE(waitUntil([&] { return service.output().count(eventText(event)) > before; }));
    }
};

TEST_P(PauseTest, AMissingSourceStopsNoOtherRuleAndPauseLetsTheScanEnd)
{
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    const QString marks = folder(QStringLiteral("marks"));
    // The command of each file marks that its scan runs, then holds the scan
    // until the test releases it.
    const QString gate = service.dir() + QStringLiteral("/gate.sh");
    test::writeFile(gate,
        "#!/bin/sh\ntouch \"" + encoded(marks) + "/started-$1\"\nwhile [ ! -e \"" + encoded(marks)
            + "/release\" ]; do sleep 0.02; done\n");
    ASSERT_TRUE(QFile::setPermissions(gate, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    makeFile(in + QStringLiteral("/first.txt"), 100, 1);
    writeSettings(150,
        {
            { .name = QStringLiteral("Missing"),
                .source = service.dir() + QStringLiteral("/nowhere"),
                .destinations = { out },
                .common = { "UseMRChangeNotify=1" } },
            { .name = QStringLiteral("Present"),
                .source = in,
                .destinations = { out },
                .input = { "InputExecute=1", "InputWait=1", "InputCommand=" + encoded(gate), "InputParameters=%FN" } },
        });
    ASSERT_TRUE(startService());
    EXPECT_TRUE(service.waitForOutput("Scanning On error. Rule: Missing Error: Invalid or empty path ("))
        << service.output().constData();

    // A scan of the other rule runs: pause while it waits in its command.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(marks + QStringLiteral("/started-first.txt")); }))
        << ruleLog(2).constData();
    pause();
    makeFile(in + QStringLiteral("/second.txt"), 100, 2);
    test::writeFile(marks + QStringLiteral("/release"), QByteArray());
    // The running scan ends its work.
    EXPECT_TRUE(waitUntil([&] { return fileNames(out).contains(QStringLiteral("first.txt")); }))
        << ruleLog(2).constData();
    // No new scan while paused (bounded watch for a violation).
    EXPECT_FALSE(waitUntil(
        [&] {
            return QFileInfo::exists(marks + QStringLiteral("/started-second.txt"))
                || fileNames(out).contains(QStringLiteral("second.txt"));
        },
        1500));
    EXPECT_EQ(command(QStringLiteral("state")), QStringLiteral("paused"));

    resume();
    EXPECT_EQ(command(QStringLiteral("state")), QStringLiteral("running"));
    EXPECT_TRUE(waitUntil([&] { return fileNames(out).contains(QStringLiteral("second.txt")); }))
        << ruleLog(2).constData();
    EXPECT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); }));
    EXPECT_TRUE(ruleLog(1).contains("Missing Scanning On error: Invalid or empty path (")) << ruleLog(1).constData();
    stopService();
}

INSTANTIATE_TEST_SUITE_P(By, PauseTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return std::string(info.param ? "Signals" : "ControlSocket"); });

} // namespace
} // namespace travesko
