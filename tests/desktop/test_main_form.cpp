// The main window on the offscreen platform: its components by name, the rule
// rows and the focused rule, [MainForm], the language switch, printing, the
// tray and the display timer.

#include "desktop/main_form.h"

#include "desktop/exception_report.h"
#include "desktop/state_colours.h"
#include "desktop/window_placement.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/form_translator.h"
#include "shared_widgets/translations.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>

namespace travesko::desktop {
namespace {

// The folder of the shipped language files, fixed at build time. Deutsch.xml and English.xml are
// loaded from it.
const QString kShippedDir = QStringLiteral(TRAVESKO_LANGUAGE_DIR);

// Each test builds a form on the shipped languages with built-in texts and an exception log in a
// temporary folder. Messages are captured into a list instead of being shown.
class MainFormTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TextRegistry texts;
    ExceptionLog exceptionLog;
    // Read through a lambda on every call, so a test may change it after the form is built.
    bool trayAvailable = false;
    QList<QPair<MessageKind, QString>> messages;
    std::unique_ptr<MainForm> form;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        registerBuiltInTexts(texts);
        exceptionLog.setFileName(dir.filePath(QStringLiteral("Travesko.log")));
        form = makeForm({ kShippedDir });
    }

    // With captureMessages false, showMessage stays unset, as for the unattended run in the
    // missing-language test.
    std::unique_ptr<MainForm> makeForm(const QStringList &languageFolders, bool captureMessages = true)
    {
        MainFormContext context;
        context.texts = &texts;
        context.exceptionLog = &exceptionLog;
        context.languageFolders = languageFolders;
        context.trayAvailable = [this] { return trayAvailable; };
        if (captureMessages)
            context.showMessage = [this](MessageKind kind, const QString &text) { messages.append({ kind, text }); };
        return std::make_unique<MainForm>(context);
    }

