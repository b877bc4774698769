// The setup pages' hooks of the application's dialogs: the file memory's
// configuration and the "[PS]" destination's script editor run the real
// dialogs modally (a timer plays the operator), translated through the
// window's services, and answer only what was saved.

#include "common/system/global_settings.h"
#include "desktop/app_dialogs/script_editor_dialog.h"
#include "desktop/setup_wiring.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "shared_widgets/form_translator.h"
#include "shared_widgets/translations.h"
#include "tests/desktop/dialog_test_helpers.h"
#include "tests/desktop/language_coverage.h"
#include "tests/desktop/setup_page_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace travesko::desktop {
namespace {

using dialog_test::click;
using dialog_test::find;

// Runs `operate` on the modal dialog the next hook shows.
void whenShown(std::function<void(QWidget &)> operate)
{
    // A zero-delay single shot runs on the next event-loop turn, which comes inside the modal loop
    // of the hook called right after, so activeModalWidget is then the dialog that hook opened.
    QTimer::singleShot(0, [operate = std::move(operate)] {
        QWidget *shown = QApplication::activeModalWidget();
        // ASSERT_NE inside the lambda returns from the lambda only, so a missing dialog fails the
        // test without running `operate`.
        ASSERT_NE(shown, nullptr);
        operate(*shown);
    });
}

// Each test gets fresh hooks, a fresh ScriptedUi and fresh SetupDialogs, so the count of
// translations in `ui` starts from zero.
class AppDialogHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The third argument is a callable that always yields the fixed string "/tmp/".
        registerAppDialogHooks(dialogs, ui, [] { return QStringLiteral("/tmp/"); });
    }

    setup::SetupDialogs dialogs;
    setup::test::ScriptedUi ui;
};

TEST_F(AppDialogHooks, FileMemoryConfigurationIsTheApplicationsDialog)
{
    // The first value preselects rbtFMCfg2 and the last, 1, is the synchronous choice that the
    // combo box below replaces with index 2; the second, true, is left alone and must come back
    // unchanged.
    setup::FileMemoryConfig config { 2, true, false, 1 };
    whenShown([](QWidget &d) {
        EXPECT_EQ(d.objectName(), QStringLiteral("frmFileMemCfg"));
        EXPECT_TRUE(find<QRadioButton>(d, "rbtFMCfg2")->isChecked());
        find<QRadioButton>(d, "rbtFMCfg4")->setChecked(true);
        find<QComboBox>(d, "cbxSynchronous")->setCurrentIndex(2);
        click(d, "btnSave");
    });
    // On save the hook answers true and copies what the dialog shows back into `config`: radio 4
    // becomes config 4, and combo index 2 becomes synchronous 2.
    ASSERT_TRUE(dialogs.fileMemoryConfig(nullptr, config));
    EXPECT_EQ(config.config, 4);
    EXPECT_TRUE(config.addDir);
    EXPECT_EQ(config.synchronous, 2);
    // The dialog is translated once, through the window's services, before it is shown.
    EXPECT_EQ(ui.translated, 1);

    // Closed: nothing is answered back.
    whenShown([](QWidget &d) {
        // The radio change makes the dialog differ from `config`, so the unchanged config.config
        // after the close shows that a close copies nothing back.
        find<QRadioButton>(d, "rbtFMCfg0")->setChecked(true);
        click(d, "btnClose");
    });
    EXPECT_FALSE(dialogs.fileMemoryConfig(nullptr, config));
    EXPECT_EQ(config.config, 4);
}

TEST_F(AppDialogHooks, OutputScriptIsEditedOnTheOutputPageOnly)
{
    // A caption and the script as a list of lines; the editor shows these lines joined by
    // newlines.
    setup::ScriptEdit edit { QStringLiteral("Pascal Script On Output"),
        { QStringLiteral("begin"), QStringLiteral("end.") } };
    whenShown([](QWidget &d) {
        auto *pages = find<QTabWidget>(d, "PgCtrlPSC");
        // The output script sits on the last tab, and the first tab is disabled, so only that
        // script can be edited.
        EXPECT_EQ(pages->currentIndex(), pages->count() - 1);
        EXPECT_FALSE(pages->isTabEnabled(0));
        auto *text = pages->currentWidget()->findChild<QPlainTextEdit *>();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toPlainText(), QStringLiteral("begin\nend."));
        text->setPlainText(QStringLiteral("begin\n  psExitCode := 2;\nend."));
        click(d, "btnSave");
    });
    // Saving splits the edited text at its line breaks, so the inserted statement becomes the
    // middle of three lines.
    ASSERT_TRUE(dialogs.script(nullptr, edit));
    EXPECT_EQ(edit.lines,
        QStringList({ QStringLiteral("begin"), QStringLiteral("  psExitCode := 2;"), QStringLiteral("end.") }));
}

