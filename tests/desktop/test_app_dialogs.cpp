// The application's dialogs offscreen: each opens without a Qt warning; the
// user mode's file and lists; Copy To's guards and files; the script editor's
// test run; the advanced options' question; the server sections written
// after a setup; the help pages.

#include "desktop/app_dialogs/advanced_app_dialog.h"
#include "desktop/app_dialogs/advanced_rule_dialog.h"
#include "desktop/app_dialogs/copy_rule_files.h"
#include "desktop/app_dialogs/copy_settings_dialog.h"
#include "desktop/app_dialogs/file_mem_cfg_dialog.h"
#include "desktop/app_dialogs/info_dialog.h"
#include "desktop/app_dialogs/log_setup_dialog.h"
#include "desktop/app_dialogs/memory_views.h"
#include "desktop/app_dialogs/rule_info_dialog.h"
#include "desktop/app_dialogs/script_editor_dialog.h"
#include "desktop/app_dialogs/server_settings_io.h"
#include "desktop/app_dialogs/thread_wait.h"
#include "desktop/app_dialogs/user_mode.h"
#include "desktop/app_dialogs/user_mode_dialog.h"
#include "desktop/server_setup/ip_colour.h"
#include "desktop/service_control/export_dialog.h"
#include "engine/scripts/rule_scripts.h"
#include "host/host_policy.h"
#include "host/startup_settings.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/about_dialog.h"
#include "shared_widgets/help_pages.h"

#include "tests/desktop/language_coverage.h"
#include "tests/desktop/screenshots.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <memory>

namespace travesko::desktop {
namespace {

// Collects every Qt warning while it lives.
class WarningCatcher {
public:
    // Starts from an empty list, because the list is static and would otherwise still hold an
    // earlier catcher's messages; the handler that was installed before is kept so the destructor
    // can put it back.
    WarningCatcher()
    {
        s_warnings.clear();
        // The lambda captures nothing, so it converts to the plain function pointer
        // QtMessageHandler; that is why the messages go to a static list and not to a member. The
        // previous handler is not called, so while a catcher lives, messages reach only this list.
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
            // The offscreen platform itself says this of every window
            // shown; under a real screen it is never said.
            if (message.startsWith(QLatin1String("This plugin does not support propagateSizeHints")))
                return;
            // Debug and info messages are dropped; warnings and every more severe kind are kept,
            // so a test fails on anything Qt reports as a problem.
            if (type != QtDebugMsg && type != QtInfoMsg)
                s_warnings.append(message);
        });
    }
    // Restores the previous handler; the collected list is not cleared here, only by the next
    // catcher's constructor.
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    // Returns a copy of the list, so a test compares a snapshot while later messages keep
    // arriving.
    static QStringList Warnings() { return s_warnings; }

private:
    // Static inline: one list shared by every instance and by the capture-less handler.
    static inline QStringList s_warnings;
    QtMessageHandler m_previous = nullptr;
};

// Reports every service as stopped and refuses every start and stop request, so the export dialog
// can be built without touching a real service.
class StoppedService : public ServiceControl {
public:
    ServiceState State(const QString &) override { return ServiceState::Stopped; }
    bool requestStart(const QString &) override { return false; }
    bool requestStop(const QString &) override { return false; }
};

// Shows the dialog, lets it lay out and paint, saves a picture of it when
// asked (screenshots.h), and closes it.
void showOnce(QDialog &dialog)
{
    // Processing events after show lets the dialog lay out and paint before the picture is taken;
    // without it the screenshot could catch an unpainted window.
    dialog.show();
    QApplication::processEvents();
    saveScreenshotWhenAsked(dialog, dialog.objectName());
    // The second round of events delivers the close and hide, so the next dialog starts with none
    // of this one's events left pending.
    dialog.close();
    QApplication::processEvents();
}

// Every dialog of the application, as the openers make them, with its
// settings folder `dir`.
std::vector<std::unique_ptr<QDialog>> appDialogs(const QString &dir, ServiceControl &service)
{
    // The order matters: the thread wait window is pushed last, and the first test removes it by
    // popping the back.
    std::vector<std::unique_ptr<QDialog>> dialogs;
    // A URL that points nowhere and an opener that always reports success, so no link is ever
    // followed.
    dialogs.push_back(
        std::make_unique<AboutDialog>(QUrl(QStringLiteral("file:///nothing")), [](const QUrl &) { return true; }));
    dialogs.push_back(std::make_unique<AdvancedAppDialog>(dir));
    // The list provider gives one tab sheet, "Common", checked, and one group box, "Scan",
    // unchecked.
    dialogs.push_back(std::make_unique<UserModeDialog>(UserMode::Basic, [] {
        return UserModeLists { { { QStringLiteral("Common"), true } }, { { QStringLiteral("Scan"), false } } };
    }));
    dialogs.push_back(std::make_unique<InfoDialog>());
    dialogs.push_back(std::make_unique<LogSetupDialog>(dir));
    dialogs.push_back(std::make_unique<AdvancedRuleDialog>());
    dialogs.push_back(std::make_unique<RuleInfoDialog>());
    // One target row, and a copier that returns an empty failure list, so every copy counts as
    // done.
    dialogs.push_back(
        std::make_unique<CopySettingsDialog>(QList<CopyTargetRow> { { 1, QStringLiteral("Rule 2"), false } },
            [](int, const engine::CopyGroups &) { return QStringList(); }));
    // The script editor gets an empty import set here; only the script tests further down give it
    // the rule imports.
    dialogs.push_back(std::make_unique<ScriptEditorDialog>([] { return script::Imports(); }, dir));
    dialogs.push_back(std::make_unique<FileMemCfgDialog>());
    // `dir` ends in a slash, so the file name is appended directly; the file is never there, and a
    // memory view does not create it.
    dialogs.push_back(std::make_unique<FileMemoryView>(dir + QStringLiteral("missing.db3")));
    dialogs.push_back(std::make_unique<DestMemoryView>(dir + QStringLiteral("missing.db3")));
    // The pump does nothing and the clock always returns the same time point, so waiting inside
    // the export dialog cannot depend on real time passing.
    ServiceWait wait;
    wait.pump = [](int) {};
    wait.now = [] { return std::chrono::steady_clock::time_point {}; };
    // Built against the stopped service, with an empty export source, a callback that does nothing
    // and a name mapper that returns each name unchanged.
    auto exportDialog = std::make_unique<ExportDialog>(
        service, wait, QStringLiteral("Travesko"), [] { return ExportSource(); }, [] {},
        [](const QString &name) { return name; });
    // The folder is set after construction, so the dialog shows the temporary settings folder.
    exportDialog->setFolder(dir);
    dialogs.push_back(std::move(exportDialog));
    // The check always returns true.
    dialogs.push_back(std::make_unique<ThreadWaitDialog>([] { return true; }));
    return dialogs;
}

