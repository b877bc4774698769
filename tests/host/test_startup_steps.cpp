// The start-up core's steps: the host's steps in order, run-once, the
// service check and the end of start-up; the engine's rules as start-up
// loads them; the failures start-up survives; the exception log.

#include "engine/rule/rule_snapshot.h"
#include "host/engine_rules.h"
#include "host/exception_log.h"
#include "host/startup_core.h"
#include "host/startup_settings.h"
#include "platform/ini/ini_file.h"
#include "tests/host/startup_fixture.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace travesko {
namespace {

using test::expectMode;
using test::readFile;
using test::RecordingHooks;
using test::ruleNames;
using test::StartupTest;
using test::writeFile;

// --- Order of the host's steps, run-once, service check, end of start-up ----

TEST_F(StartupTest, HostStepsInOrder)
{
    // Two rules numbered 1 and 2, with RegExLastId already at 2, so nothing needs renumbering. On
    // the desktop the host asks whether the service MoverSrv runs before it sets scanning, and
    // with these hooks scanning goes on (SetScanning 1).
    writeSettings(QStringLiteral("Qty=2\r\nRegExLastId=2\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"
                                 "[FrameVidaDi2Common]\r\nRegExFileId=2\r\n"));
    start(HostPolicy::desktop());
    EXPECT_EQ(m_hooks.Steps,
        QStringList({ QStringLiteral("BeforeStartup"), QStringLiteral("OptionsLoaded"), QStringLiteral("GlobalsLoaded"),
            QStringLiteral("RuleLoaded 0"), QStringLiteral("RuleLoaded 1"), QStringLiteral("RulesBuilt"),
            QStringLiteral("ServiceIsRunning MoverSrv"), QStringLiteral("SetScanning 1"), QStringLiteral("ShowWindow"),
            QStringLiteral("CreateServers") }));
    EXPECT_TRUE(m_hooks.Errors.isEmpty()) << qPrintable(m_hooks.Errors.join(QLatin1Char('\n')));

    // The service start reads settings written under its own name, MoverSrv, and loads a single
    // rule. Its step list has no ServiceIsRunning check, unlike the desktop list above.
    writeSettings(QStringLiteral("Qty=1\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"),
        QStringLiteral("MoverSrv"));
    // Only Steps is cleared, so Infos still holds what both starts reported.
    m_hooks.Steps.clear();
    start(HostPolicy::Service(), QStringLiteral("MoverSrv"));
    EXPECT_EQ(m_hooks.Steps,
        QStringList({ QStringLiteral("BeforeStartup"), QStringLiteral("OptionsLoaded"), QStringLiteral("GlobalsLoaded"),
            QStringLiteral("RuleLoaded 0"), QStringLiteral("RulesBuilt"), QStringLiteral("SetScanning 1"),
            QStringLiteral("ShowWindow"), QStringLiteral("CreateServers") }));
    // Infos covers both starts and holds exactly one entry, so the desktop start reported nothing
    // and the service reported its start once.
    EXPECT_EQ(m_hooks.Infos, QStringList { QStringLiteral("Service MoverSrv v8.11.1.0 Started") });
}

TEST_F(StartupTest, RunOnceStartsOnlyNamedEnabledRules)
{
    // The rules at positions 0 to 3 carry numbers 1, 12, 3 and 4, and only the rule at position 2
    // is disabled.
    writeSettings(QStringLiteral("Qty=4\r\nRegExLastId=12\r\n"
                                 "[FrameVidaDi1Common]\r\nRegExFileId=1\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"
                                 "[FrameVidaDi2Common]\r\nRegExFileId=12\r\n[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n"
                                 "[FrameVidaDi3Common]\r\nRegExFileId=3\r\n[FrameVidaDi3Output]\r\nEnaVidaDi=0\r\n"
                                 "[FrameVidaDi4Common]\r\nRegExFileId=4\r\n[FrameVidaDi4Output]\r\nEnaVidaDi=1\r\n"));
    // Of these switches only /RULEID:12 leads to a start. Rule 3 is disabled, and rule 4 is
    // enabled yet /RULEID:04 does not start it.
    const QStringList switches { QStringLiteral("/RUNONCE"), QStringLiteral("/RULEID:12"), QStringLiteral("/RULEID=3"),
        QStringLiteral("/RULEID:04") };
    auto core = start(HostPolicy::desktop(), QStringLiteral("Mover"), switches);
    // StartRule takes a position, so StartRule 1 is the rule numbered 12. Besides that start, one
    // request to quit is made.
    EXPECT_EQ(m_hooks.Steps.filter(QStringLiteral("StartRule")) + m_hooks.Steps.filter(QStringLiteral("Quit")),
        QStringList({ QStringLiteral("StartRule 1"), QStringLiteral("RequestQuit") }));
    // A run-once start never switches scanning, neither on nor off.
    EXPECT_FALSE(m_hooks.Steps.join(QLatin1Char(',')).contains(QStringLiteral("SetScanning")));
    EXPECT_FALSE(core->scanningOn());
    // The /RUNONCE switch is kept in the globals on the desktop too.
    EXPECT_TRUE(m_globals.values()->RunOnce);

    // The service only hands RunOnce to its rules and scans.
    m_hooks.Steps.clear();
    writeSettings(QStringLiteral(
        "Qty=1\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"));
    core = start(
        HostPolicy::Service(), QStringLiteral("Mover"), { QStringLiteral("/RUNONCE"), QStringLiteral("/RULEID:1") });
    EXPECT_TRUE(m_globals.values()->RunOnce);
    // Under the service policy the core starts no rule itself, even when /RULEID names an enabled
    // one, and it turns scanning on as usual.
    EXPECT_TRUE(m_hooks.Steps.filter(QStringLiteral("StartRule")).isEmpty());
    EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("SetScanning 1")));
}

