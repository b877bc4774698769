/*
 * Edits the remote-control server's settings in a tool dialog and hands them to openTcpSrvSetup,
 * which stores them. The constructor loads the values into the widgets and wires the IP colouring,
 * the enable box and the buttons. save sets m_save only for an acceptable IP, and a click on the
 * enable box sets m_reInit. The opener reads both flags after exec to decide whether to write the
 * settings and whether to re-apply them to the server.
 */
#include "desktop/tcp_srv_setup_dialog.h"

#include "common/system/ipv4.h"
#include "desktop/state_colours.h"
#include "host/remote_control_host.h"
#include "platform/ini/ini_file.h"
#include "servers/remote_control/tcp_srv_settings.h"
#include "ui_tcp_srv_setup_dialog.h"

#include <QMessageBox>

namespace travesko::desktop {

TcpSrvSetupDialog::TcpSrvSetupDialog(const TcpSrvValues &values, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::TcpSrvSetupDialog>())
{
    m_ui->setupUi(this);
    setWindowFlag(Qt::Tool);
    m_ui->cbxTcpSrvEna->setChecked(values.Enable);
    m_ui->edtTcpSrvBoundIp->setText(values.IP);
    m_ui->edtTcpSrvBoundPort->setValue(values.Port);
    m_ui->edtTcpSrvMaxConnections->setValue(values.MaxCon);
    m_ui->edtTcpSrvGUsername->setText(values.Username);
    m_ui->edtTcpSrvGPassword->setText(values.Password);
    m_ui->cbxTcpSrvOutputDebug->setChecked(values.Debug);
    colourIp();
    // The colour is set again on every edit, so red and green always follow the current text.
    connect(m_ui->edtTcpSrvBoundIp, &QLineEdit::textChanged, this, &TcpSrvSetupDialog::colourIp);
    // Only a user's click marks a re-initialisation, because setChecked in the constructor does
    // not emit clicked. Clicking on and then off still leaves m_reInit true.
    connect(m_ui->cbxTcpSrvEna, &QCheckBox::clicked, this, [this](bool on) {
        enableSetup(on);
        m_reInit = true;
    });
    connect(m_ui->btnSave, &QPushButton::clicked, this, &TcpSrvSetupDialog::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

TcpSrvSetupDialog::~TcpSrvSetupDialog() = default;

void TcpSrvSetupDialog::enableSetup(bool enabled)
{
    // The checkbox itself is left out of the list, so the server can always be switched on or off.
    for (QWidget *input : std::initializer_list<QWidget *> { m_ui->edtTcpSrvBoundIp, m_ui->edtTcpSrvBoundPort,
             m_ui->edtTcpSrvMaxConnections, m_ui->edtTcpSrvGUsername, m_ui->edtTcpSrvGPassword,
             m_ui->cbxTcpSrvOutputDebug })
        input->setEnabled(!enabled);
}

bool TcpSrvSetupDialog::ipAcceptable() const
{
    const QString ip = m_ui->edtTcpSrvBoundIp->text().trimmed();
    return !isInvalidIPv4(ip) || ip == QLatin1String("0.0.0.0");
}

void TcpSrvSetupDialog::colourIp()
{
    showTextState(*m_ui->edtTcpSrvBoundIp, ipAcceptable() ? TextState::Good : TextState::Bad);
}

void TcpSrvSetupDialog::save()
{
    // SECURITY: a typo must not widen the server to every interface.
    if (!ipAcceptable()) {
        // The dialog turns to the first tab so that the focused IP field is visible beside the
        // warning.
        m_ui->PageControl->setCurrentIndex(0);
        m_ui->edtTcpSrvBoundIp->setFocus();
        QMessageBox::warning(this, windowTitle().trimmed(),
            QStringLiteral("IP '%1' is not an IPv4 address.").arg(m_ui->edtTcpSrvBoundIp->text().trimmed()));
        return;
    }
    m_save = true;
    accept();
}

TcpSrvValues TcpSrvSetupDialog::Values() const
{
    TcpSrvValues values;
    values.Enable = m_ui->cbxTcpSrvEna->isChecked();
    values.IP = m_ui->edtTcpSrvBoundIp->text().trimmed();
    values.Port = m_ui->edtTcpSrvBoundPort->value();
    values.MaxCon = m_ui->edtTcpSrvMaxConnections->value();
    // The username is trimmed, but the password is taken exactly as typed, because spaces may
    // belong to it.
    values.Username = m_ui->edtTcpSrvGUsername->text().trimmed();
    values.Password = m_ui->edtTcpSrvGPassword->text();
    values.Debug = m_ui->cbxTcpSrvOutputDebug->isChecked();
    return values;
}

bool openTcpSrvSetup(QWidget *parent, ini::IniFile &settings, GlobalSettings &globals, RemoteControlHost &server,
    const std::function<void(QDialog &)> &prepare)
{
    const TcpSrvValues current = globals.values()->TcpSrv;
    TcpSrvSetupDialog dialog(current, parent);
    // The constructor does not set the inputs' enabled state, so the opener does it from the
    // stored Enable value.
    dialog.enableSetup(current.Enable);
    if (prepare)
        prepare(dialog);
    dialog.exec();
    if (!dialog.saveTcpSrvSetup())
        return false;
    const TcpSrvValues values = dialog.Values();
    // The file is written first, then the live settings, and the running server is touched only
    // after both.
    saveTcpSrvSettings(settings, values);
    globals.update([&](GlobalValues &v) { v.TcpSrv = values; });
    // The server is re-applied only when the enable box was clicked, so other edits saved while
    // the server is off wait for its next start.
    if (dialog.reInitTcpSrv())
        server.apply(values);
    return true;
}

} // namespace travesko::desktop
