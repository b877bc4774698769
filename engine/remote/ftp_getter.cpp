#include "engine/remote/ftp_getter.h"

#include "common/paths/remote_helpers.h"
#include "engine/remote/ftp_module.h"
#include "engine/remote/ftp_verify.h"
#include "engine/remote/remote_getter.h"
#include "engine/reporting/log_safe_text.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/scan/rule_runtime.h"
#include "platform/ssh/sftp_remote_files.h"
#include "platform/ssh/simple_sftp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <sys/xattr.h>

namespace travesko::engine {

namespace {

QString errorText(const Error &error)
{
    return error.detail.isEmpty() ? error.message : error.message + QStringLiteral(" (") + error.detail + u')';
}

// Step labels of both adapters: " [FtpGet] Step 0: ".
QString label(const RemoteGetTexts &texts, int step)
{
    return QStringLiteral(" ") + texts.tag + QStringLiteral("Step ") + QString::number(step) + QStringLiteral(": ");
}

// The listing lines or names the client passed over (unsafe names, unknown
// formats): each a level-1 line, never a file.
void reportSkipped(const CycleContext &ctx, const RemoteGetTexts &texts, const QStringList &skipped)
{
    for (const QString &line : skipped)
        ctx.line(LineLevel::Result, texts.tag + QStringLiteral("Listing entry passed over: ") + sanitizeLogText(line));
}

// The origin of a partial download, kept on the ".tmp" file itself (a user
// attribute), so that it goes with the file and with nothing else.
constexpr const char *kOriginAttribute = "user.travesko.origin";

QByteArray readDownloadOrigin(const QString &path)
{
    char value[256];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), kOriginAttribute, value, sizeof value);
    return n > 0 ? QByteArray(value, n) : QByteArray();
}

void writeDownloadOrigin(const QString &path, const QByteArray &origin)
{
    (void)::setxattr(
        QFile::encodeName(path).constData(), kOriginAttribute, origin.constData(), std::size_t(origin.size()), 0);
}

void clearDownloadOrigin(const QString &path)
{
    (void)::removexattr(QFile::encodeName(path).constData(), kOriginAttribute);
}

// ---- FTP

class FtpGetAdapter final : public RemoteGetAdapter {
public:
    explicit FtpGetAdapter(Rule &rule)
        : m_rule(rule)
    {
        m_texts.tag = QStringLiteral("[FtpGet] ");
        m_texts.connecting = QStringLiteral("Connecting Ftp Server..");
        m_texts.adjusting = QStringLiteral("Adjusting FtpGet Tempory Dir to: ");
        m_texts.directory = QStringLiteral("ditDirectory ");
        m_texts.link = QStringLiteral("ditSymbolicLink ");
        m_texts.getException = QStringLiteral("[FtpGet] Get Exception Error: ");
    }

    const RemoteGetTexts &texts() const override { return m_texts; }
    QString remotePrefix() const override { return m_prefix; }
    LocationKind moveFileKind() const override { return LocationKind::Ftp; }

    void connect(const CycleContext &ctx, const FtpLocation &account) override
    {
        if (!setUp(ctx, account))
            return;
        ctx.line(LineLevel::Step, label(m_texts, 0) + m_texts.connecting);
        if (Status connected = m_module->client().connect(); !connected)
            ctx.line(LineLevel::Result, QStringLiteral("Connect Exception Error ") + errorText(connected.error()));
    }

    // Active mode keeps to one connection: each session's data connection
    // would be a connection the server opens to us, and with several at once
    // a server's active transfers were seen to stall (pyftpdlib).
    std::unique_ptr<RemoteGetAdapter> another(const RuleSettings &s) const override
    {
        return s.FtpGetPassive ? std::make_unique<FtpGetAdapter>(m_rule) : nullptr;
    }

    Status connectQuietly(const CycleContext &ctx, const FtpLocation &account) override
    {
        if (setUp(ctx, account))
            if (Status connected = m_module->client().connect(); !connected)
                return connected;
        m_module->setMlsd(ctx.s.FtpGetMLSD);
        ftp::FtpClient &client = m_module->client();
        if (ctx.s.FtpGetCompressor && !client.compressionOn())
            if (Status on = client.setCompression(true); !on)
                return on;
        return Status::success();
    }

