/*
 * Reads and writes the client's INI settings: the options in kOptions, each host's in
 * "RCC<n>Common" and "RCC<n>RemoteHost", with the struct's initial values as defaults for missing
 * keys. The loaders only read; saveConnectionSetup writes the setup dialog's keys as one set of
 * changes, and saveDisplayName writes one key.
 */
#include "remote_client/rc_settings.h"

#include "common/paths/locations.h"
#include "platform/ini/ini_file.h"

#include <QFile>

namespace travesko::rc {

QString commonSection(int id) { return QStringLiteral("RCC%1Common").arg(id); }
QString remoteHostSection(int id) { return QStringLiteral("RCC%1RemoteHost").arg(id); }

ClientOptions loadClientOptions(const ini::IniFile &ini)
{
    ClientOptions o;
    o.UnicodeIniFile = ini.readBool(kOptions, QStringLiteral("UnicodeIniFile"), o.UnicodeIniFile);
    o.Language = ini.readInteger(kOptions, QStringLiteral("Language"), o.Language);
    o.SplitWidth = ini.readInteger(kOptions, QStringLiteral("SplitWidth"), o.SplitWidth);
    o.RunAtStartup = ini.readBool(kOptions, QStringLiteral("RunAtStartup"), o.RunAtStartup);
    o.MinTray = ini.readBool(kOptions, QStringLiteral("MinTray"), o.MinTray);
    // Clamped so a stored 0 still gives one host and 500 gives 100.
    o.Qty = std::clamp(ini.readInteger(kOptions, QStringLiteral("Qty"), o.Qty), 1, 100);
    o.ThreadTabIndex = ini.readInteger(kOptions, QStringLiteral("ThreadTabIndex"), o.ThreadTabIndex);
    o.Version = ini.readString(kOptions, QStringLiteral("Version"));
    o.Hostname = ini.readString(kOptions, QStringLiteral("Hostname"));
    return o;
}

HostSettings loadHostSettings(const ini::IniFile &ini, int id)
{
    HostSettings s;
    const QString common = commonSection(id);
    const QString host = remoteHostSection(id);
    s.Debug = ini.readBool(common, QStringLiteral("Debug"), s.Debug);
    s.LogLevelRCC = ini.readInteger(common, QStringLiteral("LogLevelRCC"), s.LogLevelRCC);
    // A negative count is raised to 0, which empties each log as lines arrive.
    s.LogMaxCntRCC = std::max(0, ini.readInteger(common, QStringLiteral("LogMaxCntRCC"), s.LogMaxCntRCC));
    // The default matches the name HostSession's constructor sets.
    s.DisplayName = ini.readString(common, QStringLiteral("DisplayName"), QStringLiteral(" Travesko No %1").arg(id));
    s.Connect = ini.readBool(host, QStringLiteral("Connect"), s.Connect);
    s.ReConnect = ini.readBool(host, QStringLiteral("ReConnect"), s.ReConnect);
    s.IP = ini.readString(host, QStringLiteral("IP"), s.IP);
    s.Port = ini.readInteger(host, QStringLiteral("Port"), s.Port);
    s.Username = ini.readString(host, QStringLiteral("Username"), s.Username);
    const QString stored = ini.readString(host, QStringLiteral("Password"));
    // A hidden password is unhidden with the same key saveConnectionSetup hides it with; without
    // HidePassword the stored text is used as is.
    s.Password = ini.readBool(host, QStringLiteral("HidePassword"), false)
        ? unhideText(stored, QString::fromUtf16(kHiddenPasswordKey))
        : stored;
    s.OutputDebug = ini.readBool(host, QStringLiteral("OutputDebug"), s.OutputDebug);
    return s;
}

bool saveConnectionSetup(ini::IniFile &ini, int id, const HostSettings &s)
{
    const QString host = remoteHostSection(id);
    const QString key = QString::fromUtf16(kHiddenPasswordKey);
    // A password whose hidden form would hold a 0 byte cannot be stored hidden.
    const bool hide = hiddenTextStorable(s.Password, key);
    ini::IniChanges changes;
    // Only the RemoteHost keys are written; Debug, LogMaxCntRCC and the display name in the Common
    // section stay as they are.
    changes.WriteBool(host, QStringLiteral("Connect"), s.Connect);
    changes.WriteBool(host, QStringLiteral("ReConnect"), s.ReConnect);
    changes.WriteString(host, QStringLiteral("IP"), s.IP);
    changes.writeInteger(host, QStringLiteral("Port"), s.Port);
    changes.WriteString(host, QStringLiteral("Username"), s.Username);
    changes.WriteString(host, QStringLiteral("Password"), hide ? hideText(s.Password, key) : s.Password);
    // The flag records which form was written, so loadHostSettings reads a plainly stored password
    // as is.
    changes.WriteBool(host, QStringLiteral("HidePassword"), hide);
    changes.WriteBool(host, QStringLiteral("OutputDebug"), s.OutputDebug);
    const bool ok = bool(ini.apply(changes));
    // SECURITY: whatever mode an older file had, the one with a password is private.
    QFile::setPermissions(ini.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return ok;
}

bool saveDisplayName(ini::IniFile &ini, int id, const QString &name)
{
    return bool(ini.WriteString(commonSection(id), QStringLiteral("DisplayName"), name));
}

} // namespace travesko::rc
