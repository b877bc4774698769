#include "engine/delivery/delivery_remote.h"
#include "engine/scan/rule_runtime.h"

#include "common/naming/subdir_setup.h"
#include "common/paths/remote_helpers.h"
#include "common/scan/free_names.h"
#include "common/transfer/remote_publish_journal.h"
#include "common/transfer/source_folder.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/delivery_crypto.h"
#include "engine/delivery/delivery_retries.h"
#include "engine/remote/remote_counters.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/scan/scan_cycle_context.h"
#include "platform/compat/delphi_strings.h"

#include <QFileInfo>

#include <optional>
#include <utility>

namespace travesko::engine {

namespace {

const QString kStep12 = QStringLiteral(" Step 12: ");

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

class RemoteUploadDestination::Run {
public:
    Run(RemoteUploadDestination &owner, const CycleContext &ctx, const CycleFile &file, const RemoteDelivery &d)
        : m_owner(owner)
        , m_ctx(ctx)
        , m_s(ctx.s)
        , m_file(file)
        , m_d(d)
        , m_client(*owner.m_client)
        , m_tag(owner.m_kind.tag)
        , m_move(d.function == RuleFunction::Move)
    {
    }

    RemoteOutcome run();

private:
    QString text(const char *move, const char *copy) const { return m_tag + QString::fromLatin1(m_move ? move : copy); }
    Trace trace() const { return m_ctx.trace(kStep12); }
    // The result line's parts after the verb.
    QString where() const
    {
        return m_file.path() + QStringLiteral(" to ftp://") + m_login.host + u':' + QString::number(m_login.port)
            + joinRemote(m_folder, m_target) + u';' + QString::number(m_file.size);
    }
    bool remoteFolder();
    enum class Conflict { Go, Fail, Skip };
    Conflict nameConflict();
    bool attempt(const QString &source, qint64 bytes);
    bool appendAttempt(const QString &source, qint64 bytes);
    RemoteOutcome failed();
    // Where a move's renames are written down before they are sent
    // (remote_publish_journal.h); empty when none is kept.
    QString publishJournal() const
    {
        return m_move && m_s.FtpFailIfExistId != IfExist::Overwrite && !m_s.FtpPutAppend
                && !m_ctx.names.Files.MoveJournalName.isEmpty()
            ? m_ctx.names.Files.MoveJournalName + QStringLiteral(".remote")
            : QString();
    }
    QString publishPlace() const
    {
        return (m_owner.m_kind.sftp ? QStringLiteral("sftp://") : QStringLiteral("ftp://")) + m_login.user + u'@'
            + m_login.host + u':' + QString::number(m_login.port) + m_folder;
    }

    RemoteUploadDestination &m_owner;
    const CycleContext &m_ctx;
    const RuleSettings &m_s;
    const CycleFile &m_file;
    const RemoteDelivery &m_d;
    UploadClient &m_client;
    const QString m_tag;
    const bool m_move;
    FtpLocation m_login;
    QString m_folder; // the remote folder, no trailing "/"
    QString m_target;
    std::optional<qint64> m_appendBase; // the remote size before an append
    bool m_arrivedEarlier = false; // an interrupted delivery of this input is in place
    RemoteOutcome m_outcome;
};

bool RemoteUploadDestination::ensureConnected(Rule &rule, const FtpLocation &login, const CycleLog &log)
{
    // One look at the session: the test reads what the server sent unasked.
    if (m_client->connected()) {
        if (m_client->sameAccount(login))
            return true;
        disconnect(log);
    }
    log(LineLevel::Step, m_kind.tag + QStringLiteral(" Connecting Host ") + login.host);
    const Status connected = m_client->connect(*rule.settings().current(), login);
    if (!connected.ok())
        log(LineLevel::Result, m_kind.tag + QStringLiteral(" Connect Exception Error ") + connected.error().message);
    return m_client->connected();
}

void RemoteUploadDestination::disconnect(const CycleLog &log)
{
    const QString message = m_client->disconnect();
    if (!message.isEmpty() && log)
        log(LineLevel::Thread, m_kind.tag + u' ' + message);
}

bool RemoteUploadDestination::Run::remoteFolder()
{
    const QString base = withoutTrailingSlash(m_login.directory);
    m_folder = base;
    const PlaceholderFile placeholders = m_ctx.placeholderFile(m_file);
    const Result<QString> sub = remoteSubFolder(m_s, trace(), m_ctx.env.placeholders.OutputDirSetup, placeholders,
        m_ctx.placeholderEnv(), m_ctx.dirRenames, m_ctx.renameContext(),
        [&](const QString &path) { return ftpChangeDir(trace(), m_client.files(), joinRemote(base, path)); });
    if (!sub.ok()) {
        m_ctx.line(LineLevel::Result, m_tag + QStringLiteral(" ") + sub.error().message);
        return false;
    }
    if (!sub.value().isEmpty()) {
        ftpMakeDir(trace(), m_client.files(), base, sub.value());
        m_folder = joinRemote(base, sub.value());
    }
    return true;
}

RemoteUploadDestination::Run::Conflict RemoteUploadDestination::Run::nameConflict()
{
    if (m_s.FtpFailIfExistId == IfExist::Overwrite && !m_s.InputExecuteFileExists)
        return Conflict::Go;
    const RemoteExistence existence = ftpFileExist(trace(), m_client.files(), m_folder, m_target);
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
            const RemoteNameProbe probe = remoteNameProbeOf(m_client.files());
            const QString free = m_owner.m_kind.sftp
                ? sftpFilenameIfExist(trace(), probe, m_folder, m_target, m_s.FtpFailIfExistId)
                : ftpFilenameIfExist(trace(), probe, m_folder, m_target, m_s.FtpFailIfExistId);
            if (free == m_target)
                conflict = Conflict::Fail;
            else
                m_target = free;
        }
        }
    }
    if (existence != RemoteExistence::Absent)
        m_ctx.command(m_s.InputExecuteFileExists, kStep12, m_file, m_s.InputCommandWait);
    return conflict;
}

