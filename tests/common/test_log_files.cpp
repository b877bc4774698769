// Log-file set-up and closing, the log-name claim list, run-time log files and
// the default HTML parts of the run-time log page.

#include "common/logs/html_defaults.h"
#include "common/logs/log_files.h"
#include "common/logs/runtime_log.h"

#include "tests/support/test_paths.h"

#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace travesko;

namespace {

using LogCaptureScope = travesko::test::TraceCapture;

// The callers rely on every line, the last one included, ending in a line break. For "a\nb\n" the
// split gives "a", "b" and "", and the empty last item is removed.
QStringList linesOf(const QString &path)
{
    QStringList lines = QString::fromUtf8(test::readFile(path)).split(QLatin1Char('\n'));
    lines.removeLast(); // after the final line end
    return lines;
}

// The fixture gives each test its own temporary folder, which QTemporaryDir removes when the
// fixture is destroyed. path() only resolves a relative name inside that folder and creates
// nothing.
struct TempDir : ::testing::Test {
    QTemporaryDir dir;
    // Set-up stops the test when the temporary folder could not be made, so no case runs against
    // an unusable path.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char *relative) const { return dir.filePath(QString::fromUtf8(relative)); }
};

using InitLogFileTest = TempDir;
using RunTimeLogTest = TempDir;

} // namespace

// splitLogTags drops items that are empty or blank-only but keeps the surrounding blanks of the
// items it keeps. So " x " stays " x ", and a trailing ";" adds nothing.
TEST(SplitLogTags, SkipsBlankItemsAndKeepsTheOthersUnchanged)
{
    struct Case {
        const char *tags;
        QStringList lines;
    } cases[] = {
        { ";a; ;b", { QStringLiteral("a"), QStringLiteral("b") } },
        { " x ;;y;", { QStringLiteral(" x "), QStringLiteral("y") } },
        { "", {} },
        { ";;\t;", {} },
    };
    for (const auto &c : cases)
        EXPECT_EQ(splitLogTags(QString::fromUtf8(c.tags)), c.lines) << c.tags;
}

namespace {

// One generation of 1 MB, the folder created: what most cases here use.
LogFileOptions optionsFor(const QString &file)
{
    LogFileOptions options;
    // The folder is created by default here, and the tests that need a missing folder turn this
    // off afterwards.
    options.createFolder = true;
    options.fileName = file;
    options.generations = 1;
    // The limit counts binary megabytes: a limit of 2 shows up as a maxFileSize of 2 * 1048576 in
    // the missing-folder test.
    options.sizeLimitMb = 1;
    return options;
}

// The options as the closing of a writer gives them.
LogFileOptions closing(const QString &file, const QString &stopTags)
{
    // Closing starts from the same file, generation and size settings, so it addresses the writer
    // opened with optionsFor. It is enable set to false, together with the stop tags, that makes
    // initLogFile write the tags and release the writer.
    LogFileOptions options = optionsFor(file);
    options.enable = false;
    options.stopTags = stopTags;
    return options;
}

} // namespace

TEST_F(InitLogFileTest, MissingFolderLeavesTheWriterConfiguredButUnstarted)
{
    // The "missing" folder is never created, so with createFolder off the start has to fail.
    const QString file = path("missing/rule.log");
    std::unique_ptr<LogWriter> writer;
    LogFileOptions options = optionsFor(file);
    options.startTags = QStringLiteral("start");
    options.createFolder = false;
    options.generations = 3;
    options.sizeLimitMb = 2;
    // initLogFile reports the failure through Status, whose message names the missing folder. Even
    // so, it has already made and configured the writer, so the file name and size limit are set
    // when the caller sees the error.
    const Status status = initLogFile(writer, options);
    EXPECT_FALSE(status);
    EXPECT_TRUE(status.error().message.contains(path("missing")));
    ASSERT_TRUE(writer);
    EXPECT_FALSE(writer->isStarted());
    EXPECT_EQ(writer->fileName(), file);
    EXPECT_EQ(writer->maxFileSize(), 2 * 1048576);
    // Neither the failed start nor the writer set-up creates the folder as a side effect.
    EXPECT_FALSE(QFileInfo::exists(path("missing")));

    // Start off: configured only, whatever the folder.
    std::unique_ptr<LogWriter> idle;
    // With start off, initLogFile answers success although the folder is missing. It only
    // configures the writer and writes neither the file nor the start tags.
    LogFileOptions idleOptions = optionsFor(file);
    idleOptions.start = false;
    idleOptions.startTags = QStringLiteral("start");
    EXPECT_TRUE(initLogFile(idle, idleOptions));
    ASSERT_TRUE(idle);
    EXPECT_FALSE(idle->isStarted());
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
}

