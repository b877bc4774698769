#include "desktop/dialogs_scan/time_schedule_dialog.h"

#include "desktop/dialogs/colour_state.h"
#include "desktop/dialogs_scan/scan_setup_values.h"
#include "ui_time_schedule_dialog.h"

#include <QAction>
#include <QMenu>

namespace travesko::desktop {

TimeScheduleDialog::TimeScheduleDialog(const DialogContext &context, const QStringList &entries, bool enableOtherDays)
    : DialogBase(context, QStringLiteral("frmShedule"))
    , m_ui(std::make_unique<Ui::TimeScheduleDialog>())
{
    m_ui->setupUi(this);
    m_ui->dtpTimeFrom->setTime(QTime(0, 0, 0));
    m_ui->dtpTimeUntil->setTime(QTime(23, 59, 0));
    setEntries(entries, -1);
    m_ui->cbxEnableOtherDays->setChecked(enableOtherDays);

    auto *up = new QAction(QStringLiteral("Up"), this);
    up->setObjectName(QStringLiteral("UPOD"));
    auto *down = new QAction(QStringLiteral("Down"), this);
    down->setObjectName(QStringLiteral("DownOD"));
    connect(up, &QAction::triggered, this, [this] { moveWindow(-1); });
    connect(down, &QAction::triggered, this, [this] { moveWindow(1); });
    connect(m_ui->LBTimeSchedule, &QWidget::customContextMenuRequested, this, [this, up, down](const QPoint &at) {
        QMenu menu(this);
        menu.addAction(up);
        menu.addAction(down);
        menu.exec(m_ui->LBTimeSchedule->viewport()->mapToGlobal(at));
    });

    connect(m_ui->dtpTimeFrom, &QTimeEdit::timeChanged, this, &TimeScheduleDialog::colourTimePickers);
    connect(m_ui->dtpTimeUntil, &QTimeEdit::timeChanged, this, &TimeScheduleDialog::colourTimePickers);
    connect(m_ui->btnAdd, &QPushButton::clicked, this, &TimeScheduleDialog::addWindow);
    connect(m_ui->btnDel, &QPushButton::clicked, this, &TimeScheduleDialog::deleteWindow);
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    colourTimePickers();
    finishSetup();
}

TimeScheduleDialog::~TimeScheduleDialog() = default;

QStringList TimeScheduleDialog::entries() const
{
    QStringList out;
    for (int i = 0; i < m_ui->LBTimeSchedule->count(); ++i)
        out.append(m_ui->LBTimeSchedule->item(i)->text());
    return out;
}

bool TimeScheduleDialog::enableOtherDays() const { return m_ui->cbxEnableOtherDays->isChecked(); }

void TimeScheduleDialog::setEntries(const QStringList &entries, int current)
{
    m_ui->LBTimeSchedule->clear();
    m_ui->LBTimeSchedule->addItems(entries);
    if (current >= 0 && current < m_ui->LBTimeSchedule->count())
        m_ui->LBTimeSchedule->setCurrentRow(current);
}

void TimeScheduleDialog::addWindow()
{
    // The day's English name: the entries are read by the scan gate, whatever
    // the language of the list.
    const int day = m_ui->cmbxDay->currentIndex();
    const QString dayName = day >= 0 && day < timeWindowDays().size() ? timeWindowDays()[day] : QString();
    const std::optional<QString> entry
        = timeWindowEntry(dayName, m_ui->cbxInvert->isChecked(), m_ui->dtpTimeFrom->time(), m_ui->dtpTimeUntil->time());
    if (entry) {
        QStringList list = entries();
        if (addTimeWindow(list, *entry))
            setEntries(list, static_cast<int>(list.size()) - 1);
    }
    colourTimePickers();
}

void TimeScheduleDialog::deleteWindow()
{
    const int row = m_ui->LBTimeSchedule->currentRow();
    if (row < 0)
        return;
    delete m_ui->LBTimeSchedule->takeItem(row);
}

void TimeScheduleDialog::moveWindow(int delta)
{
    const int row = m_ui->LBTimeSchedule->currentRow();
    if (row < 0)
        return;
    QStringList list = entries();
    const int to = moveTimeWindow(list, row, delta);
    setEntries(list, to);
}

void TimeScheduleDialog::colourTimePickers()
{
    const bool ok = untilAfterFrom(m_ui->dtpTimeFrom->time(), m_ui->dtpTimeUntil->time());
    setValidity(m_ui->dtpTimeFrom, ok ? Validity::Neutral : Validity::Invalid);
    setValidity(m_ui->dtpTimeUntil, ok ? Validity::Neutral : Validity::Invalid);
}

bool openTimeSchedule(const DialogContext &context, TimeScheduleValues &values)
{
    TimeScheduleDialog dialog(context, splitTimeScheduleText(values.text), values.enableOtherDays);
    return RunModal(dialog, [&values](TimeScheduleDialog &d) {
        values.text = joinTimeScheduleText(d.entries());
        values.enableOtherDays = d.enableOtherDays();
    });
}

} // namespace travesko::desktop
