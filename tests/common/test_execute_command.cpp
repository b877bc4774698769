// External commands: splitting without a shell, one-pass placeholders, and
// real programs started, waited for, left running or stopped.

#include "common/system/execute_command.h"

#include "platform/compat/path_bytes.h"
#include "platform/compat/thread_sanitizer.h"

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace travesko;

namespace {

using CaptureScope = travesko::test::TraceCapture;

// Turns the expected UTF-8 texts into the QStringList that splitCommandLine's optional holds, so
// an empty vector compares equal to an empty split.
QStringList toList(const std::vector<const char *> &texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// The prefix shared by every run here; each expected trace line below is the program prefix
// followed by this one.
const Trace kTrace { QStringLiteral("Rule 1 Step 7: "), true };

// Polls for up to five seconds.
template <typename Predicate> bool eventually(Predicate predicate)
{
    // 250 polls of 20 ms make the five seconds; the predicate is checked once more after the loop,
    // so the final state decides the result.
    for (int i = 0; i < 250 && !predicate(); ++i)
        QThread::msleep(20);
    return predicate();
}

// A process is gone when it no longer exists or is a zombie nobody reaped
// yet (a container's first process may never reap orphans).
bool processGone(pid_t pid)
{
    // Signal 0 only probes for the process; ESRCH means nothing is left of it.
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    const QByteArray stat = test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The name in parentheses may itself hold spaces or parentheses, so the state letter is found
    // two places after the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && stat.mid(close + 2, 1) == "Z";
}

// Each test gets its own temporary folder, and the commands run inside it.
class ExecuteCommandTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

    // A run of `sh -c script sh args...` in the temporary folder, waited for.
    CommandRun shellRun(const QString &script, const QString &extraParameters = {}) const
    {
        CommandRun run;
        run.enabled = true;
        run.wait = true;
        run.currentDirectory = dir.path();
        run.command = QStringLiteral("sh");
        // The script sits in single quotes for splitCommandLine, so it must not hold a single
        // quote itself; the trailing sh becomes $0, so the extra parameters start at $1.
        run.parameters = QStringLiteral("-c '%1' sh %2").arg(script, extraParameters);
        return run;
    }

    // Each argument the script received, one per line in args.txt.
    static QString recordArgs()
    {
        // printf with %s writes each argument literally, one per line; %s is not a placeholder
        // code, so it passes through expansion unchanged.
        return QStringLiteral("for a in \"$@\"; do printf \"%s\\n\" \"$a\"; done > args.txt");
    }
    QStringList recordedArgs() const
    {
        QString text = QString::fromUtf8(test::readFile(path(QStringLiteral("args.txt"))));
        // Dropping the final newline stops split from adding a trailing empty entry, while an
        // empty last argument still shows: "README\n\n" becomes "README\n" and then ["README",
        // ""].
        text.chop(1);
        return text.split(QLatin1Char('\n'));
    }
};

} // namespace