    // Looks a child up by object name and records a failure naming it when it is absent. The
    // pointer is returned either way.
    template <typename T> T *child(const char *name) const
    {
        T *found = form->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Each row is "name;image", where the part after ';' is the row's image index.
    void addRows(const QStringList &rows)
    {
        for (const QString &row : rows)
            form->addRuleRow(row);
    }
};

// Checks that each component named in this test exists with its expected type.
TEST_F(MainFormTest, EveryNamedComponentIsThere)
{
    EXPECT_EQ(form->objectName(), QStringLiteral("frmMain"));
    child<QListWidget>("lstbxMovingRule");
    child<QPlainTextEdit>("mmRunTimeLog");
    child<QStatusBar>("sttsbar");
    child<QLabel>("imgRuleStatus");
    child<QLineEdit>("edtMovingRuleShortname");
    child<QCheckBox>("cbxEnableRule");
    child<QComboBox>("cmbxLanguage");
    child<QTabWidget>("pgCtrlTop");
    // Pages are looked up only as QWidget, so any widget kind passes.
    for (const char *page : { "efpSource", "efpDestination", "cplSource", "cplDestination", "tbshtCommon", "tbshtRule",
             "tbshtServer", "tbshtApplication" })
        child<QWidget>(page);
    for (const char *button : { "btnScan", "btnRunMovingRules", "btnRunSelMovingRule", "btnLegend", "btnSource",
             "btnDestination", "btnScanSetup", "btnTimeSchedule", "btnEventManager", "btnPascalScript", "btnLog",
             "btnAdvanced", "btnInfo", "btnCommonTimeSchedule", "btnHelp" })
        child<QPushButton>(button);
    for (const char *menu : { "pmnVidaDi2", "pmnMovingRule", "pmnRTLog", "pmnLegend", "MaximumLines1" })
        child<QMenu>(menu);
    for (const char *action : { "About1", "EXIT1", "SHOW1", "StartStop1", "mniHold", "mniRelease",
             "mniResetErrorStatus", "mniErrorStatusChk", "mniSorted", "mniCopyTo", "SavebeforeExit1", "MaxLines100",
             "MaxLines500", "Print1", "Clear1", "mniLegendTitle" })
        child<QAction>(action);
    child<QSystemTrayIcon>("TrayIcon");
    child<QTimer>("TmrLogUpd");
    child<QTimer>("tmrCyclus");

    // The tray menu in its order; the legend with a picture for every image.
    QStringList tray;
    for (QAction *action : child<QMenu>("pmnVidaDi2")->actions())
        tray << action->objectName();
    // The list is compared in the order the menu holds its actions, not sorted.
    EXPECT_EQ(tray,
        (QStringList { QStringLiteral("About1"), QStringLiteral("EXIT1"), QStringLiteral("SHOW1"),
            QStringLiteral("StartStop1") }));
    const QList<QAction *> legend = child<QMenu>("pmnLegend")->actions();
    // There are eight entries: a title without an icon, then seven actions that must each have an
    // icon.
    ASSERT_EQ(legend.size(), 8);
    EXPECT_EQ(legend.first()->text(), QStringLiteral("Icon Legend:"));
    for (int index = 1; index < legend.size(); ++index)
        EXPECT_FALSE(legend.at(index)->icon().isNull()) << legend.at(index)->objectName().toStdString();
    EXPECT_EQ(child<QTimer>("TmrLogUpd")->interval(), MainForm::kDisplayIntervalMs);
    EXPECT_EQ(form->minimumSize(), QSize(800, 600));
}

TEST_F(MainFormTest, RowsCarryNameAndImage)
{
    // A row's text is split at ';': the name is shown and the number picks the icon.
    addRows({ QStringLiteral("Invoices;3"), QStringLiteral("Scans;4") });
    auto *list = child<QListWidget>("lstbxMovingRule");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Invoices"));
    EXPECT_FALSE(list->item(0)->icon().isNull());
    // Setting the image the row already has returns false. A new image returns true and rewrites
    // the text after ';', and a row out of range returns false.
    EXPECT_FALSE(form->setRuleRowImage(0, 3));
    EXPECT_TRUE(form->setRuleRowImage(0, 21));
    EXPECT_EQ(form->ruleRowText(0), QStringLiteral("Invoices;21"));
    EXPECT_FALSE(form->setRuleRowImage(5, 3));
}

TEST_F(MainFormTest, SelectingShowsTheRuleWithoutWritingBack)
{
    addRows({ QStringLiteral("First;3"), QStringLiteral("Second;4") });
    // Spies on each signal that would write back, so the test can show that only ruleSelected
    // fires.
    QSignalSpy selected(form.get(), &MainForm::ruleSelected);
    QSignalSpy renamed(form.get(), &MainForm::shortNameChanged);
    QSignalSpy switched(form.get(), &MainForm::enableSwitched);
    QSignalSpy saveBeforeExit(form.get(), &MainForm::saveBeforeExitChanged);
    // The handler answers the selection with a RuleView, filling the rule's side of the display.
    QObject::connect(form.get(), &MainForm::ruleSelected, form.get(), [this](int) {
        RuleView view;
        view.ruleId = 7;
        view.enabled = true;
        view.saveRunTimeLog = true;
        view.logMaxCount = 300;
        view.runTimeLog = { QStringLiteral("newest"), QStringLiteral("older") };
        form->showRuleSelection(view);
    });
    // Selecting row 1 shows that rule: its name in the edit field, a status line with its id, its
    // log lines, and the locked state of an enabled rule.
    form->selectRule(1);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(form->selectedRule(), 1);
    // After this selection the help context is 110.
    EXPECT_EQ(form->helpContextId(), 110);
    EXPECT_EQ(child<QLineEdit>("edtMovingRuleShortname")->text(), QStringLiteral("Second"));
    EXPECT_EQ(form->statusText(), QStringLiteral(" Selected Moving Rule : 'Second', RuleId : 7"));
    EXPECT_EQ(form->runTimeLogLines(), (QStringList { QStringLiteral("newest"), QStringLiteral("older") }));
    // logMaxCount 300 shows in the menu title and checks the matching MaxLines300 action.
    EXPECT_EQ(child<QMenu>("MaximumLines1")->title(), QStringLiteral("Maximum Lines 300"));
    EXPECT_TRUE(child<QAction>("MaxLines300")->isChecked());
    EXPECT_TRUE(child<QAction>("SavebeforeExit1")->isChecked());
    // Enabled: the rule's settings are locked, the short name read-only, Execute Rule on.
    EXPECT_TRUE(child<QCheckBox>("cbxEnableRule")->isChecked());
    EXPECT_TRUE(child<QLineEdit>("edtMovingRuleShortname")->isReadOnly());
    EXPECT_TRUE(child<QPushButton>("btnRunSelMovingRule")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("btnScanSetup")->isEnabled());
    EXPECT_FALSE(child<QAction>("SavebeforeExit1")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("btnInfo")->isEnabled());
    // Filling the widgets from the view emits none of the change signals, so showing a rule never
    // writes it back.
    EXPECT_EQ(renamed.count(), 0);
    EXPECT_EQ(switched.count(), 0);
    EXPECT_EQ(saveBeforeExit.count(), 0);
}

// A ';' typed into the short name becomes ',', because ';' ends the name in the row text. The name
// is also cut to 100 characters.
TEST_F(MainFormTest, ShortNameKeepsCommasAndAHundredCharacters)
{
    addRows({ QStringLiteral("Old;22") });
    form->selectRule(0);
    RuleView view; // disabled: the name may be edited
    form->showRuleSelection(view);
    QSignalSpy renamed(form.get(), &MainForm::shortNameChanged);
    auto *edit = child<QLineEdit>("edtMovingRuleShortname");
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("a;b"));
    EXPECT_EQ(edit->text(), QStringLiteral("a,b"));
    EXPECT_EQ(form->ruleRowText(0), QStringLiteral("a,b;22"));
    ASSERT_GE(renamed.count(), 1);
    // Each signal carries the new name as its second argument. No emitted name, even midway
    // through typing, holds a ';'.
    EXPECT_EQ(renamed.last().at(1).toString(), QStringLiteral("a,b"));
    for (const QList<QVariant> &call : renamed)
        EXPECT_FALSE(call.at(1).toString().contains(QLatin1Char(';')));

    // Worked example: 101 z's are cut to 100, and the row keeps its ;22.
    edit->setText(QString(101, QLatin1Char('z')));
    EXPECT_EQ(edit->text(), QString(100, QLatin1Char('z')));
    EXPECT_EQ(form->ruleRowText(0), QString(100, QLatin1Char('z')) + QStringLiteral(";22"));
}

