// The source page driven through its named controls, against real rules
// loaded from a settings file in a temporary folder: what each control writes
// (read back from the recording writer or from the file itself), the source
// builders, the filter openers, the guards, and that showing writes nothing.

#include "common/paths/locations.h"
#include "desktop/setup/setup_pages.h"
#include "desktop/setup/source_page.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "screenshots.h"
#include "setup_page_fixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include <optional>

namespace travesko::desktop::setup {
namespace {

using test::FakeRuleContext;
using test::RuleHost;
using test::ScriptedUi;

// Two rules whose values the tests rely on: rule 1 reads a plain folder, excludes "*.sha1" while
// VerifyFileSource=1, has a prefix with edge blanks, shows tab 4, runs a command before reading,
// has a one-line exit-code table and proxy type 8 in its FTP section; rule 2 reads an SFTP source
// with a password and shows tab 1. Each value line ends in CR LF.
const QByteArray kTwoRules = "[FrameVidaDi1Common]\r\nDisplayName=First\r\n"
                             "[FrameVidaDi1Input]\r\nReadDir=/data/in\r\nReadExt=*.txt\r\nReadExcl=*.sha1\r\n"
                             "ReadPreFix= pre \r\nTabId=4\r\nBackupSubDirSetup=%IS\r\n"
                             "InputExecute=1\r\nInputExitCodeDestinationSetup=1=2#00#10\r\n"
                             "[FrameVidaDi1Output]\r\nEnaVidaDi=0\r\nVerifyFileSource=1\r\nVerifyFileAlg=0\r\n"
                             "[FrameVidaDi1Ftp]\r\nFtpGetDir=/tmp/ftpget\r\nGetProxyType=8\r\n"
                             "[FrameVidaDi2Common]\r\nDisplayName=Second\r\n"
                             "[FrameVidaDi2Input]\r\nReadDir=[SFTP]anna:pw@sftp.example:22/in\r\nTabId=1\r\n"
                             "[FrameVidaDi2Output]\r\nEnaVidaDi=0\r\n";

// A source page over real rules, with scripted dialogs.
struct PageHost {
    // The loaded rules and the INI file they came from.
    RuleHost rules;
    // `context.rule` is the rule the page acts on; select() moves it.
    FakeRuleContext context;
    ScriptedUi ui;
    // Catches every write in order unless a real INI writer was asked for.
    RecordingSettingsWriter recording;
    std::unique_ptr<IniSettingsWriter> iniWriter;
    // Starts with no hooks set, so a button whose hook a test leaves unset shows the "not yet
    // available" notice.
    SetupDialogs dialogs;
    QWidget window;
    QWidget destination;
    std::unique_ptr<SetupPages> pages;

