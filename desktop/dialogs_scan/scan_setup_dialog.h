#pragma once
// " Moving Rule Scan Setup": the rule's own scan time and thread priority,
// its scheduled events and its change notification.
//
// The scheduled events are the rule's live collection, not a copy: an event
// added, edited or deleted here is so at once (the scheduler drops a deleted
// event by its id, so it can no longer fire), even when the dialog is then
// closed without saving; the events file is written when the setup is saved.

#include "desktop/dialogs/dialog_base.h"
#include "desktop/dialogs_scan/scan_setup_values.h"
#include "platform/compat/date_time.h"

#include <memory>

namespace Ui {
class ScanSetupDialog;
}

namespace travesko::schedule {
class ScheduledEvents;
}

namespace travesko::desktop {

class ScanSetupDialog : public DialogBase {
    Q_OBJECT
public:
    // `events` may be null: then the event list stays empty and its buttons do nothing.
    ScanSetupDialog(const DialogContext &context, const ScanSetupValues &values, bool stabilize,
        schedule::ScheduledEvents *events, compat::Clock clock = compat::systemNow);
    ~ScanSetupDialog() override;

    ScanSetupValues values() const;
    void updateEventList();

    void addEvent();
    void editEvent(int row);
    void deleteEvent(int row);

private:
    void setValues(const ScanSetupValues &values);
    // Runs the schedule editor on the event at `index`; true when it was saved.
    bool runEditor(int index, bool isNew);

    std::unique_ptr<Ui::ScanSetupDialog> m_ui;
    bool m_stabilize;
    schedule::ScheduledEvents *m_events;
    compat::Clock m_clock;
};

} // namespace travesko::desktop
