#pragma once
// The source side of a rule never follows a symbolic link below its input
// folder. A user who may write into a watched folder can swap a file or a
// sub-folder for a link at any moment between the listing and the last step
// of a delivery; a rule run by root would then read, copy or delete whatever
// the link points to. So:
//  - a folder of the source is opened beneath its input folder, each name
//    relative to its parent with O_NOFOLLOW | O_DIRECTORY (the input folder
//    itself is the operator's choice and may be a link);
//  - a file is opened relative to its folder with O_NOFOLLOW, once, and held
//    open until its delivery is over: every copy, backup and verification
//    reads that descriptor, and the rename or deletion of the input works on
//    the name in the open folder, only while the name still stands for the
//    file held (file_transfer.h, OpenSource).
// A name that has become a link is not opened: the caller skips it and says so.

#include "common/transfer/transfer_options.h"
#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QString>

#include <memory>

#include <sys/stat.h>

namespace travesko {

// A folder of a rule's source, open for the files found in it.
struct SourceFolder {
    QString path; // as the scan names it, with a trailing "/"
    UniqueFd fd;
    // The folder's identity and times, noted when it was opened.
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified {};
    timespec changed {};
};

// Opens `folder`, which is `root` or lies below it (both as the scan names
// them). `root` is opened as given; every name below it relative to its
// parent without following a link. InvalidArgument when a name on the way is
// a link (or no folder) now; NotFound when it is gone.
Result<std::shared_ptr<const SourceFolder>> OpenSourceFolder(const QString &root, const QString &folder);

// An input file as the scan holds it from its gates to its end.
struct HeldInput {
    std::shared_ptr<const SourceFolder> folder;
    QByteArray name; // as the file system spells it
    // Read-only, opened without following a link; -1 where the file may not
    // be read (the name and attributes are then those of a regular file seen
    // without following, and a rename still works on it). Closed early by
    // closeGone.
    mutable UniqueFd fd;
    struct stat attributes = {};

    // The view the transfer layer takes: with the attributes asked again of
    // the descriptor, or (askAgain false, for a caller that knows nothing of
    // its own has run since the file was held) as they were when it was held.
    OpenSource source(bool askAgain = true) const;
    // Whether the name in the folder still stands for the file held.
    bool nameIsHeld() const;
    // For the holder's last step once the input's name is gone (moved away
    // or deleted), when nothing reads the file again: closes the descriptor,
    // which gives back a lock and a lease taken on it with the same call.
    void closeGone() const { fd.reset(); }
};

enum class HoldOutcome {
    Held,
    Gone, // no such name any more
    Link, // the name is a symbolic link now
    NotRegular, // a folder, pipe, socket or device now
    Failed, // another error (in `error`)
};

// Opens the file `name` of `folder` (see above) into `held`.
HoldOutcome holdInputFile(
    const std::shared_ptr<const SourceFolder> &folder, const QString &name, HeldInput &held, int &error);

// The path under which other readers (checksums, encryption) read the held
// file itself: its descriptor in /proc/self/fd. The path of the input when
// nothing is held.
QString heldReadPath(const HeldInput *held, const QString &path);

} // namespace travesko