TEST_F(MainFormTest, CommandsGoOutWithTheSelectedRows)
{
    // Commands act on the focused rule plus each other selected row. With focus on row 0 and rows
    // 1 and 3 selected, each command carries 0, 1, 3.
    addRows({ QStringLiteral("A;3"), QStringLiteral("B;3"), QStringLiteral("C;3"), QStringLiteral("D;3") });
    auto *list = child<QListWidget>("lstbxMovingRule");
    form->selectRule(0);
    list->item(1)->setSelected(true);
    list->item(3)->setSelected(true);
    QSignalSpy hold(form.get(), &MainForm::holdRequested);
    QSignalSpy release(form.get(), &MainForm::releaseRequested);
    QSignalSpy reset(form.get(), &MainForm::resetInfoStatusRequested);
    child<QAction>("mniHold")->trigger();
    child<QAction>("mniRelease")->trigger();
    child<QAction>("mniResetErrorStatus")->trigger();
    const QList<int> three = { 0, 1, 3 };
    ASSERT_EQ(hold.count(), 1);
    EXPECT_EQ(hold.first().first().value<QList<int>>(), three);
    EXPECT_EQ(release.first().first().value<QList<int>>(), three);
    EXPECT_EQ(reset.first().first().value<QList<int>>(), three);

    // With three rows the menu checks neither Hold nor Release.
    form->showRuleMenuState(ruleMenuStateOf({ 3, true, false, false, false }));
    EXPECT_FALSE(child<QAction>("mniHold")->isChecked());
    EXPECT_FALSE(child<QAction>("mniRelease")->isChecked());
    EXPECT_FALSE(child<QAction>("mniCopyTo")->isEnabled());

    // Clicking the status picture flips the enable switch.
    QSignalSpy switched(form.get(), &MainForm::enableSwitched);
    // A click on the status picture emits one enableSwitched, carrying true.
    QTest::mouseClick(child<QLabel>("imgRuleStatus"), Qt::LeftButton);
    ASSERT_EQ(switched.count(), 1);
    EXPECT_TRUE(switched.first().first().toBool());
}

TEST_F(MainFormTest, RunTimeLogMenuActsOnlyOutsideReading)
{
    QSignalSpy maxLines(form.get(), &MainForm::maxLinesChanged);
    QSignalSpy cleared(form.get(), &MainForm::clearRunTimeLogRequested);
    // An empty list passed to showRunTimeLog keeps the lines shown. Choosing a maximum emits the
    // count and renames the menu, and Clear emits its signal and empties the view.
    form->showRunTimeLog({ QStringLiteral("one") });
    form->showRunTimeLog({}); // an empty log leaves the view
    EXPECT_EQ(form->runTimeLogLines(), QStringList { QStringLiteral("one") });
    child<QAction>("MaxLines400")->trigger();
    ASSERT_EQ(maxLines.count(), 1);
    EXPECT_EQ(maxLines.first().first().toInt(), 400);
    EXPECT_EQ(child<QMenu>("MaximumLines1")->title(), QStringLiteral("Maximum Lines 400"));
    child<QAction>("Clear1")->trigger();
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_TRUE(form->runTimeLogLines().isEmpty());
}

TEST_F(MainFormTest, PlacementRoundTripThroughMainFormSection)
{
    // A placement saved to [MainForm] by one form is restored by a new form that uses the same
    // settings.
    ini::IniFile settings(dir.filePath(QStringLiteral("Travesko.ini")));
    form->setSettings(&settings);
    // A place on the (offscreen) screen, so fitting it onto the screen keeps it.
    const QRect available = form->screen()->availableGeometry();
    // Width is clamped to 800..810 and height to 600..610, both within the available screen,
    // placed 30 pixels down and centred across. This keeps the rectangle inside the screen, so
    // fitting leaves it exactly as it is.
    const int width = std::max(800, std::min(810, available.width()));
    const int height = std::max(600, std::min(610, available.height() - 30));
    const QRect wanted(available.left() + (available.width() - width) / 2, available.top() + 30, width, height);
    form->setGeometry(wanted);
    form->show();
    ASSERT_TRUE(form->savePlacement().ok());
    EXPECT_EQ(settings.readInteger(QStringLiteral("MainForm"), QStringLiteral("Width"), 0), width);
    // WindowState 0 is stored for a normal window.
    EXPECT_EQ(settings.readInteger(QStringLiteral("MainForm"), QStringLiteral("WindowState"), -1), 0);

    std::unique_ptr<MainForm> again = makeForm({ kShippedDir });
    again->setSettings(&settings);
    again->restorePlacement();
    EXPECT_EQ(again->geometry(), wanted);

    // A maximized window keeps its normal size and comes back maximized.
    ASSERT_TRUE(writeWindowPlacement(settings, QStringLiteral("MainForm"), { wanted, true }).ok());
    EXPECT_EQ(readWindowPlacement(settings, QStringLiteral("MainForm")), (WindowPlacement { wanted, true }));
    std::unique_ptr<MainForm> maximized = makeForm({ kShippedDir });
    maximized->setSettings(&settings);
    maximized->restorePlacement();
    EXPECT_TRUE(maximized->windowState() & Qt::WindowMaximized);
    EXPECT_FALSE(readWindowPlacement(settings, QStringLiteral("Other")).has_value());
}

TEST(WindowPlacement, StoredPlaceIsFittedOntoTheScreen)
{
    // fitIntoScreen keeps a place that lies inside the screen. Otherwise it moves the place back
    // in, shrinks it to the screen, or grows it to the minimum.
    const QRect screen(0, 0, 1280, 1024);
    const QSize minimum(800, 600);
    struct Case {
        const char *what;
        QRect wanted;
        QRect fitted;
    } const cases[] = {
        { "inside", QRect(100, 50, 900, 700), QRect(100, 50, 900, 700) },
        { "on a screen that is gone", QRect(3000, 2000, 900, 700), QRect(380, 324, 900, 700) },
        { "above and left", QRect(-500, -300, 900, 700), QRect(0, 0, 900, 700) },
        { "larger than the screen", QRect(10, 10, 4000, 3000), QRect(0, 0, 1280, 1024) },
        { "smaller than the minimum", QRect(10, 10, 200, 100), QRect(10, 10, 800, 600) },
    };
    // Worked example: a 900x700 window at 3000,2000 is pushed back to 1280-900=380 and
    // 1024-700=324, the bottom-right corner. A window above and left goes to 0,0, and one below
    // the minimum grows to 800x600 at its own corner.
    for (const Case &c : cases)
        EXPECT_EQ(fitIntoScreen(c.wanted, screen, minimum), c.fitted) << c.what;
}

