/*
 * Keeps a rule's fourteen advanced switches in one table that fills the form, reads it back and
 * tells the caller where each switch is stored. setValues copies each RuleSettings field into the
 * check box named in its row, and storeValues copies the boxes back. advancedRuleSwitches hands
 * the same rows to the settings writer, which uses their section and key.
 */
#include "desktop/app_dialogs/advanced_rule_dialog.h"

#include "ui_advanced_rule_dialog.h"

#include "desktop/app_dialogs/dialog_buttons.h"

#include <array>

namespace travesko::desktop {

namespace {

// clang-format off
constexpr std::array<AdvancedRuleSwitch, 14> kSwitches { {
    { "cbxReDelEmptyFolders", &engine::RuleSettings::ReDelEmptyFolders, engine::RuleSection::Input, u"ReDelEmptyFolders" },
    { "cbxDisableWin32Validation", &engine::RuleSettings::DisableWin32Validation, engine::RuleSection::Input, u"DisableWin32Validation" },
    { "cbxInclEmptySubDir", &engine::RuleSettings::InclEmptySubDir, engine::RuleSection::Input, u"InclEmptySubDir" },
    { "cbxFtpGetPassiveUseCH", &engine::RuleSettings::FtpGetPassiveUseCH, engine::RuleSection::Ftp, u"GetPassiveUseCH" },
    { "cbxFtpPutPassiveUseCH", &engine::RuleSettings::FtpPutPassiveUseCH, engine::RuleSection::Ftp, u"PutPassiveUseCH" },
    { "cbxFtpGetStayConnected", &engine::RuleSettings::FtpGetStayConnected, engine::RuleSection::Ftp, u"GetStayConnected" },
    { "cbxFtpGetUseHost", &engine::RuleSettings::FtpGetUseHost, engine::RuleSection::Ftp, u"GetUseHost" },
    { "cbxFtpPutUseHost", &engine::RuleSettings::FtpPutUseHost, engine::RuleSection::Ftp, u"PutUseHost" },
    { "cbxFtpGetUseAscii", &engine::RuleSettings::FtpGetUseAscii, engine::RuleSection::Ftp, u"GetUseAscii" },
    { "cbxFtpPutUseAscii", &engine::RuleSettings::FtpPutUseAscii, engine::RuleSection::Ftp, u"PutUseAscii" },
    { "cbxFtpGetDisableExecuteCmd", &engine::RuleSettings::FtpGetDisableExecuteCmd, engine::RuleSection::Ftp, u"GetDisableExecuteCmd" },
    { "cbxFtpGetSendTransferType", &engine::RuleSettings::FtpGetSendTransferType, engine::RuleSection::Ftp, u"GetSendTransferType" },
    { "cbxFtpPutSendTransferType", &engine::RuleSettings::FtpPutSendTransferType, engine::RuleSection::Ftp, u"PutSendTransferType" },
    { "cbxDisableOSEforTempFiles", &engine::RuleSettings::DisableOSEforTempFiles, engine::RuleSection::Input, u"DisableOSEforTempFiles" },
} };
// clang-format on

} // namespace

// Each row pairs a check box's object name, a pointer to the bool member it mirrors, and the ini
// section and key it is written under. The FTP rows drop the field's "Ftp" prefix in the key:
// FtpGetUseAscii is written as GetUseAscii in the Ftp section. The span views the static table, so
// it stays valid for the program's whole life. The 14 in the table's type has to stay equal to its
// row count.
std::span<const AdvancedRuleSwitch> advancedRuleSwitches() { return kSwitches; }

AdvancedRuleDialog::AdvancedRuleDialog(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmAdvanced>())
{
    m_ui->setupUi(this);
    // AdvSave is what AppCommands checks after exec before it calls storeValues.
    connectSaveClose(this, m_ui->btnSave, m_ui->btnClose, AdvSave);
}

AdvancedRuleDialog::~AdvancedRuleDialog() = default;

void AdvancedRuleDialog::setValues(const engine::RuleSettings &settings)
{
    // The boxes are found by object name on each call, so every name in the table must exist in
    // the form. settings.*item.field reads the member the row points to.
    for (const AdvancedRuleSwitch &item : kSwitches)
        findChild<QCheckBox *>(QLatin1String(item.checkBox))->setChecked(settings.*item.field);
}

void AdvancedRuleDialog::storeValues(engine::RuleSettings &settings) const
{
    // Only the fourteen fields in the table are written; every other field of settings keeps its
    // value.
    for (const AdvancedRuleSwitch &item : kSwitches)
        settings.*item.field = findChild<QCheckBox *>(QLatin1String(item.checkBox))->isChecked();
}

} // namespace travesko::desktop