// `bytes`: the size of `source` (the input, or the encryption's work file).
bool RemoteUploadDestination::Run::attempt(const QString &source, qint64 bytes)
{
    m_ctx.line(LineLevel::Thread, text(" Move ", " Copy ") + m_file.path());
    const QString finalPath = joinRemote(m_folder, m_target);
    const QString partial = joinRemote(m_folder, u'.' + m_target + m_ctx.names.FtpId + QStringLiteral(".part"));
    const auto fail = [&](const QString &reason) {
        m_ctx.line(LineLevel::Result, text(" Move Exception Error ", " Copy Exception Error ") + reason);
        (void)m_client.remove(partial); // what arrived is of no use; a failed removal changes nothing
        return false;
    };
    if (std::exchange(m_arrivedEarlier, false))
        return true;
    const Result<qint64> written = m_client.put(source, partial, false, 0);
    if (!written.ok())
        return fail(written.error().message);
    if (written.value() != bytes)
        return fail(QStringLiteral("%1 of %2 bytes written").arg(written.value()).arg(bytes));
    const Result<qint64> stored = m_client.size(partial);
    if (!stored.ok())
        return fail(stored.error().message);
    if (stored.value() >= 0 && !m_client.holdsWhole(source, bytes, stored.value()))
        return fail(QStringLiteral("the server holds %1 of %2 bytes").arg(stored.value()).arg(bytes));
    if (const QString journal = publishJournal(); !journal.isEmpty())
        if (const Status noted = notePublish(
                journal, { m_file.path(), fileIdentity(m_file.path()), publishPlace(), partial, finalPath, bytes });
            !noted.ok())
            return fail(noted.error().message);
    const Status published = m_client.replace(partial, finalPath);
    if (!published.ok())
        return fail(published.error().message);
    return true;
}

bool RemoteUploadDestination::Run::appendAttempt(const QString &source, qint64 bytes)
{
    m_ctx.line(LineLevel::Thread, text(" Move ", " Copy ") + m_file.path());
    const QString finalPath = joinRemote(m_folder, m_target);
    const auto fail = [&](const QString &reason) {
        m_ctx.line(LineLevel::Result, text(" Move Exception Error ", " Copy Exception Error ") + reason);
        return false;
    };
    // What is there before the first attempt; a retry goes on after the
    // bytes an earlier attempt appended, so none is appended twice.
    qint64 from = 0;
    const Result<qint64> now = m_client.size(finalPath);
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
    const Result<qint64> written = m_client.put(source, finalPath, true, from);
    if (!written.ok())
        return fail(written.error().message);
    const Result<qint64> stored = m_client.size(finalPath);
    if (!stored.ok())
        return fail(stored.error().message);
    if (!m_client.holdsWhole(source, bytes, stored.value() - *m_appendBase))
        return fail(
            QStringLiteral("the server holds %1 bytes, %2 expected").arg(stored.value()).arg(*m_appendBase + bytes));
    return true;
}

RemoteOutcome RemoteUploadDestination::Run::failed()
{
    m_ctx.markError();
    m_outcome.lowerRemote = true;
    m_ctx.line(LineLevel::Result, text(" Move Error ", " Copy Error ") + where());
    m_ctx.event(false, EventKind::RemoteDelivery, m_file, m_folder);
    m_ctx.command(m_s.InputExecuteAfterError, kStep12, m_file, m_s.InputCommandWait);
    return m_outcome;
}

