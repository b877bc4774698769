#pragma once
// " Export to Travesko Service" (frmExportToRegistry): the service folder,
// the export log and the buttons; the work is ServiceExport's. While one
// button's work runs (a wait for the service, the install) the window keeps
// answering, and the buttons are off so no second one starts meanwhile.

#include "desktop/service_control/service_export.h"

#include <QDialog>

#include <memory>

namespace Ui {
class frmExportToRegistry;
}

namespace travesko::desktop {

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    // `source` is read when "Export" is pressed (the rules' files then).
    ExportDialog(ServiceControl &control, ServiceWait wait, QString exeFileName, std::function<ExportSource()> source,
        std::function<void()> releaseServers, std::function<QString(const QString &)> text, QWidget *parent = nullptr);
    ~ExportDialog() override;

    // The folder edit (BEdtDirectory): set by the opener, read back after.
    void setFolder(const QString &folder);
    QString Folder() const;
    // MySrvFilename: the service program's file name.
    QString serviceFileName() const;
    QStringList logLines() const;

    // The buttons' work, callable without a click (tests, the opener).
    void exportNow();
    void installNow(bool install);
    void stopNow();
    void startNow();

    // How questions and errors reach the operator; default: message boxes.
    std::function<bool(const QString &)> ask;
    std::function<void(const QString &)> error;
    // Told the folder edit's text whenever it changes.
    std::function<void(const QString &)> folderChanged;

    Ui::frmExportToRegistry *ui() const { return m_ui.get(); }

private:
    void chooseFolder();
    void FolderChanged();
    // Runs `work` with the buttons off.
    void busy(const std::function<void()> &work);

    std::unique_ptr<Ui::frmExportToRegistry> m_ui;
    std::function<ExportSource()> m_source;
    std::function<QString(const QString &)> m_text;
    QString m_exeFileName;
    std::unique_ptr<ServiceExport> m_export;
};

} // namespace travesko::desktop
