/*
 * Builds the setup pages' world around the main window by filling a SetupDialogs table with hooks,
 * supplying the page factories and giving the pages a UiServices that talks to the window.
 * SetupPagesBinding's constructor runs the registrations in turn, then makes SetupPages over the
 * rule context, the settings writer, the UI services, the dialogs and a lazily read script store,
 * and finally attaches translators that follow the window's language. attachHost must be called
 * once start-up has made the script store, because until then the pages see a null store.
 */
#include "desktop/setup_wiring.h"

#include "desktop/app_dialogs/file_mem_cfg_dialog.h"
#include "desktop/app_dialogs/memory_views.h"
#include "desktop/app_dialogs/script_editor_dialog.h"
#include "desktop/dialogs/dialog_openers.h"
#include "desktop/dialogs_scan/scan_dialog_hooks.h"
#include "desktop/main_form.h"
#include "desktop/setup_dest/dest_setup_frame.h"
#include "engine/remote/ftp_module.h"
#include "engine/scripts/rule_scripts.h"
#include "ftp_browser/browser_dialog.h"
#include "platform/ini/script_store.h"
#include "shared_widgets/form_translator.h"
#include "shared_widgets/translations.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace travesko::desktop {

// Each dialog folder adds its hooks to the same table, so a new folder needs only one more call
// here.
void registerSetupDialogs(setup::SetupDialogs &dialogs)
{
    // One line per dialog folder: registerXxxDialogs(dialogs);
    registerFilterDialogs(dialogs);
    registerEntryDialogs(dialogs);
}

// The function pointers are kept in the factories, and SetupPages calls them when it builds the
// destination page and its FTP options.
void fillSetupPageFactories(setup::SetupPageFactories &factories)
{
    factories.destination = &setup_dest::makeDestinationPage;
    factories.ftpOptions = &setup_dest::makeFtpOptions;
}

namespace {

// "Open Folder" on an "[FTP]" location: the FTP browser, modal.
void registerFtpBrowser(setup::SetupDialogs &dialogs, ini::IniFile &settings, setup::UiServices &ui)
{
    // The hook copies the request into a fresh FtpBrowserTarget on every call, so nothing from one
    // browsing session carries over to the next.
    dialogs.ftpBrowser = [&settings, &ui](QWidget *parent, const setup::FtpBrowserRequest &request) {
        ftpbrowser::FtpBrowserTarget target;
        ftp::FtpSettings &client = target.settings;
        client.host = request.host;
        client.port = static_cast<quint16>(request.port);
        client.user = request.userName;
        client.password = request.password;
        const setup::FtpConnectionSettings &c = request.connection;
        client.passive = c.passive;
        client.useHost = c.useHost;
        // Types 1 to 8 are the client's own numbering; the request has
        // put any other value to 0 (no proxy).
        client.proxy = { static_cast<ftp::ProxyType>(c.proxy.type), c.proxy.host, static_cast<quint16>(c.proxy.port),
            c.proxy.userName, c.proxy.password };
        // Only a stored value above zero replaces the client's timeout; for example, a stored
        // connectTimeout of 0 leaves connectTimeoutMs at the default of FtpSettings.
        for (const auto &[stored, timeout] : { std::pair { c.connectTimeout, &client.connectTimeoutMs },
                 std::pair { c.readTimeout, &client.readTimeoutMs },
                 std::pair { c.transferTimeout, &client.transferTimeoutMs },
                 std::pair { c.listenTimeout, &client.listenTimeoutMs } }) {
            if (stored > 0)
                *timeout = stored;
        }
        target.remoteDir = request.directory;
        target.tlsType = c.tlsType;
        target.tlsMethod = c.tlsMethod;
        // The browser gets the settings file by reference, and the captured `settings` must
        // outlive the hook.
        target.placement = &settings;
        // The rules' pin store, beside the settings file: a certificate
        // trusted in the browser is then trusted by the rule's client too.
        target.knownCertificatesFile
            = QFileInfo(settings.fileName()).dir().filePath(engine::kKnownCertificatesFileName);
        // The browser translates its own windows through the window's current language file.
        target.translate = [&ui](QWidget &window) { ui.translate(window); };
        // Each log text is keyed by its English form and holds the registry's translation, or the
        // English text when the registry has no entry.
        for (const auto &[name, english] : ftpBrowserTexts())
            target.logTexts.insert(english, ui.text(name, english));
        ftpbrowser::openFtpBrowser(target, parent);
    };
}

} // namespace

