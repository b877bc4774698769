#pragma once
// Flushes of whole file systems (syncfs) shared by the commits that need one
// at the same time. Several rules committing batches onto one disk would
// otherwise each flush everybody's dirty data, one after the other, and each
// wait for the others' data too; here a commit that finds a flush running
// waits for it to end and then takes the next one, together with every other
// commit that arrived meanwhile.
//
// The rule that keeps this safe: a flush that began before a commit's data
// was written may miss that data, so it never counts for that commit. A
// commit asks for a flush only after its data is written, and is answered
// only once a flush that started after its call has finished. Flushes of one
// file system run one at a time, numbered in the order they start.
//
// Errors: a flush reports a write-back error of the file system that came
// after the previous flush through the same descriptor (syncfs(2) keeps a
// position per open file). All flushes of one file system go through one
// descriptor, and a commit hears of the error of every flush that ended after
// it joined, so an error that struck its data is never lost to a flush made
// for another commit. Such an error tells the caller to find out which of its
// files it hit (fdatasync each); it may have hit another commit's data only.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace travesko {

class FileSystemFlushes {
public:
    // Flushes the file system of the descriptor: 0 or an errno. ::syncfs by
    // default; a test hands in one that records the order of things.
    using Flush = std::function<int(int fd)>;

    explicit FileSystemFlushes(Flush flush = {});
    ~FileSystemFlushes();
    FileSystemFlushes(const FileSystemFlushes &) = delete;
    FileSystemFlushes &operator=(const FileSystemFlushes &) = delete;

    // The process's flushes, shared by every batch of every rule.
    static FileSystemFlushes &shared();

    class Member;
    // Joins the commits on the file system `device` of the descriptor `fd`
    // (an open folder there, kept open by the caller while it joins). Taken
    // before anything the commit will flush is written; held until its
    // flushes are done. Null when the descriptor cannot be duplicated.
    std::shared_ptr<Member> join(int fd, dev_t device);

    // Commits waiting in flush() for a flush to start or end (tests).
    int waiting() const;

private:
    struct Device;
    Flush m_flush;
    mutable std::mutex m_lock; // guards m_devices and m_waiting
    std::map<dev_t, std::weak_ptr<Device>> m_devices;
    int m_waiting = 0;
};

// One commit's part in the flushes of one file system.
class FileSystemFlushes::Member {
public:
    Member(FileSystemFlushes &owner, std::shared_ptr<Device> device, std::uint64_t first);
    ~Member();
    Member(const Member &) = delete;
    Member &operator=(const Member &) = delete;

    // Waits until a flush that began after this call has ended (starting it
    // when none runs) and answers 0, or the errno of a flush that ended since
    // join(): the data written before this call is on disk when it is 0.
    int flush();

private:
    FileSystemFlushes &m_owner;
    std::shared_ptr<Device> m_device;
    std::uint64_t m_first; // the first flush that can report on this commit's data
};

} // namespace travesko
