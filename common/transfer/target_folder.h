#pragma once
// The folders a rule writes copies into: below a root the operator chose (a
// destination entry, a backup folder), the sub-folders its setup names (the
// input's sub-folder, dates ...). Other users who can write below the root may
// plant links there, so each such folder is made and opened below its root
// without a link leading out of it (platform/os/folder_beneath.h); the copy
// itself is then created below the same root (TransferOptions::targetRoot).
// The root may itself be a link.
//
// Also the sweep of what an interrupted copy left in such a folder
// (removeTransferLeftovers), once per folder while the rule runs.

#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"

#include <QSet>
#include <QString>

namespace travesko {

// Opens the folder `relative` ("/"-separated, empty: the root itself) below
// `root`; with `create` makes what is missing, the root included. A failure
// names the folder and the reason, and says so when a link leads out of the root.
Result<UniqueFd> openFolderBelowRoot(const QString &root, const QString &relative, bool create);

// The target folders of one rule already cleared of transfer leftovers. A
// leftover can only come from a transfer that was killed, so one sweep per
// folder after the rule (re)started finds them all. Not thread-safe: the
// rule's worker threads use it one at a time.
class LeftoverSweeps {
public:
    // Readies the folder `relative` below `root` (`folder` is the two
    // joined) for a copy: a sub-folder is made and opened below the root (a
    // failure is the caller's to report), and a folder reached for the first
    // time is swept. The root itself is opened only for its first sweep, and
    // one that cannot be opened is the copy's failure to report, not this
    // one's. Gives how many leftovers went.
    Result<int> prepare(const QString &root, const QString &relative, const QString &folder);

private:
    QSet<QString> m_swept;
};

} // namespace travesko
