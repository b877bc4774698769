// Delivery to destinations on a real rule: several destinations, load
// balancing, preferred order, the destination memory, taken names, sub-folder
// setups, retries, verification with checksum side files, encryption, the
// rename of a single destination, a source that changes while it is
// delivered, and destinations that cannot take the file.

#include "tests/engine/scan_cycle_fixture.h"

#include "common/checksums/checksum_files.h"
#include "common/checksums/checksums.h"
#include "common/checksums/file_crypto.h"
#include "common/logs/debug_trace.h"
#include "common/paths/locations.h"
#include "engine/delivery/delivery.h"
#include "engine/stores/rename_tables.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <QDateTime>

#include <atomic>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

// Tests delivery by a loaded rule through `RuleUnderTest`. Each test builds settings from
// `baseIni`, changes a few keys, loads the rule, writes inputs and runs one or more scans on the
// test's thread. It then checks the destination folders, the input, the recorder's log lines at
// given levels and the events fired. Several tests act in the middle of a scan through
// `Recorder::onEvent`, which runs when an event fires, to append to an input, delete it or swap a
// folder for a link. Each test makes its own fixture; the debug sink and the thread's capabilities
// are the only things set outside it, and both are set back before the test ends.
RuleIni destinations(const CycleHost &host, const QStringList &destinations, RuleFunction function)
{
    return CycleHost::baseIni(7, host.in(), destinations, function);
}

// A destination that can never be made: a folder below a regular file.
QString broken(const CycleHost &host)
{
    // The file lives in the host's tmp folder and is written only when missing, so a second call
    // in the same test reuses it.
    const QString file = host.dir("tmp") + QStringLiteral("not-a-folder");
    if (!QFile::exists(file))
        writeFile(file, "x");
    // Making a folder below a regular file fails on POSIX (not a directory), so every delivery
    // attempt to this path fails, however often it is retried.
    return file + QStringLiteral("/out");
}

// IncSubDir with the "%IS" setup: each input sub-folder is mirrored below the destination.
void mirrorInputSubFolders(RuleIni &ini)
{
    // IncSubDir on the input makes the scan read sub-folders. SubDir with the "%IS" setup makes
    // the destination path repeat the input sub-folder, so in/sub/a.txt lands at out/sub/a.txt, as
    // the tests below expect.
    ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
    ini.output[QStringLiteral("SubDir")] = QStringLiteral("1");
    ini.output[QStringLiteral("OutputDirSetup")] = QStringLiteral("%IS");
}

ino_t inodeOf(const QString &path)
{
    struct stat st = {};
    // Gives 0 when stat fails, so two missing files would compare equal; callers compare against
    // an inode read from a file that exists.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// A rename table renames only when its switch asks (RenameFiles for names,
// RenameDirs for the sub-folder setup), and an edit of a table reaches the
// next scan.
TEST(Delivery, RenameTablesActByTheirSwitchesAndEditsReachTheNextScan)
{
    // Three of the four switch combinations; both switches off is not run.
    struct Case {
        bool files, dirs;
    };
    for (const Case c : { Case { true, false }, Case { false, true }, Case { true, true } }) {
        SCOPED_TRACE(::testing::Message() << "RenameFiles " << c.files << ", RenameDirs " << c.dirs);
        RuleUnderTest t;
        RuleIni ini = CycleHost::baseIni(7, t.host.in(), { t.host.out(1) }, RuleFunction::Copy);
        mirrorInputSubFolders(ini);
        ini.input[QStringLiteral("RenameFiles")] = c.files ? QStringLiteral("1") : QStringLiteral("0");
        ini.output[QStringLiteral("RenameDirs")] = c.dirs ? QStringLiteral("1") : QStringLiteral("0");
        t.load(ini);
        // Both tables come from the rule's stores and must open before rows can be appended; a
        // null table or a failed open stops this case.
        engine::RenameTable *files = t.rule->stores().fileRenames();
        engine::RenameTable *dirs = t.rule->stores().folderRenames();
        ASSERT_TRUE(files && dirs && files->open() && dirs->open());
        RenameRule fileRow;
        // "^a" turns a1.txt into b1.txt and "sub" turns the folder sub into dir, each only while
        // its own switch is on.
        fileRow.regularExpression = QStringLiteral("^a");
        fileRow.replacement = QStringLiteral("b");
        ASSERT_TRUE(files->append(fileRow));
        RenameRule dirRow;
        dirRow.regularExpression = QStringLiteral("sub");
        dirRow.replacement = QStringLiteral("dir");
        ASSERT_TRUE(dirs->append(dirRow));

        // With RenameDirs off, the folder keeps its input name "sub" even though the folder table
        // holds a matching row.
        const QString folder = c.dirs ? QStringLiteral("dir/") : QStringLiteral("sub/");
        writeFile(t.host.in() + QStringLiteral("sub/a1.txt"), "one");
        t.scan();
        // For example, RenameFiles on and RenameDirs off expects out1/sub/b1.txt holding "one".
        EXPECT_EQ(readFile(t.host.out(1) + folder + (c.files ? QStringLiteral("b1.txt") : QStringLiteral("a1.txt"))),
            QByteArray("one"))
            << t.recorder.dump().toStdString();

        fileRow.replacement = QStringLiteral("c");
        // Row 0 is edited in place while the rule stays loaded; the next scan must use the new
        // replacements without a reload.
        ASSERT_TRUE(files->update(0, fileRow));
        dirRow.replacement = QStringLiteral("new");
        ASSERT_TRUE(dirs->update(0, dirRow));
        writeFile(t.host.in() + QStringLiteral("sub/a2.txt"), "two");
        t.scan();
        // With both switches on, a2.txt must arrive as out1/new/c2.txt, which shows both edits
        // were picked up.
        const QString edited = c.dirs ? QStringLiteral("new/") : QStringLiteral("sub/");
        EXPECT_EQ(readFile(t.host.out(1) + edited + (c.files ? QStringLiteral("c2.txt") : QStringLiteral("a2.txt"))),
            QByteArray("two"))
            << t.recorder.dump().toStdString();
    }
}

TEST(Delivery, TwoDestinationsBothGetTheFileAndTheMoveDeletesOnce)
{
    RuleUnderTest t;
    // A move to two local destinations: the file is copied to each one, and the input is deleted
    // only after both copies.
    t.load(destinations(t.host, { t.host.out(1), t.host.out(2) }, RuleFunction::Move));
    writeFile(t.host.in() + QStringLiteral("a.txt"), "both");
    t.scan();
    EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("a.txt")), QByteArray("both"));
    EXPECT_EQ(readFile(t.host.out(2) + QStringLiteral("a.txt")), QByteArray("both"));
    EXPECT_FALSE(QFile::exists(t.host.in() + QStringLiteral("a.txt")));
    // One level-1 "Moved" line per destination, so 2, together with two success events, one per
    // destination.
    EXPECT_EQ(t.recorder.count(QStringLiteral("[Win32] Moved "), 1), 2);
    EXPECT_EQ(t.recorder.eventCount(EventKind::FolderDelivery, true), 2);
}

