#pragma once
// Delivery to FTP and SFTP servers: the steps both share (the account, the
// connection kept or dropped, the remote folder with its sub-folders, the
// name conflict with the remote free names, the encryption work file, the
// attempts with their retries, the result lines, events and commands), on
// an upload client each protocol fills in (delivery_sftp.cpp, delivery_ftp.cpp).
//
// Guarantees beyond the plain steps:
// 1. Nothing stands under its final name half uploaded: a file is stored
//    under a temporary name beside it ("." name ".$<rule>$.part") and renamed
//    once the server holds every byte; an append goes to the final name, and
//    its retry first asks the server how much arrived so that no byte is
//    appended twice.
// 2. After every upload the remote size is compared with the file's: a short
//    file (an SFTP short write, a server that cut the file) fails the attempt.
// 3. An existence test the server cannot answer never counts as "absent":
//    a rule that must not overwrite fails the destination instead.
// 4. The account of an entry is never logged: lines name host, port and path.

#include "common/paths/locations.h"
#include "engine/delivery/upload_client.h"
#include "engine/remote/rule_remotes.h"
#include "engine/rule/rule_settings.h"
#include "engine/scan/rule_workers.h"
#include "platform/compat/result.h"
#include "platform/remote/remote_files.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace travesko::engine {

class CycleContext;
struct CycleFile;
class DeliveryLanes;

// The texts and rules of one protocol.
struct UploadKind {
    QString tag; // "[FtpPut]", "[SFtpPut]"
    bool sftp = false; // SFtpFilenameIfExist's candidates; location parser
};

class RemoteUploadDestination : public RemoteDestination {
public:
    RemoteUploadDestination(Rule &rule, UploadKind kind, std::unique_ptr<UploadClient> client);
    ~RemoteUploadDestination() override;

    RemoteOutcome deliver(Rule &rule, const RemoteDelivery &delivery, const CycleLog &log) override;
    std::shared_ptr<PendingRemote> deliverLater(
        Rule &rule, const RemoteDelivery &delivery, const CycleLog &log) override;
    void createFolder(Rule &rule, const QString &destination, const QString &readDir, const QString &readSubDir,
        const CycleLog &log) override;
    void closeConnections() override;
    void endScan() override;
    RemoteFileCounter fileCounter() override;
    void release() override;

    UploadClient &client() { return *m_client; }

    // Sessions the pool of the input folder being delivered opened besides
    // its own (0 without a pool).
    int pooledSessions() const;

private:
    class Run;
    class Pending;
    // `client` connected for `login`, or false after the level-1 line.
    bool ensureConnected(UploadClient &client, const RuleSettings &s, const FtpLocation &login, const CycleLog &log);
    void disconnect(UploadClient &client, const CycleLog &log);
    void disconnect(const CycleLog &log) { disconnect(*m_client, log); }
    // Whether a file of the scan `ctx` may be handed to the pool.
    bool mayPool(const CycleContext &ctx) const;
    // The pool ends: its files uploaded, its sessions closed.
    void finishLanes();
    // Whether a pool serves the input folder being delivered.
    bool pooling() const;
    // Any thread: a stop of the destination job.
    void cancel();
    // Before new work: an earlier stop's cancel forgotten, unless the stop
    // is still asked.
    void rearmCancel();

    Rule &m_rule;
    const UploadKind m_kind;
    std::unique_ptr<UploadClient> m_client;
    // Remote folders a change into failed, said once each in the rule log
    // (on the scan's thread).
    std::set<QString> m_missingFolders;
    // The pool of the input folder being delivered (all its sub-folders)
    // and the entry it serves; the lock guards the pointer against a stop's
    // cancel.
    mutable std::mutex m_lanesLock;
    std::shared_ptr<DeliveryLanes> m_lanes;
    QString m_lanesEntry;
    // A stop of the destination job cancels the sessions' waits; declared
    // last, so it ends first.
    std::unique_ptr<WorkerSlot::StopLink> m_stopLink;
};

// The entry's account, with the password unhidden when the rule hides them.
FtpLocation uploadLogin(const QString &entry, bool sftp, bool hidePassword);

// The destinations of each kind, for standardRemoteKinds().
std::unique_ptr<RemoteDestination> makeFtpDestination(Rule &rule);
std::unique_ptr<RemoteDestination> makeSftpDestination(Rule &rule);
std::unique_ptr<RemoteDestination> makeMailDestination(Rule &rule);

} // namespace travesko::engine
