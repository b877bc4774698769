#include "desktop/service_control/export_dialog.h"

#include "ui_export_dialog.h"

#include "desktop/state_colours.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace travesko::desktop {

ExportDialog::ExportDialog(ServiceControl &control, ServiceWait wait, QString exeFileName,
    std::function<ExportSource()> source, std::function<void()> releaseServers,
    std::function<QString(const QString &)> text, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmExportToRegistry>())
    , m_source(std::move(source))
    , m_text(std::move(text))
    , m_exeFileName(std::move(exeFileName))
{
    m_ui->setupUi(this);
    ask = [this](const QString &question) {
        return QMessageBox::information(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    };
    error = [this](const QString &message) { QMessageBox::critical(this, windowTitle(), message); };

    ExportUi ui;
    ui.log = [this](const QString &line) { m_ui->MmInfo->appendPlainText(line); };
    ui.clearLog = [this] { m_ui->MmInfo->clear(); };
    ui.error = [this](const QString &message) { error(message); };
    ui.ask = [this](const QString &question) { return ask(question); };
    ui.text = m_text;
    m_export = std::make_unique<ServiceExport>(control, std::move(wait), std::move(ui), std::move(releaseServers));

    m_ui->edtFilename->setText(ServiceFileName());
    connect(m_ui->BEdtDirectory, &QLineEdit::textChanged, this, &ExportDialog::FolderChanged);
    connect(m_ui->btnDirectory, &QToolButton::clicked, this, &ExportDialog::ChooseFolder);
    connect(m_ui->btnExport, &QPushButton::clicked, this, &ExportDialog::ExportNow);
    connect(m_ui->btnSrvInstall, &QPushButton::clicked, this, [this] { InstallNow(true); });
    connect(m_ui->btnSrvUninstall, &QPushButton::clicked, this, [this] { InstallNow(false); });
    connect(m_ui->btnSrvStop, &QPushButton::clicked, this, &ExportDialog::StopNow);
    connect(m_ui->btnSrvStart, &QPushButton::clicked, this, &ExportDialog::StartNow);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

ExportDialog::~ExportDialog() = default;

QString ExportDialog::ServiceFileName() const { return ServiceTargetFor(m_exeFileName).programFile; }

void ExportDialog::SetFolder(const QString &folder)
{
    m_ui->BEdtDirectory->setText(folder);
    FolderChanged();
}

QString ExportDialog::Folder() const { return m_ui->BEdtDirectory->text(); }

QStringList ExportDialog::LogLines() const
{
    const QString text = m_ui->MmInfo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void ExportDialog::FolderChanged()
{
    const QString folder = Folder();
    ShowTextState(
        *m_ui->BEdtDirectory, !folder.isEmpty() && QFileInfo(folder).isDir() ? TextState::Good : TextState::Bad);
}

void ExportDialog::ChooseFolder()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, m_ui->lblDirectory->text(), Folder());
    if (!chosen.isEmpty())
        SetFolder(WithTrailingSlash(chosen));
}

void ExportDialog::Busy(const std::function<void()> &work)
{
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        button->setEnabled(false);
    m_ui->btnDirectory->setEnabled(false);
    work();
    for (QPushButton *button : buttons)
        button->setEnabled(true);
    m_ui->btnDirectory->setEnabled(true);
}

void ExportDialog::ExportNow()
{
    Busy([this] {
        ExportSource source = m_source();
        source.exeFileName = m_exeFileName;
        m_export->Export(source, Folder());
    });
}

void ExportDialog::InstallNow(bool install)
{
    Busy([this, install] { m_export->Install(m_exeFileName, Folder(), install); });
}

void ExportDialog::StopNow()
{
    Busy([this] { m_export->Stop(m_exeFileName); });
}

void ExportDialog::StartNow()
{
    Busy([this] { m_export->Start(m_exeFileName); });
}

} // namespace travesko::desktop
