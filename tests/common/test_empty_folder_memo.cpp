// The empty-folder memo may skip a folder's read only while nothing can have
// arrived in it: every change a file can make to a folder drops it, and so
// does every doubt about the clocks its argument rests on.

#include "common/transfer/empty_folder_memo.h"
#include "common/transfer/source_folder.h"
#include "tests/support/folder_clock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace travesko;
using namespace std::chrono_literals;

namespace {

// A fresh temporary root per case, holding the folder `in` that the memo watches and a sibling
// `elsewhere` from which files, hard links and a replacement folder are brought in; the two shift
// fields let a case move the memo's clocks after the listing has been noted.
struct MemoFolder {
    MemoFolder()
    {
        QDir(root.path()).mkpath(QStringLiteral("in"));
        QDir(root.path()).mkpath(QStringLiteral("elsewhere"));
        test::passTimesOf(in());
    }
    QString in() const { return root.path() + QStringLiteral("/in/"); }
    QString elsewhere() const { return root.path() + QStringLiteral("/elsewhere/"); }
    // The memo is keyed by these path bytes, trailing slash included, so provenEmpty must be asked
    // with the same form; appending "other/" names a different folder.
    QByteArray bytes() const { return QFile::encodeName(in()); }

    // The clock the memo reads: the system's, moved by `real` and `boot`.
    EmptyFolderMemo::Options options()
    {
        EmptyFolderMemo::Options options;
        // The lambda reads the shift fields on every call, so shifts set after the memo was built
        // still move what provenEmpty sees; it captures this, so the MemoFolder must outlive the
        // memo.
        options.clock = [this] {
            EmptyFolderMemo::Instant at = test::clockAhead(10s)();
            // Moving real and boot by the same amount reads as plain time passing, while moving
            // only real reads as the wall clock being set; the cases below rely on that split.
            at.real.tv_sec += realShift.count();
            at.boot.tv_sec += bootShift.count();
            return at;
        };
        // Whatever file system the tests run on; the choice is tested below.
        options.trustedFileSystem = [](int) { return true; };
        return options;
    }

    // A listing of `in` that read no file.
    void list(EmptyFolderMemo &memo, bool mayHoldFiles = false) const
    {
        // The instant is taken before the folder is opened and read, and is handed to noteListing
        // as the start of the listing.
        const EmptyFolderMemo::Instant began = memo.now();
        auto opened = OpenSourceFolder(in(), in());
        ASSERT_TRUE(opened.ok());
        // With mayHoldFiles true the listing met a name that may be a file, and the memo is then
        // not kept.
        memo.noteListing(bytes(), *opened.value(), began, mayHoldFiles);
    }
    // A memo of such a listing, on the clock above.
    EmptyFolderMemo listedMemo()
    {
        EmptyFolderMemo memo(options());
        list(memo);
        return memo;
    }

