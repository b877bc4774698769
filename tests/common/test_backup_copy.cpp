// Backup copies, the two file copies and free names, on real temporary folders:
// the names every option gives (counters, stamps, pre-extension forms), the
// only-newer tests, the bounds of the searches, remote names through a fake
// probe (an unknown answer is never "free"), the name trims, and the copies:
// modification time and permissions kept, an existing file never overwritten
// where it must not be, a copy stopped midway leaving nothing behind.

#include "common/scan/backup_copy.h"
#include "common/scan/free_names.h"
#include "tests/support/print_qstring.h"

#include "platform/compat/date_time.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <set>
#include <sys/stat.h>
#include <vector>

using namespace travesko;
using test::readFile;
using test::writeFile;

namespace {

const Trace kQuietBackup {};
// The fixed moment the still clocks start from; kStamp below is this moment as year, month, day,
// hour, minute and second digits, so 2024-01-02 03:04:05 gives 20240102030405.
const QDateTime kBackupNow(QDate(2024, 1, 2), QTime(3, 4, 5));
const QString kStamp = QStringLiteral("20240102030405");

// Turns a UTF-8 literal into a QString, so names and expected values can be written as plain C
// strings.
QString text(const char *value) { return QString::fromUtf8(value); }

// Stamps from a clock that stands still unless `step` moves it on each reading.
NameStamps stampsAt(QDateTime start, qint64 stepMs = 0, int *sleeps = nullptr)
{
    // The clock lives behind a shared pointer so that every copy of the reading lambda moves one
    // and the same time on; with a step of 300 ms the readings from 03:04:05 are .000, .300, .600,
    // .900 and then 03:04:06.200.
    auto now = std::make_shared<QDateTime>(std::move(start));
    return NameStamps(
        compat::FormatSettings::invariant(),
        [now, stepMs] {
            // The value is taken before the clock moves, so the first reading is always the start
            // itself, and a step of zero never changes it.
            const QDateTime value = *now;
            *now = now->addMSecs(stepMs);
            return value;
        },
        [sleeps](std::chrono::milliseconds) {
            if (sleeps)
                ++*sleeps;
        });
}

// Each test gets a new QTemporaryDir, removed with all it holds when the test ends, so names made
// by one test never shift the names of another.
class Folder : public ::testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString path(const char *name) const { return path(text(name)); }
    void make(const char *name, const QByteArray &content = "old") const { writeFile(path(name), content); }
    void setModified(const QString &file, const QDateTime &when) const
    {
        // UTIME_OMIT leaves the access time alone; the modification time gets the whole seconds of
        // `when` and zero nanoseconds, so a later lastModified() compares equal to `when`.
        const timespec times[2] = { { 0, UTIME_OMIT }, { time_t(when.toSecsSinceEpoch()), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    }
    // Hidden and system entries are listed too, so a leftover temporary file of a copy would show
    // up in the comparisons.
    QStringList entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(Folder, FilenameIfExistGivesTheNameOfEachOption)
{
    for (const char *name :
        { "report.txt", "report1.txt", "report.txt.1", "README", "a.txt.txt", ".bashrc", "x.tar.gz", "x.tar.gz.1" })
        make(name);
    // x.tar.gz.2 is a symbolic link to a file that does not exist; the counter search still counts
    // its name as taken, so x.tar.gz goes on to .3.
    ASSERT_TRUE(QFile::link(path("nowhere"), path("x.tar.gz.2"))); // a dangling link takes its name too

    struct Case {
        IfExist option;
        const char *name;
        const char *expected;
    };
    // The expected names follow from the files made above: report.txt.1 exists, so the counter
    // suffix gives .2; report1.txt exists, so the counter before the extension gives report2.txt;
    // no 1.report.txt exists, so the prefix counter stops at 1. A stamp before the extension goes
    // before the last extension only, and Overwrite, Fail, Skip and an unknown option number give
    // the name back unchanged.
    const Case cases[] = {
        { IfExist::CounterSuffix, "report.txt", "report.txt.2" },
        { IfExist::CounterSuffix, "x.tar.gz", "x.tar.gz.3" },
        { IfExist::StampSuffix, "report.txt", "report.txt.20240102030405" },
        { IfExist::CounterPrefix, "report.txt", "1.report.txt" },
        { IfExist::StampPrefix, "report.txt", "20240102030405.report.txt" },
        { IfExist::CounterBeforeExt, "report.txt", "report2.txt" },
        { IfExist::CounterBeforeExt, "README", "README1" },
        { IfExist::CounterBeforeExt, ".bashrc", "1.bashrc" }, // all of it is extension
        { IfExist::StampBeforeExt, "a.txt.txt", "a20240102030405.txt" },
        { IfExist::Overwrite, "report.txt", "report.txt" },
        { IfExist::Fail, "report.txt", "report.txt" },
        { IfExist::Skip, "report.txt", "report.txt" },
        { static_cast<IfExist>(42), "report.txt", "report.txt" },
    };
    // The still clock makes every stamp 20240102030405; a failure names the option by its code
    // number and the file.
    for (const Case &c : cases)
        EXPECT_EQ(filenameIfExist(kQuietBackup, c.option, path(c.name), std::nullopt, false, stampsAt(kBackupNow)),
            path(c.expected))
            << codeNumber(c.option) << " " << c.name;

    // A bare name with no folder, and a path ending in a slash, both come back exactly as given.
    EXPECT_EQ(filenameIfExist(kQuietBackup, IfExist::CounterSuffix, text("report.txt"), {}, false), text("report.txt"));
    EXPECT_EQ(filenameIfExist(kQuietBackup, IfExist::CounterSuffix, path("sub/"), {}, false), path("sub/"));
}

TEST_F(Folder, StampsWaitForTheNextSecondBySleeping)
{
    // Both the source and its first stamped name exist, so the first stamp reading is already
    // taken.
    make("report.txt");
    make("report.txt.20240102030405");
    int sleeps = 0;
    // The clock moves 300 ms per reading: the next second comes after a few sleeps.
    EXPECT_EQ(filenameIfExist(kQuietBackup, IfExist::StampSuffix, path("report.txt"), {}, false,
                  stampsAt(kBackupNow, 300, &sleeps)),
        path("report.txt.20240102030406"));
    // At 300 ms per reading, at least one wait must come before a reading falls in the next
    // second.
    EXPECT_GE(sleeps, 1);

    // A clock that stands still gives up after the bound: no free name.
    sleeps = 0;
    EXPECT_EQ(filenameIfExist(
                  kQuietBackup, IfExist::StampSuffix, path("report.txt"), {}, false, stampsAt(kBackupNow, 0, &sleeps)),
        path("report.txt"));
    // The still clock keeps giving the taken stamp, so the search waits exactly kMaxStampWaits
    // times and then returns the source name.
    EXPECT_EQ(sleeps, kMaxStampWaits);
}

TEST(FreeNames, CounterSearchIsBounded)
{
    int asked = 0;
    FreeNameSearch search;
    search.option = IfExist::CounterSuffix;
    search.name = text("a");
    // Every name is reported taken, so only the bound can end the search.
    search.taken = [&asked](const QString &) -> std::optional<bool> {
        ++asked;
        return true;
    };
    EXPECT_FALSE(findFreeName(kQuietBackup, text("test"), search, stampsAt(kBackupNow)));
    // The search asked about exactly kMaxFreeNameCandidates names before reporting that none is
    // free.
    EXPECT_EQ(asked, kMaxFreeNameCandidates);
}

TEST_F(Folder, FilenameIfExistOnlyNewer)
{
    make("r.txt");
    make("r.txt.1");
    make("s.txt");
    const QDateTime older(QDate(2020, 1, 1), QTime(10, 0, 0));
    const QDateTime newer(QDate(2022, 1, 1), QTime(10, 0, 0));
    // Only r.txt.1 gets a chosen time; r.txt and s.txt keep the time they were written.
    setModified(path("r.txt.1"), newer);
    // Source dates are passed in the file-date form the search takes, built from a QDateTime
    // through the compat helpers.
    const auto dateOf = [](const QDateTime &when) { return compat::dateTimeToFileDate(compat::toDateTime(when)); };

    // The first candidate r.txt.1 is not older than the source: stop, unchanged.
    EXPECT_EQ(filenameIfExist(kQuietBackup, IfExist::CounterSuffix, path("r.txt"), dateOf(newer), true), path("r.txt"));
    // A source older than the candidate also stops the search, with the source name given back.
    EXPECT_EQ(filenameIfExist(kQuietBackup, IfExist::CounterSuffix, path("r.txt"), dateOf(older), true), path("r.txt"));
    // An older first candidate goes on to a free one.
    setModified(path("r.txt.1"), older);
    // With r.txt.1 now from 2020 and the source from 2022, the search passes r.txt.1 and returns
    // r.txt.2, which does not exist.
    EXPECT_EQ(
        filenameIfExist(kQuietBackup, IfExist::CounterSuffix, path("r.txt"), dateOf(newer), true), path("r.txt.2"));
    // A missing candidate counts as older than any source.
    EXPECT_EQ(
        filenameIfExist(kQuietBackup, IfExist::CounterSuffix, path("s.txt"), dateOf(older), true), path("s.txt.1"));
    // A missing source is older than everything.
    EXPECT_EQ(filenameIfExist(kQuietBackup, IfExist::CounterSuffix, path("r.txt"), std::nullopt, true), path("r.txt"));
}

TEST(FreeNames, RemoteNamesThroughAProbe)
{
    // The fake remote folder holds the plain name and the first candidate of each counter form, so
    // each counter search lands on 2.
    const std::set<QString> present = { text("a.txt"), text("a.txt.1"), text("1.a.txt"), text("a1.txt") };
    std::vector<QString> steps;
    // The probe records the trace step of each call, checks that every call is for /up, and cannot
    // answer for unknown.1 alone.
    const RemoteNameProbe probe = [&](const Trace &trace, const QString &directory, const QString &name) {
        steps.push_back(trace.step);
        EXPECT_EQ(directory, text("/up"));
        if (name == text("unknown.1"))
            return RemoteNameState::Unknown;
        return present.count(name) ? RemoteNameState::Present : RemoteNameState::Absent;
    };
    const Trace trace { text("R1 "), false };
    const QString dir = text("/up");

    EXPECT_EQ(ftpFilenameIfExist(trace, probe, dir, text("a.txt"), IfExist::CounterSuffix, stampsAt(kBackupNow)),
        text("a.txt.2"));
    // The step text joins the trace's prefix with the name of the remote search.
    EXPECT_EQ(steps.front(), text("R1 FtpFilenameIfExist, "));
    // 1.a.txt exists, so the counter prefix gives 2.a.txt; a1.txt exists, so the counter before
    // the extension gives a2.txt.
    EXPECT_EQ(ftpFilenameIfExist(trace, probe, dir, text("a.txt"), IfExist::CounterPrefix, stampsAt(kBackupNow)),
        text("2.a.txt"));
    EXPECT_EQ(ftpFilenameIfExist(trace, probe, dir, text("a.txt"), IfExist::CounterBeforeExt, stampsAt(kBackupNow)),
        text("a2.txt"));
    // No name beginning with the stamp is present, so the first stamp is free.
    EXPECT_EQ(ftpFilenameIfExist(trace, probe, dir, text("a.txt"), IfExist::StampPrefix, stampsAt(kBackupNow)),
        kStamp + text(".a.txt"));
    // Unknown is never free: the name comes back and the destination fails.
    EXPECT_EQ(ftpFilenameIfExist(trace, probe, dir, text("unknown"), IfExist::CounterSuffix, stampsAt(kBackupNow)),
        text("unknown"));
    // An empty name comes back empty, and the Fail option gives the name back unchanged.
    EXPECT_EQ(
        ftpFilenameIfExist(trace, probe, dir, QString(), IfExist::CounterSuffix, stampsAt(kBackupNow)), QString());
    EXPECT_EQ(ftpFilenameIfExist(trace, probe, dir, text("a.txt"), IfExist::Fail, stampsAt(kBackupNow)), text("a.txt"));

    // Cleared so that front() below is the first step of the SFTP search.
    steps.clear();
    EXPECT_EQ(sftpFilenameIfExist(trace, probe, dir, text("a.txt"), IfExist::CounterSuffix, stampsAt(kBackupNow)),
        text("a.txt.2"));
    EXPECT_EQ(steps.front(), text("R1 SFtpFilenameIfExist, "));
    // For SFTP both before-extension options give the name back unchanged, though a2.txt would be
    // free.
    for (const IfExist option : { IfExist::CounterBeforeExt, IfExist::StampBeforeExt })
        EXPECT_EQ(sftpFilenameIfExist(trace, probe, dir, text("a.txt"), option, stampsAt(kBackupNow)), text("a.txt"));
}

TEST(FreeNames, NameTrims)
{
    struct Case {
        const char *name;
        const char *withoutExtension;
    };
    // Only the last extension goes; a name that is all extension, like .hidden, keeps it, a
    // trailing dot is dropped, and ..x keeps its first dot.
    const Case cases[] = {
        { "archive.tar.gz", "archive.tar" },
        { ".hidden", ".hidden" },
        { "noext", "noext" },
        { "a.", "a" },
        { "..x", "." },
        { "", "" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(stripFileExt(text(c.name)), text(c.withoutExtension)) << c.name;
        // With the flag set, delFileExt trims exactly as stripFileExt does; with it clear, the
        // name comes back whole.
        EXPECT_EQ(delFileExt(kQuietBackup, true, text(c.name)), text(c.withoutExtension)) << c.name;
        EXPECT_EQ(delFileExt(kQuietBackup, false, text(c.name)), text(c.name)) << c.name;
    }
    // extractFileExt keeps the dot and takes only the last extension; for .bashrc that is the
    // whole name, and for a name with no dot it is empty.
    EXPECT_EQ(extractFileExt(text("a.txt.txt")), text(".txt"));
    EXPECT_EQ(extractFileExt(text(".bashrc")), text(".bashrc"));
    EXPECT_EQ(extractFileExt(text("noext")), QString());
    // With no extension the counter goes at the end: noext and 3 give noext3.
    EXPECT_EQ(freeNameCandidate(IfExist::CounterBeforeExt, text("noext"), 3, {}), text("noext3"));

    EXPECT_EQ(delFilePrefix(kQuietBackup, true, text("IN_report.txt"), text("IN_")), text("report.txt"));
    // A prefix as long as the whole name is not removed, so a name is never trimmed to nothing.
    EXPECT_EQ(delFilePrefix(kQuietBackup, true, text("IN_"), text("IN_")), text("IN_")); // as long as the name
    // With the flag clear, or below with an empty prefix, the name is left as it is.
    EXPECT_EQ(delFilePrefix(kQuietBackup, false, text("IN_report.txt"), text("IN_")), text("IN_report.txt"));
    EXPECT_EQ(delFilePrefix(kQuietBackup, true, text("report.txt"), QString()), text("report.txt"));
}

TEST_F(Folder, BothCopiesKeepTimeAndPermissionsAndNeverOverwriteWhenAsked)
{
    const QDateTime when(QDate(2001, 2, 3), QTime(4, 5, 6));
    QByteArray content;
    // 300000 bytes of repeating letters: eighteen full 16 KB blocks and 5088 bytes more, so the
    // block copy ends on a partial block.
    for (int i = 0; i < 300000; ++i)
        content.append(char('a' + i % 26));
    writeFile(path("src"), content);
    setModified(path("src"), when);
    // The source gets mode 0640 so the target's permission bits can be compared with it.
    ASSERT_EQ(::chmod(QFile::encodeName(path("src")).constData(), 0640), 0);

    // The own copy runs with a 16 KB buffer; the system copy takes no buffer size.
    const auto copy = [&](CopyFunction function, const QString &target, TargetMode mode) {
        return function == CopyFunction::System ? systemCopyFile(path("src"), target, mode)
                                                : ownCopyFile(path("src"), target, mode, 16);
    };
    for (const CopyFunction function : { CopyFunction::System, CopyFunction::Own }) {
        SCOPED_TRACE(codeNumber(function));
        // Each copy function writes its own target, named after its code number.
        const QString target = path(QStringLiteral("copy%1").arg(codeNumber(function)));
        ASSERT_TRUE(copy(function, target, TargetMode::FailIfExists).ok());
        EXPECT_EQ(readFile(target), content);
        EXPECT_EQ(QFileInfo(target).lastModified(), when);
        struct stat st = {};
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u);

        // The target gets other content, so a refused copy can be seen to leave it untouched.
        writeFile(target, "keep me");
        const Status refused = copy(function, target, TargetMode::FailIfExists);
        EXPECT_EQ(refused.error().code, ErrorCode::AlreadyExists);
        EXPECT_EQ(readFile(target), QByteArray("keep me"));

        ASSERT_TRUE(copy(function, target, TargetMode::Overwrite).ok());
        EXPECT_EQ(readFile(target), content);

        // A target in a folder that does not exist fails with NotFound for both functions.
        EXPECT_EQ(copy(function, path("missing-dir/x"), TargetMode::Overwrite).error().code, ErrorCode::NotFound);
    }
    EXPECT_EQ(systemCopyFile(path("nothing"), path("t"), TargetMode::Overwrite).error().code, ErrorCode::NotFound);
    EXPECT_FALSE(systemCopyFile(m_dir.path(), path("t"), TargetMode::Overwrite).ok()); // not a regular file
    // Only the two targets and the source remain, so no copy left a temporary file and t was never
    // made.
    EXPECT_EQ(entries(), (QStringList { text("copy0"), text("copy1"), text("src") })); // no temporary left
}

TEST_F(Folder, OwnCopyProgressAndStopLeaveNothingBehind)
{
    writeFile(path("src"), QByteArray(64 * 1024, 'z'));
    writeFile(path("empty"), QByteArray());
    std::vector<qint64> progress;
    CopyControl control;
    control.progress = [&progress](qint64 percent) { progress.push_back(percent); };

    ASSERT_TRUE(ownCopyFile(path("src"), path("t1"), TargetMode::FailIfExists, 16, control).ok());
    // 64 KB in 16 KB blocks gives four reports, 25, 50, 75 and 100, and a final 0 resets the
    // progress.
    EXPECT_EQ(progress, (std::vector<qint64> { 25, 50, 75, 100, 0 })); // four 16 KB blocks, then reset

    progress.clear();
    // An empty file copies to an empty target, and any progress it reports is 0.
    ASSERT_TRUE(ownCopyFile(path("empty"), path("t2"), TargetMode::FailIfExists, 16, control).ok());
    EXPECT_EQ(readFile(path("t2")), QByteArray());
    for (const qint64 p : progress)
        EXPECT_EQ(p, 0);

    // Stopped after the second block: no target, the old one untouched.
    int blocks = 0;
    // Returns true on its second call, so the copy stops after only part of the file.
    control.terminated = [&blocks] { return ++blocks == 2; };
    writeFile(path("t3"), "previous");
    const Status stopped = ownCopyFile(path("src"), path("t3"), TargetMode::Overwrite, 16, control);
    EXPECT_EQ(stopped.error().code, ErrorCode::Cancelled);
    // Even in Overwrite mode the old t3 keeps its content, so the copy is not written straight
    // into the target.
    EXPECT_EQ(readFile(path("t3")), QByteArray("previous"));
    // Reset so the stop again comes on the second call.
    blocks = 0;
    EXPECT_FALSE(ownCopyFile(path("src"), path("t4"), TargetMode::FailIfExists, 16, control).ok());
    EXPECT_FALSE(QFileInfo::exists(path("t4")));

    // A file that appears at the target while we copy is never overwritten.
    control.terminated = [this] {
        if (!QFileInfo::exists(path("t5")))
            writeFile(path("t5"), "theirs");
        return false;
    };
    const Status raced = ownCopyFile(path("src"), path("t5"), TargetMode::FailIfExists, 16, control);
    // FailIfExists is checked again when the copy is published, not only at the start, so the copy
    // is refused and t5 keeps the other writer's text.
    EXPECT_EQ(raced.error().code, ErrorCode::AlreadyExists);
    EXPECT_EQ(readFile(path("t5")), QByteArray("theirs"));

    // t4 is absent, and no temporary file remains from any of the copies.
    EXPECT_EQ(entries(), (QStringList { text("empty"), text("src"), text("t1"), text("t2"), text("t3"), text("t5") }));
}

TEST_F(Folder, BackupFileNamesByOption)
{
    ASSERT_TRUE(QDir().mkpath(path("in")));
    ASSERT_TRUE(QDir().mkpath(path("bak")));
    writeFile(path("in/f.txt"), "new content");

    struct Case {
        const char *what;
        BackupChoice option;
        // A nonzero firstExt skips the plain name even when it is free, as the cases with 1 show.
        int firstExt;
        std::vector<const char *> existing;
        BackupResult result;
        // Null when no backup is written.
        const char *written; // the backup that now holds the new content
    };
    // Each case starts from a backup folder holding only its existing names, each with the text
    // old, and names the one file that should receive the new content.
    const Case cases[] = {
        { "0: plain name", BackupChoice::Overwrite, 0, {}, BackupResult::Done, "f.txt" },
        { "0: replaces", BackupChoice::Overwrite, 0, { "f.txt" }, BackupResult::Done, "f.txt" },
        { "1: plain name", BackupChoice::Fail, 0, {}, BackupResult::Done, "f.txt" },
        { "1: fails on an existing backup", BackupChoice::Fail, 1, { "f.txt" }, BackupResult::Failed, nullptr },
        { "2: plain name while free", BackupChoice::CounterSuffix, 0, {}, BackupResult::Done, "f.txt" },
        { "2: then .1", BackupChoice::CounterSuffix, 0, { "f.txt" }, BackupResult::Done, "f.txt.1" },
        { "2: then .2", BackupChoice::CounterSuffix, 0, { "f.txt", "f.txt.1" }, BackupResult::Done, "f.txt.2" },
        { "2: first-ext starts at .1", BackupChoice::CounterSuffix, 1, {}, BackupResult::Done, "f.txt.1" },
        { "3: stamp after the plain name", BackupChoice::StampSuffix, 0, { "f.txt" }, BackupResult::Done,
            "f.txt.20240102030405" },
        { "4: first-ext even when the plain name is free", BackupChoice::CounterPrefix, 1, {}, BackupResult::Done,
            "1.f.txt" },
        { "4: counter prefix", BackupChoice::CounterPrefix, 0, { "f.txt", "1.f.txt" }, BackupResult::Done, "2.f.txt" },
        { "5: first-ext stamp prefix", BackupChoice::StampPrefix, 1, {}, BackupResult::Done, "20240102030405.f.txt" },
    };
    for (const CopyFunction function : { CopyFunction::System, CopyFunction::Own }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (function == CopyFunction::Own ? " (own copy)" : " (system copy)"));
            // The backup folder is emptied and made again for each case, so names written by
            // earlier cases do not move the counters.
            QDir(path("bak")).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(path("bak")));
            for (const char *name : c.existing)
                writeFile(path("bak/") + text(name), "old");

            BackupRequest request;
            request.enabled = true;
            request.firstExt = c.firstExt;
            request.backupDir = path("bak");
            request.backupFileName = text("f.txt");
            request.inputDir = path("in");
            request.inputFileName = text("f.txt");
            request.copyFunction = function;
            request.option = c.option;
            QString made;
            // Run with no copy control and a still clock, so every stamp is 20240102030405.
            EXPECT_EQ(backupFile(kQuietBackup, request, {}, stampsAt(kBackupNow), &made), c.result);
            // made holds the written path only on Done; when the backup fails it stays empty.
            EXPECT_EQ(made, c.written && c.result == BackupResult::Done ? path("bak/") + text(c.written) : QString());

            QStringList expected;
            for (const char *name : c.existing)
                expected << text(name);
            // When the backup replaces an existing name, that name is listed once.
            if (c.written && !expected.contains(text(c.written)))
                expected << text(c.written);
            expected.sort();
            EXPECT_EQ(QDir(path("bak")).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
            // The written backup holds the new content; every other file still holds old.
            for (const QString &name : expected)
                EXPECT_EQ(readFile(path("bak/") + name),
                    c.written && name == text(c.written) ? QByteArray("new content") : QByteArray("old"))
                    << qPrintable(name);
        }
    }
}

// Another writer takes the free name while the copy is made: the backup takes
// the next free name and says which; a stop is neither done nor failed.
TEST_F(Folder, BackupFileNameTakenMeanwhileAndStop)
{
    ASSERT_TRUE(QDir().mkpath(path("in")));
    ASSERT_TRUE(QDir().mkpath(path("bak")));
    // 64 KB copied in 16 KB blocks reports 25 once per copy attempt, which is when the other
    // writer acts.
    writeFile(path("in/f.txt"), QByteArray(64 * 1024, 'n'));
    BackupRequest request;
    request.enabled = true;
    request.backupDir = path("bak");
    request.backupFileName = text("f.txt");
    request.inputDir = path("in");
    request.inputFileName = text("f.txt");
    request.copyFunction = CopyFunction::Own;
    request.copyBufferKB = 16;

    for (const BackupChoice option : { BackupChoice::CounterSuffix, BackupChoice::StampSuffix,
             BackupChoice::CounterPrefix, BackupChoice::StampPrefix }) {
        SCOPED_TRACE(codeNumber(option));
        QDir(path("bak")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(path("bak")));
        request.option = option;
        // The other writer takes each name this backup is about to publish, twice.
        int taken = 0;
        CopyControl control;
        control.progress = [&](qint64 percent) {
            if (percent != 25 || taken == 2)
                return;
            // First the plain name is taken, then the candidate with counter 1 or with kStamp; the
            // backup option's code number is read as an IfExist to build that candidate.
            const QString next = taken == 0
                ? text("f.txt")
                : freeNameCandidate(static_cast<IfExist>(codeNumber(option)), text("f.txt"), 1, kStamp);
            writeFile(path("bak/") + next, "theirs");
            ++taken;
        };
        QString made;
        // The stamp moves on with each reading, so a stamp taken is left behind.
        EXPECT_EQ(backupFile(kQuietBackup, request, control, stampsAt(kBackupNow, 1000), &made), BackupResult::Done);
        EXPECT_EQ(taken, 2);
        EXPECT_EQ(readFile(made), QByteArray(64 * 1024, 'n'));
        const QStringList names = QDir(path("bak")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        // Three files: the two the other writer made and the backup itself.
        EXPECT_EQ(names.size(), 3) << names.join(u' ').toStdString();
        for (const QString &name : names) {
            // Every file other than the backup must still hold the other writer's text.
            if (path("bak/") + name != made) {
                EXPECT_EQ(readFile(path("bak/") + name), QByteArray("theirs")) << qPrintable(name);
            }
        }
    }

    // Stopped midway: nothing made, and not a failure.
    QDir(path("bak")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(path("bak")));
    CopyControl stop;
    int blocks = 0;
    // Stops from the second call on, in the middle of the 64 KB copy.
    stop.terminated = [&blocks] { return ++blocks >= 2; };
    QString made;
    // A stop reports Cancelled, leaves made empty and leaves the backup folder empty.
    EXPECT_EQ(backupFile(kQuietBackup, request, stop, stampsAt(kBackupNow), &made), BackupResult::Cancelled);
    EXPECT_TRUE(made.isEmpty());
    EXPECT_TRUE(QDir(path("bak")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(Folder, BackupFileOnlyNewerDisabledAndUnknownCopy)
{
    ASSERT_TRUE(QDir().mkpath(path("in")));
    ASSERT_TRUE(QDir().mkpath(path("bak")));
    writeFile(path("in/f.txt"), "new");
    writeFile(path("bak/f.txt"), "old");
    const QDateTime when(QDate(2021, 6, 1), QTime(12, 0, 0));
    setModified(path("in/f.txt"), when);
    // Both files get the same time, so the input is not newer than its backup.
    setModified(path("bak/f.txt"), when);

    BackupRequest request;
    request.enabled = true;
    request.onlyNewer = true;
    request.backupDir = path("bak");
    request.backupFileName = text("f.txt");
    request.inputDir = path("in");
    request.inputFileName = text("f.txt");
    EXPECT_EQ(backupFile(kQuietBackup, request), BackupResult::NothingDone); // same date: not newer
    EXPECT_EQ(readFile(path("bak/f.txt")), QByteArray("old"));

    // With the backup a day older the input passes; with the option left as built, bak/f.txt is
    // replaced and takes the input's time.
    setModified(path("bak/f.txt"), when.addDays(-1));
    EXPECT_EQ(backupFile(kQuietBackup, request), BackupResult::Done);
    EXPECT_EQ(readFile(path("bak/f.txt")), QByteArray("new"));
    EXPECT_EQ(QFileInfo(path("bak/f.txt")).lastModified(), when);

    request.option = BackupChoice::CounterSuffix; // the plain name is not older any more, so nothing
    EXPECT_EQ(backupFile(kQuietBackup, request), BackupResult::NothingDone);

    request.onlyNewer = false;
    request.copyFunction = static_cast<CopyFunction>(7); // a number no choice has
    // An unknown copy function ends the backup as Failed.
    EXPECT_EQ(backupFile(kQuietBackup, request), BackupResult::Failed);
    request.enabled = false;
    // A disabled request does nothing, even with a copy function that would fail.
    EXPECT_EQ(backupFile(kQuietBackup, request), BackupResult::NothingDone);
    request.enabled = true;
    request.copyFunction = CopyFunction::Own;
    request.inputFileName = text("missing");
    // A missing input file fails the backup.
    EXPECT_EQ(backupFile(kQuietBackup, request), BackupResult::Failed);

    // A found input folder may end with a blank; it is taken as it is.
    writeFile(path("in /g.txt"), "blank");
    request.inputDir = path("in ");
    request.inputFileName = text("g.txt");
    request.backupFileName = text("g.txt");
    EXPECT_EQ(backupFile(kQuietBackup, request), BackupResult::Done);
    EXPECT_EQ(readFile(path("bak/g.txt")), QByteArray("blank"));
}
