#pragma once
// " Schedule Editor": one schedule of a scheduled event, with a test run that
// lists the moments it would fire. The form is checked before anything is
// stored: a save that fails names the field and keeps the dialog open, and
// the schedule given in stays as it was until a save succeeds.

#include "desktop/dialogs/dialog_base.h"
#include "desktop/dialogs_scan/schedule_form.h"
#include "platform/compat/date_time.h"

#include <QTimer>

#include <memory>
#include <optional>

namespace Ui {
class ScheduleEditorDialog;
}

namespace travesko::desktop {

class ScheduleEditorDialog : public DialogBase {
    Q_OBJECT
public:
    // `clock`: now for the defaults and the test run.
    explicit ScheduleEditorDialog(const DialogContext &context, compat::Clock clock = compat::systemNow);
    ~ScheduleEditorDialog() override;

    // Fills the form from `schedule`; the stored error "Invalid schedule
    // settings found." for an index kind the form cannot show.
    Status setSchedule(const schedule::ScheduleSettings &schedule);
    // The schedule as saved (valid after a save).
    const schedule::ScheduleSettings &schedule() const { return m_schedule; }
    void setScheduleName(const QString &name);
    QString scheduleName() const;

    ScheduleForm form() const;
    void setForm(const ScheduleForm &form);

    // The test run: starts one, or stops the one going on.
    void toggleTestRun();
    bool testRunning() const { return m_run.has_value(); }
    // Time between two lines of a test run.
    void setTestStep(int ms) { m_step.setInterval(ms); }

    void updateUi();

private:
    void trySave();
    void testStep();
    void endTestRun();

    std::unique_ptr<Ui::ScheduleEditorDialog> m_ui;
    compat::Clock m_clock;
    schedule::ScheduleSettings m_schedule;
    std::optional<ScheduleTestRun> m_run;
    QTimer m_step;
};

} // namespace travesko::desktop
