// SftpClient against real OpenSSH: sftp-server over pipes for every
// operation, then sshd on 127.0.0.1 for the SSH side (host keys, login) and a
// server that dies in the middle of a transfer.

#include "platform/ssh/sftp_remote_files.h"
#include "platform/ssh/simple_sftp.h"
#include "tests/platform/sftp_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

using namespace travesko;
using namespace travesko::ssh;
using travesko::test::PipeSftpTransport;
using travesko::test::SshdPeer;

namespace {

// Builds deterministic pseudo-random bytes so each test can compare a transfer byte for byte. The
// same size and seed give the same content, and a different seed starts the generator from a
// different state, so the files in separate tests differ.
QByteArray content(qsizetype size, int seed)
{
    // Leaving the array uninitialized costs nothing because the loop overwrites every byte. A size
    // of zero returns an empty array.
    QByteArray data(size, Qt::Uninitialized);
    // The seed is added in unsigned arithmetic, which wraps on overflow, so any int seed, negative
    // ones included, yields a defined starting state.
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed);
    for (qsizetype i = 0; i < size; ++i) {
        // These three shift-and-xor steps are a xorshift32 update. Only the low 8 bits of each new
        // state are stored, one per output byte.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    return data;
}

// Opening with Truncate makes a shorter payload replace an older, longer file completely. The
// resume and tail cases depend on this to set up exact starting contents on both sides.
void writeSftpFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    // ASSERT_TRUE inside a void helper returns only from the helper. On failure the calling test
    // carries on and fails at its later comparisons instead.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QByteArray readSftpFile(const QString &path)
{
    QFile file(path);
    // An unreadable file returns a marker rather than an empty array. A missing file therefore
    // never equals expected empty content, and the failure output shows what happened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// This fixture runs each test against a local sftp-server reached over pipes. Its temporary
// directory is split into a "remote" tree, which the server serves, and a "local" tree for the
// client side.
class SftpOverPipes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A machine without the server binary skips these tests rather than failing them.
        if (!QFile::exists(QString::fromLatin1(test::kSftpServerProgram)))
            GTEST_SKIP() << "sftp-server missing";
        // Both trees must exist before connect(), because the transport is started in remote() and
        // the tests expect the client's current directory to be its canonical path.
        ASSERT_TRUE(QDir().mkpath(remote()));
        ASSERT_TRUE(QDir().mkpath(localDir()));
    }
    // Each call starts a fresh server process, with args passed to it (for example "-R"), and
    // gives the transport to the client. A test can call it again after the server was killed to
    // reconnect the same client.
    Status connect(const QStringList &args = {})
    {
        auto transport = PipeSftpTransport::start(remote(), args);
        // The raw pointer has to be taken before the move, because the unique handle is empty
        // afterwards. It lets a test kill the server that the client now owns.
        pipe = transport.get();
        return client.connectOver(std::move(transport));
    }
    QString remote() const { return dir.filePath(QStringLiteral("remote")); }
    QString localDir() const { return dir.filePath(QStringLiteral("local")); }
    // The name is joined with a plain '/', so it may itself contain subdirectories.
    QString local(const QString &name) const { return localDir() + u'/' + name; }

    // Members are destroyed in reverse order of declaration. The client and its transport
    // therefore go before the temporary directory is removed.
    QTemporaryDir dir;
    SftpClient client;
    // This pointer does not own the transport. It is valid only while the client holds the
    // transport from the latest connect().
    PipeSftpTransport *pipe = nullptr;
};

