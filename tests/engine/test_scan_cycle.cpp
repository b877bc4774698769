// The scan-and-move cycle on a real rule: the functions, the gates in their
// order (masks, date and size filters, file memory, empty files, stability,
// locked files), sub-folders, the command with its exit-code destinations,
// backups, hostile names, input folders without files, and two rules on one
// folder at once.

#include "tests/engine/scan_cycle_fixture.h"

#include "engine/delivery/delivery.h"
#include "tests/support/folder_clock.h"
#include "tests/support/test_paths.h"

#include <QDateTime>

#include <atomic>
#include <functional>
#include <thread>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

// ThreadSanitizer cannot see glibc's internal lock around tzset(), which
// mktime() and localtime_r() take when two rules turn file dates into local
// time at once; that report is about libc's own state, not ours.
extern "C" const char *__tsan_default_suppressions() { return "race:tzset_internal\n"; }

namespace {

// Builds the settings of rule 7, which reads the test's input folder and delivers to its first
// output folder with the given function. Tests that need a single destination start from it and
// then add keys to its input, output or common sections.
RuleIni oneDestination(const CycleHost &host, RuleFunction function)
{
    return CycleHost::baseIni(7, host.in(), { host.out(1) }, function);
}

} // namespace

// ---- The three functions

TEST(ScanCycle, MoveCopyAndDeleteEachFile)
{
    // Each case names a function, whether the two inputs remain, whether copies appear in the
    // destination, and the log text expected once per file.
    struct Case {
        const char *name;
        RuleFunction function;
        bool inputStays;
        bool outputMade;
        const char *logText;
    };
    const Case cases[] = {
        { "move", RuleFunction::Move, false, true, "[Win32] Moved " },
        { "copy", RuleFunction::Copy, true, true, "[Win32] Copied " },
        { "delete", RuleFunction::Delete, false, false, "Deleted " },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rule and fresh folders for each case, so files left by one function cannot reach
        // the next case.
        RuleUnderTest t;
        t.load(oneDestination(t.host, c.function));
        writeFile(t.host.in() + QStringLiteral("a.txt"), "alpha");
        writeFile(t.host.in() + QStringLiteral("b.txt"), "beta");
        t.scan();
        // Moving or deleting empties the input, while copying leaves both files. The recorder's
        // dump is printed only when the check fails.
        EXPECT_EQ(filesIn(t.host.in()).size(), c.inputStays ? 2 : 0) << t.recorder.dump().toStdString();
        EXPECT_EQ(filesIn(t.host.out(1)).size(), c.outputMade ? 2 : 0);
        if (c.outputMade) {
            // Checking the content of one file shows that bytes were carried, not only names.
            EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("b.txt")), QByteArray("beta"));
        }
        // Two files were written, so the log text must appear exactly twice, once per handled
        // file.
        EXPECT_EQ(t.recorder.count(QLatin1String(c.logText), 1), 2);
        // The rule's error flag stays clear for every function.
        EXPECT_FALSE(t.rule->runtime().state().error.load());
    }
}

TEST(ScanCycle, TheRulesDestinationJobRunsTheCycle)
{
    // The rule's destination job runs the cycle it is handed.
    CycleHost host;
    Recorder recorder;
    // The rule is loaded through the host directly rather than through RuleUnderTest, so the cycle
    // can be handed to the rule's runtime as its scan job.
    auto rules
        = host.load(std::vector<RuleIni> { CycleHost::baseIni(7, host.in(), { host.out(1) }, RuleFunction::Move) });
    auto cycle = host.cycle(*rules.front(), recorder);
    // The job calls scan on the cycle built above. startSource sets it going, and waitIdle gives
    // it up to 20 seconds to finish before the folders are checked.
    rules.front()->runtime().setScanJob([&cycle] { cycle->scan(); });
    writeFile(host.in() + QStringLiteral("a.txt"), "threaded");
    ASSERT_TRUE(rules.front()->runtime().startSource());
    ASSERT_TRUE(rules.front()->runtime().waitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(readFile(host.out(1) + QStringLiteral("a.txt")), QByteArray("threaded")) << recorder.dump().toStdString();
    EXPECT_TRUE(filesIn(host.in()).isEmpty());
}

// ---- Gates

TEST(ScanCycle, MasksAndSizeFiltersTakeOnlyMatchingFiles)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Copy);
    // The include masks form a semicolon-separated list, and a name must match one of them.
    // ReadExcl then removes names that match its own mask.
    ini.input[QStringLiteral("ReadExt")] = QStringLiteral("*.txt;*.dat");
    ini.input[QStringLiteral("ReadExcl")] = QStringLiteral("skip*");
    // Each size filter is an enable flag plus a limit. The five-byte files are larger than 2 bytes
    // and not larger than 1 KB, so they pass both filters; 2 bytes and 2048 bytes do not.
    ini.input[QStringLiteral("InclFSFFLarger")] = QStringLiteral("1");
    ini.input[QStringLiteral("InclFSFFLargerB")] = QStringLiteral("2");
    ini.input[QStringLiteral("ExclFSFFLarger")] = QStringLiteral("1");
    ini.input[QStringLiteral("ExclFSFFLargerKB")] = QStringLiteral("1");
    t.load(ini);
    const struct {
        const char *name;
        QByteArray content;
        bool taken;
    } files[] = {
        { "take.txt", "12345", true }, { "take.dat", "12345", true },
        { "TAKE2.TXT", "12345", true }, // masks ignore case
        { "other.log", "12345", false }, // no include mask
        { "skip.txt", "12345", false }, // exclude mask
        { "tiny.txt", "12", false }, // not larger than 2 bytes
        { "huge.txt", QByteArray(2048, 'x'), false }, // excluded: larger than 1 KB
    };
    // All seven files are written before the single scan, so they all meet the filters together.
    for (const auto &f : files)
        writeFile(t.host.in() + QLatin1String(f.name), f.content);
    t.scan();
    QStringList expected;
    // The expected list is built from the table and sorted, so it can be compared with filesIn's
    // list as a whole.
    for (const auto &f : files)
        if (f.taken)
            expected << QLatin1String(f.name);
    expected.sort();
    EXPECT_EQ(filesIn(t.host.out(1)), expected) << t.recorder.dump().toStdString();
}

