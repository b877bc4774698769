// Delivery to FTP destinations on a real rule, against vsftpd on 127.0.0.1
// (plain and explicit TLS): a move end to end with the session kept for the
// sub-folder, the if-exists options, and an upload that cannot be published,
// which keeps its input and leaves no temporary file; against pyftpdlib with
// upload faults and a session ended after each file; against proftpd, whose
// checksums verify the uploads.

#include "tests/engine/remote_delivery_fixture.h"
#include "tests/engine/upload_peers.h"
#include "tests/platform/scripted_tls_server.h"

#include "common/checksums/file_crypto.h"
#include "common/paths/locations.h"
#include "engine/delivery/delivery.h"
#include "tests/engine/getter_peers.h"
#include "tests/platform/ftp_test_servers.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

QString s(const char *text) { return QString::fromUtf8(text); }

QString Entry(const VsftpdServer &server, const QString &folder)
{
    FtpLocation location;
    location.user = QStringLiteral("anonymous");
    location.password = QStringLiteral("pw@x.org");
    location.host = QStringLiteral("127.0.0.1");
    location.port = server.port();
    // The session is not jailed: the folder is the server's absolute path.
    location.directory = QString(server.root() + u'/' + folder).mid(1);
    return buildFtpLocation(location);
}

// A move in passive mode with the transfer type sent before each upload.
void loadFtp(RemoteRule &r, const QStringList &destinations, int ifExists = 0, bool tls = false,
    const std::function<void(RuleSettings &)> &more = {})
{
    r.load(
        destinations,
        [ifExists](RuleIni &ini) { ini.output[QStringLiteral("FtpFailIfExist")] = QString::number(ifExists); },
        [&](RuleSettings &rs) {
            rs.FtpPutPassive = true;
            rs.FtpPutSecType = tls ? 2 : 0;
            rs.FtpPutSendTransferType = true;
            if (more)
                more(rs);
        });
}

// One connection, as a rule with PutConnections=1 (delivery_lanes.h): what a
// single session does across the files of a folder.
void oneConnection(RuleSettings &rs) { rs.FtpPutConnections = 1; }

} // namespace

// Two files moved over plain FTP and over FTPS: each arrives whole under its
// name, the inputs go, and one session serves both files of the folder.
TEST(FtpDelivery, MovesOverFtpAndFtps)
{
    for (const bool tls : { false, true }) {
        SCOPED_TRACE(tls ? "FTPS" : "FTP");
        VsftpdServer server;
        QString why;
        if (!server.start(tls ? VsftpdServer::Tls::Explicit : VsftpdServer::Tls::None, &why))
            GTEST_SKIP() << why.toStdString();
        QDir().mkpath(server.root() + s("/pub/in"));
        RemoteRule r;
        loadFtp(r, { Entry(server, s("pub/in")) }, 0, tls, oneConnection);
        const QByteArray big(1024 * 1024 + 3, 'b');
        r.input("a.txt", "alpha");
        r.input("b.bin", big);
        r.t.scan();
        EXPECT_EQ(readFile(server.root() + s("/pub/in/a.txt")), QByteArray("alpha")) << r.dump().toStdString();
        EXPECT_EQ(readFile(server.root() + s("/pub/in/b.bin")), big);
        EXPECT_EQ(filesIn(r.t.host.in()), QStringList());
        EXPECT_EQ(filesIn(server.root() + s("/pub/in")), QStringList({ s("a.txt"), s("b.bin") }));
        EXPECT_EQ(r.t.recorder.count(s("[FtpPut] Moved "), 1), 2);
        EXPECT_TRUE(r.t.recorder.has(s("[FtpPut] Moved ") + r.t.host.in() + s("a.txt to ftp://127.0.0.1:")
            + QString::number(server.port()) + server.root() + s("/pub/in/a.txt;5")))
            << r.dump().toStdString();
        EXPECT_EQ(r.t.recorder.count(s("[FtpPut] Connecting Host 127.0.0.1")), 1) << "kept for the folder";
        // The data connections' buffers (PutRecvBuffer, PutSendBuffer), said once for the session.
        EXPECT_EQ(r.t.recorder.count(s("[FtpPut] RecvBufferSize 32768"), 10), 1);
        EXPECT_EQ(r.t.recorder.count(s("[FtpPut] SendBufferSize 32768"), 10), 1);
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, true), 2);
        EXPECT_FALSE(r.dump().contains(s("pw@x.org")));
    }
}

