#pragma once
// The moves whose copies are being published, written down before a batch
// publishes them and removed once every input of the batch is dealt with. A
// crash in between leaves copies in place whose inputs were never deleted;
// the next scan finds the journal and completes those moves: an input that
// is still the file it was and whose target holds the very same bytes is
// deleted. Anything else (a changed input, a target gone or different) is
// left as it is and delivered by the scans as usual.
//
// One journal per rule, in the settings folder; written under a temporary
// name and renamed, so a crash never leaves half a journal.

#include "common/file_transfer.h"
#include "platform/compat/result.h"

#include <QString>

#include <functional>
#include <vector>

namespace travesko {

struct MoveRecord {
    QString input;
    FileIdentity identity; // the input as the move found it
    QString target; // where its copy is published
};

// Writes `records` to `path`, replacing what was there. Not flushed: the
// caller makes it durable before it publishes the copies (a batch's commit
// flushes it with the copies' data).
Status WriteMoveJournal(const QString &path, const std::vector<MoveRecord> &records);

// The records in `path`; nothing when it does not exist. Lines that cannot
// be read are passed over.
std::vector<MoveRecord> ReadMoveJournal(const QString &path);

// Completes the moves `path` records (see above), logs each completed move
// and each left one through `log`, and removes the journal. Returns the
// number of inputs deleted.
int CompleteInterruptedMoves(const QString &path, const std::function<void(const QString &line)> &log);

} // namespace travesko
