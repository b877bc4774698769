#include "desktop/setup_wiring.h"

#include "desktop/dialogs_scan/scan_dialog_hooks.h"
#include "desktop/form_translator.h"
#include "desktop/main_form.h"
#include "desktop/translations.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace travesko::desktop {

void registerSetupDialogs(setup::SetupDialogs &dialogs)
{
    // One line per dialog folder: registerXxxDialogs(dialogs);
    (void)dialogs;
}

void fillSetupPageFactories(setup::SetupPageFactories &factories)
{
    // factories.destination = &makeDestinationPage;
    // factories.ftpOptions = &makeFtpOptions;
    (void)factories;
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
    case setup::MessageIcon::Plain:
    case setup::MessageIcon::Information:
        m_window.ShowMessage(MessageKind::Information, text);
        return;
    }
}

bool WindowUiServices::ask(const QString &question)
{
    return QMessageBox::question(
               &m_window, m_window.windowTitle(), question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

Status WindowUiServices::openFolder(const QString &path)
{
    // SECURITY: the stored text goes to the desktop's opener as a file URL of
    // an existing folder, never through a shell.
    const QFileInfo folder(path);
    if (path.trimmed().isEmpty() || !folder.isDir())
        return makeError(
            ErrorCode::NotFound, QStringLiteral("Open Folder error. Folder: %1 Error: no such folder").arg(path));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder.absoluteFilePath())))
        return makeError(ErrorCode::Io,
            QStringLiteral("Open Folder error. Folder: %1 Error: no file manager could open it").arg(path));
    return {};
}

void WindowUiServices::setHelpContext(int context) { m_window.SetHelpContextId(context); }

QString WindowUiServices::text(QStringView name, const QString &english) const
{
    const QString key = name.toString();
    return m_texts.Contains(key) ? m_texts.Text(key) : english;
}

void WindowUiServices::translate(QWidget &dialog)
{
    const QString path = m_window.LanguageFile();
    if (path.isEmpty())
        return;
    const Result<LanguageFile> file = LoadLanguageFile(path);
    if (!file.ok())
        return;
    FormTranslator(&dialog).Translate(&file.value());
}

QWidget *WindowUiServices::dialogParent() const { return &m_window; }

// ---------------------------------------------------------------------------

SetupPagesBinding::SetupPagesBinding(MainForm &window, TextRegistry &texts, ini::IniFile &settings,
    std::function<engine::Rule *()> currentRule, std::function<bool()> startupDone,
    std::function<void(const Status &)> writeFailed)
    : m_ui(window, texts)
    , m_rules(std::move(currentRule), std::move(startupDone))
    , m_writer(settings, std::move(writeFailed))
{
    registerSetupDialogs(m_dialogs);
    registerScanDialogs(m_dialogs, m_writer, m_ui, settings);
    setup::SetupPageFactories factories;
    fillSetupPageFactories(factories);
    m_pages = std::make_unique<setup::SetupPages>(setup::SetupServices { m_rules, m_writer, m_ui, m_dialogs },
        factories, window.SetupPanel(false), window.SetupPanel(true));
}

SetupPagesBinding::~SetupPagesBinding()
{
    m_pages.reset();
    (void)m_writer.flush();
}

} // namespace travesko::desktop
