#pragma once
// The FTP/SFTP folder entry (frmVidaDiAddFtp, save flag AddFtpDir): host,
// port, directory and account, with a live connection test through the
// system's own FTP and SFTP clients. The test runs on a worker thread (a busy
// bar and Cancel while it runs); its errors, TLS failures included, go to the
// top of the information box and never leave the dialog. A TLS set-up that
// fails is an error, never a login in clear text.

#include "desktop/dialogs/background_job.h"
#include "desktop/dialogs/connection_tests.h"
#include "desktop/dialogs/dialog_base.h"

#include <memory>

namespace Ui {
class frmVidaDiAddFtp;
}

namespace travesko::ftp {
class FtpClient;
}
namespace travesko::ssh {
class SftpClient;
}

namespace travesko::desktop {

struct FtpEntryValues {
    QString host;
    int port = 21;
    QString directory;
    QString user;
    QString password; // in clear; the opener hides it for storage
    bool passive = true;
    bool hidePassword = true;
    bool sftp = false;
    bool operator==(const FtpEntryValues &) const = default;
};

class FtpEntryDialog : public DialogBase {
    Q_OBJECT
public:
    explicit FtpEntryDialog(const DialogContext &context);
    ~FtpEntryDialog() override;

    // Set by the opener from the rule's FTP settings before the test.
    int FtpConnectTimeout = 30000;
    int FtpReadTimeout = 60000;
    int FtpTransferTimeOut = 60000;
    int FtpListenTimeOut = 30000;
    int FtpProxyType = 0; // 0 none ... 8 HTTP CONNECT, as the proxy dialog numbers them
    QString FtpProxyHost;
    int FtpProxyPort = 0;
    QString FtpProxyUsername;
    QString FtpProxyPassword;
    bool FtpUseHost = false;
    bool FtpUseMLIS = false;
    int FtpSSLIOType = -1; // -1 or 0 none, 1 implicit, 2 explicit, 3 required
    int FtpSSLIOMethod = 1; // every method is TLS 1.2 or later
    ServerTrust trust;

    void load(const FtpEntryValues &values);
    FtpEntryValues values() const;
    bool addFtpDir() const { return saved(); }

    bool testConnected() const { return m_connected; }
    bool testBusy() const { return m_job->busy(); }
    BackgroundJob *job() const { return m_job; }
    Ui::frmVidaDiAddFtp *ui() const { return m_ui.get(); }

private:
    void connectClicked();
    void startFtpTest();
    void startSftpTest();
    void disconnectTest();
    void cancelTest();
    void connectedStep(bool ftp);
    void disconnectedStep();
    void setFieldsLocked(bool locked);
    void prependInfo(const QString &text);
    void sftpToggled(bool sftp);
    void hidePasswordToggled(bool hide);
    void addClicked();
    void status(const QString &text);

    struct Outcome;
    std::unique_ptr<Ui::frmVidaDiAddFtp> m_ui;
    BackgroundJob *m_job;
    std::shared_ptr<ftp::FtpClient> m_ftp;
    std::shared_ptr<ssh::SftpClient> m_sftp;
    bool m_connected = false;
};

} // namespace travesko::desktop
