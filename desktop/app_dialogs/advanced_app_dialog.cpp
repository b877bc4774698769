/*
 * Fills and reads the advanced application options form. The constructor puts message-box and
 * desktop handlers into the three public seams, asks before the FPU box is ticked by hand, opens
 * the settings folder from its button, and ties Save and Close to AdvSave. The opener calls
 * setValues, sets FirstShow, runs the dialog and then reads the two getters.
 */
#include "desktop/app_dialogs/advanced_app_dialog.h"

#include "ui_advanced_app_dialog.h"

#include "desktop/app_dialogs/dialog_buttons.h"

#include <QDesktopServices>
#include <QMessageBox>

namespace travesko::desktop {

AdvancedAppDialog::AdvancedAppDialog(QString settingsDir, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmAdvancedApp>())
    , m_settingsDir(std::move(settingsDir))
{
    m_ui->setupUi(this);
    // These are defaults only. The connected lambdas below look up ask, openUrl and error when a
    // click arrives, so a caller may replace any of them after construction.
    ask = [this](const QString &question) {
        return QMessageBox::warning(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    };
    openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    error = [this](const QString &text) { QMessageBox::critical(this, windowTitle(), text); };

    // clicked comes only from user clicks, never from setChecked in setValues. A No answer takes
    // the tick back, and unticking never asks.
    connect(m_ui->cbxDisFpuExc, &QCheckBox::clicked, this, [this](bool checked) {
        if (FirstShow && checked && !ask(QStringLiteral("Are You Sure ?")))
            m_ui->cbxDisFpuExc->setChecked(false);
    });
    connect(m_ui->btnInputFtpTempDir, &QPushButton::clicked, this, [this] {
        // A failed open is reported in an error box that names the folder's path.
        if (!openUrl(QUrl::fromLocalFile(m_settingsDir)))
            error(QStringLiteral("Could not open %1").arg(m_settingsDir));
    });
    // The opener reads AdvSave after exec to decide whether to take the values.
    connectSaveClose(this, m_ui->btnSave, m_ui->btnClose, AdvSave);
}

AdvancedAppDialog::~AdvancedAppDialog() = default;

bool AdvancedAppDialog::chkServiceRunning() const { return m_ui->cbxChkServiceRunning->isChecked(); }

bool AdvancedAppDialog::noFpuExceptions() const { return m_ui->cbxDisFpuExc->isChecked(); }

void AdvancedAppDialog::setValues(bool chkServiceRunning, bool noFpuExceptions)
{
    m_ui->cbxChkServiceRunning->setChecked(chkServiceRunning);
    m_ui->cbxDisFpuExc->setChecked(noFpuExceptions);
}

} // namespace travesko::desktop
