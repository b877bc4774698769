// Several upload connections of one rule to its destination server
// (delivery_lanes.h), against pyftpdlib on 127.0.0.1 (sessions counted in its
// command log, a server that takes one session at a time, sessions ended
// after each file, uploads slowed to 64 KiB/s for a stop and for two files
// aiming at one name) and OpenSSH's sftp-server.

#include "tests/engine/remote_delivery_fixture.h"
#include "tests/engine/upload_peers.h"

#include "engine/delivery/delivery_lanes.h"
#include "engine/delivery/delivery_remote.h"
#include "engine/stores/rename_tables.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

QString s(const char *text) { return QString::fromUtf8(text); }

QByteArray content(int i, qsizetype size = 3000)
{
    return QByteArray("file ") + QByteArray::number(i) + QByteArray(size, char('a' + i % 26));
}

#define START_UPLOADS(server, flags)                                                                                   \
    UploadFaultServer server;                                                                                          \
    {                                                                                                                  \
        QString whyNot;                                                                                                \
        if (!(server).start(&whyNot, QStringLiteral(flags)))                                                           \
            GTEST_SKIP() << whyNot.toStdString();                                                                      \
    }

// A move in passive mode to `destination` with the if-exists option, `more`
// on the settings after it.
void loadPooled(
    RemoteRule &r, const QString &destination, int ifExists = 0, const std::function<void(RuleSettings &)> &more = {})
{
    r.load(
        { destination },
        [ifExists](RuleIni &ini) { ini.output[QStringLiteral("FtpFailIfExist")] = QString::number(ifExists); },
        [&](RuleSettings &rs) {
            rs.FtpPutPassive = true;
            if (more)
                more(rs);
        });
}

QStringList putInputs(RemoteRule &r, int count, const char *prefix, qsizetype size = 3000)
{
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names.append(s(prefix) + QString::number(i) + s(".bin"));
        r.input(names.last().toUtf8().constData(), content(i, size));
    }
    return names;
}

int logins(const UploadFaultServer &server)
{
    return int(server.commands().filter(QRegularExpression(QStringLiteral("^USER "))).size());
}

// Every input of `names` left the input folder and arrived once, whole, under
// its name in `folder` of the server, with nothing else there.
void expectMovedOnce(RemoteRule &r, const QString &remote, const QStringList &names, const QStringList &commands = {},
    qsizetype size = 3000)
{
    EXPECT_EQ(filesIn(r.t.host.in()), QStringList()) << r.dump().toStdString();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(filesIn(remote), expected) << r.dump().toStdString();
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_EQ(readFile(remote + u'/' + names[i]), content(i, size)) << names[i].toStdString();
        if (!commands.isEmpty()) {
            EXPECT_EQ(commands.filter(QStringLiteral("STOR "))
                          .filter(QString(QStringLiteral("/.") + names[i] + QStringLiteral(".$")))
                          .size(),
                1)
                << names[i].toStdString();
        }
    }
    EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, true), names.size());
    EXPECT_FALSE(r.t.rule->runtime().state().error.load()) << r.dump().toStdString();
}

// The names of the files in the rule log's lines holding `marker` followed
// by a path, in their order.
QStringList filesInLines(RemoteRule &r, const QString &marker)
{
    QStringList files;
    const QRegularExpression path(QRegularExpression::escape(marker) + QStringLiteral("(\\S+)"));
    for (const QString &line : r.dump().split(u'\n')) {
        const QRegularExpressionMatch match = path.match(line);
        if (match.hasMatch())
            files.append(match.captured(1).section(u'/', -1));
    }
    return files;
}

// A scan moving `count` files named `prefix` and a number to the folder
// "out" of `server`: each arrives once and whole.
void moveEachOnce(RemoteRule &r, UploadFaultServer &server, int count, const char *prefix)
{
    QDir().mkpath(server.root() + s("/out"));
    loadPooled(r, server.entry(s("out")));
    const QStringList names = putInputs(r, count, prefix);
    r.t.scan();
    expectMovedOnce(r, server.root() + s("/out"), names, server.commands());
}

} // namespace

