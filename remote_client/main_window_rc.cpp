/*
 * Main window of the remote client: a host list and options page on the left, and one host window
 * per configured host in an MDI area. Settings live in an ini file named after the program in the
 * settings folder, and each change is written at once through stored(), which reports failures in
 * the status bar. Host windows are created once, on the first show or when the program starts in
 * the tray. After that a status timer polls every session's connection to update the host list
 * images. The host list's current row sets m_selectedHost, the target of setup, connect,
 * disconnect and renaming.
 */
#include "remote_client/main_window_rc.h"

#include "common/logs/debug_trace.h"
#include "common/system/autostart.h"
#include "platform/ini/ini_file.h"
#include "remote_client/connection_setup_dialog.h"
#include "remote_client/host_window.h"
#include "remote_client/rc_icons.h"
#include "remote_client/rc_language.h"
#include "shared_widgets/about_dialog.h"
#include "shared_widgets/form_translator.h"
#include "shared_widgets/help_pages.h"
#include "ui_main_window_rc.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>

namespace travesko::rc {

namespace {

// Host windows live as long as the main window: the close button does nothing.
class HostSubWindow : public QMdiSubWindow {
public:
    using QMdiSubWindow::QMdiSubWindow;

protected:
    // Ignoring the event keeps the sub window alive; the main window's destructor deletes it.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

// The row string kept under Qt::UserRole is the stored value; text and icon are derived from it,
// and statusTick and shortNameChanged read and edit this string, not the shown text.
void setRow(QListWidgetItem *item, const QString &row)
{
    item->setData(Qt::UserRole, row);
    item->setText(RowText(row));
    item->setIcon(hostImage(RowImage(row)));
}

// A missing item gives an empty row, so callers on an out-of-range row get "" instead of a null
// dereference.
QString Row(const QListWidgetItem *item) { return item ? item->data(Qt::UserRole).toString() : QString(); }

} // namespace

// m_ini is built from m_env in the initializer list, so m_env must be declared before m_ini in the
// class for the path to be valid.
MainWindowRC::MainWindowRC(ClientEnvironment environment, QWidget *parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::MainWindowRC>())
    , m_env(std::move(environment))
    , m_ini(std::make_unique<ini::IniFile>(m_env.SettingsDir + m_env.BaseName + QStringLiteral(".ini")))
{
    m_ui->setupUi(this);
    // The texts are registered before loadGlobalSettings, whose chooseLanguage applies a language
    // file to m_texts.
    registerRemoteClientTexts(m_texts);
    // Empty folder lists from the environment fall back to the folders derived from the program's
    // directory.
    if (m_env.LanguageFolders.isEmpty())
        m_env.LanguageFolders = desktop::languageFolders(m_env.ExeDir);
    if (m_env.HelpFolders.isEmpty())
        m_env.HelpFolders = desktop::helpFolders(m_env.ExeDir);
    // The caption starts with a blank; loadGlobalSettings compares it trimmed against the stored
    // Version.
    setWindowTitle(u' ' + m_env.BaseName + QStringLiteral(" v") + m_env.VersionText);
    setWindowIcon(applicationImage());
    m_ui->SplitterLeft->setStretchFactor(1, 1);
    // Sized here with the English texts, and again after every language change.
    fitHostPage();
    m_ui->sttsbarRC->setSizeGripEnabled(false);

    connect(m_ui->actCascade, &QAction::triggered, m_ui->mdiArea, &QMdiArea::cascadeSubWindows);
    connect(m_ui->actTileVertically, &QAction::triggered, this, &MainWindowRC::tileVertically);
    connect(m_ui->actTileHorizontally, &QAction::triggered, this, &MainWindowRC::tileHorizontally);
    connect(m_ui->actHelpF1, &QAction::triggered, this, &MainWindowRC::help);
    connect(m_ui->actLegend, &QAction::triggered, this, &MainWindowRC::legend);
    connect(m_ui->actAbout, &QAction::triggered, this, &MainWindowRC::aboutClient);
    connect(m_ui->btnConnectionSetup, &QPushButton::clicked, this, &MainWindowRC::connectionSetup);
    // With an empty list the row is -1, and selectedWindow then returns null, so the host actions
    // do nothing.
    connect(m_ui->lstbxRemoteHost, &QListWidget::currentRowChanged, this, [this](int row) {
        m_selectedHost = row;
        showSelectedHost(row);
    });
    // Connect and Disconnect: the Host menu, the tool bar, their keys and
    // the host list's own menu all run the same two actions.
    connect(m_ui->actConnect, &QAction::triggered, this, &MainWindowRC::connectSelected);
    connect(m_ui->actDisconnect, &QAction::triggered, this, &MainWindowRC::disconnectSelected);
    connect(m_ui->actConnectionSetup, &QAction::triggered, this, &MainWindowRC::connectionSetup);
    m_ui->actConnect->setIcon(hostImage(3));
    m_ui->actDisconnect->setIcon(hostImage(0));
    m_ui->windowToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_hostMenu = new QMenu(this);
    m_hostMenu->setObjectName(QStringLiteral("pmnRemoteHost"));
    m_hostMenu->addActions({ m_ui->actConnect, m_ui->actDisconnect });
    connect(m_ui->lstbxRemoteHost, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // The menu opens only when a host is selected, so Connect and Disconnect always have a
        // target.
        if (selectedWindow())
            m_hostMenu->popup(m_ui->lstbxRemoteHost->viewport()->mapToGlobal(at));
    });
    connect(m_ui->edtHostShortname, &QLineEdit::textChanged, this, &MainWindowRC::shortNameChanged);
    connect(m_ui->edtHosts, &QSpinBox::valueChanged, this, &MainWindowRC::hostsChanged);
    connect(m_ui->PgCtrlRemoteHost, &QTabWidget::currentChanged, this, [this](int index) {
        // Restoring the tab during construction also emits this signal; the guard stops that from
        // writing the value that was just read.
        if (m_startupDone)
            stored(m_ini->writeInteger(kOptions, QStringLiteral("ThreadTabIndex"), index));
    });
    // The page's width after the move is stored, and loadGlobalSettings restores it as SplitWidth.
    connect(m_ui->SplitterLeft, &QSplitter::splitterMoved, this, [this] {
        stored(m_ini->writeInteger(kOptions, QStringLiteral("SplitWidth"), m_ui->PgCtrlRemoteHost->width()));
    });
    connect(m_ui->cbxRunAtStartup, &QCheckBox::clicked, this, &MainWindowRC::runAtStartupClicked);
    connect(m_ui->cbxRunInSystemTray, &QCheckBox::clicked, this, &MainWindowRC::trayClicked);
    connect(m_ui->cmbxLanguage, &QComboBox::activated, this, &MainWindowRC::chooseLanguage);
    // "Advanced Options" has no action.

