// Descriptors of deleted files closed on another thread: each one handed over
// is closed by the time drain() or the destructor returns, also past the
// limit of waiting ones (where the caller closes its own at once). A close is
// seen through the lock it held: a second descriptor of the same file gets
// the exclusive lock only once the first is closed.

#include "common/transfer/deferred_close.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

using namespace travesko;

namespace {

// A deleted file held by `held` under an exclusive lock, and a second
// descriptor `probe` of it that can take the lock once `held` is closed.
struct LockedDeleted {
    UniqueFd held;
    UniqueFd probe;

    LockedDeleted(const QString &dir, int n)
    {
        const std::string path = QString(dir + QStringLiteral("/f%1").arg(n)).toStdString();
        held = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        probe = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(held.valid() && probe.valid());
        EXPECT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(::unlink(path.c_str()), 0);
    }
    bool closed() const
    {
        if (::flock(probe.get(), LOCK_EX | LOCK_NB) != 0)
            return false;
        ::flock(probe.get(), LOCK_UN);
        return true;
    }
};

TEST(DeferredClose, EveryDescriptorHandedOverIsClosedByDrainOrTheEnd)
{
    struct Case {
        const char *name;
        std::size_t maxPending;
        int files;
        bool byDestructor;
    };
    const Case cases[] = {
        { "a few, drained", 256, 5, false },
        { "more than may wait, drained", 4, 100, false },
        { "none may wait: closed at once", 0, 3, false },
        { "left to the destructor", 256, 50, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::vector<LockedDeleted> files;
        for (int i = 0; i < c.files; ++i)
            files.emplace_back(dir.path(), i);
        {
            DeferredClose closer(c.maxPending);
            for (LockedDeleted &file : files)
                closer.add(std::move(file.held));
            if (c.maxPending == 0) {
                for (const LockedDeleted &file : files)
                    EXPECT_TRUE(file.closed());
            }
            if (!c.byDestructor) {
                closer.drain();
                for (const LockedDeleted &file : files)
                    EXPECT_TRUE(file.closed());
            }
        }
        for (const LockedDeleted &file : files)
            EXPECT_TRUE(file.closed());
    }
}

} // namespace
