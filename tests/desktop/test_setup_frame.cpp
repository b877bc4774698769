// The frame the setup pages share: the guard, the single-key writes through
// the key table, the writer that saves once per event-loop turn, and the
// dialog hooks that are not filled yet.

#include "desktop/setup/setup_pages.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "setup_page_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace travesko::desktop::setup {
namespace {

using test::FakeRuleContext;
using test::RuleHost;
using test::ScriptedUi;

TEST(SetupFrame, GuardLetsNoHandlerWriteBeforeStartupOrWhileShowing)
{
    RuleHost host;
    host.load("[Options]\r\n", 1);
    FakeRuleContext context;
    // rules.front() needs at least one rule to exist after the load.
    context.rule = host.rules.front().get();

    context.done = false;
    // Before start-up is done no handler may write, even though a rule is set.
    EXPECT_EQ(ruleToChange(context), nullptr);
    context.done = true;
    EXPECT_EQ(ruleToChange(context), context.rule);
    // While the pages are being filled this flag is set; readingRuleSettings reports it, and the
    // guard refuses the rule.
    context.rule->runtime().state().showingInPages = true;
    EXPECT_TRUE(readingRuleSettings(*context.rule));
    EXPECT_EQ(ruleToChange(context), nullptr);
    // Cleared again so that only the missing rule is tested in the last check.
    context.rule->runtime().state().showingInPages = false;
    context.rule = nullptr;
    EXPECT_EQ(ruleToChange(context), nullptr);
}

TEST(SetupFrame, RuleKeysAreWrittenAsTheKeyTableStoresThem)
{
    engine::RuleSettings settings;
    settings.InputTabIndex = 3;
    settings.OutputTabIndex = 5;
    settings.includeFileSize.smaller = true;
    settings.excludeFileSize.smaller = true;
    settings.VerifyBkpFile = true;
    settings.InputCommandExitCodeDestinationSetup = QStringLiteral("1=2\r\n3=0\r\n");
    // The list is joined with ';' after each entry when written, as the WriteDirList case expects.
    settings.OutputDirList = { QStringLiteral("/out/a"), QStringLiteral("/out/b") };

    struct Case {
        engine::RuleSection section;
        const char16_t *key;
        QStringList expected;
    };
    const QString in = QStringLiteral("FrameVidaDi2Input");
    const QString out = QStringLiteral("FrameVidaDi2Output");
    // Each case writes one key through a fresh recording writer. lines() shows "section/key=value"
    // in write order, and true is written as 1.
    const std::vector<Case> cases = {
        // one key name in two sections, each with its own member
        { engine::RuleSection::Input, u"TabId", { in + QStringLiteral("/TabId=3") } },
        { engine::RuleSection::Output, u"TabId", { out + QStringLiteral("/TabId=5") } },
        // the smaller-than flag stored under "...Younger", but not for ExclFSFF
        { engine::RuleSection::Input, u"InclFSFFYounger", { in + QStringLiteral("/InclFSFFYounger=1") } },
        { engine::RuleSection::Input, u"ExclFSFFSmaller", { in + QStringLiteral("/ExclFSFFSmaller=1") } },
        // names compare without regard to case; the stored spelling is written
        { engine::RuleSection::Output, u"verifybkpfile", { out + QStringLiteral("/VerifyBkpFile=1") } },
        // line breaks as the line-break code, the last line too
        { engine::RuleSection::Input, u"InputExitCodeDestinationSetup",
            { in + QStringLiteral("/InputExitCodeDestinationSetup=1=2#00#103=0#00#10") } },
        // the destination list in its stored form
        { engine::RuleSection::Output, u"WriteDirList",
            { out + QStringLiteral("/WriteDirList=/out/a;/out/b;"), out + QStringLiteral("/WriteDirListCnt=0"),
                out + QStringLiteral("/WriteDirList=1") } },
    };
    for (const Case &c : cases) {
        RecordingSettingsWriter writer;
        const Status written
            = writeRuleKey(writer, QStringLiteral("FrameVidaDi2"), settings, c.section, QStringView(c.key));
        EXPECT_TRUE(written.ok()) << QString::fromUtf16(c.key).toStdString();
        EXPECT_EQ(writer.lines(), c.expected) << QString::fromUtf16(c.key).toStdString();
    }

    // A key the section does not hold writes nothing.
    RecordingSettingsWriter writer;
    EXPECT_FALSE(
        writeRuleKey(writer, QStringLiteral("FrameVidaDi2"), settings, engine::RuleSection::Ftp, u"ReadDir").ok());
    EXPECT_TRUE(writer.writes().empty());
}

TEST(SetupFrame, WriterSavesOncePerEventLoopTurnWithTheSameResult)
{
    RuleHost host;
    host.load("[FrameVidaDi1Input]\r\nReadPreFix=old\r\n", 0);
    IniSettingsWriter writer(*host.ini);
    const QString section = QStringLiteral("FrameVidaDi1Input");
    // A word typed key by key.
    for (const QString &text : { QStringLiteral("a"), QStringLiteral("ab"), QStringLiteral("abc") })
        writer.writeString(section, QStringLiteral("ReadPreFix"), text);
    writer.writeBool(section, QStringLiteral("Stabilize"), true);
    writer.writeInt(section, QStringLiteral("MaxFilesAtOnce"), 7);
    writer.deleteKey(section, QStringLiteral("Gone"));
    // Nothing reached the file yet.
    EXPECT_TRUE(writer.pending());
    // The file still holds the value it was loaded with until the event loop turns.
    EXPECT_TRUE(host.iniBytes().contains("ReadPreFix=old"));

    // Handed to the writer's thread at the end of this turn and saved there.
    while (writer.pending())
        QCoreApplication::processEvents();
    // Everything written during the turn goes out in one save.
    EXPECT_EQ(writer.saveCount(), 1);
    ini::IniFile reread(host.iniPath());
    EXPECT_EQ(reread.readString(section, QStringLiteral("ReadPreFix")), QStringLiteral("abc"));
    EXPECT_TRUE(reread.readBool(section, QStringLiteral("Stabilize"), false));
    EXPECT_EQ(reread.readInteger(section, QStringLiteral("MaxFilesAtOnce"), 0), 7);

    // flush() saves at once (before an export, at exit); nothing pending, nothing saved.
    writer.writeInt(section, QStringLiteral("MaxFilesAtOnce"), 8);
    EXPECT_TRUE(writer.flush().ok());
    EXPECT_EQ(ini::IniFile(host.iniPath()).readInteger(section, QStringLiteral("MaxFilesAtOnce"), 0), 8);
    // With nothing pending, flush succeeds without saving, so the count stays at two: one for the
    // turn and one for the first flush.
    EXPECT_TRUE(writer.flush().ok());
    EXPECT_EQ(writer.saveCount(), 2);
}

TEST(SetupFrame, WriterSavesPendingWritesWhenDestroyed)
{
    RuleHost host;
    host.load("", 0);
    {
        // The writer goes out of scope with a write still pending; its destruction must save it.
        IniSettingsWriter writer(*host.ini);
        writer.writeString(QStringLiteral("FrameVidaDi1Input"), QStringLiteral("ReadDir"), QStringLiteral("/in"));
    }
    EXPECT_EQ(ini::IniFile(host.iniPath()).readString(QStringLiteral("FrameVidaDi1Input"), QStringLiteral("ReadDir")),
        QStringLiteral("/in"));
}

TEST(SetupFrame, AnEmptyDialogHookSaysNotYetAvailableAndCancels)
{
    ScriptedUi ui;
    SetupDialogs dialogs;
    DateFilterEdit edit;
    // An empty hook is not called. A message "<title>: not yet available" is shown and the result
    // is false.
    EXPECT_FALSE(openDialog(dialogs.dateFilter, ui, QStringLiteral("Filedate Filter"), edit));
    ASSERT_EQ(ui.messages.size(), 1U);
    EXPECT_EQ(ui.messages.front().text, QStringLiteral("Filedate Filter: not yet available"));

    dialogs.dateFilter = [](QWidget *, DateFilterEdit &value) {
        value.values.olderDays = 4;
        return true;
    };
    // A filled hook receives the edit value and its result is returned, with no further message.
    EXPECT_TRUE(openDialog(dialogs.dateFilter, ui, QStringLiteral("Filedate Filter"), edit));
    EXPECT_EQ(edit.values.olderDays, 4);
    EXPECT_EQ(ui.messages.size(), 1U);
}

// A page that records what the frame asks of it.
class RecordingPage : public SetupPage {
public:
    // One entry per showRule call, recording whether the rule was marked as being read at that
    // moment.
    std::vector<bool> showingWhileFilled;
    // One entry per setEditing call; tests read the last one.
    std::vector<bool> editing;
    void showRule(engine::Rule &rule) override { showingWhileFilled.push_back(readingRuleSettings(rule)); }
    void setEditing(bool editable) override { editing.push_back(editable); }
};

TEST(SetupFrame, PagesAreFilledWhileTheRuleIsShownAndLockedWhileItRuns)
{
    RuleHost host;
    host.load("[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n", 1);
    FakeRuleContext context;
    context.rule = host.rules.front().get();
    ScriptedUi ui;
    RecordingSettingsWriter writer;
    SetupDialogs dialogs;
    RecordingPage *page = nullptr;
    SetupPageFactories factories;
    // SetupPages keeps the unique_ptr, so the test keeps a raw pointer to inspect the page it
    // owns.
    factories.destination = [&page](const SetupServices &, QWidget *) {
        auto made = std::make_unique<RecordingPage>();
        page = made.get();
        return made;
    };
    QWidget source;
    QWidget destination;
    new QVBoxLayout(&source);
    SetupPages pages(SetupServices { context, writer, ui, dialogs }, factories, &source, &destination);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(pages.destinationPage(), page);

    pages.showRule(*context.rule);
    // The page was filled while readingRuleSettings was true, so handlers reacting to the filling
    // would find no rule to change.
    EXPECT_EQ(page->showingWhileFilled, std::vector<bool> { true });
    // The flag is cleared again once showing ends.
    EXPECT_FALSE(readingRuleSettings(*context.rule));
    // Enabled: locked.
    EXPECT_EQ(page->editing.back(), false);
    // EnaVidaDi=1 in the loaded ini enabled the rule. Disabling it and calling updateEditing
    // unlocks the pages.
    context.rule->settings().setEnabled(false);
    pages.updateEditing();
    EXPECT_EQ(page->editing.back(), true);
    // Showing a rule and changing the editing state write nothing back to the settings.
    EXPECT_TRUE(writer.writes().empty());
}

} // namespace
} // namespace travesko::desktop::setup
