#pragma once
// What a transfer (file_transfer.h, transfer_batch.h) reports: its outcome,
// how the file got to its target and the identity the source had.

#include "platform/compat/result.h"

#include <QString>

#include <cstdint>
#include <ctime>

namespace travesko {

enum class TransferCode {
    Ok,
    Exists, // the target exists and overwrite was not asked for
    NotFound, // the source or the target folder is missing
    NoSpace, // no space left, or a disk quota reached
    TooLarge, // the file exceeds a file-size limit
    AccessDenied, // permissions, a read-only file system
    SourceChanged, // a move's source changed while it was copied: target kept, source kept
    Cancelled, // the terminate check asked to stop
    SameFile, // the target is the source itself (same device and inode): nothing written, nothing deleted
    InvalidArgument, // not a regular file, an empty or unusable name
    Io, // any other failure of the system
};

// "exists", "no space", "source changed" ...
QString transferCodeText(TransferCode code);

// What identifies the contents of a file between two looks at it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    qint64 size = -1;
    struct timespec modified = {};
    // 512-byte blocks the file had then (whether it may have holes); -1
    // when not known. Not part of the comparisons below.
    qint64 blocks = -1;

    bool valid() const { return size >= 0; }
    bool sameFile(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
    // Same file, same size and same modification time.
    bool unchangedFrom(const FileIdentity &earlier) const;
};

enum class TransferMethod {
    None, // nothing was published
    Renamed, // the source itself now stands under the target name
    Copied, // the data was copied to a new file under the target name
    Staged, // the data waits in a batch for its commit (transfer_batch.h)
};

struct TransferResult {
    TransferCode code = TransferCode::Ok;
    QString message; // names the file and the reason; empty on success
    int osError = 0; // the errno behind the failure, 0 when there was none
    TransferMethod method = TransferMethod::None;
    qint64 bytes = 0; // bytes written to the target (0 for a rename)
    FileIdentity source; // the source as it was when the transfer began
    bool sourceChanged = false; // the source changed while it was copied
    bool sourceRemoved = false; // a move left no file under the source name

    bool ok() const { return code == TransferCode::Ok; }
    // The same failure in the common error type (Cancelled, AlreadyExists ...).
    Error toError() const;
};

} // namespace travesko
