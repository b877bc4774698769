// The real Travesko program, copied into a folder of its own with its
// settings beside it, run offscreen: "/RUNONCE /RULEID:2" with two enabled
// folder rules delivers only rule 2's files and ends by itself with status 0;
// SIGTERM, SIGINT and SIGHUP end it as its Exit does.

#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstring>
#include <string>

namespace travesko {
namespace {

QStringList filesIn(const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

// The program and its language files in `dir`; answers the program's path.
QString installProgram(const QString &dir)
{
    const QString program = dir + QStringLiteral("/Travesko");
    EXPECT_TRUE(QFile::copy(QStringLiteral(TRAVESKO_DESKTOP_BINARY), program));
    for (const char *language : { "English.xml", "Deutsch.xml" })
        EXPECT_TRUE(QFile::copy(QStringLiteral(TRAVESKO_LANGUAGE_DIR "/") + QString::fromLatin1(language),
            dir + u'/' + QString::fromLatin1(language)));
    return program;
}

// Starts `program` offscreen with its temporary and runtime folders in `runtime`.
bool startOffscreen(
    test::PeerProcess &travesko, const QString &program, const QString &runtime, const QStringList &arguments = {})
{
    qputenv("TMPDIR", QFile::encodeName(runtime));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool started = travesko.start(program, arguments);
    qunsetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    return started;
}

// The settings file as text, whichever encoding it was saved in.
QString settingsText(const QString &path)
{
    const QByteArray bytes = test::readFile(path);
    if (bytes.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    return QString::fromUtf8(bytes);
}

// Two enabled folder rules that move three files each from in<id> to out<id>.
void writeTwoMovingRules(const QString &dir)
{
    QByteArray ini = "[Options]\r\nQty=2\r\nCyclusTime=1000\r\n";
    for (int id : { 1, 2 }) {
        const QString in = dir + QStringLiteral("/in%1").arg(id);
        const QString out = dir + QStringLiteral("/out%1").arg(id);
        ASSERT_TRUE(QDir().mkpath(in));
        ASSERT_TRUE(QDir().mkpath(out));
        for (int file = 0; file < 3; ++file)
            test::writeFile(in + QStringLiteral("/rule%1-file%2.txt").arg(id).arg(file), "content");
        const QByteArray n = QByteArray::number(id);
        // The rules move ("VidaDi2Function" 0): a delivered file leaves its folder.
        ini += "[FrameVidaDi" + n + "Common]\r\nDisplayName=Rule " + n + "\r\nRegExFileId=" + n
            + "\r\nLogging=1\r\nLogLevel=10\r\n"
              "[FrameVidaDi"
            + n + "Input]\r\nReadDir=" + QFile::encodeName(in)
            + "\r\nVidaDi2Function=0\r\n"
              "[FrameVidaDi"
            + n + "Output]\r\nEnaVidaDi=1\r\nWriteDirListCnt=0\r\nWriteDirList=" + QFile::encodeName(out) + "/;\r\n";
    }
    test::writeFile(dir + QStringLiteral("/Travesko.ini"), ini);
}

// Waits up to a minute for the program to end by itself.
void waitForTheEnd(test::PeerProcess &travesko)
{
    const QDeadlineTimer deadline(60000);
    while (travesko.running() && !deadline.hasExpired())
        QThread::msleep(20);
}

TEST(DesktopProgram, RunOnceDeliversOnlyTheNamedRuleAndEndsByItself)
{
    test::PeerProcess travesko;
    QTemporaryDir runtime; // the program's temporary folder and runtime folder
    ASSERT_TRUE(runtime.isValid());
    const QString dir = travesko.dir();
    const QString program = installProgram(dir);
    writeTwoMovingRules(dir);

    ASSERT_TRUE(
        startOffscreen(travesko, program, runtime.path(), { QStringLiteral("/RUNONCE"), QStringLiteral("/RULEID:2") }));

    // No one closes it: it ends when the scan has.
    waitForTheEnd(travesko);
    ASSERT_FALSE(travesko.running()) << travesko.output().constData();
    EXPECT_EQ(travesko.stop(), 0) << travesko.output().constData();

    const QStringList expected
        = { QStringLiteral("rule2-file0.txt"), QStringLiteral("rule2-file1.txt"), QStringLiteral("rule2-file2.txt") };
    const auto files = [&](const char *folder) {
        return filesIn(dir + u'/' + QString::fromLatin1(folder)).join(QLatin1Char(' ')).toStdString();
    };
    EXPECT_EQ(files("out2"), expected.join(QLatin1Char(' ')).toStdString());
    EXPECT_EQ(files("in2"), "");
    EXPECT_EQ(files("out1"), "");
    EXPECT_EQ(filesIn(dir + QStringLiteral("/in1")).size(), 3);
    // Nothing went wrong that only the exception log would tell.
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/Travesko.log")))
        << test::readFile(dir + QStringLiteral("/Travesko.log")).constData();
}

// A rule whose "On Scan" script does not compile (an undeclared variable)
// is left at that step with the compiler's message; the run goes on with the
// other rule and the program ends by itself with status 0. The optimised build
// once ended here in std::terminate (status 134): the compiler's error lost
// its way to its handler (cmake/CommonConfig.cmake).
TEST(DesktopProgram, RunOnceGoesOnPastAScriptThatDoesNotCompile)
{
    test::PeerProcess travesko;
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString dir = travesko.dir();
    const QString program = installProgram(dir);
    writeTwoMovingRules(dir);
    test::writeFile(dir + QStringLiteral("/Travesko.psc"),
        "[FrameVidaDi1PSC]\r\nEnaOnScan=1\r\n"
        "[FrameVidaDi1PSCOnScan]\r\nCount=3\r\nItem0=Begin\r\nItem1=  x := 1;\r\nItem2=End.\r\n");

    ASSERT_TRUE(startOffscreen(travesko, program, runtime.path(),
        { QStringLiteral("/RUNONCE"), QStringLiteral("/RULEID:1"), QStringLiteral("/RULEID:2") }));
    waitForTheEnd(travesko);
    ASSERT_FALSE(travesko.running()) << travesko.output().constData();
    EXPECT_EQ(travesko.stop(), 0) << travesko.output().constData();
    EXPECT_EQ(filesIn(dir + QStringLiteral("/out2")).size(), 3);
    EXPECT_EQ(filesIn(dir + QStringLiteral("/in1")).size(), 3);
    EXPECT_EQ(filesIn(dir + QStringLiteral("/out1")).size(), 0);
}

// A logout (SIGHUP, then SIGTERM), kill or Ctrl+C ends the program as its
// Exit does: the rule log gets its stop tag, the run-time log is saved, the
// window's place is written, and the status is 0.
class DesktopSignalTest : public ::testing::TestWithParam<int> { };

TEST_P(DesktopSignalTest, EndsTheProgramAsItsExitDoes)
{
    test::PeerProcess travesko;
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString dir = travesko.dir();
    const QString program = installProgram(dir);
    const QString in = dir + QStringLiteral("/in");
    const QString out = dir + QStringLiteral("/out");
    ASSERT_TRUE(QDir().mkpath(in) && QDir().mkpath(out));
    test::writeFile(in + QStringLiteral("/a.txt"), "content");
    test::writeFile(dir + QStringLiteral("/Travesko.ini"),
        "[Options]\r\nQty=1\r\nCyclusTime=1000\r\n[FrameVidaDi1Common]\r\nDisplayName=Rule 1\r\nRegExFileId=1\r\n"
        "Logging=1\r\nLogLevel=10\r\nLogName="
            + QFile::encodeName(dir) + "/rule.log\r\nLogStartTag=started here\r\nLogStopTag=stopped here\r\n"
            + "SaveRTLog=1\r\n[FrameVidaDi1Input]\r\nReadDir=" + QFile::encodeName(in)
            + "\r\nVidaDi2Function=0\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\nWriteDirListCnt=0\r\nWriteDirList="
            + QFile::encodeName(out) + "/;\r\n");
    ASSERT_TRUE(startOffscreen(travesko, program, runtime.path()));

    // Running and scanning: the file was delivered.
    const QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(out + QStringLiteral("/a.txt")) && travesko.running() && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(out + QStringLiteral("/a.txt"))) << travesko.output().right(3000).constData();
    ASSERT_FALSE(settingsText(dir + QStringLiteral("/Travesko.ini")).contains(QStringLiteral("[MainForm]")));

    ASSERT_EQ(::kill(travesko.pid(), GetParam()), 0);
    const QDeadlineTimer ending(60000);
    while (travesko.running() && !ending.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(travesko.running());
    EXPECT_EQ(travesko.stop(), 0) << travesko.output().right(3000).constData();

    const QByteArray ruleLog = test::readFile(dir + QStringLiteral("/rule.log"));
    EXPECT_TRUE(ruleLog.contains("started here") && ruleLog.contains("stopped here")) << ruleLog.constData();
    EXPECT_FALSE(test::readFile(dir + QStringLiteral("/RTLog/Travesko.RT1.log")).isEmpty());
    EXPECT_TRUE(settingsText(dir + QStringLiteral("/Travesko.ini")).contains(QStringLiteral("[MainForm]")));
}

INSTANTIATE_TEST_SUITE_P(Signals, DesktopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const ::testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

} // namespace
} // namespace travesko