// A move of many files uses several sessions, sends each file once and
// whole, and reports the files in the order it took them up.
TEST(DeliveryPool, SeveralSessionsEachFileOnceInOrder)
{
    START_UPLOADS(server, "");
    RemoteRule r;
    moveEachOnce(r, server, 24, "f");
    EXPECT_GE(logins(server), 2) << server.commands().join(u'\n').toStdString();
    EXPECT_LE(logins(server), DeliveryLanes::kDefaultConnections + 1);
    // Each session reads its current folder when it begins and after its
    // one change of folder, not at each file (a folder another session
    // entered is there, but this one still enters it once).
    EXPECT_LE(server.commands().filter(QRegularExpression(QStringLiteral("^PWD"))).size(), 2 * logins(server))
        << server.commands().join(u'\n').toStdString();
    const QStringList taken = filesInLines(r, s(" Step 12: Copy "));
    EXPECT_EQ(taken.size(), 24);
    EXPECT_EQ(filesInLines(r, s("[FtpPut] Moved ")), taken);
}

// PutConnections=1: one session, as before the pool; and a stored rule
// without the key gets the default.
TEST(DeliveryPool, OneConnectionWhenTheRuleSaysSo)
{
    START_UPLOADS(server, "");
    QDir().mkpath(server.root() + s("/out"));
    RemoteRule r;
    loadPooled(r, server.entry(s("out")));
    EXPECT_EQ(r.t.rule->settings().current()->FtpPutConnections, DeliveryLanes::kDefaultConnections);
    r.t.change([](RuleSettings &rs) { rs.FtpPutConnections = 1; });
    const QStringList names = putInputs(r, 8, "f");
    const int pooledBefore = DeliveryLanes::openedInProcess();
    r.t.scan();
    expectMovedOnce(r, server.root() + s("/out"), names, server.commands());
    EXPECT_EQ(logins(server), 1);
    EXPECT_EQ(DeliveryLanes::openedInProcess(), pooledBefore);
}

// Pairs of files of one scan aiming at one name (the output name in lower
// case), the uploads slow enough to overlap (the scan's own connection takes
// the first file alone, the pairs after it go on several): each if-exists
// option decides as if the files went one after the other, the second of a
// pair finding the first in place.
TEST(DeliveryPool, TwoFilesAimingAtOneName)
{
    START_UPLOADS(server, "");
    const struct {
        int option;
        bool secondDelivered;
        int errorEvents; // per pair
        bool counted; // the second gets a counter name
    } rows[] = {
        { 0, true, 0, false },
        { 1, false, 1, false },
        { 7, false, 0, false },
        { 6, true, 0, true },
    };
    const QStringList letters = { s("a"), s("b"), s("c") };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.option);
        const QString folder = s("case") + QString::number(++n);
        const QString remote = server.root() + u'/' + folder;
        QDir().mkpath(remote);
        RemoteRule r;
        loadPooled(r, server.entry(folder), row.option, [](RuleSettings &rs) { rs.OutputfNameCase = 1; });
        // Past 128 KiB the server holds each upload back for about two seconds.
        const auto data = [](const QString &name) { return QByteArray(130 * 1024, name.at(8).toLatin1()); };
        for (const QString &letter : letters)
            for (const QString &name :
                QStringList { s("slowput-") + letter + s(".bin"), s("SLOWPUT-") + letter.toUpper() + s(".BIN") })
                r.input(name.toUtf8().constData(), data(name));
        r.t.scan();
        const QStringList order = filesInLines(r, s(" Step 12: Copy "));
        ASSERT_EQ(order.size(), 6) << r.dump().toStdString();
        QStringList expected;
        for (const QString &letter : letters) {
            SCOPED_TRACE(letter.toStdString());
            const QString target = s("slowput-") + letter + s(".bin");
            QStringList pair;
            for (const QString &name : order)
                if (name.toLower() == target)
                    pair.append(name);
            ASSERT_EQ(pair.size(), 2);
            EXPECT_EQ(readFile(remote + u'/' + target), data(row.option == 0 ? pair.last() : pair.first()));
            expected.append(target);
            if (row.counted) {
                const QString counted = s("slowput-") + letter + s("1.bin");
                EXPECT_EQ(readFile(remote + u'/' + counted), data(pair.last()));
                expected.append(counted);
            }
            EXPECT_FALSE(QFile::exists(r.t.host.in() + pair.first()));
            EXPECT_EQ(QFile::exists(r.t.host.in() + pair.last()), !row.secondDelivered);
        }
        expected.sort();
        EXPECT_EQ(filesIn(remote), expected) << r.dump().toStdString();
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), 3 * row.errorEvents);
    }
}

