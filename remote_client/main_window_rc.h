#pragma once
// The remote client's main window: the host list with a status image per
// host, one host window per host in the MDI area, the connection setup, the
// client's options, the tray icon, help and about. A one-second status
// timer updates the host images and drives reconnection (HostSession::
// StatusTick). Settings are written through as they change.

#include "platform/compat/result.h"
#include "remote_client/rc_settings.h"
#include "shared_widgets/translations.h"

#include <QMainWindow>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class MainWindowRC;
}
namespace travesko::ini {
class IniFile;
}
namespace travesko::desktop {
class FormTranslator;
}
class QMenu;
class QUrl;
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
    // Folders searched for the language files, in order; empty: beside the
    // program, then the installed data folder (as the desktop program).
    QStringList LanguageFolders;
    // Folders searched for the help pages; empty: desktop::helpFolders(ExeDir).
    QStringList HelpFolders;
    // Opens a help page; empty: the desktop's handler (QDesktopServices).
    std::function<bool(const QUrl &)> OpenUrl;
};

class MainWindowRC : public QMainWindow {
    Q_OBJECT

public:
    // The help context of the client's Help [F1].
    static constexpr int kHelpContext = 500;

    explicit MainWindowRC(ClientEnvironment environment, QWidget *parent = nullptr);
    ~MainWindowRC() override;

    // The host windows for hosts 0 .. Qty-1, made at the first show.
    void createHostWindows();
    const std::vector<HostWindow *> &hosts() const { return m_hosts; }
    int selectedHost() const { return m_selectedHost; }
    void showSelectedHost(int row);
    // The status timer's pass over every host.
    void statusTick();
    // The connection setup of the selected host (modal).
    void connectionSetup();
    // Help [F1]: the help page in the desktop's browser, or where it lies.
    void help();
    ini::IniFile &Settings() { return *m_ini; }
    QString settingsFileName() const;

    void tileVertically();
    void tileHorizontally();
    // The Host menu's Connect and Disconnect, for the selected host.
    void connectSelected();
    void disconnectSelected();
    // The tray menu's Exit (and a stop signal): the program ends through its
    // event loop, each host window disconnecting as it goes.
    void exitProgram();

    // The language list's choice (0 Deutsch, 1 English): stored, and the
    // window and the texts translated from "<caption>.xml".
    void chooseLanguage(int index);
    // The language file in use; empty: none (English as built).
    QString LanguageFile() const { return m_language ? m_language->path : QString(); }
    const desktop::TextRegistry &Texts() const { return m_texts; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void loadGlobalSettings();
    void fitHostPage();
    static constexpr int kMinHostPageWidth = 140;
    void placeOnScreen();
    static constexpr QSize kFirstWindowSize { 1100, 720 };
    void shortNameChanged(const QString &text);
    void hostsChanged(int value);
    void runAtStartupClicked(bool on);
    void trayClicked(bool on);
    // The About window: the client's own, or (from a host window) the
    // host's version under the default title (an empty `title`).
    void aboutClient();
    void about(const QString &title, const QString &versionLabel);
    void legend();
    void restoreFromTray();
    void startRefresh(bool on);
    HostWindow *selectedWindow() const;
    void notice(const QString &text, bool error);

    std::unique_ptr<Ui::MainWindowRC> m_ui;
    ClientEnvironment m_env;
    // A settings write that failed is said in the status bar, not dropped.
    void stored(const travesko::Status &status);

    std::unique_ptr<ini::IniFile> m_ini;
    desktop::TextRegistry m_texts;
    std::unique_ptr<desktop::FormTranslator> m_translator;
    std::optional<desktop::LanguageFile> m_language; // the file the windows are translated with
    ClientOptions m_options;
    std::vector<HostWindow *> m_hosts; // owned by their MDI windows
    std::vector<QMdiSubWindow *> m_subWindows;
    QTimer m_status;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_hostMenu = nullptr; // pmnRemoteHost
    QMenu *m_legend = nullptr; // pmnLegend
    int m_selectedHost = 0;
    bool m_startupDone = false;
    bool m_restartNoticeShown = false;
    bool m_created = false;
};

} // namespace travesko::rc
