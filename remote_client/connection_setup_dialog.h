#pragma once
// " Host Connection Setup": the connection, account and log settings of one
// host. Takes the values and gives them back; storing them is the caller's.
// The password is typed in a password field and never shown.

#include "remote_client/rc_host_session.h"

#include <QDialog>

#include <memory>

namespace Ui {
class ConnectionSetupDialog;
}
namespace travesko::desktop {
struct LanguageFile;
}

namespace travesko::rc {

class ConnectionSetupDialog : public QDialog {
    Q_OBJECT

public:
    // `language`: the file the client's windows are translated with; null: English.
    explicit ConnectionSetupDialog(
        const HostSettings &settings, QWidget *parent = nullptr, const desktop::LanguageFile *language = nullptr);
    ~ConnectionSetupDialog() override;

    // The seven inputs can be changed only while the host is disconnected.
    void enableSetup(bool enable);
    // The dialog's values over `base` (the keys it does not edit kept).
    HostSettings Values(HostSettings base) const;
    bool saveConnectionSetup() const { return m_save; }

private:
    std::unique_ptr<Ui::ConnectionSetupDialog> m_ui;
    bool m_save = false;
};

} // namespace travesko::rc
