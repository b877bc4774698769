// The SFTP getter end to end through the rule's source job and scan cycle:
// OpenSSH's sftp-server behind a paramiko password login on 127.0.0.1,
// fetching into the rule's download folder and delivering to a local
// destination; and the SFTP counts of intelligent balancing.

#include "common/logs/debug_trace.h"
#include "common/paths/locations.h"
#include "engine/remote/ftp_getter.h"
#include "engine/remote/remote_counters.h"
#include "engine/remote/remote_getter.h"
#include "platform/ssh/simple_sftp.h"
#include "tests/engine/getter_peers.h"
#include "tests/engine/getter_rule.h"
#include "tests/engine/scan_cycle_fixture.h"

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::engine;
using travesko::test::getterIni;
using travesko::test::GetterRule;
using travesko::test::readAll;

namespace {

struct PasswordSshd {
    test::PeerProcess peer;
    quint16 port = 0;
    static constexpr const char *kPassword = "pä:ss word";

    // `faults`: the peer's faults of a group's deletes (password_sshd.py).
    bool start(QString *whyNot, const QString &faults = {})
    {
        // By posix_spawn (PeerProcess), not QProcess: after QProcess's
        // vfork-style start ThreadSanitizer loses this thread's locks.
        if (test::PeerProcess::runToEnd(
                QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QStringLiteral("import paramiko") })
            != 0) {
            *whyNot = QStringLiteral("python3-paramiko missing");
            return false;
        }
        const QString key = peer.dir() + QStringLiteral("/host_key");
        if (test::PeerProcess::runToEnd(QStringLiteral("ssh-keygen"),
                { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                    QString(), QStringLiteral("-f"), key })
            != 0) {
            *whyNot = QStringLiteral("ssh-keygen failed");
            return false;
        }
        port = test::PeerProcess::freePort();
        QDir().mkpath(root());
        if (!peer.start(QStringLiteral("/usr/bin/python3"),
                { QStringLiteral(TRAVESKO_SSH_PEERS_DIR "/password_sshd.py"), QString::number(port), key,
                    QStringLiteral("anna"), QString::fromUtf8(kPassword), root(), faults })
            || !peer.waitForPort(port)) {
            *whyNot = QStringLiteral("the SSH peer did not start: ") + QString::fromUtf8(peer.output());
            return false;
        }
        return true;
    }
    QString root() const { return QFileInfo(peer.dir()).canonicalFilePath() + QStringLiteral("/root"); }
    QString location(const QString &dir) const
    {
        FtpLocation where;
        where.user = QStringLiteral("anna");
        where.password = QString::fromUtf8(kPassword);
        where.host = QStringLiteral("127.0.0.1");
        where.port = port;
        where.directory = QString(root() + u'/' + dir).mid(1);
        return buildSFtpLocation(where);
    }
};

TEST(SFtpGetter, MovesWithAPrefixAndRecordsTheHostKey)
{
    PasswordSshd sshd;
    QString whyNot;
    if (!sshd.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    test::writeFile(sshd.root() + QStringLiteral("/src/abc1.txt"), "one");
    test::writeFile(sshd.root() + QStringLiteral("/src/abc2.txt"), "two");
    test::writeFile(sshd.root() + QStringLiteral("/src/other.txt"), "other");
    GetterRule t;
    test::RuleIni ini = getterIni(sshd.location(QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move);
    ini.input[QStringLiteral("ReadPreFix")] = QStringLiteral("abc");
    t.load(ini);
    t.scan();

    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("abc1.txt")), QByteArray("one"))
        << t.recorder.dump().toStdString();
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("abc2.txt")), QByteArray("two"));
    EXPECT_FALSE(QFile::exists(sshd.root() + QStringLiteral("/src/abc1.txt")));
    EXPECT_TRUE(QFile::exists(sshd.root() + QStringLiteral("/src/other.txt"))) << "the prefix is applied to the names";
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[SFtpGet] Moved ") + sshd.root() + QStringLiteral("/src/abc1.txt to ")
            + t.downloads() + QStringLiteral("/abc1.txt.$5$;3"),
        1));
    EXPECT_TRUE(QFile::exists(t.host.dir("settings") + kKnownHostsFileName));
    // The session's socket buffers, set from RecvBuffer and SendBuffer.
    EXPECT_EQ(t.recorder.count(QStringLiteral("[SFtpGet] RecvBufferSize 32768"), 10), 1);
    EXPECT_FALSE(t.recorder.has(QStringLiteral("Socket BufferSize Exception Error")));
}

