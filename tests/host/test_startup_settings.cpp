// The start-up core's settings file: the first start's conversion to UTF-16,
// what start-up saves and when, the rule count, the global sections and
// their defaults.

#include "common/logs/html_defaults.h"
#include "common/system/global_settings.h"
#include "engine/rule/rule_snapshot.h"
#include "host/engine_rules.h"
#include "host/startup_core.h"
#include "host/startup_settings.h"
#include "platform/ini/ini_file.h"
#include "tests/host/startup_fixture.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko {
namespace {

using test::decodeUtf16Le;
using test::expectMode;
using test::FakeRule;
using test::readFile;
using test::RecordingHooks;
using test::ruleNames;
using test::StartupTest;
using test::writeFile;

// --- First start and start-up saves -----------------------------------------

TEST_F(StartupTest, FirstStartConvertsToUtf16AndSecondStartKeepsTheFile)
{
    // Each host starts twice. The first start converts the file; the second must leave it byte for
    // byte as it was.
    for (const HostPolicy policy : { HostPolicy::desktop(), HostPolicy::Service() }) {
        const QString base = policy.isService() ? QStringLiteral("MoverSrv") : QStringLiteral("Mover");
        // UTF-8 without a mark, no UnicodeIniFile; the second rule has no number yet.
        writeFile(iniPath(base),
            QStringLiteral("[Options]\r\nQty=2\r\n"
                           "[FrameVidaDi1Common]\r\nDisplayName=Größe Ärger €\r\nRegExFileId=1\r\n"
                           "[FrameVidaDi2Common]\r\nDisplayName=Zweite\r\n")
                .toUtf8());
        // Uses the real EngineRuleFactory with tmp as its work folder, not the fixture's rules. An
        // ASSERT inside the lambda returns only from the lambda.
        const auto startEngine = [&] {
            EngineRuleFactory rules(m_globals, path(QStringLiteral("tmp")));
            StartupCore core(policy, m_globals, rules, m_hooks);
            ASSERT_TRUE(core.Run(environment(base)).ok());
            EXPECT_TRUE(core.failures().isEmpty()) << qPrintable(core.failures().join(QLatin1Char('\n')));
            ASSERT_EQ(core.Rules().size(), 2u);
            // The non-ASCII name must survive reading the unmarked UTF-8 file.
            EXPECT_EQ(core.Rules()[0]->displayName(), QStringLiteral("Größe Ärger €"));
        };
        startEngine();
        const QByteArray first = readFile(iniPath(base));
        // The converted file starts with the UTF-16LE byte order mark.
        ASSERT_TRUE(first.startsWith(QByteArray("\xFF\xFE", 2)));
        const QString text = decodeUtf16Le(first);
        EXPECT_TRUE(text.contains(QStringLiteral("UnicodeIniFile=1\r\n"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("DisplayName=Größe Ärger €\r\n")));
        // Only the desktop writes the Version and Hostname stamp; the service's file must lack it.
        EXPECT_EQ(text.contains(QStringLiteral("Version= Mover Kargolin v8.11.1.0\r\nHostname=host-a\r\n")),
            !policy.isService());
        // The second rule had no number; it gets 2, and RegExLastId records it.
        EXPECT_TRUE(text.contains(QStringLiteral("RegExLastId=2\r\n")));

        startEngine();
        // The second start saves nothing, so the file is byte-identical.
        EXPECT_EQ(readFile(iniPath(base)), first) << (policy.isService() ? "service" : "desktop");
    }
}

// A settings file saved as UTF-16 without a mark is read as such (not as
// 8-bit text that every later save would widen) and written back whole.
TEST_F(StartupTest, Utf16WithoutAMarkLoadsAndIsWrittenBackWhole)
{
    for (const HostPolicy policy : { HostPolicy::desktop(), HostPolicy::Service() }) {
        const QString base = policy.isService() ? QStringLiteral("MoverSrv") : QStringLiteral("Mover");
        // The hand-written comment line must survive the rewrite as well.
        const QString text = QStringLiteral("; kept by hand\r\n[Options]\r\nQty=1\r\n"
                                            "[FrameVidaDi1Common]\r\nDisplayName=Größe\r\nRegExFileId=1\r\n");
        // A stateless encoder writes no byte order mark, so the file is UTF-16LE without a mark.
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless);
        writeFile(iniPath(base), encoder(text));

        const auto core = start(policy, base);
        EXPECT_EQ(ruleNames(*core), QStringLiteral("Größe"));
        EXPECT_TRUE(core->failures().isEmpty()) << qPrintable(core->failures().join(u'\n'));
        EXPECT_TRUE(core->Warnings().isEmpty()) << qPrintable(core->Warnings().join(u'\n'));
        const QByteArray saved = readFile(iniPath(base));
        // The file is written back with the mark.
        ASSERT_TRUE(saved.startsWith(QByteArray("\xFF\xFE", 2)));
        const QString written = decodeUtf16Le(saved);
        // Every non-empty line, the comment included, must reappear. Only presence is checked, not
        // order.
        for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            EXPECT_TRUE(written.contains(line + QStringLiteral("\r\n"))) << qPrintable(line);
        EXPECT_TRUE(written.contains(QStringLiteral("UnicodeIniFile=1\r\n")));
    }
}

// What cannot be settings (random bytes, a folder in the file's place) is
// kept under a new name before the defaults are saved, and the operator hears
// of it; other files it never touches.
TEST_F(StartupTest, UnreadableSettingsAreKeptAndTheDefaultsSaved)
{
    // 64 KiB of pseudo-random bytes from a fixed seed, the same in every run.
    QByteArray random(64 * 1024, '\0');
    std::mt19937 generator(11);
    for (char &byte : random)
        byte = static_cast<char>(generator() & 0xFF);
    // plant puts something in the settings file's place; keptWhole checks that the kept copy still
    // holds it unchanged.
    struct Case {
        const char *name;
        std::function<void(const QString &)> plant;
        std::function<bool(const QString &)> keptWhole;
    } cases[] = {
        { "random bytes", [&](const QString &file) { writeFile(file, random); },
            [&](const QString &kept) { return readFile(kept) == random; } },
        { "a folder",
            [&](const QString &file) {
                // A folder, with a file inside, takes the ini's path.
                makeDir(file, 0700);
                writeFile(file + QStringLiteral("/inside"), "x");
            },
            [](const QString &kept) { return readFile(kept + QStringLiteral("/inside")) == "x"; } },
    };
    for (const HostPolicy policy : { HostPolicy::desktop(), HostPolicy::Service() }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const QString base = policy.isService() ? QStringLiteral("MoverSrv") : QStringLiteral("Mover");
            QFile::remove(iniPath(base)); // the defaults the case before saved
            c.plant(iniPath(base));
            m_hooks.Warnings.clear();
            const auto core = start(policy, base);

            // The kept entry is named base + ".ini.unreadable-" plus a suffix. AllEntries matches
            // it whether it is a file or a folder, and exactly one is expected.
            const QStringList kept = QDir(path(QStringLiteral("prog")))
                                         .entryList({ base + QStringLiteral(".ini.unreadable-*") }, QDir::AllEntries);
            ASSERT_EQ(kept.size(), 1) << qPrintable(kept.join(u' '));
            const QString keptPath = path(QStringLiteral("prog/") + kept[0]);
            EXPECT_TRUE(c.keptWhole(keptPath));
            // The default rule count shows the defaults were used.
            EXPECT_EQ(static_cast<int>(core->Rules().size()), kDefaultQty);
            EXPECT_TRUE(core->failures().isEmpty()) << qPrintable(core->failures().join(u'\n'));
            // One warning is expected. It names where the original is kept and also goes to the
            // hooks and the exception log.
            ASSERT_EQ(core->Warnings().size(), 1);
            EXPECT_TRUE(core->Warnings()[0].contains(QStringLiteral("The file is kept as ") + keptPath))
                << qPrintable(core->Warnings()[0]);
            EXPECT_EQ(m_hooks.Warnings, core->Warnings());
            EXPECT_TRUE(readFile(core->exceptionLogName()).contains(keptPath.toUtf8()));
            // The defaults in its place.
            EXPECT_TRUE(decodeUtf16Le(readFile(iniPath(base))).contains(QStringLiteral("UnicodeIniFile=1\r\n")));
            // Removing the kept entry makes the next row's listing find only its own.
            ASSERT_TRUE(QFileInfo(keptPath).isDir() ? QDir(keptPath).removeRecursively() : QFile::remove(keptPath));
        }
    }
}

