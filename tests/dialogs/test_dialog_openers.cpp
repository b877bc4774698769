// The openers the setup pages call: each hook fills its dialog from the
// request, runs it and reads the request back only when it was saved.

#include "desktop/dialogs/dialog_openers.h"
#include "desktop/dialogs/ftp_entry_dialog.h"
#include "desktop/main_form.h"
#include "desktop/setup/setup_services.h"
#include "engine/remote/ftp_getter.h"
#include "engine/remote/ftp_module.h"
#include "engine/stores/rename_tables.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/translations.h"
#include "tests/dialogs/dialog_test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace travesko;
using namespace travesko::desktop;

namespace {

// Fixture that fills one SetupDialogs with both groups of hooks and sends every opened dialog
// through the test overrides instead of a real modal run, so each hook can be driven without an
// operator.
class DialogOpeners : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both registrations fill the same SetupDialogs; the first test checks that every hook is
        // then set.
        registerFilterDialogs(dialogs);
        registerEntryDialogs(dialogs);
        // Message boxes go to the recording prompts, so a test reads the errors that were shown
        // instead of blocking on a box.
        openerTestOverrides().prompts = &prompts;
    }
    // Resets the global overrides to their defaults, so a script or a prompts pointer left by one
    // test cannot reach the next test, whose fixture members are new objects.
    void TearDown() override { openerTestOverrides() = {}; }
    // The next dialog gets `edit` run on it, then `button` clicked.
    void script(const std::function<void(QDialog &)> &edit, const char *button)
    {
        // The lambda captures edit and button by value, so it outlives this call; assigning
        // replaces any earlier script, which then covers every dialog opened until the next
        // replacement.
        openerTestOverrides().run = [edit, button](QDialog &dialog) {
            edit(dialog);
            // The button is found by its object name; the tests pass plain Latin-1 names.
            auto *press = dialog.findChild<QPushButton *>(QString::fromLatin1(button));
            // A missing button stops the script with a failure that names it, instead of
            // dereferencing null.
            ASSERT_NE(press, nullptr) << button;
            // The click is what ends the dialog; the opener then decides from it whether to read
            // the request back.
            press->click();
        };
    }
    // Static so that the script lambdas, which capture nothing, can call it.
    template <class T> static T *child(QDialog &dialog, const char *name) { return test::named<T>(&dialog, name); }
    setup::SetupDialogs dialogs;
    // Pointed to by the overrides, so it must outlive every opener call in the test.
    RecordingPrompts prompts;
    QWidget window;
};

} // namespace

TEST_F(DialogOpeners, EveryHookOfTheseDialogsIsFilled)
{
    // Each hook is tested for being set; any one left unregistered fails the whole conjunction.
    EXPECT_TRUE(dialogs.folder && dialogs.ftp && dialogs.mail && dialogs.pop3 && dialogs.removableDrives
        && dialogs.proxy && dialogs.exitCodes && dialogs.placeholder && dialogs.dateFilter && dialogs.sizeFilter
        && dialogs.maskList && dialogs.renameTable);
}

TEST_F(DialogOpeners, FiltersReadBackOnlyWhenSaved)
{
    setup::DateFilterEdit date;
    // Ten values in DateFilterSettings order; only the eighth, 3 here, changes in the expectations
    // below.
    date.values = { true, false, 5, 6, 7, 1, 2, 3, 2, 1 };
    script([](QDialog &d) { child<QSpinBox>(d, "SedtDTFFYoungerDays")->setValue(9); }, "btnClose");
    // Close returns false and copies nothing back, even though the spin box was changed before the
    // click.
    EXPECT_FALSE(dialogs.dateFilter(&window, date));
    EXPECT_EQ(date.values, (engine::DateFilterSettings { true, false, 5, 6, 7, 1, 2, 3, 2, 1 }));
    script([](QDialog &d) { child<QSpinBox>(d, "SedtDTFFYoungerDays")->setValue(9); }, "btnSave");
    // Save returns true and the eighth value goes from 3 to 9; the other nine come back unchanged.
    ASSERT_TRUE(dialogs.dateFilter(&window, date));
    EXPECT_EQ(date.values, (engine::DateFilterSettings { true, false, 5, 6, 7, 1, 2, 9, 2, 1 }));

    setup::SizeFilterEdit size;
    size.folders = true;
    size.values = { true, false, 1, 2, 3, 4, 5, 6 };
    // Saving after the edit changes only the last of the eight size values, from 6 to 60.
    script([](QDialog &d) { child<QSpinBox>(d, "SedtBSmaller")->setValue(60); }, "btnSave");
    ASSERT_TRUE(dialogs.sizeFilter(&window, size));
    EXPECT_EQ(size.values, (engine::SizeFilterSettings { true, false, 1, 2, 3, 4, 5, 60 }));

    setup::MaskListEdit masks;
    // The list is a string with a semicolon after each mask; it comes back in the same form.
    masks.masks = QStringLiteral("*.pdf;");
    masks.defaultMask = QStringLiteral("*");
    masks.checkName = QStringLiteral("a.pdf");
    script(
        [](QDialog &d) {
            child<QLineEdit>(d, "edtAddFilter")->setText(QStringLiteral("*.txt"));
            // Adds the typed mask as a row after "*.pdf", so the saved list reads "*.pdf;*.txt;".
            child<QPushButton>(d, "btnAdd")->click();
            // The check-file name is read back together with the masks, replacing "a.pdf".
            child<QLineEdit>(d, "edtCheckFile")->setText(QStringLiteral("b.txt"));
        },
        "btnSave");
    ASSERT_TRUE(dialogs.maskList(&window, masks));
    EXPECT_EQ(masks.masks, QStringLiteral("*.pdf;*.txt;"));
    EXPECT_EQ(masks.checkName, QStringLiteral("b.txt"));
}

