#pragma once
// ProcessOutputs: carries out the rule's function on one file that passed the
// scan: deletes it, or copies or moves it to the chosen destinations, decides
// whether it counts as delivered and, for a move, deletes the input.
//
// A file counts as delivered only when some destination received it (or the
// destination memory says one already holds it) and the outcome flags allow
// it; a move otherwise keeps its input and says why at level 1. Every copy and
// move goes through the file-transfer layer (file_transfer.h), so nothing
// appears half written under a final name, and an input that changed while it
// was copied is not deleted.

#include "common/paths/locations.h"
#include "common/transfer/move_journal.h"
#include "engine/scan/scan_cycle_context.h"
#include "engine/scan/scan_cycle_gates.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace travesko::engine {

class DeliveryBatch;

struct DeliveryRequest {
    RuleFunction function = RuleFunction::Copy; // a remote source always moves
    std::vector<Location> destinations; // OutputSubDirList, parsed
    ExitCodeFilter exitCodes;
    // Writes the move journal's record of a delivery that is published at
    // once (not in a batch), on disk before the copy appears; empty: such
    // deliveries are not journaled. Which deliveries have a record: a move,
    // and a copy the file memory is to hold, each to one destination and
    // not with overwrite (a delivery repeated over its own copy leaves one).
    // False: the record could not be written, and the delivery is withheld.
    std::function<bool(const MoveRecord &record)> journalNow;
};

// True when the file counts as delivered.
bool processOutputs(const CycleContext &ctx, const CycleFile &file, const DeliveryRequest &request);

// The same where the copy may wait in `batch` (delivery_batch.h): a file with
// one folder destination (no encryption, no OnlyNewFiles). Nothing is then
// returned; `finished` gets the outcome after the commit, and `file` and
// `request` must live until then. Otherwise the outcome comes back at once
// and `finished` is not called.
std::optional<bool> processOutputs(const CycleContext &ctx, const CycleFile &file, const DeliveryRequest &request,
    DeliveryBatch *batch, const std::function<void(bool delivered)> &finished);

// Whether a move may be a plain rename (TDMVidaDi.CheckUseMoveFile): the rule
// moves, has exactly one destination, and it is of the kind `destination` asks
// for (a local or network folder; "[FTP]" or "[SFTP]" on the source's server;
// no other kind); never with encryption or verification, nor with a backup of an FTP
// or SFTP source. With `expandedCount` (0 or more) the destination list as
// delivery expanded it must have exactly one entry too: an entry replaced by
// its sub-folders gets the file more than once. `locations`: those parsed
// from `s` (CycleContext::locations).
bool checkUseMoveFile(
    const RuleSettings &s, const RuleLocations &locations, LocationKind destination, qsizetype expandedCount = -1);

} // namespace travesko::engine