TEST_F(StartupTest, VersionStampSavesOnlyWhenCaptionOrHostChanged)
{
    writeSettings(QStringLiteral("CyclusTime=2500\r\nVersion= Mover Kargolin v8.11.1.0\r\nHostname=host-a\r\n"
                                 "Qty=1\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"));
    auto core = start(HostPolicy::desktop());
    // 2500 is stored, but the desktop runs with 2000.
    EXPECT_EQ(core->cycleIntervalMs(), 2000);
    EXPECT_EQ(m_globals.values()->Options.CyclusTime, 2000);
    // The caption and hostname match the stamp, so nothing is saved and the file still holds 2500.
    ini::IniFile file(iniPath());
    EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("CyclusTime"), 0), 2500);

    // Another host: the stamp saves, and the desktop's 2000 goes with it.
    core = start(HostPolicy::desktop(), QStringLiteral("Mover"), {}, QStringLiteral("host-b"));
    EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("CyclusTime"), 0), 2000);
    EXPECT_EQ(file.readString(QStringLiteral("Options"), QStringLiteral("Hostname")), QStringLiteral("host-b"));
}

TEST_F(StartupTest, RuleCountFromQtyInBothPrograms)
{
    // Each row gives the host, the stored Qty and the rule count expected.
    struct Case {
        HostPolicy policy;
        int stored;
        int rules;
    };
    // Traced: the desktop turns 0 into 1 and 5000 into 1000 and keeps 7. The service gives no rule
    // for 0 or -3 and keeps 5000.
    const Case cases[] = {
        { HostPolicy::desktop(), 0, 1 },
        { HostPolicy::desktop(), 5000, 1000 },
        { HostPolicy::desktop(), 7, 7 },
        { HostPolicy::Service(), 0, 0 },
        { HostPolicy::Service(), -3, 0 },
        { HostPolicy::Service(), 5000, 5000 },
    };
    for (const Case &c : cases) {
        writeSettings(QStringLiteral("Qty=%1\r\n").arg(c.stored));
        const auto core = start(c.policy);
        EXPECT_EQ(static_cast<int>(core->Rules().size()), c.rules) << c.stored;
        // LastRuleIndex is the count minus one, so -1 when no rule exists.
        EXPECT_EQ(m_globals.values()->LastRuleIndex, c.rules - 1) << c.stored;
        EXPECT_EQ(core->startupDone(), true);
        // The desktop's rule-count edit writes back what it shows; the first
        // start's saves take it to the file. The service leaves the value alone.
        ini::IniFile file(iniPath());
        // The default of -100 would show a missing key.
        EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("Qty"), -100),
            c.policy.isService() ? c.stored : c.rules);
    }
}

