// The rule's logging routine: the filter test, levels and filters deciding
// between the log file, the run-time log and the remote-control queue, the
// file line's form, control characters, the caps on the run-time log and the
// queue (also with many threads logging at once), the remote-control messages
// and the value list.

#include "engine/reporting/rule_logging.h"
#include "platform/compat/path_bytes.h"
#include "tests/support/print_qstring.h"

#include "engine/rule/rule_snapshot.h"
#include "tests/engine/rule_test_support.h"

#include <QFile>

#include <thread>
#include <vector>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

// What one rule logged, read after the rule is gone (its writer flushed).
struct Logged {
    QStringList file; // lines of the log file
    QStringList logList;
    // Snapshot of the remote-control queue, oldest message first, one complete message per entry.
    QStringList tbl;
};

struct LogCase {
    std::vector<RuleKey> keys;
    // Copied into the global TcpSrv.Enable; with it false the queue gets nothing, neither from
    // logged lines nor from queueMessage.
    bool serverOn = true;
};

// Loads one rule from the case's keys plus four fixed Common keys, hands it to act, then returns
// what reached the run-time log, the queue and the log file. Each call gets its own RuleHost, so
// no case sees another case's lines.
Logged runRule(const LogCase &setup, const std::function<void(Rule &)> &act)
{
    RuleHost host;
    host.globals.update([&](GlobalValues &v) { v.TcpSrv.Enable = setup.serverOn; });
    const QString logName = host.dir() + QStringLiteral("rule.log");
    // The case's keys first: of two equal keys the first counts.
    std::vector<RuleKey> keys = setup.keys;
    // The fixed keys give the rule the number 12 and the name "Rule A", which the value list and
    // every file line show. They are appended after the case's keys, so a case setting Logging=0
    // is read before this Logging=1 and wins.
    keys.insert(keys.end(),
        {
            { "Common", "RegExFileId", QStringLiteral("12") },
            { "Common", "DisplayName", QStringLiteral("Rule A") },
            { "Common", "Logging", QStringLiteral("1") },
            { "Common", "LogName", logName },
        });
    Logged logged;
    {
        auto rule = host.load(keys);
        act(*rule);
        logged.logList = rule->log().runTimeLog().snapshot();
        logged.tbl = rule->log().remoteQueue().snapshot();
    }
    QFile file(logName);
    // A log file that was never created leaves file empty. The cases that expect nothing in the
    // file rely on this rather than on an empty file.
    if (file.open(QIODevice::ReadOnly))
        logged.file = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return logged;
}

bool anyContains(const QStringList &lines, const QString &part)
{
    // Plain substring search, so a marker is found wherever the prefix and the rule name place it
    // within the line.
    for (const QString &line : lines)
        if (line.contains(part))
            return true;
    return false;
}

} // namespace