    // The default loads both rules of kTwoRules; passing true for `realWriter` sends the writes to
    // the INI file so a test can read the file back.
    explicit PageHost(const QByteArray &ini = kTwoRules, int count = 2, bool realWriter = false)
    {
        // The context must point at a rule before the pages are built and before the first
        // showRule.
        rules.load(ini, count);
        context.rule = rules.rules.front().get();
        if (realWriter)
            iniWriter = std::make_unique<IniSettingsWriter>(*rules.ini);
        new QVBoxLayout(&window);
        // The writer is chosen here once: a writer made later would not reach the pages.
        pages = std::make_unique<SetupPages>(
            SetupServices { context, writer(), ui, dialogs }, SetupPageFactories {}, &window, &destination);
        window.resize(900, 700);
        // Showing the first rule fills the controls; showing is meant to write nothing, so
        // `recording` starts empty.
        select(0);
    }
    // The cast gives both arms of the conditional the one type SettingsWriter&.
    SettingsWriter &writer() { return iniWriter ? static_cast<SettingsWriter &>(*iniWriter) : recording; }
    void select(int position)
    {
        // The context changes before showRule, so later writes from the page go to the newly shown
        // rule; at() throws for a position outside the loaded rules.
        context.rule = rules.rules.at(static_cast<std::size_t>(position)).get();
        pages->showRule(*context.rule);
    }
    engine::Rule &rule() { return *context.rule; }
    // Fetches the current snapshot on every call, so a check made after a change sees the new
    // values.
    std::shared_ptr<const engine::RuleSettings> settings() { return context.rule->settings().current(); }
    template <typename T> T *find(const char *name)
    {
        // Searches the whole window, so a control is found on any tab, shown or not.
        T *found = window.findChild<T *>(QString::fromLatin1(name));
        // EXPECT, not ASSERT: the missing name is reported and null returned, and each caller
        // decides whether to stop.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void click(const char *button) { QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton); }
};

// ---------------------------------------------------------------------
// Showing writes nothing

TEST(SourcePage, ShowingEveryRuleAndSwitchingTabsLeavesTheFileUnchanged)
{
    // The real writer is used so both the save count and the file bytes can be compared.
    PageHost host(kTwoRules, 2, true);
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    // The file's bytes before any showing; they must be the same after.
    const QByteArray before = host.rules.iniBytes();
    auto *tabs = host.find<QTabWidget>("pgCtrlInput");
    for (int position : { 0, 1, 0 }) {
        host.context.rule = host.rules.rules.at(static_cast<std::size_t>(position)).get();
        // The flag is set exactly as around a real showing, so the tab switches that follow count
        // as showing and write no TabId.
        host.context.rule->runtime().state().showingInPages = true;
        host.pages->showRule(*host.context.rule);
        for (int tab = 0; tab < tabs->count(); ++tab)
            tabs->setCurrentIndex(tab);
        host.context.rule->runtime().state().showingInPages = false;
        // Lets any queued save run before the next rule is shown.
        QCoreApplication::processEvents();
    }
    // flush() pushes anything still pending to the file before the save count is read.
    ASSERT_TRUE(host.iniWriter->flush().ok());
    EXPECT_EQ(host.iniWriter->saveCount(), 0);
    EXPECT_EQ(host.rules.iniBytes(), before);
}

TEST(SourcePage, ShowingARuleFillsTheControlsAndItsTab)
{
    PageHost host;
    EXPECT_EQ(host.find<QLineEdit>("edtInputInclFileFilter")->text(), QStringLiteral("*.txt"));
    // The reader trims values: a stored prefix has no edge blanks.
    EXPECT_EQ(host.find<QLineEdit>("edtInputPreFixFilter")->text(), QStringLiteral("pre"));
    // TabId=4 in rule 1's Input section selects tab 4 when the rule is shown.
    EXPECT_EQ(host.find<QTabWidget>("pgCtrlInput")->currentIndex(), 4);
    // The help context follows the tab: tab 4 gives 155 and tab 1 gives 152, that is 151 plus the
    // index, which the tab-change test also finds for tabs 5 and 0.
    EXPECT_EQ(host.ui.helpContext, 155);
    host.select(1);
    EXPECT_EQ(host.find<QTabWidget>("pgCtrlInput")->currentIndex(), 1);
    EXPECT_EQ(host.ui.helpContext, 152);
    // The source is shown with its password masked, in the field and its hint.
    auto *source = host.find<QLineEdit>("edtInput");
    // The stored password "pw" has two characters but is shown as five stars, so the mask does not
    // reveal its length.
    EXPECT_EQ(source->text(), QStringLiteral("[SFTP]anna:*****@sftp.example:22/in"));
    EXPECT_EQ(source->toolTip(), source->text());
    // Filling every control while showing wrote nothing.
    EXPECT_TRUE(host.recording.writes().empty());
}

// ---------------------------------------------------------------------
// What each control writes

struct KeyCase {
    const char *control;
    // A bool for check boxes, an int for spin boxes, combo boxes and radio groups, a string for
    // line edits.
    QVariant value; // what the control is set to
    // The single line the recording writer is expected to hold after the change, as section,
    // slash, key, '=', value.
    QString expected; // "section/key=value"
};

TEST(SourcePage, EachControlWritesItsKeyAsTheKeyTableSays)
{
    const QString in = QStringLiteral("FrameVidaDi1Input/");
    const QString out = QStringLiteral("FrameVidaDi1Output/");
    const QString ftp = QStringLiteral("FrameVidaDi1Ftp/");
    // Text fields split into two kinds: ReadExt, ReadInclDir and ReadExclDir are written trimmed,
    // while ReadPreFix, BackupSubDirSetup and InputCommand keep their edge blanks. The
    // verification keys go to the Output section and the FTP ones to the Ftp section, though all
    // the controls are on the source page. Several command controls write under keys unlike their
    // names, such as cbxInputCmdOutputExitCode writing InputNoOutput.
    const std::vector<KeyCase> cases = {
        { "cbxStabilizeFile", true, in + QStringLiteral("Stabilize=1") },
        { "cbxExcludeFileInUse", true, in + QStringLiteral("ExclFileInUse=1") },
        { "cbxIncludeEmptyFiles", true, in + QStringLiteral("EmptyFiles=1") },
        { "edtInputPreFixFilter", QStringLiteral(" ab "), in + QStringLiteral("ReadPreFix= ab ") },
        { "edtInputInclFileFilter", QStringLiteral(" *.doc; *.pdf "), in + QStringLiteral("ReadExt=*.doc; *.pdf") },
        { "cbxIncludeSubDirectories", true, in + QStringLiteral("IncSubDir=1") },
        { "cbxExcludeBaseDirectory", true, in + QStringLiteral("ExclBaseDir=1") },
        { "cbxDeleteEmptyFolders", true, in + QStringLiteral("DelEmptyFolders=1") },
        { "edtInputSubDirScanDepth", 3, in + QStringLiteral("SubDirScanDepth=3") },
        { "edtInputSubDirFilterDepth", 2, in + QStringLiteral("SubDirFilterDepth=2") },
        { "edtInputInclDirFilter", QStringLiteral(" a* "), in + QStringLiteral("ReadInclDir=a*") },
        { "edtInputExclDirFilter", QStringLiteral("tmp "), in + QStringLiteral("ReadExclDir=tmp") },
        { "edtFileMemoryMaxRecords", 2500, in + QStringLiteral("FMMaxRec=2500") },
        { "edtMaxFilesAtOnce", 9, in + QStringLiteral("MaxFilesAtOnce=9") },
        { "edtInputFtpTempDir", QStringLiteral("/var/tmp/x"), ftp + QStringLiteral("FtpGetDir=/var/tmp/x") },
        { "cbxInputFtpAutoCreate", true, ftp + QStringLiteral("CreateFtpTemp=1") },
        // Backup
        { "edtInputBkp", QStringLiteral("/b1;/b2"), in + QStringLiteral("BackupDir=/b1;/b2") },
        { "cbxInputBkpFiles", true, in + QStringLiteral("BackupInput=1") },
        { "cbxInputBkpAutoCreate", true, in + QStringLiteral("CreateBackup=1") },
        { "cbxInputBkpCreateSubDir", true, in + QStringLiteral("BackupSubDir=1") },
        { "edtInputBkpSubDirSetup", QStringLiteral("%IS\\x "), in + QStringLiteral("BackupSubDirSetup=%IS\\x ") },
        { "cbxInputBkpOnlyNewFiles", true, in + QStringLiteral("BackupOnlyNewFiles=1") },
        { "cbxInputBkpNoOutputOnError", true, in + QStringLiteral("BackupNoOutputOnFailure=1") },
        { "cmbxInputBkpOption", 3, in + QStringLiteral("BackupOption=3") },
        { "rgpInputBkpFixOption", 1, in + QStringLiteral("BackupFirstExt=1") },
        { "cbxInputBkpVerifyFile", true, out + QStringLiteral("VerifyBkpFile=1") },
        { "cmbxInputBkpVerifyFileAlg", 9, out + QStringLiteral("VerifyBkpFileAlg=9") },
        { "cbxInputBkpVerifyFileLogCrc", true, out + QStringLiteral("VerifyBkpFileLogCrc=1") },
        { "cbxInputBkpVerifyFileDelOutput", true, out + QStringLiteral("VerifyBkpFileDOF=1") },
        // Command, with the keys stored under other names
        { "cbxInputCmdExecuteBefore", false, in + QStringLiteral("InputExecute=0") },
        { "cbxInputCmdOutputExitCode", true, in + QStringLiteral("InputNoOutput=1") },
        { "edtInputCmdOutputExitCode", 4, in + QStringLiteral("InputNoOutputExitCode=4") },
        { "cbxInputCmdExitCodeDestination", true, in + QStringLiteral("InputExitCodeDestination=1") },
        { "cbxInputCmdExecuteAfterSuccess", true, in + QStringLiteral("InputExecuteAfterSuccess=1") },
        { "cbxInputCmdExecuteAfterError", true, in + QStringLiteral("InputExecuteAfterError=1") },
        { "cbxInputCmdExecuteBeforeBkp", true, in + QStringLiteral("InputExecuteBeforeBkp=1") },
        { "cbxInputCmdBkpOutputExitCode", true, in + QStringLiteral("InputNoBackup=1") },
        { "edtInputCmdBkpOutputExitCode", 5, in + QStringLiteral("InputNoBackupExitCode=5") },
        { "cbxInputCmdExecuteAfterBkpSuccess", true, in + QStringLiteral("InputExecuteAfterBkpSuccess=1") },
        { "cbxInputCmdExecuteAfterBkpError", true, in + QStringLiteral("InputExecuteAfterBkpError=1") },
        { "cbxInputCmdExecuteNoFileAvailable", true, in + QStringLiteral("InputExecuteNoFileAvailable=1") },
        { "cbxInputCmdExecuteFileInUse", true, in + QStringLiteral("InputExecuteFileInUse=1") },
        { "cbxInputCmdExecuteFileExists", true, in + QStringLiteral("InputExecuteFileExists=1") },
        { "edtInputCmd", QStringLiteral("/bin/echo "), in + QStringLiteral("InputCommand=/bin/echo ") },
        { "edtInputCmdParam", QStringLiteral("%FN"), in + QStringLiteral("InputParameters=%FN") },
        { "edtInputCmdDefaultDir", QStringLiteral("/w"), in + QStringLiteral("InputDefaultDir=/w") },
        { "cbxInputCmdWait", true, in + QStringLiteral("InputWait=1") },
        { "cbxInputCmdShowWindow", 2, in + QStringLiteral("InputShowWindow=2") },
    };
    // One host serves every case, so each change lands in the same rule and the checks after the
    // loop see all of them.
    PageHost host;
    for (const KeyCase &c : cases) {
        // Cleared before each case, so the expected list of one line also proves that a control
        // writes exactly one key.
        host.recording.clear();
        auto *control = host.find<QWidget>(c.control);
        ASSERT_NE(control, nullptr);
        // setValue changes the control as a program would; the line is written only through the
        // page's handling of that change.
        ControlBinder::setValue(control, c.value);
        EXPECT_EQ(host.recording.lines(), QStringList { c.expected }) << c.control;
    }
    // The rule holds what was written.
    EXPECT_EQ(host.settings()->ReadIncl, QStringLiteral("*.doc; *.pdf"));
    // The setting is named InputCommandExitCode though its key is InputNoOutputExitCode.
    EXPECT_EQ(host.settings()->InputCommandExitCode, 4);
    EXPECT_TRUE(host.settings()->VerifyBkpFileDOF);
    EXPECT_EQ(host.settings()->FtpGetDir, QStringLiteral("/var/tmp/x"));
}

TEST(SourcePage, TypingIntoAFieldReachesTheFileOncePerEventLoopTurn)
{
    PageHost host(kTwoRules, 2, true);
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    auto *prefix = host.find<QLineEdit>("edtInputPreFixFilter");
    // The clear is the first of four changes to the field.
    prefix->clear();
    QTest::keyClicks(prefix, QStringLiteral("abc"));
    // Turns the event loop until the writer has nothing left to save, so the file is complete
    // before it is read.
    while (host.iniWriter->pending())
        QCoreApplication::processEvents();
    // A new IniFile reads the file from disk, not the writer's memory.
    ini::IniFile reread(host.rules.iniPath());
    EXPECT_EQ(
        reread.readString(QStringLiteral("FrameVidaDi1Input"), QStringLiteral("ReadPreFix")), QStringLiteral("abc"));
    // Four changes (the clear and three keys), fewer saves.
    EXPECT_LE(host.iniWriter->saveCount(), 4);
    EXPECT_GE(host.iniWriter->saveCount(), 1);
}

TEST(SourcePage, TabChangeSetsTheHelpContextAndWritesTabIdOnlyWhenNotShowing)
{
    PageHost host;
    auto *tabs = host.find<QTabWidget>("pgCtrlInput");
    // Not showing: the tab change sets help context 156 (151 plus 5) and writes TabId=5.
    tabs->setCurrentIndex(5);
    EXPECT_EQ(host.ui.helpContext, 156);
    EXPECT_EQ(host.recording.lines(), QStringList { QStringLiteral("FrameVidaDi1Input/TabId=5") });
    host.recording.clear();
    // While the page shows a rule the help context still follows the tab, but no TabId is written.
    host.rule().runtime().state().showingInPages = true;
    tabs->setCurrentIndex(0);
    host.rule().runtime().state().showingInPages = false;
    EXPECT_EQ(host.ui.helpContext, 151);
    EXPECT_TRUE(host.recording.writes().empty());
}

// ---------------------------------------------------------------------
// Choosing a source

TEST(SourcePage, FtpSourceHidesThePasswordWhenAskedAndWritesInOrder)
{
    PageHost host;
    std::optional<FtpEntry> seen;
    FtpEntry answer;
    // The hook remembers what it was given, then answers `answer` but keeps the connection
    // settings it received, so the proxy type read from the rule reaches the stored source.
    host.dialogs.ftp = [&](QWidget *, FtpEntry &entry) {
        seen = entry;
        const FtpConnectionSettings connection = entry.connection;
        entry = answer;
        entry.connection = connection;
        return true;
    };
    answer.host = QStringLiteral("ftp.example");
    answer.port = 2121;
    answer.directory = QStringLiteral("/in");
    answer.userName = QStringLiteral("anna");
    answer.password = QStringLiteral("secret");
    answer.hidePassword = true;
    answer.passive = true;
    host.click("btnAddInputFtp");
    ASSERT_TRUE(seen.has_value());
    // Proxy type 8 comes from GetProxyType=8 in rule 1's Ftp section.
    EXPECT_EQ(seen->connection.proxy.type, 8);
    // A source written as "[FTP]user:password@host:port/directory"; with hiding on, the password
    // part is stored in hidden form, so the plain text must not appear.
    const QString stored = host.settings()->ReadDir;
    EXPECT_TRUE(stored.startsWith(QStringLiteral("[FTP]anna:")));
    EXPECT_FALSE(stored.contains(QStringLiteral("secret")));
    EXPECT_TRUE(stored.endsWith(QStringLiteral("@ftp.example:2121/in")));
    // The hiding flag is written before the source and the passive flag after it, three writes in
    // that order.
    EXPECT_EQ(host.recording.keys(),
        (QStringList { QStringLiteral("GetHidePassword"), QStringLiteral("ReadDir"), QStringLiteral("GetPassive") }));
    EXPECT_TRUE(host.settings()->FtpGetPassive);

    // Opened again: the dialog shows the plain password; switched off, it is stored plain.
    answer.hidePassword = false;
    host.recording.clear();
    host.click("btnAddInputFtp");
    // The dialog receives the password already turned back into plain text, and the hiding box
    // still on as it was saved.
    EXPECT_EQ(seen->password, QStringLiteral("secret"));
    EXPECT_TRUE(seen->hidePassword);
    EXPECT_EQ(host.settings()->ReadDir, QStringLiteral("[FTP]anna:secret@ftp.example:2121/in"));
    // The hiding flag is still the first of the writes.
    EXPECT_EQ(host.recording.lines().first(), QStringLiteral("FrameVidaDi1Ftp/GetHidePassword=0"));
    // The page shows it masked.
    EXPECT_EQ(host.find<QLineEdit>("edtInput")->text(), QStringLiteral("[FTP]anna:*****@ftp.example:2121/in"));
}

TEST(SourcePage, SourceBuilders)
{
    struct Case {
        const char *name;
        // Selects which rule is shown, and with it the section number in the key, rule + 1.
        int rule; // 0: "/data/in", 1: an SFTP source
        std::function<void(SetupDialogs &)> script;
        const char *button;
        // A value means ReadDir becomes exactly that text and one of the writes is that ReadDir
        // line.
        std::optional<QString> source; // nullopt: unchanged and nothing written
    };
    // Each case gives a hook, the button that opens it and the source expected after.
    const std::vector<Case> cases = {
        { "sftp confirmed with the box cleared becomes ftp", 1,
            [](SetupDialogs &d) {
                d.ftp = [](QWidget *, FtpEntry &e) {
                    EXPECT_TRUE(e.sftp);
                    EXPECT_EQ(e.password, QStringLiteral("pw"));
                    e.sftp = false;
                    return true;
                };
            },
            "btnAddInputFtp", QStringLiteral("[FTP]anna:pw@sftp.example:22/in") },
        { "pop3 with delete flag, password plain", 0,
            [](SetupDialogs &d) {
                d.pop3 = [](QWidget *, Pop3Entry &e) {
                    e = { QStringLiteral("mail.example"), 995, QStringLiteral("bob"), QStringLiteral("p:w"), true };
                    return true;
                };
            },
            "btnAddInputPop3", QStringLiteral("[POP3]%HN:mail.example:%PN:995:%UN:bob:%PW:p:w:%DF:-1:%TE") },
        { "pop3 without delete flag", 0,
            [](SetupDialogs &d) {
                d.pop3 = [](QWidget *, Pop3Entry &e) {
                    e = { QStringLiteral("h"), 110, QStringLiteral("u"), QStringLiteral("p"), false };
                    return true;
                };
            },
            "btnAddInputPop3", QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p:%DF:0:%TE") },
        { "pop3 with a login without TLS", 0,
            [](SetupDialogs &d) {
                d.pop3 = [](QWidget *, Pop3Entry &e) {
                    e = { QStringLiteral("h"), 110, QStringLiteral("u"), QStringLiteral("p"), true, true };
                    return true;
                };
            },
            "btnAddInputPop3", QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p:%DF:-1:%TE:%PL:-1") },
        { "removable drives", 0,
            [](SetupDialogs &d) {
                d.removableDrives = [](QWidget *, RemovableDriveEntry &e) {
                    e.removable = true;
                    return true;
                };
            },
            "btnAddInputAuto", QStringLiteral("[AUTO]%DT:Removable:") },
        { "auto without the removable box", 0,
            [](SetupDialogs &d) {
                d.removableDrives = [](QWidget *, RemovableDriveEntry &e) {
                    e.removable = false;
                    return true;
                };
            },
            "btnAddInputAuto", QStringLiteral("[AUTO]") },
        { "folder stored as given, trimmed", 0,
            [](SetupDialogs &d) {
                d.folder = [](QWidget *, FolderEntry &e) {
                    EXPECT_EQ(e.startFolder, QStringLiteral("/data/in"));
                    e.folders = QStringList { QStringLiteral(" /data/new/ ") };
                    return true;
                };
            },
            "btnAddInputWin32", QStringLiteral("/data/new/") },
        { "blank folder keeps the source", 0,
            [](SetupDialogs &d) {
                d.folder = [](QWidget *, FolderEntry &e) {
                    e.folders = QStringList { QStringLiteral("  ") };
                    return true;
                };
            },
            "btnAddInputWin32", std::nullopt },
        { "cancelled ftp dialog writes nothing", 0,
            [](SetupDialogs &d) { d.ftp = [](QWidget *, FtpEntry &) { return false; }; }, "btnAddInputFtp",
            std::nullopt },
        { "cancelled pop3 dialog writes nothing", 0,
            [](SetupDialogs &d) { d.pop3 = [](QWidget *, Pop3Entry &) { return false; }; }, "btnAddInputPop3",
            std::nullopt },
        { "cancelled removable-drive dialog writes nothing", 0,
            [](SetupDialogs &d) { d.removableDrives = [](QWidget *, RemovableDriveEntry &) { return false; }; },
            "btnAddInputAuto", std::nullopt },
        { "an @ in the ftp directory is refused", 0,
            [](SetupDialogs &d) {
                d.ftp = [](QWidget *, FtpEntry &e) {
                    e.host = QStringLiteral("h");
                    e.userName = QStringLiteral("u");
                    e.directory = QStringLiteral("/a@b");
                    return true;
                };
            },
            "btnAddInputFtp", std::nullopt },
    };
    for (const Case &c : cases) {
        // A fresh host per case, so no case sees a write or a hook left by another.
        PageHost host;
        host.select(c.rule);
        const QString before = host.settings()->ReadDir;
        host.recording.clear();
        // The hook is set after select() and after the writes are cleared, just before the click.
        c.script(host.dialogs);
        host.click(c.button);
        if (c.source) {
            EXPECT_EQ(host.settings()->ReadDir, *c.source) << c.name;
            // Only the presence of the ReadDir line is checked, since some builders write more
            // keys as well.
            EXPECT_TRUE(host.recording.lines().contains(
                QStringLiteral("FrameVidaDi%1Input/ReadDir=").arg(c.rule + 1) + *c.source))
                << c.name;
        } else {
            EXPECT_EQ(host.settings()->ReadDir, before) << c.name;
            EXPECT_TRUE(host.recording.writes().empty()) << c.name;
        }
    }
}

TEST(SourcePage, RemovableDriveLimitsAreWrittenAfterTheSourceInTheirOrder)
{
    PageHost host;
    host.dialogs.removableDrives = [](QWidget *, RemovableDriveEntry &e) {
        // The dialog answers removable plus two limits, 100 and 7, and two flags.
        e = { true, false, 100, 7, true };
        return true;
    };
    host.click("btnAddInputAuto");
    // The source comes first, then the larger limit, the smaller limit, and the two flags as 1 and
    // 0.
    EXPECT_EQ(host.recording.lines(),
        (QStringList { QStringLiteral("FrameVidaDi1Input/ReadDir=[AUTO]%DT:Removable:"),
            QStringLiteral("FrameVidaDi1Input/AutoInclDSLargerMB=100"),
            QStringLiteral("FrameVidaDi1Input/AutoInclDSSmallerMB=7"),
            QStringLiteral("FrameVidaDi1Input/AutoInclDSLarger=1"),
            QStringLiteral("FrameVidaDi1Input/AutoInclDSSmaller=0") }));
}

TEST(SourcePage, MissingDialogSaysSoAndWritesNothing)
{
    PageHost host;
    // The POP3 hook was never set.
    host.click("btnAddInputPop3");
    // Exactly one message, and no write: the page reports the dialog as missing and changes
    // nothing.
    ASSERT_EQ(host.ui.messages.size(), 1U);
    EXPECT_TRUE(host.ui.messages.front().text.endsWith(QStringLiteral("not yet available")));
    EXPECT_TRUE(host.recording.writes().empty());
}

// ---------------------------------------------------------------------
// Filters

TEST(SourcePage, FilterOpenersWriteTheirKeysWithTheStoredQuirks)
{
    PageHost host;
    // One hook serves all three size openers, answering smaller=true and a larger limit of 2 MB.
    host.dialogs.sizeFilter = [](QWidget *, SizeFilterEdit &e) {
        e.values.smaller = true;
        e.values.largerMB = 2;
        return true;
    };
    host.click("btnIncSizeFilter");
    // The include opener writes eight keys, with the smaller flag stored under InclFSFFYounger; no
    // InclFSFFSmaller key is among them.
    EXPECT_EQ(host.recording.keys(),
        (QStringList { QStringLiteral("InclFSFFLarger"), QStringLiteral("InclFSFFLargerMB"),
            QStringLiteral("InclFSFFLargerKB"), QStringLiteral("InclFSFFLargerB"), QStringLiteral("InclFSFFYounger"),
            QStringLiteral("InclFSFFSmallerMB"), QStringLiteral("InclFSFFSmallerKB"),
            QStringLiteral("InclFSFFSmallerB") }));
    EXPECT_TRUE(host.recording.lines().contains(QStringLiteral("FrameVidaDi1Input/InclFSFFYounger=1")));
    host.recording.clear();
    host.click("btnExclSizeFilter");
    // The exclude file opener stores the same flag under ExclFSFFSmaller.
    EXPECT_TRUE(host.recording.lines().contains(QStringLiteral("FrameVidaDi1Input/ExclFSFFSmaller=1")));
    host.recording.clear();
    host.click("btnInputExclDirSizeFilter");
    // The folder-size opener stores it under ExclDSDFYounger.
    EXPECT_TRUE(host.recording.lines().contains(QStringLiteral("FrameVidaDi1Input/ExclDSDFYounger=1")));

    // Date kind: fixed at 0 for "[FTP]", free for "[SFTP]" and for folders.
    std::vector<bool> fixed;
    // Records for each date opener whether the kind was fixed, then asks for kind 3.
    host.dialogs.dateFilter = [&fixed](QWidget *, DateFilterEdit &e) {
        fixed.push_back(e.typeFixed);
        e.values.type = 3;
        return true;
    };
    // Changing the settings directly writes nothing, so the writes are cleared only afterwards.
    host.rule().settings().update([](engine::RuleSettings &s) { s.ReadDir = QStringLiteral("[FTP]u:p@h:21/"); });
    host.recording.clear();
    host.click("btnIncDateFilter");
    // With an "[FTP]" source the include file filter forces kind 0, whatever the dialog answers,
    // and writes ten keys.
    EXPECT_TRUE(host.recording.lines().contains(QStringLiteral("FrameVidaDi1Input/InclDTFFType=0")));
    EXPECT_EQ(host.recording.writes().size(), 10U);
    // Opened while the source is still "[FTP]", this folder date filter records its kind as not
    // fixed.
    host.click("btnInputIncDirDateFilter");
    host.rule().settings().update([](engine::RuleSettings &s) { s.ReadDir = QStringLiteral("[SFTP]u:p@h:22/"); });
    host.recording.clear();
    host.click("btnExclDateFilter");
    // With an "[SFTP]" source the dialog's kind 3 is stored.
    EXPECT_TRUE(host.recording.lines().contains(QStringLiteral("FrameVidaDi1Input/ExclDTFFType=3")));
    // Only the first of the three openings had its kind fixed.
    EXPECT_EQ(fixed, (std::vector<bool> { true, false, false }));
}

TEST(SourcePage, MaskOpenersGoThroughTheFieldAndAlwaysWriteTheCheckName)
{
    PageHost host;
    std::vector<MaskListEdit> seen;
    bool save = false;
    // The hook always changes both values; `save` decides whether the page takes them.
    host.dialogs.maskList = [&](QWidget *, MaskListEdit &e) {
        seen.push_back(e);
        e.masks = QStringLiteral("*.pdf");
        e.checkName = QStringLiteral("a.pdf");
        return save;
    };
    host.click("btnIncFileFilter");
    host.click("btnExclFileFilter");
    ASSERT_EQ(seen.size(), 2U);
    // The include dialog gets "*" as its default mask, the exclude dialog none, and each gets its
    // field's current masks.
    EXPECT_EQ(seen[0].defaultMask, QStringLiteral("*"));
    EXPECT_EQ(seen[0].masks, QStringLiteral("*.txt"));
    EXPECT_TRUE(seen[1].defaultMask.isEmpty());
    EXPECT_TRUE(seen[0].debugInfo.endsWith(QStringLiteral(" Setup Include Masks, ")));
    // Cancelled: only the check names, unchanged.
    EXPECT_EQ(host.recording.lines(),
        (QStringList {
            QStringLiteral("FrameVidaDi1Input/InclCheckFile="), QStringLiteral("FrameVidaDi1Input/ExclCheckFile=") }));
    save = true;
    host.recording.clear();
    host.click("btnIncFileFilter");
    // Saved masks are put into the field, and the field's change handling writes ReadExt; the
    // check name follows.
    EXPECT_EQ(host.find<QLineEdit>("edtInputInclFileFilter")->text(), QStringLiteral("*.pdf"));
    EXPECT_EQ(host.recording.lines(),
        (QStringList { QStringLiteral("FrameVidaDi1Input/ReadExt=*.pdf"),
            QStringLiteral("FrameVidaDi1Input/InclCheckFile=a.pdf") }));
    host.recording.clear();
    // The exclude-folder opener writes ReadExclDir and ExclCheckDir in the same order.
    host.click("btnInputExclDirFilter");
    EXPECT_EQ(host.recording.lines(),
        (QStringList { QStringLiteral("FrameVidaDi1Input/ReadExclDir=*.pdf"),
            QStringLiteral("FrameVidaDi1Input/ExclCheckDir=a.pdf") }));
    EXPECT_EQ(host.settings()->ReadExclCheckDir, QStringLiteral("a.pdf"));
}

TEST(SourcePage, ExcludeListMustKeepTheSideFileMaskWhileTheSourceChecksumIsUsed)
{
    PageHost host;
    auto *exclude = host.find<QLineEdit>("edtInputExclFileFilter");
    // Rule 1 has VerifyFileSource=1, so dropping "*.sha1" from the exclude list is refused.
    exclude->setText(QStringLiteral("*.tmp"));
    ASSERT_EQ(host.ui.messages.size(), 1U);
    EXPECT_EQ(host.ui.messages.front().icon, MessageIcon::Error);
    EXPECT_EQ(host.ui.messages.front().text,
        QStringLiteral("You can't remove  *.sha1  from Exclude Filename Filter when \"Verification File as Source "
                       "Checksum (WIN32)\" is enabled."));
    // The field and the rule both fall back to the old list, and nothing is written.
    EXPECT_EQ(exclude->text(), QStringLiteral("*.sha1"));
    EXPECT_EQ(host.settings()->ReadExcl, QStringLiteral("*.sha1"));
    EXPECT_TRUE(host.recording.writes().empty());
    // The mask is matched without regard to case, so "*.SHA1" keeps the list acceptable and it is
    // written.
    exclude->setText(QStringLiteral("*.tmp; *.SHA1"));
    EXPECT_EQ(host.recording.lines(), QStringList { QStringLiteral("FrameVidaDi1Input/ReadExcl=*.tmp; *.SHA1") });
}

// ---------------------------------------------------------------------
// Notices, rename table, file memory, folders

TEST(SourcePage, LockedFilesNoticeComesOncePerRule)
{
    PageHost host;
    auto *locked = host.find<QCheckBox>("cbxExcludeLockedFiles");
    // Three changes give one notice; the notice is remembered per rule.
    locked->setChecked(true);
    locked->setChecked(false);
    locked->setChecked(true);
    ASSERT_EQ(host.ui.messages.size(), 1U);
    EXPECT_TRUE(host.ui.messages.front().text.startsWith(QStringLiteral("Do not copy/move/delete files")));
    // Another rule has not shown the notice yet, so checking the box there shows it a second time.
    host.select(1);
    locked->setChecked(true);
    EXPECT_EQ(host.ui.messages.size(), 2U);
}

TEST(SourcePage, RenameTableNeedsRenamingOnFirst)
{
    PageHost host;
    int opened = 0;
    // Counts openings; the hook cancels but leaves a subject with edge blanks.
    host.dialogs.renameTable = [&opened](QWidget *, RenameTableEdit &e) {
        ++opened;
        e.checkSubject = QStringLiteral("  example.txt ");
        return false;
    };
    // Renaming is off, so the dialog is not opened and a message says why.
    host.click("btnRenameFileFilterSetup");
    EXPECT_EQ(opened, 0);
    ASSERT_EQ(host.ui.messages.size(), 1U);
    EXPECT_EQ(host.ui.messages.front().text, QStringLiteral("Enable Rename Files First.."));
    host.find<QCheckBox>("cbxRenameFiles")->setChecked(true);
    // Clears the write made by checking cbxRenameFiles, leaving only what the dialog causes.
    host.recording.clear();
    host.click("btnRenameFileFilterSetup");
    EXPECT_EQ(opened, 1);
    // Even cancelled, the subject is written, trimmed.
    EXPECT_EQ(
        host.recording.lines(), QStringList { QStringLiteral("FrameVidaDi1Input/RegExCheckSubject=example.txt") });
}

TEST(SourcePage, FileMemoryConfigurationIsWrittenSavedOrNot)
{
    PageHost host;
    bool save = false;
    // The hook always sets {2, true, true, 1}; `save` decides whether that is taken.
    host.dialogs.fileMemoryConfig = [&save](QWidget *, FileMemoryConfig &c) {
        c = { 2, true, true, 1 };
        return save;
    };
    host.click("btnSetupFileMemory");
    // Cancelled, all four keys are still written with the rule's own values: FMConfig=0 shows the
    // hook's 2 was not taken.
    EXPECT_EQ(host.recording.lines(),
        (QStringList { QStringLiteral("FrameVidaDi1Input/FMConfig=0"), QStringLiteral("FrameVidaDi1Input/FMAddDir=0"),
            QStringLiteral("FrameVidaDi1Input/FMLowerCase=0"), QStringLiteral("FrameVidaDi1Input/FMSynchronous=1") }));
    save = true;
    host.recording.clear();
    host.click("btnSetupFileMemory");
    // Saved, the hook's 2 is written first and the synchronous key last.
    EXPECT_EQ(host.recording.lines().first(), QStringLiteral("FrameVidaDi1Input/FMConfig=2"));
    EXPECT_EQ(host.recording.lines().last(), QStringLiteral("FrameVidaDi1Input/FMSynchronous=1"));
}

TEST(SourcePage, OpenFolderActsByTheSourceKind)
{
    PageHost host;
    std::optional<FtpBrowserRequest> browsed;
    // Records an FTP browse request instead of opening a browser.
    host.dialogs.ftpBrowser = [&browsed](QWidget *, const FtpBrowserRequest &r) { browsed = r; };
    auto *open = host.window.findChild<QAction *>(QStringLiteral("OpenFolderID"));
    ASSERT_NE(open, nullptr);
    open->trigger();
    // A plain folder source is opened as a folder through the ui.
    EXPECT_EQ(host.ui.openedFolders, QStringList { QStringLiteral("/data/in") });

    // SFTP, removable-drive and POP3 sources neither open a folder nor start an FTP browse.
    for (const char *source : { "[SFTP]u:p@h:22/", "[AUTO]%DT:Removable:", "[POP3]%HN:h:%PN:110:%TE" }) {
        host.rule().settings().update([source](engine::RuleSettings &s) { s.ReadDir = QString::fromLatin1(source); });
        open->trigger();
    }
    EXPECT_EQ(host.ui.openedFolders.size(), 1);
    EXPECT_FALSE(browsed.has_value());

    // A folder whose path holds a prefix's text is a folder; a mistyped
    // prefix is no folder and no server: nothing opens.
    host.rule().settings().update([](engine::RuleSettings &s) { s.ReadDir = QStringLiteral("/data/[FTP]in"); });
    open->trigger();
    EXPECT_EQ(host.ui.openedFolders.last(), QStringLiteral("/data/[FTP]in"));
    // A leading blank or a lower-case prefix makes the source neither a folder nor an FTP server.
    for (const char *source : { " [FTP]u:p@h:21/in", "[ftp]u:p@h:21/in" }) {
        host.rule().settings().update([source](engine::RuleSettings &s) { s.ReadDir = QString::fromLatin1(source); });
        open->trigger();
    }
    EXPECT_EQ(host.ui.openedFolders.size(), 2);
    EXPECT_FALSE(browsed.has_value());

    host.rule().settings().update([](engine::RuleSettings &s) {
        s.FtpGetHidePassword = true;
        // The stored password is in hidden form, made with the same key the page uses to read it.
        s.ReadDir = QStringLiteral("[FTP]anna:")
            + hideText(QStringLiteral("pw"), QString::fromUtf16(kHiddenPasswordKey)) + QStringLiteral("@h:21/in");
    });
    open->trigger();
    ASSERT_TRUE(browsed.has_value());
    // The browse request takes the connection from the rule's Ftp section, where the proxy type is
    // 8.
    EXPECT_EQ(browsed->connection.proxy.type, 8);
    // The browser gets the plain password and the directory part of the source.
    EXPECT_EQ(browsed->password, QStringLiteral("pw"));
    EXPECT_EQ(browsed->directory, QStringLiteral("/in"));
    // Opening reads settings only.
    EXPECT_TRUE(host.recording.writes().empty());
}

// The same action is on a visible button beside the source and on a keyboard
// shortcut; both stay usable while the rule is enabled (the page locked).
TEST(SourcePage, OpenFolderIsAlsoAButtonAndAShortcut)
{
    PageHost host;
    int browsed = 0;
    host.dialogs.ftpBrowser = [&browsed](QWidget *, const FtpBrowserRequest &) { ++browsed; };
    host.rule().settings().update([](engine::RuleSettings &s) { s.ReadDir = QStringLiteral("[FTP]anna:pw@h:21/in"); });
    // Locks the page as an enabled rule would, yet the open button stays usable.
    host.pages->sourcePage()->setEditing(false);
    auto *button = host.find<QToolButton>("btnOpenInput");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(browsed, 1);

    auto *open = host.find<QAction>("OpenFolderID");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    // The shortcut acts on a shown, active window, so the window is shown before the key sequence
    // is sent.
    host.window.show();
    // A window shortcut needs the active window; made so here rather than by
    // the window system, which the offscreen platform may answer late.
    QApplication::setActiveWindow(&host.window);
    ASSERT_EQ(QApplication::activeWindow(), &host.window);
    // The key sequence opens the browser a second time.
    QTest::keySequence(&host.window, open->shortcut());
    EXPECT_EQ(browsed, 2);
}

// The page asks for the room of the tab it shows, not for that of its
// tallest tab, so a short tab is not stretched below the fold.
TEST(SourcePage, ItsRoomFollowsTheShownTab)
{
    PageHost host;
    auto *tabs = host.find<QTabWidget>("pgCtrlInput");
    ASSERT_NE(tabs, nullptr);
    int tallest = 0;
    // A start value above any height a tab can ask for.
    int shortest = 1 << 20;
    for (int index = 0; index < tabs->count(); ++index) {
        tabs->setCurrentIndex(index);
        for (int other = 0; other < tabs->count(); ++other) {
            // Every tab other than the current one is set to ignore its vertical size, so only the
            // current tab counts.
            EXPECT_EQ(tabs->widget(other)->sizePolicy().verticalPolicy() == QSizePolicy::Ignored, other != index);
        }
        const int height = tabs->minimumSizeHint().height();
        tallest = std::max(tallest, height);
        shortest = std::min(shortest, height);
    }
    // Heights that differ prove the room asked for changes with the shown tab.
    EXPECT_LT(shortest, tallest);
}

// ---------------------------------------------------------------------
// Backup and command

TEST(SourcePage, ExitCodeTableIsStoredWithTheLineBreakCode)
{
    // The real writer is used so the stored form of the table in the file can be checked.
    PageHost host(kTwoRules, 2, true);
    QStringList seen;
    host.dialogs.exitCodes = [&seen](QWidget *, ExitCodeTable &t) {
        // The dialog gets the stored table split into lines; one line in the file gives one line
        // here.
        seen = t.lines;
        t.lines = { QStringLiteral("1=2"), QStringLiteral("3=0") };
        return true;
    };
    host.click("btnInputCmdExitCodeDestination");
    EXPECT_EQ(seen, QStringList { QStringLiteral("1=2") });
    // In memory each line, the last one too, ends with CR LF.
    EXPECT_EQ(host.settings()->InputCommandExitCodeDestinationSetup, QStringLiteral("1=2\r\n3=0\r\n"));
    ASSERT_TRUE(host.iniWriter->flush().ok());
    EXPECT_TRUE(
        host.rules.iniBytes().contains(QStringLiteral("InputExitCodeDestinationSetup=1=2#00#103=0#00#10").toUtf8()));
}

TEST(SourcePage, MastersEnableTheirDependentsOnlyWhileTheRuleMayBeEdited)
{
    PageHost host;
    const std::vector<const char *> before = { "cbxInputCmdOutputExitCode", "edtInputCmdOutputExitCode",
        "cbxInputCmdExitCodeDestination", "btnInputCmdExitCodeDestination" };
    const std::vector<const char *> beforeBackup = { "cbxInputCmdBkpOutputExitCode", "edtInputCmdBkpOutputExitCode" };
    // InputExecute is on in the file, InputExecuteBeforeBkp off.
    for (const char *name : before)
        EXPECT_TRUE(host.find<QWidget>(name)->isEnabled()) << name;
    for (const char *name : beforeBackup)
        EXPECT_FALSE(host.find<QWidget>(name)->isEnabled()) << name;
    // The dependent is checked first to show that switching its master off disables it but keeps
    // its state.
    host.find<QCheckBox>("cbxInputCmdOutputExitCode")->setChecked(true);
    host.find<QCheckBox>("cbxInputCmdExecuteBefore")->setChecked(false);
    for (const char *name : before)
        EXPECT_FALSE(host.find<QWidget>(name)->isEnabled()) << name;
    EXPECT_TRUE(host.find<QCheckBox>("cbxInputCmdOutputExitCode")->isChecked());
    host.find<QCheckBox>("cbxInputCmdExecuteBeforeBkp")->setChecked(true);
    for (const char *name : beforeBackup)
        EXPECT_TRUE(host.find<QWidget>(name)->isEnabled()) << name;

    // Enabled rule: everything locked, masters or not.
    host.rule().settings().setEnabled(true);
    host.pages->updateEditing();
    for (const char *name : { "cbxInputCmdBkpOutputExitCode", "cbxInputCmdExecuteBeforeBkp", "edtInputPreFixFilter",
             "btnAddInputFtp", "edtInput", "btnIncDateFilter" })
        EXPECT_FALSE(host.find<QWidget>(name)->isEnabled()) << name;
    // Switching tabs stays possible.
    EXPECT_TRUE(host.find<QTabWidget>("pgCtrlInput")->isEnabled());
}

TEST(SourcePage, PickersAppendAndTheWorkingFolderMayBeCleared)
{
    PageHost host;
    QStringList picks = { QStringLiteral("%IS"), QStringLiteral("%FN") };
    // Each opening takes the next pick, "%IS" then "%FN".
    host.dialogs.placeholder = [&picks](QWidget *, PlaceholderPick &p) {
        EXPECT_FALSE(p.options.isEmpty());
        p.shortName = picks.takeFirst();
        return true;
    };
    auto *subDir = host.find<QLineEdit>("edtInputBkpSubDirSetup");
    // An empty field makes the first pick stand alone.
    subDir->clear();
    host.click("btnInputBkpSubDirSetup");
    host.click("btnInputBkpSubDirSetup");
    // A second pick is joined to the field's text with a backslash: "%IS" and "%FN" give
    // "%IS\%FN".
    EXPECT_EQ(subDir->text(), QStringLiteral("%IS\\%FN"));
    EXPECT_EQ(host.settings()->BackupSubDirSetup, QStringLiteral("%IS\\%FN"));

    host.dialogs.placeholder = [](QWidget *, PlaceholderPick &p) {
        EXPECT_EQ(p.caption, QStringLiteral(" Command Parameters"));
        p.shortName = QStringLiteral("%FN");
        return true;
    };
    host.find<QLineEdit>("edtInputCmdParam")->setText(QStringLiteral("-v"));
    host.click("btnInputCmdAddCmdParam");
    // Command parameters are appended with no separator: "-v" and "%FN" give "-v%FN".
    EXPECT_EQ(host.settings()->InputCommandParameters, QStringLiteral("-v%FN"));

    bool confirm = false;
    // The working-folder dialog allows an empty answer; the hook answers an empty folder and
    // confirms only when `confirm` is set.
    host.dialogs.folder = [&confirm](QWidget *, FolderEntry &e) {
        EXPECT_TRUE(e.emptyAllowed);
        e.folders = QStringList { QString() };
        return confirm;
    };
    host.find<QLineEdit>("edtInputCmdDefaultDir")->setText(QStringLiteral("/work"));
    host.click("btnInputCmdAddDefaultDir");
    // Cancelled, the folder stays.
    EXPECT_EQ(host.settings()->InputCommandDefaultDir, QStringLiteral("/work"));
    confirm = true;
    host.click("btnInputCmdAddDefaultDir");
    // Confirmed with an empty folder, the working folder is cleared.
    EXPECT_TRUE(host.settings()->InputCommandDefaultDir.isEmpty());
}

TEST(SourcePage, RejectedSubDirectorySetupIsStoredAndShownRed)
{
    PageHost host;
    auto *subDir = host.find<QLineEdit>("edtInputBkpSubDirSetup");
    // The stored setup "%IS" passes the check.
    EXPECT_TRUE(subDir->property("valid").toBool());
    // Rejected text is still stored; the field's "valid" property and its red text mark it.
    subDir->setText(QStringLiteral("%ZZ\\..\\x"));
    EXPECT_FALSE(subDir->property("valid").toBool());
    EXPECT_EQ(subDir->palette().color(QPalette::Text).red(), 0xd0);
    EXPECT_EQ(host.settings()->BackupSubDirSetup, QStringLiteral("%ZZ\\..\\x"));
}

TEST(SourcePage, OpenFolderOfTheBackupFieldOpensEachFolder)
{
    PageHost host;
    // Blank and empty parts between the separators are skipped, so only two folders open.
    host.find<QLineEdit>("edtInputBkp")->setText(QStringLiteral(";/b1; ;/b2;"));
    host.window.findChild<QAction *>(QStringLiteral("OpenBkpFolderID"))->trigger();
    EXPECT_EQ(host.ui.openedFolders, (QStringList { QStringLiteral("/b1"), QStringLiteral("/b2") }));
}

} // namespace
} // namespace travesko::desktop::setup

namespace travesko::desktop::setup {
namespace {

// Every tab laid out at the page's smallest size: no two controls overlap
// and none is narrower than its text needs. With TRAVESKO_SCREENSHOT_DIR
// set, each tab is also saved there as a PNG to be looked at.
TEST(SourcePageLayout, EveryTabFitsItsControlsAtItsSmallestSize)
{
    // Screenshots are taken only when this variable names a folder.
    const QString shots = qEnvironmentVariable("TRAVESKO_SCREENSHOT_DIR");
    if (!shots.isEmpty())
        useDarkPaletteWhenAsked();
    PageHost host;
    auto *tabs = host.find<QTabWidget>("pgCtrlInput");
    host.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
    // The page scrolls inside its panel; its own smallest size is what counts.
    const QSize smallest = host.find<QWidget>("frmSource")->minimumSizeHint() + QSize(24, 24);
    for (const QSize size : { smallest, QSize(1100, 800) }) {
        host.window.resize(size);
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            // Lets the layout of the newly shown tab settle before positions are read.
            QCoreApplication::processEvents();
            QWidget *page = tabs->widget(tab);
            std::vector<QWidget *> controls;
            // Collects the visible buttons, line edits, spin boxes, combo boxes and labels of this
            // tab.
            for (QWidget *w : page->findChildren<QWidget *>()) {
                if (w->isVisible()
                    && (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                        || qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w)
                        || qobject_cast<QLabel *>(w)))
                    controls.push_back(w);
            }
            for (QWidget *w : controls) {
                // Line edits are left out of the width check; every other control must be at least
                // as wide as its smallest size hint.
                if (!qobject_cast<QLineEdit *>(w)) {
                    EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
                }
                // Each rectangle is mapped into the tab's coordinates, so controls nested at
                // different depths are compared in one frame.
                const QRect a(w->mapTo(page, QPoint(0, 0)), w->size());
                for (QWidget *other : controls) {
                    // A control and one that contains it overlap by nature and are skipped.
                    if (other == w || other->isAncestorOf(w) || w->isAncestorOf(other))
                        continue;
                    const QRect b(other->mapTo(page, QPoint(0, 0)), other->size());
                    EXPECT_FALSE(a.intersects(b))
                        << w->objectName().toStdString() << " overlaps " << other->objectName().toStdString();
                }
            }
            // Each file is named by window size and tab index, such as "source-1100x800-tab3.png".
            if (!shots.isEmpty())
                host.window.grab().save(QStringLiteral("%1/source-%2x%3-tab%4.png")
                                            .arg(shots)
                                            .arg(host.window.width())
                                            .arg(host.window.height())
                                            .arg(tab));
        }
    }
}

} // namespace
} // namespace travesko::desktop::setup
