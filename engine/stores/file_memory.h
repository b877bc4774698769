#pragma once
// A rule's file memory: an SQLite database of the files the rule has already
// handled, so that they are not handled again.
//
//   file      <settings folder>/<BaseName>.Mem<rule number>.db3
//   table     CREATE TABLE tblFileMemory (EntryId DOUBLE NULL, Filename TEXT NULL,
//                                         Filesize BIGINT NULL, Filedate BIGINT NULL)
//   EntryId   local time of the insert as a day number (days since 1899-12-30)
//   Filename  the key: name, or folder and name; lower-cased when the rule asks
//   Filesize  64-bit size
//   Filedate  packed DOS date and time of last write, stored unsigned
//             (0 .. 2^32-1), so that dates from 2044 on still compare in order
//
// An index on Filename is added to the table; programs that know only the table
// read and write the file as before.
//
// A database that cannot be opened leaves the memory without effect: lookups
// answer "unknown" and every file passes. Every call is serialised by one lock
// (LockedMemoryDatabase).

#include "engine/stores/file_memory_insert.h"
#include "engine/stores/sqlite_handle.h"

#include "platform/compat/date_time.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace travesko::engine {

// A row to remember as a few bytes to carry elsewhere (the note of a move
// journal record) and back; nothing for bytes that are no such note.
QByteArray fileMemoryNote(const FileMemoryInsert &row);
std::optional<FileMemoryInsert> fileMemoryFromNote(const QByteArray &note);

struct FileMemoryRow {
    QString filename;
    std::optional<qint64> filesize;
    std::optional<quint32> filedate;
};

class FileMemory : public LockedMemoryDatabase {
public:
    // `fileName`: the database file (databaseFileName); `log`: the rule's logging;
    // `clock`: the source of EntryId.
    FileMemory(QString fileName, LogFunction log = {}, compat::Clock clock = compat::systemNow);

    // <settingsDir>/<baseName>.Mem<ruleId>.db3
    static QString databaseFileName(const QString &settingsDir, const QString &baseName, int ruleId);
    // The old XML file memory beside it: the same name with ".xml" for ".db3".
    static QString oldXmlFileName(const QString &databaseFileName);
    // "SELECT * FROM tblFileMemory WHERE " and the clause of the match setting.
    static QString lookupSql(int fileMemCfg);

    // Opens the database (a new file gets its table). When the database is new
    // and `importOldXml` is set, the rows of the old XML file memory beside it are
    // copied in once; the old file stays. `synchronous` 0..2 sets the durability.
    bool open(int synchronous, bool importOldXml);
    // close, isOpen, execDirect, clear, compact, trim: LockedMemoryDatabase.

    // Chooses the lookup clause: 0 (and unknown values) name, size and date;
    // 1 name and size; 2 name and date; 3 name and a date not after the file's;
    // 4 name and a date not before the file's.
    void prepareLookup(int fileMemCfg);
    // True when the memory holds the file; false when it does not, when the
    // database is not open, and on any error, so that the file passes.
    bool contains(const QString &filename, qint64 filesize, quint32 filedate, bool lowerCase);
    // Adds a row (EntryId = now); the rows added are counted into insertCount.
    bool insert(const QString &filename, qint64 filesize, quint32 filedate, bool lowerCase, int &insertCount);
    // Adds the rows in one transaction, so that they cost one commit (one
    // wait for the disk) together: all of them or, on an error, none. The
    // rows added are counted into insertCount.
    bool insert(const std::vector<FileMemoryInsert> &rows, bool lowerCase, int &insertCount);

    // The rows oldest first, for the desktop's view.
    Result<QList<FileMemoryRow>> rows();

private:
    void importOldXml();
    // Binds and runs the prepared insert for one row; the rows it added.
    std::optional<int> insertRow(SqliteStatement &stmt, const FileMemoryInsert &row, bool lowerCase);

    int m_fileMemCfg = 0;
};

} // namespace travesko::engine
