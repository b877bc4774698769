#pragma once
// Writing [TcpSrv], the remote-control server's settings (start-up reads them,
// host/startup_settings.h).
//
// SECURITY: the password is stored hidden ("HidePassword" set; the project's
// hidden-text coding, common/paths/locations.h). That keeps it from a glance at the
// file and from a search for it, not from anyone who can read the file and
// has the program; so the file is left with mode 0600.

#include "common/system/global_settings.h"

namespace travesko::ini {
class IniFile;
}

namespace travesko {

// The seven keys (texts trimmed) and "HidePassword", in one save. False when
// the save failed.
bool saveTcpSrvSettings(ini::IniFile &ini, const TcpSrvValues &values);

} // namespace travesko