TEST(WindowPlacement, FirstWindowFitsTheAvailableScreen)
{
    // firstWindowGeometry sizes the first window from the available screen and centres it with its
    // frame inside. The frame is 4 left and right, 30 top and 4 bottom.
    const QSize built(1024, 720);
    const QSize minimum(800, 600);
    const QMargins frame(4, 30, 4, 4);
    struct Case {
        const char *what;
        QRect available;
        QRect expected;
    } const cases[] = {
        // Room for both setup pages in German, where the screen has it.
        { "a large screen: roomy, centred within the frame", QRect(0, 0, 1920, 1080), QRect(320, 103, 1280, 900) },
        // 1280 x 1000 pixels at a display scale of 1.5, a panel of 40 pixels.
        { "a 1000-pixel screen at scale 1.5", QRect(0, 0, 853, 640), QRect(4, 30, 845, 606) },
        { "smaller than the minimum", QRect(0, 0, 640, 480), QRect(4, 30, 632, 446) },
        { "a second screen to the right", QRect(1920, 0, 1280, 1000), QRect(1924, 63, 1272, 900) },
        { "1280 x 800 with a panel", QRect(0, 0, 1280, 760), QRect(4, 30, 1272, 726) },
    };
    for (const Case &c : cases) {
        // Worked example, large screen: the client is 1280x900 and with its frame 1288x934, so x =
        // (1920-1288)/2+4 = 320 and y = (1080-934)/2+30 = 103. On a small screen the client takes
        // all the room inside the frame: 853-8=845 by 640-34=606 at 4,30.
        const QRect first = firstWindowGeometry(built, c.available, minimum, frame);
        EXPECT_EQ(first, c.expected) << c.what;
        // Each result lies inside the available area with its frame added, even when that area is
        // below the minimum.
        EXPECT_TRUE(c.available.contains(first.marginsAdded(frame))) << c.what;
    }
    // minimumOnScreen shrinks the minimum to fit a smaller screen and leaves it unchanged on a
    // larger one.
    EXPECT_EQ(minimumOnScreen(minimum, QRect(0, 0, 640, 480)), QSize(640, 480));
    EXPECT_EQ(minimumOnScreen(minimum, QRect(0, 0, 1920, 1080)), minimum);
}

TEST_F(MainFormTest, WithoutAStoredPlaceTheFirstWindowFitsTheScreen)
{
    ini::IniFile settings(dir.filePath(QStringLiteral("Travesko.ini")));
    form->setSettings(&settings);
    // With no stored place, the whole frame fits the offscreen screen and the minimum height is no
    // taller than that screen.
    form->restorePlacement();
    form->show();
    const QRect available = form->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(form->frameGeometry())) << QDebug::toString(form->frameGeometry()).toStdString()
                                                           << " not in " << QDebug::toString(available).toStdString();
    EXPECT_LE(form->minimumHeight(), available.height());
}

