// Delivery to FTP destinations on a real rule, against vsftpd on 127.0.0.1
// (plain and explicit TLS): a move end to end with the session kept for the
// sub-folder, the if-exists options, and an upload that cannot be published,
// which keeps its input and leaves no temporary file.

#include "tests/engine/scan_cycle_fixture.h"

#include "common/locations.h"
#include "engine/delivery.h"
#include "tests/platform/ftp_test_servers.h"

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
    return BuildFtpLocation(location);
}

struct FtpRule {
    RuleUnderTest t;
    void load(const QStringList &destinations, int ifExists = 0, bool tls = false)
    {
        RuleIni ini = CycleHost::baseIni(6, t.host.in(), destinations, kFunctionMove);
        ini.output[QStringLiteral("Retries")] = QStringLiteral("1");
        ini.output[QStringLiteral("RetriesTime")] = QStringLiteral("0");
        ini.output[QStringLiteral("FtpFailIfExist")] = QString::number(ifExists);
        ini.common[QStringLiteral("MRErrorChk")] = QStringLiteral("1");
        t.load(ini);
        t.change([tls](RuleSettings &rs) {
            rs.FtpPutPassive = true;
            rs.FtpPutSecType = tls ? 2 : 0;
            rs.FtpPutSendTransferType = true;
        });
    }
    void input(const char *name, const QByteArray &data) { writeFile(t.host.in() + QLatin1String(name), data); }
    QString dump() const { return t.recorder.dump(); }
};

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
        FtpRule r;
        r.load({ Entry(server, s("pub/in")) }, 0, tls);
        const QByteArray big(1024 * 1024 + 3, 'b');
        r.input("a.txt", "alpha");
        r.input("b.bin", big);
        r.t.scan();
        EXPECT_EQ(readFile(server.root() + s("/pub/in/a.txt")), QByteArray("alpha")) << r.dump().toStdString();
        EXPECT_EQ(readFile(server.root() + s("/pub/in/b.bin")), big);
        EXPECT_EQ(FilesIn(r.t.host.in()), QStringList());
        EXPECT_EQ(FilesIn(server.root() + s("/pub/in")), QStringList({ s("a.txt"), s("b.bin") }));
        EXPECT_EQ(r.t.recorder.count(s("[FtpPut] Moved "), 1), 2);
        EXPECT_TRUE(r.t.recorder.has(s("[FtpPut] Moved ") + r.t.host.in() + s("a.txt to ftp://127.0.0.1:")
            + QString::number(server.port()) + server.root() + s("/pub/in/a.txt;5")))
            << r.dump().toStdString();
        EXPECT_EQ(r.t.recorder.count(s("[FtpPut] Connecting Host 127.0.0.1")), 1) << "kept for the folder";
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, true), 2);
        EXPECT_FALSE(r.dump().contains(s("pw@x.org")));
    }
}

// The if-exists options with the name taken on the server.
TEST(FtpDelivery, IfExistsOptions)
{
    VsftpdServer server;
    QString why;
    if (!server.start(VsftpdServer::Tls::None, &why))
        GTEST_SKIP() << why.toStdString();
    const struct {
        int option;
        bool delivered;
        const char *existing;
        int errorEvents;
        QStringList files;
    } rows[] = {
        { 0, true, "new", 0, { s("a.txt") } },
        { 1, false, "old", 1, { s("a.txt") } },
        { 7, false, "old", 0, { s("a.txt") } },
        { 6, true, "old", 0, { s("a.txt"), s("a1.txt") } },
    };
    int n = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.option);
        const QString folder = s("pub/case") + QString::number(++n);
        QDir().mkpath(server.root() + u'/' + folder);
        writeFile(server.root() + u'/' + folder + s("/a.txt"), "old");
        FtpRule r;
        r.load({ Entry(server, folder) }, row.option);
        r.input("a.txt", "new");
        r.t.scan();
        EXPECT_EQ(QFile::exists(r.t.host.in() + s("a.txt")), !row.delivered) << r.dump().toStdString();
        EXPECT_EQ(readFile(server.root() + u'/' + folder + s("/a.txt")), QByteArray(row.existing));
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), row.errorEvents);
        EXPECT_EQ(FilesIn(server.root() + u'/' + folder), row.files);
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
        FtpRule r;
        r.load({ Entry(server, s("pub/taken")) });
        r.input("a.txt", "kept");
        r.t.scan();
        EXPECT_TRUE(QFile::exists(r.t.host.in() + s("a.txt"))) << r.dump().toStdString();
        EXPECT_EQ(r.t.recorder.count(s("[FtpPut] Move Exception Error "), 1), 2);
        EXPECT_TRUE(r.t.recorder.has(s("[FtpPut] Move Error, retry 1"), 1));
        EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), 1);
        EXPECT_TRUE(r.t.rule->runtime().state().error.load());
        EXPECT_EQ(FilesIn(server.root() + s("/pub/taken")), QStringList());
    }
    FtpRule r;
    FtpLocation closed;
    closed.host = s("127.0.0.1");
    closed.port = PeerProcess::freePort();
    r.load({ BuildFtpLocation(closed) });
    r.input("a.txt", "kept");
    r.t.scan();
    EXPECT_TRUE(QFile::exists(r.t.host.in() + s("a.txt")));
    EXPECT_TRUE(r.t.recorder.has(s("[FtpPut] Connect Exception Error "), 1)) << r.dump().toStdString();
    EXPECT_EQ(r.t.recorder.eventCount(EventKind::RemoteDelivery, false), 0);
}
