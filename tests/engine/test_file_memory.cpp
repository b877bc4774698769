// The file memory: its file and schema, lookups by each match setting, the trim
// that keeps exactly n rows, the one-time import of an old XML memory, hostile
// names, rows added together (all or none) and carried as a note, and a
// database that cannot be opened (files pass, one log line).

#include "engine/stores/file_memory.h"

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <atomic>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::engine;

namespace {

constexpr quint32 kMay2023 = 1454265280u; // 2023-05-14 10:30:00 packed
constexpr quint32 kJan2050 = 2350972928u; // 2050-01-01 00:00:00, above 2^31
constexpr int kSync = 1;

struct LogLines {
    QList<std::pair<int, QString>> lines;
    LogFunction function()
    {
        return [this](LineLevel level, const QString &text) { lines.append({ static_cast<int>(level), text }); };
    }
};

// A clock that returns the times it is given, then keeps the last one.
compat::Clock clockOf(QList<QDateTime> times)
{
    auto shared = std::make_shared<QList<QDateTime>>(std::move(times));
    return [shared] { return shared->size() > 1 ? shared->takeFirst() : shared->first(); };
}

QDateTime at(int hour) { return QDateTime(QDate(2024, 3, 1), QTime(hour, 0)); }

// The names held, sorted: rows that share an EntryId have no defined order in
// the view's listing.
QStringList names(const Result<QList<FileMemoryRow>> &rows)
{
    QStringList out;
    for (const FileMemoryRow &row : rows.value())
        out << row.filename;
    out.sort();
    return out;
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

struct FileMemoryTest : ::testing::Test {
    QTemporaryDir dir;
    LogLines log;
    QString dbName() const { return FileMemory::databaseFileName(dir.path(), QStringLiteral("Travesko"), 7); }
};

} // namespace

TEST_F(FileMemoryTest, FileNamesAndSchema)
{
    EXPECT_EQ(FileMemory::databaseFileName(QStringLiteral("/etc/travesko"), QStringLiteral("Travesko"), 12),
        QStringLiteral("/etc/travesko/Travesko.Mem12.db3"));
    EXPECT_EQ(FileMemory::oldXmlFileName(QStringLiteral("/etc/travesko/Travesko.Mem12.db3")),
        QStringLiteral("/etc/travesko/Travesko.Mem12.xml"));

    FileMemory memory(dbName(), log.function());
    ASSERT_TRUE(memory.open(kSync, true));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("Travesko.Mem7.db3"))));
    memory.close();

    auto db = SqliteDatabase::open(dbName());
    ASSERT_TRUE(db.ok());
    auto info = db.value().prepare(QStringLiteral("PRAGMA table_info(tblFileMemory)"));
    ASSERT_TRUE(info.ok());
    QStringList columns;
    ASSERT_TRUE(info.value()
                    .run([&](const SqliteStatement &s) {
                        columns << s.columnText(1) + QLatin1Char(' ') + s.columnText(2)
                                + (s.columnInt64(3) ? QStringLiteral(" NOT NULL") : QString());
                    })
                    .ok());
    EXPECT_EQ(columns,
        (QStringList { QStringLiteral("EntryId DOUBLE"), QStringLiteral("Filename TEXT"),
            QStringLiteral("Filesize BIGINT"), QStringLiteral("Filedate BIGINT") }));

    auto index = db.value().prepare(QStringLiteral("SELECT name FROM pragma_index_info('idxFileMemoryFilename')"));
    ASSERT_TRUE(index.ok());
    QStringList indexed;
    ASSERT_TRUE(index.value().run([&](const SqliteStatement &s) { indexed << s.columnText(0); }).ok());
    EXPECT_EQ(indexed, QStringList { QStringLiteral("Filename") });
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(FileMemoryTest, LookupByMatchSetting)
{
    struct Case {
        int cfg;
        const char *name;
        qint64 size;
        quint32 date;
        bool known;
    };
    // Remembered: "Data.csv", 100 bytes, kMay2023.
    const Case cases[] = {
        { 0, "Data.csv", 100, kMay2023, true },
        { 0, "Data.csv", 101, kMay2023, false },
        { 0, "Data.csv", 100, kMay2023 + 1, false },
        { 0, "Other.csv", 100, kMay2023, false },
        { 1, "Data.csv", 100, kMay2023 + 99, true },
        { 1, "Data.csv", 101, kMay2023, false },
        { 2, "Data.csv", 555, kMay2023, true },
        { 2, "Data.csv", 100, kMay2023 + 1, false },
        // 3: known when the remembered date is not after the file's: a later file is skipped.
        { 3, "Data.csv", 1, kMay2023 + 2, true },
        { 3, "Data.csv", 1, kMay2023, true },
        { 3, "Data.csv", 1, kMay2023 - 2, false },
        { 3, "Data.csv", 1, kJan2050, true },
        // 4: known when the remembered date is not before the file's: an earlier file is skipped.
        { 4, "Data.csv", 1, kMay2023 - 2, true },
        { 4, "Data.csv", 1, kMay2023 + 2, false },
        { 4, "Data.csv", 1, kJan2050, false },
        // Unknown settings behave as 0.
        { 5, "Data.csv", 100, kMay2023, true },
        { 5, "Data.csv", 101, kMay2023, false },
        { -1, "Data.csv", 100, kMay2023 + 1, false },
    };
    FileMemory memory(dbName(), log.function());
    ASSERT_TRUE(memory.open(kSync, false));
    int inserted = 0;
    ASSERT_TRUE(memory.insert(QStringLiteral("Data.csv"), 100, kMay2023, false, inserted));
    EXPECT_EQ(inserted, 1);
    for (const Case &c : cases) {
        memory.prepareLookup(c.cfg);
        EXPECT_EQ(memory.contains(QString::fromUtf8(c.name), c.size, c.date, false), c.known)
            << "cfg " << c.cfg << " " << c.name << " " << c.size << " " << c.date;
    }
    EXPECT_EQ(FileMemory::lookupSql(3),
        QStringLiteral("SELECT * FROM tblFileMemory WHERE Filename = :Filename AND Filedate <= :Filedate"));
}