// `ui` is captured by reference in every hook, and the two functions are moved into the script
// hook, where each is called only if it is non-empty.
void registerAppDialogHooks(setup::SetupDialogs &dialogs, setup::UiServices &ui,
    std::function<QString()> settingsFolder, std::function<engine::Rule *()> currentRule)
{
    dialogs.fileMemoryConfig = [&ui](QWidget *parent, setup::FileMemoryConfig &config) {
        FileMemCfgDialog dialog(parent);
        ui.translate(dialog);
        // The dialog starts from the caller's values, so a cancelled dialog leaves `config`
        // untouched.
        dialog.setValues({ config.config, config.addDir, config.lowerCase, config.synchronous });
        dialog.exec();
        // A false result tells the page that nothing changed; `config` is overwritten only on
        // save.
        if (!dialog.FMCfgSave)
            return false;
        const FileMemCfgValues saved = dialog.Values();
        config = { saved.fileMemCfg, saved.addDir, saved.lowerCase, saved.synchronous };
        return true;
    };
    dialogs.memoryView = [&ui](QWidget *parent, setup::MemoryView &view) {
        // The views are made here rather than through ShowFileMemory and
        // ShowDestMemory so that they are translated before they are shown.
        if (view.kind == setup::MemoryView::Kind::FileMemory) {
            FileMemoryView shown(view.databaseFile, parent);
            ui.translate(shown);
            shown.exec();
        } else {
            DestMemoryView shown(view.databaseFile, parent);
            ui.translate(shown);
            shown.exec();
        }
        // Both views only show content, so this hook always reports success.
        return true;
    };
    dialogs.script = [&ui, settingsFolder = std::move(settingsFolder), currentRule = std::move(currentRule)](
                         QWidget *parent, setup::ScriptEdit &edit) {
        // A test run of the "[PS]" destination's script compiles against the
        // rule's imports; its psLogWrite lines go to the rule the page shows.
        const script::HostServices services = testRunServices(currentRule ? currentRule() : nullptr, parent);
        ScriptEditorDialog dialog([&services] { return engine::ruleScriptImports(services); },
            settingsFolder ? settingsFolder() : QString(), parent);
        ScriptPages pages;
        // The "[PS]" script occupies only the last of the editor's pages, and the other pages stay
        // empty.
        pages.texts[kScriptPageCount - 1] = edit.lines;
        dialog.setPages(pages);
        dialog.setTemplateComment(ui.text(u"ScriptAddCodeHere", QStringLiteral("// ... add your code here")));
        // The translation comes after this call, so it applies to the output-only layout.
        dialog.showOutputOnly();
        ui.translate(dialog);
        // The page's caption (translated already) over the dialog's own.
        if (!edit.caption.isEmpty())
            dialog.setWindowTitle(edit.caption);
        dialog.exec();
        // On cancel `edit.lines` keeps the page's text, and the false result tells the page not to
        // store anything.
        if (!dialog.SavePsc)
            return false;
        // Only the last page is read back, which matches where the lines were put.
        edit.lines = dialog.Pages().texts[kScriptPageCount - 1];
        return true;
    };
}

// ---------------------------------------------------------------------------

WindowUiServices::WindowUiServices(MainForm &window, TextRegistry &texts)
    : m_window(window)
    , m_texts(texts)
{
}

void WindowUiServices::showMessage(setup::MessageIcon icon, const QString &text)
{
    switch (icon) {
    case setup::MessageIcon::Error:
        m_window.ShowMessage(MessageKind::Error, text);
        return;
    case setup::MessageIcon::Warning:
        m_window.ShowMessage(MessageKind::Warning, text);
        return;
    // Plain and Information both show as an Information message, because the window has no
    // separate plain kind.
    case setup::MessageIcon::Plain:
    case setup::MessageIcon::Information:
        m_window.ShowMessage(MessageKind::Information, text);
        return;
    }
}