TEST(ScanCycle, DateFiltersAndEmptyFiles)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Copy);
    // Include files older than 1 hour, exclude those older than 10 days.
    ini.input[QStringLiteral("InclDTFFOlder")] = QStringLiteral("1");
    ini.input[QStringLiteral("InclDTFFOlderHours")] = QStringLiteral("1");
    ini.input[QStringLiteral("InclDTFFType")] = QStringLiteral("1");
    ini.input[QStringLiteral("ExclDTFFOlder")] = QStringLiteral("1");
    ini.input[QStringLiteral("ExclDTFFOlderDays")] = QStringLiteral("10");
    ini.input[QStringLiteral("ExclDTFFType")] = QStringLiteral("1");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("new.txt"), "n");
    writeFile(t.host.in() + QStringLiteral("day.txt"), "d");
    writeFile(t.host.in() + QStringLiteral("ancient.txt"), "a");
    writeFile(t.host.in() + QStringLiteral("empty.txt"), "");
    // Worked example: day.txt is aged 86400 seconds, one day. That is older than 1 hour yet not
    // older than 10 days, so it passes both date filters. new.txt is too young to be included, and
    // ancient.txt, at 30 days, is excluded.
    age(t.host.in() + QStringLiteral("day.txt"), 86400);
    age(t.host.in() + QStringLiteral("ancient.txt"), 30 * 86400);
    // empty.txt is as old as day.txt, so it passes both date filters; only its zero size keeps it
    // out of the first scan.
    age(t.host.in() + QStringLiteral("empty.txt"), 86400);
    t.scan();
    EXPECT_EQ(filesIn(t.host.out(1)), QStringList { QStringLiteral("day.txt") }) << t.recorder.dump().toStdString();
    // The step lines show that both date filters were reached for the files.
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" Step 3b: Check Include FileDate Filter"), 10));
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" Step 3c: Check Exclude FileDate Filter"), 10));

    // An empty file passes once the rule takes empty files.
    t.change([](RuleSettings &s) { s.EmptyFiles = true; });
    t.scan();
    EXPECT_TRUE(QFileInfo::exists(t.host.out(1) + QStringLiteral("empty.txt")));
}

TEST(ScanCycle, FileMemoryCopiesAFileOnlyOnce)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Copy);
    // FileMem turns on the memory of handled files, so a file seen again unchanged is passed over.
    ini.input[QStringLiteral("FileMem")] = QStringLiteral("1");
    t.load(ini);
    const QString input = t.host.in() + QStringLiteral("a.txt");
    const QString output = t.host.out(1) + QStringLiteral("a.txt");
    writeFile(input, "one");
    t.scan();
    ASSERT_TRUE(QFile::exists(output));
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" Step 13: Add to File Memory"), 10));
    // Removing the copy means a second copy would be visible if the memory failed to stop it.
    QFile::remove(output);

    t.scan();
    EXPECT_FALSE(QFile::exists(output)) << "a remembered file is not copied again";

    // A changed file is another file for the memory.
    writeFile(input, "changed");
    t.scan();
    EXPECT_EQ(readFile(output), QByteArray("changed"));
}

// An idle copy rule whose files the memory holds skips reading its folder
// while a change watch vouches nothing in it changed; a file written, touched,
// added or renamed between two such scans is still seen.
TEST(ScanCycle, FileMemorySeesEveryChangeToAFolderItStoppedReading)
{
    // Each case changes the input folder in one way after the memo is in place. It names the one
    // file the next scan must copy and the bytes that file must hold.
    struct Case {
        const char *what;
        std::function<void(const QString &in)> change;
        const char *copied; // the file the next scan copies
        QByteArray content;
    };
    const Case cases[] = {
        { "written", [](const QString &in) { writeFile(in + QStringLiteral("a.txt"), "longer now"); }, "a.txt",
            "longer now" },
        { "touched", [](const QString &in) { age(in + QStringLiteral("a.txt"), 3600); }, "a.txt", "one" },
        { "added", [](const QString &in) { writeFile(in + QStringLiteral("c.txt"), "new"); }, "c.txt", "new" },
        { "renamed",
            [](const QString &in) {
                // ASSERT inside the lambda returns only from the lambda, but it still marks the
                // test as failed.
                ASSERT_TRUE(QFile::rename(in + QStringLiteral("b.txt"), in + QStringLiteral("z.txt")));
            },
            "z.txt", "two" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RuleUnderTest t;
        int noted = 0; // listings that qualified for the memo
        t.host.unchangedFolders.refresh = std::chrono::hours(1);
        // The callback counts each time a listing is offered to the memo and always accepts the
        // file system. The comma expression increments noted and then yields true.
        t.host.unchangedFolders.trustedFileSystem = [&noted](int) { return ++noted, true; };
        t.host.recordLines = false; // files are passed over only without step lines
        RuleIni ini = oneDestination(t.host, RuleFunction::Copy);
        ini.common[QStringLiteral("LogLevel")] = QStringLiteral("1");
        ini.input[QStringLiteral("FileMem")] = QStringLiteral("1");
        t.load(ini);
        writeFile(t.host.in() + QStringLiteral("a.txt"), "one");
        writeFile(t.host.in() + QStringLiteral("b.txt"), "two");
        t.scan(); // copies both
        // The first scan copied both files.
        ASSERT_EQ(filesIn(t.host.out(1)).size(), 2);
        // Emptying the destination lets the final check see exactly which file the changed folder
        // brings.
        for (const QString &name : filesIn(t.host.out(1)))
            QFile::remove(t.host.out(1) + name);
        t.scan(); // asks the memory of each, which holds them
        t.scan(); // passes both over at the listing: the memo is noted
        // Exactly one listing qualified, so the memo was noted once.
        ASSERT_EQ(noted, 1);
        t.scan(); // the folder is not read
        t.scan();
        ASSERT_EQ(noted, 1) << "an unchanged folder was read again";
        // No scan made while the memo held copied anything anew.
        ASSERT_TRUE(filesIn(t.host.out(1)).isEmpty());

        // The change happens between two scans, which is the case under test.
        c.change(t.host.in());
        t.scan();
        // Only the changed or new file is copied; the other file stays remembered.
        EXPECT_EQ(filesIn(t.host.out(1)), QStringList { QLatin1String(c.copied) }) << t.recorder.dump().toStdString();
        EXPECT_EQ(readFile(t.host.out(1) + QLatin1String(c.copied)), c.content);
    }
}

TEST(ScanCycle, StabilityWaitsForASecondScanWithTheSameSize)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    ini.input[QStringLiteral("Stabilize")] = QStringLiteral("1");
    t.load(ini);
    // Names that differ only in case are two files with two entries.
    writeFile(t.host.in() + QStringLiteral("Report.txt"), "12345");
    writeFile(t.host.in() + QStringLiteral("report.txt"), "123");
    // Stability needs a second sighting with the same size, so the first scan moves nothing.
    t.scan();
    EXPECT_TRUE(filesIn(t.host.out(1)).isEmpty());
    t.scan();
    // The sizes of 5 and 3 bytes are unchanged, so both files move on the second scan, each under
    // its own entry.
    EXPECT_EQ(filesIn(t.host.out(1)).size(), 2) << t.recorder.dump().toStdString();
}

