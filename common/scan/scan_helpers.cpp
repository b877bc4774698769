#include "common/scan/scan_helpers.h"

#include "common/paths/file_helpers.h"
#include "common/paths/locations.h"
#include "common/paths/paths.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/limits.h"
#include "platform/compat/path_bytes.h"

#include <QDir>
#include <QDirIterator>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace travesko {

namespace {

constexpr QChar kStabilitySeparator = u';';

// The folder with one trailing "/". Unlike AddTrailingBackslash, which is for
// the operator's texts, this trims nothing: a found name may end with a blank.
QString withSeparator(const QString &folder)
{
    return folder.isEmpty() || folder.endsWith(kPathSeparator) ? folder : folder + kPathSeparator;
}

// The real sub-directories of a folder (links to directories left out), hidden
// ones included, in name order; names keep their bytes (compat::PathFromBytes).
// A folder below the top one is not entered when it is a link by now.
std::vector<FindRecord> subDirectories(const QString &base, bool top)
{
    std::vector<FindRecord> dirs;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW);
    const int fd = ::open(compat::pathToBytes(base).constData(), flags);
    if (fd < 0)
        return dirs;
    const auto close = [](DIR *open) { ::closedir(open); };
    const std::unique_ptr<DIR, decltype(close)> dir(::fdopendir(fd), close);
    if (!dir) {
        ::close(fd);
        return dirs;
    }
    while (const dirent *entry = ::readdir(dir.get())) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        const QByteArray bytes(entry->d_name);
        if (bytes == "." || bytes == "..")
            continue;
        // Asked without following: the entry may have been swapped for a link since.
        auto record = getFindRecordAt(fd, bytes, LinkMode::NoFollow);
        if (record && record->isDirectory)
            dirs.push_back(std::move(*record));
    }
    // Name order as QDir::Name gives it: by UTF-16 code units.
    std::sort(dirs.begin(), dirs.end(), [](const FindRecord &a, const FindRecord &b) { return a.name < b.name; });
    return dirs;
}

// A walk over the directories below one folder. Each directory is met once:
// one reached a second time (a bind mount of an ancestor) is skipped, so a loop
// ends there; below limits::kMaxWalkDepth nothing is entered.
class DirWalk {
public:
    // visit(base, sub-directory, level) answers whether to search the
    // sub-directory in turn; `base` is its parent with a trailing "/", level 1
    // the top folder's own sub-directories.
    using Visit = std::function<bool(const QString &base, const FindRecord &sub, int level)>;
    enum class Order {
        Depth, // each sub-directory is searched right after its visit
        SiblingsFirst // all sub-directories of a folder are visited, then searched
    };

    DirWalk(const Trace &trace, QString who, Order order)
        : m_trace(trace)
        , m_who(std::move(who))
        , m_order(order)
    {
    }

    // `top` is an operator's text (a setting, a destination entry): it is
    // trimmed. Nothing is walked for a blank one, which would stand for the
    // working directory.
    void run(const QString &top, const Visit &visit)
    {
        const QString base = addTrailingBackslash(top);
        if (base.isEmpty())
            return;
        if (const auto record = getFindRecord(base))
            m_seen.insert({ record->device, record->inode });
        walk(base, 1, visit);
    }

private:
    void walk(const QString &folder, int level, const Visit &visit)
    {
        const QString base = withSeparator(folder);
        m_trace(m_who + QStringLiteral(", Searching for SubDirs in: ") + base);
        std::vector<QString> toSearch;
        for (const FindRecord &sub : subDirectories(base, level == 1)) {
            const QString path = base + sub.name;
            m_trace(m_who + QStringLiteral(", Found SubDir: ") + path);
            if (!m_seen.insert({ sub.device, sub.inode }).second) {
                m_trace(m_who + QStringLiteral(", SubDir reached before (a loop), skipped: ") + path);
                continue;
            }
            if (!visit(base, sub, level))
                continue;
            if (level >= limits::kMaxWalkDepth)
                m_trace(m_who + QStringLiteral(", SubDir too deep, not searched: ") + path);
            else if (m_order == Order::Depth)
                walk(path, level + 1, visit);
            else
                toSearch.push_back(path);
        }
        for (const QString &path : toSearch)
            walk(path, level + 1, visit);
    }

