/*
 * Edits a rule's notes as one plain-text memo: setLines joins lines with newlines, Lines splits
 * the text back, and Save sets SaveInfo through the shared button helper.
 */
#include "desktop/app_dialogs/rule_info_dialog.h"

#include "ui_rule_info_dialog.h"

#include "desktop/app_dialogs/dialog_buttons.h"

namespace travesko::desktop {

RuleInfoDialog::RuleInfoDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmMRInfo>())
{
    m_ui->setupUi(this);
    // Close only closes: the flag stays as it was.
    connectSaveClose(this, m_ui->btnSave, m_ui->btnClose, SaveInfo, false);
}

RuleInfoDialog::~RuleInfoDialog() = default;

void RuleInfoDialog::setLines(const QStringList &lines)
{
    if (!lines.isEmpty())
        m_ui->MemoInfo->setPlainText(lines.join(u'\n'));
}

// An empty memo gives a list of one empty string, not an empty list.
QStringList RuleInfoDialog::Lines() const { return m_ui->MemoInfo->toPlainText().split(u'\n'); }

} // namespace travesko::desktop
