/*
 * Turns the main window's commands into modal dialogs. Run dispatches each WindowCommand to an
 * open method, which builds a dialog, passes it through prepare (translation, then the optional
 * beforeShow hook) and runs exec. On save it pushes the values into the live settings,
 * GlobalSettings::update or the rule's settings update, and then into the ini file, showing write
 * failures on the status line. Seams left empty in AppCommandsOptions are filled with desktop
 * defaults. m_exportFolder is shared between the export dialog and the service control that looks
 * up the program to start.
 */
#include "desktop/app_dialogs/app_commands.h"

#include "common/logs/log_files.h"
#include "desktop/app_dialogs/advanced_app_dialog.h"
#include "desktop/app_dialogs/advanced_rule_dialog.h"
#include "desktop/app_dialogs/copy_rule_files.h"
#include "desktop/app_dialogs/copy_settings_dialog.h"
#include "desktop/app_dialogs/log_setup_dialog.h"
#include "desktop/app_dialogs/rule_info_dialog.h"
#include "desktop/app_dialogs/script_editor_dialog.h"
#include "desktop/app_dialogs/server_settings_io.h"
#include "desktop/app_dialogs/thread_wait.h"
#include "desktop/app_dialogs/user_mode.h"
#include "desktop/app_dialogs/user_mode_dialog.h"
#include "desktop/desktop_host.h"
#include "desktop/dialogs/dialog_base.h"
#include "desktop/dialogs/dialog_openers.h"
#include "desktop/dialogs/entry_dialogs.h"
#include "desktop/dialogs_scan/mail_dialogs.h"
#include "desktop/dialogs_scan/time_schedule_dialog.h"
#include "desktop/rule_binding.h"
#include "desktop/server_setup/ftp_server_setup.h"
#include "desktop/server_setup/http_server_setup.h"
#include "desktop/service_control/export_dialog.h"
#include "desktop/service_control/service_target.h"
#include "desktop/setup/setup_pages.h"
#include "desktop/setup_wiring.h"
#include "desktop/tcp_srv_setup_dialog.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_files.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scripts/rule_scripts.h"
#include "host/builtin_servers.h"
#include "host/startup_core.h"
#include "host/startup_settings.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"
#include "shared_widgets/about_dialog.h"
#include "shared_widgets/form_translator.h"
#include "shared_widgets/help_pages.h"
#include "shared_widgets/translations.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>

#include <optional>

