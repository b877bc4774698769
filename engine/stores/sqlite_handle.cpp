#include "engine/stores/sqlite_handle.h"
#include "engine/reporting/log_texts.h"

#include "platform/compat/path_bytes.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdint>

namespace travesko::engine {

namespace {

// Another program (the desktop and the service, or the export) may hold the
// file for a moment; wait this long before a statement fails as busy, in
// steps, asking between them whether to give up.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyStepMs = 20;

QString sqliteMessage(sqlite3 *db, int rc)
{
    if (db && sqlite3_errcode(db) == rc)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(rc));
}

Error databaseError(const QString &fileName, const QString &what, const QString &reason, int rc)
{
    return makeError(rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? ErrorCode::Timeout : ErrorCode::Io,
        QStringLiteral("%1. File: %2 Error: %3").arg(what, fileName, reason), QString::fromUtf8(sqlite3_errstr(rc)));
}

// True when only blanks and semicolons follow the first statement.
bool onlySeparatorsLeft(const char *tail, const char *end)
{
    for (const char *p = tail; p && p < end; ++p) {
        if (*p != ';' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return false;
    }
    return true;
}

// SQLite's busy handler: `count` is the number of calls before for the
// same lock; 0 ends the wait.
int busyWaitStep(void *context, int count)
{
    const auto *giveUp = static_cast<const GiveUpCheck *>(context);
    if (count >= kBusyTimeoutMs / kBusyStepMs || (*giveUp && (*giveUp)()))
        return 0;
    sqlite3_sleep(kBusyStepMs);
    return 1;
}

} // namespace

void SqliteCloser::operator()(sqlite3 *db) const noexcept
{
    // _v2 defers the close until every statement is finalized, so the order in
    // which owners release their handles does not matter.
    sqlite3_close_v2(db);
}

void SqliteFinalizer::operator()(sqlite3_stmt *stmt) const noexcept { sqlite3_finalize(stmt); }

// ---------------------------------------------------------------------------
// SqliteStatement

SqliteStatement::SqliteStatement(SqliteStatementHandle stmt, sqlite3 *db, QString fileName)
    : m_stmt(std::move(stmt))
    , m_db(db)
    , m_fileName(std::move(fileName))
{
}

Error SqliteStatement::sqliteError(int rc) const
{
    const char *sql = sqlite3_sql(m_stmt.get());
    return databaseError(m_fileName,
        QStringLiteral("Database statement error (%1)").arg(QString::fromUtf8(sql ? sql : "")), sqliteMessage(m_db, rc),
        rc);
}

int SqliteStatement::parameterIndex(const char *name)
{
    const int index = sqlite3_bind_parameter_index(m_stmt.get(), name);
    if (index == 0 && !m_bindError)
        m_bindError = makeError(ErrorCode::Internal,
            QStringLiteral("Database statement error. File: %1 Error: no parameter %2")
                .arg(m_fileName, QString::fromUtf8(name)));
    return index;
}

void SqliteStatement::keepBindResult(int rc)
{
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = sqliteError(rc);
}

SqliteStatement &SqliteStatement::bind(const char *name, const QString &value)
{
    if (const int index = parameterIndex(name)) {
        // A file name that is not valid UTF-8 is stored with its own bytes
        // (the same bytes toUtf8 gives for every other text).
        const QByteArray utf8 = compat::pathToBytes(value);
        // SQLite copies the bytes: the C API defines its "transient" destructor as -1.
        keepBindResult(
            sqlite3_bind_text64(m_stmt.get(), index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                // NOLINTNEXTLINE(performance-no-int-to-ptr): SQLITE_TRANSIENT, spelled without its C cast
                reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1)), SQLITE_UTF8));
    }
    return *this;
}

