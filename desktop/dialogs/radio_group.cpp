/*
 * Reads and sets a radio-button group box's choice as an index into its radio buttons, in the
 * order findChildren returns them.
 */
#include "desktop/dialogs/radio_group.h"

#include <QGroupBox>
#include <QRadioButton>

namespace travesko::desktop {

namespace {

QList<QRadioButton *> buttonsOf(const QGroupBox *group)
{
    // Only direct children count, so a button inside a nested widget is not part of the choice.
    return group->findChildren<QRadioButton *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

int checkedIndex(const QGroupBox *group)
{
    const QList<QRadioButton *> buttons = buttonsOf(group);
    for (int i = 0; i < buttons.size(); ++i) {
        if (buttons[i]->isChecked())
            return i;
    }
    return -1;
}

void setCheckedIndex(QGroupBox *group, int index)
{
    const QList<QRadioButton *> buttons = buttonsOf(group);
    if (buttons.isEmpty())
        return;
    // For example, the -1 that checkedIndex gives for an unchecked group checks button 0 here.
    if (index < 0 || index >= buttons.size())
        index = 0;
    buttons[index]->setChecked(true);
}

} // namespace travesko::desktop
