#include "engine/scan/scan_cycle.h"
#include "engine/reporting/log_texts.h"
#include "platform/compat/errno_text.h"
#include "platform/compat/path_bytes.h"

#include "common/paths/file_helpers.h"
#include "common/paths/locations.h"
#include "common/paths/paths.h"
#include "common/scan/free_names.h"
#include "common/scan/scan_helpers.h"
#include "common/transfer/move_journal.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/delivery_batch.h"
#include "engine/delivery/delivery_local.h"
#include "engine/delivery/records_hold.h"
#include "engine/remote/rule_remotes.h"
#include "engine/scan/scan_cycle_gates.h"
#include "engine/stores/file_memory.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/format_date_time.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace travesko::engine {

namespace {

// Open files a process needs before a rule's batch may grow past its file
// limit while the commit before it runs (up to four thousand descriptors per
// rule for the two rounds).
constexpr rlim_t kOpenFilesToGrowBatches = 16384;

// A found folder with one trailing "/"; its name is kept exactly (a Linux
// name may end with a blank), unlike the operator's texts.
QString withSeparator(const QString &folder)
{
    return folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

// A file from its claim to its end; kept while its copy waits in the batch.
struct FileWork {
    CycleFile file;
    DeliveryRequest request;
    std::optional<LockedFilesRelease> claim;
    bool journaled = false; // its delivery wrote the move journal on its own
};

// One run of CyclusWin32.
class Scan {
public:
    Scan(CycleContext &ctx, EmptyFolderMemo &emptyFolder, UnchangedFolderMemo &unchangedFolder)
        : m_ctx(ctx)
        , m_emptyFolder(emptyFolder)
        , m_unchangedFolder(unchangedFolder)
        , m_journal(ctx.names.Files.MoveJournalName)
        , m_records(ctx, m_journal)
        , m_s(ctx.s)
        , m_work(ctx.work)
        , m_masks(ctx.ruleSettings.masks())
    {
    }

    void run();

private:
    void inputFolder(int number, const QString &base);
    // The listing of `folder`; none at all when the memo proves it still
    // without files.
    FolderListing listFolder(const QString &readDir, const QString &folder, const QString &prefix, bool memo);
    void closeInputFolder(const QString &readDir, const QString &lastSubDir);
    void forgetFolder(const QString &readDir);
    // One file; true when it was delivered, nothing when its copy waits in
    // the batch.
    std::optional<bool> processFile(const ListedFile &listed, const std::shared_ptr<const SourceFolder> &opened,
        const QString &base, const QString &readDir, const QString &folder);
    // Opens the file without following a link (source_folder.h); false when
    // it is to be passed over.
    bool holdInput(CycleFile &file);
    // Steps 13 and 14; gives `delivered` back. `waited`: its copy waited in
    // the batch, whose round records the file memory of all its files at once.
    bool finishFile(FileWork &work, bool delivered, bool waited);
    // The file-memory rows of a batch's round, in one transaction; false
    // when the memory did not take them (the rule then holds).
    bool rememberRound();
    // A delivery a crash interrupted, found in place: the row the file
    // memory was to get joins `rows`, unless the memory holds it.
    void collectRecovered(const MoveRecord &record, std::vector<FileMemoryInsert> &rows);
    // Passes over the files of `folder` the file memory holds unchanged
    // (remembered_files.h); nothing when the scan asks the memory of each.
    PassOver rememberedFiles(const QString &folder);
    // The rule holds (records_hold.h): no more files this scan.
    bool held() const { return m_records.held(); }

    CycleContext &m_ctx;
    EmptyFolderMemo &m_emptyFolder;
    UnchangedFolderMemo &m_unchangedFolder;
    // Declared before the batch, which may still finish files as it goes.
    std::vector<FileMemoryInsert> m_roundMemory;
    QString m_journal; // the rule's move journal
    RecordsGuard m_records;
    // Copies wait here when the rule does not count its files per scan.
    std::optional<DeliveryBatch> m_batch;
    const RuleSettings &m_s;
    RuleWorkLists &m_work;
    const std::shared_ptr<const RuleMasks> m_masks; // as the rule compiled them
    RuleFunction m_function = RuleFunction::Move;
    bool m_remote = false;
    bool m_memoFits = false; // the empty-folder memo may serve this scan
    // Per input folder.
    std::vector<Location> m_destinations; // the destination list, expanded for the sub-folder at hand
    StabilityIndex *m_stability = nullptr; // while its files are tested, with Stabilize
    bool m_fileFound = false;
    int m_filesAtOnce = 0;
    // Per sub-folder.
    bool m_nothingDelivered = true;
    bool m_stopListing = false;
};

void Scan::run()
{
    // MaxFilesAtOnce counts delivered files as they go, so such a rule
    // delivers each file before it looks at the next.
    if (m_s.MaxFilesAtOnce <= 0) {
        TransferBatchLimits limits;
        // Two threads keep a disk busy with small files; more only contend
        // for the file system's own locks.
        limits.copyThreads = 2;
        // A batch grows while the commit before it runs only where the open
        // files allow it: each staged copy holds up to two descriptors, and
        // several rules stage at once.
        struct rlimit open = {};
        if (::getrlimit(RLIMIT_NOFILE, &open) != 0 || open.rlim_cur < kOpenFilesToGrowBatches)
            limits.maxFilesWhileCommitting = limits.maxFiles;
        // A delivery a crash cut short is made again by the next scan; with
        // overwrite that ends with one copy, with the other options only the
        // journal keeps it from failing or from making a second copy (the
        // deliveries to record are chosen by delivery).
        m_batch.emplace(
            limits, [this] { return m_ctx.terminated(); }, m_journal,
            [this](const QString &why) { m_records.hold(why); }, [this] { return rememberRound(); });
    }
    // A rule whose records could not be written delivers nothing until they can.
    if (!m_records.mayDeliver())
        return;
    // Deliveries a crash interrupted between publishing and deleting the
    // input or recording the file memory.
    // A journal may name a whole batch: a stop ends the look between two of
    // its records, and their file-memory rows take one transaction, so that
    // a stop waits for neither a batch of lookups nor a commit per record.
    if (!m_journal.isEmpty() && m_work.moveJournalAbsent != m_journal) {
        if (QFileInfo::exists(m_journal)) {
            std::vector<FileMemoryInsert> recovered;
            completeInterruptedMoves(
                m_journal, [this](const QString &text) { m_ctx.line(LineLevel::Result, text); },
                [this, &recovered](const MoveRecord &record) {
                    collectRecovered(record, recovered);
                    return true;
                },
                [this] { return m_ctx.terminated(); }, [this, &recovered] { return m_records.remember(recovered); });
        } else {
            m_work.moveJournalAbsent = m_journal;
        }
    }
    // A stop that ended the completion leaves its journal for the next
    // scan: no delivery of this one may write another over it.
    if (held() || (m_ctx.terminated() && !m_journal.isEmpty() && QFileInfo::exists(m_journal)))
        return;
    // A location that cannot serve is neither read nor made: no folder is
    // created after a mistyped prefix, an account or a mailbox.
    if (refusesLocations(
            m_ctx.locations, m_ctx.state, [this](const QString &line) { m_ctx.line(LineLevel::Result, line); }))
        return;
    // The input folders.
    m_work.inputFolders.clear();
    const Location &source = m_ctx.locations.source;
    QString folder = source.text;
    m_function = m_s.VidaDi2Function;
    m_remote = false;
    // The memo serves one local folder read without its sub-folders: a file
    // arriving in a sub-folder leaves the folder's own times as they were.
    m_memoFits = !m_s.IncSubDir;
    if (source.isDownloaded()) {
        // Downloaded copies are always moved on.
        folder = m_s.FtpGetDir;
        m_function = RuleFunction::Move;
        m_remote = true;
        m_memoFits = false;
    }
    if (source.kind == LocationKind::Auto) {
        m_memoFits = false;
        folder.clear();
        getRemovableDrives(m_work.inputFolders, m_ctx.env.drives);
        filterDrivesBySize(m_work.inputFolders, false, m_s.AutoInclDSLarger, m_s.AutoInclDSSmallerMB,
            m_s.AutoInclDSLargerMB, m_s.AutoInclDSSmaller, m_ctx.env.driveSizeMB);
    }
    if (!compat::trim(folder).isEmpty())
        m_work.inputFolders.append(folder);

    // This loop does not stop for termination; each folder's inner loops do.
    const QStringList baseDirs = m_work.inputFolders;
    for (int i = 0; i < baseDirs.size() && !held(); ++i)
        inputFolder(i + 1, baseDirs.at(i));
}

void Scan::inputFolder(int number, const QString &base)
{
    const RuleSettings &s = m_s;
    m_work.subFolders.clear();
    m_destinations.clear();
    m_fileFound = false;
    m_filesAtOnce = 0;
    const QString readDir = addTrailingBackslash(base);
    if (!(s.IncSubDir && s.ExclBaseDir))
        m_work.subFolders.append(base);
    // Step texts are built only when someone reads them: every idle scan
    // passes here.
    const bool stepsLogged = m_ctx.logs(LineLevel::Step);
    if (stepsLogged)
        m_ctx.line(
            LineLevel::Step, log_text::kStep1BaseDirectoryNo + QString::number(number) + QStringLiteral(", ") + base);
    const RuleLog ruleLog = [this](LineLevel level, const QString &text) { m_ctx.line(level, text); };
    if (s.IncSubDir)
        ScanDir(m_ctx.trace(QStringLiteral(" Step 1a: ")), ruleLog, base, m_work.subFolders,
            m_masks->dirs.ReadInclDirMasks, m_masks->dirs.ReadExclDirMasks, inputDirScanSettings(s, s.DelEmptyFolders),
            m_ctx.env.clock);
    scanDesDir(m_ctx.trace(QStringLiteral(" Step 1b: ")), s.OutputIncSubDir, m_masks->dirs.WriteInclDirMasks,
        m_masks->dirs.WriteExclDirMasks, m_destinations, m_ctx.locations.destinations);

    const QString prefix = compat::trim(s.ReadPreFix).isEmpty() ? QString() : s.ReadPreFix;
    QString lastSubDir;
    // The stability list is searched by key while this folder's files are
    // tested, and written back before the closing steps use it.
    std::optional<StabilityIndex> stability;
    if (s.Stabilize)
        stability.emplace(m_work.stabilityEntries);
    m_stability = stability ? &*stability : nullptr;
    const QStringList subDirs = m_work.subFolders;
    // A destination's pool of upload connections serves every sub-folder of
    // this input folder, and closes after the last (or when this ends early).
    const auto poolsEnd = qScopeGuard([this] { m_ctx.remotes.endScan(); });
    for (const QString &subDir : subDirs) {
        if (m_ctx.terminated() || held())
            break;
        m_nothingDelivered = true;
        m_stopListing = false;
        const QString folder = subDir == base ? readDir : withSeparator(subDir);
        lastSubDir = folder;
        if (stepsLogged)
            m_ctx.line(LineLevel::Step, log_text::kStep2SearchIn + folder + s.ReadPreFix + u'*');
        const FolderListing listing
            = listFolder(readDir, folder, prefix, m_memoFits && subDirs.size() == 1 && subDir == base);
        if (m_ctx.env.afterListing)
            m_ctx.env.afterListing(folder);
        for (const ListedFile &listed : listing.files) {
            if (m_ctx.terminated())
                break;
            m_work.moveJournalAbsent.clear(); // its delivery may write the journal
            const std::optional<bool> delivered = processFile(listed, listing.folder, base, readDir, folder);
            m_ctx.line(LineLevel::Step, log_text::kSearchNextFileResultFindnextSr);
            if (m_batch && m_batch->due())
                m_batch->commitInBackground();
            if (m_stopListing || held())
                break;
            if (s.MaxFilesAtOnce > 0 && delivered.value_or(false) && ++m_filesAtOnce >= s.MaxFilesAtOnce) {
                m_ctx.line(LineLevel::Step, log_text::kMaximumFilesAtOnceReached);
                break;
            }
        }
        if (m_batch)
            m_batch->commit();
        if (s.InclEmptySubDir && m_nothingDelivered && !m_ctx.terminated())
            createOutputDirs(m_ctx, QStringLiteral(" Step 14: "), readDir, folder, m_destinations);
        m_ctx.remotes.closeConnections();
    }
    m_stability = nullptr;
    if (stability)
        stability->writeBack();

    // Step 15: folders emptied by this scan.
    if (s.IncSubDir && s.ReDelEmptyFolders) {
        m_work.subFolders.clear();
        ScanDir(m_ctx.trace(QStringLiteral(" Step 15: ")), ruleLog, base, m_work.subFolders,
            m_masks->dirs.ReadInclDirMasks, m_masks->dirs.ReadExclDirMasks,
            inputDirScanSettings(s, s.ReDelEmptyFolders), m_ctx.env.clock);
    }
    closeInputFolder(readDir, lastSubDir);
}

FolderListing Scan::listFolder(const QString &readDir, const QString &folder, const QString &prefix, bool memo)
{
    if (!memo) {
        m_emptyFolder.forget();
        m_unchangedFolder.forget();
    }
    // The bytes the listing opens the folder by (OpenSourceFolder).
    const QByteArray path = memo ? compat::pathToBytes(withSeparator(readDir)) : QByteArray();
    if (memo && m_emptyFolder.provenEmpty(path))
        return {};
    const PassOver passOver = rememberedFiles(folder);
    // A folder whose every file the memory's cache passed over gives the
    // same nothing again while no file in it changes and the cache stays
    // as it was.
    const bool unchangedFits = memo && passOver;
    QByteArray basis;
    if (unchangedFits) {
        basis = compat::pathToBytes(prefix) + '\0' + QByteArray::number(m_work.remembered.changes());
        if (m_unchangedFolder.unchanged(path, basis))
            return {};
        m_unchangedFolder.beforeListing(path);
    } else {
        m_unchangedFolder.forget();
    }
    const EmptyFolderMemo::Instant began = m_emptyFolder.now();
    FolderListing listing = listFolderFiles(m_ctx.trace(log_text::kStep2), readDir, folder, prefix, passOver);
    if (unchangedFits && listing.folder)
        m_unchangedFolder.noteListing(*listing.folder, listing.complete, listing.files.empty(), basis);
    if (!listing.folder) {
        m_emptyFolder.forget();
        m_unchangedFolder.forget();
        // A sub-folder swapped for a link since it was listed is not entered.
        if (listing.error.code == ErrorCode::InvalidArgument)
            m_ctx.line(LineLevel::Result, log_text::kWIN32 + listing.error.message + log_text::kSkipped);
        else
            m_ctx.traceOnly(log_text::kStep2 + listing.error.message);
    } else if (memo) {
        m_emptyFolder.noteListing(path, *listing.folder, began, listing.mayHoldFiles);
    }
    return listing;
}

void Scan::closeInputFolder(const QString &readDir, const QString &lastSubDir)
{
    const RuleSettings &s = m_s;
    CycleFile folderOnly;
    folderOnly.readDir = readDir;
    folderOnly.readSubDir = lastSubDir;
    if (m_fileFound) {
        m_ctx.state.destinationRunWanted = true;
        DestMemory *memory = m_ctx.stores.destinationMemory();
        if (s.DestMem && memory && m_work.destinationMemoryInserts >= m_work.destinationMemoryTrimAfter) {
            m_ctx.line(LineLevel::Thread,
                QStringLiteral(" Execute Source Thread, Check Max. Records Destination Memory Database"));
            if (memory->trim(s.DestMemMaxRec, s.FMSynchronous))
                m_work.destinationMemoryInserts = 0;
        }
        m_ctx.event(true, EventKind::NoFile, folderOnly, QString());
        if (s.EMEventAfterScan)
            for (const bool success : { true, false })
                for (const EventKind kind :
                    { EventKind::OutputAfterScan, EventKind::Backup, EventKind::Verify, EventKind::InUse })
                    m_ctx.services.fireAfterScanEvents(m_ctx.rule, success, kind);
        return;
    }
    forgetFolder(readDir);
    if (s.EMErrorOnce || s.EMEventAfterScan)
        m_ctx.services.clearEventLists(m_ctx.rule, s.EMErrorOnce, s.EMEventAfterScan);
    m_ctx.event(false, EventKind::NoFile, folderOnly, QString());
    m_ctx.command(s.InputExecuteNoFileAvailable, QStringLiteral(" Step 0: "), readDir, lastSubDir);
}

// An input folder without files: its files' stability and destination-memory
// entries go; those of other input folders (another drive) stay.
void Scan::forgetFolder(const QString &readDir)
{
    const RuleSettings &s = m_s;
    if (s.Stabilize)
        m_work.stabilityEntries.removeIf([&readDir](const QString &entry) { return entry.startsWith(readDir); });
    DestMemory *memory = m_ctx.stores.destinationMemory();
    if (!s.DestMem || !memory || m_work.destinationMemoryInserts <= 0)
        return;
    m_ctx.line(LineLevel::Thread, log_text::kExecuteDestinationThreadClearDestinationMemoryDatabase);
    const Result<QList<DestMemoryRow>> rows = memory->rows();
    if (!rows.ok())
        return;
    const QString prefix = memoryKey(readDir, true);
    bool cleared = true;
    for (const DestMemoryRow &row : rows.value())
        if (row.filename.startsWith(prefix) && !memory->deleteName(row.filename))
            cleared = false;
    if (cleared)
        m_work.destinationMemoryInserts = 0;
}

std::optional<bool> Scan::processFile(const ListedFile &listed, const std::shared_ptr<const SourceFolder> &opened,
    const QString &base, const QString &readDir, const QString &folder)
{
    const RuleSettings &s = m_s;
    auto work = std::make_shared<FileWork>();
    CycleFile &file = work->file;
    file.name = listed.record.name;
    file.size = listed.record.size;
    file.dosTime = listed.dosTime;
    file.dateTime = listed.dateTime;
    file.readDir = readDir;
    file.readSubDir = folder;
    file.outputName = file.name;
    file.remote = m_remote;
    file.folder = opened;
    const QString path = file.path();
    bool noOutput = false;
    bool delivered = false;
    m_work.exitCodeDestinations.clear();
    if (m_ctx.logs(LineLevel::Step))
        m_ctx.line(LineLevel::Step,
            QStringLiteral(" Step 2: File found ") + file.name + QStringLiteral(", Size ") + QString::number(file.size)
                + QStringLiteral(", Time ") + QString::number(file.dosTime) + QStringLiteral(", Time ")
                + compat::dateTimeToStr(compat::fromDateTime(file.dateTime), m_ctx.ruleSettings.formats()));

    // 3a: masks.
    const Trace maskTrace = m_ctx.trace(log_text::kStep3a);
    if (m_remote) {
        m_ctx.traceOnly(log_text::kStep3aCheckFtpIncludeExcludeFileFilter);
        if (!checkFileMasks(maskTrace, file.name, m_masks->files.FtpInclMasks, m_masks->files.FtpExclMasks))
            return false;
    } else {
        m_ctx.traceOnly(log_text::kStep3aCheckIncludeExcludeFileFilter);
        if (!checkFileMasks(maskTrace, file.name, m_masks->files.InclMasks, m_masks->files.ExclMasks))
            return false;
    }
    // 3b to 3f: the getters of remote sources filtered already.
    if (!m_remote && !passesFiltersAndMemory(m_ctx, file, listed.record))
        return false;
    // 4
    m_ctx.line(LineLevel::Step, log_text::kStep4CheckEmptyFiles);
    if (file.size == 0 && !s.EmptyFiles)
        return false;
    // 5
    m_fileFound = true;
    // 5a
    m_ctx.line(LineLevel::Step, QStringLiteral(" Step 5a: Check Stabilized"));
    const bool stabilize = s.Stabilize && !m_ctx.state.runOnce && !m_remote;
    if (stabilize && !m_stability->check(m_ctx.trace(QStringLiteral(" Step 5a: ")), true, folder, file.name, file.size))
        return false;
    // From here on the file is held open; each later step reads it or works
    // on its name in its folder, never through a link.
    if (!holdInput(file))
        return false;
    // 5b
    if ((s.ExclFileInUse || s.events[kOnFileInUseError].mail.enabled) && !m_remote) {
        m_ctx.line(LineLevel::Step, QStringLiteral(" Step 5b: Check FileInUse"));
        const bool inUse = isFileInUse(m_ctx.trace(QStringLiteral(" Step 5b: ")), path, file.input->fd.get());
        if (inUse) {
            m_ctx.event(false, EventKind::InUse, file, QString());
            m_ctx.command(s.InputExecuteFileInUse, QStringLiteral(" Step 5b: "), file, s.InputCommandWait);
        } else {
            m_ctx.event(true, EventKind::InUse, file, QString());
        }
        if (s.ExclFileInUse && inUse)
            return false;
    }
    // 5c: the claim lasts until step 14, or until this function is left
    // while the file does not wait in the batch.
    std::optional<LockedFilesRelease> &claim = work->claim;
    if (s.ExclLockedFiles && !m_remote) {
        m_ctx.line(LineLevel::Step, log_text::kStep5cCheckFileLocked);
        const Trace lockTrace = m_ctx.trace(log_text::kStep5c);
        const int ruleId = s.RegExFileId;
        const int holder = m_ctx.lockedFiles.tryClaim(lockTrace, ruleId, path);
        if (holder != LockedFiles::kNotClaimed && holder != ruleId) {
            m_ctx.line(LineLevel::LockedFile, log_text::kWIN32FileLockedByMovingRule + QString::number(holder));
            return false;
        }
        m_ctx.line(LineLevel::Step, log_text::kStep5cAppendLockedFileToDatabase);
        claim.emplace(m_ctx.lockedFiles, lockTrace, ruleId, path);
        // The rule that held it a moment ago may have taken it away.
        if (!file.input->nameIsHeld()) {
            m_ctx.traceOnly(log_text::kStep5cFileNoLongerThere + path);
            return false;
        }
    }
    // Output name.
    if (base == s.FtpGetDir)
        file.outputName = withoutTrailingMarker(file.outputName, m_ctx.names.FtpId);
    file.outputName = changeNameCase(s.OutputfNameCase, file.outputName);
    // 6
    if (s.BackupInput) {
        m_ctx.line(LineLevel::Step, log_text::kStep6CheckBackupInput);
        backupInputFile(m_ctx, file, noOutput);
    }
    if (m_ctx.terminated()) {
        m_stopListing = true;
        return false;
    }
    // 7, exit-code destinations
    const ExitCodeFilter exitCodes = runInputCommand(m_ctx, file, noOutput);
    // 8 to 11
    const Status named = buildOutputName(m_ctx, file);
    if (!named.ok()) {
        m_ctx.line(
            LineLevel::Result, log_text::kOutputFilenameError + path + QStringLiteral(", ") + named.error().message);
        return false;
    }
    // 12
    if (m_ctx.script(QStringLiteral("On Destination"), ini::ScriptEvent::OnDestination, s.PSCEnaOnDestination,
            s.PSCOnDestination, file)
            == 1
        && !noOutput) {
        m_nothingDelivered = false;
        DeliveryRequest &request = work->request;
        request.function = m_function;
        request.destinations = m_destinations;
        request.exitCodes = exitCodes;
        if (!m_journal.isEmpty())
            request.journalNow = [this, raw = work.get()](const MoveRecord &record) {
                // No round of the batch may hold the journal meanwhile.
                if (m_batch)
                    m_batch->commit();
                if (held())
                    return false;
                const Status written = writeMoveJournal(m_journal, { record }, JournalFlush::Now);
                if (!written.ok()) {
                    // Without it a crash, or the next scan, could deliver the file twice.
                    m_records.hold(written.error().message);
                    return false;
                }
                raw->journaled = true;
                return true;
            };
        const std::optional<bool> outcome = processOutputs(m_ctx, file, request, m_batch ? &*m_batch : nullptr,
            [this, work](bool done) { finishFile(*work, done, true); });
        if (!outcome)
            return std::nullopt;
        delivered = *outcome;
    } else {
        m_ctx.line(LineLevel::Step, log_text::kStep12NoOutputOnFailure);
    }
    return finishFile(*work, delivered, false);
}

PassOver Scan::rememberedFiles(const QString &folder)
{
    RememberedFiles &remembered = m_work.remembered;
    FileMemory *memory = m_ctx.stores.fileMemory();
    if (!m_s.FileMem || m_remote || !memory) {
        remembered.clear();
        return {};
    }
    remembered.validate({ memory, memory->forgets(), m_s.FMAddDir, m_s.FMLowerCase, m_s.FileMemCfg });
    // A file passed over says nothing of its steps: the steps are logged
    // for every file or none.
    if (remembered.size() == 0 || m_ctx.logs(LineLevel::Step))
        return {};
    // One key buffer for the whole listing: the folder, then each name.
    const QByteArray path = compat::pathToBytes(folder);
    return [&remembered, key = path, length = path.size()](const QByteArray &name, const struct stat &st) mutable {
        key.truncate(length);
        key.append(name);
        return remembered.holds(key, st);
    };
}

bool Scan::holdInput(CycleFile &file)
{
    auto held = std::make_shared<HeldInput>();
    int error = 0;
    switch (holdInputFile(file.folder, file.name, *held, error)) {
    case HoldOutcome::Held:
        file.input = std::move(held);
        file.heldAt = m_ctx.outsideRuns();
        return true;
    case HoldOutcome::Link:
        m_ctx.line(LineLevel::Result,
            log_text::kWIN32InputFile + file.path() + log_text::kIsASymbolicLinkNowNotFollowedSkipped);
        return false;
    case HoldOutcome::NotRegular:
        m_ctx.line(LineLevel::Result, log_text::kWIN32InputFile + file.path() + log_text::kIsNoRegularFileNowSkipped);
        return false;
    case HoldOutcome::Gone:
        m_ctx.traceOnly(log_text::kStep5bFileNoLongerThere + file.path());
        return false;
    case HoldOutcome::Failed:
        break;
    }
    m_ctx.line(LineLevel::Result,
        log_text::kWIN32InputFile + file.path() + log_text::kCannotBeOpenedSkippedColon + errnoText(error));
    return false;
}

bool Scan::finishFile(FileWork &work, bool delivered, bool waited)
{
    const RuleSettings &s = m_s;
    const CycleFile &file = work.file;
    std::optional<LockedFilesRelease> &claim = work.claim;
    // 13
    if (s.FileMem && delivered && !m_remote) {
        m_ctx.line(LineLevel::Step, log_text::kStep13AddToFileMemory);
        const FileMemoryInsert row { fileMemoryKey(s, file), file.size, file.dosTime };
        if (waited)
            m_roundMemory.push_back(row);
        else if (!m_records.remember({ row }))
            work.journaled = false; // the journal stays: the next scan records the row
    }
    // Its input is dealt with and its row recorded.
    if (work.journaled) {
        QFile::remove(m_journal);
        work.journaled = false;
    }
    // 14
    if (claim) {
        m_ctx.line(LineLevel::Step, log_text::kStep14RemoveLockedFileFromDatabase);
        claim.reset();
    }
    return delivered;
}

bool Scan::rememberRound() { return m_records.remember(std::exchange(m_roundMemory, {})); }

void Scan::collectRecovered(const MoveRecord &record, std::vector<FileMemoryInsert> &rows)
{
    FileMemory *memory = m_ctx.stores.fileMemory();
    const std::optional<FileMemoryInsert> row = fileMemoryFromNote(record.note);
    if (!m_s.FileMem || !memory || !row
        || memory->contains(row->filename, row->filesize, row->filedate, m_s.FMLowerCase))
        return;
    rows.push_back(*row);
}

} // namespace

ScanCycle::ScanCycle(ScanParts parts, LockedFiles &lockedFiles, CycleEnvironment env)
    : m_parts(std::move(parts))
    , m_lockedFiles(lockedFiles)
    , m_env(std::move(env))
    , m_emptyFolder(m_env.emptyFolders)
    , m_unchangedFolder(m_env.unchangedFolders)
{
}

namespace {
// Distinct refusals a rule says while it runs; more come only from a rule
// whose settings keep changing.
constexpr std::size_t kMaxRefusalsSaid = 100;
} // namespace

bool refusesLocations(
    const RuleLocations &locations, RuleRunState &state, const std::function<void(const QString &)> &say)
{
    const std::optional<RefusedLocation> refused = refusedLocation(locations);
    if (!refused)
        return false;
    const QString line = refusalLine(*refused);
    if (state.refusedLocations.first(line, kMaxRefusalsSaid))
        say(line);
    return true;
}

void ScanCycle::scan(const TerminateCheck &terminated)
{
    CycleContext ctx(m_parts, m_lockedFiles, m_env, m_regex, m_lbTable, terminated ? terminated : m_parts.stopAsked);
    Scan(ctx, m_emptyFolder, m_unchangedFolder).run();
}

} // namespace travesko::engine