TEST_F(InitLogFileTest, StartAndStopTagsFrameTheLog)
{
    // Three folder levels, none of which exist, show createFolder making the whole chain.
    const QString file = path("a/b/c/rule.log");
    // A writer made by the caller (here with a fixed clock) is configured, not replaced.
    auto writer = std::make_unique<LogWriter>([] { return QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)); });
    // The raw pointer is kept to prove that initLogFile configures the writer it is given rather
    // than making a new one.
    LogWriter *const made = writer.get();
    LogFileOptions options = optionsFor(file);
    options.stopTags = QStringLiteral("stop 1;;stop 2;");
    // Start tags go through splitLogTags, so the blank items vanish. {date} takes the date from
    // the writer's clock, which the fixed clock makes 2024-01-02.
    options.startTags = QStringLiteral(";a; ;b;{date} c");
    ASSERT_TRUE(initLogFile(writer, options));
    ASSERT_EQ(writer.get(), made);
    EXPECT_TRUE(writer->isStarted());
    // The "{now} " prefix expands with the fixed clock to date, time and milliseconds, giving
    // "2024-01-02 03:04:05.000 " before the text.
    writer->add(QStringLiteral("{now} "), QStringLiteral("Rule 1 Step 0: Start Source Thread"));

    // Closing writes the stop tags after the logged line, again without the blank item, and then
    // resets the unique_ptr.
    ASSERT_TRUE(initLogFile(writer, closing(file, QStringLiteral("stop 1;;stop 2;"))));
    EXPECT_FALSE(writer);
    // The six lines show the order: start tags, then logged lines, then stop tags.
    EXPECT_EQ(linesOf(file),
        (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("2024-01-02 c"),
            QStringLiteral("2024-01-02 03:04:05.000 Rule 1 Step 0: Start Source Thread"), QStringLiteral("stop 1"),
            QStringLiteral("stop 2") }));

    // Closing when there is no writer does nothing.
    EXPECT_TRUE(initLogFile(writer, closing(file, QStringLiteral("stop"))));
    EXPECT_FALSE(writer);
    // The close without a writer appended no "stop" line, so the file still holds six lines.
    EXPECT_EQ(linesOf(file).size(), 6);
}

// Each claim is an "id;name" entry, and names compare without case. A name that is free, or held
// by the same rule, answers false and appends "id;name". A name held by another rule answers true
// and adds nothing.
TEST(LogNameExist, Table)
{
    struct Step {
        int ruleId;
        const char *name;
        bool exists;
    };
    struct Case {
        QStringList start;
        std::vector<Step> steps;
        QStringList end;
    } cases[] = {
        // Rule 3 may claim its own name again (another case): a second entry; rule 4 may not.
        { { QStringLiteral("3;c:\\x.log") }, { { 3, "C:\\X.LOG", false }, { 4, "c:\\x.log", true } },
            { QStringLiteral("3;c:\\x.log"), QStringLiteral("3;C:\\X.LOG") } },
        // A non-numeric id counts as 0.
        { { QStringLiteral("x;/logs/a.log") }, { { 0, "/logs/a.log", false }, { 5, "/logs/A.log", true } },
            { QStringLiteral("x;/logs/a.log"), QStringLiteral("0;/logs/a.log") } },
        // No ";": no id, all name.
        { { QStringLiteral("/logs/b.log") }, { { 1, "/LOGS/b.log", true } }, { QStringLiteral("/logs/b.log") } },
        // Only the first ";" splits.
        { { QStringLiteral("2;/logs/c;d.log") }, { { 1, "/logs/c;d.log", true } },
            { QStringLiteral("2;/logs/c;d.log") } },
        { {}, { { 7, "/logs/r7.log", false }, { 8, "/logs/r7.log", true } }, { QStringLiteral("7;/logs/r7.log") } },
    };
    // Each case starts from a fresh claim list, preloaded with its start entries.
    for (auto &c : cases) {
        LogNameClaims claims;
        for (const QString &entry : c.start)
            claims.add(entry);
        for (const Step &s : c.steps)
            EXPECT_EQ(logNameExist(Trace {}, s.ruleId, claims, QString::fromUtf8(s.name)), s.exists)
                << s.ruleId << " " << s.name;
        // The snapshot lists the entries in insertion order, which shows which calls appended.
        EXPECT_EQ(claims.snapshot(), c.end);
    }
}

