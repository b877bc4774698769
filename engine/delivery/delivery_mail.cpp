// The "[SMTP]" destination: each file goes out as the attachment of one mail
// through SendSMTPMsg, to the entry's own server.
//
// A mail whose attachment was dropped (too large for the entry's limit,
// unreadable) has not delivered the file: the destination fails, and a move
// keeps its input. The entry reaches the mail's placeholders without its
// password (%OD), and is never logged: the lines name its host only.

#include "common/checksums/file_crypto.h"
#include "common/mail/mail_addresses.h"
#include "common/mail/send_smtp_msg.h"
#include "common/paths/file_helpers.h"
#include "common/transfer/source_folder.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/delivery_remote.h"
#include "engine/delivery/delivery_retries.h"
#include "engine/remote/ftp_module.h"
#include "engine/rule/rule.h"
#include "engine/scan/scan_cycle_context.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/path_bytes.h"
#include "platform/net/known_certificates.h"

#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace travesko::engine {

namespace {

const QString kStep12 = QStringLiteral(" Step 12: ");

// The encrypted or decrypted copy that is attached in place of the file:
// named like the file (with the rule's extension when encrypting) in the
// rule's private folder <CryptoTempDir><rule number>/, and removed afterwards.
class MailWorkFile {
public:
    // Removes the work file only when make() got as far as creating it, since m_path is set right
    // after the create; the file is then removed even if the encryption into it failed.
    ~MailWorkFile()
    {
        if (!m_path.isEmpty())
            ::unlink(compat::pathToBytes(m_path).constData());
    }

    bool make(const CycleContext &ctx, const CycleFile &file, const QString &readPath)
    {
        const RuleSettings &s = ctx.s;
        const bool encrypt = s.CryptoEncDec == CryptoDirection::Encrypt;
        // For example, a CryptoTempDir of "/work/" and rule number 7 give "/work/7/" here, and
        // `bare` becomes "/work/7" for ensurePrivateFolder.
        const QString folder = ctx.names.CryptoTempDir + QString::number(s.RegExFileId) + u'/';
        QString bare = folder;
        bare.chop(1);
        // An empty CryptoTempDir is refused before any folder is made, so the work file is never
        // placed by the rule number alone.
        if (ctx.names.CryptoTempDir.isEmpty() || !ensurePrivateFolder(bare).ok()) {
            ctx.line(LineLevel::Result, QStringLiteral("[Smtp] Error creating ") + folder);
            return false;
        }
        const QString ext = compat::trim(s.CryptoExt);
        const QString path = folder + file.name + (encrypt && !ext.isEmpty() ? u'.' + ext : QString());
        const QByteArray name = compat::pathToBytes(path);
        Status done = Status::success();
        // A leftover of the same name is removed first, so that the exclusive create below can
        // succeed; only a name that is already absent (ENOENT) counts as removed.
        if (::unlink(name.constData()) != 0 && errno != ENOENT)
            done = makeError(ErrorCode::Io, QStringLiteral("Work file not removed. File: ") + path);
        if (done.ok()) {
            // O_EXCL with O_NOFOLLOW creates a new file owned by this run and never writes through
            // a link at that name. The descriptor is closed at once because the cipher functions
            // write by path.
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                done = makeError(ErrorCode::Io, QStringLiteral("Work file not created. File: ") + path);
            else {
                ::close(fd);
                m_path = path;
                // encipherFile and decipherFile take the same hash, cipher and passphrase settings
                // and differ only in direction. Their Status is reported below under "[Smtp]
                // Encryption" or "[Smtp] Decryption".
                done = encrypt ? encipherFile(readPath, path, s.CryptoHashAlg, s.CryptoCipherAlg, s.CryptoPassphrase)
                               : decipherFile(readPath, path, s.CryptoHashAlg, s.CryptoCipherAlg, s.CryptoPassphrase);
            }
        }
        const QString what = encrypt ? QStringLiteral("[Smtp] Encryption") : QStringLiteral("[Smtp] Decryption");
        if (done.ok()) {
            ctx.line(LineLevel::Result, what + QStringLiteral(" Successful on ") + file.path());
            return true;
        }
        ctx.line(LineLevel::Result,
            what + QStringLiteral(" Error on ") + file.path() + QStringLiteral(", ") + done.error().message);
        return false;
    }

    const QString &path() const { return m_path; }

private:
    QString m_path;
};

// Sends each file as one mail over the SMTP entry it is given, checking server certificates
// against the rule's known-certificates file held in m_known.
class MailDestination final : public RemoteDestination {
public:
    explicit MailDestination(Rule &rule)
        : m_known(ruleKnownCertificatesFile(rule))
    {
    }