TEST_F(SftpOverPipes, PutAndGetRoundTripWithTimesAndResume)
{
    ASSERT_TRUE(connect());
    EXPECT_EQ(client.currentDir(), QFileInfo(remote()).canonicalFilePath());
    // The size, 5242880 + 123 = 5243003 bytes, is not a multiple of 1024, so the last piece of the
    // transfer is a partial one.
    const QByteArray data = content(5 * 1024 * 1024 + 123, 1);
    writeSftpFile(local(QStringLiteral("big.bin")), data);
    // The access time is set to 1500000000 and the modification time to 1600000000 seconds since
    // the epoch, so the test can check that the upload carries them.
    struct timespec times[2] = { { 1500000000, 0 }, { 1600000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(local(QStringLiteral("big.bin"))).constData(), times, 0), 0);

    // With the flags true, true, false and offset 0, the test expects the full size back and the
    // remote modification time to match the local one.
    auto sent = client.PutFile(local(QStringLiteral("big.bin")), remote(), true, true, false, 0);
    ASSERT_TRUE(sent.ok()) << sent.error().message.toStdString();
    EXPECT_EQ(sent.value(), data.size());
    EXPECT_EQ(readSftpFile(remote() + QStringLiteral("/big.bin")), data);
    std::int64_t a = 0;
    std::int64_t c = 0;
    std::int64_t m = 0;
    // The three out-parameters are filled as access, c and modification time. The test expects c
    // to come back as 0, so only the access and modification slots carry the file's times.
    ASSERT_TRUE(client.getFileTimes(remote() + QStringLiteral("/big.bin"), a, c, m));
    EXPECT_EQ(m, 1600000000);
    EXPECT_EQ(c, 0);

    // This download uses the same flags under a new name. The local modification time checked next
    // shows the times are kept in both directions.
    auto got
        = client.getFile(remote(), QStringLiteral("big.bin"), local(QStringLiteral("back.bin")), true, true, false, 0);
    ASSERT_TRUE(got.ok()) << got.error().message.toStdString();
    EXPECT_EQ(readSftpFile(local(QStringLiteral("back.bin"))), data);
    EXPECT_EQ(QFileInfo(local(QStringLiteral("back.bin"))).lastModified().toSecsSinceEpoch(), 1600000000);

    // Resume a download: the local file holds the first part; append the rest.
    writeSftpFile(local(QStringLiteral("part.bin")), data.left(1000000));
    // The offset, 1000000, equals the length of the local part. The result counts only the bytes
    // moved by this call: 5243003 - 1000000 = 4243003.
    got = client.getFile(
        remote(), QStringLiteral("big.bin"), local(QStringLiteral("part.bin")), false, false, true, 1000000);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), data.size() - 1000000);
    EXPECT_EQ(readSftpFile(local(QStringLiteral("part.bin"))), data);

    // Resume an upload: the remote file holds the first part.
    writeSftpFile(remote() + QStringLiteral("/up.bin"), data.left(777777));
    // putFile2 takes a target file name, here relative to the current directory. PutFile took a
    // directory instead. The offset 777777 matches the remote part already on disk.
    sent = client.putFile2(local(QStringLiteral("big.bin")), QStringLiteral("up.bin"), false, false, true, 777777);
    ASSERT_TRUE(sent.ok()) << sent.error().message.toStdString();
    EXPECT_EQ(readSftpFile(remote() + QStringLiteral("/up.bin")), data);

    // Without Overwrite and Append an older, longer local file loses its tail.
    writeSftpFile(local(QStringLiteral("small.bin")), data.left(10));
    writeSftpFile(remote() + QStringLiteral("/small.bin"), "abc");
    // With all three flags false, the 10-byte local file ends up exactly as the 3-byte remote one,
    // so nothing of the old 7-byte excess remains.
    ASSERT_TRUE(client.getFile(
        remote(), QStringLiteral("small.bin"), local(QStringLiteral("small.bin")), false, false, false, 0));
    EXPECT_EQ(readSftpFile(local(QStringLiteral("small.bin"))), QByteArray("abc"));
}

