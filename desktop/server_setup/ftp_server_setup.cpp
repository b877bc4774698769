/*
 * Edits the FTP server's part of the global settings in a modal tool dialog. openFtpServerSetup
 * loads the current values into the dialog and runs it. It writes the edited values back only when
 * Save was pressed. The flags set by the buttons and the enable box become the returned outcome.
 * The log setup is written straight into the globals through setupLog, and a later Save builds on
 * those stored values. frmInitialized keeps the enable box's handler quiet while the values are
 * loaded.
 */
#include "desktop/server_setup/ftp_server_setup.h"

#include "desktop/server_setup/ip_colour.h"
#include "ui_ftp_server_setup.h"

#include <QEvent>
#include <QFileDialog>

namespace travesko {

FtpServerSetupDialog::FtpServerSetupDialog(QWidget *parent)
    : QDialog(parent, Qt::Tool)
    , m_ui(std::make_unique<Ui::frmFtpSrvSetup>())
{
    m_ui->setupUi(this);
    // Save sets its flag before accept(), so the flag is in place when exec() returns. Close
    // clears both save flags.
    connect(m_ui->btnSave, &QPushButton::clicked, this, [this] {
        SaveFtpSrvSetup = true;
        accept();
    });
    connect(m_ui->btnClose, &QPushButton::clicked, this, [this] {
        SaveFtpSrvSetup = false;
        SaveFtpSrvLogSetup = false;
        reject();
    });
    // Before frmInitialized, the box's toggled signal, fired by load(), changes nothing. After it,
    // each toggle marks the server for re-initialising. That mark is only reported together with a
    // save.
    connect(m_ui->cbxFtpSrvEna, &QCheckBox::toggled, this, [this](bool on) {
        if (!frmInitialized)
            return;
        enableSetup(on);
        ReInitFtpSrv = true;
    });
    connect(
        m_ui->edtFtpSrvBoundIp, &QLineEdit::textChanged, this, [this] { colourBindAddress(m_ui->edtFtpSrvBoundIp); });
    connect(m_ui->edtFtpSrvGHomeDir, &QLineEdit::textChanged, this,
        [this](const QString &text) { m_ui->edtFtpSrvGHomeDir->setToolTip(text); });
    connect(m_ui->btnFtpSrvAddGHomeDir, &QToolButton::clicked, this, &FtpServerSetupDialog::chooseHomeDir);
    m_ui->edtFtpSrvGHomeDir->installEventFilter(this);
    // The log flag is set only when the callback exists and reports success.
    connect(m_ui->btnFtpSrvSetupLog, &QPushButton::clicked, this, [this] {
        if (setupLog && setupLog())
            SaveFtpSrvLogSetup = true;
    });
}

FtpServerSetupDialog::~FtpServerSetupDialog() = default;

// The injected entry is used when set, and the folder dialog otherwise. A cancelled or blank
// answer leaves the field as it was, and any other answer is trimmed.
void FtpServerSetupDialog::chooseHomeDir()
{
    const QString current = m_ui->edtFtpSrvGHomeDir->text();
    std::optional<QString> folder;
    if (enterHomeDir)
        folder = enterHomeDir(current, FtpDisableWin32Validation);
    else
        folder = QFileDialog::getExistingDirectory(this, m_ui->lblFtpSrvGHomeDir->text(), current);
    if (folder && !folder->trimmed().isEmpty())
        m_ui->edtFtpSrvGHomeDir->setText(folder->trimmed());
}

bool FtpServerSetupDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The field is read-only; a double click opens the entry like its button.
    if (watched == m_ui->edtFtpSrvGHomeDir && event->type() == QEvent::MouseButtonDblClick
        && m_ui->edtFtpSrvGHomeDir->isEnabled()) {
        chooseHomeDir();
        // Returning true keeps the double click from reaching the line edit. A disabled field does
        // not open the entry.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void FtpServerSetupDialog::load(const FtpSrvValues &values)
{
    m_ui->cbxFtpSrvEna->setChecked(values.Enable);
    m_ui->edtFtpSrvBoundIp->setText(values.IP);
    // This is called directly because setText fires textChanged only when the text actually
    // changes, for example not for an empty address on an empty field.
    colourBindAddress(m_ui->edtFtpSrvBoundIp);
    m_ui->edtFtpSrvBoundPort->setValue(values.Port);
    m_ui->edtFtpSrvBoundDataPort->setValue(values.DataPort);
    m_ui->edtFtpSrvMaxConnections->setValue(values.MaxCon);
    m_ui->cbxFtpSrvCompressor->setChecked(values.Compressor);
    m_ui->cbxFtpSrvAnonymousLogin->setChecked(values.AnonymousLogin);
    m_ui->cbxFtpSrvAnonymousCheck->setChecked(values.AnonymousCheck);
    m_ui->edtFtpSrvGUsername->setText(values.Username);
    m_ui->edtFtpSrvGPassword->setText(values.Password);
    m_ui->edtFtpSrvGHomeDir->setText(values.HomeDir);
    m_ui->cbxFtpSrvGRead->setChecked(values.GRead);
    m_ui->cbxFtpSrvGWrite->setChecked(values.GWrite);
}

// The result starts from `base`, so fields the dialog does not show, such as SrvLogPrefix, keep
// their stored values. The texts are trimmed, and the old IP is passed along to storedBindAddress.
FtpSrvValues FtpServerSetupDialog::store(FtpSrvValues base) const
{
    base.Enable = m_ui->cbxFtpSrvEna->isChecked();
    base.IP = storedBindAddress(m_ui->edtFtpSrvBoundIp->text(), base.IP);
    base.Port = m_ui->edtFtpSrvBoundPort->value();
    base.DataPort = m_ui->edtFtpSrvBoundDataPort->value();
    base.MaxCon = m_ui->edtFtpSrvMaxConnections->value();
    base.Compressor = m_ui->cbxFtpSrvCompressor->isChecked();
    base.AnonymousLogin = m_ui->cbxFtpSrvAnonymousLogin->isChecked();
    base.AnonymousCheck = m_ui->cbxFtpSrvAnonymousCheck->isChecked();
    base.Username = m_ui->edtFtpSrvGUsername->text().trimmed();
    base.Password = m_ui->edtFtpSrvGPassword->text().trimmed();
    base.HomeDir = m_ui->edtFtpSrvGHomeDir->text().trimmed();
    base.GRead = m_ui->cbxFtpSrvGRead->isChecked();
    base.GWrite = m_ui->cbxFtpSrvGWrite->isChecked();
    return base;
}

void FtpServerSetupDialog::enableSetup(bool enable)
{
    for (QWidget *field : std::initializer_list<QWidget *> { m_ui->edtFtpSrvBoundIp, m_ui->edtFtpSrvBoundPort,
             m_ui->edtFtpSrvBoundDataPort, m_ui->edtFtpSrvMaxConnections, m_ui->edtFtpSrvGUsername,
             m_ui->edtFtpSrvGPassword, m_ui->edtFtpSrvGHomeDir, m_ui->btnFtpSrvAddGHomeDir, m_ui->cbxFtpSrvGRead,
             m_ui->cbxFtpSrvGWrite, m_ui->cbxFtpSrvAnonymousLogin, m_ui->cbxFtpSrvAnonymousCheck,
             m_ui->cbxFtpSrvCompressor, m_ui->btnFtpSrvSetupLog })
        field->setEnabled(!enable);
}

FtpSetupOutcome openFtpServerSetup(QWidget *parent, GlobalSettings &globals,
    const std::function<bool(FtpSrvValues &)> &logSetup,
    std::function<std::optional<QString>(const QString &, bool)> homeDirEntry,
    const std::function<void(QDialog &)> &prepare)
{
    FtpServerSetupDialog dialog(parent);
    // prepare runs before the values are loaded and the callbacks are set.
    if (prepare)
        prepare(dialog);
    dialog.enterHomeDir = std::move(homeDirEntry);
    const FtpSrvValues current = globals.values()->FtpSrv;
    dialog.load(current);
    // This works on a fresh copy of the globals, not on the dialog's fields. An empty prefix is
    // stored as "Srv". It returns false and writes nothing when there is no callback or the
    // callback declines.
    dialog.setupLog = [&globals, &logSetup] {
        if (!logSetup)
            return false;
        FtpSrvValues values = globals.values()->FtpSrv;
        if (!logSetup(values))
            return false;
        if (values.SrvLogPrefix.trimmed().isEmpty())
            values.SrvLogPrefix = QStringLiteral("Srv");
        globals.update([&values](GlobalValues &all) { all.FtpSrv = values; });
        return true;
    };
    // The fields are set for the loaded Enable before frmInitialized turns on the toggle handler.
    dialog.enableSetup(current.Enable);
    dialog.frmInitialized = true;
    dialog.exec();
    FtpSetupOutcome outcome;
    outcome.saved = dialog.SaveFtpSrvSetup;
    outcome.reInitServer = dialog.SaveFtpSrvSetup && dialog.ReInitFtpSrv;
    outcome.logSaved = dialog.SaveFtpSrvLogSetup;
    // The globals are read again after exec(), so a log setup saved during the dialog survives. On
    // Save, store() then lays the dialog's fields over them.
    outcome.values = globals.values()->FtpSrv;
    if (outcome.saved) {
        outcome.values = dialog.store(outcome.values);
        globals.update([&outcome](GlobalValues &all) { all.FtpSrv = outcome.values; });
    }
    return outcome;
}

} // namespace travesko
