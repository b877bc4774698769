// The remote helpers against a scripted session (a folder tree in memory that
// can lie: a link listed as a folder, a refused SIZE) and against a real FTP
// server for the one path that needs a server's answers (make a path).

#include "common/paths/remote_helpers.h"
#include "platform/ftp/ftp_client.h"
#include "platform/ftp/ftp_remote_files.h"
#include "tests/platform/ftp_test_servers.h"

#include <QDir>
#include <QMap>

#include <gtest/gtest.h>

using namespace travesko;
using remote::RemoteEntry;
using remote::RemoteEntryKind;

namespace {

// Folders by full path ("/a/b"); `aliases` make a folder name another one's
// content (a link to an ancestor that the server lists as a folder).
class FakeSession : public remote::RemoteFiles {
public:
    explicit FakeSession(remote::RemoteProtocol protocol = remote::RemoteProtocol::Ftp)
        : m_protocol(protocol)
    {
    }
    remote::RemoteProtocol protocol() const override { return m_protocol; }
    bool isConnected() override { return connected; }
    Status reconnect() override
    {
        ++reconnects;
        connected = reconnectWorks;
        return connected ? Status::success() : Status(makeError(ErrorCode::Io, QStringLiteral("refused")));
    }
    Result<QString> currentDir() override { return current; }
    Result<QString> changeDir(const QString &dir) override
    {
        const QString resolved = resolve(dir);
        if (!folders.contains(resolved))
            return makeError(ErrorCode::NotFound, QStringLiteral("no folder ") + dir);
        current = resolved;
        return m_protocol == remote::RemoteProtocol::SFtp ? resolved : dir;
    }
    Status makeDir(const QString &name) override
    {
        folders[current == QLatin1String("/") ? QString(QLatin1Char('/') + name)
                                              : QString(current + QLatin1Char('/') + name)];
        made.append(name);
        return Status::success();
    }
    Result<QList<RemoteEntry>> listDir(const QString &) override
    {
        ++listings;
        QList<RemoteEntry> entries;
        for (const QString &name : folders.value(current))
            entries.append({ name, RemoteEntryKind::Directory, -1, {} });
        entries.append({ QStringLiteral("file.txt"), RemoteEntryKind::File, 3, {} });
        return entries;
    }
    Result<qint64> fileSize(const QString &path) override
    {
        if (!sizes.contains(path))
            return makeError(ErrorCode::NotFound, QStringLiteral("550"));
        return sizes.value(path);
    }
    Status disconnect() override
    {
        connected = false;
        return disconnectResult;
    }
    Status abortTransfer() override { return Status::success(); }

    // A path with links replaced by their targets, as an SFTP realpath gives it.
    QString resolve(const QString &path) const
    {
        QString p = path;
        for (auto it = aliases.cbegin(); it != aliases.cend(); ++it)
            if (p == it.key() || p.startsWith(it.key() + QLatin1Char('/')))
                return resolve(it.value() + p.mid(it.key().size()));
        return p;
    }
    // Adds a folder and its parents, each listing its children.
    void add(const QString &path)
    {
        QString parent = QStringLiteral("/");
        folders[parent];
        QString built;
        for (const QString &level : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            built += QLatin1Char('/') + level;
            if (!folders[parent].contains(level))
                folders[parent].append(level);
            folders[built];
            parent = built;
        }
    }

    bool connected = true;
    bool reconnectWorks = false;
    int reconnects = 0;
    int listings = 0;
    QString current = QStringLiteral("/");
    QMap<QString, QStringList> folders;
    QMap<QString, QString> aliases;
    QMap<QString, qint64> sizes;
    QStringList made;
    Status disconnectResult;

private:
    remote::RemoteProtocol m_protocol;
};

FileMasks masks(const QString &list, const QString &fallback)
{
    FileMasks result;
    createFileMasks(Trace {}, list, result, fallback);
    return result;
}

} // namespace

