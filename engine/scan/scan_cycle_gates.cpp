#include "engine/scan/scan_cycle_gates.h"
#include "engine/reporting/log_texts.h"
#include "platform/compat/path_bytes.h"

#include "common/naming/security_code.h"
#include "common/naming/subdir_setup.h"
#include "common/paths/paths.h"
#include "common/scan/backup_copy.h"
#include "common/scan/free_names.h"
#include "common/transfer/file_transfer.h"
#include "common/transfer/target_folder.h"
#include "engine/delivery/delivery_verify.h"
#include "platform/compat/delphi_strings.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko::engine {

namespace {

DateFilter dateFilter(const DateFilterSettings &g)
{
    DateFilter filter;
    filter.older = DateSide { g.older, g.olderMinutes, g.olderHours, g.olderDays };
    filter.younger = DateSide { g.younger, g.youngerMinutes, g.youngerHours, g.youngerDays };
    filter.type = g.type;
    filter.ref = g.reference;
    return filter;
}

SizeFilter sizeFilter(const SizeFilterSettings &g)
{
    SizeFilter filter;
    filter.larger = SizeSide { g.larger, g.largerMB, g.largerKB, g.largerBytes };
    filter.smaller = SizeSide { g.smaller, g.smallerMB, g.smallerKB, g.smallerBytes };
    return filter;
}

// One backup folder of the list.
void backupInto(const CycleContext &ctx, const CycleFile &file, QString folder, bool &noOutput)
{
    const RuleSettings &s = ctx.s;
    folder = addTrailingBackslash(folder);
    // The backup never leaves the backup folder, not even by a link below it.
    const QString root = folder;
    QString relative;
    if (s.CreateBackup)
        ensureDirExists(folder);
    // A folder that cannot be had fails the backup before any copy.
    const auto folderFailed = [&](const QString &reason) {
        ctx.markError();
        ctx.line(LineLevel::Result,
            log_text::kBackupBackupError + file.path() + log_text::kTo + folder + QStringLiteral(", ") + reason);
        if (s.BackupNoOutputOnFailure)
            noOutput = true;
    };
    if (s.BackupSubDir) {
        const Result<QString> sub
            = getSubDirFromSetup(ctx.trace(log_text::kStep6CheckBackupSubDirectory), s.BackupSubDirSetup,
                ctx.env.placeholders.BackupDirSetup, true, ctx.placeholderFile(file), ctx.placeholderEnv());
        if (!sub.ok()) {
            folderFailed(sub.error().message);
            return;
        }
        if (!sub.value().isEmpty()) {
            relative = sub.value();
            folder = addTrailingBackslash(folder + relative);
            ctx.line(LineLevel::Step, log_text::kStep6AdjustingBackupDirTo + folder);
        }
    }
    const Result<int> removed = ctx.work.sweptFolders.prepare(root, relative, folder);
    if (!removed.ok()) {
        folderFailed(removed.error().message);
        return;
    }
    if (removed.value() > 0)
        ctx.line(LineLevel::Thread,
            log_text::kBackupRemoved + QString::number(removed.value()) + log_text::kLeftoverFileSOfInterruptedCopiesIn
                + folder);
    ctx.line(LineLevel::Thread, log_text::kBackupBackup + file.path());

    BackupRequest request;
    request.enabled = true;
    request.firstExt = s.BackupFirstExt;
    request.onlyNewer = s.BackupOnlyNewFiles;
    request.backupDir = folder;
    request.backupFileName = file.outputName;
    request.inputDir = file.readSubDir;
    request.inputFileName = file.name;
    request.copyBufferKB = s.CopyFileBufSize;
    request.copyFunction = s.CopyFileFunction;
    request.option = s.BackupOption;
    request.backupRoot = root;
    const OpenSource held = file.input ? file.input->source() : OpenSource {};
    if (file.input && held.fd >= 0)
        request.input = &held;
    CopyControl control;
    control.terminated = ctx.terminateCheck();
    RuleRunState &run = ctx.state;
    control.progress = [&run](qint64 percent) { run.inputProgress = percent; };
    // The backup verified is the file this call wrote, never a name found in
    // the folder: another rule may back up into it at the same time.
    QString target;
    const BackupResult result = backupFile(ctx.trace(QStringLiteral(" Step 6: ")), request, control,
        NameStamps(ctx.ruleSettings.formats(), ctx.env.clock), &target);

    if (result == BackupResult::Failed) {
        ctx.markError();
        ctx.line(
            LineLevel::Result, log_text::kBackupBackupError + file.path() + log_text::kTo + folder + file.outputName);
        if (s.BackupNoOutputOnFailure)
            noOutput = true;
        ctx.event(false, EventKind::Backup, file, folder);
        ctx.command(s.InputExecuteAfterBkpError, QStringLiteral(" Step 6: "), file, s.InputCommandWait);
        return;
    }
    if (result == BackupResult::Cancelled) {
        // A stop is no backup error: nothing was made, the file waits for the next scan.
        ctx.line(LineLevel::Result,
            log_text::kBackupBackupCancelled + file.path() + log_text::kTo + folder + file.outputName);
        return;
    }
    if (result != BackupResult::Done)
        return;

    ctx.line(
        LineLevel::Result, log_text::kBackupBackupSuccesful + file.path() + log_text::kTo + folder + file.outputName);
    ctx.event(true, EventKind::Backup, file, folder);
    ctx.command(s.InputExecuteAfterBkpSuccess, QStringLiteral(" Step 6: "), file, s.InputCommandWait);
    if (!s.VerifyBkpFile)
        return;

    VerifyRequest verify;
    verify.isBackup = true;
    verify.deleteOnFailure = s.VerifyBkpFileDOF;
    verify.writeChecksumFile = false;
    verify.useInputChecksumFile = false;
    verify.logChecksum = s.VerifyBkpFileLogCrc;
    verify.algorithm = s.VerifyBkpFileAlg;
    verify.enabled = true;
    verify.outputPath = target;
    verify.outputRoot = root;
    verify.inputPath = file.path();
    verify.inputReadPath = heldReadPath(file.input.get(), file.path());
    if (!verifyLocalFile(ctx, QStringLiteral(" Step 6: "), verify, file)) {
        ctx.markError();
        if (s.BackupNoOutputOnFailure)
            noOutput = true;
    }
}

} // namespace