TEST(ScanCycle, AFileInUseWaitsUntilItIsClosed)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    // ExclFileInUse makes a file that is open elsewhere wait instead of being moved.
    ini.input[QStringLiteral("ExclFileInUse")] = QStringLiteral("1");
    t.load(ini);
    const QString input = t.host.in() + QStringLiteral("open.txt");
    writeFile(input, "being written");
    {
        // The writer stays open in append mode only within this block, so the file is in use
        // during the first scan and closed for the second.
        QFile writer(input);
        ASSERT_TRUE(writer.open(QIODevice::Append));
        t.scan();
        EXPECT_TRUE(QFile::exists(input)) << t.recorder.dump().toStdString();
        // One InUse event carrying false is recorded while the file is held.
        EXPECT_EQ(t.recorder.eventCount(EventKind::InUse, false), 1);
    }
    t.scan();
    EXPECT_FALSE(QFile::exists(input));
    // Once the writer is closed, the file moves and one InUse event carrying true follows.
    EXPECT_EQ(t.recorder.eventCount(EventKind::InUse, true), 1);
}

TEST(ScanCycle, MaxFilesAtOnceEndsTheListing)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    // With a limit of 2 and five files, the listing stops after two. Two files are moved and three
    // remain for later scans.
    ini.input[QStringLiteral("MaxFilesAtOnce")] = QStringLiteral("2");
    t.load(ini);
    for (int i = 0; i < 5; ++i)
        writeFile(t.host.in() + QStringLiteral("f%1.txt").arg(i), "x");
    t.scan();
    EXPECT_EQ(filesIn(t.host.out(1)).size(), 2);
    EXPECT_EQ(filesIn(t.host.in()).size(), 3);
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" Maximum Files at Once Reached"), 10));
}

// ---- Names

TEST(ScanCycle, HostileNamesArriveUnchangedAndLogLinesStayWhole)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    // Logging goes to a file with the prefix tag "P", so each line of rule 7's log can be checked
    // to start with "P Rule 7".
    ini.common[QStringLiteral("Logging")] = QStringLiteral("1");
    ini.common[QStringLiteral("LogLevel")] = QStringLiteral("1");
    ini.common[QStringLiteral("LogName")] = t.host.dir("settings") + QStringLiteral("rule.log");
    ini.common[QStringLiteral("LogPrefixTag")] = QStringLiteral("P");
    t.rule = t.host.load(ini);
    // Through the rule's own log this time, not the recorder.
    CycleEnvironment env;
    // The no-op deleter lets the shared pointer refer to the recorder that t owns without deleting
    // it when the environment goes.
    env.services = std::shared_ptr<RuleServices>(&t.recorder, [](RuleServices *) {});
    ScanCycle cycle(t.rule->runtime().scanParts(), t.host.lockedFiles, env);
    // The names contain blanks, quotes, a semicolon, a newline, non-ASCII letters, spaces at both
    // ends, and shell and placeholder syntax.
    const QStringList names {
        QStringLiteral("with blank.txt"),
        QStringLiteral("quote'\"s.txt"),
        QStringLiteral("semi;colon.txt"),
        QStringLiteral("line\nbreak.txt"),
        QStringLiteral("n\u00e4me \u65e5\u672c.txt"),
        QStringLiteral(" leading and trailing .txt "),
        QStringLiteral("$(rm -rf x) `y` %FN.txt"),
    };
    for (const QString &name : names)
        writeFile(t.host.in() + name, name.toUtf8());
    cycle.scan();
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        // Content equal to the name proves that each file arrived under its exact name.
        EXPECT_EQ(readFile(t.host.out(1) + name), name.toUtf8());
    }
    EXPECT_TRUE(filesIn(t.host.in()).isEmpty());

    t.rule.reset(); // the log writer writes every queued line
    const QString log = QString::fromUtf8(readFile(t.host.dir("settings") + QStringLiteral("rule.log")));
    // The log is split on newlines. If a name's newline leaked into the log, it would produce a
    // line without the prefix and fail the check below.
    const QStringList lines = log.split(u'\n', Qt::SkipEmptyParts);
    int moved = 0;
    for (const QString &line : lines) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("P Rule 7"))) << line.toStdString();
        if (line.contains(QStringLiteral("[Win32] Moved ")))
            ++moved;
    }
    // There is one Moved line per name, seven in all.
    EXPECT_EQ(moved, names.size());
    // The newline inside the name appears as '?' in the log line.
    EXPECT_TRUE(log.contains(QStringLiteral("line?break.txt")));
}

TEST(ScanCycle, OutputNamesThatLeaveTheFolderFailTheFile)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    ini.output[QStringLiteral("DelExtention")] = QStringLiteral("1");
    t.load(ini);
    // Without its extension "..x" would be ".".
    writeFile(t.host.in() + QStringLiteral("..x"), "x");
    t.scan();
    // The file stays in the input folder and nothing is written to the destination.
    EXPECT_TRUE(QFile::exists(t.host.in() + QStringLiteral("..x")));
    EXPECT_TRUE(filesIn(t.host.out(1)).isEmpty());
    EXPECT_TRUE(t.recorder.has(QStringLiteral("Output Filename Error "), 1)) << t.recorder.dump().toStdString();
}

// ---- Sub-folders

