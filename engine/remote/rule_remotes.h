#pragma once
// The rule's remote part: its remote sources (the getters of the source job)
// and its remote destinations (delivery to "[FTP]", "[SFTP]" and "[SMTP]"
// entries), made from the kinds the host registered (remote_kinds.h).
//
// A kind is registered once, in standardRemoteKinds(); a rule makes the
// client object of a kind the first time one of its jobs needs it and keeps
// it for its life (an FTP source that stays connected across scans, the
// upload connections). Jobs run on pool threads, so a client is used by one
// job at a time, not always on the same thread; the clients hold nothing
// bound to a thread. release() frees them all once the jobs have ended.
// docs/engine-shape.md says how a kind plugs in.

#include "common/paths/locations.h"
#include "common/scan/load_balancing.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_settings.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace travesko::engine {

class Rule;
class CycleContext;
class RuleLogger;
class RuleSettingsSnapshot;
struct CycleFile;
struct RuleRunState;

// ---- Sources

// One fetch round of a source, as the source job gives it.
class RemoteFetch {
public:
    // `destinationWanted` starts the destination job or, when it runs, leaves
    // the request (RuleRuntime).
    RemoteFetch(std::function<bool()> stopped, std::function<void()> destinationWanted);
    // A stop was asked of the source job: end the round between files.
    bool stopped() const { return m_stopped(); }
    // A file was fetched (move or copy rule): starts the destination job, or
    // when it runs, leaves a request the source job honours after the getters.
    void destinationWanted();

private:
    std::function<bool()> m_stopped;
    std::function<void()> m_destinationWanted;
};

class RemoteSource {
public:
    virtual ~RemoteSource() = default;
    // One round on the rule's source worker: list the server, filter, and
    // download each file into the rule's download folder (FtpGetDir) under
    // its marked temporary name, renamed without ".tmp" when complete.
    virtual void fetch(Rule &rule, RemoteFetch &round) = 0;
    // Disconnects; errors are ignored. The workers have ended.
    virtual void release() { }
    // Closes a session kept open between scans ("Stay Connected"): the
    // disconnect's outcome, or nothing when no session is open. Only while
    // the source job does not run.
    virtual std::optional<Status> closeKeptSession() { return std::nullopt; }
};

// ---- Destinations

// One file for an FTP, SFTP or mail destination.
struct RemoteDelivery {
    QString destination; // the location entry (holds credentials: never logged)
    LocationKind kind = LocationKind::Local; // the entry's, as parsed
    int index = 0; // 0-based position in the destination list
    RuleFunction function = RuleFunction::Move;
    QString readDir;
    QString readSubDir;
    QString fileName;
    QString outputNameSec; // the name to write
    qint64 size = 0;
    std::uint32_t dosTime = 0;
    compat::SerialDateTime fileDateTime = 0;
    int destinationCount = 0;
    // The scan at hand and the file as it holds it (retries, events, commands,
    // the held input); null where a test delivers without a scan.
    const CycleContext *context = nullptr;
    const CycleFile *file = nullptr;
};

// What a remote delivery reports back.
struct RemoteOutcome {
    bool done = false; // the destination has the file
    bool stopped = false; // a stop came first: nothing was sent, the input stays
    bool lowerRemote = false; // FTP or SFTP flag
    bool lowerMail = false;
    bool lowerLocal = false; // a failed encryption
};

// A delivery handed to a destination's pool of connections (deliverLater).
class PendingRemote {
public:
    virtual ~PendingRemote() = default;
    // On the thread that handed it over: waits for its upload (or makes it
    // there when no connection took it yet), then runs what the delivery
    // left for that thread (its lines, events, commands), in their order.
    virtual RemoteOutcome finish() = 0;
};

class RemoteDestination {
public:
    virtual ~RemoteDestination() = default;
    // One file, on the rule's destination worker.
    virtual RemoteOutcome deliver(Rule &rule, const RemoteDelivery &delivery, const CycleLog &log) = 0;
    // The same, handed to a pool of connections; `delivery` may go when this
    // returns, its context and file must live until finish(). None: the kind
    // or the rule's settings deliver one file at a time (deliver()).
    virtual std::shared_ptr<PendingRemote> deliverLater(Rule &, const RemoteDelivery &, const CycleLog &)
    {
        return nullptr;
    }
    // The destination folder of an empty input sub-folder.
    virtual void createFolder(
        Rule &rule, const QString &destination, const QString &readDir, const QString &readSubDir, const CycleLog &log)
        = 0;
    // After each input sub-folder: the upload connections close (a pool's
    // further connections stay for the next sub-folder).
    virtual void closeConnections() { }
    // After the last sub-folder of an input folder: a pool's connections
    // close too.
    virtual void endScan() { }
    // Counts files on a destination of this kind for intelligent balancing;
    // empty: such destinations count as empty.
    virtual RemoteFileCounter fileCounter() { return {}; }
    // Disconnects; errors are ignored. The workers have ended.
    virtual void release() { }
};