TEST(Delivery, SingleDestinationMoveIsARenameAndDeletesNothingAfter)
{
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Move);
    // UseMoveFile with one local destination lets the move be a single rename of the input.
    ini.input[QStringLiteral("UseMoveFile")] = QStringLiteral("1");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("a.txt"), "renamed");
    const ino_t inode = inodeOf(t.host.in() + QStringLiteral("a.txt"));
    t.scan();
    // The same inode at the destination shows the file was renamed, not copied; with no copy there
    // is no input left to delete, so no delete step is logged.
    EXPECT_EQ(inodeOf(t.host.out(1) + QStringLiteral("a.txt")), inode);
    EXPECT_FALSE(t.recorder.has(QStringLiteral("[Delete File]"))) << t.recorder.dump().toStdString();
}

// The owner write bit a move adds to a read-only input belongs to the input's
// deletion: the copy arrives with the input's own mode (0000 stays 0000), a
// rename carries the mode unchanged, and an input that stays keeps its mode.
TEST(Delivery, AReadOnlyInputKeepsItsModeInTheCopy)
{
    struct Row {
        const char *what;
        mode_t mode;
        // When true the row sets UseMoveFile, so the delivery is one rename.
        bool rename; // UseMoveFile: one rename
        // FailIfExist is 1 for every row, so when the target name already exists the delivery
        // fails and the input stays.
        bool targetTaken; // "fail if exists" with the name taken: the input stays
    };
    const Row rows[] = {
        { "read-only, copied then deleted", 0444, false, false },
        { "mode 000, copied then deleted", 0000, false, false },
        { "mode 000, renamed", 0000, true, false },
        { "read-only, kept", 0444, false, true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // GTEST_SKIP leaves the whole test, so a non-root run stops at the second row and the rows
        // after it do not run either.
        if (row.mode == 0 && ::geteuid() != 0)
            GTEST_SKIP() << "only root reads a file of mode 000";
        RuleUnderTest t;
        RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Move);
        ini.input[QStringLiteral("UseMoveFile")] = row.rename ? QStringLiteral("1") : QStringLiteral("0");
        ini.output[QStringLiteral("FailIfExist")] = QStringLiteral("1");
        t.load(ini);
        const QString input = t.host.in() + QStringLiteral("ro.txt");
        const QString target = t.host.out(1) + QStringLiteral("ro.txt");
        writeFile(input, "read only");
        if (row.targetTaken)
            writeFile(target, "taken");
        // The mode is set after writeFile, which still needed to write the content.
        ASSERT_EQ(::chmod(QFile::encodeName(input).constData(), row.mode), 0);
        t.scan();
        struct stat st = {};
        if (row.targetTaken) {
            ASSERT_EQ(::stat(QFile::encodeName(input).constData(), &st), 0);
            // The lower twelve bits cover the permission bits plus setuid, setgid and sticky, so
            // the check sees exactly the mode that was set.
            EXPECT_EQ(st.st_mode & 07777, row.mode);
            // A delivery that failed must not add the owner write bit to the input it keeps.
            EXPECT_FALSE(t.recorder.has(QStringLiteral("removed ReadOnly flag")));
            continue;
        }
        EXPECT_FALSE(QFile::exists(input)) << t.recorder.dump().toStdString();
        ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
        // For example, a copied 0444 input must arrive as 0444 and not as 0644, even though the
        // deletion needed the write bit on the input.
        EXPECT_EQ(st.st_mode & 07777, row.mode);
        EXPECT_EQ(readFile(target), QByteArray("read only"));
        // A rename takes the input itself: nothing is left to make writable.
        EXPECT_EQ(t.recorder.has(QStringLiteral("Input File ") + input + QStringLiteral(" removed ReadOnly flag"), 1),
            !row.rename);
    }
}

TEST(Delivery, ExpandedDestinationsAreNeverARename)
{
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Move);
    // Output IncSubDir expands the single destination into its sub-folders x and y, so one
    // configured destination becomes two real ones.
    ini.input[QStringLiteral("UseMoveFile")] = QStringLiteral("1");
    ini.output[QStringLiteral("IncSubDir")] = QStringLiteral("1");
    t.load(ini);
    QDir(t.host.out(1)).mkpath(QStringLiteral("x"));
    QDir(t.host.out(1)).mkpath(QStringLiteral("y"));
    writeFile(t.host.in() + QStringLiteral("a.txt"), "twice");
    t.scan();
    EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("x/a.txt")), QByteArray("twice"));
    EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("y/a.txt")), QByteArray("twice"));
    EXPECT_FALSE(QFile::exists(t.host.in() + QStringLiteral("a.txt")));
    // Even with UseMoveFile set, the two expanded destinations each get a copy, the input is
    // deleted afterwards and no error is raised.
    EXPECT_FALSE(t.rule->runtime().state().error.load()) << t.recorder.dump().toStdString();

    // A destination folder without sub-folders gives no destination at all.
    RuleUnderTest bare;
    // The bare destination has no sub-folders, so the expansion gives no destination; the input
    // stays and step 12 logs at level 10, the LogLevel that baseIni sets.
    RuleIni bareIni = destinations(bare.host, { bare.host.out(1) }, RuleFunction::Move);
    bareIni.output[QStringLiteral("IncSubDir")] = QStringLiteral("1");
    bare.load(bareIni);
    writeFile(bare.host.in() + QStringLiteral("a.txt"), "kept");
    bare.scan();
    EXPECT_TRUE(QFile::exists(bare.host.in() + QStringLiteral("a.txt")));
    EXPECT_TRUE(bare.recorder.has(QStringLiteral(" Step 12: No Output found"), 10));
}

