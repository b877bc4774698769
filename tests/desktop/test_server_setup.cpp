// The setup dialogs of the FTP and HTTP servers: the component names, the
// fields locked while a server runs, the address colour, what Save stores,
// and the HTTP templates' Apply, Default and undo on close. With
// TRAVESKO_SCREENSHOT_DIR set, each dialog is also saved as a picture.

#include "common/logs/html_defaults.h"
#include "common/system/global_settings.h"
#include "desktop/server_setup/ftp_server_setup.h"
#include "desktop/server_setup/http_server_setup.h"
#include "tests/desktop/language_coverage.h"
#include "tests/desktop/screenshots.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

namespace travesko {
namespace {

// Copies the template lines out while holding the list's lock, so the comparisons below work on a
// plain QStringList that later edits to the live list cannot change.
QStringList Lines(ThreadStringList &list)
{
    ThreadStringList::Locked locked(list);
    return locked.list();
}

// A control by its component name; fails the test when it is missing.
template <typename T> T *Child(QWidget &dialog, const char *name)
{
    // EXPECT_NE is used instead of ASSERT_NE because gtest's ASSERT macros only work in functions
    // returning void. The control's name is streamed into the failure so it says which one is
    // absent.
    T *child = dialog.findChild<T *>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

void screenshot(QWidget &dialog, const QString &name)
{
    // Without the directory the dialog is never shown, so ordinary runs stay windowless and leave
    // each dialog's visibility as it was.
    if (qEnvironmentVariableIsEmpty("TRAVESKO_SCREENSHOT_DIR"))
        return;
    // Shown first so the widgets are laid out before the picture is taken, then hidden again.
    dialog.show();
    desktop::saveScreenshotWhenAsked(dialog, name);
    dialog.hide();
}

TEST(FtpServerSetup, FieldsLockedWhileOnAndSaveStoresThem)
{
    FtpServerSetupDialog dialog;
    FtpSrvValues values;
    values.HomeDir = QStringLiteral("/srv/ftp");
    // 300 is above 255, so this bound address loads as invalid. The red text checked next depends
    // on it, and so does the fallback checked after store.
    values.IP = QStringLiteral("300.1.1.1");
    dialog.load(values);
    QWidget &ui = dialog;
    EXPECT_EQ(Child<QLineEdit>(ui, "edtFtpSrvBoundIp")->palette().color(QPalette::Text), QColor(230, 40, 40));
    Child<QLineEdit>(ui, "edtFtpSrvBoundIp")->setText(QStringLiteral("0.0.0.0"));
    EXPECT_EQ(Child<QLineEdit>(ui, "edtFtpSrvBoundIp")->palette().color(QPalette::Text), QColor(40, 170, 40));
    EXPECT_EQ(Child<QLineEdit>(ui, "edtFtpSrvGHomeDir")->toolTip(), QStringLiteral("/srv/ftp"));
    // Set by hand before ticking Enable; the toggle then has to flag ReInitFtpSrv.
    dialog.frmInitialized = true;
    Child<QCheckBox>(ui, "cbxFtpSrvEna")->setChecked(true);
    EXPECT_TRUE(dialog.ReInitFtpSrv);
    // With the server switched on, the address, password, home folder button, write box and log
    // button all have to be disabled.
    for (QWidget *field : std::initializer_list<QWidget *> { Child<QLineEdit>(ui, "edtFtpSrvBoundIp"),
             Child<QLineEdit>(ui, "edtFtpSrvGPassword"), Child<QToolButton>(ui, "btnFtpSrvAddGHomeDir"),
             Child<QCheckBox>(ui, "cbxFtpSrvGWrite"), Child<QPushButton>(ui, "btnFtpSrvSetupLog") })
        EXPECT_FALSE(field->isEnabled()) << field->objectName().toStdString();
    screenshot(dialog, QStringLiteral("ftp_server_setup_on"));
    // Unticking Enable has to unlock the fields again, or the edits below would not take.
    Child<QCheckBox>(ui, "cbxFtpSrvEna")->setChecked(false);
    EXPECT_TRUE(Child<QLineEdit>(ui, "edtFtpSrvBoundIp")->isEnabled());
    Child<QLineEdit>(ui, "edtFtpSrvBoundIp")->setText(QStringLiteral(" bogus "));
    // The padded name has to come back from store trimmed to "joe".
    Child<QLineEdit>(ui, "edtFtpSrvGUsername")->setText(QStringLiteral("  joe  "));
    Child<QSpinBox>(ui, "edtFtpSrvBoundPort")->setValue(2121);
    // store receives the values that were loaded, so a field it cannot accept falls back to what
    // the server already had.
    const FtpSrvValues stored = dialog.store(values);
    // A typo keeps the address the server had; it never widens to "0.0.0.0".
    EXPECT_EQ(stored.IP, values.IP);
    EXPECT_EQ(stored.Username, QStringLiteral("joe"));
    EXPECT_EQ(stored.Port, 2121);
    screenshot(dialog, QStringLiteral("ftp_server_setup"));
    // Index 1 is the second tab, so the user page gets its own picture.
    Child<QTabWidget>(ui, "pgctrlFtpSrv")->setCurrentIndex(1);
    screenshot(dialog, QStringLiteral("ftp_server_setup_user"));
}

TEST(FtpServerSetup, OpenerPublishesOnSaveOnly)
{
    GlobalSettings globals;
    // Close runs first, so the global username still holds its "anonymous" default when the Save
    // round begins.
    for (const bool save : { false, true }) {
        // A zero-delay timer fires inside the opener's modal loop, so the dialog is already the
        // active modal widget when the lambda runs.
        QTimer::singleShot(0, [save] {
            auto *dialog = qobject_cast<FtpServerSetupDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            Child<QLineEdit>(*dialog, "edtFtpSrvGUsername")->setText(QStringLiteral("changed"));
            Child<QPushButton>(*dialog, save ? "btnSave" : "btnClose")->click();
        });
        const FtpSetupOutcome outcome = openFtpServerSetup(nullptr, globals);
        EXPECT_EQ(outcome.saved, save);
        // Close leaves the published settings untouched. Save writes the edited name into the
        // global values.
        EXPECT_EQ(globals.values()->FtpSrv.Username, save ? QStringLiteral("changed") : QStringLiteral("anonymous"));
    }
}

TEST(HttpServerSetup, ApplyDefaultAndUndoOnClose)
{
    GlobalSettings globals;
    // The templates start from their defaults, and head keeps that state so the test can show that
    // Apply is undone and that an emptied HEAD returns to it.
    setDefaultHtmlHead(globals.httpTemplates().Head);
    setDefaultHtmlBodyTop(globals.httpTemplates().BodyTop, QStringLiteral("Travesko"), QStringLiteral("Travesko"));
    setDefaultHtmlBodyBot(globals.httpTemplates().BodyBot);
    const QStringList head = Lines(globals.httpTemplates().Head);
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<HttpServerSetupDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QWidget &ui = *dialog;
        // Apply is disabled on the first tab and has to be enabled, along with Default, once the
        // template tab (index 1) is current.
        EXPECT_FALSE(Child<QPushButton>(ui, "btnApply")->isEnabled());
        screenshot(*dialog, QStringLiteral("http_server_setup"));
        Child<QTabWidget>(ui, "pgctrlHttp")->setCurrentIndex(1);
        EXPECT_TRUE(
            Child<QPushButton>(ui, "btnApply")->isEnabled() && Child<QPushButton>(ui, "btnDefault")->isEnabled());
        Child<QPlainTextEdit>(ui, "mmGHead")->setPlainText(QStringLiteral("<title>live</title>"));
        // Apply writes the edited HEAD into the live templates. Closing without Save has to
        // restore them, as checked after the opener returns.
        Child<QPushButton>(ui, "btnApply")->click();
        screenshot(*dialog, QStringLiteral("http_server_setup_head"));
        Child<QPushButton>(ui, "btnClose")->click();
    });
    HttpRuleSetup rule;
    // enaHold is set so the second round can check that the rule's field is loaded into
    // cbxHttpEnaHold.
    rule.enaHold = true;
    HttpSetupOutcome outcome = openHttpServerSetup(
        nullptr, globals, rule, QStringLiteral("Rule 1"), QStringLiteral("Travesko"), QStringLiteral("Travesko"));
    EXPECT_FALSE(outcome.saved);
    EXPECT_EQ(Lines(globals.httpTemplates().Head), head); // Apply undone
    // Saved: the templates stay, an emptied HEAD becomes the default, the rule's fields come back.
    QTimer::singleShot(0, [] {
        auto *dialog = qobject_cast<HttpServerSetupDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        QWidget &ui = *dialog;
        // The caption starts with a space and ends with the rule's name as it was passed to the
        // opener.
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral(" Http Server Setup - Rule : Rule 1"));
        EXPECT_TRUE(Child<QCheckBox>(ui, "cbxHttpEnaHold")->isChecked());
        Child<QCheckBox>(ui, "cbxHttpHideRule")->setChecked(true);
        // A HEAD of only whitespace counts as empty, so the saved HEAD has to equal the default
        // snapshot.
        Child<QPlainTextEdit>(ui, "mmGHead")->setPlainText(QStringLiteral("  "));
        Child<QPlainTextEdit>(ui, "mmGBodyBot")->setPlainText(QStringLiteral("<p>bottom</p>"));
        Child<QCheckBox>(ui, "cbxHttpGDebug")->setChecked(false);
        // click, unlike setChecked, sends the clicked signal a user's click would. Switching the
        // server on locks the bound address, and the outcome has to report reInitServer and
        // Enable.
        Child<QCheckBox>(ui, "cbxHttpServer")->click();
        EXPECT_FALSE(Child<QLineEdit>(ui, "edtHttpBoundIp")->isEnabled());
        Child<QPushButton>(ui, "btnSave")->click();
    });
    outcome = openHttpServerSetup(
        nullptr, globals, rule, QStringLiteral("Rule 1"), QStringLiteral("Travesko"), QStringLiteral("Travesko"));
    // The saved outcome carries the hidden flag from the rule page as well as the server values.
    EXPECT_TRUE(outcome.saved && outcome.reInitServer && outcome.rule.hidden && outcome.values.Enable);
    EXPECT_TRUE(globals.values()->Http.Enable);
    EXPECT_EQ(Lines(globals.httpTemplates().Head), head);
    EXPECT_EQ(Lines(globals.httpTemplates().BodyBot), QStringList { QStringLiteral("<p>bottom</p>") });
    // Unticking cbxHttpGDebug and saving clears the global debug flag.
    EXPECT_FALSE(globals.httpDebugFlag());
}

