/*
 * Keeps a rule's destination memory in SQLite. Each public method takes `m_mutex` and goes through
 * `prepared` (trace, prepare, bind), then `run` (execute and count changed rows) or `firstRow`
 * (step once). Those helpers turn every failure into a trace line and an empty answer, which the
 * public methods report as false. Every file name is bound through `key`, so stored rows and
 * lookups use the same lower-cased form. All instances share the table definition built once by
 * `destMemoryKind`.
 */
#include "engine/stores/dest_memory.h"

#include <QDir>

namespace travesko::engine {

namespace {

// Built once: every rule's database shares the statement texts.
const MemoryDatabaseKind &destMemoryKind()
{
    // A function-local static is initialised once, even when several rules open their databases
    // from different threads.
    static const MemoryDatabaseKind kind
        = MemoryDatabaseKind::make(QStringLiteral("DMDB"), QStringLiteral("tblDestMemory"),
            QStringLiteral("EntryId DOUBLE NULL, Filename TEXT NULL, Filesize BIGINT NULL, "
                           "Filedate BIGINT NULL, Destination TEXT NULL"),
            true);
    return kind;
}

const QString kInsertSql
    = QStringLiteral("INSERT INTO tblDestMemory (EntryId, Filename, Filesize, Filedate, Destination)\n"
                     "VALUES (:EntryId, :Filename, :Filesize, :Filedate, :Destination)");
const QString kSelectSql
    = QStringLiteral("SELECT * FROM tblDestMemory\n"
                     "WHERE Filename = :Filename AND Filesize = :Filesize AND Filedate = :Filedate");
const QString kSelectNameSql = QStringLiteral("SELECT * FROM tblDestMemory\n"
                                              "WHERE Filename = :Filename");
const QString kDeleteNameSql = QStringLiteral("DELETE FROM tblDestMemory\n"
                                              "WHERE Filename = :Filename");
// The update matches the same name, size and date as the select, so it rewrites every row with
// that key.
const QString kUpdateSql
    = QStringLiteral("UPDATE tblDestMemory \n"
                     "SET Destination = :Destination\n"
                     "WHERE Filename = :Filename AND Filesize = :Filesize AND Filedate = :Filedate");
const QString kListSql = QStringLiteral("SELECT * FROM tblDestMemory");

// Column positions of "SELECT *" in the table's order.
enum Column { EntryId, Filename, Filesize, Filedate, Destination };

// The destination memory always keys by the lower-cased folder and name.
QString key(const QString &filename) { return memoryKey(filename, true); }

} // namespace

DestMemory::DestMemory(QString fileName, LogFunction log, compat::Clock clock)
    : LockedMemoryDatabase(destMemoryKind(), std::move(fileName), std::move(log), std::move(clock))
{
}

QString DestMemory::databaseFileName(const QString &settingsDir, const QString &baseName, int ruleId)
{
    // For example, settings folder "/srv/cfg", base name "Main" and rule 3 give
    // "/srv/cfg/Main.DMem3.db3".
    return QDir(settingsDir)
        .filePath(baseName + QStringLiteral(".DMem") + QString::number(ruleId) + QStringLiteral(".db3"));
}

bool DestMemory::open(int synchronous)
{
    std::lock_guard lock(m_mutex);
    return m_db.open(synchronous).connected;
}

std::optional<SqliteStatement> DestMemory::prepared(
    const QString &step, const QString &sql, const std::function<void(SqliteStatement &)> &bind)
{
    // When not open, nothing is traced at all; the trace starts only once a connection exists.
    SqliteDatabase *db = m_db.connection();
    if (!db)
        return std::nullopt;
    // The step is traced before preparing, and traced again with " Exception " and the reason if
    // preparing fails.
    m_db.trace()(step);
    auto stmt = db->prepare(sql);
    if (!stmt) {
        m_db.trace()(step + QStringLiteral(" Exception ") + stmt.error().message);
        return std::nullopt;
    }
    bind(stmt.value());
    return std::move(stmt).value();
}

std::optional<int> DestMemory::run(
    const QString &step, const QString &sql, const std::function<void(SqliteStatement &)> &bind)
{
    auto stmt = prepared(step, sql, bind);
    if (!stmt)
        return std::nullopt;
    auto changed = stmt->run();
    if (!changed) {
        m_db.trace()(step + QStringLiteral(" Exception ") + changed.error().message);
        return std::nullopt;
    }
    return changed.value();
}

bool DestMemory::firstRow(const QString &step, SqliteStatement &stmt)
{
    // A stepping error is traced and treated like an empty result.
    auto row = stmt.step();
    if (!row) {
        m_db.trace()(step + QStringLiteral(" Exception ") + row.error().message);
        return false;
    }
    return row.value();
}

bool DestMemory::select(const QString &filename, qint64 filesize, quint32 filedate, QString &destination)
{
    std::lock_guard lock(m_mutex);
    // Cleared first, so every false return leaves an empty list.
    destination.clear();
    const QString step = QStringLiteral(" Select From DMDB: %1, %2, %3").arg(filename).arg(filesize).arg(filedate);
    auto stmt = prepared(step, kSelectSql, [&](SqliteStatement &s) {
        // The date is widened to 64 bits, matching the BIGINT column.
        s.bind(":Filename", key(filename)).bind(":Filesize", filesize).bind(":Filedate", static_cast<qint64>(filedate));
    });
    if (!stmt || !firstRow(step, *stmt))
        return false;
    // Only the first matching row is read; any other row with the same key is ignored.
    destination = stmt->columnText(Destination);
    return true;
}

bool DestMemory::selectName(const QString &filename)
{
    std::lock_guard lock(m_mutex);
    const QString step = QStringLiteral(" Select Name From DMDB: ") + filename;
    auto stmt = prepared(step, kSelectNameSql, [&](SqliteStatement &s) { s.bind(":Filename", key(filename)); });
    return stmt && firstRow(step, *stmt);
}

bool DestMemory::insert(const QString &filename, qint64 filesize, quint32 filedate, const QString &destination)
{
    std::lock_guard lock(m_mutex);
    const auto changed
        = run(QStringLiteral(" Insert DMDB: %1, %2, %3, %4").arg(filename).arg(filesize).arg(filedate).arg(destination),
            kInsertSql, [&](SqliteStatement &stmt) {
                // EntryId is taken from the clock when the row is inserted.
                stmt.bind(":EntryId", compat::nowDateTime(m_clock))
                    .bind(":Filename", key(filename))
                    .bind(":Filesize", filesize)
                    .bind(":Filedate", static_cast<qint64>(filedate))
                    .bind(":Destination", destination);
            });
    // True only when a row was written; a missing connection or a failed statement both answer
    // false.
    return changed.value_or(0) > 0;
}

bool DestMemory::update(const QString &filename, qint64 filesize, quint32 filedate, const QString &destination)
{
    std::lock_guard lock(m_mutex);
    const auto changed
        = run(QStringLiteral(" Update DMDB: %1, %2, %3, %4").arg(filename).arg(filesize).arg(filedate).arg(destination),
            kUpdateSql, [&](SqliteStatement &stmt) {
                stmt.bind(":Destination", destination)
                    .bind(":Filename", key(filename))
                    .bind(":Filesize", filesize)
                    .bind(":Filedate", static_cast<qint64>(filedate));
            });
    // An update that matches no row answers false and inserts nothing, so a caller must insert in
    // that case.
    return changed.value_or(0) > 0;
}

bool DestMemory::deleteName(const QString &filename)
{
    std::lock_guard lock(m_mutex);
    const auto changed = run(QStringLiteral(" Delete Name DMDB: ") + filename, kDeleteNameSql,
        [&](SqliteStatement &stmt) { stmt.bind(":Filename", key(filename)); });
    return changed.value_or(0) > 0;
}

Result<QList<DestMemoryRow>> DestMemory::rows()
{
    std::lock_guard lock(m_mutex);
    SqliteDatabase *db = m_db.connection();
    // Unlike the other methods, `rows` reports a closed database as an I/O error instead of false.
    if (!db)
        return makeError(
            ErrorCode::Io, QStringLiteral("Destination memory error. File: %1 Error: not open").arg(m_db.fileName()));
    auto stmt = db->prepare(kListSql);
    // Prepare and run errors are returned as they are, without a trace line.
    if (!stmt)
        return stmt.error();
    QList<DestMemoryRow> rows;
    auto done = stmt.value().run([&rows](const SqliteStatement &s) {
        DestMemoryRow entry;
        entry.entryId = s.columnDouble(EntryId);
        entry.filename = s.columnText(Filename);
        // NULL size and date stay empty optionals; a stored date is passed through
        // `storedFileDate`.
        if (!s.columnIsNull(Filesize))
            entry.filesize = s.columnInt64(Filesize);
        if (!s.columnIsNull(Filedate))
            entry.filedate = storedFileDate(s.columnInt64(Filedate));
        entry.destination = s.columnText(Destination);
        rows.append(entry);
    });
    if (!done)
        return done.error();
    return rows;
}

} // namespace travesko::engine
