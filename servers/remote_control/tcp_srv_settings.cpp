#include "servers/remote_control/tcp_srv_settings.h"

#include "common/paths/locations.h"
#include "platform/ini/ini_file.h"

#include <QFile>

namespace travesko {

bool saveTcpSrvSettings(ini::IniFile &ini, const TcpSrvValues &values)
{
    const QString section = QStringLiteral("TcpSrv");
    const QString key = QString::fromUtf16(kHiddenPasswordKey);
    // A password whose hidden form would hold a 0 byte is kept as typed.
    const bool hide = hiddenTextStorable(values.Password, key);
    ini::IniChanges changes;
    changes.WriteBool(section, QStringLiteral("Enable"), values.Enable);
    changes.WriteString(section, QStringLiteral("IP"), values.IP.trimmed());
    changes.writeInteger(section, QStringLiteral("Port"), values.Port);
    changes.writeInteger(section, QStringLiteral("MaxCon"), values.MaxCon);
    changes.WriteString(section, QStringLiteral("Username"), values.Username.trimmed());
    changes.WriteString(section, QStringLiteral("Password"), hide ? hideText(values.Password, key) : values.Password);
    changes.WriteBool(section, QStringLiteral("HidePassword"), hide);
    changes.WriteBool(section, QStringLiteral("Debug"), values.Debug);
    const bool saved = bool(ini.apply(changes));
    // SECURITY: whatever mode an older file had, the one with a password is private.
    QFile::setPermissions(ini.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return saved;
}

} // namespace travesko
