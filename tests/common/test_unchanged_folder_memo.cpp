// The unchanged-folder memo may skip a folder's read only while its change
// watch vouches for it: every change to a name, a file's content, times or
// mode drops it, and so does every doubt about the watch (another folder at
// the path, a file system it cannot see into, another holder of the watch
// letting go).

#include "common/transfer/source_folder.h"
#include "common/transfer/unchanged_folder_memo.h"
#include "platform/compat/path_bytes.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <memory>

using namespace travesko;

namespace {

const QByteArray kBasis = "memo basis";

struct WatchedFolder {
    WatchedFolder()
    {
        QDir(root.path()).mkpath(QStringLiteral("in"));
        test::writeFile(in() + QStringLiteral("a.txt"), "one");
        test::writeFile(in() + QStringLiteral("b.txt"), "two");
    }
    QString in() const { return root.path() + QStringLiteral("/in/"); }
    QByteArray path() const { return compat::pathToBytes(in()); }

    // A listing as the scan makes it: armed, read, noted as handing out nothing.
    void list(UnchangedFolderMemo &memo, bool nothingListed = true) const
    {
        memo.beforeListing(path());
        auto folder = OpenSourceFolder(in(), in());
        ASSERT_TRUE(folder.ok());
        memo.noteListing(*folder.value(), true, nothingListed, kBasis);
    }

    QTemporaryDir root;
};

} // namespace

TEST(UnchangedFolderMemo, EveryChangeInTheFolderDropsIt)
{
    struct Case {
        const char *what;
        std::function<void(const QString &in)> change;
    };
    const Case cases[] = {
        { "a file written", [](const QString &in) { test::writeFile(in + QStringLiteral("a.txt"), "changed"); } },
        { "a file touched",
            [](const QString &in) {
                const timespec times[2] = { { 0, UTIME_OMIT }, { 1000000, 0 } };
                ASSERT_EQ(
                    ::utimensat(AT_FDCWD, QFile::encodeName(in + QStringLiteral("a.txt")).constData(), times, 0), 0);
            } },
        { "a file's mode changed",
            [](const QString &in) {
                ASSERT_EQ(::chmod(QFile::encodeName(in + QStringLiteral("a.txt")).constData(), 0600), 0);
            } },
        { "a file added", [](const QString &in) { test::writeFile(in + QStringLiteral("c.txt"), "new"); } },
        { "a file removed", [](const QString &in) { ASSERT_TRUE(QFile::remove(in + QStringLiteral("a.txt"))); } },
        { "a file renamed",
            [](const QString &in) {
                ASSERT_TRUE(QFile::rename(in + QStringLiteral("a.txt"), in + QStringLiteral("z.txt")));
            } },
        { "the folder replaced",
            [](const QString &in) {
                const QString folder = in.chopped(1);
                ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".old")));
                ASSERT_TRUE(QDir().mkpath(folder));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WatchedFolder folder;
        UnchangedFolderMemo memo;
        folder.list(memo);
        ASSERT_TRUE(memo.unchanged(folder.path(), kBasis));
        ASSERT_TRUE(memo.unchanged(folder.path(), kBasis)) << "asking changes nothing";
        EXPECT_FALSE(memo.unchanged(folder.path(), "another basis"));
        c.change(folder.in());
        EXPECT_FALSE(memo.unchanged(folder.path(), kBasis));
        folder.list(memo); // read again: vouched for again
        EXPECT_TRUE(memo.unchanged(folder.path(), kBasis));
    }
}

TEST(UnchangedFolderMemo, OnlyAQuietWatchOnALocalFolderWithinTheRefreshVouches)
{
    WatchedFolder folder;
    {
        UnchangedFolderMemo memo;
        folder.list(memo, false);
        EXPECT_FALSE(memo.unchanged(folder.path(), kBasis)) << "a listing that handed out files";
    }
    {
        UnchangedFolderMemo::Options options;
        options.trustedFileSystem = [](int) { return false; };
        UnchangedFolderMemo memo(options);
        folder.list(memo);
        EXPECT_FALSE(memo.unchanged(folder.path(), kBasis)) << "a file system whose changes may go unseen";
    }
    {
        UnchangedFolderMemo::Options options;
        options.refresh = std::chrono::milliseconds(0);
        UnchangedFolderMemo memo(options);
        folder.list(memo);
        EXPECT_FALSE(memo.unchanged(folder.path(), kBasis)) << "a memo past its refresh";
    }
    {
        UnchangedFolderMemo memo;
        folder.list(memo);
        // A change while the folder is read counts against the next scan.
        memo.beforeListing(folder.path());
        test::writeFile(folder.in() + QStringLiteral("during.txt"), "x");
        auto opened = OpenSourceFolder(folder.in(), folder.in());
        ASSERT_TRUE(opened.ok());
        memo.noteListing(*opened.value(), true, true, kBasis);
        EXPECT_FALSE(memo.unchanged(folder.path(), kBasis)) << "a change during the listing";
    }
}

// Rules on one folder share the kernel's one watch of it: one letting go must
// not leave the other vouching without events.
TEST(UnchangedFolderMemo, ASharedWatchOutlivesOneOfItsHolders)
{
    WatchedFolder folder;
    UnchangedFolderMemo stays;
    folder.list(stays);
    {
        UnchangedFolderMemo leaves;
        folder.list(leaves);
        EXPECT_TRUE(leaves.unchanged(folder.path(), kBasis));
    }
    ASSERT_TRUE(stays.unchanged(folder.path(), kBasis));
    test::writeFile(folder.in() + QStringLiteral("a.txt"), "changed");
    EXPECT_FALSE(stays.unchanged(folder.path(), kBasis));
}
