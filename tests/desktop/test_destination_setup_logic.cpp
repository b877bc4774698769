// The destination page's logic against a recording writer: the key each
// control writes, the destination list's storage and commands, the exclusive
// switches, the rule function, the field rules and the refusals.

#include "common/system/global_settings.h"
#include "desktop/setup/settings_writer.h"
#include "desktop/setup_dest/destination_setup_logic.h"
#include "engine/rule/rule_settings_io.h"
#include "platform/ini/ini_file.h"
#include "tests/desktop/destination_setup_fakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace travesko::desktop::setup_dest {
namespace {

using namespace Qt::StringLiterals;

using testing::FakeRule;
using testing::Log;
using testing::RecordingWriter;
using testing::ScriptedUi;
using testing::ViewState;

// setChecked and setText go to ViewState, whose callbacks the fixture wires to the logic, so a
// change made through the view reaches the logic like an operator's edit. The other view calls
// only record into maps keyed by control name. Tests read those maps with a default value, so a
// key never set stays distinguishable from one set false.
class FakeView : public IDestinationView, public ViewState {
public:
    void setChecked(QStringView name, bool on) override { ViewState::setChecked(name, on); }
    void setText(QStringView name, const QString &text) override { ViewState::setText(name, text); }
    void setControlEnabled(QStringView name, bool on) override { enabled.insert(name.toString(), on); }
    void setControlVisible(QStringView name, bool on) override { visible.insert(name.toString(), on); }
    void setTabEnabled(int index, bool on) override { tabEnabled.insert(index, on); }
    void setTextAccepted(QStringView name, bool ok) override { accepted.insert(name.toString(), ok); }
    void showList(const QStringList &list) override { shown = list; }
    void setListHint(const QString &text) override { hint = text; }
    // Returns -1 until a test sets a row, meaning no row has focus.
    int focusedRow() const override { return focused; }
    QList<int> selectedRows() const override { return selected; }

    QStringList shown;
    QString hint;
    int focused = -1;
    QList<int> selected;
};

class DestinationLogicTest : public ::testing::Test {
protected:
    DestinationLogicTest()
    {
        // Wires the view back to the logic. When the logic checks or writes a control through the
        // view, it receives that change again, as it would from a real control.
        view.onCheck = [this](QStringView name, bool on) { logic.checkChanged(name, on); };
        view.onText = [this](QStringView name, const QString &text) { logic.textChanged(name, text); };
    }
    // The list is read from and written to the rule's settings directly, bypassing the writer, so
    // a test sees only the writes the logic itself makes.
    QStringList list() const { return rule.settings()->OutputDirList; }
    void setList(const QStringList &entries) { rule.edit().OutputDirList = entries; }

