#pragma once
// The rule's run-time state: the flags and counters any thread may touch,
// and the work lists its worker threads keep between scans. The rule owns
// the flags; the runtime owns the work lists and hands both to the scan.

#include "common/paths/file_helpers.h"
#include "common/transfer/target_folder.h"
#include "engine/rule/rule_status.h"
#include "engine/stores/file_memory_insert.h"
#include "engine/stores/remembered_files.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <set>
#include <vector>

namespace travesko::engine {

// Texts the rule says once while it runs, from any thread.
class SaidOnce {
public:
    // True the first time `text` comes (up to `limit` texts).
    bool first(const QString &text, std::size_t limit)
    {
        const std::lock_guard lock(m_lock);
        return m_said.size() < limit && m_said.insert(text).second;
    }

private:
    std::mutex m_lock;
    std::set<QString> m_said;
};

// Run-time flags and counters shared with the worker threads, the servers
// and the desktop.
struct RuleRunState {
    std::atomic_bool loaded { false }; // the load has finished
    std::atomic_bool showingInPages { false }; // the desktop is filling its pages from the rule
    std::atomic<RuleStatus> status { RuleStatus::Disabled }; // shown status
    std::atomic<RuleStatus> shownStatus { RuleStatus::None }; // the status shown before
    std::atomic_bool error { false }; // a failing step marks the rule (when MRErrorChk)
    std::atomic_bool changePending { false }; // a change notification waits for a scan
    std::atomic_bool sourceRanOnce { false };
    std::atomic_bool destinationRanOnce { false };
    std::atomic_bool destinationRunWanted { false }; // a getter or the cycle asks for another destination run
    std::atomic_bool runOnce { false }; // the host's RunOnce at load
    std::atomic_bool restartNeeded { false }; // a changed setting takes effect only after a restart
    std::atomic<qint64> inputProgress { 0 };
    std::atomic<qint64> outputProgress { 0 };
    std::atomic_int preferredDestination { 0 }; // PrefOrderMem's remembered destination
    std::atomic_int balancingRecount { 1 }; // LBIRecount at load: choices until the next count
    SaidOnce renameErrors; // rename-table row errors said in the rule log
    SaidOnce refusedLocations; // sources and destinations the rule refuses, said in the rule log
};

// A rule whose move journal or file memory could not be written holds: it
// publishes nothing until they can be written again (records_hold.h).
struct RecordsHold {
    bool held = false;
    // Delivered files the file memory did not take, recorded once it does.
    std::vector<FileMemoryInsert> unrecorded;
};

// Work lists of the scan and delivery cycle; only the rule's worker threads
// touch them, one at a time.
struct RuleWorkLists {
    QStringList inputFolders; // of this scan: the source, the download folder or the drives
    QStringList subFolders; // of the input folder at hand
    QStringList stabilityEntries; // "path;size" of the files seen at the previous scan
    QStringList exitCodeDestinations; // the destinations the command's exit code named
    QString balancingFolder; // LoadBalancingDir: the sub-folder of the last choice
    int balancingIndex = 0; // the destination balancing chose last
    int fileMemoryInserts = 0;
    int fileMemoryTrimAfter = 0; // inserts before the file memory is trimmed
    int destinationMemoryInserts = 0;
    int destinationMemoryTrimAfter = 0;
    LeftoverSweeps sweptFolders; // destination and backup folders swept since the start
    // The move journal that was not there at the start of a scan, while no
    // file has been handled since (else empty): only a scan that handles a
    // file writes it, so the next scan need not look for it again.
    QString moveJournalAbsent;
    RecordsHold recordsHold;
    RememberedFiles remembered; // files the file memory holds, by their records
};

} // namespace travesko::engine