namespace travesko::desktop {

namespace {

// The section of the settings file that holds the application-wide options written here.
const QString kOptions = QStringLiteral("Options");
// Put in as the window's help context while the export dialog is open, so Help shows its page; the
// previous context is put back afterwards.
constexpr int kExportHelpContext = 400;

} // namespace

// The window is the QObject parent, so Qt deletes this object together with the window.
AppCommands::AppCommands(MainForm &window, DesktopHost &host, TextRegistry &texts, AppCommandsOptions options)
    : QObject(&window)
    , m_window(window)
    , m_host(host)
    , m_texts(texts)
    , m_options(std::move(options))
{
    // Each default is set only when the caller left the seam empty, so tests can inject their own.
    if (!m_options.openUrl)
        m_options.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // An empty pump replaces the whole serviceWait with the pumping one.
    if (!m_options.serviceWait.pump)
        m_options.serviceWait = pumpingServiceWait();
    if (m_options.helpFolders.isEmpty())
        m_options.helpFolders = helpFolders(QCoreApplication::applicationDirPath());
    if (!m_options.information) {
        m_options.information = [this](const QString &text) {
            QMessageBox::information(&m_window, QCoreApplication::applicationName(), text, QMessageBox::Yes);
        };
    }
    if (!m_options.serviceControl) {
        // A new control is built on each export. The program's path is resolved inside the
        // callback each time it is called, from the folder held at that moment: with "/opt/k" it
        // is "/opt/k/" plus the target's program file name, and with no folder it is an empty
        // string.
        m_options.serviceControl = [this] {
            // Without systemd the service program is started from the folder
            // the export dialog shows at that moment.
            const QString exe = m_host.Globals().values()->ExeFileName;
            return machineServiceControl([this, exe](const QString &) {
                return m_exportFolder.isEmpty() ? QString()
                                                : withTrailingSlash(m_exportFolder) + serviceTargetFor(exe).programFile;
            });
        };
    }
    // Every window command reaches Run through this connection.
    connect(&window, &MainForm::commandRequested, this, &AppCommands::Run);
    // The enable switch waits for a stopping rule thread in the wait window.
    m_host.setThreadWaitWindow(
        [this](const QString &, std::function<bool()> threadRunning, std::chrono::milliseconds limit) {
            // The first argument is not used here. The dialog polls threadRunning until the limit,
            // and the result tells the host whether the thread stopped.
            ThreadWaitDialog dialog(std::move(threadRunning), &m_window, limit);
            prepare(dialog);
            dialog.exec();
            return dialog.noThreadRunning();
        });
}

// Clears the hook so the host cannot call a lambda that captures this object after it is
// destroyed.
AppCommands::~AppCommands() { m_host.setThreadWaitWindow({}); }

// All texts come from the registry handed in at construction.
QString AppCommands::Text(const QString &name) const { return m_texts.Text(name); }

// The language file is loaded again for every dialog. If it fails to load, the dialog simply stays
// untranslated. Translation resets captions, so callers set their own window titles only after
// this call.
void AppCommands::prepare(QDialog &dialog)
{
    // Translated from the window's language file, when there is one.
    const QString file = m_window.LanguageFile();
    if (!file.isEmpty()) {
        if (Result<LanguageFile> language = loadLanguageFile(file)) {
            FormTranslator translator(&dialog);
            translator.Translate(&language.value());
        }
    }
    // beforeShow runs last, on the translated dialog.
    if (m_options.beforeShow)
        m_options.beforeShow(dialog);
}

// Returns null when no row is selected (a negative position) or the position lies beyond the
// host's rules; every caller returns early on null.
engine::Rule *AppCommands::focusedRule() const
{
    const int position = m_window.selectedRule();
    if (position < 0 || position >= m_host.ruleCount())
        return nullptr;
    return &m_host.ruleAt(position);
}

// The leading space keeps the message apart from the status bar's edge, as the server notices do.
void AppCommands::reportFailure(const QString &text) { m_window.showStatusText(QLatin1Char(' ') + text); }

// There is no default branch: a command not listed here does nothing.
void AppCommands::Run(WindowCommand command)
{
    switch (command) {
    case WindowCommand::HttpServerSetup:
        return openHttpServerSetup();
    case WindowCommand::FtpServerSetup:
        return openFtpServerSetup();
    case WindowCommand::TcpServerSetup:
        return openTcpServerSetup();
    case WindowCommand::AdvancedApp:
        return openAdvancedApp();
    case WindowCommand::ExportToService:
        return openExportToService();
    case WindowCommand::UserModeSetup:
        return openUserModeSetup();
    case WindowCommand::ExpertUserMode:
        // Expert mode is stored as 0 and basic mode as 1, matching the cast to UserMode in
        // setUserMode.
        return setUserMode(0);
    case WindowCommand::BasicUserMode:
        return setUserMode(1);
    case WindowCommand::About:
        return openAbout();
    case WindowCommand::Help:
        return openHelp();
    case WindowCommand::PascalScript:
        return openScriptEditor();
    case WindowCommand::LogOptions:
        return openLogOptions();
    case WindowCommand::AdvancedRule:
        return openAdvancedRule();
    case WindowCommand::RuleInformation:
        return openRuleInformation();
    case WindowCommand::CopyTo:
        return openCopyTo();
    case WindowCommand::CommonTimeSchedule:
        return openCommonTimeSchedule();
    case WindowCommand::CommonMailSetup:
        return openCommonMailSetup();
    }
}

// ---------------------------------------------------------------------------
// Servers

void AppCommands::openHttpServerSetup()
{
    // Without a focused rule, the rule part of the form starts empty, and whatever the dialog
    // returns for it is dropped below.
    GlobalSettings &globals = m_host.Globals();
    engine::Rule *rule = focusedRule();
    HttpRuleSetup ruleSetup;
    QString ruleName;
    if (rule) {
        const auto settings = rule->settings().current();
        ruleSetup = { settings->HttpUsername, settings->HttpPassword, settings->HttpEnaExecute, settings->HttpEnaHold,
            settings->HttpEnaClearRTLog, settings->HttpEnaClearRTLogs, settings->HttpHideRule };
        ruleName = settings->DisplayName;
    }
    const auto values = globals.values();
    // Qualified call: unqualified, the name would find this member function.
    const HttpSetupOutcome outcome = travesko::openHttpServerSetup(
        &m_window, globals, ruleSetup, ruleName, values->ExeFileName, values->BaseName,
        [this](QDialog &dialog) { prepare(dialog); }, Text(QStringLiteral("HttpRuleCaption")));
    if (!outcome.saved)
        return; // the templates are back as they were; the server serves on
    // The server settings are written first and the rule's keys after, each failure reported on
    // its own.
    ini::IniFile &ini = m_host.Core().Settings();
    if (!saveHttpSettings(ini, outcome.values, globals))
        reportFailure(QStringLiteral("Settings write error. File: %1").arg(ini.fileName()));
    if (rule) {
        const HttpRuleSetup &r = outcome.rule;
        // The name and password are trimmed before they reach the live settings and the file.
        rule->settings().update([&r](engine::RuleSettings &s) {
            s.HttpUsername = r.username.trimmed();
            s.HttpPassword = r.password.trimmed();
            s.HttpEnaExecute = r.enaExecute;
            s.HttpEnaHold = r.enaHold;
            s.HttpEnaClearRTLog = r.enaClearLog;
            s.HttpEnaClearRTLogs = r.enaClearLogs;
            s.HttpHideRule = r.hidden;
        });
        // These seven keys match the seven fields set just above. WriteRuleKey takes the rule, not
        // a value, so the update has to come first.
        for (const QStringView key :
            { u"Username", u"Password", u"EnaExecute", u"EnaHold", u"EnaClearRTLog", u"EnaClearRTLogs", u"HideRule" }) {
            if (const Status written = WriteRuleKey(ini, *rule, engine::RuleSection::Http, key); !written)
                reportFailure(written.error().message);
        }
    }
    // Servers() may be null, and the server is then left alone.
    if (outcome.reInitServer && m_host.Servers())
        m_host.Servers()->reInitHttp();
}

void AppCommands::openFtpServerSetup()
{
    GlobalSettings &globals = m_host.Globals();
    ini::IniFile &ini = m_host.Core().Settings();
    // The two callbacks open the FTP log options and the folder entry from inside the setup, both
    // with this object's translation.
    const FtpSetupOutcome outcome = travesko::openFtpServerSetup(
        &m_window, globals, [this](FtpSrvValues &values) { return openFtpLogOptions(values); },
        [this](const QString &current, bool disableValidation) { return enterFolder(current, disableValidation); },
        [this](QDialog &dialog) { prepare(dialog); });
    // logSaved and saved are independent, so the log part is stored even when the setup is
    // cancelled.
    if (outcome.logSaved) {
        // The log options take effect even when the setup itself is closed.
        if (!saveFtpSrvLogSettings(ini, globals.values()->FtpSrv))
            reportFailure(QStringLiteral("Settings write error. File: %1").arg(ini.fileName()));
        if (m_host.Servers())
            m_host.Servers()->ftpLogInit();
    }
    if (!outcome.saved)
        return;
    if (!saveFtpSrvSettings(ini, outcome.values))
        reportFailure(QStringLiteral("Settings write error. File: %1").arg(ini.fileName()));
    // As with HTTP, the server restarts only when the outcome asks for it and servers exist.
    if (outcome.reInitServer && m_host.Servers())
        m_host.Servers()->reInitFtp();
}

void AppCommands::openTcpServerSetup()
{
    // Saving and applying happen inside openTcpSrvSetup; nothing more is done here whatever it
    // returns.
    if (!openTcpSrvSetup(&m_window, m_host.Core().Settings(), m_host.Globals(), m_host.remoteControl(),
            [this](QDialog &dialog) { prepare(dialog); }))
        return;
}

void AppCommands::releaseServers()
{
    // The Enable flags are read, not whether a server is running, so an enabled server that failed
    // to start still gets a notice.
    const auto values = m_host.Globals().values();
    BuiltinServers *servers = m_host.Servers();
    // Said for each enabled one, whether or not it had managed to start.
    if (values->Http.Enable) {
        if (servers)
            servers->freeHttp();
        m_options.information(QStringLiteral(" Http Server Stopped"));
    }
    if (values->FtpSrv.Enable) {
        if (servers)
            servers->freeFtp();
        m_options.information(QStringLiteral(" Ftp Server Stopped"));
    }
    if (values->TcpSrv.Enable) {
        // The TCP server is freed through the remote control, which is always present, unlike
        // Servers().
        m_host.remoteControl().free();
        m_options.information(QStringLiteral(" Tcp Server Stopped"));
    }
}

// ---------------------------------------------------------------------------
// Application

void AppCommands::openAdvancedApp()
{
    GlobalSettings &globals = m_host.Globals();
    ini::IniFile &ini = m_host.Core().Settings();
    // The FPU option is read from the file, not from the live globals; the service check comes
    // from the globals.
    const bool noFpu = ini.readBool(kOptions, ini_names::NoFpuExceptions, false);
    AdvancedAppDialog dialog(m_host.Core().SettingsDir(), &m_window);
    dialog.setValues(globals.values()->Options.ChkServiceRunning, noFpu);
    // Set after setValues, so the question appears only for ticks the user makes.
    dialog.FirstShow = true;
    prepare(dialog);
    dialog.exec();
    // These start as the stored values, so without AdvSave the same values are written back
    // unchanged.
    bool chk = globals.values()->Options.ChkServiceRunning;
    bool fpu = noFpu;
    if (dialog.AdvSave) {
        chk = dialog.chkServiceRunning();
        fpu = dialog.noFpuExceptions();
        // Only the service check lives in the globals; the FPU switch exists only in the file and
        // in applyFpuOption.
        globals.update([chk](GlobalValues &v) { v.Options.ChkServiceRunning = chk; });
    }
    // Written whether saved or not, as the values stand.
    ini::IniChanges changes;
    changes.WriteBool(kOptions, QStringLiteral("ChkServiceRunning"), chk);
    changes.WriteBool(kOptions, ini_names::NoFpuExceptions, fpu);
    // Both keys go through one IniChanges batch, and a failure is reported once for the file.
    if (!ini.apply(changes))
        reportFailure(QStringLiteral("Settings write error. File: %1").arg(ini.fileName()));
    // Applied only on a change: with false stored and the box ticked and saved, fpu becomes true
    // and the core switches the mask now.
    if (fpu != noFpu)
        m_host.Core().applyFpuOption(fpu);
}

// Builds the DialogContext that the dialog library needs, and returns what open returns, which
// callers take as "saved".
bool AppCommands::runLibraryDialog(const std::function<bool(const DialogContext &)> &open)
{
    // Translated and shown as this class shows its own dialogs.
    std::optional<LanguageFile> language;
    if (const QString file = m_window.LanguageFile(); !file.isEmpty()) {
        if (Result<LanguageFile> loaded = loadLanguageFile(file))
            language = std::move(loaded.value());
    }
    DialogContext context;
    context.parent = &m_window;
    // The pointer refers to the local optional, which lives until this function returns, so it is
    // valid during open only.
    context.language = language ? &*language : nullptr;
    context.texts = &m_texts;
    context.settings = &m_host.Core().Settings();
    // Without beforeShow, context.run stays empty and the library shows the dialog its own way.
    if (m_options.beforeShow) {
        // The library shows the dialog before `run`; shown again by exec(), it is modal.
        context.run = [this](QDialog &dialog) {
            dialog.hide();
            m_options.beforeShow(dialog);
            dialog.exec();
        };
    }
    return open(context);
}

void AppCommands::openCommonTimeSchedule()
{
    GlobalSettings &globals = m_host.Globals();
    const auto current = globals.values();
    TimeScheduleValues values { current->Options.TimeSchedule, current->Options.TSEnableDays };
    // open edits values in place; when it returns false, neither the globals nor the file change.
    if (!runLibraryDialog([&values](const DialogContext &context) { return openTimeSchedule(context, values); }))
        return;
    // In force at once: the cycle and the rules read the live values.
    globals.update([&values](GlobalValues &v) {
        v.Options.TimeSchedule = values.text;
        v.Options.TSEnableDays = values.enableOtherDays;
    });
    // The file is written after the globals, as two keys in one batch.
    ini::IniFile &ini = m_host.Core().Settings();
    ini::IniChanges changes;
    changes.WriteString(kOptions, QStringLiteral("TimeSchedule"), values.text);
    changes.WriteBool(kOptions, QStringLiteral("TSEnableDays"), values.enableOtherDays);
    if (!ini.apply(changes))
        reportFailure(QStringLiteral("Settings write error. File: %1").arg(ini.fileName()));
}

void AppCommands::openCommonMailSetup()
{
    GlobalSettings &globals = m_host.Globals();
    const auto current = globals.values();
    MailServerValues values { current->Options.SmtpHost, current->Options.SmtpPort, current->Options.SmtpUsername,
        current->Options.SmtpPassword, false, current->Options.SmtpAllowPlainLogin };
    // The trailing true is passed through to openMailServerSetup unchanged.
    if (!runLibraryDialog(
            [&values](const DialogContext &context) { return openMailServerSetup(context, values, true); }))
        return;
    // In force at once: the rules' event mails read the live values.
    globals.update([&values](GlobalValues &v) {
        v.Options.SmtpHost = values.host;
        v.Options.SmtpPort = values.port;
        v.Options.SmtpUsername = values.user;
        v.Options.SmtpPassword = values.password;
        v.Options.SmtpAllowPlainLogin = values.allowPlainLogin;
    });
    ini::IniFile &ini = m_host.Core().Settings();
    // saveCommonMailServer reads the globals just updated, so the file gets the same values the
    // rules now use.
    if (!saveCommonMailServer(ini, globals.values()->Options))
        reportFailure(QStringLiteral("Settings write error. File: %1").arg(ini.fileName()));
}

ExportSource AppCommands::currentExportSource() const
{
    // Called by the export dialog each time it needs the source, so each export sees the current
    // rules.
    ExportSource source;
    // Edits of the setup pages still on their way to the settings file go
    // there first, so the export copies what the window shows.
    if (SetupPagesBinding *pages = m_host.setupPages()) {
        // A failed flush does not stop the export; its message and detail travel with the source
        // as a note.
        if (const Status flushed = pages->pages().flush(); !flushed)
            source.notes.append(flushed.error().message + QLatin1Char(' ') + flushed.error().detail);
    }
    const auto values = m_host.Globals().values();
    source.exeFileName = values->ExeFileName;
    source.settingsDir = m_host.Core().SettingsDir();
    source.baseName = values->BaseName;
    // One row per rule in host order: its file id and the data file names from its names, not from
    // the settings.
    for (int position = 0; position < m_host.ruleCount(); ++position) {
        const engine::Rule &rule = m_host.ruleAt(position);
        const engine::RuleNames names = rule.settings().names();
        source.rules.append(
            { rule.settings().current()->RegExFileId, names.Files.RegExWFileName, names.Files.RegExWDirName,
                names.Files.FileMemName, names.Files.DestMemName, names.Files.ScheduledEventsFilename });
    }
    return source;
}

void AppCommands::openExportToService()
{
    GlobalSettings &globals = m_host.Globals();
    // The window's help context is saved here and put back once the dialog is gone.
    const int helpContext = m_window.helpContextId();
    m_window.setHelpContextId(kExportHelpContext);
    // The dialog only borrows the control by reference; the unique_ptr declared before it outlives
    // it.
    const std::unique_ptr<ServiceControl> control = m_options.serviceControl();
    {
        ExportDialog dialog(
            *control, m_options.serviceWait, globals.values()->ExeFileName, [this] { return currentExportSource(); },
            [this] { releaseServers(); }, [this](const QString &name) { return Text(name); }, &m_window);
        // m_exportFolder must be set before the dialog runs, because the service control's
        // callback reads it to find the program.
        m_exportFolder = globals.values()->Options.SrvExportPath;
        // Until a folder is chosen, the service program's own: the settings
        // folder holds none when it is not the program's (an installation
        // whose folder the user cannot write, the build tree).
        if (!m_host.Core().Settings().valueExists(kOptions, QStringLiteral("SrvExportPath"))) {
            const StartupCore &core = m_host.Core();
            if (const QString found = serviceProgramFolder(core.identity().ExeDir + core.identity().ExeFileName);
                !found.isEmpty())
                m_exportFolder = found;
        }
        // Keeps m_exportFolder in step with each change of folder in the dialog, so the program
        // path follows the folder shown.
        dialog.folderChanged = [this](const QString &folder) { m_exportFolder = folder; };
        dialog.setFolder(m_exportFolder);
        prepare(dialog);
        dialog.exec();
        const QString folder = dialog.Folder();
        // The folder is stored whatever way the dialog was closed, both in the globals and in the
        // file.
        globals.update([&folder](GlobalValues &v) { v.Options.SrvExportPath = folder; });
        ini::IniFile &ini = m_host.Core().Settings();
        if (!ini.WriteString(kOptions, QStringLiteral("SrvExportPath"), folder))
            reportFailure(QStringLiteral("Settings write error. File: %1").arg(ini.fileName()));
    }
    m_window.setHelpContextId(helpContext);
}

// Returns the main window plus the two setup pages found by object name; a page that is not found
// is left out.
QList<QWidget *> AppCommands::userModeForms() const
{
    // The setup pages live in the window, in these places.
    QList<QWidget *> forms { &m_window };
    for (const char *place : { "efpSource", "efpDestination" }) {
        if (auto *page = m_window.findChild<QWidget *>(QLatin1String(place)))
            forms.append(page);
    }
    return forms;
}

void AppCommands::openUserModeSetup()
{
    // The file is opened again on each call; the lambda's reference to it stays valid because the
    // dialog goes out of scope first.
    ini::IniFile file(m_host.Core().userModeFileName());
    // The main window's own sheets and boxes come first; the setup pages are
    // below it, so the window's list holds theirs already: each once.
    const QList<QWidget *> forms { &m_window };
    UserModeDialog dialog(
        readUserMode(file), [&file, forms] { return readUserModeLists(forms, file); }, &m_window);
    prepare(dialog);
    dialog.exec();
    if (!dialog.SaveUserMode)
        return;
    // A failed write is reported, but the mode is still applied to the forms and shown.
    if (!saveUserMode(file, dialog.mode(), dialog.Lists()))
        reportFailure(QStringLiteral("Settings write error. File: %1").arg(file.fileName()));
    // Applied to the pages as well as the window, unlike the lists read above.
    applyUserMode(dialog.mode(), userModeForms(), file);
    m_window.showUserMode(static_cast<int>(dialog.mode()));
}

void AppCommands::setUserMode(int mode)
{
    ini::IniFile file(m_host.Core().userModeFileName());
    // The mode is written whatever its value; it is applied only when it is 0 or 1 (Run passes no
    // other), but it is always shown.
    if (!file.writeInteger(QStringLiteral("UMOptions"), QStringLiteral("UserMode"), mode))
        reportFailure(QStringLiteral("Settings write error. File: %1").arg(file.fileName()));
    if (mode == 0 || mode == 1)
        applyUserMode(static_cast<UserMode>(mode), userModeForms(), file);
    m_window.showUserMode(mode);
}

// Does what setUserMode does with the mode already in the file, without writing anything.
void AppCommands::applyStoredUserMode()
{
    const ini::IniFile file(m_host.Core().userModeFileName());
    const UserMode mode = readUserMode(file);
    applyUserMode(mode, userModeForms(), file);
    m_window.showUserMode(static_cast<int>(mode));
}

void AppCommands::openAbout()
{
    // The About window links to the page helpPageFor gives for context 0 in the configured help
    // folders.
    AboutDialog dialog(helpPageFor(0, m_options.helpFolders), m_options.openUrl, &m_window);
    dialog.setVersion(QStringLiteral("Kargolin v") + m_host.Globals().values()->VersionText);
    prepare(dialog);
    dialog.exec();
}

void AppCommands::openHelp()
{
    const QUrl page = helpPageFor(m_window.helpContextId(), m_options.helpFolders);
    // An empty URL means no page was found; the status line says so with the context number.
    if (page.isEmpty()) {
        reportFailure(QStringLiteral("Help: no help page for context %1").arg(m_window.helpContextId()));
        return;
    }
    // The desktop's own handler of HTML files (xdg-open): when there is none,
    // the page is still there to be opened by hand.
    if (!m_options.openUrl(page))
        m_window.ShowMessage(MessageKind::Information, helpNotOpenedText(page.toLocalFile()));
}

// ---------------------------------------------------------------------------
// Rule options

void AppCommands::writeRuleKeys(
    engine::Rule &rule, engine::RuleSection section, std::initializer_list<QStringView> keys)
{
    // Each key is written on its own, and a failed key does not stop the rest; each failure is
    // shown with its message and detail.
    ini::IniFile &ini = m_host.Core().Settings();
    for (const QStringView key : keys) {
        if (const Status written = WriteRuleKey(ini, rule, section, key); !written)
            reportFailure(written.error().message + QLatin1Char(' ') + written.error().detail);
    }
}

void AppCommands::openLogOptions()
{
    engine::Rule *rule = focusedRule();
    if (!rule)
        return;
    // s is the snapshot taken before the dialog; the update below replaces the live settings and
    // leaves it as it was.
    const auto s = rule->settings().current();
    LogSetupDialog dialog(m_host.Core().SettingsDir(), &m_window);
    dialog.MyDisableWin32Validation = s->DisableWin32Validation;
    dialog.setValues({ s->VidaDi2Debug, s->Logging, s->LogLevel, s->LogSize, s->LogHisCnt, s->LogFilter, s->RTLogFilter,
        s->LogStartTag, s->LogStopTag, s->LogPrefixTag, s->LogName, s->CreateLogFolder, s->SrvLogPrefix });
    prepare(dialog);
    // The rule's name is added after prepare, because translation resets the title.
    dialog.setWindowTitle(dialog.windowTitle() + QStringLiteral(" - ") + s->DisplayName);
    dialog.exec();
    if (!dialog.SaveSize)
        return;
    const LogSetupValues v = dialog.Values();
    rule->settings().update([&v](engine::RuleSettings &r) {
        r.VidaDi2Debug = v.debug;
        r.Logging = v.logging;
        r.LogLevel = v.logLevel;
        r.LogSize = v.logSize;
        r.LogHisCnt = v.logHisCnt;
        r.LogFilter = v.logFilter;
        r.RTLogFilter = v.rtLogFilter;
        r.LogStartTag = v.logStartTag;
        r.LogStopTag = v.logStopTag;
        r.LogPrefixTag = v.logPrefixTag;
        r.LogName = v.logName;
        r.CreateLogFolder = v.createLogFolder;
        // A blank prefix, spaces included, is stored as "Srv".
        r.SrvLogPrefix = v.srvLogPrefix.trimmed().isEmpty() ? QStringLiteral("Srv") : v.srvLogPrefix;
        // The filters in the form the rule compares with: lower case, one ";" after each word.
        for (const engine::KeyRow &row : engine::ruleKeyTable()) {
            if ((row.key == u"LogFilter" || row.key == u"RTLogFilter") && row.normalise)
                row.normalise(row, r, {});
        }
    });
    // Runs after the update, so the new name is the one checked against the other rules' log
    // files.
    claimLogName(*rule);
    // The rule logs to the file as set from now on, not from the next start.
    if (rule->settings().current()->Logging) {
        // The writer is restarted only while logging is on; with logging off, the new name is used
        // the next time it is enabled.
        if (const Status restarted = rule->log().restartWriter(); !restarted)
            reportFailure(restarted.error().message + QLatin1Char(' ') + restarted.error().detail);
    }
    // The keys are written last, from the settings as normalised and as claimLogName left them.
    writeRuleKeys(*rule, engine::RuleSection::Common,
        { u"Debug", u"Logging", u"LogLevel", u"LogSize", u"LogHisCnt", u"LogFilter", u"RTLogFilter", u"LogStartTag",
            u"LogStopTag", u"LogPrefixTag", u"LogName", u"CreateLogFolder", u"SrvLogPrefix" });
}

void AppCommands::claimLogName(engine::Rule &rule)
{
    const auto s = rule.settings().current();
    const auto values = m_host.Globals().values();
    // logName holds the name the rule will log to, whether its own or the default one.
    QString logName = s->LogName;
    // Two rules writing one file would interleave their lines: the second
    // one falls back to its own default name.
    if (logNameExist(Trace { s->DisplayName + QStringLiteral(" Log Setup: "), s->VidaDi2Debug }, s->RegExFileId,
            m_host.Globals().logFiles(), logName)) {
        // The default is built from the settings folder, base name and the rule's file id, so it
        // differs from one rule to the next. The rule's settings take it, and a warning names it.
        logName = engine::defaultRuleLogName(values->SettingsDir, values->BaseName, s->RegExFileId, false, {});
        rule.settings().update([&logName](engine::RuleSettings &r) { r.LogName = logName; });
        m_window.ShowMessage(MessageKind::Warning, Text(QStringLiteral("LogNameAlreadyExists")) + logName);
    }
    // The rule's names are updated in every case, so the log file follows LogName.
    engine::RuleNames names = rule.settings().names();
    names.LogFileName = logName;
    rule.settings().setNames(names);
}

std::optional<QString> AppCommands::enterFolder(const QString &current, bool disableValidation)
{
    const HostedContext hosted(&m_window);
    FolderEntryDialog dialog(hosted.context());
    dialog.MyDisableWin32Validation = disableValidation;
    dialog.EmptyDir = false;
    dialog.setDirectory(current);
    if (m_options.beforeShow)
        m_options.beforeShow(dialog);
    dialog.exec();
    // Only the first entry is used, trimmed. A cancel, an empty list or a blank entry all give no
    // folder.
    if (!dialog.addDir() || dialog.DirValue.isEmpty() || dialog.DirValue.first().trimmed().isEmpty())
        return std::nullopt;
    return dialog.DirValue.first().trimmed();
}

bool AppCommands::openFtpLogOptions(FtpSrvValues &values)
{
    LogSetupDialog dialog(m_host.Core().SettingsDir(), &m_window);
    // The filter fields start empty and the log-folder box ticked, because the FTP server has no
    // values for them.
    dialog.setValues({ values.Debug, values.Logging, values.LogLevel, values.LogSize, values.LogHisCnt, {}, {},
        values.LogStartTag, values.LogStopTag, values.LogPrefixTag, values.LogName, true, values.SrvLogPrefix });
    // The rule-only controls have no FTP server value.
    for (QWidget *control :
        std::initializer_list<QWidget *> { dialog.findChild<QWidget *>(QStringLiteral("edtLogFilter")),
            dialog.findChild<QWidget *>(QStringLiteral("edtRTLogFilter")),
            dialog.findChild<QWidget *>(QStringLiteral("cbxCreateLogFolder")),
            dialog.findChild<QWidget *>(QStringLiteral("cbxOutputDebug")) })
        control->setEnabled(false);
    // prepare runs after the controls are disabled; translation does not change their enabled
    // state.
    prepare(dialog);
    dialog.exec();
    if (!dialog.SaveSize)
        return false;
    // Only the fields the FTP server has are copied back; Debug keeps its value, since its box was
    // disabled.
    const LogSetupValues v = dialog.Values();
    values.Logging = v.logging;
    values.LogLevel = v.logLevel;
    values.LogSize = v.logSize;
    values.LogHisCnt = v.logHisCnt;
    values.LogStartTag = v.logStartTag;
    values.LogStopTag = v.logStopTag;
    values.LogPrefixTag = v.logPrefixTag;
    values.LogName = v.logName;
    values.SrvLogPrefix = v.srvLogPrefix;
    // values was changed in place; true tells the setup that the log options were saved.
    return true;
}

void AppCommands::openAdvancedRule()
{
    engine::Rule *rule = focusedRule();
    if (!rule)
        return;
    AdvancedRuleDialog dialog(&m_window);
    // The dialog fills its boxes from the live settings through the switch table.
    dialog.setValues(*rule->settings().current());
    prepare(dialog);
    dialog.setWindowTitle(dialog.windowTitle() + QStringLiteral(" - ") + rule->settings().displayName());
    dialog.exec();
    if (!dialog.AdvSave)
        return;
    // storeValues runs inside the update, so the fourteen fields change in a single step.
    rule->settings().update([&dialog](engine::RuleSettings &r) { dialog.storeValues(r); });
    // Each switch is written under its own section and key from the same table, one write per
    // switch.
    for (const AdvancedRuleSwitch &item : advancedRuleSwitches())
        writeRuleKeys(*rule, item.section, { QStringView(item.key) });
}

void AppCommands::openRuleInformation()
{
    engine::Rule *rule = focusedRule();
    if (!rule)
        return;
    RuleInfoDialog dialog(&m_window);
    // The rule's thread info, as stored lines, is what the dialog edits.
    dialog.setLines(rule->settings().current()->ThreadInfo);
    prepare(dialog);
    // After the translation, which gives the dialog its static caption.
    dialog.setWindowTitle(Text(QStringLiteral("RuleInfoCaption")).arg(rule->settings().displayName()));
    dialog.exec();
    if (!dialog.SaveInfo)
        return;
    const QStringList lines = dialog.Lines();
    // The edited lines replace the old ones as a whole, then go to the file under one key.
    rule->settings().update([&lines](engine::RuleSettings &r) { r.ThreadInfo = lines; });
    writeRuleKeys(*rule, engine::RuleSection::Common, { u"ThreadInfo" });
}

namespace {

// The rule's scripts in the editor's page order, and their switches.
constexpr std::array<QStringList engine::RuleSettings::*, kEnabledScriptPageCount> kScriptTexts {
    &engine::RuleSettings::PSCOnScan, &engine::RuleSettings::PSCAfterScan, &engine::RuleSettings::PSCOnBackup,
    &engine::RuleSettings::PSCOnCommand, &engine::RuleSettings::PSCOnDestination, &engine::RuleSettings::PSCOnFtpGet
};
// Parallel to the text array above: index i of both refers to the same editor page, so any
// reordering has to happen in both arrays at once.
constexpr std::array<bool engine::RuleSettings::*, kEnabledScriptPageCount> kScriptSwitches {
    &engine::RuleSettings::PSCEnaOnScan, &engine::RuleSettings::PSCEnaAfterScan, &engine::RuleSettings::PSCEnaOnBackup,
    &engine::RuleSettings::PSCEnaOnCommand, &engine::RuleSettings::PSCEnaOnDestination,
    &engine::RuleSettings::PSCEnaOnFtpGet
};

} // namespace

void AppCommands::openScriptEditor()
{
    engine::Rule *rule = focusedRule();
    if (!rule)
        return;
    // psLogWrite of a test run goes to this rule's log.
    const script::HostServices services = testRunServices(rule, &m_window);
    ScriptEditorDialog dialog(
        [&services] { return engine::ruleScriptImports(services); }, m_host.Core().SettingsDir(), &m_window);
    const auto settings = rule->settings().current();
    // The six event scripts; "On Output" belongs to the "[PS]" destination.
    ScriptPages pages;
    // Each page's text and switch are read through the member pointers of the two tables.
    for (int index = 0; index < kEnabledScriptPageCount; ++index) {
        pages.texts[index] = (*settings).*kScriptTexts[index];
        pages.enabled[index] = (*settings).*kScriptSwitches[index];
    }
    dialog.setPages(pages);
    const QString comment = QStringLiteral("ScriptAddCodeHere");
    // The template comment is set only when the registry holds that text; otherwise the editor
    // keeps its own.
    if (m_texts.contains(comment))
        dialog.setTemplateComment(m_texts.Text(comment));
    // The output page is hidden because its script is not part of these six.
    dialog.hideOutputPage();
    prepare(dialog);
    dialog.setWindowTitle(dialog.windowTitle() + QStringLiteral(" - ") + rule->settings().displayName());
    dialog.exec();
    if (!dialog.SavePsc)
        return;
    const ScriptPages saved = dialog.Pages();
    // All six pages and their switches replace the rule's values in one update.
    rule->settings().update([&saved](engine::RuleSettings &r) {
        for (int index = 0; index < kEnabledScriptPageCount; ++index) {
            r.*kScriptTexts[index] = saved.texts[index];
            r.*kScriptSwitches[index] = saved.enabled[index];
        }
    });
    // The scripts go to the script store under the rule's frame name, using the settings just
    // updated.
    if (const Status written
        = engine::writeRuleScripts(m_host.Core().scripts(), rule->settings().frameName(), *rule->settings().current());
        !written)
        reportFailure(written.error().message + QLatin1Char(' ') + written.error().detail);
}

void AppCommands::openCopyTo()
{
    engine::Rule *source = focusedRule();
    if (!source)
        return;
    // Targets keep their host position, which the copy callback uses to find the rule again.
    QList<CopyTargetRow> targets;
    for (int position = 0; position < m_host.ruleCount(); ++position) {
        const engine::Rule &rule = m_host.ruleAt(position);
        // SECURITY: never the source itself: its files would be copied onto themselves.
        if (&rule != source)
            targets.append({ position, rule.settings().displayName(), rule.settings().enabled() });
    }
    // Only the three data files (file list, folder list and schedule) are copied with the groups.
    const auto files = [](const engine::Rule &rule) {
        const engine::RuleDataFiles f = rule.settings().names().Files;
        return RuleFileSet { f.RegExWFileName, f.RegExWDirName, f.ScheduledEventsFilename };
    };
    CopySettingsDialog dialog(
        targets,
        [this, source, &files](int position, const engine::CopyGroups &groups) {
            engine::Rule &target = m_host.ruleAt(position);
            QStringList failures;
            // The chosen groups are written from the source into the target's frame, in both the
            // settings file and the script store.
            if (const Status written = source->writeToSettings(
                    m_host.Core().Settings(), m_host.Core().scripts(), target.settings().frameName(), groups);
                !written)
                failures.append(written.error().message + QLatin1Char(' ') + written.error().detail);
            // The data files are copied even when the settings write failed, and their failures
            // are added to the list.
            failures += copyRuleDataFiles(files(*source), files(target), groups);
            // The target is marked for restart even when some part failed; an empty list means
            // full success.
            target.runtime().state().restartNeeded = true;
            return failures;
        },
        &m_window);
    // The dialog's texts come from the same registry as the caption below.
    dialog.text = [this](const QString &name) { return Text(name); };
    prepare(dialog);
    // After the translation, which gives the dialog its static caption.
    dialog.setWindowTitle(Text(QStringLiteral("CopySettingsFrom")).arg(source->settings().displayName()));
    dialog.exec();
}

} // namespace travesko::desktop