    m_tray = new QSystemTrayIcon(applicationImage(), this);
    auto *trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("pmnTravesko"));
    const auto named = [](QAction *action, const char *name) { action->setObjectName(QLatin1String(name)); };
    named(trayMenu->addAction(QStringLiteral("About"), this, &MainWindowRC::aboutClient), "About1");
    named(trayMenu->addAction(QStringLiteral("Exit"), this, &MainWindowRC::exitProgram), "EXIT1");
    named(trayMenu->addAction(QStringLiteral("Show"), this, &MainWindowRC::restoreFromTray), "SHOW1");
    m_tray->setContextMenu(trayMenu);
    // The host legend, made once so that its texts are translated with the
    // window. Its entries stay enabled: a disabled entry is drawn grey, and
    // the colours are what a legend explains; choosing one only closes it.
    m_legend = new QMenu(this);
    m_legend->setObjectName(QStringLiteral("pmnLegend"));
    named(m_legend->addSection(QStringLiteral("Icon Legend:")), "mniLegendRC");
    named(m_legend->addAction(hostImage(0), QStringLiteral("Host Disconnected")), "mniHostDisconnected");
    named(m_legend->addAction(hostImage(3), QStringLiteral("Host Connected")), "mniHostConnected");
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            restoreFromTray();
    });

    // The texts as built are the English ones every translation starts from.
    desktop::keepLanguageFileCaptions(*m_ui->cmbxLanguage);
    // Must exist before loadGlobalSettings, because chooseLanguage calls Translate on it.
    m_translator = std::make_unique<desktop::FormTranslator>(this);
    loadGlobalSettings();
    m_tray->setToolTip(m_env.BaseName + QStringLiteral(" v") + m_env.VersionText);
    // closeEvent and changeEvent decide between hiding and closing from this visibility, so the
    // tray only counts when MinTray is set and a tray exists.
    m_tray->setVisible(m_options.MinTray && QSystemTrayIcon::isSystemTrayAvailable());

    // Runs from startup; statusTick loops over m_hosts, which stays empty until the host windows
    // are created.
    m_status.setInterval(m_env.StatusIntervalMs);
    connect(&m_status, &QTimer::timeout, this, &MainWindowRC::statusTick);
    m_status.start();
    placeOnScreen();
    // Set last: from here on, tab changes are stored and a change to the host count shows the
    // restart notice.
    m_startupDone = true;
}

