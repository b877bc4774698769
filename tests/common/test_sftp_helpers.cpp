// The SFTP twins of the remote helpers on our own client, against OpenSSH's
// sftp-server over pipes: a path made level by level inside its parents, the
// sub-folder scan, existence by size, the connection test and disconnect.

#include "common/logs/debug_trace.h"
#include "common/paths/remote_helpers.h"
#include "platform/ssh/sftp_remote_files.h"
#include "platform/ssh/simple_sftp.h"
#include "tests/platform/sftp_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace travesko;
using travesko::ssh::SftpClient;
using travesko::ssh::SftpRemoteFiles;

namespace {

// Each test starts the sftp-server program over pipes, serving the temporary folder, and connects
// our client to it. SftpRemoteFiles wraps that client. Debug output goes to a capture sink, which
// TearDown detaches. The test is skipped when the server program is absent.
class SftpHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(QString::fromLatin1(test::kSftpServerProgram)))
            GTEST_SKIP() << "sftp-server missing";
        // Links in the temporary path are resolved, so paths built here compare equal to what the
        // client reports as its current folder.
        root = QFileInfo(dir.path()).canonicalFilePath();
        ASSERT_TRUE(client.connectOver(test::PipeSftpTransport::start(root)).ok());
        files = std::make_unique<SftpRemoteFiles>(client);
        sink = std::make_shared<CaptureDebugSink>();
        setDebugSink(sink);
    }
    void TearDown() override { setDebugSink(nullptr); }
    // True when any captured debug line contains `text`.
    bool traced(const QString &text) const
    {
        const QStringList lines = sink->lines();
        return std::any_of(lines.begin(), lines.end(), [&](const QString &line) { return line.contains(text); });
    }
    // The file is written on the local disk under root, which is the same folder the server
    // serves.
    void makeFile(const QString &name, const QByteArray &data)
    {
        QFile file(root + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }

    QTemporaryDir dir;
    QString root;
    SftpClient client;
    std::unique_ptr<SftpRemoteFiles> files;
    std::shared_ptr<CaptureDebugSink> sink;
    Trace trace { QStringLiteral("Rule 1 Step 9: "), true };
};

TEST_F(SftpHelpers, MakeDirCreatesEachLevelInsideItsParent)
{
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/in")));
    // The relative path ends in '/' and is made one level at a time inside "in".
    ASSERT_TRUE(sftpMakeDir(trace, *files, root + QStringLiteral("/in"), QStringLiteral("a/b/c/")));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/in/a/b/c")).isDir());
    // Nothing landed in the server's start folder.
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/b")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/c")));
    // After making the path, the client is left inside its deepest level.
    EXPECT_EQ(client.currentDir(), root + QStringLiteral("/in/a/b/c"));
    EXPECT_TRUE(traced(QStringLiteral("SFtpChangeDir, Changed Dir: ") + root + QStringLiteral("/in/a/b/c")));
    // An existing path is entered, not made again; an empty one is false.
    EXPECT_TRUE(sftpMakeDir(trace, *files, root + QStringLiteral("/in"), QStringLiteral("a/b")));
    EXPECT_FALSE(sftpMakeDir(trace, *files, root, QStringLiteral("/")));
}

TEST_F(SftpHelpers, ScanDirListsSubFoldersByDepth)
{
    for (const char *path : { "/x/y/z", "/w" })
        ASSERT_TRUE(QDir().mkpath(root + QString::fromLatin1(path)));
    makeFile(QStringLiteral("x/file.txt"), "abc");
    FileMasks include;
    FileMasks exclude;
    createFileMasks(trace, QStringLiteral("*"), include, QStringLiteral("*"));
    struct Case {
        int maxDepth;
        QStringList expected;
    };
    // maxDepth 0 means no limit, 1 means direct children only, 2 means two levels. The file
    // x/file.txt is never listed.
    const Case cases[] = {
        { 0, { QStringLiteral("/w"), QStringLiteral("/x"), QStringLiteral("/x/y"), QStringLiteral("/x/y/z") } },
        { 1, { QStringLiteral("/w"), QStringLiteral("/x") } },
        { 2, { QStringLiteral("/w"), QStringLiteral("/x"), QStringLiteral("/x/y") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxDepth);
        QStringList found;
        sftpScanDir(trace, *files, root, found, include, exclude, c.maxDepth, 0, 0, false);
        // The root prefix is stripped and the list sorted so results compare independent of
        // listing order.
        for (QString &path : found)
            path.remove(0, root.size());
        found.sort();
        EXPECT_EQ(found, c.expected);
    }
    EXPECT_TRUE(traced(QStringLiteral("SFtpScanDir, List Count: ")));
}

TEST_F(SftpHelpers, FileExistsOnlyWithBytes)
{
    makeFile(QStringLiteral("full.txt"), "12345");
    makeFile(QStringLiteral("empty.txt"), QByteArray());
    EXPECT_EQ(sftpFileExist(trace, *files, root, QStringLiteral("full.txt")), RemoteExistence::Exists);
    // A file of zero bytes reads as Absent, just like a missing one.
    EXPECT_EQ(sftpFileExist(trace, *files, root, QStringLiteral("empty.txt")), RemoteExistence::Absent);
    EXPECT_EQ(sftpFileExist(trace, *files, root, QStringLiteral("none.txt")), RemoteExistence::Absent);
    EXPECT_TRUE(traced(QStringLiteral("SFtpFileExist, full.txt already exists in ")));
}

TEST_F(SftpHelpers, ConnectionTestAndDisconnect)
{
    EXPECT_TRUE(checkSFtpConnected(trace, *files, false));
    EXPECT_TRUE(sftpRetrieveCurrentDir(trace, *files));
    QString result = QStringLiteral("old");
    bool success = true;
    // Disconnecting clears `result` and sets `success` to false.
    sftpDisconnect(trace, *files, result, success);
    EXPECT_TRUE(result.isEmpty());
    EXPECT_FALSE(success);
    EXPECT_TRUE(traced(QStringLiteral("Disconnect SFtp Connection")));
    // No account to log in with: the reconnect flag only tests again.
    EXPECT_FALSE(checkSFtpConnected(trace, *files, true));
    EXPECT_TRUE(traced(QStringLiteral("CheckSFtpConnected, SFtp Server Not Connected")));
    // With the connection gone, changing folder fails.
    EXPECT_FALSE(sftpChangeDir(trace, *files, root));
}

} // namespace
