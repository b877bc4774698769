// Several upload connections of one rule to its destination server
// (delivery_lanes.h), against pyftpdlib on 127.0.0.1 (sessions counted in its
// command log, a server that takes one session at a time, sessions ended
// after each file, uploads slowed to 64 KiB/s for a stop and for two files
// aiming at one name) and OpenSSH's sftp-server.

#include "tests/engine/remote_delivery_fixture.h"
#include "tests/engine/upload_peers.h"

#include "engine/delivery/delivery_lanes.h"
#include "engine/delivery/delivery_remote.h"

#include <QRegularExpression>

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

} // namespace

// The first login to a server may write the rule's trusted certificate
// (KnownCertificates.txt) or host key: the scan's own connection logs in
// first, and no pooled connection starts before it is connected. The pooled
// connections then log in side by side, not one after the other (over a far
// link each login costs several round trips).
TEST(DeliveryPool, PooledConnectionsLogInAfterTheScansOwnSideBySide)
{
    class LateMain final : public PooledConnections {
    public:
        bool connected() override { return m_connected.load(); }
        Status connect(const RuleSettings &, const FtpLocation &) override
        {
            m_connected.store(true);
            return Status::success();
        }
        std::atomic<bool> m_connected { false };
    } main;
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