TEST(AppDialogs, EachOpensOnceWithoutAQtWarning)
{
    // Switches to the dark palette only when the screenshot tooling asks for it; otherwise nothing
    // changes.
    useDarkPaletteWhenAsked();
    QTemporaryDir settings;
    // The trailing slash is needed because the dialogs append file names straight onto this
    // folder.
    const QString dir = settings.path() + QLatin1Char('/');
    // Created before the dialogs are built, so warnings raised while constructing them are caught
    // as well as those raised while showing them.
    WarningCatcher catcher;
    StoppedService service;
    std::vector<std::unique_ptr<QDialog>> dialogs = appDialogs(dir, service);
    // Removes the last entry, which is the thread wait window by the order of `appDialogs`; that
    // window is shown below without `showOnce`, whose close it would not need.
    dialogs.pop_back(); // the wait window, below
    for (const auto &dialog : dialogs) {
        // Puts the dialog's object name into the message of any failure inside the loop.
        SCOPED_TRACE(dialog->objectName().toStdString());
        showOnce(*dialog);
    }
    // The wait window closes itself once the thread has stopped.
    ThreadWaitDialog waitWindow([] { return true; });
    waitWindow.show();
    QApplication::processEvents();
    saveScreenshotWhenAsked(waitWindow, QStringLiteral("frmDisableThread"));
    // Comparing with an empty list, rather than checking a count, makes a failure print every
    // warning that was caught.
    EXPECT_EQ(WarningCatcher::Warnings(), QStringList());
}

// Every text of these dialogs reaches the translator, and English.xml says
// it as the dialog does, so the other language files translate all of it.
TEST(AppDialogs, EveryTextHasItsEntryInTheEnglishFile)
{
    QTemporaryDir settings;
    StoppedService service;
    // Both language files are loaded from the shipped language folder: English to compare the
    // texts, German to find choices left untranslated and for translated screenshots.
    const LanguageFile english
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("English"));
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    // A fresh set of dialogs, built by the same openers as in the first test, so each text is
    // checked exactly as the dialog would show it.
    for (const auto &dialog : appDialogs(settings.path() + QLatin1Char('/'), service)) {
        // The program's name and version, the help link, the memory views'
        // database file: the program's own at run time.
        const QStringList runTime { QStringLiteral("lblTitle"), QStringLiteral("lblVersion"),
            QStringLiteral("lblLink.toolTip"), QStringLiteral("lblDBFileName"), QStringLiteral("lblDBDestName") };
        // An empty string means no difference was found; anything else is the report, printed with
        // the dialog's name.
        EXPECT_EQ(language_test::englishFileDifferences(*dialog, english, runTime), std::string())
            << dialog->objectName().toStdString();
        // The German file must translate every combo box choice; an empty string means none was
        // left in English.
        EXPECT_EQ(language_test::comboChoicesLeftEnglish(*dialog, german), std::string());
        language_test::saveTranslatedScreenshotWhenAsked(*dialog, german, QStringLiteral("de-") + dialog->objectName());
    }
}

// The About window grows with its texts: the German description and a long
// version are shown whole.
TEST(AppDialogs, TheAboutWindowShowsItsTextsWholeInGerman)
{
    // The About dialog gets a URL that points nowhere and an opener that always reports success.
    AboutDialog dialog(QUrl(QStringLiteral("file:///nothing")), [](const QUrl &) { return true; });
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    // Translating before the version is set means the label ends up with the long version string,
    // not a translated placeholder.
    FormTranslator(&dialog).Translate(&german);
    dialog.setVersion(QStringLiteral("Travesko Kargolin v8.11.1.0 (build 2026-12-15)"));
    dialog.show();
    QApplication::processEvents();
    for (const char *name : { "lblDescription", "lblVersion", "lblLink" }) {
        const auto *label = dialog.findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        // A label at least as wide as its text's horizontal advance shows the text without
        // clipping; the check assumes the text is on one line.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << name;
    }
}

// Without a window manager there is no close box: the About window has a
// Close button of its own, captioned from the language file, and it closes.
TEST(AppDialogs, TheAboutWindowClosesByItsOwnButton)
{
    // Built with the same dummy URL and opener as the test above.
    AboutDialog dialog(QUrl(QStringLiteral("file:///nothing")), [](const QUrl &) { return true; });
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    FormTranslator(&dialog).Translate(&german);
    dialog.show();
    QApplication::processEvents();
    auto *close = dialog.findChild<QPushButton *>(QStringLiteral("btnClose"));
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isVisible());
    // The exact caption from the German file, including its leading space and the ampersand that
    // marks the shortcut letter.
    EXPECT_EQ(close->text(), QStringLiteral(" S&chließen"));
    close->click();
    QApplication::processEvents();
    EXPECT_FALSE(dialog.isVisible());
    // Closing through this button rejects the dialog rather than accepting it.
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The script editor's pages are named in German too, and its menu says the
// same names.
TEST(AppDialogs, TheScriptPagesAreNamedInGerman)
{
    QTemporaryDir settings;
    ScriptEditorDialog dialog([] { return script::Imports(); }, settings.path() + QLatin1Char('/'));
    auto *pages = dialog.findChild<QTabWidget *>(QStringLiteral("PgCtrlPSC"));
    ASSERT_NE(pages, nullptr);
    // The English tab texts are recorded before translation, so each page can be checked for
    // having changed.
    QStringList english;
    for (int page = 0; page < pages->count(); ++page)
        english << pages->tabText(page);
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    FormTranslator(&dialog).Translate(&german);
    for (int page = 0; page < pages->count(); ++page) {
        // Each page's text must differ from its English text after translation.
        EXPECT_NE(pages->tabText(page), english[page]);
        const auto *enable
            = dialog.findChild<QAction *>(QStringLiteral("mniPSCEna") + pages->widget(page)->objectName().mid(5));
        // findChild returns null when no action has that name, and such a page is skipped.
        if (enable) { // every page but the output's has one
            // The action's text must name the page in single quotes, exactly as the translated tab
            // says it.
            EXPECT_TRUE(enable->text().contains(QLatin1Char('\'') + pages->tabText(page) + QLatin1Char('\'')))
                << enable->text().toStdString();
        }
    }
}

