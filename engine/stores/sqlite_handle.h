#pragma once
// A thin RAII layer over the SQLite 3 C API. Every handle lives in a
// std::unique_ptr with its free function; every value reaches SQL through a
// bound ":Name" parameter, never through the statement text.
//
// MemoryDatabase below is what the file memory and the destination memory share:
// one connection to one file, the steps of opening it (create the table of a
// new file, compact an existing one, durability pragma) and the trim.

#include "common/logs/debug_trace.h"
#include "common/logs/log_level.h"
#include "platform/compat/date_time.h"
#include "platform/compat/result.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace travesko::engine {

// The rule's logging routine: a level and a text (the rule's UpdateLogging).
using LogFunction = std::function<void(LineLevel level, const QString &text)>;

struct SqliteCloser {
    void operator()(sqlite3 *db) const noexcept;
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt *stmt) const noexcept;
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;
using SqliteStatementHandle = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// One prepared statement. The bind calls take the parameter's name as written in
// the statement (":Filename"); a name the statement does not hold, or a failed
// bind, is remembered and reported by the next step().
class SqliteStatement {
public:
    SqliteStatement(SqliteStatementHandle stmt, sqlite3 *db, QString fileName);

    SqliteStatement &bind(const char *name, const QString &value);
    SqliteStatement &bind(const char *name, qint64 value);
    SqliteStatement &bind(const char *name, double value);
    SqliteStatement &bindNull(const char *name);

    // One step: true when a row is there, false when the statement is done.
    Result<bool> step();
    // Steps to the end, handing each row to onRow (when given); the result is
    // the number of rows the statement changed.
    Result<int> run(const std::function<void(const SqliteStatement &)> &onRow = {});
    // Ready to run again with new values: the bound values are cleared.
    void reset();

    int columnCount() const;
    bool columnIsNull(int column) const;
    QString columnText(int column) const; // stored UTF-8, decoded
    qint64 columnInt64(int column) const;
    double columnDouble(int column) const;

private:
    Error sqliteError(int rc) const;
    int parameterIndex(const char *name); // 0, and the error kept, when absent
    void keepBindResult(int rc);

    SqliteStatementHandle m_stmt;
    sqlite3 *m_db;
    QString m_fileName;
    std::optional<Error> m_bindError;
};

// Asked while a statement waits for another connection's lock: true ends
// the wait (the statement fails as busy).
using GiveUpCheck = std::function<bool()>;

class SqliteDatabase {
public:
    // Opens (and creates) the file read-write, serialized threading mode, with a
    // busy time-out so that a second program reading the same file waits briefly;
    // `giveUp` (when given) ends such a wait early.
    static Result<SqliteDatabase> open(const QString &fileName, GiveUpCheck giveUp = {});

    // Exactly one statement; text after it is refused, so no caller can slip a
    // second statement in.
    Result<SqliteStatement> prepare(const QString &sql);
    // Prepares and runs one statement without parameters.
    Status exec(const QString &sql);

    const QString &fileName() const { return m_fileName; }

private:
    struct BusyWait {
        GiveUpCheck giveUp;
    };
    SqliteDatabase(SqliteHandle db, QString fileName, std::unique_ptr<BusyWait> busy);

    // Declared before the connection, which uses it until it is closed.
    std::unique_ptr<BusyWait> m_busy; // where the connection's busy handler looks
    SqliteHandle m_db;
    QString m_fileName;
};

// What differs between the two memory databases.
struct MemoryDatabaseKind {
    QString tag; // "FMDB" or "DMDB", as the traces name them
    QString table; // tblFileMemory, tblDestMemory
    QString createSql; // the table as every program of the system knows it
    QString indexSql; // additive index on Filename
    QString trimSql; // keeps the newest :MaxRec rows
    bool vacuumExisting = false;

    // `columns`: the column list of the CREATE TABLE statement.
    static MemoryDatabaseKind make(QString tag, QString table, const QString &columns, bool vacuumExisting);
};

// One memory database file and its connection. Not thread-safe by itself: the
// owner (FileMemory, DestMemory) serialises every call with its own lock.
class MemoryDatabase {
public:
    MemoryDatabase(MemoryDatabaseKind kind, QString fileName, LogFunction log);