    bool enterFolder(const CycleContext &ctx, const QString &dir) override
    {
        const quint64 session = m_module->client().sessionNumber();
        if (session == m_folderSession && dir == m_folder)
            return true;
        if (!ftpChangeDir(ctx.trace(label(m_texts, 2)), m_module->files(), dir))
            return false;
        m_folderSession = session;
        m_folder = dir;
        return true;
    }
    bool relativeNames() const override { return true; }

    // The module and the account; true when a session must be opened.
    bool setUp(const CycleContext &ctx, const FtpLocation &account)
    {
        // The module of the source side, set up again when the settings changed.
        if (!m_module) {
            std::unique_ptr<FtpModule> made = makeRuleFtpModule(m_rule, FtpSide::Get);
            const std::lock_guard lock(m_cancelLock);
            m_module = std::move(made);
            if (m_cancelled)
                m_module->client().cancel();
            m_applied = ctx.settings;
        } else if (m_applied != ctx.settings) {
            initFtpModule(m_module.get(), ctx.s);
            m_applied = ctx.settings;
        }
        ftp::FtpClient &client = m_module->client();
        ftp::FtpSettings settings = client.settings();
        const quint16 port = static_cast<quint16>(account.port > 0 && account.port < 65536 ? account.port : 21);
        // alive(): a session the server ended since the last scan (a time-out,
        // a restart) counts as closed, and a new one is opened.
        if (client.alive()
            && (settings.host != account.host || settings.port != port || settings.user != account.user
                || settings.password != account.password))
            static_cast<void>(client.disconnect()); // another account: a new session
        settings.host = account.host;
        settings.port = port;
        settings.user = account.user;
        settings.password = account.password;
        client.setSettings(std::move(settings));
        m_prefix = QStringLiteral("ftp://") + account.host + u':' + QString::number(port);
        m_texts.renameAnnounce = QStringLiteral("[FtpGet] Rename ") + m_prefix;
        return !client.alive();
    }

    remote::RemoteFiles &files() override { return m_module->files(); }

    void prepare(const CycleContext &ctx) override
    {
        m_module->setMlsd(ctx.s.FtpGetMLSD);
        ftp::FtpClient &client = m_module->client();
        if (ctx.s.FtpGetCompressor && !client.compressionOn())
            if (Status on = client.setCompression(true); !on)
                ctx.line(LineLevel::Result, QStringLiteral("Compressor Exception Error ") + errorText(on.error()));
        // The buffers (RecvBuffer, SendBuffer) go to each data connection of
        // the session (the module's settings); said once per session.
        if (client.sessionNumber() != m_buffersSaid) {
            m_buffersSaid = client.sessionNumber();
            ctx.line(LineLevel::Step,
                QStringLiteral("[FtpGet] RecvBufferSize ") + QString::number(client.settings().receiveBufferBytes));
        }
    }

    Result<QList<remote::RemoteEntry>> list(const QString &dir) override
    {
        Result<QList<remote::RemoteEntry>> entries = m_module->files().listDir(dir);
        m_skipped = m_module->files().skippedLines();
        return entries;
    }

    bool stillConnected(const CycleContext &ctx, const QString &dir) override
    {
        reportSkipped(ctx, m_texts, std::exchange(m_skipped, {}));
        // The session number, not a look at the connection before the check:
        // the server's close can arrive between two looks, and a check that
        // logged in again after a first look that saw the session open would
        // leave the next names read in the login folder.
        const quint64 before = m_module->client().sessionNumber();
        if (!checkFtpConnected(ctx.trace(label(m_texts, 2)), m_module->files(), true))
            return false;
        if (m_module->client().sessionNumber() == before)
            return true;
        // A new session starts in the login folder: back into the folder in
        // hand before its next entry, or the scan ends.
        prepare(ctx);
        return ftpChangeDir(ctx.trace(label(m_texts, 2)), m_module->files(), dir);
    }