void MainWindowRC::placeOnScreen()
{
    // Left alone the window manager puts a new window at the screen's
    // top-left corner: start roomy enough for a host's rule list beside its
    // log, bounded by the screen and centred on it.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The size is at least the layout's minimum and at most 90% of the available area; for a
    // 1920x1040 area the cap is 1728x936.
    const QSize wanted = kFirstWindowSize.expandedTo(minimumSizeHint())
                             .boundedTo(QSize(available.width() * 9 / 10, available.height() * 9 / 10));
    QRect geometry(QPoint(0, 0), wanted);
    geometry.moveCenter(available.center());
    setGeometry(geometry);
}

MainWindowRC::~MainWindowRC()
{
    // Stopped first so that statusTick cannot run on host windows that are being deleted.
    m_status.stop();
    // The host windows disconnect as they go, before the settings they use.
    for (QMdiSubWindow *window : m_subWindows)
        delete window;
}

QString MainWindowRC::settingsFileName() const { return m_ini->fileName(); }

void MainWindowRC::stored(const travesko::Status &status)
{
    if (!status.ok() && m_ui)
        m_ui->sttsbarRC->showMessage(QStringLiteral(" Settings not saved: ") + status.error().message);
}

void MainWindowRC::loadGlobalSettings()
{
    m_options = loadClientOptions(*m_ini);
    // Traced only when a host's "Output Debug" asks for traces.
    bool traces = false;
    // Reads each host's settings from the ini file and stops at the first one that asks for
    // traces.
    for (int id = 0; id < m_options.Qty && !traces; ++id)
        traces = loadHostSettings(*m_ini, id).traces();
    debugTrace(traces, m_env.BaseName + QStringLiteral(", Load Global Settings from ") + m_ini->fileName());
    // Written only while the flag is false, so this happens once per ini file.
    if (!m_options.UnicodeIniFile)
        stored(m_ini->WriteBool(kOptions, QStringLiteral("UnicodeIniFile"), true));
    // A stored value outside the list takes English, the default.
    chooseLanguage(m_options.Language == 0 || m_options.Language == 1 ? m_options.Language : 1);
    m_ui->PgCtrlRemoteHost->resize(m_options.SplitWidth, m_ui->PgCtrlRemoteHost->height());
    m_ui->SplitterLeft->setSizes({ m_options.SplitWidth, 800 });
    m_ui->cbxRunAtStartup->setChecked(m_options.RunAtStartup);
    // The autostart entry is registered again on every start while the option is on.
    if (m_options.RunAtStartup)
        runAtStartupClicked(true);
    m_ui->cbxRunInSystemTray->setChecked(m_options.MinTray);
    {
        // Blocked so that restoring the stored count does not run hostsChanged and write Qty back.
        const QSignalBlocker block(m_ui->edtHosts);
        m_ui->edtHosts->setValue(m_options.Qty);
    }
    // Only the two tabs 0 and 1 exist; any other stored index is clamped into that range.
    m_ui->PgCtrlRemoteHost->setCurrentIndex(std::clamp(m_options.ThreadTabIndex, 0, 1));
    // The caption and the machine are stamped only when they changed.
    const QString caption = windowTitle();
    // For example, after a version change the trimmed caption no longer matches Version, so both
    // keys are rewritten.
    if (caption.trimmed() != m_options.Version || m_env.HostName != m_options.Hostname) {
        stored(m_ini->WriteString(kOptions, QStringLiteral("Version"), caption));
        stored(m_ini->WriteString(kOptions, QStringLiteral("Hostname"), m_env.HostName));
    }
}