    Log log;
    FakeRule rule { log };
    RecordingWriter writer { log };
    ScriptedUi ui { log };
    FakeView view;
    DestinationSetupLogic logic { rule, writer, ui, view, makePlaceholderLists().OutputDirSetup };
};

// ---- Keys

struct KeyCase {
    const char *control;
    char kind; // c check, i index, v value, t text
    int number;
    const char *text;
    const char *written;
};

// Text keys are mostly stored verbatim, spaces included, but the include-folder filter is trimmed:
// " a*;b* " is written as "a*;b*". The encryption extension keeps its trailing space.
const KeyCase kKeyCases[] = {
    { "rgpOutputRuleFunction", 'i', 1, "", "VidaDi1Input/VidaDi2Function=1" },
    { "cbxOutputDelExtention", 'c', 1, "", "VidaDi1Output/DelExtention=1" },
    { "cbxOutputAddSecurityPrefix", 'c', 1, "", "VidaDi1Output/SecurityCode=1" },
    { "edtOutputSecurityBaseKey", 'v', 77, "", "VidaDi1Output/SecCodeBaseKey=77" },
    { "edtOutputRetries", 'v', 4, "", "VidaDi1Output/Retries=4" },
    { "edtOutputRetriesTime", 'v', 9, "", "VidaDi1Output/RetriesTime=9" },
    { "rgpOutputfNameCase", 'i', 2, "", "VidaDi1Output/fNameCase=2" },
    { "cbxUseMoveFile", 'c', 1, "", "VidaDi1Input/UseMoveFile=1" },
    { "cmbxCopyFileFunction", 'i', 1, "", "VidaDi1Input/CopyFileFunction=1" },
    { "edtCopyFileBufSize", 'v', 512, "", "VidaDi1Input/CopyFileBufSize=512" },
    { "cbxRestoreFileDate", 'c', 1, "", "VidaDi1Input/RestoreFileDate=1" },
    { "cbxPrefOrderMem", 'c', 1, "", "VidaDi1Output/PrefOrderMem=1" },
    { "edtOutputLBIFilenameFilter", 't', 0, " *.txt ", "VidaDi1Output/LBIFilenameFilter= *.txt " },
    { "edtOutputLBIRecount", 'v', 3, "", "VidaDi1Output/LBIRecount=3" },
    { "cbxClearDestMemAtStartup", 'c', 1, "", "VidaDi1Output/ClearDestMemAtStartup=1" },
    { "cmbxOutputWin32Option", 'i', 8, "", "VidaDi1Output/FailIfExist=8" },
    { "cbxOutputWin32AutoCreate", 'c', 1, "", "VidaDi1Output/CreateDestination=1" },
    { "cbxOutputInclSubDirectories", 'c', 1, "", "VidaDi1Output/IncSubDir=1" },
    { "edtOutputInclDirFilter", 't', 0, " a*;b* ", "VidaDi1Output/WriteInclDir=a*;b*" },
    { "edtCryptoPassphrase", 't', 0, " secret ", "VidaDi1Output/CryptoPassphrase= secret " },
    { "CmbxCryptoCipherAlg", 'i', 15, "", "VidaDi1Output/CryptoCipherAlg=15" },
    { "edtCryptoEncExt", 't', 0, "enc ", "VidaDi1Output/CryptoExtention=enc " },
    { "cmbxOutputFtpVerifyFileAlg", 'i', 3, "", "VidaDi1Output/VerifyFileFtpAlg=3" },
    { "cbxOutputVerifyFileDelOutput", 'c', 1, "", "VidaDi1Output/VerifyFileDOF=1" },
};

// The log is cleared per case, so the writes compared come from that case alone. Each control must
// produce exactly one write, no more.
TEST_F(DestinationLogicTest, EachControlWritesItsKeyInItsSection)
{
    for (const KeyCase &c : kKeyCases) {
        log.clear();
        const QString name = QString::fromLatin1(c.control);
        switch (c.kind) {
        case 'c':
            logic.checkChanged(name, c.number != 0);
            break;
        case 'i':
            logic.indexChanged(name, c.number);
            break;
        case 'v':
            logic.valueChanged(name, c.number);
            break;
        default:
            logic.textChanged(name, QString::fromLatin1(c.text));
        }
        EXPECT_EQ(writer.writes(), QStringList { QString::fromLatin1(c.written) }) << c.control;
    }
}

TEST_F(DestinationLogicTest, NothingIsWrittenWhileTheRuleIsShown)
{
    rule.readingFlag = true;
    rule.edit().VidaDi2Function
        = engine::RuleFunction::Delete; // as the rule holds it: the radio group's index is not taken
    // The handlers below run while readingFlag is set. None may write, yet each still updates the
    // view, as the checks that follow show.
    logic.checkChanged(u"cbxDestMemory", true);
    logic.valueChanged(u"edtOutputRetries", 3);
    logic.textChanged(u"edtOutputWin32SubdirSetup", QStringLiteral("%ZZ"));
    logic.indexChanged(u"rgpOutputRuleFunction", 2);
    // Tab 5 still sets help context 165.
    logic.tabChanged(5);
    logic.saveDestinationList(false);
    EXPECT_TRUE(writer.writes().isEmpty());
    EXPECT_EQ(ui.helpContext, 165); // the tab still sets the help
    // "%ZZ" is rejected: the field is marked not accepted, though nothing is stored.
    EXPECT_FALSE(view.accepted.value(QStringLiteral("edtOutputWin32SubdirSetup"), true)); // and the colour
    // The list is hidden because the rule's own function is Delete, not because of the index 2
    // passed above.
    EXPECT_FALSE(view.visible.value(QStringLiteral("lbxOutputDestination"), true)); // and the function's view
    EXPECT_FALSE(log.contains(QStringLiteral("live: open dest memory")));
}

TEST_F(DestinationLogicTest, NothingChangesWhileTheRuleMayNotBeEdited)
{
    // With the rule not editable, every command below is refused before doing anything.
    rule.editableFlag = false;
    ui.folders.push_back({ QStringLiteral("/srv/out") });
    logic.addLocalFolders();
    logic.checkChanged(u"cbxLoadBalanced", true);
    logic.deleteSelected();
    EXPECT_TRUE(writer.writes().isEmpty());
    // The queued folder answer is still there, so the folder dialog was never opened.
    EXPECT_EQ(ui.folders.size(), 1U); // no dialog opened
}

TEST_F(DestinationLogicTest, TabChangeSetsHelpThenStoresTheTab)
{
    // The help context is set first, then TabId is stored.
    logic.tabChanged(2);
    EXPECT_EQ(ui.helpContext, 162); // Common II shares Common I's help
    EXPECT_EQ(writer.writes(), QStringList { u"VidaDi1Output/TabId=2"_s });
}

// ---- The destination list's storage

QString Entry(int length, QChar fill) { return QString(length, fill); }

// Writes the list through the same writeRuleKey path the logic uses. The ASSERT inside this void
// helper ends only the helper, not the calling test.
void Store(setup::SettingsWriter &writer, const QStringList &list)
{
    engine::RuleSettings settings;
    settings.OutputDirList = list;
    ASSERT_TRUE(setup::writeRuleKey(writer, u"VidaDi1"_s, settings, engine::RuleSection::Output, u"WriteDirList").ok());
}

TEST(DestinationListStore, ChunksAtTheLengthLimit)
{
    Log log;
    RecordingWriter writer(log);
    // 2 entries: text form (entry + CR LF each) of exactly 2048.
    const QStringList exact { Entry(1022, u'a'), Entry(1022, u'b') };
    Store(writer, exact);
    // Two entries of 1022 characters each, plus CR LF, come to exactly 2048, which still fits a
    // single value. Cnt 0 marks this single-value form, with ';' after every entry including the
    // last.
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDirListCnt"_s), u"0"_s);
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDirList"_s), exact.join(u';') + u';');

    // One character more: chunks, each ending with u";"_s, nothing lost.
    const QStringList longer { Entry(1023, u'a'), Entry(1022, u'b') };
    Store(writer, longer);
    // 1023 + 2 + 1022 + 2 = 2049, one over the limit, switches to chunked form. Here Cnt 1 holds
    // the whole list in WriteDirList1.
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDirListCnt"_s), u"1"_s);
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDirList1"_s), longer.join(u';') + u';');

    // An entry longer than a chunk gets one of its own.
    const QStringList huge { QStringLiteral("x"), Entry(2100, u'h'), QStringLiteral("y") };
    Store(writer, huge);
    // "x", the 2100-character entry and "y" give three chunks, the long entry alone in the second.
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDirListCnt"_s), u"3"_s);
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDirList2"_s), Entry(2100, u'h') + u';');
    EXPECT_TRUE(writer.values.value(u"VidaDi1Output/WriteDirList3"_s).endsWith(u';'));

    // Back to one value: the chunks go.
    Store(writer, { QStringLiteral("/out") });
    // Cnt drops to 0 and the chunk keys are removed, so no chunk from the earlier list survives to
    // be read back.
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDirListCnt"_s), u"0"_s);
    EXPECT_FALSE(writer.values.contains(u"VidaDi1Output/WriteDirList1"_s));
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDirList"_s), u"/out;"_s);
}

// The stored form reads back as the same list through the engine's reader.
TEST(DestinationListStore, RoundTripsThroughTheEngineReader)
{
    QTemporaryDir dir;
    ini::IniFile ini(dir.filePath(QStringLiteral("t.ini")));
    setup::IniSettingsWriter writer(ini);
    QStringList many;
    // Forty entries of 83 or 84 characters each come to well over 2048 characters, so the first
    // list is stored chunked. The short list that follows uses the same writer, which checks that
    // the chunks of the first do not leak into its read-back.
    for (int n = 0; n < 40; ++n)
        many.append(QStringLiteral("/srv/out/destination-%1/").arg(n) + Entry(60, u'd'));
    for (const QStringList &list : { many, QStringList { QStringLiteral("/a"), QStringLiteral("/b") } }) {
        Store(writer, list);
        ASSERT_TRUE(writer.flush().ok());
        EXPECT_EQ(engine::readOutputDirList(ini, QStringLiteral("VidaDi1Output")), list);
    }
}

// ---- Adding and editing

TEST_F(DestinationLogicTest, LocalFoldersSkipDuplicatesAskForTheSourceAndStopAtABlank)
{
    setList({ QStringLiteral("/srv/a") });
    rule.edit().ReadDir = QStringLiteral("/srv/in/");
    rule.edit().WriteDir = QStringLiteral("/srv");
    // The picker answers one batch, handled in order. " /srv/b/ " is trimmed and loses its
    // trailing slash. "/srv/a" is already listed. "/srv/in" matches ReadDir "/srv/in/" apart from
    // the slash and triggers the question. The blank ends the batch, so "/srv/after-blank" is
    // never added.
    ui.folders.push_back({ QStringLiteral(" /srv/b/ "), QStringLiteral("/srv/a"), QStringLiteral("/srv/A"),
        QStringLiteral("/srv/in"), QString(), QStringLiteral("/srv/after-blank") });
    ui.answers.push_back(false); // the source folder: No
    logic.addLocalFolders();
    // Linux paths compare with case: u"/srv/A"_s is another folder.
    EXPECT_EQ(list(), (QStringList { u"/srv/a"_s, u"/srv/b"_s, u"/srv/A"_s }));
    EXPECT_TRUE(log.contains(QStringLiteral("ask: Output Destination is the same as Input. Are you sure?")));
    // The picker starts at the rule's WriteDir and allows several folders.
    EXPECT_TRUE(log.contains(QStringLiteral("pick folders from /srv several")));
    // WriteDir becomes the last folder added, both in the rule and in the file.
    EXPECT_EQ(rule.settings()->WriteDir, u"/srv/A"_s);
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDir"_s), u"/srv/A"_s);
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteDirList"_s), u"/srv/a;/srv/b;/srv/A;"_s);
    // After the add, the live load-balancing index is reset to 0 and the view shows the new list.
    EXPECT_TRUE(log.contains(QStringLiteral("live: LBId 0")));
    EXPECT_EQ(view.shown, list());
}

TEST_F(DestinationLogicTest, LocalFolderRootStaysAndASemicolonIsRefused)
{
    ui.folders.push_back({ QStringLiteral("/srv/a;b"), QStringLiteral("/") });
    logic.addLocalFolders();
    // The root folder "/" is kept whole, although trailing slashes are otherwise dropped. The
    // entry with ';' is refused with exactly one error, since the stored list separates entries
    // with ';'.
    EXPECT_EQ(list(), QStringList { u"/"_s });
    EXPECT_TRUE(log.filter(QStringLiteral("error: A destination cannot contain \";\"")).size() == 1);
}

// Builds a dialog answer with a fixed host and port 21. Tests override the host and port where
// they need others.
FtpEntry ftp(const QString &user, const QString &password, const QString &dir, bool hide = false, bool sftp = false)
{
    FtpEntry e;
    e.user = user;
    e.password = password;
    e.host = QStringLiteral("ftp.example.org");
    e.port = 21;
    e.directory = dir;
    e.hidePassword = hide;
    e.sftp = sftp;
    return e;
}

TEST_F(DestinationLogicTest, FtpEntryAddedOnceAndShownWithoutItsPassword)
{
    ui.ftpEntries.push_back(ftp(u"anna"_s, u"secret"_s, u"in"_s));
    // The second answer differs from the first only in the case of the user and the directory. It
    // counts as the same FTP entry, unlike local folders, where case matters.
    ui.ftpEntries.push_back(ftp(u"ANNA"_s, u"secret"_s, u"IN"_s));
    logic.addFtp();
    logic.addFtp();
    EXPECT_EQ(list(), QStringList { u"[FTP]anna:secret@ftp.example.org:21/in"_s });
    EXPECT_EQ(log.filter(QStringLiteral("info: Output Ftp Directory already in Listbox..")).size(), 1);
    EXPECT_EQ(view.shown, QStringList { u"[FTP]anna:*****@ftp.example.org:21/in"_s });
    view.focused = 0;
    logic.listClicked();
    // The hint numbers rows from 1: focused row 0 gives "1 : " followed by the masked entry.
    EXPECT_EQ(view.hint, u"1 : [FTP]anna:*****@ftp.example.org:21/in"_s);
}

TEST_F(DestinationLogicTest, FtpInputTheStoreCannotCarryIsRefused)
{
    // ';' in the password and '@' in the directory are both refused, one error each, and nothing
    // reaches the writer.
    ui.ftpEntries.push_back(ftp(u"anna"_s, u"se;cret"_s, u"in"_s));
    ui.ftpEntries.push_back(ftp(u"anna"_s, u"secret"_s, u"in@x"_s));
    logic.addFtp();
    logic.addFtp();
    EXPECT_TRUE(list().isEmpty());
    EXPECT_EQ(log.filter(QStringLiteral("error: ")).size(), 2);
    EXPECT_TRUE(writer.writes().isEmpty());
}

TEST_F(DestinationLogicTest, EditingAnSftpEntryWithTheBoxClearedGivesFtpInPlace)
{
    setList({ QStringLiteral("/a"), QStringLiteral("[SFTP]bob:pw@host:22/up"), QStringLiteral("/b") });
    view.focused = 1;
    FtpEntry edited = ftp(u"bob"_s, u"pw"_s, u"up"_s);
    edited.host = QStringLiteral("host");
    edited.port = 22;
    ui.ftpEntries.push_back(edited);
    // The dialog opens with the focused SFTP entry's details. Its answer, with sftp cleared,
    // replaces row 1 in place as an [FTP] entry, leaving the rows around it untouched.
    logic.editFocused();
    EXPECT_TRUE(ui.ftpStarts.at(0).sftp);
    EXPECT_EQ(ui.ftpStarts.at(0).password, u"pw"_s);
    EXPECT_EQ(list(), (QStringList { u"/a"_s, u"[FTP]bob:pw@host:22/up"_s, u"/b"_s }));
}

TEST_F(DestinationLogicTest, ChangingPasswordHidingRecodesTheOtherFtpEntries)
{
    // The existing FTP entry has a plain password. Adding an entry with hiding on switches hiding
    // on for the whole rule.
    setList({ QStringLiteral("[FTP]u:plain@h:21/x"), QStringLiteral("/local") });
    ui.ftpEntries.push_back(ftp(u"anna"_s, u"secret"_s, u"in"_s, true));
    logic.addFtp();
    ASSERT_EQ(list().size(), 3);
    EXPECT_TRUE(rule.settings()->FtpPutHidePassword);
    EXPECT_EQ(writer.values.value(u"VidaDi1Ftp/PutHidePassword"_s), u"1"_s);
    const QString key = QString::fromUtf16(kHiddenPasswordKey);
    // The earlier entry's password is recoded with hideText under kHiddenPasswordKey. The new
    // entry's password unhides back to its plain text, and the local entry is left as it was.
    EXPECT_EQ(parseFtpLocation(list().at(0)).password, hideText(u"plain"_s, key));
    EXPECT_EQ(unhideText(parseFtpLocation(list().at(2)).password, key), u"secret"_s);
    EXPECT_EQ(list().at(1), u"/local"_s);
}

TEST_F(DestinationLogicTest, EditingAFolderIntoNothingKeepsTheEntry)
{
    setList({ QStringLiteral("/a"), QStringLiteral("/b") });
    view.focused = 1;
    // A whitespace-only answer leaves the entry unchanged. The picker opened at the entry's own
    // folder in single mode.
    ui.folders.push_back({ QStringLiteral("  ") });
    logic.editFocused();
    EXPECT_EQ(list(), (QStringList { u"/a"_s, u"/b"_s }));
    EXPECT_TRUE(log.contains(QStringLiteral("pick folders from /b one")));
    ui.folders.push_back({ QStringLiteral(" /c/ ") });
    logic.editFocused();
    // Here the answer is trimmed but keeps its trailing slash, unlike a folder added to the list.
    EXPECT_EQ(list(), (QStringList { u"/a"_s, u"/c/"_s }));
}

TEST_F(DestinationLogicTest, MailEntriesAreBuiltRefusedAndNotDuplicated)
{
    SmtpLocation mail;
    mail.host = QStringLiteral("smtp.example.org");
    mail.from = QStringLiteral("a@example.org");
    mail.to = QStringLiteral("b@example.org");
    mail.password = QStringLiteral("pw");
    SmtpLocation bad = mail;
    bad.password = QStringLiteral("p|w");
    SmtpLocation semicolon = mail;
    semicolon.subject = QStringLiteral("a;b");
    // Of four mails, the first is added, the identical second gets the duplicate notice, and the
    // two with '|' in the password and ';' in the subject are refused with an error each.
    for (const SmtpLocation &m : { mail, mail, bad, semicolon })
        ui.mails.push_back(m);
    for (int n = 0; n < 4; ++n)
        logic.addMail();
    ASSERT_EQ(list().size(), 1);
    EXPECT_TRUE(list().at(0).startsWith(QStringLiteral("[SMTP]smtp.example.org|")));
    EXPECT_EQ(log.filter(QStringLiteral("info: Mail Output already in Listbox..")).size(), 1);
    EXPECT_EQ(log.filter(QStringLiteral("error: ")).size(), 2);
    // The shown entry leaves out the password field that the stored entry carries between '|'
    // separators.
    EXPECT_FALSE(view.shown.at(0).contains(QStringLiteral("|pw|")));
}

TEST_F(DestinationLogicTest, ScriptEntryTwiceGivesTwoEntriesAndOneScript)
{
    ui.scripts.push_back({ QStringLiteral("begin"), QStringLiteral("end.") });
    ui.scripts.push_back({ QStringLiteral("begin"), QStringLiteral("end;") });
    logic.addScript();
    logic.addScript();
    // Two adds give two identical entries, while the rule keeps only the script from the second
    // dialog.
    EXPECT_EQ(list(), (QStringList { u"[PS] Pascal Script On Output"_s, u"[PS] Pascal Script On Output"_s }));
    EXPECT_EQ(rule.settings()->PSCOnOutput, (QStringList { u"begin"_s, u"end;"_s }));
    EXPECT_EQ(log.filter(QStringLiteral("script: ")).size(), 2);
    // Unlike folder adds, a script add does not reset the live load-balancing index.
    EXPECT_FALSE(log.contains(QStringLiteral("live: LBId 0")));
}

TEST_F(DestinationLogicTest, DeleteMoveAndSortStoreTheList)
{
    setList({ QStringLiteral("/b"), QStringLiteral("/a"), QStringLiteral("/C"), QStringLiteral("/d") });
    // Rows are given out of order, 3 then 0, and both are deleted, leaving "/a" and "/C".
    view.selected = { 3, 0 };
    logic.deleteSelected();
    EXPECT_EQ(list(), (QStringList { u"/a"_s, u"/C"_s }));
    log.clear();
    view.focused = 0;
    // Moving the first row up and the last row down changes nothing, yet each move still stores
    // the list once.
    logic.moveUp();
    view.focused = 1;
    logic.moveDown();
    EXPECT_EQ(list(), (QStringList { u"/a"_s, u"/C"_s }));
    EXPECT_EQ(writer.writes().filter(QStringLiteral("WriteDirList=")).size(), 2); // stored all the same
    setList({ QStringLiteral("/b"), QStringLiteral("/C"), QStringLiteral("/a") });
    // Sorting ignores case: "/C" comes after "/b", though 'C' precedes 'b' in code order.
    logic.sortList();
    EXPECT_EQ(list(), (QStringList { u"/a"_s, u"/b"_s, u"/C"_s }));
}

TEST_F(DestinationLogicTest, OpenFolderActsOnTheSelectedEntry)
{
    QTemporaryDir dir;
    setList({ QStringLiteral("/nonexistent-folder-for-test"), dir.path(), QStringLiteral("[SMTP]x") });
    view.selected = { 1 };
    // The selected row is opened, not the focused one.
    view.focused = 0; // the focus sits on another row
    logic.openFolder();
    EXPECT_TRUE(log.contains(QStringLiteral("open: ") + dir.path()));
    log.clear();
    view.selected = { 0 };
    logic.openFolder();
    // A folder that does not exist gives exactly one error.
    EXPECT_EQ(log.filter(QStringLiteral("error: ")).size(), 1);
    log.clear();
    view.selected = { 2 };
    logic.openFolder();
    view.selected = { 0, 1 };
    logic.openFolder();
    // An [SMTP] entry and a selection of two rows are ignored without any message.
    EXPECT_TRUE(log.isEmpty());
}

// A mistyped prefix or a source-only kind among the destinations is no
// folder: nothing opens, and the message keeps the password hidden.
TEST_F(DestinationLogicTest, OpenFolderRefusesWhatIsNoDestinationWithoutShowingItsPassword)
{
    setList({ QStringLiteral(" [FTP]u:secretpw@h/d"),
        QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:secretpw:%DF:0:%TE"), QStringLiteral("[ftp]u:secretpw@h/d") });
    // A leading space, a [POP3] entry and a lowercase [ftp] prefix are each reported with one "is
    // not a folder" error whose text leaves the password out.
    for (int row = 0; row < 3; ++row) {
        log.clear();
        view.selected = { row };
        logic.openFolder();
        ASSERT_EQ(log.size(), 1) << row;
        EXPECT_TRUE(log.constFirst().startsWith(QStringLiteral("error: "))) << log.constFirst().toStdString();
        EXPECT_TRUE(log.constFirst().contains(QStringLiteral("is not a folder"))) << log.constFirst().toStdString();
        EXPECT_FALSE(log.constFirst().contains(QStringLiteral("secretpw"))) << log.constFirst().toStdString();
    }
}

// ---- Switches and options

TEST_F(DestinationLogicTest, ExclusiveSwitchesClearEachOtherInOrder)
{
    view.setChecked(u"cbxLoadBalanced", true);
    log.clear();
    // Order matters: the other switch is cleared and stored first, then the live memory opens,
    // then DestMem is stored.
    view.setChecked(u"cbxDestMemory", true);
    EXPECT_EQ(log,
        (QStringList {
            u"VidaDi1Output/LoadBalancing=0"_s, u"live: open dest memory"_s, u"VidaDi1Output/DestMem=1"_s }));
    log.clear();
    view.setChecked(u"cbxPrefOrder", true);
    EXPECT_EQ(log,
        (QStringList { u"live: close dest memory"_s, u"VidaDi1Output/DestMem=0"_s, u"VidaDi1Output/PrefOrder=1"_s }));
    const engine::RuleSettings s = *rule.settings();
    // Exactly one of the four exclusive flags is left set.
    EXPECT_EQ(int(s.LoadBalancing) + int(s.LoadBalancingDir) + int(s.PrefOrder) + int(s.DestMem), 1);
}

TEST_F(DestinationLogicTest, DeleteFunctionHidesTheListAndDisablesTheOptionTabs)
{
    setList({ QStringLiteral("/keep") });
    // Function 2 hides the list and its buttons and disables tabs 1 to 7.
    logic.indexChanged(u"rgpOutputRuleFunction", 2);
    for (const QString &name : { u"lbxOutputDestination"_s, u"pbrOutput"_s, u"btnAddOutputWin32"_s,
             u"btnAddOutputFtp"_s, u"btnAddOutputMail"_s, u"btnAddOutputPsc"_s, u"btnDelOutput"_s })
        EXPECT_FALSE(view.visible.value(name, true)) << name.toStdString();
    for (int tab = 1; tab < 8; ++tab)
        EXPECT_FALSE(view.tabEnabled.value(tab, true)) << tab;
    logic.indexChanged(u"rgpOutputRuleFunction", 1);
    EXPECT_TRUE(view.visible.value(QStringLiteral("lbxOutputDestination")));
    EXPECT_TRUE(view.tabEnabled.value(7));
    // The list survives the switch to function 2 and back.
    EXPECT_EQ(list(), QStringList { u"/keep"_s });
}

TEST_F(DestinationLogicTest, EncryptionExtensionLosesLeadingDots)
{
    // Only text with leading dots is changed. " .x" loses both the space and the dot, while " x"
    // keeps its space. The view's field is rewritten along with the stored value.
    const std::pair<const char *, const char *> cases[] = { { "..enc", "enc" }, { " .x", "x" }, { " x", " x" } };
    for (const auto &[typed, stored] : cases) {
        view.setText(u"edtCryptoEncExt", QString::fromLatin1(typed));
        EXPECT_EQ(view.texts.value(u"edtCryptoEncExt"_s), QString::fromLatin1(stored)) << typed;
        EXPECT_EQ(writer.values.value(u"VidaDi1Output/CryptoExtention"_s), QString::fromLatin1(stored)) << typed;
    }
}

TEST_F(DestinationLogicTest, SourceChecksumNeedsTheSideFileExcluded)
{
    rule.edit().ReadExcl = QStringLiteral("*.tmp");
    rule.edit().VerifyFileAlg = 0; // SHA1
    // The exclude filter lacks the side-file mask, so the check is refused with a notice, put back
    // off in the view and stored as 0.
    view.setChecked(u"cbxOutputVerifyFileSource", true);
    EXPECT_TRUE(log.contains(
        u"info: You need to add  *.sha1  to the Exclude Filename Filter before you can enable this option."_s));
    EXPECT_FALSE(view.checked.value(u"cbxOutputVerifyFileSource"_s));
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/VerifyFileSource"_s), u"0"_s);

    rule.edit().ReadExcl = QStringLiteral("*.tmp;*.sha1");
    // Once the mask is in the exclude filter, the same check is stored as 1.
    view.setChecked(u"cbxOutputVerifyFileSource", true);
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/VerifyFileSource"_s), u"1"_s);

    // Another algorithm whose side files the source does not exclude turns it off.
    log.clear();
    // Choosing algorithm 1, whose side files the filter does not exclude, repeats the notice and
    // turns the option off again.
    logic.indexChanged(u"cmbxOutputWin32VerifyFileAlg", 1);
    EXPECT_EQ(log.filter(QStringLiteral("info: You need to add")).size(), 1);
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/VerifyFileSource"_s), u"0"_s);
}

TEST_F(DestinationLogicTest, DependentControlsFollowTheirMasters)
{
    // Turning renames on enables the dependent box and opens the live folder renames.
    logic.checkChanged(u"cbxRenameDirs", true);
    EXPECT_TRUE(view.enabled.value(u"cbxRenameDirsIfExist"_s));
    EXPECT_TRUE(log.contains(QStringLiteral("live: open folder renames")));
    // Copy function 0 disables the buffer size; encryption mode 1 hides the extension field.
    logic.indexChanged(u"cmbxCopyFileFunction", 0);
    EXPECT_FALSE(view.enabled.value(u"edtCopyFileBufSize"_s, true));
    logic.indexChanged(u"rgpCryptoEncDec", 1);
    EXPECT_FALSE(view.visible.value(u"edtCryptoEncExt"_s, true));
    rule.editableFlag = false;
    // With the rule not editable, applying the rules disables the dependent box although its
    // master is still on.
    logic.applyDependentRules();
    EXPECT_FALSE(view.enabled.value(u"cbxRenameDirsIfExist"_s));
}

TEST_F(DestinationLogicTest, MemoryRecordsSetTheInsertCountAndStoreOnlyTheRecords)
{
    // 2500 records give a live insert count of 2, and 999 give 0. Each live update comes before
    // its write, and only the record count is stored.
    logic.valueChanged(u"edtDestMemoryMaxRecords", 2500);
    logic.valueChanged(u"edtDestMemoryMaxRecords", 999);
    EXPECT_EQ(log,
        (QStringList { u"live: insert count 2"_s, u"VidaDi1Output/DestMemMaxRec=2500"_s, u"live: insert count 0"_s,
            u"VidaDi1Output/DestMemMaxRec=999"_s }));
}

TEST_F(DestinationLogicTest, SubDirPickerAndMaskOpeners)
{
    ui.subDirOptions.push_back(QStringLiteral("%IS"));
    ui.subDirOptions.push_back(QStringLiteral("%FN"));
    view.texts.insert(QStringLiteral("edtOutputWin32SubdirSetup"), QString());
    rule.edit().OutputDirSetup.clear();
    // Starting from an empty field, two picks are joined with a backslash.
    logic.pickSubDirOption();
    logic.pickSubDirOption();
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/OutputDirSetup"_s), u"%IS\\%FN"_s);

    MaskDialogResult cancelled;
    cancelled.checkName = QStringLiteral("probe");
    ui.masks.push_back(cancelled);
    logic.editIncludeDirMask();
    // A cancelled mask dialog still stores its check name but not the mask itself.
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/InclCheckDir"_s), u"probe"_s); // written even on cancel
    EXPECT_FALSE(writer.values.contains(u"VidaDi1Output/WriteInclDir"_s));
    MaskDialogResult saved { true, QStringLiteral(" tmp* "), QString() };
    ui.masks.push_back(saved);
    logic.editExcludeDirMask();
    // An accepted mask is stored trimmed, and the live folder masks are updated.
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/WriteExclDir"_s), u"tmp*"_s);
    EXPECT_TRUE(log.contains(QStringLiteral("live: folder masks")));
}

TEST_F(DestinationLogicTest, FolderRenamesNeedRenamingOn)
{
    // With renames off, the editor refuses with the default notice. A text from ui.texts under
    // "EnableRename" replaces it in the user's language.
    logic.editFolderRenames();
    EXPECT_TRUE(log.contains(QStringLiteral("info: Enable Rename Files First..")));
    // In the user's language.
    ui.texts.insert(QStringLiteral("EnableRename"), QStringLiteral("Erst Umbenennen einschalten"));
    logic.editFolderRenames();
    EXPECT_TRUE(log.contains(QStringLiteral("info: Erst Umbenennen einschalten")));
    rule.edit().RenameDirs = true;
    ui.subjects.push_back(QStringLiteral(" Some Folder "));
    // With renames on, the subject dialog's answer is stored trimmed.
    logic.editFolderRenames();
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/RegExCheckDirSubject"_s), u"Some Folder"_s);
}

} // namespace
} // namespace travesko::desktop::setup_dest