TEST_F(MainFormTest, LanguageSwitchTranslatesWindowAndTexts)
{
    ini::IniFile settings(dir.filePath(QStringLiteral("Travesko.ini")));
    form->setSettings(&settings);
    // The caption is set before switching so the test can show that a language switch leaves it
    // alone.
    form->setCaption(QStringLiteral(" Travesko Kargolin v8.11.1.0"));
    // Not scanning, so btnScan shows the start text in each language.
    form->showScanning(false);
    QSignalSpy changed(form.get(), &MainForm::languageChanged);

    // Index 0 is German (Deutsch.xml) and index 1 is English. Each choice updates the texts
    // registry and the widgets, and stores the index under Options/Language.
    form->chooseLanguage(0);
    EXPECT_EQ(texts.Text(QStringLiteral("StopScanTxt")), QStringLiteral("Scannen beenden"));
    EXPECT_EQ(child<QPushButton>("btnScan")->text(), QStringLiteral("Scannen starten"));
    EXPECT_EQ(child<QPushButton>("btnRunMovingRules")->text(), QStringLiteral("Alle Regeln ausführen"));
    EXPECT_EQ(child<QTabWidget>("pgCtrlTop")->tabText(1), QStringLiteral(" Regel-Optionen"));
    // The maximum-lines title keeps its count, 100 here, through the translation.
    EXPECT_EQ(child<QMenu>("MaximumLines1")->title(), QStringLiteral("Maximale Zeilen 100"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral(" Travesko Kargolin v8.11.1.0"));
    EXPECT_EQ(form->LanguageFile(), QDir(kShippedDir).filePath(QStringLiteral("Deutsch.xml")));
    EXPECT_EQ(settings.readInteger(QStringLiteral("Options"), QStringLiteral("Language"), -1), 0);
    ASSERT_EQ(changed.count(), 1);

    form->chooseLanguage(1);
    EXPECT_EQ(texts.Text(QStringLiteral("StopScanTxt")), QStringLiteral("Stop Scanning"));
    EXPECT_EQ(child<QPushButton>("btnScan")->text(), QStringLiteral("Start Scanning"));
    EXPECT_EQ(child<QTabWidget>("pgCtrlTop")->tabText(1), QStringLiteral(" Rule Options"));
    EXPECT_EQ(settings.readInteger(QStringLiteral("Options"), QStringLiteral("Language"), -1), 1);
    // The shipped files load without any error message.
    EXPECT_TRUE(messages.isEmpty());
}

// While a rule is enabled its option buttons are greyed, and their tool tips
// say why, in the chosen language; unlocked they read as before.
TEST_F(MainFormTest, GreyedRuleOptionsSayWhy)
{
    auto *schedule = child<QPushButton>("btnTimeSchedule");
    auto *scan = child<QPushButton>("btnScanSetup");
    const QString scheduleTip = schedule->toolTip();
    // With editing locked, the rule's option buttons are disabled and their tooltips carry a
    // reason. The schedule button keeps its own tip in front of the reason.
    form->setRuleEditing(false);
    EXPECT_FALSE(scan->isEnabled());
    EXPECT_TRUE(scan->toolTip().contains(QStringLiteral("Disable the rule first"))) << qPrintable(scan->toolTip());
    EXPECT_TRUE(schedule->toolTip().startsWith(scheduleTip)) << qPrintable(schedule->toolTip());
    EXPECT_TRUE(schedule->toolTip().contains(QStringLiteral("Disable the rule first")));

    // Switching the language rewrites the reason in German and drops the English one.
    form->chooseLanguage(0);
    EXPECT_TRUE(scan->toolTip().contains(QStringLiteral("Erst die Regel deaktivieren"))) << qPrintable(scan->toolTip());
    EXPECT_FALSE(scan->toolTip().contains(QStringLiteral("Disable the rule first")));
    // Unlocking removes the reason: the scan button's tip is empty again, and the schedule
    // button's tip is back to its original.
    form->setRuleEditing(true);
    EXPECT_TRUE(scan->toolTip().isEmpty()) << qPrintable(scan->toolTip());
    EXPECT_FALSE(schedule->toolTip().contains(QStringLiteral("Erst die Regel")));
    form->chooseLanguage(1);
    EXPECT_EQ(schedule->toolTip(), scheduleTip);
}

// The status bar's page text follows a language switch, back to English too.
TEST_F(MainFormTest, TheStatusBarFollowsTheLanguage)
{
    // Page 2 is the server page, and the status shows that page's text from the registry in the
    // current language.
    child<QTabWidget>("pgCtrlTop")->setCurrentIndex(2);
    const QString english = texts.englishText(QStringLiteral("tabServer"));
    EXPECT_EQ(form->statusText(), english);
    form->chooseLanguage(0);
    EXPECT_NE(form->statusText(), english);
    EXPECT_EQ(form->statusText(), texts.Text(QStringLiteral("tabServer")));
    form->chooseLanguage(1);
    EXPECT_EQ(form->statusText(), english);

    // The selected rule's line too; a "%2" in its name stays as it is.
    addRows({ QStringLiteral("50%2 off;22") });
    form->selectRule(0);
    RuleView view;
    view.ruleId = 9;
    form->showRuleSelection(view);
    const QString selected = QStringLiteral(" Selected Moving Rule : '50%2 off', RuleId : 9");
    EXPECT_EQ(form->statusText(), selected);
    form->chooseLanguage(0);
    EXPECT_EQ(form->statusText(), QStringLiteral(" Gewählte Verschiebe-Regel : '50%2 off', Regelnummer : 9"));
    form->chooseLanguage(1);
    EXPECT_EQ(form->statusText(), selected);
}

// An opened panel gets the room its page asks for, the log keeps a minimum,
// the operator's splitter place is kept in [MainForm] and survives opening
// another panel, and with both panels closed the log takes all the rest.
TEST_F(MainFormTest, SetupPanelsGetTheRoomTheirPagesNeed)
{
    auto *split = child<QSplitter>("splitRight");
    auto *log = child<QPlainTextEdit>("mmRunTimeLog");
    for (const bool destination : { false, true }) {
        // Each panel gets a scroll area holding a page at least 300 pixels high, and both panels
        // start closed.
        QWidget *panel = form->setupPanel(destination);
        auto *scroll = new QScrollArea(panel);
        scroll->setWidgetResizable(true);
        auto *page = new QWidget;
        page->setMinimumHeight(300);
        scroll->setWidget(page);
        panel->layout()->addWidget(scroll);
    }
    child<QPushButton>("btnSource")->setChecked(false);
    child<QPushButton>("btnDestination")->setChecked(false);
    form->resize(1280, 800);
    form->show();
    QApplication::processEvents();
    // The log keeps at least four text lines. While both panels are closed, the upper part is at
    // most as high as its button row.
    const int minimumLog = log->fontMetrics().lineSpacing() * 4;
    const int buttons = child<QWidget>("gbxSetupPages")->minimumSizeHint().height();
    EXPECT_LE(split->sizes().value(0), buttons);

    child<QPushButton>("btnSource")->setChecked(true);
    QApplication::processEvents();
    // Opening the source panel gives the upper part at least the page height plus the buttons.
    EXPECT_GE(split->sizes().value(0), 300 + buttons);
    EXPECT_GE(log->height(), minimumLog);
    child<QPushButton>("btnDestination")->setChecked(true);
    QApplication::processEvents();
    EXPECT_GE(log->height(), minimumLog); // two pages do not fit: the log keeps its lines
    // The panel opened last shows its whole page; the other one gives way.
    const auto pageShown
        = [this](const char *panel) { return child<QWidget>(panel)->findChild<QScrollArea *>()->viewport()->height(); };
    EXPECT_GE(pageShown("cplDestination"), 300);
    // Closing and reopening source makes it the panel opened last, so it now gets the full page.
    child<QPushButton>("btnSource")->setChecked(false);
    child<QPushButton>("btnSource")->setChecked(true);
    QApplication::processEvents();
    EXPECT_GE(pageShown("cplSource"), 300);
    EXPECT_GE(log->height(), minimumLog);

    // The operator's place, from the settings, is kept when a panel opens.
    ini::IniFile settings(dir.filePath(QStringLiteral("Travesko.ini")));
    // A stored SetupHeight of 250 is restored and kept when a panel is opened again.
    ASSERT_TRUE(settings.writeInteger(QStringLiteral("MainForm"), QStringLiteral("SetupHeight"), 250).ok());
    form->setSettings(&settings);
    form->restorePlacement();
    form->resize(1280, 800);
    QApplication::processEvents();
    EXPECT_EQ(split->sizes().value(0), 250);
    child<QPushButton>("btnDestination")->setChecked(false);
    child<QPushButton>("btnDestination")->setChecked(true);
    QApplication::processEvents();
    EXPECT_EQ(split->sizes().value(0), 250);
    // Writing 1 first shows that savePlacement stores the splitter's current height, 250, over it.
    ASSERT_TRUE(settings.writeInteger(QStringLiteral("MainForm"), QStringLiteral("SetupHeight"), 1).ok());
    ASSERT_TRUE(form->savePlacement().ok());
    EXPECT_EQ(settings.readInteger(QStringLiteral("MainForm"), QStringLiteral("SetupHeight"), 0), 250);
}

TEST_F(MainFormTest, ShippedLanguageFilesNameOnlyComponentsOfTheWindow)
{
    // Each entry in the shipped files meant for frmMain must name an existing component, and
    // Translate must apply all of them.
    for (const char *caption : { "English", "Deutsch" }) {
        const Result<LanguageFile> file
            = loadLanguageFile(QDir(kShippedDir).filePath(QString::fromLatin1(caption) + QStringLiteral(".xml")));
        ASSERT_TRUE(file.ok());
        FormTranslator translator(form.get());
        EXPECT_EQ(translator.unknownEntries(file.value()), QStringList()) << caption;
        // The files also carry the remote client's windows and the setup pages' forms
        // ("frmSource" ...); every entry of this one is set.
        const auto own = std::count_if(file.value().components.cbegin(), file.value().components.cend(),
            [&](const LanguageFile::ComponentText &entry) { return entry.form == form->objectName(); });
        EXPECT_GT(own, 0) << caption;
        // Translate returns the number of components it set, which must equal the number of
        // entries for this form.
        EXPECT_EQ(translator.Translate(&file.value()), own) << caption;
        translator.Translate(nullptr);
    }
}

TEST_F(MainFormTest, MissingLanguageFileIsReportedAndChangesNothing)
{
    // A missing language file shows an error naming the full path and leaves the texts in English.
    QTemporaryDir empty;
    form = makeForm({ empty.path() });
    form->chooseLanguage(0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().first, MessageKind::Error);
    EXPECT_EQ(messages.first().second,
        QStringLiteral("Language File %1 not available")
            .arg(QDir(empty.path()).filePath(QStringLiteral("Deutsch.xml"))));
    EXPECT_EQ(texts.Text(QStringLiteral("StopScanTxt")), QStringLiteral("Stop Scanning"));

    // Unattended, the same message goes to the exception log, never to a dialog.
    form = makeForm({ empty.path() }, false);
    form->setUnattended(true);
    form->chooseLanguage(0);
    EXPECT_TRUE(test::readFile(exceptionLog.fileName()).contains("Language File "));
}

TEST_F(MainFormTest, PrintsTheRunTimeLogToPdf)
{
    // Three lines, the last long enough to need breaking, are printed to a PDF whose text is read
    // back with pdftotext.
    const QStringList lines = { QStringLiteral("2024-05-02 10:15:03 Moved invoice-0042.pdf"),
        QStringLiteral("2024-05-02 10:15:01 Scan started"),
        QStringLiteral("A long line ") + QString(60, QLatin1Char('w')) + QStringLiteral(" end") };
    form->showRunTimeLog(lines);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString pdf = dir.filePath(QStringLiteral("log.pdf"));
    printer.setOutputFileName(pdf);
    ASSERT_TRUE(form->printRunTimeLog(printer).ok());

    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), { pdf, QStringLiteral("-") });
    ASSERT_TRUE(pdftotext.waitForFinished(30000)) << "pdftotext (poppler-utils) did not run";
    const QString text = QString::fromUtf8(pdftotext.readAllStandardOutput());
    EXPECT_TRUE(text.contains(lines.at(0))) << text.toStdString();
    EXPECT_TRUE(text.contains(lines.at(1)));
    // Only the end of the long line is looked for, since the line may be split across printed
    // lines.
    EXPECT_TRUE(text.contains(QStringLiteral(" end")));

    form->findChild<QAction *>(QStringLiteral("Clear1"))->trigger();
    // With the log cleared there is nothing to print, and the call fails.
    EXPECT_FALSE(form->printRunTimeLog(printer).ok());
}

