// The FTP upload client of a rule's "[FTP]" destinations: the rule's FTP
// upload module (TdmFtpPut, ftp_module.h) behind the shared upload steps
// (delivery_remote.h), with the server-side checksum after an upload.

#include "engine/delivery/delivery_remote.h"
#include "engine/remote/ftp_module.h"
#include "engine/remote/ftp_verify.h"
#include "engine/remote/remote_counters.h"
#include "engine/rule/rule.h"
#include "engine/scan/scan_cycle_context.h"

#include <QFile>

namespace travesko::engine {

namespace {

class FtpUploadClient final : public UploadClient {
public:
    FtpUploadClient(Rule &rule, std::unique_ptr<FtpModule> module)
        : m_rule(rule)
        , m_module(std::move(module))
    {
    }

    // Active mode: the server connects back to one listening port the rule
    // may have fixed (PutBoundPort); it keeps to one connection.
    bool pools(const RuleSettings &s) const override { return s.FtpPutPassive; }
    std::unique_ptr<UploadClient> another() override
    {
        std::unique_ptr<FtpModule> module = makeRuleFtpModule(m_rule, FtpSide::Put);
        if (!module)
            return nullptr;
        return std::make_unique<FtpUploadClient>(m_rule, std::move(module));
    }

    remote::RemoteFiles &files() override { return m_module->files(); }
    bool connected() override { return m_module->client().alive(); }
    bool sameAccount(const FtpLocation &login) const override
    {
        const ftp::FtpSettings &now = m_module->client().settings();
        return now.host == login.host && now.port == login.port && now.user == login.user
            && now.password == login.password;
    }

    Status connect(const RuleSettings &s, const FtpLocation &login) override
    {
        // The rule's settings as they are now, then the entry's account.
        initFtpModule(m_module.get(), s);
        ftp::FtpSettings settings = m_module->client().settings();
        settings.host = login.host;
        settings.port = quint16(login.port);
        settings.user = login.user;
        settings.password = login.password;
        m_module->client().setSettings(settings);
        m_sendType = s.FtpPutSendTransferType;
        m_ascii = s.FtpPutUseAscii;
        return m_module->client().connect();
    }

    void prepare(const RuleSettings &s, const CycleLog &log) override
    {
        m_sendType = s.FtpPutSendTransferType;
        m_ascii = s.FtpPutUseAscii;
        m_module->setMlsd(s.FtpPutMLSD);
        if (s.FtpPutCompressor && !m_module->client().compressionOn()) {
            const Status on = m_module->client().setCompression(true);
            if (!on.ok())
                log(LineLevel::Result, QStringLiteral("[FtpPut] Compressor Exception Error ") + on.error().message);
        }
        // The buffers (PutRecvBuffer, PutSendBuffer) go to each data
        // connection of the session (the module's settings); said once per session.
        const ftp::FtpClient &client = m_module->client();
        if (client.sessionNumber() != m_buffersSaid) {
            m_buffersSaid = client.sessionNumber();
            log(LineLevel::Step,
                QStringLiteral("[FtpPut] RecvBufferSize ") + QString::number(client.settings().receiveBufferBytes));
            log(LineLevel::Step,
                QStringLiteral("[FtpPut] SendBufferSize ") + QString::number(client.settings().sendBufferBytes));
        }
    }

    std::optional<QString> knownFolder() const override { return m_module->client().knownDir(); }

    QString disconnect() override
    {
        const Status closed = m_module->client().disconnect();
        return closed.ok() ? QString() : closed.error().message;
    }

    Result<qint64> put(const QString &source, const QString &remotePath, bool append, qint64 from) override
    {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return makeError(ErrorCode::Io, QStringLiteral("Cannot open ") + source, in.errorString());
        if (from > 0 && !in.seek(from))
            return makeError(ErrorCode::Io, QStringLiteral("Cannot read ") + source, in.errorString());
        ftp::FtpClient &client = m_module->client();
        if (m_sendType) {
            // Sent before every attempt, and only a 200 will do.
            const ftp::TransferType type = m_ascii ? ftp::TransferType::Ascii : ftp::TransferType::Binary;
            const Result<net::Reply> reply = client.quote(m_ascii ? "TYPE A" : "TYPE I");
            if (!reply.ok())
                return reply.error();
            if (reply.value().code != 200)
                return makeError(
                    ErrorCode::Protocol, QStringLiteral("TYPE refused: ") + QString::fromUtf8(reply.value().joined()));
            const Status set = client.setTransferType(type);
            if (!set.ok())
                return set.error();
        }
        m_module->setProgressMax(in.size());
        const Status stored = append ? client.append(remotePath, in) : client.store(remotePath, in, 0);
        if (!stored.ok())
            return stored.error();
        return in.size() - from;
    }

