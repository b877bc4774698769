#pragma once
// The remote client's settings file: [Options] and, per host n (0-based),
// "RCC<n>Common" and "RCC<n>RemoteHost".
//
// SECURITY: the host password is stored hidden (key "HidePassword" set; the
// project's hidden-text coding, common/paths/locations.h). That keeps it from a
// glance at the file, not from anyone who can read the file and has the
// program: the file is therefore written with mode 0600. A password stored
// in the clear by an older file (no "HidePassword") is still read, and
// hidden at the next save.

#include "remote_client/rc_host_session.h"

#include <QString>

namespace travesko::ini {
class IniFile;
}

namespace travesko::rc {

struct ClientOptions {
    bool UnicodeIniFile = false;
    int Language = 1;
    int SplitWidth = 143;
    bool RunAtStartup = false;
    bool MinTray = false;
    int Qty = 3;
    int ThreadTabIndex = 0;
    QString Version;
    QString Hostname;
};

inline const QString kOptions = QStringLiteral("Options");
QString commonSection(int id);
QString remoteHostSection(int id);

ClientOptions loadClientOptions(const ini::IniFile &ini);
HostSettings loadHostSettings(const ini::IniFile &ini, int id);
// The seven keys of the connection setup, in the dialog's order; the file
// is left with mode 0600. False when a write failed.
bool saveConnectionSetup(ini::IniFile &ini, int id, const HostSettings &settings);
bool saveDisplayName(ini::IniFile &ini, int id, const QString &name);

} // namespace travesko::rc
