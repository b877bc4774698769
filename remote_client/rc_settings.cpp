#include "remote_client/rc_settings.h"

#include "common/locations.h"
#include "platform/ini/ini_file.h"

#include <QFile>

namespace travesko::rc {

QString CommonSection(int id) { return QStringLiteral("RCC%1Common").arg(id); }
QString RemoteHostSection(int id) { return QStringLiteral("RCC%1RemoteHost").arg(id); }

ClientOptions LoadClientOptions(const ini::IniFile &ini)
{
    ClientOptions o;
    o.UnicodeIniFile = ini.ReadBool(kOptions, QStringLiteral("UnicodeIniFile"), o.UnicodeIniFile);
    o.Language = ini.ReadInteger(kOptions, QStringLiteral("Language"), o.Language);
    o.SplitWidth = ini.ReadInteger(kOptions, QStringLiteral("SplitWidth"), o.SplitWidth);
    o.RunAtStartup = ini.ReadBool(kOptions, QStringLiteral("RunAtStartup"), o.RunAtStartup);
    o.MinTray = ini.ReadBool(kOptions, QStringLiteral("MinTray"), o.MinTray);
    o.Qty = std::clamp(ini.ReadInteger(kOptions, QStringLiteral("Qty"), o.Qty), 1, 100);
    o.ThreadTabIndex = ini.ReadInteger(kOptions, QStringLiteral("ThreadTabIndex"), o.ThreadTabIndex);
    o.Version = ini.ReadString(kOptions, QStringLiteral("Version"));
    o.Hostname = ini.ReadString(kOptions, QStringLiteral("Hostname"));
    return o;
}

HostSettings LoadHostSettings(const ini::IniFile &ini, int id)
{
    HostSettings s;
    const QString common = CommonSection(id);
    const QString host = RemoteHostSection(id);
    s.Debug = ini.ReadBool(common, QStringLiteral("Debug"), s.Debug);
    s.LogLevelRCC = ini.ReadInteger(common, QStringLiteral("LogLevelRCC"), s.LogLevelRCC);
    s.LogMaxCntRCC = std::max(0, ini.ReadInteger(common, QStringLiteral("LogMaxCntRCC"), s.LogMaxCntRCC));
    s.DisplayName = ini.ReadString(common, QStringLiteral("DisplayName"), QStringLiteral(" Travesko No %1").arg(id));
    s.Connect = ini.ReadBool(host, QStringLiteral("Connect"), s.Connect);
    s.ReConnect = ini.ReadBool(host, QStringLiteral("ReConnect"), s.ReConnect);
    s.IP = ini.ReadString(host, QStringLiteral("IP"), s.IP);
    s.Port = ini.ReadInteger(host, QStringLiteral("Port"), s.Port);
    s.Username = ini.ReadString(host, QStringLiteral("Username"), s.Username);
    const QString stored = ini.ReadString(host, QStringLiteral("Password"));
    s.Password = ini.ReadBool(host, QStringLiteral("HidePassword"), false)
        ? UnhideText(stored, QString::fromUtf16(kHiddenPasswordKey))
        : stored;
    s.OutputDebug = ini.ReadBool(host, QStringLiteral("OutputDebug"), s.OutputDebug);
    return s;
}

bool SaveConnectionSetup(ini::IniFile &ini, int id, const HostSettings &s)
{
    const QString host = RemoteHostSection(id);
    const QString key = QString::fromUtf16(kHiddenPasswordKey);
    // A password whose hidden form would hold a 0 byte cannot be stored hidden.
    const bool hide = HiddenTextStorable(s.Password, key);
    ini::IniChanges changes;
    changes.WriteBool(host, QStringLiteral("Connect"), s.Connect);
    changes.WriteBool(host, QStringLiteral("ReConnect"), s.ReConnect);
    changes.WriteString(host, QStringLiteral("IP"), s.IP);
    changes.WriteInteger(host, QStringLiteral("Port"), s.Port);
    changes.WriteString(host, QStringLiteral("Username"), s.Username);
    changes.WriteString(host, QStringLiteral("Password"), hide ? HideText(s.Password, key) : s.Password);
    changes.WriteBool(host, QStringLiteral("HidePassword"), hide);
    changes.WriteBool(host, QStringLiteral("OutputDebug"), s.OutputDebug);
    const bool ok = bool(ini.Apply(changes));
    // SECURITY: whatever mode an older file had, the one with a password is private.
    QFile::setPermissions(ini.FileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return ok;
}

bool SaveDisplayName(ini::IniFile &ini, int id, const QString &name)
{
    return bool(ini.WriteString(CommonSection(id), QStringLiteral("DisplayName"), name));
}

} // namespace travesko::rc
