#pragma once
// A read-only table of the rows one SQL query gives, for the memory views:
// the database is opened read-only, the query runs once, the rows are kept
// (at most kMaxRows), and no cell can be edited.

#include "platform/compat/result.h"

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace travesko::desktop {

class SqliteQueryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kMaxRows = 200000;

    explicit SqliteQueryModel(QObject *parent = nullptr);

    // Runs `sql` (a statement of the program's own, no operator text) on the
    // database file; the model is empty (headers only when the table
    // exists) after a failure.
    Status load(const QString &databaseFile, const QString &sql);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QStringList m_columns;
    std::vector<QVariantList> m_rows;
};

inline constexpr char kFileMemoryQuery[]
    = "SELECT Filename, Filesize, Filedate FROM tblFilememory ORDER BY EntryId ASC";
inline constexpr char kDestMemoryQuery[] = "SELECT Filename, Filesize, Filedate, Destination FROM tblDestMemory";

} // namespace travesko::desktop
