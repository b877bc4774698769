/*
 * A Qt table model over a live engine::RenameTable, and the editor dialog built on it. Every model
 * edit goes straight to the table through insert, remove or update, and emits dataChanged and
 * rulesChanged only when the table accepts. The dialog mirrors the current row's Options text into
 * six check boxes and writes clicks back through setOptions. runPreview copies the rows into a
 * RenameRowList, runs checkRegEx on the example name and writes each row's result back with
 * setResults. m_controlLock keeps the box-to-row and row-to-box updates from feeding each other.
 * m_shownErrors suppresses repeated error boxes until rulesChanged clears it.
 */
#include "desktop/dialogs/rename_table_dialog.h"

#include "common/naming/regex_rename.h"
#include "desktop/dialogs/entry_checks.h"
#include "desktop/dialogs/picker_dialog.h"
#include "engine/stores/rename_tables.h"
#include "ui_rename_table_dialog.h"

#include <QHeaderView>

namespace travesko::desktop {

namespace {

// The order matches the Column enum. These are only the starting captions; the form may replace
// them through setHeaderData.
const char *const kColumnNames[] = { "RegularExpression", "Replacement", "Result", "Options" };

// Where the operator reads about the expressions the table takes.
const QString kSyntaxPage = QStringLiteral("https://www.pcre.org/current/doc/html/pcre2syntax.html");

} // namespace

// --- Model ----------------------------------------------------------------

RenameTableModel::RenameTableModel(engine::RenameTable &table, QObject *parent)
    : QAbstractTableModel(parent)
    , m_table(table)
{
    for (int column = 0; column < ColumnCount; ++column)
        m_captions.at(column) = QString::fromLatin1(kColumnNames[column]);
}

int RenameTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_table.count());
}

int RenameTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant RenameTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    // rows() is fetched on every call. A row index past the end, for example after the table
    // shrank, yields an empty value rather than an out-of-range access.
    const QList<engine::RenameRule> rows = m_table.rows();
    if (index.row() >= rows.size())
        return {};
    const engine::RenameRule &rule = rows[index.row()];
    switch (index.column()) {
    case RegularExpression:
        return rule.regularExpression;
    case Replacement:
        return rule.replacement;
    case Result:
        return rule.result;
    case Options:
        return rule.options;
    default:
        return {};
    }
}

QVariant RenameTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers, other roles and unknown sections fall back to the base class.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return m_captions.at(section);
}

bool RenameTableModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || orientation != Qt::Horizontal || section < 0
        || section >= ColumnCount)
        return false;
    m_captions.at(section) = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags RenameTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Result is written only by the preview, and Options only by the check boxes, so only the
    // first two columns are editable in the grid.
    if (index.column() == RegularExpression || index.column() == Replacement)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool RenameTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Going through flags() means setData can never write Result or Options, even when called
    // directly.
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const QList<engine::RenameRule> rows = m_table.rows();
    if (index.row() >= rows.size())
        return false;
    engine::RenameRule rule = rows[index.row()];
    if (index.column() == RegularExpression)
        rule.regularExpression = value.toString();
    else
        rule.replacement = value.toString();
    // An unchanged value reports success without touching the table or emitting anything.
    // Re-committing the same text therefore does not clear the dialog's shown errors.
    if (rule == rows[index.row()])
        return true;
    // A refusal leaves the table and the views as they were and emits nothing.
    if (!m_table.update(index.row(), rule))
        return false;
    emit dataChanged(index, index);
    emit rulesChanged();
    return true;
}

// Called after a begin/end pair has already told the views a row came or went. If the table
// refused, a reset makes the views re-read the real row count.
bool RenameTableModel::finishRowEdit(bool done)
{
    // The table refused: the rows announced to the views are not there.
    if (!done) {
        beginResetModel();
        endResetModel();
        return false;
    }
    emit rulesChanged();
    return true;
}

bool RenameTableModel::insertRuleAt(int row)
{
    // For example, in a 3-row table a row of 7 becomes 3, which appends, and a row of -1 becomes
    // 0.
    row = std::clamp(row, 0, rowCount());
    beginInsertRows({}, row, row);
    const bool done = m_table.insert(row, engine::RenameRule {});
    endInsertRows();
    return finishRowEdit(done);
}

bool RenameTableModel::appendRule() { return insertRuleAt(rowCount()); }

bool RenameTableModel::removeRule(int row)
{
    // Range is checked before beginRemoveRows, so the views are never told about a removal of a
    // nonexistent row.
    if (row < 0 || row >= rowCount())
        return false;
    beginRemoveRows({}, row, row);
    const bool done = m_table.remove(row);
    endRemoveRows();
    return finishRowEdit(done);
}

bool RenameTableModel::setOptions(int row, const QString &options)
{
    const QList<engine::RenameRule> rows = m_table.rows();
    if (row < 0 || row >= rows.size())
        return false;
    engine::RenameRule rule = rows[row];
    // Same options means success without an update or signals.
    if (rule.options == options)
        return true;
    rule.options = options;
    if (!m_table.update(row, rule))
        return false;
    emit dataChanged(index(row, Options), index(row, Options));
    emit rulesChanged();
    return true;
}