    struct Opened {
        bool connected = false;
        bool created = false; // the table was created by this open: a new database
    };
    // Connects when not connected; a new file gets its table, an existing one is
    // compacted when the kind asks for it; then "PRAGMA synchronous = " with 0, 1
    // or 2 (other values run nothing). A failure is traced every time and logged
    // once until the next successful open.
    Opened open(int synchronous);
    // Result: no longer connected.
    bool close();
    bool isOpen() const { return m_db.has_value(); }
    SqliteDatabase *connection() { return m_db ? &*m_db : nullptr; }

    // Runs one statement; `bind` sets its parameters. When not connected the
    // database is opened for this call and closed again afterwards.
    // `changed` (when given) gets the rows the statement changed.
    bool execDirect(const QString &sql, int synchronous, const std::function<void(SqliteStatement &)> &bind = {},
        int *changed = nullptr);
    // Keeps the newest maxRec rows, by EntryId and, for equal EntryIds, by
    // insertion order.
    bool trim(int maxRec, int synchronous, int *removed = nullptr);

    const QString &fileName() const { return m_fileName; }
    const MemoryDatabaseKind &kind() const { return m_kind; }
    // Ends a statement's wait for another program's lock (SqliteDatabase::open);
    // takes effect at the next connect.
    void setGiveUp(GiveUpCheck giveUp) { m_giveUp = std::move(giveUp); }
    void setTrace(Trace trace) { m_trace = std::move(trace); }
    const Trace &trace() const { return m_trace; }
    void log(LineLevel level, const QString &text) const;

private:
    // Checks the file, creates a missing table, adds the index, compacts when
    // asked; the result tells whether the table was created now.
    Result<bool> prepareTable(SqliteDatabase &db, bool existed);
    void reportOpenFailure(const Error &error);

    MemoryDatabaseKind m_kind;
    QString m_fileName;
    LogFunction m_log;
    Trace m_trace;
    GiveUpCheck m_giveUp;
    std::optional<SqliteDatabase> m_db;
    bool m_openFailureLogged = false;
};

// What both memories offer around their database, every call under one lock so
// that the rule's threads and the desktop's views may share one object. The log
// function is called with the lock held and must not call back.
class LockedMemoryDatabase {
public:
    QString fileName() const;
    // The rule's display name and debug flag for the trace lines.
    void setTrace(Trace trace);
    // While `giveUp` answers true a statement waits for no other program's
    // lock: a stopping rule does not wait out the busy time-out, statement
    // after statement. Set before the database is opened.
    void setGiveUp(GiveUpCheck giveUp);

    // Result: no longer connected.
    bool close();
    bool isOpen() const;
    // Runs one statement; when not connected the database is opened for the call.
    bool execDirect(const QString &sql, int synchronous);
    bool clear(int synchronous); // "Delete from" the table: forget everything
    bool compact(int synchronous); // "Vacuum"
    // Keeps the newest maxRec rows (by EntryId, then by insertion order).
    bool trim(int maxRec, int synchronous);
    // Goes up with every call that may remove rows (close, execDirect,
    // clear, compact, a trim that removed some): an answer "holds" given
    // before stays true as long as it is the same.
    std::uint64_t forgets() const { return m_forgets.load(); }

protected:
    LockedMemoryDatabase(MemoryDatabaseKind kind, QString fileName, LogFunction log, compat::Clock clock);
    ~LockedMemoryDatabase() = default;

    mutable std::mutex m_mutex;
    MemoryDatabase m_db;
    compat::Clock m_clock; // source of EntryId
    std::atomic<std::uint64_t> m_forgets { 0 };
};

// The Filename key of both memories: lower-cased by Unicode's rules when asked,
// the same in every locale, so a key stays valid when the locale changes.
QString memoryKey(const QString &name, bool lowerCase);

// A stored Filedate as the packed 32-bit DOS value. Older files hold it signed
// (dates from 2044 on negative); both forms give the same value. Nothing for
// numbers that are neither.
std::optional<quint32> storedFileDate(qint64 value);

// "PRAGMA synchronous = n" for n in 0..2; nothing for other values.
std::optional<QString> synchronousPragma(int synchronous);

} // namespace travesko::engine
