#pragma once
// The directory work of a rule's scan: the size-stability list, the search for
// input sub-folders (masks, date and size filters, depth limits, removal of
// empty folders), the expansion of destinations into their sub-folders, the
// emptiness test of a folder, the size of one file and the file count of a folder.
//
// Walks never follow a symbolic link to a directory, never enter a directory
// twice (a bind-mount loop ends there) and stop at limits::kMaxWalkDepth levels.
// No helper throws; what goes wrong is traced and the caller gets what was
// found so far. A top folder is the operator's text and is trimmed; names
// found on the way are kept exactly (a Linux name may end with a blank).

#include "common/logs/debug_trace.h"
#include "common/logs/log_level.h"
#include "common/paths/locations.h"
#include "common/paths/masks.h"
#include "common/scan/file_filters.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace travesko {

// The rule's log (level, text), for the few steps that go to the rule log.
using RuleLog = std::function<void(LineLevel level, const QString &text)>;

// The stability test: true when the file was seen by the previous test with the
// same size. The list holds one "path+name;size" entry per file seen but not yet
// stable; the key is everything before the last ";" (a name may hold ";") and is
// compared with case, as Linux names are. A stable file leaves the list; a file
// seen first or with a new size gets its entry and false. With `enabled` off:
// false at once and the list untouched.
bool checkStabilized(const Trace &trace, bool enabled, const QString &folderPath, const QString &fileName, qint64 size,
    QStringList &list);

// CheckStabilized for the many files of one folder listing: made from the
// list, it finds a file's entry by its key in constant time instead of
// searching the list, answers each test exactly as CheckStabilized would on
// the list, and puts the list into the state those calls would have left
// when written back (entries in the same order, untouched ones as they were).
// The list must not change between its making and writeBack().
class StabilityIndex {
public:
    explicit StabilityIndex(QStringList &list);
    StabilityIndex(const StabilityIndex &) = delete;
    StabilityIndex &operator=(const StabilityIndex &) = delete;

    bool check(const Trace &trace, bool enabled, const QString &folderPath, const QString &fileName, qint64 size);
    // Writes the entries back into the list when a test changed them.
    void writeBack();

private:
    struct Entry {
        QString text; // as stored
        qint64 size = 0;
        bool alive = true;
    };
    struct Store;

    QStringList &m_list;
    std::vector<Entry> m_entries; // in list order; removed ones stay, not alive
    QHash<QString, std::size_t> m_byKey; // key -> its alive entry
    bool m_changed = false;
    // A list holding one key twice (not made by CheckStabilized) is searched
    // as a list, so the first of the two keeps answering.
    bool m_plain = false;
};

// The rule's directory filters and limits for the input sub-folder search.
struct DirScanSettings {
    bool removeEmpty = false; // remove empty sub-folders that pass the filters
    DateFilter includeDate; // InclDTDF...
    DateFilter excludeDate; // ExclDTDF...
    SizeFilter includeSize; // InclDSDF...
    SizeFilter excludeSize; // ExclDSDF...
    int scanDepth = 0; // levels searched below the input folder; 0 = all
    int filterDepth = 0; // levels the filters apply to; 0 = all
};

// Appends to `result` the full path of every sub-folder below `folder` that
// passes the directory masks and filters (and was not removed as empty).
// Within the filter depth a failing folder is not entered; without a filter
// depth its own sub-folders are still searched and tested. Below a passing
// folder at the filter depth everything is taken without tests. Removals are
// logged to the rule log at level 2.
void ScanDir(const Trace &trace, const RuleLog &log, const QString &folder, QStringList &result,
    const FileMasks &includeMasks, const FileMasks &excludeMasks, const DirScanSettings &settings,
    const compat::Clock &clock = compat::systemNow);

// Expands a destination list: with `includeSubDirs` every local folder is
// replaced by all of its sub-folders (any depth) that pass the destination
// directory masks, and the folder itself is not kept; FTP, SFTP, mail and
// script entries, entries that are no destination (locationFault: a mistyped
// prefix, "[AUTO]", "[POP3]"; the rule refuses them), and every entry without
// `includeSubDirs`, pass unchanged.
void scanDesDir(const Trace &trace, bool includeSubDirs, const FileMasks &includeMasks, const FileMasks &excludeMasks,
    std::vector<Location> &result, const std::vector<Location> &destinations);

// True when the folder holds no entry at all (hidden ones included); a folder
// that cannot be listed counts as empty.
bool dirSizeEmpty(const Trace &trace, const QString &folder);

// The size of a file (a link is followed); 0 when there is none.
qint64 getLocalFileSize(const QString &path);

// The number of files (every entry but a directory, hidden ones included) in
// the folder, and with `includeSubDirs` in every folder below it, whose name
// matches the file mask. "*.*" counts every name, as the directory search it
// stands for did; an invalid mask counts nothing.
qint64 countFiles(const Trace &trace, const QString &folder, const QString &mask, bool includeSubDirs);

} // namespace travesko