// Start-up asks once before each rule it creates, once before each it loads,
// then before it starts anything and before the servers.
TEST_F(StartupTest, AStopRequestEndsStartupBetweenRules)
{
    // stopFromAsk is the ask at which the recording hooks begin requesting a stop. loaded is the
    // number of rules left in the list.
    struct Case {
        int stopFromAsk;
        int loaded;
        const char *said; // the count in "Start-up stopped on request: ..."; null: nothing said
    };
    // As the rows trace it, with Qty=10 asks count from zero. Asks 0 to 9 come before creating, 10
    // to 19 before loading, and 20 after the list. A stop at 14 therefore lets asks 10 to 13 load
    // four rules.
    const Case cases[] = {
        { 3, 0, "0 of 10" }, // while creating: three made, none loaded
        { 14, 4, "4 of 10" }, // while loading: four loaded, the rest dropped
        { 20, 10, nullptr }, // after the list: nothing started, no window, no servers
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stopFromAsk);
        writeSettings(QStringLiteral("Qty=10\r\n"));
        // Fresh hooks reset the steps, messages and ask counter for each row.
        m_hooks = RecordingHooks();
        m_hooks.StopFromAsk = c.stopFromAsk;
        const auto core = start(HostPolicy::desktop());
        EXPECT_TRUE(core->stoppedEarly());
        EXPECT_EQ(static_cast<int>(core->Rules().size()), c.loaded);
        // Each loaded rule records one RuleLoaded step.
        EXPECT_EQ(m_hooks.Steps.filter(QStringLiteral("RuleLoaded")).size(), c.loaded);
        // RulesBuilt is recorded even when start-up stops early.
        EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("RulesBuilt")));
        for (const char *never : { "ServiceIsRunning", "SetScanning", "ShowWindow", "CreateServers", "StartRule" })
            EXPECT_TRUE(m_hooks.Steps.filter(QLatin1String(never)).isEmpty()) << never;
        // The info counts loaded rules against Qty. A stop after the list says nothing.
        EXPECT_EQ(m_hooks.Infos,
            c.said ? QStringList { QStringLiteral("Start-up stopped on request: %1 rules loaded.")
                                       .arg(QLatin1String(c.said)) }
                   : QStringList());
        EXPECT_TRUE(m_hooks.Errors.isEmpty()) << qPrintable(m_hooks.Errors.join(u'\n'));
    }
    // Without a request every step runs.
    m_hooks = RecordingHooks();
    const auto core = start(HostPolicy::desktop());
    EXPECT_FALSE(core->stoppedEarly());
    EXPECT_EQ(core->Rules().size(), 10u);
    EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("CreateServers")));
}