SqliteStatement &SqliteStatement::bind(const char *name, qint64 value)
{
    if (const int index = parameterIndex(name))
        keepBindResult(sqlite3_bind_int64(m_stmt.get(), index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bind(const char *name, double value)
{
    if (const int index = parameterIndex(name))
        keepBindResult(sqlite3_bind_double(m_stmt.get(), index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bindNull(const char *name)
{
    if (const int index = parameterIndex(name))
        keepBindResult(sqlite3_bind_null(m_stmt.get(), index));
    return *this;
}

Result<bool> SqliteStatement::step()
{
    if (m_bindError)
        return *m_bindError;
    const int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return sqliteError(rc);
}

Result<int> SqliteStatement::run(const std::function<void(const SqliteStatement &)> &onRow)
{
    for (;;) {
        auto row = step();
        if (!row)
            return row.error();
        if (!row.value())
            break;
        if (onRow)
            onRow(*this);
    }
    return sqlite3_changes(m_db);
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_stmt.get());
    sqlite3_clear_bindings(m_stmt.get());
    m_bindError.reset();
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(m_stmt.get()); }

bool SqliteStatement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL;
}

QString SqliteStatement::columnText(int column) const
{
    const unsigned char *text = sqlite3_column_text(m_stmt.get(), column);
    const int bytes = sqlite3_column_bytes(m_stmt.get(), column);
    if (!text)
        return {};
    return compat::pathFromBytes(QByteArrayView(reinterpret_cast<const char *>(text), bytes));
}

qint64 SqliteStatement::columnInt64(int column) const { return sqlite3_column_int64(m_stmt.get(), column); }

double SqliteStatement::columnDouble(int column) const { return sqlite3_column_double(m_stmt.get(), column); }

// ---------------------------------------------------------------------------
// SqliteDatabase

SqliteDatabase::SqliteDatabase(SqliteHandle db, QString fileName, std::unique_ptr<BusyWait> busy)
    : m_busy(std::move(busy))
    , m_db(std::move(db))
    , m_fileName(std::move(fileName))
{
}

Result<SqliteDatabase> SqliteDatabase::open(const QString &fileName, GiveUpCheck giveUp)
{
    sqlite3 *raw = nullptr;
    const QByteArray path = QFile::encodeName(fileName);
    const int rc = sqlite3_open_v2(
        path.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    SqliteHandle db(raw); // SQLite hands out a handle even on failure; it must be closed
    if (rc != SQLITE_OK)
        return databaseError(fileName, QStringLiteral("Database open error"), sqliteMessage(raw, rc), rc);
    // On the heap: the connection keeps pointing at it while this object moves.
    auto busy = std::make_unique<BusyWait>(BusyWait { std::move(giveUp) });
    sqlite3_busy_handler(raw, busyWaitStep, &busy->giveUp);
    return SqliteDatabase(std::move(db), fileName, std::move(busy));
}

Result<SqliteStatement> SqliteDatabase::prepare(const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(), text.constData(), static_cast<int>(text.size()), &raw, &tail);
    SqliteStatementHandle stmt(raw);
    if (rc != SQLITE_OK)
        return databaseError(
            m_fileName, QStringLiteral("Database statement error (%1)").arg(sql), sqliteMessage(m_db.get(), rc), rc);
    if (!stmt)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Database statement error. File: %1 Error: no statement in \"%2\"").arg(m_fileName, sql));
    if (!onlySeparatorsLeft(tail, text.constData() + text.size()))
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Database statement error. File: %1 Error: more than one statement in \"%2\"")
                .arg(m_fileName, sql));
    return SqliteStatement(std::move(stmt), m_db.get(), m_fileName);
}

Status SqliteDatabase::exec(const QString &sql)
{
    auto stmt = prepare(sql);
    if (!stmt)
        return stmt.error();
    auto done = stmt.value().run();
    if (!done)
        return done.error();
    return Status::success();
}

// ---------------------------------------------------------------------------
// MemoryDatabase

QString memoryKey(const QString &name, bool lowerCase) { return lowerCase ? name.toLower() : name; }

