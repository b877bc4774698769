// Directory and file helpers on a real temporary tree: creation and tests,
// the writable-folder test, file dates, folder sizes and deletion (neither of
// which may follow a symbolic link out of the tree), deletion switched off, the
// in-use test without other processes, and the removable-drive list.

#include "common/paths/file_helpers.h"

#include "platform/compat/date_time.h"
#include "platform/os/file_in_use.h"
#include "tests/support/test_paths.h"
#include "tests/support/trace_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace travesko;
using travesko::test::writeFile;

namespace {

// Each test gets two fresh temporary trees: m_dir, which the helpers act on, and m_outside, which
// only links point into. The helper methods build their paths relative to m_dir.
class FileHelpers : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // The tests pass nested names such as sub/b without making the folder first, so they rely on
    // writeFile to create missing parent folders.
    void file(const QString &relative, qsizetype size) { writeFile(path(relative), QByteArray(size, 'x')); }
    // Makes a symbolic link named `relative` inside m_dir that points at `target`. A failing
    // ASSERT here returns only from this helper, not from the calling test, so the test body
    // carries on after a failed link.
    void link(const QString &target, const QString &relative) const
    {
        ASSERT_TRUE(QFile::link(target, path(relative))) << qPrintable(relative);
    }
    // The result of stat is not checked: if the call fails, st stays zeroed and the function
    // returns 0. The 07777 mask keeps the permission, set-ID and sticky bits and drops the
    // file-type bits.
    static mode_t modeOf(const QString &file)
    {
        struct stat st = {};
        ::stat(QFile::encodeName(file).constData(), &st);
        return st.st_mode & 07777;
    }
    // QFileInfo::exists follows links, so a link whose target is gone reports false. The isSymLink
    // test makes such a dangling link still count as present.
    static bool exists(const QString &p) { return QFileInfo(p).exists() || QFileInfo(p).isSymLink(); }

    QTemporaryDir m_dir;
    QTemporaryDir m_outside; // what links point to: must survive every walk
};

} // namespace

// ensureDirExists creates every missing level of a path. It accepts an existing folder even with
// blanks and repeated slashes around it, and refuses an empty or blank name and a path that runs
// through a regular file.
TEST_F(FileHelpers, EnsureAndCheckDirectories)
{
    EXPECT_TRUE(ensureDirExists(path(QStringLiteral("a/b/c"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("a/b/c"))).isDir());
    // The folder already exists from the first call. It is named again with a leading blank and a
    // trailing "// ", so the call has to see past both to find it.
    EXPECT_TRUE(ensureDirExists(QStringLiteral(" ") + path(QStringLiteral("a/b/c// "))));
    EXPECT_TRUE(ensureDirExists(QStringLiteral("/")));
    EXPECT_FALSE(ensureDirExists(QString()));
    EXPECT_FALSE(ensureDirExists(QStringLiteral("  ")));
    file(QStringLiteral("plain"), 1);
    EXPECT_FALSE(ensureDirExists(path(QStringLiteral("plain/sub")))); // a file is in the way

    EXPECT_TRUE(ensureFileDirExists(path(QStringLiteral("x/y/f.txt"))));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("x/y"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("x/y/f.txt"))));
    // A bare name has no folder to create, so the call reports failure rather than success.
    EXPECT_FALSE(ensureFileDirExists(QStringLiteral("f.txt"))); // no directory part

    EXPECT_TRUE(checkDirExists(path(QStringLiteral("x"))));
    // A trailing slash names the same folder and must still be accepted.
    EXPECT_TRUE(checkDirExists(path(QStringLiteral("x/"))));
    EXPECT_FALSE(checkDirExists(path(QStringLiteral("missing"))));
    // A regular file at the path is not a directory, even though something exists there.
    EXPECT_FALSE(checkDirExists(path(QStringLiteral("plain"))));
    EXPECT_FALSE(checkDirExists(QString()));
    // Only the directory part is checked, so the file named in the path does not have to exist.
    EXPECT_TRUE(checkFileDirExists(path(QStringLiteral("x/y/none.txt"))));
    EXPECT_FALSE(checkFileDirExists(path(QStringLiteral("missing/none.txt"))));
}