// A CyclusTime of 0 or less and a Qty of 0 or less run nothing in the
// service, as stored; each is said once, to the host and in the exception
// log. The desktop keeps both in range and says nothing.
TEST_F(StartupTest, SettingsThatRunNothingAreSaidOnce)
{
    const QString file = iniPath(QStringLiteral("MoverSrv"));
    // Both notes are filled with the file and the value as stored.
    const QString cycleOff = QStringLiteral("Settings note. File: %1 Key: [Options] CyclusTime=%2 The common scan "
                                            "cycle is off: only rules with their own scan time, scheduled events or "
                                            "change notification scan.");
    const QString noRule
        = QStringLiteral("Settings note. File: %1 Key: [Options] Qty=%2 No rule is loaded: nothing is moved.");
    struct Case {
        HostPolicy policy;
        int cyclusTime;
        int qty;
        QStringList said;
    };
    // In the service, a CyclusTime of 0 or less gives the cycle note and a Qty of 0 or less the
    // rule note, both when both apply. The desktop row stores the same kind of values and is told
    // nothing.
    const Case cases[] = {
        { HostPolicy::Service(), 0, -1, { cycleOff.arg(file).arg(0), noRule.arg(file).arg(-1) } },
        { HostPolicy::Service(), -5, 2, { cycleOff.arg(file).arg(-5) } },
        { HostPolicy::Service(), 1000, 0, { noRule.arg(file).arg(0) } },
        { HostPolicy::Service(), 1000, 2, {} },
        { HostPolicy::desktop(), 0, -1, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.policy.isService()).arg(c.cyclusTime).arg(c.qty).toStdString());
        // Removing the log makes its existence and counts reflect this row only.
        QFile::remove(path(QStringLiteral("prog/MoverSrv.log")));
        writeSettings(
            QStringLiteral("CyclusTime=%1\r\nQty=%2\r\n").arg(c.cyclusTime).arg(c.qty), QStringLiteral("MoverSrv"));
        m_hooks = RecordingHooks();
        // Every row uses the MoverSrv base name, so the file path in the notes matches.
        start(c.policy, QStringLiteral("MoverSrv"));
        EXPECT_EQ(m_hooks.Warnings, c.said);
        const QString log = QString::fromUtf8(readFile(path(QStringLiteral("prog/MoverSrv.log"))));
        for (const QString &line : c.said) {
            // Each note appears exactly once in the exception log.
            EXPECT_EQ(log.count(line), 1) << qPrintable(log);
        }
        // With nothing to say, no exception log is created.
        if (c.said.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("prog/MoverSrv.log")))) << qPrintable(log);
        }
    }
}