TEST_F(MainFormTest, WithoutATrayClosingEndsTheProgramInsteadOfHiding)
{
    trayAvailable = false;
    // The tray is asked for but not available, so the window cannot hide. Minimising keeps it
    // visible, and closing ends the program through exitRequested.
    form->setTrayVisible(true); // MinTray asked for, but the desktop has no tray
    EXPECT_FALSE(form->trayInUse());
    form->showAtStart();
    EXPECT_TRUE(form->isVisible());
    form->showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->isVisible()); // minimized to the task bar, not hidden

    QSignalSpy exit(form.get(), &MainForm::exitRequested);
    form->showNormal();
    form->close();
    // Closing without a tray counts as exactly one exit request.
    EXPECT_EQ(exit.count(), 1);
}

TEST_F(MainFormTest, WithATrayOnlyTheWindowHidesAndTheIconBringsItBack)
{
    // On X11 the tray icon is a top-level widget of its own (an XEmbed tray):
    // a stand-in for it, and every other window shown, must stay shown.
    trayAvailable = true;
    QWidget trayWindow;
    trayWindow.setObjectName(QStringLiteral("trayWindow"));
    trayWindow.show();
    form->setTrayVisible(true);
    auto *tray = child<QSystemTrayIcon>("TrayIcon");
    // The two ways of hiding are run in turn, each starting from a normal window.
    const auto close = [this] { form->close(); };
    const auto minimise = [this] {
        form->showMinimized();
        QCoreApplication::processEvents(); // hidden once the state change is done
    };
    const struct {
        const char *how;
        std::function<void()> hide;
    } ways[] = { { "close", close }, { "minimise", minimise } };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.how);
        form->showNormal();
        // Collects each other top-level window visible before hiding; all of them must still be
        // visible after.
        QWidgetList shown;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window != form.get() && window->isVisible())
                shown << window;
        }
        ASSERT_TRUE(shown.contains(&trayWindow));
        way.hide();
        EXPECT_FALSE(form->isVisible());
        // The tray icon stays visible while the window is hidden.
        EXPECT_TRUE(tray->isVisible());
        for (QWidget *window : shown)
            EXPECT_TRUE(window->isVisible()) << window->metaObject()->className();
        // Activating the tray icon brings the window back, not minimized, and the icon stays.
        emit tray->activated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->isMinimized());
        EXPECT_TRUE(tray->isVisible());
    }
}