// The if-exists options with the name taken on the server, by another file
// or by this very file: a crash between the rename that published an upload
// and the deletion of the input leaves it in both places, and the next scan
// sends it again. Whatever the option decides, nothing is lost: an input goes
// only where the server holds the file whole.
TEST(FtpDelivery, IfExistsOptions)
{
    VsftpdServer server;
    QString why;
    if (!server.start(VsftpdServer::Tls::None, &why))
        GTEST_SKIP() << why.toStdString();
    const struct {
        int option;
        const char *before; // what a.txt holds before the scan
        bool delivered;
        const char *existing; // what a.txt holds afterwards
        int errorEvents;
        QStringList files;
    } rows[] = {
        { 0, "old", true, "new", 0, { s("a.txt") } },
        { 1, "old", false, "old", 1, { s("a.txt") } },
        { 7, "old", false, "old", 0, { s("a.txt") } },
        { 6, "old", true, "old", 0, { s("a.txt"), s("a1.txt") } },
        // Sent again after a crash.
        { 0, "new", true, "new", 0, { s("a.txt") } },
        { 1, "new", false, "new", 1, { s("a.txt") } },
        { 7, "new", false, "new", 0, { s("a.txt") } },
        { 6, "new", true, "new", 0, { s("a.txt"), s("a1.txt") } },
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 over %2").arg(row.option).arg(s(row.before)).toStdString());
        const QString folder = s("pub/case") + QString::number(++n);
        QDir().mkpath(server.root() + u'/' + folder);
        writeFile(server.root() + u'/' + folder + s("/a.txt"), row.before);
        RemoteRule r;
        loadFtp(r, { Entry(server, folder) }, row.option);
        r.input("a.txt", "new");
        r.t.scan();
        EXPECT_EQ(QFile::exists(r.t.host.in() + s("a.txt")), !row.delivered) << r.dump().toStdString();
        EXPECT_EQ(readFile(server.root() + u'/' + folder + s("/a.txt")), QByteArray(row.existing));
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), row.errorEvents);
        EXPECT_EQ(filesIn(server.root() + u'/' + folder), row.files);
        if (row.files.size() > 1) {
            EXPECT_EQ(readFile(server.root() + u'/' + folder + u'/' + row.files.last()), QByteArray("new"));
        }
    }
}

// An upload that cannot be published (a folder holds the name) fails after
// its retry, keeps the input, and leaves no part file; a closed port fails
// the connection without an event.
TEST(FtpDelivery, AFailingUploadKeepsTheInput)
{
    VsftpdServer server;
    QString why;
    if (!server.start(VsftpdServer::Tls::None, &why))
        GTEST_SKIP() << why.toStdString();
    QDir().mkpath(server.root() + s("/pub/taken/a.txt"));
    {
        RemoteRule r;
        loadFtp(r, { Entry(server, s("pub/taken")) });
        r.input("a.txt", "kept");
        r.t.scan();
        r.expectFailedAndKept(s("[FtpPut]"), "a.txt", "kept", server.root() + s("/pub/taken"));
        EXPECT_TRUE(r.t.rule->runtime().state().error.load());
    }
    RemoteRule r;
    FtpLocation closed;
    closed.host = s("127.0.0.1");
    closed.port = PeerProcess::freePort();
    loadFtp(r, { buildFtpLocation(closed) });
    r.input("a.txt", "kept");
    r.t.scan();
    EXPECT_TRUE(QFile::exists(r.t.host.in() + s("a.txt")));
    EXPECT_TRUE(r.t.recorder.has(s("[FtpPut] Connect Exception Error "), 1)) << r.dump().toStdString();
    EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), 0);
}

