#pragma once
// The FTP browser panel: a directory bar, the remote list (four view styles
// over one model), a log window, a progress row with Cancel, the actions with
// their menu and keys, and uploads of files dropped from the file manager.
//
// Every server operation runs on the panel's worker thread; the window thread
// only starts it and takes the answer. While one runs the panel is busy: the
// actions and the directory bar are disabled and a second command is refused,
// never re-entered. Cancel (and closing the panel) ends the running command;
// a session the cancel closed is connected again at the folder shown.

#include "ftp_browser/browser_batch.h"
#include "ftp_browser/browser_connection.h"
#include "ftp_browser/browser_list.h"
#include "ftp_browser/browser_log.h"
#include "platform/compat/result.h"

#include <QAction>
#include <QHash>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QActionGroup;
class QToolBar;
class QMenu;
class QThread;
class QTemporaryDir;

namespace travesko::net {
class KnownCertificates;
}

namespace Ui {
class FtpBrowserPanel;
}

namespace travesko::ftpbrowser {

enum class FtpPrivilege {
    AllowDelete = 1,
    AllowDownload = 2,
    AllowNewFolder = 4,
    AllowUpload = 8,
    AllowRename = 16,
    SwitchTransferType = 32,
};
Q_DECLARE_FLAGS(FtpPrivileges, FtpPrivilege)
Q_DECLARE_OPERATORS_FOR_FLAGS(FtpPrivileges)
inline constexpr FtpPrivileges kAllPrivileges = FtpPrivileges(0x3F);

enum class ViewStyle { LargeIcons, SmallIcons, List, Details };

// Where the panel asks the operator; each default is a dialog. Tests replace them.
struct BrowserPrompts {
    // The local file for a single download; empty: none.
    std::function<QString(const QString &remoteName)> getLocalFile;
    // The local folder for a batch download; empty: none.
    std::function<QString()> chooseFolder;
    // A text (new folder's name); nothing when cancelled.
    std::function<std::optional<QString>(const QString &caption, const QString &prompt)> askText;
    // The password for host and user; nothing when cancelled.
    std::function<std::optional<QString>(const QString &host, const QString &user)> askPassword;
    // Local files to upload (Upload files); empty: none.
    std::function<QStringList()> chooseUploadFiles;
    // A local folder to upload (Upload folder); empty: none.
    std::function<QString()> chooseUploadFolder;
};

class FtpBrowserPanel : public QWidget {
    Q_OBJECT
public:
    explicit FtpBrowserPanel(QWidget *parent = nullptr);
    ~FtpBrowserPanel() override;

    void setSettings(const ftp::FtpSettings &settings);
    // The pin store the rules' FTP clients use (the known certificates of the
    // settings folder). A certificate that does not verify connects when its
    // pin stands there; one the operator trusts is pinned there, so it stays
    // trusted, here and in the rules; a changed one is refused. Null: a
    // trusted certificate counts only while the window is open.
    void setKnownCertificates(std::shared_ptr<net::KnownCertificates> store) { m_lastingPins = std::move(store); }
    ftp::FtpSettings settings() const { return m_settings; }
    void setRemoteDir(const QString &dir) { m_remoteDir = dir; }
    void setPrivileges(FtpPrivileges privileges);
    FtpPrivileges privileges() const { return m_privileges; }
    OptionsBehaviour &behaviour() { return m_behaviour; }
    OptionsView &viewOptions() { return m_viewOptions; }
    // Shows the folder bar, the log window, the columns and the action
    // images as the view options say. Fails, changing no image, when
    // `actionImages` holds fewer than seven.
    Status applyViewOptions();
    BrowserPrompts &prompts() { return m_prompts; }
    Logger &logger() { return *m_logger; }