// Calls checkUseMoveFile directly on settings built in memory; no rule is loaded and no file is
// touched.
TEST(Delivery, CheckUseMoveFile)
{
    struct Case {
        const char *name;
        std::function<void(RuleSettings &)> edit;
        LocationKind destination;
        qsizetype expanded;
        bool expected;
    };
    // Every case starts from a move from local /in to one local /out and changes only what its
    // name says.
    const auto base = [](RuleSettings &s) {
        s.VidaDi2Function = RuleFunction::Move;
        s.ReadDir = QStringLiteral("/in");
        s.OutputDirList = QStringList { QStringLiteral("/out") };
    };
    // An expanded count of -1 counts as a call made before expansion and gives the same answer as
    // 1; a count of 2 rules the rename out.
    const Case cases[] = {
        { "one local folder", [](RuleSettings &) {}, LocationKind::Local, 1, true },
        { "unexpanded call", [](RuleSettings &) {}, LocationKind::Local, -1, true },
        { "expanded into two", [](RuleSettings &) {}, LocationKind::Local, 2, false },
        { "copy rule", [](RuleSettings &s) { s.VidaDi2Function = RuleFunction::Copy; }, LocationKind::Local, 1, false },
        { "two destinations", [](RuleSettings &s) { s.OutputDirList << QStringLiteral("/o2"); }, LocationKind::Local, 2,
            false },
        { "encryption", [](RuleSettings &s) { s.Crypto = true; }, LocationKind::Local, 1, false },
        { "verification", [](RuleSettings &s) { s.VerifyFile = true; }, LocationKind::Local, 1, false },
        { "local asked as FTP", [](RuleSettings &) {}, LocationKind::Ftp, 1, false },
        { "FTP on the source's server",
            [](RuleSettings &s) {
                // Expects the host name and the user name to be compared without regard to case:
                // "Host" against "host" and "u" against "U" still count as the source's server.
                s.ReadDir = QStringLiteral("[FTP]u:p@Host:21/in");
                s.OutputDirList = QStringList { QStringLiteral("[FTP]U:p@host:21/out") };
            },
            LocationKind::Ftp, 1, true },
        { "FTP source with backup",
            [](RuleSettings &s) {
                s.ReadDir = QStringLiteral("[FTP]u:p@host:21/in");
                s.OutputDirList = QStringList { QStringLiteral("[FTP]u:p@host:21/out") };
                // A backup of the input rules the rename out even on the source's own server.
                s.BackupInput = true;
            },
            LocationKind::Ftp, 1, false },
        { "FTP on another server",
            [](RuleSettings &s) {
                // Only the password differs, and only in case ("p" against "P"); this is expected
                // to count as another server.
                s.ReadDir = QStringLiteral("[FTP]u:p@host:21/in");
                s.OutputDirList = QStringList { QStringLiteral("[FTP]u:P@host:21/out") };
            },
            LocationKind::Ftp, 1, false },
        { "SFTP on the source's server",
            [](RuleSettings &s) {
                s.ReadDir = QStringLiteral("[SFTP]u:p@host:22/in");
                s.OutputDirList = QStringList { QStringLiteral("[SFTP]u:p@host:22/out") };
            },
            LocationKind::SFtp, 1, true },
        { "a kind no rename serves", [](RuleSettings &) {}, LocationKind::Pop3, 1, false },
    };
    for (const Case &c : cases) {
        RuleSettings s;
        base(s);
        c.edit(s);
        // ruleLocationsOf runs after the edit, so each case's changed ReadDir and OutputDirList
        // reach the check.
        EXPECT_EQ(checkUseMoveFile(s, ruleLocationsOf(s), c.destination, c.expanded), c.expected) << c.name;
    }
}

// ---- Selection

TEST(Delivery, RoundRobinByFileAndByInputFolder)
{
    {
        RuleUnderTest t;
        RuleIni ini = destinations(t.host, { t.host.out(1), t.host.out(2), t.host.out(3) }, RuleFunction::Move);
        // LoadBalancing hands out files to the destinations in turn: 1.txt to out1, 2.txt to out2,
        // 3.txt to out3, and 4.txt wraps around to out1.
        ini.output[QStringLiteral("LoadBalancing")] = QStringLiteral("1");
        t.load(ini);
        for (const char *name : { "1.txt", "2.txt", "3.txt", "4.txt" })
            writeFile(t.host.in() + QLatin1String(name), name);
        t.scan();
        EXPECT_EQ(filesIn(t.host.out(1)), (QStringList { QStringLiteral("1.txt"), QStringLiteral("4.txt") }));
        EXPECT_EQ(filesIn(t.host.out(2)), QStringList { QStringLiteral("2.txt") });
        EXPECT_EQ(filesIn(t.host.out(3)), QStringList { QStringLiteral("3.txt") });
    }
    {
        RuleUnderTest t;
        RuleIni ini = destinations(t.host, { t.host.out(1), t.host.out(2) }, RuleFunction::Move);
        // LoadBalancingDir rotates by input folder instead: both files of A go to out1 and B's
        // file goes to out2, which needs A to be read before B.
        ini.output[QStringLiteral("LoadBalancingDir")] = QStringLiteral("1");
        ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
        ini.input[QStringLiteral("ExclBaseDir")] = QStringLiteral("1");
        t.load(ini);
        writeFile(t.host.in() + QStringLiteral("A/1.txt"), "a1");
        writeFile(t.host.in() + QStringLiteral("A/2.txt"), "a2");
        writeFile(t.host.in() + QStringLiteral("B/3.txt"), "b3");
        t.scan();
        EXPECT_EQ(filesIn(t.host.out(1)), (QStringList { QStringLiteral("1.txt"), QStringLiteral("2.txt") }));
        EXPECT_EQ(filesIn(t.host.out(2)), QStringList { QStringLiteral("3.txt") });
    }
}

TEST(Delivery, PreferredOrderWithAndWithoutMemory)
{
    for (const bool memory : { false, true }) {
        SCOPED_TRACE(memory ? "with memory" : "without memory");
        RuleUnderTest t;
        // The first destination is below a regular file and always fails, so with PrefOrder each
        // file falls through to out2; out3 is never needed.
        RuleIni ini = destinations(t.host, { broken(t.host), t.host.out(2), t.host.out(3) }, RuleFunction::Move);
        ini.output[QStringLiteral("PrefOrder")] = QStringLiteral("1");
        // PrefOrderMem decides whether the failure of the first destination is remembered for the
        // next file of the scan; the error count below shows the difference.
        ini.output[QStringLiteral("PrefOrderMem")] = memory ? QStringLiteral("1") : QStringLiteral("0");
        t.load(ini);
        writeFile(t.host.in() + QStringLiteral("1.txt"), "1");
        writeFile(t.host.in() + QStringLiteral("2.txt"), "2");
        t.scan();
        EXPECT_EQ(filesIn(t.host.out(2)), (QStringList { QStringLiteral("1.txt"), QStringLiteral("2.txt") }))
            << t.recorder.dump().toStdString();
        EXPECT_TRUE(filesIn(t.host.out(3)).isEmpty());
        EXPECT_TRUE(filesIn(t.host.in()).isEmpty());
        // Without memory every file tries the first destination again.
        EXPECT_EQ(t.recorder.count(QStringLiteral("[Win32] Move Error "), 1), memory ? 1 : 2);
    }
}

TEST(Delivery, DestinationMemorySkipsDestinationsThatHaveTheFile)
{
    RuleUnderTest t;
    // The folder late/ does not exist at the first scan, and the test expects delivery to it to
    // fail there.
    const QString second = t.host.dir("tmp") + QStringLiteral("late/");
    RuleIni ini = destinations(t.host, { t.host.out(1), second }, RuleFunction::Move);
    ini.output[QStringLiteral("DestMem")] = QStringLiteral("1");
    t.load(ini);
    const QString input = t.host.in() + QStringLiteral("a.txt");
    writeFile(input, "mem");
    t.scan();
    // The move needs both destinations, so one failure keeps the input.
    EXPECT_TRUE(QFile::exists(input)) << "the second destination failed";
    QString stored;
    // The memory entry for the input stores the destinations that already received it; after the
    // first scan that is index 0, out1.
    ASSERT_TRUE(t.rule->stores().destinationMemory()->select(input, 3, compat::fileAge(input).value_or(0), stored));
    EXPECT_EQ(stored, QStringLiteral("0;"));

    // Creating late/ lets the second destination work, and removing out1's copy shows whether out1
    // is sent again; it must not be, because the memory says it already has the file.
    QDir().mkpath(second);
    QFile::remove(t.host.out(1) + QStringLiteral("a.txt"));
    t.recorder.clear();
    t.scan();
    // The log numbers destinations from 1, so "OutputId 1" is out1, which the stored index 0
    // names.
    EXPECT_TRUE(t.recorder.has(QStringLiteral("Destination Memory, Skip OutputId 1"), 1))
        << t.recorder.dump().toStdString();
    EXPECT_FALSE(QFile::exists(t.host.out(1) + QStringLiteral("a.txt"))) << "not sent again";
    EXPECT_TRUE(QFile::exists(second + QStringLiteral("a.txt")));
    EXPECT_FALSE(QFile::exists(input));
    // Once every destination has the file, the input is deleted and its memory entry is dropped.
    EXPECT_FALSE(t.rule->stores().destinationMemory()->selectName(input));
}