    const Trace &m_trace;
    QString m_who;
    Order m_order;
    std::set<std::pair<std::uint64_t, std::uint64_t>> m_seen;
};

// What a trace may show of a destination entry: an FTP or SFTP entry without its
// account, a mail entry (which carries mail credentials) by its kind only, a
// mistyped prefix with its password hidden.
QString destinationForTrace(const Location &entry)
{
    const auto server = [](const QString &prefix, const FtpLocation &location) -> QString {
        return prefix + location.host + u':' + QString::number(location.port) + u'/' + location.directory;
    };
    switch (entry.kind) {
    case LocationKind::Ftp:
        return server(QStringView(kFtpPrefix).toString(), entry.server);
    case LocationKind::SFtp:
        return server(QStringView(kSFtpPrefix).toString(), entry.server);
    case LocationKind::Smtp:
        return QStringView(kSmtpPrefix).toString();
    case LocationKind::Pop3:
        return QStringView(kPop3LocationPrefix).toString();
    case LocationKind::Auto:
        return QStringView(kAutoLocationPrefix).toString();
    case LocationKind::Local:
        if (locationFault(entry, LocationUse::Destination) != LocationFault::None)
            return redactLocation(entry.text);
        break;
    case LocationKind::Script:
        break;
    }
    return entry.text;
}

} // namespace

namespace {

// One stability test on a store of entries that offers find(key) (the size
// stored, or nothing), and then remove(), replace(text, size) for the entry
// found, or append(key, text, size).
template <typename Store>
bool stabilityTest(
    const Trace &trace, bool enabled, const QString &folderPath, const QString &fileName, qint64 size, Store &store)
{
    const QString key = folderPath + fileName;
    const QString sizeText = QString::number(size);
    trace(QStringLiteral("CheckStabilized ") + key + kStabilitySeparator + sizeText);
    if (!enabled)
        return false;

    if (const std::optional<qint64> stored = store.find(key)) {
        if (*stored == size) {
            store.remove();
            trace(QStringLiteral("CheckStabilized ") + key + QStringLiteral(" Stabilized") + kStabilitySeparator
                + sizeText);
            return true;
        }
        store.replace(key + kStabilitySeparator + sizeText, size);
        trace(QStringLiteral("CheckStabilized, ") + key + QStringLiteral(" Not Stabilized") + kStabilitySeparator
            + QString::number(*stored));
        return false;
    }
    store.append(key, key + kStabilitySeparator + sizeText, size);
    trace(QStringLiteral("CheckStabilized, add ") + key + kStabilitySeparator + sizeText);
    return false;
}

// The key of an entry (before its last ";"), or nothing without one.
std::optional<QStringView> stabilityKey(const QString &entry)
{
    const qsizetype at = entry.lastIndexOf(kStabilitySeparator);
    if (at < 0)
        return std::nullopt;
    return QStringView(entry).left(at);
}

qint64 stabilitySize(const QString &entry)
{
    return compat::strToInt64Def(entry.mid(entry.lastIndexOf(kStabilitySeparator) + 1), 0);
}

// The list searched from its start: the first entry with the key counts.
struct ListStore {
    QStringList &list;
    qsizetype found = -1;

    std::optional<qint64> find(const QString &key)
    {
        for (qsizetype i = 0; i < list.size(); ++i) {
            const std::optional<QStringView> entryKey = stabilityKey(list.at(i));
            if (entryKey && *entryKey == key) {
                found = i;
                return stabilitySize(list.at(i));
            }
        }
        return std::nullopt;
    }
    void remove() { list.removeAt(found); }
    void replace(const QString &text, qint64) { list[found] = text; }
    void append(const QString &, const QString &text, qint64) { list.append(text); }
};

} // namespace

