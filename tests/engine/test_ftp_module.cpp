// The rule's FTP client modules: the settings table, TLS types, creation and
// re-creation, progress into the counters, the abort when the worker is told
// to stop (a slow download on pyftpdlib), and FTPVerifyFile against a server
// offering chosen checksum commands, one of them lying.

#include "common/paths/locations.h"
#include "engine/remote/ftp_module.h"
#include "engine/remote/ftp_verify.h"
#include "tests/engine/getter_peers.h"
#include "tests/engine/scan_cycle_fixture.h"

#include <QBuffer>
#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::engine;
using travesko::test::GetterFtpServer;

namespace {

// Exercises FtpModule and its free functions (mapFtpSettings, ftpProxyTypeOf, createFtpModule,
// initFtpModule) either on plain values or against a local GetterFtpServer. Networked tests start
// that server first and skip when it reports why it cannot, then connectTo points the module's
// client at the loopback port with the server's fixed account. VerifyFixture loads a rule with
// verify keys, builds a Put-side module from it, and runs ftpVerifyFile through a CycleContext
// whose recorder keeps the log lines and events the tests search. The slow download uses 4 MiB (4
// * 1024 * 1024 = 4194304 bytes), so a stopped transfer leaves the sink visibly short.
constexpr qint64 kBigFile = qint64(4) * 1024 * 1024;

// The module's client logged in to `server` (the account is the users' to set).
bool connectTo(FtpModule &module, const GetterFtpServer &server)
{
    // Starting from the client's current settings keeps every other field the module already
    // holds, so only the host, port and account are replaced.
    ftp::FtpSettings settings = module.client().settings();
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server.port();
    settings.user = QString::fromLatin1(GetterFtpServer::kUser);
    settings.password = QString::fromLatin1(GetterFtpServer::kPassword);
    module.client().setSettings(settings);
    // True only when connect returns an ok Status; callers either assert on it or treat false as a
    // failure to report.
    return module.client().connect().ok();
}

TEST(FtpModuleSettings, TableRowsOnEachSide)
{
    // One RuleSettings feeds both mappings: the Get fields should appear only in the Get result
    // and the Put fields only in the Put result, while the account passed in goes through
    // untouched.
    RuleSettings s;
    s.FtpGetUseAscii = true;
    s.FtpGetUseHost = true;
    s.FtpGetBoundIp = QStringLiteral("127.0.0.1");
    s.FtpGetBoundPort = 40000;
    s.FtpGetConnectTimeout = 1234;
    s.FtpGetReadTimeout = 0; // the default
    s.FtpGetTransferTimeOut = 777;
    s.FtpGetListenTimeOut = 888;
    s.FtpGetPassive = true;
    s.FtpGetPassiveUseCH = false;
    s.FtpGetFastPath = true;
    s.FtpGetProxyType = 8;
    s.FtpGetProxyHost = QStringLiteral("proxy");
    s.FtpGetProxyPort = 3128;
    s.FtpGetProxyUsername = QStringLiteral("pu");
    s.FtpGetProxyPassword = QStringLiteral("pp");
    s.FtpPutPassive = false;
    s.FtpPutFastPath = true; // without passive: no fast path
    s.FtpPutTransferTimeout = 555;
    s.FtpGetRecvBuffer = 65536;
    s.FtpGetSendBuffer = 131072;
    s.FtpPutRecvBuffer = 262144;
    s.FtpPutSendBuffer = 524288;

    ftp::FtpSettings account;
    account.host = QStringLiteral("server");
    account.user = QStringLiteral("u");
    account.password = QStringLiteral("p");
    const ftp::FtpSettings get = mapFtpSettings(s, FtpSide::Get, account);
    EXPECT_EQ(get.host, QStringLiteral("server")) << "the account is the users'";
    EXPECT_EQ(get.password, QStringLiteral("p"));
    EXPECT_EQ(get.transferType, ftp::TransferType::Ascii);
    EXPECT_TRUE(get.useHost);
    EXPECT_EQ(get.boundIp, QStringLiteral("127.0.0.1"));
    // A single bound port becomes a range of one, so both the minimum and the maximum are 40000.
    EXPECT_EQ(get.dataPortMin, 40000);
    EXPECT_EQ(get.dataPortMax, 40000);
    EXPECT_EQ(get.connectTimeoutMs, 1234);
    // A stored read timeout of 0 maps to limits::kDefaultReadTimeoutMs rather than to a zero
    // timeout.
    EXPECT_EQ(get.readTimeoutMs, limits::kDefaultReadTimeoutMs);
    EXPECT_EQ(get.transferTimeoutMs, 777);
    EXPECT_EQ(get.listenTimeoutMs, 888);
    EXPECT_TRUE(get.passive);
    EXPECT_FALSE(get.passiveUseControlHost);
    EXPECT_TRUE(get.natFastPath);
    EXPECT_EQ(get.proxy.type, ftp::ProxyType::HttpConnect);
    EXPECT_EQ(get.proxy.host, QStringLiteral("proxy"));
    EXPECT_EQ(get.proxy.port, 3128);
    EXPECT_EQ(get.proxy.user, QStringLiteral("pu"));
    EXPECT_EQ(get.proxy.password, QStringLiteral("pp"));
    EXPECT_EQ(get.receiveBufferBytes, 65536);
    EXPECT_EQ(get.sendBufferBytes, 131072);

    // The Put side gets an empty account, and its proxy fields keep their RuleSettings defaults,
    // which are expected to map to no proxy.
    const ftp::FtpSettings put = mapFtpSettings(s, FtpSide::Put, {});
    // FtpGetUseAscii applies only to the Get side, so the Put transfer stays binary.
    EXPECT_EQ(put.transferType, ftp::TransferType::Binary);
    EXPECT_FALSE(put.passive);
    EXPECT_FALSE(put.natFastPath) << "the fast path needs passive mode";
    EXPECT_EQ(put.transferTimeoutMs, 555);
    EXPECT_EQ(put.proxy.type, ftp::ProxyType::None);
    EXPECT_EQ(put.receiveBufferBytes, 262144);
    EXPECT_EQ(put.sendBufferBytes, 524288);

    s.FtpPutBoundIp = QStringLiteral("0.0.0.0");
    EXPECT_TRUE(mapFtpSettings(s, FtpSide::Put, {}).boundIp.isEmpty()) << "the any address binds nothing";
}

TEST(FtpModuleSettings, ProxyTypesInOrderAndNoneOutside)
{
    // Stored values 1 through 8 map to proxy types in table order; -1, 0 and 9 lie outside that
    // range and fall back to None.
    const struct {
        int stored;
        ftp::ProxyType type;
    } rows[] = {
        { -1, ftp::ProxyType::None },
        { 0, ftp::ProxyType::None },
        { 1, ftp::ProxyType::UserSite },
        { 2, ftp::ProxyType::Site },
        { 3, ftp::ProxyType::Open },
        { 4, ftp::ProxyType::UserPass },
        { 5, ftp::ProxyType::Transparent },
        { 6, ftp::ProxyType::UserHostFirewallId },
        { 7, ftp::ProxyType::NovellBorder },
        { 8, ftp::ProxyType::HttpConnect },
        { 9, ftp::ProxyType::None },
    };
    for (const auto &row : rows)
        EXPECT_EQ(ftpProxyTypeOf(row.stored), row.type) << row.stored;
}

TEST(FtpModuleSettings, TlsTypesKeepTheirMeaning)
{
    // The mode depends only on the type column, whatever the method: 1, 2 and 3 give Implicit,
    // Explicit and Required. A handler is attached for any type above 0, even when the mode stays
    // None (types 4 and 9).
    const struct {
        int type;
        int method;
        ftp::TlsMode mode;
        bool handler;
    } rows[] = {
        { -1, 3, ftp::TlsMode::None, false },
        { 0, 1, ftp::TlsMode::None, false },
        { 1, 0, ftp::TlsMode::Implicit, true },
        { 2, 7, ftp::TlsMode::Explicit, true },
        { 3, 2, ftp::TlsMode::Required, true },
        { 4, 3, ftp::TlsMode::None, true },
        { 9, 3, ftp::TlsMode::None, true },
    };
    for (const auto &row : rows) {
        FtpModule module(FtpSide::Put);
        // Every fresh module first gets an Explicit setup with a handler, so the row's call must
        // replace that state; rows -1 and 0 check that both the mode and the handler are cleared
        // again.
        ASSERT_TRUE(module.assignSSL(2, 3));
        ASSERT_TRUE(module.assignSSL(row.type, row.method));
        EXPECT_EQ(module.client().settings().tls, row.mode) << row.type;
        EXPECT_EQ(module.tlsHandlerAttached(), row.handler) << row.type;
    }
}

TEST(FtpModuleLife, CreateRecreateAndFree)
{
    std::unique_ptr<FtpModule> module;
    // A null module pointer makes initFtpModule return false.
    EXPECT_FALSE(initFtpModule(module.get(), RuleSettings {})) << "no module: false";

    // With the flags true, false the call creates a module when the pointer is empty, and the next
    // call shows that an existing module is kept.
    ASSERT_TRUE(createFtpModule(module, FtpSide::Get, true, false, {}));
    FtpModule *first = module.get();
    EXPECT_TRUE(module->hooked());
    ASSERT_TRUE(createFtpModule(module, FtpSide::Get, true, false, {}));
    EXPECT_EQ(module.get(), first) << "kept when it exists";

    RuleSettings s;
    // Security type 3 maps to Required, matching the TLS table.
    s.FtpGetSecType = 3;
    s.FtpGetCompressor = true;
    ASSERT_TRUE(initFtpModule(module.get(), s));
    EXPECT_EQ(module->client().settings().tls, ftp::TlsMode::Required);
    EXPECT_TRUE(module->compressorAttached());

    // Flags false, true build a new module in place of the initialised one, so nothing
    // initFtpModule set carries over.
    ASSERT_TRUE(createFtpModule(module, FtpSide::Get, false, true, {}));
    EXPECT_EQ(module->client().settings().tls, ftp::TlsMode::None) << "a re-created module starts from its defaults";
    EXPECT_FALSE(module->compressorAttached());

    // Flags false, false free the module and reset the pointer, and they still succeed when the
    // pointer is already null.
    EXPECT_TRUE(createFtpModule(module, FtpSide::Get, false, false, {}));
    EXPECT_EQ(module, nullptr);
    EXPECT_TRUE(createFtpModule(module, FtpSide::Get, false, false, {})) << "freeing nothing is fine";
}

TEST(FtpModuleProgress, PercentOfTheMaximumAndZeroAtTheEnd)
{
    // Starting at 7 shows that the module actually writes 0, rather than leaving the old value in
    // place.
    std::atomic<qint64> progress { 7 };
    FtpModuleHandlers handlers;
    handlers.progress = &progress;
    FtpModule module(FtpSide::Get);
    module.hook(handlers);

    module.setProgressMax(0);
    module.workBegin(0);
    module.work(0);
    EXPECT_EQ(progress.load(), 0) << "a maximum of 0 gives 0";
    module.setProgressMax(200);
    // work(n) stores n * 100 / max: 50 * 100 / 200 = 25, and 199 * 100 / 200 = 99.5, which
    // truncates to 99.
    module.work(50);
    EXPECT_EQ(progress.load(), 25);
    module.work(199);
    EXPECT_EQ(progress.load(), 99) << "integer division";
    // workEnd resets the counter to 0 whatever the last percentage was.
    module.workEnd();
    EXPECT_EQ(progress.load(), 0);

    module.unhook();
    // Were the module still hooked, 200 of 200 would store 100; the counter stays 0.
    module.work(200);
    EXPECT_EQ(progress.load(), 0) << "unhooked: events do nothing";
}

TEST(FtpModuleProgress, StopDuringADownloadAbortsOnce)
{
    GetterFtpServer server;
    QString whyNot;
    // The feature list "none" offers no checksum commands; this test only needs a plain download.
    if (!server.start(QStringLiteral("none"), &whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    server.put(QStringLiteral("slow-big.bin"), QByteArray(kBigFile, 'x'));

    std::atomic<qint64> progress { 0 };
    std::atomic<int> workEvents { 0 };
    QStringList results;
    FtpModuleHandlers handlers;
    handlers.progress = &progress;
    // The stop callback counts its calls and answers true from the second call on, so the first
    // check lets the download proceed and a later one asks it to stop.
    handlers.terminated = [&] { return ++workEvents >= 2; };
    // Any result text is collected; the test expects none, so an abort caused by the stop must not
    // report a result line.
    handlers.resultLine = [&](const QString &text) { results.append(text); };
    std::unique_ptr<FtpModule> module;
    ASSERT_TRUE(createFtpModule(module, FtpSide::Get, true, false, handlers));
    ASSERT_TRUE(connectTo(*module, server));
    // The maximum is the file size, so work events during retrieve give percentages of the whole
    // file.
    module->setProgressMax(kBigFile);

    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // The file lands in an in-memory buffer; the stop makes retrieve return a non-ok Status with
    // fewer than kBigFile bytes written.
    const Status got = module->client().retrieve(QStringLiteral("slow-big.bin"), sink);
    EXPECT_FALSE(got.ok()) << "the stop ends the transfer";
    EXPECT_TRUE(module->abortSent());
    EXPECT_LT(sink.size(), kBigFile);
    EXPECT_TRUE(results.isEmpty()) << results.join(u'\n').toStdString();
    EXPECT_EQ(progress.load(), 0) << "work end resets the progress";
}

// ---- FTPVerifyFile

struct VerifyFixture {
    // `under` supplies the rule, its input and output directories, and the recorder; regex and
    // lbTable exist only to build the CycleContext in verify.
    test::RuleUnderTest under;
    GetterFtpServer server;
    std::unique_ptr<FtpModule> module;
    RegexEngine regex;
    LBIntelligentTable lbTable;

    bool start(const QString &features, int algorithm, bool deleteOnFailure, QString *whyNot)
    {
        if (!server.start(features, whyNot))
            return false;
        // A Move rule with one output directory; the three verify keys are added to its output
        // section before loading, so the loaded rule carries them.
        test::RuleIni ini
            = test::CycleHost::baseIni(5, under.host.in(), { under.host.out(1) }, engine::RuleFunction::Move);
        ini.output[QStringLiteral("VerifyFileFtpAlg")] = QString::number(algorithm);
        ini.output[QStringLiteral("VerifyFileDOF")] = deleteOnFailure ? QStringLiteral("1") : QStringLiteral("0");
        ini.output[QStringLiteral("VerifyFileLogCrc")] = QStringLiteral("1");
        under.load(ini);
        // The module is built from the loaded rule, so load must come first; connectTo then
        // replaces only the host, port and account.
        module = makeRuleFtpModule(*under.rule, FtpSide::Put);
        return connectTo(*module, server);
    }
    bool verify(bool upload, const QString &local, const QString &remote)
    {
        CycleEnvironment env;
        // The no-op deleter lets the shared_ptr point at the fixture-owned recorder without ever
        // deleting it when the environment goes away.
        env.services = std::shared_ptr<RuleServices>(&under.recorder, [](RuleServices *) {});
        env.log = under.recorder.log();
        CycleContext ctx(under.rule->runtime().scanParts(), under.host.lockedFiles, env, regex, lbTable, {});
        FtpVerifyRequest request;
        request.enabled = true;
        request.upload = upload;
        // An upload checks the local file (input) against the remote one (output); a download
        // swaps them, which decides which copy a failed check removes.
        request.inputFile = upload ? local : remote;
        request.outputFile = upload ? remote : local;
        return ftpVerifyFile(ctx, *module, request);
    }
};

TEST(FtpVerifyFile, AlgorithmByServerFeaturesAndSetting)
{
    // Setting 0 takes the strongest command offered: SHA1 over MD5 over CRC32. A nonzero setting
    // needs its own command: 2 picked MD5 and 3 picked CRC32 when offered, while 1 with only XCRC
    // and 3 with only XSHA1 are unsupported.
    const struct {
        const char *features;
        int algorithm;
        const char *used; // empty: not supported
    } rows[] = {
        { "none", 0, "" },
        { "XCRC", 0, "CRC32" },
        { "XCRC", 1, "" },
        { "XMD5,XCRC", 0, "MD5" },
        { "XMD5,XCRC", 3, "CRC32" },
        { "XSHA1,XMD5,XCRC", 0, "SHA1" },
        { "XSHA1,XMD5,XCRC", 2, "MD5" },
        { "XSHA1", 3, "" },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.features) + " " + std::to_string(row.algorithm));
        VerifyFixture f;
        QString whyNot;
        // start fails either because the server did not start (whyNot filled, so the test skips)
        // or because the login failed (whyNot empty, a real failure).
        if (!f.start(QString::fromLatin1(row.features), row.algorithm, false, &whyNot)) {
            if (!whyNot.isEmpty())
                GTEST_SKIP() << whyNot.toStdString();
            FAIL() << "no connection";
        }
        f.server.put(QStringLiteral("a.txt"), "content of a");
        const QString local = f.under.host.in() + QStringLiteral("a.txt");
        test::writeFile(local, "content of a");
        // An unsupported check still returns true: the verify step is skipped, not failed.
        EXPECT_TRUE(f.verify(true, local, QStringLiteral("/a.txt")));
        const QString used = QString::fromLatin1(row.used);
        if (used.isEmpty()) {
            EXPECT_TRUE(
                f.under.recorder.has(QStringLiteral("[FtpVerify] FTP Server doesn't supports File Verification"), 1));
        } else {
            EXPECT_TRUE(f.under.recorder.has(
                QStringLiteral("[FtpVerify] Checksum Successful between ") + local + QStringLiteral(" and /a.txt"), 1))
                << f.under.recorder.dump().toStdString();
            EXPECT_TRUE(f.under.recorder.has(QStringLiteral("[FtpVerify] ") + used + QStringLiteral(" Checksum "), 1));
            EXPECT_EQ(f.under.recorder.eventCount(EventKind::Verify, true), 1);
        }
    }
}

TEST(FtpVerifyFile, AWrongChecksumFailsAndDeletesTheCopy)
{
    {
        VerifyFixture f;
        QString whyNot;
        if (!f.start(QStringLiteral("XSHA1"), 0, true, &whyNot))
            GTEST_SKIP() << whyNot.toStdString();
        // Upload: the copy on the server goes.
        f.server.put(QStringLiteral("bad-up.txt"), "uploaded");
        const QString local = f.under.host.in() + QStringLiteral("bad-up.txt");
        test::writeFile(local, "uploaded");
        // Both sides hold identical content, so the failure can only come from the server's
        // checksum reply.
        EXPECT_FALSE(f.verify(true, local, QStringLiteral("/bad-up.txt")));
        EXPECT_TRUE(f.under.recorder.has(
            QStringLiteral("[Verify] Checksum Error between ") + local + QStringLiteral(" and /bad-up.txt"), 1));
        // The logged output checksum starts with zeros, so the wrong value is the server's XSHA1
        // reply and not the local digest.
        EXPECT_TRUE(f.under.recorder.has(QStringLiteral("[Verify] Output File SHA1 Checksum 000000"), 1));
        EXPECT_TRUE(
            f.under.recorder.has(QStringLiteral("[FtpVerify] Ftp Delete Output File/bad-up.txt Successful"), 1));
        // With delete-on-failure set, a failed upload removes the remote output and keeps the
        // local input.
        EXPECT_FALSE(f.server.exists(QStringLiteral("bad-up.txt")));
        EXPECT_TRUE(QFile::exists(local));
        EXPECT_EQ(f.under.recorder.eventCount(EventKind::Verify, false), 1);

        // Download: the local copy goes, the server's stays.
        f.server.put(QStringLiteral("bad-down.txt"), "downloaded");
        const QString copy = f.under.host.out(1) + QStringLiteral("bad-down.txt");
        test::writeFile(copy, "downloaded");
        // For a download the output is the local copy, so that file is deleted, logged under the
        // Win32Verify prefix.
        EXPECT_FALSE(f.verify(false, copy, QStringLiteral("/bad-down.txt")));
        EXPECT_TRUE(f.under.recorder.has(
            QStringLiteral("[Win32Verify] Delete Output File") + copy + QStringLiteral(" Successful"), 1));
        EXPECT_FALSE(QFile::exists(copy));
        EXPECT_TRUE(f.server.exists(QStringLiteral("bad-down.txt")));
    }
}

TEST(FtpVerifyFile, AMissingRemoteFileFailsWithTheInputLine)
{
    VerifyFixture f;
    QString whyNot;
    // Setting 2 with XMD5 offered selects MD5, as in the algorithm table.
    if (!f.start(QStringLiteral("XMD5"), 2, false, &whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    const QString copy = f.under.host.out(1) + QStringLiteral("x.txt");
    test::writeFile(copy, "x");
    // The remote input does not exist, so the failure is logged on the input file's checksum line
    // instead of as a mismatch.
    EXPECT_FALSE(f.verify(false, copy, QStringLiteral("/missing.txt")));
    EXPECT_TRUE(f.under.recorder.has(QStringLiteral("[FtpVerify] Input File /missing.txt MD5 Checksum Error"), 1))
        << f.under.recorder.dump().toStdString();
    EXPECT_TRUE(QFile::exists(copy)) << "without VerifyFileDOF nothing is deleted";
}

} // namespace
