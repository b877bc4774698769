#include "engine/delivery/delivery.h"
#include "platform/compat/path_bytes.h"

#include "common/paths/file_helpers.h"
#include "common/paths/locations.h"
#include "common/scan/free_names.h"
#include "common/transfer/file_transfer.h"
#include "engine/delivery/delivery_balancing.h"
#include "engine/delivery/delivery_batch.h"
#include "engine/delivery/delivery_local.h"
#include "engine/delivery/delivery_retries.h"
#include "engine/remote/rule_remotes.h"
#include "engine/reporting/log_texts.h"
#include "engine/stores/file_memory.h"
#include "platform/os/file_in_use.h"

#include "platform/compat/unique_fd.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace travesko::engine {

namespace {

const QString kStep12 = QStringLiteral(" Step 12: ");

// Delivery's own logging: step lines carry the step text in front.
void deliveryLine(const CycleContext &ctx, LineLevel level, const QString &text)
{
    ctx.line(level, level == LineLevel::Step ? kStep12 + text : text);
}

// The input as the scan holds it; a file that came without a scan is held
// here the same way (source_folder.h).
HoldOutcome holdInput(const CycleFile &file, std::shared_ptr<const HeldInput> &held)
{
    if (file.input) {
        held = file.input;
        return HoldOutcome::Held;
    }
    std::shared_ptr<const SourceFolder> folder = file.folder;
    if (!folder) {
        const Result<std::shared_ptr<const SourceFolder>> opened = OpenSourceFolder(file.readSubDir, file.readSubDir);
        if (!opened.ok())
            return opened.error().code == ErrorCode::NotFound ? HoldOutcome::Gone : HoldOutcome::Failed;
        folder = opened.value();
    }
    auto own = std::make_shared<HeldInput>();
    int error = 0;
    const HoldOutcome outcome = holdInputFile(folder, file.name, *own, error);
    held = std::move(own);
    return outcome;
}

// Passes over an input that cannot be held; true when it is held.
bool inputHeld(const CycleContext &ctx, const CycleFile &file, std::shared_ptr<const HeldInput> &held)
{
    switch (holdInput(file, held)) {
    case HoldOutcome::Held:
        return true;
    case HoldOutcome::Link:
        deliveryLine(ctx, LineLevel::Result,
            log_text::kWIN32InputFile + file.path() + log_text::kIsASymbolicLinkNowNotFollowedSkipped);
        return false;
    case HoldOutcome::Gone:
        ctx.traceOnly(kStep12 + log_text::kFileNoLongerThere + file.path());
        return false;
    case HoldOutcome::NotRegular:
    case HoldOutcome::Failed:
        break;
    }
    deliveryLine(ctx, LineLevel::Result, log_text::kWIN32InputFile + file.path() + log_text::kCannotBeOpenedSkipped);
    return false;
}

// Removes the held input's name in its folder while it still stands for the
// file held; a name gone counts as deleted.
bool unlinkHeld(const HeldInput &held)
{
    const int dir = held.folder->fd.get();
    if (held.nameIsHeld()) {
        if (::unlinkat(dir, held.name.constData(), 0) == 0)
            return true;
    }
    struct stat st = {};
    return ::fstatat(dir, held.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// Function 2: the input file is deleted, with retries.
bool deleteInput(const CycleContext &ctx, const CycleFile &file)
{
    const RuleSettings &s = ctx.s;
    const QString path = file.path();
    std::shared_ptr<const HeldInput> held;
    if (!inputHeld(ctx, file, held))
        return false;
    const bool deleted = withRetries(ctx, QStringLiteral("Delete Error, retry "), [&] { return unlinkHeld(*held); });
    if (deleted) {
        deliveryLine(ctx, LineLevel::Result, log_text::kDeleted + path + u';' + QString::number(file.size));
        ctx.event(true, EventKind::Delete, file, QString());
        ctx.command(s.InputExecuteAfterSuccess, kStep12, file, s.InputCommandWait);
        return true;
    }
    ctx.markError();
    deliveryLine(ctx, LineLevel::Result, log_text::kDeleteError + path + u';' + QString::number(file.size));
    ctx.event(false, EventKind::Delete, file, QString());
    ctx.command(s.InputExecuteAfterError, kStep12, file, s.InputCommandWait);
    return false;
}

// Move only: a read-only input (no owner write bit) is made writable before
// it is deleted, as the move must be able to take it away. The bit is added
// only then: the copies are made first and take the input's own mode, and a
// move that keeps its input leaves the mode as it was. Up front the move only
// checks that the bit could be added (the owner or root may change a mode),
// so an input that would stay read-only is not delivered at all.
bool readOnlyCanBeCleared(const CycleContext &ctx, const QString &path, const struct stat &st)
{
    if ((st.st_mode & S_IWUSR) || st.st_uid == ::geteuid() || ::geteuid() == 0)
        return true;
    deliveryLine(ctx, LineLevel::Result, log_text::kInputFileError + path + log_text::kIsReadOnly);
    return false;
}

// Right before the input's deletion: the owner write bit of a read-only
// input, on the file held, never on what a link would point to. `st` is the
// input as the delivery began (Linux deletes a file whatever its mode, so a
// mode changed since costs nothing but the message).
bool clearReadOnly(const CycleContext &ctx, const QString &path, const HeldInput &held, const struct stat &st)
{
    if (st.st_mode & S_IWUSR)
        return true;
    const mode_t mode = (st.st_mode & 07777) | S_IWUSR;
    const bool changed = held.fd.valid()
        ? ::fchmod(held.fd.get(), mode) == 0
        : held.nameIsHeld() && ::fchmodat(held.folder->fd.get(), held.name.constData(), mode, 0) == 0;
    if (!changed) {
        deliveryLine(ctx, LineLevel::Result, log_text::kInputFileError + path + log_text::kIsReadOnly);
        return false;
    }
    deliveryLine(ctx, LineLevel::Result, log_text::kInputFile + path + log_text::kRemovedReadOnlyFlag);
    return true;
}

// Linux has no share modes, so nothing keeps two rules of this program from
// moving one file at the same time and both delivering it. A move holds an
// exclusive advisory lock on its input while it delivers it; another moving
// rule then passes the file over, and finds it gone once the lock is free.
enum class MoveLock { Held, Busy, Gone };

// The input while delivery works on it: held as the scan opened it, and for
// a move locked on that descriptor.
struct LockedInput {
    std::shared_ptr<const HeldInput> held;
    bool locked = false;
    // A read lease kept from the check for writers until the input is dealt
    // with: a writer that opens it meanwhile waits, and the transfers then see
    // the input as changed (OpenSource::leased).
    bool leased = false;
    OpenSource open; // the held descriptor with its attributes, for the transfers

    ~LockedInput() { unlock(); }
    // After the delivery: an input whose name is gone is not read again, and
    // closing its descriptor gives back the lease and the lock with it.
    void release(bool nameGone)
    {
        if (nameGone && held) {
            held->closeGone();
            locked = false;
            leased = false;
        }
        unlock();
    }
    // A move's input whose name was just deleted: when that was its last
    // name, its last close (which frees the file, and gives back the lease
    // and the lock) goes to another thread; nobody can reach it any more to
    // wait for them. False (nothing done) while it has a name left.
    bool releaseDeleted(DeliveryBatch &batch)
    {
        struct stat st = {};
        if (!held || !held->fd.valid() || ::fstat(held->fd.get(), &st) != 0 || st.st_nlink != 0)
            return false;
        batch.closeDeleted(std::move(held->fd));
        locked = false;
        leased = false;
        return true;
    }
    void unlock()
    {
        // A writer waiting on the lease goes on.
        if (leased)
            os::releaseLease(held->fd.get());
        if (locked)
            ::flock(held->fd.get(), LOCK_UN);
        locked = false;
        leased = false;
    }
};

MoveLock lockForMove(LockedInput &input)
{
    const HeldInput &held = *input.held;
    if (held.fd.valid()) {
        if (::flock(held.fd.get(), LOCK_EX | LOCK_NB) != 0)
            return errno == EWOULDBLOCK ? MoveLock::Busy : MoveLock::Held;
        input.locked = true;
    } // unreadable: no lock, as before
    // The other rule may have moved it while we waited for the lock.
    return held.nameIsHeld() ? MoveLock::Held : MoveLock::Gone;
}

FileIdentity identityOf(const struct stat &st)
{
    FileIdentity identity;
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = st.st_size;
    identity.modified = st.st_mtim;
    return identity;
}

// Whether another process has the input open for writing: a move would take
// a file still being written (its writer's later bytes lost with the deleted
// input, or a snapshot published under a final name). A probe that cannot
// answer does not hold the move up. Where the kernel grants a read lease it
// is kept (input.leased), so that a writer arriving later is noticed too;
// elsewhere /proc is searched now and again before the input is deleted.
bool beingWritten(LockedInput &input)
{
    const HeldInput &held = *input.held;
    switch (os::holdReadLease(held.fd.get())) {
    case os::WriteLease::Held:
        input.leased = true;
        return false;
    case os::WriteLease::Writer:
        return true;
    case os::WriteLease::Unavailable:
        break;
    }
    const Result<bool> writing
        = os::isOpenForWriting(held.fd.get(), held.attributes.st_dev, held.attributes.st_ino, os::InUseProbe::ProcScan);
    return writing.ok() && writing.value();
}

enum class DestinationKind { Folder, Ftp, SFtp, Mail, Script };

DestinationKind kindOf(const Location &entry)
{
    switch (entry.kind) {
    case LocationKind::Ftp:
        return DestinationKind::Ftp;
    case LocationKind::SFtp:
        return DestinationKind::SFtp;
    case LocationKind::Smtp:
        return DestinationKind::Mail;
    case LocationKind::Script:
        return DestinationKind::Script;
    case LocationKind::Local:
    case LocationKind::Auto:
    case LocationKind::Pop3:
        break;
    }
    return DestinationKind::Folder;
}

// One file's way through the destination list (functions 0 and 1).
class OutputRun : public std::enable_shared_from_this<OutputRun> {
public:
    OutputRun(const CycleContext &ctx, const CycleFile &file, const DeliveryRequest &request)
        : m_ctx(ctx)
        , m_s(ctx.s)
        , m_file(file)
        , m_request(request)
        , m_count(int(request.destinations.size()))
        , m_options(makeSelectionOptions(ctx.s))
    {
    }

    // Nothing when the copy waits in `batch`: `finished` then gets the outcome.
    std::optional<bool> run(DeliveryBatch *batch, const std::function<void(bool delivered)> &finished);

private:
    // Whether the copy may wait in a batch: one folder destination, no
    // encryption work file, no age comparison with targets not yet there.
    bool mayWait() const;
    // After the destinations: the destination memory, the outcome, a moved input.
    bool conclude();
    // The move journal's record of a delivery to `target` of the bytes of
    // `source`, when it needs one (DeliveryRequest::journalNow).
    std::optional<MoveRecord> journalRecord(const QString &target, const QString &source) const;
    // Before a delivery is published at once: its record on disk; false
    // when it could not be written (the delivery is then withheld).
    bool journalNow(const QString &target, const QString &source);
    void setAllFlags(bool on) { m_mail = m_local = m_remote = m_script = on; }
    bool allFlags() const { return m_mail && m_local && m_remote && m_script; }
    bool deliverTo(int index);
    // The outcome of a remote destination, as the flags take it.
    void takeRemote(const RemoteOutcome &outcome);
    bool deliverToScript(const QString &entry);
    void openDestinationMemory();
    void storeDestinationMemory();
    // Whether the input is deleted.
    bool deleteInput(const FileIdentity &before, bool &delivered);

    const CycleContext &m_ctx;
    const RuleSettings &m_s;
    const CycleFile &m_file;
    const DeliveryRequest &m_request;
    const int m_count;
    const SelectionOptions m_options;
    bool m_mail = false;
    bool m_local = false;
    bool m_remote = false;
    bool m_script = false;
    FolderDelivery m_folder;
    // The destination memory of this file.
    bool m_useMemory = false;
    bool m_memoryFound = false; // update mode, else insert mode
    DestinationList m_stored;
    DestinationList m_newList;
    // Whether some destination has the file.
    bool m_received = false;
    bool m_memorySkip = false;
    bool m_exitCodeSkipped = false;
    bool m_passedExitCode = false;
    // Destinations that did not get the file, with a line of their own saying
    // why or without one; only the latter need the summary line.
    bool m_explainedMiss = false;
    bool m_unexplainedMiss = false;
    // A move holds its input locked until it is over.
    LockedInput m_input;
    // The input as it is before any copy; a move deletes it only unchanged.
    FileIdentity m_before;
    // One destination is to have the file (the only one, the one balancing
    // chose, the first that takes it in preferred order).
    bool m_oneReceiver = false;
    QString m_journaledTarget;
    // The scan's batch, which closes the descriptors of deleted inputs.
    DeliveryBatch *m_closer = nullptr;
    // The only destination is a server and the scan's batch waits for its
    // upload (DeliveryBatch::deferElsewhere); then the upload handed to the
    // destination's pool.
    bool m_uploadMayWait = false;
    std::shared_ptr<PendingRemote> m_upload;
};

std::optional<MoveRecord> OutputRun::journalRecord(const QString &target, const QString &source) const
{
    const bool move = m_request.function == RuleFunction::Move;
    const bool remembered = m_s.FileMem && !m_file.remote;
    // Several destinations that all get the file: a copy found in place at
    // one says nothing of the others, so a crash can leave a second copy
    // where the first had arrived, as any failure of another destination does.
    if (m_s.FailIfExistId == IfExist::Overwrite || !(move || remembered) || !m_oneReceiver)
        return std::nullopt;
    MoveRecord record { m_file.path(), m_before, target };
    record.keepInput = !move;
    if (source != record.input)
        record.copiedFrom = source;
    if (remembered)
        record.note = fileMemoryNote({ fileMemoryKey(m_s, m_file), m_file.size, m_file.dosTime });
    return record;
}

bool OutputRun::journalNow(const QString &target, const QString &source)
{
    // A retry of the same delivery is on record already.
    if (target == m_journaledTarget)
        return true;
    // A move by rename appears and leaves in one step: nothing to complete.
    if (m_folder.renameAllowed && m_before.valid()
        && fileIdentity(QFileInfo(target).absolutePath()).device == m_before.device)
        return true;
    if (const std::optional<MoveRecord> record = journalRecord(target, source)) {
        if (!m_request.journalNow(*record))
            return false;
        m_journaledTarget = target;
    }
    return true;
}

bool OutputRun::mayWait() const
{
    return m_count == 1 && kindOf(m_request.destinations.front()) == DestinationKind::Folder && !m_s.Crypto
        && !m_s.OnlyNewFiles;
}

std::optional<bool> OutputRun::run(DeliveryBatch *batch, const std::function<void(bool delivered)> &finished)
{
    const QString path = m_file.path();
    LockedInput &input = m_input;
    if (!inputHeld(m_ctx, m_file, input.held))
        return false;
    if (m_request.function == RuleFunction::Move) {
        switch (lockForMove(input)) {
        case MoveLock::Busy:
            deliveryLine(m_ctx, LineLevel::LockedFile, log_text::kWIN32FileLockedByAnotherMovingRule + path);
            return false;
        case MoveLock::Gone:
            m_ctx.traceOnly(kStep12 + log_text::kFileNoLongerThere + path);
            return false;
        case MoveLock::Held:
            break;
        }
        if (beingWritten(input)) {
            deliveryLine(m_ctx, LineLevel::Result,
                log_text::kWIN32InputFile + path + log_text::kIsOpenForWritingByAnotherProcessKeptForTheNextScan);
            return false;
        }
    }
    // The input as it is now, for every step below: asked again when a
    // command, script or event of the scan ran since it was held (it may
    // have changed it), and for a copy made under the read lease, which
    // then needs no look at the input after it (OpenSource::leasedAttributes).
    // Otherwise the attributes the hold asked stand: a change by another
    // process since then is a change during the delivery, which keeps a
    // moved input (the input is compared with them before its deletion).
    const bool heldBySelf = !m_file.input;
    const bool byRename = m_s.UseMoveFile && checkUseMoveFile(m_s, m_ctx.locations, LocationKind::Local, m_count);
    const bool askAgain = !heldBySelf && (m_ctx.outsideRuns() != m_file.heldAt || (input.leased && !byRename));
    input.open = input.held->source(askAgain);
    input.open.leased = input.leased;
    input.open.leasedAttributes = input.leased && askAgain;
    if (m_request.function == RuleFunction::Move && !readOnlyCanBeCleared(m_ctx, path, input.open.attributes))
        return false;
    deliveryLine(m_ctx, LineLevel::Step, log_text::kCopy + path);
    if (m_file.outputName.isEmpty()) {
        deliveryLine(m_ctx, LineLevel::Result, log_text::kEmptyFilenameError);
        return false;
    }
    if (!isUsableOutputName(m_file.outputNameSec)) {
        deliveryLine(m_ctx, LineLevel::Result,
            log_text::kOutputFilenameError + path + log_text::kNotANameForAFile + m_file.outputNameSec);
        return false;
    }
    m_folder.function = m_request.function;
    m_folder.renameAllowed = byRename;
    if (m_count == 0) {
        deliveryLine(m_ctx, LineLevel::Step, log_text::kNoOutputFound);
        return false;
    }
    m_before = identityOf(input.open.attributes);
    m_folder.batch = batch && mayWait() ? batch : nullptr;
    m_uploadMayWait = batch && m_count == 1
        && (kindOf(m_request.destinations.front()) == DestinationKind::Ftp
            || kindOf(m_request.destinations.front()) == DestinationKind::SFtp);
    m_closer = batch;
    m_folder.input = &input.open;

    const DestinationRange range = chooseDestinations(m_ctx, m_options, m_request.destinations, m_file.readSubDir);
    m_oneReceiver = range.first == range.last || (m_options.prefOrder && m_count > 1);
    if (m_request.journalNow)
        m_folder.beforePublish
            = [this](const QString &target, const QString &source) { return journalNow(target, source); };
    setAllFlags(true);
    openDestinationMemory();
    RuleRunState &run = m_ctx.state;
    if (run.preferredDestination < 0 || run.preferredDestination >= m_count)
        run.preferredDestination = 0;

    for (int index = range.first; index <= range.last; ++index) {
        if (!m_request.exitCodes.allows(index)) {
            m_exitCodeSkipped = true;
            continue;
        }
        m_passedExitCode = true;
        if (m_options.prefOrder && m_count > 1) {
            if (m_s.PrefOrderMem && index != run.preferredDestination)
                continue;
            setAllFlags(true);
        }
        if (m_useMemory && m_stored.contains(index)) {
            deliveryLine(m_ctx, LineLevel::Result,
                log_text::kDestinationMemorySkipOutputId + QString::number(index + 1) + QStringLiteral(" - ") + path);
            m_newList.append(index);
            m_memorySkip = true;
            continue;
        }
        m_folder.explained = false;
        const bool done = deliverTo(index);
        if (m_upload) {
            // The only destination: the rest follows the upload, in the
            // order the batch's files came.
            batch->deferElsewhere([self = shared_from_this(), finished] {
                const std::shared_ptr<PendingRemote> upload = std::move(self->m_upload);
                const RemoteOutcome outcome = upload->finish();
                self->takeRemote(outcome);
                if (!outcome.done)
                    self->m_unexplainedMiss = true;
                self->m_folder.cancelled = outcome.stopped;
                self->m_received = self->m_received || outcome.done;
                finished(self->conclude());
            });
            return std::nullopt;
        }
        if (!done)
            (m_folder.explained ? m_explainedMiss : m_unexplainedMiss) = true;
        if (m_folder.staged) {
            // The only destination: the rest follows the batch's commit.
            batch->defer(
                stagedTicket(*m_folder.staged),
                [self = shared_from_this(), finished](const TransferResult &committed) {
                    const std::shared_ptr<StagedFolderCopy> staged = std::move(self->m_folder.staged);
                    self->m_folder.withheld = self->m_closer && self->m_closer->withholding();
                    const bool received = finishFolderDelivery(*staged, committed);
                    self->m_local = self->m_local && self->m_folder.localOk;
                    self->m_received = self->m_received || received;
                    finished(self->conclude());
                },
                journalRecord(stagedTarget(*m_folder.staged), path));
            return std::nullopt;
        }
        m_received = m_received || done;
        // A stop, or a rule that holds, ends the file's delivery; the other
        // destinations wait for the next scan.
        if (m_folder.cancelled || m_folder.withheld)
            break;
        if (m_options.prefOrder && m_count > 1) {
            if (allFlags())
                break;
            if (m_s.PrefOrderMem)
                run.preferredDestination = nextDestinationIndex(index, m_count);
        }
        if (m_useMemory && done) {
            m_newList.append(index);
            deliveryLine(m_ctx, LineLevel::DestMemory, log_text::kDestinationMemoryUpdateValue + m_newList.text());
        }
    }
    return conclude();
}

bool OutputRun::conclude()
{
    const QString path = m_file.path();
    storeDestinationMemory();

    bool delivered = m_mail && (m_local || m_s.DelIfFail) && (m_remote || m_s.FtpDelIfFail) && m_script;
    // A stopped or withheld copy is no failure to forgive: the input stays
    // for the next scan.
    if (m_folder.cancelled || m_folder.withheld)
        delivered = false;
    // Skipped or failed everywhere: nobody has the file, so it was not delivered.
    if (!m_received && !m_memorySkip) {
        delivered = false;
        // A stopped copy said so already, and a rule that holds.
        if (m_request.function == RuleFunction::Move && !m_folder.cancelled && !m_folder.withheld) {
            if (m_exitCodeSkipped && !m_passedExitCode)
                deliveryLine(m_ctx, LineLevel::Result,
                    log_text::kCommandNoDestinationForExitCode + QString::number(m_request.exitCodes.exitCode)
                        + log_text::kInputKept + path);
            else if (!m_folder.selfTarget && (!m_explainedMiss || m_unexplainedMiss))
                deliveryLine(
                    m_ctx, LineLevel::Result, log_text::kNoDestinationReceived + path + log_text::kInputKeptEnd);
        }
    }
    bool nameGone = m_folder.inputGone;
    if (m_request.function == RuleFunction::Move && delivered && !m_folder.inputGone) {
        nameGone = deleteInput(m_before, delivered);
        if (nameGone && m_closer && m_input.releaseDeleted(*m_closer))
            return delivered;
    }
    m_input.release(nameGone);
    return delivered;
}

bool OutputRun::deliverTo(int index)
{
    const Location &location = m_request.destinations.at(static_cast<std::size_t>(index));
    const QString &entry = location.text;
    switch (kindOf(location)) {
    case DestinationKind::Script:
        return deliverToScript(entry);
    case DestinationKind::Ftp:
    case DestinationKind::SFtp:
    case DestinationKind::Mail: {
        RemoteDelivery delivery;
        delivery.destination = entry;
        delivery.kind = location.kind;
        delivery.index = index;
        delivery.function = m_request.function;
        delivery.readDir = m_file.readDir;
        delivery.readSubDir = m_file.readSubDir;
        delivery.fileName = m_file.name;
        delivery.outputNameSec = m_file.outputNameSec;
        delivery.size = m_file.size;
        delivery.dosTime = m_file.dosTime;
        delivery.fileDateTime = m_file.dateTime;
        delivery.destinationCount = m_count;
        delivery.context = &m_ctx;
        delivery.file = &m_file;
        const CycleLog log = [this](LineLevel level, const QString &text) { deliveryLine(m_ctx, level, text); };
        if (m_uploadMayWait) {
            m_upload = m_ctx.remotes.deliverLater(delivery, log);
            if (m_upload)
                return false;
        }
        const RemoteOutcome outcome = m_ctx.remotes.deliver(delivery, log);
        takeRemote(outcome);
        return outcome.done;
    }
    case DestinationKind::Folder:
        break;
    }
    m_folder.localOk = true;
    const bool done = deliverToFolder(m_ctx, m_file, entry, m_folder);
    m_local = m_local && m_folder.localOk;
    return done;
}

void OutputRun::takeRemote(const RemoteOutcome &outcome)
{
    m_remote = m_remote && !outcome.lowerRemote;
    m_mail = m_mail && !outcome.lowerMail;
    m_local = m_local && !outcome.lowerLocal;
}

bool OutputRun::deliverToScript(const QString &entry)
{
    if (m_ctx.script(QStringLiteral("On Output"), ini::ScriptEvent::OnOutput, true, m_s.PSCOnOutput, m_file) == 1) {
        m_ctx.event(true, EventKind::ScriptDestination, m_file, entry);
        m_ctx.command(m_s.InputExecuteAfterSuccess, kStep12, m_file, m_s.InputCommandWait);
        return true;
    }
    m_ctx.markError();
    m_script = false;
    m_ctx.event(false, EventKind::ScriptDestination, m_file, entry);
    m_ctx.command(m_s.InputExecuteAfterError, kStep12, m_file, m_s.InputCommandWait);
    return false;
}

void OutputRun::openDestinationMemory()
{
    DestMemory *memory = m_ctx.stores.destinationMemory();
    m_useMemory = m_s.DestMem && m_count > 1 && memory;
    if (!m_useMemory)
        return;
    const QString path = m_file.path();
    QString stored;
    m_memoryFound = memory->select(path, m_file.size, m_file.dosTime, stored);
    if (m_memoryFound) {
        m_stored = DestinationList(stored);
        deliveryLine(m_ctx, LineLevel::DestMemory,
            log_text::kDestinationMemorySetUpdate + path + QStringLiteral(" - ") + m_stored.text());
        return;
    }
    deliveryLine(m_ctx, LineLevel::DestMemory, log_text::kDestinationMemorySetInsert + path);
    if (memory->selectName(path)) {
        deliveryLine(m_ctx, LineLevel::DestMemory, log_text::kDestinationMemoryDelete + path);
        memory->deleteName(path);
    }
}

void OutputRun::storeDestinationMemory()
{
    if (!m_useMemory)
        return;
    DestMemory *memory = m_ctx.stores.destinationMemory();
    const QString path = m_file.path();
    // Every destination has the file: nothing to remember.
    if (m_newList.count() >= m_count)
        m_newList.clear();
    if (!m_newList.isEmpty()) {
        if (m_memoryFound) {
            deliveryLine(m_ctx, LineLevel::DestMemory,
                log_text::kDestinationMemoryUpdate + path + QStringLiteral(" - ") + m_newList.text());
            memory->update(path, m_file.size, m_file.dosTime, m_newList.text());
        } else {
            deliveryLine(m_ctx, LineLevel::DestMemory,
                log_text::kDestinationMemoryInsert + path + QStringLiteral(" - ") + m_newList.text());
            if (memory->insert(path, m_file.size, m_file.dosTime, m_newList.text()))
                ++m_ctx.work.destinationMemoryInserts;
        }
    } else if (m_memoryFound) {
        deliveryLine(m_ctx, LineLevel::DestMemory, log_text::kDestinationMemoryDelete + path);
        memory->deleteName(path);
    }
}

bool OutputRun::deleteInput(const FileIdentity &before, bool &delivered)
{
    const QString path = m_file.path();
    // A writer that opened the input while it was delivered: its later bytes
    // would go into a deleted file. The input stays and is delivered again.
    // Under a lease the deletion itself sees such a writer (as a change).
    const HeldInput &held = *m_input.held;
    const Result<bool> writing = m_input.leased
        ? Result<bool>(false)
        : os::isOpenForWriting(held.fd.get(), held.attributes.st_dev, held.attributes.st_ino, os::InUseProbe::ProcScan);
    if (writing.ok() && writing.value()) {
        delivered = false;
        deliveryLine(m_ctx, LineLevel::Result,
            log_text::kDeleteFileDeleteInputFile + path + log_text::kNotDeletedAnotherProcessHasItOpenForWriting);
        return false;
    }
    if (!clearReadOnly(m_ctx, path, *m_input.held, m_input.open.attributes)) {
        delivered = false;
        return false;
    }
    const TransferResult removed = deleteSourceIfUnchanged(m_input.open, path, before);
    if (removed.ok())
        return true;
    if (removed.code == TransferCode::SourceChanged) {
        // The copies hold what the file was; what was added meanwhile is only
        // in the input, which stays for the next scan.
        delivered = false;
        deliveryLine(m_ctx, LineLevel::Result,
            log_text::kDeleteFileDeleteInputFile + path + log_text::kNotDeletedItChangedWhileItWasDelivered);
        return false;
    }
    deliveryLine(m_ctx, LineLevel::Result, log_text::kDeleteFileDeleteInputFile + path + log_text::kError);
    m_ctx.traceOnly(kStep12 + log_text::kDeleteFile + removed.message);
    return false;
}

} // namespace

bool checkUseMoveFile(
    const RuleSettings &s, const RuleLocations &locations, LocationKind destination, qsizetype expandedCount)
{
    if (locations.destinations.size() != 1 || s.VidaDi2Function != RuleFunction::Move)
        return false;
    if (expandedCount >= 0 && expandedCount != 1)
        return false;
    const Location &entry = locations.destinations.front();
    bool kind = false;
    switch (destination) {
    case LocationKind::Local:
        kind = entry.isLocal();
        break;
    case LocationKind::Ftp:
    case LocationKind::SFtp:
        kind = entry.kind == destination && sameServer(locations.source, entry);
        break;
    default:
        return false;
    }
    if (!kind || s.Crypto || s.VerifyFile)
        return false;
    return !(locations.source.isServer() && s.BackupInput);
}

bool processOutputs(const CycleContext &ctx, const CycleFile &file, const DeliveryRequest &request)
{
    return processOutputs(ctx, file, request, nullptr, {}).value_or(false);
}

std::optional<bool> processOutputs(const CycleContext &ctx, const CycleFile &file, const DeliveryRequest &request,
    DeliveryBatch *batch, const std::function<void(bool delivered)> &finished)
{
    if (request.function == RuleFunction::Delete)
        return deleteInput(ctx, file);
    return std::make_shared<OutputRun>(ctx, file, request)->run(batch, finished);
}

} // namespace travesko::engine