bool checkStabilized(const Trace &trace, bool enabled, const QString &folderPath, const QString &fileName, qint64 size,
    QStringList &list)
{
    ListStore store { list };
    return stabilityTest(trace, enabled, folderPath, fileName, size, store);
}

// The index's entries found by key.
struct StabilityIndex::Store {
    StabilityIndex &index;
    std::size_t found = 0;

    std::optional<qint64> find(const QString &key)
    {
        const auto it = index.m_byKey.constFind(key);
        if (it == index.m_byKey.cend())
            return std::nullopt;
        found = *it;
        return index.m_entries[found].size;
    }
    void remove()
    {
        StabilityIndex::Entry &entry = index.m_entries[found];
        entry.alive = false;
        index.m_byKey.remove(stabilityKey(entry.text)->toString());
        index.m_changed = true;
    }
    void replace(const QString &text, qint64 size)
    {
        index.m_entries[found].text = text;
        index.m_entries[found].size = size;
        index.m_changed = true;
    }
    void append(const QString &key, const QString &text, qint64 size)
    {
        index.m_byKey.insert(key, index.m_entries.size());
        index.m_entries.push_back({ text, size, true });
        index.m_changed = true;
    }
};

StabilityIndex::StabilityIndex(QStringList &list)
    : m_list(list)
{
    m_entries.reserve(std::size_t(list.size()));
    m_byKey.reserve(list.size());
    for (const QString &text : std::as_const(list)) {
        if (const std::optional<QStringView> key = stabilityKey(text)) {
            const QString name = key->toString();
            if (m_byKey.contains(name)) {
                m_plain = true;
                break;
            }
            m_byKey.insert(name, m_entries.size());
            m_entries.push_back({ text, stabilitySize(text), true });
        } else {
            m_entries.push_back({ text, 0, true }); // never found, kept in its place
        }
    }
    if (m_plain) {
        m_entries.clear();
        m_byKey.clear();
    }
}

bool StabilityIndex::check(
    const Trace &trace, bool enabled, const QString &folderPath, const QString &fileName, qint64 size)
{
    if (m_plain)
        return checkStabilized(trace, enabled, folderPath, fileName, size, m_list);
    Store store { *this };
    return stabilityTest(trace, enabled, folderPath, fileName, size, store);
}

void StabilityIndex::writeBack()
{
    if (m_plain || !m_changed)
        return;
    QStringList list;
    list.reserve(qsizetype(m_entries.size()));
    for (const Entry &entry : m_entries)
        if (entry.alive)
            list.append(entry.text);
    m_list = std::move(list);
    m_changed = false;
}

void ScanDir(const Trace &trace, const RuleLog &log, const QString &folder, QStringList &result,
    const FileMasks &includeMasks, const FileMasks &excludeMasks, const DirScanSettings &settings,
    const compat::Clock &clock)
{
    const auto passesFilters = [&](const QString &base, const FindRecord &sub) {
        if (!checkDirMasks(trace, base, sub.name, includeMasks, excludeMasks))
            return false;
        if (!passesDateFilters(trace, settings.includeDate, settings.excludeDate, sub, clock))
            return false;
        if (!settings.includeSize.anyFlag() && !settings.excludeSize.anyFlag())
            return true;
        const qint64 size = getDirSize(base + sub.name); // once, for both groups
        return passesSizeFilters(trace, settings.includeSize, settings.excludeSize, size, SizeSubject::Directory);
    };
    // True when the folder was removed.
    const auto removeIfEmpty = [&](const QString &path) {
        if (!dirSizeEmpty(trace, path)) {
            trace(QStringLiteral("ScanDir, ") + path + QStringLiteral(" Not Empty"));
            return false;
        }
        log(LineLevel::Thread, QStringLiteral("[ScanDir] RemoveDir: ") + path);
        if (QDir().rmdir(path)) {
            log(LineLevel::Thread, QStringLiteral("[ScanDir] RemoveDir : ") + path + QStringLiteral(" successful"));
            return true;
        }
        log(LineLevel::Thread, QStringLiteral("[ScanDir] RemoveDir: ") + path + QStringLiteral(" error"));
        return false;
    };

    DirWalk walk(trace, QStringLiteral("ScanDir"), DirWalk::Order::Depth);
    walk.run(folder, [&](const QString &base, const FindRecord &sub, int level) {
        // Below a folder at the filter depth that passed, everything is taken
        // untested; one that failed there was not entered.
        const bool atFilterDepth = settings.filterDepth != 0 && level >= settings.filterDepth;
        const bool untested = settings.filterDepth != 0 && level > settings.filterDepth;
        const bool passed = untested || passesFilters(base, sub);
        const QString path = base + sub.name;
        if (passed) {
            if (settings.removeEmpty && removeIfEmpty(path))
                return false;
            result.append(path);
        }
        if (settings.scanDepth != 0 && level >= settings.scanDepth)
            return false;
        return passed || !atFilterDepth;
    });
}