// A destination folder missing on the server: the file stays, and the rule
// log says so at level 1, once, not at every scan.
TEST(FtpDelivery, AMissingDestinationFolderIsSaidOnce)
{
    VsftpdServer server;
    QString why;
    if (!server.start(VsftpdServer::Tls::None, &why))
        GTEST_SKIP() << why.toStdString();
    RemoteRule r;
    loadFtp(r, { Entry(server, s("pub/missing")) });
    r.input("a.txt", "kept");
    r.t.scan();
    r.t.scan();
    EXPECT_TRUE(QFile::exists(r.t.host.in() + s("a.txt")));
    EXPECT_EQ(r.t.recorder.count(s("[FtpPut] Folder not found on the server, destination skipped: "), 1), 1)
        << r.dump().toStdString();
}

// A stop of the destination job ends the upload session's wait on a server
// that never answers (here its PWD) at once, not after the time-outs.
TEST(FtpDelivery, AStopEndsAWaitOnASilentServer)
{
    std::atomic<bool> stalling { false };
    std::atomic<bool> done { false };
    ScriptedServer server([&](ScriptedPeer &peer, int) {
        peer.send("220 ready\r\n");
        for (;;) {
            const QByteArray line = peer.readLine();
            const QByteArray verb = line.split(' ').first().toUpper();
            if (line.isEmpty() || verb == "QUIT")
                return;
            if (verb == "PWD") {
                stalling.store(true);
                for (int i = 0; i < 1200 && !done.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return;
            }
            peer.send(verb == "USER" ? "331 password\r\n"
                    : verb == "PASS" ? "230 in\r\n"
                    : verb == "FEAT" ? "502 no\r\n"
                                     : "200 ok\r\n");
        }
    });
    RemoteRule r;
    loadFtp(r, { loopbackFtpEntry("anna", "pw", server.port(), s("out")) });
    r.input("a.txt", "kept");
    ASSERT_TRUE(r.t.rule->runtime().startDestination());
    for (int i = 0; i < 400 && !stalling.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(stalling.load()) << r.dump().toStdString();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the client is in its wait
    r.t.rule->runtime().stopDestination();
    EXPECT_TRUE(r.t.rule->runtime().waitIdle(std::chrono::seconds(10))) << "the stop waited for the server";
    done.store(true);
    ASSERT_TRUE(r.t.rule->runtime().waitIdle(std::chrono::seconds(120)));
    EXPECT_TRUE(QFile::exists(r.t.host.in() + s("a.txt")));
}

namespace {

// The logged commands as verbs, with the argument of TYPE and MODE.
QStringList Verbs(const QStringList &commands)
{
    QStringList verbs;
    for (const QString &command : commands) {
        const QString verb = command.section(u' ', 0, 0).toUpper();
        verbs << (verb == QLatin1String("TYPE") || verb == QLatin1String("MODE") ? command.toUpper() : verb);
    }
    return verbs;
}

// Whether every upload (STOR of a full path) went out of a session that had
// entered the upload's folder since it logged in.
bool storesFromTheirFolder(const QStringList &commands)
{
    QString entered;
    for (const QString &command : commands) {
        const QString verb = command.section(u' ', 0, 0).toUpper();
        const QString argument = command.section(u' ', 1);
        if (verb == QLatin1String("USER"))
            entered.clear();
        else if (verb == QLatin1String("CWD"))
            entered = argument;
        else if (verb == QLatin1String("STOR") && argument.section(u'/', 0, -2) != entered)
            return false;
    }
    return true;
}

} // namespace

// TYPE A before each upload and MODE Z: the files arrive as the line-end
// rules of ASCII allow (the server stores its own line ends) and whole under
// compression, and the size check after the upload asks in binary mode (a
// server may refuse SIZE in ASCII mode, RFC 3659 section 4).
TEST(FtpDelivery, AsciiTypeAndModeZ)
{
    UploadFaultServer server;
    QString why;
    if (!server.start(&why))
        GTEST_SKIP() << why.toStdString();
    QDir().mkpath(server.root() + s("/ascii"));
    QDir().mkpath(server.root() + s("/modez"));
    {
        RemoteRule r;
        // One session: the server's command log is then that session's order
        // (a second file opens the pooled connections at once).
        loadFtp(r, { server.entry(s("ascii")) }, 0, false, [](RuleSettings &rs) {
            rs.FtpPutUseAscii = true;
            rs.FtpPutConnections = 1;
        });
        r.input("unix.txt", "one\ntwo\n");
        r.input("dos.txt", "one\r\ntwo\r\n");
        r.t.scan();
        EXPECT_EQ(filesIn(r.t.host.in()), QStringList()) << r.dump().toStdString();
        EXPECT_EQ(readFile(server.root() + s("/ascii/unix.txt")), QByteArray("one\ntwo\n"));
        EXPECT_EQ(readFile(server.root() + s("/ascii/dos.txt")), QByteArray("one\ntwo\n")) << "the server's line ends";
        // A "TYPE A" goes before every upload.
        const QStringList verbs = Verbs(server.commands());
        bool typed = false;
        int stores = 0;
        for (const QString &verb : verbs) {
            if (verb.startsWith(QLatin1String("TYPE ")))
                typed = verb == QLatin1String("TYPE A");
            if (verb == QLatin1String("STOR")) {
                ++stores;
                EXPECT_TRUE(typed) << verbs.join(u',').toStdString();
                typed = false;
            }
        }
        EXPECT_EQ(stores, 2) << verbs.join(u',').toStdString();
    }
    RemoteRule r;
    loadFtp(r, { server.entry(s("modez")) }, 0, false, [](RuleSettings &rs) { rs.FtpPutCompressor = true; });
    QByteArray text;
    while (text.size() < qsizetype(3) * 1024 * 1024)
        text += "2026-12-13 22:40:00 rule 17 moved a file of " + QByteArray::number(text.size()) + " bytes\n";
    r.input("log.txt", text);
    r.t.scan();
    EXPECT_EQ(readFile(server.root() + s("/modez/log.txt")), text) << r.dump().toStdString();
    EXPECT_EQ(filesIn(r.t.host.in()), QStringList());
    EXPECT_TRUE(Verbs(server.commands()).contains(s("MODE Z")));
}

// Uploads the server breaks: a disk that fills (552), a server that lies
// about the size it holds. Each attempt fails, the retry runs, the input
// stays, and nothing is left on the server, under the final name or not.
TEST(FtpDelivery, ServerFaultsKeepTheInput)
{
    UploadFaultServer server;
    QString why;
    if (!server.start(&why))
        GTEST_SKIP() << why.toStdString();
    const QByteArray data(qsizetype(64) * 1024, 'd');
    for (const char *name : { "full-a.bin", "sizelie-a.bin" }) {
        SCOPED_TRACE(name);
        const QString folder = s(name).section(u'-', 0, 0);
        QDir().mkpath(server.root() + u'/' + folder);
        RemoteRule r;
        loadFtp(r, { server.entry(folder) });
        r.input(name, data);
        r.t.scan();
        r.expectFailedAndKept(s("[FtpPut]"), name, data, server.root() + u'/' + folder);
    }
}

// The rename that publishes an upload goes in one flight, RNFR with RNTO
// (RFC 959 4.1.3: a server that refused the RNFR answers the RNTO 503 and
// renames nothing), and the next upload's EPSV behind them. A server that
// refuses the RNFR or drops the session at it publishes nothing and the input
// stays; one that answers it late only delays the file. A series of files on
// one session takes its passive ports with the renames: one EPSV per file
// and one more, each RNTO in the flight of an EPSV.
TEST(FtpDelivery, RenamesGoInOneFlight)
{
    UploadFaultServer server;
    QString why;
    if (!server.start(&why))
        GTEST_SKIP() << why.toStdString();
    const QByteArray data(qsizetype(64) * 1024, 'r');
    struct Case {
        const char *name;
        bool published;
    };
    for (const Case &c :
        { Case { "rnfrno-a.bin", false }, Case { "rnfrcut-a.bin", false }, Case { "rnfrlate-a.bin", true } }) {
        SCOPED_TRACE(c.name);
        const QString folder = s(c.name).section(u'-', 0, 0);
        QDir().mkpath(server.root() + u'/' + folder);
        RemoteRule r;
        loadFtp(r, { server.entry(folder) }, 0, false, oneConnection);
        r.input(c.name, data);
        r.t.scan();
        const QString published = server.root() + u'/' + folder + u'/' + s(c.name);
        if (c.published) {
            EXPECT_EQ(readFile(published), data) << r.dump().toStdString();
            EXPECT_EQ(filesIn(r.t.host.in()), QStringList());
            continue;
        }
        EXPECT_FALSE(QFile::exists(published)) << r.dump().toStdString();
        EXPECT_EQ(readFile(r.t.host.in() + s(c.name)), data);
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, true), 0);
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), 1);
    }
    const qsizetype renames = Verbs(server.commands()).count(s("RNFR"));
    EXPECT_EQ(server.together().count(s("RNFR")), renames) << server.together().join(u',').toStdString();

    QDir().mkpath(server.root() + s("/series"));
    const qsizetype epsvBefore = Verbs(server.commands()).count(s("EPSV"));
    const qsizetype rntoBefore = server.together().count(s("RNTO"));
    RemoteRule r;
    loadFtp(r, { server.entry(s("series")) }, 0, false, oneConnection);
    for (const char *name : { "s1.bin", "s2.bin", "s3.bin" })
        r.input(name, data);
    r.t.scan();
    EXPECT_EQ(filesIn(server.root() + s("/series")), QStringList({ s("s1.bin"), s("s2.bin"), s("s3.bin") }))
        << r.dump().toStdString();
    EXPECT_EQ(Verbs(server.commands()).count(s("EPSV")) - epsvBefore, 4) << server.commands().join(u',').toStdString();
    EXPECT_EQ(server.together().count(s("RNTO")) - rntoBefore, 3);
}

