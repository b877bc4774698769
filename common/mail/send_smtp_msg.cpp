#include "common/mail/send_smtp_msg.h"

#include "common/logs/debug_trace.h"
#include "common/mail/mail_addresses.h"
#include "common/paths/locations.h"
#include "common/paths/paths.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/limits.h"
#include "platform/mail/mail_message.h"
#include "platform/mail/smtp_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace travesko {

namespace {

// The placeholder at `candidate`'s start: the code, or the code and its
// parameter up to the next ":" from the fifth character on (inclusive).
QString placeholderAt(const QString &candidate)
{
    if (candidate.size() < 4 || candidate[3] != QLatin1Char(':'))
        return candidate.left(3);
    const qsizetype close = candidate.indexOf(QLatin1Char(':'), 4);
    return candidate.left(close < 0 ? 4 : close + 1);
}

QString valueOf(const QString &placeholder, const SmtpMessageArgs &args)
{
    const QString code = placeholder.left(3);
    // SECURITY: a remote folder is a location string with a password in it.
    if (code == QLatin1String("%ID"))
        return addTrailingBackslash(redactLocation(args.readDir));
    if (code == QLatin1String("%OD"))
        return addTrailingBackslash(redactLocation(args.writeDir));
    // A mail text is no path: the plain %FN stands as it is, so the list of an
    // after-scan mail (folder and name per line) keeps its "/". Header values
    // are made safe where the message is built.
    if (placeholder == QLatin1String("%FN"))
        return args.fileName;
    PlaceholderFile file;
    file.fileName = args.fileName;
    file.inputFileName = args.attachmentPath;
    file.inputDirectory = args.readSubDir;
    file.readDir = args.readDir;
    file.fileDate = args.fileDateTime;
    const Trace trace { args.tracePrefix, args.debug };
    return optionValue(placeholder, file, args.env, trace).valueOr(QString());
}

Result<QList<mail::MailAddress>> addressList(const QString &field)
{
    QList<mail::MailAddress> list;
    for (const QString &text : splitMailAddresses(field)) {
        Result<mail::MailAddress> address = mail::parseMailAddress(text);
        if (!address)
            return address.error();
        list.append(address.value());
    }
    return list;
}

struct Envelope {
    mail::OutgoingMail mail;
    QByteArray from;
    QList<QByteArray> recipients; // To, Cc and Bcc
};

Result<Envelope> envelopeOf(const QString &setup)
{
    Envelope envelope;
    Result<mail::MailAddress> from = mail::parseMailAddress(getMailFrom(setup));
    if (!from)
        return from.error();
    // The From address only, as the address setup means it.
    envelope.mail.from.address = from.value().address;
    envelope.from = from.value().address;
    Result<QList<mail::MailAddress>> to = addressList(getMailTo(setup));
    Result<QList<mail::MailAddress>> cc = addressList(getMailCc(setup));
    Result<QList<mail::MailAddress>> bcc = addressList(getMailBcc(setup));
    for (const auto *list : { &to, &cc, &bcc }) {
        if (!*list)
            return list->error();
        for (const mail::MailAddress &address : list->value())
            envelope.recipients.append(address.address);
    }
    envelope.mail.to = to.value();
    envelope.mail.cc = cc.value(); // Bcc: in the envelope only
    if (envelope.recipients.isEmpty())
        return makeError(ErrorCode::InvalidArgument, QStringLiteral("No recipient"));
    return envelope;
}

} // namespace

QString expandMailText(const QString &text, const SmtpMessageArgs &args, const MailValueSink &onValue)
{
    QString result;
    result.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] != QLatin1Char('%')) {
            result += text[i++];
            continue;
        }
        const QString candidate = text.mid(i);
        if (candidate.size() < 3 || !isKnownOption(candidate.left(3), args.options)) {
            result += text[i++];
            continue;
        }
        const QString placeholder = placeholderAt(candidate);
        const QString value = valueOf(placeholder, args);
        if (onValue)
            onValue(placeholder, value);
        if (compat::trim(value).isEmpty()) {
            result += text[i++]; // an empty value leaves the placeholder as it stands
            continue;
        }
        result += value;
        i += placeholder.size();
    }
    return result;
}