// Words split on blanks and tabs; single quotes keep everything literally, double quotes take
// backslash escapes only for a quote or a backslash, pieces written next to each other join into
// one word, empty quotes give an empty argument, and shell signs are plain words.
TEST(SplitCommandLine, QuotesWithoutAShell)
{
    struct Case {
        const char *text;
        std::vector<const char *> expected;
    };
    const Case cases[] = {
        { "", {} },
        { "  prog   a\tb  ", { "prog", "a", "b" } },
        { R"("/opt/My Tools/run" -x)", { "/opt/My Tools/run", "-x" } },
        { R"(-c 'exit 7')", { "-c", "exit 7" } },
        { R"('a "b"' "c 'd'")", { R"(a "b")", "c 'd'" } },
        { R"("say \"hi\" \\ \n")", { R"(say "hi" \ \n)" } },
        { R"(a\ b \'c)", { "a b", "'c" } },
        { R"(x"y z"w '' "")", { "xy zw", "", "" } },
        { R"(; | $HOME `id` > out)", { ";", "|", "$HOME", "`id`", ">", "out" } },
        { "%FN:1-3 100%", { "%FN:1-3", "100%" } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(splitCommandLine(QString::fromUtf8(c.text)), toList(c.expected)) << c.text;

    // A quote with no closing partner, including a double quote whose closing partner is escaped,
    // gives no value rather than a partial split.
    for (const char *unclosed : { R"('abc)", R"(a "b)", R"("\")" })
        EXPECT_FALSE(splitCommandLine(QString::fromUtf8(unclosed)).has_value()) << unclosed;
}

TEST(ExpandCommandPlaceholders, OnePassLeftToRight)
{
    CommandRun run;
    run.fileName = QStringLiteral("100%IDEAS.txt");
    run.outputFileName = QStringLiteral("/out/%FN.txt");
    run.inputDirectory = QStringLiteral("/src/a/b/");
    run.readDir = QStringLiteral("/src");

    struct Case {
        const char *fileName;
        const char *argument;
        const char *expected;
    };
    // Each code is replaced once, from left to right: %ID%FN yields the folder and then the name,
    // the %ID inside the name is left alone, and in %%FN% the lone % signs stay around the
    // expanded name.
    const Case cases[] = {
        // Values are inserted once and never looked at again.
        { "100%IDEAS.txt", "%FN", "100%IDEAS.txt" },
        { "a%ID.txt", "--file=%FN", "--file=a%ID.txt" },
        { "a%ID.txt", "%ON", "/out/%FN.txt" },
        { "a%ID.txt", "%ID%FN", "/src/a/b/a%ID.txt" },
        { "report.txt", "%IS", "a/b" },
        { "report.txt", "%%FN%", "%report.txt%" },
        // Codes are matched with case; other % texts stay as written.
        { "report.txt", "%fn %Fn %XY %F", "%fn %Fn %XY %F" },
        // Name without extension and extension.
        { "report.txt", "%FW|%FE", "report|txt" },
        { "archive.tar.gz", "%FW|%FE", "archive.tar|gz" },
        { "README", "%FW|%FE", "README|" },
        { ".profile", "%FW|%FE", ".profile|" },
        { "dots.", "%FW|%FE", "dots|" },
    };
    for (const Case &c : cases) {
        run.fileName = QString::fromUtf8(c.fileName);
        EXPECT_EQ(expandCommandPlaceholders(QString::fromUtf8(c.argument), run), QString::fromUtf8(c.expected))
            << c.fileName << " " << c.argument;
    }
}

// A trailing slash on either path does not matter, and the read folder itself gives an empty %IS.
TEST(ExpandCommandPlaceholders, InputSubDirectory)
{
    struct Case {
        const char *readDir;
        const char *inputDirectory;
        const char *expected;
    };
    const Case cases[] = {
        { "/src", "/src/", "" },
        { "/src/", "/src", "" },
        { "/src", "/src/a", "a" },
        { "/src/", "/src/a/b/", "a/b" },
    };
    for (const Case &c : cases) {
        CommandRun run;
        run.readDir = QString::fromUtf8(c.readDir);
        run.inputDirectory = QString::fromUtf8(c.inputDirectory);
        EXPECT_EQ(expandCommandPlaceholders(QStringLiteral("%IS"), run), QString::fromUtf8(c.expected))
            << c.readDir << " " << c.inputDirectory;
    }
}

// The trace records the command and the parameter text before splitting, quotes included, and its
// last line carries the exit code as Last Error Code.
TEST_F(ExecuteCommandTest, WaitedForGivesTheExitCode)
{
    CaptureScope capture;
    const CommandOutcome outcome = executeCommand(kTrace, shellRun(QStringLiteral("exit 7")));
    EXPECT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 7);
    EXPECT_TRUE(outcome.error.isEmpty());
    const QStringList lines = capture.sink->lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Travesko version.dll: Rule 1 Step 7: Execute Command, Command sh")));
    EXPECT_TRUE(lines.contains(
        QStringLiteral("Travesko version.dll: Rule 1 Step 7: Execute Command, Parameters -c 'exit 7' sh")));
    EXPECT_EQ(lines.last(), QStringLiteral("Travesko version.dll: Rule 1 Step 7: Execute Command, Last Error Code 7"));
}

TEST_F(ExecuteCommandTest, SignalGivesShellStyleCode)
{
    // The shell kills itself with signal 9, so the code is 128 + 9 = 137, the value a shell would
    // report.
    const CommandOutcome outcome = executeCommand(kTrace, shellRun(QStringLiteral("kill -9 $$")));
    EXPECT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 128 + SIGKILL);
}