TEST_F(DialogOpeners, RenameEditorChangesTheLiveTableAndKeepsTheExample)
{
    QTemporaryDir dir;
    // The rule table lives in files in the temporary folder; the request points at this open
    // table, so the dialog's edits land in it directly.
    engine::RenameTable table(engine::fileRenameTableFiles(dir.path(), QStringLiteral("Rule"), 1));
    ASSERT_TRUE(table.open());
    setup::RenameTableEdit edit;
    edit.table = &table;
    edit.checkSubject = QStringLiteral("a.txt");
    script(
        [](QDialog &d) {
            // Adds one row to the live table while the dialog is open.
            child<QPushButton>(d, "btnAddRegEx")->click();
            child<QLineEdit>(d, "EdtInput")->setText(QStringLiteral("b.txt"));
        },
        "btnClose");
    // Even closed with Close, this opener returns true, and the added row stays in the table.
    EXPECT_TRUE(dialogs.renameTable(&window, edit));
    EXPECT_EQ(table.count(), 1);
    // The text typed as example input replaces checkSubject.
    EXPECT_EQ(edit.checkSubject, QStringLiteral("b.txt"));
}

TEST_F(DialogOpeners, EntriesMapEveryField)
{
    setup::FtpEntry ftp;
    ftp.host = QStringLiteral("ftp.example.org");
    ftp.port = 2121;
    ftp.directory = QStringLiteral("in");
    ftp.userName = QStringLiteral("anna");
    ftp.password = QStringLiteral("pw");
    ftp.passive = true;
    ftp.sftp = true;
    // Saved without edits, so the expectations show how each field survives the round trip.
    script([](QDialog &) {}, "btnAddFtp");
    ASSERT_TRUE(dialogs.ftp(&window, ftp));
    // The relative directory "in" comes back with a leading slash.
    EXPECT_EQ(ftp.directory, QStringLiteral("/in"));
    EXPECT_EQ(ftp.port, 2121);
    EXPECT_TRUE(ftp.sftp && ftp.passive);
    EXPECT_FALSE(ftp.hidePassword);

    setup::MailEntry mail;
    mail.host = QStringLiteral("smtp.example.org");
    mail.from = QStringLiteral("me@example.org");
    mail.to = QStringLiteral("you@example.org");
    // A body with CR LF must come back unchanged.
    mail.body = QStringLiteral("one\r\ntwo");
    mail.attachInput = false;
    mail.maxAttachmentKB = 12;
    script([](QDialog &d) { child<QLineEdit>(d, "EdtBcc")->setText(QStringLiteral("b@example.org")); }, "btnAdd");
    ASSERT_TRUE(dialogs.mail(&window, mail));
    EXPECT_EQ(mail.body, QStringLiteral("one\r\ntwo"));
    EXPECT_EQ(mail.bcc, QStringLiteral("b@example.org"));
    EXPECT_FALSE(mail.attachInput);
    EXPECT_EQ(mail.maxAttachmentKB, 12);
    // No port was set in the request; the saved entry carries 25.
    EXPECT_EQ(mail.port, 25);

    // Fields in order: host, port, user, password, delete after retrieval.
    setup::Pop3Entry pop3 { QStringLiteral("pop.example.org"), 995, QStringLiteral("anna"), QStringLiteral("pw"),
        true };
    script([](QDialog &) {}, "btnAddPop3");
    ASSERT_TRUE(dialogs.pop3(&window, pop3));
    EXPECT_EQ(pop3.port, 995);
    EXPECT_TRUE(pop3.deleteAfterRetrieval);

    // Fields in order: type, host, port, user, password.
    setup::FtpProxySettings proxy { 4, QStringLiteral("proxy"), 8021, QStringLiteral("u"), QStringLiteral("p") };
    script([](QDialog &) {}, "btnSave");
    ASSERT_TRUE(dialogs.proxy(&window, proxy));
    EXPECT_EQ(proxy.type, 4);
    EXPECT_EQ(proxy.port, 8021);

    // The value "x" in the second line is not an integer and comes back as "0"; "1=2" is kept.
    setup::ExitCodeTable codes { { QStringLiteral("1=2"), QStringLiteral("3=x") } };
    script([](QDialog &) {}, "btnSave");
    ASSERT_TRUE(dialogs.exitCodes(&window, codes));
    EXPECT_EQ(codes.lines, (QStringList { QStringLiteral("1=2"), QStringLiteral("3=0") }));

    // Only the larger flag and its size in MB are checked after the save.
    setup::RemovableDriveEntry drives { true, false, 100, 0, true };
    script([](QDialog &) {}, "btnAdd");
    ASSERT_TRUE(dialogs.removableDrives(&window, drives));
    EXPECT_TRUE(drives.larger);
    EXPECT_EQ(drives.largerMB, 100);
}

