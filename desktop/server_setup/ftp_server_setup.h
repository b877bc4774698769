#pragma once
// The FTP server's setup dialog (frmFtpSrvSetup) and the opener the
// application's menu calls. The fields are editable only while the server is
// switched off; the log settings go through the log options dialog, which
// the host hands in (it belongs to the application options).

#include "common/system/global_settings.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class frmFtpSrvSetup;
}

namespace travesko {

class FtpServerSetupDialog : public QDialog {
    Q_OBJECT
public:
    explicit FtpServerSetupDialog(QWidget *parent = nullptr);
    ~FtpServerSetupDialog() override;

    void load(const FtpSrvValues &values);
    // `base` with the fields of the dialog: texts trimmed, an address that
    // is not valid leaves the address of `base`.
    FtpSrvValues store(FtpSrvValues base) const;
    // The fields are enabled exactly when the server is off (`enable` false).
    void enableSetup(bool enable);

    bool FtpDisableWin32Validation = false;
    bool SaveFtpSrvSetup = false;
    bool SaveFtpSrvLogSetup = false;
    bool ReInitFtpSrv = false;
    bool frmInitialized = false;
    // Opens the log options on the values; true when they were saved.
    std::function<bool()> setupLog;
    // The folder entry dialog for the home folder (its button and a double
    // click on the field), started at `current`, checking the folder unless
    // `disableValidation`, an empty folder not accepted; nothing when it was
    // closed. Null: the desktop's folder picker.
    std::function<std::optional<QString>(const QString &current, bool disableValidation)> enterHomeDir;

    Ui::frmFtpSrvSetup *ui() const { return m_ui.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void chooseHomeDir();

    std::unique_ptr<Ui::frmFtpSrvSetup> m_ui;
};

struct FtpSetupOutcome {
    bool saved = false; // the host writes [FtpSrv]
    bool reInitServer = false; // ... and re-inits, creates or frees the server
    bool logSaved = false; // ... and writes the log keys and restarts the log
    FtpSrvValues values;
};

// Fills the dialog from `globals`, shows it modally and on Save publishes
// the new values into `globals`. `logSetup` edits the log keys of the values
// it is given (the log options dialog); true when saved. Log settings saved
// there take effect at once, even when the dialog itself is closed.
// `homeDirEntry` becomes the dialog's `enterHomeDir`; `prepare` (the host's
// translation) sees the dialog before it is shown.
FtpSetupOutcome openFtpServerSetup(QWidget *parent, GlobalSettings &globals,
    const std::function<bool(FtpSrvValues &)> &logSetup = {},
    std::function<std::optional<QString>(const QString &, bool)> homeDirEntry = {},
    const std::function<void(QDialog &)> &prepare = {});

} // namespace travesko
