// The getters of remote sources, end to end through the rule's source job and
// scan cycle: FTP (pyftpdlib with faults and a command log) and POP3
// (dovecot), on 127.0.0.1, fetching into the rule's download folder and
// delivering to a local destination. SFTP: test_sftp_getter.cpp.

#include "common/logs/debug_trace.h"
#include "common/paths/locations.h"
#include "engine/remote/ftp_getter.h"
#include "engine/remote/ftp_module.h"
#include "engine/remote/pop3_getter.h"
#include "engine/remote/remote_counters.h"
#include "engine/remote/remote_getter.h"
#include "platform/mail/mail_message.h"
#include "tests/engine/getter_peers.h"
#include "tests/engine/getter_rule.h"
#include "tests/engine/scan_cycle_fixture.h"
#include "tests/platform/scripted_tls_server.h"
#include "tests/support/mail_peers.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QScopeGuard>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Flushes of downloads (temporary names "<name>.$5$.tmp") seen by the
// replaced fdatasync(2) below.
std::atomic<int> downloadFlushes { 0 };

} // namespace

// Replaces the C library's fdatasync(2) in this program (the engine is
// linked into it statically): counts the flushes of downloads and fails
// those of a name starting "unflushable-" (a disk that cannot keep it).
extern "C" int fdatasync(int fd)
{
    using Flush = int (*)(int);
    // The pointer is looked up once, on the first call, as the next fdatasync after this one in
    // symbol lookup order, which is the C library's own; every call that is not failed on purpose
    // ends in it.
    static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fdatasync"));
    // The descriptor's link under /proc names the open file's path; 64 bytes hold the fixed prefix
    // plus any int.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink writes no terminating zero, so the length alone bounds the view; a result that
    // fills the whole buffer may be cut short, so it is not inspected and the flush goes through.
    const ssize_t length = ::readlink(link, target, sizeof target);
    if (length > 0 && length < ssize_t(sizeof target)) {
        const std::string_view path(target, std::size_t(length));
        // Only files under the temporary download name are counted; flushes of any other file pass
        // straight to the real call.
        if (path.ends_with("$5$.tmp")) {
            ++downloadFlushes;
            // The last path component is what the test names start with; if no slash were found,
            // rfind gives npos and npos + 1 wraps to 0, so the whole path is tested.
            if (path.substr(path.rfind('/') + 1).starts_with("unflushable-")) {
                // Failing with EIO and -1 is how fdatasync reports a disk that could not store the
                // data, so the getter sees a real flush error for these names.
                errno = EIO;
                return -1;
            }
        }
    }
    // Downloads of other names are flushed for real after being counted, like every other
    // descriptor.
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

// Builds the rule's source entry for the loopback server, with the server's fixed user and
// password and `dir` as the remote folder.
QString ftpSource(const GetterFtpServer &server, const QString &dir)
{
    return test::loopbackFtpEntry(GetterFtpServer::kUser, GetterFtpServer::kPassword, server.port(), dir);
}

// Declares `server` in the caller's scope, so it can be used once per scope; when the server
// cannot start, the test is skipped with its reason, and GTEST_SKIP returns from the test body.
// `features` must be a string literal, because it goes into QStringLiteral.
#define START_FTP(server, features)                                                                                    \
    GetterFtpServer server;                                                                                            \
    {                                                                                                                  \
        QString whyNot;                                                                                                \
        if (!(server).start(QStringLiteral(features), &whyNot))                                                        \
            GTEST_SKIP() << whyNot.toStdString();                                                                      \
    }

// ---- Names and the download folder

TEST(RemoteGetterNames, OnlyOnePlainComponentBecomesALocalName)
{
    // Rejected: the empty name, the two dot names, either separator, and names holding a control
    // character (0x01) or DEL (0x7f).
    for (const char *bad : { "", ".", "..", "a/b", "a\\b", "ctl\x01name", "del\x7f" })
        EXPECT_FALSE(isPlainComponent(QString::fromLatin1(bad))) << bad;
    // "..." is three dots, not a parent reference, so it is allowed; blanks and non-ASCII letters
    // are allowed too, and the literal is read as UTF-8 so "ü" arrives as one character.
    for (const char *good : { "a.txt", "...", "name with blanks", "ü.pdf" })
        EXPECT_TRUE(isPlainComponent(QString::fromUtf8(good))) << good;

    // Only the last component after either kind of separator is kept, so a traversal or drive path
    // shrinks to a bare file name.
    EXPECT_EQ(pop3AttachmentName(QStringLiteral("../../etc/passwd"), 1), QStringLiteral("passwd"));
    EXPECT_EQ(pop3AttachmentName(QStringLiteral("C:\\x\\report.pdf"), 1), QStringLiteral("report.pdf"));
    // When nothing usable remains (a dot name, an empty name, or a name with a newline), the name
    // falls back to "attachment" plus the number passed in.
    EXPECT_EQ(pop3AttachmentName(QStringLiteral(".."), 2), QStringLiteral("attachment2"));
    EXPECT_EQ(pop3AttachmentName(QString(), 3), QStringLiteral("attachment3"));
    EXPECT_EQ(pop3AttachmentName(QStringLiteral("a\nb"), 4), QStringLiteral("attachment4"));
}

TEST(RemoteGetterNames, DownloadFolderIsPrivateAndOurs)
{
    // The temporary root and everything made under it go away when the test ends.
    QTemporaryDir root;
    const QString made = root.path() + QStringLiteral("/a/b");
    // With the second argument true, missing parents are made too: "a/b" is created under the
    // empty root.
    ASSERT_TRUE(prepareDownloadFolder(made, true).ok());
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &info), 0);
    // Only the permission bits are compared: the folder must be readable, writable and searchable
    // by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // With creation off, a folder that does not exist is refused instead of made.
    EXPECT_FALSE(prepareDownloadFolder(root.path() + QStringLiteral("/missing"), false).ok());

    const QString link = root.path() + QStringLiteral("/link");
    // The link points at the good folder made above; the refusal must come from the path being a
    // link, not from its target.
    ASSERT_TRUE(QFile::link(made, link));
    EXPECT_FALSE(prepareDownloadFolder(link, true).ok()) << "a link is no folder of ours";
    // Only root can hand a folder to another user id, so the foreign-owner case runs only when the
    // test runs as root.
    if (::geteuid() == 0) {
        const QString foreign = root.path() + QStringLiteral("/foreign");
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        const Status refused = prepareDownloadFolder(foreign, true);
        EXPECT_FALSE(refused.ok());
        // The refusal's message must name the ownership as the reason.
        EXPECT_TRUE(refused.error().message.contains(QStringLiteral("another user")));
    }
}

// ---- FTP

// One server, one rule and one scan each: the setup, then what the case
// checks.
struct OneScanCase {
    // Shown by SCOPED_TRACE, so a failing expectation names its case.
    const char *name;
    const char *features; // the checksum commands the server lists
    // Paths are relative to the server's root; each pair is the path and the bytes put there
    // before the rule loads.
    std::vector<std::pair<QString, QByteArray>> files; // put on the server first
    // Whether the rule moves, copies or deletes what it finds.
    engine::RuleFunction function;
    // Optional; when set, it changes the rule's ini before load, and an empty function is skipped.
    std::function<void(test::RuleIni &)> edit;
    // Runs after the case's one scan, with the rule and the server that scan used.
    std::function<void(GetterRule &, GetterFtpServer &)> check;
};

