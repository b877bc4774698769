// The remote source and destination kinds this program knows. A new kind is
// registered here, and nowhere else: its getter's step line and location
// kind, or its location kind and log tag, and the function that makes the rule's
// client object (docs/engine-shape.md).
//
// The three getters are listed in the order the source job runs them, with
// their step lines, even while they are not built: each rule logs them.

#include "common/paths/locations.h"
#include "engine/delivery/delivery_remote.h"
#include "engine/remote/ftp_getter.h"
#include "engine/remote/pop3_getter.h"
#include "engine/remote/rule_remotes.h"

namespace travesko::engine {

const RemoteKinds &standardRemoteKinds()
{
    static const RemoteKinds kinds {
        {
            { QStringLiteral(" Execute Source Thread, CyclusPop3"), LocationKind::Pop3, makePop3Getter },
            { QStringLiteral(" Execute Source Thread, CyclusSFtp"), LocationKind::SFtp, makeSFtpGetter },
            { QStringLiteral(" Execute Source Thread, CyclusFtp"), LocationKind::Ftp, makeFtpGetter },
        },
        {
            { LocationKind::Ftp, QStringLiteral("[FtpPut]"), false, makeFtpDestination },
            { LocationKind::SFtp, QStringLiteral("[SFtpPut]"), false, makeSftpDestination },
            { LocationKind::Smtp, QStringLiteral("[Smtp]"), true, makeMailDestination },
        },
    };
    return kinds;
}

} // namespace travesko::engine