// ---------------------------------------------------------------------------
// User mode

// A form like the main window: a tab widget with two sheets, two group boxes,
// and a widget whose name lacks the prefix.
struct UserModeForm {
    // Declared first, so it is built before the widgets that take it as parent and destroyed last;
    // its destructor then deletes every child, which is why the raw pointers below are never
    // deleted.
    QWidget form;
    QTabWidget *tabs = new QTabWidget(&form);
    // These two sheets have no parent until addTab hands them to the tab widget.
    QWidget *common = new QWidget;
    QWidget *server = new QWidget;
    QGroupBox *scan = new QGroupBox(&form);
    QGroupBox *mail = new QGroupBox(&form);
    // Its name starts with "grp", not "gbx", so the user mode code must leave it alone.
    QGroupBox *unnamed = new QGroupBox(&form);
    UserModeForm()
    {
        auto *layout = new QVBoxLayout(&form);
        layout->addWidget(tabs);
        layout->addWidget(scan);
        layout->addWidget(mail);
        layout->addWidget(unnamed);
        common->setObjectName(QStringLiteral("tbshtCommon"));
        server->setObjectName(QStringLiteral("tbshtServer"));
        tabs->addTab(common, QStringLiteral("Common"));
        tabs->addTab(server, QStringLiteral("Server"));
        scan->setObjectName(QStringLiteral("gbxScan"));
        mail->setObjectName(QStringLiteral("gbxMail"));
        unnamed->setObjectName(QStringLiteral("grpOther"));
        // Shown so that isVisible can answer later: a widget inside a hidden window never reports
        // visible.
        form.show();
    }
};

TEST(UserMode, AMissingKeyIsShownAndSavingUsesThePrefixes)
{
    QTemporaryDir folder;
    // The file does not exist yet; the first write creates it in the temporary folder.
    ini::IniFile file(folder.filePath(QStringLiteral("UserMode.ini")));
    // Only the Mail group box gets a key, set to false; every other prefixed name is missing from
    // the file.
    ASSERT_TRUE(file.WriteBool(QStringLiteral("UMGroupBoxes"), QStringLiteral("gbxMail"), false));
    UserModeForm form;
    // Reads the lists by walking the widgets under each given root and looking up each prefixed
    // name in the file.
    const UserModeLists lists = readUserModeLists({ &form.form }, file);
    ASSERT_EQ(lists.tabSheets.size(), 2);
    EXPECT_EQ(lists.tabSheets[0].text, QStringLiteral("Common"));
    // "Common" has no key in the file and still comes back checked, so a missing key counts as
    // shown.
    EXPECT_TRUE(lists.tabSheets[0].checked);
    // Only prefixed names take part: "grpOther" could not be stored as "gbx..." .
    ASSERT_EQ(lists.groupBoxes.size(), 2);
    EXPECT_EQ(lists.groupBoxes[1].text, QStringLiteral("Mail"));
    EXPECT_FALSE(lists.groupBoxes[1].checked);

    // A copy with the Server sheet unchecked, saved together with the Basic mode.
    UserModeLists changed = lists;
    changed.tabSheets[1].checked = false;
    ASSERT_TRUE(saveUserMode(file, UserMode::Basic, changed));
    EXPECT_EQ(readUserMode(file), UserMode::Basic);
    // Each read uses a default opposite to the expected value, so a missing key would fail the
    // check instead of passing by accident.
    EXPECT_FALSE(file.readBool(QStringLiteral("UMTabSheets"), QStringLiteral("tbshtServer"), true));
    EXPECT_TRUE(file.readBool(QStringLiteral("UMTabSheets"), QStringLiteral("tbshtCommon"), false));
}

TEST(UserMode, BasicHidesExactlyWhatTheFileSaysExpertShowsAll)
{
    QTemporaryDir folder;
    ini::IniFile file(folder.filePath(QStringLiteral("UserMode.ini")));
    // Hides the Server sheet and the Scan group box; everything else has no key.
    ASSERT_TRUE(file.WriteBool(QStringLiteral("UMTabSheets"), QStringLiteral("tbshtServer"), false));
    ASSERT_TRUE(file.WriteBool(QStringLiteral("UMGroupBoxes"), QStringLiteral("gbxScan"), false));
    UserModeForm form;
    // Basic applies the file: Server's tab and the Scan box are hidden, Common and Mail stay, and
    // "grpOther" is untouched because it lacks the prefix.
    applyUserMode(UserMode::Basic, { &form.form }, file);
    EXPECT_TRUE(form.tabs->isTabVisible(0));
    EXPECT_FALSE(form.tabs->isTabVisible(1));
    EXPECT_FALSE(form.scan->isVisible());
    EXPECT_TRUE(form.mail->isVisible());
    EXPECT_TRUE(form.unnamed->isVisible());
    // Expert shows everything whatever the file says.
    applyUserMode(UserMode::Expert, { &form.form }, file);
    EXPECT_TRUE(form.tabs->isTabVisible(1));
    EXPECT_TRUE(form.scan->isVisible());
}

TEST(UserMode, SwitchingTheModeRereadsTheListsFromTheFile)
{
    QTemporaryDir folder;
    ini::IniFile file(folder.filePath(QStringLiteral("UserMode.ini")));
    UserModeForm form;
    // The provider reads the form and the file again on every call, so the dialog can reload its
    // lists at any time.
    UserModeDialog dialog(UserMode::Expert, [&] { return readUserModeLists({ &form.form }, file); });
    auto *sheets = dialog.findChild<QListWidget *>(QStringLiteral("lbxTabsheets"));
    // In Expert mode the lists cannot be edited.
    EXPECT_FALSE(sheets->isEnabled());
    dialog.findChild<QRadioButton *>(QStringLiteral("rbtBasic"))->click();
    EXPECT_TRUE(sheets->isEnabled());
    // This change is never saved, so the file still has no key for the first sheet.
    sheets->item(0)->setCheckState(Qt::Unchecked);
    // Leaving Basic and coming back rereads the lists from the file; the unsaved uncheck is lost
    // and the missing key shows as checked again.
    dialog.findChild<QRadioButton *>(QStringLiteral("rbtExpert"))->click();
    dialog.findChild<QRadioButton *>(QStringLiteral("rbtBasic"))->click();
    EXPECT_EQ(sheets->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog.mode(), UserMode::Basic);
}