    // Checks host, user and password (asking for it when allowed) and starts
    // connecting. An error for a missing host, user or password; false when
    // the operator cancelled the password question; true once started.
    Result<bool> connectToServer();
    bool isConnected() const { return m_connected; }
    void disconnectFromServer();
    // Connects again with the same account at the folder shown last (after a
    // lost connection, or the first folder when none was shown yet).
    Result<bool> reconnect();
    // Whether the panel offers to connect again (the bar above the list).
    bool offersReconnect() const;
    bool busy() const { return m_busy; }
    // Ends the running command.
    void cancel();

    void refreshListing();
    void changeDirectory(const QString &dir);
    void goBack() { changeDirectory(QStringLiteral("..")); }
    void openSelected();
    void deleteSelected();
    void batchDownloadSelection();
    void uploadFiles(const QStringList &paths);
    // Upload files / Upload folder: the choice of the prompts, uploaded.
    void uploadChosenFiles();
    void uploadChosenFolder();
    void renameSelected();
    void renameRemote(int row, const QString &newName);
    void newFolder();
    void makeRemoteDirectory(const QString &name);
    void setViewStyle(ViewStyle style);
    void setTransferTypeAscii(bool ascii);

    // What the views and the tests look at.
    FtpListModel &model() { return *m_model; }
    QString currentDirectory() const { return m_currentDir; }
    QStringList history() const;
    SelectionInfo selectionInfo() const;
    // Selects the rows whose names are given (and only them).
    void selectNames(const QStringList &names);
    QString logText() const;
    QAction *defaultAction() const { return m_defaultAction; }
    QAction *downloadAction() const { return m_downloadAction; }
    QAction *deleteAction() const { return m_deleteAction; }
    QAction *renameAction() const { return m_renameAction; }
    QAction *makeDirAction() const { return m_makeDirAction; }
    QAction *refreshAction() const { return m_refreshAction; }
    QAction *backAction() const { return m_backAction; }
    QAction *uploadFilesAction() const { return m_uploadFilesAction; }
    QAction *uploadFolderAction() const { return m_uploadFolderAction; }
    QAction *reconnectAction() const { return m_reconnectAction; }
    // The tool bar above the folder bar: the actions a user looks for first.
    QToolBar *toolBar() const { return m_toolBar; }
    // A text of the panel's own by its component name ("txtGetFile"): what
    // the window's translator left there.
    QString text(const char *name) const;
    QMenu *contextMenu() const { return m_menu; }

signals:
    void listingChanged();
    void afterChangeDir();
    void connectedToServer();
    void disconnectedFromServer();
    void downloadComplete();
    void uploadComplete();
    void fileProgress(qint64 position, qint64 maximum);
    void filesProgress(qint64 position, qint64 maximum);
    // The panel became idle after a command.
    void idle();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The steps of building the panel, in their order.
    void setUpForm();
    void setUpListViews();
    // The log and the progress indicators, fed from the worker thread too.
    void connectLogAndProgress();
    // A new context object on the worker thread, which starts (again).
    void startWorker();
    void buildToolBar();
    // Sorting, opening, the context menu and the selection of the two views.
    void connectViews();
    // The questions the panel asks, as dialogs (tests put their own answers).
    void setUpPrompts();

    void showFileProgress(qint64 position, qint64 maximum);
    void showFilesProgress(qint64 position, qint64 maximum);
    // A click on a column's header sorts by it (not while a command runs).
    void sortByColumn(int column);

