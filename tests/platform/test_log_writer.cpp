// The log-file writer: brace tags, append mode, the size check on open, and
// rotation into generations that keeps one contiguous, ordered run of the
// newest lines (none lost, none twice), also with many threads writing.

#include "platform/log/log_writer.h"

#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <thread>
#include <vector>

using namespace travesko;

namespace {

// The 250 ms in the fixed time shows that {now} keeps the milliseconds while {time} drops them.
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 7, 9, 250));

// Every tag expansion sees the same instant, so the expected lines can be spelled out in full.
compat::Clock fixedClock()
{
    return [] { return kNow; };
}

// A file that ends in a newline splits into one trailing empty element, which is checked and
// removed. For example, "a\nb\n" gives ["a","b"], and an empty file gives an empty list.
QStringList fileLines(const QString &path)
{
    const QString text = QString::fromUtf8(test::readFile(path));
    QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.last().isEmpty()) << "last line of " << path.toStdString() << " not ended";
    lines.removeLast();
    return lines;
}

// The kept files, oldest generation first, and their lines in that order.
struct Kept {
    QStringList files;
    QStringList lines;
};

// Walks from name.generations down to name.1 and then the bare name, so the oldest file comes
// first and its lines lead. Missing files are skipped. With 2 generations the order is rule.log.2,
// rule.log.1, rule.log.
Kept keptFiles(const QString &name, int generations)
{
    Kept kept;
    for (int k = generations; k >= 0; --k) {
        const QString path = k == 0 ? name : name + QLatin1Char('.') + QString::number(k);
        if (QFile::exists(path)) {
            kept.files.append(path);
            kept.lines.append(fileLines(path));
        }
    }
    return kept;
}

// Each test gets its own temporary folder, which is removed with it, and uses rule.log inside it.
struct WriterFixture : ::testing::Test {
    QTemporaryDir dir;
    QString name;
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        name = dir.filePath(QStringLiteral("rule.log"));
    }
    int filesInDir() const { return int(QDir(dir.path()).entryList(QDir::Files).size()); }
};

} // namespace

TEST(LogTags, Table)
{
    // {pid} expands to this process id, so the expected text is built at run time.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    struct Case {
        const char *text;
        QString expected;
    } cases[] = {
        { "{now} text", QStringLiteral("2024-03-05 14:07:09.250 text") },
        { "{NOW}|{Date}|{time}", QStringLiteral("2024-03-05 14:07:09.250|2024-03-05|14:07:09") },
        { "[{app_name} {pid}]", QStringLiteral("[Mover ") + pid + QLatin1Char(']') },
        { "{unknown} {now", QStringLiteral("{unknown} {now") },
        { "}{{now}}", QStringLiteral("}{2024-03-05 14:07:09.250}") },
        { "", QString() },
    };
    // The cases show that tag names ignore case. Unknown tags and an unclosed brace stay as
    // written, and stray braces around a known tag are kept.
    for (const auto &c : cases)
        EXPECT_EQ(expandLogTags(QString::fromUtf8(c.text), kNow, QStringLiteral("Mover")), c.expected) << c.text;
}

TEST_F(WriterFixture, TagsOnlyInThePrefixAppendAndNotStarted)
{
    // Append is on by default, so this line must survive ahead of the new ones.
    test::writeFile(name, "old line\n");
    {
        LogWriter writer(fixedClock(), QStringLiteral("Travesko"));
        writer.setFileName(name);
        writer.add(QStringLiteral("before start is dropped"));
        EXPECT_FALSE(writer.isStarted());
        ASSERT_TRUE(writer.Start());
        EXPECT_TRUE(writer.isStarted());
        EXPECT_TRUE(writer.Start()); // a running writer stays as it is
        writer.add(QStringLiteral("{now} start {app_name}"));
        // In the two-part form only the first part is expanded. The {now} in the message stays
        // literal.
        writer.add(QStringLiteral("{now} "), QStringLiteral("Rule 1 moved {now}.txt"));
        writer.add(QStringLiteral("Grüße"));
    }
    EXPECT_EQ(fileLines(name),
        (QStringList { QStringLiteral("old line"), QStringLiteral("2024-03-05 14:07:09.250 start Travesko"),
            QStringLiteral("2024-03-05 14:07:09.250 Rule 1 moved {now}.txt"), QStringLiteral("Grüße") }));

    // Append off empties the file first.
    LogWriter writer(fixedClock());
    writer.setFileName(name);
    writer.setAppend(false);
    ASSERT_TRUE(writer.Start());
    writer.add(QStringLiteral("fresh"));
    writer.stop();
    EXPECT_FALSE(writer.isStarted());
    // The file holds only "fresh", so stop wrote what was queued and later lines are dropped.
    writer.add(QStringLiteral("after stop is dropped"));
    EXPECT_EQ(fileLines(name), QStringList { QStringLiteral("fresh") });
}

TEST_F(WriterFixture, OpenErrorsNameTheFile)
{
    LogWriter writer;
    EXPECT_FALSE(writer.Start()); // no file name
    const QString missing = dir.filePath(QStringLiteral("no/such/folder/x.log"));
    writer.setFileName(missing);
    const Status status = writer.Start();
    // Status tests false on failure, and its message carries the full path that could not be
    // opened.
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message.contains(missing));
    EXPECT_FALSE(writer.isStarted());
    // A failed Start is reported only through the returned Status, not through lastError.
    EXPECT_FALSE(writer.lastError());
}

