/*
 * A Qt widget for browsing an FTP server: it lists the remote folder, changes into folders,
 * downloads, uploads, deletes, renames and creates folders, and shows a log window and two
 * progress bars. Server commands go through runJob, which posts the job to a context object on a
 * worker thread and posts the completion back to the panel. m_busy lets only one job run at a
 * time, and m_generation drops completions that belong to a session closed since the job started.
 * Most commands go through runThenList, which fetches a fresh listing on the worker for
 * showListing to display. A cancel sets m_stop; afterJob then reopens the session at the same
 * folder or offers to reconnect.
 */
#include "ftp_browser/browser_panel.h"

#include "platform/net/known_certificates.h"
#include "ui_browser_panel.h"

#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QToolBar>
#include <QUrl>

#include <thread>

namespace travesko::ftpbrowser {

namespace {

// Wraps a file name in double quotes for the download log line.
QString quoted(const QString &text) { return u'"' + text + u'"'; }

// A name from the server as the preset of a save dialog: its last segment,
// with no separator of either kind left in it.
QString safePreset(const QString &remoteName)
{
    // Keeps only the part after the last slash or backslash: "a/b\\c.txt" becomes "b\\c.txt" after
    // the first section and "c.txt" after the second.
    QString name = remoteName.section(u'/', -1).section(u'\\', -1);
    // Embedded NUL characters are stripped before the name reaches the save dialog.
    name.remove(QChar(0));
    // "." and ".." name folders rather than a file, so the dialog gets no preset for them.
    return name == u"." || name == u".." ? QString() : name;
}

// Limit on the log window's lines: setMaximumBlockCount in setUpForm makes QPlainTextEdit drop the
// oldest lines beyond it.
constexpr int kLogLines = 5000;

// A progress bar's value.
int percent(qint64 position, qint64 maximum) { return maximum > 0 ? static_cast<int>(position * 100 / maximum) : 0; }

} // namespace

FtpBrowserPanel::FtpBrowserPanel(QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::FtpBrowserPanel>())
    , m_logger(std::make_shared<Logger>())
    , m_connection(std::make_unique<FtpConnection>(m_logger))
{
    // The order matters: widgets exist before the views use them, the thread exists before
    // startWorker moves the context onto it, and the actions are built before the menu and toolbar
    // that show them. connectViews needs m_menu, and updateActions comes last so that it sees
    // everything built.
    setUpForm();
    setUpListViews();
    connectLogAndProgress();
    // The thread is parented to the panel, and the destructor quits it and waits for it before the
    // members it uses go away.
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("FtpBrowserWorker"));
    startWorker();
    buildActions();
    buildMenu();
    buildToolBar();
    connectViews();
    setUpPrompts();
    // Drops stay refused until setPrivileges grants uploading while no job runs.
    setAcceptDrops(false);
    retranslate();
    updateActions();
}

void FtpBrowserPanel::setUpForm()
{
    m_ui->setupUi(this);
    // The reconnect bar appears only through offerReconnect, and the progress row appears only
    // while setBusy marks a job running.
    m_ui->ReconnectBar->setVisible(false);
    buildTexts();
    m_ui->LogWindow->setMaximumBlockCount(kLogLines);
    m_ui->LogWindow->setMinimumHeight(1);
    // When the splitter grows or shrinks, the list gets three parts of the change and the log one
    // part.
    m_ui->LogSplitter->setStretchFactor(0, 3);
    m_ui->LogSplitter->setStretchFactor(1, 1);
    m_ui->ProgressRow->setVisible(false);
}

void FtpBrowserPanel::setUpListViews()
{
    // Renaming starts as the default privileges allow; setPrivileges updates it later.
    m_model = new FtpListModel(this);
    m_model->setRenameAllowed(m_privileges.testFlag(FtpPrivilege::AllowRename));
    m_ui->InternalListView->setModel(m_model);
    m_ui->InternalListView->setItemDelegateForColumn(
        FtpListModel::ColSize, new SizeColumnDelegate(m_ui->InternalListView));
    m_ui->IconListView->setModel(m_model);
    // Both views share one model and one selection model. selectedRows reads only the detail
    // view's selection, and this sharing makes it hold for the icon view too.
    m_ui->IconListView->setSelectionModel(m_ui->InternalListView->selectionModel());
    m_ui->InternalListView->header()->setSectionsClickable(true);
    m_ui->InternalListView->header()->setSortIndicatorShown(true);
    // Column 0 ascending is the starting indicator; sortByColumn keeps it in step with the model
    // afterwards.
    m_ui->InternalListView->header()->setSortIndicator(0, Qt::AscendingOrder);
    m_ui->CenterPanel->setCurrentWidget(m_ui->InternalListView);
    updateColumns();
    // Captions in another language may be longer: the widths follow them.
    connect(m_model, &QAbstractItemModel::headerDataChanged, this, [this] { updateColumns(); });
}

