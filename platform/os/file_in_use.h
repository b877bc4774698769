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

} // namespace travesko::os
