#pragma once
// " Time Schedule": the weekly time windows of a rule or of the program. An
// entry is ["!"] day " " from " " until; "Until" must be later than "From"
// (both pickers red meanwhile), and the same entry is never listed twice.

#include "desktop/dialogs/dialog_base.h"

#include <QStringList>

#include <memory>

namespace Ui {
class TimeScheduleDialog;
}

namespace travesko::desktop {

class TimeScheduleDialog : public DialogBase {
    Q_OBJECT
public:
    TimeScheduleDialog(const DialogContext &context, const QStringList &entries, bool enableOtherDays);
    ~TimeScheduleDialog() override;

    QStringList entries() const;
    bool enableOtherDays() const;

    void addWindow();
    void deleteWindow();
    void moveWindow(int delta);

private:
    void colourTimePickers();
    void setEntries(const QStringList &entries, int current);

    std::unique_ptr<Ui::TimeScheduleDialog> m_ui;
};

// The opener of a rule's or the program's windows: the stored text split at
// ';' with '|' as quote, and its days flag; on save the new text and flag.
struct TimeScheduleValues {
    QString text;
    bool enableOtherDays = false;
};
bool openTimeSchedule(const DialogContext &context, TimeScheduleValues &values);

} // namespace travesko::desktop