const std::vector<OneScanCase> &oneScanCases()
{
    // A function-local static, so the table is built once on first use and shared by every later
    // call.
    static const std::vector<OneScanCase> cases = {
        { "a tree moved through the cycle", "XSHA1",
            { { QStringLiteral("src/a.txt"), "alpha" }, { QStringLiteral("src/sub/b.txt"), "bravo" },
                { QStringLiteral("src/empty.txt"), "" }, { QStringLiteral("elsewhere.txt"), "not in the source" } },
            engine::RuleFunction::Move,
            [](test::RuleIni &ini) {
                // IncSubDir makes the scan descend into src/sub; VerifyFile has each download
                // checked with the server's XSHA1 before the remote file goes.
                ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
                ini.output[QStringLiteral("VerifyFile")] = QStringLiteral("1");
            },
            [](GetterRule &t, GetterFtpServer &server) {
                // out(1) is the rule's local destination; the download folder is a different
                // place.
                EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("a.txt")), QByteArray("alpha"))
                    << t.recorder.dump().toStdString();
                EXPECT_FALSE(server.exists(QStringLiteral("src/a.txt")));
                EXPECT_FALSE(server.exists(QStringLiteral("src/sub/b.txt")));
                // The empty file is neither fetched nor deleted, because this rule does not enable
                // EmptyFiles.
                EXPECT_TRUE(server.exists(QStringLiteral("src/empty.txt"))) << "empty files only with EmptyFiles";
                // elsewhere.txt lies outside src, so a move from src must not touch it.
                EXPECT_TRUE(server.exists(QStringLiteral("elsewhere.txt")));
                const QString port = QString::number(server.port());
                // The moved-to path is the download folder, with the sub-folder kept for b.txt
                // below and the rule's marker appended to the name.
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Moved ftp://127.0.0.1:") + port
                        + QStringLiteral("/src/a.txt to ") + t.downloads() + QStringLiteral("/a.txt.$5$;5"),
                    1))
                    << t.recorder.dump().toStdString();
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Moved ftp://127.0.0.1:") + port
                        + QStringLiteral("/src/sub/b.txt to ") + t.downloads() + QStringLiteral("/sub/b.txt.$5$;5"),
                    1));
                EXPECT_TRUE(
                    t.recorder.has(QStringLiteral("[FtpVerify] Checksum Successful between /src/a.txt and "), 1));
                // Exactly two Fetched events: a.txt and sub/b.txt, not the empty file and not the
                // one outside the source.
                EXPECT_EQ(t.recorder.eventCount(EventKind::Fetched, true), 2);
                EXPECT_FALSE(t.rule->runtime().state().error.load());
                struct stat info { };
                // The download folder the scan made for itself must also have owner-only
                // permissions.
                ASSERT_EQ(::stat(QFile::encodeName(t.downloads()).constData(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0700u);
                // Verification came before the final name and the delete.
                const QStringList commands = server.commands();
                const auto at = [&](const QString &command) { return commands.indexOf(command); };
                // RETR must come before XSHA1, and XSHA1 before DELE, so a file is deleted on the
                // server only after its download was checked.
                EXPECT_LT(at(QStringLiteral("RETR a.txt")), at(QStringLiteral("XSHA1 \"/src/a.txt\"")));
                EXPECT_LT(at(QStringLiteral("XSHA1 \"/src/a.txt\"")), at(QStringLiteral("DELE /src/a.txt")));
                // The counter is reset just before this scan, so these two flushes are a.txt's and
                // b.txt's.
                EXPECT_EQ(downloadFlushes.load(), 2) << "each download on disk before its DELE";
            } },
        { "a copy keeps the remote file", "none", { { QStringLiteral("src/c.txt"), "charlie" } },
            engine::RuleFunction::Copy, {},
            [](GetterRule &t, GetterFtpServer &server) {
                // A copy still delivers the file to the destination.
                EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("c.txt")), QByteArray("charlie"))
                    << t.recorder.dump().toStdString();
                EXPECT_TRUE(server.exists(QStringLiteral("src/c.txt")));
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Copied ftp://"), 1));
                // No DELE at all, so the remote file stays for a copy.
                EXPECT_FALSE(server.commands().join(u'\n').contains(QStringLiteral("DELE")));
                EXPECT_EQ(downloadFlushes.load(), 0) << "nothing is deleted, so nothing waits for the disk";
            } },
        { "a delete fetches nothing", "none", { { QStringLiteral("src/c.txt"), "charlie" } },
            engine::RuleFunction::Delete, {},
            [](GetterRule &t, GetterFtpServer &server) {
                // The delete removes the remote file, with no RETR and no download left behind.
                EXPECT_FALSE(server.exists(QStringLiteral("src/c.txt")));
                EXPECT_TRUE(t.downloaded().isEmpty());
                EXPECT_FALSE(server.commands().join(u'\n').contains(QStringLiteral("RETR")));
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Deleted ftp://127.0.0.1:")
                        + QString::number(server.port()) + QStringLiteral("/src/c.txt;7"),
                    1))
                    << t.recorder.dump().toStdString();
            } },
        { "a failed verification keeps the remote file and publishes nothing", "XSHA1",
            { { QStringLiteral("src/bad-x.txt"), "xray" } }, engine::RuleFunction::Move,
            [](test::RuleIni &ini) {
                // VerifyFile asks for the checksum check; MRErrorChk is set too, and with it this
                // case expects the rule's error flag to be raised.
                ini.output[QStringLiteral("VerifyFile")] = QStringLiteral("1");
                ini.common[QStringLiteral("MRErrorChk")] = QStringLiteral("1");
            },
            [](GetterRule &t, GetterFtpServer &server) {
                // The case relies on the server giving a checksum for this file that does not
                // match, so the move must leave the remote file in place.
                EXPECT_TRUE(server.exists(QStringLiteral("src/bad-x.txt")));
                EXPECT_FALSE(QFile::exists(t.host.out(1) + QStringLiteral("bad-x.txt")));
                // The download must not be left under its final marked name either.
                EXPECT_FALSE(QFile::exists(t.downloads() + QStringLiteral("/bad-x.txt.$5$")))
                    << "never under its final name";
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[Verify] Checksum Error between /src/bad-x.txt and "), 1));
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Move Error ftp://"), 1))
                    << t.recorder.dump().toStdString();
                // The failed move raises the rule's error flag, with MRErrorChk set above.
                EXPECT_TRUE(t.rule->runtime().state().error.load());
                EXPECT_FALSE(server.commands().join(u'\n').contains(QStringLiteral("DELE")));
            } },
        { "a download the disk cannot keep leaves the remote file", "none",
            { { QStringLiteral("src/unflushable-u.txt"), "uniform" } }, engine::RuleFunction::Move,
            [](test::RuleIni &ini) { ini.common[QStringLiteral("MRErrorChk")] = QStringLiteral("1"); },
            [](GetterRule &t, GetterFtpServer &server) {
                EXPECT_TRUE(server.exists(QStringLiteral("src/unflushable-u.txt")));
                EXPECT_FALSE(QFile::exists(t.host.out(1) + QStringLiteral("unflushable-u.txt")));
                EXPECT_FALSE(QFile::exists(t.downloads() + QStringLiteral("/unflushable-u.txt.$5$")));
                // The flush error surfaces as a Get exception, and the move is then reported as
                // failed.
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Get Exception Error: Cannot flush "), 1))
                    << t.recorder.dump().toStdString();
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Move Error ftp://"), 1));
                EXPECT_TRUE(t.rule->runtime().state().error.load());
                // With no flush, no DELE was sent, so the only copy stays on the server.
                EXPECT_FALSE(server.commands().join(u'\n').contains(QStringLiteral("DELE")));
            } },
        { "a short transfer never passes", "none", { { QStringLiteral("src/lie-half.bin"), QByteArray(100000, 'l') } },
            engine::RuleFunction::Move, {},
            [](GetterRule &t, GetterFtpServer &server) {
                // The short download neither reaches the destination nor removes the remote file.
                EXPECT_TRUE(server.exists(QStringLiteral("src/lie-half.bin")));
                EXPECT_FALSE(QFile::exists(t.host.out(1) + QStringLiteral("lie-half.bin")));
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Get Exception Error: "), 1))
                    << t.recorder.dump().toStdString();
            } },
        { "hostile names never become local paths", "none",
            { { QStringLiteral("src/hostile-names"), "marker" }, { QStringLiteral("src/ok.txt"), "fine" } },
            engine::RuleFunction::Copy, {},
            [](GetterRule &t, GetterFtpServer &) {
                EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("ok.txt")), QByteArray("fine"));
                // No unsafe listing name may resolve to a file in the host's tmp folder, with or
                // without the marker, nor appear among the downloads.
                EXPECT_FALSE(QFile::exists(t.host.dir("tmp") + QStringLiteral("escape.$5$")));
                EXPECT_FALSE(QFile::exists(t.host.dir("tmp") + QStringLiteral("escape")));
                for (const QString &file : t.downloaded())
                    EXPECT_FALSE(file.contains(QStringLiteral("escape"))) << file.toStdString();
                // Each unsafe name is logged as passed over instead of being fetched.
                EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Listing entry passed over: "), 1))
                    << t.recorder.dump().toStdString();
            } },
    };
    return cases;
}

