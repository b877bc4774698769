#pragma once
// " About" (frmAbout): the picture, the program's name, the version label
// the opener sets and a link. A click on the window or the picture closes
// it, as does its Close button; a click on the link opens its page in the
// desktop's browser. The desktop program and the remote client both show it.

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>

namespace Ui {
class frmAbout;
}

namespace travesko::desktop {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // `openUrl` null: QDesktopServices::openUrl.
    AboutDialog(QUrl link, std::function<bool(const QUrl &)> openUrl = {}, QWidget *parent = nullptr);
    ~AboutDialog() override;

    // The bold name above the version; "Travesko" unless set.
    void setTitle(const QString &text);
    void setVersion(const QString &text);
    Ui::frmAbout *ui() const { return m_ui.get(); }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<Ui::frmAbout> m_ui;
    QUrl m_link;
    std::function<bool(const QUrl &)> m_openUrl;
};

} // namespace travesko::desktop
