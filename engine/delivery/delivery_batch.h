#pragma once
// The copies of one scan that wait to be made durable together
// (transfer_batch.h), with what each file's steps still have to do once its
// copy is decided. A file whose copy waits here is not delivered yet: its
// input, its claim and its move lock stay until its copy is decided, and the
// success or failure lines, events, commands, the deletion of a moved input
// and the file memory follow, file by file in the order the files were
// found. A crash before that leaves every waiting input where it was and no
// trace of its copy.
//
// While one batch is committed on a thread of its own, the scan stages the
// next; the files of a commit are finished on the scan's thread before the
// next commit starts, and at the latest by commit(). One DeliveryBatch per
// scan, on the rule's destination thread.
//
// The moves of a commit, and the copies the file memory is to hold, are
// written to the rule's move journal before their copies are published; the
// journal goes once every file's steps ran and what they left to record (the
// file memory of the round, in one transaction: `roundDone`) is recorded, so
// that a crash in between is completed by the next scan
// (CompleteInterruptedMoves).
//
// A journal that cannot be written, or a round whose records cannot
// (`roundDone` answers false), withholds the batch (records_hold.h): that
// round's copies, and every later one's, are dropped unpublished and their
// files end undelivered (withholding()), the journal a round left is kept
// for the next scan, and `hold` hears why once.

#include "common/logs/log_level.h"
#include "common/transfer/deferred_close.h"
#include "common/transfer/move_journal.h"
#include "common/transfer/transfer_batch.h"

#include <QSet>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace travesko::engine {

class DeliveryBatch {
public:
    // What is left of a file's steps once its copy is decided.
    using Finish = std::function<void(const TransferResult &committed)>;

    using Hold = std::function<void(const QString &why)>;

    // `terminated` (asked on this thread while a commit is waited for) stops
    // the copies still being made. `journal`: the move journal's path (empty:
    // none); `hold` hears that the batch withholds its copies from now on.
    // `roundDone` runs on this thread after the files of a commit ran their
    // steps and before the journal naming them goes; false: what it was to
    // record was not, and the journal stays.
    explicit DeliveryBatch(TransferBatchLimits limits = {}, std::function<bool()> terminated = {},
        QString journal = QString(), Hold hold = {}, std::function<bool()> roundDone = {});
    // Commits what still waits, so no file is left half done.
    ~DeliveryBatch();
    DeliveryBatch(const DeliveryBatch &) = delete;
    DeliveryBatch &operator=(const DeliveryBatch &) = delete;

    // TransferBatch::stage; a process out of descriptors commits first and
    // tries once more.
    TransferResult stage(const QString &source, const QString &target, const TransferOptions &options, bool move,
        int &ticket, const OpenSource *open = nullptr);
    // `finish` runs after the commit that decides `ticket`; `record` goes to
    // the journal before the copy is published.
    void defer(int ticket, Finish finish, std::optional<MoveRecord> record = std::nullopt);
    // A file whose copy is made elsewhere (an upload on a pooled connection,
    // delivery_lanes.h): `finish` waits for it and runs the file's steps, in
    // its place among the files of the round it joined, when that round's
    // commit is finished. A round holding this many such files is due.
    void deferElsewhere(std::function<void()> finish);
    // Up to twice as many inputs are held open while a round is finished
    // and the next one fills.
    static constexpr int kElsewherePerRound = 48;

    // The copies are withheld: nothing more is published, and the files
    // finished now end undelivered, without a line of their own.
    bool withholding() const { return m_withholding; }
    // Withholds every copy not published yet (the rule holds).
    void withhold() { m_withholding = true; }

    // A waiting copy, staged or being committed, will take that name.
    bool holds(const QString &target) const;
    // The staging batch reached a limit. While the commit before it is still
    // running, the file count alone does not end the batch until it reaches
    // maxFilesWhileCommitting: committing now would only wait for that
    // commit, and the scan goes on staging meanwhile.
    bool due() const;

    // Starts committing the staged copies on a thread of its own, after the
    // commit before finished and its files' steps ran.
    void commitInBackground();
    // Commits everything and runs every waiting file's remaining steps in
    // the order they were staged.
    void commit();
    // The descriptor of a moved input whose name this scan deleted, closed
    // on another thread (deferred_close.h); all of them are closed before
    // the batch is gone.
    void closeDeleted(UniqueFd fd) { m_closer.add(std::move(fd)); }

private:
    struct Round {
        std::unique_ptr<TransferBatch> transfers;
        std::vector<std::pair<int, Finish>> waiting;
        std::vector<MoveRecord> records; // for the journal
        int elsewhere = 0; // of the waiting files, those made elsewhere
    };
    static constexpr int kElsewhere = -2; // the ticket of such a file

    TransferBatch &current() { return *m_rounds[m_current].transfers; }
    const TransferBatch &current() const { return *m_rounds[m_current].transfers; }
    // Waits for the commit on its way and runs its files' steps.
    void finishCommitting();

    int m_maxFilesWhileCommitting;
    Round m_rounds[2];
    int m_current = 0;
    std::function<bool()> m_terminated;
    QString m_journal;
    Hold m_hold;
    std::function<bool()> m_roundDone;
    TransferBatchLimits m_limits;
    // A commit takes it along when it starts.
    bool m_withholding = false;
    // The round being committed, its result, and the names it takes.
    int m_committing = -1;
    struct Committed {
        std::vector<TransferResult> results;
        Status journal; // how writing the journal went
        bool journaled = false; // the journal holds the round's records
        bool published = false; // the copies were committed, not withheld
    };
    std::future<Committed> m_results;
    QSet<QString> m_committingTargets;
    DeferredClose m_closer; // waits for its closes when the batch goes
};

} // namespace travesko::engine