void MainWindowRC::createHostWindows()
{
    // Both main's tray path and every showEvent call this, so the guard keeps it to one run.
    if (m_created)
        return;
    m_created = true;
    // The count is read once here; a later change in the spin box only writes Qty and takes effect
    // on the next start.
    for (int id = 0; id < m_options.Qty; ++id) {
        // Created without a parent; setWidget makes the sub window its owner.
        auto *host = new HostWindow(id);
        host->loadSettings(loadHostSettings(*m_ini, id));
        auto *sub = new HostSubWindow;
        sub->setWidget(host);
        // Together with the ignored closeEvent, this keeps host windows from being destroyed while
        // the program runs.
        sub->setAttribute(Qt::WA_DeleteOnClose, false);
        sub->setWindowIcon(applicationImage());
        m_ui->mdiArea->addSubWindow(sub);
        sub->show();
        connect(host, &HostWindow::aboutRequested, this,
            [this](const QString &version) { about(QString(), QStringLiteral("v") + version); });
        m_hosts.push_back(host);
        m_subWindows.push_back(sub);
        auto *item = new QListWidgetItem(m_ui->lstbxRemoteHost);
        // Every host starts with image 0, which the legend calls "Host Disconnected"; statusTick
        // changes it.
        setRow(item, host->Session().Settings().DisplayName + QStringLiteral(";0"));
        // Hosts set to connect on start begin their reconnect attempts here.
        if (host->Session().Settings().Connect)
            host->Session().startReconnect(500);
    }
    // With no hosts, m_selectedHost stays 0 but selectedWindow returns null and showSelectedHost
    // returns at once.
    m_selectedHost = 0;
    m_ui->lstbxRemoteHost->setCurrentRow(0);
    showSelectedHost(0);
    tileHorizontally();
    // Each host is refreshed once before its timer starts, so its widgets fill without waiting a
    // period.
    startRefresh(true);
}

HostWindow *MainWindowRC::selectedWindow() const
{
    // Rejects -1 and any row beyond the host count.
    if (m_selectedHost < 0 || m_selectedHost >= int(m_hosts.size()))
        return nullptr;
    return m_hosts[std::size_t(m_selectedHost)];
}

void MainWindowRC::showSelectedHost(int row)
{
    if (row < 0 || row >= int(m_hosts.size()))
        return;
    // The name edit gets the row's text; when that matches the stored name, shortNameChanged
    // writes nothing.
    const QString text = RowText(Row(m_ui->lstbxRemoteHost->item(row)));
    m_ui->edtHostShortname->setText(text);
    // The default names start with a blank (" Travesko No 0"); inside the
    // quotes it reads as a stray one. Filled in one pass, so a "%2" in a name
    // stays as it is.
    m_ui->sttsbarRC->showMessage(m_texts.Text(QStringLiteral("SelectedHostStatus"))
                                     .arg(text.trimmed(), QString::number(m_hosts[std::size_t(row)]->Session().id())));
    // Host list rows, m_hosts and m_subWindows share one index.
    m_ui->mdiArea->setActiveSubWindow(m_subWindows[std::size_t(row)]);
}