// A server that takes one session at a time refuses the pooled logins: the
// scan says so at level 10 and goes on with the connections it has, nothing
// lost and nothing marked.
TEST(DeliveryPool, ASecondLoginRefused)
{
    START_UPLOADS(server, "single");
    RemoteRule r;
    moveEachOnce(r, server, 6, "f");
    EXPECT_TRUE(r.t.recorder.has(s("[FtpPut] No further connection, going on with those open: "), 10))
        << r.dump().toStdString();
    EXPECT_GE(logins(server), 2);
}

// The server ends each session after the file it published: the pooled
// connections log in again for their next files, and every file arrives
// once.
TEST(DeliveryPool, SessionsEndedAfterEachFile)
{
    START_UPLOADS(server, "");
    RemoteRule r;
    moveEachOnce(r, server, 10, "bye-");
    EXPECT_GE(logins(server), 10);
}

// A stop while several slow uploads are on their way: those are ended
// unpublished, nothing is published torn, no file is sent after the stop but
// those on their way, and every input not published stays for the next scan.
TEST(DeliveryPool, AStopDuringSlowUploads)
{
    START_UPLOADS(server, "");
    const QString remote = server.root() + s("/out");
    QDir().mkpath(remote);
    RemoteRule r;
    loadPooled(r, server.entry(s("out")));
    // 128 KiB at 64 KiB/s: two seconds each.
    const qsizetype size = 128 * 1024;
    const QStringList names = putInputs(r, 12, "slowput-", size);
    ASSERT_TRUE(r.t.rule->runtime().startDestination());
    const auto parts = [&] { return QDir(remote).entryList({ s(".*.part") }, QDir::Files | QDir::Hidden).size(); };
    for (int i = 0; i < 800 && parts() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_GE(parts(), 2) << r.dump().toStdString();
    // Uploads on their way (each holds back two seconds): the stop ends them
    // unpublished.
    const QStringList onTheirWay = QDir(remote).entryList({ s(".*.part") }, QDir::Files | QDir::Hidden);
    r.t.rule->runtime().stopDestination();
    ASSERT_TRUE(r.t.rule->runtime().waitIdle(std::chrono::seconds(60)));
    for (const QString &part : onTheirWay) {
        const QString name = part.mid(1).section(QStringLiteral(".$"), 0, 0);
        EXPECT_FALSE(QFile::exists(remote + u'/' + name)) << name.toStdString();
        EXPECT_TRUE(QFile::exists(r.t.host.in() + name)) << name.toStdString();
    }
    int published = 0;
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        const bool there = QFile::exists(remote + u'/' + names[i]);
        published += there ? 1 : 0;
        EXPECT_EQ(readFile((there ? remote + u'/' : r.t.host.in()) + names[i]), content(i, size));
        EXPECT_NE(QFile::exists(r.t.host.in() + names[i]), there);
    }
    EXPECT_LT(published, names.size());
    const QStringList stores = server.commands().filter(QStringLiteral("STOR "));
    EXPECT_LE(stores.size(), published + DeliveryLanes::kDefaultConnections) << stores.join(u'\n').toStdString();
}

namespace {

// The scan's own connection when the kind keeps to one (another() gives
// none): every file the pool takes runs on the scan's thread. Nothing of
// the session is asked; the test's uploads send nothing.
class OneConnection : public UploadClient {
public:
    remote::RemoteFiles &files() override { std::abort(); }
    bool connected() override { return true; }
    bool sameAccount(const FtpLocation &) const override { return true; }
    Status connect(const RuleSettings &, const FtpLocation &) override { return Status::success(); }
    QString disconnect() override { return {}; }
    Result<qint64> put(const QString &, const QString &, bool, qint64) override { return qint64(0); }
    Result<qint64> size(const QString &) override { return qint64(0); }
    Status replace(const QString &, const QString &) override { return Status::success(); }
    Status remove(const QString &) override { return Status::success(); }
    RemoteFileCounter fileCounter(const RuleSettings &) override { return {}; }
};

// One more connection for each pooled one, logged in by the pool's Login.
class PooledConnections : public OneConnection {
public:
    std::unique_ptr<UploadClient> another() override { return std::make_unique<OneConnection>(); }
};

// The scan's own connection, not logged in until its first file.
class LoginAtFirstFile final : public PooledConnections {
public:
    bool connected() override { return m_connected.load(); }
    Status connect(const RuleSettings &, const FtpLocation &) override
    {
        m_connected.store(true);
        return Status::success();
    }
    std::atomic<bool> m_connected { false };
};

} // namespace