TEST_F(StartupTest, ServiceCheck)
{
    // Each case sets whether the fake service check reports the service as running or throws. It
    // also sets what must follow: whether scanning ends up on, and how many times the service is
    // asked.
    struct Case {
        const char *option;
        bool runs, throws, scanning;
        int checks;
    };
    // First, the service runs, so the desktop leaves scanning off. Second, the check throws: the
    // error is recorded once and scanning goes on anyway. Third, ChkServiceRunning=0 skips the
    // check, so scanning goes on although the service runs.
    const Case cases[] = {
        { "", true, false, false, 1 },
        { "", false, true, true, 1 },
        { "ChkServiceRunning=0\r\n", true, false, true, 0 },
    };
    for (const Case &c : cases) {
        writeSettings(QStringLiteral("Qty=1\r\nRegExLastId=1\r\n") + QString::fromUtf8(c.option)
                + QStringLiteral("[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"),
            QStringLiteral("Travesko"));
        // Fresh hooks for each case, so Steps and Errors count only this case's start.
        m_hooks = RecordingHooks();
        m_hooks.ServiceRuns = c.runs;
        m_hooks.ServiceCheckThrows = c.throws;
        const auto core = start(HostPolicy::desktop(), QStringLiteral("Travesko"));
        EXPECT_EQ(core->scanningOn(), c.scanning);
        // For the program Travesko the service asked about is TraveskoService.
        EXPECT_EQ(m_hooks.Steps.filter(QStringLiteral("ServiceIsRunning TraveskoService")).size(), c.checks);
        // A bool passed to arg formats as 1 or 0, matching the text of the SetScanning step.
        EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("SetScanning %1").arg(c.scanning)));
        EXPECT_EQ(m_hooks.Errors.size(), c.throws ? 1 : 0);
    }
}

TEST_F(StartupTest, ServersWriteToTheFileItself)
{
    writeSettings(QStringLiteral("Qty=1\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"));
    // The write of HoldVidaDi made through this hook must reach the settings file itself. The
    // check below therefore reads the file on disk rather than the core's settings.
    m_hooks.WriteFromServer = true;
    const auto core = start(HostPolicy::Service());
    EXPECT_FALSE(core->Settings().inMemory());
    ini::IniFile file(iniPath());
    EXPECT_TRUE(file.readBool(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("HoldVidaDi"), false));
}

// --- The engine's rules --------------------------------------------------------