// ---- Taken names and skips

TEST(Delivery, TakenNamesFollowTheIfExistOption)
{
    struct Case {
        const char *name;
        // The FailIfExist value: 0 overwrite, 1 fail, 2 counter suffix, 6 counter before the
        // extension, 7 skip.
        int option;
        bool onlyNewer;
        bool inputStays;
        // For example, option 2 keeps "a.txt" and writes the input as "a.txt.1"; option 6 writes
        // it as "a1.txt".
        QStringList outputs; // sorted names in the destination
        const char *oldContent; // what "a.txt" holds afterwards
    };
    const Case cases[] = {
        { "overwrite", 0, false, false, { QStringLiteral("a.txt") }, "new" },
        { "fail", 1, false, true, { QStringLiteral("a.txt") }, "old" },
        { "counter suffix", 2, false, false, { QStringLiteral("a.txt"), QStringLiteral("a.txt.1") }, "old" },
        { "counter before extension", 6, false, false, { QStringLiteral("a.txt"), QStringLiteral("a1.txt") }, "old" },
        { "skip", 7, false, true, { QStringLiteral("a.txt") }, "old" },
        { "only newer, target newer", 0, true, true, { QStringLiteral("a.txt") }, "old" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RuleUnderTest t;
        RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Move);
        ini.output[QStringLiteral("FailIfExist")] = QString::number(c.option);
        ini.output[QStringLiteral("OnlyNewFiles")] = c.onlyNewer ? QStringLiteral("1") : QStringLiteral("0");
        t.load(ini);
        writeFile(t.host.out(1) + QStringLiteral("a.txt"), "old");
        writeFile(t.host.in() + QStringLiteral("a.txt"), "new");
        // The input is made an hour older than the existing target, so in the OnlyNewFiles row the
        // target is the newer file and the input is not sent.
        age(t.host.in() + QStringLiteral("a.txt"), 3600);
        t.scan();
        EXPECT_EQ(QFile::exists(t.host.in() + QStringLiteral("a.txt")), c.inputStays)
            << t.recorder.dump().toStdString();
        // The outputs lists are sorted by name, the same order filesIn returns.
        EXPECT_EQ(filesIn(t.host.out(1)), c.outputs);
        EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("a.txt")), QByteArray(c.oldContent));
        // A skip fires nothing; a failure fires the error event.
        EXPECT_EQ(t.recorder.eventCount(EventKind::FolderDelivery, false), c.option == 1 ? 1 : 0);
        // Every case that keeps the input, whether it failed, skipped or found the target newer,
        // logs "No destination received" at level 1.
        if (c.inputStays) {
            EXPECT_TRUE(t.recorder.has(QStringLiteral("No destination received "), 1));
        }
    }
}

TEST(Delivery, ADestinationThatFailsKeepsTheInputAndSaysWhy)
{
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { broken(t.host) }, RuleFunction::Move);
    // One retry with no wait gives exactly two attempts on the broken destination.
    ini.output[QStringLiteral("Retries")] = QStringLiteral("1");
    ini.output[QStringLiteral("RetriesTime")] = QStringLiteral("0");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("a.txt"), "stays");
    t.scan();
    EXPECT_EQ(readFile(t.host.in() + QStringLiteral("a.txt")), QByteArray("stays"));
    // Each attempt writes a level-2 line that starts with "[Win32] Move ", so 2 lines for the
    // attempt and the retry.
    EXPECT_EQ(t.recorder.count(QStringLiteral("[Win32] Move "), 2), 2) << "one attempt and one retry";
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32] Move Error, retry 1 after 0 seconds"), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32] Move Exception Error "), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32] Move Error ") + t.host.in() + QStringLiteral("a.txt to "), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("No destination received "), 1));
    // Both attempts fail, yet only one failure event fires, and the rule's error flag is set.
    EXPECT_EQ(t.recorder.eventCount(EventKind::FolderDelivery, false), 1);
    EXPECT_TRUE(t.rule->runtime().state().error.load());
}

TEST(Delivery, DestinationsThatCannotTakeTheFileKeepTheInput)
{
    RuleUnderTest t;
    // An FTP destination on the local machine at the port freePort returns, plus the "[PS]"
    // destination; the test expects both of them to fail.
    FtpLocation closed;
    closed.user = QStringLiteral("user");
    closed.password = QStringLiteral("secret");
    closed.host = QStringLiteral("127.0.0.1");
    closed.port = PeerProcess::freePort();
    closed.directory = QStringLiteral("x");
    // buildFtpLocation turns the fields into the text form that destination lists hold.
    t.load(destinations(t.host, { buildFtpLocation(closed), QStringLiteral("[PS]") }, RuleFunction::Move));
    writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
    t.scan();
    EXPECT_TRUE(QFile::exists(t.host.in() + QStringLiteral("a.txt")));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[FtpPut] Connect Exception Error "), 1))
        << t.recorder.dump().toStdString();
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Script] On Output Error"), 1));
    // The password must not appear in any log line, not even in the connect error.
    EXPECT_FALSE(t.recorder.has(QStringLiteral("secret")));
    // The "[PS]" destination fails through its On Output Error line and one failed
    // ScriptDestination event; the input stays.
    EXPECT_EQ(t.recorder.eventCount(EventKind::ScriptDestination, false), 1);
}

// A 255-byte name taken at the destination cannot carry a counter or a
// stamp: the log says so, rather than only "No destination received".
TEST(Delivery, ANameTooLongForAFreeNameSaysWhy)
{
    // 251 letters plus ".txt" make 255 bytes, the usual longest single name on Linux file systems,
    // so adding a counter or a stamp cannot fit.
    const QString name = QString(251, u'n') + QStringLiteral(".txt");
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    struct Row {
        int option;
        const char *why;
    };
    // Option 2 adds a counter and option 3 a date time stamp; both need a longer name.
    for (const Row &row :
        { Row { 2, "name too long for a counter" }, Row { 3, "name too long for a date time stamp" } }) {
        SCOPED_TRACE(row.option);
        RuleUnderTest t;
        RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Move);
        ini.output[QStringLiteral("FailIfExist")] = QString::number(row.option);
        t.load(ini);
        writeFile(t.host.out(1) + name, "old");
        writeFile(t.host.in() + name, "new");
        t.scan();
        // The input keeps its content and the old file remains the only one at the destination.
        EXPECT_EQ(readFile(t.host.in() + name), QByteArray("new"));
        EXPECT_EQ(filesIn(t.host.out(1)), QStringList { name });
        EXPECT_TRUE(t.recorder.has(QLatin1String(row.why), 1)) << t.recorder.dump().toStdString();
        // The specific reason is logged instead of the general "No destination received" line, not
        // next to it.
        EXPECT_FALSE(t.recorder.has(QStringLiteral("No destination received")));
    }
}