TEST_F(WriterFixture, SizeCheckedOnOpen)
{
    // The 301 bytes are over the 100-byte limit, so Start moves the file whole to .1 and begins an
    // empty one.
    test::writeFile(name, QByteArray(300, 'x') + '\n');
    LogWriter writer;
    writer.setFileName(name);
    writer.setUseSizeLimit(true);
    writer.setMaxFileSize(100);
    writer.setGenerations(2);
    ASSERT_TRUE(writer.Start());
    writer.add(QStringLiteral("new"));
    writer.stop();
    EXPECT_EQ(fileLines(name), QStringList { QStringLiteral("new") });
    EXPECT_EQ(QFileInfo(name + QStringLiteral(".1")).size(), 301);
}

// Tiny limit, N generations: at most N + 1 files, each within the limit, that
// hold together one contiguous ordered run of the newest lines.
TEST_F(WriterFixture, RotationKeepsOneContiguousRunOfTheNewestLines)
{
    struct Case {
        int generations;
        qint64 maxBytes;
    } cases[] = { { 3, 200 }, { 1, 64 }, { 0, 100 } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.generations);
        for (const QString &f : QDir(dir.path()).entryList(QDir::Files))
            QFile::remove(dir.filePath(f));
        constexpr int kLines = 1000;
        {
            LogWriter writer;
            writer.setFileName(name);
            writer.setUseSizeLimit(true);
            writer.setMaxFileSize(c.maxBytes);
            writer.setGenerations(c.generations);
            ASSERT_TRUE(writer.Start());
            for (int i = 0; i < kLines; ++i)
                writer.add(QStringLiteral("line %1").arg(i, 5, 10, QLatin1Char('0')));
        } // the destructor writes what is queued
        EXPECT_LE(filesInDir(), c.generations + 1);
        // This looks two generations past the limit so that a surplus file would be counted and
        // fail the size check.
        const Kept kept = keptFiles(name, c.generations + 2);
        EXPECT_EQ(kept.files.size(), c.generations + 1);
        for (const QString &f : kept.files)
            EXPECT_LE(QFileInfo(f).size(), c.maxBytes) << f.toStdString();
        ASSERT_FALSE(kept.lines.isEmpty());
        const int first = kLines - int(kept.lines.size());
        for (qsizetype i = 0; i < kept.lines.size(); ++i)
            ASSERT_EQ(kept.lines[i], QStringLiteral("line %1").arg(first + int(i), 5, 10, QLatin1Char('0')));
    }
}

// Four threads write while the file rotates: with room for all of them, every
// line is kept exactly once and each thread's lines keep their order.
TEST_F(WriterFixture, ManyThreadsAcrossRotations)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 1500;
    // About 6000 lines of some 17 bytes each fill roughly 50 files of 2048 bytes. That stays under
    // 100 generations, so no line should be rotated out.
    constexpr int kGenerations = 100;
    {
        LogWriter writer;
        writer.setFileName(name);
        writer.setUseSizeLimit(true);
        writer.setMaxFileSize(2048);
        writer.setGenerations(kGenerations);
        // A short interval makes the periodic check run many times while the threads are writing.
        writer.setCheckInterval(std::chrono::milliseconds(5));
        ASSERT_TRUE(writer.Start());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < kLines; ++i)
                    writer.add(QStringLiteral("{time} "), QStringLiteral("t%1 %2").arg(t).arg(i));
            });
        for (auto &th : threads)
            th.join();
    }
    const Kept kept = keptFiles(name, kGenerations);
    EXPECT_GT(kept.files.size(), 2);
    ASSERT_EQ(kept.lines.size(), kThreads * kLines);
    // This maps each thread index to the number its next line must carry, starting at 0.
    std::map<int, int> next;
    for (const QString &line : kept.lines) {
        // A line reads "hh:mm:ss tN i". The mid(1) strips the 't' to recover the thread index.
        const QStringList parts = line.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        const int t = parts[1].mid(1).toInt();
        ASSERT_EQ(parts[2].toInt(), next[t]) << line.toStdString();
        ++next[t];
    }
}

// The periodic check notices a file moved away from outside and goes on in a
// new file of the same name.
TEST_F(WriterFixture, PeriodicCheckFollowsAFileMovedAway)
{
    LogWriter writer;
    writer.setFileName(name);
    writer.setCheckInterval(std::chrono::milliseconds(10));
    ASSERT_TRUE(writer.Start());
    writer.add(QStringLiteral("first"));
    // Writing happens in the background, so this waits up to about 5 s for "first" to reach the
    // disk before the file is moved.
    for (int i = 0; i < 500 && QFileInfo(name).size() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(QFile::rename(name, name + QStringLiteral(".moved")));
    // Recreating the file is left to the periodic check, so this polls up to about 5 s for it to
    // appear.
    for (int i = 0; i < 500 && !QFile::exists(name); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(QFile::exists(name));
    writer.add(QStringLiteral("second"));
    writer.stop();
    // "first" stays in the moved file and "second" goes only to the new one.
    EXPECT_EQ(fileLines(name + QStringLiteral(".moved")), QStringList { QStringLiteral("first") });
    EXPECT_EQ(fileLines(name), QStringList { QStringLiteral("second") });
}
