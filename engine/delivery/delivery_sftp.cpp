// The SFTP upload client of a rule's "[SFTP]" destinations: SftpClient with
// the rule's known-hosts file, behind the shared upload steps
// (delivery_remote.h).

#include "engine/delivery/delivery_remote.h"
#include "engine/remote/ftp_getter.h"
#include "engine/remote/remote_counters.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "platform/ssh/sftp_remote_files.h"
#include "platform/ssh/simple_sftp.h"

#include <mutex>
#include <optional>
#include <utility>

namespace travesko::engine {

namespace {

class SftpUploadClient final : public UploadClient {
public:
    explicit SftpUploadClient(Rule &rule)
        : m_rule(rule)
        , m_client(std::make_unique<ssh::SftpClient>(optionsFor(rule)))
        , m_files(std::make_unique<ssh::SftpRemoteFiles>(*m_client))
    {
    }

    // The host keys are trusted on first use and kept in the settings
    // folder's known-hosts file, which the SFTP getter shares.
    static ssh::SshOptions optionsFor(Rule &rule)
    {
        const auto s = rule.settings().current();
        ssh::SshOptions options;
        options.knownHostsFile = ruleKnownHostsFile(rule);
        if (s->FtpPutConnectTimeout > 0)
            options.connectTimeoutMs = s->FtpPutConnectTimeout;
        Rule *self = &rule;
        options.log
            = [self](const QString &line) { self->log().line(LineLevel::Result, QStringLiteral("[SFtpPut] ") + line); };
        return options;
    }

    remote::RemoteFiles &files() override { return *m_files; }
    bool connected() override { return m_client->Connected(); }
    bool sameAccount(const FtpLocation &login) const override
    {
        return login.host == m_login.host && login.port == m_login.port && login.user == m_login.user
            && login.password == m_login.password;
    }

    Status connect(const RuleSettings &s, const FtpLocation &login) override
    {
        if (s.FtpPutReadTimeout > 0)
            m_client->setTimeout(s.FtpPutReadTimeout);
        m_login = login;
        m_newSession = true;
        m_folder.reset();
        return m_client->Connect(login.host, quint16(login.port), login.user, login.password);
    }

    void prepare(const RuleSettings &s, const CycleLog &log) override
    {
        // The socket's buffers, once per session (PutRecvBuffer, PutSendBuffer).
        if (!m_newSession)
            return;
        m_newSession = false;
        applySftpBuffers(*m_client, s.FtpPutRecvBuffer, s.FtpPutSendBuffer,
            { QStringLiteral("[SFtpPut] SizeRecvBuffer "), QStringLiteral("[SFtpPut] SizeSendBuffer "),
                QStringLiteral("[SFtpPut] Socket BufferSize Exception Error ") },
            [&log](const QString &line) {
                if (log)
                    log(LineLevel::Step, line);
            });
    }

    RemoteFileCounter fileCounter(const RuleSettings &s) override
    {
        return sftpFileCounter(*m_client, s.FtpPutHidePassword);
    }

    QString disconnect() override
    {
        m_folder.reset();
        m_client->Disconnect();
        return {};
    }

    Result<qint64> put(const QString &source, const QString &remotePath, bool append, qint64 from) override
    {
        // File times kept, overwriting, no progress callback.
        m_putPath.reset();
        const Result<std::int64_t> written = m_client->putFile2(source, remotePath, true, true, append, from);
        if (!written.ok())
            return written.error();
        m_putPath = remotePath;
        return qint64(written.value());
    }

    // The size the upload just made learnt with its last flight, once, for
    // the name it stored; else one stat, and only when that fails is the
    // name looked for (a missing file is NotFound, which an append's first
    // attempt expects). Every request is a round trip, which costs more than
    // the bytes of a small file.
    Result<qint64> size(const QString &remotePath) override
    {
        const std::optional<QString> justPut = std::exchange(m_putPath, std::nullopt);
        const std::optional<ssh::SftpClient::StoredSize> &stored = m_client->storedSize();
        if (justPut == remotePath && stored && stored->name == remotePath)
            return qint64(stored->size);
        const Result<std::int64_t> size = m_client->getFileSize(remotePath);
        if (size.ok())
            return qint64(size.value());
        if (!m_client->fileExists(remotePath))
            return makeError(ErrorCode::NotFound, QStringLiteral("No such file: ") + remotePath);
        return size.error();
    }

    Status replace(const QString &from, const QString &to) override
    {
        m_putPath.reset();
        Status renamed = m_client->renameFile(from, to, false);
        if (renamed.ok() || !m_client->fileExists(to))
            return renamed;
        // Servers that keep to version 3 refuse a rename onto an existing
        // name whatever the flags say: the old file goes first.
        if (Status removed = m_client->deleteFile(to); !removed.ok())
            return removed;
        return m_client->renameFile(from, to, false);
    }

    Status remove(const QString &remotePath) override { return m_client->deleteFile(remotePath); }
    void expectPut(const QString &remotePath) override { m_client->setNextUpload(remotePath); }

    void cancel() override
    {
        const std::lock_guard lock(m_cancelLock);
        m_client->cancel();
    }

    // An SFTP session has no folder of its own on the server: the client
    // resolves paths itself. A folder this session found and entered needs
    // no new look (two round trips a file) until the session ends.
    std::optional<QString> knownFolder() const override
    {
        return m_folder && m_client->Connected() ? m_folder : std::nullopt;
    }
    void enteredFolder(const QString &folder) override { m_folder = folder; }
    bool pools(const RuleSettings &) const override { return true; }
    std::unique_ptr<UploadClient> another() override { return std::make_unique<SftpUploadClient>(m_rule); }
    // A cancelled SSH client refuses every later connect: it is made anew.
    void clearCancel() override
    {
        const std::lock_guard lock(m_cancelLock);
        if (!m_client->cancelled())
            return;
        m_files.reset();
        m_client = std::make_unique<ssh::SftpClient>(optionsFor(m_rule));
        m_files = std::make_unique<ssh::SftpRemoteFiles>(*m_client);
    }

private:
    Rule &m_rule;
    std::mutex m_cancelLock; // m_client's renewal against cancel()
    std::unique_ptr<ssh::SftpClient> m_client;
    std::unique_ptr<ssh::SftpRemoteFiles> m_files;
    FtpLocation m_login;
    bool m_newSession = false; // connected since the last prepare
    std::optional<QString> m_folder; // entered on this session
    std::optional<QString> m_putPath; // the name the last upload stored, until size() asks for it
};

} // namespace

std::unique_ptr<RemoteDestination> makeSftpDestination(Rule &rule)
{
    return std::make_unique<RemoteUploadDestination>(
        rule, UploadKind { QStringLiteral("[SFtpPut]"), true }, std::make_unique<SftpUploadClient>(rule));
}

} // namespace travesko::engine
