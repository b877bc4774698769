// The destination memory: its file and schema, the insert / select / update /
// delete-by-name cycle with names always lower-cased, compaction of an existing
// file only, the trim with equal time stamps, hostile names, and a database that
// cannot be opened (nothing skipped, one log line).

#include "engine/stores/dest_memory.h"
#include "engine/stores/file_memory.h"

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::engine;

namespace {

// A packed file date shared by every test here; select at 692 shows that a date only two above it
// no longer matches the stored row.
constexpr quint32 kDate = 1454265280u; // 2023-05-14 10:30:00 packed
constexpr int kSyncDest = 1;
// Used where a test writes hundreds of rows only to leave free pages behind, so no flush is
// needed.
constexpr int kNoWait = 0; // PRAGMA synchronous = 0: bulk test data needs no disk flush

// Each test gets its own temporary folder, so dbName points at a file that does not exist until a
// test opens it; the log lambda keeps each (level, text) pair so tests can count the lines.
struct DestMemoryTest : ::testing::Test {
    QTemporaryDir dir;
    QList<std::pair<int, QString>> logged;
    LogFunction log = [this](LineLevel level, const QString &text) {
        logged.append({ static_cast<int>(level), text });
    };
    QString dbName() const { return DestMemory::databaseFileName(dir.path(), QStringLiteral("Travesko"), 3); }
};

// Reads the first column of the first row through a connection of its own. It returns -1 when the
// open, the prepare or the step fails or no row comes back, which keeps a failure apart from a
// real count of 0.
qint64 pragmaValue(const QString &fileName, const QString &pragma)
{
    auto db = SqliteDatabase::open(fileName);
    if (!db)
        return -1;
    auto stmt = db.value().prepare(pragma);
    if (!stmt || !stmt.value().step().valueOr(false))
        return -1;
    return stmt.value().columnInt64(0);
}

// Fills the table and empties it again, leaving free pages in the file.
void leaveFreePages(LockedMemoryDatabase &memory, const std::function<void(int)> &insertOne)
{
    // 400 rows, each over 200 characters long, fill many pages; clearing them frees those pages,
    // and closing makes the next open a fresh open of a file that already exists.
    for (int i = 0; i < 400; ++i)
        insertOne(i);
    ASSERT_TRUE(memory.clear(kSyncDest));
    memory.close();
}

} // namespace

TEST_F(DestMemoryTest, FileNameAndSchema)
{
    EXPECT_EQ(DestMemory::databaseFileName(QStringLiteral("/srv/cfg/"), QStringLiteral("Travesko"), 3),
        QStringLiteral("/srv/cfg/Travesko.DMem3.db3"));
    DestMemory memory(dbName(), log);
    ASSERT_TRUE(memory.open(kSyncDest));
    memory.close();

    // The schema is read through a second connection, so the check sees what open left in the
    // file.
    auto db = SqliteDatabase::open(dbName());
    ASSERT_TRUE(db.ok());
    auto info = db.value().prepare(QStringLiteral("SELECT name, type FROM pragma_table_info('tblDestMemory')"));
    ASSERT_TRUE(info.ok());
    QStringList columns;
    ASSERT_TRUE(
        info.value()
            .run([&](const SqliteStatement &s) { columns << s.columnText(0) + QLatin1Char(' ') + s.columnText(1); })
            .ok());
    EXPECT_EQ(columns,
        (QStringList { QStringLiteral("EntryId DOUBLE"), QStringLiteral("Filename TEXT"),
            QStringLiteral("Filesize BIGINT"), QStringLiteral("Filedate BIGINT"),
            QStringLiteral("Destination TEXT") }));
    // The filename index is on exactly one column.
    EXPECT_EQ(
        pragmaValue(dbName(), QStringLiteral("SELECT count(*) FROM pragma_index_info('idxDestMemoryFilename')")), 1);
}

TEST_F(DestMemoryTest, InsertSelectUpdateDeleteCycle)
{
    DestMemory memory(dbName(), log);
    ASSERT_TRUE(memory.open(kSyncDest));
    const QString stored = QStringLiteral("/data/In/Report.PDF");
    QString destinations = QStringLiteral("stale");
    // A miss returns false and empties the out-parameter, which started as "stale".
    EXPECT_FALSE(memory.select(stored, 10, kDate, destinations));
    EXPECT_TRUE(destinations.isEmpty());

    ASSERT_TRUE(memory.insert(stored, 10, kDate, QStringLiteral("0;")));
    // Always lower-cased, whatever case the caller uses.
    EXPECT_TRUE(memory.select(QStringLiteral("/DATA/in/report.pdf"), 10, kDate, destinations));
    EXPECT_EQ(destinations, QStringLiteral("0;"));
    // Size and date must both match as well as the name.
    EXPECT_FALSE(memory.select(stored, 11, kDate, destinations));
    EXPECT_FALSE(memory.select(stored, 10, kDate + 2, destinations));

    ASSERT_TRUE(memory.update(stored, 10, kDate, QStringLiteral("0;2;")));
    EXPECT_TRUE(memory.select(stored, 10, kDate, destinations));
    EXPECT_EQ(destinations, QStringLiteral("0;2;"));
    // Updating a row that does not exist reports false.
    EXPECT_FALSE(memory.update(stored, 99, kDate, QStringLiteral("1;")));

    // The same name with another size: the delivery deletes every row of the name.
    ASSERT_TRUE(memory.insert(stored, 20, kDate, QStringLiteral("1;")));
    // Two rows now share the name, with sizes 10 and 20; one deleteName removes both, and a second
    // deleteName finds nothing and returns false.
    EXPECT_TRUE(memory.selectName(QStringLiteral("/data/in/REPORT.pdf")));
    EXPECT_TRUE(memory.deleteName(stored));
    EXPECT_FALSE(memory.selectName(stored));
    EXPECT_FALSE(memory.deleteName(stored));
    auto rows = memory.rows();
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows.value().isEmpty());
}

