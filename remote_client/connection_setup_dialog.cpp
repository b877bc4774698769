/*
 * Shows one host's connection settings in an editable form and hands the edited values back. The
 * constructor fills every input from the given settings. Save sets a flag and accepts the dialog,
 * while Close only rejects it. After exec the caller checks saveConnectionSetup() and, when it is
 * true, reads Values() over its own copy of the settings.
 */
#include "remote_client/connection_setup_dialog.h"

#include "shared_widgets/form_translator.h"
#include "ui_connection_setup_dialog.h"

namespace travesko::rc {

ConnectionSetupDialog::ConnectionSetupDialog(
    const HostSettings &settings, QWidget *parent, const desktop::LanguageFile *language)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::ConnectionSetupDialog>())
{
    m_ui->setupUi(this);
    // Translated after setupUi, because the translator can only work on widgets that already
    // exist.
    if (language)
        desktop::FormTranslator(this).Translate(language);
    setWindowFlag(Qt::Tool);
    m_ui->cbxHostConnect->setChecked(settings.Connect);
    m_ui->cbxHostReConnect->setChecked(settings.ReConnect);
    m_ui->edtHostIp->setText(settings.IP);
    m_ui->edtHostPort->setValue(settings.Port);
    m_ui->edtHostUsername->setText(settings.Username);
    m_ui->edtHostPassword->setText(settings.Password);
    m_ui->cbxHostOutputDebug->setChecked(settings.OutputDebug);
    // The flag is what the caller reads; Close and the window's own close leave it false.
    connect(m_ui->btnSave, &QPushButton::clicked, this, [this] {
        m_save = true;
        accept();
    });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

ConnectionSetupDialog::~ConnectionSetupDialog() = default;

void ConnectionSetupDialog::enableSetup(bool enable)
{
    // Save and Close are not in the list, so they stay usable even when the inputs are disabled.
    for (QWidget *input :
        std::initializer_list<QWidget *> { m_ui->cbxHostConnect, m_ui->cbxHostReConnect, m_ui->edtHostIp,
            m_ui->edtHostPort, m_ui->edtHostUsername, m_ui->edtHostPassword, m_ui->cbxHostOutputDebug })
        input->setEnabled(enable);
}

// `base` is taken by value: the fields the form does not show keep their values in the returned
// copy.
HostSettings ConnectionSetupDialog::Values(HostSettings base) const
{
    base.Connect = m_ui->cbxHostConnect->isChecked();
    base.ReConnect = m_ui->cbxHostReConnect->isChecked();
    base.IP = m_ui->edtHostIp->text();
    base.Port = m_ui->edtHostPort->value();
    base.Username = m_ui->edtHostUsername->text();
    base.Password = m_ui->edtHostPassword->text();
    base.OutputDebug = m_ui->cbxHostOutputDebug->isChecked();
    return base;
}

} // namespace travesko::rc
