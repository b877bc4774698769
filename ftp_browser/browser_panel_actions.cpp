/*
 * Builds the panel's actions, menus and run-time texts, and sets the list's column widths. Each
 * text lives on a hidden QAction named by component, so a translator that renames it fires
 * QAction::changed, and retranslate pushes the new texts into the column captions, the dialog
 * captions, the tool tips and the default action's caption. buildActions must run before
 * buildMenu, applyViewOptions and updateActions, because those dereference the action pointers
 * without checks. retranslate does nothing until the model exists, and calls updateActions only
 * once buildMenu has made the transfer-type menu. updateActions is the one place that enables
 * actions, from connection, busy state, privileges and selection.
 */
#include "ftp_browser/browser_panel.h"

#include "ui_browser_panel.h"

#include <QActionGroup>
#include <QHeaderView>
#include <QMenu>
#include <QToolBar>

#include <algorithm>
#include <tuple>

// The panel's actions with their keys, its menus, its column widths and its
// texts; the commands they run are in browser_panel.cpp.

namespace travesko::ftpbrowser {

namespace {

// The texts the panel builds its questions, captions and messages from, by
// component name: actions on no menu, so that the window's translator sets
// them like every other text of the window ("%0:s" and "%s" are filled in).
constexpr std::pair<const char *, const char *> kPanelTexts[] = {
    { "txtOpen", "Open" },
    { "txtGetFile", "Get File" },
    { "txtColName", "Name" },
    { "txtColSize", "Size" },
    { "txtColDate", "Date" },
    { "txtColType", "Type" },
    { "txtConfirm", "Confirm" },
    { "txtError", "Error" },
    { "txtConfirmDelete", "Delete %0:s files and %1:s directories?" },
    { "txtConfirmDownload", "Download %0:s KB in %1:s files and %2:s directories?" },
    { "txtConfirmOverwrite", "Local file \"%0:s\" already exists, overwrite?" },
    { "txtNewFolder", "New folder" },
    { "txtFolderName", "Folder name:" },
    { "txtChoose", "Choose" },
    { "txtAllFiles", "All Files" },
    { "txtLoginTo", "Login to %s" },
    { "txtPasswordFor", "Password for %s" },
    { "txtUploadFiles", "Upload files" },
    { "txtUploadFolder", "Upload folder" },
    { "txtCouldNotConnect", "Could not connect to %0:s" },
    { "txtCouldNotChange", "Could not change to directory %0:s" },
    { "txtCouldNotRename", "Could not rename \"%0:s\" (%1:s)" },
    { "txtNotAValidName", "not a valid name" },
    { "txtCouldNotCollect", "Could not collect the selection" },
    { "txtNoConnection", "No connection to host." },
    { "txtConnectionLost", "The connection to %0:s was lost." },
    { "txtNotConnected", "Not connected to %0:s." },
    { "txtTrustAlways",
        "The certificate of %0:s does not verify.\nSHA-256 fingerprint: %1:s\nTrust this certificate from now on?" },
    { "txtTrustWhileOpen",
        "The certificate of %0:s does not verify.\nSHA-256 fingerprint: %1:s\n"
        "Trust this certificate while this window is open?" },
};

} // namespace

// Each entry becomes an invisible action holding the English text through ftpText, found by its
// object name. Its changed signal rebuilds every run-time text, so one translated carrier updates
// captions, tips and the default action's caption together.
void FtpBrowserPanel::buildTexts()
{
    for (const auto &[name, english] : kPanelTexts) {
        auto *carrier = new QAction(ftpText(english), this);
        carrier->setObjectName(QLatin1String(name));
        carrier->setVisible(false);
        m_texts.insert(QLatin1String(name), carrier);
        connect(carrier, &QAction::changed, this, &FtpBrowserPanel::retranslate);
    }
}

// A name with no carrier comes back as itself: text("txtMissing") returns "txtMissing", so a
// mistyped name shows up on screen instead of an empty caption.
QString FtpBrowserPanel::text(const char *name) const
{
    const QAction *carrier = m_texts.value(QLatin1String(name));
    return carrier ? carrier->text() : QLatin1String(name);
}

void FtpBrowserPanel::retranslate()
{
    // setToolTip and setText below emit QAction::changed, which is connected back to this method,
    // so the flag stops the recursion. Without a model (before the list views are set up) there is
    // nothing to caption yet.
    if (m_retranslating || !m_model)
        return;
    m_retranslating = true;
    m_model->setHeaderCaptions({ text("txtColName"), text("txtColSize"), text("txtColDate"), text("txtColType") });
    m_behaviour.confirmCaption = text("txtConfirm");
    m_behaviour.errorCaption = text("txtError");
    // A tool tip says what the action does, and its key.
    for (QAction *action : { m_defaultAction, m_downloadAction, m_deleteAction, m_renameAction, m_makeDirAction,
             m_refreshAction, m_backAction, m_uploadFilesAction, m_uploadFolderAction, m_reconnectAction }) {
        if (!action)
            continue;
        // For example, rename's hint "Rename the selected object" with F2 becomes the tip "Rename
        // the selected object (F2)"; an action with no key gets its hint alone.
        QString tip = action->statusTip();
        if (!action->shortcut().isEmpty())
            tip += QStringLiteral(" (") + action->shortcut().toString(QKeySequence::NativeText) + u')';
        // Setting an equal tip would still emit changed and run this method again for nothing, so
        // it is set only when it differs.
        if (action->toolTip() != tip)
            action->setToolTip(tip);
    }
    // updateActions dereferences all three submenus; the transfer-type menu is the last of them
    // that buildMenu creates, so its pointer shows that the others exist as well.
    if (m_transferTypeMenu) // the actions and menus are all there
        updateActions();
    m_retranslating = false;
}

void FtpBrowserPanel::offerReconnect(const QString &why)
{
    m_ui->lblConnectionLost->setText(why);
    m_ui->ReconnectBar->setVisible(true);
    // Refreshed so that the reconnect action reflects the dropped connection at once.
    updateActions();
}

// isVisibleTo(this) counts the bar as offered even while the panel itself is hidden, since it asks
// about visibility relative to the panel only.
bool FtpBrowserPanel::offersReconnect() const { return m_ui->ReconnectBar->isVisibleTo(this); }

Result<bool> FtpBrowserPanel::reconnect()
{
    // The folder shown last, through the same checks as the first connect.
    const QString firstDir = m_remoteDir;
    // m_remoteDir is swapped only for the span of connectToServer and then restored, so the
    // configured first folder stays for later connects. With no folder remembered, the first
    // folder is used unchanged.
    if (!m_lastDir.isEmpty())
        m_remoteDir = m_lastDir;
    Result<bool> started = connectToServer();
    m_remoteDir = firstDir;
    return started;
}

Status FtpBrowserPanel::applyViewOptions()
{
    m_ui->URLEdit->setVisible(m_viewOptions.showRemoteDirectory);
    m_ui->LogWindow->setVisible(m_viewOptions.showLogWindow);
    updateColumns();
    const QList<QIcon> &images = m_viewOptions.actionImages;
    constexpr qsizetype kActions = 7;
    // An empty list means the theme pictures. One to six images fail here, before any action icon
    // changes, though the folder bar, log window and columns above are already applied. With nine
    // images, only the first seven are used.
    if (!images.isEmpty() && images.size() < kActions)
        return makeError(ErrorCode::InvalidArgument,
            objectName() + ftpText(": FtpOptionsView.ActionImages needs ") + ftpText("at least 7 images."));
    // The same seven actions, in the same order, as m_themeIcons, so index i of the images and of
    // the theme icons names the same action.
    QAction *const actions[kActions] = { m_defaultAction, m_downloadAction, m_deleteAction, m_renameAction,
        m_makeDirAction, m_refreshAction, m_backAction };
    for (qsizetype i = 0; i < kActions; ++i)
        actions[i]->setIcon(images.isEmpty() ? m_themeIcons.value(i) : images[i]);
    return Status::success();
}

void FtpBrowserPanel::updateColumns()
{
    auto *view = m_ui->InternalListView;
    // The name column always shows; the other three follow visibleColumns. A width is the larger
    // of the table's floor and the caption's size hint. While connected, the size column can only
    // grow to its contents. With autoWidth, the other columns take their contents width exactly,
    // which can fall below the floor. For example, date with floor 150, caption 60 and widest date
    // 120 gives 150 without autoWidth and 120 with it.
    view->header()->setStretchLastSection(true);
    const struct {
        int column;
        bool visible;
        int width;
    } columns[] = {
        { FtpListModel::ColName, true, 150 },
        { FtpListModel::ColSize, m_viewOptions.visibleColumns.testFlag(VisibleColumn::Size), 100 },
        { FtpListModel::ColDate, m_viewOptions.visibleColumns.testFlag(VisibleColumn::Date), 150 },
        { FtpListModel::ColType, m_viewOptions.visibleColumns.testFlag(VisibleColumn::Type), 150 },
    };
    for (const auto &c : columns) {
        view->setColumnHidden(c.column, !c.visible);
        if (!c.visible)
            continue;
        // The set widths are a floor: no column cuts its caption (a longer
        // one in another language, a larger font or scale), nor the sizes.
        const int header = view->header()->sectionSizeHint(c.column);
        int width = std::max(c.width, header);
        if (m_connected && c.column == FtpListModel::ColSize)
            width = std::max(width, contentsWidth(c.column));
        else if (m_connected && m_viewOptions.autoWidth)
            width = contentsWidth(c.column);
        view->setColumnWidth(c.column, width);
    }
}

int FtpBrowserPanel::contentsWidth(int column) const
{
    // Every entry measured, whether it is on screen yet or not (a listing
    // arrives before the view is laid out), so that no name is cut; a
    // listing of very many entries is measured in its first rows only.
    constexpr int kMeasuredRows = 5000;
    const QTreeView *view = m_ui->InternalListView;
    // Starting from the caption's hint means the result is never narrower than the header text.
    int width = view->header()->sectionSizeHint(column);
    // With 12000 rows, only rows 0 to 4999 are measured; with 0 rows, the caption width is
    // returned.
    const int rows = std::min(m_model->rowCount(), kMeasuredRows);
    for (int row = 0; row < rows; ++row)
        width = std::max(width, view->sizeHintForIndex(m_model->index(row, column)).width());
    return width;
}

void FtpBrowserPanel::buildActions()
{
    // Every action starts disabled and waits for updateActions. `slot` is either a member function
    // or a lambda; both connect to triggered with this as context, so the connection ends with the
    // panel.
    const auto make = [this](const char *caption, const char *hint, const QString &icon, auto slot) {
        auto *action = new QAction(QIcon::fromTheme(icon), ftpText(caption), this);
        action->setStatusTip(ftpText(hint));
        action->setEnabled(false);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    m_defaultAction = make("Open", "Open folder / download selected file", QStringLiteral("document-open"),
        &FtpBrowserPanel::openSelected);
    m_downloadAction = make("Download", "Download the selected folder", QStringLiteral("document-save"),
        &FtpBrowserPanel::batchDownloadSelection);
    m_deleteAction = make("Delete", "Delete the selected file or folder", QStringLiteral("edit-delete"),
        &FtpBrowserPanel::deleteSelected);
    m_renameAction
        = make("Rename", "Rename the selected object", QStringLiteral("edit-rename"), &FtpBrowserPanel::renameSelected);
    m_makeDirAction = make("New folder", "Create a new folder on the FTP server", QStringLiteral("folder-new"),
        &FtpBrowserPanel::newFolder);
    m_refreshAction
        = make("Refresh", "Refresh the display", QStringLiteral("view-refresh"), &FtpBrowserPanel::refreshListing);
    m_backAction = make("Back", "Back to the parent folder", QStringLiteral("go-up"), &FtpBrowserPanel::goBack);
    m_uploadFilesAction = make("Upload files...", "Upload local files into the folder shown",
        QStringLiteral("document-send"), &FtpBrowserPanel::uploadChosenFiles);
    m_uploadFolderAction = make("Upload folder...", "Upload a local folder with its contents into the folder shown",
        QStringLiteral("folder-open"), &FtpBrowserPanel::uploadChosenFolder);
    m_reconnectAction
        = make("Reconnect", "Connect again and show the folder shown last", QStringLiteral("network-connect"), [this] {
              // A failed start shows its error's message. A false answer (the operator cancelled
              // the password question) shows nothing.
              if (const Result<bool> started = reconnect(); !started)
                  showFtpError(started.error().message);
          });
    const std::pair<QAction *, const char *> names[] = { { m_defaultAction, "DefaultAction" },
        { m_downloadAction, "DownloadAction" }, { m_deleteAction, "DeleteAction" }, { m_renameAction, "RenameAction" },
        { m_makeDirAction, "MakeDirAction" }, { m_refreshAction, "RefreshAction" }, { m_backAction, "BackAction" },
        { m_uploadFilesAction, "UploadFilesAction" }, { m_uploadFolderAction, "UploadFolderAction" },
        { m_reconnectAction, "ReconnectAction" } };
    // The object names are how the window's translator and the tests find each action. changed
    // also fires when the translator replaces the hint, and retranslate then rebuilds the tip from
    // it.
    for (const auto &[action, name] : names) {
        action->setObjectName(QLatin1String(name));
        // A translated hint becomes the tool tip too.
        connect(action, &QAction::changed, this, &FtpBrowserPanel::retranslate);
    }
    // What the actions show while no action images are given.
    for (const QAction *action : { m_defaultAction, m_downloadAction, m_deleteAction, m_renameAction, m_makeDirAction,
             m_refreshAction, m_backAction })
        m_themeIcons.append(action->icon());
    // Shown in the menu; the keys themselves go through the event filter, so
    // that each runs only when its action is enabled.
    m_deleteAction->setShortcut(QKeySequence::Delete);
    m_renameAction->setShortcut(Qt::Key_F2);
    m_refreshAction->setShortcut(Qt::Key_F5);
    // Only these three keys are tied to a widget context; the event filter decides when they act.
    for (QAction *a : { m_deleteAction, m_renameAction, m_refreshAction })
        a->setShortcutContext(Qt::WidgetShortcut);
    // Uploads and the reconnect are found in the menu and on the tool bar,
    // and reached from anywhere in the window by their keys.
    m_uploadFilesAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+U")));
    m_uploadFolderAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+U")));
    m_reconnectAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    for (QAction *a : { m_uploadFilesAction, m_uploadFolderAction, m_reconnectAction }) {
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // A shortcut acts only through a widget the action has been added to. This context limits
        // it to focus inside the panel or its children.
        addAction(a);
    }
}

void FtpBrowserPanel::buildMenu()
{
    m_menu = new QMenu(this);
    m_menu->addAction(m_defaultAction);
    // The default action is drawn as the menu's default entry, first and set apart by a separator.
    m_menu->setDefaultAction(m_defaultAction);
    m_menu->addSeparator();
    m_menu->addActions({ m_downloadAction, m_deleteAction, m_renameAction, m_makeDirAction, m_uploadFilesAction,
        m_uploadFolderAction });

    m_menu->setObjectName(QStringLiteral("PopupMenu"));
    m_viewMenu = m_menu->addMenu(ftpText("View"));
    m_viewMenu->setObjectName(QStringLiteral("ViewMenu"));
    m_viewMenu->setToolTip(ftpText("Change view style"));
    // The group, owned by its menu, makes the four view styles mutually exclusive; Details starts
    // checked. The order and transfer-type groups below work the same way, starting at Name and
    // Binary.
    auto *viewGroup = new QActionGroup(m_viewMenu);
    const std::tuple<const char *, const char *, ViewStyle> views[]
        = { { "mniLargeIcons", "Large icons", ViewStyle::LargeIcons },
              { "mniSmallIcons", "Small icons", ViewStyle::SmallIcons }, { "mniList", "List", ViewStyle::List },
              { "mniDetails", "Details", ViewStyle::Details } };
    for (const auto &[name, caption, style] : views) {
        QAction *a = m_viewMenu->addAction(ftpText(caption));
        a->setObjectName(QLatin1String(name));
        a->setCheckable(true);
        a->setChecked(style == ViewStyle::Details);
        viewGroup->addAction(a);
        // A structured binding cannot be captured by name before C++20, so the style is copied
        // into the lambda through an init-capture; the same applies to `key` below.
        connect(a, &QAction::triggered, this, [this, style = style] { setViewStyle(style); });
    }
    m_menu->addSeparator();
    m_orderMenu = m_menu->addMenu(ftpText("Order"));
    m_orderMenu->setObjectName(QStringLiteral("OrderByMenu"));
    m_orderMenu->setToolTip(ftpText("Change order"));
    auto *orderGroup = new QActionGroup(m_orderMenu);
    const std::tuple<const char *, const char *, OrderBy> orders[]
        = { { "mniByName", "by Name", OrderBy::Name }, { "mniBySize", "by Size", OrderBy::Size },
              { "mniByDate", "by Date", OrderBy::Date }, { "mniByType", "by Type", OrderBy::Type } };
    for (const auto &[name, caption, key] : orders) {
        QAction *a = m_orderMenu->addAction(ftpText(caption));
        a->setObjectName(QLatin1String(name));
        a->setCheckable(true);
        a->setChecked(key == OrderBy::Name);
        orderGroup->addAction(a);
        // Changing the order resorts the model only; no command goes to the server, so it is not
        // refused while busy. The menu itself is disabled then, though.
        connect(a, &QAction::triggered, this, [this, key = key] { m_model->setOrderBy(key); });
    }
    m_menu->addSeparator();
    m_transferTypeMenu = m_menu->addMenu(ftpText("Transfer type"));
    m_transferTypeMenu->setObjectName(QStringLiteral("TransferTypeMenu"));
    auto *typeGroup = new QActionGroup(m_transferTypeMenu);
    m_asciiAction = m_transferTypeMenu->addAction(ftpText("ASCII"));
    m_binaryAction = m_transferTypeMenu->addAction(ftpText("Binary"));
    m_asciiAction->setObjectName(QStringLiteral("mniAscii"));
    m_binaryAction->setObjectName(QStringLiteral("mniBinary"));
    for (QAction *a : { m_asciiAction, m_binaryAction }) {
        a->setCheckable(true);
        typeGroup->addAction(a);
    }
    m_binaryAction->setChecked(true);
    // Both choices go through setTransferTypeAscii; the group only keeps the checkmarks exclusive.
    connect(m_asciiAction, &QAction::triggered, this, [this] { setTransferTypeAscii(true); });
    connect(m_binaryAction, &QAction::triggered, this, [this] { setTransferTypeAscii(false); });
    m_menu->addAction(m_refreshAction);
    m_menu->addSeparator();
    m_menu->addAction(m_backAction);
}

void FtpBrowserPanel::updateActions()
{
    // Every server action needs a connected, idle panel, so all of them go dark while a command
    // runs and come back when it ends.
    const bool ready = m_connected && !m_busy;
    const SelectionInfo s = selectionInfo();
    const bool allowDownload = m_privileges.testFlag(FtpPrivilege::AllowDownload);
    // For example, with a single file selected, canOpen false and canGet true, the caption reads
    // "Get File". Without the download privilege it stays disabled, while opening a folder needs
    // no privilege.
    m_defaultAction->setText(s.canOpen ? text("txtOpen") : text("txtGetFile"));
    m_defaultAction->setEnabled(ready && (s.canOpen || (s.canGet && allowDownload)));
    m_downloadAction->setEnabled(ready && allowDownload && s.canDownload);
    m_deleteAction->setEnabled(ready && m_privileges.testFlag(FtpPrivilege::AllowDelete) && s.canDelete);
    m_renameAction->setEnabled(ready && m_privileges.testFlag(FtpPrivilege::AllowRename) && s.canRename);
    m_makeDirAction->setEnabled(ready && m_privileges.testFlag(FtpPrivilege::AllowNewFolder));
    m_refreshAction->setEnabled(ready);
    // Back is off at the root "/" and before any folder is known (empty); other paths, even ones
    // ending in "/", leave it on.
    m_backAction->setEnabled(ready && !m_currentDir.isEmpty() && m_currentDir != u"/");
    m_viewMenu->setEnabled(ready);
    m_orderMenu->setEnabled(ready);
    m_transferTypeMenu->setEnabled(ready);
    const bool upload = ready && m_privileges.testFlag(FtpPrivilege::AllowUpload);
    m_uploadFilesAction->setEnabled(upload);
    m_uploadFolderAction->setEnabled(upload);
    // Reconnect depends on neither selection nor privileges: it is enabled only while
    // disconnected, idle and with a host set.
    m_reconnectAction->setEnabled(!m_connected && !m_busy && !m_settings.host.isEmpty());
}

} // namespace travesko::ftpbrowser
