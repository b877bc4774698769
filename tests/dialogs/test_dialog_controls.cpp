// Every dialog has each named control the language files, the user modes and
// the openers look up by name, under that name and of the kind expected.

#include "desktop/dialogs/entry_dialogs.h"
#include "desktop/dialogs/filter_dialogs.h"
#include "desktop/dialogs/ftp_entry_dialog.h"
#include "desktop/dialogs/mail_entry_dialogs.h"
#include "desktop/dialogs/picker_dialog.h"
#include "desktop/dialogs/rename_table_dialog.h"
#include "engine/stores/rename_tables.h"
#include "tests/desktop/language_coverage.h"
#include "tests/dialogs/dialog_test_support.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

using namespace travesko;
using namespace travesko::desktop;

namespace {

// One row per dialog: the object name the dialog must carry, a factory that builds it from a
// context, and the controls it must contain.
struct DialogControls {
    const char *form;
    std::function<std::unique_ptr<QDialog>(const DialogContext &)> make;
    // "Class:name" pairs; the class is checked with qobject_cast through inherits().
    QStringList controls;
};

// Splits on spaces and drops empty pieces, so each adjacent literal, which ends in a space, yields
// exactly one "Class:name" item per pair.
QStringList split(const char *text) { return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts); }

// A function-local static lives until the test program ends, so the rename table built in it keeps
// its files for every test that uses it.
QTemporaryDir &tableDir()
{
    static QTemporaryDir dir;
    return dir;
}

// One table for both rename dialogs, made on the first call only. open() runs again on each call
// and its result is discarded.
engine::RenameTable &renameTable()
{
    static engine::RenameTable table(engine::fileRenameTableFiles(tableDir().path(), QStringLiteral("Rule"), 1));
    (void)table.open();
    return table;
}

// The file and directory date filters share these names; both rows below use this one list.
const char *const kDateControls = "QCheckBox:cbxDTFFOlder QSpinBox:SedtDTFFOlderMinutes QSpinBox:SedtDTFFOlderHours "
                                  "QSpinBox:SedtDTFFOlderDays QCheckBox:cbxDTFFYounger QSpinBox:SedtDTFFYoungerMinutes "
                                  "QSpinBox:SedtDTFFYoungerHours QSpinBox:SedtDTFFYoungerDays QGroupBox:rgpDateType "
                                  "QGroupBox:rgpDateRef QAbstractButton:btnSave QAbstractButton:btnClose";