// The server stops in the middle of an upload: nothing stands under the final
// name, the retry fails on the lost session, the input stays; once the server
// is back the next scan delivers the file whole.
TEST(FtpDelivery, AServerStoppedMidUploadKeepsTheInput)
{
    UploadFaultServer server;
    QString why;
    if (!server.start(&why))
        GTEST_SKIP() << why.toStdString();
    QDir().mkpath(server.root() + s("/in"));
    QByteArray data(qsizetype(256) * 1024, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 + 7);
    RemoteRule r;
    loadFtp(r, { server.entry(s("in")) });
    r.input("halt-a.bin", data);
    r.t.scan();
    EXPECT_FALSE(server.running());
    EXPECT_EQ(readFile(r.t.host.in() + s("halt-a.bin")), data) << r.dump().toStdString();
    EXPECT_FALSE(QFile::exists(server.root() + s("/in/halt-a.bin")));
    EXPECT_TRUE(r.t.recorder.has(s("[FtpPut] Move Error, retry 1"), 1));
    EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), 1);

    ASSERT_TRUE(server.start(&why)) << why.toStdString();
    r.t.scan();
    EXPECT_EQ(readFile(server.root() + s("/in/halt-a.bin")), data) << r.dump().toStdString();
    EXPECT_EQ(filesIn(r.t.host.in()), QStringList());
    EXPECT_EQ(filesIn(server.root() + s("/in")), QStringList({ s("halt-a.bin") })) << "the old part is replaced";
}

