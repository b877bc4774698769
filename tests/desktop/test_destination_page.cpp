// The destination page and the FTP option tabs as widgets, offscreen:
// named controls driven with mouse and keys, the settings file read back
// from a temporary folder. Showing a rule leaves the file unchanged; the
// handlers of programmatic changes run as the operator's would.

#include "common/system/global_settings.h"
#include "desktop/setup/settings_writer.h"
#include "desktop/setup_dest/dest_setup_frame.h"
#include "desktop/setup_dest/destination_page.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_snapshot.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"
#include "tests/desktop/destination_setup_fakes.h"
#include "tests/desktop/screenshots.h"
#include "tests/desktop/setup_page_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace travesko::desktop::setup_dest {
namespace {

using namespace Qt::StringLiterals;
using testing::FakeRule;
using testing::Log;
using testing::ScriptedUi;

// Builds the page over a fake rule whose settings are first written to t.ini in a temporary
// folder, so each test starts from a non-empty file. The members are built in declaration order,
// and that order carries dependencies: dir before ini, ini before writer, log before rule and ui,
// and all of them before page, which takes references to rule, writer and ui.
class DestinationPageTest : public ::testing::Test {
protected:
    // Gives the rule a local folder and an FTP entry with a plain password, load balancing on, a
    // bound address whose last octet exceeds 255, tab 3 and a connect timeout of 1234. The first
    // test reads each of these back from the shown page.
    DestinationPageTest()
    {
        // A rule as a settings file holds it.
        rule.edit().OutputDirList = { u"/srv/out"_s, u"[FTP]anna:secret@ftp.example.org:21/in"_s };
        rule.edit().LoadBalancing = true;
        rule.edit().FtpPutBoundIp = u"10.0.0.300"_s;
        rule.edit().OutputTabIndex = 3;
        rule.edit().FtpPutConnectTimeout = 1234;
        // The script store lives in the same temporary folder, and writeRuleGroups writes every
        // group of the rule into the ini and the store before the page exists.
        ini::ScriptStore psc(dir.filePath(u"t.psc"_s));
        EXPECT_TRUE(
            engine::writeRuleGroups(ini, psc, rule.frameName(), engine::CopyGroups::all(), *rule.settings()).ok());
        // The page is sized, shown and exposed before the rule is shown, so isVisible checks later
        // in the tests see the real window state.
        page.resize(760, 520);
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
        show();
    }
    // Wraps showRule in readingFlag, as the program does while loading a rule. The change handlers
    // fired by filling the controls then update the view but write nothing.
    void show()
    {
        rule.readingFlag = true;
        page.showRule();
        rule.readingFlag = false;
    }
    // Records a test failure naming the missing control, but still returns the null pointer to the
    // caller.
    template <typename W> W *child(const QString &name)
    {
        W *widget = page.findChild<W *>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    QString stored(const QString &section, const QString &key)
    {
        EXPECT_TRUE(writer.flush().ok());
        return ini.readString(u"VidaDi1"_s + section, key, u"<none>"_s);
    }
    // Returns an empty array when the file cannot be opened, which is why the first test asserts a
    // non-empty snapshot before comparing.
    QByteArray fileBytes() const
    {
        QFile file(dir.filePath(u"t.ini"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Clicks six pixels in from the left edge at half height rather than at the centre. A check or
    // radio button stretched by its layout has its indicator there.
    void click(const QString &name)
    {
        auto *button = child<QAbstractButton>(name);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

    QTemporaryDir dir;
    ini::IniFile ini { dir.filePath(u"t.ini"_s) };
    Log log;
    FakeRule rule { log };
    setup::IniSettingsWriter writer { ini };
    ScriptedUi ui { log };
    DestinationPage page { rule, writer, ui, makePlaceholderLists().OutputDirSetup };
};

// Switching through every tab and showing the rule again happens with readingFlag set, so neither
// the tab switches nor the refill may store anything. The file must come out byte for byte as the
// constructor wrote it.
TEST_F(DestinationPageTest, ShowingARuleAndSwitchingTabsWritesNothing)
{
    // Snapshot of the file as the constructor left it, taken before anything on the page runs.
    const QByteArray before = fileBytes();
    ASSERT_FALSE(before.isEmpty());
    rule.readingFlag = true;
    auto *tabs = child<QTabWidget>(u"pgCtrlOutput"_s);
    for (int tab = 0; tab < tabs->count(); ++tab)
        tabs->setCurrentIndex(tab);
    page.showRule();
    rule.readingFlag = false;
    // Nothing may be queued either, so the later flush cannot have hidden a write.
    EXPECT_FALSE(writer.pending());
    EXPECT_TRUE(writer.flush().ok());
    EXPECT_EQ(fileBytes(), before);
    // What was shown.
    EXPECT_EQ(ui.helpContext, 163); // the rule's tab, restored by the last show
    EXPECT_TRUE(child<QCheckBox>(u"cbxLoadBalanced"_s)->isChecked());
    auto *list = child<QListWidget>(u"lbxOutputDestination"_s);
    ASSERT_EQ(list->count(), 2);
    // The list shows five asterisks in place of the password, while the stored entry keeps it in
    // plain text.
    EXPECT_EQ(list->item(1)->text(), u"[FTP]anna:*****@ftp.example.org:21/in"_s);
    // The invalid bound address is shown as stored and red.
    auto *bound = child<QLineEdit>(u"edtOutputFtpBoundIP"_s);
    EXPECT_EQ(bound->text(), u"10.0.0.300"_s);
    // The octet 300 makes the address invalid; the field keeps the typed text and only its text
    // colour marks it.
    EXPECT_EQ(bound->palette().color(QPalette::Text), QColor(230, 40, 40));
    // The live client options come from the shown rule.
    EXPECT_EQ(page.ftpOptions().client().settings().connectTimeoutMs, 1234);
}

TEST_F(DestinationPageTest, ClickedSwitchesAndTypedTextsReachTheFile)
{
    // Turning the memory switch on also clears load balancing, which the constructor had set: the
    // switches exclude each other.
    click(u"cbxDestMemory"_s);
    EXPECT_EQ(stored(u"Output"_s, u"DestMem"_s), u"1"_s);
    EXPECT_EQ(stored(u"Output"_s, u"LoadBalancing"_s), u"0"_s);
    EXPECT_FALSE(child<QCheckBox>(u"cbxLoadBalanced"_s)->isChecked());

    auto *tabs = child<QTabWidget>(u"pgCtrlOutput"_s);
    // With readingFlag off, a programmatic tab change stores TabId just as a mouse click on the
    // tab would.
    tabs->setCurrentIndex(6);
    EXPECT_EQ(stored(u"Output"_s, u"TabId"_s), u"6"_s);
    auto *extension = child<QLineEdit>(u"edtCryptoEncExt"_s);
    extension->clear();
    // Typing "..enc" leaves "enc" both in the field and in the file, because leading dots are
    // removed as the text changes.
    QTest::keyClicks(extension, u"..enc"_s);
    EXPECT_EQ(extension->text(), u"enc"_s);
    EXPECT_EQ(stored(u"Output"_s, u"CryptoExtention"_s), u"enc"_s);
    EXPECT_EQ(child<QLineEdit>(u"edtCryptoPassphrase"_s)->echoMode(), QLineEdit::Password);

    // Switches tabs before typing, so the retries field is on the current tab.
    tabs->setCurrentIndex(1);
    auto *retries = child<QSpinBox>(u"edtOutputRetries"_s);
    // Selecting all first makes the typed "7" replace the current value instead of adding a digit
    // to it.
    retries->selectAll();
    QTest::keyClicks(retries, u"7"_s);
    EXPECT_EQ(stored(u"Output"_s, u"Retries"_s), u"7"_s);
}

TEST_F(DestinationPageTest, FtpTabsKeepPassiveWithTheFastPathAndStoreTheBoundAddress)
{
    child<QTabWidget>(u"pgCtrlOutput"_s)->setCurrentIndex(4);
    // Turning the fast path on forces passive transfers on.
    click(u"cbxOutputFtpFastPath"_s);
    auto *passive = child<QCheckBox>(u"cbxOutputFtpPassive"_s);
    EXPECT_TRUE(passive->isChecked());
    // Trying to clear passive while the fast path is on is refused with an error, and the box is
    // put back checked. The stored key and the live client both stay passive.
    click(u"cbxOutputFtpPassive"_s);
    EXPECT_TRUE(log.contains(u"error: Can not use active transfers with NAT fastracking."_s));
    EXPECT_TRUE(passive->isChecked());
    EXPECT_EQ(stored(u"Ftp"_s, u"PutPassive"_s), u"1"_s);
    EXPECT_TRUE(page.ftpOptions().client().passive());

    child<QTabWidget>(u"pgCtrlOutput"_s)->setCurrentIndex(5);
    auto *bound = child<QLineEdit>(u"edtOutputFtpBoundIP"_s);
    // Clearing and typing a valid address turns the text green, the counterpart of the red shown
    // for the constructor's invalid one.
    bound->clear();
    QTest::keyClicks(bound, u"10.0.0.5"_s);
    EXPECT_EQ(stored(u"Ftp"_s, u"PutBoundIP"_s), u"10.0.0.5"_s);
    EXPECT_EQ(bound->palette().color(QPalette::Text), QColor(40, 170, 40));
    auto *buffer = child<QSpinBox>(u"edtOutputFtpReceiveBuffer"_s);
    // A programmatic setValue goes through the same handler as typing and reaches the file.
    buffer->setValue(4096);
    EXPECT_EQ(stored(u"Ftp"_s, u"PutRecvBuffer"_s), u"4096"_s);
    // The put side hides auto-create and resume; the source-side test shows resume visible on the
    // get side.
    EXPECT_FALSE(child<QWidget>(u"cbxOutputFtpAutoCreate"_s)->isVisible());
    EXPECT_FALSE(child<QWidget>(u"cbxOutputFtpResumeData"_s)->isVisible());
    auto *method = child<QComboBox>(u"cbxOutputFtpSecMethod"_s);
    // The method box stays disabled until security type 2 is chosen, which also sets the live
    // client to explicit TLS.
    EXPECT_FALSE(method->isEnabled());
    child<QComboBox>(u"cbxOutputFtpSecType"_s)->setCurrentIndex(2);
    EXPECT_TRUE(method->isEnabled());
    EXPECT_EQ(page.ftpOptions().client().settings().tls, ftp::TlsMode::Explicit);
}

TEST_F(DestinationPageTest, ListButtonsMenuAndRuleFunction)
{
    // The queued folder answer has a trailing slash, and the list entry is stored without it.
    ui.folders.push_back({ u"/srv/new/"_s });
    click(u"btnAddOutputWin32"_s);
    auto *list = child<QListWidget>(u"lbxOutputDestination"_s);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(2)->text(), u"/srv/new"_s);
    ASSERT_TRUE(writer.flush().ok());
    // The stored list keeps the FTP entry's password in plain text, unlike the shown list.
    EXPECT_EQ(engine::readOutputDirList(ini, u"VidaDi1Output"_s),
        (QStringList { u"/srv/out"_s, u"[FTP]anna:secret@ftp.example.org:21/in"_s, u"/srv/new"_s }));

    // The UPOD action moves the current row up by one: the entry at index 2 ends up at index 1.
    list->setCurrentRow(2);
    page.findChild<QAction *>(u"UPOD"_s)->trigger();
    EXPECT_EQ(rule.settings()->OutputDirList.at(1), u"/srv/new"_s);

    // ClearAndSelect leaves only row 0 selected, so delete removes that entry alone. The list goes
    // from three entries to two.
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    click(u"btnDelOutput"_s);
    ASSERT_TRUE(writer.flush().ok());
    EXPECT_EQ(engine::readOutputDirList(ini, u"VidaDi1Output"_s),
        (QStringList { u"/srv/new"_s, u"[FTP]anna:secret@ftp.example.org:21/in"_s }));

    // Rule function 2 is stored under the Input section, hides the destination list and disables
    // tab 7.
    click(u"rgpOutputRuleFunction_2"_s);
    EXPECT_EQ(stored(u"Input"_s, u"VidaDi2Function"_s), u"2"_s);
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(child<QTabWidget>(u"pgCtrlOutput"_s)->isTabEnabled(7));
    // Switching back to function 1 shows the list again with its entries intact; the function
    // change had deleted none.
    click(u"rgpOutputRuleFunction_1"_s);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->count(), 2);
}

TEST_F(DestinationPageTest, EditingOffLocksTheControls)
{
    // Only the editing controls are disabled; the tab widget stays enabled, so every tab can still
    // be looked at.
    page.setEditing(false);
    EXPECT_FALSE(child<QWidget>(u"cbxDestMemory"_s)->isEnabled());
    EXPECT_FALSE(child<QWidget>(u"btnAddOutputWin32"_s)->isEnabled());
    EXPECT_FALSE(child<QWidget>(u"edtOutputFtpBoundIP"_s)->isEnabled());
    EXPECT_FALSE(child<QWidget>(u"edtCryptoEncExt"_s)->isEnabled());
    EXPECT_TRUE(child<QTabWidget>(u"pgCtrlOutput"_s)->isEnabled()); // tabs still browsable
    page.setEditing(true);
    EXPECT_TRUE(child<QWidget>(u"cbxDestMemory"_s)->isEnabled());
}

// On a wide page the number fields and the copy-function box of " Common I"
// (and the number fields of "Common II") keep the width their content needs
// instead of running across the page.
TEST_F(DestinationPageTest, CommonIFieldsAreAsWideAsTheirContent)
{
    // Widens the page well beyond its constructed size. processEvents lets the layout apply before
    // widths are measured.
    page.resize(1400, 700);
    auto *tabs = child<QTabWidget>(u"pgCtrlOutput"_s);
    tabs->setCurrentWidget(child<QWidget>(u"tbshtOutputCommonI"_s));
    QCoreApplication::processEvents();
    for (const QString &name :
        { u"edtOutputRetries"_s, u"edtOutputRetriesTime"_s, u"cmbxCopyFileFunction"_s, u"edtCopyFileBufSize"_s }) {
        const auto *field = child<QWidget>(name);
        // Each field must lie between its minimum hint and its size hint, so the layout neither
        // stretches nor squeezes it.
        EXPECT_LE(field->width(), field->sizeHint().width()) << name.toStdString();
        EXPECT_GE(field->width(), field->minimumSizeHint().width()) << name.toStdString();
    }
    tabs->setCurrentWidget(child<QWidget>(u"tbshtOutputCommonII"_s));
    QCoreApplication::processEvents();
    for (const QString &name : { u"edtOutputLBIRecount"_s, u"edtDestMemoryMaxRecords"_s }) {
        const auto *field = child<QWidget>(name);
        EXPECT_LE(field->width(), field->sizeHint().width()) << name.toStdString();
    }
    // The two retry fields start where the other starts, beside their labels.
    EXPECT_EQ(child<QWidget>(u"edtOutputRetries"_s)->x(), child<QWidget>(u"edtOutputRetriesTime"_s)->x());
    // The copy-function box and the buffer-size field must also start at the same x.
    EXPECT_EQ(child<QWidget>(u"cmbxCopyFileFunction"_s)->x(), child<QWidget>(u"edtCopyFileBufSize"_s)->x());
}

// With TRAVESKO_SCREENSHOT_DIR set, every tab is saved as a PNG for a look
// by eye (under xvfb-run, with QT_SCALE_FACTOR=2, or with
// TRAVESKO_SCREENSHOT_DARK=1 for a dark palette); otherwise skipped.
TEST_F(DestinationPageTest, SavesEachTabForAVisualCheck)
{
    // Skips rather than fails when the environment variable is empty, so ordinary runs take no
    // screenshots.
    const QString folder = qEnvironmentVariable("TRAVESKO_SCREENSHOT_DIR");
    if (folder.isEmpty())
        GTEST_SKIP() << "TRAVESKO_SCREENSHOT_DIR not set";
    // After the palette changes, the rule is shown again so the controls are filled anew under the
    // new palette.
    if (darkScreenshotsAsked()) {
        useDarkPaletteWhenAsked();
        show();
    }
    auto *tabs = child<QTabWidget>(u"pgCtrlOutput"_s);
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        // A short wait lets the new tab paint before the page is grabbed.
        QTest::qWait(50);
        // Files are named destination-0.png, destination-1.png and so on, one per tab index.
        EXPECT_TRUE(page.grab().save(QStringLiteral("%1/destination-%2.png").arg(folder).arg(tab)));
    }
}

// The source side of the same tabs: its names, its keys, its hidden controls.
TEST(FtpOptionsTabsTest, SourceSideNamesAndKeys)
{
    QTemporaryDir dir;
    ini::IniFile ini(dir.filePath(u"t.ini"_s));
    Log log;
    FakeRule rule(log);
    setup::IniSettingsWriter writer(ini);
    ScriptedUi ui(log);
    QWidget tabI;
    QWidget tabII;
    // The get side puts its controls on two bare widgets. Its controls carry Input names, so no
    // Output-named control exists among them.
    FtpOptionsTabs tabs(FtpSide::Get, rule, writer, ui, {}, &tabI, &tabII);
    tabI.show();
    tabII.show();
    EXPECT_EQ(tabI.findChild<QWidget *>(u"cbxOutputFtpPassive"_s), nullptr);
    // The get side hides append and the subdirectory group but shows resume, the reverse of the
    // put side's resume.
    EXPECT_FALSE(tabI.findChild<QWidget *>(u"cbxInputFtpAppendData"_s)->isVisible());
    EXPECT_FALSE(tabI.findChild<QWidget *>(u"grpInputFtpSubdir"_s)->isVisible());
    EXPECT_TRUE(tabI.findChild<QWidget *>(u"cbxInputFtpResumeData"_s)->isVisible());
    // Both programmatic changes reach the writer. The keys differ from the put side's: RecvBuffer
    // has no Put prefix and resume is stored as GetResume.
    tabII.findChild<QSpinBox *>(u"edtInputFtpReceiveBuffer"_s)->setValue(2048);
    tabI.findChild<QCheckBox *>(u"cbxInputFtpResumeData"_s)->setChecked(true);
    ASSERT_TRUE(writer.flush().ok());
    EXPECT_EQ(ini.readString(u"VidaDi1Ftp"_s, u"RecvBuffer"_s), u"2048"_s);
    EXPECT_EQ(ini.readString(u"VidaDi1Ftp"_s, u"GetResume"_s), u"1"_s);
}

// Through the frame: a confirmed "[PS]" destination's script reaches the
// program's script store (the .psc file the rules read), not only the rule.
TEST(DestinationFrame, OutputScriptIsSavedToTheScriptStore)
{
    setup::test::RuleHost host;
    // The host loads exactly one rule, whose settings and frame name the page works on.
    host.load("", 1);
    ASSERT_EQ(host.rules.size(), 1U);
    engine::Rule &rule = *host.rules.front();
    setup::test::FakeRuleContext rules;
    rules.rule = &rule;
    setup::test::ScriptedUi ui;
    setup::RecordingSettingsWriter writer;
    const QStringList script { u"begin"_s, u"  psExitCode := 0;"_s, u"end."_s };
    setup::SetupDialogs dialogs;
    // The script dialog stub fills the edit with the three lines and returns true, so the add
    // counts as confirmed.
    dialogs.script = [&script](QWidget *, setup::ScriptEdit &edit) {
        edit.lines = script;
        return true;
    };
    QWidget slot;
    // The services take the host's script store through a getter, which the page uses to reach the
    // .psc file.
    const auto page = makeDestinationPage(
        setup::SetupServices { rules, writer, ui, dialogs, [&host] { return host.psc.get(); } }, &slot);
    // Editing is switched on explicitly before the click, since the page refuses changes
    // otherwise.
    page->setEditing(true);
    auto *add = slot.findChild<QAbstractButton *>(u"btnAddOutputPsc"_s);
    ASSERT_NE(add, nullptr);
    // A direct click() rather than a mouse event, because the slot widget is never shown.
    add->click();

    EXPECT_EQ(rule.settings().current()->PSCOnOutput, script);
    // Opens the store again from its file name, so the check reads what reached the file and not
    // an in-memory copy.
    const ini::ScriptStore stored(host.psc->File().fileName());
    EXPECT_EQ(stored.readScript(rule.settings().frameName(), ini::ScriptEvent::OnOutput), script);
    EXPECT_TRUE(ui.messages.empty());
}

} // namespace
} // namespace travesko::desktop::setup_dest
