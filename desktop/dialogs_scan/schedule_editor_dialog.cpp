/*
 * Runs the schedule editor. form() reads the widgets into a ScheduleForm and setForm writes one
 * back, while applyFormToSchedule and loadScheduleIntoForm convert between that form and the
 * ScheduleSettings the caller keeps. m_schedule holds the last converted settings: from the
 * default form, from setSchedule, or from a successful save. A test run converts the current form
 * and appends one line of its output to the log on each timer tick, until it runs out or is
 * stopped. updateUi keeps panel visibility, field enablement, button state and window size in step
 * after every toggle.
 */
#include "desktop/dialogs_scan/schedule_editor_dialog.h"

#include "ui_schedule_editor_dialog.h"

#include <QButtonGroup>
#include <QLayout>

namespace travesko::desktop {

namespace {

// Interval of the test-run timer: one log line every 10 ms.
constexpr int kTestStepMs = 10;

// Used only on button-grouped radio pairs, where checking one unchecks the other, so checking the
// chosen one is enough.
void setChecked(QAbstractButton *first, QAbstractButton *second, bool firstChosen)
{
    (firstChosen ? first : second)->setChecked(true);
}

// The panels of a button group: every radio button and the fields it governs.
void enableWith(const QAbstractButton *choice, std::initializer_list<QWidget *> fields)
{
    // Fields follow the button's current state, so rerunning this on every toggle keeps them in
    // step.
    for (QWidget *field : fields)
        field->setEnabled(choice->isChecked());
}

// The ordinal boxes' choices carry their index value (1 to 4, "Last") as item
// data: their words are translated, the value is what counts.
void keepOrdinalValues(QComboBox *box)
{
    // Items are paired with the ordinal list by position; an item past its end keeps no data, and
    // an item whose word ordinalValue cannot read gets 0.
    const QStringList ordinals = scheduleOrdinals();
    for (int item = 0; item < box->count() && item < ordinals.size(); ++item)
        box->setItemData(item, ordinalValue(ordinals[item]).value_or(0));
}

// The ordinal as the form keeps it ("1st" .. "Last" or the number typed): a
// choice of the list, in whatever language it reads, is taken by its value.
QString chosenOrdinal(const QComboBox *box)
{
    const QString typed = box->currentText().trimmed();
    // MatchFixedString ignores case, so a typed "last" picks the list item and is kept in
    // ordinalText's form. Text matching no item, such as a typed number, is kept as typed.
    const int item = box->findText(typed, Qt::MatchFixedString);
    return item >= 0 ? ordinalText(box->itemData(item).toInt()) : typed;
}

void showOrdinal(QComboBox *box, const QString &ordinal)
{
    const std::optional<int> value = ordinalValue(ordinal);
    // An ordinal whose value is in the list selects that item; anything else goes into the edit
    // text, so a typed number survives a load.
    const int item = value ? box->findData(*value) : -1;
    if (item >= 0)
        box->setCurrentIndex(item);
    else
        box->setEditText(ordinal);
}

} // namespace

ScheduleEditorDialog::ScheduleEditorDialog(const DialogContext &context, compat::Clock clock)
    : DialogBase(context, QStringLiteral("FrmScheduleEditor"))
    , m_ui(std::make_unique<Ui::ScheduleEditorDialog>())
    , m_clock(std::move(clock))
{
    m_ui->setupUi(this);
    // Radio buttons that share a panel form one group each, so that each
    // panel keeps its own choice.
    const auto group = [this](std::initializer_list<QAbstractButton *> buttons) {
        auto *g = new QButtonGroup(this);
        for (QAbstractButton *b : buttons)
            g->addButton(b);
    };
    group({ m_ui->rbSingleShot, m_ui->rbDaily, m_ui->rbWeekly, m_ui->rbMonthly, m_ui->rbYearly });
    group({ m_ui->rbDailyEveryWeekDay, m_ui->rbDailyInterval });
    group({ m_ui->rbMonthlyDay, m_ui->rbMonthlyIndex });
    group({ m_ui->rbYearlyDate, m_ui->rbYearlyIndex });
    group({ m_ui->rbFreqOneShot, m_ui->rbFreqInterval });
    group({ m_ui->rbInfinite, m_ui->rbTriggerCount, m_ui->rbDayCount, m_ui->rbEndDateTime });

    // The ordinal boxes take "1st" .. "Last" or a typed whole number.
    for (QComboBox *ordinal : { m_ui->cbMonthlyIndexValue, m_ui->cbYearlyIndexValue }) {
        // NoInsert keeps typed text out of the items, so each item's position and data stay paired
        // with the ordinal list.
        ordinal->setInsertPolicy(QComboBox::NoInsert);
        keepOrdinalValues(ordinal);
    }

    // The form starts on the default for the clock's now. m_schedule is set from it so that
    // schedule() has a value when nothing is loaded; value() relies on the default form
    // converting.
    setForm(defaultScheduleForm(m_clock()));
    m_schedule = applyFormToSchedule(form()).value();

    // Every checkable button, radio or check box, reruns updateUi on toggle, including the test
    // option that gates cbTestCountMissedEvents.
    for (QAbstractButton *b : findChildren<QAbstractButton *>()) {
        if (b->isCheckable())
            connect(b, &QAbstractButton::toggled, this, &ScheduleEditorDialog::updateUi);
    }
    m_step.setInterval(kTestStepMs);
    connect(&m_step, &QTimer::timeout, this, &ScheduleEditorDialog::testStep);
    connect(m_ui->btnTest, &QPushButton::clicked, this, &ScheduleEditorDialog::toggleTestRun);
    connect(m_ui->btnSave, &QPushButton::clicked, this, &ScheduleEditorDialog::trySave);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    updateUi();
    finishSetup();
}

ScheduleEditorDialog::~ScheduleEditorDialog() = default;

Status ScheduleEditorDialog::setSchedule(const schedule::ScheduleSettings &settings)
{
    // On failure the form and m_schedule stay as they were, and the error goes back to the caller.
    const Result<ScheduleForm> loaded = loadScheduleIntoForm(settings, form());
    if (!loaded)
        return loaded.error();
    m_schedule = settings;
    setForm(loaded.value());
    return {};
}

void ScheduleEditorDialog::setScheduleName(const QString &name) { m_ui->edtName->setText(name); }

QString ScheduleEditorDialog::scheduleName() const { return m_ui->edtName->text(); }

ScheduleForm ScheduleEditorDialog::form() const
{
    const Ui::ScheduleEditorDialog &u = *m_ui;
    ScheduleForm f;
    f.startDate = u.dtpStartDate->date();
    f.startTime = u.dtpStartTime->time();
    const QAbstractButton *kinds[] = { u.rbSingleShot, u.rbDaily, u.rbWeekly, u.rbMonthly, u.rbYearly };
    // RecurringKind is taken by position, so this array must follow the enum's order. With no kind
    // checked, f keeps its default kind.
    for (int i = 0; i < 5; ++i) {
        if (kinds[i]->isChecked())
            f.kind = static_cast<schedule::RecurringKind>(i);
    }
    f.everyWeekDay = u.rbDailyEveryWeekDay->isChecked();
    f.everyDays = u.edtDailyInterval->value();
    f.everyWeeks = u.edtWeeklyInterval->value();
    // Monday comes first; weekDays is filled by position in this order, and setForm uses the same
    // order.
    const QCheckBox *days[]
        = { u.cbWeeklyMon, u.cbWeeklyTue, u.cbWeeklyWed, u.cbWeeklyThu, u.cbWeeklyFri, u.cbWeeklySat, u.cbWeeklySun };
    for (std::size_t i = 0; i < f.weekDays.size(); ++i)
        f.weekDays[i] = days[i]->isChecked();
    f.monthly.byIndex = u.rbMonthlyIndex->isChecked();
    f.monthly.day = u.edtMonthlyDay->value();
    f.monthly.dayEvery = u.edtMonthlyEveryMonth->value();
    f.monthly.ordinal = chosenOrdinal(u.cbMonthlyIndexValue);
    f.monthly.dayKind = u.cbMonthlyIndexType->currentIndex();
    f.monthly.indexEvery = u.edtMonthlyIndexInterval->value();
    f.yearly.byIndex = u.rbYearlyIndex->isChecked();
    f.yearly.day = u.edtYearlyDateDay->value();
    f.yearly.dayMonth = u.cbYearlyDateMonth->currentIndex();
    f.yearly.dayEvery = u.edtYearlyDateInterval->value();
    f.yearly.ordinal = chosenOrdinal(u.cbYearlyIndexValue);
    f.yearly.dayKind = u.cbYearlyIndexKind->currentIndex();
    f.yearly.indexMonth = u.cbYearlyIndexMonth->currentIndex();
    f.yearly.indexEvery = u.edtYearlyIndexInterval->value();
    f.occursOnce = u.rbFreqOneShot->isChecked();
    f.onceAt = u.dtpFreqOneShot->time();
    f.every = u.edtFreqInterval->value();
    // A combo with no selection (-1) is read as unit 0.
    f.unit = static_cast<FrequencyUnit>(std::max(0, u.cbFreqIntervalUnit->currentIndex()));
    f.between = u.dtpFreqFrom->time();
    f.until = u.dtpFreqTo->time();
    // Day count, trigger count and end date are tested in turn; none checked means no end.
    if (u.rbDayCount->isChecked())
        f.endKind = schedule::EndKind::DayCount;
    else if (u.rbTriggerCount->isChecked())
        f.endKind = schedule::EndKind::TriggerCount;
    else if (u.rbEndDateTime->isChecked())
        f.endKind = schedule::EndKind::Date;
    else
        f.endKind = schedule::EndKind::None;
    f.eventCount = u.edtTriggerCount->value();
    f.dayCount = u.edtDayCount->value();
    f.endDate = u.dtpEndDate->date();
    f.endTime = u.dtpEndTime->time();
    return f;
}

void ScheduleEditorDialog::setForm(const ScheduleForm &f)
{
    Ui::ScheduleEditorDialog &u = *m_ui;
    u.dtpStartDate->setDate(f.startDate);
    u.dtpStartTime->setTime(f.startTime);
    QAbstractButton *kinds[] = { u.rbSingleShot, u.rbDaily, u.rbWeekly, u.rbMonthly, u.rbYearly };
    // A kind outside 0 to 4 is clamped, so some kind is always checked.
    kinds[std::clamp(static_cast<int>(f.kind), 0, 4)]->setChecked(true);
    setChecked(u.rbDailyEveryWeekDay, u.rbDailyInterval, f.everyWeekDay);
    u.edtDailyInterval->setValue(f.everyDays);
    u.edtWeeklyInterval->setValue(f.everyWeeks);
    QCheckBox *days[]
        = { u.cbWeeklyMon, u.cbWeeklyTue, u.cbWeeklyWed, u.cbWeeklyThu, u.cbWeeklyFri, u.cbWeeklySat, u.cbWeeklySun };
    for (std::size_t i = 0; i < f.weekDays.size(); ++i)
        days[i]->setChecked(f.weekDays[i]);
    setChecked(u.rbMonthlyIndex, u.rbMonthlyDay, f.monthly.byIndex);
    u.edtMonthlyDay->setValue(f.monthly.day);
    u.edtMonthlyEveryMonth->setValue(f.monthly.dayEvery);
    showOrdinal(u.cbMonthlyIndexValue, f.monthly.ordinal);
    u.cbMonthlyIndexType->setCurrentIndex(f.monthly.dayKind);
    u.edtMonthlyIndexInterval->setValue(f.monthly.indexEvery);
    setChecked(u.rbYearlyIndex, u.rbYearlyDate, f.yearly.byIndex);
    u.edtYearlyDateDay->setValue(f.yearly.day);
    u.cbYearlyDateMonth->setCurrentIndex(f.yearly.dayMonth);
    u.edtYearlyDateInterval->setValue(f.yearly.dayEvery);
    showOrdinal(u.cbYearlyIndexValue, f.yearly.ordinal);
    u.cbYearlyIndexKind->setCurrentIndex(f.yearly.dayKind);
    u.cbYearlyIndexMonth->setCurrentIndex(f.yearly.indexMonth);
    u.edtYearlyIndexInterval->setValue(f.yearly.indexEvery);
    setChecked(u.rbFreqOneShot, u.rbFreqInterval, f.occursOnce);
    u.dtpFreqOneShot->setTime(f.onceAt);
    u.edtFreqInterval->setValue(f.every);
    u.cbFreqIntervalUnit->setCurrentIndex(static_cast<int>(f.unit));
    u.dtpFreqFrom->setTime(f.between);
    u.dtpFreqTo->setTime(f.until);
    switch (f.endKind) {
    case schedule::EndKind::None:
        u.rbInfinite->setChecked(true);
        break;
    case schedule::EndKind::Date:
        u.rbEndDateTime->setChecked(true);
        break;
    case schedule::EndKind::TriggerCount:
        u.rbTriggerCount->setChecked(true);
        break;
    case schedule::EndKind::DayCount:
        u.rbDayCount->setChecked(true);
        break;
    }
    u.edtTriggerCount->setValue(f.eventCount);
    u.edtDayCount->setValue(f.dayCount);
    u.dtpEndDate->setDate(f.endDate);
    u.dtpEndTime->setTime(f.endTime);
    // Called directly because setChecked emits no toggled signal on a button whose state does not
    // change.
    updateUi();
}

void ScheduleEditorDialog::updateUi()
{
    Ui::ScheduleEditorDialog &u = *m_ui;
    // A one-shot schedule hides the frequency and end panels.
    const bool oneShot = u.rbSingleShot->isChecked();
    u.gbxDaily->setVisible(u.rbDaily->isChecked());
    u.gbxWeekly->setVisible(u.rbWeekly->isChecked());
    u.gbxMonthly->setVisible(u.rbMonthly->isChecked());
    u.gbxYearly->setVisible(u.rbYearly->isChecked());
    u.gbxDailyFreq->setVisible(!oneShot);
    u.gbxEnd->setVisible(!oneShot);
    enableWith(u.rbDailyInterval, { u.edtDailyInterval, u.lblDailyInterval });
    enableWith(
        u.rbMonthlyDay, { u.edtMonthlyDay, u.lblMonthlyDayEvery, u.edtMonthlyEveryMonth, u.lblMonthlyDayMonths });
    enableWith(u.rbMonthlyIndex,
        { u.cbMonthlyIndexValue, u.cbMonthlyIndexType, u.lblMonthlyIndexEvery, u.edtMonthlyIndexInterval,
            u.lblMonthlyIndexMonths });
    enableWith(u.rbYearlyDate,
        { u.edtYearlyDateDay, u.lblYearlyDateOf, u.cbYearlyDateMonth, u.lblYearlyDateEvery, u.edtYearlyDateInterval,
            u.lblYearlyDateYears });
    enableWith(u.rbYearlyIndex,
        { u.cbYearlyIndexValue, u.cbYearlyIndexKind, u.lblYearlyIndexOf, u.cbYearlyIndexMonth, u.lblYearlyIndexEvery,
            u.edtYearlyIndexInterval, u.lblYearlyIndexYears });
    enableWith(u.rbFreqOneShot, { u.dtpFreqOneShot });
    enableWith(u.rbFreqInterval,
        { u.edtFreqInterval, u.cbFreqIntervalUnit, u.lblFreqFrom, u.dtpFreqFrom, u.lblFreqTo, u.dtpFreqTo });
    enableWith(u.rbTriggerCount, { u.edtTriggerCount });
    enableWith(u.rbDayCount, { u.edtDayCount });
    enableWith(u.rbEndDateTime, { u.dtpEndDate, u.lblEndTime, u.dtpEndTime });
    // Counting missed events is offered only when the test starts from the current date.
    u.cbTestCountMissedEvents->setEnabled(u.cbTestStartWithCurrentDate->isChecked());
    // While a test runs, save and close stay disabled, so the dialog is not ended with m_run still
    // stepping.
    u.btnSave->setEnabled(!testRunning());
    u.btnClose->setEnabled(!testRunning());
    u.btnTest->setText(testRunning() ? text(QStringLiteral("ScheduleTestStop"), QStringLiteral("Stop"))
                                     : text(QStringLiteral("ScheduleTestRun"), QStringLiteral(" Run")));
    // The panels of a recurring schedule and the longer German texts need
    // more room than a one-shot schedule: the window grows to what its
    // layout asks for (it never shrinks under the operator's hands).
    if (QLayout *layout = this->layout()) {
        layout->activate();
        const QSize wanted = size().expandedTo(sizeHint());
        if (wanted != size())
            resize(wanted);
    }
}

void ScheduleEditorDialog::trySave()
{
    if (testRunning())
        return;
    // The form is converted again at save time. On error the message is shown, the dialog stays
    // open, and m_schedule keeps its last value.
    const Result<schedule::ScheduleSettings> applied = applyFormToSchedule(form());
    if (!applied) {
        prompts().error(applied.error().message);
        return;
    }
    m_schedule = applied.value();
    save();
}

void ScheduleEditorDialog::toggleTestRun()
{
    if (testRunning()) {
        endTestRun();
        return;
    }
    const Result<schedule::ScheduleSettings> applied = applyFormToSchedule(form());
    // The log is cleared before the check, so a failed start also leaves the log empty.
    m_ui->mmLog->clear();
    if (!applied) {
        prompts().error(applied.error().message);
        return;
    }
    // The run gets the converted settings, the two test options, and the clock's now as its start
    // stamp.
    m_run.emplace(applied.value(), m_ui->cbTestStartWithCurrentDate->isChecked(),
        m_ui->cbTestCountMissedEvents->isChecked(), schedule::Stamp::fromDateTime(m_clock()));
    updateUi();
    m_step.start();
    // The first line is produced at once rather than after the first 10 ms tick.
    testStep();
}

void ScheduleEditorDialog::testStep()
{
    if (!m_run)
        return;
    // When next() yields nothing, the run ends: the timer stops and save and close are enabled
    // again.
    const std::optional<QString> line = m_run->next();
    if (!line) {
        endTestRun();
        return;
    }
    m_ui->mmLog->appendPlainText(*line);
}

void ScheduleEditorDialog::endTestRun()
{
    // The timer is stopped before the run is reset; testStep also returns on an empty m_run, so a
    // tick already queued does nothing.
    m_step.stop();
    m_run.reset();
    updateUi();
}

} // namespace travesko::desktop
