// Scripts in the real service program, from the outside: a stop signal ends
// the service within its stop time whatever a rule's script waits on (a long
// Sleep, a FIFO, an FTP server that never answers), and a script store or
// settings file that other users may write is not obeyed. The bound on the
// stop is the issue's own (15 s), far above what a stop takes and far below
// the waits of the cases (10 min, for ever, 60 s).

#include "tests/service/service_program_fixture.h"
#include "tests/support/silent_listener.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <sys/stat.h>

namespace travesko {
namespace {

using test::ServiceProgramTest;
using test::waitUntil;

class ServiceScriptTest : public ServiceProgramTest {
protected:
    QString folder(const QString &name)
    {
        QString path = service.dir() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }
    QString logPath() const { return service.dir() + QStringLiteral("/Srvrule.log"); }
    QByteArray ruleLog() const { return test::readFile(logPath()); }

    // One rule that scans every half second and runs `script` as its "On Scan" script.
    void writeRule(const QByteArray &script)
    {
        const QString in = folder(QStringLiteral("in"));
        const QString out = folder(QStringLiteral("out"));
        test::writeFile(service.dir() + QStringLiteral("/MoverSrv.ini"),
            "[Options]\r\nQty=1\r\nCyclusTime=500\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\nDisplayName=Scripted\r\n"
            "Logging=1\r\nLogName="
                + QFile::encodeName(service.dir() + QStringLiteral("/rule.log"))
                + "\r\n[FrameVidaDi1Input]\r\nReadDir=" + QFile::encodeName(in)
                + "\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\nWriteDirListCnt=0\r\nWriteDirList="
                + QFile::encodeName(out) + ";\r\n");
        test::writeFile(service.dir() + QStringLiteral("/MoverSrv.psc"),
            "[FrameVidaDi1PSC]\r\nEnaOnScan=1\r\n[FrameVidaDi1PSCOnScan]\r\nCount=1\r\nItem0=" + script + "\r\n");
    }

    // SIGTERM once the log shows `waiting`; the service must have ended, with
    // its ordinary stop, within 15 s.
    void stopWhileWaiting(const QByteArray &waiting)
    {
        ASSERT_TRUE(start()) << service.output().constData();
        ASSERT_TRUE(waitUntil([&] { return ruleLog().contains(waiting); }, 60000))
            << service.output().constData() << ruleLog().constData();
        QThread::msleep(500); // well inside the wait
        QElapsedTimer stopping;
        stopping.start();
        ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
        EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 15000))
            << "still running after " << stopping.elapsed() << " ms\n"
            << ruleLog().constData();
        EXPECT_EQ(service.stop(), 0) << service.output().constData();
        EXPECT_TRUE(service.output().contains(eventText("Stopped"))) << service.output().constData();
    }
};

TEST_F(ServiceScriptTest, SigtermEndsALongSleep)
{
    writeRule("begin psLogWrite(1, 'script sleeps'); Sleep(600000); end.");
    stopWhileWaiting("script sleeps");
}

// Reading a FIFO nobody writes: refused at once, so the script goes on to its sleep.
TEST_F(ServiceScriptTest, AFifoIsRefusedAndSigtermEndsTheScript)
{
    const QString fifo = service.dir() + QStringLiteral("/fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    writeRule("var l: TStringList; begin l := TStringList.Create;"
              " if not psCopyFile('"
        + QFile::encodeName(fifo) + "', '" + QFile::encodeName(fifo)
        + ".copy', False) then psLogWrite(1, 'copy refused');"
          " try l.LoadFromFile('"
        + QFile::encodeName(fifo) + "'); except psLogWrite(1, 'load refused'); end; Sleep(600000); end.");
    stopWhileWaiting("load refused");
    EXPECT_TRUE(ruleLog().contains("copy refused"));
}

// An FTP server that accepts and never greets: the send is cancelled by the stop.
TEST_F(ServiceScriptTest, SigtermEndsASendToASilentFtpServer)
{
    const test::SilentListener server;
    ASSERT_GT(server.port(), 0);
    const QString file = service.dir() + QStringLiteral("/report.txt");
    test::writeFile(file, "report");
    writeRule("begin psLogWrite(1, 'script sends'); psFtpSend('" + QFile::encodeName(file) + "', '127.0.0.1', "
        + QByteArray::number(server.port()) + ", '', '', '', 'report.txt'); end.");
    stopWhileWaiting("script sends");
}

// Another user could have rewritten them: neither the settings nor the
// scripts are obeyed, and the service says which file and why.
TEST_F(ServiceScriptTest, FilesOthersMayWriteAreNotObeyed)
{
    writeRule("begin psLogWrite(1, 'script ran'); end.");
    ASSERT_EQ(::chmod(QFile::encodeName(service.dir() + QStringLiteral("/MoverSrv.psc")).constData(), 0666), 0);
    ASSERT_TRUE(start()) << service.output().constData();
    ASSERT_TRUE(service.waitForOutput("Untrusted file refused. File: " + QFile::encodeName(service.dir())
        + "/MoverSrv.psc Reason: other users may write it (mode 0666)"))
        << service.output().constData();
    QThread::msleep(2000); // scans run meanwhile
    EXPECT_FALSE(ruleLog().contains("script ran")) << ruleLog().constData();
    EXPECT_EQ(command(QStringLiteral("stop")), QStringLiteral("stopping"));
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 20000));
    EXPECT_EQ(service.stop(), 0) << service.output().constData();

    ASSERT_EQ(::chmod(QFile::encodeName(service.dir() + QStringLiteral("/MoverSrv.ini")).constData(), 0666), 0);
    ASSERT_TRUE(start()) << service.output().constData();
    ASSERT_TRUE(service.waitForOutput("Untrusted file refused. File: " + QFile::encodeName(service.dir())
        + "/MoverSrv.ini Reason: other users may write it (mode 0666)"))
        << service.output().constData();
    EXPECT_EQ(command(QStringLiteral("stop")), QStringLiteral("stopping"));
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 20000));
    EXPECT_EQ(service.stop(), 0) << service.output().constData();
    EXPECT_FALSE(ruleLog().contains("script ran")) << ruleLog().constData();
}

// A rule's scheduled events start its scans: an events file others may
// write is not obeyed, and the rule's log says which file and why.
TEST_F(ServiceScriptTest, ScheduledEventsOthersMayWriteAreNotObeyed)
{
    writeRule("begin end.");
    const QString ini = service.dir() + QStringLiteral("/MoverSrv.ini");
    test::writeFile(ini,
        test::readFile(ini).replace("DisplayName=Scripted\r\n", "DisplayName=Scripted\r\nUseMRScheduledEvents=1\r\n"));
    const QString events = service.dir() + QStringLiteral("/MoverSrv.SE1.ini");
    test::writeFile(events, "[ScheduledEvents]\r\nCount=0\r\n");
    ASSERT_EQ(::chmod(QFile::encodeName(events).constData(), 0666), 0);
    ASSERT_TRUE(start()) << service.output().constData();
    const QByteArray refusal = QByteArray("Untrusted file refused. File: ") + QFile::encodeName(events)
        + QByteArray(" Reason: other users may write it (mode 0666)");
    EXPECT_TRUE(waitUntil([&] { return ruleLog().contains(refusal); }, 30000)) << ruleLog().constData();
    EXPECT_EQ(command(QStringLiteral("stop")), QStringLiteral("stopping"));
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 20000));
    EXPECT_EQ(service.stop(), 0) << service.output().constData();
}

} // namespace
} // namespace travesko
