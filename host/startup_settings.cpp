/*
 * Reads the global settings sections into plain value structs, one function per section. Each
 * reader starts from the struct's own initialisers, adds the defaults that depend on the host or
 * on folders, and then lets each stored key override a field. SectionReader pairs an IniFile with
 * a section name, so that each key takes one call. loadTemplate fills the [Http] page parts and
 * falls back to a supplied default setter when the stored text is blank.
 */
#include "host/startup_settings.h"

#include "common/logs/html_defaults.h"
#include "common/paths/locations.h"
#include "platform/compat/delphi_strings.h"
#include "platform/ini/ini_file.h"

namespace travesko {

namespace {

using ini::IniFile;

// Reads the keys of one section with one call each, so a reader reads as a
// table of key and default.
class SectionReader {
public:
    // Holds references, not copies: the IniFile and the section name must outlive the reader. The
    // callers here pass ini_names constants and an ini that lives for the whole call.
    SectionReader(const IniFile &ini, const QString &section)
        : m_ini(ini)
        , m_section(section)
    {
    }

    // Each reader passes the field's current value as the default and writes the result back. A
    // missing key therefore leaves the field as it was, which is why callers set defaults that are
    // not constants before the matching read.
    void Text(const char *key, QString &value) const { value = m_ini.readString(m_section, QLatin1String(key), value); }
    void fromInt(const char *key, int &value) const { value = m_ini.readInteger(m_section, QLatin1String(key), value); }
    void Bool(const char *key, bool &value) const { value = m_ini.readBool(m_section, QLatin1String(key), value); }

private:
    const IniFile &m_ini;
    const QString &m_section;
};

// One page part: a value that is not blank, with its line breaks, or else the default.
template <typename SetDefault>
void loadTemplate(const IniFile &ini, const char *key, ThreadStringList &part, SetDefault setDefault)
{
    // Blank is judged on the stored text: a lone "#00#10" is one empty line.
    const QString value = ini.readString(ini_names::Http, QLatin1String(key));
    // compat::trim strips only characters up to U+0020, so a value made only of spaces or tabs
    // also counts as blank and takes the default.
    if (!compat::trim(value).isEmpty())
        part.setText(ini::decodeLineBreaks(value));
    else
        setDefault(part);
}

} // namespace

OptionsValues readOptionsSection(const IniFile &ini, const HostPolicy &policy, const GlobalDefaults &defaults)
{
    OptionsValues values;
    // Set before any read, so an absent SrvExportPath key yields the settings folder rather than
    // an empty path.
    values.SrvExportPath = defaults.SettingsDir;
    const SectionReader read(ini, ini_names::Options);
    read.Bool("UnicodeIniFile", values.UnicodeIniFile);
    // When this is false the three keys are never read, so even a value stored in the file has no
    // effect.
    if (policy.readsDesktopOptions()) {
        read.Bool("ChkServiceRunning", values.ChkServiceRunning);
        read.fromInt("Language", values.Language);
        read.fromInt("RuleTabIndex", values.RuleTabIndex);
    }
    read.fromInt("CyclusTime", values.CyclusTime);
    read.Bool("RunAtStartup", values.RunAtStartup);
    read.Bool("MinTray", values.MinTray);
    read.fromInt("RegExLastId", values.RegExLastId);
    read.Text("TimeSchedule", values.TimeSchedule);
    read.Bool("TSEnableDays", values.TSEnableDays);
    read.Text("SmtpHost", values.SmtpHost);
    read.fromInt("SmtpPort", values.SmtpPort);
    read.Text("SmtpUsername", values.SmtpUsername);
    read.Text("SmtpPassword", values.SmtpPassword);
    read.Bool("SmtpAllowPlainLogin", values.SmtpAllowPlainLogin); // absent in older files: off
    read.Text("SrvExportPath", values.SrvExportPath);
    read.Bool("Sorted", values.Sorted);
    return values;
}

// Read directly rather than through SectionReader, since no struct field holds it. No range check
// is made here: a stored 0 or negative number is returned as it stands.
int readStoredQty(const IniFile &ini) { return ini.readInteger(ini_names::Options, ini_names::Qty, kDefaultQty); }

HttpValues readHttpSection(const IniFile &ini, const GlobalDefaults &defaults)
{
    HttpValues values;
    // The temporary folder is the fallback; a stored RootDir replaces it whatever EnaRootDir says.
    values.RootDir = defaults.TempDir;
    const SectionReader read(ini, ini_names::Http);
    read.fromInt("Port", values.Port);
    read.Text("IP", values.IP);
    read.Text("Username", values.Username);
    read.Text("Password", values.Password);
    read.Bool("EnaRootDir", values.EnaRootDir);
    read.Text("RootDir", values.RootDir);
    read.Bool("Enable", values.Enable);
    return values;
}

// Read apart from readHttpSection because HttpValues carries no field for it; a missing key gives
// true.
bool readHttpDebug(const IniFile &ini) { return ini.readBool(ini_names::Http, QStringLiteral("Debug"), true); }

FtpSrvValues readFtpSrvSection(const IniFile &ini, const HostPolicy &policy, const GlobalDefaults &defaults)
{
    FtpSrvValues values;
    // Cleared before the read, so that an absent key, like a stored empty one, reaches the empty
    // check below and becomes "Srv".
    values.SrvLogPrefix.clear();
    // The policy supplies the bind address default; only a stored IP key, read further down,
    // replaces it.
    values.IP = policy.ftpSrvDefaultIP();
    values.HomeDir = defaults.TempDir;
    const SectionReader read(ini, ini_names::FtpSrv);
    read.Bool("Logging", values.Logging);
    read.fromInt("LogSize", values.LogSize);
    read.fromInt("LogHisCnt", values.LogHisCnt);
    read.Text("LogStartTag", values.LogStartTag);
    read.Text("LogStopTag", values.LogStopTag);
    read.Text("LogPrefixTag", values.LogPrefixTag);
    read.fromInt("LogMaxCnt", values.LogMaxCnt);
    read.Text("SrvLogPrefix", values.SrvLogPrefix);
    if (values.SrvLogPrefix.isEmpty())
        values.SrvLogPrefix = QStringLiteral("Srv");
    read.fromInt("LogLevel", values.LogLevel);
    // The default log name depends on the final prefix, so it is built only after SrvLogPrefix and
    // its "Srv" fallback are settled. A stored LogName then replaces it whole.
    values.LogName = policy.ftpSrvDefaultLogName(defaults.SettingsDir, values.SrvLogPrefix, defaults.BaseName);
    read.Text("LogName", values.LogName);
    read.Bool("Debug", values.Debug);
    read.fromInt("Port", values.Port);
    read.fromInt("DataPort", values.DataPort);
    read.Text("IP", values.IP);
    read.fromInt("MaxCon", values.MaxCon);
    read.Text("Username", values.Username);
    read.Text("Password", values.Password);
    read.Text("HomeDir", values.HomeDir);
    read.Bool("GRead", values.GRead);
    read.Bool("GWrite", values.GWrite);
    read.Bool("AnonymousLogin", values.AnonymousLogin);
    read.Bool("AnonymousCheck", values.AnonymousCheck);
    read.Bool("Compressor", values.Compressor);
    read.Bool("Enable", values.Enable);
    return values;
}

// Unlike the other readers, this one takes no host or folder defaults: every field starts from
// TcpSrvValues' own initialisers.
TcpSrvValues readTcpSrvSection(const IniFile &ini)
{
    TcpSrvValues values;
    const SectionReader read(ini, ini_names::TcpSrv);
    read.Bool("Debug", values.Debug);
    read.fromInt("Port", values.Port);
    read.Text("IP", values.IP);
    read.fromInt("MaxCon", values.MaxCon);
    read.Text("Username", values.Username);
    read.Text("Password", values.Password);
    read.Bool("Enable", values.Enable);
    // Saved by the setup dialog in the project's hidden form; an older
    // file's password in the clear is taken as it stands.
    if (ini.readBool(ini_names::TcpSrv, QStringLiteral("HidePassword"), false))
        values.Password = unhideText(values.Password, QString::fromUtf16(kHiddenPasswordKey));
    return values;
}

// exeFileName and baseName are used only by the BODYTOP default. The lambda captures them by
// reference, which holds because loadTemplate calls it before it returns.
void loadHttpTemplates(
    const IniFile &ini, HttpTemplates &templates, const QString &exeFileName, const QString &baseName)
{
    loadTemplate(ini, "HEAD", templates.Head, [](ThreadStringList &part) { setDefaultHtmlHead(part); });
    loadTemplate(ini, "BODYTOP", templates.BodyTop,
        [&](ThreadStringList &part) { setDefaultHtmlBodyTop(part, exeFileName, baseName); });
    // BODYBOT has no default text: a blank value calls the part's clear() instead of filling it.
    loadTemplate(ini, "BODYBOT", templates.BodyBot, [](ThreadStringList &part) { part.clear(); });
}

} // namespace travesko