TEST(LogFilter, MatchesTable)
{
    struct Case {
        const char *filter;
        const char *text;
        bool matches;
    };
    // A filter is a row of pieces, each ended by ";". It matches when any non-blank piece occurs
    // in the lower-cased text, or when there is no piece to test. Example: "error;warn;" against "
    // WARNING: low disk" lowers the text to " warning: low disk", which contains "warn", so the
    // result is true.
    const Case cases[] = {
        { "", "anything", true },
        { "error;", " An ERROR occurred", true }, // the text is lower-cased, the filter is already
        { "error;", " all fine", false },
        { ";", " all fine", true }, // no piece to test
        { " ;", " all fine", true }, // a blank piece is not tested
        { "error;warn;", " WARNING: low disk", true },
        { "error;warn;", " done", false },
        { "error;tail", " tail", false }, // text after the last ";" is ignored
        { "tail", " tail", true }, // ... so without any ";" nothing is tested
        { " err;", " an err", true }, // pieces are searched untrimmed
        { " err;", " xerr", false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(matchesLogFilter(QString::fromUtf8(c.filter), QString::fromUtf8(c.text)), c.matches)
            << '"' << c.filter << "\" on \"" << c.text << '"';
}

TEST(LogFilter, ControlCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(sanitizeLogText(QStringLiteral("a\r\nb\tc\x7f"
                                             "d")),
        QStringLiteral("a??b?c?d"));
    // Letters outside ASCII and "~", the last printable ASCII character, pass through unchanged.
    EXPECT_EQ(sanitizeLogText(QString::fromUtf8("Grüße ~ ok")), QString::fromUtf8("Grüße ~ ok"));
    // NUL is a control character too, and it is replaced rather than ending the text.
    EXPECT_EQ(sanitizeLogText(QString(QChar(0))), QStringLiteral("?"));
    // A name read from bytes that are not UTF-8 shows those bytes.
    EXPECT_EQ(sanitizeLogText(travesko::compat::pathFromBytes("caf\xe9\n.txt")), QStringLiteral("caf\\xE9?.txt"));
}

TEST(RuleLogging, LevelsAndFiltersRouteEachLine)
{
    struct Case {
        const char *name;
        LogCase setup;
        int level;
        QString text;
        bool toFile, toLogList, toQueue;
    };
    const auto key = [](const char *k, const char *v) { return RuleKey { "Common", k, QString::fromUtf8(v) }; };
    // Read across the table: LogLevel decides for all three targets, LogFilter only for the file,
    // RTLogFilter for the run-time log and the queue together, the server switch only for the
    // queue, and Logging only for the file.
    const Case cases[] = {
        { "level within LogLevel", { { key("LogLevel", "1") } }, 1, QStringLiteral(" marker"), true, true, true },
        { "level above LogLevel", { { key("LogLevel", "1") } }, 2, QStringLiteral(" marker"), false, false, false },
        { "LogLevel 0 takes level 0", { { key("LogLevel", "0") } }, 0, QStringLiteral(" marker"), true, true, true },
        { "LogLevel 0 drops level 1", { { key("LogLevel", "0") } }, 1, QStringLiteral(" marker"), false, false, false },
        { "LogFilter matches in capitals", { { key("LogFilter", "error;") } }, 1, QStringLiteral(" marker ERROR"), true,
            true, true },
        { "LogFilter does not match", { { key("LogFilter", "error;") } }, 1, QStringLiteral(" marker"), false, true,
            true },
        { "RTLogFilter does not match: file only", { { key("RTLogFilter", "error;") } }, 1, QStringLiteral(" marker"),
            true, false, false },
        { "server off: no message", { { key("LogLevel", "1") }, false }, 1, QStringLiteral(" marker"), true, true,
            false },
        { "logging off", { { key("Logging", "0") } }, 1, QStringLiteral(" marker"), false, true, true },
        { "blank text", { { key("LogLevel", "10") } }, 1, QStringLiteral(" \t "), false, false, false },
    };
    for (const Case &c : cases) {
        // The level is cast from a plain int so that level 0 can appear in the table next to the
        // named levels.
        const Logged logged
            = runRule(c.setup, [&](Rule &rule) { rule.log().line(static_cast<LineLevel>(c.level), c.text); });
        // For blank text the only trace a line could leave is the "?" that sanitizing makes of its
        // tab, so "?" is searched instead of "marker".
        const QString marker = c.text.trimmed().isEmpty() ? QStringLiteral("?") : QStringLiteral("marker");
        EXPECT_EQ(anyContains(logged.file, marker), c.toFile) << c.name;
        EXPECT_EQ(anyContains(logged.logList, marker), c.toLogList) << c.name;
        EXPECT_EQ(anyContains(logged.tbl, marker), c.toQueue) << c.name;
    }
}

TEST(RuleLogging, FileLineIsPrefixNameAndTextWithTagsOnlyInThePrefix)
{
    // The prefix holds two tags and the text holds two more. This shows that tags are expanded in
    // the prefix and left literal in the text.
    const Logged logged = runRule({ { { "Common", "LogPrefixTag", QStringLiteral("[{app_name}|{date}]") } } },
        [](Rule &rule) { rule.log().line(LineLevel::Result, QStringLiteral(" Copied {now} and {date}.txt")); });
    ASSERT_EQ(logged.file.size(), 1);
    const QString line = logged.file[0];
    // A line still starting with "[{" would mean the prefix's tags went unexpanded.
    EXPECT_FALSE(line.startsWith(QStringLiteral("[{"))) << line.toStdString(); // the prefix was expanded
    // Shows the layout of a file line: the expanded prefix, one blank, the display name, then the
    // text exactly as given, including its own leading blank.
    EXPECT_TRUE(line.endsWith(QStringLiteral("] Rule A Copied {now} and {date}.txt"))) << line.toStdString();
}

TEST(RuleLogging, ControlCharactersNeverForgeLinesOrMessages)
{
    // A forged queue header placed after CR LF, plus a stray LF and a trailing tab, tries to start
    // new lines in every target.
    const QString forged = QStringLiteral(" Copied evil\r\nQMSG0004000C0008forged\n.txt\t");
    const Logged logged = runRule({}, [&](Rule &rule) {
        rule.log().line(LineLevel::Result, forged);
        rule.log().queueMessage(kQmsgRuleStatus, QStringLiteral("status\r\nQMSG0005"));
    });
    ASSERT_EQ(logged.file.size(), 1);
    // Every control character becomes one "?", so the would-be header stays inside the single file
    // line, and the file holds exactly one line.
    EXPECT_TRUE(logged.file[0].endsWith(QStringLiteral("Rule A Copied evil??QMSG0004000C0008forged?.txt")))
        << logged.file[0].toStdString();
    ASSERT_EQ(logged.logList.size(), 1);
    // The run-time log entry is sanitized the same way but carries no display name.
    EXPECT_TRUE(logged.logList[0].endsWith(QStringLiteral(" Copied evil??QMSG0004000C0008forged?.txt")));
    // Two messages: one queued for the logged line, one from the explicit queueMessage call.
    ASSERT_EQ(logged.tbl.size(), 2);
    for (const QString &message : logged.tbl) {
        EXPECT_TRUE(message.startsWith(QStringLiteral("QMSG"))) << message.toStdString();
        // No character below 0x20 means no line break can split a message into two.
        for (const QChar c : message)
            EXPECT_GE(c.unicode(), 0x20) << message.toStdString();
    }
}

TEST(RuleLogging, RemoteControlMessages)
{
    struct Case {
        int type;
        QString data;
        bool serverOn;
        QStringList queued;
    };
    // After the header each payload is "1;<length>;<text>;", and the header's last four hex digits
    // count the payload's characters. For example "1;3;abc;" has 8 characters, giving 0008, and
    // "1;8;Rule A;3;" has 13, giving 000D. Blanks around the text are trimmed first.
    const Case cases[] = {
        { 4, QStringLiteral("  abc "), true,
            { QStringLiteral("QMSG00040") + QStringLiteral("00C0008") + QStringLiteral("1;3;abc;") } },
        { 5, QStringLiteral("Rule A;3"), true,
            { QStringLiteral("QMSG00050") + QStringLiteral("00C000D1;8;Rule A;3;") } },
        { 4, QString(), true, { QStringLiteral("QMSG0004000C0000") } },
        // A line break inside a text is a blank on the wire, never a second line.
        { 4, QStringLiteral("a\r\nb\n"), true, { QStringLiteral("QMSG00040") + QStringLiteral("00C00091;4;a  b;") } },
        // A text too long for one message is cut to fit the header's length field.
        { 4, QString(70000, u'x'), true, { QStringLiteral("QMSG0004000CFFFF1;65526;") + QString(65526, u'x') + u';' } },
        { 3, QStringLiteral("abc"), true, {} },
        { 4, QStringLiteral("abc"), false, {} },
    };
    for (const Case &c : cases) {
        // The LogCase carries no extra keys, only the server switch.
        const Logged logged = runRule({ {}, c.serverOn }, [&](Rule &rule) { rule.log().queueMessage(c.type, c.data); });
        // An empty queued list means the message was dropped entirely: type 3 in one case, the
        // server switched off in the other.
        EXPECT_EQ(logged.tbl, c.queued) << c.type << ' ' << c.data.toStdString();
    }
}

TEST(RuleLogging, RunTimeLogAndQueueKeepTheNewestLines)
{
    const Logged logged = runRule({ { { "Common", "LogMaxCnt", QStringLiteral("100") } } }, [](Rule &rule) {
        for (int i = 1; i <= 101; ++i)
            rule.log().line(LineLevel::Result, QStringLiteral(" line %1.").arg(i));
    });
    ASSERT_EQ(logged.logList.size(), 100);
    EXPECT_TRUE(logged.logList.first().endsWith(QStringLiteral(" line 101."))); // newest first
    EXPECT_TRUE(logged.logList.last().endsWith(QStringLiteral(" line 2.")));
    ASSERT_EQ(logged.tbl.size(), 100);
    // Queue entries end with the payload's closing ";", so the match includes it.
    EXPECT_TRUE(logged.tbl.first().endsWith(QStringLiteral("line 2.;"))); // oldest first
    EXPECT_TRUE(logged.tbl.last().endsWith(QStringLiteral("line 101.;")));
    // The file has no cap and keeps all 101 lines.
    EXPECT_EQ(logged.file.size(), 101);
}

TEST(RuleLogging, NoRunTimeLinesWithLogMaxCntZero)
{
    // LogMaxCnt 0 turns off both the run-time log and the queue, while the file still gets every
    // line.
    const Logged logged = runRule({ { { "Common", "LogMaxCnt", QStringLiteral("0") } } }, [](Rule &rule) {
        rule.log().line(LineLevel::Result, QStringLiteral(" one"));
        rule.log().line(LineLevel::Result, QStringLiteral(" two"));
    });
    EXPECT_TRUE(logged.logList.isEmpty());
    EXPECT_TRUE(logged.tbl.isEmpty());
    EXPECT_EQ(logged.file.size(), 2);
}

TEST(RuleLogging, CapsHoldWithManyThreadsLogging)
{
    constexpr int kCap = 10;
    // Counts every moment the watcher saw either list above the cap. The count must stay zero, so
    // an over-cap count must never be visible, not even between adding a line and trimming the
    // list.
    std::atomic_int overCap { 0 };
    const Logged logged = runRule({ { { "Common", "LogMaxCnt", QString::number(kCap) } } }, [&](Rule &rule) {
        std::atomic_bool done { false };
        std::thread watcher([&] {
            // Polls without pause for as long as the writers run, reading both counts while other
            // threads add lines.
            while (!done) {
                if (rule.log().runTimeLog().Count() > kCap || rule.log().remoteQueue().Count() > kCap)
                    ++overCap;
            }
        });
        std::vector<std::thread> writers;
        // Eight writers of 1000 lines each give the 8000 file lines checked at the end.
        for (int t = 0; t < 8; ++t)
            writers.emplace_back([&rule, t] {
                for (int i = 0; i < 1000; ++i)
                    rule.log().line(LineLevel::Result, QStringLiteral(" thread %1 line %2").arg(t).arg(i));
            });
        for (auto &writer : writers)
            writer.join();
        // done is set only after every writer has joined, so the watcher covers the whole time the
        // writers run.
        done = true;
        watcher.join();
    });
    EXPECT_EQ(overCap.load(), 0);
    EXPECT_EQ(logged.logList.size(), kCap);
    EXPECT_EQ(logged.tbl.size(), kCap);
    EXPECT_EQ(logged.file.size(), 8000);
}

TEST(RuleLogging, ReplacingTheWriterWhileThreadsLogLosesNoLine)
{
    std::atomic_int restartFailures { 0 };
    // LogStartTag makes each newly opened writer put "START" into the file, which lets the writers
    // be counted.
    const Logged logged = runRule({ { { "Common", "LogStartTag", QStringLiteral("START") } } }, [&](Rule &rule) {
        std::atomic_bool done { false };
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&rule, t] {
                for (int i = 0; i < 500; ++i)
                    rule.log().line(LineLevel::Result, QStringLiteral(" thread %1 line %2").arg(t).arg(i));
            });
        std::thread watcher([&] {
            // The writer must be reported open at every moment, so replacing it must never leave a
            // gap in which it is closed.
            while (!done)
                EXPECT_TRUE(rule.log().writerOpen());
        });
        // The log options saved again and again while the threads log.
        for (int restart = 0; restart < 50; ++restart)
            restartFailures += rule.log().restartWriter().ok() ? 0 : 1;
        for (auto &writer : writers)
            writer.join();
        done = true;
        watcher.join();
    });
    EXPECT_EQ(restartFailures.load(), 0);
    // 4 threads × 500 lines = 2000 lines: none may be lost while writers are swapped.
    EXPECT_EQ(logged.file.filter(QStringLiteral(" thread ")).size(), 2000);
    // QStringList::count matches whole entries only, so each writer writes the tag as a line of
    // its own, with no prefix: 1 from the load + 50 replacements = 51.
    EXPECT_EQ(logged.file.count(QStringLiteral("START")), 51); // the load's writer and each replacement
}

TEST(RuleLogging, ValueListHoldsNumberNameAndListText)
{
    runRule({}, [](Rule &rule) {
        // Three items: the RegExFileId, the display name, and a list text that begins with the
        // name.
        EXPECT_EQ(rule.settings().values().snapshot(), Texts({ "12", "Rule A", "Rule A;4" }));
        rule.settings().update([](RuleSettings &s) { s.DisplayName = QStringLiteral("Rule\tB"); });
        // Only item 1 (counting from 0) is recomputed, and its tab is sanitized to "?". Item 2
        // still shows the old name because it is not refreshed.
        rule.settings().refreshValue(1);
        rule.settings().refreshValue(3); // no such item: nothing
        EXPECT_EQ(rule.settings().values().snapshot(), Texts({ "12", "Rule?B", "Rule A;4" }));
    });
}