// ---- Kinds

struct RemoteSourceKind {
    // The source job's step line before the getter (" Execute Source
    // Thread, CyclusFtp"); logged for every rule, whatever its source.
    QString step;
    // The kind of sources it fetches; empty: every source (a test's recorder).
    std::optional<LocationKind> source;
    // Makes the rule's source; empty while the kind is not built.
    std::function<std::unique_ptr<RemoteSource>(Rule &)> make;
};

struct RemoteDestinationKind {
    LocationKind destination; // the kind of destinations it serves: Ftp, SFtp, Smtp
    QString logTag; // the log lines' tag ("[FtpPut]")
    bool mail = false; // a failure lowers the mail flag, not the remote one
    std::function<std::unique_ptr<RemoteDestination>(Rule &)> make; // empty: not built
};

struct RemoteKinds {
    std::vector<RemoteSourceKind> sources; // in the order the source job runs them
    std::vector<RemoteDestinationKind> destinations;
};

// The kinds this program knows: the one place a new kind is registered
// (remote_kinds.cpp).
const RemoteKinds &standardRemoteKinds();

// ---- The rule's part

class RuleRemotes {
public:
    // `rule` is handed to the clients a kind makes, which belong to the host
    // side; the part itself reads the settings, logs and marks the error.
    RuleRemotes(Rule &rule, const RuleSettingsSnapshot &settings, RuleLogger &log, RuleRunState &state,
        std::shared_ptr<const RemoteKinds> kinds);
    ~RuleRemotes();
    RuleRemotes(const RuleRemotes &) = delete;
    RuleRemotes &operator=(const RuleRemotes &) = delete;

    // The source job's getters, in order: each kind's step line, then its
    // fetch when the rule's source is of its kind; none after a stop. A
    // fetched file calls `destinationWanted` (RemoteFetch).
    void fetchAll(const std::function<bool()> &stopped, const std::function<void()> &destinationWanted);

    // Delivery to an entry that is not a folder. Without a built kind: fails
    // with a level-1 line naming the kind and the destination's number, and
    // the rule's error mark goes up (when MRErrorChk).
    RemoteOutcome deliver(const RemoteDelivery &delivery, const CycleLog &log);
    // The same handed to the destination's pool (RemoteDestination::deliverLater);
    // none: deliver() it.
    std::shared_ptr<PendingRemote> deliverLater(const RemoteDelivery &delivery, const CycleLog &log);
    // The destination folder of an empty input sub-folder on a server.
    // Without a built kind: a level-1 line, nothing created.
    void createFolder(
        const Location &destination, const QString &readDir, const QString &readSubDir, const CycleLog &log);
    // After each input sub-folder.
    void closeConnections();
    // After the last sub-folder of an input folder.
    void endScan();
    // The FTP and SFTP counters of intelligent balancing.
    LBFileCounters fileCounters();

    // Frees every client; the workers have ended.
    void release();
    // Closes the source's session kept open between scans (a rule switched
    // off): the disconnect's outcome, or nothing when none is open. Only
    // while the source job does not run.
    std::optional<Status> closeKeptSourceSession();

private:
    const RemoteDestinationKind *destinationKind(LocationKind destination) const;
    RemoteDestination *clientFor(const RemoteDestinationKind &kind);

    Rule &m_rule;
    const RuleSettingsSnapshot &m_settings;
    RuleLogger &m_log;
    RuleRunState &m_state;
    const std::shared_ptr<const RemoteKinds> m_kinds;
    // Made by the jobs that use them (sources: the source job;
    // destinations: the destination job); each map is used by one job at a
    // time (its slot runs one), and by release() after both ended.
    std::map<const RemoteSourceKind *, std::unique_ptr<RemoteSource>> m_sources;
    std::map<const RemoteDestinationKind *, std::unique_ptr<RemoteDestination>> m_destinations;
};

} // namespace travesko::engine