// A fresh list of 17 rows on each call. Each row holds only a factory, so no dialog exists until a
// test builds one.
std::vector<DialogControls> allDialogs()
{
    return {
        { "frmDateFilter",
            [](const DialogContext &c) { return std::make_unique<DateFilterDialog>(c, FilterVariant::File); },
            split(kDateControls) },
        { "frmDirDateFilter",
            [](const DialogContext &c) { return std::make_unique<DateFilterDialog>(c, FilterVariant::Directory); },
            split(kDateControls) },
        { "frmFilesizeFilter",
            [](const DialogContext &c) { return std::make_unique<SizeFilterDialog>(c, FilterVariant::File); },
            split("QGroupBox:gbxLargerFS QGroupBox:gbxSmallerFS QAbstractButton:btnSave QAbstractButton:btnClose") },
        { "frmDirSizeFilter",
            [](const DialogContext &c) { return std::make_unique<SizeFilterDialog>(c, FilterVariant::Directory); },
            split("QGroupBox:gbxLargerDS QGroupBox:gbxSmallerDS QAbstractButton:btnSave QAbstractButton:btnClose") },
        { "frmFileFilter",
            [](const DialogContext &c) { return std::make_unique<MaskListDialog>(c, FilterVariant::File); },
            split("QLineEdit:edtFileFilter QListWidget:LBFileFilter QLineEdit:edtAddFilter QAbstractButton:btnAdd "
                  "QAbstractButton:btnDel QLineEdit:edtCheckFile QAction:Up1 QAction:Down1 QAbstractButton:btnSave") },
        { "frmDirFilter",
            [](const DialogContext &c) { return std::make_unique<MaskListDialog>(c, FilterVariant::Directory); },
            split("QLineEdit:edtDirFilter QListWidget:LBDirFilter QLineEdit:edtAddFilter QAbstractButton:btnAdd "
                  "QAbstractButton:btnDel QLineEdit:edtCheckDir QAction:Up1 QAction:Down1 QAbstractButton:btnSave") },
        { "frmFileRename",
            [](const DialogContext &c) {
                // Both rename dialogs get the shared table and an empty string list.
                return std::make_unique<RenameTableDialog>(c, FilterVariant::File, renameTable(), QStringList());
            },
            split("QTableView:DbGrdRegEx QCheckBox:cbxCaseLess QCheckBox:cbxExtended QCheckBox:cbxAnchored "
                  "QCheckBox:cbxUngreedy QCheckBox:cbxReplaceAll QCheckBox:cbxExitAfterMatch "
                  "QAbstractButton:btnInsertRegEx QAbstractButton:btnAddRegEx QAbstractButton:btnDelRegEx "
                  "QAbstractButton:btnCheckRegEx QAbstractButton:btnReplParam QAbstractButton:btnClose "
                  "QLineEdit:EdtInput QLineEdit:EdtOutput QLabel:StatusBar") },
        { "frmDirRename",
            [](const DialogContext &c) {
                // This row lists only part of the directory rename dialog's controls; the presence
                // check covers just what is listed.
                return std::make_unique<RenameTableDialog>(c, FilterVariant::Directory, renameTable(), QStringList());
            },
            split("QTableView:DbGrdRegEx QCheckBox:cbxCaseLess QLineEdit:EdtInput QLineEdit:EdtOutput") },
        { "frmVidaDiAdd", [](const DialogContext &c) { return std::make_unique<FolderEntryDialog>(c); },
            split("QLineEdit:bedtDirectory QAbstractButton:btnBrowseDirectory QLabel:lblMultipleDirs "
                  "QTimer:TmrChckDir QAbstractButton:btnAdd QAbstractButton:btnClose") },
        { "frmVidaDiAddFtp", [](const DialogContext &c) { return std::make_unique<FtpEntryDialog>(c); },
            split("QLineEdit:EdtFtpHost QSpinBox:SedtFtpPort QLineEdit:EdtFtpDirectory QLineEdit:EdtFtpUsername "
                  "QLineEdit:EdtFtpPassword QCheckBox:cbxFtpPassive QCheckBox:cbxHideFtpPassword QCheckBox:cbxSFtp "
                  "QLabel:lmpResume QLabel:lmpXSHA1 QLabel:lmpXMD5 QLabel:lmpXCRC QPlainTextEdit:mmInfo "
                  "QAbstractButton:btnConnectFtp QAbstractButton:btnAddFtp QAbstractButton:btnClose "
                  "QStatusBar:StatusBar QProgressBar:pgbConnect QAbstractButton:btnCancelConnect") },
        { "frmVidaDiAddMail", [](const DialogContext &c) { return std::make_unique<MailEntryDialog>(c); },
            split(
                "QLineEdit:EdtHost QSpinBox:SedtPort QLineEdit:EdtUsername QLineEdit:EdtPassword QLineEdit:EdtFrom "
                "QLineEdit:EdtTo QLineEdit:EdtCc QLineEdit:EdtBcc QLineEdit:EdtSubject QPlainTextEdit:MmBody "
                "QAbstractButton:btnSubjectParam QAbstractButton:btnBodyParam QCheckBox:cbxAttachment "
                "QSpinBox:SedtMaxSize QAbstractButton:btnAdd QAbstractButton:btnClose QAbstractButton:btnTestServer") },
        { "frmVidaDiAddPop3", [](const DialogContext &c) { return std::make_unique<Pop3EntryDialog>(c); },
            split("QLineEdit:EdtPop3Host QSpinBox:SedtPop3Port QLineEdit:EdtPop3Username QLineEdit:EdtPop3Password "
                  "QCheckBox:cbxPop3Delete QAbstractButton:btnAddPop3 QAbstractButton:btnClose "
                  "QAbstractButton:btnTestServer") },
        { "frmVidaDiAddAuto", [](const DialogContext &c) { return std::make_unique<AutoEntryDialog>(c); },
            split("QCheckBox:cbxRemovable QPlainTextEdit:mmDrives QAbstractButton:btnSearch QGroupBox:gbxAutoFilter "
                  "QCheckBox:cbxDiskLarger QSpinBox:SedtDiskLarger QCheckBox:cbxDiskSmaller QSpinBox:SedtDiskSmaller "
                  "QAbstractButton:btnAdd QAbstractButton:btnClose") },
        { "frmFtpProxy", [](const DialogContext &c) { return std::make_unique<FtpProxyDialog>(c); },
            split("QComboBox:cbxProxyType QLineEdit:EdtProxyHost QSpinBox:SedtProxyPort QLineEdit:EdtProxyUsername "
                  "QLineEdit:EdtProxyPassword QAbstractButton:btnSave QAbstractButton:btnClose") },
        { "frmExitCodeDestination", [](const DialogContext &c) { return std::make_unique<ExitCodeDialog>(c); },
            split("QTableWidget:vleExitCodeDestination QAbstractButton:btnInsert QAbstractButton:btnAddRow "
                  "QAbstractButton:btnDelete QAbstractButton:btnSave QAbstractButton:btnClose") },
        { "frmOutputDirSetup",
            [](const DialogContext &c) { return std::make_unique<PickerDialog>(c, PickerForm::OutputDirSetup); },
            split("QTableWidget:SetupGrid QAbstractButton:btnSave QAbstractButton:btnClose") },
        { "frmCommandPar",
            [](const DialogContext &c) { return std::make_unique<PickerDialog>(c, PickerForm::CommandPar); },
            split("QTableWidget:SetupGrid QAbstractButton:btnSave QAbstractButton:btnClose") },
    };
}

