// The shared string list: classic list behaviour, time stamps from an injected
// clock, index errors that leave the lock free, files that keep the old contents
// on failure, and many threads at once.

#include "common/system/thread_string_list.h"

#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace travesko;

#if defined(__SANITIZE_THREAD__)
// glibc's tzset guards its state with an internal lock that ThreadSanitizer
// cannot see; local-time conversions on two threads would be reported.
extern "C" const char *__tsan_default_suppressions() { return "race:tzset_internal\n"; }
#endif

namespace {

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<QDateTime> now = std::make_shared<QDateTime>(QDate(2024, 3, 5), QTime(14, 7, 9, 250));
    compat::Clock clock() const
    {
        return [now = now] { return *now; };
    }
};

QStringList list(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *item : items)
        out.append(QString::fromUtf8(item));
    return out;
}

} // namespace

TEST(ThreadStringList, ClassicListBehaviour)
{
    ThreadStringList l;
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Text(), QString());

    // Duplicates are stored: the list is never kept sorted.
    EXPECT_EQ(l.add(QStringLiteral("b")), 0);
    EXPECT_EQ(l.add(QStringLiteral("B")), 1);
    EXPECT_EQ(l.add(QStringLiteral("a")), 2);
    l.add(QStringLiteral("b"));
    l.sort();
    EXPECT_EQ(l.snapshot(), list({ "a", "b", "B", "b" }));
    EXPECT_EQ(l.Count(), 4);

    l.insert(4, QStringLiteral("Port=21"));
    l.addStrings(list({ "Host=x", "c" }));
    EXPECT_EQ(l.indexOf(QStringLiteral("C")), 6);
    EXPECT_EQ(l.indexOf(QStringLiteral("none")), -1);
    EXPECT_EQ(l.indexOfName(QStringLiteral("host")), 5);
    EXPECT_EQ(l.indexOfName(QStringLiteral("Port=21")), -1);
    l.exchange(0, 6);
    l.setStringAt(1, QStringLiteral("one"));
    l.removeAt(2);
    EXPECT_EQ(l.getStringAt(0), QStringLiteral("c"));
    EXPECT_EQ(l.Text(), QStringLiteral("c\none\nb\nPort=21\nHost=x\na\n"));

    l.setText(QStringLiteral("x\r\ny\rz\n\nlast\n"));
    EXPECT_EQ(l.snapshot(), list({ "x", "y", "z", "", "last" }));
    l.clear();
    EXPECT_EQ(l.Count(), 0);
}

TEST(ThreadStringList, TimeStampsFromTheInjectedClock)
{
    ManualClock clock;
    ThreadStringList l(clock.clock(), compat::FormatSettings::invariant());
    EXPECT_EQ(l.addIncTime(QStringLiteral(" text kept as given ")), 0);
    EXPECT_EQ(l.getStringAt(0), QStringLiteral("3/5/2024 14:07:09  text kept as given "));

    // Two quick inserts at the top: the later one comes first.
    *clock.now = clock.now->addSecs(1);
    l.insertIncTime(0, QStringLiteral("first"));
    *clock.now = clock.now->addMSecs(10);
    l.insertIncTime(0, QStringLiteral("second"));
    EXPECT_EQ(l.getStringAt(0), QStringLiteral("3/5/2024 14:07:10 second"));
    EXPECT_EQ(l.getStringAt(1), QStringLiteral("3/5/2024 14:07:10 first"));

    // At exactly midnight the time is left out; a few milliseconds do not count.
    *clock.now = QDateTime(QDate(2024, 12, 31), QTime(0, 0, 0, 400));
    l.insertIncTime(0, QStringLiteral("midnight"));
    EXPECT_EQ(l.getStringAt(0), QStringLiteral("12/31/2024 midnight"));
    // The same time of day a day later is a new stamp.
    *clock.now = clock.now->addDays(1);
    l.insertIncTime(0, QStringLiteral("next day"));
    EXPECT_EQ(l.getStringAt(0), QStringLiteral("1/1/2025 next day"));
}

TEST(ThreadStringList, InsertAtTopAndTrimKeepsTheNewest)
{
    struct Case {
        int lines;
        int maxCount;
        int expectedCount;
    } cases[] = { { 101, 100, 100 }, { 3, 5, 3 }, { 4, 0, 0 }, { 2, -1, 0 } };
    for (const auto &c : cases) {
        ThreadStringList l(ManualClock().clock(), compat::FormatSettings::invariant());
        for (int i = 0; i < c.lines; ++i)
            l.insertIncTimeAndTrim(QString::number(i), c.maxCount);
        ASSERT_EQ(l.Count(), c.expectedCount) << c.lines << " " << c.maxCount;
        for (int i = 0; i < c.expectedCount; ++i)
            EXPECT_TRUE(l.getStringAt(i).endsWith(QLatin1Char(' ') + QString::number(c.lines - 1 - i)));
    }
}