TEST_F(MainFormTest, WithATrayClosingHidesAndShowBringsItBack)
{
    trayAvailable = true;
    form->setTrayVisible(true);
    // With a tray, showAtStart leaves the window hidden.
    form->showAtStart();
    EXPECT_FALSE(form->isVisible()); // the tray icon stands in for the window
    form->show();
    QSignalSpy exit(form.get(), &MainForm::exitRequested);
    // Closing only hides the window and emits no exit. SHOW1 shows it again, and EXIT1 emits
    // exitRequested.
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(exit.count(), 0);
    form->findChild<QAction *>(QStringLiteral("SHOW1"))->trigger();
    EXPECT_TRUE(form->isVisible());
    form->findChild<QAction *>(QStringLiteral("EXIT1"))->trigger();
    EXPECT_EQ(exit.count(), 1);
}

TEST_F(MainFormTest, DisplayTimerRunsOnlyWhileShownAndNotMinimized)
{
    // displayRefreshDue comes on display ticks and on restore, but only after setStartupDone.
    QSignalSpy refresh(form.get(), &MainForm::displayRefreshDue);
    form->show();
    EXPECT_TRUE(form->displayTimerActive());
    EXPECT_EQ(refresh.count(), 0); // nothing before start-up is done

    form->setStartupDone();
    form->showMinimized();
    EXPECT_FALSE(form->displayTimerActive());
    // Waits more than two intervals to show that no tick comes while the window is minimized.
    QTest::qWait(MainForm::kDisplayIntervalMs * 2 + 100);
    EXPECT_EQ(refresh.count(), 0); // minimized: no refresh, so no row changes

    form->showNormal();
    EXPECT_EQ(refresh.count(), 1); // restoring refreshes at once
    EXPECT_TRUE(form->displayTimerActive());
    // Waits up to four intervals for a timer tick.
    EXPECT_TRUE(refresh.wait(MainForm::kDisplayIntervalMs * 4));
    form->hide();
    EXPECT_FALSE(form->displayTimerActive());
}

TEST_F(MainFormTest, CycleTimerAndShutdownDisplay)
{
    // An interval of 0 leaves the cycle timer stopped even when it is enabled.
    form->setCycleInterval(0);
    form->setCycleTimerEnabled(true);
    EXPECT_FALSE(form->cycleTimerActive()); // interval 0 means off, not "every loop pass"
    form->setCycleInterval(5000);
    form->setCycleTimerEnabled(true);
    EXPECT_TRUE(form->cycleTimerActive());

    // Starting shutdown stops the cycle timer, disables both run buttons, and sets the scan button
    // and the tray hint to shutdown texts.
    form->showShutdownStarted();
    EXPECT_FALSE(form->cycleTimerActive());
    EXPECT_EQ(child<QPushButton>("btnScan")->text(), QStringLiteral("Exit Scanning"));
    EXPECT_FALSE(child<QPushButton>("btnScan")->isEnabled());
    EXPECT_FALSE(child<QPushButton>("btnRunMovingRules")->isEnabled());
    EXPECT_EQ(form->trayHint(), QStringLiteral("Terminating Threads.."));
    form->showTerminating(QStringLiteral("Invoices"));
    // The thread's name follows the terminating text in the status line.
    EXPECT_EQ(form->statusText(), QStringLiteral(" Terminating Threads.. Invoices"));
    form->showThreadsTerminated();
    EXPECT_EQ(form->statusText(), QStringLiteral(" Threads Terminated"));
}

