#pragma once
// The two buttons every option dialog has: " Save" sets the dialog's save
// flag and closes; " &Close" closes, and with `closeClears` also clears the
// flag (the log options and rule notes only close).

#include <QDialog>
#include <QPushButton>

namespace travesko::desktop {

inline void connectSaveClose(
    QDialog *dialog, QPushButton *save, QPushButton *close, bool &flag, bool closeClears = true)
{
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, &flag] {
        flag = true;
        dialog->accept();
    });
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog, &flag, closeClears] {
        if (closeClears)
            flag = false;
        dialog->reject();
    });
}

} // namespace travesko::desktop