// Each case gets its own server and rule; a server that cannot start skips the whole test at that
// case, since GTEST_SKIP leaves the test body.
TEST(FtpGetter, OneScanCases)
{
    for (const OneScanCase &c : oneScanCases()) {
        SCOPED_TRACE(c.name);
        GetterFtpServer server;
        QString whyNot;
        if (!server.start(QString::fromLatin1(c.features), &whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        // Files go onto the server before the rule loads, so the first scan lists them all.
        for (const auto &[path, data] : c.files)
            server.put(path, data);
        GetterRule t;
        // Every case uses src as the source and out(1) as the destination; the function comes from
        // the case.
        test::RuleIni ini = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), c.function);
        if (c.edit)
            c.edit(ini);
        t.load(ini);
        // Reset right before the scan, so flushes made by earlier cases or by loading the rule do
        // not count for this one.
        downloadFlushes = 0;
        t.scan();
        c.check(t, server);
    }
}

TEST(FtpGetter, ResumeContinuesTheLeftoverAndTheResultIsWhole)
{
    START_FTP(server, "none");
    QByteArray data;
    // The data is "0,1,2,...,19999,": 20 + 270 + 3600 + 45000 + 60000 = 108890 bytes, so a resumed
    // download that is spliced wrong would not match.
    for (int i = 0; i < 20000; ++i)
        data += QByteArray::number(i) + ',';
    server.put(QStringLiteral("src/r.csv"), data);
    GetterRule t;
    test::RuleIni ini = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Copy);
    t.load(ini);
    // FtpGetResume is turned on after load, in the settings the scan reads.
    t.change([](RuleSettings &s) { s.FtpGetResume = true; });
    // A leftover that does not say which remote file it began with (no
    // record of its size and date) is no part of anything: it starts over.
    ASSERT_TRUE(prepareDownloadFolder(t.downloads(), true).ok());
    // A third of the data, 108890 / 3 = 36296 bytes, as a leftover under the temporary download
    // name.
    const qsizetype part = data.size() / 3;
    test::writeFile(t.downloads() + QStringLiteral("/r.csv.$5$.tmp"), data.left(part));
    t.scan();
    // The whole data arrives, not the leftover with the rest added on.
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("r.csv")), data) << t.recorder.dump().toStdString();
    // No REST, so the transfer started from byte 0.
    EXPECT_FALSE(server.commands().join(u'\n').contains(QStringLiteral("REST ")));

    // A leftover as long as the remote file starts over.
    server.clearCommands();
    // A leftover 5 bytes longer than the remote file (108895 bytes) cannot be a start of it.
    test::writeFile(t.downloads() + QStringLiteral("/r.csv.$5$.tmp"), QByteArray(data.size() + 5, 'z'));
    t.scan();
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("r.csv")), data);
    EXPECT_FALSE(server.commands().join(u'\n').contains(QStringLiteral("REST ")));
}

namespace {

// Starts a scan and stops it once `tmp` holds 64 KiB of a throttled download.
void stopInTheDownload(GetterRule &t, const QString &tmp)
{
    // Polls every 25 ms, up to 400 times (about 10 s), until the temporary file holds 65536 bytes;
    // the stop comes even if that size is never reached.
    ASSERT_TRUE(t.rule->runtime().startSource());
    for (int i = 0; i < 400 && QFileInfo(tmp).size() < qint64(64) * 1024; ++i)
        std::this_thread::sleep_for(25ms);
    t.rule->runtime().stopSource();
    // The rule must be idle again within 60 s, so the leftover is final when the caller checks it.
    ASSERT_TRUE(t.rule->runtime().waitIdle(60s));
}

} // namespace