TEST_F(StartupTest, ServiceCycleTimeAsStored)
{
    // The service keeps 2500 as stored; the desktop in the earlier test used 2000.
    writeSettings(QStringLiteral("CyclusTime=2500\r\nQty=0\r\n"));
    const auto core = start(HostPolicy::Service());
    EXPECT_EQ(core->cycleIntervalMs(), 2500);
    // With no [FtpSrv] section the service gets loopback, and its log name puts "Srv" before
    // "Mover".
    EXPECT_EQ(m_globals.values()->FtpSrv.IP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(m_globals.values()->FtpSrv.LogName, path(QStringLiteral("prog/SrvMover.FtpSrv.log")));
    EXPECT_TRUE(m_globals.values()->ServiceMode);
}

TEST_F(StartupTest, NewRuleNumberIsSavedWithRegExLastId)
{
    // Rule 2 has no RegExFileId. Rules 1 and 3 hold 3 and 5, and RegExLastId is 7.
    writeSettings(QStringLiteral("Qty=3\r\nRegExLastId=7\r\n"
                                 "[FrameVidaDi1Common]\r\nRegExFileId=3\r\n"
                                 "[FrameVidaDi2Common]\r\nDisplayName=new\r\n"
                                 "[FrameVidaDi3Common]\r\nRegExFileId=5\r\n"));
    const auto core = start(HostPolicy::Service());
    ini::IniFile file(iniPath());
    // Rule 2 gets 8, that is RegExLastId 7 plus 1, not the highest id in use plus 1. Both values
    // are saved.
    EXPECT_EQ(file.readInteger(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("RegExFileId"), 0), 8);
    EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("RegExLastId"), 0), 8);
    EXPECT_EQ(m_globals.values()->Options.RegExLastId, 8);

    const QByteArray saved = readFile(iniPath());
    // A second start gives no new number, so the file stays identical.
    start(HostPolicy::Service());
    EXPECT_EQ(readFile(iniPath()), saved);
}

TEST_F(StartupTest, SortedListKeepsEachRulesSections)
{
    // Display names b, A and c belong to rules 1, 2 and 3.
    const QString rules = QStringLiteral("Qty=3\r\nRegExLastId=3\r\n"
                                         "[FrameVidaDi1Common]\r\nDisplayName=b\r\nRegExFileId=1\r\n"
                                         "[FrameVidaDi2Common]\r\nDisplayName=A\r\nRegExFileId=2\r\n"
                                         "[FrameVidaDi3Common]\r\nDisplayName=c\r\nRegExFileId=3\r\n");
    writeSettings(QStringLiteral("Sorted=1\r\n") + rules);
    auto core = start(HostPolicy::desktop());
    // With Sorted=1 the desktop orders by display name, so rule 2 ("A") comes first and a
    // RulesSorted step is recorded.
    EXPECT_EQ(ruleNames(*core), QStringLiteral("A,b,c"));
    EXPECT_EQ(static_cast<const FakeRule &>(*core->Rules()[0]).FrameId, 2);
    EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("RulesSorted")));

    // Without Sorted the service keeps file order and records no sort step.
    writeSettings(rules);
    m_hooks.Steps.clear();
    core = start(HostPolicy::Service());
    EXPECT_EQ(ruleNames(*core), QStringLiteral("b,A,c"));
    EXPECT_FALSE(m_hooks.Steps.contains(QStringLiteral("RulesSorted")));
}