// ---- Filters

DateFilter inclFileDateFilter(const RuleSettings &s) { return dateFilter(s.includeFileDate); }

DateFilter exclFileDateFilter(const RuleSettings &s) { return dateFilter(s.excludeFileDate); }

SizeFilter inclFileSizeFilter(const RuleSettings &s) { return sizeFilter(s.includeFileSize); }

SizeFilter exclFileSizeFilter(const RuleSettings &s) { return sizeFilter(s.excludeFileSize); }

DirScanSettings inputDirScanSettings(const RuleSettings &s, bool removeEmpty)
{
    DirScanSettings d;
    d.removeEmpty = removeEmpty;
    d.includeDate = dateFilter(s.includeFolderDate);
    d.excludeDate = dateFilter(s.excludeFolderDate);
    d.includeSize = sizeFilter(s.includeFolderSize);
    d.excludeSize = sizeFilter(s.excludeFolderSize);
    d.scanDepth = s.InputSubDirScanDepth;
    d.filterDepth = s.InputSubDirFilterDepth;
    return d;
}

// ---- Listing

namespace {

// Hands each record of the folder open on `folderFd` to `onEntry`, read from
// the descriptor's position to the end ("." and ".." included, in the
// folder's own order). A read error ends the listing early: false then.
bool readFolderEntries(int folderFd, const std::function<void(const dirent64 &)> &onEntry)
{
    // Straight from the descriptor: a scan of an empty folder is then the
    // open, two reads and the close, where a DIR stream would add a copy of
    // the descriptor, a stat, two flag calls and a seek. The descriptor is
    // fresh (OpenSourceFolder), so it reads from the start; what reads it
    // later opens the folder anew or names files through it, which its
    // position does not touch.
    alignas(dirent64) std::array<char, 32768> buffer; // not cleared: read only as far as the kernel filled it
    for (;;) {
        const ssize_t got = ::getdents64(folderFd, buffer.data(), buffer.size());
        if (got <= 0)
            return got == 0; // the end, or a folder that cannot be read on: what was read counts
        for (ssize_t at = 0; at < got;) {
            // The kernel lays the records out aligned, one after another.
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer.data() + at);
            if (entry->d_reclen == 0)
                return false;
            onEntry(*entry);
            at += entry->d_reclen;
        }
    }
}

} // namespace