// The first login to a server may write the rule's trusted certificate
// (KnownCertificates.txt) or host key: the scan's own connection logs in
// first, and no pooled connection starts before it is connected. The pooled
// connections then log in side by side, not one after the other (over a far
// link each login costs several round trips).
TEST(DeliveryPool, PooledConnectionsLogInAfterTheScansOwnSideBySide)
{
    LoginAtFirstFile main;
    std::atomic<int> inside { 0 };
    std::atomic<int> most { 0 };
    std::atomic<int> logins { 0 };
    std::atomic<int> beforeMain { 0 };
    DeliveryLanes lanes(
        main, 4,
        [&](UploadClient &) {
            if (!main.m_connected.load())
                ++beforeMain;
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) { }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            --inside;
            ++logins;
            return Status::success();
        },
        {}, {}, QStringLiteral("[FtpPut]"));
    std::vector<std::shared_ptr<DeliveryLanes::Ticket>> tickets;
    for (int i = 0; i < 12; ++i)
        tickets.push_back(lanes.submit(
            QString::number(i), [&lanes, &main](UploadClient &client, const DeliveryLanes::Ticket &ticket, bool) {
                // The scan's own connection logs in at its first file.
                if (&client == &main && !main.connected())
                    (void)main.connect({}, {});
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                lanes.endTurn(ticket);
            }));
    for (const auto &ticket : tickets)
        lanes.settle(*ticket);
    lanes.finish();
    EXPECT_EQ(beforeMain.load(), 0);
    EXPECT_GE(logins.load(), 2);
    EXPECT_GE(most.load(), 2);
}

// A stop reaches the files the pool holds: once asked, none of them is sent,
// whether the scan's thread takes it at once (no pooled connection left),
// when it waits for it, or at the pool's end; each ends as stopped.
TEST(DeliveryPool, NothingIsSentAfterAStop)
{
    OneConnection main;
    std::atomic<bool> stop { false };
    DeliveryLanes lanes(
        main, 4, [](UploadClient &) { return Status::success(); }, [&stop] { return stop.load(); }, {},
        QStringLiteral("[FtpPut]"));
    QStringList sent;
    QStringList stopped;
    const auto upload = [&](const QString &name) {
        return [&, name](UploadClient &, const DeliveryLanes::Ticket &ticket, bool halted) {
            (halted ? stopped : sent).append(name);
            lanes.endTurn(ticket);
        };
    };
    const auto first = lanes.submit(s("a"), upload(s("a")));
    lanes.settle(*first);
    EXPECT_EQ(sent, QStringList { s("a") });
    stop = true;
    const auto second = lanes.submit(s("b"), upload(s("b")));
    lanes.settle(*second);
    const auto third = lanes.submit(s("c"), upload(s("c")));
    lanes.finish();
    EXPECT_EQ(sent, QStringList { s("a") });
    EXPECT_EQ(stopped, (QStringList { s("b"), s("c") }));
    EXPECT_EQ(lanes.opened(), 0);
}

