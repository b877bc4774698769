#include "engine/delivery/delivery_local.h"

#include "common/naming/subdir_setup.h"
#include "common/paths/file_helpers.h"
#include "common/paths/locations.h"
#include "common/paths/paths.h"
#include "common/scan/backup_copy.h"
#include "common/scan/free_names.h"
#include "common/transfer/file_transfer.h"
#include "common/transfer/target_folder.h"
#include "engine/delivery/delivery_batch.h"
#include "engine/delivery/delivery_crypto.h"
#include "engine/delivery/delivery_retries.h"
#include "engine/delivery/delivery_verify.h"
#include "engine/remote/rule_remotes.h"
#include "engine/reporting/log_texts.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/path_bytes.h"

#include <algorithm>
#include <optional>

#include <sys/stat.h>

namespace travesko::engine {

namespace {

const QString kStep12 = QStringLiteral(" Step 12: ");

// The folder a destination entry gives for `file`: the entry (made when the
// rule creates destinations) and below it the rule's sub-folder setup,
// renamed by the directory rename table. The setup's values never lead out of
// the entry, and neither does a link below it: the sub-folders are made and
// opened below the entry (target_folder.h). A folder reached for the first
// time since the rule started is swept of what interrupted copies left there.
// `step` heads the level-10 line.
Result<QString> outputFolder(
    const CycleContext &ctx, const QString &step, const QString &entry, const PlaceholderFile &placeholders)
{
    const RuleSettings &s = ctx.s;
    const QString root = addTrailingBackslash(entry);
    if (s.CreateDestination)
        ensureDirExists(root);
    QString folder = root;
    QString relative;
    if (s.SubDir) {
        const Trace trace = ctx.trace(step);
        const Result<QString> setup = getSubDirFromSetup(
            trace, s.OutputDirSetup, ctx.env.placeholders.OutputDirSetup, true, placeholders, ctx.placeholderEnv());
        if (!setup.ok())
            return setup.error();
        QString path = setup.value();
        if (!path.isEmpty()) {
            if (s.RenameDirs && (!s.RenameDirsIfExist || checkDirExists(root + path))) {
                RenameRowList table = ctx.dirRenames;
                const Result<QString> renamed = renameDir(trace, true, placeholders, path, table, ctx.renameContext());
                if (!renamed.ok())
                    return renamed.error();
                path = renamed.value();
            }
            const Result<QString> joined = joinUnderRoot(root, path);
            if (!joined.ok())
                return joined.error();
            folder = addTrailingBackslash(joined.value());
            relative = joined.value().mid(root.size());
            ctx.line(LineLevel::Step, step + log_text::kWin32AdjustingOutputDirTo + folder);
        }
    }
    const Result<int> removed = ctx.work.sweptFolders.prepare(root, relative, folder);
    if (!removed.ok())
        return removed.error();
    if (removed.value() > 0)
        ctx.line(LineLevel::Thread,
            log_text::kWin32Removed + QString::number(removed.value()) + log_text::kLeftoverFileSOfInterruptedCopiesIn
                + folder);
    return folder;
}

QString ageText(std::optional<std::uint32_t> age) { return age ? QString::number(*age) : QStringLiteral("-1"); }

} // namespace

class StagedFolderCopy {
public:
    StagedFolderCopy(const CycleContext &ctx, const CycleFile &file, FolderDelivery &d)
        : m_ctx(ctx)
        , m_s(ctx.s)
        , m_file(file)
        , m_d(d)
        , m_move(d.function == RuleFunction::Move)
    {
    }

    bool run(const QString &destination);
    bool staged() const { return m_ticket >= 0; }
    int ticket() const { return m_ticket; }
    const QString &target() const { return m_target; }
    bool finish(const TransferResult &committed);

private:
    enum class Conflict { Go, Fail, Skip };