TEST_F(DestMemoryTest, OnlyAnExistingDestinationMemoryIsCompactedAtOpen)
{
    {
        DestMemory memory(dbName(), log);
        ASSERT_TRUE(memory.open(kNoWait));
        leaveFreePages(memory, [&](int i) {
            memory.insert(
                QStringLiteral("/in/%1-%2").arg(i).arg(QString(200, QLatin1Char('x'))), i, kDate, QStringLiteral("0;"));
        });
    }
    // Without free pages the later check for 0 would pass even if open did not compact.
    ASSERT_GT(pragmaValue(dbName(), QStringLiteral("PRAGMA freelist_count")), 0);
    {
        DestMemory memory(dbName(), log);
        // This second open meets an existing file with free pages and compacts it.
        ASSERT_TRUE(memory.open(kNoWait));
    }
    EXPECT_EQ(pragmaValue(dbName(), QStringLiteral("PRAGMA freelist_count")), 0);

    // The file memory is compacted only on request.
    const QString fmName = FileMemory::databaseFileName(dir.path(), QStringLiteral("Travesko"), 3);
    FileMemory files(fmName, log);
    // Unlike the destination memory, reopening the file memory at 735 leaves its free pages in
    // place, so free stays above 0 until compact is called.
    ASSERT_TRUE(files.open(kNoWait, false));
    int inserted = 0;
    leaveFreePages(files, [&](int i) {
        files.insert(QStringLiteral("%1-%2").arg(i).arg(QString(200, QLatin1Char('y'))), i, kDate, false, inserted);
    });
    ASSERT_TRUE(files.open(kNoWait, false));
    files.close();
    const qint64 free = pragmaValue(fmName, QStringLiteral("PRAGMA freelist_count"));
    EXPECT_GT(free, 0);
    EXPECT_TRUE(files.compact(kSyncDest));
    EXPECT_EQ(pragmaValue(fmName, QStringLiteral("PRAGMA freelist_count")), 0);
    // None of the opens, clears or compactions above wrote a log line.
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(DestMemoryTest, TrimWithEqualTimeStampsAndHostileNames)
{
    const QDateTime fixed(QDate(2024, 10, 27), QTime(2, 30));
    // A fixed clock gives every row the same time stamp, so trim(3) must break a tie: the four
    // names are inserted in order, and the first one is the row dropped.
    DestMemory memory(dbName(), log, [fixed] { return fixed; });
    ASSERT_TRUE(memory.open(kSyncDest));
    const QStringList hostile = {
        QStringLiteral("/in/o'brien.txt"),
        QStringLiteral("/in/\"; drop table tbldestmemory; --"),
        QString::fromUtf8("/in/ñandú ǅ 😀.txt"),
        QStringLiteral("/in/a%b_c"),
    };
    for (const QString &name : hostile)
        ASSERT_TRUE(memory.insert(name, 1, kDate, QStringLiteral("0;'1;")));
    for (const QString &name : hostile) {
        QString destinations;
        EXPECT_TRUE(memory.select(name, 1, kDate, destinations));
        EXPECT_EQ(destinations, QStringLiteral("0;'1;"));
    }
    ASSERT_TRUE(memory.trim(3, kSyncDest));
    auto rows = memory.rows();
    ASSERT_TRUE(rows.ok());
    QStringList kept;
    for (const DestMemoryRow &row : rows.value())
        kept << row.filename;
    QStringList expected;
    // Rows keep names in lower case; both lists are sorted because the order of the rows is not
    // checked.
    for (const QString &name : hostile.mid(1))
        expected << name.toLower();
    kept.sort();
    expected.sort();
    EXPECT_EQ(kept, expected);
    // Every entryId is the fixed clock value after conversion by compat::toDateTime.
    EXPECT_DOUBLE_EQ(rows.value().first().entryId, compat::toDateTime(fixed));
}

TEST_F(DestMemoryTest, UnopenableDatabaseSkipsNothingAndLogsOnce)
{
    // A folder at the database path makes every open fail.
    ASSERT_TRUE(QDir().mkpath(dbName()));
    DestMemory memory(dbName(), log);
    EXPECT_FALSE(memory.open(kSyncDest));
    EXPECT_FALSE(memory.open(kSyncDest));
    QString destinations = QStringLiteral("x");
    EXPECT_FALSE(memory.select(QStringLiteral("/in/a"), 1, kDate, destinations));
    EXPECT_TRUE(destinations.isEmpty());
    EXPECT_FALSE(memory.selectName(QStringLiteral("/in/a")));
    EXPECT_FALSE(memory.insert(QStringLiteral("/in/a"), 1, kDate, QStringLiteral("0;")));
    EXPECT_FALSE(memory.clear(kSyncDest));
    // Two failed opens and four failing calls wrote only one line, at level 1, naming the file.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged[0].first, 1);
    EXPECT_TRUE(logged[0].second.contains(dbName()));

    // Once the file can be opened, a later failure is logged again.
    ASSERT_TRUE(QDir().rmdir(dbName()));
    // After a successful open, the next failure is logged again, so the count becomes 2.
    EXPECT_TRUE(memory.open(kSyncDest));
    memory.close();
    QFile::remove(dbName());
    ASSERT_TRUE(QDir().mkpath(dbName()));
    EXPECT_FALSE(memory.open(kSyncDest));
    EXPECT_EQ(logged.size(), 2);
}