// ---- The destination tree

// in/sub/evil.txt with IncSubDir and the "%IS" setup, where the mirrored
// folder (of the destination, or of the backup folder) is a link to a folder
// outside: nothing lands outside, the input stays and the log says why.
TEST(Delivery, ALinkBelowADestinationOrBackupLeadsNothingOut)
{
    for (const bool backup : { false, true }) {
        SCOPED_TRACE(backup ? "backup folder" : "destination");
        RuleUnderTest t;
        RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Move);
        // Both variants mirror in/sub into a folder "sub" below the destination; the backup
        // variant also mirrors it below the backup folder.
        mirrorInputSubFolders(ini);
        const QString backupDir = t.host.dir("tmp") + QStringLiteral("backup/");
        ASSERT_TRUE(QDir().mkpath(backupDir));
        if (backup) {
            ini.input[QStringLiteral("BackupInput")] = QStringLiteral("1");
            ini.input[QStringLiteral("BackupDir")] = backupDir;
            ini.input[QStringLiteral("BackupSubDir")] = QStringLiteral("1");
            ini.input[QStringLiteral("BackupSubDirSetup")] = QStringLiteral("%IS");
            // With the backup variant every key needed for a mirrored backup is set, so the backup
            // folder is where the link is met.
            ini.input[QStringLiteral("BackupNoOutputOnFailure")] = QStringLiteral("1");
        }
        t.load(ini);
        const QString outside = t.host.dir("tmp") + QStringLiteral("outside");
        ASSERT_TRUE(QDir().mkpath(outside));
        // The link takes the name that the mirrored folder would get, in the destination or in the
        // backup folder.
        const QString link = (backup ? backupDir : t.host.out(1)) + QStringLiteral("sub");
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);
        writeFile(t.host.in() + QStringLiteral("sub/evil.txt"), "payload");
        t.scan();
        // The outside folder must stay empty, the input must keep its content, " leads out of " is
        // logged at level 1 and the rule's error flag is set.
        EXPECT_EQ(filesIn(outside), QStringList {}) << t.recorder.dump().toStdString();
        EXPECT_EQ(readFile(t.host.in() + QStringLiteral("sub/evil.txt")), QByteArray("payload"));
        EXPECT_TRUE(t.recorder.has(QStringLiteral(" leads out of "), 1)) << t.recorder.dump().toStdString();
        EXPECT_TRUE(t.rule->runtime().state().error.load());
    }
}

// The mirrored folder is swapped for a link to a folder outside right after
// the copy, where a file of the delivered name lies: the verification then
// reads that file and fails, and deleting "the copy" must not delete it.
TEST(Delivery, ALinkSwappedInAfterTheCopyDeletesNothingOutside)
{
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Copy);
    mirrorInputSubFolders(ini);
    ini.output[QStringLiteral("VerifyFile")] = QStringLiteral("1");
    // VerifyFileDOF is also set in the verification test below, where a failed check deletes the
    // destination copy; here that deletion is the step under test.
    ini.output[QStringLiteral("VerifyFileDOF")] = QStringLiteral("1");
    t.load(ini);
    const QString outside = t.host.dir("tmp") + QStringLiteral("outside/");
    writeFile(outside + QStringLiteral("victim.txt"), "precious");
    writeFile(t.host.in() + QStringLiteral("sub/victim.txt"), "payload");
    const QString mirrored = t.host.out(1) + QStringLiteral("sub");
    // The FolderDelivery event fires once the copy is in place, before verification; the hook
    // swaps the mirrored folder for a link at that moment. An ASSERT inside the hook only leaves
    // the hook, not the test.
    t.recorder.onEvent = [&](const CycleEvent &event) {
        if (event.kind != EventKind::FolderDelivery)
            return;
        ASSERT_TRUE(QDir(mirrored).removeRecursively());
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(mirrored).constData()), 0);
    };
    t.scan();
    // Verification now reads outside/victim.txt ("precious") instead of the copy of "payload", so
    // the checksums differ.
    EXPECT_TRUE(t.recorder.has(QStringLiteral("Checksum Error between "), 1)) << t.recorder.dump().toStdString();
    // The deletion that follows the failed check must not follow the link: the outside file keeps
    // its content.
    EXPECT_EQ(readFile(outside + QStringLiteral("victim.txt")), QByteArray("precious"))
        << t.recorder.dump().toStdString();
}

// A destination that is itself a link is the operator's choice and is used.
TEST(Delivery, ADestinationThatIsALinkIsUsed)
{
    RuleUnderTest t;
    const QString link = t.host.dir("tmp") + QStringLiteral("destination");
    // The link is the configured destination itself and points to out1; only links found below a
    // destination are refused.
    ASSERT_EQ(::symlink(QFile::encodeName(t.host.out(1)).constData(), QFile::encodeName(link).constData()), 0);
    RuleIni ini = destinations(t.host, { link }, RuleFunction::Move);
    mirrorInputSubFolders(ini);
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("sub/a.txt"), "through the link");
    t.scan();
    // The mirrored sub-folder is made through the link, so the file appears under out1 and no
    // error is raised.
    EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("sub/a.txt")), QByteArray("through the link"))
        << t.recorder.dump().toStdString();
    EXPECT_FALSE(t.rule->runtime().state().error.load());
}

// A copy killed between its hidden temporary name and the rename over its
// target leaves that file; the rule removes such leftovers of its own in a
// destination or backup folder when it next writes there, and nothing else.
TEST(Delivery, LeftoversOfKilledCopiesGoWhenTheRuleWritesThere)
{
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Copy);
    const QString backupDir = t.host.dir("tmp") + QStringLiteral("backup/");
    ini.input[QStringLiteral("BackupInput")] = QStringLiteral("1");
    ini.input[QStringLiteral("CreateBackup")] = QStringLiteral("1");
    ini.input[QStringLiteral("BackupDir")] = backupDir;
    t.load(ini);
    // One name has the form of the rule's own temporary copies; the other only looks like it and
    // must be kept.
    const QString leftover = QStringLiteral(".travesko-00000000000000aa.tmp");
    const QString notOurs = QStringLiteral(".travesko-by-hand.tmp");
    for (const QString &folder : { t.host.out(1), backupDir }) {
        writeFile(folder + leftover, "complete copy");
        writeFile(folder + notOurs, "kept");
    }
    writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
    // Copy with a backup writes to both folders in one scan, so the leftovers are cleared in both.
    t.scan();
    // Each folder must end up holding the foreign file and the new a.txt, sorted by name; the
    // leftover is gone and no temporary name remains.
    for (const QString &folder : { t.host.out(1), backupDir })
        EXPECT_EQ(filesIn(folder), (QStringList { notOurs, QStringLiteral("a.txt") }))
            << qPrintable(folder) << t.recorder.dump().toStdString();
}

// ---- Sub-folders, verification, encryption