TEST_F(FileMemoryTest, LowerCaseMakesOneKey)
{
    for (const bool lowerCase : { true, false }) {
        SCOPED_TRACE(lowerCase);
        QDir(dir.path()).remove(QStringLiteral("Travesko.Mem7.db3"));
        FileMemory memory(dbName(), log.function());
        ASSERT_TRUE(memory.open(kSync, false));
        int inserted = 0;
        ASSERT_TRUE(memory.insert(QStringLiteral("A.TXT"), 5, kMay2023, lowerCase, inserted));
        EXPECT_EQ(memory.contains(QStringLiteral("a.txt"), 5, kMay2023, lowerCase), lowerCase);
        EXPECT_EQ(memory.contains(QStringLiteral("Ä.TXT"), 5, kMay2023, lowerCase), false);
        EXPECT_EQ(names(memory.rows()), QStringList { lowerCase ? QStringLiteral("a.txt") : QStringLiteral("A.TXT") });
    }
}

TEST_F(FileMemoryTest, TrimKeepsExactlyTheNewestRows)
{
    {
        // Every insert within one clock tick: EntryIds equal, the later inserts stay.
        FileMemory memory(dbName(), log.function(), clockOf({ at(9) }));
        ASSERT_TRUE(memory.open(kSync, false));
        int inserted = 0;
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(memory.insert(QStringLiteral("f%1").arg(i), i, kMay2023, false, inserted));
        EXPECT_EQ(inserted, 5);
        ASSERT_TRUE(memory.trim(2, kSync));
        EXPECT_EQ(names(memory.rows()), (QStringList { QStringLiteral("f4"), QStringLiteral("f5") }));
        ASSERT_TRUE(memory.trim(2, kSync));
        EXPECT_EQ(names(memory.rows()).size(), 2);
        ASSERT_TRUE(memory.clear(kSync));
        EXPECT_TRUE(names(memory.rows()).isEmpty());
    }
    {
        // EntryId decides before insertion order (the clock went back an hour).
        FileMemory memory(dbName(), log.function(), clockOf({ at(10), at(12), at(11) }));
        ASSERT_TRUE(memory.open(kSync, false));
        int inserted = 0;
        for (const char *name : { "ten", "twelve", "eleven" })
            ASSERT_TRUE(memory.insert(QString::fromUtf8(name), 1, kMay2023, false, inserted));
        ASSERT_TRUE(memory.trim(2, kSync));
        EXPECT_EQ(names(memory.rows()), (QStringList { QStringLiteral("eleven"), QStringLiteral("twelve") }));
        memory.close();
        // Trimming a closed memory opens it for the call and closes it again.
        EXPECT_TRUE(memory.trim(1, kSync));
        EXPECT_FALSE(memory.isOpen());
        ASSERT_TRUE(memory.open(kSync, false));
        EXPECT_EQ(names(memory.rows()), QStringList { QStringLiteral("twelve") });
    }
}

