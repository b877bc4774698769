// The filter and rename dialogs driven as the operator would, with the
// recording prompts standing in for message boxes.

#include "desktop/dialogs/colour_state.h"
#include "desktop/dialogs/entry_checks.h"
#include "desktop/dialogs/filter_dialogs.h"
#include "desktop/dialogs/rename_table_dialog.h"
#include "engine/stores/rename_tables.h"
#include "tests/dialogs/dialog_test_support.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace travesko;
using namespace travesko::desktop;
using travesko::test::dropPaths;
using travesko::test::named;

namespace {

class FilterDialogs : public ::testing::Test, public test::DialogFixture { };

} // namespace

// Each pass builds a fresh dialog, so the Save and Close buttons are checked against the same
// loaded values: `values()` must return exactly what `load` was given, and only Save sets
// `dfSave()`.
TEST_F(FilterDialogs, DateFilterRoundTripsAndSavesOnlyOnSave)
{
    const DateFilterValues values { true, 59, 23, 32767, true, 1, 2, 3, 3, 1 };
    // Save is tried first, then Close; a dialog left over from the first pass would hide whether
    // Close resets `dfSave()`.
    for (const bool save : { true, false }) {
        DateFilterDialog dialog(context(), FilterVariant::File);
        dialog.load(values);
        EXPECT_EQ(dialog.values(), values);
        named<QPushButton>(&dialog, save ? "btnSave" : "btnClose")->click();
        EXPECT_EQ(dialog.dfSave(), save);
    }
    DateFilterDialog ftp(context(), FilterVariant::Directory);
    ftp.load(values);
    // `lockDateType` runs after `load`, so it must override a loaded date type: the value reads
    // back as 0 and its radio group is greyed.
    ftp.lockDateType();
    EXPECT_EQ(ftp.values().dateType, 0);
    EXPECT_FALSE(named<QGroupBox>(&ftp, "rgpDateType")->isEnabled());
    EXPECT_EQ(ftp.objectName(), QStringLiteral("frmDirDateFilter"));
}

// The numbers of "older" and "younger" act only while their box is ticked:
// they are greyed as loaded and follow a click on the box.
TEST_F(FilterDialogs, DateNumbersAreEnabledOnlyWhileTheirBoxIsOn)
{
    DateFilterDialog dialog(context(), FilterVariant::File);
    dialog.load({ true, 1, 2, 3, false, 4, 5, 6, 0, 0 });
    // Counts how many of the named spin boxes are enabled, from 0 up to the number of names given.
    const auto enabled = [&dialog](std::initializer_list<const char *> names) {
        int count = 0;
        for (const char *name : names)
            count += named<QSpinBox>(&dialog, name)->isEnabled() ? 1 : 0;
        return count;
    };
    const auto older = { "SedtDTFFOlderMinutes", "SedtDTFFOlderHours", "SedtDTFFOlderDays" };
    const auto younger = { "SedtDTFFYoungerMinutes", "SedtDTFFYoungerHours", "SedtDTFFYoungerDays" };
    EXPECT_EQ(enabled(older), 3);
    EXPECT_EQ(enabled(younger), 0);
    // Both boxes are toggled. Older was loaded ticked and goes off; younger was loaded unticked
    // and comes on, so the counts swap from 3 and 0 to 0 and 3.
    named<QCheckBox>(&dialog, "cbxDTFFOlder")->click();
    named<QCheckBox>(&dialog, "cbxDTFFYounger")->click();
    EXPECT_EQ(enabled(older), 0);
    EXPECT_EQ(enabled(younger), 3);
    // The label beside a number follows its box as well as the spin box does.
    EXPECT_FALSE(named<QLabel>(&dialog, "lblDTFFOlderDays")->isEnabled());
}

