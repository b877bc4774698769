// psFtpSend on our FTP client against vsftpd on 127.0.0.1: the anonymous
// login of an empty user, a folder of blanks, a named folder, and the
// failures that answer false (a missing folder, a closed port, a missing
// local file) without leaving a partial file behind.

#include "engine/script_ftp_send.h"
#include "tests/platform/ftp_test_servers.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::test;

namespace {
QString s(const char *text) { return QString::fromUtf8(text); }
} // namespace

TEST(ScriptFtpSend, StoresIntoTheLoginFolderOrANamedOne)
{
    VsftpdServer server;
    QString why;
    if (!server.start(VsftpdServer::Tls::None, &why))
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir local;
    const QString file = local.filePath(s("report.txt"));
    const QByteArray data(70000, 'r');
    writeFile(file, data);
    QDir().mkpath(server.root() + s("/pub/in"));

    QString error;
    // Empty user: the anonymous account; a folder of blanks: the login folder.
    ASSERT_TRUE(engine::scriptFtpSend(file, s("127.0.0.1"), server.port(), {}, {}, s("   "), s("pub-copy.txt"), error))
        << error.toStdString();
    EXPECT_EQ(readFile(server.root() + s("/pub-copy.txt")), data);
    ASSERT_TRUE(engine::scriptFtpSend(file, s("127.0.0.1"), server.port(), {}, {}, s("pub/in"), s("named.txt"), error))
        << error.toStdString();
    EXPECT_EQ(readFile(server.root() + s("/pub/in/named.txt")), data);
    EXPECT_EQ(QDir(server.root() + s("/pub/in")).entryList(QDir::Files | QDir::Hidden), QStringList({ s("named.txt") }))
        << "no temporary name stays";

    const struct {
        const char *what;
        QString localFile;
        int port;
        const char *directory;
    } failures[] = {
        { "a missing folder", file, server.port(), "pub/none" },
        { "a missing local file", local.filePath(s("none.txt")), server.port(), "" },
        { "a closed port", file, int(PeerProcess::freePort()), "" },
    };
    for (const auto &f : failures) {
        error.clear();
        EXPECT_FALSE(
            engine::scriptFtpSend(f.localFile, s("127.0.0.1"), f.port, {}, {}, s(f.directory), s("fail.txt"), error))
            << f.what;
        EXPECT_FALSE(error.isEmpty()) << f.what;
    }
    EXPECT_FALSE(QFile::exists(server.root() + s("/fail.txt")));
}
