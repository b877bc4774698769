#pragma once
// Controls bound to keys of the rule key table: one row per control names the
// section and the key; the row of the key table gives the rule's member and
// the stored type. Showing a rule fills each control from its member, and a
// change of a control runs the handler every write-through control shares:
//
//   1. the rule to change (ruleToChange: nothing before start-up or while the
//      rule is being shown);
//   2. `accept`, when given, may refuse the value (the control is then put
//      back to the rule's value and nothing is stored or written);
//   3. `before`, when given (open or close a database first ...);
//   4. the value into the member (text trimmed when the row says so);
//   5. `after`, when given (rebuild the masks, set a hint ...);
//   6. the key written through the settings writer.
//
// The signals used are those that also fire on a programmatic change
// (toggled, textChanged, valueChanged, currentIndexChanged, idToggled), so a
// value a dialog puts into a control is stored by the control's own handler.

#include "desktop/setup/setup_services.h"

#include <QLayout>
#include <QObject>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

class QAction;
class QLineEdit;
class QWidget;

namespace travesko::desktop::setup {

struct ControlBinding {
    const char *control; // object name
    engine::RuleSection section;
    QStringView key;
    bool trim = false; // texts: stored trimmed
    std::function<bool(engine::Rule &, const QVariant &value)> accept {};
    std::function<void(engine::Rule &, const QVariant &value)> before {};
    std::function<void(engine::Rule &)> after {};
};

class ControlBinder : public QObject {
    Q_OBJECT
public:
    ControlBinder(const SetupServices &services, QWidget *root);

    // Connects the named control (a QCheckBox, QLineEdit, QSpinBox, QComboBox,
    // or a QGroupBox of QRadioButtons taken as ids 0..n in their order). A
    // name or key that does not exist is a programming error: asserted, and
    // the binding is skipped.
    void bind(const ControlBinding &binding);
    // Fills every bound control from `settings`.
    void show(const engine::RuleSettings &settings);
    // Every bound control (for the editing switch).
    std::vector<QWidget *> controls() const;
    // The value a control holds now, as its member takes it.
    static QVariant valueOf(QWidget *control);
    // Sets a control to `value` (its handler runs).
    static void setValue(QWidget *control, const QVariant &value);

private:
    struct Bound {
        ControlBinding binding;
        const engine::KeyRow *row;
        QWidget *control;
    };
    void changed(const Bound &bound);
    void revert(const Bound &bound, const engine::Rule &rule);

    SetupServices m_services;
    QWidget *m_root;
    std::vector<Bound> m_bound;
    bool m_reverting = false;
};

// A pop-up menu of `field` with the one item "Open Folder"; the caller
// connects the item's triggered signal.
QAction *addOpenFolderMenu(QLineEdit *field, const QString &menuName, const QString &itemName);

// Puts a tab form made by uic into the empty layout of `tab`; answers the
// form's widget.
template <typename Form> QWidget *placeTabForm(Form &form, QWidget *tab)
{
    auto *widget = new QWidget(tab);
    form.setupUi(widget);
    tab->layout()->addWidget(widget);
    return widget;
}

} // namespace travesko::desktop::setup