TEST_F(ExecuteCommandTest, WorkingDirectoryAndArgumentsArriveWhole)
{
    // The text is split before any values are put in and no shell reads it, so the name with
    // quotes, a semicolon, $HOME and backticks arrives as one argument; %IS gives sub;x relative
    // to the read folder.
    CommandRun run = shellRun(recordArgs(), QStringLiteral("%FN %FW --ext=%FE %ID %IS"));
    run.fileName = QStringLiteral("it's a \"quoted\"; rm -rf $HOME `id` &.txt");
    run.inputDirectory = dir.path() + QStringLiteral("/in dir/sub;x/");
    run.readDir = dir.path() + QStringLiteral("/in dir");
    const CommandOutcome outcome = executeCommand(kTrace, run);
    ASSERT_EQ(outcome.exitCode, 0) << qPrintable(outcome.error);
    EXPECT_EQ(recordedArgs(),
        (QStringList {
            run.fileName,
            QStringLiteral("it's a \"quoted\"; rm -rf $HOME `id` &"),
            QStringLiteral("--ext=txt"),
            run.inputDirectory,
            QStringLiteral("sub;x"),
        }));
}

// A name that holds a code is passed as written, so /must/not/appear never shows; README has no
// extension, so %FE is still passed as an empty argument rather than dropped.
TEST_F(ExecuteCommandTest, ValuesAreNotExpandedAgain)
{
    CommandRun run = shellRun(recordArgs(), QStringLiteral("%FN %FE"));
    run.fileName = QStringLiteral("a%ID.txt");
    run.inputDirectory = QStringLiteral("/must/not/appear");
    ASSERT_EQ(executeCommand(kTrace, run).exitCode, 0);
    EXPECT_EQ(recordedArgs(), (QStringList { QStringLiteral("a%ID.txt"), QStringLiteral("txt") }));

    run.fileName = QStringLiteral("README");
    ASSERT_EQ(executeCommand(kTrace, run).exitCode, 0);
    EXPECT_EQ(recordedArgs(), (QStringList { QStringLiteral("README"), QString() }));
}

TEST_F(ExecuteCommandTest, CommandTextMayHoldAQuotedProgramAndArguments)
{
    const QString program = path(QStringLiteral("my tools/exit with"));
    test::writeFile(program, "#!/bin/sh\nexit \"$1\"\n");
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    CommandRun run;
    run.enabled = true;
    run.wait = true;
    // The quoted path contains a space, so splitting the command text takes the whole path as the
    // program and 5 as its first argument.
    run.command = QLatin1Char('"') + program + QStringLiteral("\" 5");
    EXPECT_EQ(executeCommand(kTrace, run).exitCode, 5);
}

TEST_F(ExecuteCommandTest, NotWaitedReturnsAtOnce)
{
    // The second of sleep leaves time to see that the file is still absent right after
    // executeCommand returns.
    CommandRun run = shellRun(QStringLiteral("sleep 1; touch done.txt"));
    run.wait = false;
    const CommandOutcome outcome = executeCommand(kTrace, run);
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
    // Returned before the program ended, and the program still ran to its end.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("done.txt"))));
    EXPECT_TRUE(eventually([&] { return QFileInfo::exists(path(QStringLiteral("done.txt"))); }));
}

TEST_F(ExecuteCommandTest, TerminateEndsTheWaitAndStopsTheCommand)
{
    // The shell starts a child of its own: both must be stopped.
    const CommandRun run = shellRun(QStringLiteral("sleep 60 & echo $! > child.txt; echo $$ > pid.txt; wait"));
    const auto pidIn
        = [&](const char *name) { return test::readFile(path(QString::fromUtf8(name))).trimmed().toInt(); };
    int checks = 0;
    // The callback is polled during the wait; it returns true only once both pid files are
    // written, so both processes exist when the wait is ended and the command is stopped.
    const CommandOutcome outcome = executeCommand(kTrace, run, [&] {
        ++checks;
        return pidIn("pid.txt") > 0 && pidIn("child.txt") > 0;
    });
    EXPECT_TRUE(outcome.started);
    EXPECT_FALSE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
    // A stopped run reports not finished, keeps exit code 0, and explains itself in error.
    EXPECT_FALSE(outcome.error.isEmpty());
    EXPECT_GE(checks, 1);
    ASSERT_GT(pidIn("pid.txt"), 0);
    EXPECT_TRUE(eventually([&] { return processGone(pidIn("pid.txt")); }));
    EXPECT_TRUE(eventually([&] { return processGone(pidIn("child.txt")); }));
}