std::optional<quint32> storedFileDate(qint64 value)
{
    constexpr qint64 kWrap = qint64(1) << 32;
    if (value >= -(kWrap / 2) && value < 0)
        return static_cast<quint32>(value + kWrap);
    if (value >= 0 && value < kWrap)
        return static_cast<quint32>(value);
    return std::nullopt;
}

std::optional<QString> synchronousPragma(int synchronous)
{
    if (synchronous < 0 || synchronous > 2)
        return std::nullopt;
    return QStringLiteral("PRAGMA synchronous = %1").arg(synchronous);
}

MemoryDatabaseKind MemoryDatabaseKind::make(QString tag, QString table, const QString &columns, bool vacuumExisting)
{
    MemoryDatabaseKind kind;
    kind.createSql = QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns);
    // Lookups go by name; without the index each one reads the whole table.
    // Programs that know only the table read and write the file as before.
    kind.indexSql
        = QStringLiteral("CREATE INDEX IF NOT EXISTS idx%1Filename ON %2 (Filename)").arg(table.mid(3), table);
    // By rowid, not by EntryId alone: rows inserted within one clock tick (an
    // import, a burst of files, the hour repeated when summer time ends) share
    // an EntryId, and deleting by EntryId would take all of them and keep fewer
    // rows than asked.
    kind.trimSql = QStringLiteral("DELETE FROM %1 WHERE rowid IN (SELECT rowid FROM %1 "
                                  "ORDER BY EntryId DESC, rowid DESC LIMIT -1 OFFSET :MaxRec)")
                       .arg(table);
    kind.tag = std::move(tag);
    kind.table = std::move(table);
    kind.vacuumExisting = vacuumExisting;
    return kind;
}

MemoryDatabase::MemoryDatabase(MemoryDatabaseKind kind, QString fileName, LogFunction log)
    : m_kind(std::move(kind))
    , m_fileName(std::move(fileName))
    , m_log(std::move(log))
{
}

void MemoryDatabase::log(LineLevel level, const QString &text) const
{
    if (m_log)
        m_log(level, text);
}

void MemoryDatabase::reportOpenFailure(const Error &error)
{
    m_trace(QStringLiteral(" Open %1 Exception %2").arg(m_kind.tag, error.message));
    // A rule scans every few seconds; one line says the memory is off, not one per scan.
    if (!m_openFailureLogged) {
        m_openFailureLogged = true;
        log(LineLevel::Result, log_text::kOpenErrorTheMemoryIsOffUntilTheFileOpens.arg(m_kind.tag, error.message));
    }
}

Result<bool> MemoryDatabase::prepareTable(SqliteDatabase &db, bool existed)
{
    // Reading the schema also proves the file is a database: a file of another
    // kind fails here, at open, and not at every later lookup.
    bool hasTable = false;
    {
        // Finalized before anything else runs: "Vacuum" refuses to run while
        // another statement of the connection is still active.
        auto check
            = db.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = :Name"));
        if (!check)
            return check.error();
        check.value().bind(":Name", m_kind.table);
        auto row = check.value().step();
        if (!row)
            return row.error();
        hasTable = row.value() && check.value().columnInt64(0) > 0;
    }

    if (!hasTable) {
        m_trace(QStringLiteral(" Create %1 %2").arg(m_kind.tag, m_fileName));
        if (auto created = db.exec(m_kind.createSql); !created)
            return created.error();
    }
    if (auto indexed = db.exec(m_kind.indexSql); !indexed)
        return indexed.error();
    if (existed && m_kind.vacuumExisting) {
        // Compacting is housekeeping: a busy file stays usable without it.
        if (auto vacuum = db.exec(QStringLiteral("Vacuum")); !vacuum)
            m_trace(QStringLiteral(" Vacuum %1 Exception %2").arg(m_kind.tag, vacuum.error().message));
    }
    return !hasTable;
}