TEST(Delivery, DateSubFolderSetup)
{
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Copy);
    ini.output[QStringLiteral("SubDir")] = QStringLiteral("1");
    // The setup builds the sub-folders from the year and the two-digit month of the file's
    // modification time.
    ini.output[QStringLiteral("OutputDirSetup")] = QStringLiteral("%FD:yyyy/%FD:mm");
    t.load(ini);
    const QString input = t.host.in() + QStringLiteral("a.txt");
    writeFile(input, "dated");
    // The modification time is set by hand, so the expected folder is fixed and does not depend on
    // the day the test runs.
    const QDateTime when(QDate(2020, 5, 6), QTime(12, 0));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    file.close();
    t.scan();
    // The year and month of that time give out1/2020/05/, and the adjusted folder is logged.
    EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("2020/05/a.txt")), QByteArray("dated"))
        << t.recorder.dump().toStdString();
    EXPECT_TRUE(t.recorder.has(
        QStringLiteral("[Win32] Adjusting Output Dir to: ") + t.host.out(1) + QStringLiteral("2020/05/")));
}

TEST(Delivery, VerificationWritesASideFileAndAMismatchKeepsTheInput)
{
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Move);
    ini.output[QStringLiteral("VerifyFile")] = QStringLiteral("1");
    // The log lines expected below name the algorithm of value 5 as MD5.
    ini.output[QStringLiteral("VerifyFileAlg")] = QStringLiteral("5");
    ini.output[QStringLiteral("VerifyFileDestination")] = QStringLiteral("1");
    ini.output[QStringLiteral("VerifyFileSource")] = QStringLiteral("1");
    ini.output[QStringLiteral("VerifyFileDOF")] = QStringLiteral("1");
    // The side files lie in the input folder; excluding "*.md5" keeps them from being delivered as
    // inputs themselves.
    ini.input[QStringLiteral("ReadExcl")] = QStringLiteral("*.md5");
    t.load(ini);
    const QString good = t.host.in() + QStringLiteral("good.txt");
    const QString bad = t.host.in() + QStringLiteral("bad.txt");
    writeFile(good, "good");
    writeFile(bad, "bad");
    // The source side files: one right in small letters, one wrong.
    const QString goodSum = getCrcFromFile(Trace {}, good, 5).value();
    // The good side file holds the checksum in lower case followed by " *good.txt", so it must be
    // accepted whatever the case of the hex digits.
    writeFile(checksumSideFile(good, 5), goodSum.toLower().toUtf8() + " *good.txt\n");
    // The bad side file holds a checksum that does not match bad.txt, so its verification must
    // fail.
    writeFile(checksumSideFile(bad, 5), "00000000000000000000000000000000\n");
    t.scan();

    EXPECT_FALSE(QFile::exists(good));
    // VerifyFileDestination writes a side file next to the copy; reading it back must give the
    // checksum of the source.
    EXPECT_EQ(readCrcFromFile(Trace {}, t.host.out(1) + QStringLiteral("good.txt"), 5).value(), goodSum);
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32Verify] MD5 Checksum Successful between "), 1))
        << t.recorder.dump().toStdString();

    // A failed verification keeps the input of the move and, with VerifyFileDOF, deletes the copy
    // at the destination.
    EXPECT_TRUE(QFile::exists(bad)) << "an unverified copy is not delivered";
    EXPECT_FALSE(QFile::exists(t.host.out(1) + QStringLiteral("bad.txt"))) << "deleted on failure";
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32Verify] MD5 Checksum Error between "), 1));
    EXPECT_TRUE(t.recorder.has(
        QStringLiteral("[Win32Verify] Delete Output File") + t.host.out(1) + QStringLiteral("bad.txt Successful")));
    EXPECT_EQ(t.recorder.eventCount(EventKind::Verify, true), 1);
    // One Verify success for good.txt and one Verify failure for bad.txt.
    EXPECT_EQ(t.recorder.eventCount(EventKind::Verify, false), 1);
}

TEST(Delivery, EncryptionToADestinationLeavesNoWorkFile)
{
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Move);
    ini.output[QStringLiteral("Crypto")] = QStringLiteral("1");
    ini.output[QStringLiteral("CryptoEncDec")] = QStringLiteral("0");
    ini.output[QStringLiteral("CryptoExtention")] = QStringLiteral("crypto");
    ini.output[QStringLiteral("CryptoPassphrase")] = QStringLiteral("pass phrase");
    ini.output[QStringLiteral("CryptoCipherAlg")] = QStringLiteral("15");
    ini.output[QStringLiteral("CryptoHashAlg")] = QStringLiteral("1");
    ini.output[QStringLiteral("VerifyFile")] = QStringLiteral("1");
    t.load(ini);
    const QByteArray plain = "twenty bytes of text";
    writeFile(t.host.in() + QStringLiteral("a.txt"), plain);
    t.scan();

    // The CryptoExtention value is added to the name: a.txt becomes a.txt.crypto.
    const QString target = t.host.out(1) + QStringLiteral("a.txt.crypto");
    ASSERT_TRUE(QFile::exists(target)) << t.recorder.dump().toStdString();
    // The expected size is the plain length plus 24 bytes: 20 + 24 = 44.
    EXPECT_EQ(QFileInfo(target).size(), 8 + 16 + plain.size());
    EXPECT_FALSE(QFile::exists(t.host.in() + QStringLiteral("a.txt")));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32] Encryption Successful on "), 1));
    // VerifyFile is on too, and the log lines expected here name the hash of value 1 as SHA1.
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32Verify] SHA1 Checksum Successful between "), 1));
    const QString workFolder = t.rule->settings().names().CryptoTempDir;
    EXPECT_TRUE(filesIn(workFolder).isEmpty());
    // The crypto work folder must be empty after delivery and not readable by group or others.
    EXPECT_EQ(QFile(workFolder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // The passphrase must never appear in the log.
    EXPECT_FALSE(t.recorder.has(QStringLiteral("pass phrase")));

    const QString back = t.host.dir("tmp") + QStringLiteral("back.txt");
    // Deciphering with the same hash value, cipher value and passphrase must give back the
    // original 20 bytes.
    ASSERT_TRUE(decipherFile(target, back, 1, 15, QStringLiteral("pass phrase")).ok());
    EXPECT_EQ(readFile(back), plain);
}

// ---- A source that changes

TEST(Delivery, ASourceThatChangesWhileDeliveredIsNotDeleted)
{
    RuleUnderTest t;
    // A plain move with no verification; only the changed content tells the move not to delete the
    // input.
    t.load(destinations(t.host, { t.host.out(1) }, RuleFunction::Move));
    const QString input = t.host.in() + QStringLiteral("log.txt");
    writeFile(input, "first part");
    // A writer appends right after the copy, before the move deletes the input.
    t.recorder.onEvent = [&input](const CycleEvent &event) {
        if (event.kind != EventKind::FolderDelivery)
            return;
        QFile file(input);
        if (file.open(QIODevice::Append))
            file.write(" and more");
    };
    t.scan();
    // The input keeps both parts, so nothing the writer appended is lost by a delete.
    EXPECT_EQ(readFile(input), QByteArray("first part and more"));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("changed while it was delivered"), 1)) << t.recorder.dump().toStdString();
}

