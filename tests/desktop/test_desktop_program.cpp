// The real Travesko program, copied into a folder of its own with its
// settings beside it, run offscreen: "/RUNONCE /RULEID:2" with two enabled
// folder rules delivers only rule 2's files and ends by itself with status 0.

#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

namespace travesko {
namespace {

QStringList filesIn(const QString &folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

TEST(DesktopProgram, RunOnceDeliversOnlyTheNamedRuleAndEndsByItself)
{
    test::PeerProcess travesko;
    QTemporaryDir runtime; // the program's temporary folder and runtime folder
    ASSERT_TRUE(runtime.isValid());
    const QString dir = travesko.dir();
    const QString program = dir + QStringLiteral("/Travesko");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TRAVESKO_DESKTOP_BINARY), program));
    for (const char *language : { "English.xml", "Deutsch.xml" })
        ASSERT_TRUE(QFile::copy(QStringLiteral(TRAVESKO_LANGUAGE_DIR "/") + QString::fromLatin1(language),
            dir + u'/' + QString::fromLatin1(language)));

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

    qputenv("TMPDIR", QFile::encodeName(runtime.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool started = travesko.start(program, { QStringLiteral("/RUNONCE"), QStringLiteral("/RULEID:2") });
    qunsetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(started);

    // No one closes it: it ends when the scan has.
    const QDeadlineTimer deadline(60000);
    while (travesko.running() && !deadline.hasExpired())
        QThread::msleep(20);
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

} // namespace
} // namespace travesko