void MainWindowRC::shortNameChanged(const QString &typed)
{
    QString text = typed;
    // ';' separates the name from the image number in the row, so it cannot appear in a name.
    // Typing "A;B" sets "A,B", and that call saves it.
    text.replace(u';', u',');
    if (text.size() > 100)
        text.truncate(100);
    if (text != typed) {
        m_ui->edtHostShortname->setText(text); // runs this handler again
        return;
    }
    HostWindow *host = selectedWindow();
    // An unchanged name writes nothing, so merely selecting a host does not touch the ini file.
    if (!host || host->Session().Settings().DisplayName == text)
        return;
    host->Session().Settings().DisplayName = text;
    QListWidgetItem *item = m_ui->lstbxRemoteHost->item(m_selectedHost);
    const QString row = Row(item);
    const qsizetype semicolon = row.indexOf(u';');
    // The image part is kept: with the row "Lab;3", typing "Lab2" gives "Lab2;3".
    setRow(item, text + u';' + (semicolon < 0 ? QString() : row.mid(semicolon + 1)));
    host->setWindowTitle(text);
    m_subWindows[std::size_t(m_selectedHost)]->setWindowTitle(text);
    saveDisplayName(*m_ini, host->Session().id(), text);
}

void MainWindowRC::hostsChanged(int value)
{
    // Shown once per run, and only for changes made after startup.
    if (m_startupDone && !m_restartNoticeShown) {
        m_restartNoticeShown = true;
        notice(m_texts.Text(QStringLiteral("RestartNeeded")), false);
    }
    stored(m_ini->writeInteger(kOptions, QStringLiteral("Qty"), value));
}

void MainWindowRC::statusTick()
{
    for (std::size_t i = 0; i < m_hosts.size(); ++i) {
        HostSession &session = m_hosts[i]->Session();
        // The session's tick reports whether it is connected; the row's image follows it.
        const bool connected = session.statusTick();
        QListWidgetItem *item = m_ui->lstbxRemoteHost->item(int(i));
        const QString row = Row(item);
        const qsizetype semicolon = row.indexOf(u';');
        // For example "Lab;0" becomes "Lab;3" when the host is connected. The item is rewritten
        // only when the row changed.
        const QString newRow = (semicolon < 0 ? QString() : row.left(semicolon + 1))
            + (connected ? QStringLiteral("3") : QStringLiteral("0"));
        if (newRow != row)
            setRow(item, newRow);
    }
}

void MainWindowRC::connectionSetup()
{
    HostWindow *host = selectedWindow();
    if (!host)
        return;
    HostSession &session = host->Session();
    // The flag marks the session as being set up while the dialog is open. The reconnect timer is
    // stopped and is not restarted here.
    session.ConnectionSetupRCC = true;
    session.reconnectTimer().stop();
    ConnectionSetupDialog dialog(session.Settings(), this, m_language ? &*m_language : nullptr);
    // The inputs can be edited only while the host is disconnected.
    dialog.enableSetup(!session.Connected());
    dialog.exec();
    if (dialog.saveConnectionSetup()) {
        // A live connection is not touched; the next attempt uses the values.
        session.Settings() = dialog.Values(session.Settings());
        // The saved values go into the ini file as well as the session.
        saveConnectionSetup(*m_ini, session.id(), session.Settings());
    }
    session.ConnectionSetupRCC = false;
}