MemoryDatabase::Opened MemoryDatabase::open(int synchronous)
{
    Opened opened;
    if (!m_db) {
        const bool existed = QFileInfo::exists(m_fileName);
        auto db = SqliteDatabase::open(m_fileName, m_giveUp);
        if (!db) {
            reportOpenFailure(db.error());
            return opened;
        }
        // The table's absence, not the file's, marks a new database: a file left
        // empty by an interrupted first open still gets its table.
        auto created = prepareTable(db.value(), existed);
        if (!created) {
            reportOpenFailure(created.error());
            return opened;
        }
        m_db.emplace(std::move(db).value());
        opened.created = created.value();
    }
    if (auto pragma = synchronousPragma(synchronous)) {
        if (auto set = m_db->exec(*pragma); !set)
            m_trace(QStringLiteral(" Open %1 Exception %2").arg(m_kind.tag, set.error().message));
    }
    m_openFailureLogged = false;
    opened.connected = true;
    return opened;
}

bool MemoryDatabase::close()
{
    m_db.reset();
    return true;
}

bool MemoryDatabase::execDirect(
    const QString &sql, int synchronous, const std::function<void(SqliteStatement &)> &bind, int *changed)
{
    const bool openedHere = !m_db;
    if (openedHere && !open(synchronous).connected)
        return false;

    const QString step = QStringLiteral(" Execute Direct %1: %2 , %3").arg(m_kind.tag, sql, m_fileName);
    m_trace(step);
    bool ok = false;
    auto stmt = m_db->prepare(sql);
    if (stmt) {
        if (bind)
            bind(stmt.value());
        auto done = stmt.value().run();
        ok = done.ok();
        if (!ok)
            m_trace(step + QStringLiteral(" , Exception ") + done.error().message);
        else if (changed)
            *changed = done.value();
    } else {
        m_trace(step + QStringLiteral(" , Exception ") + stmt.error().message);
    }
    if (openedHere)
        close();
    return ok;
}

bool MemoryDatabase::trim(int maxRec, int synchronous, int *removed)
{
    return execDirect(
        m_kind.trimSql, synchronous,
        [maxRec](SqliteStatement &stmt) { stmt.bind(":MaxRec", static_cast<qint64>(maxRec)); }, removed);
}

// ---------------------------------------------------------------------------
// LockedMemoryDatabase

LockedMemoryDatabase::LockedMemoryDatabase(
    MemoryDatabaseKind kind, QString fileName, LogFunction log, compat::Clock clock)
    : m_db(std::move(kind), std::move(fileName), std::move(log))
    , m_clock(std::move(clock))
{
}

QString LockedMemoryDatabase::fileName() const
{
    std::lock_guard lock(m_mutex);
    return m_db.fileName();
}

void LockedMemoryDatabase::setTrace(Trace trace)
{
    std::lock_guard lock(m_mutex);
    m_db.setTrace(std::move(trace));
}

void LockedMemoryDatabase::setGiveUp(GiveUpCheck giveUp)
{
    std::lock_guard lock(m_mutex);
    m_db.setGiveUp(std::move(giveUp));
}

bool LockedMemoryDatabase::close()
{
    std::lock_guard lock(m_mutex);
    ++m_forgets;
    return m_db.close();
}

bool LockedMemoryDatabase::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_db.isOpen();
}

bool LockedMemoryDatabase::execDirect(const QString &sql, int synchronous)
{
    std::lock_guard lock(m_mutex);
    ++m_forgets;
    return m_db.execDirect(sql, synchronous);
}

bool LockedMemoryDatabase::clear(int synchronous)
{
    return execDirect(QStringLiteral("Delete from ") + m_db.kind().table, synchronous);
}

bool LockedMemoryDatabase::compact(int synchronous) { return execDirect(QStringLiteral("Vacuum"), synchronous); }

bool LockedMemoryDatabase::trim(int maxRec, int synchronous)
{
    std::lock_guard lock(m_mutex);
    // A trim that removed nothing leaves every answer as it was; one that
    // cannot tell may have removed rows.
    int removed = -1;
    const bool done = m_db.trim(maxRec, synchronous, &removed);
    if (removed != 0)
        ++m_forgets;
    return done;
}

} // namespace travesko::engine
