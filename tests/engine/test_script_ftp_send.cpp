// psFtpSend on our FTP client against vsftpd on 127.0.0.1: the anonymous
// login of an empty user, a folder of blanks, a named folder, and the
// failures that answer false (a missing folder, a closed port, a missing
// local file) without leaving a partial file behind.

#include "engine/scripts/script_ftp_send.h"
#include "tests/platform/ftp_test_servers.h"
#include "tests/support/silent_listener.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include <sys/stat.h>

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

// A server that accepts the connection and never says a word: the send ends
// as soon as the script is told to stop, not when the greeting times out.
TEST(ScriptFtpSend, AStopEndsASendToASilentServer)
{
    const SilentListener server;
    ASSERT_GT(server.port(), 0);
    QTemporaryDir local;
    const QString file = local.filePath(s("report.txt"));
    writeFile(file, QByteArray(100, 'r'));

    const auto started = std::chrono::steady_clock::now();
    const auto stopAfter
        = [started] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300); };
    QString error;
    EXPECT_FALSE(engine::scriptFtpSend(file, s("127.0.0.1"), server.port(), {}, {}, {}, s("x.txt"), error, stopAfter));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(error.isEmpty());
    EXPECT_LT(took, std::chrono::seconds(15)) << error.toStdString(); // the greeting waits 60 s
}

// A FIFO as the local file is refused, not opened and waited on.
TEST(ScriptFtpSend, RefusesALocalFileThatIsNotARegularFile)
{
    QTemporaryDir local;
    const QString fifo = local.filePath(s("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString error;
    // Port 1 of 127.0.0.1: the file is refused before any connection.
    EXPECT_FALSE(engine::scriptFtpSend(fifo, s("127.0.0.1"), 1, {}, {}, {}, s("x.txt"), error));
    EXPECT_TRUE(error.contains(s("not a regular file"))) << error.toStdString();
}