// The index must answer as a scan of the entries would, also for names that
// differ only in case beyond ASCII, after Clear, and for rules holding
// several entries of one name.
TEST(LogNameExist, IndexAnswersLikeAScan)
{
    LogNameClaims claims;
    EXPECT_FALSE(logNameExist(Trace {}, 1, claims, QStringLiteral("/logs/Grüße.log")));
    // "ß" folds to itself rather than to "ss", so "GRÜSSE" is a different name and rule 2 may
    // claim it.
    EXPECT_FALSE(logNameExist(Trace {}, 2, claims, QStringLiteral("/LOGS/GRÜSSE.log"))); // "ß" folds to itself
    // "GRÜßE.LOG" folds to the same name as rule 1's, so rule 3 is refused.
    EXPECT_TRUE(logNameExist(Trace {}, 3, claims, QStringLiteral("/LOGS/GRÜßE.LOG")));
    // Rule 1 may claim its own name again in other case, which appends a second entry for rule 1.
    EXPECT_FALSE(logNameExist(Trace {}, 1, claims, QStringLiteral("/logs/grüße.LOG")));
    // Rule 1 holds two entries of the name: still one holder, still refused to others.
    EXPECT_TRUE(logNameExist(Trace {}, 4, claims, QStringLiteral("/logs/grüße.log")));
    // The three entries are rule 1 twice and rule 2 once; refused calls add none.
    EXPECT_EQ(claims.Count(), 3);
    claims.clear();
    EXPECT_EQ(claims.Count(), 0);
    // After clear, rule 4 can claim the name rule 1 held, so the lookup is emptied along with the
    // entries.
    EXPECT_FALSE(logNameExist(Trace {}, 4, claims, QStringLiteral("/logs/grüße.log")));

    // Many rules, each its own name, then each name tried by the next rule.
    LogNameClaims many;
    constexpr int kRules = 20000;
    for (int id = 1; id <= kRules; ++id)
        ASSERT_FALSE(logNameExist(Trace {}, id, many, QStringLiteral("/logs/Rule%1.log").arg(id)));
    // Every 997th rule's name, in other case, is tried by the next rule id (1, 998, 1995 and so
    // on), and each must be refused.
    for (int id = 1; id <= kRules; id += 997)
        EXPECT_TRUE(logNameExist(Trace {}, id + 1, many, QStringLiteral("/LOGS/rule%1.LOG").arg(id)));
    // Refused calls add nothing, so the count stays at one entry per rule.
    EXPECT_EQ(many.Count(), kRules);
}

TEST(LogNameExist, TraceTexts)
{
    // Trace output is captured for the scope, so that the lines logNameExist writes can be
    // compared.
    LogCaptureScope capture;
    LogNameClaims list;
    list.add(QStringLiteral("3;/l/x.log"));
    EXPECT_TRUE(logNameExist(Trace { QStringLiteral("R4 "), true }, 4, list, QStringLiteral("/l/X.log")));
    const QString p = QString::fromUtf16(kDebugTracePrefix) + QStringLiteral("R4 LogNameExist, ");
    // Each line is the debug prefix, the trace prefix "R4 " and "LogNameExist, ". The lines show
    // the checked name, each entry with its index, the name taken from that entry, and then the
    // verdict.
    EXPECT_EQ(capture.lines(),
        (QStringList { p + QStringLiteral("LogName to check /l/X.log"), p + QStringLiteral("check entry 0 3;/l/x.log"),
            p + QStringLiteral("check LogName with /l/x.log"), p + QStringLiteral("LogName already exists") }));
    // Emptying the sink leaves lines() with only the second call's trace.
    capture.sink->clear();
    EXPECT_FALSE(logNameExist(Trace { QStringLiteral("R4 "), true }, 4, list, QStringLiteral("/l/y.log")));
    // A free name ends its trace with "append" and the name.
    EXPECT_EQ(capture.lines().last(), p + QStringLiteral("append /l/y.log"));
}

