// The real service program killed (kill -9) and started again, watched from
// the outside: during deliveries per if-exists option, during a large move to
// another file system, and during pooled fetches from and pooled deliveries
// to FTP and SFTP servers.
// Each file must end up once, whole, under its own name, and none be lost;
// a stop while the journal a kill left is completed still ends the rule. As
// in test_service_scenarios.cpp, nothing here asserts a duration; a wait that
// runs out is the failure.

#include "common/paths/locations.h"
#include "common/transfer/file_transfer.h"
#include "common/transfer/move_journal.h"
#include "platform/compat/date_time.h"
#include "tests/platform/ftp_test_servers.h"
#include "tests/service/service_program_fixture.h"
#include "tests/service/service_scenario_fixture.h"
#include "tests/support/peer_process.h"
#include "tests/support/print_qstring.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace travesko {
namespace {

using test::CrossFileSystemTest;
using test::encoded;
using test::expectKnownAndWhole;
using test::fileNames;
using test::filesBelow;
using test::finishedNames;
using test::makeNumberedFiles;
using test::ServiceScenarioTest;
using test::sha256Of;
using test::waitUntil;

// ---- kill -9 during a large move to another file system

// With the if-exists option overwrite (the default) a move a kill left under
// both names is simply delivered again; with a counter a second delivery would
// make a second copy, so only the move journal keeps each file once.
class CrossFileSystemKillTest : public CrossFileSystemTest, public ::testing::WithParamInterface<int> { };

TEST_P(CrossFileSystemKillTest, KillDuringALargeMoveLosesAndDoublesNothing)
{
    const QString in = shm->path();
    const QString out = folder(QStringLiteral("out"));
    const std::map<QString, QByteArray> sums = makeFiles(in, 150, 8 * 1024, 5, 24 << 20);
    writeSettings(50,
        { { .name = QStringLiteral("Across"),
            .source = in,
            .destinations = { out },
            .common = { "LogLevel=2" },
            .output = { "FailIfExist=" + QByteArray::number(GetParam()) } } });

    // Killed at random points a few times, then left to finish.
    std::mt19937 random(20240601);
    constexpr int kKills = 8;
    int round = 0;
    for (; round < kKills && !fileNames(in).isEmpty(); ++round) {
        ASSERT_TRUE(startService());
        if (round == 0) {
            // The first kill falls into the copy of a large file.
            EXPECT_TRUE(waitForLog(1, "[Win32] Move " + encoded(in) + "/L", 20000)) << ruleLog(1).constData();
        } else {
            const int ms = std::uniform_int_distribution<int>(100, 900)(random);
            waitUntil([&] { return fileNames(in).isEmpty(); }, ms);
        }
        killAndCheck(out, sums, round);
        if (HasFatalFailure())
            return;
    }
    if (!fileNames(in).isEmpty()) {
        ASSERT_TRUE(startService());
        EXPECT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); }, 60000)) << fileNames(in).size() << " files left";
        stopService();
    }
    EXPECT_TRUE(fileNames(in).isEmpty());

    // Each file once, whole, under its own name.
    QStringList expected;
    for (const auto &[name, sum] : sums)
        expected << name;
    EXPECT_EQ(finishedNames(out), expected);
    expectKnownAndWhole(out, sums, round);
}

INSTANTIATE_TEST_SUITE_P(IfExists, CrossFileSystemKillTest, ::testing::Values(0, 2),
    [](const ::testing::TestParamInfo<int> &info) { return info.param == 0 ? "Overwrite" : "CounterSuffix"; });

// ---- kill -9 during deliveries, per if-exists option

