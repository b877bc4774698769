/*
 * Makes each rule's remote clients from the registered kinds, only when first needed, and routes
 * work to them. fetchAll walks the source kinds in their registered order, logging each kind's
 * step line and running the ones whose source kind matches. Delivery, folder creation and counters
 * look up the destination kind by LocationKind and get or make its client through clientFor. Made
 * clients stay in two maps keyed by the kind's address, one per kind, until release() frees them
 * all.
 */
#include "engine/remote/rule_remotes.h"

#include "common/paths/locations.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_state.h"

namespace travesko::engine {

// ---- A fetch round

RemoteFetch::RemoteFetch(std::function<bool()> stopped, std::function<void()> destinationWanted)
    : m_stopped(std::move(stopped))
    , m_destinationWanted(std::move(destinationWanted))
{
}

void RemoteFetch::destinationWanted()
{
    // An empty callback is allowed: the request is then dropped.
    if (m_destinationWanted)
        m_destinationWanted();
}

// ---- The rule's part

RuleRemotes::RuleRemotes(Rule &rule, const RuleSettingsSnapshot &settings, RuleLogger &log, RuleRunState &state,
    std::shared_ptr<const RemoteKinds> kinds)
    : m_rule(rule)
    , m_settings(settings)
    , m_log(log)
    , m_state(state)
    , m_kinds(std::move(kinds))
{
}

RuleRemotes::~RuleRemotes() = default;

void RuleRemotes::fetchAll(const std::function<bool()> &stopped, const std::function<void()> &destinationWanted)
{
    // The rule's source kind is read once per round, so every getter in this round compares
    // against the same kind.
    const LocationKind source = m_settings.locations()->source.kind;
    for (const RemoteSourceKind &kind : m_kinds->sources) {
        // A stop is checked before each kind, so no step line is logged after it.
        if (stopped())
            return;
        m_log.step(LineLevel::Thread, kind.step);
        // A kind that is not built, or that serves another source kind, is skipped after its step
        // line. A kind with no source kind set matches every source.
        if (!kind.make || (kind.source && *kind.source != source))
            continue;
        // Keyed by the kind's address in the shared, const m_kinds, so the same source is found
        // again next round and can keep its session across scans.
        std::unique_ptr<RemoteSource> &source = m_sources[&kind];
        // If make returns null, the entry stays empty and making it is tried again next round.
        if (!source)
            source = kind.make(m_rule);
        if (source) {
            // Each getter gets a fresh round built from the same callbacks.
            RemoteFetch round(stopped, destinationWanted);
            source->fetch(m_rule, round);
        }
    }
}

const RemoteDestinationKind *RuleRemotes::destinationKind(LocationKind destination) const
{
    for (const RemoteDestinationKind &kind : m_kinds->destinations)
        if (kind.destination == destination)
            return &kind;
    return nullptr;
}

RemoteDestination *RuleRemotes::clientFor(const RemoteDestinationKind &kind)
{
    if (!kind.make)
        return nullptr;
    std::unique_ptr<RemoteDestination> &made = m_destinations[&kind];
    if (!made)
        made = kind.make(m_rule);
    return made.get();
}

RemoteOutcome RuleRemotes::deliver(const RemoteDelivery &delivery, const CycleLog &log)
{
    const RemoteDestinationKind *kind = destinationKind(delivery.kind);
    if (RemoteDestination *target = kind ? clientFor(*kind) : nullptr)
        return target->deliver(m_rule, delivery, log);
    // The entry holds an account: only its kind and position are named.
    const bool mail = !kind || kind->mail;
    const QString tag = kind ? kind->logTag : QStringLiteral("[Smtp]");
    // These words match kMoveError, kCopyError, kToDestination and
    // kThisKindOfDestinationIsNotAvailable in log_texts.h, so a change to either must be made in
    // both places.
    log(LineLevel::Result,
        tag
            + (delivery.function == RuleFunction::Move ? QStringLiteral(" Move Error ")
                                                       : QStringLiteral(" Copy Error "))
            + delivery.readSubDir + delivery.fileName + QStringLiteral(" to destination ")
            + QString::number(delivery.index + 1) + QStringLiteral(", this kind of destination is not available"));
    // The rule's error mark goes up only when MRErrorChk is set. The line is logged either way.
    if (m_settings.current()->MRErrorChk)
        m_state.error = true;
    // done stays false, so the caller treats the file as not delivered.
    RemoteOutcome outcome;
    outcome.lowerMail = mail;
    outcome.lowerRemote = !mail;
    return outcome;
}

std::shared_ptr<PendingRemote> RuleRemotes::deliverLater(const RemoteDelivery &delivery, const CycleLog &log)
{
    const RemoteDestinationKind *kind = destinationKind(delivery.kind);
    if (RemoteDestination *target = kind ? clientFor(*kind) : nullptr)
        return target->deliverLater(m_rule, delivery, log);
    // Null also covers kinds that are not built, so the caller's deliver() logs the failure.
    return nullptr;
}

void RuleRemotes::createFolder(
    const Location &destination, const QString &readDir, const QString &readSubDir, const CycleLog &log)
{
    const RemoteDestinationKind *kind = destinationKind(destination.kind);
    if (RemoteDestination *target = kind ? clientFor(*kind) : nullptr) {
        target->createFolder(m_rule, destination.text, readDir, readSubDir, log);
        return;
    }
    // Unlike deliver(), this failure only logs a line and leaves the rule's error mark alone.
    log(LineLevel::Result,
        (kind ? kind->logTag : QStringLiteral("[Smtp]")) + QStringLiteral(" Create Error ") + readSubDir
            + QStringLiteral(", this kind of destination is not available"));
}

void RuleRemotes::closeConnections()
{
    // Only clients already made are closed; a kind never used has nothing to close.
    for (auto &[kind, made] : m_destinations)
        if (made)
            made->closeConnections();
}

void RuleRemotes::endScan()
{
    for (auto &[kind, made] : m_destinations)
        if (made)
            made->endScan();
}

LBFileCounters RuleRemotes::fileCounters()
{
    LBFileCounters counters;
    // Only Ftp and SFtp kinds have counters. clientFor makes the client here if no job made it
    // yet.
    for (const RemoteDestinationKind &kind : m_kinds->destinations) {
        if (kind.destination != LocationKind::Ftp && kind.destination != LocationKind::SFtp)
            continue;
        RemoteDestination *target = clientFor(kind);
        // An unbuilt kind leaves its counter at the default value.
        if (!target)
            continue;
        (kind.destination == LocationKind::Ftp ? counters.ftp : counters.sftp) = target->fileCounter();
    }
    return counters;
}

std::optional<Status> RuleRemotes::closeKeptSourceSession()
{
    // Stops at the first source that reports an open session. Any others are not asked.
    for (auto &entry : m_sources) {
        if (RemoteSource *made = entry.second.get()) {
            if (std::optional<Status> closed = made->closeKeptSession())
                return closed;
        }
    }
    return std::nullopt;
}

void RuleRemotes::release()
{
    // Exceptions are swallowed so that one failing client does not stop the others from being
    // released.
    const auto guarded = [](const auto &step) {
        try {
            step();
        } catch (...) {
        }
    };
    for (auto &entry : m_sources)
        if (RemoteSource *made = entry.second.get())
            guarded([made] { made->release(); });
    for (auto &entry : m_destinations)
        if (RemoteDestination *made = entry.second.get())
            guarded([made] { made->release(); });
    // Clearing destroys the clients only after every release() call has run.
    m_sources.clear();
    m_destinations.clear();
}

} // namespace travesko::engine
