#include "engine/remote/remote_getter.h"

#include "engine/remote/remote_getter_scan.h"

#include "common/naming/subdir_setup.h"
#include "common/paths/masks.h"
#include "common/paths/paths.h"
#include "common/paths/remote_helpers.h"
#include "common/scan/file_filters.h"
#include "common/scan/free_names.h"
#include "common/scan/scan_helpers.h"
#include "common/transfer/file_transfer_detail.h"
#include "engine/delivery/delivery.h"
#include "engine/remote/remote_counters.h"
#include "engine/reporting/log_safe_text.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/rule_workers.h"
#include "engine/scan/scan_cycle_gates.h"
#include "engine/stores/file_memory.h"
#include "platform/compat/errno_text.h"
#include "platform/compat/format_date_time.h"
#include "platform/compat/unique_fd.h"
#include "platform/remote/remote_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko::engine {

// ---- Names and the download folder

Status prepareDownloadFolder(const QString &folder, bool create)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat info { };
    if (::lstat(path.constData(), &info) != 0) {
        if (errno != ENOENT || !create)
            return makeError(ErrorCode::NotFound, QStringLiteral("The download folder %1 does not exist").arg(folder));
        // Only this program's user may read what is fetched into it.
        if (!QDir().mkpath(folder) || ::chmod(path.constData(), S_IRWXU) != 0 || ::lstat(path.constData(), &info) != 0)
            return makeError(ErrorCode::Io, QStringLiteral("The download folder %1 cannot be made").arg(folder));
    }
    if (!S_ISDIR(info.st_mode))
        return makeError(ErrorCode::AccessDenied, QStringLiteral("The download folder %1 is no folder").arg(folder));
    if (info.st_uid != ::geteuid())
        return makeError(ErrorCode::AccessDenied,
            QStringLiteral("The download folder %1 belongs to another user (uid %2)").arg(folder).arg(info.st_uid));
    return Status::success();
}

Status flushDownload(const QString &path)
{
    const UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.valid() && ::fdatasync(file.get()) == 0)
        return Status::success();
    const int error = errno;
    return makeError(ErrorCode::Io, QStringLiteral("Cannot flush ") + path, errnoText(error));
}

Status flushDownloadFolder(const QString &folder)
{
    const UniqueFd dir = transfer_detail::openFolder(QFile::encodeName(folder));
    const int error = dir.valid() ? transfer_detail::flushFolder(dir.get()) : errno;
    if (error == 0)
        return Status::success();
    return makeError(ErrorCode::Io, QStringLiteral("Cannot flush the folder ") + folder, errnoText(error));
}

namespace {

// dir + "/" + name; with `onlyWhenNeeded`, no "/" when dir ends with one.
QString joined(const QString &dir, const QString &name, bool onlyWhenNeeded = false)
{
    if (onlyWhenNeeded && dir.endsWith(u'/'))
        return dir + name;
    return dir + u'/' + name;
}

QString errorText(const Error &error)
{
    return error.detail.isEmpty() ? error.message : error.message + QStringLiteral(" (") + error.detail + u')';
}

// The final name replaces an older file of that name at once (rename(2)).
Status publish(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return makeError(
            ErrorCode::Io, QStringLiteral("Rename ") + from + QStringLiteral(" To ") + to + QStringLiteral(" Error"));
    return Status::success();
}

// The session as the search for sub-folders (step 1) sees it: every call
// goes to the session, and a listing first to `folder`, which may scan the
// folder there and then and answer its listing (or nothing: the session
// lists it). Each change of folder is noted in `current` (the scan's
// `folder`): files the pool left may still go on this session after the
// search moved on, and FTP takes their names in the folder it is in.
class SubFolderSearch final : public remote::RemoteFiles {
public:
    using Folder = std::function<std::optional<Result<QList<remote::RemoteEntry>>>(const QString &path)>;
    SubFolderSearch(remote::RemoteFiles &files, QString &current, Folder folder)
        : m_files(files)
        , m_current(current)
        , m_folder(std::move(folder))
    {
    }

    remote::RemoteProtocol protocol() const override { return m_files.protocol(); }
    bool isConnected() override { return m_files.isConnected(); }
    Status reconnect() override { return m_files.reconnect(); }
    Result<QString> currentDir() override { return m_files.currentDir(); }
    Result<QString> changeDir(const QString &dir) override
    {
        m_current.clear(); // unknown until the server says
        Result<QString> changed = m_files.changeDir(dir);
        if (changed)
            m_current = dir;
        return changed;
    }
    Status makeDir(const QString &name) override { return m_files.makeDir(name); }
    Result<QList<remote::RemoteEntry>> listDir(const QString &path) override
    {
        if (std::optional<Result<QList<remote::RemoteEntry>>> scanned = m_folder(path))
            return std::move(*scanned);
        return m_files.listDir(path);
    }
    Result<qint64> fileSize(const QString &path) override { return m_files.fileSize(path); }
    Status disconnect() override { return m_files.disconnect(); }
    Status abortTransfer() override { return m_files.abortTransfer(); }

private:
    remote::RemoteFiles &m_files;
    QString &m_current;
    Folder m_folder;
};

} // namespace