TEST_F(SftpOverPipes, DirectoriesListingsAndNames)
{
    ASSERT_TRUE(connect());
    const QString home = client.currentDir();
    // These relative names resolve against the client's current directory, which is remote() right
    // after connect.
    ASSERT_TRUE(client.createDir(QStringLiteral("sub")));
    ASSERT_TRUE(client.createDir(QStringLiteral("sub/deeper")));
    writeSftpFile(remote() + QStringLiteral("/sub/a.txt"), "hello");
    // The link target is relative, so the link resolves to a.txt in the same directory. It is
    // created on disk because the client is only expected to report it, not create it.
    ASSERT_EQ(::symlink("a.txt", QFile::encodeName(remote() + QStringLiteral("/sub/link")).constData()), 0);

    SftpFileList list;
    ASSERT_TRUE(client.ListDir(QStringLiteral("sub"), list));
    // Keying by name makes the check independent of the server's listing order. A duplicate name
    // would collapse into one entry and change the count checked below.
    std::map<QString, std::uint8_t> types;
    for (const SftpFileAttributes &entry : list.items())
        types[entry.FileName] = entry.file_type;
    EXPECT_EQ(types.size(), 5u); // ".", "..", a.txt, deeper, link
    EXPECT_EQ(types[QStringLiteral(".")], kFileTypeDirectory);
    EXPECT_EQ(types[QStringLiteral("..")], kFileTypeDirectory);
    EXPECT_EQ(types[QStringLiteral("deeper")], kFileTypeDirectory);
    EXPECT_EQ(types[QStringLiteral("a.txt")], kFileTypeRegular);
    EXPECT_EQ(types[QStringLiteral("link")], kFileTypeSymlink);

    // setCurrentDir returns the new absolute path, and a relative name is appended to the current
    // one.
    auto changed = client.setCurrentDir(QStringLiteral("sub"));
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(changed.value(), home + QStringLiteral("/sub"));
    // An empty name leaves the directory unchanged and still returns it. getCurrentDir reports the
    // same value.
    EXPECT_EQ(client.setCurrentDir(QString()).value(), home + QStringLiteral("/sub"));
    EXPECT_EQ(client.getCurrentDir().value(), home + QStringLiteral("/sub"));
    ASSERT_TRUE(client.setCurrentDir(QStringLiteral("/")).ok());
    // This case needs /tmp to exist on the test machine, since the server must accept it as a
    // directory.
    EXPECT_EQ(client.setCurrentDir(QStringLiteral("tmp")).value(), QStringLiteral("/tmp")); // "/" + name at the root
    auto missing = client.setCurrentDir(home + QStringLiteral("/nope"));
    EXPECT_FALSE(missing.ok());
    // A regular file is refused as a directory, and the message prefix names the operation that
    // failed.
    auto notDir = client.setCurrentDir(home + QStringLiteral("/sub/a.txt"));
    ASSERT_FALSE(notDir.ok());
    EXPECT_TRUE(notDir.error().message.startsWith(QStringLiteral("Unable to open directory: ")))
        << notDir.error().message.toStdString();

    SftpFileAttributes attributes;
    // With false, the link itself is described, so S_ISLNK holds on its permissions. With true,
    // the link is followed to a.txt, whose size is 5 ("hello").
    ASSERT_TRUE(client.getFileAtributes(home + QStringLiteral("/sub/link"), attributes, false));
    EXPECT_TRUE(S_ISLNK(attributes.permissions));
    ASSERT_TRUE(client.getFileAtributes(home + QStringLiteral("/sub/link"), attributes, true));
    EXPECT_EQ(attributes.size, 5);
    EXPECT_EQ(client.getFileSize(home + QStringLiteral("/sub/a.txt")).value(), 5);
    // The times are passed as 1000, 0 and 2000. The modification time, 2000, is then read straight
    // from the filesystem, not through the client.
    ASSERT_TRUE(client.setFileTimes(home + QStringLiteral("/sub/a.txt"), 1000, 0, 2000));
    EXPECT_EQ(QFileInfo(remote() + QStringLiteral("/sub/a.txt")).lastModified().toSecsSinceEpoch(), 2000);

    // Rename: fail-if-exists refuses an existing target; a new name passes.
    writeSftpFile(remote() + QStringLiteral("/sub/b.txt"), "other");
    // b.txt still holding "other" afterwards shows the refused rename overwrote nothing.
    const Status refused
        = client.renameFile(home + QStringLiteral("/sub/a.txt"), home + QStringLiteral("/sub/b.txt"), true);
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message.startsWith(QStringLiteral("Unable to rename file: ")));
    EXPECT_EQ(readSftpFile(remote() + QStringLiteral("/sub/b.txt")), QByteArray("other"));
    ASSERT_TRUE(client.renameFile(home + QStringLiteral("/sub/a.txt"), home + QStringLiteral("/sub/c.txt"), true));

    EXPECT_TRUE(client.fileExists(home + QStringLiteral("/sub/c.txt")));
    EXPECT_FALSE(client.fileExists(home + QStringLiteral("/sub/a.txt")));
    // A path whose parents do not exist gives false, not an error.
    EXPECT_FALSE(client.fileExists(home + QStringLiteral("/sub/deeper/x/y")));
    ASSERT_TRUE(client.deleteFile(home + QStringLiteral("/sub/c.txt")));
    // deeper has stayed empty throughout, so removing it as a directory is expected to succeed.
    ASSERT_TRUE(client.deleteDir(home + QStringLiteral("/sub/deeper")));
    EXPECT_FALSE(QFileInfo::exists(remote() + QStringLiteral("/sub/deeper")));
}