// SFTP: several sessions, each file once and whole.
TEST(DeliveryPool, SftpSeveralSessionsEachFileOnce)
{
    SftpPeer peer;
    QString why;
    if (!peer.start(&why))
        GTEST_SKIP() << why.toStdString();
    QDir().mkpath(peer.root() + s("/out"));
    RemoteRule r;
    r.load({ peer.entry(s("out")) });
    // Enough bytes that the scan's own session is still busy when the
    // others have logged in, on a loaded machine too (an SSH login costs
    // far more than an FTP one).
    const qsizetype size = 256 * 1024;
    const QStringList names = putInputs(r, 32, "f", size);
    const int pooledBefore = DeliveryLanes::openedInProcess();
    r.t.scan();
    expectMovedOnce(r, peer.root() + s("/out"), names, {}, size);
    EXPECT_GE(DeliveryLanes::openedInProcess() - pooledBefore, 1);
    EXPECT_FALSE(r.dump().contains(kSftpPassword));
    const QStringList taken = filesInLines(r, s(" Step 12: Copy "));
    EXPECT_EQ(filesInLines(r, s("[SFtpPut] Moved ")), taken);
}

// Files of several input sub-folders, each bound for a remote folder of its
// own (the rule's sub-folder setup, renamed by the folder rename table),
// over FTP and SFTP: the pool takes them on several sessions, which serve
// every sub-folder of the input folder (none logs in again per sub-folder);
// each file arrives once and whole in its folder, made before its first
// upload, and its input goes.
TEST(DeliveryPool, SubFoldersShareThePoolsSessions)
{
    START_UPLOADS(ftp, "");
    SftpPeer sftp;
    QString why;
    if (!sftp.start(&why))
        GTEST_SKIP() << why.toStdString();
    const struct {
        const char *name;
        QString root;
        QString entry;
    } rows[] = {
        { "ftp", ftp.root(), ftp.entry(s("out")) },
        { "sftp", sftp.root(), sftp.entry(s("out")) },
    };
    constexpr int kFolders = 6;
    constexpr int kFiles = 6;
    const qsizetype size = 64 * 1024;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QDir().mkpath(row.root + s("/out"));
        RemoteRule r;
        r.load(
            { row.entry },
            [](RuleIni &ini) {
                ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
                ini.input[QStringLiteral("ExclBaseDir")] = QStringLiteral("1");
                ini.output[QStringLiteral("FtpSubDir")] = QStringLiteral("1");
                ini.output[QStringLiteral("FtpOutputDirSetup")] = QStringLiteral("%IS");
                ini.output[QStringLiteral("RenameDirs")] = QStringLiteral("1");
            },
            [](RuleSettings &rs) { rs.FtpPutPassive = true; });
        engine::RenameTable *dirs = r.t.rule->stores().folderRenames();
        ASSERT_TRUE(dirs && dirs->open());
        RenameRule dirRow;
        dirRow.regularExpression = QStringLiteral("^d");
        dirRow.replacement = QStringLiteral("r");
        ASSERT_TRUE(dirs->append(dirRow));
        for (int folder = 0; folder < kFolders; ++folder)
            for (int i = 0; i < kFiles; ++i)
                r.input(QStringLiteral("d%1/f%2.bin").arg(folder).arg(i).toUtf8().constData(), content(i, size));
        const int pooledBefore = DeliveryLanes::openedInProcess();
        r.t.scan();
        for (int folder = 0; folder < kFolders; ++folder) {
            EXPECT_EQ(filesIn(r.t.host.in() + QStringLiteral("/d%1").arg(folder)), QStringList());
            const QString name = QStringLiteral("/r%1").arg(folder);
            QStringList expected;
            for (int i = 0; i < kFiles; ++i) {
                expected.append(QStringLiteral("f%1.bin").arg(i));
                EXPECT_EQ(readFile(row.root + s("/out") + name + u'/' + expected.last()), content(i, size))
                    << name.toStdString() << ' ' << i;
            }
            EXPECT_EQ(filesIn(row.root + s("/out") + name), expected) << r.dump().toStdString();
        }
        EXPECT_EQ(filesIn(row.root + s("/out")), QStringList());
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, true), kFolders * kFiles);
        EXPECT_FALSE(r.t.rule->runtime().state().error.load()) << r.dump().toStdString();
        const int pooled = DeliveryLanes::openedInProcess() - pooledBefore;
        EXPECT_GE(pooled, 1) << r.dump().toStdString();
        EXPECT_LE(pooled, DeliveryLanes::kDefaultConnections - 1) << r.dump().toStdString();
    }
}