TEST(ScanCycle, SubFoldersExcludedBaseAndEmptyFolders)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    // Sub-folders are read, the base folder's own files are skipped, emptied folders are removed
    // and empty sub-folders are mirrored.
    ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
    ini.input[QStringLiteral("ExclBaseDir")] = QStringLiteral("1");
    ini.input[QStringLiteral("ReDelEmptyFolders")] = QStringLiteral("1");
    ini.input[QStringLiteral("InclEmptySubDir")] = QStringLiteral("1");
    ini.output[QStringLiteral("SubDir")] = QStringLiteral("1");
    // With SubDir on and this setup, each file keeps its sub-path under the destination, as
    // a/b/two.txt shows.
    ini.output[QStringLiteral("OutputDirSetup")] = QStringLiteral("%IS");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("top.txt"), "top");
    writeFile(t.host.in() + QStringLiteral("a/one.txt"), "one");
    writeFile(t.host.in() + QStringLiteral("a/b/two.txt"), "two");
    // This folder holds only an empty folder, to check that empty sub-folders are mirrored in the
    // output.
    QDir(t.host.in()).mkpath(QStringLiteral("empty/inner"));
    t.scan();
    EXPECT_TRUE(QFile::exists(t.host.in() + QStringLiteral("top.txt"))) << "files of the base folder stay";
    EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("a/one.txt")), QByteArray("one"));
    EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("a/b/two.txt")), QByteArray("two"));
    EXPECT_TRUE(QFileInfo(t.host.out(1) + QStringLiteral("empty/inner")).isDir())
        << "an empty input sub-folder is mirrored\n"
        << t.recorder.dump().toStdString();
    // Folders emptied by the scan go, one level per scan (a parent is looked
    // at before its sub-folders are removed).
    EXPECT_FALSE(QFileInfo::exists(t.host.in() + QStringLiteral("a/b")));
    // The second scan removes a, which is now empty after b went, while top.txt still stays.
    t.scan();
    EXPECT_FALSE(QFileInfo::exists(t.host.in() + QStringLiteral("a")));
    EXPECT_TRUE(QFile::exists(t.host.in() + QStringLiteral("top.txt")));
}

// ---- Command and exit-code destinations

TEST(ScanCycle, ExitCodeDestinations)
{
    struct Case {
        int exitCode;
        bool toFirst;
        bool toSecond;
    };
    // Setup "1=2" and "0=1": code 0 to destination 1, code 1 to destination 2,
    // code 3 to none, and then the input stays.
    const Case cases[] = { { 0, true, false }, { 1, false, true }, { 3, false, false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.exitCode);
        RuleUnderTest t;
        // Two destinations, so that exit codes can choose between them.
        RuleIni ini = CycleHost::baseIni(7, t.host.in(), { t.host.out(1), t.host.out(2) }, RuleFunction::Move);
        ini.input[QStringLiteral("InputExecute")] = QStringLiteral("1");
        ini.input[QStringLiteral("InputWait")] = QStringLiteral("1");
        ini.input[QStringLiteral("InputCommand")] = QStringLiteral("/bin/sh");
        // arg fills in the case's code; for example, a code of 1 gives "-c 'exit 1'".
        ini.input[QStringLiteral("InputParameters")] = QStringLiteral("-c 'exit %1'").arg(c.exitCode);
        ini.input[QStringLiteral("InputExitCodeDestination")] = QStringLiteral("1");
        ini.input[QStringLiteral("InputExitCodeDestinationSetup")] = QStringLiteral("1=2#00#100=1");
        t.load(ini);
        writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
        t.scan();
        EXPECT_EQ(QFile::exists(t.host.out(1) + QStringLiteral("a.txt")), c.toFirst) << t.recorder.dump().toStdString();
        EXPECT_EQ(QFile::exists(t.host.out(2) + QStringLiteral("a.txt")), c.toSecond);
        // The input stays only when no destination took the file.
        EXPECT_EQ(QFile::exists(t.host.in() + QStringLiteral("a.txt")), !c.toFirst && !c.toSecond);
        if (!c.toFirst && !c.toSecond) {
            EXPECT_TRUE(t.recorder.has(QStringLiteral("[Command] No destination for exit code 3"), 1));
        }
    }
}

TEST(ScanCycle, WrongExitCodeBlocksDelivery)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    ini.input[QStringLiteral("InputExecute")] = QStringLiteral("1");
    // /bin/true exits with 0, but InputNoOutputExitCode expects -1. The codes differ, so no output
    // is made and the file stays in the input folder.
    ini.input[QStringLiteral("InputCommand")] = QStringLiteral("/bin/true");
    ini.input[QStringLiteral("InputNoOutput")] = QStringLiteral("1");
    ini.input[QStringLiteral("InputNoOutputExitCode")] = QStringLiteral("-1");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
    t.scan();
    EXPECT_TRUE(QFile::exists(t.host.in() + QStringLiteral("a.txt")));
    // The log line reports the code the command actually returned.
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Command] No output, wrong exit code: 0"), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral(" Step 12: No Output On Failure"), 10));
}

// A command of the scan that changes the input before its delivery: the
// delivery takes the input as the command left it, so the copy holds the
// command's bytes and reports no change while it was copied; a move then
// deletes its input.
TEST(ScanCycle, AnInputACommandChangedIsDeliveredAsTheCommandLeftIt)
{
    // Both a copy rule and a move rule are checked with the same command.
    for (const RuleFunction function : { RuleFunction::Copy, RuleFunction::Move }) {
        SCOPED_TRACE(codeNumber(function));
        RuleUnderTest t;
        RuleIni ini = oneDestination(t.host, function);
        ini.input[QStringLiteral("InputExecute")] = QStringLiteral("1");
        ini.input[QStringLiteral("InputWait")] = QStringLiteral("1");
        ini.input[QStringLiteral("InputCommand")] = QStringLiteral("/bin/sh");
        // The command appends "more" to the input file the placeholders name, so "a" becomes
        // "amore" before delivery.
        ini.input[QStringLiteral("InputParameters")] = QStringLiteral("-c 'printf more >> %ID%FN'");
        t.load(ini);
        writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
        t.scan();
        EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("a.txt")), QByteArray("amore"))
            << t.recorder.dump().toStdString();
        EXPECT_FALSE(t.recorder.has(QStringLiteral(" changed while it was copied to ")));
        // A copy keeps its input, while a move deletes it after delivery.
        EXPECT_EQ(QFile::exists(t.host.in() + QStringLiteral("a.txt")), function == RuleFunction::Copy);
    }
}

// ---- Backups