SmtpSendOutcome sendSMTPMessage(const SmtpMessageArgs &args)
{
    SmtpSendOutcome outcome;
    const auto trace = [&](const QString &text) { debugTrace(args.debug, args.tracePrefix + text); };
    if (!args.enabled)
        return outcome;

    bool attach = args.attach;
    if (attach && args.maxAttachmentKb != 0) {
        // 64-bit: a limit of 2097152 KB or more is a real limit, not an overflow.
        const qint64 limit = static_cast<qint64>(args.maxAttachmentKb) * 1024;
        if (args.fileSize > limit) {
            trace(QStringLiteral(" SendSMTPMsg, FileSize ") + QString::number(args.fileSize));
            trace(QStringLiteral(" SendSMTPMsg, Max. FileSize ") + QString::number(limit));
            trace(QStringLiteral(" SendSMTPMsg, Attachment too large"));
            attach = false;
            outcome.attachmentDropped = true;
        }
    }

    const SmtpServerSettings &server = args.useCommon ? args.common : args.own;
    Result<Envelope> envelope = envelopeOf(args.addressSetup);

    const QString subject = expandMailText(args.subject, args, [&](const QString &placeholder, const QString &value) {
        trace(QStringLiteral(" SendSMTPMsg, SetupPart: ") + placeholder);
        trace(QStringLiteral(" SendSMTPMsg, Result: ") + value);
    });
    const QString body = expandMailText(args.body, args,
        [&](const QString &, const QString &value) { trace(QStringLiteral(" SendSMTPMsg, Body: ") + value); });

    if (attach) {
        trace(QStringLiteral("SendSMTPMsg Add Attachment"));
        QFile file(args.attachmentPath);
        QString failure;
        if (!file.open(QIODevice::ReadOnly))
            failure = QStringLiteral("Cannot open file \"%1\". %2").arg(args.attachmentPath, file.errorString());
        else if (file.size() > limits::kMaxMailMessageBytes)
            failure = QStringLiteral("File \"%1\" is too large to attach").arg(args.attachmentPath);
        // The bytes are read as the message is written to its spool file:
        // an attachment never passes whole through memory.
        if (failure.isEmpty() && envelope) {
            mail::MailAttachment attachment;
            attachment.fileName = QFileInfo(args.attachmentPath).fileName();
            attachment.filePath = args.attachmentPath;
            envelope.value().mail.attachment = attachment;
        }
        if (!failure.isEmpty()) {
            trace(QStringLiteral("SendSMTPMsg Attachment Exception: ") + failure);
            outcome.attachmentDropped = true;
        }
    }

    trace(QStringLiteral("SendSMTPMsg Send Message.."));
    const auto failed = [&](const Error &error) {
        trace(QStringLiteral("SendSMTPMsg Exception: ") + error.message
            + (error.detail.isEmpty() ? QString() : QStringLiteral(" (") + error.detail + u')'));
    };
    mail::SmtpClient client([&](const QString &line) { trace(QStringLiteral(" SendSMTPMsg ") + line); });
    if (!envelope) {
        failed(envelope.error());
    } else {
        envelope.value().mail.subject = subject;
        envelope.value().mail.body = body;
        QTemporaryFile message(QDir::tempPath() + QStringLiteral("/travesko-mail-XXXXXX"));
        Status written = message.open()
            ? mail::writeMailMessage(envelope.value().mail, message)
            : Status(makeError(ErrorCode::Io, QStringLiteral("Cannot spool the message"), message.errorString()));
        mail::SmtpOptions options;
        options.endpoint.host = compat::trim(server.host);
        options.endpoint.port = static_cast<quint16>(server.port > 0 && server.port < 65536 ? server.port : 25);
        options.endpoint.connectTimeoutMs = args.connectTimeoutMs;
        options.endpoint.readTimeoutMs = args.readTimeoutMs;
        options.user = compat::trim(server.user);
        options.password = server.password;
        options.security = args.security;
        options.security.allowClearTextLogin = args.security.allowClearTextLogin || server.allowPlainLogin;
        Status connected = written ? client.connect(options) : written;
        if (!connected) {
            failed(connected.error());
        } else {
            Status sent = client.send(envelope.value().from, envelope.value().recipients, message);
            if (sent) {
                outcome.sent = true;
                trace(QStringLiteral("SendSMTPMsg Send Message OK"));
            } else {
                failed(sent.error());
            }
        }
    }
    trace(QStringLiteral("SendSMTPMsg Send Message Done"));
    if (client.connected()) {
        Status quit = client.quit();
        if (!quit)
            trace(QStringLiteral("SendSMTPMsg Disconnect Exception: ") + quit.error().message);
    }
    return outcome;
}

bool sendSMTPMsg(const SmtpMessageArgs &args) { return sendSMTPMessage(args).sent; }

} // namespace travesko