// Every text of both dialogs, the caption too, is in English.xml as the
// dialog says it, and the German file gives each of them its own text.
TEST(ServerSetupLanguage, EveryTextHasItsEntryInTheEnglishFile)
{
    namespace language = desktop::language_test;
    // Switches to the dark palette only when asked, so the translated pictures can be taken in
    // either look.
    desktop::useDarkPaletteWhenAsked();
    const QString folder = QStringLiteral(TRAVESKO_LANGUAGE_DIR);
    const desktop::LanguageFile english = language::shippedLanguage(folder, QStringLiteral("English"));
    const desktop::LanguageFile german = language::shippedLanguage(folder, QStringLiteral("Deutsch"));
    GlobalSettings globals;
    FtpServerSetupDialog ftp;
    HttpServerSetupDialog http(globals, QStringLiteral("Travesko"), QStringLiteral("Travesko"));
    // The home folder's tool tip is the folder itself.
    const QStringList runTime { QStringLiteral("edtFtpSrvGHomeDir.toolTip") };
    for (QDialog *dialog : std::initializer_list<QDialog *> { &ftp, &http }) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        // An empty string means no differences; runTime names the tool tip the dialog fills in at
        // run time, which English.xml need not match.
        EXPECT_EQ(language::englishFileDifferences(*dialog, english, runTime), std::string());
        const QString caption = dialog->windowTitle();
        const QString save = Child<QPushButton>(*dialog, "btnSave")->text();
        // After the German file is applied, the caption and the Save button have to change, which
        // shows each has a German entry of its own.
        desktop::FormTranslator(dialog).Translate(&german);
        EXPECT_NE(dialog->windowTitle(), caption);
        EXPECT_NE(Child<QPushButton>(*dialog, "btnSave")->text(), save);
        // The longer German tab titles all fit: none hides behind scroll
        // arrows (the last tab's frame may reach a few pixels past the bar).
        dialog->show();
        QApplication::processEvents();
        // Takes the first tab widget found in the dialog. processEvents above lets the show finish
        // laying out the bar before the widths are read.
        const QTabBar *tabs = dialog->findChild<QTabWidget *>()->tabBar();
        // A right edge of up to width + 4 is accepted. Any tab beyond that would need scroll
        // arrows.
        EXPECT_LE(tabs->tabRect(tabs->count() - 1).right(), tabs->width() + 4) << tabs->width();
        language::saveTranslatedScreenshotWhenAsked(*dialog, german, QStringLiteral("de-") + dialog->objectName());
    }
}