// A server that ends the session after each file (a 421 with its reply to
// the rename that published the file, then the close). With two
// destinations each file reaches both once and whole (a second copy would
// take a numbered name), with one login per file and destination, and the
// input goes once both hold it. One destination keeps its session for the
// folder: at the next file it finds the session ended and logs in again
// instead of failing the file.
TEST(FtpDelivery, AServerEndingTheSessionAfterEachFile)
{
    UploadFaultServer server;
    QString why;
    if (!server.start(&why))
        GTEST_SKIP() << why.toStdString();
    QByteArray big(qsizetype(300) * 1024, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 13 + 5);
    const QList<QPair<QString, QByteArray>> files
        = { { s("bye-1.txt"), "first" }, { s("bye-2.bin"), big }, { s("bye-3.txt"), "third" } };
    const QStringList rows[] = { { s("one"), s("two") }, { s("solo") } };
    for (const QStringList &folders : rows) {
        SCOPED_TRACE(folders.join(u',').toStdString());
        QStringList entries;
        for (const QString &folder : folders) {
            QDir().mkpath(server.root() + u'/' + folder);
            entries << server.entry(folder);
        }
        RemoteRule r;
        loadFtp(r, entries, 6, false, oneConnection);
        for (const auto &[name, data] : files)
            r.input(name.toUtf8().constData(), data);
        const qsizetype loginsBefore = Verbs(server.commands()).count(s("USER"));
        r.t.scan();
        EXPECT_EQ(filesIn(r.t.host.in()).join(u','), QString()) << r.dump().toStdString();
        for (const QString &folder : folders) {
            EXPECT_EQ(filesIn(server.root() + u'/' + folder).join(u','), s("bye-1.txt,bye-2.bin,bye-3.txt"))
                << folder.toStdString();
            for (const auto &[name, data] : files)
                EXPECT_EQ(readFile(server.root() + u'/' + folder + u'/' + name), data) << name.toStdString();
        }
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, true), 3 * folders.size());
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), 0);
        EXPECT_FALSE(r.t.rule->runtime().state().error.load());
        EXPECT_EQ(Verbs(server.commands()).count(s("USER")) - loginsBefore, 3 * folders.size());
        // A new session knows no folder: it enters the file's before the upload.
        EXPECT_TRUE(storesFromTheirFolder(server.commands())) << server.commands().join(u',').toStdString();
    }
}

