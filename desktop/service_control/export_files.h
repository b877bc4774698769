#pragma once
// How the export writes a file into the service's folder: never over the
// target in place. The content goes to a new file beside the target (mode
// 0600 from its creation: the ini holds passwords), is flushed to disk, gets
// its final mode and is then renamed over the target, so the service finds
// either the old file or the whole new one, and a copy onto itself leaves the
// file as it was. With an owner, the new file is given to it before the
// rename (export_owner.h), so the service's account never meets a copy of
// someone else's.
//
// SQLite databases the desktop's rules keep open and write are copied with
// SQLite's online backup in one read transaction: the copy is one consistent
// state of the database, never a torn mix of pages.

#include "desktop/service_control/export_owner.h"
#include "platform/compat/result.h"

#include <QFileDevice>
#include <QString>

#include <optional>

namespace travesko::desktop {

inline constexpr QFileDevice::Permissions kPrivateFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions kProgramFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
    | QFileDevice::ExeOther;

// Copies `source` to `target` by way of a temporary file and a rename.
Status copyFileReplacing(const QString &source, const QString &target, QFileDevice::Permissions mode = kPrivateFileMode,
    std::optional<FileOwner> owner = std::nullopt);

// Copies the SQLite database `source` to `target` with the online backup,
// then renames it into place with mode 0600. A writer holding the database
// makes it retry for up to `busyLimitMs`.
Status backupDatabaseReplacing(const QString &source, const QString &target,
    std::optional<FileOwner> owner = std::nullopt, int busyLimitMs = 10000);

} // namespace travesko::desktop