TEST_F(FilterDialogs, SizeDropSplitsTheSizeOfTheFirstPath)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("five.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Resizing sets the file to 5,000,000 bytes without writing any data.
    ASSERT_TRUE(file.resize(5000000));
    file.close();

    SizeFilterDialog dialog(context(), FilterVariant::File);
    // Dropped on a spin box inside the group: the group takes it.
    ASSERT_TRUE(dropPaths(named<QSpinBox>(&dialog, "SedtKBLarger"), { file.fileName(), dir.path() }));
    const SizeFilterValues values = dialog.values();
    // Only the first dropped path counts. Its 5,000,000 bytes split as 4×1048576 + 786×1024 + 832,
    // and the drop clears the first flag.
    EXPECT_EQ(values.larger, (SizeLimit { false, 4, 786, 832 }));
    // A drop on the larger group leaves the smaller limit at its default.
    EXPECT_EQ(values.smaller, SizeLimit {});

    // Both limits are loaded first, so the next drop shows which one it changes.
    dialog.load({ { true, 1, 2, 3 }, { true, 7, 7, 7 } });
    // The dropped path does not exist: its numbers become zero, while the flag keeps the value
    // `load` gave it.
    ASSERT_TRUE(dropPaths(dialog.smallerGroup(), { dir.filePath(QStringLiteral("gone")) }));
    EXPECT_EQ(dialog.values().smaller, (SizeLimit { true, 0, 0, 0 }));
    EXPECT_EQ(dialog.values().larger, (SizeLimit { true, 1, 2, 3 }));
}

// In the directory variant, dropping a folder sizes its contents. The one 2048-byte file gives
// 2×1024, so only the middle number is 2, and the group's tooltip shows the exact byte total.
TEST_F(FilterDialogs, DirectorySizeDropShowsTheTotalInTheHint)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'a'));
    file.close();
    SizeFilterDialog dialog(context(), FilterVariant::Directory);
    QGroupBox *larger = named<QGroupBox>(&dialog, "gbxLargerDS");
    ASSERT_TRUE(dropPaths(larger, { dir.path() }));
    EXPECT_EQ(dialog.values().larger, (SizeLimit { false, 0, 2, 0 }));
    EXPECT_EQ(larger->toolTip(), QStringLiteral("Directory Size = 2048"));
}

// Adding trims the typed text, and a mask already in the list is not added twice. The `;`-joined
// list text, with its trailing separator, mirrors the rows. The test name is judged again after
// each change; "report.txt" passes once "*.TXT" is listed, so case is ignored.
TEST_F(FilterDialogs, MaskListAddsOnceAndColoursTheTestName)
{
    MaskListDialog dialog(context(), FilterVariant::File);
    dialog.FFMask = QStringLiteral("*.pdf;");
    dialog.FFDefMask = QStringLiteral("*");
    dialog.initFileFilter();
    dialog.setCheckText(QStringLiteral("report.txt"));
    EXPECT_EQ(validityOf(dialog.checkEdit()), Validity::Invalid);

    QLineEdit *add = named<QLineEdit>(&dialog, "edtAddFilter");
    add->setText(QStringLiteral(" *.pdf "));
    named<QPushButton>(&dialog, "btnAdd")->click();
    EXPECT_EQ(dialog.listBox()->count(), 1);
    add->setText(QStringLiteral("*.TXT"));
    named<QPushButton>(&dialog, "btnAdd")->click();
    EXPECT_EQ(dialog.listBox()->count(), 2);
    EXPECT_EQ(dialog.FFMask, QStringLiteral("*.pdf;*.TXT;"));
    EXPECT_EQ(dialog.listEdit()->text(), dialog.FFMask);
    EXPECT_EQ(validityOf(dialog.checkEdit()), Validity::Valid);

    // Deleting every row leaves the default: "*" takes any name.
    for (int i = 0; i < 2; ++i) {
        dialog.listBox()->setCurrentRow(0);
        named<QPushButton>(&dialog, "btnDel")->click();
    }
    EXPECT_TRUE(dialog.FFMask.isEmpty());
    dialog.setCheckText(QStringLiteral("anything.bin"));
    EXPECT_EQ(validityOf(dialog.checkEdit()), Validity::Valid);
    named<QPushButton>(&dialog, "btnSave")->click();
    EXPECT_TRUE(dialog.ffSave());
}

// With no list and no default mask, no test name passes.
TEST_F(FilterDialogs, EmptyExcludeListTakesNoName)
{
    MaskListDialog dialog(context(), FilterVariant::File);
    dialog.FFDefMask = QString();
    dialog.initFileFilter();
    dialog.setCheckText(QStringLiteral("anything.bin"));
    EXPECT_EQ(validityOf(dialog.checkEdit()), Validity::Invalid);
}

