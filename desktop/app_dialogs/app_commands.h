#pragma once
// The handlers of the main window's Common, Server and Application pages and
// of its menus that open dialogs: the three server setups with each
// server's create / re-initialise / free rule, the advanced application
// options, the export to the service, the user mode, help and about; and the
// rule option dialogs (script editor, log options, advanced options, notes,
// copy to).
//
// Each dialog is made when opened, translated from the current language
// file, shown modally, read back only when its save flag is set, and freed.
// What a saved dialog changed is written through to the settings at once.
//
// Servers: a setup that is closed without saving changes nothing, and the
// server keeps serving as it did; a saved setup that asks for it re-inits a
// running server, creates a missing one, or frees (closes the port of) one
// switched off. Before the service starts, the desktop's enabled servers are
// freed so that the service can bind the same ports; they stay freed until a
// setup creates them again or the program restarts.
//
// Everything runs on the main thread.

#include "common/system/global_settings.h"
#include "desktop/main_form.h"
#include "desktop/service_control/service_control.h"
#include "engine/rule/rule_settings_table.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class QDialog;

namespace travesko::engine {
class Rule;
}

namespace travesko::desktop {

class DesktopHost;
class TextRegistry;
struct DialogContext;
struct ExportSource;

struct AppCommandsOptions {
    // Opens a page in the desktop's browser; null: QDesktopServices.
    std::function<bool(const QUrl &)> openUrl;
    // The service control; null: MachineServiceControl.
    std::function<std::unique_ptr<ServiceControl>()> serviceControl;
    // How waits for the service wait; a null pump: pumpingServiceWait().
    ServiceWait serviceWait;
    // Where help pages are looked for; empty: helpFolders(program folder).
    QStringList helpFolders;
    // An information box with one button (" Http Server Stopped"); null: a
    // message box.
    std::function<void(const QString &)> information;
    // Called with every dialog just before it is shown (tests answer it).
    std::function<void(QDialog &)> beforeShow;
};

class AppCommands : public QObject {
    Q_OBJECT
public:
    AppCommands(MainForm &window, DesktopHost &host, TextRegistry &texts, AppCommandsOptions options = {});
    ~AppCommands() override;

    void Run(WindowCommand command);

    void openHttpServerSetup();
    void openFtpServerSetup();
    void openTcpServerSetup();
    void openAdvancedApp();
    void openExportToService();
    void openUserModeSetup();
    // Expert/Basic from the top pages' pop-up menu: stored, then applied.
    void setUserMode(int mode);
    // ExecuteUserMode with the stored mode (start-up).
    void applyStoredUserMode();
    void openAbout();
    void openHelp();
    void openLogOptions();
    void openAdvancedRule();
    void openRuleInformation();
    void openScriptEditor();
    void openCopyTo();
    // The Common page's "Time Schedule" and "Mail Setup": the program-wide
    // time window and mail server, in force from the moment they are saved.
    void openCommonTimeSchedule();
    void openCommonMailSetup();
    // The log options on the FTP server's log values; true when saved.
    bool openFtpLogOptions(FtpSrvValues &values);
    // The folder entry dialog for the FTP server's home folder: the trimmed
    // folder, or nothing when closed.
    std::optional<QString> enterFolder(const QString &current, bool disableValidation);

    // Frees the desktop's enabled servers, HTTP, FTP, remote control, and
    // says so for each.
    void releaseServers();
    // What the export copies: the settings, the script store, every rule's files.
    ExportSource currentExportSource() const;
    // The main window and the setup pages, whose sheets and boxes the user
    // mode shows or hides.
    QList<QWidget *> userModeForms() const;

private:
    QString Text(const QString &name) const;
    // A dialog of the dialog library, opened by `open` with a context for
    // this window; what `open` answers (saved or not).
    bool runLibraryDialog(const std::function<bool(const DialogContext &)> &open);
    void prepare(QDialog &dialog);
    engine::Rule *focusedRule() const;
    void reportFailure(const QString &text);
    void writeRuleKeys(engine::Rule &rule, engine::RuleSection section, std::initializer_list<QStringView> keys);
    // The log options' name check: a name another rule logs to is replaced by
    // the rule's default name, with a warning; the writer's file follows.
    void claimLogName(engine::Rule &rule);

    MainForm &m_window;
    DesktopHost &m_host;
    TextRegistry &m_texts;
    AppCommandsOptions m_options;
    QString m_exportFolder; // the export dialog's folder while it is open
};

} // namespace travesko::desktop
