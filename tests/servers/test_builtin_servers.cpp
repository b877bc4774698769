// The real service program with both built-in servers switched on in its
// settings: curl lists the FTP home and fetches a file, and a hold pressed
// on the web page reaches the rule and, through the rule's thread, the
// settings file.

#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

namespace travesko {
namespace {

QByteArray curl(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral("curl"), QStringList { QStringLiteral("-sS") } + args);
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

TEST(BuiltinServersTest, ServiceOffersFtpAndTheLogPage)
{
    test::PeerProcess service;
    const QString program = service.dir() + QStringLiteral("/TraveskoSrv");
    ASSERT_TRUE(QFile::link(QStringLiteral(TRAVESKO_SERVICE_BINARY), program));
    const QString home = service.dir() + QStringLiteral("/home");
    test::writeFile(home + QStringLiteral("/file.txt"), "served\n");
    const quint16 ftpPort = test::PeerProcess::freePort();
    const quint16 httpPort = test::PeerProcess::freePort();
    const QString ini = service.dir() + QStringLiteral("/TraveskoSrv.ini");
    test::writeFile(ini,
        QStringLiteral(
            "[Options]\r\nQty=1\r\n"
            "[FrameVidaDi1Common]\r\nDisplayName=Inbox\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"
            "[FrameVidaDi1Http]\r\nEnaHold=1\r\n"
            "[FtpSrv]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=%1\r\nUsername=user\r\nPassword=secret\r\nHomeDir=%2\r\n"
            "[Http]\r\nEnable=1\r\nIP=127.0.0.1\r\nPort=%3\r\nUsername=admin\r\nPassword=pw\r\n")
            .arg(ftpPort)
            .arg(home)
            .arg(httpPort)
            .toUtf8());
    // The control socket goes to a folder of the test's own: left to its
    // default, a service started as root listens in /run, where the desktop
    // tests running beside this one would take it for the machine's service.
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(service.dir()));
    const bool started = service.start(program, {});
    qunsetenv("RUNTIME_DIRECTORY");
    ASSERT_TRUE(started);
    // The service loads its settings and then opens its servers: under
    // ThreadSanitizer on two busy cores that took longer than ten seconds.
    constexpr int kStartMs = 60000;
    ASSERT_TRUE(service.waitForPort(ftpPort, kStartMs)) << service.output().constData();
    ASSERT_TRUE(service.waitForPort(httpPort, kStartMs)) << service.output().constData();

    const QString ftp = QStringLiteral("ftp://user:secret@127.0.0.1:%1/").arg(ftpPort);
    EXPECT_TRUE(curl({ ftp }).contains("file.txt"));
    EXPECT_EQ(curl({ ftp + QStringLiteral("file.txt") }), "served\n");

    const QString url = QStringLiteral("http://127.0.0.1:%1/log?id=0").arg(httpPort);
    // The rule is enabled; the page says running ("|R|") while a scan of it
    // is under way, which on a busy machine may be when the page is asked.
    QByteArray page;
    QDeadlineTimer enabled(30000);
    do {
        page = curl({ QStringLiteral("-u"), QStringLiteral("admin:pw"), url });
    } while (!page.contains("|E|&nbsp Inbox") && page.contains("|R|&nbsp Inbox") && !enabled.hasExpired());
    EXPECT_TRUE(page.contains("|E|&nbsp Inbox")) << page.constData();
    const QString token = QRegularExpression(QStringLiteral("name=\"token\" value=\"([0-9a-f]+)\""))
                              .match(QString::fromUtf8(page))
                              .captured(1);
    ASSERT_FALSE(token.isEmpty()) << page.constData();
    const QByteArray held = curl({ QStringLiteral("-u"), QStringLiteral("admin:pw"), QStringLiteral("-d"),
        QStringLiteral("hold=1&token=") + token, url });
    EXPECT_TRUE(held.contains("|H|&nbsp Inbox")) << held.constData();
    EXPECT_EQ(service.stop(), 0) << service.output().constData();

    const QByteArray bytes = test::readFile(ini);
    const QString text = bytes.startsWith(QByteArray("\xFF\xFE", 2))
        ? QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2))
        : QString::fromUtf8(bytes);
    const qsizetype section = text.indexOf(QStringLiteral("[FrameVidaDi1Output]"));
    ASSERT_GE(section, 0) << qPrintable(text);
    EXPECT_TRUE(text.mid(section).section(QStringLiteral("\r\n["), 0, 0).contains(QStringLiteral("HoldVidaDi=1")))
        << qPrintable(text);
}

} // namespace
} // namespace travesko