TEST_F(StartupTest, EngineRuleWithOnlyEnaVidaDiLoads)
{
    // Two rules, but only rule 2 has a section, and that section holds only EnaVidaDi. There is no
    // Common section and no RegExLastId.
    writeSettings(QStringLiteral("Qty=2\r\n[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n"));
    // The core is built by hand with the engine's rule factory, so the loaded rules can be read
    // back as engine rules.
    EngineRuleFactory rules(m_globals, path(QStringLiteral("tmp")));
    StartupCore core(HostPolicy::desktop(), m_globals, rules, m_hooks);
    ASSERT_TRUE(core.Run(environment(QStringLiteral("Mover"))).ok());
    EXPECT_TRUE(core.failures().isEmpty()) << qPrintable(core.failures().join(QLatin1Char('\n')));
    ASSERT_EQ(core.Rules().size(), 2u);
    const engine::Rule &second = engineRuleAt(core, 1);
    EXPECT_TRUE(second.settings().enabled());
    // With no names in the settings, both names derive from the rule's ordinal 2.
    EXPECT_EQ(second.settings().displayName(), QStringLiteral("VidaDi 2"));
    EXPECT_EQ(second.settings().frameName(), QStringLiteral("FrameVidaDi2"));
    // Rule 1 has no section at all and still loads, disabled.
    EXPECT_FALSE(engineRuleAt(core, 0).settings().enabled());

    // Both got numbers, saved with [Options] RegExLastId.
    ini::IniFile file(iniPath());
    EXPECT_EQ(file.readInteger(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("RegExFileId"), 0), 1);
    EXPECT_EQ(file.readInteger(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("RegExFileId"), 0), 2);
    EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("RegExLastId"), 0), 2);
}

TEST_F(StartupTest, EngineRulesSharingANumberAreRenumbered)
{
    // Both rules claim number 4, while RegExLastId is 1, lower than any number in use.
    writeSettings(QStringLiteral("Qty=2\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=4\r\n"
                                 "[FrameVidaDi2Common]\r\nRegExFileId=4\r\n"));
    EngineRuleFactory rules(m_globals, path(QStringLiteral("tmp")));
    StartupCore core(HostPolicy::Service(), m_globals, rules, m_hooks);
    ASSERT_TRUE(core.Run(environment(QStringLiteral("Mover"))).ok());
    ASSERT_EQ(core.Rules().size(), 2u);
    // The first rule keeps 4. The second gets 5, one past the highest number in use, not
    // RegExLastId plus one (which would be 2). RegExLastId then follows to 5.
    EXPECT_EQ(engineRuleAt(core, 0).settings().ruleNumber(), 4);
    EXPECT_EQ(engineRuleAt(core, 1).settings().ruleNumber(), 5);
    EXPECT_EQ(m_globals.values()->Options.RegExLastId, 5);
    EXPECT_TRUE(
        readFile(core.exceptionLogName()).contains("Rule number 4 is held by two rules; one of them now has number 5"));
}

// --- Failures that start-up survives -----------------------------------------

TEST_F(StartupTest, BrokenRuleIsLoggedAndSkipped)
{
    // Three rules with sections only for 1 and 3. Passing 2 to start makes the second rule fail to
    // load.
    writeSettings(QStringLiteral("Qty=3\r\nRegExLastId=3\r\n"
                                 "[FrameVidaDi1Common]\r\nDisplayName=one\r\nRegExFileId=1\r\n"
                                 "[FrameVidaDi3Common]\r\nDisplayName=three\r\nRegExFileId=3\r\n"));
    const auto core = start(HostPolicy::desktop(), QStringLiteral("Mover"), {}, QStringLiteral("host-a"), 2);
    // The broken rule is dropped rather than left as a gap. Two rules remain, so the last index is
    // 1.
    EXPECT_EQ(ruleNames(*core), QStringLiteral("one,three"));
    EXPECT_EQ(m_globals.values()->LastRuleIndex, 1);
    ASSERT_EQ(core->failures().size(), 1);
    EXPECT_EQ(core->failures()[0], QStringLiteral("Rule load error. Rule: 2 Error: broken rule section"));
    EXPECT_TRUE(readFile(core->exceptionLogName()).contains("Rule load error. Rule: 2 Error: broken rule section"));
    // Start-up still finishes and makes its servers after the load failure.
    EXPECT_TRUE(core->startupDone());
    EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("CreateServers")));
}

