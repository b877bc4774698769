#pragma once
// The FTP and SFTP getters of a remote source (CyclusFtp, CyclusSFtp): one
// core that lists the source folder (and its sub-folders), filters each file
// (masks, dates, file memory, empty files, stability, the "On Ftp Get"
// script, the locked-files table), and fetches it into the rule's download
// folder under its temporary name, renames it on the server into a
// destination on the same server, or deletes it; and an adapter per protocol
// (ftp_getter.h, sftp_getter.h) for what differs: connect, list, download,
// delete, rename, the connection test and the texts.
//
// Guarantees beyond the numbered steps:
// 1. A download is complete and checked before it gets its final name: its
//    size is the listing's (binary transfers), and for FTP the server's
//    checksum matches (FTPVerifyFile) while the file still has its ".tmp"
//    name. A short read, a size mismatch or a failed verification never lets
//    the file through and never deletes the remote file.
// 2. After a reconnect in the middle of a folder the getter changes back into
//    the folder the session was in (the listed one, or the folder of a file
//    taken over from the pool) before the next entry; when it cannot, the
//    scan ends: nothing is fetched from, or deleted in, another folder.
// 3. Names from the server become local names only when they are one plain
//    component (not "", ".", "..", no "/", "\", NUL or control character);
//    others are passed over with a level-1 line. Mirrored sub-folders are
//    built from such components only, so every path stays in the folder.
// 4. The download folder is created with mode 0700 and refused when it is not
//    a folder owned by this program's user.
// 5. A name-conflict test that cannot tell ("unknown") fails the server
//    rename; it never counts as free.

#include "common/naming/regex_engine.h"
#include "common/scan/load_balancing.h"
#include "engine/remote/plain_names.h"
#include "engine/remote/remote_get_adapter.h"
#include "engine/remote/rule_remotes.h"
#include "engine/scan/scan_cycle_context.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace travesko::engine {

// The getter's view of one scan (remote_getter_scan.h).
struct RemoteGetScan;
struct RemoteGetJob;
struct RemoteGetTransfer;
struct RemoteGetGroup;
class RemoteGetLanes;

// The rule's FTP or SFTP source: the steps shared by both protocols.
class RemoteGetter : public RemoteSource {
public:
    explicit RemoteGetter(std::unique_ptr<RemoteGetAdapter> adapter);
    ~RemoteGetter() override;

    void fetch(Rule &rule, RemoteFetch &round) override;
    void release() override;
    std::optional<Status> closeKeptSession() override { return m_adapter->closeSession(); }

    // The stability list kept between scans (FtpGetStabFiles / SFtpGetStabFiles).
    const QStringList &stabilityList() const { return m_stability; }

    // Connections to one server a scan may use at most (the pool's bound
    // when the rule's FtpGetConnections is 0 or below: the default).
    static constexpr int kDefaultConnections = 4;
    static constexpr int kMaxConnections = 16;

private:
    using Scan = RemoteGetScan;
    using Job = RemoteGetJob;
    using Transfer = RemoteGetTransfer;
    using Group = RemoteGetGroup;
    using Lanes = RemoteGetLanes;
    friend class RemoteGetLanes;
    enum class Outcome { Skipped, Passed, Failed };

    // Step 6 for one folder: entered, then listFolder.
    void scanDirectory(Scan &scan, const QString &dir);
    // The folder the scan's own connection is in: listed, each file
    // processed and handed out; the listing as the server gave it (the
    // search for sub-folders reads it too).
    Result<QList<remote::RemoteEntry>> listFolder(Scan &scan, const QString &dir);
    // Steps 7 to 17 for one listed file, each in its own function below.
    Outcome processFile(Scan &scan, const QString &dir, const remote::RemoteEntry &entry);
    // Name, size and date of the entry; nothing when the name is refused.
    // `knownSize` is the size as the server knows it (negative: unknown).
    std::optional<CycleFile> listedFile(
        Scan &scan, const QString &dir, const remote::RemoteEntry &entry, qint64 &knownSize);
    // The masks, date filters, file memory, empty-file and stability tests.
    bool passesGetFilters(Scan &scan, const CycleFile &file, qint64 knownSize, const QString &memoryKey);
    // The download folder and the file's mirrored sub-folder: Passed with
    // `tempDir` set, Failed when the folder cannot serve, Skipped for a
    // refused folder name.
    Outcome prepareTempFolder(Scan &scan, const QString &dir, QString &tempDir);
    // The claim in the locked-files table when the rule asks for it; false
    // when another rule holds the file.
    bool claimRemoteFile(Scan &scan, const QString &remotePath, std::unique_ptr<LockedFilesRelease> &claim);
    // A file past its filters and claim on the connection of `lane` (the
    // scan's own or a pooled one): the download, or the delete of a delete
    // rule, then its report; a moved download waits in `group` for the
    // group's flush before its delete (commitGroup).
    void runJob(Scan &lane, Group &group, Job &job);
    // The downloads waiting in `group`: flushed together, given their final
    // names, their folders flushed, then deleted on the server and reported.
    // After a stop they are reported failed and nothing is deleted.
    void commitGroup(Scan &lane, Group &group);
    // The delete of a move or delete rule, the report and the claim's end.
    // `deleted`: the outcome of a delete already sent with its group's, and
    // whether that group's session ended under it (`dropped`).
    void finishJob(Scan &lane, Job &job, std::optional<Status> deleted = std::nullopt, bool dropped = false);
    // Download, size check and verification into the temporary name.
    bool fetchToTemp(Scan &lane, Job &job);
    // The download or server rename, then the delete of a move.
    Transfer transferFile(Scan &scan, const QString &dir, const remote::RemoteEntry &entry, qint64 knownSize,
        const QString &tempDir, const CycleFile &file);
    // The result line, the event, the command and the file-memory record.
    Outcome reportTransfer(Scan &scan, const QString &dir, const CycleFile &file, const Transfer &transfer,
        const QString &tempDir, const QString &memoryKey);
    bool serverRename(
        Scan &scan, const QString &dir, const QString &name, QString &targetDir, QString &targetName, bool &silent);

    std::unique_ptr<RemoteGetAdapter> m_adapter;
    QStringList m_stability;
    std::unique_ptr<LockedFiles> m_ownLockedFiles;
    RegexEngine m_regex;
    LBIntelligentTable m_lbTable;
};

// The download folder: created with its parents and mode 0700 when `create`
// and missing; refused when it is no folder (a link included) or another user
// owns it. The error names the folder and the reason.
Status prepareDownloadFolder(const QString &folder, bool create);

// A move deletes the server's copy right after the download has its final
// name; both are on disk first, or a power loss in the kernel's writeback
// time can take the file from both sides. flushDownload: the file's data
// (fdatasync); flushDownloadFolder: the names in its folder (fsync). The
// error names the file or folder and the reason.
Status flushDownload(const QString &path);
Status flushDownloadFolder(const QString &folder);

} // namespace travesko::engine
