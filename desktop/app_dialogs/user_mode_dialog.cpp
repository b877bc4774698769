/*
 * Lets the user choose expert or basic mode and tick which tab sheets and group boxes stay shown.
 * The rows come from the readLists callback at construction and on every click of either mode
 * button, replacing any unsaved ticks. The lists can be changed only in basic mode. Lists reads
 * the current ticks back for the opener, and SaveUserMode is passed to connectSaveClose along with
 * the Save and Close buttons.
 */
#include "desktop/app_dialogs/user_mode_dialog.h"

#include "ui_user_mode_dialog.h"

#include "desktop/app_dialogs/dialog_buttons.h"

#include <QListWidget>

namespace travesko::desktop {

namespace {

// The list is disabled rather than emptied in expert mode, so the stored ticks stay visible but
// cannot be changed.
void fillList(QListWidget *list, const QList<UserModeRow> &rows, bool enabled)
{
    list->clear();
    for (const UserModeRow &row : rows) {
        auto *item = new QListWidgetItem(row.text, list);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
    }
    list->setEnabled(enabled);
}

// Only a fully checked item counts as shown.
QList<UserModeRow> listRows(const QListWidget *list)
{
    QList<UserModeRow> rows;
    for (int index = 0; index < list->count(); ++index)
        rows.append({ list->item(index)->text(), list->item(index)->checkState() == Qt::Checked });
    return rows;
}

} // namespace

UserModeDialog::UserModeDialog(UserMode mode, std::function<UserModeLists()> readLists, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmUserMode>())
    , m_readLists(std::move(readLists))
{
    m_ui->setupUi(this);
    // The mode is set before fill, because fill enables the lists from the checked mode button.
    setMode(mode);
    fill();
    // rgpUserModeClick: the lists are read again from the file.
    connect(m_ui->rbtExpert, &QRadioButton::clicked, this, &UserModeDialog::fill);
    connect(m_ui->rbtBasic, &QRadioButton::clicked, this, &UserModeDialog::fill);
    connectSaveClose(this, m_ui->btnSave, m_ui->btnClose, SaveUserMode);
}

UserModeDialog::~UserModeDialog() = default;

UserMode UserModeDialog::mode() const { return m_ui->rbtBasic->isChecked() ? UserMode::Basic : UserMode::Expert; }

void UserModeDialog::setMode(UserMode mode)
{
    (mode == UserMode::Basic ? m_ui->rbtBasic : m_ui->rbtExpert)->setChecked(true);
}

UserModeLists UserModeDialog::Lists() const { return { listRows(m_ui->lbxTabsheets), listRows(m_ui->lbxGroupBoxes) }; }

void UserModeDialog::fill()
{
    // Without a callback both lists are left empty.
    const UserModeLists lists = m_readLists ? m_readLists() : UserModeLists {};
    const bool basic = mode() == UserMode::Basic;
    fillList(m_ui->lbxTabsheets, lists.tabSheets, basic);
    fillList(m_ui->lbxGroupBoxes, lists.groupBoxes, basic);
}

} // namespace travesko::desktop
