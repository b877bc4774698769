// Several connections of one rule to its source server, and the moved
// downloads made durable in groups: against pyftpdlib on 127.0.0.1 (sessions
// counted in its command log, a server that takes one session only, a
// control connection dropped after a delete) and OpenSSH's sftp-server.

#include "common/paths/locations.h"
#include "engine/remote/remote_getter.h"
#include "tests/engine/getter_peers.h"
#include "tests/engine/getter_rule.h"
#include "tests/engine/scan_cycle_fixture.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <thread>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// What the replaced flushes below saw: how many there were, and whether a
// server file was already gone while its download still had its temporary
// name (a delete before the bytes were on disk).
struct FlushWatch {
    std::mutex lock;
    QString downloads; // the rule's download folder
    QString sourceRoot; // the server's copy of the source folder
    int flushes = 0;
    QStringList flushedNames; // the downloads present (".tmp") at each flush
    QStringList deletedTooEarly;
};
FlushWatch watch;

// Called at each flush a download may count on: every download still under
// its temporary name must still be on the server.
void sawFlush()
{
    const std::lock_guard hold(watch.lock);
    if (watch.downloads.isEmpty())
        return;
    ++watch.flushes;
    // The server's copies first, the downloads second: the other sessions
    // go on meanwhile, and a file renamed here and then deleted there between
    // the two looks is in order; a download still under its temporary name
    // after its server copy was seen gone is not.
    QStringList onServer;
    QDirIterator below(watch.sourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (below.hasNext())
        onServer.append(below.next().section(u'/', -1));
    QDirIterator it(watch.downloads, { QStringLiteral("*.$5$.tmp") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next().section(u'/', -1).chopped(int(std::string_view(".$5$.tmp").size()));
        watch.flushedNames.append(name);
        if (!onServer.contains(name))
            watch.deletedTooEarly.append(name);
    }
}

} // namespace

// The engine is linked in statically: these replace the C library's for it.
extern "C" int fdatasync(int fd)
{
    using Flush = int (*)(int);
    static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fdatasync"));
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target);
    if (length > 0 && std::string_view(target, std::size_t(length)).ends_with("$5$.tmp"))
        sawFlush();
    return real(fd);
}

extern "C" int syncfs(int fd)
{
    using Flush = int (*)(int);
    static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "syncfs"));
    sawFlush();
    return real(fd);
}

using namespace std::chrono_literals;
using namespace travesko;
using namespace travesko::engine;
using travesko::test::GetterFtpServer;
using travesko::test::getterIni;
using travesko::test::GetterRule;
using travesko::test::readAll;

namespace {

#define START_FTP(server, features)                                                                                    \
    GetterFtpServer server;                                                                                            \
    {                                                                                                                  \
        QString whyNot;                                                                                                \
        if (!(server).start(QStringLiteral(features), &whyNot))                                                        \
            GTEST_SKIP() << whyNot.toStdString();                                                                      \
    }

QString ftpSource(const GetterFtpServer &server, const QString &dir)
{
    return test::loopbackFtpEntry(GetterFtpServer::kUser, GetterFtpServer::kPassword, server.port(), dir);
}

QByteArray content(int i) { return QByteArray("file ") + QByteArray::number(i) + QByteArray(3000, char('a' + i % 26)); }

// Every file of `names` arrived once, whole, and left the server.
void expectMovedOnce(GetterRule &t, GetterFtpServer &server, const QStringList &names)
{
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(test::filesIn(t.host.out(1)), expected) << t.recorder.dump().toStdString();
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(readAll(t.host.out(1) + names[i]), content(i)) << names[i].toStdString();
        EXPECT_FALSE(server.exists(QStringLiteral("src/") + names[i]))
            << names[i].toStdString() << t.recorder.dump().toStdString();
        EXPECT_EQ(server.commands().filter(QStringLiteral("DELE /src/") + names[i]).size(), 1)
            << names[i].toStdString();
    }
    EXPECT_TRUE(t.downloaded().isEmpty()) << t.downloaded().join(u' ').toStdString();
}

QStringList putFiles(GetterFtpServer &server, int count, const QString &prefix = QStringLiteral("f"))
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names.append(prefix + QString::number(i) + QStringLiteral(".bin"));
        server.put(QStringLiteral("src/") + names.last(), content(i));
    }
    return names;
}

// The pool's sessions take their data connections in passive mode.
void loadPassive(GetterRule &t, const test::RuleIni &ini)
{
    t.load(ini);
    t.change([](RuleSettings &s) { s.FtpGetPassive = true; });
}

int sessions(const GetterFtpServer &server)
{
    return int(server.commands().filter(QRegularExpression(QStringLiteral("^USER "))).size());
}