TEST(ScanCycle, BackupIsVerifiedAndAFailedBackupKeepsTheInput)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    // Each input is backed up into tmp/backup before delivery, the backup is verified, and nothing
    // is delivered if the backup fails.
    ini.input[QStringLiteral("BackupInput")] = QStringLiteral("1");
    ini.input[QStringLiteral("CreateBackup")] = QStringLiteral("1");
    ini.input[QStringLiteral("BackupDir")] = t.host.dir("tmp") + QStringLiteral("backup");
    ini.input[QStringLiteral("BackupNoOutputOnFailure")] = QStringLiteral("1");
    ini.input[QStringLiteral("BackupOption")] = QStringLiteral("2");
    ini.output[QStringLiteral("VerifyBkpFile")] = QStringLiteral("1");
    ini.output[QStringLiteral("VerifyBkpFileAlg")] = QStringLiteral("5");
    t.load(ini);
    const QString backup = t.host.dir("tmp") + QStringLiteral("backup/");
    // An older backup of that name makes the counter option pick a new name;
    // the verification must check the new copy, not the old one.
    writeFile(backup + QStringLiteral("a.txt"), "older backup");
    writeFile(t.host.in() + QStringLiteral("a.txt"), "data");
    t.scan();
    EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("a.txt")), QByteArray("data")) << t.recorder.dump().toStdString();
    // The older backup keeps its content, and the new backup sits beside it, making two files.
    EXPECT_EQ(readFile(backup + QStringLiteral("a.txt")), QByteArray("older backup"));
    EXPECT_EQ(filesIn(backup).size(), 2);
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Backup] Backup Succesful "), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[BackupVerify] MD5 Checksum Successful between "), 1));
    // One Backup event carrying true for the successful backup.
    EXPECT_EQ(t.recorder.eventCount(EventKind::Backup, true), 1);

    // A backup folder that cannot be made: no backup, no delivery, error mark.
    t.change([&](RuleSettings &s) { s.BackupDir = t.host.in() + QStringLiteral("b.txt/sub"); });
    writeFile(t.host.in() + QStringLiteral("b.txt"), "b");
    t.scan();
    EXPECT_TRUE(QFile::exists(t.host.in() + QStringLiteral("b.txt")));
    EXPECT_FALSE(QFile::exists(t.host.out(1) + QStringLiteral("b.txt")));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Backup] Backup Error "), 1));
    // The failed backup sets the rule's error flag.
    EXPECT_TRUE(t.rule->runtime().state().error.load());
}

// ---- Locked files

TEST(ScanCycle, FilesClaimedByAnotherRuleAreSkippedAndOwnClaimsReleased)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    // ExclLockedFiles makes the rule consult the host's locked-files table before taking a file.
    ini.input[QStringLiteral("ExclLockedFiles")] = QStringLiteral("1");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("held.txt"), "h");
    writeFile(t.host.in() + QStringLiteral("free.txt"), "f");
    const Trace trace;
    // This adds a claim by rule 3 on held.txt, as if another rule were moving it.
    t.host.lockedFiles.appendClaim(trace, 3, t.host.in() + QStringLiteral("held.txt"));
    t.scan();
    EXPECT_TRUE(QFile::exists(t.host.in() + QStringLiteral("held.txt")));
    EXPECT_TRUE(QFile::exists(t.host.out(1) + QStringLiteral("free.txt")));
    // The log names the rule that holds the claim.
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[WIN32] File Locked by Moving Rule 3"), 3));
    const auto rows = t.host.lockedFiles.snapshot();
    // Only rule 3's claim remains, so the rule released the claim it took for free.txt.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().ruleId, 3);
}

TEST(ScanCycle, TerminationAfterABackupReleasesTheClaim)
{
    RuleUnderTest t;
    RuleIni ini = oneDestination(t.host, RuleFunction::Move);
    ini.input[QStringLiteral("ExclLockedFiles")] = QStringLiteral("1");
    ini.input[QStringLiteral("BackupInput")] = QStringLiteral("1");
    ini.input[QStringLiteral("CreateBackup")] = QStringLiteral("1");
    ini.input[QStringLiteral("BackupDir")] = t.host.dir("tmp") + QStringLiteral("backup");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
    writeFile(t.host.in() + QStringLiteral("b.txt"), "b");
    std::atomic_bool stop { false };
    // The first Backup event sets stop. The scan's stop predicate then returns true, and the scan
    // ends before delivering.
    t.recorder.onEvent = [&stop](const CycleEvent &event) {
        if (event.kind == EventKind::Backup)
            stop = true;
    };
    t.scan([&stop] { return stop.load(); });
    // Both files stay: the one whose backup triggered the stop, and the other one.
    EXPECT_EQ(filesIn(t.host.in()).size(), 2) << "the scan stops before delivering";
    EXPECT_TRUE(t.host.lockedFiles.snapshot().empty()) << "the claim of the file it stopped on is gone";

    // Clearing the callback lets the next scan run to the end and move both files.
    t.recorder.onEvent = nullptr;
    t.scan();
    EXPECT_EQ(filesIn(t.host.out(1)).size(), 2);
}

namespace {

// Runs work(0) and work(1) on two threads that start together.
void onTwoThreadsAtOnce(const std::function<void(int which)> &work)
{
    // The counter is a start barrier. Each thread adds one, then yields until both have arrived,
    // so work starts on both threads as close together as possible.
    std::atomic_int ready { 0 };
    const auto start = [&](int which) {
        ++ready;
        while (ready.load() < 2)
            std::this_thread::yield();
        work(which);
    };
    std::thread a(start, 0);
    std::thread b(start, 1);
    // Both threads are joined before returning, so the references captured by start stay valid
    // while the threads run.
    a.join();
    b.join();
}

void twoRulesOnOneFolder(bool lockedFiles)
{
    CycleHost host;
    // Rules 1 and 2 read the same input folder and deliver to separate outputs, so a file found in
    // both outputs would mean it was delivered twice.
    RuleIni first = CycleHost::baseIni(1, host.in(), { host.out(1) }, RuleFunction::Move);
    RuleIni second = CycleHost::baseIni(2, host.in(), { host.out(2) }, RuleFunction::Move);
    for (RuleIni *ini : { &first, &second })
        ini->input[QStringLiteral("ExclLockedFiles")] = lockedFiles ? QStringLiteral("1") : QStringLiteral("0");
    // The second rule copies to a folder first and deletes after: a slower
    // path than the first rule's rename, so the two overlap.
    second.output[QStringLiteral("VerifyFile")] = QStringLiteral("1");
    first.input[QStringLiteral("UseMoveFile")] = QStringLiteral("1");
    auto rules = host.load({ first, second });
    constexpr int kFiles = 200;
    // Names are zero-padded to three digits, file000 to file199, and each file holds its own
    // number.
    for (int i = 0; i < kFiles; ++i)
        writeFile(host.in() + QStringLiteral("file%1.dat").arg(i, 3, 10, QLatin1Char('0')), QByteArray::number(i));
    Recorder recorders[2];
    std::unique_ptr<ScanCycle> cycles[2] = { host.cycle(*rules[0], recorders[0]), host.cycle(*rules[1], recorders[1]) };

    onTwoThreadsAtOnce([&](int which) {
        // Each thread scans at most five rounds and stops early once the input folder is empty.
        for (int round = 0; round < 5 && !filesIn(host.in()).isEmpty(); ++round)
            cycles[which]->scan();
    });

    const QStringList one = filesIn(host.out(1));
    const QStringList two = filesIn(host.out(2));
    EXPECT_TRUE(filesIn(host.in()).isEmpty());
    // Every file lands in exactly one output: the sizes add up to 200, and no name appears in
    // both.
    EXPECT_EQ(one.size() + two.size(), kFiles);
    for (const QString &name : one)
        EXPECT_FALSE(two.contains(name)) << name.toStdString() << " delivered twice";
    for (const Recorder &recorder : recorders)
        EXPECT_EQ(recorder.count(QStringLiteral("Error"), 1), 0) << recorder.dump().toStdString();
    // No claim is left in the table after both rules finish.
    EXPECT_TRUE(host.lockedFiles.snapshot().empty());
}

} // namespace

