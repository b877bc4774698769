// The remote source and destination kinds this program knows. A new kind is
// registered here, and nowhere else: its getter's step line and location
// prefix, or its prefix and log tag, and the function that makes the rule's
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
            { QStringLiteral(" Execute Source Thread, CyclusPop3"), QString::fromUtf16(kPop3LocationPrefix),
                makePop3Getter },
            { QStringLiteral(" Execute Source Thread, CyclusSFtp"), QString::fromUtf16(kSFtpPrefix), makeSFtpGetter },
            { QStringLiteral(" Execute Source Thread, CyclusFtp"), QString::fromUtf16(kFtpPrefix), makeFtpGetter },
        },
        {
            { QString::fromUtf16(kFtpPrefix), QStringLiteral("[FtpPut]"), false, makeFtpDestination },
            { QString::fromUtf16(kSFtpPrefix), QStringLiteral("[SFtpPut]"), false, makeSftpDestination },
            { QString::fromUtf16(kSmtpPrefix), QStringLiteral("[Smtp]"), true, makeMailDestination },
        },
    };
    return kinds;
}

} // namespace travesko::engine