void FtpBrowserPanel::connectLogAndProgress()
{
    // Log lines and progress come from the worker thread too; the log window
    // and the progress bars belong to this one.
    m_logger->setSink([this](LogLevel level, const QString &text) {
        // With AutoConnection, a line logged on the window thread is appended at once, and one
        // logged on the worker is queued to the panel.
        QMetaObject::invokeMethod(
            this, [this, level, text] { logLine(level, text); }, Qt::AutoConnection);
    });
    // The progress indicators report from the worker while a transfer runs, so each value is
    // posted to the panel before a bar is touched.
    m_fileProgress.setOnShowProgress([this](qint64 position, qint64 maximum) {
        QMetaObject::invokeMethod(this, [this, position, maximum] { showFileProgress(position, maximum); });
    });
    m_filesProgress.setOnShowProgress([this](qint64 position, qint64 maximum) {
        QMetaObject::invokeMethod(this, [this, position, maximum] { showFilesProgress(position, maximum); });
    });
    ftp::TransferProgress progress;
    progress.begin = [this](qint64 expected) {
        // A size the server does not announce keeps the maximum set earlier, as openSelected does
        // from the listing's size.
        if (expected > 0)
            m_fileProgress.setMaximum(expected);
        m_fileProgress.start();
        // Logging position 0 at the start gives logProgress a first point to measure later changes
        // from.
        logProgress(m_fileProgress, 0);
    };
    progress.work = [this](qint64 done) {
        m_fileProgress.setCurrent(done);
        logProgress(m_fileProgress, done);
    };
    // Setting the current value to the maximum ends the bar at 100 whatever the last work call
    // reported.
    progress.end = [this] { m_fileProgress.setCurrent(m_fileProgress.maximum()); };
    m_connection->client().setProgress(progress);
}

void FtpBrowserPanel::showFileProgress(qint64 position, qint64 maximum)
{
    m_ui->FileProgressBar->setValue(percent(position, maximum));
    // Listeners get the raw position and maximum, not the percentage shown on the bar.
    emit fileProgress(position, maximum);
}

void FtpBrowserPanel::showFilesProgress(qint64 position, qint64 maximum)
{
    m_ui->FilesProgressBar->setValue(percent(position, maximum));
    emit filesProgress(position, maximum);
}

void FtpBrowserPanel::startWorker()
{
    // The context has no parent because Qt moves only parentless objects to another thread. It is
    // deleted on its own thread once the thread finishes.
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    // disconnectFromServer calls this again after quit and wait, so the same QThread restarts with
    // a fresh context.
    m_thread->start();
}

void FtpBrowserPanel::buildToolBar()
{
    // What is looked for first, each with its key in its tool tip.
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("ActionBar"));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toolBar->setIconSize(QSize(16, 16));
    // Few enough to fit the window's smallest width in any language; the
    // rest are in the list's menu.
    m_toolBar->addActions({ m_backAction, m_refreshAction });
    m_toolBar->addSeparator();
    m_toolBar->addActions({ m_uploadFilesAction, m_downloadAction });
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_reconnectAction);
    // Index 0 puts the toolbar above everything else in the panel's layout.
    m_ui->panelLayout->insertWidget(0, m_toolBar);
    // The reconnect bar's button triggers the same action as the toolbar, so both follow its
    // enabled state.
    connect(m_ui->btnReconnect, &QPushButton::clicked, m_reconnectAction, &QAction::trigger);
}

void FtpBrowserPanel::connectViews()
{
    auto *view = m_ui->InternalListView;
    connect(view->header(), &QHeaderView::sectionClicked, this, &FtpBrowserPanel::sortByColumn);
    // Both views get the same double-click, context menu, key filter and editor handling, so the
    // detail and icon modes behave alike.
    for (QAbstractItemView *v :
        { static_cast<QAbstractItemView *>(view), static_cast<QAbstractItemView *>(m_ui->IconListView) }) {
        // A double-click ignores the clicked index and acts on the shared selection through
        // openSelected.
        connect(v, &QAbstractItemView::doubleClicked, this, [this] {
            if (m_defaultAction->isEnabled())
                openSelected();
        });
        connect(v, &QWidget::customContextMenuRequested, this,
            [this, v](const QPoint &pos) { m_menu->popup(v->viewport()->mapToGlobal(pos)); });
        v->installEventFilter(this);
        // Closing an in-place editor clears m_editing, so eventFilter handles the list's keys
        // again.
        connect(v->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] { m_editing = false; });
    }
    // The selection model is shared, so this one connection covers both views.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateActions(); });
    connect(m_model, &FtpListModel::renameRequested, this, &FtpBrowserPanel::renameRemote);
    m_ui->URLEdit->installEventFilter(this);
    // An editable combo box passes its keys to its line edit, so both get the filter.
    m_ui->URLEdit->lineEdit()->installEventFilter(this);
    connect(m_ui->CancelButton, &QPushButton::clicked, this, &FtpBrowserPanel::cancel);
}

