// FTP server commands as a client on another loopback address sends them:
// names are bytes (not UTF-8, or holding "\"), EPSV ALL shuts the other ways
// to a data connection (RFC 2428 4), SITE ATTRIB touches regular files only.

#include "tests/servers/ftp_server_fixture.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>

namespace travesko {
namespace {

using test::FtpTestClient;
using test::writeFile;

class FtpServerCommands : public test::FtpServerFixture { };

// Writes `content` to the home file whose name is the raw bytes `name`.
void writeRaw(const QString &home, const QByteArray &name, const QByteArray &content)
{
    const QByteArray path = home.toUtf8() + '/' + name;
    FILE *file = std::fopen(path.constData(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.constData(), 1, static_cast<std::size_t>(content.size()), file);
    std::fclose(file);
}

bool existsRaw(const QString &home, const QByteArray &name)
{
    struct stat info { };
    const QByteArray path = home.toUtf8() + '/' + name;
    return ::lstat(path.constData(), &info) == 0;
}

// A name is reachable by the bytes the listing shows for it.
TEST_F(FtpServerCommands, NamesAreBytes)
{
    const QByteArray latin1 = "caf\xE9.txt"; // Latin-1, not UTF-8
    const QByteArray backslash = "back\\slash.txt";
    const QByteArray folder = "d\xFC\\r";
    writeRaw(m_home, latin1, "latin one\n");
    writeRaw(m_home, backslash, "back slash\n");
    const QByteArray folderPath = m_home.toUtf8() + '/' + folder;
    ASSERT_EQ(::mkdir(folderPath.constData(), 0755), 0);
    writeRaw(m_home, folder + "/inner.txt", "inner\n");
    startServer();
    FtpTestClient client(m_server.port(), "127.0.0.2");
    ASSERT_TRUE(client.login("user", "secret"));
    const int list = client.openPassive();
    ASSERT_GE(list, 0);
    EXPECT_EQ(client.commandCode("NLST"), 150);
    const QList<QByteArray> names = FtpTestClient::readAll(list).split('\n');
    EXPECT_EQ(client.code(client.reply()), 226);
    for (const QByteArray &name : { latin1, backslash, folder })
        EXPECT_TRUE(names.contains(name + '\r')) << name.toHex().constData();
    for (const QByteArray &name : { latin1, backslash }) {
        EXPECT_EQ(client.commandCode("MDTM " + name), 213) << name.toHex().constData();
        EXPECT_EQ(client.command("SIZE " + name), "213 " + QByteArray::number(name == latin1 ? 10 : 11));
        const int data = client.openPassive();
        ASSERT_GE(data, 0);
        EXPECT_EQ(client.commandCode("RETR " + name), 150) << name.toHex().constData();
        EXPECT_EQ(FtpTestClient::readAll(data), name == latin1 ? "latin one\n" : "back slash\n");
        EXPECT_EQ(client.code(client.reply()), 226);
    }
    // A folder of such a name: entered, shown by PWD in its bytes, left.
    EXPECT_EQ(client.commandCode("CWD " + folder), 250);
    EXPECT_EQ(client.command("PWD"), "257 \"/" + folder + "\" is current directory.");
    EXPECT_EQ(client.command("SIZE inner.txt"), "213 6");
    EXPECT_EQ(client.commandCode("CDUP"), 250);
    // Renamed and deleted by those bytes; "\" never reaches the parent.
    EXPECT_EQ(client.commandCode("RNFR " + latin1), 350);
    EXPECT_EQ(client.commandCode("RNTO x\xE9\\y"), 250);
    EXPECT_TRUE(existsRaw(m_home, "x\xE9\\y"));
    EXPECT_EQ(client.commandCode("DELE x\xE9\\y"), 250);
    EXPECT_EQ(client.commandCode("DELE " + backslash), 250);
    EXPECT_FALSE(existsRaw(m_home, "x\xE9\\y"));
    EXPECT_FALSE(existsRaw(m_home, backslash));
    EXPECT_EQ(client.commandCode("CWD ..\\.."), 550); // a name, not a way up
    EXPECT_EQ(client.command("PWD"), "257 \"/\" is current directory.");
}

// RFC 2428 4: after EPSV ALL only EPSV sets up a data connection.
TEST_F(FtpServerCommands, EpsvAllRefusesOtherDataCommands)
{
    startServer();
    FtpTestClient client(m_server.port(), "127.0.0.2");
    ASSERT_TRUE(client.login("user", "secret"));
    EXPECT_EQ(client.commandCode("PASV"), 227);
    EXPECT_EQ(client.commandCode("EPSV ALL"), 200);
    for (const QByteArray command : { "PASV", "PORT 127,0,0,2,4,1", "EPRT |1|127.0.0.2|1025|" })
        EXPECT_EQ(client.command(command), "503 Only EPSV is allowed after EPSV ALL.") << command.constData();
    EXPECT_EQ(client.commandCode("EPSV"), 229);
}

// SITE ATTRIB +R/-R: a regular file's read-only attribute; a folder (home
// too) is refused and keeps its mode.
TEST_F(FtpServerCommands, AttribReadOnlyOnRegularFilesOnly)
{
    const QString shared = m_home + QStringLiteral("/shared");
    ASSERT_EQ(::mkdir(shared.toUtf8().constData(), 0775), 0);
    ASSERT_EQ(::chmod(shared.toUtf8().constData(), 0775), 0);
    const QString file = m_home + QStringLiteral("/hello.txt");
    ASSERT_EQ(::chmod(file.toUtf8().constData(), 0644), 0);
    struct stat home { };
    ASSERT_EQ(::stat(m_home.toUtf8().constData(), &home), 0);
    startServer();
    FtpTestClient client(m_server.port(), "127.0.0.2");
    ASSERT_TRUE(client.login("user", "secret"));
    const auto modeOf = [](const QString &path) {
        struct stat info { };
        ::stat(path.toUtf8().constData(), &info);
        return info.st_mode & 07777;
    };
    for (const QByteArray command : { "SITE ATTRIB +R /", "SITE ATTRIB +R shared", "SITE ATTRIB -R shared" })
        EXPECT_EQ(client.command(command), "550 Unable to set attrib") << command.constData();
    EXPECT_EQ(modeOf(m_home), home.st_mode & 07777);
    EXPECT_EQ(modeOf(shared), 0775u);
    EXPECT_EQ(client.commandCode("MKD shared/still"), 257); // the folder stays writable
    EXPECT_EQ(client.command("SITE ATTRIB +R hello.txt"), "200 Attributes: R");
    EXPECT_EQ(modeOf(file), 0444u);
    EXPECT_EQ(client.command("SITE ATTRIB -R hello.txt"), "200 Attributes: -");
    EXPECT_EQ(modeOf(file) & 0200u, 0200u);
}

} // namespace
} // namespace travesko
