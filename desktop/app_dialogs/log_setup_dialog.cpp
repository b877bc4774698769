/*
 * Edits a rule's log options: setValues fills every field and Values reads them all back. As the
 * log file name is typed, it is coloured good or bad by whether its folder exists. The browse
 * button opens a file chooser and the setup button shows the tag info text. Save sets SaveSize and
 * closes, while Close leaves SaveSize as it was.
 */
#include "desktop/app_dialogs/log_setup_dialog.h"

#include "ui_log_setup_dialog.h"

#include "desktop/app_dialogs/dialog_buttons.h"
#include "desktop/app_dialogs/info_dialog.h"
#include "desktop/state_colours.h"

#include <QFileDialog>
#include <QFileInfo>

namespace travesko::desktop {

LogSetupDialog::LogSetupDialog(QString settingsDir, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmLogSetup>())
    , m_settingsDir(std::move(settingsDir))
{
    m_ui->setupUi(this);
    // chooseLogFile is a seam. By default it asks for a .log name without an overwrite prompt, so
    // an existing log file can be picked.
    chooseLogFile = [this](const QString &current) {
        return QFileDialog::getSaveFileName(this, m_ui->lblLogFile->text(), current,
            QStringLiteral("Log files (*.log)"), nullptr, QFileDialog::DontConfirmOverwrite);
    };
    connect(m_ui->btnLogFile, &QToolButton::clicked, this, [this] {
        const QString chosen = chooseLogFile(m_ui->edtLogFile->text());
        // A cancelled chooser answers an empty string, which leaves the edit as it was.
        if (!chosen.isEmpty())
            m_ui->edtLogFile->setText(chosen);
    });
    // Text changes from typing, from setValues or from the chooser all recolour the name.
    connect(m_ui->edtLogFile, &QLineEdit::textChanged, this, &LogSetupDialog::colourLogName);
    connect(m_ui->btnSetupLog, &QPushButton::clicked, this, [this] {
        showTextFile(this, QStringLiteral(" Tag Info"),
            infoFilePath(m_settingsDir, QStringLiteral("Travesko.Tag.txt"), infoFileFolders()));
    });
    // Close only closes: the flag stays as it was.
    connectSaveClose(this, m_ui->btnSave, m_ui->btnClose, SaveSize, false);
}

LogSetupDialog::~LogSetupDialog() = default;

void LogSetupDialog::colourLogName()
{
    // With validation off, the edit keeps whatever colour it had last.
    if (MyDisableWin32Validation)
        return;
    const QString name = m_ui->edtLogFile->text();
    // Only the folder is checked, not the file. A name in an existing folder is good even when the
    // file itself does not exist yet, and an empty name is bad.
    const bool folderThere = !name.isEmpty() && QFileInfo(QFileInfo(name).absolutePath()).isDir();
    showTextState(*m_ui->edtLogFile, folderThere ? TextState::Good : TextState::Bad);
}

void LogSetupDialog::setValues(const LogSetupValues &values)
{
    m_ui->cbxOutputDebug->setChecked(values.debug);
    m_ui->cbxEnableLog->setChecked(values.logging);
    m_ui->edtLogLevel->setValue(values.logLevel);
    m_ui->SedtLogSize->setValue(values.logSize);
    m_ui->SedtLogHisCnt->setValue(values.logHisCnt);
    m_ui->edtLogFilter->setText(values.logFilter);
    m_ui->edtRTLogFilter->setText(values.rtLogFilter);
    m_ui->edtLogStartTag->setText(values.logStartTag);
    m_ui->edtLogStopTag->setText(values.logStopTag);
    m_ui->edtLogPrefixTag->setText(values.logPrefixTag);
    m_ui->edtLogFile->setText(values.logName);
    m_ui->cbxCreateLogFolder->setChecked(values.createLogFolder);
    m_ui->edtSrvLogPrefix->setText(values.srvLogPrefix);
    // Recolours once more so that the colour matches the loaded name even when no change signal
    // fired.
    colourLogName();
}

LogSetupValues LogSetupDialog::Values() const
{
    LogSetupValues values;
    values.debug = m_ui->cbxOutputDebug->isChecked();
    values.logging = m_ui->cbxEnableLog->isChecked();
    values.logLevel = m_ui->edtLogLevel->value();
    values.logSize = m_ui->SedtLogSize->value();
    values.logHisCnt = m_ui->SedtLogHisCnt->value();
    values.logFilter = m_ui->edtLogFilter->text();
    values.rtLogFilter = m_ui->edtRTLogFilter->text();
    values.logStartTag = m_ui->edtLogStartTag->text();
    values.logStopTag = m_ui->edtLogStopTag->text();
    values.logPrefixTag = m_ui->edtLogPrefixTag->text();
    values.logName = m_ui->edtLogFile->text();
    values.createLogFolder = m_ui->cbxCreateLogFolder->isChecked();
    values.srvLogPrefix = m_ui->edtSrvLogPrefix->text();
    return values;
}

} // namespace travesko::desktop