TEST_F(FileMemoryTest, OldXmlMemoryIsImportedOnceAtCreation)
{
    const QString xmlName = FileMemory::oldXmlFileName(dbName());
    ASSERT_TRUE(QFile::copy(test::testDataDir() + QStringLiteral("/memory/old_file_memory.xml"), xmlName));
    const QByteArray before = test::readFile(xmlName);

    auto capture = std::make_shared<CaptureDebugSink>();
    setDebugSink(capture);
    FileMemory memory(dbName(), log.function(), clockOf({ at(8) }));
    memory.setTrace(Trace { QStringLiteral("Rule 7"), true });
    ASSERT_TRUE(memory.open(kSync, true));
    setDebugSink(nullptr);
    EXPECT_EQ(capture->lines().mid(0, 2),
        (QStringList { QStringLiteral("Travesko version.dll: Rule 7 Create FMDB ") + dbName(),
            QStringLiteral("Travesko version.dll: Rule 7 Convert XML, ") + xmlName + QStringLiteral(" To DB3, ")
                + dbName() }));
    auto rows = memory.rows();
    ASSERT_TRUE(rows.ok());
    QHash<QString, FileMemoryRow> byName;
    for (const FileMemoryRow &row : rows.value())
        byName.insert(row.filename, row);
    // Names as they were, not lower-cased; single-byte references 128..159 are
    // code page 1252 (&#128; is the euro sign).
    const QString euro = QString::fromUtf8("café €uro.txt");
    const QString quoted = QStringLiteral("it's \"quoted\" & <odd>.dat");
    EXPECT_EQ(sorted(byName.keys()),
        sorted({ QStringLiteral("Report.TXT"), euro, quoted, QStringLiteral("future.log"),
            QStringLiteral("no-size.bin") }));
    EXPECT_EQ(byName.value(euro).filesize, 5000000000);
    EXPECT_EQ(byName.value(quoted).filedate, kMay2023);
    // A date the old file held signed reads as its unsigned packed value.
    EXPECT_EQ(byName.value(QStringLiteral("future.log")).filedate, kJan2050);
    EXPECT_EQ(byName.value(QStringLiteral("no-size.bin")).filesize, std::nullopt);
    EXPECT_TRUE(memory.contains(QStringLiteral("Report.TXT"), 1024, kMay2023, false));
    EXPECT_FALSE(memory.contains(QStringLiteral("no-size.bin"), 0, kMay2023, false));

    // All imported rows share one EntryId; a trim still keeps exactly n.
    ASSERT_TRUE(memory.trim(3, kSync));
    EXPECT_EQ(names(memory.rows()).size(), 3);
    memory.close();

    // The old file stays as it was, and a second open imports nothing.
    EXPECT_EQ(test::readFile(xmlName), before);
    ASSERT_TRUE(memory.open(kSync, true));
    EXPECT_EQ(names(memory.rows()).size(), 3);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(FileMemoryTest, ImportNeedsTheInsertQueryAndANewTable)
{
    const QString xmlName = FileMemory::oldXmlFileName(dbName());
    ASSERT_TRUE(QFile::copy(test::testDataDir() + QStringLiteral("/memory/old_file_memory.xml"), xmlName));
    {
        // The desktop's switch opens without the import.
        FileMemory memory(dbName(), log.function());
        ASSERT_TRUE(memory.open(kSync, false));
        EXPECT_TRUE(names(memory.rows()).isEmpty());
    }
    // An empty file left by an interrupted first open is a new database: it gets
    // its table and the import.
    QDir(dir.path()).remove(QStringLiteral("Travesko.Mem7.db3"));
    test::writeFile(dbName(), {});
    FileMemory memory(dbName(), log.function());
    ASSERT_TRUE(memory.open(kSync, true));
    EXPECT_EQ(names(memory.rows()).size(), 5);
}

TEST_F(FileMemoryTest, HostileNamesRoundTrip)
{
    const QStringList hostile = {
        QStringLiteral("it's.txt"),
        QStringLiteral("a\"b\".txt"),
        QStringLiteral("x'); DROP TABLE tblFileMemory; --"),
        QStringLiteral("\"; DROP TABLE tblFileMemory"),
        QStringLiteral("%_*?[]\\.txt"),
        QString::fromUtf8("Ünïcødé 文件 😀.txt"),
        QStringLiteral("line\nbreak"),
        QStringLiteral(""),
    };
    FileMemory memory(dbName(), log.function());
    ASSERT_TRUE(memory.open(kSync, false));
    int inserted = 0;
    for (const QString &name : hostile)
        ASSERT_TRUE(memory.insert(name, 42, kMay2023, false, inserted)) << name.toStdString();
    for (const QString &name : hostile)
        EXPECT_TRUE(memory.contains(name, 42, kMay2023, false)) << name.toStdString();
    EXPECT_FALSE(memory.contains(QStringLiteral("%"), 42, kMay2023, false));
    EXPECT_EQ(names(memory.rows()), sorted(hostile));

    // A statement run directly is one statement; a second one is refused whole.
    EXPECT_FALSE(memory.execDirect(QStringLiteral("Delete from tblFileMemory; DROP TABLE tblFileMemory"), kSync));
    EXPECT_EQ(names(memory.rows()), sorted(hostile));
}

// Rows of a batch go in one transaction: all of them, or none when one fails
// (another program holds the file locked), so that the connection is left
// outside a transaction and the next insert works.
TEST_F(FileMemoryTest, RowsAddedTogetherGoAllOrNone)
{
    FileMemory memory(dbName(), log.function());
    ASSERT_TRUE(memory.open(kSync, false));
    const std::vector<FileMemoryInsert> rows {
        { QStringLiteral("A.txt"), 1, kMay2023 },
        { QStringLiteral("b.txt"), 2, kJan2050 },
        { QString::fromUtf8("ü 3.txt"), 3, kMay2023 },
    };
    int inserted = 0;
    ASSERT_TRUE(memory.insert(rows, true, inserted));
    EXPECT_EQ(inserted, 3);
    for (const FileMemoryInsert &row : rows)
        EXPECT_TRUE(memory.contains(row.filename, row.filesize, row.filedate, true)) << row.filename.toStdString();
    EXPECT_TRUE(memory.insert(std::vector<FileMemoryInsert> {}, true, inserted));

    // One row the database refuses: none of them is added, and the next
    // insert works (no transaction left open).
    ASSERT_TRUE(memory.execDirect(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON tblFileMemory "
                                                 "WHEN NEW.Filename = 'c.txt' BEGIN SELECT RAISE(ABORT, 'no'); END"),
        kSync));
    inserted = 0;
    EXPECT_FALSE(memory.insert(
        { { QStringLiteral("before.txt"), 4, kMay2023 }, { QStringLiteral("c.txt"), 4, kMay2023 } }, true, inserted));
    EXPECT_EQ(inserted, 0);
    EXPECT_FALSE(memory.contains(QStringLiteral("before.txt"), 4, kMay2023, true));
    ASSERT_TRUE(memory.insert({ { QStringLiteral("d.txt"), 5, kMay2023 } }, true, inserted));
    EXPECT_EQ(names(memory.rows()).size(), 4);

    // Carried as a note and back; bytes that are no note give nothing.
    for (const FileMemoryInsert &row : rows) {
        const std::optional<FileMemoryInsert> back = fileMemoryFromNote(fileMemoryNote(row));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->filename, row.filename);
        EXPECT_EQ(back->filesize, row.filesize);
        EXPECT_EQ(back->filedate, row.filedate);
    }
    for (const char *bad : { "", "12", "12 34", "x 34 a", "12 -1 a" })
        EXPECT_FALSE(fileMemoryFromNote(bad).has_value()) << bad;
}