TEST_F(StartupTest, HttpTemplates)
{
    struct Case {
        const char *http;
        QStringList head, bodyTop, bodyBot; // empty head/bodyTop: the defaults
    };
    // "#00#10" splits a value into lines, and a trailing one adds no empty line. A value of only
    // spaces falls back to the default head or body top, and an empty BODYBOT gives no lines.
    const Case cases[] = {
        { "HEAD=<h1>#00#10<h2>\r\nBODYTOP=  \r\nBODYBOT=\r\n", { QStringLiteral("<h1>"), QStringLiteral("<h2>") }, {},
            {} },
        { "BODYTOP=top\r\nBODYBOT=x#00#10y#00#10\r\n", {}, { QStringLiteral("top") },
            { QStringLiteral("x"), QStringLiteral("y") } },
        // Not blank as stored: one empty line, not the default.
        { "HEAD=#00#10\r\n", { QString() }, {}, {} },
    };
    // The defaults are built by the same helpers, with the base name, so they can be compared with
    // what start-up set.
    ThreadStringList defaultHead;
    setDefaultHtmlHead(defaultHead);
    ThreadStringList defaultBodyTop;
    setDefaultHtmlBodyTop(defaultBodyTop, QStringLiteral("Mover"), QStringLiteral("Mover"));
    // Each row rewrites the settings and restarts, replacing the templates held in the shared
    // globals.
    for (const Case &c : cases) {
        writeSettings(QStringLiteral("Qty=1\r\n[Http]\r\n") + QString::fromUtf8(c.http));
        start(HostPolicy::desktop());
        HttpTemplates &parts = m_globals.httpTemplates();
        EXPECT_EQ(parts.Head.snapshot(), c.head.isEmpty() ? defaultHead.snapshot() : c.head) << c.http;
        EXPECT_EQ(parts.BodyTop.snapshot(), c.bodyTop.isEmpty() ? defaultBodyTop.snapshot() : c.bodyTop) << c.http;
        EXPECT_EQ(parts.BodyBot.snapshot(), c.bodyBot) << c.http;
    }
}

TEST_F(StartupTest, GlobalSectionsAndDefaults)
{
    // Lower-case key and section names ("smtphost", "[http]") must still be read. "$1F" is read as
    // hex 31, and "True" sets Sorted.
    writeSettings(QStringLiteral("Qty=1\r\nsmtphost=mail.example\r\nSmtpPort=$1F\r\nSorted=True\r\n"
                                 "[http]\r\nPort=81\r\nDebug=0\r\n"
                                 "[FtpSrv]\r\nSrvLogPrefix=\r\nIP=10.0.0.1\r\nGWrite=0\r\n"
                                 "[TcpSrv]\r\nPort=3600\r\nEnable=1\r\n"));
    const auto core = start(HostPolicy::desktop());
    const auto values = m_globals.values();
    EXPECT_EQ(values->Options.SmtpHost, QStringLiteral("mail.example"));
    EXPECT_EQ(values->Options.SmtpPort, 31);
    EXPECT_FALSE(values->Options.SmtpAllowPlainLogin) << "absent from older files: off";
    EXPECT_TRUE(values->Options.Sorted);
    // CyclusTime is absent from the file, so the default of 5000 applies.
    EXPECT_EQ(values->Options.CyclusTime, 5000);
    // The export path defaults to the settings folder. The HTTP root and FTP home default to the
    // private temporary folder.
    EXPECT_EQ(values->Options.SrvExportPath, core->SettingsDir());
    EXPECT_EQ(values->Http.Port, 81);
    EXPECT_FALSE(m_globals.httpDebugFlag());
    EXPECT_EQ(values->Http.RootDir, core->privateTempDir());
    // A SrvLogPrefix stored empty still gives "Srv".
    EXPECT_EQ(values->FtpSrv.SrvLogPrefix, QStringLiteral("Srv"));
    EXPECT_EQ(values->FtpSrv.IP, QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(values->FtpSrv.GWrite);
    EXPECT_EQ(values->FtpSrv.LogName, path(QStringLiteral("prog/Mover.FtpSrv.log")));
    EXPECT_EQ(values->FtpSrv.HomeDir, core->privateTempDir());
    EXPECT_EQ(values->TcpSrv.Port, 3600);
    EXPECT_TRUE(values->TcpSrv.Enable);

    // The temporary folder of the defaults is private.
    EXPECT_EQ(core->privateTempDir(), path(QStringLiteral("tmp/Mover-%1").arg(::geteuid())));
    // The private temporary folder is 0700, owned by this user only.
    expectMode(core->privateTempDir(), 0700);
}

} // namespace
} // namespace travesko