void startWatch(GetterRule &t, GetterFtpServer &server)
{
    const std::lock_guard hold(watch.lock);
    watch.flushes = 0;
    watch.flushedNames.clear();
    watch.deletedTooEarly.clear();
    watch.downloads = t.downloads();
    watch.sourceRoot = server.root() + QStringLiteral("/src");
}

void endWatch()
{
    const std::lock_guard hold(watch.lock);
    watch.downloads.clear();
}

// A move of many files uses several sessions, fetches each file once, and
// deletes none before the flush its download counts on: the flushes are
// shared by groups of files, not two a file.
TEST(FetchPool, SeveralSessionsEachFileOnceAndDeletesOnlyAfterTheFlush)
{
    START_FTP(server, "none");
    const QStringList names = putFiles(server, 24);
    GetterRule t;
    loadPassive(t, getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
    startWatch(t, server);
    t.scan();
    endWatch();
    expectMovedOnce(t, server, names);
    EXPECT_GE(sessions(server), 2) << server.commands().join(u'\n').toStdString();
    EXPECT_LE(sessions(server), RemoteGetter::kDefaultConnections);
    for (const QString &name : names)
        EXPECT_EQ(server.commands().filter(QStringLiteral("RETR ") + name).size(), 1) << name.toStdString();
    const std::lock_guard hold(watch.lock);
    EXPECT_TRUE(watch.deletedTooEarly.isEmpty()) << watch.deletedTooEarly.join(u' ').toStdString();
    for (const QString &name : names)
        EXPECT_TRUE(watch.flushedNames.contains(name)) << name.toStdString() << " deleted without a flush";
    EXPECT_LT(watch.flushes, names.size()) << "the downloads are flushed in groups";
    EXPECT_FALSE(t.rule->runtime().state().error.load());
}

// Sub-folders (IncSubDir) of files of the same names and sizes: each folder
// is listed once, by the search for sub-folders, and its files are under way
// before the search has listed the whole tree; the pool's sessions go on
// from folder to folder (no login per folder); each file arrives once and
// whole from its own folder, and no server copy goes before its download is
// on disk here.
TEST(FetchPool, SubFoldersAreListedOnceKeepThePoolsSessionsAndEachFileItsFolder)
{
    START_FTP(server, "none");
    constexpr int kFolders = 5;
    constexpr int kFiles = 6;
    const auto sameSizeContent = [](int folder, int i) -> QByteArray {
        return QByteArray("folder ") + QByteArray::number(folder) + QByteArray(" file ") + QByteArray::number(i)
            + QByteArray(4000, char('a' + (folder * kFiles + i) % 26));
    };
    QStringList paths;
    for (int d = 0; d < kFolders; ++d)
        for (int i = 0; i < kFiles; ++i) {
            paths.append(QStringLiteral("d%1/f%2.bin").arg(d).arg(i));
            server.put(QStringLiteral("src/") + paths.last(), sameSizeContent(d, i));
        }
    GetterRule t;
    test::RuleIni ini = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move);
    ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
    ini.output[QStringLiteral("SubDir")] = QStringLiteral("1");
    loadPassive(t, ini);
    startWatch(t, server);
    t.scan();
    endWatch();

    QStringList arrived;
    QDirIterator it(t.host.out(1), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        arrived.append(it.next().mid(t.host.out(1).size()));
    arrived.sort();
    EXPECT_EQ(arrived, paths) << t.recorder.dump().toStdString();
    for (int d = 0; d < kFolders; ++d)
        for (int i = 0; i < kFiles; ++i) {
            const QString path = QStringLiteral("d%1/f%2.bin").arg(d).arg(i);
            EXPECT_EQ(readAll(t.host.out(1) + path), sameSizeContent(d, i)) << path.toStdString();
            EXPECT_FALSE(server.exists(QStringLiteral("src/") + path)) << path.toStdString();
            EXPECT_EQ(server.commands().filter(QStringLiteral("DELE /src/") + path).size(), 1) << path.toStdString();
        }
    const QStringList commands = server.commands();
    EXPECT_EQ(commands.filter(QRegularExpression(QStringLiteral("^RETR "))).size(), paths.size());
    const QRegularExpression listing(QStringLiteral("^(LIST|MLSD|NLST)\\b"));
    qsizetype listings = 0;
    qsizetype treeListed = -1; // where the listing of every folder was complete
    qsizetype firstRetrieve = -1;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (listing.match(commands[i]).hasMatch()) {
            if (++listings == kFolders + 1)
                treeListed = i;
        } else if (firstRetrieve < 0 && commands[i].startsWith(QStringLiteral("RETR "))) {
            firstRetrieve = i;
        }
    }
    EXPECT_EQ(listings, kFolders + 1) << "each folder listed once: " << commands.join(u'\n').toStdString();
    EXPECT_LT(firstRetrieve, treeListed) << "the files waited for the whole tree's listing";
    EXPECT_TRUE(t.downloaded().isEmpty()) << t.downloaded().join(u' ').toStdString();
    EXPECT_GE(sessions(server), 2) << server.commands().join(u'\n').toStdString();
    EXPECT_LE(sessions(server), RemoteGetter::kDefaultConnections) << "a login per folder";
    {
        const std::lock_guard hold(watch.lock);
        EXPECT_TRUE(watch.deletedTooEarly.isEmpty()) << watch.deletedTooEarly.join(u' ').toStdString();
    }
    EXPECT_FALSE(t.rule->runtime().state().error.load()) << t.recorder.dump().toStdString();
}