// Another connection holds the write lock: lookups go on, an insert waits
// for the lock, asking between its steps whether to give up, and ends as
// soon as it is told to; the rows are not added and the next insert, once
// the lock is gone, works.
TEST_F(FileMemoryTest, AWaitForABusyDatabaseEndsWhenToldToGiveUp)
{
    FileMemory memory(dbName(), log.function());
    std::atomic<int> asked { 0 };
    memory.setGiveUp([&asked] { return ++asked >= 3; });
    ASSERT_TRUE(memory.open(kSync, false));
    int inserted = 0;
    ASSERT_TRUE(memory.insert({ { QStringLiteral("a.txt"), 1, kMay2023 } }, false, inserted));

    auto other = SqliteDatabase::open(dbName());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.value().exec(QStringLiteral("BEGIN IMMEDIATE")).ok());
    EXPECT_TRUE(memory.contains(QStringLiteral("a.txt"), 1, kMay2023, false));
    asked = 0;
    EXPECT_FALSE(memory.insert({ { QStringLiteral("b.txt"), 2, kMay2023 } }, false, inserted));
    EXPECT_EQ(asked.load(), 3);
    EXPECT_TRUE(other.value().exec(QStringLiteral("ROLLBACK")).ok());

    ASSERT_TRUE(memory.insert({ { QStringLiteral("c.txt"), 3, kMay2023 } }, false, inserted));
    EXPECT_EQ(names(memory.rows()), QStringList({ QStringLiteral("a.txt"), QStringLiteral("c.txt") }));
}

