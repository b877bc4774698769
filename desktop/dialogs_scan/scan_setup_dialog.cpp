/*
 * Runs the rule's scan setup form. The constructor fills the widgets from a ScanSetupValues and
 * wires them, and values() reads them back for the opener. The event list mirrors the live
 * ScheduledEvents collection passed in: add, edit and delete change that collection directly, then
 * rebuild the list through updateEventList. Editing goes through runEditor, which runs a
 * ScheduleEditorDialog modally, finds the event again by id, and restarts a running event on its
 * new schedule. With a null collection every event path returns at once.
 */
#include "desktop/dialogs_scan/scan_setup_dialog.h"

#include "desktop/dialogs_scan/schedule_editor_dialog.h"
#include "platform/schedule/scheduled_events.h"
#include "ui_scan_setup_dialog.h"

namespace travesko::desktop {

ScanSetupDialog::ScanSetupDialog(const DialogContext &context, const ScanSetupValues &values, bool stabilize,
    schedule::ScheduledEvents *events, compat::Clock clock)
    : DialogBase(context, QStringLiteral("frmScanSetup"))
    , m_ui(std::make_unique<Ui::ScanSetupDialog>())
    , m_stabilize(stabilize)
    , m_events(events)
    , m_clock(std::move(clock))
{
    m_ui->setupUi(this);
    // The handlers below listen to clicked, which fires only on user clicks, so setValues'
    // setChecked calls raise no prompt and keep the switches' exclusion by themselves.
    setValues(values);
    updateEventList();

    // The two scan-time switches exclude one another.
    connect(m_ui->cbxDisableScanTime, &QCheckBox::clicked, this, [this](bool on) {
        // The seconds box follows the rule-time switch, which may just have been cleared here.
        if (on)
            m_ui->cbxUseMRScanTime->setChecked(false);
        m_ui->edtMRScanTime->setEnabled(m_ui->cbxUseMRScanTime->isChecked());
    });
    connect(m_ui->cbxUseMRScanTime, &QCheckBox::clicked, this, [this](bool on) {
        m_ui->edtMRScanTime->setEnabled(on);
        if (on)
            m_ui->cbxDisableScanTime->setChecked(false);
    });
    connect(m_ui->cbxUseMRChangeNotify, &QCheckBox::clicked, this, [this](bool on) {
        m_ui->cbxChangeNotifyForceScan->setEnabled(on);
        // The hint shows only when notification is switched on while the rule stabilizes files;
        // nothing is unchecked for the operator.
        if (on && m_stabilize) {
            prompts().info(text(QStringLiteral("DisableStabilizeFiles"),
                QStringLiteral(" Please disable 'Stabilize File' when using this option")));
        }
    });
    connect(m_ui->btnAddScheduledEvents, &QPushButton::clicked, this, &ScanSetupDialog::addEvent);
    // With no row selected currentRow is -1, which deleteEvent ignores.
    connect(m_ui->btnDelScheduledEvents, &QPushButton::clicked, this,
        [this] { deleteEvent(m_ui->LBScheduledEvents->currentRow()); });
    connect(m_ui->LBScheduledEvents, &QListWidget::itemDoubleClicked, this,
        [this](QListWidgetItem *item) { editEvent(m_ui->LBScheduledEvents->row(item)); });
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    finishSetup();
}

ScanSetupDialog::~ScanSetupDialog() = default;

void ScanSetupDialog::setValues(const ScanSetupValues &v)
{
    Ui::ScanSetupDialog &u = *m_ui;
    // Never both: the rule's own time wins, as a click would leave it.
    u.cbxUseMRScanTime->setChecked(v.useRuleScanTime);
    // With both stored switches set, e.g. disable=true and useRule=true, only the rule-time box
    // ends up checked.
    u.cbxDisableScanTime->setChecked(v.disableScanTime && !v.useRuleScanTime);
    u.edtMRScanTime->setValue(v.scanSeconds);
    u.edtMRScanTime->setEnabled(v.useRuleScanTime);
    u.cmbxThreadPriority->setCurrentIndex(priorityIndexOf(v.priorityIndex));
    u.cbxUseMRScheduledEvents->setChecked(v.useScheduledEvents);
    u.cbxUseMRChangeNotify->setChecked(v.useChangeNotify);
    u.cbxChangeNotifyForceScan->setChecked(v.changeNotifyForceScan);
    u.cbxChangeNotifyForceScan->setEnabled(v.useChangeNotify);
    u.cbxChangeFileName->setChecked(v.changeFileName);
    u.cbxChangeDirName->setChecked(v.changeDirName);
    u.cbxChangeSize->setChecked(v.changeSize);
    u.cbxChangeLastWrite->setChecked(v.changeLastWrite);
    u.cbxChangeAttributes->setChecked(v.changeAttributes);
    u.cbxChangeSecurity->setChecked(v.changeSecurity);
}

ScanSetupValues ScanSetupDialog::values() const
{
    const Ui::ScanSetupDialog &u = *m_ui;
    ScanSetupValues v;
    v.disableScanTime = u.cbxDisableScanTime->isChecked();
    v.useRuleScanTime = u.cbxUseMRScanTime->isChecked();
    v.scanSeconds = u.edtMRScanTime->value();
    // An unselected combo's -1, or any row past 6, is read back as Normal.
    v.priorityIndex = priorityIndexOf(u.cmbxThreadPriority->currentIndex());
    v.useScheduledEvents = u.cbxUseMRScheduledEvents->isChecked();
    v.useChangeNotify = u.cbxUseMRChangeNotify->isChecked();
    v.changeNotifyForceScan = u.cbxChangeNotifyForceScan->isChecked();
    v.changeFileName = u.cbxChangeFileName->isChecked();
    v.changeDirName = u.cbxChangeDirName->isChecked();
    v.changeSize = u.cbxChangeSize->isChecked();
    v.changeLastWrite = u.cbxChangeLastWrite->isChecked();
    v.changeAttributes = u.cbxChangeAttributes->isChecked();
    v.changeSecurity = u.cbxChangeSecurity->isChecked();
    return v;
}

// Rebuilds the list in collection order and keeps the selected row while it still exists; after
// the last row is deleted the old row is past the end and nothing is selected.
void ScanSetupDialog::updateEventList()
{
    if (!m_events)
        return;
    const int row = m_ui->LBScheduledEvents->currentRow();
    m_ui->LBScheduledEvents->clear();
    for (int i = 0; i < m_events->count(); ++i)
        m_ui->LBScheduledEvents->addItem(m_events->at(i)->name);
    if (row >= 0 && row < m_ui->LBScheduledEvents->count())
        m_ui->LBScheduledEvents->setCurrentRow(row);
}

void ScanSetupDialog::addEvent()
{
    if (!m_events)
        return;
    // A blank event is added before the editor runs because runEditor edits an existing event,
    // which it looks for at the count taken before the add.
    const int index = m_events->count();
    const int id = m_events->add(QString()).id();
    // On cancel or a failed load the blank event is removed again by its id.
    if (!runEditor(index, true))
        m_events->remove(id);
    updateEventList();
}

void ScanSetupDialog::editEvent(int row)
{
    if (!m_events || row < 0 || row >= m_events->count())
        return;
    runEditor(row, false);
    updateEventList();
}

void ScanSetupDialog::deleteEvent(int row)
{
    if (!m_events || row < 0 || row >= m_events->count())
        return;
    m_events->remove(m_events->at(row)->id());
    updateEventList();
}

bool ScanSetupDialog::runEditor(int index, bool isNew)
{
    // Only an existing event's schedule and name are loaded; a new event opens on the editor's
    // default form. A schedule that fails to load is reported and the event is left untouched.
    schedule::ScheduledEvent *event = m_events->at(index);
    const int id = event->id();
    ScheduleEditorDialog editor(context(), m_clock);
    if (!isNew) {
        if (const Status loaded = editor.setSchedule(event->schedule.settings()); !loaded) {
            prompts().error(loaded.error().message);
            return false;
        }
        editor.setScheduleName(event->name);
    }
    const bool saved = RunModal(editor, [](ScheduleEditorDialog &) {});
    // The editor ran modally: the event may have gone meanwhile (another
    // window of the rule); look it up again by its id.
    event = m_events->find(id);
    if (!saved || !event)
        return false;
    const QString name = editor.scheduleName().trimmed();
    // Only a new event gets countMissedEvents set; an edit keeps the event's own value.
    if (isNew)
        event->countMissedEvents = true;
    // A blank name becomes "Schedule <index>", e.g. an event at index 2 is named "Schedule 2".
    event->name = name.isEmpty() ? QStringLiteral("Schedule %1").arg(index) : name;
    // A running event takes its new schedule at once: it is set up anew.
    const bool running = event->state() != schedule::EventState::NotInitialized;
    if (running)
        m_events->stop(*event);
    event->schedule = schedule::Schedule(editor.schedule());
    if (running)
        m_events->start(*event);
    return true;
}

} // namespace travesko::desktop