// A session kept for the input folder enters its remote folder once: the
// next files go without PWD and CWD (each upload names its full path; TYPE
// before each upload does not move the session). With a sub-folder per file
// the session goes where each file's sub-folder is, and each file lands in
// its own (on one connection: a pool's connections take a folder another
// made as standing, tests/engine/test_remote_delivery_pool.cpp).
TEST(FtpDelivery, AKeptSessionEntersItsFolderOnce)
{
    UploadFaultServer server;
    QString why;
    if (!server.start(&why))
        GTEST_SKIP() << why.toStdString();
    QDir().mkpath(server.root() + s("/kept"));
    {
        RemoteRule r;
        loadFtp(r, { server.entry(s("kept")) }, 0, false, oneConnection);
        for (const char *name : { "a.txt", "b.txt", "c.txt" })
            r.input(name, name);
        r.t.scan();
        EXPECT_EQ(filesIn(server.root() + s("/kept")), QStringList({ s("a.txt"), s("b.txt"), s("c.txt") }))
            << r.dump().toStdString();
        EXPECT_EQ(readFile(server.root() + s("/kept/b.txt")), QByteArray("b.txt"));
        EXPECT_EQ(filesIn(r.t.host.in()), QStringList());
        const QStringList sent = server.commands();
        const QStringList verbs = Verbs(sent);
        EXPECT_EQ(verbs.count(s("USER")), 1);
        EXPECT_EQ(sent.count(s("CWD /kept")), 1) << sent.join(u',').toStdString();
        EXPECT_EQ(verbs.count(s("CWD")), 1);
        EXPECT_EQ(verbs.count(s("PWD")), 2) << "around the one change";
        EXPECT_EQ(verbs.count(s("STOR")), 3);
        EXPECT_TRUE(storesFromTheirFolder(sent));
    }
    QDir().mkpath(server.root() + s("/sub"));
    RemoteRule r;
    r.load(
        { server.entry(s("sub")) },
        [](RuleIni &ini) {
            ini.output[QStringLiteral("FtpSubDir")] = QStringLiteral("1");
            ini.output[QStringLiteral("FtpOutputDirSetup")] = QStringLiteral("%FE");
        },
        [](RuleSettings &rs) {
            rs.FtpPutPassive = true;
            oneConnection(rs);
        });
    r.input("a.one", "a");
    r.input("b.two", "b");
    r.input("c.one", "c");
    r.t.scan();
    EXPECT_EQ(filesIn(server.root() + s("/sub/one")), QStringList({ s("a.one"), s("c.one") }))
        << r.dump().toStdString();
    EXPECT_EQ(filesIn(server.root() + s("/sub/two")), QStringList({ s("b.two") }));
    EXPECT_EQ(filesIn(server.root() + s("/sub")), QStringList());
    EXPECT_EQ(readFile(server.root() + s("/sub/one/c.one")), QByteArray("c"));
    EXPECT_EQ(filesIn(r.t.host.in()), QStringList());
    EXPECT_TRUE(storesFromTheirFolder(server.commands())) << server.commands().join(u',').toStdString();
}

