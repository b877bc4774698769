#include "common/transfer/shared_flush.h"
#include "platform/compat/unique_fd.h"

#include <cerrno>
#include <condition_variable>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace travesko {

struct FileSystemFlushes::Device {
    // The one descriptor every flush of this file system goes through, so
    // that its position in the file system's error record sees every error.
    UniqueFd fd;
    std::mutex lock; // guards everything below
    std::condition_variable ended;
    std::uint64_t started = 0; // flushes started; the running one is number `started`
    std::uint64_t finished = 0; // flushes ended; equals `started` while none runs
    std::uint64_t lastFailed = 0; // the number of the last flush that failed
    int lastError = 0;
};

FileSystemFlushes::FileSystemFlushes(Flush flush)
    : m_flush(flush ? std::move(flush) : Flush([](int fd) { return ::syncfs(fd) == 0 ? 0 : errno; }))
{
}

FileSystemFlushes::~FileSystemFlushes() = default;

FileSystemFlushes &FileSystemFlushes::shared()
{
    // Never destroyed: a commit still running on a pool thread while the
    // process ends must not find it gone.
    static FileSystemFlushes *const flushes = new FileSystemFlushes;
    return *flushes;
}

std::shared_ptr<FileSystemFlushes::Member> FileSystemFlushes::join(int fd, dev_t device)
{
    std::shared_ptr<Device> shared;
    {
        const std::lock_guard lock(m_lock);
        std::weak_ptr<Device> &known = m_devices[device];
        shared = known.lock();
        if (!shared) {
            // A duplicate shares the caller's open folder and its error
            // position, taken when the folder was opened (before any data of
            // this commit was written). It lives while some commit flushes
            // there, so no file system is held busy for longer.
            UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            if (!own.valid())
                return nullptr;
            shared = std::make_shared<Device>();
            shared->fd = std::move(own);
            known = shared;
        }
        // Drop the entries of file systems nobody flushes any more.
        for (auto it = m_devices.begin(); it != m_devices.end();)
            it = it->second.expired() ? m_devices.erase(it) : std::next(it);
    }
    const std::lock_guard lock(shared->lock);
    // The flush running now (or the next to start) is the first that can
    // see an error of what this commit writes from now on.
    const std::uint64_t first = shared->finished + 1;
    return std::make_shared<Member>(*this, std::move(shared), first);
}

int FileSystemFlushes::waiting() const
{
    const std::lock_guard lock(m_lock);
    return m_waiting;
}

FileSystemFlushes::Member::Member(FileSystemFlushes &owner, std::shared_ptr<Device> device, std::uint64_t first)
    : m_owner(owner)
    , m_device(std::move(device))
    , m_first(first)
{
}

FileSystemFlushes::Member::~Member() = default;

int FileSystemFlushes::Member::flush()
{
    Device &d = *m_device;
    std::unique_lock lock(d.lock);
    // A flush running now may have begun before this commit's data was
    // written: only the next one to start counts.
    const std::uint64_t needed = d.started + 1;
    while (d.finished < needed) {
        if (d.started == d.finished) {
            // None runs: this commit starts the flush, for everybody waiting.
            const std::uint64_t number = ++d.started;
            lock.unlock();
            const int error = m_owner.m_flush(d.fd.get());
            lock.lock();
            d.finished = number;
            if (error != 0) {
                d.lastFailed = number;
                d.lastError = error;
            }
            d.ended.notify_all();
            continue;
        }
        {
            const std::lock_guard owner(m_owner.m_lock);
            ++m_owner.m_waiting;
        }
        d.ended.wait(lock);
        const std::lock_guard owner(m_owner.m_lock);
        --m_owner.m_waiting;
    }
    return d.lastFailed >= m_first ? d.lastError : 0;
}

} // namespace travesko