    Conflict resolveConflict();
    bool isInputItself() const;
    // The target is the input itself: that destination is not delivered.
    void selfTarget();
    // A waiting copy of the batch is about to take that name.
    bool awaited(const QString &path) const { return m_d.batch && m_d.batch->holds(path); }
    // One attempt: the copy or move at once, or staged in the batch.
    bool transferOnce(const QString &source);
    bool report(const TransferResult &result, const QString &source);
    // The attempts of the copy; the first may be given (decided by the batch).
    bool attempts(const QString &source, const TransferResult *first);
    bool succeeded(const QString &source);
    bool failed();
    bool cancelled();
    // After the attempts: the success steps, the stop's one line, or the failure.
    bool conclude(bool done, const QString &source)
    {
        if (m_d.inputChanged || m_selfTarget || m_d.withheld) {
            skip();
            return false;
        }
        return done ? succeeded(source) : m_d.cancelled ? cancelled() : failed();
    }
    void skip() { m_d.localOk = false; }
    const QString &kindText(const QString &move, const QString &copy) const { return m_move ? move : copy; }

    const CycleContext &m_ctx;
    const RuleSettings &m_s;
    const CycleFile &m_file;
    FolderDelivery &m_d;
    const bool m_move;
    QString m_folder;
    QString m_root; // the destination entry, which the target never leaves
    QString m_target;
    QString m_source; // what is copied: the input
    int m_ticket = -1; // the copy waits in the batch under this ticket
    bool m_selfTarget = false; // this destination's target is the input itself
};

bool StagedFolderCopy::run(const QString &destination)
{
    const Result<QString> folder = outputFolder(m_ctx, kStep12, destination, m_ctx.placeholderFile(m_file));
    if (!folder.ok()) {
        m_folder = addTrailingBackslash(destination);
        m_target = m_folder + m_file.outputNameSec;
        m_ctx.line(LineLevel::Result, log_text::kWin32AdjustingOutputDirError + folder.error().message);
        return failed();
    }
    m_folder = folder.value();
    m_root = addTrailingBackslash(destination);
    QString source = m_file.path();
    m_target = m_folder + m_file.outputNameSec;
    const QString cryptoExt = compat::trim(m_s.CryptoExt);
    if (m_s.Crypto && m_s.CryptoEncDec == CryptoDirection::Encrypt && !cryptoExt.isEmpty())
        m_target += u'.' + cryptoExt;
    // A copy waiting for this very name: the steps below must see it in place.
    if (awaited(m_target))
        m_d.batch->commit();

    if (m_s.OnlyNewFiles) {
        const auto targetAge = compat::fileAge(m_target);
        const auto sourceAge = compat::fileAge(source);
        // A missing target counts as older than any source.
        if (targetAge && (!sourceAge || *targetAge >= *sourceAge)) {
            m_ctx.line(
                LineLevel::Step, kStep12 + log_text::kWin32 + m_target + log_text::kFileAgeOutput + ageText(targetAge));
            m_ctx.line(
                LineLevel::Step, kStep12 + log_text::kWin32 + source + log_text::kFileAgeInput + ageText(sourceAge));
            skip();
            return false;
        }
    }

    switch (resolveConflict()) {
    case Conflict::Fail:
        return failed();
    case Conflict::Skip:
        skip();
        return false;
    case Conflict::Go:
        break;
    }
    // A target that is the input itself (a rule that renames in place and a
    // name the rename left as it was): writing it would replace the input,
    // and a move would then delete it. Not delivered, and said once.
    if (isInputItself()) {
        selfTarget();
        return false;
    }

    std::optional<CryptoWorkFile> work;
    if (m_s.Crypto) {
        // The work file lives only as long as this call.
        m_d.batch = nullptr;
        work.emplace(m_ctx, m_file, log_text::kWin32Tag);
        if (!work->process(source, heldReadPath(m_file.input.get(), source)))
            return failed();
        source = work->path();
    }
    m_source = source;
    const bool done = attempts(source, nullptr);
    if (staged())
        return false;
    // The work file goes with `work`, after the verification has read it.
    return conclude(done, source);
}

bool StagedFolderCopy::finish(const TransferResult &committed)
{
    m_ticket = -1;
    m_d.batch = nullptr; // the retries copy at once
    m_d.beforePublish = nullptr; // to the target the batch's journal names already
    return conclude(attempts(m_source, &committed), m_source);
}

bool StagedFolderCopy::attempts(const QString &source, const TransferResult *first)
{
    const bool done = withRetries(m_ctx, kindText(log_text::kWin32MoveErrorRetry, log_text::kWin32CopyErrorRetry), [&] {
        // An input another process writes to is not tried again now.
        if (first)
            return report(*std::exchange(first, nullptr), source) || m_d.inputChanged || m_selfTarget || m_d.withheld;
        return transferOnce(source) || m_d.inputChanged || m_selfTarget || m_d.withheld;
    });
    if (!staged())
        m_ctx.state.outputProgress = 0;
    return done;
}

StagedFolderCopy::Conflict StagedFolderCopy::resolveConflict()
{
    if (m_s.FailIfExistId == IfExist::Overwrite && !m_s.InputExecuteFileExists)
        return Conflict::Go;
    if (!nameTaken(m_target) && !awaited(m_target))
        return Conflict::Go;
    Conflict conflict = Conflict::Go;
    switch (m_s.FailIfExistId) {
    case IfExist::Overwrite:
        break;
    case IfExist::Fail:
        conflict = Conflict::Fail;
        break;
    case IfExist::Skip:
        conflict = Conflict::Skip;
        break;
    default: {
        bool tooLong = false;
        const QString free = filenameIfExist(
            m_ctx.trace(kStep12), m_s.FailIfExistId, m_target, compat::fileAge(m_file.path()), m_s.OnlyNewFiles,
            NameStamps(m_ctx.ruleSettings.formats(), m_ctx.env.clock),
            [this](const QString &path) { return awaited(path); }, &tooLong);
        if (free == m_target)
            conflict = Conflict::Skip;
        else
            m_target = free;
        if (tooLong) {
            m_ctx.line(LineLevel::Result,
                log_text::kWin32 + m_target + log_text::kExistsNoFreeNameNameTooLongForA
                    + (isCounterOption(m_s.FailIfExistId) ? log_text::kCounter : log_text::kDateTimeStamp));
            m_d.explained = true;
        }
        break;
    }
    }
    m_ctx.command(m_s.InputExecuteFileExists, kStep12, m_file, m_s.InputCommandWait);
    return conflict;
}

void StagedFolderCopy::selfTarget()
{
    m_selfTarget = true;
    m_d.selfTarget = true;
    skip();
    m_ctx.line(LineLevel::Result, log_text::kWin32 + m_target + log_text::kIsTheInputFileItselfNotDeliveredThere);
}

bool StagedFolderCopy::isInputItself() const
{
    // The transfer refuses such a target itself (SameFile, see report) with
    // the one look at the target it needs, as long as it reads the input;
    // an encryption's work file it reads instead cannot tell.
    if (!m_d.input || !m_s.Crypto)
        return false;
    struct stat st = {};
    return ::lstat(compat::pathToBytes(m_target).constData(), &st) == 0 && st.st_dev == m_d.input->attributes.st_dev
        && st.st_ino == m_d.input->attributes.st_ino;
}

bool StagedFolderCopy::transferOnce(const QString &source)
{
    m_ctx.line(LineLevel::Thread, kindText(log_text::kWin32Move, log_text::kWin32Copy) + m_file.path());
    if (m_s.CopyFileFunction != CopyFunction::System && m_s.CopyFileFunction != CopyFunction::Own) {
        m_ctx.line(LineLevel::Result,
            kindText(log_text::kWin32MoveExceptionError, log_text::kWin32CopyExceptionError)
                + log_text::kUnknownCopyFunction + QString::number(codeNumber(m_s.CopyFileFunction)));
        return false;
    }
    TransferOptions options;
    // Only "overwrite" replaces a file: a name chosen free, or a target that
    // was absent, is never replaced by a file that appeared meanwhile.
    options.overwrite = m_s.FailIfExistId == IfExist::Overwrite;
    // Every copy stops when the rule is told to terminate (a stop during a
    // long copy must not wait for its end); nothing is then published.
    options.terminated = m_ctx.terminateCheck();
    options.targetRoot = m_root;
    if (m_s.CopyFileFunction == CopyFunction::Own) {
        RuleRunState &run = m_ctx.state;
        options.chunkSize = qint64(std::clamp(m_s.CopyFileBufSize, 1, 1048576)) * 1024;
        options.keepTimes = m_s.RestoreFileDate;
        options.progress
            = [&run](qint64 done, qint64 total) { run.outputProgress = total > 0 ? done * 100 / total : 0; };
    }
    // The input as the scan holds it; a work file of the encryption by its
    // path. An input not ours to read is held without a descriptor: the
    // transfer then opens it by its name, so that a failure gives the real
    // reason (permission denied), not one about a descriptor it never had.
    const OpenSource *open = source == m_file.path() && m_d.input && m_d.input->fd >= 0 ? m_d.input : nullptr;
    if (!m_d.batch) {
        if (m_d.beforePublish && !m_d.beforePublish(m_target, source)) {
            m_d.withheld = true;
            return false;
        }
        TransferResult result;
        if (open)
            result = m_d.renameAllowed ? moveFile(*open, source, m_target, options)
                                       : copyFile(*open, source, m_target, options);
        else
            result = m_d.renameAllowed ? moveFile(source, m_target, options) : copyFile(source, m_target, options);
        return report(result, source);
    }
    int ticket = -1;
    const TransferResult result = m_d.batch->stage(source, m_target, options, m_d.renameAllowed, ticket, open);
    if (result.method == TransferMethod::Staged) {
        m_ticket = ticket;
        return true;
    }
    if (!result.ok()) {
        // The copies waiting in the batch are not held up by this file's
        // retries, which copy at once.
        m_d.batch->commit();
        m_d.batch = nullptr;
    }
    return report(result, source);
}

bool StagedFolderCopy::report(const TransferResult &result, const QString &source)
{
    // The batch withheld the copy: nothing was published, and the rule said why.
    if (m_d.withheld)
        return false;
    if (m_d.renameAllowed)
        m_d.inputGone = result.sourceRemoved;
    // A stop is no failure of the copy: no error line, and the stop ends
    // the retries.
    m_d.cancelled = result.code == TransferCode::Cancelled;
    if (m_d.cancelled)
        return false;
    // Nothing was written and nothing removed: not delivered there, no error.
    if (result.code == TransferCode::SameFile) {
        selfTarget();
        return false;
    }
    // A move whose input a writer opened meanwhile published nothing: the
    // input waits for the next scan, as a changed input does.
    if (m_move && result.code == TransferCode::SourceChanged && result.sourceChanged
        && result.method != TransferMethod::Copied && !result.sourceRemoved) {
        m_d.inputChanged = true;
        m_d.explained = true;
        m_ctx.line(LineLevel::Result, log_text::kWin32 + source + log_text::kChangedWhileItWasCopiedTo + m_target);
        return false;
    }
    if (!result.ok()) {
        m_ctx.line(LineLevel::Result,
            kindText(log_text::kWin32MoveExceptionError, log_text::kWin32CopyExceptionError) + result.message);
        return false;
    }
    if (result.sourceChanged)
        m_ctx.line(LineLevel::Result, log_text::kWin32 + source + log_text::kChangedWhileItWasCopiedTo + m_target);
    return true;
}

bool StagedFolderCopy::succeeded(const QString &source)
{
    m_ctx.line(LineLevel::Result,
        kindText(log_text::kWin32Moved, log_text::kWin32Copied) + m_file.path() + log_text::kTo + m_target + u';'
            + QString::number(m_file.size));
    m_ctx.event(true, EventKind::FolderDelivery, m_file, m_folder);
    m_ctx.command(m_s.InputExecuteAfterSuccess, kStep12, m_file, m_s.InputCommandWait);
    VerifyRequest verify;
    verify.isBackup = false;
    verify.deleteOnFailure = m_s.VerifyFileDOF;
    verify.writeChecksumFile = m_s.VerifyFileDestination;
    verify.useInputChecksumFile = m_s.VerifyFileSource;
    verify.logChecksum = m_s.VerifyFileLogCrc;
    verify.algorithm = m_s.VerifyFileAlg;
    verify.enabled = m_s.VerifyFile;
    verify.outputPath = m_target;
    verify.outputRoot = m_root;
    verify.inputPath = source;
    // The input's bytes from the descriptor held, never through its name again.
    if (source == m_file.path() && m_d.input && m_d.input->fd >= 0)
        verify.inputReadPath = QStringLiteral("/proc/self/fd/") + QString::number(m_d.input->fd);
    if (verifyLocalFile(m_ctx, kStep12, verify, m_file))
        return true;
    m_ctx.markError();
    m_d.localOk = false;
    return false;
}

bool StagedFolderCopy::failed()
{
    m_ctx.markError();
    m_d.localOk = false;
    m_ctx.line(LineLevel::Result,
        kindText(log_text::kWin32MoveError, log_text::kWin32CopyError) + m_file.path() + log_text::kTo + m_target + u';'
            + QString::number(m_file.size));
    m_ctx.event(false, EventKind::FolderDelivery, m_file, m_folder);
    m_ctx.command(m_s.InputExecuteAfterError, kStep12, m_file, m_s.InputCommandWait);
    return false;
}

bool StagedFolderCopy::cancelled()
{
    m_d.localOk = false;
    m_ctx.line(LineLevel::Result,
        kindText(log_text::kWin32MoveCancelled, log_text::kWin32CopyCancelled) + m_file.path() + log_text::kTo
            + m_target);
    return false;
}

bool deliverToFolder(const CycleContext &ctx, const CycleFile &file, const QString &destination, FolderDelivery &d)
{
    auto run = std::make_shared<StagedFolderCopy>(ctx, file, d);
    const bool done = run->run(destination);
    if (run->staged())
        d.staged = std::move(run);
    return done;
}

int stagedTicket(const StagedFolderCopy &staged) { return staged.ticket(); }

QString stagedTarget(const StagedFolderCopy &staged) { return staged.target(); }

bool finishFolderDelivery(StagedFolderCopy &staged, const TransferResult &committed)
{
    return staged.finish(committed);
}

bool createOutputDirs(const CycleContext &ctx, const QString &step, const QString &readDir, const QString &readSubDir,
    const std::vector<Location> &destinations)
{
    ctx.line(LineLevel::Step, step + log_text::kCreate + readSubDir);
    if (destinations.empty()) {
        ctx.line(LineLevel::Step, step + log_text::kNoOutputFound);
        return false;
    }
    PlaceholderFile placeholders;
    placeholders.inputDirectory = readSubDir;
    placeholders.readDir = readDir;
    placeholders.fileDate = compat::nowDateTime(ctx.env.clock);
    bool created = false;
    for (const Location &destination : destinations) {
        if (destination.isServer()) {
            ctx.remotes.createFolder(destination, readDir, readSubDir,
                [&ctx](LineLevel level, const QString &text) { ctx.line(level, text); });
            continue;
        }
        if (!destination.isLocal())
            continue; // mail and script destinations have no folders
        const Result<QString> folder = outputFolder(ctx, step, destination.text, placeholders);
        if (!folder.ok()) {
            ctx.line(LineLevel::Result, log_text::kWin32AdjustingOutputDirError + folder.error().message);
            continue;
        }
        created = checkDirExists(folder.value()) || created;
    }
    return created;
}

} // namespace travesko::engine