    // Runs `job` on the worker thread, then `done` on the window thread.
    // Refused (false) while another command runs.
    bool runJob(std::function<void()> job, std::function<void()> done);
    // Back on the window thread after a job of `generation`: a job's answer
    // from before a disconnect is dropped.
    void finishJob(int generation, const std::function<void()> &done);
    // Runs `operation` on the worker, lists the current folder after it (when
    // it succeeded, or always with `listAfterFailure`), shows the listing and
    // calls `done` with the operation's answer.
    bool runThenList(std::function<bool()> operation, std::function<void(bool ok)> done, bool listAfterFailure = false);
    void setBusy(bool busy);
    void updateActions();
    void buildActions();
    void buildMenu();
    void showFtpError(const QString &text);
    void buildTexts();
    // The texts made at run time (column captions, the default action's,
    // the dialogs' captions) follow the translated components.
    void retranslate();
    // The bar that offers to connect again, with what happened.
    void offerReconnect(const QString &why);
    void logLine(LogLevel level, const QString &text);
    void clearView();
    // On the worker thread: PWD and the listing, for showListing.
    struct ListingResult {
        bool ok = false;
        QString dir;
        QList<RemoteItem> items;
    };
    ListingResult fetchListing();
    void showListing(const ListingResult &listing);
    void afterJob();
    // After a cancel closed the session: connects again at the folder shown
    // (the worker's part is reopenOnWorker), or gives up as after a lost
    // connection.
    void reopenAfterCancel();
    void reopenOnWorker(const QString &dir, const QStringList &account);
    // The session is gone: disconnects and offers to connect again at `dir`.
    void dropLostConnection(const QString &dir);
    // On the worker thread: connects and logs what the session offers.
    bool openSession(const QString &host, const QString &user, const QString &remoteDir, bool verify);
    // Back on the window thread: the listing shown, or what went wrong.
    void finishConnect(const QString &host, bool ok, const ListingResult &listing);
    void logProgress(ProgressIndicator &indicator, qint64 position);
    QModelIndexList selectedRows() const;
    QString defaultGetLocalFile(const QString &remoteName);
    void updateColumns();
    // The width that shows every entry of `column` whole.
    int contentsWidth(int column) const;
    // A certificate that does not verify: the operator may trust its
    // fingerprint for this window's sessions. True when a new try was started.
    bool offerCertificate(const QString &error);
    // "host:port", as the client names it in its pin store.
    QString endpoint() const;

    std::unique_ptr<Ui::FtpBrowserPanel> m_ui;
    std::shared_ptr<Logger> m_logger;
    std::unique_ptr<FtpConnection> m_connection;
    std::unique_ptr<QTemporaryDir> m_pinDir;
    std::unique_ptr<net::KnownCertificates> m_sessionPins;
    std::shared_ptr<net::KnownCertificates> m_lastingPins;
    FtpListModel *m_model = nullptr;
    ProgressIndicator m_fileProgress;
    ProgressIndicator m_filesProgress;
    StopFlag m_stop { false };
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives on m_thread

    ftp::FtpSettings m_settings;
    QString m_remoteDir;
    FtpPrivileges m_privileges = kAllPrivileges;
    OptionsBehaviour m_behaviour;
    OptionsView m_viewOptions;
    BrowserPrompts m_prompts;

    bool m_connected = false;
    bool m_busy = false;
    bool m_closing = false;
    bool m_editing = false; // an in-place rename is open
    int m_generation = 0; // a job's answer from before a disconnect is dropped
    QString m_currentDir;

    QAction *m_defaultAction = nullptr;
    QAction *m_downloadAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_renameAction = nullptr;
    QAction *m_makeDirAction = nullptr;
    QAction *m_refreshAction = nullptr;
    QAction *m_backAction = nullptr;
    QAction *m_uploadFilesAction = nullptr;
    QAction *m_uploadFolderAction = nullptr;
    QAction *m_reconnectAction = nullptr;
    QToolBar *m_toolBar = nullptr;
    QHash<QString, QAction *> m_texts; // the carriers of the run-time texts, by name
    QString m_lastDir; // the folder shown when the session ended, for a reconnect
    bool m_retranslating = false;
    QAction *m_asciiAction = nullptr;
    QAction *m_binaryAction = nullptr;
    QMenu *m_menu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QMenu *m_orderMenu = nullptr;
    QMenu *m_transferTypeMenu = nullptr;
    QList<QIcon> m_themeIcons; // the actions' own pictures, in the order of OptionsView::actionImages
};

} // namespace travesko::ftpbrowser