// ---- One scan

RemoteGetter::RemoteGetter(std::unique_ptr<RemoteGetAdapter> adapter)
    : m_adapter(std::move(adapter))
{
}

RemoteGetter::~RemoteGetter() = default;

void RemoteGetter::release()
{
    if (m_adapter)
        m_adapter->release();
}

void RemoteGetter::fetch(Rule &rule, RemoteFetch &round)
{
    LockedFiles *lockedFiles = rule.environment().lockedFiles;
    if (!lockedFiles) {
        if (!m_ownLockedFiles)
            m_ownLockedFiles = std::make_unique<LockedFiles>();
        lockedFiles = m_ownLockedFiles.get();
    }
    Scan scan { rule, round,
        CycleContext(rule.runtime().scanParts(), *lockedFiles, rule.environment().cycle, m_regex, m_lbTable,
            [&round] { return round.stopped(); }),
        *m_adapter, m_adapter->texts(), rule.settings().masks(), {}, {}, rule.settings().names().FtpId };
    const RuleSettings &s = scan.ctx.s;
    RemoteGetAdapter &adapter = *m_adapter;
    // A stop of the source job ends a wait on a silent server at once; the
    // flag polls between entries cannot reach a blocked receive.
    adapter.clearCancel();
    // 1. Step 0: the account; connect when not connected.
    FtpLocation account = scan.ctx.locations.source.server;
    if (s.FtpGetHidePassword)
        account.password = unhideText(account.password, QString::fromUtf16(kHiddenPasswordKey));
    scan.sourceDir = u'/' + account.directory;
    scan.account = &account;
    // The pool's connections beside this one; none before the first file
    // that finds every connection busy, and none after the scan.
    Lanes lanes(*this, scan, account, s.FtpGetConnections > 0 ? s.FtpGetConnections : kDefaultConnections);
    scan.lanes = &lanes;
    const WorkerSlot::StopLink stopLink(rule.runtime().sourceSlot(), [&adapter, &lanes] {
        adapter.cancel();
        lanes.cancel();
    });
    adapter.connect(scan.ctx, account);
    // 2.
    if (!checkFtpConnected(scan.trace(0), adapter.files(), false)) {
        scan.ctx.markError();
        return;
    }
    // 3.
    adapter.prepare(scan.ctx);
    // 4.
    ftpRetrieveCurrentDir(scan.trace(0), adapter.files());
    QString tempRoot = s.FtpGetDir;
    while (tempRoot.size() > 1 && tempRoot.endsWith(u'/'))
        tempRoot.chop(1);
    scan.tempRoot = tempRoot;
    QStringList dirs;
    if (!(s.IncSubDir && s.ExclBaseDir))
        dirs.append(scan.sourceDir);
    // 5. Step 1. The search lists each folder it enters: the folder next in
    // line (the search finds them in their order) is scanned with that very
    // listing, so that its files are under way while the search goes on,
    // and no folder waits for the whole tree to be listed, nor is listed
    // twice. A folder the search does not list (below the depth it
    // searches), and each after it, is scanned in step 6 as before.
    qsizetype scanned = 0;
    if (s.IncSubDir) {
        SubFolderSearch search(adapter.files(), scan.folder,
            [&](const QString &path) -> std::optional<Result<QList<remote::RemoteEntry>>> {
                if (scan.stop || scan.stopped())
                    return Result<QList<remote::RemoteEntry>>(
                        makeError(ErrorCode::Cancelled, QStringLiteral("The scan ended")));
                if (scanned >= dirs.size() || addTrailingSlash(dirs[scanned]) != addTrailingSlash(path))
                    return std::nullopt;
                const QString dir = dirs[scanned++];
                scan.folder = dir; // the search just entered it (as `path`)
                return listFolder(scan, dir);
            });
        ftpScanDir(scan.trace(1), search, scan.sourceDir, dirs, scan.masks->dirs.ReadInclDirMasks,
            scan.masks->dirs.ReadExclDirMasks, s.InputSubDirScanDepth, 0, s.InputSubDirFilterDepth, false);
    }

    // 6.
    for (qsizetype i = scanned; i < dirs.size() && !scan.stop; ++i)
        scanDirectory(scan, dirs[i]);
    // Every file handed out is reported, its group committed, and the
    // pooled connections closed: an idle rule holds no thread.
    lanes.finish();
    if (lanes.takePassed() > 0)
        round.destinationWanted();

    // 20.
    if (s.Stabilize && !scan.reached)
        m_stability.clear();
    if (!s.FtpGetStayConnected || round.stopped())
        adapter.disconnect(scan.ctx);
}