TEST(FtpGetter, AStopInADownloadLeavesTheTmpAndTheNextScanResumesIt)
{
    START_FTP(server, "none");
    // One MiB, which the helper above treats as a throttled download still running when 64 KiB are
    // in.
    const QByteArray data(qsizetype(1024) * 1024, 's');
    server.put(QStringLiteral("src/slow-big.bin"), data);
    GetterRule t;
    t.load(getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
    t.change([](RuleSettings &s) { s.FtpGetResume = true; });
    const QString tmp = t.downloads() + QStringLiteral("/slow-big.bin.$5$.tmp");
    stopInTheDownload(t, tmp);

    // The stop leaves the partial file under its temporary name, shorter than the remote file and
    // never renamed to its final name.
    EXPECT_TRUE(QFile::exists(tmp)) << t.recorder.dump().toStdString();
    EXPECT_LT(QFileInfo(tmp).size(), data.size());
    EXPECT_FALSE(QFile::exists(t.downloads() + QStringLiteral("/slow-big.bin.$5$")));
    EXPECT_TRUE(server.exists(QStringLiteral("src/slow-big.bin")));
    EXPECT_FALSE(server.commands().join(u'\n').contains(QStringLiteral("DELE")));
    // The stop aborts the connection, which shows as a Get exception, while the move is neither
    // delivered nor deleted.
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Get Exception Error: AbortFtpConnection"), 1));
    EXPECT_EQ(t.recorder.count(QStringLiteral("Ftp Get On Work Abort")), 0) << "the abort succeeded quietly";
    EXPECT_TRUE(test::filesIn(t.host.out(1)).isEmpty());

    // The leftover's size is the offset the next scan must resume from.
    const qint64 kept = QFileInfo(tmp).size();
    t.scan();
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("slow-big.bin")), data);
    // REST carries exactly the kept size, so the transfer went on from the leftover's end, and the
    // delivered file is whole.
    EXPECT_TRUE(server.commands().contains(QStringLiteral("REST ") + QString::number(kept)));
    EXPECT_FALSE(server.exists(QStringLiteral("src/slow-big.bin")));
}

// A download stopped midway, the remote file then replaced by another of the
// same size: the leftover belongs to the old file (its recorded date differs),
// so the next scan starts over and delivers the new file whole, never the
// old file's start spliced onto the new file's rest.
TEST(FtpGetter, AReplacedRemoteFileIsNotSplicedOntoTheLeftover)
{
    START_FTP(server, "none");
    const QByteArray before(qsizetype(1024) * 1024, 'o');
    // Same size as the old file, only another byte, so the size alone cannot tell the two apart.
    const QByteArray after(before.size(), 'n');
    server.put(QStringLiteral("src/slow-big.bin"), before);
    GetterRule t;
    t.load(getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
    t.change([](RuleSettings &s) { s.FtpGetResume = true; });
    const QString tmp = t.downloads() + QStringLiteral("/slow-big.bin.$5$.tmp");
    stopInTheDownload(t, tmp);
    ASSERT_TRUE(QFile::exists(tmp)) << t.recorder.dump().toStdString();
    ASSERT_LT(QFileInfo(tmp).size(), before.size());

    // Another file of the same size, an hour younger.
    server.put(QStringLiteral("src/slow-big.bin"), after);
    QFile replaced(server.root() + QStringLiteral("/src/slow-big.bin"));
    ASSERT_TRUE(replaced.open(QIODevice::ReadWrite));
    // Only the modification date now differs from what the interrupted download recorded; it is
    // set an hour ahead of now.
    ASSERT_TRUE(replaced.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime));
    replaced.close();
    // Cleared so the REST check below sees only the second scan's commands.
    server.clearCommands();
    t.scan();
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("slow-big.bin")), after) << t.recorder.dump().toStdString();
    // No REST: the leftover was dropped and the new file fetched from its first byte.
    EXPECT_FALSE(server.commands().join(u'\n').contains(QStringLiteral("REST ")));
    EXPECT_FALSE(server.exists(QStringLiteral("src/slow-big.bin")));
}

// An MLSD listing without sizes: a file is not taken for empty for want of a
// size fact, and a transfer that ends early (half the bytes, then 226) is not
// taken for complete: the server's SIZE decides. The short one is neither
// published nor deleted on the server, also with empty files allowed.
TEST(FtpGetter, ASizeTheListingLacksIsAskedFor)
{
    // "nosize" gives an MLSD listing without size facts, per the comment above.
    START_FTP(server, "nosize");
    // Runs once with empty files refused and once with them allowed; both files are put again each
    // round, since the move takes whole.bin away.
    for (const bool emptyFiles : { false, true }) {
        SCOPED_TRACE(emptyFiles);
        server.put(QStringLiteral("src/lie-half.bin"), QByteArray(100, 'h'));
        server.put(QStringLiteral("src/whole.bin"), QByteArray(100, 'w'));
        GetterRule t;
        t.load(getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
        t.change([emptyFiles](RuleSettings &s) {
            // MLSD listing is chosen so the size facts are what is missing.
            s.FtpGetMLSD = true;
            s.EmptyFiles = emptyFiles;
        });
        t.scan();
        EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("whole.bin")), QByteArray(100, 'w'))
            << t.recorder.dump().toStdString();
        EXPECT_FALSE(server.exists(QStringLiteral("src/whole.bin")));
        EXPECT_FALSE(QFile::exists(t.host.out(1) + QStringLiteral("lie-half.bin")));
        EXPECT_TRUE(server.exists(QStringLiteral("src/lie-half.bin")));
        // The log names 50 of 100 bytes: the server's SIZE said 100, the transfer brought half.
        EXPECT_TRUE(t.recorder.has(QStringLiteral("50 bytes received of the 100 listed"), 1));
    }
}

// Remote names that hold the rule's own marker ("$5$" of rule 5): only the
// marker the getter appended comes off, so every file keeps a name of its
// own, arrives with its own bytes, and none is lost for another.
TEST(FtpGetter, NamesHoldingTheMarkerKeepTheirOwnNames)
{
    START_FTP(server, "none");
    // Two names hold the marker at the end and in the middle, next to the names they would collide
    // with if the marker were cut off wherever it appears.
    const QStringList names = { QStringLiteral("a.txt"), QStringLiteral("a.txt.$5$"), QStringLiteral("c.$5$.txt"),
        QStringLiteral("c.txt") };
    for (const QString &name : names)
        server.put(QStringLiteral("src/") + name, name.toUtf8());
    GetterRule t;
    t.load(getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Move));
    t.scan();
    for (const QString &name : names) {
        EXPECT_EQ(readAll(t.host.out(1) + name), name.toUtf8())
            << name.toStdString() << t.recorder.dump().toStdString();
        EXPECT_FALSE(server.exists(QStringLiteral("src/") + name)) << name.toStdString();
    }
    // Exactly four files: none overwrote another.
    EXPECT_EQ(test::filesIn(t.host.out(1)).size(), names.size());
}

