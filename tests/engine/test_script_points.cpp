// A rule's scripts on a real folder: the scan-and-move cycle with the
// script services, each point changing what happens to the files.

#include "engine/scripts/rule_script_services.h"
#include "tests/engine/scan_cycle_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace travesko;
using namespace travesko::test;

namespace {

// Fixture that runs a rule's scripts through a real scan cycle: SetUp builds the script services
// once, load builds the rule and a cycle wired to those services, and TearDown hands the rule back
// to them.
class ScriptPoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorder is a member of t, so the shared_ptr gets a deleter that does nothing; a
        // normal deleter would free memory the fixture still owns when the services go away.
        services = std::make_shared<engine::ScriptScheduleServices>(engine::ScriptScheduleServices::Options {},
            std::shared_ptr<engine::RuleServices>(&t.recorder, [](engine::RuleServices *) {}));
    }

    void load(const RuleIni &ini)
    {
        // Each call replaces t.rule. The cycle below is built from this rule's scan parts, so load
        // must run before t.scan().
        t.rule = t.host.load(ini);
        engine::CycleEnvironment env;
        env.services = services;
        env.log = t.recorder.log();
        // The removable-drive sources are two paths under the host's tmp folder, so the cycle
        // reads them from there.
        env.drives = os::RemovableDriveSources { t.host.dir("tmp") + QStringLiteral("nosys"),
            t.host.dir("tmp") + QStringLiteral("nomounts") };
        // The environment must be complete here, because the cycle receives it as it stands at
        // construction.
        t.cycle = std::make_unique<engine::ScanCycle>(t.rule->runtime().scanParts(), t.host.lockedFiles, env);
    }
    void TearDown() override
    {
        // Only a loaded rule is released; a test that never called load leaves t.rule empty.
        if (t.rule)
            services->release(*t.rule);
    }

    RuleUnderTest t;
    std::shared_ptr<engine::ScriptScheduleServices> services;
};

// Settings keep script text as one string per line, so "begin\n...\nend." becomes three entries.
QStringList Lines(const QString &text) { return text.split(QLatin1Char('\n')); }

TEST_F(ScriptPoints, OnDestinationDecidesPerFile)
{
    load(CycleHost::baseIni(1, t.host.in(), { t.host.out(1) }, engine::RuleFunction::Move));
    t.change([](engine::RuleSettings &s) {
        s.PSCEnaOnDestination = true;
        // b.skip gets exit code 0 and stays in the input folder while a.txt moves, so exit code 0
        // stops delivery of that one file.
        s.PSCOnDestination = Lines(QStringLiteral("begin\n  if ExtractFileExt(psFileName) = '.skip' then psExitCode := "
                                                  "0;\n  psLogWrite(1, 'seen ' + psFileName);\nend."));
    });
    writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
    writeFile(t.host.in() + QStringLiteral("b.skip"), "b");
    t.scan();
    EXPECT_EQ(filesIn(t.host.out(1)), QStringList { QStringLiteral("a.txt") }) << t.recorder.dump().toStdString();
    EXPECT_EQ(filesIn(t.host.in()), QStringList { QStringLiteral("b.skip") });
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[PascalScript] On Destination Compiled succesfully"), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" Step 12: No Output On Failure")));
}

TEST_F(ScriptPoints, ScriptDestinationRunsOnOutput)
{
    const QString list = t.host.dir("tmp") + QStringLiteral("list.txt");
    load(CycleHost::baseIni(1, t.host.in(), { QStringLiteral("[PS]") }, engine::RuleFunction::Copy));
    t.change([&list](engine::RuleSettings &s) {
        // All three '%1' become the list path. Each call appends "name size": good.txt with 5
        // bytes adds "good.txt 5".
        s.PSCOnOutput = Lines(QStringLiteral(
            "var l: TStringList;\nbegin\n  l := TStringList.Create;\n  if FileExists('%1') then l.LoadFromFile('%1');\n"
            "  l.Add(psFileName + ' ' + IntToStr(psFileSize));\n  l.SaveToFile('%1');\n  l.Free;\n"
            "  if psFileName = 'bad.txt' then psExitCode := 0;\nend.")
                                  .arg(list));
    });
    writeFile(t.host.in() + QStringLiteral("good.txt"), "12345");
    writeFile(t.host.in() + QStringLiteral("bad.txt"), "1");
    t.scan();
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Both files reach the script, bad.txt first, because the expected text lists it first.
    EXPECT_EQ(f.readAll(), QByteArray("bad.txt 1\ngood.txt 5\n"));
    // bad.txt's exit code 0 counts as the single failed ScriptDestination event, and good.txt as
    // the single successful one.
    EXPECT_EQ(t.recorder.eventCount(engine::EventKind::ScriptDestination, true), 1) << t.recorder.dump().toStdString();
    EXPECT_EQ(t.recorder.eventCount(engine::EventKind::ScriptDestination, false), 1);
}