TEST_F(FileMemoryTest, UnopenableDatabaseLetsFilesThroughAndLogsOnce)
{
    struct Case {
        const char *what;
        const char *file;
        std::function<void(const QString &)> make;
    };
    const Case cases[] = {
        { "a folder in its place", "Travesko.Mem7.db3", [](const QString &path) { QDir().mkpath(path); } },
        { "not a database", "Travesko.Mem7.db3",
            [](const QString &path) { test::writeFile(path, QByteArray(4096, 'x')); } },
        { "a missing folder", "gone/Travesko.Mem7.db3", [](const QString &) {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir scratch;
        const QString name = scratch.filePath(QString::fromUtf8(c.file));
        c.make(name);
        LogLines lines;
        FileMemory memory(name, lines.function());
        EXPECT_FALSE(memory.open(kSync, true));
        EXPECT_FALSE(memory.open(kSync, true));
        EXPECT_FALSE(memory.isOpen());
        int inserted = 0;
        EXPECT_FALSE(memory.insert(QStringLiteral("a.txt"), 1, kMay2023, false, inserted));
        EXPECT_EQ(inserted, 0);
        EXPECT_FALSE(memory.contains(QStringLiteral("a.txt"), 1, kMay2023, false));
        EXPECT_FALSE(memory.trim(10, kSync));
        EXPECT_FALSE(memory.rows().ok());
        ASSERT_EQ(lines.lines.size(), 1);
        EXPECT_EQ(lines.lines[0].first, 1);
        EXPECT_TRUE(lines.lines[0].second.contains(name)) << lines.lines[0].second.toStdString();
    }
}

TEST_F(FileMemoryTest, DamagedOldXmlImportsTheReadableRowsAndLogs)
{
    const QString xmlName = FileMemory::oldXmlFileName(dbName());
    QByteArray text = test::readFile(test::testDataDir() + QStringLiteral("/memory/old_file_memory.xml"));
    text.truncate(text.indexOf("<ROW Filename=\"future.log\"") + 20); // cut inside the fourth row
    test::writeFile(xmlName, text);

    FileMemory memory(dbName(), log.function());
    ASSERT_TRUE(memory.open(kSync, true));
    EXPECT_EQ(names(memory.rows()).size(), 3);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].second.contains(xmlName));
}