    Status download(const CycleContext &ctx, const QString &, const QString &name, qint64 size,
        const QDateTime &modified, const QString &localTmp) override
    {
        const RuleSettings &s = ctx.s;
        ftp::FtpClient &client = m_module->client();
        m_module->setProgressMax(size);
        if (s.FtpGetSendTransferType) {
            Result<net::Reply> typed = client.quote(s.FtpGetUseAscii ? "TYPE A" : "TYPE I");
            if (!typed)
                return typed.error();
            if (typed.value().code != 200)
                return makeError(ErrorCode::Protocol,
                    QStringLiteral("TYPE refused: ") + QString::fromLatin1(typed.value().lastText()));
        }
        QFile out(localTmp);
        qint64 offset = 0;
        const qint64 partial = QFileInfo(localTmp).size();
        // The remote file the download began with, recorded on the leftover:
        // only a leftover of that very file continues. A file replaced by
        // another of the same size would otherwise be spliced from both.
        const QByteArray origin = s.FtpGetResume ? remoteOrigin(name, size, modified) : QByteArray();
        // A leftover shorter than the remote file continues; one as long or
        // longer is no part of this file and starts over.
        const bool resume = !origin.isEmpty() && client.hasFeature("REST") && QFileInfo::exists(localTmp) && size > 0
            && partial > 0 && partial < size && readDownloadOrigin(localTmp) == origin;
        if (resume) {
            if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
                return makeError(ErrorCode::Io, QStringLiteral("Cannot open ") + localTmp, out.errorString());
            offset = partial;
        } else if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return makeError(ErrorCode::Io, QStringLiteral("Cannot open ") + localTmp, out.errorString());
        } else if (!origin.isEmpty()) {
            // Without the record (a file system without user attributes)
            // the leftover is never continued: it only starts over.
            writeDownloadOrigin(localTmp, origin);
        }
        Status got = client.retrieve(name, out, offset);
        out.close();
        if (!got && (m_module->abortSent() || got.error().code == ErrorCode::Cancelled))
            return makeError(ErrorCode::Cancelled, kAbortFtpConnection);
        if (got && out.error() != QFileDevice::NoError)
            return makeError(ErrorCode::Io, QStringLiteral("Cannot write ") + localTmp, out.errorString());
        if (got)
            clearDownloadOrigin(localTmp); // the whole file goes on without our record
        return got;
    }

    // "size;modified" of the remote file, from MLSD's modify fact or MDTM
    // (second precision, UTC); empty when the server tells neither, and then
    // nothing is resumed. A LIST date (minutes, or only the day) is too coarse.
    QByteArray remoteOrigin(const QString &name, qint64 size, const QDateTime &listed)
    {
        if (size <= 0)
            return {};
        QDateTime modified;
        if (m_module->mlsd() && listed.isValid())
            modified = listed;
        else if (m_module->client().hasFeature("MDTM"))
            if (Result<QDateTime> asked = m_module->client().modificationTime(name); asked)
                modified = asked.value();
        if (!modified.isValid())
            return {};
        return QByteArray::number(size) + ';' + modified.toUTC().toString(Qt::ISODate).toLatin1();
    }

    bool sizeMustMatch() const override
    {
        return m_module->client().settings().transferType == ftp::TransferType::Binary;
    }

    bool verify(const CycleContext &ctx, const QString &remotePath, const QString &finalPath, const QString &localTmp,
        const CycleFile &file, const QString &tempDir) override
    {
        FtpVerifyRequest request;
        request.stepInfo = label(m_texts, 7);
        request.enabled = ctx.s.VerifyFile;
        request.upload = false;
        request.inputFile = remotePath;
        request.outputFile = finalPath;
        request.localFile = localTmp;
        request.file = file;
        request.writeDir = tempDir;
        return ftpVerifyFile(ctx, *m_module, request);
    }

    Status remove(const QString &path) override { return m_module->client().deleteFile(path); }
    Status rename(const QString &from, const QString &to, bool) override { return m_module->client().rename(from, to); }

    void disconnect(const CycleContext &ctx) override
    {
        ctx.line(LineLevel::Step, label(m_texts, 99) + QStringLiteral("Disconnect"));
        QString text;
        bool success = false;
        ftpDisconnect(ctx.trace(label(m_texts, 99)), m_module->files(), text, success);
        if (!text.isEmpty())
            ctx.line(LineLevel::Result, text);
    }

    void release() override
    {
        const std::lock_guard lock(m_cancelLock);
        m_module.reset();
    }

    void cancel() override
    {
        const std::lock_guard lock(m_cancelLock);
        m_cancelled = true;
        if (m_module)
            m_module->client().cancel();
    }

    void clearCancel() override
    {
        const std::lock_guard lock(m_cancelLock);
        m_cancelled = false;
        if (m_module)
            m_module->client().clearCancel();
    }
    std::optional<Status> closeSession() override
    {
        if (!m_module || !m_module->client().connected())
            return std::nullopt;
        return m_module->client().disconnect();
    }

