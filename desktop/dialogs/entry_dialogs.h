#pragma once
// The simple entry dialogs of the source and destination pages: a local or
// network folder (frmVidaDiAdd, AddDir), removable drives (frmVidaDiAddAuto,
// AddAuto), the FTP proxy (frmFtpProxy, SaveSettings) and the exit-code to
// destination table (frmExitCodeDestination, SaveSetup). Mail and POP3 are in
// mail_entry_dialogs.h, FTP and SFTP in ftp_entry_dialog.h.

#include "desktop/dialogs/dialog_base.h"

#include <QStringList>

#include <functional>

#include <memory>

namespace Ui {
class frmVidaDiAdd;
class frmVidaDiAddAuto;
class frmFtpProxy;
class frmExitCodeDestination;
} // namespace Ui

class QTimer;

namespace travesko::desktop {

class FolderEntryDialog : public DialogBase {
    Q_OBJECT
public:
    explicit FolderEntryDialog(const DialogContext &context);
    ~FolderEntryDialog() override;

    bool MyDisableWin32Validation = false;
    bool EmptyDir = false; // an empty folder may be confirmed
    bool AddWin32 = false; // a destination: several folders may be dropped
    bool BackupDirReq = false; // the text is a ";"-list of folders
    QStringList DirValue; // the result, one folder per entry
    bool addDir() const { return saved(); }

    void setDirectory(const QString &text);
    QString directory() const;
    // What a drop of `paths` does.
    void dropPaths(const QStringList &paths);
    // The check the timer runs 500 ms after the last change.
    void checkDirectory();
    QTimer *checkTimer() const { return m_timer; }
    Ui::frmVidaDiAdd *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::frmVidaDiAdd> m_ui;
    QTimer *m_timer;
};

struct AutoEntryValues {
    bool largerOn = false;
    int largerMB = 0;
    bool smallerOn = false;
    int smallerMB = 0;
    bool operator==(const AutoEntryValues &) const = default;
};

class AutoEntryDialog : public DialogBase {
    Q_OBJECT
public:
    // `findDrives` lists the removable drives with the filter applied (the
    // search button's work); the default asks the system.
    using DriveSearch = std::function<QStringList(const AutoEntryValues &filter)>;
    explicit AutoEntryDialog(const DialogContext &context, DriveSearch findDrives = {});
    ~AutoEntryDialog() override;

    void load(const AutoEntryValues &values);
    AutoEntryValues values() const;
    bool addAuto() const { return saved(); }
    void search();
    QString driveText() const;

private:
    std::unique_ptr<Ui::frmVidaDiAddAuto> m_ui;
    DriveSearch m_findDrives;
};

struct ProxyValues {
    int type = 0; // 0 None ... 8 HttpProxyWithFtp
    QString host;
    int port = 0;
    QString user;
    QString password;
    bool operator==(const ProxyValues &) const = default;
};

class FtpProxyDialog : public DialogBase {
    Q_OBJECT
public:
    explicit FtpProxyDialog(const DialogContext &context);
    ~FtpProxyDialog() override;

    void load(const ProxyValues &values);
    ProxyValues values() const;
    bool saveSettings() const { return saved(); }

private:
    std::unique_ptr<Ui::frmFtpProxy> m_ui;
};

class ExitCodeDialog : public DialogBase {
    Q_OBJECT
public:
    explicit ExitCodeDialog(const DialogContext &context);
    ~ExitCodeDialog() override;

    // Lines "code=destination" (the opener converts its setup text).
    void setLines(const QStringList &lines);
    QStringList lines() const;
    bool saveSetup() const { return saved(); }
    Ui::frmExitCodeDestination *ui() const { return m_ui.get(); }

private:
    void insertRow(int row);

    std::unique_ptr<Ui::frmExitCodeDestination> m_ui;
};

} // namespace travesko::desktop