// Text typed into the list edit is split on `;` into rows. Moving a row rewrites the text, and the
// selection follows the moved row.
TEST_F(FilterDialogs, MaskListTypedTextAndMovesKeepRowsAndTextTogether)
{
    MaskListDialog dialog(context(), FilterVariant::File);
    dialog.initFileFilter();
    dialog.listEdit()->setText(QStringLiteral("a*;b*;c*"));
    ASSERT_EQ(dialog.listBox()->count(), 3);
    dialog.listBox()->setCurrentRow(2);
    dialog.findChild<QAction *>(QStringLiteral("Up1"))->trigger();
    EXPECT_EQ(dialog.FFMask, QStringLiteral("a*;c*;b*;"));
    EXPECT_EQ(dialog.listBox()->currentRow(), 1);
    dialog.listBox()->setCurrentRow(0);
    // Row 0 cannot move up, so both the rows and the text stay as they were.
    dialog.findChild<QAction *>(QStringLiteral("Up1"))->trigger(); // at the top: stays
    EXPECT_EQ(dialog.FFMask, QStringLiteral("a*;c*;b*;"));
}

// The directory test name has its invalid characters removed as they are typed. Three invalid
// characters, two of them ':', produce two error prompts, and the cleaned name "abc" then passes
// against "*".
TEST_F(FilterDialogs, DirectoryTestNameLosesInvalidCharactersWithOneBoxEach)
{
    MaskListDialog dialog(context(), FilterVariant::Directory);
    dialog.FFDefMask = QStringLiteral("*");
    dialog.initDirFilter();
    QLineEdit *check = named<QLineEdit>(&dialog, "edtCheckDir");
    ASSERT_EQ(check, dialog.checkEdit());
    check->setText(QStringLiteral("a:b?c:"));
    EXPECT_EQ(check->text(), QStringLiteral("abc"));
    EXPECT_EQ(prompts.messages(PromptKind::Error).size(), 2);
    EXPECT_TRUE(prompts.messages(PromptKind::Error)
                    .value(0)
                    .startsWith(QStringLiteral("A directory name cannot contain any of the following characters")));
    EXPECT_EQ(validityOf(check), Validity::Valid);
}

namespace {

// Each test starts with a three-row table in its own temporary folder. Rows 0 and 1 chain
// "a"→"b"→"c" with options "CE", and row 2 carries option "M".
class RenameEditor : public FilterDialogs {
protected:
    void SetUp() override
    {
        table = std::make_unique<engine::RenameTable>(
            engine::fileRenameTableFiles(dir.path(), QStringLiteral("Rule"), 1));
        // The table must be open before `setRows` can store rows.
        ASSERT_TRUE(table->open());
        ASSERT_TRUE(table->setRows({ { QStringLiteral("a"), QStringLiteral("b"), {}, QStringLiteral("CE") },
            { QStringLiteral("b"), QStringLiteral("c"), {}, QStringLiteral("CE") },
            { QStringLiteral("q+z"), QStringLiteral("y"), {}, QStringLiteral("M") } }));
    }
    // `dir` is declared before `table`, so it is destroyed after it: the table's files are still
    // there while the table closes.
    QTemporaryDir dir;
    std::unique_ptr<engine::RenameTable> table;
    // Stays empty unless a test fills it before building the dialog, as the parameter test does.
    QStringList options;
};

} // namespace

// Selecting a row only shows its options in the six boxes. Clicking a box writes the new option
// string straight into the table and reruns the preview.
TEST_F(RenameEditor, RowOptionsShowInTheBoxesAndABoxStoresThemAtOnce)
{
    RenameTableDialog dialog(context(), FilterVariant::File, *table, options);
    dialog.selectRow(2);
    const std::array<QCheckBox *, 6> boxes = dialog.optionBoxes();
    EXPECT_EQ(checksFromOptions(QStringLiteral("M")),
        (std::array<bool, 6> { boxes[0]->isChecked(), boxes[1]->isChecked(), boxes[2]->isChecked(),
            boxes[3]->isChecked(), boxes[4]->isChecked(), boxes[5]->isChecked() }));
    dialog.selectRow(0);
    EXPECT_TRUE(boxes[0]->isChecked() && boxes[1]->isChecked());
    EXPECT_FALSE(boxes[2]->isChecked() || boxes[5]->isChecked());
    EXPECT_EQ(table->rows().at(0).options, QStringLiteral("CE")); // showing changes nothing

    named<QLineEdit>(&dialog, "EdtInput")->setText(QStringLiteral("a.txt"));
    QTest::mouseClick(boxes[2], Qt::LeftButton); // Anchored
    // The anchored row 0 still matches the leading "a": "a.txt" becomes "b.txt", and row 1 then
    // turns it into "c.txt".
    EXPECT_EQ(table->rows().at(0).options, QStringLiteral("CEA"));
    // The preview ran again: the anchored "a" still takes the leading "a".
    EXPECT_EQ(named<QLineEdit>(&dialog, "EdtOutput")->text(), QStringLiteral("c.txt"));
}