TEST_F(StartupTest, FailedSaveIsLoggedAndStartupGoesOn)
{
    // A FIFO where the settings file should be: not read (it could block), and
    // never saved over, nor moved, as it may belong to something else.
    ASSERT_EQ(::mkfifo(QFile::encodeName(iniPath()).constData(), 0600), 0);
    const auto core = start(HostPolicy::desktop());
    // Nothing is read from the FIFO, so the default number of rules is built.
    EXPECT_EQ(static_cast<int>(core->Rules().size()), kDefaultQty);
    EXPECT_TRUE(core->startupDone());
    // The save error is the second failure, and its Step part names where saving stopped.
    ASSERT_GE(core->failures().size(), 2);
    EXPECT_TRUE(core->failures()[1].startsWith(
        QStringLiteral("Settings save error. File: ") + iniPath() + QStringLiteral(" Step: UnicodeIniFile")))
        << qPrintable(core->failures()[1]);
    const QByteArray log = readFile(core->exceptionLogName());
    // The log numbers its entries from 1.
    EXPECT_TRUE(log.startsWith("Exception 1 ")) << log.constData();
    EXPECT_TRUE(log.contains("Settings save error."));
    // The FIFO is still there; it was not replaced by a regular file.
    EXPECT_TRUE(QFileInfo(iniPath()).exists() && !QFileInfo(iniPath()).isFile());
    EXPECT_TRUE(core->Warnings().isEmpty());
}

// Every rule of a start shares the one private work folder start-up made. When
// the usual name belongs to someone else, that is a fresh folder per start,
// which goes at the end, so starts leave nothing behind.
TEST_F(StartupTest, RulesShareOneWorkFolderThatGoesAtTheEnd)
{
    // The usual folder tmp/Mover-<euid> is made world-writable. Start-up then treats it as taken
    // and makes a fresh Mover-<euid>-* folder instead.
    const QString usual = path(QStringLiteral("tmp/Mover-%1").arg(::geteuid()));
    makeDir(usual, 0777); // taken: others may write it
    writeSettings(QStringLiteral("Qty=3\r\n"));
    const QStringList pattern { QStringLiteral("Mover-%1-*").arg(::geteuid()) };
    const auto fresh = [&] { return QDir(path(QStringLiteral("tmp"))).entryList(pattern, QDir::Dirs); };
    // The second run shows that the first left no fresh folder behind and that a new one is made
    // again.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        {
            EngineRuleFactory rules(m_globals, path(QStringLiteral("tmp")));
            StartupCore core(HostPolicy::desktop(), m_globals, rules, m_hooks);
            ASSERT_TRUE(core.Run(environment(QStringLiteral("Mover"))).ok());
            ASSERT_EQ(core.Rules().size(), 3u);
            // Exactly one fresh folder exists while the core lives, and every rule below shares
            // it.
            ASSERT_EQ(fresh().size(), 1) << qPrintable(fresh().join(u' '));
            const QString folder = path(QStringLiteral("tmp/") + fresh()[0]);
            EXPECT_EQ(core.privateTempDir(), folder);
            for (int position = 0; position < 3; ++position)
                EXPECT_EQ(engineRuleAt(core, position).settings().names().DefaultFolder, folder);
        }
        EXPECT_TRUE(fresh().isEmpty()) << qPrintable(fresh().join(u' '));
    }
    expectMode(usual, 0777); // not ours to remove
}

TEST(ExceptionLogTest, RollsOverAt100000Bytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("Mover.log"));
    // A fixed clock makes the time stamp in each entry's header predictable.
    ExceptionLog log([] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0)); });
    // Without a file name, Write returns false.
    EXPECT_FALSE(log.Write(QStringLiteral("nowhere yet")));
    log.setFileName(name);
    ASSERT_TRUE(log.Write(QStringLiteral("first")));
    // An entry is a header line with its number and time, then the text, each line ending in CR
    // LF.
    EXPECT_EQ(readFile(name), QByteArray("Exception 1 2024-05-01 12:00:00\r\nfirst\r\n"));
    // The log is created readable and writable by its owner only.
    expectMode(name, 0600);

    // A file already kRollOverBytes long counts as full. The next write moves it whole to
    // Mover.bak and starts a new Mover.log.
    writeFile(name, QByteArray(ExceptionLog::kRollOverBytes, 'x'));
    ASSERT_TRUE(log.Write(QStringLiteral("second")));
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("Mover.bak"))).size(), ExceptionLog::kRollOverBytes);
    // The entry counter carries on at 2 across the roll-over.
    EXPECT_EQ(readFile(name), QByteArray("Exception 2 2024-05-01 12:00:00\r\nsecond\r\n"));
}

} // namespace
} // namespace travesko