TEST(ThreadStringList, IndexErrorsThrowAndLeaveTheLockFree)
{
    ThreadStringList l;
    l.add(QStringLiteral("only"));
    EXPECT_THROW(l.removeAt(1), std::out_of_range);
    EXPECT_THROW(l.removeAt(-1), std::out_of_range);
    EXPECT_THROW((void)l.getStringAt(1), std::out_of_range);
    EXPECT_THROW(l.setStringAt(5, QString()), std::out_of_range);
    EXPECT_THROW(l.insert(2, QString()), std::out_of_range);
    EXPECT_THROW(l.insertIncTime(-1, QString()), std::out_of_range);
    EXPECT_THROW(l.exchange(0, 1), std::out_of_range);
    EXPECT_EQ(l.snapshot(), list({ "only" }));

    // A lock leaked on the throw path would keep this other thread waiting.
    auto other = std::async(std::launch::async, [&l] { return l.add(QStringLiteral("from another thread")); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(other.get(), 1);
}

TEST(ThreadStringList, LockIsReentrantAndExclusive)
{
    ThreadStringList l;
    std::future<int> waiting;
    {
        auto locked = l.lock();
        locked->append(QStringLiteral("direct"));
        l.add(QStringLiteral("same thread")); // re-enters the held lock
        waiting = std::async(std::launch::async, [&l] { return l.Count(); });
        EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        locked->append(QStringLiteral("still held"));
    }
    EXPECT_EQ(waiting.get(), 3);

    l.lock()->removeFirst();
    EXPECT_EQ(l.snapshot(), list({ "same thread", "still held" }));
}

TEST(ThreadStringList, FilesAndStreams)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("list.txt"));

    ThreadStringList l;
    l.addStrings(list({ "Grüße", "", "last" }));
    ASSERT_TRUE(l.saveToFile(path));
    EXPECT_EQ(test::readFile(path),
        QByteArray("Gr\xC3\xBC\xC3\x9F"
                   "e\n\nlast\n"));
    ASSERT_TRUE(l.saveToFile(path, { TextFileFormat::Encoding::Utf8WithBom, TextFileFormat::LineBreak::CrLf }));
    EXPECT_EQ(test::readFile(path),
        QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
                   "e\r\n\r\nlast\r\n"));

    // Loading detects the byte-order mark and accepts every line end.
    struct Load {
        QByteArray bytes;
        QStringList lines;
    } loads[] = {
        { QByteArray("\xEF\xBB\xBFGr\xC3\xBC\xC3\x9F"
                     "e\r\n\r\nlast\r\n"),
            list({ "Grüße", "", "last" }) },
        { QByteArray("a\nb\rc\r\nd"), list({ "a", "b", "c", "d" }) },
        { QByteArray("\xFF\xFE"
                     "a\0\n\0\xE9\0",
              8),
            list({ "a", "é" }) },
        { QByteArray(), list({}) },
    };
    for (const auto &c : loads) {
        test::writeFile(path, c.bytes);
        ThreadStringList loaded;
        ASSERT_TRUE(loaded.loadFromFile(path));
        EXPECT_EQ(loaded.snapshot(), c.lines);
    }

    // A missing file or one past the limit fails and keeps the old contents.
    ThreadStringList kept;
    kept.add(QStringLiteral("old"));
    const Status missing = kept.loadFromFile(dir.filePath(QStringLiteral("missing.txt")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_TRUE(missing.error().message.contains(QStringLiteral("missing.txt")));
    test::writeFile(path, QByteArray(100, 'x'));
    EXPECT_FALSE(kept.loadFromFile(path, 99));
    EXPECT_EQ(kept.snapshot(), list({ "old" }));

    // A save into a folder that does not exist fails and creates nothing.
    const QString nowhere = dir.filePath(QStringLiteral("no/such/list.txt"));
    const Status failed = kept.saveToFile(nowhere);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.contains(nowhere));
    EXPECT_FALSE(QFile::exists(nowhere));

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    ASSERT_TRUE(l.saveToStream(buffer));
    buffer.seek(0);
    ASSERT_TRUE(kept.loadFromStream(buffer));
    EXPECT_EQ(kept.snapshot(), l.snapshot());
}

// Four writers stamp and trim while a reader takes the text and clears: every
// step stays whole, and the trimmed list never passes its maximum.
TEST(ThreadStringList, ManyThreadsStress)
{
    ThreadStringList l;
    ThreadStringList log;
    constexpr int kWriters = 4;
    constexpr int kLines = 2000;
    constexpr int kMax = 50;
    std::atomic<bool> done { false };
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i) {
                l.addIncTime(QStringLiteral("w%1 %2").arg(w).arg(i));
                log.insertIncTimeAndTrim(QStringLiteral("w%1 %2").arg(w).arg(i), kMax);
            }
        });
    std::atomic<int> overfull { 0 };
    std::thread reader([&] {
        while (!done.load()) {
            const QString text = l.Text();
            if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
                overfull.fetch_add(1);
            l.clear();
            if (log.Count() > kMax)
                overfull.fetch_add(1);
        }
    });
    for (auto &t : writers)
        t.join();
    done = true;
    reader.join();
    EXPECT_EQ(overfull.load(), 0);
    EXPECT_EQ(log.Count(), kMax);
}
