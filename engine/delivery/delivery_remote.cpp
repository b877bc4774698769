#include "engine/delivery/delivery_remote.h"
#include "engine/scan/rule_runtime.h"

#include "common/naming/subdir_setup.h"
#include "common/paths/remote_helpers.h"
#include "common/scan/free_names.h"
#include "common/transfer/file_transfer.h"
#include "common/transfer/remote_publish_journal.h"
#include "common/transfer/source_folder.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/delivery_crypto.h"
#include "engine/delivery/delivery_lanes.h"
#include "engine/delivery/delivery_retries.h"
#include "engine/remote/remote_counters.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/scan/scan_cycle_context.h"
#include "platform/compat/delphi_strings.h"

#include <QFileInfo>

#include <mutex>
#include <optional>
#include <utility>

namespace travesko::engine {

namespace {

const QString kStep12 = QStringLiteral(" Step 12: ");

// The rule's publish journal is read and written by one connection at a time.
std::mutex &publishJournalLock()
{
    static std::mutex lock;
    return lock;
}

QString leadingSlash(const QString &dir) { return dir.startsWith(u'/') ? dir : QString(u'/' + dir); }

QString withoutTrailingSlash(QString dir)
{
    while (dir.size() > 1 && dir.endsWith(u'/'))
        dir.chop(1);
    return dir;
}

QString joinRemote(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

// The remote sub-folder of the rule's setup for `file` (empty: none), renamed
// by the folder rename table when the rule asks; `exists` answers whether
// the joined folder is there (RenameDirsIfExist).
Result<QString> remoteSubFolder(const RuleSettings &s, const Trace &trace, const QStringList &options,
    const PlaceholderFile &placeholders, const PlaceholderEnv &env, const RenameRowList &renames,
    const RenameContext &renameContext, const std::function<bool(const QString &path)> &exists)
{
    if (!s.FtpSubDir)
        return QString();
    Result<QString> setup = getSubDirFromSetup(trace, s.FtpOutputDirSetup, options, true, placeholders, env);
    if (!setup.ok() || setup.value().isEmpty())
        return setup;
    QString path = setup.value();
    if (s.RenameDirs && (!s.RenameDirsIfExist || exists(path))) {
        RenameRowList table = renames;
        const Result<QString> renamed = renameDir(trace, true, placeholders, path, table, renameContext);
        if (!renamed.ok())
            return renamed.error();
        path = renamed.value();
    }
    return safeRelativePath(path);
}

} // namespace

FtpLocation uploadLogin(const QString &entry, bool sftp, bool hidePassword)
{
    FtpLocation login = sftp ? parseSFtpLocation(entry) : parseFtpLocation(entry);
    if (hidePassword)
        login.password = unhideText(login.password, QString::fromUtf16(kHiddenPasswordKey));
    login.directory = leadingSlash(login.directory);
    return login;
}

// ---- One file to one FTP or SFTP entry

// A file handed to the pool (`pooled`) runs on whichever connection takes
// it, maybe on another thread. It owns, made on the scan's thread, copies of
// all its upload reads (the file, the settings and names the scan started
// with, the trace, the retry rule, the stop check); what it says and does
// for the scan (lines, events, commands, the error mark, the folders said
// missing) waits in `m_later` for the scan's thread, which runs it in order
// once the upload is over (Pending). The publish journal, shared by the
// rule's connections, is behind publishJournalLock().
class RemoteUploadDestination::Run {
public:
    // `sub`: a pooled file's remote sub-folder, settled on the scan's thread
    // (empty: the entry's folder itself).
    Run(RemoteUploadDestination &owner, const CycleContext &ctx, const CycleFile &file, RemoteDelivery d,
        UploadClient &client, bool pooled = false, std::optional<QString> sub = std::nullopt)
        : m_owner(owner)
        , m_ctx(ctx)
        , m_settings(ctx.settings)
        , m_s(*m_settings)
        , m_names(ctx.namesHeld)
        , m_file(file)
        , m_retries(RetryRule::of(ctx))
        , m_trace(ctx.trace(kStep12))
        , m_d(std::move(d))
        , m_client(client)
        , m_pooled(pooled)
        , m_tag(owner.m_kind.tag)
        , m_move(m_d.function == RuleFunction::Move)
        , m_subAhead(std::move(sub))
    {
    }

