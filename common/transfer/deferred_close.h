#pragma once
// Descriptors of deleted files, closed on a thread of their own. On ext4 the
// last close of a file whose name is gone frees its inode and its blocks
// (orphan list, journal): a few hundred microseconds each, which a scan that
// deletes thousands of moved inputs would otherwise pay one after another on
// its own thread, between the files' other steps. A descriptor comes here
// only once its file has no name left, so when it is closed changes nothing
// that anybody reaches by a name: it gives back the space, and the lock and
// lease held on it.
//
// At most `maxPending` descriptors wait; beyond that the caller closes its
// own at once, so the process never holds more than that many extra. Up to
// `maxThreads` threads close side by side (where the file system frees the
// blocks with a discard the device is asked for each file, and several
// requests in flight take about the time of one); they are taken from the
// process's pool once a handful waits and given back as soon as the queue
// runs empty; what is left when drain() is called, drain() closes itself.
// The destructor drains.

#include "platform/compat/unique_fd.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace travesko {

class DeferredClose {
public:
    explicit DeferredClose(std::size_t maxPending = 256, int maxThreads = 4);
    ~DeferredClose();
    DeferredClose(const DeferredClose &) = delete;
    DeferredClose &operator=(const DeferredClose &) = delete;

    // Closes `fd` later (or at once, when too many wait or no thread can be
    // had); from any thread.
    void add(UniqueFd fd);
    // Returns once every descriptor handed over so far is closed; closes
    // those no thread has taken.
    void drain();

private:
    void closeAll();

    const std::size_t m_maxPending;
    const int m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<UniqueFd> m_pending;
    std::size_t m_closing = 0; // taken off m_pending, being closed
    int m_threads = 0; // threads closing
};

} // namespace travesko