TEST_F(SftpOverPipes, ServerErrorsNameTheObject)
{
    ASSERT_TRUE(connect({ QStringLiteral("-R") })); // read-only: every change is refused
    const QString home = client.currentDir();
    // The file is written straight to disk, because the read-only server would refuse to create
    // it.
    writeSftpFile(remote() + QStringLiteral("/keep.txt"), "keep");

    // The expected message starts with the operation, then the full remote path, then CRLF.
    // Anything after that is not checked.
    auto got = client.getFile(home, QStringLiteral("absent.txt"), local(QStringLiteral("x")), false, true, false, 0);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().code, ErrorCode::NotFound);
    EXPECT_TRUE(got.error().message.startsWith(
        QStringLiteral("Unable to open file: ") + home + QStringLiteral("/absent.txt\r\n")));

    // The server's refusal maps to AccessDenied, and the file is confirmed still on disk.
    const Status removed = client.deleteFile(home + QStringLiteral("/keep.txt"));
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().code, ErrorCode::AccessDenied);
    EXPECT_TRUE(removed.error().message.startsWith(
        QStringLiteral("Unable to delete file: ") + home + QStringLiteral("/keep.txt\r\n")));
    EXPECT_TRUE(QFileInfo::exists(remote() + QStringLiteral("/keep.txt")));

    writeSftpFile(local(QStringLiteral("up.txt")), "data");
    // After a refused upload the client is expected to stay connected, so a server-side refusal
    // does not end the session.
    auto sent = client.PutFile(local(QStringLiteral("up.txt")), home, false, true, false, 0);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().code, ErrorCode::AccessDenied);
    EXPECT_TRUE(client.Connected());
}

TEST_F(SftpOverPipes, ServerDyingMidTransferIsNeverSuccess)
{
    ASSERT_TRUE(connect());
    // At 8 MiB the transfer is large enough that the progress callback runs while data is still
    // outstanding.
    const QByteArray data = content(8 * 1024 * 1024, 2);
    writeSftpFile(remote() + QStringLiteral("/big.bin"), data);
    writeSftpFile(local(QStringLiteral("big.bin")), data);
    // The callback kills the server on each call. The client is expected to notice the broken pipe
    // on its own and report failure.
    auto killAfterFirst = [this](void *, std::int64_t, std::int64_t) {
        pipe->killServer();
        return true;
    };
    auto got = client.getFile(client.currentDir(), QStringLiteral("big.bin"), local(QStringLiteral("got.bin")), false,
        true, false, 0, killAfterFirst);
    EXPECT_FALSE(got.ok());
    EXPECT_FALSE(client.Connected());
    // The partial local file is shorter than the source, so it is not mistaken for a complete
    // copy.
    EXPECT_LT(QFileInfo(local(QStringLiteral("got.bin"))).size(), data.size());

    // The same client reconnects to a new server process, and pipe now points at the new transport
    // the callback will kill.
    ASSERT_TRUE(connect());
    auto sent = client.putFile2(
        local(QStringLiteral("big.bin")), QStringLiteral("up.bin"), false, true, false, 0, killAfterFirst);
    EXPECT_FALSE(sent.ok());
    EXPECT_FALSE(client.Connected());
}

