/*
 * Keeps a rule's memory of handled files in an SQLite table of name, size and packed date, reached
 * through the locked database it inherits. open connects and, for a newly created database,
 * imports the old XML memory once. prepareLookup picks which columns a later contains compares,
 * and contains and both insert forms run under the same mutex, preparing their statements on each
 * call. Keys pass through memoryKey with the caller's lowerCase flag on both lookup and insert, so
 * both must get the same flag or a stored name never matches. fileMemoryNote and
 * fileMemoryFromNote carry one row as text between the memory and other records.
 */
#include "engine/stores/file_memory.h"

#include "engine/reporting/log_texts.h"
#include "engine/stores/dataset_xml.h"

#include "platform/compat/delphi_strings.h"

#include <QDir>
#include <QFileInfo>

namespace travesko::engine {

namespace {

// Built once: every rule's database shares the statement texts.
const MemoryDatabaseKind &fileMemoryKind()
{
    // Every column in the table text allows NULL, so rows imported with missing or unreadable
    // values can still be stored.
    static const MemoryDatabaseKind kind = MemoryDatabaseKind::make(QStringLiteral("FMDB"),
        QStringLiteral("tblFileMemory"),
        QStringLiteral("EntryId DOUBLE NULL, Filename TEXT NULL, Filesize BIGINT NULL, Filedate BIGINT NULL"), false);
    return kind;
}

// The named parameters here must keep the same names that insertRow binds, one for each column.
const QString kInsertSql = QStringLiteral("INSERT INTO tblFileMemory (EntryId, Filename, Filesize, Filedate)\n"
                                          "VALUES (:EntryId, :Filename, :Filesize, :Filedate)");
// Ordered by EntryId, the insert time as a day number, so earlier inserts come first.
const QString kListSql = QStringLiteral("SELECT Filename, Filesize, Filedate FROM tblFilememory\n"
                                        "ORDER BY EntryId ASC");

// Must follow lookupSql's switch: configurations 2, 3 and 4 have no :Filesize in their clause, so
// the size is bound only for 0, 1 and unknown values, which all use a clause that names it.
bool bindsFilesize(int cfg) { return cfg != 2 && cfg != 3 && cfg != 4; }

// Only configuration 1 leaves the date out of its clause; every other value, unknown ones
// included, binds :Filedate.
bool bindsFiledate(int cfg) { return cfg != 1; }

} // namespace

// Size, date and name are joined by single spaces, with the name last so spaces inside it survive:
// size 1024, date 5 and name "a b.txt" give "1024 5 a b.txt".
QByteArray fileMemoryNote(const FileMemoryInsert &row)
{
    return QByteArray::number(row.filesize) + ' ' + QByteArray::number(row.filedate) + ' ' + row.filename.toUtf8();
}

std::optional<FileMemoryInsert> fileMemoryFromNote(const QByteArray &note)
{
    // The first two spaces end the numeric fields. Tracing "1024 5 a b.txt": first is 4 and second
    // is 6, so the size is "1024", the date is the one byte "5", and the name is everything after,
    // "a b.txt".
    const qsizetype first = note.indexOf(' ');
    const qsizetype second = first < 0 ? -1 : note.indexOf(' ', first + 1);
    // Fewer than two spaces cannot hold all three fields, so the bytes are no note.
    if (second < 0)
        return std::nullopt;
    bool sizeOk = false;
    bool dateOk = false;
    FileMemoryInsert row;
    row.filesize = note.left(first).toLongLong(&sizeOk);
    // toUInt fails for a date outside quint32, which rejects the note instead of truncating the
    // value.
    row.filedate = note.mid(first + 1, second - first - 1).toUInt(&dateOk);
    row.filename = QString::fromUtf8(note.mid(second + 1));
    // An empty name is refused, as is any size or date that does not parse as a whole number.
    if (!sizeOk || !dateOk || row.filename.isEmpty())
        return std::nullopt;
    return row;
}

FileMemory::FileMemory(QString fileName, LogFunction log, compat::Clock clock)
    : LockedMemoryDatabase(fileMemoryKind(), std::move(fileName), std::move(log), std::move(clock))
{
}

QString FileMemory::databaseFileName(const QString &settingsDir, const QString &baseName, int ruleId)
{
    // For settingsDir "/s", baseName "Job" and rule 3 this gives "/s/Job.Mem3.db3".
    return QDir(settingsDir)
        .filePath(baseName + QStringLiteral(".Mem") + QString::number(ruleId) + QStringLiteral(".db3"));
}

QString FileMemory::oldXmlFileName(const QString &databaseFileName)
{
    QString name = databaseFileName;
    // The suffix test ignores case, so "Job.Mem3.DB3" also becomes "Job.Mem3.xml"; a name without
    // the suffix keeps its whole text and just gains ".xml".
    if (name.endsWith(QLatin1String(".db3"), Qt::CaseInsensitive))
        name.chop(4);
    return name + QStringLiteral(".xml");
}

QString FileMemory::lookupSql(int fileMemCfg)
{
    QString clause;
    // Values other than 1 to 4 fall to the default full match on name, size and date.
    switch (fileMemCfg) {
    case 1:
        clause = QStringLiteral("Filename = :Filename AND Filesize = :Filesize");
        break;
    case 2:
        clause = QStringLiteral("Filename = :Filename AND Filedate = :Filedate");
        break;
    case 3:
        clause = QStringLiteral("Filename = :Filename AND Filedate <= :Filedate");
        break;
    case 4:
        clause = QStringLiteral("Filename = :Filename AND Filedate >= :Filedate");
        break;
    default:
        clause = QStringLiteral("Filename = :Filename AND Filesize = :Filesize AND Filedate = :Filedate");
        break;
    }
    return QStringLiteral("SELECT * FROM tblFileMemory WHERE ") + clause;
}

bool FileMemory::open(int synchronous, bool importOldXml)
{
    // importOldXml runs while this lock is held and takes no lock itself; it is reached only from
    // here.
    std::lock_guard lock(m_mutex);
    const MemoryDatabase::Opened opened = m_db.open(synchronous);
    // The import needs a new database, so it runs at most once per file: a later open finds the
    // database already there and skips it, even if the first import stopped part way.
    if (opened.connected && opened.created && importOldXml)
        this->importOldXml();
    return opened.connected;
}

void FileMemory::prepareLookup(int fileMemCfg)
{
    std::lock_guard lock(m_mutex);
    // Only the setting is stored. contains prepares the matching statement from m_fileMemCfg on
    // every call, so until this runs, lookups use the default 0, a match on name, size and date.
    m_fileMemCfg = fileMemCfg;
    m_db.trace()(QStringLiteral(" Prepare Query Select File Memory, ") + lookupSql(fileMemCfg));
}

bool FileMemory::contains(const QString &filename, qint64 filesize, quint32 filedate, bool lowerCase)
{
    std::lock_guard lock(m_mutex);
    // With no connection the file is reported as not held, so it is handled.
    SqliteDatabase *db = m_db.connection();
    if (!db)
        return false;
    auto stmt = db->prepare(lookupSql(m_fileMemCfg));
    if (!stmt) {
        m_db.trace()(QStringLiteral(" Check Query Select File Memory Exception ") + stmt.error().message);
        return false;
    }
    // The key uses memoryKey with the same lowerCase flag that insert uses; lookup and insert must
    // agree on it for a stored key to be found.
    stmt.value().bind(":Filename", memoryKey(filename, lowerCase));
    if (bindsFilesize(m_fileMemCfg))
        stmt.value().bind(":Filesize", filesize);
    if (bindsFiledate(m_fileMemCfg))
        stmt.value().bind(":Filedate", static_cast<qint64>(filedate));
    // A single step is enough, because the answer is whether any row matches, not how many.
    auto row = stmt.value().step();
    if (!row) {
        m_db.trace()(QStringLiteral(" Check Query Select File Memory Exception ") + row.error().message);
        return false;
    }
    return row.value();
}

std::optional<int> FileMemory::insertRow(SqliteStatement &stmt, const FileMemoryInsert &row, bool lowerCase)
{
    m_db.trace()(QStringLiteral(" Insert FMDB: %1, %2, %3").arg(row.filename).arg(row.filesize).arg(row.filedate));
    // Resetting first lets one prepared statement be bound and run again for each row of a batch;
    // the bind chain then replaces every parameter.
    stmt.reset();
    // EntryId is the current time from m_clock, so rows sort by when they were added.
    stmt.bind(":EntryId", compat::nowDateTime(m_clock))
        .bind(":Filename", memoryKey(row.filename, lowerCase))
        .bind(":Filesize", row.filesize)
        .bind(":Filedate", static_cast<qint64>(row.filedate));
    // run's value is the number of rows changed, which the callers add to insertCount.
    auto changed = stmt.run();
    if (!changed) {
        m_db.trace()(QStringLiteral(" Insert FMDB Exception ") + changed.error().message);
        return std::nullopt;
    }
    return changed.value();
}

bool FileMemory::insert(const QString &filename, qint64 filesize, quint32 filedate, bool lowerCase, int &insertCount)
{
    std::lock_guard lock(m_mutex);
    SqliteDatabase *db = m_db.connection();
    if (!db)
        return false;
    auto stmt = db->prepare(kInsertSql);
    if (!stmt) {
        m_db.trace()(QStringLiteral(" Insert FMDB Exception ") + stmt.error().message);
        return false;
    }
    const std::optional<int> added = insertRow(stmt.value(), { filename, filesize, filedate }, lowerCase);
    // Zero rows changed counts as failure even without an error, and insertCount is then left
    // alone.
    if (!added || *added <= 0)
        return false;
    insertCount += *added;
    return true;
}

bool FileMemory::insert(const std::vector<FileMemoryInsert> &rows, bool lowerCase, int &insertCount)
{
    // An empty batch succeeds at once, without the lock and even when the database is not open.
    if (rows.empty())
        return true;
    std::lock_guard lock(m_mutex);
    SqliteDatabase *db = m_db.connection();
    if (!db)
        return false;
    // The transaction starts before the statement is prepared, so a prepare failure goes through
    // the same ROLLBACK path as a row failure.
    if (auto begun = db->exec(QStringLiteral("BEGIN")); !begun) {
        m_db.trace()(QStringLiteral(" Insert FMDB Exception ") + begun.error().message);
        return false;
    }
    int added = 0;
    bool ok = true;
    auto stmt = db->prepare(kInsertSql);
    if (!stmt) {
        m_db.trace()(QStringLiteral(" Insert FMDB Exception ") + stmt.error().message);
        ok = false;
    }
    // The loop stops at the first failed row; ok being false also keeps stmt.value() from being
    // read after a failed prepare.
    for (std::size_t i = 0; ok && i < rows.size(); ++i) {
        const std::optional<int> changed = insertRow(stmt.value(), rows[i], lowerCase);
        ok = changed.has_value();
        added += changed.value_or(0);
    }
    if (ok) {
        if (auto committed = db->exec(QStringLiteral("COMMIT")); !committed) {
            m_db.trace()(QStringLiteral(" Insert FMDB Exception ") + committed.error().message);
            ok = false;
        }
    }
    // After a ROLLBACK none of this batch's rows remain, so added is dropped and insertCount is
    // left unchanged.
    if (!ok) {
        // Never leave the connection inside an open transaction. The failure
        // that led here is traced; a failed ROLLBACK has nothing left to undo.
        (void)db->exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    insertCount += added;
    // True only when at least one row was added, as with the single-row insert.
    return added > 0;
}

Result<QList<FileMemoryRow>> FileMemory::rows()
{
    std::lock_guard lock(m_mutex);
    SqliteDatabase *db = m_db.connection();
    // A closed database is an Io error here rather than an empty list, so the view can tell the
    // two apart.
    if (!db)
        return makeError(
            ErrorCode::Io, QStringLiteral("File memory error. File: %1 Error: not open").arg(m_db.fileName()));
    auto stmt = db->prepare(kListSql);
    if (!stmt)
        return stmt.error();
    QList<FileMemoryRow> rows;
    auto done = stmt.value().run([&rows](const SqliteStatement &s) {
        FileMemoryRow entry;
        entry.filename = s.columnText(0);
        // NULL columns, which an old XML import can leave, stay empty optionals instead of reading
        // as zero.
        if (!s.columnIsNull(1))
            entry.filesize = s.columnInt64(1);
        if (!s.columnIsNull(2))
            entry.filedate = storedFileDate(s.columnInt64(2));
        rows.append(entry);
    });
    if (!done)
        return done.error();
    return rows;
}

void FileMemory::importOldXml()
{
    const QString xmlName = oldXmlFileName(m_db.fileName());
    // Without an old XML file the new database simply starts empty.
    if (!QFileInfo::exists(xmlName))
        return;
    const Trace &trace = m_db.trace();
    trace(log_text::kConvertXMLToDB3.arg(xmlName, m_db.fileName()));

    auto read = readDatasetFile(xmlName);
    // When the XML file cannot be read, the error is traced and logged, the database stays empty,
    // and the old file is left where it is.
    if (!read) {
        trace(log_text::kConvertXMLToDB3Exception + read.error().message);
        m_db.log(LineLevel::Result, log_text::kConvertXMLToDB3Error + read.error().message);
        return;
    }
    if (!read.value().damage.isEmpty()) {
        // Rows before the damage are still worth remembering: each one is a file
        // that would otherwise be handled again.
        const QString note = QStringLiteral(" Convert XML To DB3, damaged old file memory. File: %1 Error: %2 - "
                                            "%3 rows read")
                                 .arg(xmlName, read.value().damage)
                                 .arg(read.value().dataset.rows.size());
        trace(note);
        m_db.log(LineLevel::Result, note);
    }

    // open calls this only after connecting, so the connection is there.
    SqliteDatabase *db = m_db.connection();
    // One transaction: one disk flush for the whole import, not one per row.
    const bool inTransaction = db->exec(QStringLiteral("BEGIN")).ok();
    for (const DatasetRow &row : read.value().dataset.rows) {
        // The statement is prepared afresh for each row, so no reset is needed between runs.
        auto stmt = db->prepare(kInsertSql);
        if (!stmt) {
            trace(log_text::kConvertXMLToDB3Exception + stmt.error().message);
            break;
        }
        // The old file's values as they are: no lower-casing; a missing or
        // unreadable number stays null and so never matches a lookup.
        stmt.value().bind(":EntryId", compat::nowDateTime(m_clock));
        if (const auto name = row.constFind(QStringLiteral("Filename")); name != row.cend())
            stmt.value().bind(":Filename", name.value());
        else
            stmt.value().bindNull(":Filename");
        // tryStrToInt64 yields nothing for an empty or non-numeric value, which is then stored as
        // NULL.
        if (const auto size = compat::tryStrToInt64(row.value(QStringLiteral("Filesize"))))
            stmt.value().bind(":Filesize", *size);
        else
            stmt.value().bindNull(":Filesize");
        const auto date = compat::tryStrToInt64(row.value(QStringLiteral("Filedate")));
        // The date must both parse and be accepted by storedFileDate; if either step fails, NULL
        // is stored.
        if (const auto packed = date ? storedFileDate(*date) : std::nullopt)
            stmt.value().bind(":Filedate", static_cast<qint64>(*packed));
        else
            stmt.value().bindNull(":Filedate");
        if (auto done = stmt.value().run(); !done) {
            trace(log_text::kConvertXMLToDB3Exception + done.error().message);
            // A failed row ends the import, but the rows before it are still committed below.
            break;
        }
    }
    if (inTransaction) {
        // When COMMIT fails, the rollback leaves none of the imported rows. Since the database
        // file now exists, a later open does not import again.
        if (auto committed = db->exec(QStringLiteral("COMMIT")); !committed) {
            trace(log_text::kConvertXMLToDB3Exception + committed.error().message);
            // Never leave the connection inside an open transaction (as above).
            (void)db->exec(QStringLiteral("ROLLBACK"));
        }
    }
}

} // namespace travesko::engine
