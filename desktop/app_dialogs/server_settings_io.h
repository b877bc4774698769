#pragma once
// Writing the [Http] and [FtpSrv] sections (and the common mail server of
// [Options]) after their setup dialogs were saved, each as one change of the settings file, which then gets mode 0600
// (it holds the servers' passwords).

#include "common/system/global_settings.h"

namespace travesko {
namespace ini {
class IniFile;
}
class GlobalSettings;
} // namespace travesko

namespace travesko::desktop {

// [Http]: the values, the three page parts (line breaks stored as "#00#10")
// and Debug.
bool saveHttpSettings(ini::IniFile &ini, const HttpValues &values, GlobalSettings &globals);
// [Options] SmtpHost, SmtpPort, SmtpUsername, SmtpPassword, SmtpAllowPlainLogin: the common mail server.
bool saveCommonMailServer(ini::IniFile &ini, const OptionsValues &values);
// [FtpSrv] without the log keys; Debug as loaded.
bool saveFtpSrvSettings(ini::IniFile &ini, const FtpSrvValues &values);
// The log keys of [FtpSrv].
bool saveFtpSrvLogSettings(ini::IniFile &ini, const FtpSrvValues &values);

} // namespace travesko::desktop
