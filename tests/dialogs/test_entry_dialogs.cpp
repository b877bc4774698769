// The entry and picker dialogs driven as the operator would, with the
// recording prompts standing in for message boxes (no server involved).

#include "desktop/dialogs/colour_state.h"
#include "desktop/dialogs/entry_dialogs.h"
#include "desktop/dialogs/ftp_entry_dialog.h"
#include "desktop/dialogs/mail_entry_dialogs.h"
#include "desktop/dialogs/picker_dialog.h"
#include "tests/dialogs/dialog_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace travesko;
using namespace travesko::desktop;
using travesko::test::dropPaths;
using travesko::test::named;

namespace {

// Adds a temporary folder and a helper that makes count subfolders d0, d1, ... in it and returns
// their full paths.
class EntryDialogs : public ::testing::Test, public test::DialogFixture {
protected:
    QStringList makeFolders(int count)
    {
        QStringList folders;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("d%1").arg(i);
            // EXPECT, not ASSERT, because gtest's ASSERT cannot be used in a function that returns
            // a value.
            EXPECT_TRUE(QDir(dir.path()).mkdir(name));
            folders << dir.filePath(name);
        }
        return folders;
    }
    QTemporaryDir dir;
};

} // namespace

TEST_F(EntryDialogs, FolderDropTakesAllForADestinationAndTheFirstForASource)
{
    const QStringList folders = makeFolders(3);
    {
        FolderEntryDialog destination(context());
        // With AddWin32 set, a drop keeps every dropped folder.
        destination.AddWin32 = true;
        // Shown, so the visibility checks below mean something.
        destination.show();
        ASSERT_TRUE(dropPaths(named<QLineEdit>(&destination, "bedtDirectory"), folders));
        EXPECT_EQ(destination.DirValue, folders);
        // Several folders swap the edit for a label.
        EXPECT_FALSE(named<QLineEdit>(&destination, "bedtDirectory")->isVisible());
        EXPECT_TRUE(named<QLabel>(&destination, "lblMultipleDirs")->isVisible());
        named<QPushButton>(&destination, "btnAdd")->click();
        // Add keeps the full list of three.
        EXPECT_TRUE(destination.addDir());
        EXPECT_EQ(destination.DirValue, folders);
    }
    FolderEntryDialog source(context());
    source.show();
    // Dropped on the dialog itself, without AddWin32: only the first folder is kept, and the edit
    // stays visible.
    ASSERT_TRUE(dropPaths(&source, folders));
    EXPECT_EQ(source.DirValue, QStringList { folders.first() });
    EXPECT_EQ(source.directory(), folders.first());
    EXPECT_TRUE(named<QLineEdit>(&source, "bedtDirectory")->isVisible());
}

TEST_F(EntryDialogs, FolderCheckRunsAfterTheTimerAndFollowsTheList)
{
    const QStringList folders = makeFolders(2);
    FolderEntryDialog dialog(context());
    QLineEdit *edit = named<QLineEdit>(&dialog, "bedtDirectory");
    // Setting the text starts the check timer; the colour stays neutral until the timer fires.
    dialog.setDirectory(folders.first());
    EXPECT_TRUE(dialog.checkTimer()->isActive());
    EXPECT_EQ(validityOf(edit), Validity::Neutral); // nothing before the timer
    QSignalSpy fired(dialog.checkTimer(), &QTimer::timeout);
    // Allows up to 5 s for the timer.
    ASSERT_TRUE(fired.wait(5000));
    EXPECT_EQ(validityOf(edit), Validity::Valid);

    // With BackupDirReq set, the text is checked as a semicolon list, and every folder in it must
    // exist.
    dialog.BackupDirReq = true;
    dialog.setDirectory(
        folders[0] + QStringLiteral(";") + dir.filePath(QStringLiteral("missing")) + QLatin1Char(';') + folders[1]);
    // Runs the check at once instead of waiting for the timer.
    dialog.checkDirectory();
    EXPECT_EQ(validityOf(edit), Validity::Invalid);
    // The leading empty entry is skipped and both folders exist, so the text is valid.
    dialog.setDirectory(QStringLiteral(";") + folders.join(QLatin1Char(';')));
    dialog.checkDirectory();
    EXPECT_EQ(validityOf(edit), Validity::Valid);
    // A direct check leaves the timer stopped.
    EXPECT_FALSE(dialog.checkTimer()->isActive());

    // Browsing: a chosen folder replaces the text, a cancelled pick keeps it.
    prompts.pathAnswers = { folders[1] };
    named<QToolButton>(&dialog, "btnBrowseDirectory")->click();
    EXPECT_EQ(dialog.directory(), folders[1]);
    named<QToolButton>(&dialog, "btnBrowseDirectory")->click();
    EXPECT_EQ(dialog.directory(), folders[1]);
}

