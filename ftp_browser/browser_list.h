#pragma once
// The browser's remote list: one entry per listed item (and the ".." the
// panel adds), sorted by typed keys, with the selection flags that drive the
// actions, icons and type names from the desktop's MIME database and icon
// theme (no disk access), and the texts of the four columns.

#include "ftp_browser/browser_connection.h"
#include "ftp_browser/browser_log.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QIcon>
#include <QList>
#include <QModelIndexList>
#include <QStyledItemDelegate>

namespace travesko::ftpbrowser {

struct ExtraFileData {
    QString name; // as listed
    qint64 sizeInBytes = 0; // 0 when the server gave none; -1 for folders
    bool isFolder = false;
    bool isLink = false;
    QDateTime modified;
    QString typeText;
    QIcon icon;

    bool isParentDir() const { return isFolder && name == u".."; }
    bool isSubDir() const { return isFolder && name != u".." && name != u"."; }
    bool canDelete() const { return !isParentDir(); }
    bool canRename() const { return !isParentDir(); }
    quint64 sizeInKB() const;

    static ExtraFileData fromItem(const RemoteItem &item);
    static ExtraFileData parentDir();
};

// The size column's text: kilobytes, rounded up, grouped, " KB".
QString sizeText(qint64 bytes);
// The type column's text: the MIME comment of the name's type; "EXT File"
// (or "File") when the type is unknown; the folder type for folders. The
// last answer is kept for the next call with the same extension and kind.
QString fileTypeText(const QString &name, bool isFolder);
QIcon fileIcon(const QString &name, bool isFolder);

struct SelectionInfo {
    bool hasSelection = false;
    bool hasSingleSelection = false;
    bool canDelete = false;
    bool canDownload = false;
    bool canGet = false;
    bool canOpen = false;
    bool canRename = false;
};

enum class OrderBy { Name, Date, Size, Type };

class FtpListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColName, ColSize, ColDate, ColType, ColumnCount };

    explicit FtpListModel(QObject *parent = nullptr);

    void clear();
    // Adds one listed item (never "." or ".."); counts it.
    void addFile(const RemoteItem &item);
    void addParentDir();
    // Replaces the whole list in one reset (a listing of many entries).
    void setEntries(bool withParent, const QList<RemoteItem> &items);
    const ExtraFileData &entry(int row) const { return m_entries.at(row); }
    int fileCount() const { return m_fileCount; }
    int folderCount() const { return m_folderCount; }
    quint64 usedDiskSpace() const { return m_usedDiskSpace; }
    void setRenameAllowed(bool on) { m_renameAllowed = on; }
    // The entry's name, icon and type text follow a rename done on the server.
    void renameEntry(int row, const QString &newName);

    OrderBy orderBy() const { return m_orderBy; }
    bool descending(OrderBy key) const { return m_desc[static_cast<int>(key)]; }
    // A click on a column: its key becomes current, or the current key flips.
    void columnClick(int column);
    void setOrderBy(OrderBy key);
    void resort();

    SelectionInfo selectionInfo(const QModelIndexList &selectedRows) const;
    // Names of the selected folders and files (".." left out) and the files' kilobytes.
    void collectSelection(
        const QModelIndexList &selectedRows, QStringList &directories, QStringList &files, quint64 &kiloBytes) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QStringList mimeTypes() const override;
    // The four column captions, in column order (the language's).
    void setHeaderCaptions(const QStringList &captions);

signals:
    // The operator finished editing a name; the rename on the server follows.
    void renameRequested(int row, const QString &newName);

private:
    bool lessThan(const ExtraFileData &a, const ExtraFileData &b) const;
    void count(const ExtraFileData &entry);

    QList<ExtraFileData> m_entries;
    int m_fileCount = 0;
    int m_folderCount = 0;
    quint64 m_usedDiskSpace = 0;
    bool m_renameAllowed = false;
    OrderBy m_orderBy = OrderBy::Name;
    bool m_desc[4] = { false, false, false, false };
    QStringList m_captions { ftpText("Name"), ftpText("Size"), ftpText("Date"), ftpText("Type") };
};

// The size column's cells: a size is right-aligned against the date beside
// it, and the style's own text margin (a few pixels on each side) leaves the
// two touching. The text keeps a gap of about one and a half digits at its
// right, in whatever font and scale; the selection still fills the cell.
class SizeColumnDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static int gap(const QFontMetrics &metrics);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The modification time as the list shows it: the locale's short date and
// its long time of day without the zone (every time is local).
QString listedDateText(const QDateTime &modified);
// A remaining time: hours, minutes and seconds ("0:00:04"); a duration has
// no time zone and no AM or PM. Days beyond the first count as hours.
QString durationText(qint64 seconds);

} // namespace travesko::ftpbrowser
