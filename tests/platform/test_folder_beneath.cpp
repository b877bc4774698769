// Folders opened and made below a root, by openat2 and by the component walk:
// a link below the root never leads out of it (absolute, relative climbing
// out, "..", a link planted where a folder is to be made), the root itself may
// be a link, and a link that stays inside is followed by openat2 only.

#include "platform/os/folder_beneath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace travesko;
using travesko::os::BeneathResolve;

namespace {

// Every test runs twice, once with each BeneathResolve value, and the runs are named Openat2 and
// Walk.
class FolderBeneath : public ::testing::TestWithParam<BeneathResolve> {
protected:
    // SetUp builds root with inside/deep and a sibling folder outside, then plants links: absolute
    // points at outside by its full path, inside/climbs goes two levels up from root/inside to
    // reach outside, staysInside points back into root, and rootLink, placed beside root, points
    // at root itself.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(path("root/inside/deep")));
        ASSERT_TRUE(QDir().mkpath(path("outside")));
        link(path("outside"), "root/absolute");
        link(QStringLiteral("../../outside"), "root/inside/climbs");
        link(QStringLiteral("inside/deep"), "root/staysInside");
        link(path("root"), "rootLink");
        // The root is opened once here and held for every call the test makes.
        m_root = os::openRootFolder(QFile::encodeName(path("root")));
        ASSERT_TRUE(m_root.valid());
    }

    QString path(const char *relative) const { return m_dir.filePath(QLatin1String(relative)); }
    void link(const QString &target, const char *name) const
    {
        // A relative target is resolved against the folder the link sits in, not against the
        // current folder.
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path(name)).constData()), 0);
    }
    // The folder opened for `relative`, as (device, inode) of the named folder, or the errno.
    bool sameFolder(const UniqueFd &fd, const char *named) const
    {
        // Device and inode decide, so the same folder reached by another path still matches; an
        // invalid descriptor or a failed stat gives false.
        struct stat a = {};
        struct stat b = {};
        return fd.valid() && ::fstat(fd.get(), &a) == 0 && ::stat(QFile::encodeName(path(named)).constData(), &b) == 0
            && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
    QStringList outsideEntries() const
    {
        // Hidden entries count too, so anything a leaking call made outside would show here.
        return QDir(path("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QTemporaryDir m_dir;
    UniqueFd m_root;
};

TEST_P(FolderBeneath, OpensAndMakesFoldersInside)
{
    // The empty path opens the root itself, and doubled or trailing slashes are passed over.
    EXPECT_TRUE(sameFolder(os::openFolderBeneath(m_root.get(), "", false, GetParam()), "root"));
    EXPECT_TRUE(
        sameFolder(os::openFolderBeneath(m_root.get(), "inside//deep/", false, GetParam()), "root/inside/deep"));
    // With create set, each missing component is made along the way, here both new and newer.
    const UniqueFd made = os::openFolderBeneath(m_root.get(), "inside/new/newer", true, GetParam());
    EXPECT_TRUE(sameFolder(made, "root/inside/new/newer"));
    // errno is cleared so the check below sees only what this call left.
    errno = 0;
    EXPECT_FALSE(os::openFolderBeneath(m_root.get(), "missing", false, GetParam()).valid());
    EXPECT_EQ(errno, ENOENT);
}

TEST_P(FolderBeneath, NoLinkLeadsOut)
{
    struct Row {
        const char *relative;
        bool create;
    };
    // Each row leads out of the root, either through a link or by ..; the rows with create set
    // would make a folder outside if they were followed.
    const Row rows[] = {
        { "absolute", false },
        { "absolute/new", true },
        { "inside/climbs", false },
        { "inside/climbs/new/newer", true },
        { "..", false },
        { "inside/../../outside", false },
        { "../outside/new", true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.relative);
        errno = 0;
        EXPECT_FALSE(os::openFolderBeneath(m_root.get(), row.relative, row.create, GetParam()).valid());
        // leavesRoot decides whether errno reports a path leading out of the root; when it does
        // not, strerror names the errno in the failure message.
        EXPECT_TRUE(os::leavesRoot(errno)) << std::strerror(errno);
    }
    // outside must still be empty, so no row made anything there.
    EXPECT_EQ(outsideEntries(), QStringList {});
}

TEST_P(FolderBeneath, TheRootMayBeALink)
{
    // openRootFolder follows a link that names the root; only links below the root are checked.
    const UniqueFd root = os::openRootFolder(QFile::encodeName(path("rootLink")));
    ASSERT_TRUE(root.valid());
    EXPECT_TRUE(sameFolder(os::openFolderBeneath(root.get(), "inside/made", true, GetParam()), "root/inside/made"));
}

TEST_P(FolderBeneath, ALinkStayingInsideOnlyWithTheKernelCheck)
{
    const UniqueFd fd = os::openFolderBeneath(m_root.get(), "staysInside", false, GetParam());
    // The kernel check follows a link that stays inside the root, while the walk refuses every
    // link with ELOOP.
    if (GetParam() == BeneathResolve::Kernel) {
        EXPECT_TRUE(sameFolder(fd, "root/inside/deep"));
    } else {
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(errno, ELOOP);
    }
}

INSTANTIATE_TEST_SUITE_P(Resolve, FolderBeneath, ::testing::Values(BeneathResolve::Kernel, BeneathResolve::Walk),
    [](const ::testing::TestParamInfo<BeneathResolve> &info) {
        return std::string(info.param == BeneathResolve::Kernel ? "Openat2" : "Walk");
    });

} // namespace
