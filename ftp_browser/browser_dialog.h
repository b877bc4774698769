#pragma once
// The window around the FTP browser panel, and the one function the setup
// pages call to browse a rule's FTP source or destination.

#include "ftp_browser/browser_panel.h"
#include "platform/ftp/ftp_settings.h"

#include <QDialog>
#include <QHash>

class QAction;

#include <functional>
#include <memory>

namespace travesko::ini {
class IniFile;
}

namespace Ui {
class FtpBrowserDialog;
}

namespace travesko::ftpbrowser {

// " VisualFTP" (object name frmVisualFTP, the name its texts have in the
// language files).
class FtpBrowserDialog : public QDialog {
    Q_OBJECT
public:
    // `placement`: the main settings file, where the window's place is kept
    // under [frmVisualFtp]; may be null.
    explicit FtpBrowserDialog(QWidget *parent = nullptr, ini::IniFile *placement = nullptr);
    ~FtpBrowserDialog() override;
    FtpBrowserPanel &panel();

protected:
    void done(int result) override;

private:
    void restorePlacement();
    void savePlacement();

    std::unique_ptr<Ui::FtpBrowserDialog> m_ui;
    ini::IniFile *m_placement = nullptr;
    // The caption's text, as the translator left it (" VisualFTP").
    QAction *m_caption = nullptr;
};

// The rule's TLS type as stored (0 none, 1 implicit, 2 explicit, 3 required,
// -1 leave as is) onto the client's settings. Every TLS mode protects the
// data connections and is verified (or pinned); types 2 and 3 both refuse to
// go on in clear; the stored method (legacy SSL versions) is not used, TLS
// 1.2 or later is negotiated whatever it says. Unknown types keep TLS off.
void applyRuleTls(ftp::FtpSettings &settings, int type, int method);

// What the setup pages know of a rule's FTP source or destination.
struct FtpBrowserTarget {
    ftp::FtpSettings settings; // host, port, user, clear password, passive, proxy, time-outs, pins
    QString remoteDir; // the folder to open first; empty: the login folder
    int tlsType = -1; // the rule's stored TLS type (see ApplyRuleTls)
    int tlsMethod = -1;
    ini::IniFile *placement = nullptr; // the main settings file, for the window's place
    // The known certificates of the settings folder, the pin store the rules'
    // FTP clients use: a certificate trusted in the window is pinned there.
    // Empty: the trust lasts while the window is open.
    QString knownCertificatesFile;
    // Translates the window's texts (the program's language file); empty: English.
    std::function<void(QWidget &window)> translate;
    // The log lines and messages in the program's language, English text to
    // shown text (see setFtpTranslations); empty: English.
    QHash<QString, QString> logTexts;
};

// Shows the browser modally for `target` and returns when the operator closed
// it (the session is closed then). A missing host, user or password is
// logged in the window, which opens disconnected.
void openFtpBrowser(const FtpBrowserTarget &target, QWidget *parent);

} // namespace travesko::ftpbrowser