// On one connection the files come in the order of their folders as the
// search finds them, also where the search goes less deep than the tree
// (SubDirScanDepth=2: "a/x" is found in "a" but not listed by the search,
// so it and "b" after it are listed in step 6).
TEST(FetchPool, FoldersKeepTheirOrderAtEverySearchDepth)
{
    for (const int depth : { 0, 2 }) {
        SCOPED_TRACE(depth);
        START_FTP(server, "none");
        const QStringList paths = { QStringLiteral("top.bin"), QStringLiteral("a/a.bin"), QStringLiteral("a/x/x.bin"),
            QStringLiteral("b/b.bin") };
        for (int i = 0; i < paths.size(); ++i)
            server.put(QStringLiteral("src/") + paths[i], content(i));
        GetterRule t;
        test::RuleIni ini
            = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move);
        ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
        ini.input[QStringLiteral("SubDirScanDepth")] = QString::number(depth);
        loadPassive(t, ini);
        t.change([](RuleSettings &s) { s.FtpGetConnections = 1; });
        t.scan();
        EXPECT_EQ(server.commands().filter(QRegularExpression(QStringLiteral("^RETR "))),
            QStringList({ QStringLiteral("RETR top.bin"), QStringLiteral("RETR a.bin"), QStringLiteral("RETR x.bin"),
                QStringLiteral("RETR b.bin") }))
            << t.recorder.dump().toStdString();
        for (int i = 0; i < paths.size(); ++i)
            EXPECT_EQ(readAll(t.host.out(1) + paths[i].section(u'/', -1)), content(i)) << paths[i].toStdString();
        EXPECT_FALSE(t.rule->runtime().state().error.load()) << t.recorder.dump().toStdString();
    }
}

// A file the pool left (its pooled login refused) goes on the scan's own
// session after the search went on into an excluded sub-folder holding a
// file of the same name and size: the session enters the file's folder
// again, so the file that arrives is the one deleted on the server.
TEST(FetchPool, AFileLeftByThePoolIsTakenInItsOwnFolder)
{
    START_FTP(server, "none,single");
    const QByteArray mine = "the file of d0, " + QByteArray(3000, 'm');
    const QByteArray other = "the file of ex, " + QByteArray(3000, 'o');
    ASSERT_EQ(mine.size(), other.size());
    server.put(QStringLiteral("src/d0/f.bin"), mine);
    server.put(QStringLiteral("src/d0/ex/f.bin"), other);
    GetterRule t;
    test::RuleIni ini = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move);
    ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
    ini.input[QStringLiteral("ReadExclDir")] = QStringLiteral("ex;");
    loadPassive(t, ini);
    t.scan();
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("f.bin")), mine) << t.recorder.dump().toStdString();
    EXPECT_FALSE(server.exists(QStringLiteral("src/d0/f.bin")));
    EXPECT_TRUE(server.exists(QStringLiteral("src/d0/ex/f.bin"))) << "an excluded folder's file";
}

