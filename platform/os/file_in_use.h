#pragma once
// Whether another process holds a file open. Linux has no exclusive open, so
// two probes stand in for it:
//  - a write lease (fcntl F_SETLEASE, F_WRLCK) on a read-only descriptor is
//    granted only while nobody else has the file open; it needs the file's
//    owner or CAP_LEASE, and a file system that supports leases;
//  - otherwise every /proc/<pid>/fd entry we may read is compared with the
//    file's device and inode (other users' processes stay invisible to a
//    non-root caller).
// Neither probe changes the file's mode or contents.

#include "platform/compat/result.h"

#include <QString>

#include <cstdint>

namespace travesko::os {

enum class InUseProbe {
    Auto, // the lease where the kernel grants one, else the /proc scan
    ProcScan, // the /proc scan only
};

struct FileUse {
    bool inUse = false;
    InUseProbe decidedBy = InUseProbe::Auto; // Auto here means: by the lease
};

// NotFound when the file does not exist; another error when neither probe
// could answer.
Result<FileUse> checkFileInUse(const QString &path, InUseProbe probe = InUseProbe::Auto);

// The same for a file the caller holds open itself (read-only descriptor
// `fd`): that descriptor does not count, any other does (another of ours
// included). The lease is tried on `fd` itself.
Result<FileUse> checkOpenFileInUse(int fd, InUseProbe probe = InUseProbe::Auto);

// Whether some process holds the file open for writing (a reader does not
// count). `fd` is a read-only descriptor of it that the caller holds (-1:
// none), `device` and `inode` name it. A read lease (F_SETLEASE, F_RDLCK) is
// granted only while nobody has the file open for writing; where the kernel
// grants none (not the file's owner without CAP_LEASE, a file system without
// leases), every /proc/<pid>/fdinfo we may read is searched for a descriptor
// of the file opened for writing. An error when neither probe could answer.
Result<bool> isOpenForWriting(int fd, std::uint64_t device, std::uint64_t inode, InUseProbe probe = InUseProbe::Auto);

// A read lease kept on `fd` (a read-only descriptor of a regular file) while
// the caller works on the file, so that a writer that opens it later cannot
// slip in between two looks: its open(2) for writing (or a truncate) breaks
// the lease, and leaseStillHeld answers false from then on. The break is
// signalled as SIGURG, never SIGIO; a handler of ours (installed where SIGURG
// has none) gives the lease back at once, so the writer does not wait. Where
// another handler owns SIGURG, the writer waits until releaseLease or the
// close of `fd` (at most /proc/sys/fs/lease-break-time).
enum class WriteLease {
    Held, // kept until releaseLease or until `fd` is closed
    Writer, // refused: some process has the file open for writing
    Unavailable, // no lease here (not the owner without CAP_LEASE, no leases on this file system)
};
WriteLease holdReadLease(int fd);
// Whether the lease taken by holdReadLease is still whole: false once a
// writer has started to break it (or the kernel has taken it back).
bool leaseStillHeld(int fd);
// Gives the lease back (a writer waiting on it goes on).
void releaseLease(int fd);

} // namespace travesko::os
