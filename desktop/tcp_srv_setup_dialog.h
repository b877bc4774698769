#pragma once
// " Remote Server Setup": the remote-control server's settings. The dialog
// takes the values and gives them back (Values, SaveTcpSrvSetup,
// ReInitTcpSrv); OpenTcpSrvSetup is the opener the menu calls, which stores
// them and re-initialises, makes or frees the server.
//
// The settings can be changed only while the server is switched off. An IP
// text that is not a dotted IPv4 address (nor "0.0.0.0") shows red and is
// refused at " Save", instead of being stored as "0.0.0.0" (all
// interfaces). The password is typed in a password field, never shown.

#include "common/system/global_settings.h"

#include <QDialog>

#include <functional>

#include <memory>

namespace Ui {
class TcpSrvSetupDialog;
}

namespace travesko {
class GlobalSettings;
class RemoteControlHost;
namespace ini {
class IniFile;
}
} // namespace travesko

namespace travesko::desktop {

class TcpSrvSetupDialog : public QDialog {
    Q_OBJECT

public:
    explicit TcpSrvSetupDialog(const TcpSrvValues &values, QWidget *parent = nullptr);
    ~TcpSrvSetupDialog() override;

    // The inputs are enabled exactly when the server is switched off.
    void enableSetup(bool enabled);
    TcpSrvValues Values() const;
    bool saveTcpSrvSetup() const { return m_save; }
    bool reInitTcpSrv() const { return m_reInit; }
    // True when the IP text may be stored.
    bool ipAcceptable() const;

private:
    void colourIp();
    void save();

    std::unique_ptr<Ui::TcpSrvSetupDialog> m_ui;
    bool m_save = false;
    bool m_reInit = false;
};

// Opens the dialog on the current settings; on " Save" writes [TcpSrv] and
// the live settings and, when the enable box was clicked, re-initialises,
// makes or frees the server. True when the settings were saved. `prepare`
// (may be empty) translates the dialog before it shows.
bool openTcpSrvSetup(QWidget *parent, ini::IniFile &settings, GlobalSettings &globals, RemoteControlHost &server,
    const std::function<void(QDialog &)> &prepare = {});

} // namespace travesko::desktop
