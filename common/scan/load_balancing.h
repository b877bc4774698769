#pragma once
// Intelligent load balancing: each file goes to the destination that holds the
// fewest files (matching the rule's file mask), counted afresh every n choices
// and estimated in between by adding one to the chosen destination's count.
// Among destinations of equal lowest count the choice moves on round robin.

#include "common/logs/debug_trace.h"
#include "common/paths/locations.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace travesko {

struct LBRow {
    int lbId = 0; // index of the destination in the rule's destination list
    qint64 fileCount = 0; // files counted there, plus one per choice since the count
};

// The rule's table (cdsLBIntelligent): created by the first count, kept for the
// rule's life, emptied at the start of each count. Rows stay in destination order.
struct LBIntelligentTable {
    bool exists = false;
    std::vector<LBRow> rows;
};

// Counts the files of one FTP or SFTP destination (location, file mask,
// include-sub-folders). The rule binds the FTP and SFTP counters to its upload
// clients here; a counter answers the files found so far when something fails.
using RemoteFileCounter
    = std::function<qint64(const Trace &trace, const QString &location, const QString &mask, bool includeSubDirs)>;
struct LBFileCounters {
    RemoteFileCounter ftp; // FtpCountFiles with the rule's FTP upload client
    RemoteFileCounter sftp; // SFtpCountFiles with the rule's SFTP upload client
};

// Chooses the destination for the next file and stores its index in `lbId`.
// The caller has already added one to `recountMem` for this choice; when it has
// reached `recount` (below 1 reads as 1) every destination is counted anew:
// local folders here, FTP and SFTP ones through `counters` (none given: counted
// as 0); mail and script destinations, and entries that are no destination
// (locationFault: a mistyped prefix, "[AUTO]", "[POP3]"), get no row and are
// never chosen. With no row to choose from, `lbId` keeps the previous choice.
// Rows that point past the end of `destinations` (the list was edited since
// the count) are never chosen.
void getLBIntelligentId(const Trace &trace, int &lbId, LBIntelligentTable &table,
    const std::vector<Location> &destinations, const QString &mask, bool includeSubDirs, int recount, int &recountMem,
    const LBFileCounters &counters = {});

} // namespace travesko