    RemoteFileCounter fileCounter(const RuleSettings &s) override
    {
        return ftpFileCounter(*m_module, s.FtpPutMLSD, s.FtpPutHidePassword);
    }

    Result<qint64> size(const QString &remotePath) override
    {
        // RFC 3659 section 4: the size of a file depends on the type, and
        // servers may refuse SIZE under TYPE A; the bytes stored are counted
        // in binary, then the session's type is set back for the next upload.
        ftp::FtpClient &client = m_module->client();
        const ftp::TransferType type = client.settings().transferType;
        if (type == ftp::TransferType::Binary)
            return client.size(remotePath);
        if (const Status binary = client.setTransferType(ftp::TransferType::Binary); !binary.ok())
            return binary.error();
        Result<qint64> bytes = client.size(remotePath);
        const Status back = client.setTransferType(type);
        if (bytes.ok() && !back.ok())
            return back.error();
        return bytes;
    }

    // Under TYPE A the server stores text with its own line ends: CR LF for
    // each line end (the file plus one byte per bare LF) or a bare LF (the
    // file less one byte per CR LF); the file as sent counts too.
    bool holdsWhole(const QString &source, qint64 sent, qint64 stored) override
    {
        if (stored == sent)
            return true;
        if (!m_ascii)
            return false;
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        qint64 crLf = 0;
        qint64 bareLf = 0;
        bool afterCr = false;
        QByteArray block(qsizetype(64) * 1024, Qt::Uninitialized);
        for (qint64 n; (n = in.read(block.data(), block.size())) > 0;)
            for (qint64 i = 0; i < n; ++i) {
                const char c = block[i];
                if (c == '\n')
                    ++(afterCr ? crLf : bareLf);
                afterCr = c == '\r';
            }
        return stored == sent - crLf || stored == sent + bareLf;
    }
    // The next upload's passive port is asked for with the rename (ftp_client.h).
    Status replace(const QString &from, const QString &to) override
    {
        return m_module->client().rename(from, to, true);
    }
    Status remove(const QString &remotePath) override { return m_module->client().deleteFile(remotePath); }

    bool verify(
        const CycleContext &ctx, const CycleFile &file, const QString &source, const QString &remotePath) override
    {
        FtpVerifyRequest request;
        request.stepInfo = QStringLiteral(" Step 12: ");
        request.enabled = ctx.s.VerifyFile;
        request.upload = true;
        // The bytes uploaded: the input, or the encryption's work file.
        request.inputFile = ctx.s.Crypto ? source : file.path();
        request.outputFile = remotePath;
        request.file = file;
        request.writeDir = remotePath.left(remotePath.lastIndexOf(u'/'));
        return ftpVerifyFile(ctx, *m_module, request);
    }

    void cancel() override { m_module->client().cancel(); }
    void clearCancel() override { m_module->client().clearCancel(); }

private:
    Rule &m_rule;
    std::unique_ptr<FtpModule> m_module;
    bool m_sendType = false;
    bool m_ascii = false;
    quint64 m_buffersSaid = 0; // the session whose buffer sizes were logged
};

} // namespace

std::unique_ptr<RemoteDestination> makeFtpDestination(Rule &rule)
{
    std::unique_ptr<FtpModule> module = makeRuleFtpModule(rule, FtpSide::Put);
    if (!module)
        return nullptr;
    return std::make_unique<RemoteUploadDestination>(rule, UploadKind { QStringLiteral("[FtpPut]"), false },
        std::make_unique<FtpUploadClient>(rule, std::move(module)));
}

} // namespace travesko::engine