// Uploads verified by proftpd's own checksums (mod_digest), over FTPS with
// TLS required: each algorithm setting asks its command, the quoted name
// with a blank is taken, the checksums match, and the input goes.
TEST(FtpDelivery, UploadsVerifiedByProftpd)
{
    ProftpdServer server;
    QString why;
    if (!server.start(&why))
        GTEST_SKIP() << why.toStdString();
    QByteArray data(qsizetype(200) * 1024 + 7, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 29 + 3);
    const auto crc = crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    const struct {
        int algorithm;
        const char *name;
        QByteArray checksum;
    } rows[] = {
        { 0, "SHA1", QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex().toUpper() },
        { 1, "SHA1", QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex().toUpper() },
        { 2, "MD5", QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toUpper() },
        { 3, "CRC32", QByteArray::number(quint32(crc), 16).rightJustified(8, '0').toUpper() },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.algorithm);
        const QString folder = s("alg") + QString::number(row.algorithm);
        QDir().mkpath(server.home() + u'/' + folder);
        RemoteRule r;
        r.load(
            { loopbackFtpEntry(ProftpdServer::kUser, ProftpdServer::kPassword, server.port(), folder) },
            [&](RuleIni &ini) {
                ini.output[QStringLiteral("VerifyFile")] = QStringLiteral("1");
                ini.output[QStringLiteral("VerifyFileFtpAlg")] = QString::number(row.algorithm);
                ini.output[QStringLiteral("VerifyFileLogCrc")] = QStringLiteral("1");
            },
            [](RuleSettings &rs) {
                rs.FtpPutPassive = true;
                rs.FtpPutSecType = 3;
            });
        const QString input = r.input("two words.bin", data);
        r.t.scan();
        EXPECT_EQ(readFile(server.home() + u'/' + folder + s("/two words.bin")), data) << r.dump().toStdString();
        EXPECT_FALSE(QFile::exists(input));
        EXPECT_TRUE(r.t.recorder.has(
            s("[FtpVerify] Checksum Successful between ") + input + s(" and /") + folder + s("/two words.bin"), 1))
            << r.dump().toStdString();
        EXPECT_TRUE(
            r.t.recorder.has(s("[FtpVerify] ") + s(row.name) + s(" Checksum ") + QString::fromLatin1(row.checksum), 1));
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::Verify, true), 1);
        EXPECT_FALSE(r.t.rule->runtime().state().error.load());
    }
    if (::testing::Test::HasFailure())
        ADD_FAILURE() << server.logs().right(4000).constData();
}