TEST_F(ExecuteCommandTest, NothingRunsWhenDisabledOrUnreadable)
{
    CaptureScope capture;
    CommandRun run = shellRun(QStringLiteral("touch ran.txt; exit 3"));
    // A disabled run starts nothing and writes no trace at all, not even the command line.
    run.enabled = false;
    EXPECT_EQ(executeCommand(kTrace, run).exitCode, 0);
    EXPECT_TRUE(capture.sink->lines().isEmpty());

    run.enabled = true;
    // The missing closing quote keeps the program from starting; the reason goes into error and is
    // traced as Exception Error.
    run.parameters = QStringLiteral("-c 'touch ran.txt");
    const CommandOutcome unclosed = executeCommand(kTrace, run);
    EXPECT_FALSE(unclosed.started);
    EXPECT_EQ(unclosed.exitCode, 0);
    EXPECT_TRUE(unclosed.error.contains(QStringLiteral("unclosed quote")));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("ran.txt"))));
    EXPECT_TRUE(capture.sink->lines().contains(
        QStringLiteral("Travesko version.dll: Rule 1 Step 7: Execute Command, Exception Error ") + unclosed.error));
}

TEST_F(ExecuteCommandTest, StartFailuresAreReported)
{
    CommandRun run;
    run.enabled = true;
    run.command = path(QStringLiteral("no-such-program"));
    // A missing program is reported the same way whether the run is waited for or not, with the
    // command path named in the error.
    for (const bool wait : { true, false }) {
        run.wait = wait;
        const CommandOutcome outcome = executeCommand(kTrace, run);
        EXPECT_FALSE(outcome.started) << wait;
        EXPECT_EQ(outcome.exitCode, 0) << wait;
        EXPECT_TRUE(outcome.error.contains(run.command)) << qPrintable(outcome.error);
    }

    run = shellRun(QStringLiteral("exit 0"));
    // A working folder that does not exist is also a start failure.
    run.currentDirectory = path(QStringLiteral("missing"));
    EXPECT_FALSE(executeCommand(kTrace, run).started);
}

TEST_F(ExecuteCommandTest, AProgramStartsInAGroupOfItsOwnWithDefaultSignals)
{
    // This program ignores both signals for its own writes; a command must
    // not inherit that (a pipeline in it would never see SIGPIPE).
    struct IgnoredHere {
        // Keeps the previous handlers and puts them back when the scope ends, so later tests see
        // this program's own settings.
        IgnoredHere()
            : pipe(std::signal(SIGPIPE, SIG_IGN))
            , size(std::signal(SIGXFSZ, SIG_IGN))
        {
        }
        ~IgnoredHere()
        {
            std::signal(SIGPIPE, pipe);
            std::signal(SIGXFSZ, size);
        }
        IgnoredHere(const IgnoredHere &) = delete;
        IgnoredHere &operator=(const IgnoredHere &) = delete;
        void (*pipe)(int);
        void (*size)(int);
    } ignored;
    for (const bool wait : { true, false }) {
        SCOPED_TRACE(wait);
        QFile::remove(path(QStringLiteral("status.txt")));
        // Written under a temporary name and then renamed, so status.txt only ever appears whole.
        CommandRun run = shellRun(QStringLiteral("cat /proc/$$/stat /proc/$$/status > s.tmp; mv s.tmp status.txt"));
        run.wait = wait;
        ASSERT_TRUE(executeCommand(kTrace, run).started);
        ASSERT_TRUE(eventually([&] { return QFileInfo::exists(path(QStringLiteral("status.txt"))); }));
        const QByteArray status = test::readFile(path(QStringLiteral("status.txt")));
        // The first line: pid (name) state ppid pgrp session ...
        const QByteArray stat = status.left(status.indexOf('\n'));
        // After the name, index 0 is the state, 1 the parent, 2 the process group and 3 the
        // session.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const qint64 pid = stat.left(stat.indexOf(' ')).toLongLong();
        ASSERT_GT(fields.size(), 3);
        EXPECT_EQ(fields.at(2).toLongLong(), pid); // leads its own process group
        // A command not waited for is detached from our session as well.
        EXPECT_EQ(fields.at(3).toLongLong() == pid, !wait);
        const qsizetype ignoredAt = status.indexOf("SigIgn:");
        ASSERT_GE(ignoredAt, 0);
        bool ok = false;
        // SigIgn is a hexadecimal mask in which bit n-1 stands for signal n.
        const qulonglong mask
            = status.mid(ignoredAt + 7, status.indexOf('\n', ignoredAt) - ignoredAt - 7).trimmed().toULongLong(&ok, 16);
        ASSERT_TRUE(ok);
        EXPECT_EQ(mask & (1ULL << (SIGPIPE - 1)), 0U);
        EXPECT_EQ(mask & (1ULL << (SIGXFSZ - 1)), 0U);
    }
}