// A folder that is not there is taken only after a question: "No" keeps the
// dialog open with nothing taken, "Yes" takes the text as it is. A folder
// that exists is taken without one.
TEST_F(EntryDialogs, AMissingFolderIsTakenOnlyAfterAQuestion)
{
    const QString missing = dir.filePath(QStringLiteral("no-such-folder"));
    FolderEntryDialog dialog(context());
    dialog.setDirectory(missing);
    // "No" is queued for the question.
    prompts.yesNoAnswers = { false };
    named<QPushButton>(&dialog, "btnAdd")->click();
    // Exactly one question, and it names the missing path.
    ASSERT_EQ(prompts.calls.size(), 1);
    EXPECT_EQ(prompts.calls[0].what, QStringLiteral("askYesNo"));
    EXPECT_TRUE(prompts.calls[0].text.contains(missing)) << qPrintable(prompts.calls[0].text);
    EXPECT_FALSE(dialog.addDir());
    // Nothing is taken.
    EXPECT_TRUE(dialog.DirValue.isEmpty());

    prompts.yesNoAnswers = { true };
    named<QPushButton>(&dialog, "btnAdd")->click();
    EXPECT_TRUE(dialog.addDir());
    // After "Yes", the path is taken as typed, though it does not exist.
    EXPECT_EQ(dialog.DirValue, QStringList { missing });

    FolderEntryDialog present(context());
    present.setDirectory(makeFolders(1).first());
    // Cleared so that only this dialog's prompts are counted.
    prompts.calls.clear();
    named<QPushButton>(&present, "btnAdd")->click();
    EXPECT_TRUE(prompts.calls.isEmpty());
    EXPECT_TRUE(present.addDir());

    // Placeholders are filled in when files move: no question.
    FolderEntryDialog placeholders(context());
    // A path holding a placeholder is not looked up on disk.
    placeholders.setDirectory(dir.filePath(QStringLiteral("%YY%")));
    named<QPushButton>(&placeholders, "btnAdd")->click();
    EXPECT_TRUE(prompts.calls.isEmpty());
    EXPECT_TRUE(placeholders.addDir());
}

TEST_F(EntryDialogs, FtpHidePasswordAsksBeforeItDeletesThePassword)
{
    FtpEntryDialog dialog(context());
    // Host, port, empty directory, user and password; the flags keep their defaults.
    dialog.load({ QStringLiteral("h"), 21, {}, QStringLiteral("u"), QStringLiteral("secret") });
    QCheckBox *hide = named<QCheckBox>(&dialog, "cbxHideFtpPassword");
    QLineEdit *password = named<QLineEdit>(&dialog, "EdtFtpPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    prompts.yesNoAnswers = { false };
    // Checking the box leaves the password as it is.
    QTest::mouseClick(hide, Qt::LeftButton);
    EXPECT_TRUE(hide->isChecked());
    EXPECT_EQ(password->text(), QStringLiteral("secret"));
    prompts.yesNoAnswers = { true };
    // Unchecking, after "Yes", empties the password.
    QTest::mouseClick(hide, Qt::LeftButton);
    EXPECT_FALSE(hide->isChecked());
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password); // masked all the same
    // The first recorded prompt is the unhide request.
    EXPECT_TRUE(prompts.calls.at(0).text.startsWith(QStringLiteral(">> Unhide Password Request <<")));
}

