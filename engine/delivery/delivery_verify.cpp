/*
 * Checks a local copy against its source by checksum. verifyLocalFile takes the input's sum from
 * its side file when asked, else from the bytes, and then reads the copy's sum. It logs the
 * outcome and fires a Verify event with the copy's folder. On a match it may log the sum and write
 * the copy's side file. On a mismatch or an unreadable sum it may delete the copy through
 * deleteCopy, which unlinks the name inside a folder opened below the output root.
 */
#include "engine/delivery/delivery_verify.h"

#include "common/checksums/checksum_files.h"
#include "common/checksums/checksums.h"
#include "common/paths/file_helpers.h"
#include "common/transfer/target_folder.h"
#include "engine/reporting/log_texts.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace travesko::engine {

namespace {

// The trailing slash is kept: "/a/b/f.txt" gives "/a/b/", and a path with no slash gives an empty
// string.
QString folderOf(const QString &path) { return path.left(path.lastIndexOf(u'/') + 1); }

// Deletes the copy that did not match, below its root when one is given.
bool deleteCopy(const Trace &trace, const VerifyRequest &request)
{
    if (request.outputRoot.isEmpty())
        return delFile(trace, true, request.outputPath);
    const QString root = request.outputRoot.endsWith(u'/') ? request.outputRoot : request.outputRoot + u'/';
    const QString folder = folderOf(request.outputPath);
    // A copy whose folder does not lie below the root is left in place, and the deletion is
    // reported as failed.
    if (!folder.startsWith(root))
        return false;
    // The name is unlinked relative to this folder descriptor instead of by full path, which is
    // how the header's rule holds that a failed copy is deleted only below its root.
    const Result<UniqueFd> opened = openFolderBelowRoot(root, folder.mid(root.size()), false);
    if (!opened.ok())
        return false;
    const QByteArray name = QFile::encodeName(request.outputPath.mid(folder.size()));
    // A copy that is already gone (ENOENT) counts as deleted.
    return ::unlinkat(opened.value().get(), name.constData(), 0) == 0 || errno == ENOENT;
}

} // namespace

bool verifyLocalFile(const CycleContext &ctx, const QString &step, const VerifyRequest &request, const CycleFile &file)
{
    if (!request.enabled)
        return true;
    const QString &prefix = request.isBackup ? log_text::kBackupVerify : log_text::kWin32Verify;
    const QString copyKind = request.isBackup ? QStringLiteral("Backup File ") : QStringLiteral("Output File ");
    const Trace trace = ctx.trace(step);
    const QString algorithm = checksumAlgorithm(request.algorithm).name;

    // The result starts as a failure, so the sum is computed from the bytes when there is no side
    // file or it cannot be read.
    Result<QString> input = makeError(ErrorCode::NotFound, QString());
    if (request.useInputChecksumFile)
        input = readCrcFromFile(trace, request.inputPath, request.algorithm);
    if (!input.ok())
        input = getCrcFromFile(
            trace, request.inputReadPath.isEmpty() ? request.inputPath : request.inputReadPath, request.algorithm);
    const Result<QString> output = getCrcFromFile(trace, request.outputPath, request.algorithm);

    if (!input.ok())
        ctx.line(LineLevel::Result,
            prefix + log_text::kInputFile + request.inputPath + u' ' + algorithm + log_text::kChecksumError);
    if (!output.ok())
        ctx.line(
            LineLevel::Result, prefix + copyKind + request.outputPath + u' ' + algorithm + log_text::kChecksumError);
    const QString inputSum = input.ok() ? input.value() : QString();
    const QString outputSum = output.ok() ? output.value() : QString();
    // If either sum fails, the result is a mismatch, even though two empty texts would compare
    // equal.
    const bool match = input.ok() && output.ok() && inputSum.compare(outputSum, Qt::CaseInsensitive) == 0;

    if (match) {
        ctx.line(LineLevel::Result,
            prefix + algorithm + log_text::kChecksumSuccessfulBetween + request.inputPath + log_text::kAnd
                + request.outputPath);
        if (request.logChecksum)
            ctx.line(LineLevel::Result, prefix + algorithm + log_text::kChecksum + outputSum);
        // A side file that cannot be written is logged, but the match still returns true.
        if (request.writeChecksumFile && !writeCrcToFile(outputSum, request.algorithm, request.outputPath).ok())
            ctx.line(LineLevel::Result, prefix + log_text::kCreateChecksumFileInDestinationError + request.outputPath);
        ctx.event(true, EventKind::Verify, file, folderOf(request.outputPath), outputSum);
        return true;
    }

    ctx.line(LineLevel::Result,
        prefix + algorithm + log_text::kChecksumErrorBetween + request.inputPath + log_text::kAnd + request.outputPath);
    if (request.logChecksum) {
        ctx.line(LineLevel::Result, prefix + log_text::kInputFile + algorithm + log_text::kChecksum + inputSum);
        ctx.line(LineLevel::Result, prefix + copyKind + algorithm + log_text::kChecksum + outputSum);
    }
    // The event carries the copy's sum, which is empty when the copy could not be read.
    ctx.event(false, EventKind::Verify, file, folderOf(request.outputPath), outputSum);
    if (request.deleteOnFailure) {
        const bool deleted = deleteCopy(trace, request);
        ctx.line(LineLevel::Result,
            prefix + (request.isBackup ? log_text::kDeleteBackupFile : log_text::kDeleteOutputFile) + request.outputPath
                + (deleted ? log_text::kSuccessful : log_text::kError));
    }
    return false;
}

} // namespace travesko::engine