private:
    Rule &m_rule;
    RemoteGetTexts m_texts;
    std::mutex m_cancelLock; // m_module's creation and end against cancel()
    bool m_cancelled = false;
    std::unique_ptr<FtpModule> m_module;
    std::shared_ptr<const RuleSettings> m_applied;
    QString m_prefix;
    QStringList m_skipped;
    quint64 m_buffersSaid = 0; // the session whose buffer sizes were logged
    quint64 m_folderSession = 0; // the session and folder enterFolder left it in
    QString m_folder;
};

// ---- SFTP

class SFtpGetAdapter final : public RemoteGetAdapter {
public:
    explicit SFtpGetAdapter(Rule &rule)
        : m_rule(rule)
    {
        m_texts.tag = QStringLiteral("[SFtpGet] ");
        m_texts.connecting = QStringLiteral("Connecting SFtp Server..");
        m_texts.adjusting = QStringLiteral("Adjusting SFtpGet Tempory Dir to: ");
        m_texts.directory = QStringLiteral("SSH_FILEXFER_TYPE_DIRECTORY ");
        m_texts.link = QStringLiteral("SSH_FILEXFER_TYPE_SYMLINK ");
        m_texts.getException = QStringLiteral("[SFtpGet] Get Exception Error ");
        m_texts.renameAnnounce = QStringLiteral("[SFtpGet] Rename ftp://");
    }

    const RemoteGetTexts &texts() const override { return m_texts; }
    QString remotePrefix() const override { return {}; }
    LocationKind moveFileKind() const override { return LocationKind::SFtp; }

    void connect(const CycleContext &ctx, const FtpLocation &account) override
    {
        makeClient();
        if (m_client->Connected())
            return;
        ctx.line(LineLevel::Step, label(m_texts, 0) + m_texts.connecting);
        if (Status connected = open(account); !connected)
            ctx.line(LineLevel::Result, QStringLiteral("Connect Exception Error ") + errorText(connected.error()));
        m_newSession = true;
    }

    std::unique_ptr<RemoteGetAdapter> another(const RuleSettings &) const override
    {
        return std::make_unique<SFtpGetAdapter>(m_rule);
    }

    Status connectQuietly(const CycleContext &ctx, const FtpLocation &account) override
    {
        makeClient();
        if (m_client->Connected())
            return Status::success();
        if (Status connected = open(account); !connected)
            return connected;
        static_cast<void>(m_client->setSocketBuffers(ctx.s.FtpGetRecvBuffer, ctx.s.FtpGetSendBuffer));
        return Status::success();
    }
    bool enterFolder(const CycleContext &, const QString &) override { return true; }
    bool relativeNames() const override { return false; }

    Status open(const FtpLocation &account)
    {
        const quint16 port = static_cast<quint16>(account.port > 0 && account.port < 65536 ? account.port : 22);
        return m_client->Connect(account.host, port, account.user, account.password);
    }

    void makeClient()
    {
        if (!m_client) {
            ssh::SshOptions options;
            options.knownHostsFile = ruleKnownHostsFile(m_rule);
            Rule &rule = m_rule;
            options.log = [&rule](const QString &line) { rule.log().line(LineLevel::Result, line); };
            auto client = std::make_unique<ssh::SftpClient>(options);
            const std::lock_guard lock(m_cancelLock);
            m_client = std::move(client);
            m_files = std::make_unique<ssh::SftpRemoteFiles>(*m_client);
            if (m_cancelled)
                m_client->cancel();
        }
    }

    remote::RemoteFiles &files() override { return *m_files; }
    void prepare(const CycleContext &ctx) override
    {
        // The socket's buffers, once per session (RecvBuffer, SendBuffer).
        if (!m_newSession)
            return;
        m_newSession = false;
        applySftpBuffers(*m_client, ctx.s.FtpGetRecvBuffer, ctx.s.FtpGetSendBuffer,
            { QStringLiteral("[SFtpGet] RecvBufferSize "), {},
                QStringLiteral("[SFtpGet] Socket BufferSize Exception Error ") },
            [&ctx](const QString &line) { ctx.line(LineLevel::Step, line); });
    }

    Result<QList<remote::RemoteEntry>> list(const QString &dir) override
    {
        // SFTP has no patterns: the folder is listed, the prefix applied to the names.
        Result<QList<remote::RemoteEntry>> entries = m_files->listDir(dir.isEmpty() ? QStringLiteral("/") : dir);
        m_skipped = m_files->skippedNames();
        return entries;
    }