// Builds every dialog in turn and hands it to `check`.
void forEachDialog(const std::function<void(const DialogControls &, QDialog &)> &check)
{
    // One context for all dialogs. It has prompts and no language or text registry, so each dialog
    // is built in English.
    RecordingPrompts prompts;
    DialogContext context;
    context.prompts = &prompts;
    for (const DialogControls &entry : allDialogs()) {
        // The unique_ptr destroys each dialog when its turn ends, before the next one is built.
        const std::unique_ptr<QDialog> dialog = entry.make(context);
        check(entry, *dialog);
    }
}

} // namespace

// Each entry splits at the colon: "QSpinBox:SedtFtpPort" gives the class "QSpinBox" and the name
// "SedtFtpPort", so every entry must contain a colon. findChild searches the whole subtree as
// QObject, so an action such as Up1 or the timer TmrChckDir is found as well. inherits() accepts
// subclasses, so a QPushButton passes as QAbstractButton. The class is reported only when the
// control was found.
TEST(DialogControls, EveryDialogHasItsNamedControls)
{
    forEachDialog([](const DialogControls &entry, QDialog &shown) {
        QDialog *dialog = &shown;
        EXPECT_EQ(dialog->objectName(), QString::fromLatin1(entry.form));
        for (const QString &control : entry.controls) {
            const QStringList parts = control.split(QLatin1Char(':'));
            QObject *found = dialog->findChild<QObject *>(parts[1]);
            EXPECT_NE(found, nullptr) << entry.form << ": " << parts[1].toStdString();
            if (found) {
                EXPECT_TRUE(found->inherits(parts[0].toLatin1().constData()))
                    << entry.form << ": " << parts[1].toStdString() << " is a " << found->metaObject()->className();
            }
        }
    });
}

