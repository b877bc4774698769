#pragma once
// A read-only table of the rows one SQL query gives, for the memory views:
// the database is opened read-only, the query runs once, the rows are kept
// (at most kMaxRows), and no cell can be edited.

#include "platform/compat/result.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <functional>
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

    // How the cells of `column` (by its name in the query) read on screen;
    // the stored value stays the cell's Qt::UserRole.
    void setColumnText(const QString &column, const std::function<QString(const QVariant &)> &text);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QStringList m_columns;
    std::vector<QVariantList> m_rows;
    QHash<QString, std::function<QString(const QVariant &)>> m_columnTexts;
};

inline constexpr char kFileMemoryQuery[]
    = "SELECT Filename, Filesize, Filedate FROM tblFilememory ORDER BY EntryId ASC";
// A packed DOS date and time of the Filedate column in the user's locale
// (short format); a value that is no date reads as stored.
QString fileDateText(const QVariant &packed);

inline constexpr char kDestMemoryQuery[] = "SELECT Filename, Filesize, Filedate, Destination FROM tblDestMemory";

} // namespace travesko::desktop