void MainWindowRC::chooseLanguage(int index)
{
    QComboBox *languages = m_ui->cmbxLanguage;
    // An index outside the combo box is ignored, with nothing stored.
    if (index < 0 || index >= languages->count())
        return;
    {
        const QSignalBlocker quiet(languages);
        languages->setCurrentIndex(index);
    }
    // Written before the file is loaded, so the choice is stored even when loading fails and the
    // shown language stays as it was.
    stored(m_ini->writeInteger(kOptions, QStringLiteral("Language"), index));
    const QString caption = desktop::languageFileCaption(*languages, index);
    const QString path = desktop::findLanguageFile(caption, m_env.LanguageFolders);
    // The message names the path the file was expected at in the first language folder.
    if (path.isEmpty()) {
        // The language stays as it was.
        notice(QStringLiteral("Language File ")
                + QDir(m_env.LanguageFolders.value(0)).filePath(caption + QStringLiteral(".xml"))
                + QStringLiteral(" not available"),
            true);
        return;
    }
    Result<desktop::LanguageFile> file = desktop::loadLanguageFile(path);
    if (!file) {
        notice(file.error().message, true);
        return;
    }
    // Replaced only after a successful load, so a failure keeps the previous translation.
    m_language = std::move(file.value());
    desktop::applyLanguageTexts(*m_language, m_texts);
    // The window keeps its caption (the translator leaves the title alone);
    // host windows are not translated, dialogs when they are opened.
    m_translator->Translate(&*m_language);
    fitHostPage();
}

void MainWindowRC::fitHostPage()
{
    // The host page is never narrower than its texts need (in the language
    // shown), nor than the splitter's 140 pixels: a check box cut off in
    // the middle of its caption says nothing.
    QTabWidget *page = m_ui->PgCtrlRemoteHost;
    page->setMinimumWidth(std::max(kMinHostPageWidth, page->minimumSizeHint().width()));
}

void MainWindowRC::runAtStartupClicked(bool on)
{
    // A failed registration turns the check box red; the option is stored either way.
    const bool ok = setRunAtStartup(m_env.BaseName, QCoreApplication::applicationFilePath(), on ? 1 : 0);
    m_ui->cbxRunAtStartup->setStyleSheet(ok ? QString() : QStringLiteral("color: red"));
    stored(m_ini->WriteBool(kOptions, QStringLiteral("RunAtStartup"), on));
}

void MainWindowRC::trayClicked(bool on)
{
    m_tray->setVisible(on && QSystemTrayIcon::isSystemTrayAvailable());
    stored(m_ini->WriteBool(kOptions, QStringLiteral("MinTray"), on));
}

void MainWindowRC::aboutClient()
{
    // The client's own version, as the desktop's About shows its own (the
    // name of the library it was once read from is no version).
    about(m_env.BaseName, QStringLiteral("RemoteClient v") + m_env.VersionText);
}

void MainWindowRC::about(const QString &title, const QString &versionLabel)
{
    // The desktop program's About window, in the client's language, with
    // the client's help page behind its link.
    desktop::AboutDialog dialog(desktop::helpPageFor(kHelpContext, m_env.HelpFolders), m_env.OpenUrl, this);
    if (m_language)
        desktop::FormTranslator(&dialog).Translate(&*m_language);
    if (!title.isEmpty())
        dialog.setTitle(title);
    dialog.setVersion(versionLabel);
    dialog.exec();
}

void MainWindowRC::help()
{
    // The desktop program's help pages (beside the program, or in the
    // installed data folder), opened as the desktop opens them.
    const QUrl page = desktop::helpPageFor(kHelpContext, m_env.HelpFolders);
    if (page.isEmpty()) {
        notice(QStringLiteral("No help pages were found; they are looked for in ")
                + m_env.HelpFolders.join(QStringLiteral(", ")),
            false);
        return;
    }
    // An OpenUrl set in the environment is used instead of the system's URL handler.
    const bool opened = m_env.OpenUrl ? m_env.OpenUrl(page) : QDesktopServices::openUrl(page);
    if (!opened)
        notice(desktop::helpNotOpenedText(page.toLocalFile()), false);
}