// Only widgets are compared, so actions and timers may share a name with a widget. Unnamed widgets
// and Qt's internal "qt_" children are skipped. A name seen twice within one dialog fails once for
// each repeat.
TEST(DialogControls, NoTwoControlsOfADialogShareAName)
{
    forEachDialog([](const DialogControls &entry, QDialog &dialog) {
        QSet<QString> seen;
        const QList<QWidget *> widgets = dialog.findChildren<QWidget *>();
        for (const QWidget *widget : widgets) {
            const QString name = widget->objectName();
            if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
                continue;
            EXPECT_FALSE(seen.contains(name)) << entry.form << ": " << name.toStdString();
            seen.insert(name);
        }
    });
}

// Every text of every dialog reaches the translator, and English.xml says it
// as the dialog does, so the other language files (with the same entries)
// translate all of it.
TEST(DialogControls, EveryTextHasItsEntryInTheEnglishFile)
{
    // TRAVESKO_LANGUAGE_DIR comes from the build as a string literal naming the folder of the
    // shipped language files.
    const LanguageFile english
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("English"));
    // The empty string means no difference. The label named StatusBar is passed as an exception
    // because its text holds the table's file name, which no language file can carry.
    forEachDialog([&english](const DialogControls &entry, QDialog &dialog) {
        // The rename tables' status line names the table's file.
        EXPECT_EQ(
            language_test::englishFileDifferences(dialog, english, { QStringLiteral("StatusBar") }), std::string())
            << entry.form;
    });
}

// Every dialog in German, for a look at texts that do not fit; only when
// pictures are asked for.
TEST(DialogControls, GermanDialogsForAVisualCheck)
{
    // The test skips unless the variable is set; the screenshots are written to the folder it
    // names.
    if (qEnvironmentVariableIsEmpty("TRAVESKO_SCREENSHOT_DIR"))
        GTEST_SKIP() << "TRAVESKO_SCREENSHOT_DIR names no folder";
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    forEachDialog([&german](const DialogControls &entry, QDialog &dialog) {
        language_test::saveTranslatedScreenshotWhenAsked(
            dialog, german, QStringLiteral("de-") + QString::fromLatin1(entry.form));
    });
}

// Any line edit whose name contains "Password" must mask its input. Among the listed controls that
// covers EdtFtpPassword, EdtPassword, EdtPop3Password and EdtProxyPassword.
TEST(DialogControls, PasswordFieldsAreMasked)
{
    forEachDialog([](const DialogControls &entry, QDialog &dialog) {
        const QList<QLineEdit *> edits = dialog.findChildren<QLineEdit *>();
        for (const QLineEdit *edit : edits) {
            if (edit->objectName().contains(QLatin1String("Password"))) {
                EXPECT_EQ(edit->echoMode(), QLineEdit::Password)
                    << entry.form << ": " << edit->objectName().toStdString();
            }
        }
    });
}