// ---------------------------------------------------------------------------
// Copy To

TEST(CopySettings, GuardsAndTheRestartNotice)
{
    // Records each call the copier receives as "position log=... input=...".
    QStringList copies;
    // The list the copier returns as failures; it starts empty and is filled before the third
    // attempt.
    QStringList failuresToGive;
    // Position 3 is an enabled rule and position 4 a disabled one; positions are not list rows.
    CopySettingsDialog dialog(
        { { 3, QStringLiteral("Enabled rule"), true }, { 4, QStringLiteral("Disabled rule"), false } },
        [&](int position, const engine::CopyGroups &groups) {
            copies.append(
                QStringLiteral("%1 log=%2 input=%3").arg(position).arg(groups.LogOptions).arg(groups.InputOptions));
            return failuresToGive;
        });
    QStringList shown;
    // These hooks stand in for the message boxes; warnings get a prefix so the test can tell them
    // from information messages.
    dialog.information = [&shown](const QString &text) { shown.append(text); };
    dialog.warning = [&shown](const QString &text) { shown.append(QStringLiteral("warning ") + text); };
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("lstbxCopyToMovingRule"));

    // Nothing is selected, so the dialog reports "NoItemSelected" and stops.
    dialog.copyToChosen();
    // Row 0 is the enabled rule, so the dialog reports "DisableDesRuleFirst": a target has to be
    // disabled before it takes a copy.
    list->setCurrentRow(0);
    dialog.copyToChosen();
    EXPECT_EQ(shown, (QStringList { QStringLiteral("NoItemSelected"), QStringLiteral("DisableDesRuleFirst") }));
    // Neither guard let the copier run.
    EXPECT_TRUE(copies.isEmpty());

    // Only the log options are chosen.
    engine::CopyGroups onlyLog;
    onlyLog.LogOptions = true;
    dialog.setGroups(onlyLog);
    list->setCurrentRow(1);
    failuresToGive = { QStringLiteral("File copy error") };
    dialog.copyToChosen();
    // The copier receives the row's position, 4, not its row index, 1, and only the log group set.
    EXPECT_EQ(copies, QStringList { QStringLiteral("4 log=1 input=0") });
    // A failed part is said, and the picture does not claim the copy.
    EXPECT_EQ(shown.last(), QStringLiteral("File copy error"));
    EXPECT_NE(dialog.pictureState(), CopySettingsDialog::Copied);
    // A copy with a failed part still asks for the restart notice.
    EXPECT_TRUE(dialog.restartWarning());
    // The restart notice appears as a warning when the dialog is rejected.
    dialog.reject();
    EXPECT_EQ(shown.last(), QStringLiteral("warning RestartAfterCopyTo"));
}