FolderListing listFolderFiles(
    const Trace &trace, const QString &root, const QString &folder, const QString &prefix, const PassOver &passOver)
{
    struct Entry {
        QString name;
        QByteArray bytes; // as the file system spells it
    };
    FolderListing listing;
    Result<std::shared_ptr<const SourceFolder>> opened = OpenSourceFolder(root, folder);
    if (!opened.ok()) {
        listing.error = opened.error();
        return listing;
    }
    listing.folder = std::move(opened).value();
    std::vector<Entry> entries;
    const bool whole = readFolderEntries(listing.folder->fd.get(), [&](const dirent64 &entry) {
        // What the folder says is no regular file needs no closer look;
        // where it cannot say (DT_UNKNOWN), the record below decides.
        if (entry.d_type != DT_REG && entry.d_type != DT_UNKNOWN)
            return;
        QByteArray bytes(static_cast<const char *>(entry.d_name));
        if (bytes == "." || bytes == "..")
            return;
        listing.mayHoldFiles = true;
        if (passOver) {
            struct stat st = {};
            if (::fstatat(listing.folder->fd.get(), bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(st.st_mode) && passOver(bytes, st))
                return;
        }
        QString name = compat::pathFromBytes(bytes);
        if (!prefix.isEmpty() && !name.startsWith(prefix, Qt::CaseInsensitive))
            return;
        if (isTransferTempName(name))
            return;
        entries.push_back({ std::move(name), std::move(bytes) });
    });
    listing.complete = whole;
    if (!whole)
        listing.mayHoldFiles = true;
    // Name order as QDir::Name gives it: by UTF-16 code units.
    std::sort(
        entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.name.compare(b.name) < 0; });

    // With names to pass over, most of them are (an idle rule's files).
    if (!passOver)
        listing.files.reserve(entries.size());
    // One look at the time zone for the whole folder; none for an empty one.
    if (!entries.empty())
        compat::reloadTimeZone();
    for (const Entry &entry : entries) {
        // Not following links: pipes, sockets, devices, links and what
        // replaced a file since the folder was read stay out.
        auto record = getFindRecordAt(listing.folder->fd.get(), entry.bytes, LinkMode::NoFollow);
        if (!record || !record->isRegular)
            continue;
        ListedFile file;
        file.record = std::move(*record);
        const std::optional<compat::SerialDateTime> local = file.record.lastWrite.isValid()
            ? compat::localDateTimeOf(file.record.lastWrite.toMSecsSinceEpoch())
            : std::nullopt;
        const auto packed = local ? compat::dateTimeToFileDate(*local) : std::nullopt;
        file.dosTime = packed.value_or(0);
        // The listing's date is this stamp read back (GetFileDateByType, kind
        // 0), taken from it rather than converted from local time again.
        const auto date = file.record.lastWrite.isValid() && packed.has_value()
            ? compat::fileDateToDateTime(file.dosTime)
            : std::nullopt;
        file.dateTime = date ? *date : getFileDateByType(trace, kDateKindListing, file.record);
        listing.files.push_back(std::move(file));
    }
    return listing;
}

// ---- Gates

QString fileMemoryKey(const RuleSettings &s, const CycleFile &file)
{
    return s.FMAddDir ? file.readSubDir + file.name : file.name;
}

bool passesFiltersAndMemory(const CycleContext &ctx, const CycleFile &file, const FindRecord &record)
{
    const RuleSettings &s = ctx.s;
    if (s.includeFileDate.older || s.includeFileDate.younger) {
        ctx.line(LineLevel::Step, QStringLiteral(" Step 3b: Check Include FileDate Filter"));
        if (!passesDateFilters(
                ctx.trace(log_text::kStep3b), inclFileDateFilter(s), DateFilter {}, record, ctx.env.clock))
            return false;
    }
    if (s.excludeFileDate.older || s.excludeFileDate.younger) {
        ctx.line(LineLevel::Step, QStringLiteral(" Step 3c: Check Exclude FileDate Filter"));
        if (!passesDateFilters(
                ctx.trace(log_text::kStep3c), DateFilter {}, exclFileDateFilter(s), record, ctx.env.clock))
            return false;
    }
    if (s.includeFileSize.larger || s.includeFileSize.smaller) {
        ctx.traceOnly(QStringLiteral(" Step 3d: Check Include Size Filter "));
        if (!passesSizeFilters(ctx.trace(QStringLiteral(" Step 3d: ")), inclFileSizeFilter(s), SizeFilter {}, file.size,
                SizeSubject::File))
            return false;
    }
    ctx.traceOnly(log_text::kStep3eCheckExcludeFileSizeFilter);
    if (!passesSizeFilters(
            ctx.trace(log_text::kStep3e), SizeFilter {}, exclFileSizeFilter(s), file.size, SizeSubject::File))
        return false;
    if (s.FileMem) {
        ctx.line(LineLevel::Step, QStringLiteral(" Step 3f: Check File Memory"));
        FileMemory *memory = ctx.stores.fileMemory();
        if (memory && memory->contains(fileMemoryKey(s, file), file.size, file.dosTime, s.FMLowerCase)) {
            // Until it changes, the next scans pass it over at the listing.
            ctx.work.remembered.note(compat::pathToBytes(file.path()), record.inode, record.size,
                record.lastWrite.isValid() ? record.lastWrite.toMSecsSinceEpoch() : -1);
            return false;
        }
    }
    return true;
}

