#pragma once
// The global sections of the settings file, [Options], [Http], [FtpSrv] and
// [TcpSrv]: their key names and defaults, and how start-up reads them into
// GlobalValues. The rule sections belong to the rule object.
//
// Readers only: they never write. The writes start-up makes (UnicodeIniFile,
// the desktop's normalised CyclusTime and Qty, the version stamp, RegExLastId)
// are the start-up core's, so the order of writes and saves stays in one place.

#include "common/system/global_settings.h"
#include "host/host_policy.h"

#include <QString>

namespace travesko {

namespace ini {
class IniFile;
}

// Section and key names that start-up reads or writes outside the section
// readers below.
namespace ini_names {
inline const QString Options = QStringLiteral("Options");
inline const QString Http = QStringLiteral("Http");
inline const QString FtpSrv = QStringLiteral("FtpSrv");
inline const QString TcpSrv = QStringLiteral("TcpSrv");

inline const QString UnicodeIniFile = QStringLiteral("UnicodeIniFile");
inline const QString CyclusTime = QStringLiteral("CyclusTime");
inline const QString Qty = QStringLiteral("Qty");
inline const QString RegExLastId = QStringLiteral("RegExLastId");
inline const QString Sorted = QStringLiteral("Sorted");
inline const QString NoFpuExceptions = QStringLiteral("NoFpuExceptions");
inline const QString Version = QStringLiteral("Version");
inline const QString Hostname = QStringLiteral("Hostname");
} // namespace ini_names

inline constexpr int kDefaultQty = 20;

// Where the defaults that are not constants point.
struct GlobalDefaults {
    QString SettingsDir; // default of [Options] SrvExportPath and the FTP server's log folder
    QString BaseName; // the FTP server's default log name
    QString TempDir; // default of [Http] RootDir and [FtpSrv] HomeDir
};

// [Options]. The desktop-only keys (ChkServiceRunning, Language, RuleTabIndex)
// keep their defaults in the service. CyclusTime is returned as stored.
OptionsValues readOptionsSection(const ini::IniFile &ini, const HostPolicy &policy, const GlobalDefaults &defaults);
// [Options] Qty as stored (default 20); HostPolicy::RuleCount makes the number of rules of it.
int readStoredQty(const ini::IniFile &ini);

// [Http] without its page parts (see LoadHttpTemplates) and its "Debug" key.
HttpValues readHttpSection(const ini::IniFile &ini, const GlobalDefaults &defaults);
// [Http] Debug, default true: the HttpDebugFlag.
bool readHttpDebug(const ini::IniFile &ini);

// [FtpSrv] in the order of its keys; an empty SrvLogPrefix is taken as "Srv",
// the bind address and the log name default by host.
FtpSrvValues readFtpSrvSection(const ini::IniFile &ini, const HostPolicy &policy, const GlobalDefaults &defaults);

// [TcpSrv].
TcpSrvValues readTcpSrvSection(const ini::IniFile &ini);

// The three parts of the run-time log web page from [Http] HEAD, BODYTOP and
// BODYBOT: a value that is not blank has each "#00#10" turned into a line break
// and fills its part line by line; a blank HEAD or BODYTOP gives the default
// part, a blank BODYBOT leaves its part empty.
void loadHttpTemplates(
    const ini::IniFile &ini, HttpTemplates &templates, const QString &exeFileName, const QString &baseName);

} // namespace travesko