TEST_F(ScriptPoints, SourceScriptsAndACompileError)
{
    load(CycleHost::baseIni(1, t.host.in(), { t.host.out(1) }, engine::RuleFunction::Move));
    t.change([](engine::RuleSettings &s) {
        s.PSCEnaOnScan = true;
        s.PSCOnScan = Lines(QStringLiteral("begin\n  if psFileName = '' then psExitCode := 7;\nend."));
        s.PSCEnaAfterScan = true;
        s.PSCAfterScan = Lines(QStringLiteral("begin\n  psExitCode := Foo;\nend."));
    });
    // A source script runs with an empty psFileName, so OnScan answers 7, and lastExitCode keeps
    // that 7.
    EXPECT_EQ(services->runSourceScript(*t.rule, engine::SourceScript::OnScan), 7);
    EXPECT_EQ(services->lastExitCode(*t.rule), 7);
    // Foo is declared nowhere, so AfterScan fails to compile and the call answers 0.
    EXPECT_EQ(services->runSourceScript(*t.rule, engine::SourceScript::AfterScan), 0);
    // psExecuteRule: our own number starts (or asks for) a scan; an unknown one is false.
    EXPECT_TRUE(services->executeRule(1));
    EXPECT_FALSE(services->executeRule(99));
}

// ShowMessage on a rule's thread: the host's box when it takes the text (the
// desktop), else (the service, or the desktop with too many boxes open) the
// rule's log at level 1; the script goes on either way.
TEST(ScriptShowMessage, GoesToTheHostsBoxOrTheLog)
{
    // hook decides whether options.showMessage is set at all; accepts is what that hook returns.
    struct Case {
        const char *name;
        bool hook;
        bool accepts;
    };
    for (const Case &c : { Case { "service: no window", false, false }, Case { "desktop: box shown", true, true },
             Case { "desktop: too many boxes", true, false } }) {
        SCOPED_TRACE(c.name);
        RuleUnderTest t;
        QStringList shown;
        engine::ScriptScheduleServices::Options options;
        if (c.hook) {
            // Each shown box is recorded as "rule|text" so the test can check the rule's display
            // name along with the text.
            options.showMessage = [&shown, &c](const QString &rule, const QString &text) {
                shown << rule + QLatin1Char('|') + text;
                return c.accepts;
            };
        }
        // Services are built per case, because the showMessage hook is part of their options.
        auto services = std::make_shared<engine::ScriptScheduleServices>(
            options, std::shared_ptr<engine::RuleServices>(&t.recorder, [](engine::RuleServices *) {}));
        t.rule = t.host.load(CycleHost::baseIni(1, t.host.in(), { t.host.out(1) }, engine::RuleFunction::Move));
        t.change([](engine::RuleSettings &s) {
            s.PSCEnaOnScan = true;
            s.PSCOnScan = Lines(QStringLiteral("begin\n  ShowMessage('look here');\n  psExitCode := 3;\nend."));
        });
        // Exit code 3 is set after ShowMessage, so getting 3 back proves the script went on.
        EXPECT_EQ(services->runSourceScript(*t.rule, engine::SourceScript::OnScan), 3) << "the script went on";
        const QString rule = t.rule->settings().displayName();
        EXPECT_EQ(shown, c.hook ? QStringList { rule + QStringLiteral("|look here") } : QStringList {});
        const QStringList logged = t.rule->log().runTimeLog().snapshot();
        const bool inLog = std::any_of(logged.begin(), logged.end(),
            [](const QString &line) { return line.endsWith(QStringLiteral("look here")); });
        // The text reaches the log exactly when no hook accepted it: in the first case, with no
        // hook, and in the third, where the hook returns false.
        EXPECT_EQ(inLog, !c.accepts) << logged.join(u'\n').toStdString();
        // Each case releases its rule before t leaves scope at the end of the iteration.
        services->release(*t.rule);
    }
}

} // namespace

// A scheduled-events file the rule cannot read (larger than any settings
// file may be) leaves the rule without its events, and its log says so.
TEST(ScheduledEventsFile, OneTooLargeToReadIsSaidInTheRuleLog)
{
    RuleUnderTest t;
    auto services = std::make_shared<engine::ScriptScheduleServices>(engine::ScriptScheduleServices::Options {});
    // The rule is expected to resolve this name as its scheduled-events file, as checked below.
    const QString name = t.host.dir("settings") + QStringLiteral("Travesko.SE1.ini");
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write("[ScheduledEvents]\r\nCount=1\r\n") > 0);
        // 70 << 20 is 73,400,320 bytes. Only the header above holds data.
        ASSERT_TRUE(file.resize(qint64(70) << 20)); // sparse: no 70 MB written
    }
    // load takes a list of INIs together with the services and returns one rule per INI, so
    // front() is the single rule.
    t.rule = std::move(
        t.host.load({ CycleHost::baseIni(1, t.host.in(), { t.host.out(1) }, engine::RuleFunction::Move) }, services)
            .front());
    EXPECT_EQ(t.rule->settings().names().Files.ScheduledEventsFilename, name);
    EXPECT_TRUE(t.rule->log().runTimeLog().Text().contains(QStringLiteral("Scheduled events not loaded: ")))
        << t.rule->log().runTimeLog().Text().toStdString();
    services->release(*t.rule);
}