// ---- Backup, command, exit-code destinations

void backupInputFile(const CycleContext &ctx, const CycleFile &file, bool &noOutput)
{
    const RuleSettings &s = ctx.s;
    const int exitCode = ctx.command(s.InputExecuteBeforeBkp, QStringLiteral(" Step 6: "), file, s.InputCommandWait);
    if (s.InputExecuteBeforeBkp && s.InputCommandNoBackup
        && (s.InputCommandBkpExitCode < 0 || s.InputCommandBkpExitCode != exitCode)) {
        ctx.line(LineLevel::Result, log_text::kCommandNoBackupWrongExitCode + QString::number(exitCode));
        return;
    }
    if (ctx.script(QStringLiteral("On Backup"), ini::ScriptEvent::OnBackup, s.PSCEnaOnBackup, s.PSCOnBackup, file) != 1)
        return;
    QStringList folders;
    listToStrings(s.BackupDir, &folders);
    for (const QString &folder : std::as_const(folders))
        backupInto(ctx, file, folder, noOutput);
}

bool ExitCodeFilter::allows(int index) const
{
    if (!active)
        return true;
    return std::any_of(numbers.begin(), numbers.end(),
        [index](const QString &number) { return compat::tryStrToInt(number) == index + 1; });
}

ExitCodeFilter makeExitCodeFilter(const QString &setup, int exitCode)
{
    ExitCodeFilter filter;
    filter.active = true;
    filter.exitCode = exitCode;
    const QString head = QString::number(exitCode) + u'=';
    for (QString line : setup.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(head))
            filter.numbers.append(line.remove(head));
    }
    if (filter.numbers.contains(QStringLiteral("0")))
        filter.active = false;
    return filter;
}

ExitCodeFilter runInputCommand(const CycleContext &ctx, const CycleFile &file, bool &noOutput)
{
    const RuleSettings &s = ctx.s;
    int exitCode = 0;
    if (ctx.script(QStringLiteral("On Command"), ini::ScriptEvent::OnCommand, s.InputExecute && s.PSCEnaOnCommand,
            s.PSCOnCommand, file)
            == 1
        && s.InputExecute)
        exitCode = ctx.command(true, QStringLiteral(" Step 7: "), file, s.InputCommandWait || s.InputCommandNoOutput);
    if (s.InputExecute && s.InputCommandNoOutput
        && (s.InputCommandExitCode < 0 || s.InputCommandExitCode != exitCode)) {
        noOutput = true;
        ctx.line(LineLevel::Result, log_text::kCommandNoOutputWrongExitCode + QString::number(exitCode));
    }
    ExitCodeFilter filter;
    if (s.InputExecute && s.InputCommandExitCodeDestination
        && !compat::trim(s.InputCommandExitCodeDestinationSetup).isEmpty() && !noOutput)
        filter = makeExitCodeFilter(s.InputCommandExitCodeDestinationSetup, exitCode);
    ctx.work.exitCodeDestinations = filter.numbers;
    return filter;
}

// ---- Output name

Status buildOutputName(const CycleContext &ctx, CycleFile &file)
{
    const RuleSettings &s = ctx.s;
    QString name = delFileExt(ctx.trace(log_text::kStep8), s.DelExtention, file.outputName);
    name = delFilePrefix(ctx.trace(log_text::kStep9), s.DelPrefix, name, s.ReadPreFix);
    RenameRowList table = ctx.fileRenames;
    const Result<QString> renamed = renameFile(
        ctx.trace(log_text::kStep10), s.RenameFiles, ctx.placeholderFile(file), name, table, ctx.renameContext());
    if (!renamed.ok())
        return renamed.error();
    file.outputName = renamed.value();
    file.outputNameSec = file.outputName;
    addSecCodePrefix(ctx.trace(log_text::kStep11), s.SecurityCode, s.SecCodeBaseKey, file.outputNameSec);
    return Status::success();
}

bool isUsableOutputName(const QString &name) { return !name.isEmpty() && !name.contains(u'/') && !isDotName(name); }

} // namespace travesko::engine
