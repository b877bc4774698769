/*
 * Binds a form's controls to handlers keyed by object name and sets controls by name according to
 * their kind. Each forwarded signal calls a lambda that reads the control's name when the signal
 * fires. setControlValue goes through the widget's own setter, so the same signal fires and the
 * handler runs. Radio groups depend on call order: setControlValue finds the QButtonGroup that
 * forwardControlChanges created, so a group box that was never forwarded cannot be set.
 */
#include "desktop/setup_dest/setup_widgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QPalette>
#include <QRadioButton>
#include <QSpinBox>

namespace travesko::desktop::setup_dest {

namespace {

QButtonGroup *radioGroupOf(QGroupBox *box)
{
    // Only direct children are searched, which finds the group forwardControlChanges parented to
    // the box; the result is null if that never ran.
    return box->findChild<QButtonGroup *>(QString(), Qt::FindDirectChildrenOnly);
}

class DoubleClickFilter : public QObject {
public:
    DoubleClickFilter(QObject *parent, std::function<void()> action)
        : QObject(parent)
        , m_action(std::move(action))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Returning true consumes the double click, so the widget does not also act on it; all
        // other events pass through.
        if (event->type() == QEvent::MouseButtonDblClick) {
            m_action();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

void forwardControlChanges(QWidget *root, QObject *context, const ControlHandlers &handlers)
{
    for (QCheckBox *box : root->findChildren<QCheckBox *>()) {
        // The handlers are copied into the lambdas, so the ControlHandlers argument may be a
        // temporary.
        QObject::connect(
            box, &QCheckBox::toggled, context, [box, h = handlers.check](bool on) { h(box->objectName(), on); });
    }
    for (QComboBox *combo : root->findChildren<QComboBox *>()) {
        QObject::connect(combo, &QComboBox::currentIndexChanged, context,
            [combo, h = handlers.index](int index) { h(combo->objectName(), index); });
    }
    for (QSpinBox *spin : root->findChildren<QSpinBox *>()) {
        QObject::connect(spin, &QSpinBox::valueChanged, context,
            [spin, h = handlers.value](int value) { h(spin->objectName(), value); });
    }
    for (QLineEdit *edit : root->findChildren<QLineEdit *>()) {
        if (edit->objectName().startsWith(QStringLiteral("qt_")))
            continue; // the spin boxes' own editors
        QObject::connect(edit, &QLineEdit::textChanged, context,
            [edit, h = handlers.text](const QString &text) { h(edit->objectName(), text); });
    }
    for (QGroupBox *box : root->findChildren<QGroupBox *>()) {
        if (!box->objectName().startsWith(QStringLiteral("rgp")))
            continue;
        // Call once per root: a second call would add another group to each "rgp" box and report
        // every change twice.
        auto *group = new QButtonGroup(box);
        const QString prefix = box->objectName() + u'_';
        for (QRadioButton *radio : box->findChildren<QRadioButton *>()) {
            // For box "rgpX", the radio "rgpX_2" gets id 2. Radios without the prefix stay out of
            // the group, and a non-numeric suffix gives id 0.
            if (radio->objectName().startsWith(prefix))
                group->addButton(radio, radio->objectName().mid(prefix.size()).toInt());
        }
        // idToggled fires for both the button losing the check and the one gaining it; only the
        // checked one is reported, so each switch makes one call.
        QObject::connect(group, &QButtonGroup::idToggled, context, [box, h = handlers.index](int id, bool checked) {
            if (checked)
                h(box->objectName(), id);
        });
    }
}

void setControlValue(QWidget *root, QStringView name, const ControlValue &value)
{
    QWidget *widget = root->findChild<QWidget *>(name.toString());
    if (!widget)
        return;
    // The variant must hold the type the widget kind takes; a mismatched value is ignored without
    // effect.
    if (auto *box = qobject_cast<QCheckBox *>(widget)) {
        if (const bool *on = std::get_if<bool>(&value))
            box->setChecked(*on);
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        if (const int *index = std::get_if<int>(&value))
            combo->setCurrentIndex(*index);
    } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        if (const int *number = std::get_if<int>(&value))
            spin->setValue(*number);
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        if (const QString *text = std::get_if<QString>(&value))
            edit->setText(*text);
    } else if (auto *group = qobject_cast<QGroupBox *>(widget)) {
        const int *index = std::get_if<int>(&value);
        QButtonGroup *buttons = radioGroupOf(group);
        // An index with no button of that id leaves the group as it is.
        if (index && buttons && buttons->button(*index))
            buttons->button(*index)->setChecked(true);
    }
}

void SetTextAccepted(QWidget *widget, bool accepted)
{
    if (!widget)
        return;
    QPalette palette = widget->palette();
    // Only the Text role changes, so the widget's background and other colours stay as the palette
    // had them.
    palette.setColor(QPalette::Text, accepted ? QColor(40, 170, 40) : QColor(230, 40, 40));
    widget->setPalette(palette);
}

void onDoubleClick(QWidget *widget, QObject *context, std::function<void()> action)
{
    // The filter is parented to `context` and is deleted with it; a null widget is ignored.
    if (widget)
        widget->installEventFilter(new DoubleClickFilter(context, std::move(action)));
}

} // namespace travesko::desktop::setup_dest