// The last file of a folder still downloading on a pooled connection does
// not hold the scan up: the next folder is listed, and its file fetched,
// meanwhile (a throttled file in "a", a small one in "b", two connections).
TEST(FetchPool, TheNextFolderIsFetchedWhileTheLastFileOfOneStillRuns)
{
    START_FTP(server, "none");
    const QByteArray slow = content(0) + QByteArray(200000, 's');
    server.put(QStringLiteral("src/a/slow-0.bin"), slow);
    server.put(QStringLiteral("src/b/small.bin"), content(1));
    GetterRule t;
    test::RuleIni ini = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move);
    ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
    loadPassive(t, ini);
    t.change([](RuleSettings &s) { s.FtpGetConnections = 2; });
    const auto slowBytesHere = [&t] {
        qint64 bytes = 0;
        QDirIterator it(t.downloads(), { QStringLiteral("slow-0.bin*") }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            bytes += QFileInfo(it.next()).size();
        return bytes;
    };
    ASSERT_TRUE(t.rule->runtime().startSource());
    // Throttled at 64 KiB/s, the slow file takes seconds.
    qint64 whenAsked = -1;
    for (int i = 0; i < 2000 && whenAsked < 0; ++i) {
        if (server.commands().contains(QStringLiteral("RETR small.bin")))
            whenAsked = slowBytesHere();
        else
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(t.rule->runtime().waitIdle(60s));
    EXPECT_GE(whenAsked, 0) << server.commands().join(u'\n').toStdString();
    EXPECT_LT(whenAsked, slow.size()) << "the next folder waited for the last download of the one before";
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("slow-0.bin")), slow) << t.recorder.dump().toStdString();
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("small.bin")), content(1));
    EXPECT_FALSE(server.exists(QStringLiteral("src/a/slow-0.bin")));
    EXPECT_FALSE(server.exists(QStringLiteral("src/b/small.bin")));
    EXPECT_LE(sessions(server), 2);
}

// GetConnections=1: one session, as before the pool; and a stored rule
// without the key gets the default.
TEST(FetchPool, OneConnectionWhenTheRuleSaysSo)
{
    START_FTP(server, "none");
    const QStringList names = putFiles(server, 8);
    GetterRule t;
    test::RuleIni ini = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move);
    loadPassive(t, ini);
    EXPECT_EQ(t.rule->settings().current()->FtpGetConnections, RemoteGetter::kDefaultConnections);
    t.change([](RuleSettings &s) { s.FtpGetConnections = 1; });
    t.scan();
    expectMovedOnce(t, server, names);
    EXPECT_EQ(sessions(server), 1);
}

// A server that takes one session at a time refuses the pooled logins: the
// scan goes on with its own connection and nothing is lost or marked.
TEST(FetchPool, ASecondLoginRefusedFallsBackToOneConnection)
{
    START_FTP(server, "none,single");
    const QStringList names = putFiles(server, 10);
    GetterRule t;
    test::RuleIni ini = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move);
    ini.common[QStringLiteral("MRErrorChk")] = QStringLiteral("1");
    loadPassive(t, ini);
    t.scan();
    expectMovedOnce(t, server, names);
    EXPECT_TRUE(t.recorder.has(QStringLiteral("No further connection, going on with those open"), 10))
        << t.recorder.dump().toStdString();
    EXPECT_FALSE(t.rule->runtime().state().error.load());
}

// A server that drops a control connection after the delete of a "drop-"
// file (whichever session made it): the files of the dropped sessions are
// fetched by the next scan at the latest; each arrives once and whole.
TEST(FetchPool, ADroppedSessionLosesNothing)
{
    START_FTP(server, "none");
    QStringList names = putFiles(server, 6, QStringLiteral("drop-"));
    names += putFiles(server, 6, QStringLiteral("m"));
    // putFiles numbered both from 0: write the contents by list position.
    for (int i = 0; i < names.size(); ++i)
        server.put(QStringLiteral("src/") + names[i], content(i));
    GetterRule t;
    loadPassive(t, getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
    t.scan();
    t.scan();
    t.scan();
    expectMovedOnce(t, server, names);
}

// A stop while the pooled connections fetch ends the scan promptly; what
// was not on disk stays on the server and the next scan completes the set.
TEST(FetchPool, AStopEndsEveryConnectionAndTheNextScanCompletes)
{
    START_FTP(server, "none");
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        names.append(QStringLiteral("slow-") + QString::number(i) + QStringLiteral(".bin"));
        server.put(QStringLiteral("src/") + names.last(), content(i) + QByteArray(200000, 's'));
    }
    GetterRule t;
    loadPassive(t, getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
    ASSERT_TRUE(t.rule->runtime().startSource());
    // Throttled at 64 KiB/s, each file takes seconds: stop while they run.
    for (int i = 0; i < 100 && sessions(server) < 2; ++i)
        std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(300ms);
    t.rule->runtime().stopSource();
    EXPECT_TRUE(t.rule->runtime().waitIdle(15s)) << "the stop waited for a transfer";
    ASSERT_TRUE(t.rule->runtime().waitIdle(120s));
    for (int i = 0; i < names.size(); ++i) {
        const bool here = QFile::exists(t.host.out(1) + names[i]);
        const bool there = server.exists(QStringLiteral("src/") + names[i]);
        EXPECT_TRUE(here || there) << names[i].toStdString() << " lost";
        if (here) {
            EXPECT_EQ(readAll(t.host.out(1) + names[i]), content(i) + QByteArray(200000, 's'));
        }
    }
}

} // namespace