    RemoteOutcome run();
    // Pooled: on `client`, with the scan's steps kept for later.
    void runPooled(UploadClient &client, DeliveryLanes &lanes, const DeliveryLanes::Ticket &ticket)
    {
        m_lanes = &lanes;
        m_ticket = &ticket;
        m_clientUsed = &client;
        m_outcome = run();
        lanes.endTurn(ticket);
    }
    // The remote folder a pooled file goes to, known before the run.
    QString folderAhead() const
    {
        const FtpLocation login = uploadLogin(m_d.destination, m_owner.m_kind.sftp, m_s.FtpPutHidePassword);
        const QString base = withoutTrailingSlash(login.directory);
        return m_subAhead && !m_subAhead->isEmpty() ? joinRemote(base, *m_subAhead) : base;
    }
    // The remote path a pooled file aims at (DeliveryLanes::submit).
    QString pathAimed() const { return joinRemote(folderAhead(), m_file.outputNameSec); }
    // The remote path the upload opens first, when it is known before the
    // run: no name check can change the target (overwriting, no command on
    // an existing name), no publish journal may find an earlier partial
    // file of it, its folder stands already (an earlier file of the pool
    // made or entered it), no encryption or append (neither pools). Empty
    // otherwise, and for FTP, whose STOR waits for its data connection
    // anyway. For DeliveryLanes::claimNext.
    QString pathAhead(const DeliveryLanes &lanes) const
    {
        if (!m_owner.m_kind.sftp || m_s.FtpFailIfExistId != IfExist::Overwrite || m_s.InputExecuteFileExists
            || m_s.Crypto || m_s.FtpPutAppend || !publishJournal().isEmpty())
            return {};
        const QString folder = folderAhead();
        if (m_s.FtpSubDir && !lanes.folderStands(folder))
            return {};
        return partialPath(folder, m_file.outputNameSec);
    }
    // The scan's thread, after runPooled: what it kept, in order; the outcome.
    RemoteOutcome finishPooled()
    {
        for (const std::function<void()> &step : std::exchange(m_later, {}))
            step();
        return m_outcome;
    }

private:
    UploadClient &client() { return m_clientUsed ? *m_clientUsed : m_client; }
    // A line of the rule log: now, or kept for the scan's thread.
    void say(LineLevel level, const QString &line)
    {
        if (m_pooled)
            m_later.push_back([&ctx = m_ctx, level, line] { ctx.line(level, line); });
        else
            m_ctx.line(level, line);
    }
    // A step on the scan's state (an event, a command, the error mark).
    void then(std::function<void()> step)
    {
        if (m_pooled)
            m_later.push_back(std::move(step));
        else
            step();
    }
    CycleLog sayer()
    {
        return [this](LineLevel level, const QString &line) { say(level, line); };
    }
    void markError()
    {
        then([&ctx = m_ctx] { ctx.markError(); });
    }
    void command(bool enabled)
    {
        if (enabled)
            then([&ctx = m_ctx, &file = m_file, wait = m_s.InputCommandWait] {
                ctx.command(true, kStep12, file, wait);
            });
    }
    void event(bool success)
    {
        then([&ctx = m_ctx, &file = m_file, success, folder = m_folder] {
            ctx.event(success, EventKind::RemoteDelivery, file, folder);
        });
    }

    QString text(const char *move, const char *copy) const { return m_tag + QString::fromLatin1(m_move ? move : copy); }
    const Trace &trace() const { return m_trace; }
    // The result line's parts after the verb.
    QString where() const
    {
        return m_file.path() + QStringLiteral(" to ftp://") + m_login.host + u':' + QString::number(m_login.port)
            + joinRemote(m_folder, m_target) + u';' + QString::number(m_file.size);
    }
    bool remoteFolder();
    enum class Conflict { Go, Fail, Skip, Stopped };
    Conflict nameConflict();
    // A free name by the if-exists option for m_target.
    QString freeName();
    bool attempt(const QString &source, qint64 bytes);
    bool appendAttempt(const QString &source, qint64 bytes);
    RemoteOutcome failed();
    // Where a move's renames are written down before they are sent
    // (remote_publish_journal.h); empty when none is kept.
    QString publishJournal() const
    {
        return m_move && m_s.FtpFailIfExistId != IfExist::Overwrite && !m_s.FtpPutAppend
                && !m_names->Files.MoveJournalName.isEmpty()
            ? m_names->Files.MoveJournalName + QStringLiteral(".remote")
            : QString();
    }
    // Where `target` in `folder` is uploaded before it is renamed.
    QString partialPath(const QString &folder, const QString &target) const
    {
        return joinRemote(folder, u'.' + target + m_names->FtpId + QStringLiteral(".part"));
    }
    QString publishPlace() const
    {
        return (m_owner.m_kind.sftp ? QStringLiteral("sftp://") : QStringLiteral("ftp://")) + m_login.user + u'@'
            + m_login.host + u':' + QString::number(m_login.port) + m_folder;
    }