// Input "a" passes through row 0 ("b") and then row 1 ("c"). Each row's Result column keeps the
// text as that row left it.
TEST_F(RenameEditor, PreviewAppliesRowsInOrderAndShowsABadRowOnce)
{
    RenameTableDialog dialog(context(), FilterVariant::File, *table, options);
    QLineEdit *input = named<QLineEdit>(&dialog, "EdtInput");
    input->setText(QStringLiteral("a"));
    EXPECT_EQ(named<QLineEdit>(&dialog, "EdtOutput")->text(), QStringLiteral("c"));
    EXPECT_EQ(table->rows().at(0).result, QStringLiteral("b"));
    EXPECT_EQ(table->rows().at(1).result, QStringLiteral("c"));

    // The table is changed directly; the dialog reads the live rows, not a copy.
    ASSERT_TRUE(table->update(0, { QStringLiteral("(unclosed"), QStringLiteral("z"), {}, QStringLiteral("CE") }));
    named<QPushButton>(&dialog, "btnCheckRegEx")->click();
    input->setText(QStringLiteral("ab"));
    input->setText(QStringLiteral("abb"));
    // Across the check button and the two later inputs, the bad row produces only one error
    // prompt.
    EXPECT_EQ(prompts.messages(PromptKind::Error).size(), 1);
    // The next row still applies.
    EXPECT_EQ(named<QLineEdit>(&dialog, "EdtOutput")->text(), QStringLiteral("acb"));
}

// Insert puts an empty row at the selected index with options "CE". Add appends a row and selects
// it at index 4. Delete removes the current row. Grid edits are written through to the table,
// while the Result column cannot be edited.
TEST_F(RenameEditor, InsertAddAndDeleteChangeTheLiveTable)
{
    RenameTableDialog dialog(context(), FilterVariant::Directory, *table, options);
    EXPECT_EQ(dialog.objectName(), QStringLiteral("frmDirRename"));
    dialog.selectRow(1);
    named<QPushButton>(&dialog, "btnInsertRegEx")->click();
    ASSERT_EQ(table->count(), 4);
    EXPECT_TRUE(table->rows().at(1).regularExpression.isEmpty());
    EXPECT_EQ(table->rows().at(1).options, QStringLiteral("CE"));
    named<QPushButton>(&dialog, "btnAddRegEx")->click();
    ASSERT_EQ(table->count(), 5);
    EXPECT_EQ(dialog.currentRow(), 4);
    named<QPushButton>(&dialog, "btnDelRegEx")->click();
    EXPECT_EQ(table->count(), 4);

    // Typed into the grid: stored in the table at once.
    QAbstractItemModel *model = named<QTableView>(&dialog, "DbGrdRegEx")->model();
    ASSERT_TRUE(model->setData(model->index(0, RenameTableModel::Replacement), QStringLiteral("B")));
    EXPECT_EQ(table->rows().at(0).replacement, QStringLiteral("B"));
    EXPECT_FALSE(model->flags(model->index(0, RenameTableModel::Result)) & Qt::ItemIsEditable);

    // A closed table refuses, and the status bar says so.
    ASSERT_TRUE(table->close());
    // Once the table is closed, adding fails and the status bar shows a message instead.
    named<QPushButton>(&dialog, "btnAddRegEx")->click();
    EXPECT_FALSE(named<QLabel>(&dialog, "StatusBar")->text().trimmed().isEmpty());
}

TEST_F(RenameEditor, ParameterPickAppendsToTheReplacement)
{
    // Each entry is a code and a description separated by `;`.
    options = QStringList { QStringLiteral("%FN;File Name"), QStringLiteral("%FE;File Extension") };
    DialogContext withScript = context();
    // The `run` hook stands in for showing the picker: it selects the second entry and presses
    // Save.
    withScript.run = [](QDialog &picker) {
        auto *grid = picker.findChild<QTableWidget *>(QStringLiteral("SetupGrid"));
        ASSERT_NE(grid, nullptr);
        grid->setCurrentCell(1, 0);
        picker.findChild<QPushButton *>(QStringLiteral("btnSave"))->click();
    };
    RenameTableDialog dialog(withScript, FilterVariant::File, *table, options);
    dialog.selectRow(1);
    named<QPushButton>(&dialog, "btnReplParam")->click();
    // The picked code "%FE" is appended to row 1's replacement "c".
    EXPECT_EQ(table->rows().at(1).replacement, QStringLiteral("c%FE"));
}