// Many files over the pool's sessions: each arrives once and whole and is
// gone from the server; the pooled logins write no connect lines.
TEST(SFtpGetter, ManyFilesOverSeveralSessionsEachOnce)
{
    PasswordSshd sshd;
    QString whyNot;
    if (!sshd.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    constexpr int kFiles = 16;
    for (int i = 0; i < kFiles; ++i)
        test::writeFile(sshd.root() + QStringLiteral("/src/p%1.bin").arg(i), QByteArray(5000 + i, char('a' + i)));
    GetterRule t;
    t.load(getterIni(sshd.location(QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
    t.scan();
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("p%1.bin").arg(i);
        EXPECT_EQ(readAll(t.host.out(1) + name), QByteArray(5000 + i, char('a' + i))) << name.toStdString();
        EXPECT_FALSE(QFile::exists(sshd.root() + QStringLiteral("/src/") + name)) << name.toStdString();
    }
    EXPECT_EQ(test::filesIn(t.host.out(1)).size(), kFiles) << t.recorder.dump().toStdString();
    EXPECT_EQ(t.recorder.count(QStringLiteral("Connecting SFtp Server..")), 1);
    EXPECT_FALSE(t.rule->runtime().state().error.load());
}

// A group's deletes go out together on each pooled session. A REMOVE the
// server refuses fails that file only: it stays on the server and is told,
// while the others of its group go. A session that ends in the middle of a
// group's deletes (the server carried out some, their replies lost) leaves
// no file behind nor reported failed: the rest go on a new session, and a
// name already gone counts as deleted.
TEST(SFtpGetter, AGroupsDeletesFailOnlyTheRefusedFileAndSurviveADroppedSession)
{
    struct Case {
        const char *name;
        const char *faults;
        const char *marked; // the file the fault is for
        bool markedStays;
    };
    const Case cases[] = {
        { "refused", "refuse:refuse-", "refuse-07.bin", true },
        { "dropped", "drop:drop-", "drop-07.bin", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PasswordSshd sshd;
        QString whyNot;
        if (!sshd.start(&whyNot, QString::fromLatin1(c.faults)))
            GTEST_SKIP() << whyNot.toStdString();
        constexpr int kFiles = 40;
        QStringList names;
        for (int i = 0; i < kFiles; ++i) {
            const QString name
                = i == 7 ? QString::fromLatin1(c.marked) : QStringLiteral("p%1.bin").arg(i, 2, 10, QLatin1Char('0'));
            names << name;
            test::writeFile(sshd.root() + QStringLiteral("/src/") + name, QByteArray(3000 + i, char('a' + i % 26)));
        }
        GetterRule t;
        t.load(getterIni(sshd.location(QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
        t.scan();
        const QString log = t.recorder.dump();
        for (int i = 0; i < kFiles; ++i) {
            const QString &name = names[i];
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(readAll(t.host.out(1) + name), QByteArray(3000 + i, char('a' + i % 26))) << log.toStdString();
            const bool stays = i == 7 && c.markedStays;
            EXPECT_EQ(QFile::exists(sshd.root() + QStringLiteral("/src/") + name), stays);
            EXPECT_EQ(t.recorder.has(QStringLiteral("[SFtpGet] Moved ") + sshd.root() + QStringLiteral("/src/") + name
                          + QStringLiteral(" to ")),
                !stays);
        }
        EXPECT_EQ(test::filesIn(t.host.out(1)).size(), kFiles);
        EXPECT_EQ(t.recorder.count(QStringLiteral("Delete Exception Error")), c.markedStays ? 1 : 0)
            << log.toStdString();
        EXPECT_EQ(t.recorder.has(QStringLiteral("[SFtpGet] Move Error ") + sshd.root() + QStringLiteral("/src/")
                      + QString::fromLatin1(c.marked)),
            c.markedStays);
        EXPECT_EQ(t.rule->runtime().state().error.load(), c.markedStays);
    }
}

// A move's download that stands finished here is delivered although no
// fetch of this scan passed to ask for it: one left by a kill after the
// server's copy was deleted (the first scan after a start finds it), and one
// whose delete the server refused (it stays there, and is told).
TEST(SFtpGetter, AFinishedDownloadIsDeliveredWithoutAPassedFetch)
{
    PasswordSshd sshd;
    QString whyNot;
    if (!sshd.start(&whyNot, QStringLiteral("refuse:refuse-")))
        GTEST_SKIP() << whyNot.toStdString();
    struct Case {
        const char *name;
        const char *file;
        bool leftHere; // a finished download before the first scan; else on the server
    };
    const Case cases[] = { { "left by a kill", "kill-1.bin", true }, { "delete refused", "refuse-1.bin", false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.file);
        GetterRule t;
        t.load(getterIni(sshd.location(QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
        QDir().mkpath(t.downloads());
        QDir().mkpath(sshd.root() + QStringLiteral("/src"));
        const QString where = c.leftHere ? QString(t.downloads() + u'/' + name + QStringLiteral(".$5$"))
                                         : QString(sshd.root() + QStringLiteral("/src/") + name);
        test::writeFile(where, "whole");
        t.scan();
        EXPECT_EQ(readAll(t.host.out(1) + name), QByteArray("whole")) << t.recorder.dump().toStdString();
        EXPECT_EQ(t.downloaded(), QStringList());
        EXPECT_EQ(QFile::exists(sshd.root() + QStringLiteral("/src/") + name), !c.leftHere);
        EXPECT_EQ(
            t.recorder.has(QStringLiteral("[SFtpGet] Move Error ") + sshd.root() + QStringLiteral("/src/") + name),
            !c.leftHere);
        QFile::remove(sshd.root() + QStringLiteral("/src/") + name);
    }
}

TEST(RemoteCounts, SFtpCountsRegularFilesByMask)
{
    PasswordSshd sshd;
    QString whyNot;
    if (!sshd.start(&whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    test::writeFile(sshd.root() + QStringLiteral("/out/a.txt"), "a");
    test::writeFile(sshd.root() + QStringLiteral("/out/b.log"), "b");
    test::writeFile(sshd.root() + QStringLiteral("/out/sub/c.txt"), "c");
    QTemporaryDir work;
    ssh::SshOptions options;
    options.knownHostsFile = work.filePath(QStringLiteral("known_hosts"));
    ssh::SftpClient client(options);
    const Trace trace;
    const QString location = sshd.location(QStringLiteral("out"));
    EXPECT_EQ(sftpCountFiles(trace, client, false, false, QStringLiteral("*.txt"), location), 1);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(sftpFileCounter(client, false)(trace, location, QStringLiteral("*.txt"), true), 2);
}

} // namespace