void RemoteGetter::scanDirectory(Scan &scan, const QString &dir)
{
    if (!ftpChangeDir(scan.trace(2), scan.adapter.files(), dir))
        return;
    scan.folder = dir;
    static_cast<void>(listFolder(scan, dir));
}

Result<QList<remote::RemoteEntry>> RemoteGetter::listFolder(Scan &scan, const QString &dir)
{
    const RuleSettings &s = scan.ctx.s;
    RemoteGetAdapter &adapter = scan.adapter;
    scan.step(2, QStringLiteral("List Directory ") + dir + u'/' + s.ReadPreFix + u'*');
    Result<QList<remote::RemoteEntry>> listed = adapter.list(dir);
    QList<remote::RemoteEntry> entries;
    if (!listed) {
        scan.result(QStringLiteral("List Directory exception: ") + errorText(listed.error()));
    } else {
        // The prefix is applied here, not sent as a pattern: MLSD and SFTP
        // take no patterns, and a name is compared the same way everywhere.
        for (const remote::RemoteEntry &entry : listed.value())
            if (s.ReadPreFix.trimmed().isEmpty() || entry.name.startsWith(s.ReadPreFix))
                entries.append(entry);
    }
    scan.step(2, QStringLiteral("Items found: ") + QString::number(entries.size()));
    for (const remote::RemoteEntry &entry : entries) {
        Outcome outcome = Outcome::Skipped;
        switch (entry.kind) {
        case remote::RemoteEntryKind::Directory:
            scan.ctx.traceOnly(scan.texts.directory + entry.name);
            break;
        case remote::RemoteEntryKind::Link:
            scan.ctx.traceOnly(scan.texts.link + entry.name);
            break;
        case remote::RemoteEntryKind::File:
            outcome = processFile(scan, dir, entry);
            break;
        case remote::RemoteEntryKind::Other:
            break;
        }
        // After a reconnect the session goes back into the folder the scan's
        // own connection was in: this one, or a file's earlier folder it
        // entered for a file the pooled connections left (Lanes::runHere).
        if (scan.stopped() || !adapter.stillConnected(scan.ctx, scan.folder)) {
            scan.stop = true;
            return listed;
        }
        const bool passedHere = outcome == Outcome::Passed;
        if ((scan.lanes->takePassed() > 0 || passedHere) && s.VidaDi2Function != RuleFunction::Delete)
            scan.round.destinationWanted();
    }
    // The files of this folder still waiting stay with the pooled
    // connections while this one lists the next folder; only those they
    // cannot take go on this one now.
    scan.lanes->endFolder();
    if (scan.stopped() || !adapter.stillConnected(scan.ctx, scan.folder))
        scan.stop = true;
    return listed;
}

RemoteGetter::Outcome RemoteGetter::processFile(Scan &scan, const QString &dir, const remote::RemoteEntry &entry)
{
    const CycleContext &ctx = scan.ctx;
    const RuleSettings &s = ctx.s;
    // 7.
    qint64 knownSize = 0;
    const std::optional<CycleFile> listed = listedFile(scan, dir, entry, knownSize);
    if (!listed)
        return Outcome::Skipped;
    const CycleFile &file = *listed;
    // 8. - 13.
    const QString memoryKey = s.FMAddDir ? addTrailingSlash(dir) + file.name : file.name;
    if (!passesGetFilters(scan, file, knownSize, memoryKey))
        return Outcome::Skipped;
    // 14.
    QString tempDir;
    if (const Outcome ready = prepareTempFolder(scan, dir, tempDir); ready != Outcome::Passed)
        return ready;
    // 15. The "On Ftp Get" script.
    if (ctx.script(scan.label(6), ini::ScriptEvent::OnFtpGet, s.PSCEnaOnFtpGet, s.PSCOnFtpGet, file) != 1)
        return Outcome::Skipped;
    // 16. Step 7a: the claim of the remote file among the rules; step 9
    // when this function is left: only this file's claim goes.
    std::unique_ptr<LockedFilesRelease> claim;
    if (!claimRemoteFile(scan, joined(dir, file.name), claim))
        return Outcome::Skipped;
    // 17. Step 7b. A server rename makes and enters folders on the scan's
    // own connection: done here, in order.
    if (s.VidaDi2Function == RuleFunction::Move && s.UseMoveFile
        && checkUseMoveFile(s, scan.ctx.locations, scan.adapter.moveFileKind())) {
        const Transfer transfer = transferFile(scan, dir, entry, knownSize, tempDir, file);
        if (transfer.silent)
            return Outcome::Skipped;
        // The outcome: its line, event, command and file-memory record.
        const Outcome outcome = reportTransfer(scan, dir, file, transfer, tempDir, memoryKey);
        if (claim)
            scan.step(9, QStringLiteral("Remove Locked File from Database"));
        return outcome;
    }
    // Downloads and deletes: on this connection or a pooled one, reported
    // there (Lanes::takePassed counts the files that passed).
    Job job;
    job.dir = dir;
    job.entry = entry;
    job.knownSize = knownSize;
    job.tempDir = tempDir;
    job.file = file;
    job.memoryKey = memoryKey;
    job.claim = std::move(claim);
    scan.lanes->submit(std::move(job));
    return Outcome::Skipped;
}