// isDirWritable is true for the empty temporary folder and false for a missing one. It is also
// false for a folder with mode 0555, but only when the test is not running as root.
TEST_F(FileHelpers, DirWritable)
{
    EXPECT_TRUE(isDirWritable(m_dir.path()));
    // Hidden entries are listed too, so no probe file the check may have made, dot-named or not,
    // can be left behind unnoticed.
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_FALSE(isDirWritable(path(QStringLiteral("missing"))));
    if (::geteuid() != 0) { // root writes anywhere
        // Mode 0555 keeps read and search but removes every write bit, so only the owner's
        // privileges could still allow writing.
        ASSERT_TRUE(QDir().mkdir(path(QStringLiteral("ro"))));
        ::chmod(QFile::encodeName(path(QStringLiteral("ro"))).constData(), 0555);
        EXPECT_FALSE(isDirWritable(path(QStringLiteral("ro"))));
    }
}

// A calendar date is packed into a file date and applied to a file. It is then read back both
// through compat::fileAge and through Qt's modification time in local time, so both readers have
// to agree with the packed value.
TEST_F(FileHelpers, ApplyFileDate)
{
    file(QStringLiteral("dated"), 3);
    const auto packed
        = compat::dateTimeToFileDate(*compat::encodeDate(2021, 6, 15) + *compat::encodeTime(13, 45, 30, 0));
    ASSERT_TRUE(packed);
    EXPECT_TRUE(applyFileDate(path(QStringLiteral("dated")), *packed));
    // The packed value compared here must come back exactly, so the chosen time of 13:45:30 must
    // survive the round trip through the file system unchanged.
    EXPECT_EQ(compat::fileAge(path(QStringLiteral("dated"))), packed);
    EXPECT_EQ(QFileInfo(path(QStringLiteral("dated"))).lastModified(),
        QDateTime(QDate(2021, 6, 15), QTime(13, 45, 30), Qt::LocalTime));

    // The value is assembled field by field so that only the month is out of range. applyFileDate
    // must reject it on its own validation instead of passing it on to the file.
    const std::uint32_t monthZero = (41u << 25) | (0u << 21) | (1u << 16); // 2021-00-01
    EXPECT_FALSE(applyFileDate(path(QStringLiteral("dated")), monthZero));
    // A missing file and a directory are both refused, while the valid date is kept the same.
    EXPECT_FALSE(applyFileDate(path(QStringLiteral("missing")), *packed));
    EXPECT_FALSE(applyFileDate(m_dir.path(), *packed));
}

// getDirSize adds up the sizes of regular files only. Links to a folder elsewhere, to the top of
// the tree and to a file elsewhere contribute nothing, and the loop link would make any walk that
// followed links run without end.
TEST_F(FileHelpers, DirSizeDoesNotFollowLinks)
{
    file(QStringLiteral("a"), 10);
    file(QStringLiteral("sub/b"), 20);
    file(QStringLiteral("sub/deeper/c"), 30);
    writeFile(m_outside.filePath(QStringLiteral("big")), QByteArray(1000, 'y'));
    link(m_outside.path(), QStringLiteral("sub/to-outside")); // a directory elsewhere
    link(m_dir.path(), QStringLiteral("sub/deeper/loop")); // a loop back to the top
    link(m_outside.filePath(QStringLiteral("big")), QStringLiteral("big-link")); // a file elsewhere
    // 10 + 20 + 30 = 60 bytes. The 1000-byte file reached through big-link and sub/to-outside is
    // not counted.
    EXPECT_EQ(getDirSize(m_dir.path()), 60);
    // Only sub/b and sub/deeper/c count, 20 + 30 = 50. The trailing slash must not change the
    // result.
    EXPECT_EQ(getDirSize(path(QStringLiteral("sub/"))), 50);
    EXPECT_EQ(getDirSize(path(QStringLiteral("missing"))), 0);
    // A regular file passed as the folder gives 0, as a missing path does.
    EXPECT_EQ(getDirSize(path(QStringLiteral("a"))), 0);
    // The folder the caller names may itself be a link.
    EXPECT_EQ(getDirSize(path(QStringLiteral("sub/to-outside"))), 1000);
}

