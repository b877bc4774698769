#pragma once
// Delivery to a local or network folder, and the destination folders made for
// an input sub-folder that delivered nothing (CreateOutputDirs).

#include "common/paths/locations.h"
#include "common/transfer/transfer_batch.h"
#include "common/transfer/transfer_options.h"
#include "common/transfer/transfer_result.h"
#include "engine/scan/scan_cycle_context.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace travesko::engine {

class DeliveryBatch;
class StagedFolderCopy;

// What one folder delivery shares with the rest of the file's delivery.
struct FolderDelivery {
    RuleFunction function = RuleFunction::Copy; // the texts "[Win32] Move ..." or "Copy ..."
    bool renameAllowed = false; // the move may take the input itself
    bool localOk = true; // the outcome flag "local", lowered by a failure or a skip
    bool inputGone = false; // the input no longer stands under its name
    // A level-1 line already said why this folder did not get the file.
    bool explained = false;
    bool selfTarget = false; // a target was the input itself: not delivered there, said once
    // A stop ended the copy: neither delivered nor failed, and said once.
    bool cancelled = false;
    // Another process opened the input for writing while it was delivered:
    // nothing was published, the input stays for the next scan; neither
    // delivered nor failed, and said once.
    bool inputChanged = false;
    // The copy may wait in this batch (delivery_batch.h); null: done at once.
    DeliveryBatch *batch = nullptr;
    // The input as the move holds it open, for a copy that waits in the batch.
    const OpenSource *input = nullptr;
    // The rule's records could not be written before the copy was to be
    // published (records_hold.h): nothing was published, the input stays;
    // neither delivered nor failed, and the rule says why once.
    bool withheld = false;
    // Called before a copy or move is published at once (not in the batch)
    // with its target and the file copied; false withholds it. Empty:
    // nothing to call.
    std::function<bool(const QString &target, const QString &source)> beforePublish;
    // Set when the copy waits in the batch: the delivery is then undecided
    // until FinishFolderDelivery.
    std::shared_ptr<StagedFolderCopy> staged;
};

// Delivers `file` to the folder `destination`; true when the folder has it
// (verified when the rule verifies). False with `d.staged` set when the copy
// waits in `d.batch`; `file` and `d` must then live until it is finished.
bool deliverToFolder(const CycleContext &ctx, const CycleFile &file, const QString &destination, FolderDelivery &d);

// The ticket of a waiting copy in its batch, and the path it is published as.
int stagedTicket(const StagedFolderCopy &staged);
QString stagedTarget(const StagedFolderCopy &staged);

// The rest of a folder delivery whose copy the batch has decided: the
// success steps, or the failure counted as the first attempt, then the
// retries left, done at once. True when the folder has the file.
bool finishFolderDelivery(StagedFolderCopy &staged, const TransferResult &committed);

// For an input sub-folder that delivered nothing: makes every destination's
// folder for it (local folders here; FTP and SFTP through the hooks). True
// when a local folder was made.
bool createOutputDirs(const CycleContext &ctx, const QString &step, const QString &readDir, const QString &readSubDir,
    const std::vector<Location> &destinations);

} // namespace travesko::engine