void scanDesDir(const Trace &trace, bool includeSubDirs, const FileMasks &includeMasks, const FileMasks &excludeMasks,
    std::vector<Location> &result, const std::vector<Location> &destinations)
{
    const QString added = QStringLiteral("ScanDesDir, Add Destination SubDir: ");
    for (const Location &entry : destinations) {
        const bool folder = entry.kind == LocationKind::Local
            && locationFault(entry, LocationUse::Destination) == LocationFault::None;
        if (!includeSubDirs || !folder) {
            if (trace.debug) // every scan passes here: no text for a trace that is off
                trace(added + destinationForTrace(entry));
            result.push_back(entry);
            continue;
        }
        DirWalk walk(trace, QStringLiteral("ScanDesDir"), DirWalk::Order::SiblingsFirst);
        walk.run(entry.text, [&](const QString &base, const FindRecord &sub, int) {
            if (checkDirMasks(trace, base, sub.name, includeMasks, excludeMasks)) {
                trace(added + base + sub.name);
                // Below a local folder: a local folder too.
                Location found;
                found.text = base + sub.name;
                result.push_back(std::move(found));
            }
            return true; // searched whether it passed or not
        });
    }
}

bool dirSizeEmpty(const Trace &trace, const QString &folder)
{
    if (compat::trim(folder).isEmpty())
        return true;
    QDirIterator it(withSeparator(folder), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (!it.hasNext())
        return true;
    it.next();
    trace(QStringLiteral("DirSizeEmpty found: ") + it.fileName());
    return false;
}

qint64 getLocalFileSize(const QString &path)
{
    const auto record = getFindRecord(path);
    return record ? record->size : 0;
}

qint64 countFiles(const Trace &trace, const QString &folder, const QString &mask, bool includeSubDirs)
{
    const QString maskText = compat::trim(mask);
    std::optional<FileMask> fileMask;
    if (maskText != QStringLiteral("*.*")) {
        auto compiled = FileMask::compile(maskText);
        if (!compiled) {
            trace(QStringLiteral("CountFiles, Exception Error ") + compiled.error().message);
            return 0;
        }
        fileMask = std::move(compiled).value();
    }

    const QString top = addTrailingBackslash(folder);
    if (top.isEmpty())
        return 0;
    QStringList folders { top };
    if (includeSubDirs) {
        DirWalk walk(trace, QStringLiteral("CountFiles"), DirWalk::Order::SiblingsFirst);
        walk.run(top, [&](const QString &base, const FindRecord &sub, int) {
            trace(QStringLiteral("CountFiles, Found Directory: ") + base + sub.name);
            folders.append(base + sub.name + kPathSeparator);
            return true;
        });
    }

    qint64 count = 0;
    for (const QString &dir : folders) {
        trace(QStringLiteral("CountFiles, Searching for files in: ") + dir);
        QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            it.next();
            if (fileMask && !fileMask->matches(it.fileName()))
                continue;
            ++count;
            trace(QStringLiteral("CountFiles, Found File No ") + QString::number(count) + QStringLiteral(" , ")
                + it.fileName());
        }
    }
    return count;
}

} // namespace travesko