// deleteFilesByMask removes files that match a wildcard. With false it acts on the top folder
// alone. With true it also descends, ignores case, and removes folders left empty, but never
// enters a linked folder or deletes through a link.
TEST_F(FileHelpers, DeleteFilesByMask)
{
    const auto build = [this] {
        file(QStringLiteral("x.tmp"), 1);
        file(QStringLiteral("keep.txt"), 1);
        file(QStringLiteral("sub/y.TMP"), 1);
        file(QStringLiteral("sub/keep.txt"), 1);
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("sub/empty"))));
        file(QStringLiteral("only-tmp/z.tmp"), 1);
        writeFile(m_outside.filePath(QStringLiteral("victim.tmp")), "keep me");
        writeFile(m_outside.filePath(QStringLiteral("target.dat")), "keep me");
        link(m_outside.path(), QStringLiteral("sub/outside"));
        link(m_outside.filePath(QStringLiteral("target.dat")), QStringLiteral("l.tmp"));
    };
    build();

    // Nothing at all is deleted for the malformed pattern, and x.tmp still being there shows it.
    deleteFilesByMask(m_dir.path(), QStringLiteral("[ab"), true); // unreadable mask: nothing
    EXPECT_TRUE(exists(path(QStringLiteral("x.tmp"))));

    deleteFilesByMask(m_dir.path(), QStringLiteral("*.tmp"), false);
    EXPECT_FALSE(exists(path(QStringLiteral("x.tmp"))));
    EXPECT_FALSE(exists(path(QStringLiteral("l.tmp")))); // the link went, not its target
    EXPECT_TRUE(exists(path(QStringLiteral("sub/y.TMP"))));
    // The non-recursive pass leaves sub and everything below it alone, including the empty folder.
    EXPECT_TRUE(exists(path(QStringLiteral("sub/empty"))));

    // Here the folder is given with a trailing slash, which must name the same folder.
    deleteFilesByMask(m_dir.path() + QStringLiteral("/"), QStringLiteral("*.tmp"), true);
    EXPECT_FALSE(exists(path(QStringLiteral("sub/y.TMP")))); // case ignored
    EXPECT_FALSE(exists(path(QStringLiteral("sub/empty")))); // emptied folders are removed
    // only-tmp held just z.tmp. Once z.tmp is deleted the folder is empty, so it goes too. sub
    // stays because keep.txt is still in it.
    EXPECT_FALSE(exists(path(QStringLiteral("only-tmp"))));
    EXPECT_TRUE(exists(path(QStringLiteral("sub/keep.txt"))));
    EXPECT_TRUE(exists(path(QStringLiteral("keep.txt"))));
    // The link to m_outside is kept and is not walked, so victim.tmp in the outside tree survives
    // the *.tmp pass.
    EXPECT_TRUE(exists(path(QStringLiteral("sub/outside"))));
    EXPECT_TRUE(QFile::exists(m_outside.filePath(QStringLiteral("victim.tmp"))));
    EXPECT_TRUE(QFile::exists(m_outside.filePath(QStringLiteral("target.dat"))));
}