TEST(CopySettings, DataFilesGoWithTheirGroupsOnly)
{
    QTemporaryDir folder;
    // Builds a full path inside the temporary folder from a bare file name.
    const auto path = [&folder](const char *name) { return folder.filePath(QLatin1String(name)); };
    // Each file holds its own name, so a copy can be traced back to its source by its content. The
    // target RegExW file already exists, so a copy has to replace it.
    for (const char *name : { "src.RegExW1.xml", "src.RegExWDir1.xml", "dst.RegExW2.xml" }) {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    // The third member, the ".SE" file, is never created for the source.
    const RuleFileSet source { path("src.RegExW1.xml"), path("src.RegExWDir1.xml"), path("src.SE1.ini") };
    const RuleFileSet target { path("dst.RegExW2.xml"), path("dst.RegExWDir2.xml"), path("dst.SE2.ini") };
    engine::CopyGroups groups;
    groups.LogOptions = true;
    // With only the log group, no failure is reported and the directory expression file is not
    // copied.
    EXPECT_TRUE(copyRuleDataFiles(source, target, groups).isEmpty());
    EXPECT_FALSE(QFile::exists(path("dst.RegExWDir2.xml")));

    groups.InputOptions = true;
    // The scan setup group is chosen although the source has no ".SE" file; this must not count as
    // a failure.
    groups.ScanSetupOptions = true; // no source ".SE" file: the target keeps none
    EXPECT_TRUE(copyRuleDataFiles(source, target, groups).isEmpty());
    QFile copied(path("dst.RegExW2.xml"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    // The target's content is now the source's, so the existing target was overwritten.
    EXPECT_EQ(copied.readAll(), QByteArray("src.RegExW1.xml"));
    EXPECT_FALSE(QFile::exists(path("dst.SE2.ini")));
    // Onto itself: the file stays.
    EXPECT_TRUE(copyRuleDataFiles(source, source, groups).isEmpty());
    QFile same(path("src.RegExW1.xml"));
    ASSERT_TRUE(same.open(QIODevice::ReadOnly));
    EXPECT_EQ(same.readAll(), QByteArray("src.RegExW1.xml"));
}

// ---------------------------------------------------------------------------
// Script editor

script::Imports ruleImports()
{
    // Static, so every call uses the same instance and it outlives each returned Imports.
    static const script::HostServices services;
    return engine::ruleScriptImports(services);
}

TEST(ScriptTestRun, TheLinesOfATestRun)
{
    // One run: its label for the trace, the script text and the exact log lines expected.
    struct Case {
        const char *what;
        QString text;
        QStringList lines;
        std::optional<std::pair<int, int>> caret;
    };
    // The editor's initial lines joined into one text, as the test run takes it.
    const QString initial = ScriptEditorDialog::initialText().join(u'\n');
    // A script with no psExitCode assignment still reports 1, so 1 is the exit code before the
    // script runs. The date-time case needs the rule imports that provide those routines.
    const Case cases[] = {
        { "the initial text", initial,
            { QStringLiteral("Compiling 'On Scan'"), QStringLiteral("Compiled succesfully"),
                QStringLiteral("psExitCode = 1"), QStringLiteral("Succesfully executed") },
            std::nullopt },
        { "no psExitCode assignment", QStringLiteral("begin\nend."),
            { QStringLiteral("Compiling 'On Scan'"), QStringLiteral("Compiled succesfully"),
                QStringLiteral("psExitCode = 1"), QStringLiteral("Succesfully executed") },
            std::nullopt },
        { "an exit code", QStringLiteral("begin\n  psExitCode := 7;\nend."),
            { QStringLiteral("Compiling 'On Scan'"), QStringLiteral("Compiled succesfully"),
                QStringLiteral("psExitCode = 7"), QStringLiteral("Succesfully executed") },
            std::nullopt },
        { "a date-time routine", QStringLiteral("begin\n  psFileName := FormatDateTime('yyyy', Now);\nend."),
            { QStringLiteral("Compiling 'On Scan'"), QStringLiteral("Compiled succesfully"),
                QStringLiteral("psExitCode = 1"), QStringLiteral("Succesfully executed") },
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Runs the script as the page "On Scan", with the rule imports and an empty last argument.
        const ScriptTestResult result = runScriptTest(QStringLiteral("On Scan"), c.text, ruleImports(), {});
        EXPECT_EQ(result.lines, c.lines);
        // A run that succeeds sets no caret.
        EXPECT_FALSE(result.caret.has_value());
    }
}

TEST(ScriptTestRun, ErrorsNameTheirPlaceAndTakeTheCaret)
{
    // The second line uses an unknown name, so compiling fails.
    const ScriptTestResult compile
        = runScriptTest(QStringLiteral("On Scan"), QStringLiteral("begin\n  Foo := 1;\nend."), ruleImports(), {});
    // Three lines: the "Compiling" header, the compiler's message prefixed "Compiler: ", and
    // "Compiling failed".
    ASSERT_EQ(compile.lines.size(), 3);
    EXPECT_TRUE(compile.lines[1].startsWith(QStringLiteral("Compiler: "))) << compile.lines[1].toStdString();
    EXPECT_EQ(compile.lines[2], QStringLiteral("Compiling failed"));
    ASSERT_TRUE(compile.caret.has_value());
    // The row counts from 1: "Foo := 1;" is the script's second line.
    EXPECT_EQ(compile.caret->row, 2);
    EXPECT_FALSE(compile.compiled);

    const ScriptTestResult run = runScriptTest(QStringLiteral("On Scan"),
        QStringLiteral("var a: Integer;\nbegin\n  psExitCode := 3;\n  a := 0;\n  a := 10 div a;\nend."), ruleImports(),
        {});
    ASSERT_TRUE(run.compiled);
    EXPECT_FALSE(run.executed);
    ASSERT_TRUE(run.caret.has_value());
    EXPECT_EQ(run.caret->row, 5);
    // The exit code set before the failure is still reported, as the third line.
    EXPECT_EQ(run.lines[2], QStringLiteral("psExitCode = 3"));
    // The error line ends with " at row.column", here 5 followed by the caret's column, so the log
    // and the caret name the same place.
    EXPECT_TRUE(run.lines[3].endsWith(QStringLiteral(" at 5.%1").arg(run.caret->column))) << run.lines[3].toStdString();
}

TEST(ScriptEditor, TheTestRunMovesTheCaretAndSavesNothing)
{
    QTemporaryDir folder;
    // The folder ends in a slash because the editor appends file names to it.
    ScriptEditorDialog dialog([] { return ruleImports(); }, folder.path() + QLatin1Char('/'));
    ScriptPages pages;
    // Page 1 holds a script that fails to compile on its second line, and the page is enabled.
    pages.texts[1] = QStringList { QStringLiteral("begin"), QStringLiteral("  Foo := 1;"), QStringLiteral("end.") };
    pages.enabled[1] = true;
    dialog.setPages(pages);
    // The test run uses the current page, which is why the log names "After Scan" rather than "On
    // Scan".
    dialog.findChild<QTabWidget *>(QStringLiteral("PgCtrlPSC"))->setCurrentIndex(1);
    dialog.executeTestRun();
    EXPECT_EQ(dialog.compilerLog().first(), QStringLiteral("Compiling 'After Scan'"));
    EXPECT_EQ(dialog.compilerLog().last(), QStringLiteral("Compiling failed"));
    // Blocks count from 0, so block 1 is the failing second line, the one the run reports as row
    // 2.
    EXPECT_EQ(dialog.Page(1)->textCursor().blockNumber(), 1);
    // The other pages start with the initial text; nothing was saved.
    EXPECT_EQ(dialog.Pages().texts[0], ScriptEditorDialog::initialText());
    EXPECT_TRUE(dialog.Pages().enabled[1]);
    // A test run does not mark the scripts for saving.
    EXPECT_FALSE(dialog.SavePsc);
}

// An empty script asks for the code in the program's language; a script the
// operator wrote is left as it is.
TEST(ScriptEditor, TheStartLinesAskForCodeInTheProgramsLanguage)
{
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    // The built-in texts first, then the German file's, so the German text replaces the built-in
    // one for each key it has.
    TextRegistry texts;
    registerBuiltInTexts(texts);
    applyLanguageTexts(german, texts);
    QTemporaryDir settings;
    ScriptEditorDialog dialog([] { return script::Imports {}; }, settings.path());
    ScriptPages pages;
    // Page 1 holds text the operator wrote; page 0 is left empty.
    pages.texts[1] = QStringList { QStringLiteral("Begin"), QStringLiteral("End.") };
    dialog.setPages(pages);
    // Set after the pages: the empty page's initial text takes the comment as its third line, and
    // the operator's page keeps its text.
    dialog.setTemplateComment(texts.Text(QStringLiteral("ScriptAddCodeHere")));
    // value(2) gives an empty string when the page has fewer lines, so a short page fails the
    // check instead of crashing it.
    EXPECT_EQ(dialog.Pages().texts[0].value(2), QStringLiteral("  // ... hier den eigenen Code einfügen"));
    EXPECT_EQ(dialog.Pages().texts[1], pages.texts[1]);
}

// The test run lends the script the compiler log, the editor window and the
// application; what the script writes to the log shows in the log, in order.
TEST(ScriptEditor, TheTestRunLendsTheLogTheWindowAndTheApplication)
{
    QTemporaryDir folder;
    ScriptEditorDialog dialog([] { return ruleImports(); }, folder.path() + QLatin1Char('/'));
    ScriptPages pages;
    // Writes to the compiler log from the script, then reads the window and the application
    // through Self and Application, and compares the log object with a variable that holds it.
    pages.texts[0] = QStringLiteral("var m: TMemo;\n"
                                    "begin\n"
                                    "  psMemoCOMPILER.Lines.Add('from the script');\n"
                                    "  Self.Caption := 'Lines ' + IntToStr(psMemoCOMPILER.Lines.Count);\n"
                                    "  Application.ProcessMessages;\n"
                                    "  m := psMemoCOMPILER;\n"
                                    "  if (m = psMemoCOMPILER) and (Application.ExeName <> '') then\n"
                                    "    m.Lines.Append(psMemoCOMPILER.Lines.Strings[0]);\n"
                                    "  Self.Width := Self.Width + 1;\n"
                                    "  psExitCode := Self.Width - Self.Width + 2;\n"
                                    "end.")
                         .split(u'\n');
    dialog.setPages(pages);
    dialog.executeTestRun();
    EXPECT_EQ(dialog.compilerLog(),
        QStringList({ QStringLiteral("Compiling 'On Scan'"), QStringLiteral("Compiled succesfully"),
            QStringLiteral("from the script"), QStringLiteral("Compiling 'On Scan'"), QStringLiteral("psExitCode = 2"),
            QStringLiteral("Succesfully executed") }));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Lines 3"));
    // Width minus Width plus 2 is 2, so the exit code proves that Width could be read and then
    // written.
    EXPECT_EQ(dialog.psExitCode, 2);

    // Clearing the log from the script leaves only what follows the run.
    pages.texts[0]
        = QStringList { QStringLiteral("begin psMemoCOMPILER.Clear; psMemoCOMPILER.Text := 'a'#13#10'b'; end.") };
    dialog.setPages(pages);
    dialog.executeTestRun();
    // No exit code is assigned, so the default of 1 is reported after the script's two lines.
    EXPECT_EQ(dialog.compilerLog(),
        QStringList({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("psExitCode = 1"),
            QStringLiteral("Succesfully executed") }));

    // The objects are the host's: a script can neither free one nor use one as another kind.
    struct Refused {
        const char *text;
        const char *message;
    };
    // Each script must fail to compile, leaving three log lines whose second holds the compiler's
    // message.
    const Refused refused[] = {
        { "begin Self.Free; end.", "Unknown member 'Free' of TForm" },
        { "var l: TStringList; begin l := psMemoCOMPILER; end.", "Type mismatch: TStringList expected" },
        { "begin Application.ExeName := 'x'; end.", "Left side cannot be assigned to" },
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.text);
        pages.texts[0] = QStringList { QString::fromUtf8(r.text) };
        dialog.setPages(pages);
        dialog.executeTestRun();
        ASSERT_EQ(dialog.compilerLog().size(), 3);
        EXPECT_TRUE(dialog.compilerLog()[1].contains(QString::fromUtf8(r.message)))
            << dialog.compilerLog()[1].toStdString();
    }
}

// ---------------------------------------------------------------------------
// Application options

TEST(AdvancedApp, CheckingNoFpuExceptionsAsksOnceShown)
{
    // The settings folder here is the system's temporary folder.
    AdvancedAppDialog dialog(QDir::tempPath());
    int asked = 0;
    // Stands in for the question box: counts each question, checks its text and always answers no.
    dialog.ask = [&asked](const QString &question) {
        ++asked;
        EXPECT_EQ(question, QStringLiteral("Are You Sure ?"));
        return false;
    };
    auto *box = dialog.findChild<QCheckBox *>(QStringLiteral("cbxDisFpuExc"));
    // FirstShow is still false, so filling the box makes the dialog ask nothing.
    box->click(); // before FirstShow: the opener filling the box asks nothing
    EXPECT_EQ(asked, 0);
    // After two clicks the box is back where it started.
    box->click();
    dialog.FirstShow = true;
    // With FirstShow set, this click asks once; the "no" answer leaves the option off.
    box->click();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(dialog.noFpuExceptions());
}

TEST(LogSetup, ValuesRoundTripAndAMissingTagInfoIsSaid)
{
    QTemporaryDir folder;
    // The folder ends in a slash because the dialog appends file names to it.
    LogSetupDialog dialog(folder.path() + QLatin1Char('/'));
    LogSetupValues values;
    values.debug = true;
    values.logLevel = 7;
    values.logFilter = QStringLiteral("a;b");
    values.logName = folder.filePath(QStringLiteral("rule.log"));
    values.srvLogPrefix = QStringLiteral("Srv");
    // Values go into the dialog's widgets and come back out through Values().
    dialog.setValues(values);
    const LogSetupValues back = dialog.Values();
    EXPECT_TRUE(back.debug);
    EXPECT_EQ(back.logLevel, 7);
    EXPECT_EQ(back.logFilter, QStringLiteral("a;b"));
    EXPECT_EQ(back.logName, values.logName);
    const QString tagInfo = folder.filePath(QStringLiteral("Travesko.Tag.txt"));
    // The file is not there, so the viewer gets the path followed by the " doesn't exists" message
    // instead of the file's text.
    EXPECT_EQ(textFileForViewer(tagInfo), tagInfo + QStringLiteral(" doesn't exists"));
}

// The info texts are shipped beside the program; one in the settings folder
// (which is the program's where that is writable) comes first; with none the
// viewer names the settings folder's file.
TEST(InfoFiles, TheSettingsFolderFirstThenTheShippedCopies)
{
    // Three folders stand for the settings folder, the program's folder and the data folder.
    QTemporaryDir settings;
    QTemporaryDir program;
    QTemporaryDir data;
    const QString settingsDir = settings.path() + QLatin1Char('/');
    const QString name = QStringLiteral("Travesko.Tag.txt");
    // The program's folder is listed before the data folder, so a copy beside the program wins
    // over one in the data folder.
    const QStringList shipped { program.path(), data.path() };
    // With no copy anywhere, the settings folder's path is returned, so the viewer names the file
    // the operator would create there.
    EXPECT_EQ(infoFilePath(settingsDir, name, shipped), settingsDir + name);
    EXPECT_EQ(textFileForViewer(infoFilePath(settingsDir, name, shipped)),
        settingsDir + name + QStringLiteral(" doesn't exists"));
    test::writeFile(data.filePath(name), "from the data folder");
    // Only the data folder has the file, so its path is returned.
    EXPECT_EQ(infoFilePath(settingsDir, name, shipped), data.filePath(name));
    test::writeFile(program.filePath(name), "beside the program");
    // Now the program's folder also has it; it comes first in the shipped list, so its text is
    // shown.
    EXPECT_EQ(textFileForViewer(infoFilePath(settingsDir, name, shipped)), QStringLiteral("beside the program"));
    test::writeFile(settingsDir + name, "the operator's own");
    // A copy in the settings folder wins over both shipped copies.
    EXPECT_EQ(textFileForViewer(infoFilePath(settingsDir, name, shipped)), QStringLiteral("the operator's own"));

    // The shipped texts themselves.
    for (const char *info : { "Travesko.Tag.txt", "Travesko.Psc.txt" }) {
        // The info folder is reached from the help folder through "/../info/".
        const QString text
            = textFileForViewer(QStringLiteral(TRAVESKO_HELP_DIR "/../info/") + QString::fromLatin1(info));
        EXPECT_TRUE(text.startsWith(QStringLiteral("Travesko - "))) << info;
    }
}

TEST(ServerSettings, BindAddressesThatAreNotValidKeepThePreviousOne)
{
    const std::pair<const char *, const char *> cases[] = {
        { "10.0.0.300", "127.0.0.1" },
        { "1.2.3", "127.0.0.1" },
        { " 192.168.1.10 ", "192.168.1.10" },
        { "0.0.0.0", "0.0.0.0" },
    };
    for (const auto &[typed, stored] : cases)
        EXPECT_EQ(
            storedBindAddress(QString::fromLatin1(typed), QStringLiteral("127.0.0.1")), QString::fromLatin1(stored))
            << typed;
}

TEST(ServerSettings, SavedSectionsReadBackAndTheFileIsPrivate)
{
    QTemporaryDir folder;
    ini::IniFile ini(folder.filePath(QStringLiteral("Travesko.ini")));
    GlobalSettings globals;
    HttpValues http;
    http.Enable = true;
    // The spaces around the address and the user name are gone when the section is read back.
    http.IP = QStringLiteral(" 127.0.0.1 ");
    http.Port = 8181;
    http.Username = QStringLiteral(" web ");
    // The body template holds a CR LF line break, so it is stored as a multi-line value.
    globals.httpTemplates().BodyBot.setText(QStringLiteral("<p>one</p>\r\n<p>two</p>"));
    ASSERT_TRUE(saveHttpSettings(ini, http, globals));
    FtpSrvValues ftp;
    ftp.Enable = true;
    ftp.Port = 2121;
    ftp.HomeDir = folder.path();
    ftp.GWrite = false;
    ASSERT_TRUE(saveFtpSrvSettings(ini, ftp));
    // The defaults passed to the readers: the folder with a trailing slash, a program name and the
    // system's temporary folder.
    const GlobalDefaults defaults { folder.path() + QLatin1Char('/'), QStringLiteral("Travesko"), QDir::tempPath() };
    const HttpValues readHttp = readHttpSection(ini, defaults);
    EXPECT_TRUE(readHttp.Enable);
    EXPECT_EQ(readHttp.IP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(readHttp.Port, 8181);
    EXPECT_EQ(readHttp.Username, QStringLiteral("web"));
    // Trimmed before comparing, so only the stored lines are checked, with their CR LF break kept.
    EXPECT_EQ(ini.readMultiLineString(QStringLiteral("Http"), QStringLiteral("BODYBOT")).trimmed(),
        QStringLiteral("<p>one</p>\r\n<p>two</p>"));
    // The FTP section is read under the desktop host policy.
    const FtpSrvValues readFtp = readFtpSrvSection(ini, HostPolicy::desktop(), defaults);
    EXPECT_EQ(readFtp.Port, 2121);
    EXPECT_FALSE(readFtp.GWrite);
    // After saving, only the owning user may read and write the file; no group or other permission
    // remains.
    EXPECT_EQ(QFile::permissions(ini.fileName()),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
}

TEST(HelpPages, EachContextHasItsPageOrTheIndex)
{
    // Only the shipped help folder is searched.
    const QStringList folders { QStringLiteral(TRAVESKO_HELP_DIR) };
    // Each of these contexts has its own page, named "context-" followed by the number.
    for (const int context : { 110, 120, 130, 140, 400 })
        EXPECT_TRUE(
            helpPageFor(context, folders).toLocalFile().endsWith(QStringLiteral("context-%1.html").arg(context)));
    // A context without a page falls back to the index page.
    EXPECT_TRUE(helpPageFor(999, folders).toLocalFile().endsWith(QStringLiteral("index.html")));
    // With no folder that holds the pages, the result is an empty URL.
    EXPECT_TRUE(helpPageFor(110, { QStringLiteral("/nonexistent") }).isEmpty());
}

// ---------------------------------------------------------------------------
// Thread wait, file memory

TEST(ThreadWait, ClosesAtTheFirstTickWithoutAThread)
{
    int ticks = 0;
    // The check returns true on its first three calls, while ticks is 1, 2 and 3, and false on the
    // fourth, when ticks reaches 4.
    ThreadWaitTicker ticker([&ticks] { return ++ticks < 4; });
    EXPECT_FALSE(ticker.Tick());
    EXPECT_FALSE(ticker.Tick());
    EXPECT_FALSE(ticker.Tick());
    // The fourth tick finds no thread and ends the wait.
    EXPECT_TRUE(ticker.Tick());
    EXPECT_TRUE(ticker.noThreadRunning());
    // Progress is 3: the three ticks that found the thread still running.
    EXPECT_EQ(ticker.progress(), 3);
}

TEST(ThreadWait, GivesUpAtTheEndOfTheBarStillSayingWhetherTheThreadRuns)
{
    bool running = true;
    // The thread never stops while running is true.
    ThreadWaitTicker ticker([&running] { return running; });
    for (int tick = 0; tick < ThreadWaitTicker::kMaxTicks; ++tick)
        ASSERT_FALSE(ticker.Tick()) << tick;
    // One tick past kMaxTicks gives up even though the check still says the thread runs.
    EXPECT_TRUE(ticker.Tick());
    EXPECT_FALSE(ticker.noThreadRunning());
    // The user cannot close the window meanwhile.
    ThreadWaitDialog dialog([&running] { return running; });
    dialog.show();
    // Neither reject nor close hides the window while the thread runs.
    dialog.reject();
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    running = false;
    // Ticking by hand after the thread stops closes the window at once, without waiting for a
    // timer.
    dialog.tickNow();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(dialog.noThreadRunning());
}

TEST(FileMemCfg, ValuesRoundTripAndOutOfRangeIsTheFirstItem)
{
    FileMemCfgDialog dialog;
    // The values in order: memory configuration 3, add directory on, lower case off, synchronous
    // 2.
    dialog.setValues({ 3, true, false, 2 });
    const FileMemCfgValues back = dialog.Values();
    EXPECT_EQ(back.fileMemCfg, 3);
    EXPECT_TRUE(back.addDir);
    EXPECT_FALSE(back.lowerCase);
    EXPECT_EQ(back.synchronous, 2);
    // 9 and -1 are outside their choice lists, so both read back as the first item, 0.
    dialog.setValues({ 9, false, true, -1 });
    EXPECT_EQ(dialog.Values().fileMemCfg, 0);
    EXPECT_EQ(dialog.Values().synchronous, 0);
}

TEST(MemoryViews, ShowRowsInEntryOrderAndNeverEdit)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Travesko.Mem1.db3"));
    sqlite3 *db = nullptr;
    // Opening creates the database file.
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    // Two empty tables; the file memory has no destination column. The return code is not checked.
    sqlite3_exec(db,
        "CREATE TABLE tblFileMemory (EntryId DOUBLE NULL, Filename TEXT NULL, Filesize INTEGER NULL, Filedate DOUBLE "
        "NULL);"
        "CREATE TABLE tblDestMemory (EntryId DOUBLE NULL, Filename TEXT NULL, Filesize INTEGER NULL, Filedate DOUBLE "
        "NULL,"
        " Destination TEXT NULL);",
        nullptr, nullptr, nullptr);
    FileMemoryView empty(file);
    EXPECT_EQ(empty.model().rowCount(), 0);
    // Column 2 is "Filedate", so EntryId is not shown as a column: Filename is 0, Filesize 1 and
    // Filedate 2.
    EXPECT_EQ(empty.model().headerData(2, Qt::Horizontal).toString(), QStringLiteral("Filedate"));
    // Rows are inserted with EntryId 3, 1, 2, out of order, so the view's sorting can be seen.
    sqlite3_exec(db,
        "INSERT INTO tblFileMemory VALUES (3, 'c.txt', 3, 1.5), (1, 'a.txt', 1, 1.5), (2, 'b.txt', 2, 1.5);"
        "INSERT INTO tblDestMemory VALUES (1, 'a.txt', 1, 1.5, '/out');",
        nullptr, nullptr, nullptr);
    // The connection is closed before the views open the file.
    sqlite3_close(db);
    FileMemoryView files(file);
    ASSERT_EQ(files.model().rowCount(), 3);
    // Row 0 is "a.txt" with EntryId 1 and row 2 is "c.txt" with EntryId 3: rows follow EntryId,
    // not insertion order.
    EXPECT_EQ(files.model().index(0, 0).data().toString(), QStringLiteral("a.txt"));
    EXPECT_EQ(files.model().index(2, 0).data().toString(), QStringLiteral("c.txt"));
    EXPECT_FALSE(files.model().flags(files.model().index(0, 0)) & Qt::ItemIsEditable);
    DestMemoryView destinations(file);
    // Four columns: the three of the file memory plus Destination at column 3.
    ASSERT_EQ(destinations.model().columnCount(), 4);
    EXPECT_EQ(destinations.model().index(0, 3).data().toString(), QStringLiteral("/out"));
    // A file that is not there is never made.
    FileMemoryView missing(folder.filePath(QStringLiteral("none.db3")));
    // The view of a missing file is empty, and the file is not created.
    EXPECT_EQ(missing.model().rowCount(), 0);
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("none.db3"))));
}

// The stored packed file date reads as a date and time in the user's locale,
// the size with the locale's digit groups; the stored values stay reachable
// and a value that is no date reads as stored.
TEST(MemoryViews, DatesAndSizesReadInTheUsersLocale)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("Travesko.Mem1.db3"));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
    // Filesize and Filedate are integers here, and the second row's date, -5, is not a date.
    sqlite3_exec(db,
        "CREATE TABLE tblFileMemory (EntryId DOUBLE NULL, Filename TEXT NULL, Filesize BIGINT NULL, Filedate BIGINT "
        "NULL);"
        "INSERT INTO tblFileMemory VALUES (1, 'a.txt', 1234567, 1569661008), (2, 'b.txt', 0, -5);",
        nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Keeps the default locale so it can be restored at the end.
    const QLocale before;
    // Set before the view is built, so the view formats its values with the German locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FileMemoryView view(file);
    ASSERT_EQ(view.model().rowCount(), 2);
    // The date and time the first row's stored value is expected to show.
    const QDateTime packed(QDate(2026, 12, 15), QTime(4, 2, 32));
    EXPECT_EQ(view.model().index(0, 2).data().toString(), QLocale().toString(packed, QLocale::ShortFormat));
    // The raw stored value stays reachable through Qt::UserRole.
    EXPECT_EQ(view.model().index(0, 2).data(Qt::UserRole).toLongLong(), 1569661008);
    // Column 1 is the size, grouped with the German separator: 1234567 reads "1.234.567".
    EXPECT_EQ(view.model().index(0, 1).data().toString(), QStringLiteral("1.234.567"));
    // A value that is not a date is shown as stored.
    EXPECT_EQ(view.model().index(1, 2).data().toString(), QStringLiteral("-5"));
    QLocale::setDefault(before);
}

} // namespace
} // namespace travesko::desktop
