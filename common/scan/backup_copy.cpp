#include "common/scan/backup_copy.h"

#include "common/transfer/file_transfer.h"
#include "platform/compat/date_time.h"

#include <algorithm>
#include <exception>

namespace travesko {

namespace {

// The copy functions are the transfer layer's copy: staged under no name,
// flushed, published without replacing unless the option says overwrite.
Status toStatus(const TransferResult &result)
{
    if (result.ok())
        return {};
    return Error { result.toError().code, QStringLiteral("File copy error. ") + result.message, {} };
}

TransferOptions copyOptions(TargetMode mode, const QString &targetRoot)
{
    TransferOptions options;
    options.overwrite = mode == TargetMode::Overwrite;
    options.targetRoot = targetRoot;
    return options;
}

// The folder with one trailing "/". Unlike AddTrailingBackslash this trims
// nothing: the input folder may be a sub-folder whose name ends with a blank.
QString folderWithSeparator(const QString &folder)
{
    return folder.endsWith(u'/') || folder.isEmpty() ? folder : folder + u'/';
}

Status copyBy(const BackupRequest &request, const QString &source, const QString &target, TargetMode mode,
    const CopyControl &control)
{
    const QString root = request.backupRoot.isEmpty() ? folderWithSeparator(request.backupDir) : request.backupRoot;
    switch (request.copyFunction) {
    case CopyFunction::System:
        return systemCopyFile(source, target, mode, control.terminated, request.input, root);
    case CopyFunction::Own:
        return ownCopyFile(source, target, mode, request.copyBufferKB, control, request.input, root);
    default:
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Unknown copy function ") + QString::number(codeNumber(request.copyFunction)));
    }
}

qint64 ageValue(const std::optional<std::uint32_t> &date) { return date ? qint64(*date) : -1; }

} // namespace

QStringList backupOptionTexts()
{
    return {
        QStringLiteral("Overwrite if backup file exists"),
        QStringLiteral("Fail if backup file exists"),
        QStringLiteral("Add version number suffix"),
        QStringLiteral("Add date time sufffix"),
        QStringLiteral("Add version number prefix"),
        QStringLiteral("Add date time prefix"),
    };
}

Status systemCopyFile(const QString &source, const QString &target, TargetMode mode, const TerminateCheck &terminated,
    const OpenSource *held, const QString &targetRoot)
{
    TransferOptions options = copyOptions(mode, targetRoot);
    options.terminated = terminated;
    return toStatus(held ? copyFile(*held, source, target, options) : copyFile(source, target, options));
}

Status ownCopyFile(const QString &source, const QString &target, TargetMode mode, int bufferKB,
    const CopyControl &control, const OpenSource *held, const QString &targetRoot)
{
    TransferOptions options = copyOptions(mode, targetRoot);
    // The own copy reads and writes through its buffer, block by block.
    options.chunkSize = qint64(std::clamp(bufferKB, kMinCopyBufferKB, kMaxCopyBufferKB)) * 1024;
    options.methods.copyFileRange = false;
    options.methods.sendFile = false;
    options.terminated = control.terminated;
    if (control.progress)
        options.progress
            = [&control](qint64 done, qint64 total) { control.progress(total > 0 ? done * 100 / total : 0); };
    Status result = toStatus(held ? copyFile(*held, source, target, options) : copyFile(source, target, options));
    if (control.progress)
        control.progress(0);
    return result;
}

BackupResult backupFile(const Trace &trace, const BackupRequest &request, const CopyControl &control,
    const NameStamps &stamps, QString *backupPath)
{
    trace(QStringLiteral("BackupFile, Check Backup Input"));
    if (!request.enabled)
        return BackupResult::NothingDone;

    const QString folder = folderWithSeparator(request.backupDir);
    const QString source = folderWithSeparator(request.inputDir) + request.inputFileName;
    QString target = folder + request.backupFileName;
    try {
        const BackupChoice option = request.option;
        const bool searches = option >= BackupChoice::CounterSuffix && option <= BackupChoice::StampPrefix;

        FreeNameSearch search;
        // The searching choices share their numbers with the IfExist ones.
        search.option = searches ? static_cast<IfExist>(codeNumber(option)) : IfExist::Overwrite;
        search.name = request.backupFileName;
        search.startPlain = request.firstExt <= 0 || !searches;
        search.taken = [&folder, searches](const QString &candidate) -> std::optional<bool> {
            return searches && nameTaken(folder + candidate); // options 0 and 1 take the plain name as it is
        };
        bool notNewer = false;
        const qint64 sourceDate = request.onlyNewer ? ageValue(compat::fileAge(source)) : -1;
        if (request.onlyNewer) {
            search.wanted = [&](const QString &candidate, bool first) {
                const qint64 backupDate = ageValue(compat::fileAge(folder + candidate));
                if (first)
                    trace(QStringLiteral("BackupFile, Input File Age ") + QString::number(sourceDate));
                trace(QStringLiteral("BackupFile, Output File Age ") + QString::number(backupDate));
                if (backupDate < sourceDate)
                    return true;
                trace(QStringLiteral("BackupFile, Input File not newer"));
                notNewer = true;
                return false;
            };
        }
        // Another writer (a second rule backing up into this folder) may take
        // the free name between the search and the copy, which never replaces
        // it; the search then goes on from the names taken by now.
        for (int race = 0; race <= kMaxBackupNameRaces; ++race) {
            const auto name = findFreeName(trace, QStringLiteral("BackupFile"), search, stamps);
            if (notNewer)
                return BackupResult::NothingDone;
            if (!name)
                break;
            target = folder + *name;
            const TargetMode mode
                = option == BackupChoice::Overwrite ? TargetMode::Overwrite : TargetMode::FailIfExists;
            const Status copied = copyBy(request, source, target, mode, control);
            if (copied) {
                trace(QStringLiteral("BackupFile, Backup ") + source + QStringLiteral(" to ") + target);
                if (backupPath)
                    *backupPath = target;
                return BackupResult::Done;
            }
            if (copied.error().code == ErrorCode::Cancelled) {
                trace(QStringLiteral("BackupFile, Backup cancelled ") + source + QStringLiteral(" to ") + target);
                return BackupResult::Cancelled;
            }
            trace(QStringLiteral("BackupFile, Copy Exception Error ") + copied.error().message);
            if (!searches || copied.error().code != ErrorCode::AlreadyExists)
                break;
        }
    } catch (const std::exception &error) {
        trace(QStringLiteral("BackupFile, Copy Exception Error ") + QString::fromUtf8(error.what()));
    }
    trace(QStringLiteral("BackupFile, Backup Error ") + source + QStringLiteral(" to ") + target);
    return BackupResult::Failed;
}

} // namespace travesko
