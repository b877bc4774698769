#pragma once
// " Advanced Application Options" (frmAdvancedApp): the service check at
// start, the floating-point exception mask, and a button that opens the
// settings folder in the desktop's file manager.

#include <QDialog>
#include <QUrl>

#include <functional>
#include <memory>

namespace Ui {
class frmAdvancedApp;
}

namespace travesko::desktop {

class AdvancedAppDialog : public QDialog {
    Q_OBJECT
public:
    AdvancedAppDialog(QString settingsDir, QWidget *parent = nullptr);
    ~AdvancedAppDialog() override;

    bool chkServiceRunning() const;
    bool noFpuExceptions() const;
    void setValues(bool chkServiceRunning, bool noFpuExceptions);

    // Set by the opener after filling the boxes: from then on checking "No
    // Fpu Exceptions" asks first.
    bool FirstShow = false;
    bool AdvSave = false;
    // Seams: the question (true for Yes), opening a folder, an error.
    std::function<bool(const QString &)> ask;
    std::function<bool(const QUrl &)> openUrl;
    std::function<void(const QString &)> error;

    Ui::frmAdvancedApp *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::frmAdvancedApp> m_ui;
    QString m_settingsDir;
};

} // namespace travesko::desktop