    QTemporaryDir root;
    std::chrono::seconds realShift { 0 };
    std::chrono::seconds bootShift { 0 };
};

void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

// Each case starts from a fresh folder and memo; with no change the memo must still prove the
// folder empty, and after any change both provenEmpty and holds turn false, so a single failed
// check drops the memo for good.
TEST(EmptyFolderMemo, AnyChangeAFileCanMakeDropsTheMemo)
{
    struct Case {
        const char *name;
        std::function<void(const MemoFolder &)> change;
    };
    const Case cases[] = {
        { "nothing changed", nullptr },
        { "a file created", [](const MemoFolder &f) { touch(f.in() + QStringLiteral("new.txt")); } },
        { "a file renamed in",
            [](const MemoFolder &f) {
                touch(f.elsewhere() + QStringLiteral("a.txt"));
                ASSERT_TRUE(QFile::rename(f.elsewhere() + QStringLiteral("a.txt"), f.in() + QStringLiteral("a.txt")));
            } },
        { "a hard link made in it",
            [](const MemoFolder &f) {
                touch(f.elsewhere() + QStringLiteral("b.txt"));
                ASSERT_EQ(::link(QFile::encodeName(f.elsewhere() + QStringLiteral("b.txt")).constData(),
                              QFile::encodeName(f.in() + QStringLiteral("b.txt")).constData()),
                    0);
            } },
        { "a sub-folder made in it",
            [](const MemoFolder &f) { ASSERT_TRUE(QDir(f.in()).mkdir(QStringLiteral("sub"))); } },
        { "its mode changed", [](const MemoFolder &f) { ASSERT_EQ(::chmod(f.bytes().constData(), 0700), 0); } },
        { "a file created and its modification time set back",
            [](const MemoFolder &f) {
                struct stat before = {};
                ASSERT_EQ(::stat(f.bytes().constData(), &before), 0);
                touch(f.in() + QStringLiteral("hidden.txt"));
                // The folder's own access and modification times are put back after the file is
                // made, so a check on the modification time alone would see nothing; the memo must
                // still drop.
                const timespec times[2] = { before.st_atim, before.st_mtim };
                ASSERT_EQ(::utimensat(AT_FDCWD, f.bytes().constData(), times, 0), 0);
            } },
        { "the folder replaced by another",
            [](const MemoFolder &f) {
                // The old folder is moved aside, not deleted, so the folder now at the same path
                // is another folder, not a reused one.
                const QString old = f.root.path() + QStringLiteral("/old");
                ASSERT_TRUE(QDir().rename(f.in(), old));
                ASSERT_TRUE(QDir().rename(f.elsewhere(), f.in()));
            } },
        { "the folder removed", [](const MemoFolder &f) { ASSERT_TRUE(QDir(f.in()).removeRecursively()); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoFolder f;
        EmptyFolderMemo memo = f.listedMemo();
        ASSERT_TRUE(memo.holds());
        // A null change marks the one case in which the memo must survive.
        if (c.change)
            c.change(f);
        EXPECT_EQ(memo.provenEmpty(f.bytes()), !c.change);
        EXPECT_EQ(memo.holds(), !c.change) << "a memo that failed once is read anew";
    }
}

TEST(EmptyFolderMemo, KeptOnlyForAFolderReadWithoutFilesLongUntouched)
{
    struct Case {
        const char *name;
        bool mayHoldFiles;
        bool clockAhead; // the folder's times lie 10 s before the listing
        bool trusted; // the file system keeps a folder's times
        bool kept;
    };
    const Case cases[] = {
        { "empty, long untouched", false, true, true, true },
        { "a name that may be a file", true, true, true, false },
        { "changed just before the listing", false, false, true, false },
        { "a file system not trusted", false, true, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoFolder f;
        EmptyFolderMemo::Options options = f.options();
        // On the real system clock the listing comes right after the folder was made, so its times
        // are too recent for the memo to be kept.
        if (!c.clockAhead)
            options.clock = EmptyFolderMemo::systemInstant;
        // Captures the case by reference; the memo lives only within this iteration, so the
        // reference never outlives it.
        options.trustedFileSystem = [&c](int) { return c.trusted; };
        EmptyFolderMemo memo(options);
        f.list(memo, c.mayHoldFiles);
        EXPECT_EQ(memo.holds(), c.kept);
        EXPECT_EQ(memo.provenEmpty(f.bytes()), c.kept);
    }
}

// Shifts are applied only after the memo is built; 5 s on both clocks still proves the folder
// empty, while 31 s on both is past the refresh, and any shift of the wall clock alone is taken as
// the clock being set.
TEST(EmptyFolderMemo, AClockSetOrAnOldMemoMeansAFullRead)
{
    struct Case {
        const char *name;
        std::chrono::seconds real; // the wall clock moved since the listing
        std::chrono::seconds boot; // the boot-time clock moved
        bool proven;
    };
    const Case cases[] = {
        { "time passed", 5s, 5s, true },
        { "wall clock set back", -60s, 0s, false },
        { "wall clock set forward", 3600s, 0s, false },
        { "past the refresh", 31s, 31s, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemoFolder f;
        EmptyFolderMemo memo = f.listedMemo();
        ASSERT_TRUE(memo.holds());
        f.realShift = c.real;
        f.bootShift = c.boot;
        EXPECT_EQ(memo.provenEmpty(f.bytes()), c.proven);
    }
    MemoFolder f;
    EmptyFolderMemo memo = f.listedMemo();
    // The memo covers only the exact folder bytes it listed; a path below it is not proven.
    EXPECT_FALSE(memo.provenEmpty(f.bytes() + "other/")) << "another folder";
}

TEST(EmptyFolderMemo, FileSystemsWithoutFolderTimesAreNotTrusted)
{
    // A folder of /proc keeps no times a change would move.
    const int proc = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(proc, 0);
    // TrustedFileSystem takes an open descriptor, which is the same argument the trustedFileSystem
    // option receives.
    EXPECT_FALSE(EmptyFolderMemo::TrustedFileSystem(proc));
    ::close(proc);
}
