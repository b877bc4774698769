/*
 * Builds the rows of the browser's remote list from listed items, adds each item's rounded size,
 * type text and icon, and serves them through a Qt table model that sorts by one of four keys,
 * with a direction kept per key. A listing comes in either at once through setEntries, which sorts
 * it, or row by row through addFile, which appends unsorted until resort runs. Both skip "." and
 * ".." and keep the file, folder and byte counters. The selection helpers turn the chosen rows
 * into action flags and name lists. An edit of a name only emits renameRequested, and renameEntry
 * later updates that row in place without moving it.
 */
#include "ftp_browser/browser_list.h"

#include <QApplication>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QMimeDatabase>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>

#include <algorithm>
#include <mutex>

namespace travesko::ftpbrowser {

namespace {

// The text after the last dot. A name with no dot, or whose only dot is its first character
// (".profile"), has none, and "archive.tar.gz" gives "gz".
QString extension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

// Matches by extension only, so file contents are never read; the database is built once, on first
// use.
QMimeType mimeFor(const QString &name, bool isFolder)
{
    static const QMimeDatabase db;
    return isFolder ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                    : db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
}

} // namespace

// Rounds up to whole kilobytes: 1 and 1024 bytes both give 1, and 1025 gives 2. Zero and the -1 of
// folders give 0.
quint64 ExtraFileData::sizeInKB() const
{
    return sizeInBytes <= 0 ? 0 : (static_cast<quint64>(sizeInBytes) + 1023) / 1024;
}

// Goes through ExtraFileData so that the column and any other caller round alike: 1536 bytes reads
// "2 KB", grouped by the locale.
QString sizeText(qint64 bytes)
{
    ExtraFileData e;
    e.sizeInBytes = bytes;
    return groupedNumber(static_cast<qint64>(e.sizeInKB())) + QStringLiteral(" KB");
}

QString fileTypeText(const QString &name, bool isFolder)
{
    // One entry kept: a listing of many files of one kind asks once.
    static std::mutex mutex;
    // No real key can equal "?", because every key starts with "d:" or "f:", so the first call
    // always does a lookup.
    static QString lastKey = QStringLiteral("?");
    static QString lastText = QStringLiteral("? File");
    const QString ext = extension(name);
    // The key holds the kind and the lowercased extension, so "A.TXT" and "b.txt" share one cached
    // answer.
    const QString key = (isFolder ? u"d:" : u"f:") + ext.toLower();
    // The lock covers both the comparison and the update of the two statics, so a caller never
    // gets one call's key paired with another call's text.
    const std::lock_guard lock(mutex);
    if (key == lastKey)
        return lastText;
    const QMimeType mime = mimeFor(name, isFolder);
    QString text;
    // A type the database cannot name comes back as its default type, so the extension is used
    // instead: "data.xyz" gives "XYZ File", and a name with no extension gives "File" once
    // trimmed.
    if (mime.isValid() && !mime.isDefault() && !mime.comment().isEmpty())
        text = mime.comment();
    else
        text = QString(ext.toUpper() + QStringLiteral(" File")).trimmed();
    lastKey = key;
    lastText = text;
    return text;
}

// Cached by MIME type name, and all folders share one key, so a listing loads each theme icon
// once. A miss falls back from the type's icon to its generic icon, then to the style's standard
// file or folder picture.
QIcon fileIcon(const QString &name, bool isFolder)
{
    static QHash<QString, QIcon> cache;
    const QMimeType mime = mimeFor(name, isFolder);
    const QString key = isFolder ? QStringLiteral("folder") : mime.name();
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    QIcon icon = isFolder ? QIcon::fromTheme(QStringLiteral("folder")) : QIcon::fromTheme(mime.iconName());
    if (icon.isNull() && !isFolder)
        icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(isFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    cache.insert(key, icon);
    return icon;
}

ExtraFileData ExtraFileData::fromItem(const RemoteItem &item)
{
    ExtraFileData e;
    e.name = item.name;
    e.isFolder = item.isFolder;
    // A name that starts with "/" is marked as a link as well as anything the item itself flags.
    e.isLink = item.isLink || item.name.startsWith(u'/');
    // Folders get -1, and a negative file size becomes 0, following the size rule of the struct.
    e.sizeInBytes = item.isFolder ? -1 : std::max<qint64>(item.size, 0);
    e.modified = item.modified;
    e.typeText = fileTypeText(item.name, item.isFolder);
    e.icon = fileIcon(item.name, item.isFolder);
    return e;
}

// The ".." row is a folder with no date and no type text, so isParentDir() holds for it and
// lessThan keeps it first.
ExtraFileData ExtraFileData::parentDir()
{
    ExtraFileData e;
    e.name = QStringLiteral("..");
    e.isFolder = true;
    e.sizeInBytes = -1;
    e.icon = fileIcon(e.name, true);
    return e;
}

FtpListModel::FtpListModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void FtpListModel::clear()
{
    // A single model reset drops the rows and counters together, so views discard every index at
    // once.
    beginResetModel();
    m_entries.clear();
    m_fileCount = 0;
    m_folderCount = 0;
    m_usedDiskSpace = 0;
    endResetModel();
}

// Folders add only to the folder count. A file adds its bytes only when its size is positive, so
// usedDiskSpace sums only known sizes.
void FtpListModel::count(const ExtraFileData &entry)
{
    if (entry.isFolder) {
        ++m_folderCount;
        return;
    }
    ++m_fileCount;
    if (entry.sizeInBytes > 0)
        m_usedDiskSpace += static_cast<quint64>(entry.sizeInBytes);
}

void FtpListModel::addFile(const RemoteItem &item)
{
    if (item.name == u"." || item.name == u"..")
        return;
    const ExtraFileData entry = ExtraFileData::fromItem(item);
    // Appends at the end without sorting; a later resort puts the row in place.
    beginInsertRows({}, static_cast<int>(m_entries.size()), static_cast<int>(m_entries.size()));
    m_entries.append(entry);
    count(entry);
    endInsertRows();
}

// Does not touch the counters. The row is at the top only if the list was empty, but any resort
// moves it there because lessThan puts it first.
void FtpListModel::addParentDir()
{
    beginInsertRows({}, static_cast<int>(m_entries.size()), static_cast<int>(m_entries.size()));
    m_entries.append(ExtraFileData::parentDir());
    endInsertRows();
}

void FtpListModel::setEntries(bool withParent, const QList<RemoteItem> &items)
{
    beginResetModel();
    m_entries.clear();
    m_fileCount = 0;
    m_folderCount = 0;
    m_usedDiskSpace = 0;
    // The one extra slot is for a possible ".." row.
    m_entries.reserve(items.size() + 1);
    if (withParent)
        m_entries.append(ExtraFileData::parentDir());
    for (const RemoteItem &item : items) {
        if (item.name == u"." || item.name == u"..")
            continue;
        m_entries.append(ExtraFileData::fromItem(item));
        count(m_entries.constLast());
    }
    // The ".." row is kept out of the sorted range; the rest is stable-sorted by the current key
    // and its direction.
    auto first = m_entries.begin() + (withParent ? 1 : 0);
    std::stable_sort(first, m_entries.end(), [this](const auto &a, const auto &b) { return lessThan(a, b); });
    endResetModel();
}

void FtpListModel::renameEntry(int row, const QString &newName)
{
    ExtraFileData &e = m_entries[row];
    e.name = newName;
    // The type text and icon are recomputed because a rename can change the extension. The row
    // keeps its place until the next resort.
    e.typeText = fileTypeText(newName, e.isFolder);
    e.icon = fileIcon(newName, e.isFolder);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

bool FtpListModel::lessThan(const ExtraFileData &a, const ExtraFileData &b) const
{
    // ".." stays on top; folders come before files under every key.
    if (a.isParentDir() != b.isParentDir())
        return a.isParentDir();
    if (a.isFolder != b.isFolder)
        return a.isFolder;
    // Each key keeps its own direction, so going back to a key restores the direction it had.
    const bool desc = m_desc[static_cast<int>(m_orderBy)];
    const auto byName = [&] {
        // Compares without case first, then with case to break ties, so "a" and "A" always sort in
        // the same order.
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c : a.name.compare(b.name);
    };
    int c = 0;
    switch (m_orderBy) {
    case OrderBy::Name:
        c = byName();
        break;
    case OrderBy::Date:
        c = a.modified < b.modified ? -1 : (b.modified < a.modified ? 1 : 0);
        break;
    case OrderBy::Size:
        // All folders hold -1, so among folders a size sort is always a tie and falls back to name
        // order.
        c = a.sizeInBytes < b.sizeInBytes ? -1 : (a.sizeInBytes > b.sizeInBytes ? 1 : 0);
        break;
    case OrderBy::Type:
        c = a.typeText.compare(b.typeText, Qt::CaseInsensitive);
        break;
    }
    if (c == 0)
        return byName() < 0; // a strict order whatever the key; ties by name ascending
    // Descending flips only the key's comparison; ties, settled above, stay in ascending name
    // order.
    return desc ? c > 0 : c < 0;
}

void FtpListModel::resort()
{
    // Sorts every row, including "..". Persistent indexes (selection, current item, open editor)
    // are remapped by name: each one's name is recorded, the rows are sorted, and each index is
    // moved to the row now holding that name.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QList<QString> names;
    for (const QModelIndex &i : before)
        names.append(m_entries.at(i.row()).name);
    std::stable_sort(
        m_entries.begin(), m_entries.end(), [this](const auto &a, const auto &b) { return lessThan(a, b); });
    QHash<QString, int> rows;
    for (int r = 0; r < m_entries.size(); ++r)
        rows.insert(m_entries.at(r).name, r);
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i)
        after.append(index(rows.value(names.at(i)), before.at(i).column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FtpListModel::columnClick(int column)
{
    // Maps columns (Name, Size, Date, Type) to keys, whose enum order differs. With the list
    // sorted by name, a click on column 1 switches to Size in its stored direction, and a second
    // click flips that direction.
    static constexpr OrderBy kKeys[] = { OrderBy::Name, OrderBy::Size, OrderBy::Date, OrderBy::Type };
    if (column < 0 || column >= ColumnCount)
        return;
    const OrderBy key = kKeys[column];
    if (key == m_orderBy)
        m_desc[static_cast<int>(key)] = !m_desc[static_cast<int>(key)];
    else
        m_orderBy = key;
    resort();
}

void FtpListModel::setOrderBy(OrderBy key)
{
    // The key keeps its stored direction.
    m_orderBy = key;
    resort();
}

SelectionInfo FtpListModel::selectionInfo(const QModelIndexList &selectedRows) const
{
    // The flags start from how many rows are chosen and are narrowed row by row. For example, one
    // file alone gives canDelete, canGet and canRename, but not canDownload; several rows keep
    // delete and download but never open, get or rename.
    SelectionInfo info;
    info.hasSelection = !selectedRows.isEmpty();
    info.hasSingleSelection = selectedRows.size() == 1;
    // Nothing selected offers nothing to delete or download.
    info.canDelete = info.hasSelection;
    info.canDownload = info.hasSelection;
    for (const QModelIndex &i : selectedRows) {
        const ExtraFileData &e = m_entries.at(i.row());
        if (e.isParentDir()) {
            info.canDelete = false;
            info.canDownload = false;
            info.canOpen = info.hasSingleSelection; // opening ".." goes up
        } else if (e.isFolder) {
            if (info.hasSingleSelection) {
                info.canOpen = true;
                info.canRename = true;
            }
        } else if (info.hasSingleSelection) {
            info.canGet = true;
            info.canRename = true;
            // A file chosen alone is offered Get, not Download.
            info.canDownload = false;
        }
    }
    return info;
}

void FtpListModel::collectSelection(
    const QModelIndexList &selectedRows, QStringList &directories, QStringList &files, quint64 &kiloBytes) const
{
    for (const QModelIndex &i : selectedRows) {
        const ExtraFileData &e = m_entries.at(i.row());
        if (e.isParentDir())
            continue;
        if (e.isFolder)
            directories.append(e.name);
        else {
            files.append(e.name);
            kiloBytes += e.sizeInKB();
        }
    }
}

int FtpListModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

int FtpListModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant FtpListModel::data(const QModelIndex &index, int role) const
{
    // A row past the end gives an empty value, not an out-of-range access.
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const ExtraFileData &e = m_entries.at(index.row());
    if (role == Qt::DecorationRole && index.column() == ColName)
        return e.icon;
    if (role == Qt::TextAlignmentRole && index.column() == ColSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // Tool tips of the other columns repeat the shown text.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole)
        return {};
    // The column counts whole kilobytes, rounded up (a 6-byte file reads
    // "1 KB"); its tool tip gives the exact size.
    if (role == Qt::ToolTipRole && index.column() == ColSize && !e.isFolder)
        return formatText(ftpText("%0:s bytes"), { groupedNumber(e.sizeInBytes) });
    switch (index.column()) {
    case ColName:
        return e.name;
    case ColSize:
        return e.isFolder ? QString() : sizeText(e.sizeInBytes);
    case ColDate:
        // The date stays empty when the server gave none.
        return !e.modified.isValid() || e.isParentDir() ? QString() : listedDateText(e.modified);
    case ColType:
        return e.isParentDir() ? QString() : e.typeText;
    default:
        return {};
    }
}

QVariant FtpListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section == ColSize)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The captions start as the English set from the header until setHeaderCaptions replaces them.
    return section >= 0 && section < m_captions.size() ? m_captions.at(section) : QVariant();
}

void FtpListModel::setHeaderCaptions(const QStringList &captions)
{
    // A list of the wrong length is ignored, and an unchanged list emits nothing, so the header is
    // not repainted for no reason.
    if (captions.size() != ColumnCount || captions == m_captions)
        return;
    m_captions = captions;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// One and a half digit widths: with a "0" 8 pixels wide, the gap is 12 pixels.
int SizeColumnDelegate::gap(const QFontMetrics &metrics) { return metrics.horizontalAdvance(u'0') * 3 / 2; }

void SizeColumnDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    const QWidget *widget = opt.widget;
    const QStyle *style = widget ? widget->style() : QApplication::style();
    // The cell as the style draws it (background, selection, focus), then
    // the text in the cell less the style's margin and the gap.
    const QString text = opt.text;
    // The text is cleared first so that the style paints the background, selection and focus but
    // not the text, which is drawn next in the narrower rectangle.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (text.isEmpty())
        return;
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect textRect = opt.rect.adjusted(margin, 0, -(margin + gap(opt.fontMetrics)), 0);
    // Picks the palette group the way the style would: Disabled, or else Normal or Inactive by the
    // window's active state.
    QPalette::ColorGroup group = QPalette::Disabled;
    if (opt.state.testFlag(QStyle::State_Enabled))
        group = opt.state.testFlag(QStyle::State_Active) ? QPalette::Normal : QPalette::Inactive;
    painter->save();
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(
        group, opt.state.testFlag(QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(textRect, static_cast<int>(opt.displayAlignment),
        opt.fontMetrics.elidedText(text, opt.textElideMode, textRect.width()));
    painter->restore();
}

QSize SizeColumnDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Widened by the same gap, so a column sized to its contents still leaves room for it.
    size.rwidth() += gap(option.fontMetrics);
    return size;
}

QString listedDateText(const QDateTime &modified)
{
    const QLocale locale;
    // The zone ("t", with the blank before it) would only repeat the local one.
    static const QRegularExpression kZone(QStringLiteral("\\s*\\bt+\\b"));
    QString time = locale.timeFormat(QLocale::LongFormat);
    time.remove(kZone);
    return locale.toString(modified.toLocalTime(), locale.dateFormat(QLocale::ShortFormat) + u' ' + time.trimmed());
}

QString durationText(qint64 seconds)
{
    // Negative input gives "0:00:00". 3725 gives "1:02:05", and 90000 gives "25:00:00".
    const qint64 s = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

Qt::ItemFlags FtpListModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the name cell of a row other than "..", and only while renames are allowed, can be
    // edited.
    if (index.isValid() && index.column() == ColName && m_renameAllowed && m_entries.at(index.row()).canRename())
        f |= Qt::ItemIsEditable;
    return f;
}

bool FtpListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || index.column() != ColName)
        return false;
    const QString text = value.toString();
    // A name left unchanged emits nothing.
    if (text != m_entries.at(index.row()).name)
        emit renameRequested(index.row(), text);
    return false; // the entry changes once the server agreed
}

// Offers text/uri-list as the list's only drag format.
QStringList FtpListModel::mimeTypes() const { return { QStringLiteral("text/uri-list") }; }

} // namespace travesko::ftpbrowser