    // A call without a scan context or file lowers only the mail flag. A failed work file lowers
    // the local flag and then takes the same failure path as a failed send, which also lowers the
    // mail flag.
    RemoteOutcome deliver(Rule &, const RemoteDelivery &d, const CycleLog &log) override
    {
        RemoteOutcome outcome;
        if (!d.context || !d.file) {
            log(LineLevel::Result, QStringLiteral("[Smtp] Send Error, no scan to deliver for"));
            outcome.lowerMail = true;
            return outcome;
        }
        const CycleContext &ctx = *d.context;
        const CycleFile &file = *d.file;
        const RuleSettings &s = ctx.s;
        const SmtpLocation entry = parseSMTPLocation(d.destination);
        // The result lines name only the file, the entry's host and the file size, so the entry's
        // user and password never reach the log.
        const QString where = file.path() + QStringLiteral(" to ") + entry.host + u';' + QString::number(file.size);

        // The attachment is named after the file it reads.
        QString attachment = file.path();
        MailWorkFile work;
        bool sent = false;
        // The work file reads the input through the handle the scan holds, when there is one,
        // rather than through its name.
        if (s.Crypto && !work.make(ctx, file, heldReadPath(file.input.get(), file.path()))) {
            outcome.lowerLocal = true;
        } else {
            if (s.Crypto)
                attachment = work.path();
            SmtpMessageArgs args;
            args.tracePrefix = s.DisplayName + kStep12;
            args.debug = s.VidaDi2Debug;
            args.options = ctx.env.placeholders.EventParam;
            args.maxAttachmentKb = entry.maxAttachmentKb;
            args.attach = entry.attach;
            args.attachmentPath = attachment;
            args.fileDateTime = file.dateTime;
            args.fileSize = file.size;
            args.writeDir = d.destination; // redacted by the expansion
            args.readSubDir = file.readSubDir;
            args.readDir = file.readDir;
            args.fileName = file.name;
            args.subject = entry.subject;
            args.body = entry.body;
            args.addressSetup = setMailAddresses(entry.from, entry.to, entry.cc, entry.bcc);
            args.own = SmtpServerSettings { entry.host, entry.port, entry.user, entry.password, entry.allowPlainLogin };
            args.security.knownCertificates = &m_known;
            args.security.log
                = [&ctx](const QString &line) { ctx.line(LineLevel::Result, QStringLiteral("[Smtp] ") + line); };
            args.env = ctx.placeholderEnv();
            // An encrypted or decrypted attachment is not as long as the input, so the mail
            // reports the work file's size.
            if (s.Crypto)
                args.fileSize = QFileInfo(work.path()).size();
            bool dropped = false;
            // The retries repeat only unsent mails. A mail sent without its attachment ends the
            // retries, because another attempt would send the same mail again.
            const bool mailed = withRetries(ctx,
                d.function == RuleFunction::Move ? QStringLiteral("[Smtp] Move Error, retry ")
                                                 : QStringLiteral("[Smtp] Copy Error, retry "),
                [&] {
                    ctx.line(LineLevel::Thread, QStringLiteral("[Smtp] Send ") + file.path());
                    const SmtpSendOutcome result = sendSMTPMessage(args);
                    // The flag is kept from the last attempt only, and only when that attempt sent
                    // the mail.
                    dropped = result.sent && result.attachmentDropped;
                    return result.sent;
                });
            // The mail went without the file (too large, unreadable): the file
            // was not delivered, and a retry would send the same mail again.
            sent = mailed && !dropped;
            if (dropped)
                ctx.line(LineLevel::Result,
                    QStringLiteral("[Smtp] Send Error ") + where + QStringLiteral(", the file could not be attached"));
        }
        // On success the mail lowers no flag and runs the after-success command. On any failure
        // below, the error mark, the failure event and the after-error command all follow in that
        // order.
        if (sent) {
            ctx.line(LineLevel::Result, QStringLiteral("[Smtp] Send Success ") + where);
            outcome.done = true;
            ctx.event(true, EventKind::MailDelivery, file, d.destination);
            ctx.command(s.InputExecuteAfterSuccess, kStep12, file, s.InputCommandWait);
            return outcome;
        }
        ctx.markError();
        outcome.lowerMail = true;
        ctx.line(LineLevel::Result, QStringLiteral("[Smtp] Send Error ") + where);
        ctx.event(false, EventKind::MailDelivery, file, d.destination);
        ctx.command(s.InputExecuteAfterError, kStep12, file, s.InputCommandWait);
        return outcome;
    }

    // A mail destination has no folders, so nothing is made here for an empty input sub-folder.
    void createFolder(Rule &, const QString &, const QString &, const QString &, const CycleLog &) override { }

private:
    // Built once per destination from the rule's file and passed by address to every send, so it
    // must outlive each sendSMTPMessage call.
    net::KnownCertificates m_known;
};

} // namespace

// Each call makes a new destination, and its known certificates are read from the rule when the
// destination is constructed.
std::unique_ptr<RemoteDestination> makeMailDestination(Rule &rule) { return std::make_unique<MailDestination>(rule); }

} // namespace travesko::engine