// A kill at any moment leaves each file once, whole, under its own name, and
// never loses one: a copy the file memory calls done is in place, a move is
// under one name. With a counter option a delivery made twice shows as
// "name.1"; each case takes a path of its own: the batch with the file memory,
// moves one at a time (MaxFilesAtOnce), and overwrite.
struct KillCase {
    const char *name;
    int function; // VidaDi2Function
    QByteArrayList input;
    QByteArrayList output;
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

class KillSeriesTest : public ServiceScenarioTest, public ::testing::WithParamInterface<KillCase> { };

TEST_P(KillSeriesTest, KillsLeaveEachFileOnceWholeAndLoseNone)
{
    const KillCase &c = GetParam();
    const bool copy = c.function == 1;
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    constexpr int kFiles = 150;
    const std::map<QString, QByteArray> sums = makeNumberedFiles(in, kFiles);
    QStringList expected;
    for (const auto &[name, sum] : sums)
        expected << name;
    writeSettings(50,
        { { .name = QStringLiteral("Killed"),
            .source = in,
            .destinations = { out },
            .function = c.function,
            .input = c.input,
            .output = c.output } });

    const auto delivered = [&] { return finishedNames(out); };
    const auto done = [&] { return copy ? delivered().size() >= kFiles : fileNames(in).isEmpty(); };

    std::mt19937 random(20241213);
    constexpr int kKills = 6;
    for (int round = 0; round < kKills && !done(); ++round) {
        const qsizetype before = delivered().size();
        ASSERT_TRUE(startService());
        // Soon after copies appeared: while the rule may still be busy with
        // their last steps (deleting inputs, recording them).
        waitUntil([&] { return delivered().size() > before || done(); });
        waitUntil(done, std::uniform_int_distribution<int>(0, 150)(random));
        killAndCheck(out, sums, round);
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE(startService());
    EXPECT_TRUE(waitUntil(done, 60000)) << delivered().size() << " delivered, " << fileNames(in).size() << " left";
    // Later scans deliver nothing more (bounded watch for a violation).
    EXPECT_FALSE(waitUntil([&] { return delivered().size() > kFiles; }, 1000));
    stopService();

    EXPECT_EQ(delivered(), expected);
    expectKnownAndWhole(out, sums, kKills);
    EXPECT_EQ(fileNames(in), copy ? expected : QStringList());
    expectKnownAndWhole(in, sums, kKills);
}

INSTANTIATE_TEST_SUITE_P(IfExists, KillSeriesTest,
    ::testing::Values(KillCase { "CopyFileMemoryCounter", 1, { "FileMem=1" }, { "FailIfExist=2" } },
        KillCase { "MoveOneAtATimeCounter", 0, { "MaxFilesAtOnce=20" }, { "FailIfExist=2" } },
        KillCase { "CopyFileMemoryOverwrite", 1, { "FileMem=1" }, { "FailIfExist=0" } }),
    [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

// ---- a stop while a kill's journal is completed and the file memory is busy

// A kill between publishing a batch of copies and recording them leaves a
// journal naming the whole batch; the next run records each copy found in
// place in the file memory. Another program holding the memory's database
// (a write transaction of the desktop's or an export's) makes every write
// wait out the busy time-out. A stop asked then still ends the rule within
// seconds, leaves the journal and the unrecorded copies for the next run,
// and that run records each copy once and delivers none again.
TEST_F(ServiceScenarioTest, AStopEndsTheCompletionOfAJournalWhileTheFileMemoryIsBusy)
{
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    writeSettings(50,
        { { .name = QStringLiteral("Recovering"),
            .source = in,
            .destinations = { out },
            .function = 1,
            .input = { "FileMem=1" },
            .output = { "FailIfExist=2" } } });
    // A first run with nothing to copy makes the file memory.
    ASSERT_TRUE(startService());
    const auto memoryFile = [&] {
        const QStringList found = QDir(service.dir()).entryList({ QStringLiteral("*.Mem1.db3") }, QDir::Files);
        return found.isEmpty() ? QString() : service.dir() + u'/' + found.first();
    };
    ASSERT_TRUE(waitUntil([&] { return !memoryFile().isEmpty(); }, 30000));
    stopService();
    const QString database = memoryFile();
    const QString journal = database.chopped(4) + QStringLiteral(".moves");

    // What a kill right after the batch's commit leaves: every copy
    // published, none recorded, the journal naming them all.
    constexpr int kFiles = 40;
    const std::map<QString, QByteArray> sums = makeNumberedFiles(in, kFiles);
    QStringList expected;
    std::vector<MoveRecord> records;
    for (const auto &[name, sum] : sums) {
        expected << name;
        const QString input = in + u'/' + name;
        ASSERT_TRUE(QFile::copy(input, out + u'/' + name));
        MoveRecord record { input, fileIdentity(input), out + u'/' + name };
        record.keepInput = true;
        // The file memory's row: size, packed local time, name.
        record.note = QByteArray::number(QFileInfo(input).size()) + ' '
            + QByteArray::number(compat::fileAge(input).value_or(0)) + ' ' + name.toUtf8();
        records.push_back(record);
    }
    ASSERT_TRUE(writeMoveJournal(journal, records, JournalFlush::Now).ok());

    // Another program holds the database's write lock; reading goes on.
    test::PeerProcess holder;
    ASSERT_TRUE(holder.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sqlite3, sys, time\n"
                           "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                           "db.execute('BEGIN IMMEDIATE')\n"
                           "print('held', flush=True)\n"
                           "time.sleep(600)\n"),
            database }));
    ASSERT_TRUE(holder.waitForOutput("held", 30000)) << holder.output().constData();

    ASSERT_TRUE(startService());
    EXPECT_TRUE(waitForLog(1, "Interrupted copy completed", 30000)) << ruleLog(1).constData();
    EXPECT_EQ(command(QStringLiteral("stop")), QStringLiteral("stopping"));
    // Each write waiting out the busy time-out would take minutes.
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 15000)) << ruleLog(1).constData();
    if (service.running())
        ::kill(service.pid(), SIGKILL);
    service.stop();
    EXPECT_TRUE(QFileInfo::exists(journal));
    holder.stop();

    // The next run records every copy once and copies nothing again.
    ASSERT_TRUE(startService());
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(journal); }, 60000)) << ruleLog(1).constData();
    EXPECT_FALSE(waitUntil([&] { return finishedNames(out).size() > kFiles; }, 1500));
    stopService();
    EXPECT_EQ(finishedNames(out), expected);
    expectKnownAndWhole(out, sums, 0);

    test::PeerProcess reader;
    ASSERT_TRUE(reader.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sqlite3, sys\n"
                           "db = sqlite3.connect(sys.argv[1])\n"
                           "for (name,) in db.execute('SELECT Filename FROM tblFileMemory ORDER BY Filename'):\n"
                           "    print(name)\n"
                           "print('end', flush=True)\n"),
            database }));
    ASSERT_TRUE(reader.waitForOutput("end", 30000)) << reader.output().constData();
    QStringList remembered = QString::fromUtf8(reader.output()).split(u'\n', Qt::SkipEmptyParts);
    remembered.removeAll(QStringLiteral("end"));
    EXPECT_EQ(remembered, expected);
}

