/*
 * Runs the copy-settings dialog. The target list comes from the opener's rows, the fifteen group
 * check boxes are mapped to CopyGroups members through one table, and the copy itself is done by
 * the opener's function. A click on a row switches the picture to the chosen state. The copy
 * button checks the selection and that the target is disabled, then calls the function. It either
 * reports the failures or shows the copied picture after a short delay. Any copy attempt arms a
 * restart warning, which is shown once when the dialog closes.
 */
#include "desktop/app_dialogs/copy_settings_dialog.h"

#include "ui_copy_settings_dialog.h"

#include <QMessageBox>
#include <QStyle>
#include <QTimer>

#include <array>

namespace travesko::desktop {

namespace {

// Pairs a check box's object name with the CopyGroups flag it stands for, so Groups and setGroups
// both work through the same table in one loop.
struct GroupBox {
    const char *checkBox;
    bool engine::CopyGroups::*group;
};

// In the order they are handed to the write.
constexpr std::array<GroupBox, 15> kGroupBoxes { {
    { "cbxLogOptions", &engine::CopyGroups::LogOptions },
    { "cbxScanSetupOptions", &engine::CopyGroups::ScanSetupOptions },
    { "cbxTimeScheduleOptions", &engine::CopyGroups::TimeScheduleOptions },
    { "cbxEventManagerOptions", &engine::CopyGroups::EventManagerOptions },
    { "cbxPSCOptions", &engine::CopyGroups::PSCOptions },
    { "cbxHttpOptions", &engine::CopyGroups::HttpOptions },
    { "cbxInputOptions", &engine::CopyGroups::InputOptions },
    { "cbxInputBackupOptions", &engine::CopyGroups::InputBackupOptions },
    { "cbxInputCommandOptions", &engine::CopyGroups::InputCommandOptions },
    { "cbxOutputDestinationOptions", &engine::CopyGroups::OutputDestinationOptions },
    { "cbxOutputCommonOptions", &engine::CopyGroups::OutputCommonOptions },
    { "cbxOutputWin32Options", &engine::CopyGroups::OutputWin32Options },
    { "cbxFtpOptions", &engine::CopyGroups::FtpOptions },
    { "cbxOutputCryptoOptions", &engine::CopyGroups::OutputCryptoOptions },
    { "cbxOutputVerifyOptions", &engine::CopyGroups::OutputVerifyOptions },
} };

constexpr int kPictureSize = 32;
constexpr int kCopiedDelayMs = 200;

} // namespace

CopySettingsDialog::CopySettingsDialog(QList<CopyTargetRow> targets, CopyFunction copy, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmCopySettings>())
    , m_targets(std::move(targets))
    , m_copy(std::move(copy))
{
    m_ui->setupUi(this);
    // The seams default to boxes titled like the dialog, and text returns the name itself. The
    // opener may replace any of them after construction.
    information = [this](const QString &message) { QMessageBox::information(this, windowTitle(), message); };
    warning = [this](const QString &message) { QMessageBox::warning(this, windowTitle(), message); };
    text = [](const QString &name) { return name; };
    // Rows are added in the order of m_targets, so a list row number is also the index into
    // m_targets in copyToChosen.
    for (const CopyTargetRow &row : m_targets)
        m_ui->lstbxCopyToMovingRule->addItem(row.displayName);
    connect(m_ui->lstbxCopyToMovingRule, &QListWidget::itemClicked, this, [this] { showPicture(TargetChosen); });
    connect(m_ui->btnCopyTo, &QPushButton::clicked, this, &CopySettingsDialog::copyToChosen);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
    showPicture(Waiting);
}

CopySettingsDialog::~CopySettingsDialog() = default;

engine::CopyGroups CopySettingsDialog::Groups() const
{
    engine::CopyGroups groups;
    for (const GroupBox &box : kGroupBoxes)
        groups.*box.group = findChild<QCheckBox *>(QLatin1String(box.checkBox))->isChecked();
    return groups;
}

void CopySettingsDialog::setGroups(const engine::CopyGroups &groups)
{
    for (const GroupBox &box : kGroupBoxes)
        findChild<QCheckBox *>(QLatin1String(box.checkBox))->setChecked(groups.*box.group);
}

void CopySettingsDialog::showPicture(int state)
{
    m_picture = state;
    // Copied picks the apply icon and TargetChosen the right arrow. Waiting, or any other value,
    // picks the question icon.
    const QStyle::StandardPixmap pixmap = state == Copied ? QStyle::SP_DialogApplyButton
        : state == TargetChosen                           ? QStyle::SP_ArrowRight
                                                          : QStyle::SP_MessageBoxQuestion;
    m_ui->imgCopyTo->setPixmap(style()->standardIcon(pixmap).pixmap(kPictureSize, kPictureSize));
}

void CopySettingsDialog::copyToChosen()
{
    const int row = m_ui->lstbxCopyToMovingRule->currentRow();
    // Both checks are needed: currentRow can stay set after the clearSelection below, so a row is
    // only taken when it is also selected.
    if (row < 0 || m_ui->lstbxCopyToMovingRule->selectedItems().isEmpty()) {
        information(text(QStringLiteral("NoItemSelected")));
        return;
    }
    const CopyTargetRow &target = m_targets.at(row);
    // An enabled target is refused before anything is written.
    if (target.enabled) {
        information(text(QStringLiteral("DisableDesRuleFirst")));
        return;
    }
    const QStringList failures = m_copy(target.position, Groups());
    // Whatever was written needs a restart, even when a part failed.
    m_restartWarning = true;
    m_ui->lstbxCopyToMovingRule->clearSelection();
    if (!failures.isEmpty()) {
        information(failures.join(u'\n'));
        return;
    }
    // Only a copy with no failures reaches the copied picture, 200 ms later. After a failure the
    // picture keeps its TargetChosen state from the row click.
    QTimer::singleShot(kCopiedDelayMs, this, [this] { showPicture(Copied); });
}

// done covers the Close button, Escape and the window's close button alike, so the restart warning
// comes once on any way out. The flag is cleared first, so the warning cannot repeat.
void CopySettingsDialog::done(int result)
{
    if (m_restartWarning) {
        m_restartWarning = false;
        warning(text(QStringLiteral("RestartAfterCopyTo")));
    }
    QDialog::done(result);
}

} // namespace travesko::desktop