    bool stillConnected(const CycleContext &ctx, const QString &) override
    {
        reportSkipped(ctx, m_texts, std::exchange(m_skipped, {}));
        return m_client->Connected();
    }

    Status download(const CycleContext &ctx, const QString &dir, const QString &name, qint64 size, const QDateTime &,
        const QString &localTmp) override
    {
        Rule &rule = ctx.rule;
        const ssh::SftpProgressCallback progress = [&rule](void *, std::int64_t current, std::int64_t total) {
            rule.runtime().state().inputProgress = total > 0 ? current * 100 / total : 0;
            return !rule.runtime().sourceStopAsked();
        };
        // The listing's size lets the first READs go out with the FSTAT.
        Result<std::int64_t> got = m_client->getListedFile(dir, name, localTmp, size, true, progress);
        rule.runtime().state().inputProgress = 0;
        if (!got)
            return got.error();
        return Status::success();
    }

    bool sizeMustMatch() const override { return true; }
    bool verify(const CycleContext &, const QString &, const QString &, const QString &, const CycleFile &,
        const QString &) override
    {
        return true;
    }
    Status remove(const QString &path) override { return m_client->deleteFile(path); }
    std::vector<Status> removeAll(const QStringList &paths) override { return m_client->deleteFiles(paths); }
    Status rename(const QString &from, const QString &to, bool failIfExists) override
    {
        return m_client->renameFile(from, to, failIfExists);
    }

    void disconnect(const CycleContext &ctx) override
    {
        ctx.line(LineLevel::Step, label(m_texts, 99) + QStringLiteral("Disconnect"));
        QString text;
        bool success = false;
        sftpDisconnect(ctx.trace(label(m_texts, 99)), *m_files, text, success);
        if (!text.isEmpty())
            ctx.line(LineLevel::Result, text);
    }

    void release() override
    {
        const std::lock_guard lock(m_cancelLock);
        m_files.reset();
        m_client.reset();
    }
    std::optional<Status> closeSession() override
    {
        if (!m_client || !m_client->Connected())
            return std::nullopt;
        m_client->Disconnect();
        return Status::success();
    }

    void cancel() override
    {
        const std::lock_guard lock(m_cancelLock);
        m_cancelled = true;
        if (m_client)
            m_client->cancel();
    }

    // A cancelled SSH client refuses every later connect: it is made anew.
    void clearCancel() override
    {
        const std::lock_guard lock(m_cancelLock);
        m_cancelled = false;
        if (m_client && m_client->cancelled()) {
            m_files.reset();
            m_client.reset();
        }
    }

private:
    Rule &m_rule;
    RemoteGetTexts m_texts;
    std::mutex m_cancelLock; // m_client's creation and end against cancel()
    bool m_cancelled = false;
    std::unique_ptr<ssh::SftpClient> m_client;
    std::unique_ptr<ssh::SftpRemoteFiles> m_files;
    QStringList m_skipped;
    bool m_newSession = false; // connected since the last step 3
};

} // namespace

void applySftpBuffers(ssh::SftpClient &client, int receiveBytes, int sendBytes, const SftpBufferTexts &texts,
    const std::function<void(const QString &)> &log)
{
    const Result<SocketBuffers> grown = client.setSocketBuffers(receiveBytes, sendBytes);
    if (!grown) {
        log(texts.error + errorText(grown.error()));
        return;
    }
    log(texts.receive + QString::number(receiveBytes));
    if (!texts.send.isEmpty())
        log(texts.send + QString::number(sendBytes));
}

QString ruleKnownHostsFile(const Rule &rule)
{
    const auto &globals = rule.environment().globals;
    if (!globals || globals->SettingsDir.isEmpty())
        return {};
    return QDir(globals->SettingsDir).filePath(kKnownHostsFileName);
}

std::unique_ptr<RemoteSource> makeFtpGetter(Rule &rule)
{
    return std::make_unique<RemoteGetter>(std::make_unique<FtpGetAdapter>(rule));
}

std::unique_ptr<RemoteSource> makeSFtpGetter(Rule &rule)
{
    return std::make_unique<RemoteGetter>(std::make_unique<SFtpGetAdapter>(rule));
}

} // namespace travesko::engine
