// The real service program, started under another name in a folder of its
// own: it reads that name's settings file beside it, converts it, loads its
// rules, ends cleanly on SIGTERM, and leaves the file alone at its next start.

#include "common/system/version.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStringDecoder>

namespace travesko {
namespace {

TEST(ServiceStartupTest, RenamedServiceLoadsItsOwnSettings)
{
    test::PeerProcess service;
    const QString program = service.dir() + QStringLiteral("/MoverSrv");
    ASSERT_TRUE(QFile::link(QStringLiteral(TRAVESKO_SERVICE_BINARY), program));
    const QString ini = service.dir() + QStringLiteral("/MoverSrv.ini");
    test::writeFile(ini,
        QByteArray("[Options]\r\nQty=2\r\n"
                   "[FrameVidaDi1Common]\r\nDisplayName=Eingang \xC3\xA4\r\n"
                   "[FrameVidaDi2Common]\r\nDisplayName=Second\r\n"));

    ASSERT_TRUE(service.start(program, {}));
    const QByteArray started = "Service MoverSrv v" + getVersionString().toUtf8() + " Started";
    ASSERT_TRUE(service.waitForOutput(started)) << service.output().constData();
    ASSERT_TRUE(service.waitForOutput("2 rules loaded from " + QFile::encodeName(ini))) << service.output().constData();
    EXPECT_EQ(service.stop(), 0) << service.output().constData();

    // The first start saved the file as UTF-16 with its mark, names intact, and
    // gave both rules their numbers.
    const QByteArray bytes = test::readFile(ini);
    ASSERT_TRUE(bytes.startsWith(QByteArray("\xFF\xFE", 2)));
    const QString text = QStringDecoder(QStringDecoder::Utf16LE)(bytes.mid(2));
    EXPECT_TRUE(text.contains(QStringLiteral("UnicodeIniFile=1"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("DisplayName=Eingang ä"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("RegExLastId=2"))) << qPrintable(text);

    // A second start finds nothing to save.
    test::PeerProcess again;
    ASSERT_TRUE(again.start(program, {}, service.dir()));
    ASSERT_TRUE(again.waitForOutput("2 rules loaded from ")) << again.output().constData();
    EXPECT_EQ(again.stop(), 0);
    EXPECT_EQ(test::readFile(ini), bytes);
}

} // namespace
} // namespace travesko