void MainWindowRC::legend() { m_legend->popup(QCursor::pos()); }

void MainWindowRC::connectSelected()
{
    if (HostWindow *host = selectedWindow())
        host->Session().tcpClientConnect();
}

void MainWindowRC::disconnectSelected()
{
    if (HostWindow *host = selectedWindow())
        host->Session().DisconnectOnUserReq = host->Session().tcpClientDisconnect();
}

void MainWindowRC::exitProgram()
{
    m_ui->sttsbarRC->showMessage(QStringLiteral(" Terminating Application, Please Wait.."));
    // Ending the event loop makes app.exec() in main return, and the window is destroyed after
    // that.
    QCoreApplication::quit();
}

void MainWindowRC::notice(const QString &text, bool error)
{
    m_ui->sttsbarRC->showMessage(u' ' + text);
    // Without interactive notices, only the status bar shows the text.
    if (!m_env.InteractiveNotices)
        return;
    if (error)
        QMessageBox::critical(this, windowTitle().trimmed(), text);
    else
        QMessageBox::information(this, windowTitle().trimmed(), text);
}

void MainWindowRC::tileVertically()
{
    // Side by side, each the full height.
    const auto windows = m_ui->mdiArea->subWindowList();
    if (windows.isEmpty())
        return;
    const QRect area = m_ui->mdiArea->viewport()->rect();
    // Integer division: 900 pixels for 7 windows gives 128 each, and the remaining 4 pixels stay
    // empty.
    const int width = area.width() / int(windows.size());
    for (int i = 0; i < windows.size(); ++i) {
        windows[i]->showNormal();
        windows[i]->setGeometry(i * width, 0, width, area.height());
    }
}

void MainWindowRC::tileHorizontally()
{
    // One above the other, each the full width.
    const auto windows = m_ui->mdiArea->subWindowList();
    if (windows.isEmpty())
        return;
    const QRect area = m_ui->mdiArea->viewport()->rect();
    // The same split by height, for example 600 pixels for 4 windows gives 150 each.
    const int height = area.height() / int(windows.size());
    for (int i = 0; i < windows.size(); ++i) {
        windows[i]->showNormal();
        windows[i]->setGeometry(0, i * height, area.width(), height);
    }
}

void MainWindowRC::startRefresh(bool on)
{
    for (HostWindow *host : m_hosts) {
        // Refreshed at once, so a restored window shows current data before its first timer tick.
        if (on) {
            host->refresh();
            host->refreshTimer().start();
        } else {
            host->refreshTimer().stop();
        }
    }
}

void MainWindowRC::restoreFromTray()
{
    show();
    // Clears only the minimised flag, so maximised or full-screen states are kept.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void MainWindowRC::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    createHostWindows();
    // Only for the program's own show(); queued so that the tiling uses the MDI area's laid-out
    // size.
    if (!event->spontaneous())
        QMetaObject::invokeMethod(
            this, [this] { tileHorizontally(); }, Qt::QueuedConnection);
}

void MainWindowRC::closeEvent(QCloseEvent *event)
{
    // With a visible tray icon, closing hides the window and the program keeps running.
    if (m_tray->isVisible()) {
        hide(); // to the tray
        event->ignore();
        return;
    }
    m_ui->sttsbarRC->showMessage(QStringLiteral(" Terminating Application, Please Wait.."));
    event->accept();
}

void MainWindowRC::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange)
        return;
    // A minimised window stops every host's refresh timer, and restoring the window starts them
    // again.
    const bool minimised = windowState() & Qt::WindowMinimized;
    startRefresh(!minimised);
    // Hiding is queued until after the state change has been handled.
    if (minimised && m_tray->isVisible())
        QMetaObject::invokeMethod(
            this, [this] { hide(); }, Qt::QueuedConnection);
}

} // namespace travesko::rc