// A stop of the rule (the service's SIGTERM) ends a wait on a server that
// stalls at once, whatever the time-outs: here one that trickles an endless
// multi-line FEAT reply, and one that never answers PWD.
TEST(FtpGetter, AStopEndsAWaitOnAStallingServer)
{
    // Two rounds: one stalls on FEAT, the other on PWD; each gets its own scripted server and
    // rule.
    for (const QByteArray &stall : { QByteArray("FEAT"), QByteArray("PWD") }) {
        SCOPED_TRACE(stall.constData());
        // `stalling` tells the test the server has reached its stall; `done` lets the server's
        // script end once the test has its answer.
        std::atomic<bool> stalling { false };
        std::atomic<bool> done { false };
        // The script greets, then answers one command line at a time until the peer closes or
        // sends QUIT.
        test::ScriptedServer server([&](test::ScriptedPeer &peer, int) {
            peer.send("220 ready\r\n");
            for (;;) {
                const QByteArray line = peer.readLine();
                // The verb is the line's first word in upper case; an empty line means the peer
                // went away.
                const QByteArray verb = line.split(' ').first().toUpper();
                if (line.isEmpty() || verb == "QUIT")
                    return;
                // At the chosen verb, the script stops answering: FEAT opens a multi-line reply
                // that never ends, PWD gets no reply at all.
                if (verb == stall) {
                    stalling.store(true);
                    if (verb == "FEAT")
                        peer.send("211-Features\r\n");
                    // Some 60 s at most, a line each half second for FEAT.
                    for (int i = 0; i < 120 && !done.load(); ++i) {
                        std::this_thread::sleep_for(500ms);
                        if (verb == "FEAT")
                            peer.send(" MORE\r\n");
                    }
                    return;
                }
                // Every other command gets a short positive reply; FEAT outside its own round gets
                // 502, so that round's client goes on without features.
                if (verb == "USER")
                    peer.send("331 password\r\n");
                else if (verb == "PASS")
                    peer.send("230 in\r\n");
                else if (verb == "FEAT")
                    peer.send("502 no\r\n");
                else if (verb == "PWD")
                    peer.send("257 \"/\"\r\n");
                else
                    peer.send("200 ok\r\n");
            }
        });
        GetterRule t;
        // Any user and password pass, since the script answers USER and PASS the same way whatever
        // they hold.
        t.load(getterIni(test::loopbackFtpEntry("anna", "pw", server.port(), QStringLiteral("src")), t.host.out(1),
            engine::RuleFunction::Move));
        ASSERT_TRUE(t.rule->runtime().startSource());
        // Waits up to about 10 s (400 × 25 ms) for the client to reach the stalled command.
        for (int i = 0; i < 400 && !stalling.load(); ++i)
            std::this_thread::sleep_for(25ms);
        ASSERT_TRUE(stalling.load()) << t.recorder.dump().toStdString();
        std::this_thread::sleep_for(200ms); // the client is in its wait
        t.rule->runtime().stopSource();
        // The client's own time-outs are a minute; the stop must not wait for them.
        EXPECT_TRUE(t.rule->runtime().waitIdle(10s)) << "the stop waited for the server";
        // Releases the script, then waits long enough for everything to finish before the round's
        // server and rule are destroyed.
        done.store(true);
        ASSERT_TRUE(t.rule->runtime().waitIdle(120s));
    }
}

TEST(FtpGetter, StayConnectedKeepsOneSessionAcrossScans)
{
    START_FTP(server, "none");
    server.put(QStringLiteral("src/1.txt"), "1");
    GetterRule t;
    test::RuleIni ini = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Copy);
    // With file memory on, the second scan knows 1.txt was copied and fetches only 2.txt.
    ini.input[QStringLiteral("FileMem")] = QStringLiteral("1");
    t.load(ini);
    // The session kept is the scan's own; pooled ones end with each scan.
    t.change([](RuleSettings &s) {
        s.FtpGetStayConnected = true;
        // One connection, so the session kept is the scan's own and no pooled session ends with
        // the scan.
        s.FtpGetConnections = 1;
    });
    t.scan();
    server.put(QStringLiteral("src/2.txt"), "2");
    t.scan();
    EXPECT_EQ(test::filesIn(t.host.out(1)), (QStringList { QStringLiteral("1.txt"), QStringLiteral("2.txt") }))
        << t.recorder.dump().toStdString();
    // One USER in both scans: one login served them both.
    EXPECT_EQ(server.commands().filter(QRegularExpression(QStringLiteral("^USER "))).size(), 1)
        << server.commands().join(u'\n').toStdString();
    EXPECT_EQ(server.commands().filter(QStringLiteral("RETR 1.txt")).size(), 1) << "the file memory knows 1.txt";
    // No QUIT, because the session is never closed between scans.
    EXPECT_FALSE(server.commands().contains(QStringLiteral("QUIT")));
    // The buffer sizes are said once for the one session.
    EXPECT_EQ(t.recorder.count(QStringLiteral("[FtpGet] RecvBufferSize 32768"), 10), 1);
}

// The files a remote source fetches count towards the trim of its file
// memory like those of a folder source: after FMMaxRec div 1000 of them the
// memory is cut back to FMMaxRec rows, not only once after the start.
TEST(FtpGetter, FetchedFilesTrimTheFileMemory)
{
    START_FTP(server, "none");
    server.put(QStringLiteral("src/first.txt"), "1");
    GetterRule t;
    test::RuleIni ini = getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Copy);
    ini.input[QStringLiteral("FileMem")] = QStringLiteral("1");
    ini.input[QStringLiteral("FMMaxRec")] = QStringLiteral("2000"); // trimmed after 2 inserts
    t.load(ini);
    t.scan(); // the first scan always ends with a trim
    FileMemory *memory = t.rule->stores().fileMemory();
    ASSERT_NE(memory, nullptr);
    // Older rows than the memory keeps.
    std::vector<FileMemoryInsert> old;
    // 2100 old rows plus first.txt's row from the first scan make 2101.
    for (int i = 0; i < 2100; ++i)
        old.push_back({ QStringLiteral("old-%1.txt").arg(i), 1, 0 });
    int ignored = 0;
    ASSERT_TRUE(memory->insert(old, false, ignored));
    // Reading the rows confirms the inserts went in before the next scan.
    ASSERT_EQ(memory->rows().value().size(), 2101);

    server.put(QStringLiteral("src/second.txt"), "2");
    server.put(QStringLiteral("src/third.txt"), "3");
    // Two new files are two inserts, which reaches FMMaxRec div 1000 = 2000 / 1000 = 2, so a trim
    // follows in this scan: 2103 rows cut to 2000.
    t.scan();
    EXPECT_EQ(test::filesIn(t.host.out(1)),
        (QStringList { QStringLiteral("first.txt"), QStringLiteral("second.txt"), QStringLiteral("third.txt") }));
    const QList<FileMemoryRow> rows = memory->rows().value();
    EXPECT_EQ(rows.size(), 2000) << t.recorder.dump().toStdString();
    // The trim drops the oldest rows, so the newest file is the last one kept.
    EXPECT_EQ(rows.last().filename, QStringLiteral("third.txt")) << "the newest rows stay";
}