// A test run of the "[PS]" destination's script writes its psLogWrite lines
// to the log of the rule the pages show.
TEST(OutputScriptTestRun, LogsToTheRuleThePagesShow)
{
    QTemporaryDir folder;
    GlobalValues values;
    // The settings folder is given with a trailing separator, the form GlobalValues takes here.
    values.SettingsDir = folder.path() + QLatin1Char('/');
    values.BaseName = QStringLiteral("Travesko");
    // The rule writes its files inside the temporary folder, which is removed with `folder` when
    // the test ends.
    engine::Rule rule(engine::RuleEnvironment { std::make_shared<const GlobalValues>(values), folder.path() });
    rule.settings().update([](engine::RuleSettings &s) {
        s.LogLevel = 10;
        s.LogMaxCnt = 100; // lines the run-time log keeps
    });
    setup::SetupDialogs dialogs;
    setup::test::ScriptedUi ui;
    // The fourth argument tells the hooks which rule a test run logs to; here it is always the
    // rule built above.
    registerAppDialogHooks(
        dialogs, ui, [] { return QStringLiteral("/tmp/"); }, [&rule] { return &rule; });
    setup::ScriptEdit edit { QStringLiteral("Pascal Script On Output"),
        { QStringLiteral("begin"), QStringLiteral("  psLogWrite(1, 'written by the test run');"),
            QStringLiteral("end.") } };
    QStringList compilerLog;
    whenShown([&compilerLog](QWidget &d) {
        // executeTestRun and compilerLog belong to ScriptEditorDialog, so the modal widget must be
        // that class and not only a QWidget.
        auto *editor = qobject_cast<ScriptEditorDialog *>(&d);
        ASSERT_NE(editor, nullptr);
        // The compiler log is read right after this call, so the run has to finish inside it.
        editor->executeTestRun();
        compilerLog = editor->compilerLog();
        // The test closes without saving, yet the run's log lines have already reached the rule.
        click(d, "btnClose");
    });
    // Closing answers false, as the first test's close does.
    EXPECT_FALSE(dialogs.script(nullptr, edit));
    EXPECT_TRUE(compilerLog.contains(QStringLiteral("Succesfully executed"))) << qPrintable(compilerLog.join(u'\n'));
    EXPECT_TRUE(rule.log().runTimeLog().Text().contains(QStringLiteral("written by the test run")))
        << qPrintable(rule.log().runTimeLog().Text());
}

// The shipped German file translates both pages: every entry names a
// control of its page (the translator finds controls by name only), and
// every text of a page has its entry, under a name no other control bears,
// saying in English.xml what the page says.
TEST(SetupPageTranslation, ShippedTextsReachEveryControlOfBothPages)
{
    // The English file serves as the reference for what each page's controls say.
    const LanguageFile english
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("English"));
    const Result<LanguageFile> german
        = loadLanguageFile(QDir(QStringLiteral(TRAVESKO_LANGUAGE_DIR)).filePath(QStringLiteral("Deutsch.xml")));
    ASSERT_TRUE(german.ok()) << german.error().message.toStdString();
    // The pages are built over fakes and a recording writer, so building and translating them
    // touches no real settings.
    setup::test::FakeRuleContext rules;
    setup::RecordingSettingsWriter writer;
    setup::test::ScriptedUi ui;
    setup::SetupDialogs dialogs;
    setup::SetupPageFactories factories;
    fillSetupPageFactories(factories);
    QWidget sourcePanel;
    QWidget destinationPanel;
    setup::SetupPages pages(
        setup::SetupServices { rules, writer, ui, dialogs }, factories, &sourcePanel, &destinationPanel);

    // Each case names a page, its form name in the language files, its tab widget, and the German
    // caption of its first tab, which starts with a blank.
    const struct {
        setup::SetupPage *page;
        const char *form;
        const char *tab;
        const char *tabText;
    } cases[] = {
        { pages.sourcePage(), "frmSource", "pgCtrlInput", " Quelle" },
        { pages.destinationPage(), "frmDestination", "pgCtrlOutput", " Ziel" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        ASSERT_NE(c.page, nullptr);
        QWidget *widget = c.page->pageWidget();
        ASSERT_NE(widget, nullptr) << "the window translates only a page that shows its widget";
        EXPECT_EQ(widget->objectName(), QString::fromLatin1(c.form));
        // An empty string means every control's text agrees with its entry in English.xml.
        EXPECT_EQ(language_test::englishFileDifferences(*widget, english), std::string());
        // An empty string means no combo-box choice is left in English after the German file is
        // applied.
        EXPECT_EQ(language_test::comboChoicesLeftEnglish(*widget, german.value()), std::string());
        FormTranslator translator(widget);
        // The translator finds controls by name, so an entry naming no control of this page would
        // be listed here.
        EXPECT_EQ(translator.unknownEntries(german.value()), QStringList());
        // Counts the German entries that belong to this page's form; the next check needs at least
        // one.
        const auto entries = std::count_if(german.value().components.cbegin(), german.value().components.cend(),
            [&c](const LanguageFile::ComponentText &e) { return e.form == QLatin1String(c.form); });
        EXPECT_GT(entries, 0);
        // Translate returns how many entries it applied, so equality with the count means none was
        // skipped.
        EXPECT_EQ(translator.Translate(&german.value()), entries) << "every entry takes effect";
        EXPECT_EQ(find<QTabWidget>(*widget, c.tab)->tabText(0), QString::fromUtf8(c.tabText));
    }
}

} // namespace
} // namespace travesko::desktop