TEST_F(SftpOverPipes, SessionInterfaceForTheRemoteHelpers)
{
    ASSERT_TRUE(connect());
    // The wrapper is built around a client that is already connected, and it reports that state
    // through isConnected().
    SftpRemoteFiles files(client);
    EXPECT_EQ(files.protocol(), remote::RemoteProtocol::SFtp);
    EXPECT_TRUE(files.isConnected());
    const QString home = client.currentDir();
    ASSERT_TRUE(QDir().mkpath(remote() + QStringLiteral("/sub")));
    writeSftpFile(remote() + QStringLiteral("/sub/ok.txt"), "12345");
    // Names with a newline and a tab are created on disk. The listing is expected to drop them
    // rather than return them.
    writeSftpFile(remote() + QStringLiteral("/sub/bad\nname"), "x");
    writeSftpFile(remote() + QStringLiteral("/sub/tab\tname"), "x");

    // A folder is made inside the folder entered, not in the server's start folder.
    ASSERT_TRUE(files.changeDir(home + QStringLiteral("/sub")).ok());
    // The relative name resolves against the directory entered through changeDir.
    ASSERT_TRUE(files.makeDir(QStringLiteral("made")));
    EXPECT_TRUE(QFileInfo(remote() + QStringLiteral("/sub/made")).isDir());
    EXPECT_FALSE(QFileInfo::exists(remote() + QStringLiteral("/made")));

    // Only "made" and "ok.txt" are returned. The two dot entries and the two names with control
    // characters go to skippedNames, making four.
    auto listed = files.listDir(home + QStringLiteral("/sub"));
    ASSERT_TRUE(listed.ok());
    QStringList names;
    for (const remote::RemoteEntry &entry : listed.value())
        names << entry.name;
    names.sort();
    EXPECT_EQ(names, QStringList({ QStringLiteral("made"), QStringLiteral("ok.txt") }));
    EXPECT_EQ(files.skippedNames().size(), 4); // ".", "..", and the two with control characters
    for (const remote::RemoteEntry &entry : listed.value()) {
        // ok.txt is the only regular file left in the listing, so every other entry, here just
        // "made", must be a directory.
        if (entry.name == QStringLiteral("ok.txt")) {
            EXPECT_EQ(entry.kind, remote::RemoteEntryKind::File);
            EXPECT_EQ(entry.size, 5);
            EXPECT_TRUE(entry.modified.isValid());
        } else {
            EXPECT_EQ(entry.kind, remote::RemoteEntryKind::Directory);
        }
    }
    EXPECT_EQ(files.fileSize(home + QStringLiteral("/sub/ok.txt")).value(), 5);
    auto missing = files.fileSize(home + QStringLiteral("/sub/none.txt"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    // reconnect is not offered by this wrapper and reports Unsupported. disconnect succeeds and
    // leaves the wrapper disconnected.
    EXPECT_EQ(files.reconnect().error().code, ErrorCode::Unsupported);
    EXPECT_TRUE(files.disconnect().ok());
    EXPECT_FALSE(files.isConnected());
}

// ---- over SSH ---------------------------------------------------------------------

class SftpOverSsh : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Environments where sshd cannot run skip these tests, and the error text explains why.
        if (!sshd.start())
            GTEST_SKIP() << "sshd cannot run here: " << sshd.error().toStdString();
        // The known_hosts file does not exist yet, so each test starts with no recorded host key.
        knownHosts = work.filePath(QStringLiteral("known_hosts"));
    }
    // Every client built from these options shares the same known_hosts file, so a key recorded by
    // one client is seen by the next. Log lines collect in logLines.
    SshOptions options()
    {
        SshOptions o;
        o.knownHostsFile = knownHosts;
        // The lambda captures this, so the fixture must outlive every client. The clients are
        // locals of the tests, which keeps that true.
        o.log = [this](const QString &line) { logLines << line; };
        return o;
    }
    Status connectWithKey(SftpClient &client)
    {
        client.setPrivateKeyFile(sshd.privateKeyFile());
        // Key login passes an empty password.
        return client.Connect(QStringLiteral("127.0.0.1"), sshd.port(), sshd.user(), QString());
    }

    SshdPeer sshd;
    QTemporaryDir work;
    QString knownHosts;
    QStringList logLines;
};

