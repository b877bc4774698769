#pragma once
// A rule's destination memory: an SQLite database of the destinations that
// already hold an input file which is still waiting in the input folder, so that
// a delivery that is repeated skips them.
//
//   file         <settings folder>/<BaseName>.DMem<rule number>.db3
//   table        CREATE TABLE tblDestMemory (EntryId DOUBLE NULL, Filename TEXT NULL,
//                  Filesize BIGINT NULL, Filedate BIGINT NULL, Destination TEXT NULL)
//   Filename     folder and name of the input file, always lower-cased
//   Destination  0-based positions of the destinations that hold the file, each
//                followed by ";" (for example "0;2;")
//   EntryId, Filesize, Filedate as in the file memory (file_memory.h)
//
// An existing file is compacted ("Vacuum") when it is opened. A database that
// cannot be opened skips nothing. Every call is serialised by one lock
// (LockedMemoryDatabase).

#include "engine/stores/sqlite_handle.h"

#include "platform/compat/date_time.h"

#include <QList>
#include <QString>

#include <optional>

namespace travesko::engine {

struct DestMemoryRow {
    double entryId = 0;
    QString filename;
    std::optional<qint64> filesize;
    std::optional<quint32> filedate;
    QString destination;
};

class DestMemory : public LockedMemoryDatabase {
public:
    DestMemory(QString fileName, LogFunction log = {}, compat::Clock clock = compat::systemNow);

    // <settingsDir>/<baseName>.DMem<ruleId>.db3
    static QString databaseFileName(const QString &settingsDir, const QString &baseName, int ruleId);

    bool open(int synchronous);
    // close, isOpen, execDirect, clear, compact, trim: LockedMemoryDatabase.

    // The destination list stored for this name, size and date; false (and an
    // empty list) when there is none, when not open, or on an error.
    bool select(const QString &filename, qint64 filesize, quint32 filedate, QString &destination);
    // Whether any row holds this name.
    bool selectName(const QString &filename);
    bool insert(const QString &filename, qint64 filesize, quint32 filedate, const QString &destination);
    bool update(const QString &filename, qint64 filesize, quint32 filedate, const QString &destination);
    // Deletes every row of this name; true when rows were deleted.
    bool deleteName(const QString &filename);

    // Every row, for the desktop's view.
    Result<QList<DestMemoryRow>> rows();

private:
    // Prepares `sql` on the open connection and lets `bind` set its parameters;
    // nothing when not open or on an error. Each step is traced, and its
    // failure as the step followed by " Exception " and the reason.
    std::optional<SqliteStatement> prepared(
        const QString &step, const QString &sql, const std::function<void(SqliteStatement &)> &bind);
    // Runs to the end; the number of changed rows.
    std::optional<int> run(const QString &step, const QString &sql, const std::function<void(SqliteStatement &)> &bind);
    // Steps once: whether a row came back.
    bool firstRow(const QString &step, SqliteStatement &stmt);
};

} // namespace travesko::engine