TEST(Delivery, AMoveAcrossFileSystemsLeavesEachFileOnce)
{
    // /dev/shm is usually its own memory file system; the test needs inputs on a different device
    // from the destination.
    QTemporaryDir shm(QStringLiteral("/dev/shm/travesko-cycle-XXXXXX"));
    if (!shm.isValid())
        GTEST_SKIP() << "no /dev/shm";
    RuleUnderTest t;
    struct stat a = {};
    struct stat b = {};
    if (::stat(QFile::encodeName(shm.path()).constData(), &a) != 0
        || ::stat(QFile::encodeName(t.host.out(1)).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system";
    const QString input = shm.path() + u'/';
    RuleIni ini = CycleHost::baseIni(7, input, { t.host.out(1) }, RuleFunction::Move);
    // UseMoveFile is asked for, but across devices the move cannot be a single rename; every file
    // must still end up at the destination exactly once.
    ini.input[QStringLiteral("UseMoveFile")] = QStringLiteral("1");
    t.load(ini);
    // Twenty files, f0 to f19, of 1000 to 1019 bytes, each filled with one letter.
    for (int i = 0; i < 20; ++i)
        writeFile(input + QStringLiteral("f%1.bin").arg(i), QByteArray(1000 + i, char('a' + i)));
    ::chmod(QFile::encodeName(input + QStringLiteral("f3.bin")).constData(), 0640);
    // f3.bin gets mode 0640 and a time two hours back, so the test can check that both survive the
    // move.
    age(input + QStringLiteral("f3.bin"), 7200);
    const qint64 mtime = QFileInfo(input + QStringLiteral("f3.bin")).lastModified().toSecsSinceEpoch();
    t.scan();
    EXPECT_TRUE(filesIn(input).isEmpty()) << t.recorder.dump().toStdString();
    ASSERT_EQ(filesIn(t.host.out(1)).size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("f%1.bin").arg(i)), QByteArray(1000 + i, char('a' + i)));
    const QFileInfo moved(t.host.out(1) + QStringLiteral("f3.bin"));
    // The moved file keeps its modification time to the second.
    EXPECT_EQ(moved.lastModified().toSecsSinceEpoch(), mtime);
    // The 0640 mode arrives unchanged: no group write bit and no read bit for others.
    EXPECT_EQ(moved.permissions() & (QFileDevice::WriteGroup | QFileDevice::ReadOther), 0);
    EXPECT_FALSE(t.recorder.has(QStringLiteral("Error")));
}

// ---- Stops, outcomes and the texts that report them

namespace {

// The level-1 lines of a scan, for tests that count every line a stop leaves.
QStringList levelOneLines(const Recorder &recorder)
{
    // Only level-1 lines; a stop must leave exactly the single "cancelled" line there.
    QStringList lines;
    for (const Recorder::Line &line : recorder.lines())
        if (line.level == 1)
            lines << line.text;
    return lines;
}

int failedEvents(const Recorder &recorder)
{
    // Counts failures of every event kind, so a stop that fired any failure event would show up.
    int n = 0;
    for (const CycleEvent &event : recorder.events())
        n += event.success ? 0 : 1;
    return n;
}

} // namespace

TEST(Delivery, AStopDuringACopyIsNeitherSuccessNorFailure)
{
    // The own copy in 1 KB blocks; the stop comes once the copy is under way
    // (its progress has moved) and stays.
    const struct {
        const char *what;
        RuleFunction function;
        bool batch;
    } cases[] = {
        { "copy, at once", RuleFunction::Copy, false },
        { "move, at once", RuleFunction::Move, false },
        { "copy, in a batch", RuleFunction::Copy, true },
        { "move, in a batch", RuleFunction::Move, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RuleUnderTest t;
        RuleIni ini = destinations(t.host, { t.host.out(1) }, c.function);
        // CopyFileFunction 1 selects the rule's own block copy, and with a buffer size of 1 (1 KB
        // blocks) the 64 KB input takes many blocks, so progress is seen before the copy ends.
        ini.input[QStringLiteral("CopyFileFunction")] = QStringLiteral("1");
        ini.input[QStringLiteral("CopyFileBufSize")] = QStringLiteral("1");
        // MaxFilesAtOnce 1 delivers each file at once; 0 delivers the files in a batch.
        ini.input[QStringLiteral("MaxFilesAtOnce")] = c.batch ? QStringLiteral("0") : QStringLiteral("1");
        // Three retries with no wait must not turn the stop into new attempts.
        ini.output[QStringLiteral("Retries")] = QStringLiteral("3");
        ini.output[QStringLiteral("RetriesTime")] = QStringLiteral("0");
        t.load(ini);
        const QString input = t.host.in() + QStringLiteral("big.bin");
        writeFile(input, QByteArray(64 * 1024, 'b'));
        std::atomic_bool stopped { false };
        RuleRunState &run = t.rule->runtime().state();
        // The check keeps answering true once it has first seen progress above zero, so the stop
        // holds for the rest of the scan.
        t.scan([&] {
            if (run.outputProgress.load() > 0)
                stopped = true;
            return stopped.load();
        });

        ASSERT_TRUE(stopped.load()) << "the copy was not under way";
        // Exactly one level-1 line, "Move cancelled" or "Copy cancelled" with both paths, and no
        // error line.
        EXPECT_EQ(levelOneLines(t.recorder),
            QStringList { (c.function == RuleFunction::Move ? QStringLiteral("[Win32] Move cancelled ")
                                                            : QStringLiteral("[Win32] Copy cancelled "))
                + input + QStringLiteral(" to ") + t.host.out(1) + QStringLiteral("big.bin") })
            << t.recorder.dump().toStdString();
        EXPECT_FALSE(t.rule->runtime().state().error.load());
        EXPECT_EQ(failedEvents(t.recorder), 0);
        EXPECT_EQ(t.recorder.eventCount(EventKind::FolderDelivery, true), 0);
        // A copy stopped half way leaves no partial file, neither under the target name nor under
        // a temporary name.
        EXPECT_TRUE(filesIn(t.host.out(1)).isEmpty()) << "nothing under any name";
        EXPECT_EQ(readFile(input), QByteArray(64 * 1024, 'b'));

        // The next scan delivers it.
        t.scan();
        EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("big.bin")), QByteArray(64 * 1024, 'b'));
        // A move deletes the input once the next scan has delivered it; a copy keeps it.
        EXPECT_EQ(QFile::exists(input), c.function == RuleFunction::Copy);
    }
}

TEST(Delivery, RetriesAtTheLargestNumberAreCountedWithoutOverflow)
{
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { broken(t.host) }, RuleFunction::Copy);
    // The largest value an int can hold; the retry counting must not overflow.
    ini.output[QStringLiteral("Retries")] = QStringLiteral("2147483647");
    ini.output[QStringLiteral("RetriesTime")] = QStringLiteral("0");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
    // Stopped during the first wait: the attempts would go on for ever.
    t.scan([&t] { return t.recorder.has(QStringLiteral("[Win32] Copy Error, retry 1 ")); });
    // The first retry line appears with its number, and the scan stops during that retry, before
    // any "retry 2".
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32] Copy Error, retry 1 after 0 seconds"), 1))
        << t.recorder.dump().toStdString();
    EXPECT_FALSE(t.recorder.has(QStringLiteral("retry 2")));
}