TEST(FtpGetter, StabilityWaitsOneScanAndFailIfExistSevenIsSilent)
{
    START_FTP(server, "none");
    server.put(QStringLiteral("src/grow.txt"), "12345");
    GetterRule t;
    t.load(getterIni(ftpSource(server, QStringLiteral("src")), t.host.out(1), engine::RuleFunction::Copy));
    // Stabilize holds a file back until its size has been seen unchanged from one scan to the
    // next.
    t.change([](RuleSettings &s) { s.Stabilize = true; });
    // First sight: the size 5 is recorded, nothing is fetched.
    t.scan();
    EXPECT_TRUE(test::filesIn(t.host.out(1)).isEmpty()) << "first seen: recorded, not fetched";
    // The size changes to 7, so the wait starts again at this scan.
    server.put(QStringLiteral("src/grow.txt"), "1234567");
    t.scan();
    EXPECT_TRUE(test::filesIn(t.host.out(1)).isEmpty()) << "a new size starts over";
    // The third scan sees 7 again and fetches the file.
    t.scan();
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("grow.txt")), QByteArray("1234567"));

    // A server rename onto an existing name with 7 passes the file over without a line.
    server.put(QStringLiteral("dst/grow.txt"), "there");
    GetterRule mover;
    mover.load(getterIni(ftpSource(server, QStringLiteral("src")), ftpSource(server, QStringLiteral("dst")),
        engine::RuleFunction::Move));
    mover.change([](RuleSettings &s) {
        // UseMoveFile has the move done as a rename on the same server, and Skip (the 7 of the
        // test name) passes a taken name over.
        s.UseMoveFile = true;
        s.FtpFailIfExistId = IfExist::Skip;
    });
    mover.scan();
    EXPECT_TRUE(server.exists(QStringLiteral("src/grow.txt")));
    EXPECT_EQ(readAll(server.root() + QStringLiteral("/dst/grow.txt")), QByteArray("there"));
    // No rename was logged and no error raised: the file was passed over silently.
    EXPECT_EQ(mover.recorder.count(QStringLiteral("[FtpGet] Ren")), 0) << mover.recorder.dump().toStdString();
    EXPECT_FALSE(mover.rule->runtime().state().error.load());
}

// The date filters judge the listing's dates (LIST: the server's local time,
// MLSD: UTC), not the download's: only the file between one hour and ten days
// old is fetched and delivered, the others stay on the server untouched.
TEST(FtpGetter, DateFiltersJudgeTheListedDates)
{
    START_FTP(server, "none");
    for (const bool mlsd : { false, true }) {
        SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
        const QString dir = mlsd ? QStringLiteral("mlsd") : QStringLiteral("list");
        // Ages in seconds: now, one day (86400), and thirty days (2592000).
        const struct {
            const char *name;
            qint64 age;
        } files[] = { { "new.txt", 0 }, { "day.txt", 86400 }, { "ancient.txt", qint64(30) * 86400 } };
        for (const auto &f : files) {
            server.put(dir + u'/' + QLatin1String(f.name), f.name);
            // Each file's date on the server is set back by its age, so the listing shows these
            // ages.
            test::age(server.root() + u'/' + dir + u'/' + QLatin1String(f.name), f.age);
        }
        GetterRule t;
        test::RuleIni ini = getterIni(ftpSource(server, dir), t.host.out(1), engine::RuleFunction::Move);
        // Files younger than one hour are not included, and files older than ten days (864000 s)
        // are excluded; only day.txt, 86400 s old, lies between 3600 and 864000.
        ini.input[QStringLiteral("InclDTFFOlder")] = QStringLiteral("1");
        ini.input[QStringLiteral("InclDTFFOlderHours")] = QStringLiteral("1");
        ini.input[QStringLiteral("ExclDTFFOlder")] = QStringLiteral("1");
        ini.input[QStringLiteral("ExclDTFFOlderDays")] = QStringLiteral("10");
        t.load(ini);
        // The rule asks for MLSD in one round and not in the other.
        t.change([mlsd](RuleSettings &s) { s.FtpGetMLSD = mlsd; });
        t.scan();

        EXPECT_EQ(test::filesIn(t.host.out(1)), QStringList { QStringLiteral("day.txt") })
            << t.recorder.dump().toStdString();
        EXPECT_FALSE(server.exists(dir + QStringLiteral("/day.txt")));
        EXPECT_TRUE(server.exists(dir + QStringLiteral("/new.txt")));
        EXPECT_TRUE(server.exists(dir + QStringLiteral("/ancient.txt")));
        // The moved file's download was delivered, so nothing is left in the download folder.
        EXPECT_TRUE(t.downloaded().isEmpty()) << "nothing fetched beyond the one file";
        const QStringList commands = server.commands();
        EXPECT_TRUE(commands.contains(QStringLiteral("RETR day.txt")));
        EXPECT_FALSE(commands.contains(QStringLiteral("RETR new.txt")));
        EXPECT_FALSE(commands.contains(QStringLiteral("RETR ancient.txt")));
        // This server announces MLST: it is listed with MLSD whether the rule
        // asks for it or not (LIST dates: test_ftp_listing and the vsftpd rows).
        EXPECT_FALSE(commands.filter(QRegularExpression(QStringLiteral("^MLSD"))).isEmpty()) << "the listing asked";
        EXPECT_TRUE(commands.filter(QRegularExpression(QStringLiteral("^LIST"))).isEmpty());
        EXPECT_TRUE(t.recorder.has(QStringLiteral("Check Include FileDate Filter, Not Include File"), 10));
        EXPECT_TRUE(t.recorder.has(QStringLiteral("Check Exclude FileDate Filter, Exclude File"), 10));
        // Cleared so the next round's command checks see only that round.
        server.clearCommands();
    }
}

// The server ends the session after the first file's DELE; the getter logs
// in again and must go back into the folder before the next names, which
// the login folder holds too. "late-drop-": the server closes 0.2 s after
// its reply, and the rule is held at the connection check's own line until
// then, so the close falls between the getter's first look at the session
// and the check's.
TEST(FtpGetter, AfterAReconnectNothingComesFromAnotherFolder)
{
    for (const bool late : { false, true }) {
        SCOPED_TRACE(late ? "closed during the check" : "closed before the check");
        // A new server each round, so the dropped session of one round cannot affect the next.
        START_FTP(server, "none");
        // Per the comment above, these names make the server end the session after that file's
        // DELE; the "late-" one closes 0.2 s after its reply.
        const QString dropped = late ? QStringLiteral("late-drop-1.txt") : QStringLiteral("drop-1.txt");
        server.put(QStringLiteral("in/deep/") + dropped, "deep 1");
        server.put(QStringLiteral("in/deep/m2.txt"), "deep 2");
        server.put(QStringLiteral("in/deep/m3.txt"), "deep 3");
        // The root holds files with the deep folder's other names but other bytes, so a getter
        // that forgot to re-enter the folder would take these instead.
        server.put(QStringLiteral("m2.txt"), "root 2");
        server.put(QStringLiteral("m3.txt"), "root 3");
        GetterRule t;
        t.load(getterIni(ftpSource(server, QStringLiteral("in/deep")), t.host.out(1), engine::RuleFunction::Move));
        // The check's line is a debug trace line: a sink of our own holds it.
        struct HoldingSink : DebugSink {
            std::function<void(const QString &)> hook;
            void write(const QString &line) override { hook(line); }
        };
        auto sink = std::make_shared<HoldingSink>();
        bool held = false;
        // Holds the engine's thread once, for 600 ms, which is longer than the server's 0.2 s
        // close, at the check's line and only after the dropped file's DELE was sent.
        sink->hook = [&](const QString &line) {
            if (late && !held && line.endsWith(QStringLiteral("CheckFtpConnected, Check Ftp Server Connected"))
                && server.commands().contains(QStringLiteral("DELE /in/deep/") + dropped)) {
                held = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
            }
        };
        // The sink holds references to locals of this round; the scope guard removes it again
        // before they go away.
        setDebugSink(sink);
        const auto restore = qScopeGuard([] { setDebugSink(nullptr); });
        // VidaDi2Debug is turned on so the debug trace lines, the check's line among them, reach
        // the sink.
        t.change([](RuleSettings &s) { s.VidaDi2Debug = true; });
        t.scan();
        t.scan();

        // The hold happened exactly in the late round.
        EXPECT_EQ(held, late);
        EXPECT_TRUE(server.exists(QStringLiteral("m2.txt")));
        EXPECT_TRUE(server.exists(QStringLiteral("m3.txt")));
        // All three files come from the deep folder, under their own names and with the deep
        // folder's bytes.
        EXPECT_EQ(readAll(t.host.out(1) + dropped), QByteArray("deep 1")) << t.recorder.dump().toStdString();
        EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("m2.txt")), QByteArray("deep 2"))
            << t.recorder.dump().toStdString();
        EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("m3.txt")), QByteArray("deep 3"));
        // Two logins: the first one and the one after the server ended the session.
        EXPECT_EQ(t.recorder.count(QStringLiteral("Connecting Ftp Server..")), 2);
        // No DELE ever names a root file, by absolute or relative path.
        for (const QString &command : server.commands())
            EXPECT_FALSE(command == QStringLiteral("DELE /m2.txt") || command == QStringLiteral("DELE /m3.txt")
                || command == QStringLiteral("DELE m2.txt"))
                << command.toStdString();
    }
}

