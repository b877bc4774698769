// Benchmark helper: what the guards of a move by rename cost the kernel, with
// none of the rule's own work around them. run_rename_guards_bench.sh drives
// it beside mv and the moving rule itself.
//
//   bench_rename_guards <mode> <source dir> <target dir>
//
// Moves every file of <source dir> into <target dir> (same file system), one
// of three ways:
//   rename      renameat alone, as mv does
//   guarded     the system calls a moving rule with "UseMoveFile" makes per
//               file, in its order, on one thread: the scan's statx; the hold
//               (openat, fstat); the lock against a second mover (flock); the
//               look at the name after the lock (fstatat); the read lease
//               against a writer (F_SETSIG, F_SETLEASE); the identity check
//               just before the rename (fstatat); renameat; close
//   overlapped  the same calls, with the identity check, renameat and close
//               of one file on a second thread while the first holds, locks
//               and leases the next: the most that running the renames beside
//               the rest of the work could give
// Prints "<mode> <files> <seconds>"; the listing of the folder is not timed.

#include "common/transfer/source_folder.h"
#include "platform/os/file_in_use.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace travesko;

namespace {

std::vector<std::string> namesIn(int dir)
{
    std::vector<std::string> names;
    DIR *listing = ::fdopendir(::dup(dir));
    if (!listing)
        return names;
    while (const dirent *entry = ::readdir(listing))
        if (entry->d_type == DT_REG)
            names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

struct Held {
    std::unique_ptr<HeldInput> input;
    std::string name;
};

// Everything before the identity check, as the rule's scan and delivery make it.
bool holdLockLease(const std::shared_ptr<const SourceFolder> &folder, const std::string &name, Held &held)
{
    struct statx listed = {};
    if (::statx(folder->fd.get(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &listed) != 0)
        return false;
    held.input = std::make_unique<HeldInput>();
    held.name = name;
    int error = 0;
    if (holdInputFile(folder, QString::fromStdString(name), *held.input, error) != HoldOutcome::Held)
        return false;
    if (::flock(held.input->fd.get(), LOCK_EX | LOCK_NB) != 0 || !held.input->nameIsHeld())
        return false;
    return os::holdReadLease(held.input->fd.get()) == os::WriteLease::Held;
}

bool identityRenameClose(int source, int target, Held &held)
{
    struct stat now = {};
    const struct stat &was = held.input->attributes;
    const bool same = ::fstatat(source, held.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == was.st_ino
        && now.st_dev == was.st_dev && now.st_size == was.st_size;
    const bool moved = same && ::renameat(source, held.name.c_str(), target, held.name.c_str()) == 0;
    held.input.reset(); // close
    return moved;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_rename_guards rename|guarded|overlapped <source dir> <target dir>\n");
        return 2;
    }
    const std::string mode = argv[1];
    const QString sourcePath = QString::fromLocal8Bit(argv[2]) + QLatin1Char('/');
    Result<std::shared_ptr<const SourceFolder>> opened = OpenSourceFolder(sourcePath, sourcePath);
    const int target = ::open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!opened.ok() || target < 0) {
        std::fprintf(stderr, "bench_rename_guards: cannot open the folders\n");
        return 1;
    }
    const std::shared_ptr<const SourceFolder> folder = opened.value();
    const int source = folder->fd.get();
    const std::vector<std::string> names = namesIn(source);
    std::size_t moved = 0;
    const auto start = std::chrono::steady_clock::now();
    if (mode == "rename") {
        for (const std::string &name : names)
            moved += ::renameat(source, name.c_str(), target, name.c_str()) == 0;
    } else if (mode == "guarded") {
        for (const std::string &name : names) {
            Held held;
            if (holdLockLease(folder, name, held))
                moved += identityRenameClose(source, target, held);
        }
    } else if (mode == "overlapped") {
        std::mutex lock;
        std::condition_variable ready;
        std::deque<Held> queue;
        bool ended = false;
        std::thread renamer([&] {
            for (;;) {
                std::unique_lock hold(lock);
                ready.wait(hold, [&] { return ended || !queue.empty(); });
                if (queue.empty())
                    return;
                Held next = std::move(queue.front());
                queue.pop_front();
                hold.unlock();
                moved += identityRenameClose(source, target, next);
            }
        });
        for (const std::string &name : names) {
            Held held;
            if (!holdLockLease(folder, name, held))
                continue;
            {
                const std::lock_guard hold(lock);
                queue.push_back(std::move(held));
            }
            ready.notify_one();
        }
        {
            const std::lock_guard hold(lock);
            ended = true;
        }
        ready.notify_one();
        renamer.join();
    } else {
        std::fprintf(stderr, "bench_rename_guards: no mode %s\n", mode.c_str());
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %zu %.3f\n", mode.c_str(), moved, seconds);
    ::close(target);
    return moved == names.size() ? 0 : 1;
}