// delFile deletes only when its second argument is true. When it is false it reports success and
// traces nothing. A read-only file is still deleted, because deleting on POSIX depends on the
// folder, and a directory is always refused. Each real attempt writes one trace line.
TEST_F(FileHelpers, DelFile)
{
    // The trace lines written during the test are read back later through capture.sink.
    travesko::test::TraceCapture capture;
    const Trace trace { QStringLiteral("R2 Step 9: "), true };
    const QString f = path(QStringLiteral("f.txt"));
    file(QStringLiteral("f.txt"), 4);

    EXPECT_TRUE(delFile(trace, false, f)); // nothing asked counts as done
    EXPECT_TRUE(QFile::exists(f));
    EXPECT_TRUE(capture.sink->lines().isEmpty());

    ::chmod(QFile::encodeName(f).constData(), 0444);
    // Mode 0444 on the file itself does not stop deletion, since only write access to the folder
    // matters for unlinking.
    EXPECT_TRUE(delFile(trace, true, f));
    EXPECT_FALSE(QFile::exists(f));
    // The file is already gone, so this second attempt fails and is traced as Failed.
    EXPECT_FALSE(delFile(trace, true, f));
    EXPECT_FALSE(delFile(trace, true, m_dir.path())); // never a directory

    // Every expected line is this fixed text, which contains the trace prefix, followed by the
    // path and then the outcome.
    const QString p = QStringLiteral("Travesko version.dll: R2 Step 9: DelFile, Delete ");
    EXPECT_EQ(capture.sink->lines(),
        (QStringList { p + f + QStringLiteral(" Succeeded"), p + f + QStringLiteral(" Failed"),
            p + m_dir.path() + QStringLiteral(" Failed") }));
    // The refused directory is still in place after the failed delete.
    EXPECT_TRUE(QFileInfo(m_dir.path()).isDir());
}

// isFileInUse is false for a missing file, with no trace line, and false for an idle read-only
// file. It becomes true while another descriptor in this same process holds the file open, and
// false again once that descriptor is closed. The file's mode is the same afterwards.
TEST_F(FileHelpers, FileInUseWithoutOtherHolders)
{
    travesko::test::TraceCapture capture;
    const Trace trace { QStringLiteral("R3 "), true };
    EXPECT_FALSE(isFileInUse(trace, path(QStringLiteral("missing"))));
    EXPECT_TRUE(capture.sink->lines().isEmpty()); // a missing file is not traced

    const QString f = path(QStringLiteral("readonly.txt"));
    file(QStringLiteral("readonly.txt"), 5);
    ::chmod(QFile::encodeName(f).constData(), 0444);
    EXPECT_FALSE(isFileInUse(trace, f));
    EXPECT_EQ(modeOf(f), 0444u); // still read-only afterwards
    // The ProcScan probe is asked directly here, alongside the higher-level isFileInUse call.
    const auto byScan = os::checkFileInUse(f, os::InUseProbe::ProcScan);
    ASSERT_TRUE(byScan);
    EXPECT_FALSE(byScan.value().inUse);
    // The idle file gives two trace lines: one as the check starts and one with the verdict.
    EXPECT_EQ(capture.sink->lines(),
        (QStringList { QStringLiteral("Travesko version.dll: R3 IsFileInUse ") + f,
            QStringLiteral("Travesko version.dll: R3 IsFileInUse, ") + f
                + QStringLiteral(" File not used by another process") }));

    // Held open elsewhere in this process: as with the exclusive open it stands
    // for, any other open descriptor makes the file busy, by either probe.
    QFile holder(f);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    EXPECT_TRUE(isFileInUse(trace, f));
    // value() is used without checking the result first, so a failed scan would stop the test
    // here.
    EXPECT_TRUE(os::checkFileInUse(f, os::InUseProbe::ProcScan).value().inUse);
    holder.close();
    EXPECT_FALSE(isFileInUse(trace, f));
    EXPECT_EQ(modeOf(f), 0444u);

    // With the default probe, a missing file is an error with code NotFound, whereas isFileInUse
    // simply answers false for it.
    EXPECT_EQ(os::checkFileInUse(path(QStringLiteral("missing"))).error().code, ErrorCode::NotFound);
}

