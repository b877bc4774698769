/*
 * Collects one batch of key changes per settings section from dialog values and applies it to the
 * settings file in a single call. It then limits the file to owner read and write, because these
 * sections hold passwords. Each save function names its section, queues typed writes (some strings
 * trimmed) and hands the batch to applyPrivate, whose result is all it returns. saveHttpSettings
 * takes the page parts and the Debug flag from the shared GlobalSettings, not from the dialog
 * values. The two FtpSrv savers write disjoint key sets of the same section.
 */
#include "desktop/app_dialogs/server_settings_io.h"

#include "platform/ini/ini_file.h"

#include <QFile>

namespace travesko::desktop {

namespace {

// The permissions are narrowed even when apply failed, and the outcome of setPermissions is not
// part of the returned value, which reflects only the write.
bool applyPrivate(ini::IniFile &ini, const ini::IniChanges &changes)
{
    const bool saved = bool(ini.apply(changes));
    // SECURITY: whatever mode an older file had, the one with a password is private.
    QFile::setPermissions(ini.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return saved;
}

// Each page part is written as the one string its list's Text() gives, so a multi-line part fits
// in a single key.
QString joined(const ThreadStringList &part) { return part.Text(); }

} // namespace

bool saveHttpSettings(ini::IniFile &ini, const HttpValues &values, GlobalSettings &globals)
{
    const QString section = QStringLiteral("Http");
    ini::IniChanges changes;
    changes.WriteBool(section, QStringLiteral("Enable"), values.Enable);
    changes.WriteString(section, QStringLiteral("IP"), values.IP.trimmed());
    changes.writeInteger(section, QStringLiteral("Port"), values.Port);
    changes.WriteBool(section, QStringLiteral("EnaRootDir"), values.EnaRootDir);
    changes.WriteString(section, QStringLiteral("RootDir"), values.RootDir);
    changes.WriteString(section, QStringLiteral("Username"), values.Username.trimmed());
    changes.WriteString(section, QStringLiteral("Password"), values.Password.trimmed());
    // The page parts belong to the running program's shared settings rather than to the dialog, so
    // the file gets whatever those currently hold.
    HttpTemplates &templates = globals.httpTemplates();
    changes.WriteString(section, QStringLiteral("HEAD"), joined(templates.Head));
    changes.WriteString(section, QStringLiteral("BODYTOP"), joined(templates.BodyTop));
    changes.WriteString(section, QStringLiteral("BODYBOT"), joined(templates.BodyBot));
    // Debug is taken from the live globals, so saving this dialog rewrites the flag without the
    // dialog being able to change it.
    changes.WriteBool(section, QStringLiteral("Debug"), globals.httpDebugFlag());
    return applyPrivate(ini, changes);
}

bool saveCommonMailServer(ini::IniFile &ini, const OptionsValues &values)
{
    // Unlike the Http and FtpSrv savers, none of these strings are trimmed.
    const QString section = QStringLiteral("Options");
    ini::IniChanges changes;
    changes.WriteString(section, QStringLiteral("SmtpHost"), values.SmtpHost);
    changes.writeInteger(section, QStringLiteral("SmtpPort"), values.SmtpPort);
    changes.WriteString(section, QStringLiteral("SmtpUsername"), values.SmtpUsername);
    changes.WriteString(section, QStringLiteral("SmtpPassword"), values.SmtpPassword);
    changes.WriteBool(section, QStringLiteral("SmtpAllowPlainLogin"), values.SmtpAllowPlainLogin);
    return applyPrivate(ini, changes);
}

bool saveFtpSrvSettings(ini::IniFile &ini, const FtpSrvValues &values)
{
    const QString section = QStringLiteral("FtpSrv");
    ini::IniChanges changes;
    changes.WriteBool(section, QStringLiteral("Enable"), values.Enable);
    changes.WriteString(section, QStringLiteral("IP"), values.IP.trimmed());
    changes.writeInteger(section, QStringLiteral("Port"), values.Port);
    changes.writeInteger(section, QStringLiteral("DataPort"), values.DataPort);
    changes.writeInteger(section, QStringLiteral("MaxCon"), values.MaxCon);
    changes.WriteBool(section, QStringLiteral("AnonymousLogin"), values.AnonymousLogin);
    changes.WriteBool(section, QStringLiteral("AnonymousCheck"), values.AnonymousCheck);
    changes.WriteBool(section, QStringLiteral("Compressor"), values.Compressor);
    changes.WriteString(section, QStringLiteral("Username"), values.Username.trimmed());
    changes.WriteString(section, QStringLiteral("Password"), values.Password.trimmed());
    // HomeDir is trimmed like the credentials.
    changes.WriteString(section, QStringLiteral("HomeDir"), values.HomeDir.trimmed());
    changes.WriteBool(section, QStringLiteral("GRead"), values.GRead);
    changes.WriteBool(section, QStringLiteral("GWrite"), values.GWrite);
    changes.WriteBool(section, QStringLiteral("Debug"), values.Debug);
    return applyPrivate(ini, changes);
}

bool saveFtpSrvLogSettings(ini::IniFile &ini, const FtpSrvValues &values)
{
    // Same section as saveFtpSrvSettings but none of its keys, so either save leaves the other's
    // keys out of its batch.
    const QString section = QStringLiteral("FtpSrv");
    ini::IniChanges changes;
    changes.WriteBool(section, QStringLiteral("Logging"), values.Logging);
    changes.writeInteger(section, QStringLiteral("LogSize"), values.LogSize);
    changes.writeInteger(section, QStringLiteral("LogHisCnt"), values.LogHisCnt);
    changes.writeInteger(section, QStringLiteral("LogMaxCnt"), values.LogMaxCnt);
    changes.WriteString(section, QStringLiteral("LogStartTag"), values.LogStartTag);
    changes.WriteString(section, QStringLiteral("LogStopTag"), values.LogStopTag);
    changes.WriteString(section, QStringLiteral("LogPrefixTag"), values.LogPrefixTag);
    changes.WriteString(section, QStringLiteral("LogName"), values.LogName);
    changes.WriteString(section, QStringLiteral("SrvLogPrefix"), values.SrvLogPrefix);
    return applyPrivate(ini, changes);
}

} // namespace travesko::desktop