TEST_F(EntryDialogs, FtpAddCleansTheFieldsOrRefusesWithTheReason)
{
    FtpEntryDialog dialog(context());
    // A host with a trailing slash, a relative directory with a trailing slash, and a user with
    // blanks; all three flags false.
    dialog.load({ QStringLiteral("ftp.example.org/"), 2121, QStringLiteral("in/out/"), QStringLiteral(" anna "),
        QStringLiteral("pw"), false, false, false });
    named<QPushButton>(&dialog, "btnAddFtp")->click();
    // Accepted after cleaning; values() returns the cleaned fields.
    ASSERT_TRUE(dialog.addFtpDir());
    const FtpEntryValues values = dialog.values();
    EXPECT_EQ(values.host, QStringLiteral("ftp.example.org"));
    EXPECT_EQ(values.directory, QStringLiteral("/in/out"));
    EXPECT_EQ(values.user, QStringLiteral("anna"));
    EXPECT_EQ(values.port, 2121);
    EXPECT_FALSE(values.passive);

    FtpEntryDialog refused(context());
    // The "@" in the directory is refused.
    refused.load({ QStringLiteral("host"), 21, QStringLiteral("a@b"), QStringLiteral("anna"), QStringLiteral("pw") });
    named<QPushButton>(&refused, "btnAddFtp")->click();
    EXPECT_FALSE(refused.addFtpDir());
    ASSERT_EQ(prompts.messages(PromptKind::Error).size(), 1);
    EXPECT_TRUE(prompts.messages(PromptKind::Error).at(0).contains(QStringLiteral("\"@\"")));

    // Reloading the same dialog with an empty host gives "Check Host" as the newest error.
    refused.load({ QString(), 21, {}, {}, {} });
    named<QPushButton>(&refused, "btnAddFtp")->click();
    EXPECT_EQ(prompts.messages(PromptKind::Error).last(), QStringLiteral("Check Host"));
    named<QPushButton>(&refused, "btnClose")->click();
    // Closing after the refusals still takes nothing.
    EXPECT_FALSE(refused.addFtpDir());
}

TEST_F(EntryDialogs, FtpSftpSwitchHidesTheFtpOnlyParts)
{
    FtpEntryDialog dialog(context());
    dialog.show();
    QCheckBox *sftp = named<QCheckBox>(&dialog, "cbxSFtp");
    // Checking SFTP hides the lamp panel and the passive box; unchecking shows the lamps again.
    sftp->setChecked(true);
    EXPECT_FALSE(named<QWidget>(&dialog, "pnlLamps")->isVisible());
    EXPECT_FALSE(named<QCheckBox>(&dialog, "cbxFtpPassive")->isVisible());
    sftp->setChecked(false);
    EXPECT_TRUE(named<QWidget>(&dialog, "pnlLamps")->isVisible());
}

// No empty strip below the buttons: the status line shows only with a text.
TEST_F(EntryDialogs, FtpStatusLineShowsOnlyWithAText)
{
    FtpEntryDialog dialog(context());
    dialog.show();
    // Lets the layout size the dialog before measuring.
    QApplication::processEvents();
    const QWidget *close = named<QWidget>(&dialog, "btnClose");
    // Pixels from the bottom of Close to the bottom of the dialog.
    const int below = dialog.height() - close->mapTo(&dialog, QPoint(0, close->height())).y();
    // Allows at most two pixels beyond the bottom margin, so the hidden status bar takes no room.
    EXPECT_LE(below, dialog.layout()->contentsMargins().bottom() + 2);
    auto *status = named<QStatusBar>(&dialog, "StatusBar");
    status->showMessage(QStringLiteral("Connected"));
    EXPECT_TRUE(status->isVisible());
    status->clearMessage();
    // Clearing the message hides the bar again.
    EXPECT_FALSE(status->isVisible());
}

TEST_F(EntryDialogs, PickerShowsCodeAndDescriptionAndPicksByDoubleClick)
{
    PickerDialog dialog(context(), PickerForm::OutputDirSetup);
    // The middle row has no ";", so it becomes a heading with an empty code.
    dialog.fillGrid({ QStringLiteral("%FN;File Name"), QStringLiteral("Heading"), QStringLiteral("%DT;Date") });
    QTableWidget *grid = named<QTableWidget>(&dialog, "SetupGrid");
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(0, 0)->text(), QStringLiteral("%FN"));
    EXPECT_EQ(grid->item(0, 1)->text(), QStringLiteral("File Name"));
    EXPECT_EQ(grid->item(1, 0)->text(), QString());
    EXPECT_EQ(grid->item(1, 1)->text(), QStringLiteral("Heading"));
    // Before any pick, the current code is the first row's.
    EXPECT_EQ(dialog.shortName(), QStringLiteral("%FN"));
    // Emitting the signal directly picks row 2 and saves the dialog, without a mouse event.
    emit grid->cellDoubleClicked(2, 1);
    EXPECT_TRUE(dialog.saved());
    EXPECT_EQ(dialog.shortName(), QStringLiteral("%DT"));

    PickerDialog closed(context(), PickerForm::CommandPar);
    // The form kind sets the dialog's object name.
    EXPECT_EQ(closed.objectName(), QStringLiteral("frmCommandPar"));
    closed.fillGrid({ QStringLiteral("%FN;File Name") });
    named<QPushButton>(&closed, "btnClose")->click();
    // Close leaves saved() false.
    EXPECT_FALSE(closed.saved());
}