TEST_F(DialogOpeners, FolderAndPickerAnswer)
{
    QTemporaryDir dir;
    setup::FolderEntry folder;
    // A start folder that exists; saving without edits returns it as the one chosen folder.
    folder.startFolder = dir.path();
    script([](QDialog &) {}, "btnAdd");
    ASSERT_TRUE(dialogs.folder(&window, folder));
    EXPECT_EQ(folder.folders, QStringList { dir.path() });

    // Nothing given: refused unless the opener allows an empty folder.
    setup::FolderEntry empty;
    script([](QDialog &) {}, "btnAdd");
    // Refused, with exactly one error recorded: "Check Directory".
    EXPECT_FALSE(dialogs.folder(&window, empty));
    EXPECT_EQ(prompts.messages(PromptKind::Error), QStringList { QStringLiteral("Check Directory") });
    empty.emptyAllowed = true;
    script([](QDialog &) {}, "btnAdd");
    // The same empty request, with emptyAllowed set, is now accepted.
    EXPECT_TRUE(dialogs.folder(&window, empty));

    setup::PlaceholderPick pick;
    pick.kind = setup::PlaceholderPick::Kind::DirectoryOptions;
    // Each option is "code;description"; the picker shows the two parts in two columns.
    pick.options = { QStringLiteral("%FN;File Name"), QStringLiteral("%FE;Extension") };
    // Column 1 is the description, yet Save still returns the code of the current row, "%FE".
    script([](QDialog &d) { child<QTableWidget>(d, "SetupGrid")->setCurrentCell(1, 1); }, "btnSave");
    ASSERT_TRUE(dialogs.placeholder(&window, pick));
    EXPECT_EQ(pick.shortName, QStringLiteral("%FE"));
}

// A server trusted in a connection test is trusted by the rules: the tests
// pin certificates and host keys in the files the rules' clients read,
// beside the settings file.
TEST_F(DialogOpeners, ConnectionTestsTrustInTheRulesOwnFiles)
{
    QTemporaryDir dir;
    TextRegistry texts;
    // Built-in texts are registered so the main form finds its strings.
    registerBuiltInTexts(texts);
    MainFormContext context;
    context.texts = &texts;
    // No tray and a silent message hook, so building the form needs no desktop services.
    context.trayAvailable = [] { return false; };
    context.showMessage = [](MessageKind, const QString &) {};
    MainForm form(context);
    // The settings file is placed in the temporary folder; the trust files are expected beside it.
    ini::IniFile settings(QDir(dir.path()).filePath(QStringLiteral("Travesko.ini")));
    // The form is the parent passed to the ftp hook below, and the trust paths follow this
    // settings file.
    form.setSettings(&settings);
    ServerTrust trust;
    // Instead of a script, the run override copies the dialog's trust and rejects it, so no button
    // or connection is involved.
    openerTestOverrides().run = [&trust](QDialog &dialog) {
        // Fails if the ftp hook opened anything but an FtpEntryDialog.
        auto *entry = qobject_cast<FtpEntryDialog *>(&dialog);
        ASSERT_NE(entry, nullptr);
        trust = entry->trust;
        dialog.reject();
    };
    setup::FtpEntry ftp;
    ftp.host = QStringLiteral("ftp.example.org");
    (void)dialogs.ftp(&form, ftp); // closed: only the trust it was given matters here
    // Both file names are the engine's constants, joined to the settings folder.
    EXPECT_EQ(trust.knownCertificatesFile, QDir(dir.path()).filePath(engine::kKnownCertificatesFileName));
    EXPECT_EQ(trust.knownHostsFile, QDir(dir.path()).filePath(engine::kKnownHostsFileName));
}