TEST(RemoteHelpers, ScanDepthsAndMaskDepths)
{
    struct Case {
        const char *name;
        int maxDepth;
        int maskDepth;
        QString include;
        QStringList expected;
    };
    const Case cases[] = {
        { "everything", 0, 0, QStringLiteral("*"),
            { QStringLiteral("/in/a"), QStringLiteral("/in/a/x"), QStringLiteral("/in/a/x/deep"),
                QStringLiteral("/in/b"), QStringLiteral("/in/b/y") } },
        { "first level only", 1, 0, QStringLiteral("*"), { QStringLiteral("/in/a"), QStringLiteral("/in/b") } },
        { "two levels", 2, 0, QStringLiteral("*"),
            { QStringLiteral("/in/a"), QStringLiteral("/in/a/x"), QStringLiteral("/in/b"),
                QStringLiteral("/in/b/y") } },
        // Mask depth 1: a first-level folder that fails is neither listed nor
        // descended; one that passes comes with its whole subtree.
        { "mask depth 1", 0, 1, QStringLiteral("a"),
            { QStringLiteral("/in/a"), QStringLiteral("/in/a/x"), QStringLiteral("/in/a/x/deep") } },
        // Above the mask depth every folder is descended, passed or not.
        { "mask depth 2", 0, 2, QStringLiteral("y"), { QStringLiteral("/in/b/y") } },
    };
    for (const Case &c : cases) {
        FakeSession session;
        session.add(QStringLiteral("/in/a/x/deep"));
        session.add(QStringLiteral("/in/b/y"));
        QStringList found;
        ftpScanDir(Trace {}, session, QStringLiteral("/in"), found, masks(c.include, QStringLiteral("*")),
            masks({}, {}), c.maxDepth, 0, c.maskDepth, false);
        EXPECT_EQ(found, c.expected) << c.name;
    }
}

// A link to an ancestor listed as a folder: the SFTP session resolves it, so
// the seen set stops the loop at once; an FTP server that names every level
// by a new path runs into the hard depth limit. Neither recurses without end.
TEST(RemoteHelpers, ScanNeverLoops)
{
    FakeSession session(remote::RemoteProtocol::SFtp);
    session.add(QStringLiteral("/in/a"));
    session.folders[QStringLiteral("/in/a")].append(QStringLiteral("loop"));
    session.aliases[QStringLiteral("/in/a/loop")] = QStringLiteral("/in");
    QStringList seen;
    ftpScanDir(Trace {}, session, QStringLiteral("/in"), seen, masks(QStringLiteral("*"), QStringLiteral("*")),
        masks({}, {}), 0, 0, 0, false);
    EXPECT_EQ(seen, (QStringList { QStringLiteral("/in/a"), QStringLiteral("/in/a/loop") }));
    EXPECT_EQ(session.listings, 2);

    // The FTP form with a real loop by name: the server answers every path
    // under a/loop with the content of /in.
    class Looping : public FakeSession {
    public:
        Result<QString> changeDir(const QString &dir) override
        {
            current = dir;
            return dir;
        }
        Result<QList<RemoteEntry>> listDir(const QString &) override
        {
            ++listings;
            return QList<RemoteEntry> { { QStringLiteral("again"), RemoteEntryKind::Directory, -1, {} } };
        }
    } looping;
    QStringList found;
    ftpScanDir(Trace {}, looping, QStringLiteral("/"), found, masks(QStringLiteral("*"), QStringLiteral("*")),
        masks({}, {}), 0, 0, 0, false);
    EXPECT_EQ(looping.listings, limits::kMaxRemoteScanDepth);
    EXPECT_EQ(found.size(), limits::kMaxRemoteScanDepth);
    EXPECT_TRUE(found.first() == QLatin1String("/again")); // one "/" at the root
}

TEST(RemoteHelpers, MakeDirLevelByLevel)
{
    struct Case {
        const char *name;
        QString root;
        QString path;
        bool expected;
        QStringList made;
    };
    const Case cases[] = {
        { "two levels from the root", QString(), QStringLiteral("a/b"), true,
            { QStringLiteral("a"), QStringLiteral("b") } },
        { "empty level passed over", QStringLiteral("/"), QStringLiteral("a//b"), true,
            { QStringLiteral("a"), QStringLiteral("b") } },
        { "empty path", QStringLiteral("/"), QString(), false, {} },
        { "only slashes", QStringLiteral("/"), QStringLiteral("//"), false, {} },
        { "existing levels", QStringLiteral("\\in\\"), QStringLiteral("/x/"), true, {} },
        { "missing root", QStringLiteral("/nope"), QStringLiteral("a"), false, {} },
    };
    for (const Case &c : cases) {
        FakeSession session;
        session.add(QStringLiteral("/in/x"));
        EXPECT_EQ(ftpMakeDir(Trace {}, session, c.root, c.path), c.expected) << c.name;
        EXPECT_EQ(session.made, c.made) << c.name;
    }
}