// ---- kill -9 during pooled fetches from FTP and SFTP

// The server a remote source fetches from: vsftpd (anonymous) or an SFTP
// peer (paramiko over OpenSSH's sftp-server) on 127.0.0.1, with the source
// folder `dir` on its disk.
class RemoteSourceServer {
public:
    // Empty when started; else why not (the test is skipped).
    QString start(bool sftp)
    {
        where.host = QStringLiteral("127.0.0.1");
        if (!sftp) {
            QString whyNot;
            if (!vsftpd.start(test::VsftpdServer::Tls::None, &whyNot))
                return whyNot.isEmpty() ? QStringLiteral("vsftpd not started") : whyNot;
            dir = vsftpd.root() + QStringLiteral("/pub/src");
            QDir().mkpath(dir);
            where.port = vsftpd.port();
            where.user = QStringLiteral("anonymous");
            where.password = QStringLiteral("x");
            where.directory = dir.mid(1); // run as this user, vsftpd takes paths as they stand
            return {};
        }
        if (test::PeerProcess::runToEnd(
                QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QStringLiteral("import paramiko") })
            != 0)
            return QStringLiteral("python3-paramiko missing");
        const QString key = sshd.dir() + QStringLiteral("/host_key");
        if (test::PeerProcess::runToEnd(QStringLiteral("ssh-keygen"),
                { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                    QString(), QStringLiteral("-f"), key })
            != 0)
            return QStringLiteral("ssh-keygen failed");
        const QString root = QFileInfo(sshd.dir()).canonicalFilePath() + QStringLiteral("/root");
        dir = root + QStringLiteral("/src");
        QDir().mkpath(dir);
        where.port = test::PeerProcess::freePort();
        where.user = QStringLiteral("anna");
        where.password = QStringLiteral("pw");
        where.directory = dir.mid(1);
        const QStringList args = { QStringLiteral(TRAVESKO_SSH_PEERS_DIR "/password_sshd.py"),
            QString::number(where.port), key, where.user, where.password, root };
        if (!sshd.start(QStringLiteral("/usr/bin/python3"), args) || !sshd.waitForPort(quint16(where.port)))
            return QStringLiteral("SFTP peer not started: ") + QString::fromUtf8(sshd.output());
        return {};
    }

    // The source location of a rule fetching from `dir`.
    QString location(bool sftp) const { return sftp ? buildSFtpLocation(where) : buildFtpLocation(where); }

    QString dir; // the source folder on the server's disk
    FtpLocation where;

