#pragma once
// A rule's records of its deliveries: the move journal (move_journal.h) and
// the file memory (file_memory.h). A copy published while they cannot be
// written is one that neither a crash nor the next scan can tell from new
// work: with a counter or a time stamp in the target's name every scan adds
// another copy of every file. So a rule whose records fail (a full disk under
// the settings folder) holds instead: from the failure on it publishes
// nothing, says so once at level 1, keeps the file-memory rows that were not
// taken, and at every scan tries its records again; once they can be written
// it records what it kept, says so and goes on.
//
// The state lives in the rule's work lists (RecordsHold), on the rule's
// destination thread.

#include "engine/scan/scan_cycle_context.h"
#include "engine/stores/file_memory_insert.h"

#include <QString>

#include <vector>

namespace travesko::engine {

class RecordsGuard {
public:
    // `journal`: the rule's move journal (empty: none).
    RecordsGuard(const CycleContext &ctx, QString journal);

    bool held() const;
    // Whether this scan may deliver: a held rule tries its records again
    // first and goes on when they can be written.
    bool mayDeliver();
    // Holds the rule; `why` is said once, when the hold begins.
    void hold(const QString &why);
    // Adds the rows to the file memory, in one transaction; rows it does not
    // take are kept for later and the rule holds. False then.
    bool remember(const std::vector<FileMemoryInsert> &rows);

private:
    // The journal's folder takes a file of the size a journal has and
    // flushes it.
    bool journalWritable() const;

    const CycleContext &m_ctx;
    QString m_journal;
};

} // namespace travesko::engine
