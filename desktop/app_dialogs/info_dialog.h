#pragma once
// " Info" (frmInfo): a read-only text viewer in a fixed-pitch font; and
// ShowTextFile, which shows a text file in it (or that the file is missing).

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

namespace Ui {
class frmInfo;
}

namespace travesko::desktop {

class InfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit InfoDialog(QWidget *parent = nullptr);
    ~InfoDialog() override;

    void setText(const QString &text);
    QString Text() const;
    bool SaveInfo = false;

    Ui::frmInfo *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::frmInfo> m_ui;
};

// The viewer's text for `path`: the file's contents (at most 1 MiB), or the
// path + " doesn't exists".
QString textFileForViewer(const QString &path);

// Shows `path` in a modal viewer titled `title`.
void showTextFile(QWidget *parent, const QString &title, const QString &path);

// The info text `fileName` ("Travesko.Tag.txt"): in the settings folder
// `settingsDir` (with its "/") when it is there, else the copy shipped beside
// the program or in the installed data folder (the settings folder is the
// program's only where that is writable); when none exists, the settings
// folder's name, which the viewer then reports missing.
QString infoFilePath(const QString &settingsDir, const QString &fileName, const QStringList &shippedFolders);
// The folders the info texts are shipped in: the program's, the data folder.
QStringList infoFileFolders();

} // namespace travesko::desktop