RemoteOutcome RemoteUploadDestination::Run::run()
{
    m_login = uploadLogin(m_d.destination, m_owner.m_kind.sftp, m_s.FtpPutHidePassword);
    if (!m_owner.ensureConnected(m_ctx.rule, m_login, m_ctx.log())) {
        m_ctx.markError();
        m_outcome.lowerRemote = true;
        return m_outcome;
    }
    const Trace t = trace();
    if (!checkFtpConnected(t, m_client.files(), false)) {
        m_ctx.markError();
        m_outcome.lowerRemote = true;
        m_owner.disconnect(m_ctx.log());
        return m_outcome;
    }
    m_client.prepare(m_s, m_ctx.log());
    // A session kept from the file before already answered a change of
    // folder, and stands in the folder it entered: reading the current folder
    // proves nothing more then, and the change is needed only into another
    // folder. Uploads name their full path, so where the session stands
    // never decides where a file goes; a new session (a reconnect) knows no
    // folder and takes every step.
    if (!m_client.knownFolder())
        ftpRetrieveCurrentDir(t, m_client.files());
    m_target = m_file.outputNameSec;
    if (!remoteFolder()) {
        m_outcome.lowerRemote = true;
        return m_outcome;
    }
    if (m_client.knownFolder() != m_folder) {
        if (!ftpChangeDir(t, m_client.files(), m_folder)) {
            // The destination is passed over as before, but not in silence:
            // once per folder, until a change into it succeeds again.
            if (m_owner.m_missingFolders.insert(m_folder).second)
                m_ctx.line(LineLevel::Result,
                    m_tag + QStringLiteral(" Folder not found on the server, destination skipped: ")
                        + QStringLiteral("ftp://") + m_login.host + u':' + QString::number(m_login.port) + m_folder);
            m_outcome.lowerRemote = true;
            return m_outcome;
        }
        m_owner.m_missingFolders.erase(m_folder);
        ftpRetrieveCurrentDir(t, m_client.files());
    }
    const QString cryptoExt = compat::trim(m_s.CryptoExt);
    if (m_s.Crypto && m_s.CryptoEncDec == CryptoDirection::Encrypt && !cryptoExt.isEmpty())
        m_target += u'.' + cryptoExt;

    // A delivery of this input that a crash interrupted after its rename.
    if (const QString journal = publishJournal(); !journal.isEmpty()) {
        const SettledPublish earlier = settleEarlierPublish(
            journal, m_file.path(), publishPlace(), m_client.files(),
            [this](const QString &path) { return m_client.remove(path); },
            [this](const QString &line) { m_ctx.line(LineLevel::Result, m_tag + u' ' + line); });
        m_arrivedEarlier = earlier.state == EarlierPublish::Arrived;
        if (m_arrivedEarlier)
            m_target = earlier.target.mid(earlier.target.lastIndexOf(u'/') + 1);
    }
    bool done = false;
    switch (m_arrivedEarlier ? Conflict::Go : nameConflict()) {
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
        done = withRetries(m_ctx, text(" Move Error, retry ", " Copy Error, retry "),
            [&] { return m_s.FtpPutAppend ? appendAttempt(source, bytes) : attempt(source, bytes); });
        m_ctx.state.outputProgress = 0;
        if (done) {
            m_ctx.line(LineLevel::Result, text(" Moved ", " Copied ") + where());
            m_outcome.done = true;
            m_ctx.event(true, EventKind::RemoteDelivery, m_file, m_folder);
            m_ctx.command(m_s.InputExecuteAfterSuccess, kStep12, m_file, m_s.InputCommandWait);
            if (!m_client.verify(m_ctx, m_file, source, joinRemote(m_folder, m_target))) {
                m_ctx.markError();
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
        m_owner.disconnect(m_ctx.log());
    return m_outcome;
}

// ---- The destination object

RemoteUploadDestination::RemoteUploadDestination(Rule &rule, UploadKind kind, std::unique_ptr<UploadClient> client)
    : m_rule(rule)
    , m_kind(std::move(kind))
    , m_client(std::move(client))
    , m_stopLink(std::make_unique<WorkerSlot::StopLink>(
          rule.runtime().destinationSlot(), [client = m_client.get()] { client->cancel(); }))
{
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
    Run run(*this, *delivery.context, *delivery.file, delivery);
    return run.run();
}

void RemoteUploadDestination::createFolder(
    Rule &rule, const QString &destination, const QString &readDir, const QString &readSubDir, const CycleLog &log)
{
    const std::shared_ptr<const RuleSettings> settings = rule.settings().current();
    const RuleSettings &s = *settings;
    const FtpLocation login = uploadLogin(destination, m_kind.sftp, s.FtpPutHidePassword);
    rearmCancel();
    if (!ensureConnected(rule, login, log))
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
    if (m_client->connected())
        disconnect({});
}

void RemoteUploadDestination::release() { (void)m_client->disconnect(); }

} // namespace travesko::engine