std::optional<CycleFile> RemoteGetter::listedFile(
    Scan &scan, const QString &dir, const remote::RemoteEntry &entry, qint64 &knownSize)
{
    const CycleContext &ctx = scan.ctx;
    const QString &name = entry.name;
    // Name, size and date: LIST gives local time, MLSD UTC (made local by
    // the client), SFTP Unix seconds taken as they stand. A listing without
    // a size (MLSD without the size fact) is no reason to take the file for
    // empty, nor to take any length for complete: the server is asked.
    knownSize = entry.size;
    if (knownSize < 0 && entry.kind == remote::RemoteEntryKind::File && isPlainComponent(name)) {
        const Result<qint64> asked = scan.adapter.files().fileSize(joined(dir, name));
        knownSize = asked ? asked.value() : remote::kUnknownRemoteSize;
    }
    const qint64 size = knownSize < 0 ? 0 : knownSize;
    compat::SerialDateTime date = 0;
    if (!entry.modified.isValid())
        date = compat::nowDateTime(ctx.env.clock);
    else if (entry.modified.timeSpec() == Qt::UTC && scan.adapter.moveFileKind() == LocationKind::SFtp)
        date = compat::toDateTime(QDateTime(entry.modified.date(), entry.modified.time()));
    else
        date = compat::toDateTime(entry.modified.toLocalTime());
    const std::uint32_t dosTime = compat::dateTimeToFileDate(date).value_or(0);
    if (ctx.logs(LineLevel::Step))
        scan.step(2,
            QStringLiteral("File found ") + name + QStringLiteral(", Size ") + QString::number(size)
                + QStringLiteral(", Time ") + QString::number(dosTime) + QStringLiteral(", Time ")
                + compat::dateTimeToStr(compat::fromDateTime(date), ctx.ruleSettings.formats()));
    if (!isPlainComponent(name)) {
        scan.result(scan.texts.tag + QStringLiteral("Name refused, not one plain file name: ") + sanitizeLogText(name));
        return std::nullopt;
    }
    CycleFile file;
    file.name = name;
    file.size = size;
    file.dosTime = dosTime;
    file.dateTime = date;
    file.readDir = addTrailingSlash(scan.sourceDir);
    file.readSubDir = addTrailingSlash(dir);
    file.remote = true;
    return file;
}

bool RemoteGetter::passesGetFilters(Scan &scan, const CycleFile &file, qint64 knownSize, const QString &memoryKey)
{
    const CycleContext &ctx = scan.ctx;
    const RuleSettings &s = ctx.s;
    // 8. Step 3a.
    scan.step(3, QStringLiteral("Check Include - Exclude File Filter"));
    if (!checkFileMasks(scan.trace(3), file.name, scan.masks->files.InclMasks, scan.masks->files.ExclMasks))
        return false;
    // 9, 10. Steps 3b, 3c: the file passes a filter that is on when the
    // include side holds, and when the exclude side does not.
    const auto passesDate = [&](const DateFilterSettings &on, const DateFilter &filter, const QString &what,
                                const QString &holds, const QString &fails, bool include) {
        if (!on.older && !on.younger)
            return true;
        scan.step(3, what);
        const bool held = checkFileDateFilter(filter, file.dateTime, ctx.env.clock);
        scan.step(3, what + (held ? holds : fails));
        return held == include;
    };
    if (!passesDate(s.includeFileDate, inclFileDateFilter(s), QStringLiteral("Check Include FileDate Filter"),
            QStringLiteral(", Include File"), QStringLiteral(", Not Include File"), true)
        || !passesDate(s.excludeFileDate, exclFileDateFilter(s), QStringLiteral("Check Exclude FileDate Filter"),
            QStringLiteral(", Exclude File"), QStringLiteral(", Not Exclude File"), false))
        return false;
    // 11. Step 3d.
    if (s.FileMem) {
        scan.step(3, QStringLiteral("Check File Memory"));
        FileMemory *memory = ctx.stores.fileMemory();
        if (memory && memory->contains(memoryKey, file.size, file.dosTime, s.FMLowerCase))
            return false;
    }
    // 12. Step 4.
    scan.step(4, QStringLiteral("Check Empty Files"));
    if (knownSize == 0 && !s.EmptyFiles)
        return false;
    // 13. Step 5.
    scan.step(5, QStringLiteral("Check Stabilized"));
    const bool runOnce = ctx.state.runOnce;
    if (s.Stabilize)
        scan.reached = true;
    const bool stable
        = checkStabilized(scan.trace(5), s.Stabilize && !runOnce, file.readSubDir, file.name, file.size, m_stability);
    return stable || !s.Stabilize || runOnce;
}