// With FtpGetStayConnected the source's session is kept from one scan to the
// next; a session the server ended in between (here the server restarted)
// gets a new login at the next scan, which fetches its file without an error.
TEST(FtpGetter, ASessionEndedBetweenScansIsOpenedAgain)
{
    START_FTP(server, "none");
    server.put(QStringLiteral("in/first.txt"), "first");
    GetterRule t;
    t.load(getterIni(ftpSource(server, QStringLiteral("in")), t.host.out(1), engine::RuleFunction::Move));
    // With FtpGetStayConnected, the first scan's session is kept for the next.
    t.change([](RuleSettings &s) { s.FtpGetStayConnected = true; });
    t.scan();
    ASSERT_EQ(readAll(t.host.out(1) + QStringLiteral("first.txt")), QByteArray("first"))
        << t.recorder.dump().toStdString();
    QString whyNot;
    // Restarting the server ends the kept session between the two scans.
    ASSERT_TRUE(server.restart(&whyNot)) << whyNot.toStdString();
    server.put(QStringLiteral("in/second.txt"), "second");
    t.scan();
    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("second.txt")), QByteArray("second"))
        << t.recorder.dump().toStdString();
    EXPECT_FALSE(t.rule->runtime().state().error.load()) << t.recorder.dump().toStdString();
    // Two logins in all: the kept session could not be used again, and a new one was made.
    EXPECT_EQ(t.recorder.count(QStringLiteral("Connecting Ftp Server..")), 2);
}

TEST(FtpGetter, MoveToTheSameServerRenamesThere)
{
    START_FTP(server, "none");
    server.put(QStringLiteral("src/s.txt"), "sierra");
    // Both folders hold taken.txt, so moving src/taken.txt meets an existing name in dst.
    server.put(QStringLiteral("dst/taken.txt"), "old");
    server.put(QStringLiteral("src/taken.txt"), "new");
    GetterRule t;
    test::RuleIni ini = getterIni(
        ftpSource(server, QStringLiteral("src")), ftpSource(server, QStringLiteral("dst")), engine::RuleFunction::Move);
    t.load(ini);
    t.change([](RuleSettings &s) {
        // UseMoveFile renames on the server instead of downloading; CounterSuffix puts ".1" after
        // the taken name.
        s.UseMoveFile = true;
        s.FtpFailIfExistId = IfExist::CounterSuffix;
    });
    t.scan();

    EXPECT_FALSE(server.exists(QStringLiteral("src/s.txt")));
    EXPECT_EQ(readAll(server.root() + QStringLiteral("/dst/s.txt")), QByteArray("sierra"))
        << t.recorder.dump().toStdString();
    EXPECT_EQ(readAll(server.root() + QStringLiteral("/dst/taken.txt")), QByteArray("old"));
    // The existing file keeps its bytes; the moved one becomes taken.txt.1.
    EXPECT_EQ(readAll(server.root() + QStringLiteral("/dst/taken.txt.1")), QByteArray("new"));
    const QString commands = server.commands().join(u'\n');
    EXPECT_FALSE(commands.contains(QStringLiteral("RETR"))) << "renamed on the server, never downloaded";
    EXPECT_TRUE(commands.contains(QStringLiteral("RNTO /dst/s.txt")));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpGet] Renamed ftp://127.0.0.1:") + QString::number(server.port())
            + QStringLiteral("/src/s.txt to /dst/s.txt;6"),
        1));
}

// ---- The counts of intelligent balancing

TEST(RemoteCounts, FtpCountsByMaskAndDepthAndLeavesTheSessionAsItFoundIt)
{
    START_FTP(server, "none");
    server.put(QStringLiteral("out/a.txt"), "a");
    server.put(QStringLiteral("out/b.log"), "b");
    server.put(QStringLiteral("out/sub/c.txt"), "c");
    server.put(QStringLiteral("out/sub/deep/d.txt"), "d");
    server.put(QStringLiteral("out/sub/deep/hostile-names"), "");
    const QString location = ftpSource(server, QStringLiteral("out"));
    FtpModule module(FtpSide::Put);
    const Trace trace;
    // Only a.txt matches *.txt at the top level with these flags; the module connects for the
    // count and disconnects after.
    EXPECT_EQ(ftpCountFiles(trace, module, false, false, false, QStringLiteral("*.txt"), location), 1);
    EXPECT_FALSE(module.client().connected()) << "connected for the count, disconnected after";
    // With the first and third flags set, the count reaches sub and sub/deep: a.txt, sub/c.txt and
    // sub/deep/d.txt make 3.
    EXPECT_EQ(ftpCountFiles(trace, module, true, false, true, QStringLiteral("*.txt"), location), 3);
    EXPECT_EQ(ftpCountFiles(trace, module, false, false, true, QStringLiteral("*.*"), location), 5)
        << "the hostile listing's unsafe names are not counted";

    // With the client already connected, the counter from ftpFileCounter reuses the session and
    // leaves it open.
    ASSERT_TRUE(module.client().connect().ok());
    const RemoteFileCounter counter = ftpFileCounter(module, false, false);
    EXPECT_EQ(counter(trace, location, QStringLiteral("*.log"), true), 1);
    EXPECT_TRUE(module.client().connected()) << "a connected upload client stays connected";

    // A hidden password is unhidden first.
    FtpLocation hidden = parseFtpLocation(location);
    // The password is hidden with the same key the counting code uses, and the second flag on the
    // call below tells it to unhide it first; a wrong password would fail the login and the count.
    hidden.password = hideText(hidden.password, QString::fromUtf16(kHiddenPasswordKey));
    FtpModule other(FtpSide::Put);
    EXPECT_EQ(ftpCountFiles(trace, other, false, true, false, QStringLiteral("*.txt"), buildFtpLocation(hidden)), 1);
}