TEST(ScanCycle, TwoRulesOnOneFolderDeliverEachFileExactlyOnce)
{
    // With the locked-files table, and without it (the moves' own locks).
    for (const bool lockedFiles : { true, false }) {
        // Each run builds its own host and folders, so the two modes share no files.
        SCOPED_TRACE(lockedFiles ? "ExclLockedFiles" : "no ExclLockedFiles");
        twoRulesOnOneFolder(lockedFiles);
    }
}

// Two rules back up files of the same names into one folder at the same
// time, with free names by counter and verification of each backup: each
// rule verifies the backup it made, never one the other made meanwhile.
TEST(ScanCycle, TwoRulesBackingUpIntoOneFolderVerifyTheirOwnBackups)
{
    CycleHost host;
    const QString backup = host.dir("tmp") + QStringLiteral("backup/");
    // The rules have separate input folders but one shared backup folder. Both inputs hold the
    // same names, f000.dat to f149.dat, so the rules compete for backup names.
    const QString inputs[2] = { host.dir("tmp") + QStringLiteral("in1/"), host.dir("tmp") + QStringLiteral("in2/") };
    std::vector<RuleIni> inis;
    for (int which = 0; which < 2; ++which) {
        ASSERT_TRUE(QDir().mkpath(inputs[which]));
        RuleIni ini = CycleHost::baseIni(which + 1, inputs[which], { host.out(which + 1) }, RuleFunction::Move);
        ini.input[QStringLiteral("BackupInput")] = QStringLiteral("1");
        ini.input[QStringLiteral("CreateBackup")] = QStringLiteral("1");
        ini.input[QStringLiteral("BackupDir")] = backup;
        ini.input[QStringLiteral("BackupOption")] = QStringLiteral("2");
        ini.input[QStringLiteral("BackupNoOutputOnFailure")] = QStringLiteral("1");
        ini.output[QStringLiteral("VerifyBkpFile")] = QStringLiteral("1");
        ini.output[QStringLiteral("VerifyBkpFileAlg")] = QStringLiteral("5");
        ini.output[QStringLiteral("VerifyBkpFileDOF")] = QStringLiteral("1");
        inis.push_back(ini);
    }
    auto rules = host.load(inis);
    constexpr int kFiles = 150;
    // The content "rule:index" is unique per file; for example, rule 2's f007.dat holds "2:7".
    // Backups can therefore be matched to inputs by content alone.
    const auto content
        = [](int which, int i) -> QByteArray { return QByteArray::number(which) + ':' + QByteArray::number(i); };
    for (int which = 0; which < 2; ++which)
        for (int i = 0; i < kFiles; ++i)
            writeFile(inputs[which] + QStringLiteral("f%1.dat").arg(i, 3, 10, QLatin1Char('0')), content(which, i));
    Recorder recorders[2];
    std::unique_ptr<ScanCycle> cycles[2] = { host.cycle(*rules[0], recorders[0]), host.cycle(*rules[1], recorders[1]) };

    // Each thread runs a single scan of its own rule.
    onTwoThreadsAtOnce([&](int which) { cycles[which]->scan(); });

    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which + 1);
        EXPECT_EQ(recorders[which].count(QStringLiteral("not verified")), 0);
        EXPECT_EQ(recorders[which].count(QStringLiteral("Error"), 1), 0) << recorders[which].dump().toStdString();
        // One successful checksum line per file, 150 for each rule.
        EXPECT_EQ(recorders[which].count(QStringLiteral("[BackupVerify] MD5 Checksum Successful between "), 1), kFiles);
        EXPECT_FALSE(rules[which]->runtime().state().error.load());
        EXPECT_TRUE(filesIn(inputs[which]).isEmpty());
        EXPECT_EQ(filesIn(host.out(which + 1)).size(), kFiles);
    }
    // Exactly one backup of each input file.
    QMap<QByteArray, int> backups;
    const QStringList names = filesIn(backup);
    for (const QString &name : names)
        ++backups[readFile(backup + name)];
    // There are 2 × 150 = 300 backup files, and each content occurs exactly once, so no backup was
    // overwritten or made twice.
    EXPECT_EQ(names.size(), 2 * kFiles);
    for (int which = 0; which < 2; ++which)
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(backups.value(content(which, i)), 1) << content(which, i).constData();
}

// ---- Input folders without files

TEST(ScanCycle, AFileArrivingAfterAnEmptyScanIsFoundByTheNext)
{
    // The scan after one that read the folder empty may skip reading it
    // while the folder is unchanged; a file arriving in it, or in a
    // sub-folder of a rule that takes them, must still be found.
    struct Case {
        const char *name;
        bool subFolders;
        const char *arrives;
        bool memoAsked; // the first scan's listing qualified for the memo
    };
    const Case cases[] = {
        { "in the folder", false, "a.txt", true },
        { "in a sub-folder", true, "sub/a.txt", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RuleUnderTest t;
        bool asked = false;
        // The empty-folder memo runs on the clock clockAhead builds from 10 seconds. Its
        // file-system callback records that it was consulted.
        t.host.emptyFolders.clock = clockAhead(std::chrono::seconds(10));
        // The assignment both records the call and returns true.
        t.host.emptyFolders.trustedFileSystem = [&asked](int) { return asked = true; };
        RuleIni ini = oneDestination(t.host, RuleFunction::Move);
        if (c.subFolders)
            ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
        t.load(ini);
        // The sub folder exists in both cases, but only the rule of the second case reads
        // sub-folders.
        ASSERT_TRUE(QDir(t.host.in()).mkpath(QStringLiteral("sub")));
        passTimesOf(t.host.in());
        t.scan();
        t.scan(); // unchanged: the memo answers
        // Without sub-folders the first listing qualifies and the memo is asked; with sub-folders
        // it is not asked.
        EXPECT_EQ(asked, c.memoAsked);
        writeFile(t.host.in() + QLatin1String(c.arrives), "late");
        t.scan();
        // In both cases the file lands directly in the destination as a.txt, since no output
        // sub-folder setting is on.
        EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("a.txt")), QByteArray("late"))
            << t.recorder.dump().toStdString();
        // The input file is gone, as a move requires.
        EXPECT_FALSE(QFile::exists(t.host.in() + QLatin1String(c.arrives)));
    }
}