// WCAG 2 contrast ratio of two colours (1 .. 21).
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: each sRGB channel is linearised, then weighted by its share of perceived
    // brightness.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Worked example: white on black gives (1+0.05)/(0+0.05) = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(MainFormTest, WindowColoursReadOnLightAndDarkAndLeaveDisabledControlsAlone)
{
    // Builds a palette with the given face, text and disabled-text colours for buttons and
    // windows. The disabled colours are set apart so the test can tell them from the state
    // colours.
    const auto makePalette = [](const QColor &face, const QColor &text, const QColor &disabledText) {
        QPalette palette(face);
        palette.setColor(QPalette::Button, face);
        palette.setColor(QPalette::Window, face);
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
        palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
        return palette;
    };
    const struct {
        const char *name;
        QPalette palette;
    } palettes[] = {
        { "light", makePalette(QColor(0xef, 0xef, 0xef), Qt::black, QColor(0xa0, 0xa0, 0xa0)) },
        { "dark", makePalette(QColor(0x35, 0x35, 0x35), Qt::white, QColor(0x7f, 0x7f, 0x7f)) },
    };
    auto *common = child<QPushButton>("btnCommonTimeSchedule");
    auto *rule = child<QPushButton>("btnTimeSchedule");
    auto *runAtStartup = child<QCheckBox>("cbxRunAtStartup");
    const auto readable = [](QWidget *control) {
        const QPalette &p = control->palette();
        return contrast(
            p.color(QPalette::Active, control->foregroundRole()), p.color(QPalette::Active, control->backgroundRole()));
    };
    // Every check runs under both a light and a dark palette.
    for (const auto &look : palettes) {
        SCOPED_TRACE(look.name);
        form->setPalette(look.palette);
        for (const bool open : { true, false }) {
            form->showScheduleStates(open, open);
            // Open schedules show green text and closed ones red. Both differ from the palette's
            // own text and reach at least 4.5 to 1 against the face, the WCAG AA level for normal
            // text.
            const QColor shown = common->palette().color(QPalette::Active, QPalette::ButtonText);
            EXPECT_EQ(open, shown.green() > shown.red()) << "green when open, red when closed";
            EXPECT_NE(shown, look.palette.color(QPalette::ButtonText));
            EXPECT_GE(readable(common), 4.5);
            EXPECT_GE(readable(rule), 4.5);
        }
        // A failed run-at-startup shows red text that stays readable, and success puts the
        // palette's own text colour back.
        form->showRunAtStartupResult(false);
        EXPECT_GT(runAtStartup->palette().color(QPalette::Active, QPalette::WindowText).red(),
            runAtStartup->palette().color(QPalette::Active, QPalette::WindowText).green());
        EXPECT_GE(readable(runAtStartup), 4.5);
        form->showRunAtStartupResult(true);
        EXPECT_EQ(runAtStartup->palette().color(QPalette::Active, QPalette::WindowText),
            look.palette.color(QPalette::WindowText));

        // A disabled control looks disabled, whatever its window's state.
        form->setRuleEditing(false);
        ASSERT_FALSE(rule->isEnabled());
        EXPECT_EQ(rule->palette().color(QPalette::Disabled, QPalette::ButtonText),
            look.palette.color(QPalette::Disabled, QPalette::ButtonText));
        form->setRuleEditing(true);
    }
}

TEST_F(MainFormTest, SortedShowsTheRestartNoticeOnceAndWritesTheKey)
{
    // Each trigger flips Options/Sorted, and the restart notice is shown only once over the two
    // changes.
    ini::IniFile settings(dir.filePath(QStringLiteral("Travesko.ini")));
    form->setSettings(&settings);
    form->setStartupDone();
    QAction *sorted = child<QAction>("mniSorted");
    sorted->trigger();
    EXPECT_TRUE(settings.readBool(QStringLiteral("Options"), QStringLiteral("Sorted"), false));
    sorted->trigger();
    EXPECT_FALSE(settings.readBool(QStringLiteral("Options"), QStringLiteral("Sorted"), true));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().second, QStringLiteral("Requires restart after change (due to threading)"));
}

TEST_F(MainFormTest, PlacesOfLaterDialogsSayNotYetAvailable)
{
    // The scan setup button only puts a notice in the status bar.
    child<QPushButton>("btnScanSetup")->click();
    EXPECT_EQ(form->statusText(), QStringLiteral(" Scan Setup: not yet available"));
}

TEST_F(MainFormTest, DialogCommandsGoOutAsCommands)
{
    // Dialog buttons and actions emit commandRequested with their command, in the order they were
    // clicked.
    QList<WindowCommand> asked;
    QObject::connect(
        form.get(), &MainForm::commandRequested, [&asked](WindowCommand command) { asked.append(command); });
    child<QPushButton>("btnFtpSrvSetup")->click();
    child<QAction>("mniCopyTo")->trigger();
    child<QAction>("About1")->trigger();
    child<QAction>("BasicUserMode1")->trigger();
    child<QPushButton>("btnCommonTimeSchedule")->click();
    child<QPushButton>("btnCommonMailSrvSetup")->click();
    EXPECT_EQ(asked,
        (QList<WindowCommand> { WindowCommand::FtpServerSetup, WindowCommand::CopyTo, WindowCommand::About,
            WindowCommand::BasicUserMode, WindowCommand::CommonTimeSchedule, WindowCommand::CommonMailSetup }));
    // No command leaves a "not yet available" behind.
    EXPECT_FALSE(form->statusText().contains(QStringLiteral("not yet available")));
}

} // namespace
} // namespace travesko::desktop
