/*
 * Builds the placeholder picker: fillGrid splits each option into a code row and a description
 * row, selectRow keeps the current row's code in m_shortName, and fitCodeColumn sizes the code
 * column on fill and on resize. pickPlaceholder runs the dialog modally and returns a code only
 * when RunModal calls back with the dialog.
 */
#include "desktop/dialogs/picker_dialog.h"

#include "desktop/dialogs/entry_checks.h"
#include "ui_picker_dialog.h"

#include <QHeaderView>
#include <QStyle>

namespace travesko::desktop {

namespace {

constexpr int kCodeColumnWidth = 160;
constexpr int kRoomBesideColumns = 190;
constexpr int kCellPadding = 12;

QString geometryKeyOf(PickerForm form)
{
    // Each form keeps its own saved size and place under this key.
    return form == PickerForm::CommandPar ? QStringLiteral("frmCommandPar") : QStringLiteral("frmOutputDirSetup");
}

} // namespace

PickerDialog::PickerDialog(const DialogContext &context, PickerForm form)
    : DialogBase(context, geometryKeyOf(form))
    , m_ui(std::make_unique<Ui::frmOutputDirSetup>())
{
    m_ui->setupUi(this);
    if (form == PickerForm::CommandPar) {
        setObjectName(QStringLiteral("frmCommandPar"));
        setWindowTitle(QStringLiteral(" Parameters"));
    }
    m_ui->SetupGrid->verticalHeader()->hide();
    m_ui->SetupGrid->setWordWrap(false);
    m_ui->SetupGrid->setColumnWidth(0, kCodeColumnWidth);
    m_ui->SetupGrid->horizontalHeader()->setStretchLastSection(true);
    // currentCellChanged passes the new row first, so the lambda takes only that.
    connect(m_ui->SetupGrid, &QTableWidget::currentCellChanged, this, [this](int row) { selectRow(row); });
    // A double click picks the row and saves in one step.
    connect(m_ui->SetupGrid, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        selectRow(row);
        save();
    });
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeOnly);
    finishSetup();
}

PickerDialog::~PickerDialog() = default;

void PickerDialog::fillGrid(const QStringList &options)
{
    QTableWidget *grid = m_ui->SetupGrid;
    // Zeroing the count first drops the old items before the new rows are made.
    grid->setRowCount(0);
    grid->setRowCount(static_cast<int>(options.size()));
    for (int row = 0; row < options.size(); ++row) {
        const auto [code, description] = splitPickerRow(options[row]);
        grid->setItem(row, 0, new QTableWidgetItem(code));
        grid->setItem(row, 1, new QTableWidgetItem(description));
    }
    fitCodeColumn();
    // Cleared so an empty list leaves no stale code to return.
    m_shortName.clear();
    if (!options.isEmpty()) {
        // selectRow is also called directly because setCurrentCell sends no change signal when (0,
        // 0) is already current.
        grid->setCurrentCell(0, 0);
        selectRow(0);
    }
}

void PickerDialog::selectRow(int row)
{
    const QTableWidgetItem *item = m_ui->SetupGrid->item(row, 0);
    if (item)
        m_shortName = item->text();
}

void PickerDialog::resizeEvent(QResizeEvent *event)
{
    DialogBase::resizeEvent(event);
    fitCodeColumn();
}

void PickerDialog::fitCodeColumn()
{
    // The codes at least 160 pixels wide, wider for long ones, but never more
    // than the room left beside a readable description; the description
    // takes the rest.
    QTableWidget *grid = m_ui->SetupGrid;
    int widest = 0;
    for (int row = 0; row < grid->rowCount(); ++row) {
        if (const QTableWidgetItem *item = grid->item(row, 0))
            widest = std::max(widest, grid->fontMetrics().horizontalAdvance(item->text()));
    }
    widest += 2 * grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + kCellPadding;
    // Room is half of what is left beside 190 pixels, never under 160: a 700 pixel dialog gives
    // (700 - 190) / 2 = 255, so codes 120 wide get 160 and codes 300 wide get 255; at 400 pixels
    // the room is 160.
    const int room = std::max(kCodeColumnWidth, (width() - kRoomBesideColumns) / 2);
    grid->setColumnWidth(0, std::clamp(widest, kCodeColumnWidth, room));
}

std::optional<QString> pickPlaceholder(
    const DialogContext &context, PickerForm form, const QString &title, const QStringList &options)
{
    PickerDialog dialog(context, form);
    dialog.setWindowTitle(title);
    dialog.fillGrid(options);
    std::optional<QString> picked;
    // picked stays empty unless RunModal calls back with the dialog.
    RunModal(dialog, [&](PickerDialog &d) { picked = d.shortName(); });
    return picked;
}

} // namespace travesko::desktop