TEST_F(RunTimeLogTest, SaveLoadDeleteRoundTrip)
{
    LogCaptureScope capture;
    const Trace trace { QStringLiteral("TerminateVidaDi2Threads "), true };
    // runTimeLogFolder adds the separator itself, so the folder comes out the same with or without
    // a trailing "/".
    const QString settings = dir.path(); // no trailing "/": the folder adds one
    const QString file = dir.path() + QStringLiteral("/RTLog/Travesko.RT7.log");
    EXPECT_EQ(runTimeLogFolder(settings), runTimeLogFolder(settings + QLatin1Char('/')));
    // The file is the base name, ".RT", the rule number and ".log", inside the RTLog folder.
    EXPECT_EQ(runTimeLogFolder(settings) + runTimeLogFileName(QStringLiteral("Travesko"), 7), file);

    ThreadStringList list;
    list.addStrings({ QStringLiteral("5.3.2024 14:07:09 Grüße ☃"), QStringLiteral("5.3.2024 14:07:08 first") });
    // The save writes a UTF-8 byte order mark, then each entry in list order, each ending in CRLF.
    ASSERT_TRUE(saveRunTimeLog(trace, 7, list, settings, QStringLiteral("Travesko")));
    EXPECT_EQ(test::readFile(file),
        QByteArray("\xEF\xBB\xBF"
                   "5.3.2024 14:07:09 Gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x98\x83\r\n"
                   "5.3.2024 14:07:08 first\r\n"));
    // A successful save traces the full file path after "SaveRunTimeLog ".
    EXPECT_EQ(capture.lines().last(),
        QString::fromUtf16(kDebugTracePrefix) + QStringLiteral("TerminateVidaDi2Threads SaveRunTimeLog ") + file);

    // An empty list keeps the older file; the next load brings its lines back.
    ThreadStringList empty;
    // Saving an empty list succeeds without rewriting or deleting the file, so the two earlier
    // lines remain.
    EXPECT_TRUE(saveRunTimeLog(trace, 7, empty, settings, QStringLiteral("Travesko")));
    ThreadStringList loaded;
    loaded.add(QStringLiteral("replaced"));
    // A load replaces the list's content: "replaced" is gone, and the lines come back in file
    // order, equal to what was saved.
    ASSERT_TRUE(loadRunTimeLog(trace, 7, loaded, settings, QStringLiteral("Travesko")));
    EXPECT_EQ(loaded.snapshot(), list.snapshot());

    // Delete answers true only when it removed the file, so a second delete answers false.
    EXPECT_TRUE(delRunTimeLog(trace, 7, settings, QStringLiteral("Travesko")));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(delRunTimeLog(trace, 7, settings, QStringLiteral("Travesko")));
    EXPECT_FALSE(loadRunTimeLog(trace, 7, loaded, settings, QStringLiteral("Travesko")));
    // The failed load left the two lines of the earlier load in place.
    EXPECT_EQ(loaded.Count(), 2); // untouched by the failed load
}

TEST_F(RunTimeLogTest, LoadAcceptsEitherLineEndWithOrWithoutMark)
{
    struct Case {
        QByteArray bytes;
        QStringList lines;
    } cases[] = {
        { QByteArray("new\r\nold\r\n"), { QStringLiteral("new"), QStringLiteral("old") } },
        { QByteArray("\xEF\xBB\xBFnew\nold"), { QStringLiteral("new"), QStringLiteral("old") } },
        { QByteArray("\xC3\xA9t\xC3\xA9\r\n"), { QStringLiteral("été") } },
    };
    for (const auto &c : cases) {
        // Each case overwrites the same file, for rule 2 of base "Mover", under the folder passed
        // as the settings path.
        test::writeFile(path("RTLog/Mover.RT2.log"), c.bytes);
        ThreadStringList list;
        ASSERT_TRUE(loadRunTimeLog(Trace {}, 2, list, dir.path(), QStringLiteral("Mover")));
        EXPECT_EQ(list.snapshot(), c.lines);
    }
}