    RemoteUploadDestination &m_owner;
    // The scan's: read on the scan's thread only (a pooled file's steps in
    // m_later, and what a pooled file never does: settling its sub-folder,
    // encryption, verification).
    const CycleContext &m_ctx;
    const std::shared_ptr<const RuleSettings> m_settings; // as the scan started
    const RuleSettings &m_s;
    const std::shared_ptr<const RuleNames> m_names; // as the scan started
    const CycleFile m_file; // a copy: the scan goes on with its own
    const RetryRule m_retries;
    const Trace m_trace;
    const RemoteDelivery m_d;
    UploadClient &m_client;
    UploadClient *m_clientUsed = nullptr; // the pooled connection's
    const bool m_pooled;
    DeliveryLanes *m_lanes = nullptr;
    const DeliveryLanes::Ticket *m_ticket = nullptr;
    std::vector<std::function<void()>> m_later;
    const QString m_tag;
    const bool m_move;
    FtpLocation m_login;
    QString m_folder; // the remote folder, no trailing "/"
    QString m_target;
    const std::optional<QString> m_subAhead; // the sub-folder settled on the scan's thread
    std::optional<qint64> m_appendBase; // the remote size before an append
    bool m_arrivedEarlier = false; // an interrupted delivery of this input is in place
    RemoteOutcome m_outcome;
};

bool RemoteUploadDestination::ensureConnected(
    UploadClient &client, const RuleSettings &s, const FtpLocation &login, const CycleLog &log)
{
    // One look at the session: the test reads what the server sent unasked.
    if (client.connected()) {
        if (client.sameAccount(login))
            return true;
        disconnect(client, log);
    }
    log(LineLevel::Step, m_kind.tag + QStringLiteral(" Connecting Host ") + login.host);
    const Status connected = client.connect(s, login);
    if (!connected.ok())
        log(LineLevel::Result, m_kind.tag + QStringLiteral(" Connect Exception Error ") + connected.error().message);
    return client.connected();
}

void RemoteUploadDestination::disconnect(UploadClient &client, const CycleLog &log)
{
    const QString message = client.disconnect();
    if (!message.isEmpty() && log)
        log(LineLevel::Thread, m_kind.tag + u' ' + message);
}

bool RemoteUploadDestination::Run::remoteFolder()
{
    const QString base = withoutTrailingSlash(m_login.directory);
    m_folder = base;
    if (!m_s.FtpSubDir)
        return true;
    // A pooled file's sub-folder was settled on the scan's thread: nothing
    // of the scan is read here (this may be another thread).
    QString sub;
    if (m_subAhead) {
        sub = *m_subAhead;
    } else {
        const PlaceholderFile placeholders = m_ctx.placeholderFile(m_file);
        const Result<QString> found = remoteSubFolder(m_s, trace(), m_ctx.env.placeholders.OutputDirSetup, placeholders,
            m_ctx.placeholderEnv(), m_ctx.dirRenames, m_ctx.renameContext(),
            [&](const QString &path) { return ftpChangeDir(trace(), client().files(), joinRemote(base, path)); });
        if (!found.ok()) {
            say(LineLevel::Result, m_tag + QStringLiteral(" ") + found.error().message);
            return false;
        }
        sub = found.value();
    }
    if (sub.isEmpty())
        return true;
    m_folder = joinRemote(base, sub);
    // The folder this session stands in, or one an earlier file of the pool
    // made or entered, is there: no step. Otherwise it is made level by
    // level, and the session ends in it.
    if (client().knownFolder() == m_folder || (m_lanes && m_lanes->folderStands(m_folder)))
        return true;
    if (ftpMakeDir(trace(), client().files(), base, sub)) {
        client().enteredFolder(m_folder);
        then([this, folder = m_folder] { m_owner.m_missingFolders.erase(folder); });
        if (m_lanes)
            m_lanes->folderStood(m_folder);
    }
    return true;
}

QString RemoteUploadDestination::Run::freeName()
{
    RemoteNameProbe probe = remoteNameProbeOf(client().files());
    const auto search = [&] {
        return m_owner.m_kind.sftp ? sftpFilenameIfExist(trace(), probe, m_folder, m_target, m_s.FtpFailIfExistId)
                                   : ftpFilenameIfExist(trace(), probe, m_folder, m_target, m_s.FtpFailIfExistId);
    };
    if (!m_lanes)
        return search();
    // A name another file of the pool aims at, or took and has not yet
    // published, is no free name.
    probe = [server = std::move(probe), lanes = m_lanes, ticket = m_ticket](
                const Trace &trace, const QString &directory, const QString &name) {
        return lanes->nameInUse(joinRemote(directory, name), *ticket) ? RemoteNameState::Present
                                                                      : server(trace, directory, name);
    };
    const QString found = m_lanes->searchName(*m_ticket, [&] { return joinRemote(m_folder, search()); });
    return found.mid(found.lastIndexOf(u'/') + 1);
}

RemoteUploadDestination::Run::Conflict RemoteUploadDestination::Run::nameConflict()
{
    // Files of the pool aiming at one name take it in the order they came.
    if (m_lanes && !m_lanes->takeTurn(*m_ticket))
        return Conflict::Stopped;
    if (m_s.FtpFailIfExistId == IfExist::Overwrite && !m_s.InputExecuteFileExists)
        return Conflict::Go;
    const RemoteExistence existence = ftpFileExist(trace(), client().files(), m_folder, m_target);
    Conflict conflict = Conflict::Go;
    if (existence != RemoteExistence::Absent) {
        switch (m_s.FtpFailIfExistId) {
        case IfExist::Overwrite:
            // An unknown answer is no reason not to overwrite.
            break;
        case IfExist::Fail:
            conflict = Conflict::Fail;
            break;
        case IfExist::Skip:
            conflict = Conflict::Skip;
            break;
        default: {
            const QString free = freeName();
            if (free == m_target)
                conflict = Conflict::Fail;
            else
                m_target = free;
        }
        }
    }
    if (existence != RemoteExistence::Absent)
        command(m_s.InputExecuteFileExists);
    return conflict;
}

// `bytes`: the size of `source` (the input, or the encryption's work file).
bool RemoteUploadDestination::Run::attempt(const QString &source, qint64 bytes)
{
    say(LineLevel::Thread, text(" Move ", " Copy ") + m_file.path());
    const QString finalPath = joinRemote(m_folder, m_target);
    const QString partial = partialPath(m_folder, m_target);
    const auto fail = [&](const QString &reason) {
        say(LineLevel::Result, text(" Move Exception Error ", " Copy Exception Error ") + reason);
        (void)client().remove(partial); // what arrived is of no use; a failed removal changes nothing
        return false;
    };
    if (std::exchange(m_arrivedEarlier, false))
        return true;
    const Result<qint64> written = client().put(source, partial, false, 0);
    if (!written.ok())
        return fail(written.error().message);
    if (written.value() != bytes)
        return fail(QStringLiteral("%1 of %2 bytes written").arg(written.value()).arg(bytes));
    const Result<qint64> stored = client().size(partial);
    if (!stored.ok())
        return fail(stored.error().message);
    if (stored.value() >= 0 && !client().holdsWhole(source, bytes, stored.value()))
        return fail(QStringLiteral("the server holds %1 of %2 bytes").arg(stored.value()).arg(bytes));
    if (const QString journal = publishJournal(); !journal.isEmpty()) {
        const std::lock_guard journalHeld(publishJournalLock());
        if (const Status noted = notePublish(
                journal, { m_file.path(), fileIdentity(m_file.path()), publishPlace(), partial, finalPath, bytes });
            !noted.ok())
            return fail(noted.error().message);
    }
    // This connection's next file, when its path is known: its upload opens
    // in the same flight as this rename.
    if (m_lanes)
        client().expectPut(m_lanes->claimNext(client(), *m_ticket));
    const Status published = client().replace(partial, finalPath);
    if (!published.ok())
        return fail(published.error().message);
    return true;
}

bool RemoteUploadDestination::Run::appendAttempt(const QString &source, qint64 bytes)
{
    say(LineLevel::Thread, text(" Move ", " Copy ") + m_file.path());
    const QString finalPath = joinRemote(m_folder, m_target);
    const auto fail = [&](const QString &reason) {
        say(LineLevel::Result, text(" Move Exception Error ", " Copy Exception Error ") + reason);
        return false;
    };
    // What is there before the first attempt; a retry goes on after the
    // bytes an earlier attempt appended, so none is appended twice.
    qint64 from = 0;
    const Result<qint64> now = client().size(finalPath);
    const qint64 present = now.ok() ? std::max<qint64>(now.value(), 0) : 0;
    if (!now.ok() && now.error().code != ErrorCode::NotFound)
        return fail(now.error().message);
    if (now.ok() && now.value() < 0)
        return fail(QStringLiteral("the server does not tell the size of ") + m_target);
    if (!m_appendBase)
        m_appendBase = present;
    else
        from = present - *m_appendBase;
    if (from < 0 || from > bytes)
        return fail(QStringLiteral("the remote file changed between two attempts"));
    const Result<qint64> written = client().put(source, finalPath, true, from);
    if (!written.ok())
        return fail(written.error().message);
    const Result<qint64> stored = client().size(finalPath);
    if (!stored.ok())
        return fail(stored.error().message);
    if (!client().holdsWhole(source, bytes, stored.value() - *m_appendBase))
        return fail(
            QStringLiteral("the server holds %1 bytes, %2 expected").arg(stored.value()).arg(*m_appendBase + bytes));
    return true;
}

RemoteOutcome RemoteUploadDestination::Run::failed()
{
    markError();
    m_outcome.lowerRemote = true;
    say(LineLevel::Result, text(" Move Error ", " Copy Error ") + where());
    event(false);
    command(m_s.InputExecuteAfterError);
    return m_outcome;
}

RemoteOutcome RemoteUploadDestination::Run::run()
{
    m_login = uploadLogin(m_d.destination, m_owner.m_kind.sftp, m_s.FtpPutHidePassword);
    const std::shared_ptr<const RuleSettings> now = m_pooled ? nullptr : m_ctx.rule.settings().current();
    std::unique_lock<std::mutex> login;
    if (m_lanes && !client().connected())
        login = m_lanes->holdLogin();
    const bool connected = m_owner.ensureConnected(client(), now ? *now : m_s, m_login, sayer());
    if (login)
        login.unlock();
    if (m_lanes)
        m_lanes->loggedIn(client(), connected);
    if (!connected) {
        markError();
        m_outcome.lowerRemote = true;
        return m_outcome;
    }
    const Trace t = trace();
    if (!checkFtpConnected(t, client().files(), false)) {
        markError();
        m_outcome.lowerRemote = true;
        m_owner.disconnect(client(), sayer());
        return m_outcome;
    }
    client().prepare(m_s, sayer());
    // A session kept from the file before already answered a change of
    // folder, and stands in the folder it entered: reading the current folder
    // proves nothing more then, and the change is needed only into another
    // folder. Uploads name their full path, so where the session stands
    // never decides where a file goes; a new session (a reconnect) knows no
    // folder and takes every step.
    if (!client().knownFolder())
        ftpRetrieveCurrentDir(t, client().files());
    m_target = m_file.outputNameSec;
    if (!remoteFolder()) {
        m_outcome.lowerRemote = true;
        return m_outcome;
    }
    // A folder an earlier file of the pool made or entered is there; a new
    // session still enters its first folder once, so that it knows one and
    // reads the current folder no more.
    const bool standing = m_lanes && client().knownFolder() && m_lanes->folderStands(m_folder);
    if (client().knownFolder() != m_folder && !standing) {
        if (!ftpChangeDir(t, client().files(), m_folder)) {
            // The destination is passed over as before, but not in silence:
            // once per folder, until a change into it succeeds again.
            then([this, folder = m_folder,
                     line = QString(m_tag + QStringLiteral(" Folder not found on the server, destination skipped: ")
                         + QStringLiteral("ftp://") + m_login.host + u':' + QString::number(m_login.port) + m_folder)] {
                if (m_owner.m_missingFolders.insert(folder).second)
                    m_ctx.line(LineLevel::Result, line);
            });
            m_outcome.lowerRemote = true;
            return m_outcome;
        }
        then([this, folder = m_folder] { m_owner.m_missingFolders.erase(folder); });
        ftpRetrieveCurrentDir(t, client().files());
        client().enteredFolder(m_folder);
        if (m_lanes)
            m_lanes->folderStood(m_folder);
    }
    const QString cryptoExt = compat::trim(m_s.CryptoExt);
    if (m_s.Crypto && m_s.CryptoEncDec == CryptoDirection::Encrypt && !cryptoExt.isEmpty())
        m_target += u'.' + cryptoExt;

    // A delivery of this input that a crash interrupted after its rename.
    if (const QString journal = publishJournal(); !journal.isEmpty()) {
        const std::lock_guard journalHeld(publishJournalLock());
        const SettledPublish earlier = settleEarlierPublish(
            journal, m_file.path(), publishPlace(), client().files(),
            [this](const QString &path) { return client().remove(path); },
            [this](const QString &line) { say(LineLevel::Result, m_tag + u' ' + line); });
        m_arrivedEarlier = earlier.state == EarlierPublish::Arrived;
        if (m_arrivedEarlier)
            m_target = earlier.target.mid(earlier.target.lastIndexOf(u'/') + 1);
    }
    bool done = false;
    switch (m_arrivedEarlier ? Conflict::Go : nameConflict()) {
    case Conflict::Stopped:
        m_outcome.stopped = true;
        return m_outcome;
    case Conflict::Skip:
        m_outcome.lowerRemote = true;
        return m_outcome;
    case Conflict::Fail:
        break;
    case Conflict::Go: {
        QString source = heldReadPath(m_file.input.get(), m_file.path());
        std::optional<CryptoWorkFile> work;
        if (m_s.Crypto) {
            work.emplace(m_ctx, m_file, m_tag);
            if (!work->process(m_file.path(), source)) {
                m_outcome.lowerLocal = true;
                break;
            }
            source = work->path();
        }
        // An encrypted or decrypted work file is not as long as the input.
        const qint64 bytes = work ? QFileInfo(source).size() : m_file.size;
        done = withRetries(
            m_retries, text(" Move Error, retry ", " Copy Error, retry "),
            [&] { return m_s.FtpPutAppend ? appendAttempt(source, bytes) : attempt(source, bytes); }, sayer());
        then([&ctx = m_ctx] { ctx.state.outputProgress = 0; });
        if (done) {
            say(LineLevel::Result, text(" Moved ", " Copied ") + where());
            m_outcome.done = true;
            event(true);
            command(m_s.InputExecuteAfterSuccess);
            // A pooled file has no verification (mayPool).
            if (!m_pooled && !client().verify(m_ctx, m_file, source, joinRemote(m_folder, m_target))) {
                markError();
                m_outcome.done = false;
                m_outcome.lowerRemote = true;
            }
        }
        // The work file goes here, after the verification read it.
        break;
    }
    }
    if (!done)
        failed();
    // One destination keeps its session until the sub-folder ends.
    if (m_d.destinationCount > 1 || !done)
        m_owner.disconnect(client(), sayer());
    return m_outcome;
}

// ---- A file handed to the pool

class RemoteUploadDestination::Pending final : public PendingRemote {
public:
    Pending(RemoteUploadDestination &owner, const CycleContext &ctx, const CycleFile &file, const RemoteDelivery &d,
        std::shared_ptr<DeliveryLanes> lanes, std::optional<QString> sub)
        : m_run(owner, ctx, file, d, *owner.m_client, true, std::move(sub))
        , m_lanes(std::move(lanes))
    {
    }

