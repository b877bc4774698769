#pragma once
// Who the export's copies belong to. The service rewrites its settings and
// databases, so they must be the service account's files.
//
// - The desktop run by root gives each copy to the account the service runs
//   as: the User= of its installed systemd unit, or, with no unit there (a
//   machine without systemd), the account an install would write into it
//   (the owner of the service's folder, unless that is root). A unit without
//   User= runs as root, and the copies stay root's.
// - Anyone else cannot give files away (chown needs root). The copies stay
//   the desktop user's; when the service runs as another account the export
//   says so in its log, since with mode 0600 that service cannot read them.

#include <QString>

#include <optional>
#include <sys/types.h>

namespace travesko::desktop {

struct FileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
    bool operator==(const FileOwner &) const = default;
};

struct ExportOwnership {
    std::optional<FileOwner> owner; // what each copy is given; none: left as made
    QString account; // the service's account as found ("" unknown)
    QString note; // a line for the export log; empty: nothing to say
};

// For the service `serviceName` whose program lies in `folder`, exported by
// the process with effective uid `euid`; `unitRoot` holds the units.
ExportOwnership exportOwnershipFor(
    const QString &folder, const QString &serviceName, uid_t euid, const QString &unitRoot);

} // namespace travesko::desktop
