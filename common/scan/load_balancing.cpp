/*
 * Picks the destination for the next file by file count. countDestination counts one destination:
 * local folders through countFiles, FTP and SFTP through the supplied counters. countAll refills
 * the shared table with one row per countable destination. getLBIntelligentId recounts when
 * recountMem reaches the interval, then sorts the valid rows by count and takes the lowest, moving
 * on among equal lowest counts. The table, lbId and recountMem belong to the caller and carry
 * state between calls.
 */
#include "common/scan/load_balancing.h"

#include "common/paths/locations.h"
#include "common/scan/scan_helpers.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace travesko {

namespace {

// The file count of one destination; nothing for a destination that gets no row.
std::optional<qint64> countDestination(const Trace &trace, const Location &destination, const QString &mask,
    bool includeSubDirs, const LBFileCounters &counters)
{
    // A missing counter gives 0 rather than no row, so such a destination still gets a row and can
    // be chosen.
    const auto remote = [&](const RemoteFileCounter &counter) -> qint64 {
        if (!counter) {
            trace(QStringLiteral("GetLBIntelligentId, no file counter for this kind of destination, counted as 0"));
            return 0;
        }
        return counter(trace, destination.text, mask, includeSubDirs);
    };
    if (locationFault(destination, LocationUse::Destination) != LocationFault::None)
        return std::nullopt; // no destination: never chosen
    switch (destination.kind) {
    case LocationKind::Ftp:
        return remote(counters.ftp);
    case LocationKind::SFtp:
        return remote(counters.sftp);
    case LocationKind::Local:
        return countFiles(trace, destination.text, mask, includeSubDirs);
    case LocationKind::Auto:
    case LocationKind::Pop3:
    case LocationKind::Smtp:
    case LocationKind::Script:
        break;
    }
    return std::nullopt;
}

// Appends this count's rows; true when at least one row was appended. A table
// that existed before is emptied before the first row.
bool countAll(const Trace &trace, int lbId, LBIntelligentTable &table, const std::vector<Location> &destinations,
    const QString &mask, bool includeSubDirs, const LBFileCounters &counters, bool &createdNow)
{
    bool appended = false;
    for (int i = 0; i < int(destinations.size()); ++i) {
        try {
            const auto count
                = countDestination(trace, destinations.at(static_cast<std::size_t>(i)), mask, includeSubDirs, counters);
            if (!count)
                continue;
            if (!table.exists) {
                table.exists = true;
                table.rows.clear();
                createdNow = true;
            }
            // An existing table is emptied once, just before this count's first row, so a count
            // that finds nothing leaves the old rows in place.
            if (!appended && !createdNow) {
                trace(QStringLiteral("GetLBIntelligentId EmptyDataSet"));
                table.rows.clear();
            }
            table.rows.push_back(LBRow { i, *count });
            appended = true;
            trace(QStringLiteral("GetLBIntelligentId Append LBId: ") + QString::number(i)
                + QStringLiteral(" FileCount: ") + QString::number(*count));
        } catch (const std::exception &error) {
            // A destination that throws gets no row, and the remaining destinations are still
            // counted.
            trace(QStringLiteral("GetLBIntelligentId Create & Append ") + QString::number(lbId)
                + QStringLiteral("  Exception Error ") + QString::fromUtf8(error.what()));
        }
    }
    return appended;
}

} // namespace

void getLBIntelligentId(const Trace &trace, int &lbId, LBIntelligentTable &table,
    const std::vector<Location> &destinations, const QString &mask, bool includeSubDirs, int recount, int &recountMem,
    const LBFileCounters &counters)
{
    const int interval = std::max(recount, 1);
    trace(QStringLiteral("GetLBIntelligentId Recount ") + QString::number(interval));
    trace(QStringLiteral("GetLBIntelligentId RecountMem ") + QString::number(recountMem));

    bool createdNow = false;
    bool appended = false;
    // recountMem is reset only when a count runs, and the caller raises it before each call.
    if (recountMem >= interval) {
        recountMem = 0;
        appended = countAll(trace, lbId, table, destinations, mask, includeSubDirs, counters, createdNow);
    }
    // With an interval of 1, a choice is made only from rows appended by this call. With a larger
    // interval, the stored rows are used between counts as long as a table exists.
    if (!(appended || interval > 1) || !table.exists)
        return; // the previous choice stays

    // The rows by count; equal counts keep destination order.
    std::vector<std::size_t> order;
    // Row indices are collected rather than copies of rows, so the chosen row's count can be
    // raised in place.
    for (std::size_t i = 0; i < table.rows.size(); ++i)
        if (table.rows[i].lbId >= 0 && table.rows[i].lbId < int(destinations.size()))
            order.push_back(i);
    if (order.empty())
        return;
    std::stable_sort(order.begin(), order.end(),
        [&table](std::size_t a, std::size_t b) { return table.rows[a].fileCount < table.rows[b].fileCount; });

    const int previous = lbId;
    std::size_t chosen = 0; // position in `order`
    // Right after the table is first created, the first lowest row is taken. Example: counts 5, 3,
    // 3 for destinations 0, 1, 2 with previous 1 give order 1, 2, 0 and choose 2. With previous 2,
    // nothing in the group lies above it, so 1 is chosen.
    if (!createdNow) {
        // Round robin among the lowest: the first row after the previous choice,
        // else the first of the group.
        const qint64 lowest = table.rows[order.front()].fileCount;
        for (std::size_t k = 0; k < order.size() && table.rows[order[k]].fileCount == lowest; ++k) {
            if (table.rows[order[k]].lbId > previous) {
                chosen = k;
                break;
            }
        }
    }
    LBRow &row = table.rows[order[chosen]];
    lbId = row.lbId;
    // Between counts, one is added for the file just sent there, so the next call without a
    // recount sees the raised total.
    if (interval > 1) {
        ++row.fileCount;
        trace(QStringLiteral("GetLBIntelligentId Calc LBId RecNo: ") + QString::number(chosen + 1));
    }
    trace(QStringLiteral("GetLBIntelligentId Calc LBId: ") + QString::number(lbId));
}

} // namespace travesko