void FtpBrowserPanel::sortByColumn(int column)
{
    // Sorting is refused while a job runs because the model is about to receive a new listing.
    if (m_busy)
        return;
    // The model picks the direction, for example reversing it on a second click, and the header
    // indicator then copies the model's order.
    m_model->columnClick(column);
    m_ui->InternalListView->header()->setSortIndicator(
        column, m_model->descending(m_model->orderBy()) ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void FtpBrowserPanel::setUpPrompts()
{
    // Questions about local files, folders, text and the password all go through these function
    // members; these are the dialog-based defaults.
    m_prompts.getLocalFile = [this](const QString &remote) { return defaultGetLocalFile(remote); };
    m_prompts.chooseFolder
        = [this] { return QFileDialog::getExistingDirectory(this, text("txtChoose"), {}, QFileDialog::ShowDirsOnly); };
    m_prompts.chooseUploadFiles = [this] { return QFileDialog::getOpenFileNames(this, text("txtUploadFiles")); };
    m_prompts.chooseUploadFolder = [this] {
        return QFileDialog::getExistingDirectory(this, text("txtUploadFolder"), {}, QFileDialog::ShowDirsOnly);
    };
    m_prompts.askText = [this](const QString &caption, const QString &prompt) -> std::optional<QString> {
        bool ok = false;
        // The optional keeps Cancel apart from OK pressed on an empty field, which returns an
        // empty string.
        const QString text = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, {}, &ok);
        return ok ? std::optional<QString>(text) : std::nullopt;
    };
    m_prompts.askPassword = [this](const QString &host, const QString &user) -> std::optional<QString> {
        bool ok = false;
        // The dialog's title names the host and its prompt names the user; the typed text is
        // hidden by the Password echo mode.
        const QString typed = QInputDialog::getText(this, formatText(text("txtLoginTo"), { host }),
            formatText(text("txtPasswordFor"), { user }), QLineEdit::Password, {}, &ok);
        return ok ? std::optional<QString>(typed) : std::nullopt;
    };
}

FtpBrowserPanel::~FtpBrowserPanel()
{
    // m_closing stops runJob from starting anything new, and m_stop with cancel ends the command
    // that is running. Only then can quit and wait return promptly.
    m_closing = true;
    m_stop.store(true);
    m_connection->cancel();
    m_thread->quit();
    m_thread->wait();
    // The sink is cleared after the worker has stopped, so no later log line posts into a panel
    // being destroyed.
    m_logger->setSink({});
    // The session closes on the window thread only after the worker has stopped, so no job can
    // race it.
    m_connection->disconnect();
}

void FtpBrowserPanel::setSettings(const ftp::FtpSettings &settings)
{
    // connectToServer reads this copy and may add a password or a certificate store to it; the
    // client gets the settings at once as well.
    m_settings = settings;
    m_connection->client().setSettings(settings);
}

void FtpBrowserPanel::setPrivileges(FtpPrivileges privileges)
{
    m_privileges = privileges;
    m_model->setRenameAllowed(privileges.testFlag(FtpPrivilege::AllowRename));
    if (m_transferTypeMenu)
        m_transferTypeMenu->menuAction()->setVisible(privileges.testFlag(FtpPrivilege::SwitchTransferType));
    // This follows the same rule as setBusy: drops are accepted only while idle and only when
    // uploading is allowed.
    setAcceptDrops(!m_busy && privileges.testFlag(FtpPrivilege::AllowUpload));
    updateActions();
}

void FtpBrowserPanel::logLine(LogLevel level, const QString &text)
{
    // Every line is appended as plain text, whatever its level.
    Q_UNUSED(level);
    m_ui->LogWindow->appendPlainText(text);
}

QString FtpBrowserPanel::logText() const { return m_ui->LogWindow->toPlainText(); }

// The URL bar's items in order; showListing adds each folder shown to it once.
QStringList FtpBrowserPanel::history() const
{
    QStringList items;
    for (int i = 0; i < m_ui->URLEdit->count(); ++i)
        items.append(m_ui->URLEdit->itemText(i));
    return items;
}

void FtpBrowserPanel::showFtpError(const QString &text)
{
    m_logger->error(text);
    // The error is logged first and then shown by m_behaviour.
    m_behaviour.showError(this, text);
}

bool FtpBrowserPanel::runJob(std::function<void()> job, std::function<void()> done)
{
    // False means nothing was started: either a job is already running or the panel is closing.
    if (m_busy || m_closing)
        return false;
    // The stop flag is reset before each job, so a cancel of an earlier job does not stop this
    // one.
    m_stop.store(false);
    setBusy(true);
    const int generation = m_generation;
    // m_context lives on the worker thread, so the job runs there. The captured generation lets
    // finishJob tell whether a disconnect came in between.
    QMetaObject::invokeMethod(m_context, [this, generation, job = std::move(job), done = std::move(done)] {
        job();
        // Posted to this panel: dropped if the panel is gone by then.
        QMetaObject::invokeMethod(this, [this, generation, done] { finishJob(generation, done); });
    });
    return true;
}

void FtpBrowserPanel::finishJob(int generation, const std::function<void()> &done)
{
    // A job started at generation 3 whose completion arrives after disconnectFromServer raised it
    // to 4 is dropped, and its done never runs.
    if (generation != m_generation)
        return; // a disconnect came in between
    // Busy is cleared before done runs, so that done can start another job through runJob, as
    // refreshListing and reopenAfterCancel do.
    setBusy(false);
    if (done)
        done();
    afterJob();
}

void FtpBrowserPanel::afterJob()
{
    // A cancel (or a server that went away) closes the session; a cancel
    // comes back to where the operator was.
    const bool cancelled = m_stop.load();
    // m_connected records that the panel had a session, and the connection reports whether that
    // session still stands.
    if (m_connected && !m_connection->connected()) {
        if (cancelled) {
            reopenAfterCancel();
        } else {
            // Said where the operator looks, with the way back: the bar
            // above the list offers to connect again at the folder shown.
            m_logger->error(ftpText("Connection lost"));
            dropLostConnection(m_currentDir);
        }
        return;
    }
    updateActions();
    // done may already have started another job, and idle then waits until that one ends.
    if (!m_busy)
        emit idle();
}

void FtpBrowserPanel::reopenAfterCancel()
{
    const QString dir = m_currentDir;
    // Host and user fill the two placeholders of the log's connecting line.
    const QStringList account { m_settings.host, m_settings.user };
    // Folder and account are captured before the job runs; if the session is still closed
    // afterwards, the panel falls back to the reconnect offer.
    runJob([this, dir, account] { reopenOnWorker(dir, account); },
        [this, dir] {
            if (!m_connection->connected())
                dropLostConnection(dir);
        });
}

void FtpBrowserPanel::reopenOnWorker(const QString &dir, const QStringList &account)
{
    m_logger->info(formatText(ftpText("Connecting to %0:s as %1:s"), account));
    // A failed connect returns with nothing posted, and the done callback of reopenAfterCancel
    // deals with it.
    if (!m_connection->connect(dir))
        return;
    const ListingResult listing = fetchListing();
    // showListing touches widgets, so it is posted to the panel, and it arrives before the
    // finishJob posted after this job returns.
    QMetaObject::invokeMethod(this, [this, listing] { showListing(listing); });
}

void FtpBrowserPanel::dropLostConnection(const QString &dir)
{
    // dir may refer to m_currentDir itself, which clearView empties inside disconnectFromServer,
    // so it is copied first.
    m_lastDir = dir;
    disconnectFromServer();
    offerReconnect(formatText(text("txtConnectionLost"), { m_settings.host }));
}

void FtpBrowserPanel::cancel()
{
    // Nothing happens when no job is running.
    if (!m_busy)
        return;
    // The flag reaches the collectors, deleters and pauses that poll m_stop; the connection's
    // cancel ends the command in progress.
    m_stop.store(true);
    m_connection->cancel();
    m_logger->info(ftpText("Cancelled by the user"));
}

void FtpBrowserPanel::setBusy(bool busy)
{
    // Repeating the current state changes nothing.
    if (busy == m_busy)
        return;
    m_busy = busy;
    // Only the list and the URL bar are disabled, so the Cancel button in the progress row stays
    // usable.
    m_ui->CenterPanel->setEnabled(!busy);
    m_ui->URLEdit->setEnabled(!busy);
    m_ui->ProgressRow->setVisible(busy);
    if (busy) {
        m_ui->FileProgressBar->setValue(0);
        m_ui->FilesProgressBar->setValue(0);
        setCursor(Qt::BusyCursor);
    } else
        unsetCursor();
    setAcceptDrops(!busy && m_privileges.testFlag(FtpPrivilege::AllowUpload));
    updateActions();
}

QModelIndexList FtpBrowserPanel::selectedRows() const
{
    // One index for each selected row, always in the name column.
    return m_ui->InternalListView->selectionModel()->selectedRows(FtpListModel::ColName);
}

SelectionInfo FtpBrowserPanel::selectionInfo() const { return m_model->selectionInfo(selectedRows()); }

// Each row whose name is in the list is selected, and duplicates included. The current index moves
// without changing the selection, so it ends on the last match.
void FtpBrowserPanel::selectNames(const QStringList &names)
{
    QItemSelectionModel *selection = m_ui->InternalListView->selectionModel();
    selection->clearSelection();
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (names.contains(m_model->entry(row).name)) {
            selection->select(m_model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
            selection->setCurrentIndex(m_model->index(row, 0), QItemSelectionModel::NoUpdate);
        }
    }
    updateActions();
}

Result<bool> FtpBrowserPanel::connectToServer()
{
    // false means no attempt was started without an error: the panel is busy, or the operator
    // cancelled the password.
    if (m_busy)
        return false;
    // An open session is closed first, so a new connect always starts from a cleared view.
    if (m_connected)
        disconnectFromServer();
    if (m_settings.host.isEmpty())
        return makeError(ErrorCode::InvalidArgument, ftpText("IdFTP.Host must be specified"));
    if (m_settings.user.isEmpty())
        return makeError(ErrorCode::InvalidArgument, ftpText("IdFTP.Username must be specified"));
    // A password typed here stays in m_settings, so later reconnects do not ask again.
    if (m_settings.password.isEmpty()) {
        if (!m_behaviour.showPasswordDialog)
            return makeError(ErrorCode::InvalidArgument, ftpText("IdFTP.Password must be specified"));
        const std::optional<QString> password = m_prompts.askPassword(m_settings.host, m_settings.user);
        if (!password)
            return false;
        m_settings.password = *password;
    }
    // The copy lets a lasting pin apply to this attempt without being recorded in m_settings,
    // whose knownCertificates offerCertificate checks.
    ftp::FtpSettings settings = m_settings;
    if (!settings.knownCertificates && m_lastingPins) {
        // Only a pin that stands already: a new one is the operator's to make.
        const Result<std::optional<QByteArray>> pinned = m_lastingPins->lookup(endpoint());
        if (pinned && pinned.value())
            settings.knownCertificates = m_lastingPins.get();
    }
    m_connection->client().setSettings(settings);
    m_connection->setAutoVerify(m_behaviour.autoVerifyFile);
    // The job gets copies, so the worker reads no settings that the window thread may change
    // meanwhile.
    const QString host = m_settings.host;
    const QString user = m_settings.user;
    const QString remoteDir = m_remoteDir;
    // The job writes these on the worker and done reads them on the window thread. finishJob runs
    // only after the job returns, so the two never overlap.
    auto ok = std::make_shared<bool>(false);
    auto listing = std::make_shared<ListingResult>();
    const bool verify = m_behaviour.autoVerifyFile;
    runJob(
        [this, host, user, remoteDir, verify, ok, listing] {
            *ok = openSession(host, user, remoteDir, verify);
            if (*ok)
                *listing = fetchListing();
        },
        [this, host, ok, listing] { finishConnect(host, *ok, *listing); });
    // True only means the attempt started; success or failure arrives in finishConnect.
    return true;
}

bool FtpBrowserPanel::openSession(const QString &host, const QString &user, const QString &remoteDir, bool verify)
{
    m_logger->info(formatText(ftpText("Connecting to %0:s as %1:s"), { host, user }));
    // The session opens at m_remoteDir as captured before the job started.
    if (!m_connection->connect(remoteDir))
        return false;
    m_logger->info(formatText(ftpText("User %0:s connected to %1:s"), { user, host }));
    m_logger->info(formatText(ftpText("Transfer type set to %0:s"),
        { m_connection->transferTypeAscii() ? ftpText("ASCII") : ftpText("Binary") }));
    if (m_connection->usingUtf8())
        m_logger->info(ftpText("UTF-8 is supported by server and client"));
    else
        m_logger->info(ftpText("UTF-8 is not supported by server and client"));
    // The verification line is logged only when automatic verification is on.
    if (verify)
        m_logger->info(m_connection->supportsVerification()
                ? ftpText("Server supports transfer integrity verification.")
                : ftpText("Server does not support transfer integrity verification!"));
    return true;
}

void FtpBrowserPanel::finishConnect(const QString &host, bool ok, const ListingResult &listing)
{
    if (!ok) {
        // If the operator trusts the certificate, offerCertificate has already started a new
        // attempt, so no error is shown.
        if (offerCertificate(m_connection->lastConnectError()))
            return;
        showFtpError(formatText(text("txtCouldNotConnect"), { host }));
        offerReconnect(formatText(text("txtNotConnected"), { host }));
        return;
    }
    m_connected = true;
    m_ui->ReconnectBar->setVisible(false);
    (m_connection->transferTypeAscii() ? m_asciiAction : m_binaryAction)->setChecked(true);
    showListing(listing);
    emit connectedToServer();
}

bool FtpBrowserPanel::offerCertificate(const QString &error)
{
    // Only where nothing decides on unverified certificates already: with a
    // pin store of the caller's the client pins on first use and refuses a
    // changed one; a certificate pinned in the lasting store is refused only
    // when it changed, which is no question either.
    if (m_settings.knownCertificates || !error.contains(u"does not verify"))
        return false;
    static const QRegularExpression kFingerprint(QStringLiteral("SHA-256 ([0-9a-fA-F]{64})"));
    const QRegularExpressionMatch match = kFingerprint.match(error);
    if (!match.hasMatch())
        return false;
    // The fingerprint is lowercased, so upper- and lowercase reports pin the same value.
    const QString fingerprint = match.captured(1).toLower();
    const QString where = endpoint();
    // The question says whether trust lasts beyond this panel's session, depending on whether a
    // lasting store exists.
    const QString question = m_lastingPins ? text("txtTrustAlways") : text("txtTrustWhileOpen");
    if (!m_behaviour.confirm(this, formatText(question, { where, fingerprint })))
        return false;
    net::KnownCertificates *store = m_lastingPins.get();
    if (!store) {
        // Without a lasting store, pins go into a file in a temporary folder; QTemporaryDir
        // removes that folder when destroyed, so these pins last as long as m_pinDir.
        m_pinDir = std::make_unique<QTemporaryDir>();
        m_sessionPins = std::make_unique<net::KnownCertificates>(m_pinDir->filePath(QStringLiteral("pins")));
        store = m_sessionPins.get();
    }
    // pinIfAbsent returns the fingerprint that ends up stored for this endpoint, which may be one
    // stored earlier.
    const Result<QByteArray> pinned = store->pinIfAbsent(where, fingerprint.toLatin1());
    if (!pinned) {
        m_logger->error(pinned.error().message);
        return false;
    }
    if (pinned.value() != fingerprint.toLatin1())
        return false; // pinned meanwhile, to another certificate
    // Exactly this certificate is accepted now; another one is refused.
    m_settings.knownCertificates = store;
    m_logger->warn(
        formatText(ftpText("Certificate of %0:s trusted by the operator (SHA-256 %1:s)"), { where, fingerprint }));
    // m_settings now names a store, so if this attempt fails too, the check at the top returns
    // false and there is no second question.
    const Result<bool> again = connectToServer();
    return again && again.value();
}

// Port 990, for example, gives "<host>:990"; the pin stores use this as their key.
QString FtpBrowserPanel::endpoint() const { return m_settings.host + u':' + QString::number(m_settings.port); }

void FtpBrowserPanel::clearView()
{
    // The model, the URL history, the current folder and both progress indicators are emptied, so
    // the next session starts blank.
    m_model->clear();
    m_ui->URLEdit->clear();
    m_currentDir.clear();
    m_fileProgress.reset();
    m_filesProgress.reset();
    m_ui->FileProgressBar->setValue(0);
    m_ui->FilesProgressBar->setValue(0);
    updateColumns();
}

void FtpBrowserPanel::disconnectFromServer()
{
    if (m_busy)
        cancel();
    m_logger->info(formatText(ftpText("Disconnecting from %0:s"), { m_settings.host }));
    // The worker is idle here (or the cancel just ended its command): the
    // session is closed on it so that no command of the window thread races it.
    ++m_generation;
    m_thread->quit();
    m_thread->wait();
    m_connection->disconnect();
    m_busy = false;
    // The worker thread restarts with a fresh context, ready for the next connect.
    startWorker();
    const bool wasConnected = m_connected;
    m_connected = false;
    clearView();
    setBusy(false);
    updateActions();
    // The log line and the signal come only when a session had actually been established.
    if (wasConnected) {
        m_logger->info(formatText(ftpText("User %0:s disconnected from %1:s"), { m_settings.user, m_settings.host }));
        emit disconnectedFromServer();
    }
}

FtpBrowserPanel::ListingResult FtpBrowserPanel::fetchListing()
{
    ListingResult result;
    // An empty folder means there is no usable session. The result then keeps an empty dir, and
    // showListing ignores it.
    result.dir = m_connection->currentDirectory();
    if (result.dir.isEmpty())
        return result;
    m_logger->info(formatText(ftpText("Transferring data for %0:s"), { result.dir }));
    std::optional<QList<RemoteItem>> items = m_connection->list();
    // A failed list keeps the folder with no items and ok false; showListing does not check ok, so
    // the folder shows empty.
    if (!items)
        return result;
    result.items = std::move(*items);
    result.ok = true;
    return result;
}

void FtpBrowserPanel::showListing(const ListingResult &listing)
{
    // An empty folder means that nothing was fetched, and the view keeps what it showed.
    if (listing.dir.isEmpty())
        return;
    m_currentDir = listing.dir;
    QComboBox *bar = m_ui->URLEdit;
    // Setting the directory enters it into the history once.
    if (bar->findText(listing.dir, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        bar->addItem(listing.dir);
    bar->setCurrentIndex(bar->findText(listing.dir, Qt::MatchExactly | Qt::MatchCaseSensitive));
    bar->setEditText(listing.dir);
    // The first argument is false only at the root "/".
    m_model->setEntries(listing.dir != u"/", listing.items);
    updateColumns();
    // The totals come from the model after setEntries, so they describe what is shown.
    m_logger->info(formatText(ftpText("Transfer completed (%0:s bytes in %1:s files and %2:s directories)"),
        { groupedNumber(static_cast<qint64>(m_model->usedDiskSpace())), QString::number(m_model->fileCount()),
            QString::number(m_model->folderCount()) }));
    updateActions();
    emit listingChanged();
}

bool FtpBrowserPanel::runThenList(
    std::function<bool()> operation, std::function<void(bool ok)> done, bool listAfterFailure)
{
    // Like connectToServer, the result and the listing pass from the worker to done through shared
    // pointers.
    auto ok = std::make_shared<bool>(false);
    auto listing = std::make_shared<ListingResult>();
    return runJob(
        [this, operation = std::move(operation), listAfterFailure, ok, listing] {
            *ok = operation();
            // The listing is fetched only while the connection stands; otherwise the empty result
            // makes showListing do nothing.
            if ((*ok || listAfterFailure) && m_connection->connected())
                *listing = fetchListing();
        },
        [this, done = std::move(done), ok, listing] {
            showListing(*listing);
            if (done)
                done(*ok);
        });
}

void FtpBrowserPanel::refreshListing()
{
    // An operation that always succeeds turns runThenList into a plain re-list.
    if (m_connected)
        runThenList([] { return true; }, {});
}

void FtpBrowserPanel::changeDirectory(const QString &dir)
{
    if (!m_connected || dir.isEmpty())
        return;
    // dir may be a name from the list, as openSelected passes, or a path typed into the URL bar.
    runThenList([this, dir] { return m_connection->setCurrentDirectory(dir); },
        [this, dir](bool ok) {
            if (!ok)
                showFtpError(formatText(text("txtCouldNotChange"), { dir }));
            else
                emit afterChangeDir();
        });
}

QString FtpBrowserPanel::defaultGetLocalFile(const QString &remoteName)
{
    const QString preset = safePreset(remoteName);
    const QString ext = QFileInfo(preset).suffix();
    QString filter;
    if (!ext.isEmpty())
        filter = fileTypeText(preset, false) + QStringLiteral(" (*.") + ext + QStringLiteral(");;");
    filter += text("txtAllFiles") + QStringLiteral(" (*)");
    // The overwrite question is the panel's own.
    return QFileDialog::getSaveFileName(this, {}, preset, filter, nullptr, QFileDialog::DontConfirmOverwrite);
}

void FtpBrowserPanel::openSelected()
{
    const QModelIndexList rows = selectedRows();
    // Only a single selected row is opened, and never while a job runs.
    if (rows.size() != 1 || m_busy)
        return;
    const ExtraFileData entry = m_model->entry(rows.first().row());
    // A folder is entered, and a file is downloaded after asking for a local path.
    if (entry.isFolder) {
        changeDirectory(entry.name);
        return;
    }
    if (!m_privileges.testFlag(FtpPrivilege::AllowDownload))
        return;
    const QString local = m_prompts.getLocalFile(entry.name);
    if (local.isEmpty())
        return;
    const bool exists = QFileInfo::exists(local);
    if (exists && !m_behaviour.confirm(this, formatText(text("txtConfirmOverwrite"), { local })))
        return;
    // This is set before start, so the begin callback keeps it when the server announces no size.
    m_fileProgress.setMaximum(entry.sizeInBytes);
    const qint64 size = entry.sizeInBytes;
    const QString name = entry.name;
    runJob(
        [this, name, local, size, exists] {
            // The third argument to getFile tells whether a local file already existed when the
            // operator chose the path.
            m_fileProgress.start();
            // An existing file is replaced only once the new one is complete.
            if (m_connection->getFile(name, local, exists))
                m_logger->info(ftpText("File download complete for ") + quoted(name) + QStringLiteral(" (")
                    + QString::number(size) + ftpText(" bytes)"));
        },
        [this] { emit downloadComplete(); });
}

void FtpBrowserPanel::deleteSelected()
{
    // The action's enabled state holds the rules for deleting, so the Delete key and the menu
    // follow the same rules.
    if (!m_deleteAction->isEnabled())
        return;
    QStringList dirs;
    QStringList files;
    // The model sums the selection's size in KB and hands it to the collector.
    quint64 kb = 0;
    m_model->collectSelection(selectedRows(), dirs, files, kb);
    auto collector = std::make_shared<FileCollector>(*m_connection);
    collector->setForDelete(true);
    collector->setKiloBytes(kb);
    auto ok = std::make_shared<bool>(false);
    // The collector walks the selected folders on the worker and stops early when m_stop is set.
    runJob([this, collector, dirs, files, ok] { *ok = collector->collect(dirs, files, &m_stop); },
        [this, collector, ok] {
            if (!*ok) {
                showFtpError(text("txtCouldNotCollect"));
                refreshListing();
                return;
            }
            // The confirmation shows the counts of files and folders found, not just the selected
            // rows.
            if (!m_behaviour.confirm(this,
                    formatText(text("txtConfirmDelete"),
                        { QString::number(collector->remoteFiles().size()),
                            QString::number(collector->remoteDirectories().size()) })))
                return;
            // Queued so that the delete starts only after finishJob has finished the collecting
            // job, including its afterJob.
            QMetaObject::invokeMethod(
                this,
                [this, collector] {
                    runThenList(
                        [this, collector] {
                            FileDeleter deleter(*m_connection, m_fileProgress, m_filesProgress);
                            deleter.setStop(&m_stop);
                            // The pause runs at most 20 steps of 10 ms, about 200 ms, and checks
                            // m_stop before each step.
                            deleter.setPause([this] {
                                // A short pause that a cancel ends at once.
                                for (int i = 0; i < 20 && !m_stop.load(); ++i)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                            });
                            return deleter.batchDelete(*collector);
                        },
                        {}, true);
                },
                Qt::QueuedConnection);
        });
}

void FtpBrowserPanel::batchDownloadSelection()
{
    if (!m_downloadAction->isEnabled())
        return;
    // The target folder is asked for before anything is collected; cancelling the dialog ends
    // here.
    const QString target = m_prompts.chooseFolder();
    if (target.isEmpty())
        return;
    QStringList dirs;
    QStringList files;
    quint64 kb = 0;
    m_model->collectSelection(selectedRows(), dirs, files, kb);
    auto collector = std::make_shared<FileCollector>(*m_connection);
    collector->setKiloBytes(kb);
    auto ok = std::make_shared<bool>(false);
    runJob([this, collector, dirs, files, ok] { *ok = collector->collect(dirs, files, &m_stop); },
        [this, collector, ok, target] {
            if (!*ok) {
                showFtpError(text("txtCouldNotCollect"));
                refreshListing();
                return;
            }
            // The confirmation shows the total KB with the counts of files and folders.
            if (!m_behaviour.confirm(this,
                    formatText(text("txtConfirmDownload"),
                        { groupedNumber(static_cast<qint64>(collector->kiloBytes())),
                            QString::number(collector->remoteFiles().size()),
                            QString::number(collector->remoteDirectories().size()) })))
                return;
            // Queued for the same reason as in deleteSelected. No re-list follows, because only
            // local files change.
            QMetaObject::invokeMethod(
                this,
                [this, collector, target] {
                    runJob(
                        [this, collector, target] {
                            FileDownloader downloader(*m_connection, m_fileProgress, m_filesProgress);
                            downloader.setStop(&m_stop);
                            downloader.setTargetDir(target);
                            (void)downloader.batchDownload(*collector);
                        },
                        [this] { emit downloadComplete(); });
                },
                Qt::QueuedConnection);
        });
}

void FtpBrowserPanel::uploadFiles(const QStringList &paths)
{
    // Drops and both upload prompts come here, so these checks cover every path.
    if (!m_connected || m_busy || !m_privileges.testFlag(FtpPrivilege::AllowUpload) || paths.isEmpty())
        return;
    // The window is raised so that dialogs for a drop from another application appear in front.
    if (QWidget *w = window()) {
        w->raise();
        w->activateWindow();
    }
    runThenList(
        [this, paths] {
            FileUploader uploader(*m_connection, m_fileProgress, m_filesProgress);
            uploader.setStop(&m_stop);
            return uploader.batchUpload(paths);
        },
        [this](bool) { emit uploadComplete(); }, true);
}

void FtpBrowserPanel::uploadChosenFiles()
{
    if (!m_uploadFilesAction->isEnabled())
        return;
    const QStringList files = m_prompts.chooseUploadFiles();
    if (!files.isEmpty())
        uploadFiles(files);
}

void FtpBrowserPanel::uploadChosenFolder()
{
    if (!m_uploadFolderAction->isEnabled())
        return;
    const QString folder = m_prompts.chooseUploadFolder();
    if (!folder.isEmpty())
        uploadFiles({ folder });
}

void FtpBrowserPanel::renameSelected()
{
    if (!m_renameAction->isEnabled())
        return;
    const QModelIndexList rows = selectedRows();
    if (rows.size() != 1)
        return;
    QAbstractItemView *view = m_ui->CenterPanel->currentWidget() == m_ui->InternalListView
        ? static_cast<QAbstractItemView *>(m_ui->InternalListView)
        : static_cast<QAbstractItemView *>(m_ui->IconListView);
    view->setCurrentIndex(rows.first());
    view->edit(rows.first());
    // m_editing makes eventFilter leave keys to the editor until closeEditor clears it; the rename
    // itself comes through the model's renameRequested.
    m_editing = true;
}

void FtpBrowserPanel::renameRemote(int row, const QString &newName)
{
    // The row comes from the model's signal, so it is checked against the current row count.
    if (!m_privileges.testFlag(FtpPrivilege::AllowRename) || row < 0 || row >= m_model->rowCount())
        return;
    const QString oldName = m_model->entry(row).name;
    // An unchanged or empty name sends no command.
    if (newName == oldName || newName.isEmpty())
        return;
    if (!isSafeItemName(newName)) {
        showFtpError(formatText(text("txtCouldNotRename"), { oldName, text("txtNotAValidName") }));
        return;
    }
    auto ok = std::make_shared<bool>(false);
    runJob([this, oldName, newName, ok] { *ok = m_connection->renameFile(oldName, newName); },
        [this, oldName, newName, ok] {
            if (!*ok) {
                showFtpError(formatText(text("txtCouldNotRename"), { oldName, m_connection->lastReply() }));
                return;
            }
            // The entry is found again by its old name, not by the row passed in, and only the
            // first match is renamed; no re-list follows.
            for (int r = 0; r < m_model->rowCount(); ++r)
                if (m_model->entry(r).name == oldName) {
                    m_model->renameEntry(r, newName);
                    break;
                }
        });
}

void FtpBrowserPanel::newFolder()
{
    if (!m_makeDirAction->isEnabled())
        return;
    const std::optional<QString> name = m_prompts.askText(text("txtNewFolder"), text("txtFolderName"));
    // A cancelled dialog gives no name; an empty or blank one is dropped by makeRemoteDirectory.
    if (name)
        makeRemoteDirectory(*name);
}

void FtpBrowserPanel::makeRemoteDirectory(const QString &name)
{
    if (!m_connected) {
        showFtpError(text("txtNoConnection"));
        return;
    }
    // Only the blank check trims; the name goes to the server as typed.
    if (name.trimmed().isEmpty())
        return;
    runThenList([this, name] { return m_connection->createDirectory(name); }, {});
}

void FtpBrowserPanel::setViewStyle(ViewStyle style)
{
    QListView *list = m_ui->IconListView;
    // Details shows the tree view and returns; the other styles reshape the icon list and then
    // show it.
    switch (style) {
    case ViewStyle::Details:
        m_ui->CenterPanel->setCurrentWidget(m_ui->InternalListView);
        return;
    case ViewStyle::LargeIcons:
        list->setViewMode(QListView::IconMode);
        list->setIconSize(QSize(32, 32));
        list->setFlow(QListView::LeftToRight);
        list->setWrapping(true);
        // An empty grid size lets each item take the size it needs.
        list->setGridSize({});
        break;
    case ViewStyle::SmallIcons:
        list->setViewMode(QListView::ListMode);
        list->setIconSize(QSize(16, 16));
        list->setFlow(QListView::LeftToRight);
        list->setWrapping(true);
        break;
    case ViewStyle::List:
        list->setViewMode(QListView::ListMode);
        list->setIconSize(QSize(16, 16));
        list->setFlow(QListView::TopToBottom);
        list->setWrapping(true);
        break;
    }
    // Static movement keeps icons from being dragged around the list.
    list->setMovement(QListView::Static);
    m_ui->CenterPanel->setCurrentWidget(list);
}

void FtpBrowserPanel::setTransferTypeAscii(bool ascii)
{
    if (!m_connected)
        return;
    const ftp::TransferType type = ascii ? ftp::TransferType::Ascii : ftp::TransferType::Binary;
    // The done callback checks the action that matches the type actually in force, so a refused
    // switch puts the check mark back.
    runJob(
        [this, type, ascii] {
            if (m_connection->setTransferType(type))
                m_logger->info(
                    formatText(ftpText("Transfer type set to %0:s"), { ascii ? ftpText("ASCII") : ftpText("Binary") }));
        },
        [this] { (m_connection->transferTypeAscii() ? m_asciiAction : m_binaryAction)->setChecked(true); });
}

void FtpBrowserPanel::logProgress(ProgressIndicator &indicator, qint64 position)
{
    const ProgressInfo info = indicator.progressInfo(position);
    // The indicator reports when a line is due, so the log does not get a line for every block.
    if (!info.changed)
        return;
    // The percent sign goes in as an argument rather than into the format text, where % begins a
    // placeholder.
    m_logger->info(formatText(ftpText("%0:s%1:s at %2:s KB/sec. (remaining time: %3:s)"),
        { QString::number(info.percent), QStringLiteral("%"), oneDecimal(info.kbPerSecond),
            durationText(info.remainingSeconds) }));
}

bool FtpBrowserPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses and shortcut overrides are handled; every other event passes on.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const bool isBar = watched == m_ui->URLEdit || watched == m_ui->URLEdit->lineEdit();
    // Keys that end an in-place rename belong to its editor (its Return
    // reaches the view too, and must not open the entry).
    if (m_editing && !isBar)
        return QWidget::eventFilter(watched, event);
    QAction *action = nullptr;
    if (isBar) {
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Return in the URL bar changes to the trimmed text, but only on the key press, while
            // connected and idle.
            if (event->type() == QEvent::KeyPress && m_connected && !m_busy)
                changeDirectory(m_ui->URLEdit->currentText().trimmed());
            // The key press is consumed so the combo box never sees it; the shortcut override
            // passes on.
            return event->type() == QEvent::KeyPress;
        }
        if (key->key() == Qt::Key_Up)
            action = m_backAction;
    } else if (key->key() == Qt::Key_Delete)
        action = m_deleteAction;
    else if (key->key() == Qt::Key_F2)
        action = m_renameAction;
    else if (key->key() == Qt::Key_F5)
        action = m_refreshAction;
    else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        action = m_defaultAction;
    if (!action)
        return QWidget::eventFilter(watched, event);
    // Accepting the override keeps a shortcut on the same key from taking it, so the key press
    // that follows reaches this filter.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    // Each key runs its action only when that action is enabled.
    if (m_connected && action->isEnabled())
        action->trigger();
    return true;
}

void FtpBrowserPanel::dragEnterEvent(QDragEnterEvent *event)
{
    // Only URL drops are accepted, and only while connected, idle and allowed to upload.
    if (!m_busy && m_connected && m_privileges.testFlag(FtpPrivilege::AllowUpload) && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void FtpBrowserPanel::dropEvent(QDropEvent *event)
{
    // Only local files are uploaded; if none are among the dropped URLs, the drop is not accepted.
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // uploadFiles checks the connection, busy state and privilege again before anything is sent.
    uploadFiles(paths);
}

} // namespace travesko::ftpbrowser