TEST_F(SftpOverSsh, KeyLoginTransfersAndFirstUseRecordsTheHostKey)
{
    SftpClient client(options());
    const Status connected = connectWithKey(client);
    ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString() << " "
                                << connected.error().detail.toStdString() << sshd.process().output().toStdString();
    // First contact logs exactly one line: the host key recorded, with its SHA256 fingerprint.
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].contains(QStringLiteral("recorded on first use: SHA256:"))) << logLines[0].toStdString();
    // The recorded known_hosts file must not be readable by group or others.
    EXPECT_EQ(QFileInfo(knownHosts).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    const QByteArray data = content(24 * 1024 * 1024 + 5, 3);
    writeSftpFile(work.filePath(QStringLiteral("up.bin")), data);
    const QString remoteName = work.filePath(QStringLiteral("remote.bin"));
    // sshd runs on the same machine, so an absolute remote path can be read back directly from
    // disk.
    auto sent = client.putFile2(work.filePath(QStringLiteral("up.bin")), remoteName, false, true, false, 0);
    ASSERT_TRUE(sent.ok()) << sent.error().message.toStdString();
    EXPECT_EQ(readSftpFile(remoteName), data);
    auto got = client.getFile(
        work.path(), QStringLiteral("remote.bin"), work.filePath(QStringLiteral("down.bin")), false, true, false, 0);
    ASSERT_TRUE(got.ok()) << got.error().message.toStdString();
    EXPECT_EQ(readSftpFile(work.filePath(QStringLiteral("down.bin"))), data);
    client.Disconnect();

    // The second contact finds the recorded key: nothing new is logged.
    SftpClient again(options());
    // A second client reading the same known_hosts finds the key, and the log count stays at 1.
    ASSERT_TRUE(connectWithKey(again).ok());
    EXPECT_EQ(logLines.size(), 1);
}

// Over a link with long round trips a download needs a receive buffer the
// kernel's automatic sizing did not grow to: the session's socket has it from
// the start where the system's cap allows it.
TEST_F(SftpOverSsh, TheSessionSocketHasALargeReceiveBuffer)
{
    QFile cap(QStringLiteral("/proc/sys/net/core/rmem_max"));
    // The cap is read as text. An unreadable file or a value below 4 << 20 (4194304 bytes) skips
    // the test, and a non-numeric value reads as 0.
    if (!cap.open(QIODevice::ReadOnly) || cap.readLine(32).trimmed().toInt() < (4 << 20))
        GTEST_SKIP() << "net.core.rmem_max below 4 MiB: the buffer is left to the kernel";
    SftpClient client(options());
    ASSERT_TRUE(connectWithKey(client).ok());
    // The test passes zeros and reads the receive size from the result, expecting it to already be
    // at least 4 MiB.
    const Result<SocketBuffers> buffers = client.setSocketBuffers(0, 0);
    ASSERT_TRUE(buffers.ok()) << buffers.error().message.toStdString();
    EXPECT_GE(buffers.value().receive, 4 << 20);
}

TEST_F(SftpOverSsh, WrongPasswordIsRefusedWithoutNamingIt)
{
    SftpClient client(options());
    // This distinct string lets the test search for leaks in the message, the detail and every log
    // line.
    const QString secret = QStringLiteral("not-the-password-7f3a");
    const Status connected = client.Connect(QStringLiteral("127.0.0.1"), sshd.port(), sshd.user(), secret);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().code, ErrorCode::AccessDenied);
    EXPECT_TRUE(connected.error().message.startsWith(QStringLiteral("SSH login refused.")))
        << connected.error().message.toStdString();
    EXPECT_FALSE(connected.error().message.contains(secret));
    EXPECT_FALSE(connected.error().detail.contains(secret));
    EXPECT_FALSE(logLines.join(u'\n').contains(secret));
    EXPECT_FALSE(client.Connected());
}

TEST_F(SftpOverSsh, ChangedHostKeyIsRefused)
{
    {
        // The first client lives in its own scope, so it disconnects before sshd stops. Its
        // connection records the original key.
        SftpClient client(options());
        ASSERT_TRUE(connectWithKey(client).ok());
    }
    sshd.stop();
    ASSERT_TRUE(sshd.replaceHostKey());
    ASSERT_TRUE(sshd.start()) << sshd.error().toStdString();
    // The log is cleared so the single line counted below comes from the refused connection.
    logLines.clear();
    SftpClient client(options());
    const Status connected = connectWithKey(client);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().code, ErrorCode::AccessDenied);
    EXPECT_TRUE(connected.error().message.contains(QStringLiteral("has changed: connection refused")))
        << connected.error().message.toStdString();
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_FALSE(client.Connected());
}

TEST_F(SftpOverSsh, NoKnownHostsFileNoConnection)
{
    // Options without a known-hosts file leave no place to check or record the host key, and the
    // connection is expected to be refused.
    SftpClient client(SshOptions {});
    const Status connected = connectWithKey(client);
    ASSERT_FALSE(connected.ok());
    EXPECT_EQ(connected.error().code, ErrorCode::AccessDenied);
}