bool RenameTableModel::appendToReplacement(int row, const QString &text)
{
    const QList<engine::RenameRule> rows = m_table.rows();
    if (row < 0 || row >= rows.size())
        return false;
    // This routes through setData, so it gets the same unchanged check and the same signals. For
    // example, replacement "ab" plus "cd" becomes "abcd".
    return setData(index(row, Replacement), QString(rows[row].replacement + text), Qt::EditRole);
}

void RenameTableModel::setResults(const QStringList &results)
{
    const QList<engine::RenameRule> rows = m_table.rows();
    // Pairs rows and results by index up to the shorter list; rows beyond the results keep their
    // old result.
    for (int row = 0; row < rows.size() && row < results.size(); ++row) {
        if (rows[row].result == results[row])
            continue;
        engine::RenameRule rule = rows[row];
        rule.result = results[row];
        // A refused update is skipped silently. No rulesChanged is emitted here, so writing
        // preview results does not clear the dialog's shown errors.
        if (m_table.update(row, rule))
            emit dataChanged(index(row, Result), index(row, Result));
    }
}

// --- Dialog ---------------------------------------------------------------

RenameTableDialog::RenameTableDialog(
    const DialogContext &context, FilterVariant variant, engine::RenameTable &table, QStringList renameOptions)
    : DialogBase(context)
    , m_ui(std::make_unique<Ui::frmFileRename>())
    , m_model(new RenameTableModel(table, this))
    , m_renameOptions(std::move(renameOptions))
{
    m_ui->setupUi(this);
    // The directory variant renames the object and the title; the file variant keeps the form's
    // own.
    if (variant == FilterVariant::Directory) {
        setObjectName(QStringLiteral("frmDirRename"));
        setWindowTitle(QStringLiteral(" Directory Rename"));
    }
    // These defaults hold only until a row is selected, when showRowOptions overwrites every box.
    m_ui->cbxCaseLess->setChecked(true);
    m_ui->cbxExtended->setChecked(true);
    m_ui->DbGrdRegEx->setModel(m_model);
    m_ui->DbGrdRegEx->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_ui->StatusBar->setText(
        QStringLiteral("%1 <a href=\"%2\">%2</a>")
            .arg(text(QStringLiteral("RegExSyntaxLink"), QStringLiteral("Regular expressions:")).toHtmlEscaped(),
                kSyntaxPage));
    m_ui->StatusBar->setToolTip(
        text(QStringLiteral("RegExSettingsHint"), QStringLiteral("RegEx Settings: ")) + table.files().current);

    // Both signals are connected: clicking the row that is already current does not change the
    // current row, yet still re-reads its options.
    connect(m_ui->DbGrdRegEx->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        &RenameTableDialog::showRowOptions);
    connect(m_ui->DbGrdRegEx, &QAbstractItemView::clicked, this, &RenameTableDialog::showRowOptions);
    for (QCheckBox *box : optionBoxes())
        connect(box, &QCheckBox::clicked, this, &RenameTableDialog::optionClicked);
    // Once a rule changes, its errors may be shown again.
    connect(m_model, &RenameTableModel::rulesChanged, this, [this] { m_shownErrors.clear(); });
    connect(m_ui->EdtInput, &QLineEdit::textChanged, this, &RenameTableDialog::runPreview);
    connect(m_ui->btnCheckRegEx, &QPushButton::clicked, this, &RenameTableDialog::runPreview);
    connect(m_ui->btnInsertRegEx, &QPushButton::clicked, this, [this] { editRows(&RenameTableModel::insertRuleAt); });
    connect(m_ui->btnAddRegEx, &QPushButton::clicked, this, [this] {
        // A new rule is appended and becomes the current row.
        if (m_model->appendRule())
            selectRow(m_model->rowCount() - 1);
        else
            statusError(text(QStringLiteral("RenameTableNotOpen"), QStringLiteral("The rename table is not open.")));
    });
    connect(m_ui->btnDelRegEx, &QPushButton::clicked, this, [this] { editRows(&RenameTableModel::removeRule); });
    connect(m_ui->btnReplParam, &QPushButton::clicked, this, &RenameTableDialog::pickParameter);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeOnly);
    finishSetup();
    // Selecting row 0 fires currentRowChanged, so the boxes show the first rule's options.
    if (m_model->rowCount() > 0)
        selectRow(0);
}

RenameTableDialog::~RenameTableDialog() = default;

std::array<QCheckBox *, 6> RenameTableDialog::optionBoxes() const
{
    // Box i corresponds to element i of the bool arrays used with checksFromOptions and
    // optionsFromChecks, so this order must match theirs.
    return { m_ui->cbxCaseLess, m_ui->cbxExtended, m_ui->cbxAnchored, m_ui->cbxUngreedy, m_ui->cbxReplaceAll,
        m_ui->cbxExitAfterMatch };
}