// SFTP: a connection opens its next file in the flight of the rename that
// publishes the one before (the peer sees OPENs right behind RENAMEs). A
// peer that refuses such an OPEN, or ends the session between the RENAME
// and it, has nothing published wrongly: after the scan each file stands
// whole under its name with its input gone, or its input is kept and no
// file stands under its name; the files after it are delivered on, and a
// second scan delivers the rest.
TEST(DeliveryPool, SftpNextFileOpenedBehindTheRename)
{
    const struct {
        const char *name;
        const char *fault;
        bool allAtOnce; // every file delivered by the first scan
    } rows[] = {
        { "in order", "", true },
        // The retry opens the file itself.
        { "OPEN behind the RENAME refused", "aheadrefuse:f", true },
        { "session ended between the RENAME and the OPEN", "aheaddrop:f", false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir logDir;
        const QString behind = logDir.path() + s("/behind.log");
        QString faults = s("behind:") + behind;
        if (*row.fault)
            faults += u',' + s(row.fault);
        SftpPeer peer;
        QString why;
        if (!peer.start(&why, faults))
            GTEST_SKIP() << why.toStdString();
        const QString remote = peer.root() + s("/out");
        QDir().mkpath(remote);
        RemoteRule r;
        r.load({ peer.entry(s("out")) });
        const qsizetype size = 64 * 1024;
        const QStringList names = putInputs(r, 16, "f", size);
        r.t.scan();
        const QStringList openedBehind = QString::fromUtf8(readFile(behind)).split(u'\n', Qt::SkipEmptyParts);
        EXPECT_FALSE(openedBehind.isEmpty()) << r.dump().toStdString();
        for (const QString &opened : openedBehind)
            EXPECT_TRUE(opened.startsWith(u'.') && opened.endsWith(s(".part"))) << opened.toStdString();
        for (int i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i].toStdString());
            const bool kept = QFile::exists(r.t.host.in() + names[i]);
            if (kept) {
                EXPECT_EQ(readFile(r.t.host.in() + names[i]), content(i, size));
            }
            // Published means whole; after the RENAME carried out with its
            // reply lost, a kept input's file may stand there whole too.
            if (QFile::exists(remote + u'/' + names[i])) {
                EXPECT_EQ(readFile(remote + u'/' + names[i]), content(i, size));
            } else {
                EXPECT_TRUE(kept);
            }
        }
        if (row.allAtOnce) {
            expectMovedOnce(r, remote, names, {}, size);
        } else {
            EXPECT_LT(filesIn(r.t.host.in()).size(), names.size() - 1) << "the files after it went on";
            r.t.scan();
            EXPECT_EQ(filesIn(r.t.host.in()), QStringList()) << r.dump().toStdString();
            QStringList sorted = names;
            sorted.sort();
            EXPECT_EQ(filesIn(remote), sorted);
            for (int i = 0; i < names.size(); ++i)
                EXPECT_EQ(readFile(remote + u'/' + names[i]), content(i, size)) << names[i].toStdString();
        }
        EXPECT_EQ(QDir(remote).entryList(QDir::Files | QDir::Hidden).size(), names.size())
            << "no partial file left: " << QDir(remote).entryList(QDir::Files | QDir::Hidden).join(u',').toStdString();
    }
}

// Over a far link a login costs several round trips: the pooled connections
// log in as soon as the scan's own has (while it uploads its first file),
// once a second file shows there is more than one. A lone file opens no
// second session.
TEST(DeliveryPool, PooledLoginsGoWhileTheFirstFileUploads)
{
    for (const int files : { 1, 6 }) {
        SCOPED_TRACE(files);
        LoginAtFirstFile main;
        std::atomic<bool> firstDone { false };
        std::atomic<int> logins { 0 };
        std::atomic<int> duringFirst { 0 };
        std::atomic<int> beforeMain { 0 };
        DeliveryLanes lanes(
            main, 4,
            [&](UploadClient &) {
                beforeMain += main.connected() ? 0 : 1;
                duringFirst += firstDone.load() ? 0 : 1;
                ++logins;
                return Status::success();
            },
            {}, {}, QStringLiteral("[SFtpPut]"));
        std::vector<std::shared_ptr<DeliveryLanes::Ticket>> tickets;
        for (int i = 0; i < files; ++i)
            tickets.push_back(
                lanes.submit(QString::number(i), [&](UploadClient &client, const DeliveryLanes::Ticket &ticket, bool) {
                    if (&client == &main && !main.connected()) {
                        (void)main.connect({}, {});
                        lanes.loggedIn(main, true);
                        std::this_thread::sleep_for(std::chrono::milliseconds(400));
                        firstDone = true;
                    }
                    lanes.endTurn(ticket);
                }));
        for (const auto &ticket : tickets)
            lanes.settle(*ticket);
        lanes.finish();
        EXPECT_EQ(beforeMain.load(), 0);
        if (files == 1) {
            EXPECT_EQ(logins.load(), 0);
            EXPECT_EQ(lanes.opened(), 0);
        } else {
            EXPECT_EQ(duringFirst.load(), 3);
        }
    }
}