TEST_F(SftpOverSsh, ServerKilledMidDownloadIsAnError)
{
    SftpClient client(options());
    ASSERT_TRUE(connectWithKey(client).ok());
    const QByteArray data = content(32 * 1024 * 1024, 4);
    writeSftpFile(work.filePath(QStringLiteral("big.bin")), data);
    bool killed = false;
    // The killed flag limits killSessions to the first callback. The ASSERT afterwards proves the
    // callback ran at all.
    auto killOnce = [&](void *, std::int64_t, std::int64_t) {
        if (!killed)
            sshd.killSessions();
        killed = true;
        return true;
    };
    // The timeout is set before the transfer, so after the sessions are killed the call is
    // expected to return with an error rather than wait.
    client.setTimeout(10000);
    auto got = client.getFile(work.path(), QStringLiteral("big.bin"), work.filePath(QStringLiteral("got.bin")), false,
        true, false, 0, killOnce);
    ASSERT_TRUE(killed);
    EXPECT_FALSE(got.ok());
    EXPECT_FALSE(client.Connected());
}

} // namespace

namespace {

// Password login, against a paramiko server that knows one test account and
// runs OpenSSH's sftp-server behind it.
TEST(SftpPasswordLogin, RightPasswordInWrongOneOut)
{
    // The script's directory comes from a build-time macro.
    const QString script = QStringLiteral(TRAVESKO_SSH_PEERS_DIR "/password_sshd.py");
    test::PeerProcess peer;
    const QString python = QStringLiteral("/usr/bin/python3");
    QProcess probe;
    // A failed import or a run longer than 20 seconds skips the test.
    probe.start(python, { QStringLiteral("-c"), QStringLiteral("import paramiko") });
    if (!probe.waitForFinished(20000) || probe.exitCode() != 0)
        GTEST_SKIP() << "python3-paramiko missing";
    const QString key = peer.dir() + QStringLiteral("/host_key");
    QProcess keygen;
    // This creates a passphrase-less (-N "") ed25519 host key at key, with -q keeping ssh-keygen
    // quiet.
    keygen.start(QStringLiteral("ssh-keygen"),
        { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
            QStringLiteral("-f"), key });
    ASSERT_TRUE(keygen.waitForFinished(20000) && keygen.exitCode() == 0);
    const quint16 port = test::PeerProcess::freePort();
    // The password mixes a non-ASCII letter with ':', '@' and '/', so its encoding and any
    // splitting on those characters are exercised.
    const QString password = QStringLiteral("pä:ss@word/1");
    ASSERT_TRUE(
        peer.start(python, { script, QString::number(port), key, QStringLiteral("anna"), password, peer.dir() }));
    ASSERT_TRUE(peer.waitForPort(port)) << peer.output().toStdString();

    QTemporaryDir work;
    SshOptions options;
    options.knownHostsFile = work.filePath(QStringLiteral("known_hosts"));
    SftpClient client(options);
    // One client tries the wrong password first and then the right one, showing that a refused
    // login leaves it able to connect again.
    const Status refused
        = client.Connect(QStringLiteral("127.0.0.1"), port, QStringLiteral("anna"), QStringLiteral("wrong"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::AccessDenied)
        << refused.error().message.toStdString() << " " << refused.error().detail.toStdString();

    const Status connected = client.Connect(QStringLiteral("127.0.0.1"), port, QStringLiteral("anna"), password);
    ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString() << peer.output().toStdString();
    // The starting directory is the canonical path of the directory the script serves.
    EXPECT_EQ(client.currentDir(), QFileInfo(peer.dir()).canonicalFilePath());
    const QByteArray data = content(300000, 5);
    writeSftpFile(work.filePath(QStringLiteral("up.bin")), data);
    // PutFile takes the target directory, and getFile then fetches the same name back for
    // comparison.
    ASSERT_TRUE(client.PutFile(work.filePath(QStringLiteral("up.bin")), client.currentDir(), false, true, false, 0));
    ASSERT_TRUE(client.getFile(client.currentDir(), QStringLiteral("up.bin"), work.filePath(QStringLiteral("down.bin")),
        false, true, false, 0));
    EXPECT_EQ(readSftpFile(work.filePath(QStringLiteral("down.bin"))), data);
    client.Disconnect();
    peer.stop();
}

} // namespace
