#include "engine/delivery/delivery_batch.h"
#include "platform/threads/thread_pool.h"

#include <QFile>

#include <cerrno>
#include <chrono>

namespace travesko::engine {

DeliveryBatch::DeliveryBatch(TransferBatchLimits limits, std::function<bool()> terminated, QString journal, Hold hold,
    std::function<bool()> roundDone)
    : m_maxFilesWhileCommitting(limits.maxFilesWhileCommitting)
    , m_terminated(std::move(terminated))
    , m_journal(std::move(journal))
    , m_hold(std::move(hold))
    , m_roundDone(std::move(roundDone))
    , m_limits(limits)
{
    for (Round &round : m_rounds)
        round.transfers = std::make_unique<TransferBatch>(limits);
}

DeliveryBatch::~DeliveryBatch() { commit(); }

TransferResult DeliveryBatch::stage(const QString &source, const QString &target, const TransferOptions &options,
    bool move, int &ticket, const OpenSource *open)
{
    TransferResult result = current().stage(source, target, options, move, ticket, open);
    if (!result.ok() && (result.osError == EMFILE || result.osError == ENFILE)) {
        commit();
        result = current().stage(source, target, options, move, ticket, open);
    }
    return result;
}

void DeliveryBatch::defer(int ticket, Finish finish, std::optional<MoveRecord> record)
{
    Round &round = m_rounds[m_current];
    round.waiting.emplace_back(ticket, std::move(finish));
    if (record)
        round.records.push_back(std::move(*record));
}

void DeliveryBatch::deferElsewhere(std::function<void()> finish)
{
    Round &round = m_rounds[m_current];
    round.waiting.emplace_back(kElsewhere, [finish = std::move(finish)](const TransferResult &) { finish(); });
    ++round.elsewhere;
}

bool DeliveryBatch::due() const
{
    // Uploads on their way hold their inputs open: a round of them is
    // finished before it grows further.
    if (m_rounds[m_current].elsewhere >= kElsewherePerRound)
        return true;
    const TransferBatch &staging = current();
    if (!staging.due())
        return false;
    if (m_committing < 0 || staging.dueBeyondFiles() || staging.size() >= m_maxFilesWhileCommitting)
        return true;
    return m_results.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool DeliveryBatch::holds(const QString &target) const
{
    return current().holds(target) || m_committingTargets.contains(target);
}

void DeliveryBatch::finishCommitting()
{
    if (m_committing < 0)
        return;
    Round &round = m_rounds[m_committing];
    // A stop ends the copies still being made instead of waiting for them.
    while (m_results.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        if (m_terminated && m_terminated())
            round.transfers->stopCopies();
    const Committed committed = m_results.get();
    const std::vector<TransferResult> &results = committed.results;
    // Publishing without the journal would leave a crash, or the next scan,
    // to deliver the files twice.
    if (!committed.published) {
        if (!m_withholding && m_hold)
            m_hold(committed.journal.ok() ? QString() : committed.journal.error().message);
        m_withholding = true;
        // Drops the staged copies: nothing of them was published.
        round.transfers = std::make_unique<TransferBatch>(m_limits);
    }
    m_committing = -1;
    m_committingTargets.clear();
    // Taken out first: a file's steps may start another round.
    const std::vector<std::pair<int, Finish>> waiting = std::exchange(round.waiting, {});
    round.elsewhere = 0;
    for (const auto &[ticket, finish] : waiting) {
        if (ticket == kElsewhere) {
            finish(TransferResult {});
            continue;
        }
        if (ticket >= 0 && ticket < int(results.size())) {
            finish(results[std::size_t(ticket)]);
            continue;
        }
        TransferResult lost;
        lost.code = committed.published ? TransferCode::Io : TransferCode::Cancelled;
        lost.message = QStringLiteral("The copy was not staged");
        finish(lost);
    }
    const bool recorded = !m_roundDone || m_roundDone();
    if (!recorded) {
        // The journal stays for the next scan, which records what it names.
        if (!m_withholding && m_hold)
            m_hold(QString());
        m_withholding = true;
        return;
    }
    // Every input of the round is dealt with and recorded.
    if (committed.journaled)
        QFile::remove(m_journal);
}

void DeliveryBatch::commitInBackground()
{
    finishCommitting();
    Round &round = m_rounds[m_current];
    if (round.transfers->empty() && round.waiting.empty())
        return;
    const QStringList targets = round.transfers->targets();
    m_committingTargets = QSet<QString>(targets.begin(), targets.end());
    m_committing = m_current;
    // The journal is written on the commit's thread and is on disk before
    // the first copy it names is published.
    const QString journal = round.records.empty() ? QString() : m_journal;
    m_results = threads::runPooled([transfers = round.transfers.get(), journal, withheld = m_withholding,
                                       records = std::exchange(round.records, {})] {
        Committed committed;
        if (withheld)
            return committed;
        if (!journal.isEmpty()) {
            committed.journal = writeMoveJournal(journal, records);
            if (!committed.journal.ok())
                return committed;
        }
        committed.journaled = !journal.isEmpty();
        committed.results = transfers->commit(committed.journaled ? QStringList { journal } : QStringList());
        committed.published = true;
        return committed;
    });
    m_current = 1 - m_current;
}

void DeliveryBatch::commit()
{
    commitInBackground();
    finishCommitting();
}

} // namespace travesko::engine