// In German, the texts the form's own components do not carry are German
// too: the column captions of the grids, the rename table's link line and
// the proxy type that means none.
TEST(DialogControls, GermanLeavesNoEnglishInCaptionsOfColumnsAndChoices)
{
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    // The registry gets the built-in texts first and then the German ones over them. The context
    // carries both the language file and the registry, since captions come from the registry and
    // the components come from the file.
    TextRegistry texts;
    registerBuiltInTexts(texts);
    applyLanguageTexts(german, texts);
    RecordingPrompts prompts;
    DialogContext context;
    context.prompts = &prompts;
    context.language = &german;
    context.texts = &texts;
    // Each caption must be non-empty and none of these English words.
    const QStringList englishCaptions = split("ShortName Description ExitCode Destination RegularExpression "
                                              "Replacement Result Options");
    int grids = 0;
    for (const DialogControls &entry : allDialogs()) {
        const std::unique_ptr<QDialog> dialog = entry.make(context);
        // findChildren<QTableView *> also returns QTableWidget, its subclass. That makes five
        // grids: the two DbGrdRegEx, vleExitCodeDestination and the two SetupGrid, which is the
        // count checked after the loop.
        for (const QTableView *grid : dialog->findChildren<QTableView *>()) {
            ++grids;
            for (int column = 0; column < grid->model()->columnCount(); ++column) {
                const QString caption = grid->model()->headerData(column, Qt::Horizontal).toString();
                EXPECT_FALSE(caption.isEmpty()) << entry.form << " column " << column;
                EXPECT_FALSE(englishCaptions.contains(caption)) << entry.form << ": " << caption.toStdString();
            }
        }
        // Only the rename dialogs have a QLabel named StatusBar. The FTP dialog's StatusBar is a
        // QStatusBar, which findChild<QLabel *> does not return.
        if (auto *link = dialog->findChild<QLabel *>(QStringLiteral("StatusBar"))) {
            EXPECT_TRUE(link->text().startsWith(QStringLiteral("Reguläre Ausdrücke: <a href=")))
                << entry.form << ": " << link->text().toStdString();
            EXPECT_TRUE(link->toolTip().startsWith(QStringLiteral("RegEx-Einstellungen: ")))
                << entry.form << ": " << link->toolTip().toStdString();
        }
        // Only frmFtpProxy has this combo. Item 0 must be German and item 1 must stay as it is.
        if (auto *proxy = dialog->findChild<QComboBox *>(QStringLiteral("cbxProxyType"))) {
            EXPECT_EQ(proxy->itemText(0), QStringLiteral("Keiner"));
            EXPECT_EQ(proxy->itemText(1), QStringLiteral("UserSite"));
        }
    }
    // The count ensures no grid was missed, and that the caption checks ran at all.
    EXPECT_EQ(grids, 5);

    // Back in English, the captions are the English ones again.
    context.language = nullptr;
    // With no language and no registry, a newly built picker shows the English captions again.
    context.texts = nullptr;
    PickerDialog picker(context, PickerForm::OutputDirSetup);
    auto *grid = picker.findChild<QTableView *>(QStringLiteral("SetupGrid"));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ShortName"));
}

// In German no choice of a combo box is left English (names aside), and a
// switch to German and back keeps the choice, which is what is stored.
TEST(DialogControls, GermanLeavesNoComboChoiceEnglishAndKeepsTheChoice)
{
    // comboChoicesLeftEnglish answers an empty string when nothing is left English, and names the
    // offending choices otherwise.
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    int combos = 0;
    forEachDialog([&german, &combos](const DialogControls &entry, QDialog &dialog) {
        combos += static_cast<int>(dialog.findChildren<QComboBox *>().size());
        EXPECT_EQ(language_test::comboChoicesLeftEnglish(dialog, german), std::string()) << entry.form;
    });
    // At least the proxy dialog's combo must have been seen, or the check above would pass without
    // testing anything.
    EXPECT_GE(combos, 1);
}

// The proxy's host field shows a whole host name, not its first letters.
TEST(DialogControls, TheProxyHostFieldShowsAHostName)
{
    RecordingPrompts prompts;
    DialogContext context;
    context.prompts = &prompts;
    FtpProxyDialog dialog(context);
    // Showing the dialog and processing events lets the layout give the field its real width;
    // before that, its contents rect does not reflect the layout.
    dialog.show();
    QApplication::processEvents();
    auto *host = dialog.findChild<QLineEdit *>(QStringLiteral("EdtProxyHost"));
    ASSERT_NE(host, nullptr);
    // The field's inner width must hold the sample host name as measured in the field's own font.
    EXPECT_GE(host->contentsRect().width(),
        host->fontMetrics().horizontalAdvance(QStringLiteral("proxy.internal.example.com")));
}