RemoteGetter::Outcome RemoteGetter::prepareTempFolder(Scan &scan, const QString &dir, QString &tempDir)
{
    const CycleContext &ctx = scan.ctx;
    const RuleSettings &s = ctx.s;
    const QString &tag = scan.texts.tag;
    // Step 6: the download folder, and the mirrored sub-folder.
    scan.step(6, QStringLiteral("Create Win32 SubDir"));
    if (Status ready = prepareDownloadFolder(scan.tempRoot, s.CreateFtpTemp); !ready) {
        scan.result(tag + errorText(ready.error()));
        ctx.markError();
        return Outcome::Failed;
    }
    tempDir = scan.tempRoot;
    if (s.IncSubDir) {
        const QString below = removeBaseDir(addTrailingSlash(scan.sourceDir), addTrailingSlash(dir));
        for (const QString &part : below.split(u'/', Qt::SkipEmptyParts)) {
            if (!isPlainComponent(part)) {
                scan.result(tag + QStringLiteral("Folder refused, not one plain name: ") + sanitizeLogText(part));
                return Outcome::Skipped;
            }
            tempDir += u'/' + part;
        }
        if (tempDir != scan.tempRoot) {
            scan.step(6, scan.texts.adjusting + tempDir);
            QDir().mkpath(tempDir);
        }
    }
    tempDir = addTrailingSlash(tempDir);
    return Outcome::Passed;
}

bool RemoteGetter::claimRemoteFile(Scan &scan, const QString &remotePath, std::unique_ptr<LockedFilesRelease> &claim)
{
    const CycleContext &ctx = scan.ctx;
    const RuleSettings &s = ctx.s;
    if (!s.ExclLockedFiles)
        return true;
    scan.step(7, QStringLiteral("Check File Locked"));
    const Trace lockTrace = scan.trace(7);
    const int holder = ctx.lockedFiles.tryClaim(lockTrace, s.RegExFileId, remotePath);
    if (holder != LockedFiles::kNotClaimed && holder != s.RegExFileId) {
        ctx.line(LineLevel::LockedFile,
            scan.texts.tag + QStringLiteral("File Locked by Moving Rule ") + QString::number(holder));
        return false;
    }
    scan.step(7, QStringLiteral("Append Locked File to Database"));
    claim = std::make_unique<LockedFilesRelease>(ctx.lockedFiles, lockTrace, s.RegExFileId, remotePath);
    return true;
}

RemoteGetter::Transfer RemoteGetter::transferFile(Scan &scan, const QString &dir, const remote::RemoteEntry &entry,
    qint64 knownSize, const QString &tempDir, const CycleFile &file)
{
    static_cast<void>(entry);
    static_cast<void>(knownSize);
    const QString &name = file.name;
    Transfer transfer;
    transfer.targetName = name + scan.ftpId;
    transfer.targetDir = tempDir;
    scan.step(7, QStringLiteral("ditFile Get ") + name + u' ' + QString::number(file.size) + QStringLiteral(" bytes"));
    // A server rename moved the file: nothing is left to delete there.
    transfer.renamedOnServer = true;
    transfer.ok = serverRename(scan, dir, name, transfer.targetDir, transfer.targetName, transfer.silent);
    return transfer;
}

void RemoteGetter::runJob(Scan &lane, Group &group, Job &job)
{
    const RuleSettings &s = lane.ctx.s;
    const CycleFile &file = job.file;
    const RuleFunction function = s.VidaDi2Function;
    job.transfer.targetName = file.name + lane.ftpId;
    job.transfer.targetDir = job.tempDir;
    lane.step(
        7, QStringLiteral("ditFile Get ") + file.name + u' ' + QString::number(file.size) + QStringLiteral(" bytes"));
    if (function == RuleFunction::Move || function == RuleFunction::Copy) {
        if (function == RuleFunction::Move && !group.member && group.pending.empty()) {
            // Joined before this download writes anything: a flush that
            // began earlier never counts for it (shared_flush.h).
            group.folder = transfer_detail::openFolder(QFile::encodeName(lane.tempRoot));
            struct stat info { };
            if (group.folder.valid() && ::fstat(group.folder.get(), &info) == 0)
                group.member = FileSystemFlushes::shared().join(group.folder.get(), info.st_dev);
        }
        job.transfer.ok = fetchToTemp(lane, job);
        if (job.transfer.ok && function == RuleFunction::Move) {
            // A move waits for the group's flush before its delete.
            if (group.pending.empty())
                group.since = std::chrono::steady_clock::now();
            group.bytes += file.size;
            group.pending.push_back(std::move(job));
            return;
        }
        if (job.transfer.ok)
            if (Status published = publish(job.tmpPath, job.finalPath); !published) {
                lane.result(lane.texts.tag + QStringLiteral("Rename Exception Error: ") + published.error().message);
                job.transfer.ok = false;
            }
    }
    finishJob(lane, job);
}

