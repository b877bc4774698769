#pragma once
// The deliveries whose copies are being published, written down before the
// copies appear and removed once every input they name is dealt with. A
// crash in between leaves copies in place that the rule never finished:
//   - a move whose input was not deleted yet. The next scan completes it: an
//     input that is still the file it was, and whose target holds the very
//     same bytes, is deleted;
//   - a copy the rule's file memory does not hold yet. The next scan finds
//     it in place the same way and hands its note back, so the caller
//     records it (and does not copy it a second time).
// Anything else (a changed input, a target gone or different) is left as it
// is and delivered by the scans as usual. The check compares the bytes, so a
// damaged or stale journal can at worst cause a second delivery, never a
// deleted input whose target does not hold it.
//
// One journal per rule, in the settings folder; written under a temporary
// name and renamed, so a crash never leaves half a journal.

#include "common/transfer/transfer_result.h"
#include "platform/compat/result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

namespace travesko {

struct MoveRecord {
    QString input;
    FileIdentity identity; // the input as the delivery found it
    QString target; // where its copy is published
    bool keepInput = false; // a copy: the input stays where it is
    // Where the target's bytes come from when that is not the input (an
    // encrypted work file); empty: the input.
    QString copiedFrom = {};
    // The caller's own, handed back when the target is found in place.
    QByteArray note = {};
};

enum class JournalFlush {
    ByCaller, // the caller makes it durable before it publishes (a batch's commit flushes it with its copies)
    Now, // on disk, name included, before WriteMoveJournal returns
};

// Writes `records` to `path`, replacing what was there.
Status writeMoveJournal(
    const QString &path, const std::vector<MoveRecord> &records, JournalFlush flush = JournalFlush::ByCaller);

// The records in `path`; nothing when it does not exist. Lines that cannot
// be read are passed over.
std::vector<MoveRecord> readMoveJournal(const QString &path);

// Completes the deliveries `path` records (see above), logs each completed
// and each left one through `log`, hands every record found in place to
// `inPlace` (a move after its input is deleted), and removes the journal,
// unless `inPlace` answered false for a record (it could not record it):
// the journal then stays for the next try. Returns the number of records
// found in place.
//
// `stopped` (when given) is asked before each record: once it answers true
// the records not looked at yet are left, and so is the journal, for the
// next try; a journal may name a whole batch, and its records cost a look
// at both files each. `settle` (when given) runs once the records were
// looked at or a stop ended the look, before the journal goes: the caller
// records there, at once, what `inPlace` handed over; false keeps the
// journal.
int completeInterruptedMoves(const QString &path, const std::function<void(const QString &line)> &log,
    const std::function<bool(const MoveRecord &record)> &inPlace = {}, const std::function<bool()> &stopped = {},
    const std::function<bool()> &settle = {});

} // namespace travesko