TEST_F(ExecuteCommandTest, ACommandNotWaitedForLeavesNoZombie)
{
    CommandRun run = shellRun(QStringLiteral("echo $$ > p.tmp; mv p.tmp pid.txt"));
    run.wait = false;
    ASSERT_TRUE(executeCommand(kTrace, run).started);
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(path(QStringLiteral("pid.txt"))); }));
    const pid_t pid = test::readFile(path(QStringLiteral("pid.txt"))).trimmed().toInt();
    ASSERT_GT(pid, 0);
    // Ended and reaped: not even a zombie is left of it.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

// A file name that is not UTF-8 is bytes on disk; the command gets those bytes,
// not U+FFFD in their place.
TEST_F(ExecuteCommandTest, NamesThatAreNotUtf8ArriveAsTheirBytes)
{
    // Bytes that are not valid UTF-8, in both the file name and the folder name.
    const QByteArray name = QByteArrayLiteral("caf\xe9 \xff.txt");
    const QByteArray folder = compat::pathToBytes(dir.path()) + QByteArrayLiteral("/in\xe9/");
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    CommandRun run;
    run.enabled = true;
    run.wait = true;
    run.currentDirectory = compat::pathFromBytes(folder);
    run.command = QStringLiteral("sh");
    // The working folder, then each argument, as raw bytes one per line.
    run.parameters = QStringLiteral("-c 'pwd > \"$0\"; for a in \"$@\"; do printf \"%s\\n\" \"$a\"; done >> \"$0\"' ")
        + dir.path() + QStringLiteral("/args.bin %FN %ID%FN %FW");
    run.fileName = compat::pathFromBytes(name);
    run.inputDirectory = compat::pathFromBytes(folder);
    const CommandOutcome outcome = executeCommand(kTrace, run);
    ASSERT_EQ(outcome.exitCode, 0) << qPrintable(outcome.error);
    // pwd prints the folder without its trailing slash.
    const QByteArray bare = folder.chopped(1);
    EXPECT_EQ(test::readFile(path(QStringLiteral("args.bin"))),
        bare + '\n' + name + '\n' + folder + name + '\n' + QByteArrayLiteral("caf\xe9 \xff") + '\n');
}

// Commands not waited for are reaped by one thread for all of them, not by a
// thread each for as long as they run.
TEST_F(ExecuteCommandTest, ManyCommandsNotWaitedForShareOneReaper)
{
    // One entry of /proc/self/task per thread of this process.
    const auto threads
        = [] { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
    const qsizetype before = threads();
    constexpr int kCommands = 300;
    std::vector<pid_t> pids;
    for (int i = 0; i < kCommands; ++i) {
        // exec makes the sleeping program take over the shell's process, so the pid written is the
        // one killed below.
        CommandRun run = shellRun(QStringLiteral("echo $$ > p%1.tmp; mv p%1.tmp p%1.txt; exec sleep 120").arg(i));
        run.wait = false;
        ASSERT_TRUE(executeCommand(kTrace, run).started) << i;
    }
    for (int i = 0; i < kCommands; ++i) {
        const QString file = path(QStringLiteral("p%1.txt").arg(i));
        ASSERT_TRUE(eventually([&] { return QFileInfo::exists(file); })) << i;
        pids.push_back(test::readFile(file).trimmed().toInt());
        ASSERT_GT(pids.back(), 0);
    }
    // All still run; at most the one reaper was added (under ThreadSanitizer
    // also the sanitizer's own background thread, which it starts at the
    // first child process).
#ifdef TRAVESKO_TSAN
    constexpr qsizetype kSanitizerThreads = 1;
#else
    constexpr qsizetype kSanitizerThreads = 0;
#endif
    // 300 commands still running may have added at most the one reaper thread.
    EXPECT_LE(threads(), before + 1 + kSanitizerThreads);
    // Each command is killed so that it ends, and the shared reaper must then collect every one of
    // them.
    for (const pid_t pid : pids)
        ::kill(pid, SIGKILL);
    // Each one is reaped once it has ended: not even a zombie is left.
    for (const pid_t pid : pids)
        EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; })) << pid;
}
