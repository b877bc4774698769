/*
 * Maps the file-memory options onto the form: five radio buttons joined in a button group whose
 * ids are their indexes, two check boxes and a three-item combo box. The Save and Close buttons
 * set or clear FMCfgSave.
 */
#include "desktop/app_dialogs/file_mem_cfg_dialog.h"

#include "ui_file_mem_cfg_dialog.h"

#include "desktop/app_dialogs/dialog_buttons.h"

#include <QButtonGroup>

namespace travesko::desktop {

namespace {
constexpr int kUniqueChoices = 5;
constexpr int kSynchronousChoices = 3;

// Turns a stored choice outside 0..count-1 into 0. For example, 7 with five choices gives 0, and
// -1 gives 0.
int inRange(int value, int count) { return value >= 0 && value < count ? value : 0; }
} // namespace

FileMemCfgDialog::FileMemCfgDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmFileMemCfg>())
{
    m_ui->setupUi(this);
    auto *group = new QButtonGroup(this);
    group->setObjectName(QStringLiteral("grpFMCfgItems"));
    for (int index = 0; index < kUniqueChoices; ++index)
        group->addButton(findChild<QRadioButton *>(QStringLiteral("rbtFMCfg%1").arg(index)), index);
    connectSaveClose(this, m_ui->btnSave, m_ui->btnClose, FMCfgSave);
}

FileMemCfgDialog::~FileMemCfgDialog() = default;

void FileMemCfgDialog::setValues(const FileMemCfgValues &values)
{
    findChild<QRadioButton *>(QStringLiteral("rbtFMCfg%1").arg(inRange(values.fileMemCfg, kUniqueChoices)))
        ->setChecked(true);
    m_ui->cbxAddDirToFileName->setChecked(values.addDir);
    m_ui->cbxUseLowerCase->setChecked(values.lowerCase);
    m_ui->cbxSynchronous->setCurrentIndex(inRange(values.synchronous, kSynchronousChoices));
}

FileMemCfgValues FileMemCfgDialog::Values() const
{
    FileMemCfgValues values;
    // checkedId answers -1 when no radio button is checked, and max turns that into 0.
    values.fileMemCfg = std::max(findChild<QButtonGroup *>(QStringLiteral("grpFMCfgItems"))->checkedId(), 0);
    values.addDir = m_ui->cbxAddDirToFileName->isChecked();
    values.lowerCase = m_ui->cbxUseLowerCase->isChecked();
    values.synchronous = m_ui->cbxSynchronous->currentIndex();
    return values;
}

} // namespace travesko::desktop
