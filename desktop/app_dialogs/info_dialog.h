#pragma once
// " Info" (frmInfo): a read-only text viewer in a fixed-pitch font; and
// ShowTextFile, which shows a text file in it (or that the file is missing).

#include <QDialog>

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

} // namespace travesko::desktop