// A connection takes its next file before it publishes the one it holds
// (claimNext), when that file's remote path is known ahead and no earlier
// file aims at its name, and runs it next. A lone file waits for a second
// before the scan's own connection logs in. After a stop the file taken is
// not sent.
TEST(DeliveryPool, AConnectionTakesItsNextFileAhead)
{
    struct File {
        const char *name;
        const char *ahead;
    };
    const struct {
        const char *name;
        std::vector<File> files;
        QStringList claimed; // by each file, in the order sent
    } rows[] = {
        { "paths known", { { "a", "/.a.part" }, { "b", "/.b.part" } }, { s("/.b.part"), QString() } },
        { "one name", { { "n", "/.n.part" }, { "n", "/.n.part" } }, { QString(), QString() } },
        { "path not known", { { "a", "/.a.part" }, { "m", "" } }, { QString(), QString() } },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        LoginAtFirstFile main; // one connection: every file on this thread
        DeliveryLanes lanes(
            main, 1, [](UploadClient &) { return Status::success(); }, {}, {}, QStringLiteral("[SFtpPut]"));
        QStringList sent;
        QStringList claimed;
        std::vector<std::shared_ptr<DeliveryLanes::Ticket>> tickets;
        for (const File &file : row.files) {
            const QString label = s(file.name) + QString::number(tickets.size());
            tickets.push_back(lanes.submit(
                s(file.name),
                [&, label](UploadClient &client, const DeliveryLanes::Ticket &ticket, bool) {
                    (void)main.connect({}, {});
                    sent.append(label);
                    const QString next = lanes.claimNext(client, ticket);
                    claimed.append(next);
                    EXPECT_EQ(lanes.claimNext(client, ticket), next) << "asked again";
                    lanes.endTurn(ticket);
                },
                s(file.ahead)));
            if (tickets.size() == 1) {
                EXPECT_TRUE(sent.isEmpty()) << "a lone file waits";
            }
        }
        for (const auto &ticket : tickets)
            lanes.settle(*ticket);
        lanes.finish();
        EXPECT_EQ(sent.size(), qsizetype(row.files.size())) << "each once";
        EXPECT_EQ(claimed, row.claimed);
    }

    LoginAtFirstFile main;
    std::atomic<bool> stop { false };
    DeliveryLanes lanes(
        main, 1, [](UploadClient &) { return Status::success(); }, [&stop] { return stop.load(); }, {},
        QStringLiteral("[SFtpPut]"));
    QStringList sent;
    QStringList stopped;
    QStringList claimed;
    const auto upload = [&](const QString &label, bool stopAfter) {
        return [&, label, stopAfter](UploadClient &client, const DeliveryLanes::Ticket &ticket, bool halted) {
            (void)main.connect({}, {});
            (halted ? stopped : sent).append(label);
            if (!halted)
                claimed.append(lanes.claimNext(client, ticket));
            if (stopAfter)
                stop = true;
            lanes.endTurn(ticket);
        };
    };
    auto x = lanes.submit(s("x"), upload(s("x"), true), s("/.x.part"));
    auto y = lanes.submit(s("y"), upload(s("y"), false), s("/.y.part"));
    lanes.settle(*x);
    lanes.settle(*y);
    lanes.finish();
    EXPECT_EQ(sent, QStringList { s("x") });
    EXPECT_EQ(claimed, QStringList { s("/.y.part") });
    EXPECT_EQ(stopped, QStringList { s("y") });
}