private:
    test::VsftpdServer vsftpd;
    test::PeerProcess sshd;
};

// The remote keys of a rule fetching into `downloads` over a pool of four.
QByteArrayList pooledFetchKeys(const QString &downloads)
{
    return { "FtpGetDir=" + encoded(downloads), "CreateFtpTemp=1", "GetConnections=4", "GetPassive=1" };
}

// Each file of `expected` not in `arrived`: where `placesOf` finds it
// (else "nowhere") and the rule log's lines naming it; what a failed kill
// series prints, so that it tells its cause. `missing` counts them.
std::string eachMissing(const QStringList &expected, const QStringList &arrived,
    const std::function<QStringList(const QString &)> &placesOf, const QByteArray &log, int &missing)
{
    const QList<QByteArray> lines = log.split('\n');
    std::string text;
    missing = 0;
    for (const QString &name : expected) {
        if (arrived.contains(name))
            continue;
        ++missing;
        const QStringList places = placesOf(name);
        text += "  " + name.toStdString() + ": "
            + (places.isEmpty() ? std::string("nowhere") : places.join(QStringLiteral(", ")).toStdString()) + '\n';
        int shown = 0;
        for (const QByteArray &line : lines)
            if (line.contains(name.toUtf8()) && ++shown <= 8)
                text += "    | " + line.trimmed().toStdString() + '\n';
    }
    return text;
}

// Where each file of `expected` missing in `out` is: on the server, in the
// download folder (finished, under its marker, or partial, ".tmp"), as a
// delivery's temporary file in `out`, or nowhere.
std::string whereTheMissingAre(const QStringList &expected, const QString &out, const QString &serverDir,
    const QString &downloads, const QByteArray &log)
{
    QStringList onServer;
    for (const QString &path : filesBelow(serverDir))
        onServer << path.section(u'/', -1);
    const QStringList inDownloads = filesBelow(downloads);
    const QStringList inOut = fileNames(out);
    int missing = 0;
    const std::string text = eachMissing(
        expected, finishedNames(out),
        [&](const QString &name) {
            QStringList places;
            if (onServer.contains(name))
                places << QStringLiteral("on the server");
            for (const QString &local : inDownloads)
                if (local.section(u'/', -1).startsWith(name + QStringLiteral(".$")))
                    places << QStringLiteral("downloads/") + local;
            for (const QString &local : inOut)
                if (local != name && isTransferTempName(local) && local.contains(name))
                    places << QStringLiteral("out/") + local;
            return places;
        },
        log, missing);
    return std::to_string(missing) + " missing; on the server " + std::to_string(onServer.size())
        + ", in the download folder " + std::to_string(inDownloads.size()) + ":\n" + text;
}

// A moving rule fetching a few hundred files from a server over its pool of
// connections (GetConnections=4), killed at random moments and started
// again: with the default if-exists option each file ends up once, whole,
// in the destination, and none is lost (a server copy goes only once the
// download is on disk here, and a download left finished by a kill is
// delivered after the next start). With sub-folders (IncSubDir) the pool's
// sessions go on from one server folder to the next.
struct RemoteFetchKillCase {
    bool sftp;
    bool subFolders;
};

