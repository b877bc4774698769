#pragma once
// " User Mode Setup" (frmUserMode): expert or basic, and in basic mode which
// tab sheets and group boxes are shown. Switching the mode refills both
// lists from "UserMode.ini", so unsaved ticks are dropped. The opener saves.

#include "desktop/app_dialogs/user_mode.h"

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class frmUserMode;
}

namespace travesko::desktop {

class UserModeDialog : public QDialog {
    Q_OBJECT
public:
    // `readLists` gives the rows as the file now says (FillUserModeLists).
    UserModeDialog(UserMode mode, std::function<UserModeLists()> readLists, QWidget *parent = nullptr);
    ~UserModeDialog() override;

    UserMode mode() const;
    void setMode(UserMode mode);
    UserModeLists Lists() const;
    bool SaveUserMode = false;

    Ui::frmUserMode *ui() const { return m_ui.get(); }

private:
    void fill();

    std::unique_ptr<Ui::frmUserMode> m_ui;
    std::function<UserModeLists()> m_readLists;
};

} // namespace travesko::desktop