void RemoteGetter::finishJob(Scan &lane, Job &job, std::optional<Status> deleted, bool dropped)
{
    const RuleFunction function = lane.ctx.s.VidaDi2Function;
    Transfer &transfer = job.transfer;
    // The download was verified and is on disk under its final name.
    if (transfer.ok && (function == RuleFunction::Move || function == RuleFunction::Delete)) {
        const QString path = joined(job.dir, job.file.name);
        if (!deleted) {
            lane.ctx.line(LineLevel::Thread,
                lane.texts.tag + QStringLiteral("Delete ") + lane.adapter.remotePrefix()
                    + joined(job.dir, job.file.name, true));
            deleted = lane.adapter.remove(path);
            dropped = !lane.adapter.files().isConnected();
        }
        if (!deleted->ok() && dropped) {
            // The session ended under a group's deletes (the server closed
            // it after one of them): the others go on a new session, or
            // their files, already here, would be fetched again. Another
            // file of the group may have opened it already.
            bool again = lane.adapter.files().isConnected();
            if (!again && (lane.pooled || !lane.adapter.relativeNames()))
                again = lane.account && lane.adapter.connectQuietly(lane.ctx, *lane.account).ok();
            else if (!again && !(again = lane.adapter.stillConnected(lane.ctx, lane.folder)))
                lane.folder.clear(); // not back in its folder: takes no file by a relative name
            if (again) {
                deleted = lane.adapter.remove(path);
                // The REMOVE the old session took with it may have been
                // carried out: a file gone from the server is what was asked
                // (SFTP's NO_SUCH_FILE says just that; FTP's 550 may also
                // mean no access).
                if (!deleted->ok() && deleted->error().code == ErrorCode::NotFound
                    && lane.adapter.files().protocol() == remote::RemoteProtocol::SFtp)
                    deleted = Status::success();
            }
        }
        if (!deleted->ok()) {
            lane.result(lane.texts.tag + QStringLiteral("Delete Exception Error ") + errorText(deleted->error()));
            transfer.sourceDeleted = false;
        }
    }
    const Outcome outcome = reportTransfer(lane, job.dir, job.file, transfer, job.tempDir, job.memoryKey);
    if (job.claim) {
        lane.step(9, QStringLiteral("Remove Locked File from Database"));
        job.claim.reset();
    }
    // A download that stands under its final name is delivered also when
    // the server's delete failed: that delete may have been carried out
    // (the session ended before its answer), and then no later scan would
    // fetch the file again and ask for its delivery.
    if (outcome == Outcome::Passed || (transfer.ok && function != RuleFunction::Delete))
        lane.lanesPassed();
}

void RemoteGetter::commitGroup(Scan &lane, Group &group)
{
    std::vector<Job> jobs = std::exchange(group.pending, {});
    group.bytes = 0;
    const std::shared_ptr<FileSystemFlushes::Member> member = std::exchange(group.member, nullptr);
    const UniqueFd folder = std::exchange(group.folder, UniqueFd());
    if (jobs.empty())
        return;
    const auto fail = [&lane](Job &job, const QString &text) {
        lane.result(lane.texts.getException + text);
        job.transfer.ok = false;
    };
    if (lane.stopped()) {
        // A stop: nothing more is deleted; the downloads stay under their
        // temporary names and are fetched again.
        for (Job &job : jobs) {
            fail(job, QStringLiteral("Stopped before the file was on disk; it stays on the server"));
            finishJob(lane, job);
        }
        return;
    }
    // 1. Their data: each file, or the file system once for many (a flush
    // that reports an error is followed by each file's own, to tell which).
    const bool each = jobs.size() <= Group::kFlushEachUpTo || !member || member->flush() != 0;
    if (each)
        for (Job &job : jobs)
            if (Status onDisk = flushDownload(job.tmpPath); !onDisk)
                fail(job, errorText(onDisk.error()));
    // 2. Their final names, then each folder that got one.
    QStringList folders;
    for (Job &job : jobs) {
        if (!job.transfer.ok)
            continue;
        if (Status published = publish(job.tmpPath, job.finalPath); !published) {
            lane.result(lane.texts.tag + QStringLiteral("Rename Exception Error: ") + published.error().message);
            job.transfer.ok = false;
            continue;
        }
        const QString where = job.finalPath.left(job.finalPath.lastIndexOf(u'/'));
        if (!folders.contains(where))
            folders.append(where);
    }
    for (const QString &where : folders)
        if (Status onDisk = flushDownloadFolder(where); !onDisk)
            for (Job &job : jobs)
                if (job.transfer.ok && job.finalPath.left(job.finalPath.lastIndexOf(u'/')) == where)
                    fail(job, errorText(onDisk.error()));
    // 3. Only now the server's copies go, together where the protocol can.
    QStringList paths;
    for (const Job &job : jobs)
        if (job.transfer.ok) {
            lane.ctx.line(LineLevel::Thread,
                lane.texts.tag + QStringLiteral("Delete ") + lane.adapter.remotePrefix()
                    + joined(job.dir, job.file.name, true));
            paths.append(joined(job.dir, job.file.name));
        }
    const std::vector<Status> deleted = paths.isEmpty() ? std::vector<Status>() : lane.adapter.removeAll(paths);
    const bool dropped = !paths.isEmpty() && !lane.adapter.files().isConnected();
    std::size_t next = 0;
    for (Job &job : jobs) {
        if (job.transfer.ok && next < deleted.size())
            finishJob(lane, job, deleted[next++], dropped);
        else
            finishJob(lane, job);
    }
}

