#pragma once
// The remote client's main window: the host list with a status image per
// host, one host window per host in the MDI area, the connection setup, the
// client's options, the tray icon, help and about. A one-second status
// timer updates the host images and drives reconnection (HostSession::
// StatusTick). Settings are written through as they change.

#include "platform/compat/result.h"
#include "remote_client/rc_settings.h"

#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <vector>

namespace Ui {
class MainWindowRC;
}
namespace travesko::ini {
class IniFile;
}
class QSystemTrayIcon;
class QMdiSubWindow;

namespace travesko::rc {

class HostWindow;

struct ClientEnvironment {
    QString ExeDir; // ends with "/"
    QString SettingsDir; // ends with "/"
    QString BaseName = QStringLiteral("TraveskoRC");
    QString VersionText;
    QString HostName; // the machine's
    // Seams for tests.
    int StatusIntervalMs = 1000;
    bool InteractiveNotices = true; // message boxes; off: only the status bar
};

class MainWindowRC : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindowRC(ClientEnvironment environment, QWidget *parent = nullptr);
    ~MainWindowRC() override;

    // The host windows for hosts 0 .. Qty-1, made at the first show.
    void CreateHostWindows();
    const std::vector<HostWindow *> &Hosts() const { return m_hosts; }
    int SelectedHost() const { return m_selectedHost; }
    void ShowSelectedHost(int row);
    // The status timer's pass over every host.
    void StatusTick();
    // The connection setup of the selected host (modal).
    void ConnectionSetup();
    ini::IniFile &Settings() { return *m_ini; }
    QString SettingsFileName() const;

    void TileVertically();
    void TileHorizontally();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void loadGlobalSettings();
    void shortNameChanged(const QString &text);
    void hostsChanged(int value);
    void languageChosen(int index);
    void runAtStartupClicked(bool on);
    void trayClicked(bool on);
    void about(const QString &versionLabel);
    void help();
    void legend();
    void restoreFromTray();
    void startRefresh(bool on);
    HostWindow *selectedWindow() const;
    void notice(const QString &text, bool error);

    std::unique_ptr<Ui::MainWindowRC> m_ui;
    ClientEnvironment m_env;
    // A settings write that failed is said in the status bar, not dropped.
    void Stored(const travesko::Status &status);

    std::unique_ptr<ini::IniFile> m_ini;
    ClientOptions m_options;
    std::vector<HostWindow *> m_hosts; // owned by their MDI windows
    std::vector<QMdiSubWindow *> m_subWindows;
    QTimer m_status;
    QSystemTrayIcon *m_tray = nullptr;
    int m_selectedHost = 0;
    bool m_startupDone = false;
    bool m_restartNoticeShown = false;
    bool m_created = false;
};

} // namespace travesko::rc