int RenameTableDialog::currentRow() const
{
    const QModelIndex current = m_ui->DbGrdRegEx->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void RenameTableDialog::selectRow(int row) { m_ui->DbGrdRegEx->setCurrentIndex(m_model->index(row, 0)); }

void RenameTableDialog::statusError(const QString &message)
{
    // Escaped because the status bar holds rich text (it starts with a link); this replaces the
    // link until the label is set again.
    m_ui->StatusBar->setText(QLatin1Char(' ') + message.toHtmlEscaped());
}

void RenameTableDialog::editRows(bool (RenameTableModel::*edit)(int))
{
    // With no current row the edit targets row 0. For example, insert on an empty table adds row
    // 0, while remove on an empty table fails and shows the message.
    const int row = std::max(0, currentRow());
    if (!(m_model->*edit)(row)) {
        statusError(text(QStringLiteral("RenameTableNoSuchRow"),
            QStringLiteral("The rename table cannot be changed (not open, or no such row).")));
        return;
    }
    // After removing row 2 of 3, row min(2, 1) = 1 becomes current.
    if (m_model->rowCount() > 0)
        selectRow(std::min(row, m_model->rowCount() - 1));
}

void RenameTableDialog::showRowOptions()
{
    // The lock keeps this from running while optionClicked is mid-update, for example when
    // runPreview reselects the row.
    if (m_controlLock)
        return;
    const int row = currentRow();
    if (row < 0)
        return;
    m_controlLock = true;
    // Options are read through the model, the same path the grid uses.
    const QString options = m_model->data(m_model->index(row, RenameTableModel::Options), Qt::DisplayRole).toString();
    const std::array<bool, 6> checked = checksFromOptions(options);
    const std::array<QCheckBox *, 6> boxes = optionBoxes();
    for (std::size_t i = 0; i < boxes.size(); ++i)
        boxes[i]->setChecked(checked[i]);
    m_controlLock = false;
}

void RenameTableDialog::optionClicked()
{
    if (m_controlLock)
        return;
    const int row = currentRow();
    // An empty table has no row to take the options: nothing to do.
    if (row < 0)
        return;
    m_controlLock = true;
    std::array<bool, 6> checked {};
    const std::array<QCheckBox *, 6> boxes = optionBoxes();
    for (std::size_t i = 0; i < boxes.size(); ++i)
        checked[i] = boxes[i]->isChecked();
    // A refused update only shows the status message; the preview below still runs.
    if (!m_model->setOptions(row, optionsFromChecks(checked)))
        statusError(text(QStringLiteral("RenameTableOptionsNotOpen"),
            QStringLiteral("The rename table cannot be changed (not open).")));
    runPreview();
    m_controlLock = false;
}

void RenameTableDialog::pickParameter()
{
    const std::optional<QString> picked = pickPlaceholder(context(), PickerForm::CommandPar,
        text(QStringLiteral("ReplParam"), QStringLiteral(" Replacement Parameters")), m_renameOptions);
    const int row = currentRow();
    // The placeholder is appended only when a row is current. The preview runs even when the
    // picker was cancelled.
    if (picked && row >= 0)
        m_model->appendToReplacement(row, *picked);
    runPreview();
}

void RenameTableDialog::setExample(const QString &text) { m_ui->EdtInput->setText(text); }

QString RenameTableDialog::example() const { return m_ui->EdtInput->text(); }

void RenameTableDialog::runPreview()
{
    const int row = currentRow();
    // The current row is remembered before the grid is disabled, and restored once it is enabled
    // again.
    m_ui->DbGrdRegEx->setEnabled(false);

    const QList<engine::RenameRule> rules = m_model->table().rows();
    QList<RenameRow> rows;
    rows.reserve(rules.size());
    for (const engine::RenameRule &rule : rules)
        rows.append({ rule.regularExpression, rule.options, rule.replacement, rule.result });
    // checkRegEx works on this copy, which carries the settings file name and the open flag. The
    // live table is touched again only through setResults.
    RenameRowList snapshot(rows, m_model->table().files().current);
    snapshot.setOpen(m_model->table().isOpen());

    // The example is trimmed and given the current time as its file date.
    const QString example = m_ui->EdtInput->text().trimmed();
    PlaceholderFile file;
    file.fileName = example;
    file.fileDate = compat::nowDateTime();
    const RenameContext renameContext { m_engine, m_renameOptions };
    RenameTestMode testMode;
    // Because of m_shownErrors, typing into the example while an expression is bad shows its error
    // once, not on every key, until the rules change.
    testMode.showError = [this](const QString &message) {
        if (m_shownErrors.contains(message))
            return;
        m_shownErrors.insert(message);
        prompts().error(message);
    };
    const QString output = checkRegEx(Trace {}, snapshot, file, example, renameContext, &testMode);

    QStringList results;
    // The results are taken in row order, which is the index pairing setResults relies on.
    for (const RenameRow &done : snapshot.rows())
        results << done.result;
    m_model->setResults(results);
    m_ui->EdtOutput->setText(output);
    m_ui->DbGrdRegEx->setEnabled(true);
    // The row is restored only if it still exists.
    if (row >= 0 && row < m_model->rowCount())
        selectRow(row);
}

} // namespace travesko::desktop