TEST(ScanCycle, AFolderWithoutFilesForgetsOnlyItsOwnEntries)
{
    RuleUnderTest t;
    RuleIni ini = CycleHost::baseIni(7, t.host.in(), { t.host.out(1), t.host.out(2) }, RuleFunction::Move);
    // Stability and destination memory are both on, so the rule has both kinds of entries to
    // forget.
    ini.input[QStringLiteral("Stabilize")] = QStringLiteral("1");
    ini.output[QStringLiteral("DestMem")] = QStringLiteral("1");
    t.load(ini);
    const QString elsewhere = t.host.dir("tmp") + QStringLiteral("other/x.txt");
    // Two stability entries, each a path and a number separated by ';': one for a file in the
    // input folder, one for a file elsewhere.
    t.rule->runtime().work().stabilityEntries
        = QStringList { t.host.in() + QStringLiteral("gone.txt;3"), elsewhere + QStringLiteral(";5") };
    DestMemory *memory = t.rule->stores().destinationMemory();
    ASSERT_TRUE(memory && memory->isOpen());
    // Matching destination-memory rows for the same two paths.
    ASSERT_TRUE(memory->insert(t.host.in() + QStringLiteral("gone.txt"), 3, 1, QStringLiteral("0;")));
    ASSERT_TRUE(memory->insert(elsewhere, 5, 1, QStringLiteral("1;")));
    // The count is set to match the two rows inserted above.
    t.rule->runtime().work().destinationMemoryInserts = 2;

    // The input folder holds no files, so the scan forgets the entries that lie under it.
    t.scan();
    // Only the entry outside the input folder survives.
    EXPECT_EQ(t.rule->runtime().work().stabilityEntries, QStringList { elsewhere + QStringLiteral(";5") });
    EXPECT_FALSE(memory->selectName(t.host.in() + QStringLiteral("gone.txt")));
    EXPECT_TRUE(memory->selectName(elsewhere));
    // One NoFile event carrying false for the empty input folder.
    EXPECT_EQ(t.recorder.eventCount(EventKind::NoFile, false), 1);
}

TEST(ScanCycle, AutoSourceWithoutDrivesScansNothing)
{
    RuleUnderTest t;
    // With no drive sources set up, the auto source finds no folder. The scan has nothing to read
    // and reports no event.
    t.load(CycleHost::baseIni(7, QStringLiteral("[AUTO]"), { t.host.out(1) }, RuleFunction::Move));
    t.scan();
    EXPECT_TRUE(t.rule->runtime().work().inputFolders.isEmpty());
    EXPECT_TRUE(t.recorder.events().empty());
}

TEST(ScanCycle, AutoSourceTakesEachRemovableDriveWithinTheSizeLimits)
{
    RuleUnderTest t;
    RuleIni ini = CycleHost::baseIni(7, QStringLiteral("[AUTO]"), { t.host.out(1) }, RuleFunction::Move);
    // Only drives smaller than 5000 MB are taken.
    ini.input[QStringLiteral("AutoInclDSSmaller")] = QStringLiteral("1");
    ini.input[QStringLiteral("AutoInclDSSmallerMB")] = QStringLiteral("5000");
    t.rule = t.host.load(ini);
    // Three drives of the sysfs fixture, mounted on folders of the test.
    const QString media = t.host.dir("tmp") + QStringLiteral("media/");
    for (const char *drive : { "stick", "disk", "sd" })
        QDir().mkpath(media + QLatin1String(drive));
    // The mount table mounts three devices on the test's media folders. Which of them count as
    // removable comes from the sysfs fixture.
    writeFile(t.host.dir("tmp") + QStringLiteral("mountinfo"),
        "30 21 8:17 / " + media.toUtf8()
            + "stick rw - vfat /dev/sdb1 rw\n"
              "31 21 8:32 / "
            + media.toUtf8()
            + "disk rw - ext4 /dev/sdc rw\n"
              "33 21 179:1 / "
            + media.toUtf8() + "sd rw - exfat /dev/mmcblk0p1 rw\n");
    // One file on the stick and one on the sd card. The sd card's file must stay where it is.
    writeFile(media + QStringLiteral("stick/photo.jpg"), "jpg");
    writeFile(media + QStringLiteral("sd/too-big.txt"), "sd");
    CycleEnvironment env;
    env.services = std::shared_ptr<RuleServices>(&t.recorder, [](RuleServices *) {});
    env.log = t.recorder.log();
    // Drives are found from the sysfs fixture together with the mount table written above.
    env.drives = os::RemovableDriveSources { testDataDir() + QStringLiteral("/removable_drives/sys"),
        t.host.dir("tmp") + QStringLiteral("mountinfo") };
    // Worked example: the stick (1024 MB) and the disk (4096 MB) are below 5000 MB and are taken.
    // The sd card, at 15193 MB, is not, so its file stays.
    env.driveSizeMB = [](const QString &root) -> qint64 {
        return root.endsWith(QStringLiteral("stick/")) ? 1024 : root.endsWith(QStringLiteral("disk/")) ? 4096 : 15193;
    };
    ScanCycle(t.rule->runtime().scanParts(), t.host.lockedFiles, env).scan();

    // The stick and the disk become input folders, in that order.
    EXPECT_EQ(t.rule->runtime().work().inputFolders,
        (QStringList { media + QStringLiteral("stick/"), media + QStringLiteral("disk/") }));
    EXPECT_EQ(filesIn(t.host.out(1)), QStringList { QStringLiteral("photo.jpg") });
    EXPECT_TRUE(QFile::exists(media + QStringLiteral("sd/too-big.txt")));
    // Each drive is an input folder of its own, with its own no-file event.
    EXPECT_EQ(t.recorder.eventCount(EventKind::NoFile, true), 1);
    EXPECT_EQ(t.recorder.eventCount(EventKind::NoFile, false), 1);
}

