#pragma once
// Small helpers the destination page and the FTP option tabs share: setting
// a control's value by its kind (the change runs the control's handler, as a
// user's would), forwarding every control's change by object name, and the
// green/red text of checked fields.

#include "desktop/setup_dest/dest_setup_ports.h"

#include <QButtonGroup>
#include <QObject>
#include <QString>
#include <QStringView>

#include <functional>

class QWidget;

namespace travesko::desktop::setup_dest {

struct ControlHandlers {
    std::function<void(QStringView, bool)> check;
    std::function<void(QStringView, int)> index;
    std::function<void(QStringView, int)> value;
    std::function<void(QStringView, const QString &)> text;
};

// Connects every check box, combo box, spin box and line edit below `root`
// (by its object name) and every radio group (a group box named "rgp..."
// whose radio buttons end in "_<index>") to `handlers`. Radio groups get a
// QButtonGroup, parented to the group box.
void forwardControlChanges(QWidget *root, QObject *context, const ControlHandlers &handlers);

// Sets the control `name` below `root` to `value`; the control's own signal
// runs its handler. A radio group takes an index.
void setControlValue(QWidget *root, QStringView name, const ControlValue &value);

// Green or red text, readable on light and dark palettes.
void SetTextAccepted(QWidget *widget, bool accepted);

// Calls `action` on a double click on `widget`.
void onDoubleClick(QWidget *widget, QObject *context, std::function<void()> action);

} // namespace travesko::desktop::setup_dest
