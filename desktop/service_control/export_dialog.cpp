/*
 * Shows the service export dialog and routes its buttons to a ServiceExport built in the
 * constructor. That object reports through an ExportUi: its log callbacks write into the MmInfo
 * memo, and its ask and error go through the dialog's replaceable members. Each button's work runs
 * inside busy. The folder edit is checked and coloured on every change.
 */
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
    // These are the defaults for the public hooks. The ExportUi below calls the members at call
    // time, so a hook replaced after construction still takes effect.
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
    // The wait and releaseServers callbacks pass straight to ServiceExport, which the dialog keeps
    // for its whole lifetime.
    m_export = std::make_unique<ServiceExport>(control, std::move(wait), std::move(ui), std::move(releaseServers));

    m_ui->edtFilename->setText(serviceFileName());
    connect(m_ui->BEdtDirectory, &QLineEdit::textChanged, this, &ExportDialog::FolderChanged);
    connect(m_ui->btnDirectory, &QToolButton::clicked, this, &ExportDialog::chooseFolder);
    connect(m_ui->btnExport, &QPushButton::clicked, this, &ExportDialog::exportNow);
    connect(m_ui->btnSrvInstall, &QPushButton::clicked, this, [this] { installNow(true); });
    connect(m_ui->btnSrvUninstall, &QPushButton::clicked, this, [this] { installNow(false); });
    connect(m_ui->btnSrvStop, &QPushButton::clicked, this, &ExportDialog::stopNow);
    connect(m_ui->btnSrvStart, &QPushButton::clicked, this, &ExportDialog::startNow);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

ExportDialog::~ExportDialog() = default;

QString ExportDialog::serviceFileName() const { return serviceTargetFor(m_exeFileName).programFile; }

void ExportDialog::setFolder(const QString &folder)
{
    // setText emits textChanged only when the text differs, so this explicit call also checks a
    // folder that has not changed. A real change therefore notifies folderChanged twice.
    m_ui->BEdtDirectory->setText(folder);
    FolderChanged();
}

QString ExportDialog::Folder() const { return m_ui->BEdtDirectory->text(); }

QStringList ExportDialog::logLines() const
{
    const QString text = m_ui->MmInfo->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void ExportDialog::FolderChanged()
{
    const QString folder = Folder();
    if (folderChanged)
        folderChanged(folder);
    // The folder counts as good only when the path is non-empty and names an existing directory.
    showTextState(
        *m_ui->BEdtDirectory, !folder.isEmpty() && QFileInfo(folder).isDir() ? TextState::Good : TextState::Bad);
}

void ExportDialog::chooseFolder()
{
    const QString chosen = QFileDialog::getExistingDirectory(this, m_ui->lblDirectory->text(), Folder());
    // A cancelled picker returns an empty string and leaves the folder alone; a chosen folder gets
    // a trailing slash.
    if (!chosen.isEmpty())
        setFolder(withTrailingSlash(chosen));
}

void ExportDialog::busy(const std::function<void()> &work)
{
    // Collects every push button at call time, plus the folder tool button, which
    // findChildren<QPushButton *> does not return. Afterwards all of them are enabled, whatever
    // their state was before.
    const QList<QPushButton *> buttons = findChildren<QPushButton *>();
    for (QPushButton *button : buttons)
        button->setEnabled(false);
    m_ui->btnDirectory->setEnabled(false);
    work();
    for (QPushButton *button : buttons)
        button->setEnabled(true);
    m_ui->btnDirectory->setEnabled(true);
}

void ExportDialog::exportNow()
{
    busy([this] {
        // The source is fetched when the button is pressed, and its exeFileName is overwritten
        // with the dialog's own.
        ExportSource source = m_source();
        source.exeFileName = m_exeFileName;
        m_export->exportTo(source, Folder());
    });
}

void ExportDialog::installNow(bool install)
{
    busy([this, install] { m_export->Install(m_exeFileName, Folder(), install); });
}

void ExportDialog::stopNow()
{
    busy([this] { m_export->stop(m_exeFileName); });
}

void ExportDialog::startNow()
{
    busy([this] { m_export->Start(m_exeFileName); });
}

} // namespace travesko::desktop