// The openers hand the dialog to the host's translation before it is shown,
// and the rule's name joins the HTTP caption after it.
TEST(ServerSetupLanguage, TheOpenersTranslateBeforeShowing)
{
    const desktop::LanguageFile german
        = desktop::language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    // The openers receive this callback and run it on the dialog before showing it.
    const auto translate = [&german](QDialog &dialog) { desktop::FormTranslator(&dialog).Translate(&german); };
    GlobalSettings globals;
    QString caption;
    // Records the caption while the dialog is modal, then closes it so the opener returns.
    const auto closeAndKeepCaption = [&caption] {
        auto *dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        caption = dialog->windowTitle();
        Child<QPushButton>(*dialog, "btnClose")->click();
    };
    // The timer is queued before the opener because the opener blocks until the dialog closes.
    QTimer::singleShot(0, closeAndKeepCaption);
    openFtpServerSetup(nullptr, globals, {}, {}, translate);
    EXPECT_EQ(caption, QStringLiteral(" Travesko - Basis - FTP-Server einrichten"));
    QTimer::singleShot(0, closeAndKeepCaption);
    openHttpServerSetup(nullptr, globals, HttpRuleSetup {}, QStringLiteral("Regel 1"), QStringLiteral("Travesko"),
        QStringLiteral("Travesko"), translate);
    // Only the part before " - Rule : " comes from the German file. The rule name "Regel 1" is
    // appended after translation, as the test's name says.
    EXPECT_EQ(caption, QStringLiteral(" HTTP-Server einrichten - Rule : Regel 1"));
}

} // namespace
} // namespace travesko