std::vector<Status> RemoteGetAdapter::removeAll(const QStringList &paths)
{
    std::vector<Status> outcomes;
    outcomes.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString &path : paths)
        outcomes.push_back(remove(path));
    return outcomes;
}

bool RemoteGetter::fetchToTemp(Scan &lane, Job &job)
{
    const remote::RemoteEntry &entry = job.entry;
    const QString &name = entry.name;
    const QString &dir = job.dir;
    const qint64 size = job.knownSize;
    const CycleContext &ctx = lane.ctx;
    const QString remotePath = joined(dir, name);
    job.finalPath = job.tempDir + job.transfer.targetName;
    job.tmpPath = job.finalPath + QStringLiteral(".tmp");
    ctx.line(LineLevel::Thread,
        lane.texts.tag
            + (ctx.s.VidaDi2Function == RuleFunction::Copy ? QStringLiteral("Copy ") : QStringLiteral("Move "))
            + lane.adapter.remotePrefix() + remotePath);
    // A pooled connection enters the file's folder; the scan's own is in
    // the folder it lists, and takes no file of another where names are
    // relative to it.
    const bool entered
        = lane.pooled ? lane.adapter.enterFolder(ctx, dir) : (dir == lane.folder || !lane.adapter.relativeNames());
    if (!entered) {
        lane.result(lane.texts.getException + QStringLiteral("Cannot enter ") + dir);
        return false;
    }
    if (Status got = lane.adapter.download(ctx, dir, name, size, entry.modified, job.tmpPath); !got) {
        lane.result(lane.texts.getException + errorText(got.error()));
        return false;
    }
    // Guarantee 1: complete and verified while it has its temporary name.
    const qint64 local = QFileInfo(job.tmpPath).size();
    if (lane.adapter.sizeMustMatch() && size >= 0 && local != size) {
        lane.result(
            lane.texts.getException + QStringLiteral("%1 bytes received of the %2 listed").arg(local).arg(size));
        return false;
    }
    return lane.adapter.verify(ctx, remotePath, job.finalPath, job.tmpPath, job.file, job.tempDir);
}

RemoteGetter::Outcome RemoteGetter::reportTransfer(Scan &scan, const QString &dir, const CycleFile &file,
    const Transfer &transfer, const QString &tempDir, const QString &memoryKey)
{
    const CycleContext &ctx = scan.ctx;
    const RuleSettings &s = ctx.s;
    const QString &name = file.name;
    const RuleFunction function = s.VidaDi2Function;
    const QString remoteText
        = scan.adapter.remotePrefix() + (transfer.renamedOnServer ? joined(dir, name, true) : joined(dir, name));
    const QString targetText
        = (transfer.renamedOnServer ? addTrailingSlash(transfer.targetDir) : transfer.targetDir) + transfer.targetName;
    const QString sizeText = u';' + QString::number(file.size);
    const bool passed = transfer.ok && transfer.sourceDeleted;
    QString line;
    switch (function) {
    case RuleFunction::Move:
        line = transfer.renamedOnServer ? (passed ? QStringLiteral("Renamed ") : QStringLiteral("Rename Error "))
                                        : (passed ? QStringLiteral("Moved ") : QStringLiteral("Move Error "));
        break;
    case RuleFunction::Copy:
        line = passed ? QStringLiteral("Copied ") : QStringLiteral("Copy Error ");
        break;
    default:
        line = passed ? QStringLiteral("Deleted ") : QStringLiteral("Delete Error ");
        break;
    }
    line = scan.texts.tag + line + remoteText
        + (function == RuleFunction::Delete ? QString() : QStringLiteral(" to ") + targetText) + sizeText;

    CycleFile done = file;
    done.outputName = transfer.targetName;
    done.size = 0;
    done.dateTime = 0;
    if (passed) {
        scan.result(line);
        if (!s.DisableOSEforTempFiles)
            ctx.event(true, EventKind::Fetched, done, tempDir);
        if (s.InputExecuteAfterSuccess && !s.FtpGetDisableExecuteCmd)
            ctx.command(true, scan.label(7), done, s.InputCommandWait);
        FileMemory *memory = ctx.stores.fileMemory();
        if (s.FileMem && memory) {
            scan.step(8, QStringLiteral("Add to File Memory"));
            // Counted with the scan cycle's inserts: the source job trims the
            // memory once they reach FMMaxRec div 1000.
            memory->insert(memoryKey, file.size, file.dosTime, s.FMLowerCase, ctx.work.fileMemoryInserts);
        }
    } else {
        ctx.markError();
        scan.result(line);
        ctx.event(false, EventKind::Fetched, done, tempDir);
        ctx.command(s.InputExecuteAfterError, scan.label(7), done, s.InputCommandWait);
    }
    return passed ? Outcome::Passed : Outcome::Failed;
}