TEST(RemoteHelpers, ExistenceConnectionAndDisconnect)
{
    FakeSession session;
    session.sizes[QStringLiteral("/d/full")] = 10;
    session.sizes[QStringLiteral("/d/empty")] = 0;
    session.sizes[QStringLiteral("/d/refused")] = remote::kUnknownRemoteSize;
    EXPECT_EQ(ftpFileExist(Trace {}, session, QStringLiteral("/d"), QStringLiteral("full")), RemoteExistence::Exists);
    EXPECT_EQ(ftpFileExist(Trace {}, session, QStringLiteral("/d"), QStringLiteral("empty")), RemoteExistence::Absent);
    EXPECT_EQ(
        ftpFileExist(Trace {}, session, QStringLiteral("/d"), QStringLiteral("missing")), RemoteExistence::Absent);
    // SIZE refused: the server cannot tell, so neither can we.
    EXPECT_EQ(
        ftpFileExist(Trace {}, session, QStringLiteral("/d"), QStringLiteral("refused")), RemoteExistence::Unknown);

    session.connected = false;
    EXPECT_FALSE(checkFtpConnected(Trace {}, session, false));
    EXPECT_EQ(session.reconnects, 0);
    session.reconnectWorks = true;
    EXPECT_TRUE(checkFtpConnected(Trace {}, session, true));
    EXPECT_EQ(session.reconnects, 1);
    // An SFTP session keeps no account: it only tests again.
    FakeSession sftp(remote::RemoteProtocol::SFtp);
    sftp.connected = false;
    sftp.reconnectWorks = true;
    EXPECT_FALSE(checkSFtpConnected(Trace {}, sftp, true));
    EXPECT_EQ(sftp.reconnects, 0);

    QString result = QStringLiteral("old");
    bool success = true;
    ftpDisconnect(Trace { QStringLiteral("Rule 1: "), false }, session, result, success);
    EXPECT_TRUE(result.isEmpty());
    EXPECT_FALSE(success);
    session.disconnectResult = makeError(ErrorCode::Io, QStringLiteral("broken"));
    ftpDisconnect(Trace { QStringLiteral("Rule 1: "), false }, session, result, success);
    EXPECT_EQ(result, QStringLiteral("Rule 1: Disconnect Ftp Exception Error broken"));
}

// The trace texts of the two protocols differ where callers grep for them.
TEST(RemoteHelpers, TraceTexts)
{
    auto sink = std::make_shared<CaptureDebugSink>();
    setDebugSink(sink);
    FakeSession sftp(remote::RemoteProtocol::SFtp);
    sftp.add(QStringLiteral("/in/a"));
    QStringList found;
    sftpScanDir(Trace { QStringLiteral("R: "), true }, sftp, QStringLiteral("/in"), found,
        masks(QStringLiteral("*"), QStringLiteral("*")), masks({}, {}), 1, 0, 0, false);
    const QString all = sink->lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("R: SFtpChangeDir, Changed Dir: /in"))) << qPrintable(all);
    EXPECT_TRUE(all.contains(QStringLiteral("R: FStpScanDir, Found SubDir: a")));
    EXPECT_TRUE(all.contains(QStringLiteral("R: SFtpScanDir, List Count: 2")));
    setDebugSink(nullptr);
}

TEST(RemoteHelpers, MakeDirOnARealServer)
{
    test::FaultServer server;
    QString whyNot;
    if (!server.start(&whyNot))
        GTEST_SKIP() << qPrintable(whyNot);
    ftp::FtpSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.user = QString::fromLatin1(test::FaultServer::kUser);
    settings.password = QString::fromLatin1(test::FaultServer::kPassword);
    ftp::FtpClient client(settings);
    ftp::FtpRemoteFiles session(client);
    ASSERT_TRUE(checkFtpConnected(Trace {}, session, true));
    EXPECT_TRUE(ftpMakeDir(Trace {}, session, QString(), QStringLiteral("a b/ü")));
    EXPECT_TRUE(QDir(server.root() + QStringLiteral("/a b/ü")).exists());
    EXPECT_EQ(client.printWorkingDir().valueOr({}), QStringLiteral("/a b/ü"));
    EXPECT_FALSE(ftpMakeDir(Trace {}, session, QString(), QString()));
    QStringList found;
    ftpScanDir(Trace {}, session, QString(), found, masks(QStringLiteral("*"), QStringLiteral("*")), masks({}, {}), 0,
        0, 0, false);
    EXPECT_EQ(found, (QStringList { QStringLiteral("/a b"), QStringLiteral("/a b/ü") }));
    EXPECT_EQ(ftpFileExist(Trace {}, session, QStringLiteral("/a b"), QStringLiteral("none")), RemoteExistence::Absent);
    EXPECT_TRUE(ftpMakeDir(Trace {}, session, QStringLiteral("/a b"), QStringLiteral("x//y")));
    EXPECT_TRUE(QDir(server.root() + QStringLiteral("/a b/x/y")).exists());
    // Disconnect after the server is gone: no error text.
    server.peer().stop();
    QString result;
    bool success = false;
    ftpDisconnect(Trace {}, session, result, success);
    EXPECT_TRUE(result.isEmpty()) << qPrintable(result);
}