TEST_F(RunTimeLogTest, FailuresAnswerFalseAndTraceTheReason)
{
    LogCaptureScope capture;
    // With an empty trace prefix, the function name follows the debug prefix directly.
    const Trace trace { QString(), true };
    ThreadStringList list;
    list.add(QStringLiteral("line"));

    // A file named RTLog stands where the folder should be.
    test::writeFile(path("blocked/RTLog"), "x");
    // The plain file "blocked/RTLog" keeps the RTLog folder from being made, so the save fails
    // before any log file is opened.
    EXPECT_FALSE(saveRunTimeLog(trace, 1, list, path("blocked"), QStringLiteral("Travesko")));
    // The failure trace carries " , exception error: " followed by the reason.
    EXPECT_TRUE(capture.lines().last().contains(QStringLiteral(" , exception error: ")));

    // A folder where the file should be: it "exists" but cannot be read or saved.
    ASSERT_TRUE(QDir().mkpath(path("odd/RTLog/Travesko.RT1.log")));
    // mkpath made a folder bearing the log file's name, so the path exists but cannot be opened as
    // a file.
    EXPECT_FALSE(saveRunTimeLog(trace, 1, list, path("odd"), QStringLiteral("Travesko")));
    EXPECT_TRUE(
        capture.lines().last().startsWith(QString::fromUtf16(kDebugTracePrefix) + QStringLiteral("SaveRunTimeLog ")));
    EXPECT_TRUE(capture.lines().last().contains(QStringLiteral(" , exception error: ")));
    EXPECT_FALSE(loadRunTimeLog(trace, 1, list, path("odd"), QStringLiteral("Travesko")));
    EXPECT_TRUE(capture.lines().last().contains(QStringLiteral("LoadRunTimeLog ")));
    // Neither failure touched the list, which still holds only "line".
    EXPECT_EQ(list.snapshot(), QStringList { QStringLiteral("line") });
}

TEST(HtmlDefaults, Parts)
{
    ThreadStringList head;
    head.add(QStringLiteral("stale"));
    // setDefaultHtmlHead replaces the list's content: "stale" is gone, and exactly 13 lines
    // follow.
    setDefaultHtmlHead(head);
    ASSERT_EQ(head.Count(), 13);
    EXPECT_EQ(head.getStringAt(0), QStringLiteral("<HEAD>"));
    EXPECT_EQ(head.getStringAt(2), QStringLiteral("<STYLE type=\"text/css\">"));
    EXPECT_EQ(head.getStringAt(5),
        QStringLiteral("body,td  { font-family: tahoma, helvetica; font-size: 11px; color: #dcdcdc; }"));
    EXPECT_EQ(head.getStringAt(12), QStringLiteral("</HEAD>"));

    ThreadStringList bottom;
    bottom.addStrings({ QStringLiteral("a"), QStringLiteral("b") });
    // The bottom part replaces "a" and "b" with a single rule line.
    setDefaultHtmlBodyBot(bottom);
    EXPECT_EQ(bottom.snapshot(), QStringList { QStringLiteral("<hr />") });

    // The two-coloured banner is expected for the base names of the last three cases, one of them
    // in any case. The other names show the whole base name in the first colour.
    const QString banner
        = QStringLiteral("<font size=\"5\"><font color=\"#FF8000\">TRAV</font><font color=\"#dcdcdc\">ESKO</font>");
    struct Case {
        const char *exe;
        const char *base;
        QString first;
    } cases[] = {
        { "Mover.exe", "Mover", QStringLiteral("<font size=\"5\"><font color=\"#FF8000\">Mover</font>") },
        { "/opt/bin/Mover", "Mover", QStringLiteral("<font size=\"5\"><font color=\"#FF8000\">Mover</font>") },
        { "TraveskoRC", "TraveskoRC", QStringLiteral("<font size=\"5\"><font color=\"#FF8000\">TraveskoRC</font>") },
        { "/usr/bin/Travesko", "Travesko", banner },
        { "TRAVESKOSRV.EXE", "TRAVESKOSRV", banner },
        { "traveskosrv", "traveskosrv", banner },
    };
    // Each case starts with a stale line to show the list is replaced by three lines. The first
    // depends on the name, followed by the fixed "RunTime Log" line and a break.
    for (const auto &c : cases) {
        ThreadStringList top;
        top.add(QStringLiteral("stale"));
        setDefaultHtmlBodyTop(top, QString::fromUtf8(c.exe), QString::fromUtf8(c.base));
        EXPECT_EQ(top.snapshot(),
            (QStringList { c.first, QStringLiteral("<font color=\"#dcdcdc\"> RunTime Log </font></font>"),
                QStringLiteral("<br />") }))
            << c.exe;
    }
}