TEST(RemoteCounts, UnknownNeverCountsAsFree)
{
    START_FTP(server, "none");
    server.put(QStringLiteral("dst/r.txt"), "r");
    server.put(QStringLiteral("dst/r.txt.1"), "r1");
    FtpModule module(FtpSide::Put);
    // Settings pointed at the loopback server with its fixed login, on a module that was not given
    // a location.
    ftp::FtpSettings settings = module.client().settings();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.user = QString::fromLatin1(GetterFtpServer::kUser);
    settings.password = QString::fromLatin1(GetterFtpServer::kPassword);
    module.client().setSettings(settings);
    ASSERT_TRUE(module.client().connect().ok());
    // The probe asks the connected module's file list whether a name is taken.
    const RemoteNameProbe probe = remoteNameProbeOf(module.files());
    // r.txt and r.txt.1 both exist, so the counter goes up to r.txt.2.
    EXPECT_EQ(ftpFilenameIfExist({}, probe, QStringLiteral("/dst"), QStringLiteral("r.txt"), IfExist::CounterSuffix),
        QStringLiteral("r.txt.2"));
    // The before-extension counter puts the number before ".txt": r1.txt is free.
    EXPECT_EQ(ftpFilenameIfExist({}, probe, QStringLiteral("/dst"), QStringLiteral("r.txt"), IfExist::CounterBeforeExt),
        QStringLiteral("r1.txt"));
    EXPECT_EQ(
        sftpFilenameIfExist({}, probe, QStringLiteral("/dst"), QStringLiteral("r.txt"), IfExist::CounterBeforeExt),
        QStringLiteral("r.txt"))
        << "SFTP builds no candidates for the before-extension counter";
    // A lost session cannot tell: the name comes back and the destination fails.
    server.peer().stop();
    EXPECT_EQ(ftpFilenameIfExist({}, probe, QStringLiteral("/dst"), QStringLiteral("r.txt"), IfExist::CounterSuffix),
        QStringLiteral("r.txt"));
}

// ---- POP3

QByteArray mailWith(const QString &subject, const QList<mail::MailAttachment> &attachments)
{
    // Builds one mail with a fixed sender and recipient; only the first attachment, if any, goes
    // into it.
    mail::OutgoingMail message;
    message.from = { {}, "a@example.org" };
    message.to = { { {}, "anna@example.org" } };
    message.subject = subject;
    message.body = QStringLiteral("see attachments");
    if (!attachments.isEmpty())
        message.attachment = attachments.first();
    return mail::buildMailMessage(message).value();
}

TEST(Pop3Getter, SameNamesBothArriveAndOnlySavedMailsGo)
{
    test::DovecotPeer peer;
    if (!peer.start(true))
        GTEST_SKIP() << "dovecot did not start";
    // The two attachment names come down to the same "report.pdf", so the getter must keep both
    // files apart.
    peer.addMessage(QStringLiteral("1.a"),
        mailWith(QStringLiteral("first"), { mail::MailAttachment { QStringLiteral("report.pdf"), "ONE" } }));
    peer.addMessage(QStringLiteral("2.b"),
        mailWith(QStringLiteral("second"), { mail::MailAttachment { QStringLiteral("../report.pdf"), "TWO" } }));
    peer.addMessage(QStringLiteral("3.c"), mailWith(QStringLiteral("no file"), {}));
    // Deleted only once its attachment is on disk, which this one never is.
    peer.addMessage(QStringLiteral("4.d"),
        mailWith(QStringLiteral("kept"), { mail::MailAttachment { QStringLiteral("unflushable-r.pdf"), "KEPT" } }));

    GetterRule t;
    const QString location = buildPop3Location(
        { test::DovecotPeer::user(), test::DovecotPeer::password(), QStringLiteral("127.0.0.1"), peer.port(), true });
    t.load(getterIni(location, t.host.out(1), engine::RuleFunction::Move));
    // Reset before the scan, so the three attachment flushes are all that is counted.
    downloadFlushes = 0;
    t.scan();

    QByteArrayList delivered;
    for (const QString &name : test::filesIn(t.host.out(1)))
        delivered.append(readAll(t.host.out(1) + name));
    // The names are not fixed apart from report.pdf, so only the sorted contents are compared.
    std::sort(delivered.begin(), delivered.end());
    EXPECT_EQ(delivered, (QByteArrayList { "ONE", "TWO" })) << t.recorder.dump().toStdString();
    EXPECT_TRUE(test::filesIn(t.host.out(1)).contains(QStringLiteral("report.pdf")));
    // Of the four mails, 3.c (no attachment) and 4.d (attachment not on disk) stay.
    EXPECT_EQ(peer.messageCount(), 2) << "the mail without attachments and the one not on disk stay";
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" [POP3] Deleted Message with Subject: first"), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" [POP3] Save Attachment unflushable-r.pdf to "), 1));
    EXPECT_FALSE(t.recorder.has(QStringLiteral(" [POP3] Deleted Message with Subject: kept")));
    // Three flushes: ONE, TWO and KEPT; the failing flush is counted too, since it is counted
    // before it fails.
    EXPECT_EQ(downloadFlushes.load(), 3);
    // The attachment that could not be flushed raises the rule's error flag.
    EXPECT_TRUE(t.rule->runtime().state().error.load());
}

// With the location's delete flag off the attachments arrive and every mail
// stays on the server: no DELE is sent, so QUIT commits nothing.
TEST(Pop3Getter, WithoutTheDeleteFlagTheMailStays)
{
    test::DovecotPeer peer;
    if (!peer.start(true))
        GTEST_SKIP() << "dovecot did not start";
    peer.addMessage(QStringLiteral("1.a"),
        mailWith(QStringLiteral("kept"), { mail::MailAttachment { QStringLiteral("kept.pdf"), "KEPT" } }));
    peer.addMessage(QStringLiteral("2.b"), mailWith(QStringLiteral("no file"), {}));

    GetterRule t;
    const QString location = buildPop3Location(
        { test::DovecotPeer::user(), test::DovecotPeer::password(), QStringLiteral("127.0.0.1"), peer.port(), false });
    t.load(getterIni(location, t.host.out(1), engine::RuleFunction::Move));
    t.scan();

    EXPECT_EQ(readAll(t.host.out(1) + QStringLiteral("kept.pdf")), QByteArray("KEPT"))
        << t.recorder.dump().toStdString();
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" [POP3] Retrieved Message with Subject: kept"), 1));
    // No Delete line at all, and the rule ends with no error.
    EXPECT_EQ(t.recorder.count(QStringLiteral(" [POP3] Delete")), 0);
    EXPECT_EQ(peer.messageCount(), 2) << "both mails stay";
    EXPECT_FALSE(t.rule->runtime().state().error.load());
}

} // namespace
