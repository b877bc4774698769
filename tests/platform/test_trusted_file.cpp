// Files the program obeys are taken only when nobody but its own user or root
// can have written them or the folders they lie in.

#include "platform/compat/path_bytes.h"
#include "platform/compat/trusted_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace travesko;
using namespace travesko::compat;

namespace {

// The uid that files and folders are handed to in the root-only test. The expected refusal message
// quotes it.
constexpr uid_t kNobody = 65534;

class TrustedFileTest : public ::testing::Test {
protected:
    // Every path the tests build lies under this temporary directory, so nothing runs without it.
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    QString path(const QString &relative) const { return m_root.filePath(relative); }

    // `chmod` after `mkpath` sets the exact mode, which the process umask would otherwise alter.
    void makeDir(const QString &relative, mode_t mode) const
    {
        ASSERT_TRUE(QDir().mkpath(path(relative)));
        ASSERT_EQ(::chmod(QFile::encodeName(path(relative)).constData(), mode), 0);
    }
    // The file gets a small body, then an exact mode via `chmod`, so that group and world write
    // bits survive the umask.
    void makeFile(const QString &relative, mode_t mode) const
    {
        QFile f(path(relative));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Options]\n");
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path(relative)).constData(), mode), 0);
    }
    // The check on the open file, as the readers make it.
    Status checkOpened(const QString &relative) const
    {
        // `EXPECT_GE` rather than `ASSERT_GE` because gtest's `ASSERT_*` macros only work in
        // functions returning void. The descriptor is closed once the check is done.
        const int fd = ::open(QFile::encodeName(path(relative)).constData(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const Status status = checkTrustedFile(fd, path(relative));
        ::close(fd);
        return status;
    }

    QTemporaryDir m_root;
};

TEST_F(TrustedFileTest, ModesOfTheFileAndItsFolders)
{
    makeDir(QStringLiteral("own"), 0755);
    makeFile(QStringLiteral("own/a.ini"), 0644);
    makeFile(QStringLiteral("own/b.ini"), 0600);
    makeFile(QStringLiteral("own/group.ini"), 0664);
    makeFile(QStringLiteral("own/world.ini"), 0666);
    makeDir(QStringLiteral("groupdir"), 0775);
    // The file is 0644, but its folder at 0775 lets the group write, and that alone must cause a
    // refusal.
    makeFile(QStringLiteral("groupdir/a.ini"), 0644);
    // Open to all but sticky: trusted above the file's own folder only.
    makeDir(QStringLiteral("sticky"), 01777);
    makeDir(QStringLiteral("sticky/own"), 0700);
    makeFile(QStringLiteral("sticky/own/a.ini"), 0600);
    makeFile(QStringLiteral("sticky/a.ini"), 0600);
    // A folder that all users may write and that has no sticky bit causes a refusal even when it
    // lies above a private folder.
    makeDir(QStringLiteral("open"), 0777);
    makeDir(QStringLiteral("open/own"), 0700);
    makeFile(QStringLiteral("open/own/a.ini"), 0600);
    // A link in a private folder to a file in a folder others may write.
    ASSERT_EQ(::symlink(QFile::encodeName(path(QStringLiteral("groupdir/a.ini"))).constData(),
                  QFile::encodeName(path(QStringLiteral("own/link.ini"))).constData()),
        0);

    const struct {
        const char *file;
        const char *refusal; // empty: trusted
    } cases[] = {
        { "own/a.ini", "" },
        { "own/b.ini", "" },
        { "own/group.ini", "other users may write it (mode 0664)" },
        { "own/world.ini", "other users may write it (mode 0666)" },
        { "groupdir/a.ini", "may be written by other users (mode 0775)" },
        { "sticky/own/a.ini", "" },
        { "sticky/a.ini", "may be written by other users (mode 1777)" },
        { "open/own/a.ini", "may be written by other users (mode 0777)" },
        { "own/link.ini", "may be written by other users (mode 0775)" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = QString::fromLatin1(c.file);
        // The descriptor check and the path check must give the same answer for every case.
        for (const Status &status : { checkOpened(file), checkTrustedPath(path(file)) }) {
            if (*c.refusal == '\0') {
                EXPECT_TRUE(status.ok()) << qPrintable(status.error().message);
                continue;
            }
            ASSERT_FALSE(status.ok());
            EXPECT_TRUE(isUntrustedRefusal(status.error()));
            // Every refusal has the same prefix with the file's full path, followed by the case's
            // reason as a suffix.
            EXPECT_TRUE(status.error().message.startsWith(
                QStringLiteral("Untrusted file refused. File: ") + path(file) + QStringLiteral(" Reason: ")))
                << qPrintable(status.error().message);
            EXPECT_TRUE(status.error().message.endsWith(QLatin1String(c.refusal)))
                << qPrintable(status.error().message);
        }
    }
}

TEST_F(TrustedFileTest, OwnersOtherThanThisUserOrRoot)
{
    // Only root may `chown` a file to another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a file to another user";
    makeDir(QStringLiteral("own"), 0755);
    makeFile(QStringLiteral("own/theirs.ini"), 0644);
    // The file belongs to another user while its folder belongs to the test user, so the refusal
    // comes from the file's owner alone.
    ASSERT_EQ(::chown(QFile::encodeName(path(QStringLiteral("own/theirs.ini"))).constData(), kNobody, kNobody), 0);
    makeDir(QStringLiteral("theirs"), 0755);
    makeFile(QStringLiteral("theirs/a.ini"), 0644);
    // This time the file is the test user's own but its folder belongs to another user. The
    // message must name that folder.
    ASSERT_EQ(::chown(QFile::encodeName(path(QStringLiteral("theirs"))).constData(), kNobody, kNobody), 0);

    const Status file = checkOpened(QStringLiteral("own/theirs.ini"));
    ASSERT_FALSE(file.ok());
    EXPECT_TRUE(file.error().message.contains(QStringLiteral("(uid 65534), neither this program's user nor root")))
        << qPrintable(file.error().message);
    const Status folder = checkOpened(QStringLiteral("theirs/a.ini"));
    ASSERT_FALSE(folder.ok());
    EXPECT_TRUE(folder.error().message.contains(QStringLiteral("the folder ") + path(QStringLiteral("theirs"))))
        << qPrintable(folder.error().message);
}

} // namespace
