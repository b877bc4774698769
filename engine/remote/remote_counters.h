#pragma once
// The remote halves of the load-balancing counts and of the free destination
// names: FtpCountFiles and SFtpCountFiles count the files of an "[FTP]" or
// "[SFTP]" destination with the rule's upload client; RemoteNameProbeOf binds
// FtpFilenameIfExist / SFtpFilenameIfExist (common/scan/free_names.h) to a session.
//
// Guarantees:
// 1. A count never descends more than limits::kMaxRemoteScanDepth levels and
//    never enters a folder it has entered before; names from the listing are
//    used only as plain components.
// 2. A client the count connected is disconnected again; one that was
//    connected stays so. A count that fails answers what it counted so far.
// 3. The probe answers "unknown" when the server cannot tell; the free-name
//    search then gives the name back unchanged, so the destination fails
//    instead of overwriting.

#include "common/logs/debug_trace.h"
#include "common/scan/free_names.h"
#include "common/scan/load_balancing.h"
#include "platform/remote/remote_files.h"

#include <QString>

namespace travesko::ssh {
class SftpClient;
}

namespace travesko::engine {

class FtpModule;

// The count of files matching `mask` ("*.*": all) in the location's folder
// and, with `includeSubDirs`, below it. `hidePassword`: the location's
// password is hidden (UnhideText).
qint64 ftpCountFiles(const Trace &trace, FtpModule &module, bool mlsd, bool hidePassword, bool includeSubDirs,
    const QString &mask, const QString &location);
qint64 sftpCountFiles(const Trace &trace, ssh::SftpClient &client, bool hidePassword, bool includeSubDirs,
    const QString &mask, const QString &location);

// The counters of intelligent balancing, bound to an upload client.
RemoteFileCounter ftpFileCounter(FtpModule &module, bool mlsd, bool hidePassword);
RemoteFileCounter sftpFileCounter(ssh::SftpClient &client, bool hidePassword);

// Existence of a name in a remote folder, by FtpFileExist / SFtpFileExist.
RemoteNameProbe remoteNameProbeOf(remote::RemoteFiles &files);

} // namespace travesko::engine