// filterDrivesBySize removes drives whose size in MB fails the enabled limits, using strict
// comparisons on both sides, and can append "  Size: N MByte". Case 4 shows the strictness: with
// smaller-than 1024 enabled, the drive of exactly 1024 MB is removed.
TEST(DriveSizes, FilterDrivesBySize)
{
    const std::map<QString, qint64> sizes = { { QStringLiteral("/media/a/"), 1024 },
        { QStringLiteral("/media/b/"), 4096 }, { QStringLiteral("/media/c/"), 100 } };
    // sizes.at throws for a root that is not in the map, so any drive name the filter asks about
    // must be one of the three listed.
    const DriveSizeMB sizeOf = [&sizes](const QString &root) { return sizes.at(root); };
    const QStringList drives
        = { QStringLiteral("/media/a/"), QStringLiteral("/media/b/"), QStringLiteral("/media/c/") };
    // The fields follow the order of filterDrivesBySize's parameters, so each row reads like the
    // argument list of one call.
    struct FilterCase {
        bool addSizeText, largerEnabled;
        qint64 smallerLimit, largerLimit;
        bool smallerEnabled;
        QStringList expected;
    };
    const FilterCase cases[] = {
        // Larger than 100 and smaller than 2000: 1024 stays, 4096 goes, 100 is not larger.
        { false, true, 2000, 100, true, { QStringLiteral("/media/a/") } },
        { true, true, 2000, 100, true, { QStringLiteral("/media/a/  Size: 1024 MByte") } },
        { false, true, 0, 2000, false, { QStringLiteral("/media/b/") } },
        { false, false, 1024, 0, true, { QStringLiteral("/media/c/") } },
        { false, false, 2000, 100, false, drives }, // nothing enabled, no text: untouched
        { true, false, 0, 0, false,
            { QStringLiteral("/media/a/  Size: 1024 MByte"), QStringLiteral("/media/b/  Size: 4096 MByte"),
                QStringLiteral("/media/c/  Size: 100 MByte") } },
    };
    for (const FilterCase &c : cases) {
        // Each case filters its own fresh copy of the three drives.
        QStringList list = drives;
        filterDrivesBySize(
            list, c.addSizeText, c.largerEnabled, c.smallerLimit, c.largerLimit, c.smallerEnabled, sizeOf);
        // Streaming the fields names the failing row when an expectation fails.
        EXPECT_EQ(list, c.expected) << c.addSizeText << c.largerEnabled << c.smallerLimit << c.largerLimit
                                    << c.smallerEnabled;
    }

    // The size callback always throws. Even with no limit enabled and only the text asked for, the
    // exception empties the list instead of escaping the call.
    QStringList list = drives;
    filterDrivesBySize(
        list, true, false, 0, 0, false, [](const QString &) -> qint64 { throw std::runtime_error("x"); });
    EXPECT_TRUE(list.isEmpty()); // a failure clears the whole list
}

// getRemovableDrives reads a prepared sys tree and a mountinfo file from the test data. It returns
// the mount points with a trailing slash, in the expected order.
TEST(DriveSizes, GetRemovableDrives)
{
    const QString root = travesko::test::testDataDir() + QStringLiteral("/removable_drives");
    // The list is prefilled so the test shows the old contents are replaced, not appended to.
    QStringList list { QStringLiteral("stale") };
    EXPECT_TRUE(getRemovableDrives(list, { root + QStringLiteral("/sys"), root + QStringLiteral("/mountinfo") }));
    EXPECT_EQ(list,
        (QStringList { QStringLiteral("/media/anna/STICK/"), QStringLiteral("/media/anna/Backup Disk/"),
            QStringLiteral("/mnt/sd/") }));
    // When the mountinfo path is changed, the call fails and still leaves the list empty rather
    // than stale.
    EXPECT_FALSE(getRemovableDrives(list, { root + QStringLiteral("/sys"), root + QStringLiteral("/none") }));
    EXPECT_TRUE(list.isEmpty());
}