    void submit()
    {
        m_ticket = m_lanes->submit(
            m_run.pathAimed(),
            [this](UploadClient &client, const DeliveryLanes::Ticket &ticket, bool stopped) {
                if (stopped)
                    m_stopped = true;
                else
                    m_run.runPooled(client, *m_lanes, ticket);
            },
            m_run.pathAhead(*m_lanes));
    }

    RemoteOutcome finish() override
    {
        m_lanes->settle(*m_ticket);
        if (m_stopped) {
            m_lanes->endTurn(*m_ticket);
            RemoteOutcome outcome;
            outcome.stopped = true;
            return outcome;
        }
        return m_run.finishPooled();
    }

private:
    Run m_run;
    std::shared_ptr<DeliveryLanes> m_lanes;
    std::shared_ptr<DeliveryLanes::Ticket> m_ticket;
    bool m_stopped = false; // set on the uploading thread, read after settle()
};

bool RemoteUploadDestination::mayPool(const CycleContext &ctx) const
{
    const RuleSettings &s = ctx.s;
    // What stays on one connection: an append (two files could append to one
    // name at once), a remote sub-folder renamed only when the joined folder
    // exists (the question is the scan's own session's), the server-side
    // verification and the encryption work file (both steps of the scan),
    // and whatever the kind keeps to one connection.
    return s.FtpPutConnections != 1 && !s.FtpPutAppend && !(s.FtpSubDir && s.RenameDirs && s.RenameDirsIfExist)
        && !s.VerifyFile && !s.Crypto && m_client->pools(s);
}

std::shared_ptr<PendingRemote> RemoteUploadDestination::deliverLater(
    Rule &, const RemoteDelivery &delivery, const CycleLog &)
{
    if (!delivery.context || !delivery.file || !mayPool(*delivery.context))
        return nullptr;
    const CycleContext &ctx = *delivery.context;
    // The remote sub-folder is the scan's to settle (its setup and its
    // folder rename table); one it cannot settle is delivered here, which
    // says why.
    std::optional<QString> sub;
    if (ctx.s.FtpSubDir) {
        const Result<QString> found = remoteSubFolder(ctx.s, ctx.trace(kStep12), ctx.env.placeholders.OutputDirSetup,
            ctx.placeholderFile(*delivery.file), ctx.placeholderEnv(), ctx.dirRenames, ctx.renameContext(),
            [](const QString &) { return false; });
        if (!found.ok())
            return nullptr;
        sub = found.value();
    }
    std::shared_ptr<DeliveryLanes> lanes;
    {
        const std::lock_guard lock(m_lanesLock);
        lanes = m_lanes;
    }
    // A pool a stop cancelled serves no later file: a new one is made (and
    // cancelled at once while the stop is still asked).
    if (!lanes || m_lanesEntry != delivery.destination || lanes->cancelled()) {
        finishLanes();
        rearmCancel();
        const RuleSettings &s = ctx.s;
        const FtpLocation login = uploadLogin(delivery.destination, m_kind.sftp, s.FtpPutHidePassword);
        lanes = std::make_shared<DeliveryLanes>(
            *m_client, s.FtpPutConnections > 0 ? s.FtpPutConnections : DeliveryLanes::kDefaultConnections,
            [&s, login](UploadClient &client) {
                Status connected = client.connect(s, login);
                if (connected.ok() && !client.connected())
                    return Status(makeError(ErrorCode::Io, QStringLiteral("the session ended at once")));
                return connected;
            },
            [&ctx] { return ctx.terminated(); },
            [&ctx](LineLevel level, const QString &line) { ctx.line(level, kStep12 + line); }, m_kind.tag);
        const std::lock_guard lock(m_lanesLock);
        m_lanes = lanes;
        m_lanesEntry = delivery.destination;
        // A stop asked before the pool was there.
        if (m_rule.runtime().destinationStopAsked())
            lanes->cancel();
    }
    auto pending = std::make_shared<Pending>(*this, ctx, *delivery.file, delivery, lanes, std::move(sub));
    pending->submit();
    return pending;
}

void RemoteUploadDestination::finishLanes()
{
    std::shared_ptr<DeliveryLanes> lanes;
    {
        const std::lock_guard lock(m_lanesLock);
        lanes = std::exchange(m_lanes, nullptr);
        m_lanesEntry.clear();
    }
    if (lanes)
        lanes->finish();
}

bool RemoteUploadDestination::pooling() const
{
    const std::lock_guard lock(m_lanesLock);
    return m_lanes != nullptr;
}

int RemoteUploadDestination::pooledSessions() const
{
    const std::lock_guard lock(m_lanesLock);
    return m_lanes ? m_lanes->opened() : 0;
}

// ---- The destination object

RemoteUploadDestination::RemoteUploadDestination(Rule &rule, UploadKind kind, std::unique_ptr<UploadClient> client)
    : m_rule(rule)
    , m_kind(std::move(kind))
    , m_client(std::move(client))
{
    // Made last: a stop asked already cancels at once.
    m_stopLink = std::make_unique<WorkerSlot::StopLink>(rule.runtime().destinationSlot(), [this] { cancel(); });
}

void RemoteUploadDestination::cancel()
{
    m_client->cancel();
    const std::lock_guard lock(m_lanesLock);
    if (m_lanes)
        m_lanes->cancel();
}

void RemoteUploadDestination::rearmCancel()
{
    m_client->clearCancel();
    // A stop asked before the clearing: its cancel is still due.
    if (m_rule.runtime().destinationStopAsked())
        m_client->cancel();
}

RemoteFileCounter RemoteUploadDestination::fileCounter() { return m_client->fileCounter(*m_rule.settings().current()); }

RemoteUploadDestination::~RemoteUploadDestination() = default;

RemoteOutcome RemoteUploadDestination::deliver(Rule &, const RemoteDelivery &delivery, const CycleLog &log)
{
    if (!delivery.context || !delivery.file) {
        log(LineLevel::Result, m_kind.tag + QStringLiteral(" Copy Error, no scan to deliver for"));
        RemoteOutcome outcome;
        outcome.lowerRemote = true;
        return outcome;
    }
    rearmCancel();
    Run run(*this, *delivery.context, *delivery.file, delivery, *m_client);
    return run.run();
}

void RemoteUploadDestination::createFolder(
    Rule &rule, const QString &destination, const QString &readDir, const QString &readSubDir, const CycleLog &log)
{
    const std::shared_ptr<const RuleSettings> settings = rule.settings().current();
    const RuleSettings &s = *settings;
    const FtpLocation login = uploadLogin(destination, m_kind.sftp, s.FtpPutHidePassword);
    rearmCancel();
    if (!ensureConnected(*m_client, s, login, log))
        return;
    const Trace t { s.DisplayName + QStringLiteral(" Step 14: "), s.VidaDi2Debug };
    if (checkFtpConnected(t, m_client->files(), false)) {
        m_client->prepare(s, log);
        ftpRetrieveCurrentDir(t, m_client->files());
        PlaceholderFile placeholders;
        placeholders.inputDirectory = readSubDir;
        placeholders.readDir = readDir;
        placeholders.fileDate = compat::nowDateTime();
        const RuleEnvironment &env = rule.environment();
        RegexEngine regex;
        const QString base = withoutTrailingSlash(login.directory);
        const RenameTable *table = rule.stores().folderRenames();
        QList<RenameRow> rows;
        if (table)
            for (const RenameRule &row : table->rows())
                rows.append(RenameRow { row.regularExpression, row.options, row.replacement, {} });
        RenameRowList renames(std::move(rows), table ? table->files().current : QString());
        renames.setOpen(table && table->isOpen());
        const PlaceholderEnv placeholderEnv { env.cycle.clock, rule.settings().formats() };
        const Result<QString> sub = remoteSubFolder(s, t, env.cycle.placeholders.OutputDirSetup, placeholders,
            placeholderEnv, renames, RenameContext { regex, env.cycle.placeholders.RenameParam, placeholderEnv },
            [&](const QString &path) { return ftpChangeDir(t, m_client->files(), joinRemote(base, path)); });
        if (sub.ok() && !sub.value().isEmpty())
            ftpMakeDir(t, m_client->files(), base, sub.value());
    }
    if (s.OutputDirList.size() > 1)
        disconnect(log);
}

void RemoteUploadDestination::closeConnections()
{
    // The rule's own session closes after each sub-folder, unless it serves
    // a pool: then it and the pool's further sessions serve the next
    // sub-folders too (each would cost a login's round trips again, over a
    // far link more than a sub-folder's few files), until endScan(). Every
    // file of the sub-folder is settled by now.
    if (!pooling() && m_client->connected())
        disconnect({});
}

void RemoteUploadDestination::endScan()
{
    const bool pooled = pooling();
    finishLanes();
    if (pooled && m_client->connected())
        disconnect({});
}

void RemoteUploadDestination::release()
{
    finishLanes();
    (void)m_client->disconnect();
}

} // namespace travesko::engine