void PrintTo(const RemoteFetchKillCase &c, std::ostream *os)
{
    *os << (c.sftp ? "SFTP" : "FTP") << (c.subFolders ? " sub-folders" : "");
}

class RemoteFetchKillTest : public ServiceScenarioTest, public ::testing::WithParamInterface<RemoteFetchKillCase> { };

TEST_P(RemoteFetchKillTest, KillsOverThePooledFetchLoseTearAndDoubleNothing)
{
    const bool sftp = GetParam().sftp;
    const bool subFolders = GetParam().subFolders;
    RemoteSourceServer server;
    if (const QString whyNot = server.start(sftp); !whyNot.isEmpty())
        GTEST_SKIP() << whyNot.toStdString();
    const QString serverDir = server.dir;
    const QString out = folder(QStringLiteral("out"));
    const QString downloads = folder(QStringLiteral("downloads"));
    constexpr int kFiles = 300;
    constexpr int kFolders = 6;
    std::map<QString, QByteArray> sums;
    if (!subFolders) {
        sums = makeNumberedFiles(serverDir, kFiles);
    } else {
        for (int d = 0; d < kFolders; ++d) {
            const QString sub = serverDir + QStringLiteral("/d%1").arg(d);
            QDir().mkpath(sub);
            sums.merge(makeNumberedFiles(sub, kFiles / kFolders, QStringLiteral("d%1-").arg(d), quint32(d) * 1000));
        }
    }
    QStringList expected;
    for (const auto &[name, sum] : sums)
        expected << name;
    writeSettings(100,
        { { .name = QStringLiteral("Fetched"),
            .source = server.location(sftp),
            .destinations = { out },
            .input = subFolders ? QByteArrayList { "IncSubDir=1" } : QByteArrayList {},
            .ftp = pooledFetchKeys(downloads) } });

    const auto onServer = [&] { return filesBelow(serverDir).size(); };
    const auto done = [&] { return onServer() == 0 && finishedNames(out).size() >= kFiles; };
    std::mt19937 random((sftp ? 20241216 : 20241215) + (subFolders ? 7 : 0));
    constexpr int kKills = 8;
    int kills = 0;
    for (; kills < kKills && !done(); ++kills) {
        ASSERT_TRUE(startService());
        // The last kills fall just after the server was emptied, while the
        // deliveries of the last downloads may still be under way.
        if (kills >= kKills - 3)
            waitUntil([&] { return onServer() == 0; }, 30000);
        waitUntil(done,
            kills >= kKills - 3 ? std::uniform_int_distribution<int>(0, 300)(random)
                                : std::uniform_int_distribution<int>(150, 1500)(random));
        killAndCheck(out, sums, kills);
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE(startService());
    // Bounded by progress, not by a fixed time: an instrumented program on a
    // loaded machine may take long, but while files still arrive (or leave
    // the server) it is not stuck. The wait ends when nothing moved for
    // 60 s, or after 15 min in all.
    const auto progress = [&] { return onServer() * 1000 + (kFiles - finishedNames(out).size()); };
    QDeadlineTimer overall(15 * 60 * 1000);
    for (auto last = progress(); !done() && !overall.hasExpired(); last = progress())
        if (!waitUntil([&] { return done() || progress() != last; }, 60000))
            break;
    EXPECT_TRUE(done()) << finishedNames(out).size() << " delivered, " << onServer() << " left on the server; "
                        << whereTheMissingAre(expected, out, serverDir, downloads, ruleLog(1))
                        << ruleLog(1).right(3000).constData();
    // Later scans bring nothing more (bounded watch for a violation).
    EXPECT_FALSE(waitUntil([&] { return finishedNames(out).size() > kFiles; }, 1000));
    stopService();

    const QStringList delivered = finishedNames(out);
    EXPECT_EQ(delivered, expected) << whereTheMissingAre(
        expected, out, serverDir, downloads, ruleLog(1)); // none lost, none twice
    expectKnownAndWhole(out, sums, kills);
    EXPECT_EQ(onServer(), 0);
    std::printf("[ kills    ] %s%s: %d kills, %d files, %d delivered\n", sftp ? "SFTP" : "FTP",
        subFolders ? " sub-folders" : "", kills, kFiles, int(delivered.size()));
}

INSTANTIATE_TEST_SUITE_P(Protocol, RemoteFetchKillTest,
    ::testing::Values(RemoteFetchKillCase { false, false }, RemoteFetchKillCase { true, false },
        RemoteFetchKillCase { false, true }, RemoteFetchKillCase { true, true }),
    [](const ::testing::TestParamInfo<RemoteFetchKillCase> &info) {
        return std::string(info.param.sftp ? "Sftp" : "Ftp") + (info.param.subFolders ? "SubFolders" : "");
    });

// The moment of a kill after the server's copy was deleted and before the
// delivery: the download stands finished, under its marker, in the download
// folder, and the server holds nothing more. The next start delivers it,
// although its getter then fetches nothing (and so asks for no delivery).
class RemoteLeftoverTest : public ServiceScenarioTest, public ::testing::WithParamInterface<bool> { };

TEST_P(RemoteLeftoverTest, AFinishedDownloadLeftByAKillIsDeliveredAtTheNextStart)
{
    const bool sftp = GetParam();
    RemoteSourceServer server;
    if (const QString whyNot = server.start(sftp); !whyNot.isEmpty())
        GTEST_SKIP() << whyNot.toStdString();
    const QString out = folder(QStringLiteral("out"));
    const QString downloads = folder(QStringLiteral("downloads"));
    const std::map<QString, QByteArray> sums = makeNumberedFiles(downloads, 1);
    ASSERT_TRUE(QFile::rename(downloads + QStringLiteral("/f000.bin"), downloads + QStringLiteral("/f000.bin.$1$")));
    writeSettings(100,
        { { .name = QStringLiteral("Fetched"),
            .source = server.location(sftp),
            .destinations = { out },
            .ftp = pooledFetchKeys(downloads) } });
    ASSERT_TRUE(startService());
    const QStringList expected = { QStringLiteral("f000.bin") };
    EXPECT_TRUE(waitUntil([&] { return finishedNames(out) == expected; }, 60000))
        << whereTheMissingAre(expected, out, server.dir, downloads, ruleLog(1)) << ruleLog(1).constData();
    stopService();
    expectKnownAndWhole(out, sums, 0);
    EXPECT_EQ(filesBelow(downloads), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Protocol, RemoteLeftoverTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Sftp" : "Ftp"; });

// ---- kill -9 during pooled deliveries to FTP and SFTP

// An upload stands as ".<name><rule marker>.part" on the server until its
// rename; what a kill cut there is no file.
bool isPartName(const QString &name) { return name.startsWith(u'.') && name.endsWith(QStringLiteral(".part")); }

QString lastPart(const QString &path) { return path.section(u'/', -1); }

// The files below `serverDir` (paths relative to it) cut short by a kill.
QStringList partNames(const QString &serverDir)
{
    QStringList parts = filesBelow(serverDir);
    parts.removeIf([](const QString &path) { return !isPartName(lastPart(path)); });
    return parts;
}

// The files published below `serverDir`, as paths relative to it.
QStringList publishedNames(const QString &serverDir)
{
    QStringList names = filesBelow(serverDir);
    names.removeIf([](const QString &path) { return isPartName(lastPart(path)); });
    return names;
}

// The inode of each file published on the server: a later delivery under
// overwrite renames a new one onto the name.
std::map<QString, ino_t> publishedInodes(const QString &serverDir)
{
    std::map<QString, ino_t> inodes;
    for (const QString &name : publishedNames(serverDir)) {
        struct stat st = {};
        if (::stat(encoded(serverDir + u'/' + name).constData(), &st) == 0)
            inodes[name] = st.st_ino;
    }
    return inodes;
}

// Where each file of `expected` not published on the server is: still in the
// input, as a part file on the server, or nowhere.
std::string whereTheUnpublishedAre(
    const QStringList &expected, const QString &in, const QString &serverDir, const QByteArray &log)
{
    const QStringList inputs = filesBelow(in);
    const QStringList parts = partNames(serverDir);
    int missing = 0;
    const std::string text = eachMissing(
        expected, publishedNames(serverDir),
        [&](const QString &name) {
            QStringList places;
            if (inputs.contains(name))
                places << QStringLiteral("in the input");
            for (const QString &part : parts)
                if (part.section(u'/', 0, -2) == name.section(u'/', 0, -2)
                    && lastPart(part).startsWith(u'.' + lastPart(name)))
                    places << QStringLiteral("server/") + part;
            return places;
        },
        log, missing);
    return std::to_string(missing) + " missing; in the input " + std::to_string(inputs.size()) + ", part files "
        + std::to_string(parts.size()) + ":\n" + text;
}

struct DeliveryKillCase {
    const char *name;
    bool sftp;
    // The inputs spread over input sub-folders, each delivered into a remote
    // folder of its own (FtpSubDir), the pool's sessions serving them all.
    bool subFolders;
};

void PrintTo(const DeliveryKillCase &c, std::ostream *os) { *os << c.name; }

// `count` numbered files in `in` (`prefix` and `seed` as makeNumberedFiles),
// or spread over three sub-folders of it; their sha256 by path below `in`.
std::map<QString, QByteArray> makeInputs(
    const QString &in, bool subFolders, int count, const QString &prefix = QStringLiteral("f"), quint32 seed = 0)
{
    if (!subFolders)
        return makeNumberedFiles(in, count, prefix, seed);
    std::map<QString, QByteArray> sums;
    constexpr int kFolders = 3;
    for (int folder = 0; folder < kFolders; ++folder) {
        const QString sub = QStringLiteral("d%1").arg(folder);
        QDir().mkpath(in + u'/' + sub);
        for (auto &[name, sum] :
            makeNumberedFiles(in + u'/' + sub, count / kFolders, prefix, seed + quint32(folder) * quint32(count)))
            sums[sub + u'/' + name] = sum;
    }
    return sums;
}

// A moving rule delivering a few hundred files from a local folder (or its
// sub-folders) to its only destination, a server, over the pool of upload
// connections (PutConnections=4; over SFTP with the open-ahead of
// overwrite), killed at random moments and started again: with the default
// if-exists option (overwrite) each file ends up once, whole, under its own
// name on the server, and none is lost (the input goes only after the
// rename; a file published when a kill came before its input's deletion is
// sent again and replaces the whole copy). A rule done before its eight
// kills gets a wave of further files, so that each kill finds work.
class RemoteDeliveryKillTest : public ServiceScenarioTest, public ::testing::WithParamInterface<DeliveryKillCase> { };

TEST_P(RemoteDeliveryKillTest, KillsOverThePooledDeliveryLoseTearAndDoubleNothing)
{
    const bool sftp = GetParam().sftp;
    const bool subFolders = GetParam().subFolders;
    RemoteSourceServer server;
    if (const QString whyNot = server.start(sftp); !whyNot.isEmpty())
        GTEST_SKIP() << whyNot.toStdString();
    const QString serverDir = server.dir;
    const QString in = folder(QStringLiteral("in"));
    std::map<QString, QByteArray> sums = makeInputs(in, subFolders, 300);
    RuleSetup rule { .name = QStringLiteral("Delivered"),
        .source = in,
        .destinations = { server.location(sftp) },
        .common = { "LogLevel=2" },
        .ftp = { "PutConnections=4", "PutPassive=1" } };
    if (subFolders) {
        rule.input = { "IncSubDir=1", "ExclBaseDir=1" };
        rule.output = { "FtpSubDir=1", "FtpOutputDirSetup=%IS" };
    }
    writeSettings(100, { rule });

    const auto done
        = [&] { return filesBelow(in).isEmpty() && publishedNames(serverDir).size() >= qsizetype(sums.size()); };
    std::mt19937 random(sftp ? 20241218 : 20241217);
    constexpr int kKills = 8;
    int kills = 0;
    for (; kills < kKills; ++kills) {
        // A rule done before its last kills gets a further wave of files.
        if (done()) {
            const QString wave = QStringLiteral("w%1_").arg(kills);
            sums.merge(makeInputs(in, subFolders, subFolders ? 150 : 60, wave, quint32(1000 * (kills + 1))));
        }
        ASSERT_TRUE(startService());
        QElapsedTimer started;
        started.start();
        // The first kills fall into the uploads; the last ones just after
        // the input was emptied, while the last files' reports, input
        // deletions and journal may still be under way.
        const bool late = kills >= kKills - 3;
        if (late)
            waitUntil([&] { return filesBelow(in).isEmpty(); }, 60000);
        // With sub-folders the kills reach past the first one's files, into
        // the changes from one sub-folder to the next.
        waitUntil(done,
            late             ? std::uniform_int_distribution<int>(0, 300)(random)
                : subFolders ? std::uniform_int_distribution<int>(300, 3000)(random)
                             : std::uniform_int_distribution<int>(50, 800)(random));
        const qint64 at = started.elapsed();
        killAndCheck(in, sums, kills);
        if (HasFatalFailure())
            return;
        for (const QString &sub : QDir(in).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            std::map<QString, QByteArray> ofSub;
            for (const auto &[path, sum] : sums)
                if (path.startsWith(sub + u'/'))
                    ofSub[lastPart(path)] = sum;
            expectKnownAndWhole(in + u'/' + sub, ofSub, kills);
        }
        expectKnownAndWhole(serverDir, sums, kills, publishedNames);
        if (HasFatalFailure())
            return;
        std::printf("[ kill     ] %s #%d after %lld ms: %d in the input, %d published, part files: %s\n",
            GetParam().name, kills + 1, static_cast<long long>(at), int(filesBelow(in).size()),
            int(publishedNames(serverDir).size()), qPrintable(partNames(serverDir).join(u' ')));
    }
    const int kFiles = int(sums.size());
    QStringList expected;
    for (const auto &[name, sum] : sums)
        expected << name;
    ASSERT_TRUE(startService());
    // Bounded by progress, not by a fixed time, as the fetch series above,
    // but a still time of 150 s: after a kill vsftpd's session of the killed
    // program may keep its part file locked (lock_upload_files) until its
    // data connection's wait of 60 s ends, and the next upload of that file
    // waits for it (seen: 56 s without progress).
    const auto progress = [&] { return filesBelow(in).size() * 1000 + (kFiles - publishedNames(serverDir).size()); };
    QDeadlineTimer overall(qint64(15) * 60 * 1000);
    for (auto last = progress(); !done() && !overall.hasExpired(); last = progress())
        if (!waitUntil([&] { return done() || progress() != last; }, 150000))
            break;
    EXPECT_TRUE(done()) << publishedNames(serverDir).size() << " published, " << filesBelow(in).size()
                        << " left in the input; " << whereTheUnpublishedAre(expected, in, serverDir, ruleLog(1))
                        << ruleLog(1).right(3000).constData();
    // Later scans send nothing again (bounded watch for a violation): no
    // new name, and no name replaced by a second upload.
    const std::map<QString, ino_t> settled = publishedInodes(serverDir);
    EXPECT_FALSE(waitUntil([&] { return publishedInodes(serverDir) != settled; }, 1500));
    stopService();

    const QStringList published = publishedNames(serverDir);
    EXPECT_EQ(published, expected) << whereTheUnpublishedAre(expected, in, serverDir, ruleLog(1)); // none lost
    expectKnownAndWhole(serverDir, sums, kills, publishedNames);
    EXPECT_EQ(publishedInodes(serverDir), settled);
    EXPECT_TRUE(filesBelow(in).isEmpty());
    // A failed attempt removes its part file; one a kill cut is not promised
    // to go (the next upload of the file writes the same name and renames
    // it): what is left is shown, not judged.
    std::printf("[ kills    ] %s: %d kills, %d files, %d published, part files left: %d %s\n", GetParam().name, kills,
        kFiles, int(published.size()), int(partNames(serverDir).size()), qPrintable(partNames(serverDir).join(u' ')));
}

INSTANTIATE_TEST_SUITE_P(Protocol, RemoteDeliveryKillTest,
    ::testing::Values(DeliveryKillCase { "Ftp", false, false }, DeliveryKillCase { "Sftp", true, false },
        DeliveryKillCase { "FtpSubFolders", false, true }, DeliveryKillCase { "SftpSubFolders", true, true }),
    [](const ::testing::TestParamInfo<DeliveryKillCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace travesko