TEST(Delivery, AnInputThatCannotBeDeletedIsReportedInTheLogsOwnWords)
{
    // The debug sink collects the rule's debug trace while Debug is set to 1; it is removed again
    // after the scan.
    auto sink = std::make_shared<CaptureDebugSink>();
    setDebugSink(sink);
    RuleUnderTest t;
    RuleIni ini = destinations(t.host, { t.host.out(1) }, RuleFunction::Move);
    ini.common[QStringLiteral("Debug")] = QStringLiteral("1");
    t.load(ini);
    const QString input = t.host.in() + QStringLiteral("a.txt");
    writeFile(input, "a");
    // The input goes away between its copy and its deletion.
    t.recorder.onEvent = [&input](const CycleEvent &event) {
        // Removing the input right after the copy makes the move's later deletion of the input
        // fail.
        if (event.kind == EventKind::FolderDelivery)
            QFile::remove(input);
    };
    t.scan();
    setDebugSink(nullptr);
    const QString line = QStringLiteral("[Delete File] Delete Input File ") + input + QStringLiteral(" Error");
    QStringList logged;
    for (const Recorder::Line &l : t.recorder.lines())
        if (l.text.contains(QStringLiteral("[Delete File]")))
            logged << QString::number(l.level) + u' ' + l.text;
    // The rule log holds exactly one "[Delete File]" line, at level 1, with no reason text added.
    EXPECT_EQ(logged, QStringList { QStringLiteral("1 ") + line }) << t.recorder.dump().toStdString();
    // The reason stays in the debug trace, on a line of its own.
    QStringList reasons = sink->lines().filter(QStringLiteral("[Delete File] "));
    // Trace lines that end with the log line itself are dropped; what remains must be exactly one
    // line that holds the reason.
    reasons.removeIf([&line](const QString &traced) { return traced.endsWith(line); });
    EXPECT_EQ(reasons.size(), 1) << sink->lines().join(u'\n').toStdString();
}

namespace {

// Without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in this thread's
// effective set a file of mode 000 cannot be opened, by root neither, as for
// the service's own user; the rule's steps run on this thread (no batch).
class NoReadOverride {
public:
    NoReadOverride()
    {
        // Version 3 of the capability interface uses two data words; both are read so that the
        // destructor can write them back unchanged.
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        EXPECT_EQ(::syscall(SYS_capget, &m_header, m_saved), 0);
        __user_cap_data_struct lowered[2] = { m_saved[0], m_saved[1] };
        // Both capabilities have numbers below 32 and so sit in the first word; only the effective
        // set is lowered, and the permitted set is kept.
        lowered[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        // The raw system call changes only the calling thread, so the scan must run on this
        // thread.
        EXPECT_EQ(::syscall(SYS_capset, &m_header, lowered), 0);
    }
    // Puts back the capabilities saved in the constructor, so later tests on this thread read
    // files as before.
    ~NoReadOverride() { ::syscall(SYS_capset, &m_header, m_saved); }
    NoReadOverride(const NoReadOverride &) = delete;
    NoReadOverride &operator=(const NoReadOverride &) = delete;

private:
    __user_cap_header_struct m_header = {};
    __user_cap_data_struct m_saved[2] = {};
};

} // namespace

// An input of mode 000: the copy fails with the real reason and the input
// stays where it is, for a copy and for a move.
TEST(Delivery, AnInputNotOursToReadSaysWhyAndStays)
{
    for (const RuleFunction function : { RuleFunction::Copy, RuleFunction::Move }) {
        SCOPED_TRACE(function == RuleFunction::Move ? "move" : "copy");
        RuleUnderTest t;
        RuleIni ini = destinations(t.host, { t.host.out(1) }, function);
        // One file at a time, so the rule's steps run on this thread, where the capabilities are
        // lowered.
        ini.input[QStringLiteral("MaxFilesAtOnce")] = QStringLiteral("1");
        t.load(ini);
        const QString input = t.host.in() + QStringLiteral("a.txt");
        writeFile(input, "a");
        ASSERT_EQ(::chmod(QFile::encodeName(input).constData(), 0), 0);
        {
            // The capabilities are lowered only for the scan; the braces restore them before the
            // checks and the chmod back.
            const NoReadOverride unprivileged;
            t.scan();
        }
        EXPECT_TRUE(t.recorder.has(QStringLiteral("Permission denied"), 1)) << t.recorder.dump().toStdString();
        // The log must give the real reason for the failed open, not a later error on a handle
        // that was never opened.
        EXPECT_FALSE(t.recorder.has(QStringLiteral("Bad file descriptor")));
        EXPECT_TRUE(QFileInfo::exists(input));
        // The input stays and the destination stays empty, for a copy and for a move alike.
        EXPECT_TRUE(filesIn(t.host.out(1)).isEmpty());
        ::chmod(QFile::encodeName(input).constData(), 0600);
    }
}

// A rename row that fails for every file (a catastrophic pattern that runs
// into the match limit, an invalid expression) is skipped, and the rule log
// says so once per row error, not once per file.
TEST(Delivery, ARenameRowThatFailsIsSaidInTheRuleLogOnce)
{
    RuleUnderTest t;
    RuleIni ini = CycleHost::baseIni(7, t.host.in(), { t.host.out(1) }, RuleFunction::Copy);
    // LogLevel 1 keeps only the level-1 lines, so the counts below see nothing from more detailed
    // levels.
    ini.common[QStringLiteral("LogLevel")] = QStringLiteral("1");
    ini.input[QStringLiteral("RenameFiles")] = QStringLiteral("1");
    t.load(ini);
    engine::RenameTable *files = t.rule->stores().fileRenames();
    ASSERT_TRUE(files && files->open());
    RenameRule catastrophic;
    // The nested repetition, run on a name of letters that ends in "!", never matches and
    // backtracks until the match limit stops it.
    catastrophic.regularExpression = QStringLiteral("^(\\w+\\s?)*$");
    catastrophic.replacement = QStringLiteral("x");
    ASSERT_TRUE(files->append(catastrophic));
    RenameRule invalid;
    // An open parenthesis that is never closed cannot be compiled as an expression.
    invalid.regularExpression = QStringLiteral("(unclosed");
    invalid.replacement = QStringLiteral("y");
    ASSERT_TRUE(files->append(invalid));
    // 28 letters and "!" plus a digit; the two files give each row two chances to fail.
    const QString slow = QString(28, u'a') + QStringLiteral("!");
    writeFile(t.host.in() + slow + QStringLiteral("1"), "one");
    writeFile(t.host.in() + slow + QStringLiteral("2"), "two");
    t.scan();
    // Both rows are skipped, so the files arrive with their names unchanged.
    EXPECT_EQ(filesIn(t.host.out(1)), (QStringList { slow + QStringLiteral("1"), slow + QStringLiteral("2") }));
    // Two skip lines for two faulty rows and two files: one line per row error, not one per file.
    EXPECT_EQ(t.recorder.count(QStringLiteral("[RegEx] Rename table row skipped: "), 1), 2)
        << t.recorder.dump().toStdString();
    EXPECT_EQ(t.recorder.count(QStringLiteral("match limit"), 1), 1) << t.recorder.dump().toStdString();
}