TEST(ScanCycle, RemoteSourceMovesOnlyCompleteDownloadsWithoutTheirMarker)
{
    RuleUnderTest t;
    // Rule 5 has an FTP source. The scan works on the download folder set below.
    RuleIni ini
        = CycleHost::baseIni(5, QStringLiteral("[FTP]user:pw@127.0.0.1:21/in"), { t.host.out(1) }, RuleFunction::Copy);
    t.load(ini);
    const QString download = t.host.dir("tmp") + QStringLiteral("download/");
    QDir().mkpath(download);
    t.change([&](RuleSettings &s) { s.FtpGetDir = download; });
    // The marker ".$5$" carries the rule's number 5. A download that still ends in ".tmp" is
    // incomplete, and a name without the marker is not this rule's download.
    writeFile(download + QStringLiteral("a.txt.$5$"), "complete");
    writeFile(download + QStringLiteral("b.txt.$5$.tmp"), "partial");
    writeFile(download + QStringLiteral("c.txt"), "not ours");
    t.scan();
    // a.txt arrives without its marker.
    EXPECT_EQ(filesIn(t.host.out(1)), QStringList { QStringLiteral("a.txt") }) << t.recorder.dump().toStdString();
    EXPECT_EQ(filesIn(download), (QStringList { QStringLiteral("b.txt.$5$.tmp"), QStringLiteral("c.txt") }))
        << "a copy rule still moves downloads on";
}

// ---- Locations the rule refuses

// A mistyped prefix, a kind on the wrong side or a server without a host: the
// rule makes no folder named after the text (a relative one, account or
// mailbox password in its name), reads none, moves nothing, and says why
// once, the password hidden.
TEST(ScanCycle, ARefusedLocationIsNeitherMadeNorReadAndSaidOnce)
{
    struct Case {
        const char *source; // empty: the test's input folder
        const char *destination; // empty: the test's output folder
        const char *why;
    };
    // Each case sets either the source or a destination to a refused text and gives the reason the
    // log must show.
    const Case cases[] = {
        { "", " [FTP]u:secretpw@h/d", "Destination 1 refused, a mistyped prefix, not a folder: " },
        { "", "[ftp]u:secretpw@h/d", "Destination 1 refused, a mistyped prefix, not a folder: " },
        { "", "[FTPS]u:secretpw@h/d", "Destination 1 refused, a mistyped prefix, not a folder: " },
        { "", "[sftp]u:secretpw@h/d", "Destination 1 refused, a mistyped prefix, not a folder: " },
        { "", "[AUTO]", "Destination 1 refused, a source only, not a folder: [AUTO]" },
        { "", "[POP3]%HN:h:%PN:110:%UN:u:%PW:secretpw:%DF:0:%TE",
            "Destination 1 refused, a source only, not a folder: [POP3]" },
        { "", "[FTP]host", "Destination 1 refused, a server without a host" },
        { "[ftp]u:secretpw@h/d", "", "Source refused, a mistyped prefix, not a folder: [ftp]u:*****@h/d" },
        { " [FTP]u:secretpw@h/d", "", "Source refused, a mistyped prefix, not a folder: " },
        { "[SMTP]h|u|secretpw|25|a@b|c@d|||s|b|True|0", "", "Source refused, a destination only, not a source: " },
        { "[FTP]host", "", "Source refused, a server without a host" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destination);
        RuleUnderTest t;
        // Relative folders are made and read in the working folder.
        const QString work = t.host.dir("tmp") + QStringLiteral("work");
        ASSERT_TRUE(QDir().mkpath(work));
        const QString before = QDir::currentPath();
        // The working folder is switched to work, so any relative folder named after the text
        // would appear there.
        ASSERT_TRUE(QDir::setCurrent(work));
        // An empty case field keeps the test's own folder on that side.
        const QString source = *c.source ? QString::fromUtf8(c.source) : t.host.in();
        const QString destination = *c.destination ? QString::fromUtf8(c.destination) : t.host.out(1);
        // The rule is loaded with valid folders first; the refused text is then put in through
        // change.
        t.load(CycleHost::baseIni(7, t.host.in(), { t.host.out(1) }, RuleFunction::Move));
        // As a setup page sets them: the settings file trims its values.
        const QString download = t.host.dir("tmp") + QStringLiteral("download/");
        QDir().mkpath(download);
        t.change([&](RuleSettings &s) {
            s.ReadDir = source;
            s.OutputDirList = QStringList { destination };
            s.FtpGetDir = download;
        });
        // What the source would hand on if it were read: a file in the input
        // folder, one in the folder a mistyped source names, a download.
        writeFile(t.host.in() + QStringLiteral("a.txt"), "alpha");
        writeFile(download + QStringLiteral("b.txt.$7$"), "beta");
        if (*c.source) {
            // A real folder named after the mistyped source, holding c.txt, checks that the source
            // text is not read as a relative path.
            QDir(work).mkpath(source);
            writeFile(work + u'/' + source + QStringLiteral("/c.txt"), "gamma");
        }
        // A snapshot of work's entries, hidden ones included, to compare with after the scans.
        const QStringList madeBefore = QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

        t.scan();
        // Two scans, so the count of 1 below shows the reason is said once and not once per scan.
        t.scan();
        // The working folder is restored before the checks.
        ASSERT_TRUE(QDir::setCurrent(before));

        EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), madeBefore)
            << "no folder made after the text";
        EXPECT_EQ(filesIn(t.host.in()), QStringList { QStringLiteral("a.txt") });
        EXPECT_EQ(filesIn(download), QStringList { QStringLiteral("b.txt.$7$") });
        if (*c.source) {
            EXPECT_EQ(filesIn(work + u'/' + source), QStringList { QStringLiteral("c.txt") });
        }
        // Nothing is delivered to the destination.
        EXPECT_TRUE(filesIn(t.host.out(1)).isEmpty());
        EXPECT_EQ(t.recorder.count(QString::fromUtf8(c.why), 1), 1) << t.recorder.dump().toStdString();
        // The password text appears nowhere in the log.
        EXPECT_FALSE(t.recorder.has(QStringLiteral("secretpw"))) << t.recorder.dump().toStdString();
    }
}