// An input sub-folder without files gets its remote folder (the rule's
// sub-folder setup), as a folder destination mirrors it.
TEST(FtpDelivery, EmptyInputSubFoldersAreMadeOnTheServer)
{
    VsftpdServer server;
    QString why;
    if (!server.start(VsftpdServer::Tls::None, &why))
        GTEST_SKIP() << why.toStdString();
    QDir().mkpath(server.root() + s("/pub/tree"));
    RemoteRule r;
    r.load(
        { Entry(server, s("pub/tree")) },
        [](RuleIni &ini) {
            ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
            ini.input[QStringLiteral("ExclBaseDir")] = QStringLiteral("1");
            ini.input[QStringLiteral("InclEmptySubDir")] = QStringLiteral("1");
            ini.output[QStringLiteral("FtpSubDir")] = QStringLiteral("1");
            ini.output[QStringLiteral("FtpOutputDirSetup")] = QStringLiteral("%IS");
        },
        [](RuleSettings &rs) { rs.FtpPutPassive = true; });
    r.input("a/one.txt", "one");
    QDir(r.t.host.in()).mkpath(s("empty/inner"));
    r.t.scan();
    EXPECT_EQ(readFile(server.root() + s("/pub/tree/a/one.txt")), QByteArray("one")) << r.dump().toStdString();
    EXPECT_TRUE(QFileInfo(server.root() + s("/pub/tree/empty/inner")).isDir()) << r.dump().toStdString();
}

// An encrypted upload: the server gets the work file's bytes (longer than
// the input) under the name with the encryption's extension; the size check
// holds it against the work file, not the input.
TEST(FtpDelivery, EncryptedUpload)
{
    VsftpdServer server;
    QString why;
    if (!server.start(VsftpdServer::Tls::None, &why))
        GTEST_SKIP() << why.toStdString();
    QDir().mkpath(server.root() + s("/pub/crypt"));
    RemoteRule r;
    r.load(
        { Entry(server, s("pub/crypt")) },
        [](RuleIni &ini) {
            ini.output[QStringLiteral("Crypto")] = QStringLiteral("1");
            ini.output[QStringLiteral("CryptoEncDec")] = QStringLiteral("0");
            ini.output[QStringLiteral("CryptoExtention")] = QStringLiteral("crypto");
            ini.output[QStringLiteral("CryptoPassphrase")] = QStringLiteral("pass phrase");
            ini.output[QStringLiteral("CryptoCipherAlg")] = QStringLiteral("15");
            ini.output[QStringLiteral("CryptoHashAlg")] = QStringLiteral("1");
        },
        [](RuleSettings &rs) { rs.FtpPutPassive = true; });
    const QByteArray plain = "twenty bytes of text";
    r.input("a.txt", plain);
    r.t.scan();
    const QString target = server.root() + s("/pub/crypt/a.txt.crypto");
    ASSERT_TRUE(QFile::exists(target)) << r.dump().toStdString();
    EXPECT_FALSE(QFile::exists(r.t.host.in() + s("a.txt")));
    const QString back = r.t.host.dir("tmp") + s("back.txt");
    ASSERT_TRUE(decipherFile(target, back, 1, 15, s("pass phrase")).ok());
    EXPECT_EQ(readFile(back), plain);
    EXPECT_TRUE(filesIn(r.t.rule->settings().names().CryptoTempDir).isEmpty());
}