bool RemoteGetter::serverRename(
    Scan &scan, const QString &dir, const QString &name, QString &targetDir, QString &targetName, bool &silent)
{
    const CycleContext &ctx = scan.ctx;
    const RuleSettings &s = ctx.s;
    const QString &tag = scan.texts.tag;
    RemoteGetAdapter &adapter = scan.adapter;
    CycleFile file;
    file.name = name;
    file.readDir = addTrailingSlash(scan.sourceDir);
    file.readSubDir = addTrailingSlash(dir);
    file.remote = true;
    const PlaceholderFile placeholders = ctx.placeholderFile(file);

    RenameRowList fileTable = ctx.fileRenames;
    const Result<QString> renamed
        = renameFile(scan.trace(7), s.RenameFiles, placeholders, name, fileTable, ctx.renameContext());
    if (!renamed || !isPlainComponent(renamed.value())) {
        scan.result(
            tag + QStringLiteral("Rename Exception Error: ") + (renamed ? renamed.value() : renamed.error().message));
        return false;
    }
    targetName = renamed.value();
    // A server rename has one destination on the source's server (checkUseMoveFile).
    const std::vector<Location> &destinations = ctx.locations.destinations;
    QString root
        = delTrailingSlash(addLeadingSlash(destinations.empty() ? QString() : destinations.front().server.directory));
    const Result<QString> setup = getSubDirFromSetup(scan.trace(7), s.FtpOutputDirSetup,
        ctx.env.placeholders.OutputDirSetup, s.FtpSubDir, placeholders, ctx.placeholderEnv());
    if (!setup) {
        scan.result(tag + QStringLiteral("Rename Exception Error: ") + setup.error().message);
        return false;
    }
    QString subDir = setup.value();
    targetDir = root;
    if (!subDir.isEmpty()) {
        bool renameDirs = s.RenameDirs;
        if (s.RenameDirs && s.RenameDirsIfExist) {
            renameDirs = ftpChangeDir(scan.trace(7), adapter.files(), root + u'/' + subDir);
            if (renameDirs)
                ftpChangeDir(scan.trace(7), adapter.files(), dir);
        }
        if (renameDirs) {
            RenameRowList dirTable = ctx.dirRenames;
            const Result<QString> dirRenamed
                = renameDir(scan.trace(7), true, placeholders, subDir, dirTable, ctx.renameContext());
            if (!dirRenamed) {
                scan.result(tag + QStringLiteral("Rename Exception Error: ") + dirRenamed.error().message);
                return false;
            }
            subDir = dirRenamed.value();
        }
        if (ftpMakeDir(scan.trace(7), adapter.files(), root, subDir))
            ftpChangeDir(scan.trace(7), adapter.files(), dir);
        targetDir = root + u'/' + subDir;
    }
    if (s.FtpFailIfExistId != IfExist::Overwrite || s.InputExecuteFileExists) {
        const RemoteExistence exists = ftpFileExist(scan.trace(7), adapter.files(), targetDir, targetName);
        // Guarantee 5: a test that cannot tell fails the file.
        if (exists == RemoteExistence::Unknown)
            return false;
        if (exists == RemoteExistence::Exists) {
            switch (s.FtpFailIfExistId) {
            case IfExist::Overwrite:
                break;
            case IfExist::Fail:
                return false;
            case IfExist::Skip:
                silent = true;
                return false;
            default: {
                const RemoteNameProbe probe = remoteNameProbeOf(adapter.files());
                const QString free = adapter.moveFileKind() == LocationKind::Ftp
                    ? ftpFilenameIfExist(scan.trace(7), probe, targetDir, targetName, s.FtpFailIfExistId)
                    : sftpFilenameIfExist(scan.trace(7), probe, targetDir, targetName, s.FtpFailIfExistId);
                if (free == targetName)
                    return false;
                targetName = free;
                break;
            }
            }
            if (s.InputExecuteFileExists) {
                CycleFile target = file;
                target.outputName = targetName;
                ctx.command(true, scan.label(7), target, s.InputCommandWait);
            }
        }
    }
    ctx.line(LineLevel::Thread, adapter.texts().renameAnnounce + joined(dir, name, true));
    if (Status moved
        = adapter.rename(joined(dir, name), targetDir + u'/' + targetName, s.FtpFailIfExistId == IfExist::Fail);
        !moved) {
        scan.result(tag + QStringLiteral("Rename Exception Error: ") + errorText(moved.error()));
        return false;
    }
    return true;
}

} // namespace travesko::engine
