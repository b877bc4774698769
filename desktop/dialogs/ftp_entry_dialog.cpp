/*
 * Provides the dialog for entering an FTP or SFTP location, which can test the connection on a
 * BackgroundJob before the entry is added. A test has three parts: a worker lambda that talks to
 * the server and fills a shared Outcome, a completion lambda that shows that outcome in the form,
 * and a cancel lambda that calls the client's cancel. The live client is kept in m_ftp or m_sftp,
 * and m_connected turns the connect button into a disconnect button. Fields stay read-only from
 * the start of a test until disconnectedStep. Add normalises the fields, writes them back to the
 * form, and saves only when the check passes.
 */
#include "desktop/dialogs/ftp_entry_dialog.h"

#include "desktop/dialogs/colour_state.h"
#include "desktop/dialogs/entry_checks.h"
#include "platform/ftp/ftp_client.h"
#include "platform/net/known_certificates.h"
#include "platform/ssh/simple_sftp.h"
#include "platform/ssh/ssh_channel_transport.h"
#include "ui_ftp_entry_dialog.h"

namespace travesko::desktop {

namespace {

// Setting values 1 to 3 pick implicit, explicit and required TLS; 0 and any other number mean no
// TLS.
ftp::TlsMode tlsModeOf(int type)
{
    switch (type) {
    case 1:
        return ftp::TlsMode::Implicit;
    case 2:
        return ftp::TlsMode::Explicit;
    case 3:
        return ftp::TlsMode::Required;
    default:
        return ftp::TlsMode::None;
    }
}

// Values from 0 up to HttpConnect are cast directly, so the setting's numbering has to follow the
// enum's order; anything outside that range, such as -1, means no proxy.
ftp::ProxyType proxyTypeOf(int type)
{
    if (type < 0 || type > static_cast<int>(ftp::ProxyType::HttpConnect))
        return ftp::ProxyType::None;
    return static_cast<ftp::ProxyType>(type);
}

} // namespace

// What a test learnt, written by the worker and read in the GUI thread once
// the worker has finished.
struct FtpEntryDialog::Outcome {
    // A non-empty error means the connect step failed; nothing after that step was tried.
    QString error;
    // After a failed connect this holds the client's own connected state, which decides whether
    // the GUI drops the client.
    bool connected = false;
    bool resume = false;
    bool xsha1 = false;
    bool xmd5 = false;
    bool xcrc = false;
    bool directoryOk = false;
    QString directoryError;
    QString currentDir;
    QStringList notes; // trust decisions
};

FtpEntryDialog::FtpEntryDialog(const DialogContext &context)
    : DialogBase(context)
    , m_ui(std::make_unique<Ui::frmVidaDiAddFtp>())
    , m_job(new BackgroundJob(this))
{
    m_ui->setupUi(this);
    // Always masked, whether or not the password is stored hidden.
    m_ui->EdtFtpPassword->setEchoMode(QLineEdit::Password);
    m_ui->pgbConnect->hide();
    m_ui->btnCancelConnect->hide();
    // An empty status line is an empty strip below the buttons: it shows
    // while it has something to say.
    m_ui->StatusBar->hide();
    connect(m_ui->StatusBar, &QStatusBar::messageChanged, this,
        [this](const QString &text) { m_ui->StatusBar->setVisible(!text.isEmpty()); });
    // The four lamps start off and are reset again on every disconnect.
    for (QLabel *lamp : { m_ui->lmpResume, m_ui->lmpXSHA1, m_ui->lmpXMD5, m_ui->lmpXCRC })
        setLamp(lamp, false);
    connect(m_ui->btnConnectFtp, &QPushButton::clicked, this, &FtpEntryDialog::connectClicked);
    connect(m_ui->btnCancelConnect, &QPushButton::clicked, this, &FtpEntryDialog::cancelTest);
    connect(m_ui->btnAddFtp, &QPushButton::clicked, this, &FtpEntryDialog::addClicked);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    connect(m_ui->cbxSFtp, &QCheckBox::toggled, this, &FtpEntryDialog::sftpToggled);
    connect(m_ui->cbxHideFtpPassword, &QCheckBox::clicked, this, &FtpEntryDialog::hidePasswordToggled);
    // While a job runs, Connect and Add are disabled, so a second test or a save cannot start in
    // the middle of one.
    connect(m_job, &BackgroundJob::busyChanged, this, [this](bool busy) {
        m_ui->pgbConnect->setVisible(busy);
        m_ui->btnCancelConnect->setVisible(busy);
        m_ui->btnCancelConnect->setEnabled(busy);
        m_ui->btnConnectFtp->setEnabled(!busy);
        m_ui->btnAddFtp->setEnabled(!busy);
    });
    finishSetup();
}

FtpEntryDialog::~FtpEntryDialog() = default;

void FtpEntryDialog::load(const FtpEntryValues &values)
{
    m_ui->EdtFtpHost->setText(values.host);
    m_ui->SedtFtpPort->setValue(values.port);
    m_ui->EdtFtpDirectory->setText(values.directory);
    m_ui->EdtFtpUsername->setText(values.user);
    m_ui->EdtFtpPassword->setText(values.password);
    m_ui->cbxFtpPassive->setChecked(values.passive);
    m_ui->cbxHideFtpPassword->setChecked(values.hidePassword);
    m_ui->cbxSFtp->setChecked(values.sftp);
    // Called directly because setChecked emits toggled only on a change, and the layout must match
    // even when the state is unchanged.
    sftpToggled(values.sftp);
}

FtpEntryValues FtpEntryDialog::values() const
{
    FtpEntryValues values;
    values.host = m_ui->EdtFtpHost->text();
    values.port = m_ui->SedtFtpPort->value();
    values.directory = m_ui->EdtFtpDirectory->text();
    values.user = m_ui->EdtFtpUsername->text();
    values.password = m_ui->EdtFtpPassword->text();
    values.passive = m_ui->cbxFtpPassive->isChecked();
    values.hidePassword = m_ui->cbxHideFtpPassword->isChecked();
    values.sftp = m_ui->cbxSFtp->isChecked();
    return values;
}

void FtpEntryDialog::status(const QString &text) { m_ui->StatusBar->showMessage(text); }

// The newest message goes on top, above the older text.
void FtpEntryDialog::prependInfo(const QString &text)
{
    const QString old = m_ui->mmInfo->toPlainText();
    m_ui->mmInfo->setPlainText(old.isEmpty() ? text : text + QLatin1Char('\n') + old);
}

void FtpEntryDialog::sftpToggled(bool sftp)
{
    m_ui->cbxFtpPassive->setVisible(!sftp);
    m_ui->pnlLamps->setVisible(!sftp);
    adjustSize();
}

// Checking the box does nothing more. Unchecking asks first: No ticks the box again, Yes clears
// the password. Because this is connected to clicked, the setChecked call in load() never brings
// up the prompt.
void FtpEntryDialog::hidePasswordToggled(bool hide)
{
    if (hide)
        return;
    const bool yes = prompts().askYesNo({},
        text(QStringLiteral("UnhidePasswordRequest"),
            QStringLiteral(">> Unhide Password Request <<\n\nThis will DELETE the current Ftp Password. \n\nAre you "
                           "sure?")));
    if (!yes) {
        m_ui->cbxHideFtpPassword->setChecked(true);
        return;
    }
    m_ui->EdtFtpPassword->clear();
}

void FtpEntryDialog::setFieldsLocked(bool locked)
{
    for (QLineEdit *edit : { m_ui->EdtFtpHost, m_ui->EdtFtpDirectory, m_ui->EdtFtpUsername, m_ui->EdtFtpPassword })
        edit->setReadOnly(locked);
    m_ui->SedtFtpPort->setReadOnly(locked);
    m_ui->cbxFtpPassive->setEnabled(!locked);
    m_ui->cbxSFtp->setEnabled(!locked);
}

void FtpEntryDialog::connectClicked()
{
    // Clicks are ignored while a job runs; once connected, the same button ends the connection.
    if (m_job->busy())
        return;
    if (m_connected) {
        disconnectTest();
        return;
    }
    status(QStringLiteral("Connecting to ") + m_ui->EdtFtpHost->text());
    // Earlier colours are cleared so the result shows only this test.
    setValidity(m_ui->EdtFtpHost, Validity::Neutral);
    setValidity(m_ui->EdtFtpDirectory, Validity::Neutral);
    setFieldsLocked(true);
    if (m_ui->cbxSFtp->isChecked())
        startSftpTest();
    else
        startFtpTest();
}

void FtpEntryDialog::startFtpTest()
{
    ftp::FtpSettings settings;
    // The test uses trimmed copies of the fields; the edits themselves are not changed, apart from
    // the directory, which is written back when the test succeeds.
    settings.host = m_ui->EdtFtpHost->text().trimmed();
    settings.port = static_cast<quint16>(m_ui->SedtFtpPort->value());
    settings.user = m_ui->EdtFtpUsername->text().trimmed();
    settings.password = m_ui->EdtFtpPassword->text().trimmed();
    settings.passive = m_ui->cbxFtpPassive->isChecked();
    settings.useHost = FtpUseHost;
    settings.tls = tlsModeOf(FtpSSLIOType);
    settings.connectTimeoutMs = FtpConnectTimeout;
    settings.readTimeoutMs = FtpReadTimeout;
    settings.transferTimeoutMs = FtpTransferTimeOut;
    settings.listenTimeoutMs = FtpListenTimeOut;
    settings.proxy.type = proxyTypeOf(FtpProxyType);
    settings.proxy.host = FtpProxyHost;
    // Clamped before the cast so a value out of range cannot wrap: 70000 becomes 65535 and -5
    // becomes 0.
    settings.proxy.port = static_cast<quint16>(std::clamp(FtpProxyPort, 0, 65535));
    settings.proxy.user = FtpProxyUsername;
    settings.proxy.password = FtpProxyPassword;
    // The worker lambda holds this shared pointer, so the object behind the raw pointer in
    // `settings` lives as long as the client run.
    std::shared_ptr<net::KnownCertificates> known;
    if (!trust.knownCertificatesFile.isEmpty()) {
        known = std::make_shared<net::KnownCertificates>(trust.knownCertificatesFile);
        settings.knownCertificates = known.get();
    }
    FtpEntryFields fields { settings.host, m_ui->EdtFtpDirectory->text(), settings.user, settings.password };
    (void)normaliseFtpEntry(fields); // only the directory's form is wanted here
    const QString directory = fields.directory;

    // The dialog keeps the client for a later disconnect; each lambda holds its own reference, so
    // a reset of m_ftp does not destroy a client that is still running.
    auto client = std::make_shared<ftp::FtpClient>(settings);
    m_ftp = client;
    auto outcome = std::make_shared<Outcome>();
    m_job->start(
        [client, known, outcome, directory] {
            if (const Status connected = client->connect(); !connected) {
                outcome->error = errorText(connected.error());
                outcome->connected = client->connected();
                return;
            }
            outcome->connected = true;
            outcome->resume = client->hasFeature("REST");
            outcome->xsha1 = client->hasFeature("XSHA1");
            outcome->xmd5 = client->hasFeature("XMD5");
            outcome->xcrc = client->hasFeature("XCRC");
            // A directory that cannot be entered does not fail the test: the connection still
            // counts, and only the directory field is marked invalid.
            if (const Status changed = client->changeDir(directory); changed)
                outcome->directoryOk = true;
            else
                outcome->directoryError = errorText(changed.error());
            if (const Result<QString> pwd = client->printWorkingDir(); pwd)
                outcome->currentDir = pwd.value();
        },
        [this, outcome, directory] {
            if (!outcome->error.isEmpty()) {
                setValid(m_ui->EdtFtpHost, false);
                prependInfo(outcome->error);
                status(QStringLiteral("Error"));
                // The client is dropped and the fields unlocked only when the client is no longer
                // connected after the failure.
                if (!outcome->connected) {
                    m_ftp.reset();
                    disconnectedStep();
                }
                return;
            }
            m_ui->EdtFtpDirectory->setText(directory);
            setLamp(m_ui->lmpResume, outcome->resume);
            setLamp(m_ui->lmpXSHA1, outcome->xsha1);
            setLamp(m_ui->lmpXMD5, outcome->xmd5);
            setLamp(m_ui->lmpXCRC, outcome->xcrc);
            setValid(m_ui->EdtFtpDirectory, outcome->directoryOk);
            if (!outcome->directoryOk)
                prependInfo(outcome->directoryError);
            prependInfo(QStringLiteral("Current Directory: ") + outcome->currentDir);
            // Passing true keeps the feature lamps that were just set.
            connectedStep(true);
        },
        [client] { client->cancel(); });
}

void FtpEntryDialog::startSftpTest()
{
    const QString host = m_ui->EdtFtpHost->text().trimmed();
    const auto port = static_cast<quint16>(m_ui->SedtFtpPort->value());
    const QString user = m_ui->EdtFtpUsername->text().trimmed();
    const QString password = m_ui->EdtFtpPassword->text().trimmed();
    FtpEntryFields fields { host, m_ui->EdtFtpDirectory->text(), user, password };
    (void)normaliseFtpEntry(fields);
    const QString directory = fields.directory;
    auto outcome = std::make_shared<Outcome>();
    ssh::SshOptions options;
    options.knownHostsFile = trust.knownHostsFile;
    options.connectTimeoutMs = FtpConnectTimeout;
    // The worker alone touches the notes until it has finished.
    options.log = [outcome](const QString &line) { outcome->notes << line; };
    auto client = std::make_shared<ssh::SftpClient>(options);
    client->setTimeout(FtpReadTimeout);
    m_sftp = client;
    m_job->start(
        [client, outcome, host, port, user, password, directory] {
            // Any SFTP connect failure disconnects the client in the worker, and the completion
            // step always drops it.
            if (const Status connected = client->Connect(host, port, user, password); !connected) {
                outcome->error = errorText(connected.error());
                client->Disconnect();
                return;
            }
            outcome->connected = true;
            // On success the resulting directory comes back from setCurrentDir; on failure the
            // server is asked for its current directory instead.
            if (const Result<QString> changed = client->setCurrentDir(directory); changed) {
                outcome->directoryOk = true;
                outcome->currentDir = changed.value();
            } else {
                outcome->directoryError = errorText(changed.error());
                if (const Result<QString> current = client->getCurrentDir(); current)
                    outcome->currentDir = current.value();
            }
        },
        [this, outcome, directory] {
            // Each note is put on top, so the last note ends up first and any error is then shown
            // above all of them.
            for (const QString &note : std::as_const(outcome->notes))
                prependInfo(note);
            if (!outcome->error.isEmpty()) {
                setValid(m_ui->EdtFtpHost, false);
                prependInfo(outcome->error);
                status(QStringLiteral("Error"));
                m_sftp.reset();
                disconnectedStep();
                return;
            }
            m_ui->EdtFtpDirectory->setText(directory);
            setValid(m_ui->EdtFtpDirectory, outcome->directoryOk);
            if (!outcome->directoryOk)
                prependInfo(outcome->directoryError);
            prependInfo(QStringLiteral("Current Directory: ") + outcome->currentDir);
            // Passing false clears the lamps, because SFTP reports none of these features.
            connectedStep(false);
        },
        [client] { client->cancel(); });
}

void FtpEntryDialog::disconnectTest()
{
    // The clients are moved out of the members, so the dialog no longer holds them; the job's
    // lambdas keep them alive until the disconnect has run.
    std::shared_ptr<ftp::FtpClient> ftpClient = std::move(m_ftp);
    std::shared_ptr<ssh::SftpClient> sftpClient = std::move(m_sftp);
    // Written by the worker and read by the completion step, which runs only after the worker has
    // finished.
    auto error = std::make_shared<QString>();
    m_job->start(
        [ftpClient, sftpClient, error] {
            if (ftpClient) {
                if (const Status closed = ftpClient->disconnect(); !closed)
                    *error = errorText(closed.error());
            }
            if (sftpClient)
                sftpClient->Disconnect();
        },
        [this, error] {
            if (!error->isEmpty())
                prependInfo(*error);
            disconnectedStep();
        },
        [ftpClient, sftpClient] {
            if (ftpClient)
                ftpClient->cancel();
            if (sftpClient)
                sftpClient->cancel();
        });
}

// Forgets both clients and puts the form back into its disconnected state at once, whatever the
// cancelled job was doing.
void FtpEntryDialog::cancelTest()
{
    m_job->cancel();
    m_ftp.reset();
    m_sftp.reset();
    prependInfo(QStringLiteral("Connection test cancelled."));
    status(QStringLiteral("Cancelled"));
    disconnectedStep();
}

void FtpEntryDialog::connectedStep(bool ftp)
{
    m_connected = true;
    setValid(m_ui->EdtFtpHost, true);
    m_ui->btnConnectFtp->setText(QStringLiteral("Disconnect Ftp"));
    status(QStringLiteral("Connected"));
    setFieldsLocked(true);
    // SFTP has none of the features the lamps show, so they are turned off.
    if (!ftp) {
        for (QLabel *lamp : { m_ui->lmpResume, m_ui->lmpXSHA1, m_ui->lmpXMD5, m_ui->lmpXCRC })
            setLamp(lamp, false);
    }
}

void FtpEntryDialog::disconnectedStep()
{
    m_connected = false;
    for (QLabel *lamp : { m_ui->lmpResume, m_ui->lmpXSHA1, m_ui->lmpXMD5, m_ui->lmpXCRC })
        setLamp(lamp, false);
    // A host already marked invalid stays red, so the result of a failed test remains visible
    // after the reset.
    if (validityOf(m_ui->EdtFtpHost) != Validity::Invalid)
        setValidity(m_ui->EdtFtpHost, Validity::Neutral);
    setValidity(m_ui->EdtFtpDirectory, Validity::Neutral);
    m_ui->btnConnectFtp->setText(QStringLiteral("Connect Ftp"));
    // A status containing "Err" is left in place, so "Error" is not overwritten by "Disconnected".
    if (!m_ui->StatusBar->currentMessage().contains(QLatin1String("Err")))
        status(QStringLiteral("Disconnected"));
    setFieldsLocked(false);
}

void FtpEntryDialog::addClicked()
{
    // The hide flag goes in with the four text fields, and the normalised values are written back
    // to the edits even when the check fails.
    FtpEntryFields fields { m_ui->EdtFtpHost->text(), m_ui->EdtFtpDirectory->text(), m_ui->EdtFtpUsername->text(),
        m_ui->EdtFtpPassword->text(), m_ui->cbxHideFtpPassword->isChecked() };
    const EntryCheck check = normaliseFtpEntry(fields);
    m_ui->EdtFtpHost->setText(fields.host);
    m_ui->EdtFtpDirectory->setText(fields.directory);
    m_ui->EdtFtpUsername->setText(fields.user);
    m_ui->EdtFtpPassword->setText(fields.password);
    if (!check.ok()) {
        prompts().error(check.message);
        // Focus goes to the field the check names; any other field value sends it to the password.
        switch (check.field) {
        case EntryField::Host:
            m_ui->EdtFtpHost->setFocus();
            break;
        case EntryField::Directory:
            m_ui->EdtFtpDirectory->setFocus();
            break;
        case EntryField::User:
            m_ui->EdtFtpUsername->setFocus();
            break;
        default:
            m_ui->EdtFtpPassword->setFocus();
            break;
        }
        return;
    }
    save();
}

} // namespace travesko::desktop