TEST_F(EntryDialogs, ExitCodeCellsThatAreNoNumbersBecomeZero)
{
    ExitCodeDialog dialog(context());
    // In "x=3" the code is not a number, so it becomes 0 as soon as the lines are set.
    dialog.setLines({ QStringLiteral("1=2"), QStringLiteral("x=3") });
    QTableWidget *table = named<QTableWidget>(&dialog, "vleExitCodeDestination");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(dialog.lines(), (QStringList { QStringLiteral("1=2"), QStringLiteral("0=3") }));

    // A cell edited to a letter: the table's delegate commits "0".
    QLineEdit editor;
    editor.setText(QStringLiteral("x"));
    // Uses the table's own delegate, as an edit in the cell would, to commit the text.
    table->itemDelegate()->setModelData(&editor, table->model(), table->model()->index(0, 1));
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("0"));
    editor.setText(QStringLiteral("17"));
    table->itemDelegate()->setModelData(&editor, table->model(), table->model()->index(0, 0));
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("17"));

    // Insert puts a "0=0" row at the top here, and Add Row appends another at the end.
    named<QPushButton>(&dialog, "btnInsert")->click();
    named<QPushButton>(&dialog, "btnAddRow")->click();
    EXPECT_EQ(dialog.lines(),
        (QStringList { QStringLiteral("0=0"), QStringLiteral("17=0"), QStringLiteral("0=3"), QStringLiteral("0=0") }));
    table->setCurrentCell(2, 0);
    // Delete removes the current row, leaving three of the four.
    named<QPushButton>(&dialog, "btnDelete")->click();
    EXPECT_EQ(table->rowCount(), 3);
}

TEST_F(EntryDialogs, Pop3AddChecksInOrderAndMasksThePassword)
{
    Pop3EntryDialog dialog(context());
    EXPECT_EQ(named<QLineEdit>(&dialog, "EdtPop3Password")->echoMode(), QLineEdit::Password);
    // Port 110 before anything is loaded.
    EXPECT_EQ(named<QSpinBox>(&dialog, "SedtPop3Port")->value(), 110);
    // The password is empty, so the only error is "Check Password".
    dialog.load({ QStringLiteral("mail.example.org"), 995, QStringLiteral(" anna "), QString(), true });
    named<QPushButton>(&dialog, "btnAddPop3")->click();
    EXPECT_EQ(prompts.messages(PromptKind::Error), QStringList { QStringLiteral("Check Password") });
    EXPECT_FALSE(dialog.addPop3Dir());
    named<QLineEdit>(&dialog, "EdtPop3Password")->setText(QStringLiteral("pw"));
    named<QPushButton>(&dialog, "btnAddPop3")->click();
    EXPECT_TRUE(dialog.addPop3Dir());
    // The user is trimmed; the other fields come back as loaded.
    EXPECT_EQ(dialog.values(),
        (Pop3EntryValues {
            QStringLiteral("mail.example.org"), 995, QStringLiteral("anna"), QStringLiteral("pw"), true }));
}