bool WindowUiServices::ask(const QString &question)
{
    // No is the default button, so pressing Enter without choosing gives false; the window's title
    // heads the box.
    return QMessageBox::question(
               &m_window, m_window.windowTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

Status WindowUiServices::openFolder(const QString &path)
{
    // SECURITY: the stored text goes to the desktop's opener as a file URL of
    // an existing folder, never through a shell.
    const QFileInfo folder(path);
    // A blank or whitespace-only path, a missing path, or a path to a file all give NotFound
    // before the desktop opener is tried.
    if (path.trimmed().isEmpty() || !folder.isDir())
        return makeError(
            ErrorCode::NotFound, QStringLiteral("Open Folder error. Folder: %1 Error: no such folder").arg(path));
    // The absolute path is used so that a relative stored path does not depend on the process's
    // working directory.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder.absoluteFilePath())))
        return makeError(ErrorCode::Io,
            QStringLiteral("Open Folder error. Folder: %1 Error: no file manager could open it").arg(path));
    return {};
}

// The context goes straight to the window, which keeps it for its help action.
void WindowUiServices::setHelpContext(int context) { m_window.setHelpContextId(context); }

QString WindowUiServices::text(QStringView name, const QString &english) const
{
    const QString key = name.toString();
    // For example, text(u"ScriptAddCodeHere", english) gives `english` unchanged when the registry
    // has no such key.
    return m_texts.contains(key) ? m_texts.Text(key) : english;
}

// The language file is read again on every call, so a dialog always gets the window's current
// language.
void WindowUiServices::translate(QWidget &dialog)
{
    const QString path = m_window.LanguageFile();
    // An empty path means no language is chosen, and the dialog keeps its built-in English.
    if (path.isEmpty())
        return;
    const Result<LanguageFile> file = loadLanguageFile(path);
    // An unreadable file is ignored and leaves the dialog untranslated.
    if (!file.ok())
        return;
    FormTranslator(&dialog).Translate(&file.value());
}

QString WindowUiServices::languageFile() const { return m_window.LanguageFile(); }

QWidget *WindowUiServices::dialogParent() const { return &m_window; }

// ---------------------------------------------------------------------------

SetupPagesBinding::SetupPagesBinding(MainForm &window, TextRegistry &texts, ini::IniFile &settings,
    std::function<engine::Rule *()> currentRule, std::function<bool()> startupDone,
    std::function<void(const Status &)> writeFailed)
    : m_ui(window, texts)
    , m_rules(std::move(currentRule), std::move(startupDone))
    , m_writer(settings, std::move(writeFailed))
    , m_window(window)
    , m_settings(settings)
{
    // The generic folder registrations run first, and the hooks made from this binding's own
    // members follow.
    registerSetupDialogs(m_dialogs);
    registerFtpBrowser(m_dialogs, settings, m_ui);
    // The folder is worked out from the settings file on each call and ends with '/', for example
    // "/home/u/.config/app/" for "/home/u/.config/app/app.ini".
    registerAppDialogHooks(
        m_dialogs, m_ui, [&settings] { return QFileInfo(settings.fileName()).absolutePath() + QLatin1Char('/'); },
        [this] { return m_rules.currentRule(); });
    // The scan dialogs write through m_writer, so their changes go through the same writer that
    // the destructor flushes.
    registerScanDialogs(m_dialogs, m_writer, m_ui, settings);
    // The rule dialog buttons are wired on the window itself, and they share the writer and rule
    // context with the pages.
    connectRuleDialogButtons(window, m_writer, m_rules, makeScanDialogHost(m_writer, m_ui, settings));
    setup::SetupPageFactories factories;
    fillSetupPageFactories(factories);
    // SetupServices holds references to members declared before m_pages, so they exist before the
    // pages and are destroyed after them. The script lambda reads m_scripts on each call, so an
    // attachHost made later still takes effect.
    m_pages = std::make_unique<setup::SetupPages>(
        setup::SetupServices { m_rules, m_writer, m_ui, m_dialogs, [this] { return m_scripts; } }, factories,
        window.setupPanel(false), window.setupPanel(true));

    // The pages follow the window's language, now and at every switch.
    for (setup::SetupPage *page : { m_pages->sourcePage(), m_pages->destinationPage() }) {
        // A page that SetupPages did not make (null), or one without a widget, gets no translator.
        if (QWidget *widget = page ? page->pageWidget() : nullptr)
            m_translators.push_back(std::make_unique<FormTranslator>(widget));
    }
    // The same lambda serves the start-up language and every later switch.
    const auto translate = [this](const QString &path) {
        if (path.isEmpty())
            return;
        // An unreadable file leaves the texts as they are, as the window does.
        const Result<LanguageFile> file = loadLanguageFile(path);
        if (!file.ok())
            return;
        for (const auto &translator : m_translators)
            translator->Translate(&file.value());
    };
    // The pages open in the language already chosen, not only after the first switch.
    translate(window.LanguageFile());
    // m_pages is the connection's context object, so the connection is dropped once the pages are
    // destroyed and the lambda never runs without them.
    QObject::connect(
        &window, &MainForm::languageChanged, m_pages.get(), [translate](int, const QString &path) { translate(path); });
}

// The pointer is only stored, and the script lambda given to SetupPages picks it up on its next
// call.
void SetupPagesBinding::attachHost(ini::ScriptStore &scripts) { m_scripts = &scripts; }

SetupPagesBinding::~SetupPagesBinding()
{
    // The pages go first so that they can no longer queue writes, and the writer then saves what
    // is pending while the settings file is still referenced. The flush's status is discarded
    // here.
    m_pages.reset();
    (void)m_writer.flush();
}

} // namespace travesko::desktop
