/*
 * Runs one SQL statement against a database file opened read-only, copies the column names and at
 * most kMaxRows result rows into memory, and serves them to Qt views as a table model. load wraps
 * the whole fetch in one model reset, so views never read a half-cleared table. data returns the
 * raw value for Qt::UserRole. For display it passes non-null cells through a per-column text
 * function registered with setColumnText. fileDateText is such a function for packed DOS dates.
 */
#include "desktop/app_dialogs/sqlite_query_model.h"

#include "platform/compat/date_time.h"

#include <QFile>
#include <QLocale>

#include <sqlite3.h>

#include <memory>

namespace travesko::desktop {

namespace {

// Deleters for unique_ptr, so every return path of load releases the handles.
struct DbCloser {
    void operator()(sqlite3 *db) const noexcept { sqlite3_close(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt *stmt) const noexcept { sqlite3_finalize(stmt); }
};

// Maps the current row's cell by its storage type: integers become qint64, floats double, NULL an
// invalid QVariant, and everything else, blobs included, UTF-8 text.
QVariant cell(sqlite3_stmt *stmt, int column)
{
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, column);
    case SQLITE_NULL:
        return {};
    default:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, column)));
    }
}

} // namespace

SqliteQueryModel::SqliteQueryModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

Status SqliteQueryModel::load(const QString &databaseFile, const QString &sql)
{
    beginResetModel();
    m_columns.clear();
    m_rows.clear();
    sqlite3 *raw = nullptr;
    // Read-only, never created: a missing file stays missing.
    const int opened
        = sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // The handle is owned even when opening failed, since it can still carry the error message
    // read below and must be closed.
    std::unique_ptr<sqlite3, DbCloser> db(raw);
    sqlite3_stmt *rawStmt = nullptr;
    // A failed prepare is reported with the same "open error" text as a failed open; only the
    // detail differs.
    if (opened != SQLITE_OK
        || sqlite3_prepare_v2(db.get(), sql.toUtf8().constData(), -1, &rawStmt, nullptr) != SQLITE_OK) {
        // With a handle the detail is its last error message; without one it is the generic text
        // for the open result code.
        const QString detail = QString::fromUtf8(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened));
        endResetModel();
        return makeError(ErrorCode::Io, QStringLiteral("Database open error. File: %1").arg(databaseFile), detail);
    }
    // Declared after db, so the statement is finalized before the database is closed.
    std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt(rawStmt);
    // A locked database is retried for up to two seconds before a step gives up as busy.
    sqlite3_busy_timeout(db.get(), 2000);
    const int columns = sqlite3_column_count(stmt.get());
    for (int column = 0; column < columns; ++column)
        m_columns.append(QString::fromUtf8(sqlite3_column_name(stmt.get(), column)));
    int rc = SQLITE_ROW;
    // The row limit is checked before stepping, so at 200000 rows the loop stops with rc still
    // SQLITE_ROW: a 250000-row result keeps 200000 rows and counts as success.
    while (static_cast<int>(m_rows.size()) < kMaxRows && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        QVariantList row;
        for (int column = 0; column < columns; ++column)
            row.append(cell(stmt.get(), column));
        m_rows.push_back(std::move(row));
    }
    endResetModel();
    // On a read error the rows fetched before it stay in the model.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return makeError(ErrorCode::Io, QStringLiteral("Database read error. File: %1").arg(databaseFile),
            QString::fromUtf8(sqlite3_errmsg(db.get())));
    return {};
}

int SqliteQueryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SqliteQueryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

// A later function for the same column name replaces the earlier one; every cell is signalled as
// changed, not only that column.
void SqliteQueryModel::setColumnText(const QString &column, const std::function<QString(const QVariant &)> &text)
{
    m_columnTexts.insert(column, text);
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), { Qt::DisplayRole });
}

QVariant SqliteQueryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    QVariant stored = m_rows[static_cast<size_t>(index.row())].value(index.column());
    if (role == Qt::UserRole)
        return stored;
    if (role != Qt::DisplayRole)
        return {};
    const auto text = m_columnTexts.constFind(m_columns.value(index.column()));
    // Null cells skip the text function and display as empty.
    return text != m_columnTexts.cend() && !stored.isNull() ? QVariant((*text)(stored)) : stored;
}

// Only integers from 0 to 0xFFFFFFFF are decoded; -1, text, or a value the date conversion rejects
// reads as the stored value turned to string.
QString fileDateText(const QVariant &packed)
{
    bool ok = false;
    const qlonglong value = packed.toLongLong(&ok);
    if (ok && value >= 0 && value <= 0xFFFFFFFFLL) {
        if (const std::optional<compat::SerialDateTime> when
            = compat::fileDateToDateTime(static_cast<std::uint32_t>(value)))
            return QLocale().toString(compat::fromDateTime(*when), QLocale::ShortFormat);
    }
    return packed.toString();
}

QVariant SqliteQueryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return m_columns.value(section);
    // Row headers count from 1.
    return section + 1;
}

Qt::ItemFlags SqliteQueryModel::flags(const QModelIndex &index) const
{
    // Never editable: the views only show.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

} // namespace travesko::desktop