TEST_F(EntryDialogs, MailEntryRoundTripsTheDestinationAndRefusesBadPasswords)
{
    // The body's "#00#10" comes out as a line break in the editor, and mailOutput() rebuilds the
    // exact same string.
    const QString location = QStringLiteral(
        "[SMTP]smtp.example.org|anna|pw|587|me@example.org|you@example.org|||Report %FN|line1#00#10line2|0|200");
    MailEntryDialog dialog(context());
    dialog.initMailOutputForm(location);
    EXPECT_EQ(named<QPlainTextEdit>(&dialog, "MmBody")->toPlainText(), QStringLiteral("line1\nline2"));
    EXPECT_EQ(named<QSpinBox>(&dialog, "SedtPort")->value(), 587);
    EXPECT_FALSE(named<QCheckBox>(&dialog, "cbxAttachment")->isChecked());
    EXPECT_EQ(dialog.mailOutput(), location);
    EXPECT_EQ(named<QLineEdit>(&dialog, "EdtPassword")->echoMode(), QLineEdit::Password);

    // A bar in the password is refused, then a trailing blank; each refusal gives one error.
    named<QLineEdit>(&dialog, "EdtPassword")->setText(QStringLiteral("p|w"));
    named<QPushButton>(&dialog, "btnAdd")->click();
    EXPECT_FALSE(dialog.addMailOutput());
    named<QLineEdit>(&dialog, "EdtPassword")->setText(QStringLiteral("pw "));
    named<QPushButton>(&dialog, "btnAdd")->click();
    EXPECT_FALSE(dialog.addMailOutput());
    ASSERT_EQ(prompts.messages(PromptKind::Error).size(), 2);
    EXPECT_TRUE(prompts.messages(PromptKind::Error).at(0).contains(QStringLiteral("\"|\"")));
    EXPECT_TRUE(prompts.messages(PromptKind::Error).at(1).contains(QStringLiteral("blank")));

    named<QLineEdit>(&dialog, "EdtPassword")->setText(QStringLiteral("pw"));
    // With To cleared the entry is refused with "Check To"; once Cc is filled it is accepted.
    named<QLineEdit>(&dialog, "EdtTo")->clear();
    named<QPushButton>(&dialog, "btnAdd")->click();
    EXPECT_EQ(prompts.messages(PromptKind::Error).last(), QStringLiteral("Check To"));
    named<QLineEdit>(&dialog, "EdtCc")->setText(QStringLiteral("cc@example.org"));
    named<QPushButton>(&dialog, "btnAdd")->click();
    EXPECT_TRUE(dialog.addMailOutput());
}

TEST_F(EntryDialogs, MailParamAppendsThePickedPlaceholder)
{
    DialogContext withScript = context();
    // The run override saves the picker with its first row current.
    withScript.run = [](QDialog &picker) {
        auto *grid = picker.findChild<QTableWidget *>(QStringLiteral("SetupGrid"));
        ASSERT_NE(grid, nullptr);
        ASSERT_GT(grid->rowCount(), 0);
        picker.findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    };
    MailEntryDialog dialog(withScript);
    // Only one option, so the picked code is "%FN".
    dialog.parameterOptions = { QStringLiteral("%FN;File Name") };
    named<QLineEdit>(&dialog, "EdtSubject")->setText(QStringLiteral("File "));
    named<QToolButton>(&dialog, "btnSubjectParam")->click();
    // The code is appended to the subject text already there.
    EXPECT_EQ(named<QLineEdit>(&dialog, "EdtSubject")->text(), QStringLiteral("File %FN"));
}

TEST_F(EntryDialogs, ProxyAndDrivesRoundTrip)
{
    FtpProxyDialog proxy(context());
    const ProxyValues values { 8, QStringLiteral("proxy"), 3128, QStringLiteral("u"), QStringLiteral("p") };
    proxy.load(values);
    // values() returns exactly what was loaded.
    EXPECT_EQ(proxy.values(), values);
    EXPECT_EQ(named<QComboBox>(&proxy, "cbxProxyType")->currentText(), QStringLiteral("HttpProxyWithFtp"));
    EXPECT_EQ(named<QLineEdit>(&proxy, "EdtProxyPassword")->echoMode(), QLineEdit::Password);
    named<QPushButton>(&proxy, "btnSave")->click();
    EXPECT_TRUE(proxy.saveSettings());

    AutoEntryValues seen;
    // The search function is passed in: it records the filter it gets and returns one drive line.
    AutoEntryDialog drives(context(), [&seen](const AutoEntryValues &filter) {
        seen = filter;
        return QStringList { QStringLiteral("/media/usb/  Size: 100 MByte") };
    });
    drives.load({ true, 50, false, 0 });
    named<QPushButton>(&drives, "btnSearch")->click();
    // The search receives the loaded filter unchanged.
    EXPECT_EQ(seen, (AutoEntryValues { true, 50, false, 0 }));
    EXPECT_EQ(drives.driveText(), QStringLiteral("/media/usb/  Size: 100 MByte"));
    named<QPushButton>(&drives, "btnClose")->click();
    // Close after a search takes nothing.
    EXPECT_FALSE(drives.addAuto());
}
