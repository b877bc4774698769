/*
 * Builds outgoing MIME messages and parses incoming ones through vmime, along with helpers for
 * mail addresses, control-character replacement and attachment name checks. Every vmime call runs
 * while holding the mutex returned by lockVmime, which also installs vmime's POSIX platform
 * handler the first time. writeMailMessage checks the addresses and the attachment size before
 * taking the lock, then builds with messageBuilder and streams the result into a QIODevice through
 * DeviceOutput; buildMailMessage runs it into an in-memory buffer. parseMailMessage checks the
 * size and a rough multipart count first. It then parses and walks the part tree depth first,
 * collecting each leaf as a MailPart, and stops at the first limit error held in Walk.
 */
#include "platform/mail/mail_message.h"

#include "platform/compat/limits.h"
#include "platform/mail/smtp_client.h"
#include "platform/mail/vmime_parts.h"

#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/vmime.hpp>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <fstream>
#include <memory>

namespace travesko::mail {

// vmime asks its platform handler for the host name (Message-ID), the time
// (Date) and the local charset; it is set once for the process. vmime keeps
// process-wide state (the handler, factories, function statics built on
// first use) and does not say it is thread-safe, while rule threads and the
// main thread build and parse messages at the same time: every use of it
// holds this lock. Messages are few; the wait is short next to the network.
std::unique_lock<std::mutex> detail::lockVmime()
{
    // The function statics are shared by every caller in the process. call_once runs inside the
    // locked region, and the returned lock is moved to the caller, who holds it until it leaves
    // scope.
    static std::mutex mutex;
    static std::once_flag once;
    std::unique_lock<std::mutex> lock(mutex);
    std::call_once(once, [] { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
    return lock;
}

namespace {

// Builds the string with an explicit length, so embedded NUL bytes are kept.
std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return { bytes.constData(), static_cast<std::size_t>(bytes.size()) };
}

// Copies the bytes unchanged, with no charset conversion.
std::string bytes(const QByteArray &data) { return { data.constData(), static_cast<std::size_t>(data.size()) }; }

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

vmime::shared_ptr<vmime::mailbox> toMailbox(const MailAddress &address)
{
    // Control characters in the display name become spaces and runs of whitespace collapse, so a
    // name cannot break the header line. An empty result gives an address-only mailbox.
    const QString name = replaceControlCharacters(address.name, QLatin1Char(' ')).simplified();
    if (name.isEmpty())
        return vmime::make_shared<vmime::mailbox>(vmime::emailAddress(bytes(address.address)));
    return vmime::make_shared<vmime::mailbox>(
        vmime::text(utf8(name), vmime::charsets::UTF_8), vmime::emailAddress(bytes(address.address)));
}

// A word of a header or parameter as UTF-8 text; an unknown charset leaves
// the bytes as Latin-1 rather than failing the message.
QString wordText(const vmime::word &word)
{
    std::string converted;
    try {
        // getConvertedText throws on a charset it cannot convert; the fallback reads the raw
        // buffer as Latin-1.
        converted = word.getConvertedText(vmime::charsets::UTF_8);
    } catch (const vmime::exception &) {
        return QString::fromLatin1(word.getBuffer().data(), static_cast<qsizetype>(word.getBuffer().size()));
    }
    QString text = fromUtf8(converted);
    // Many senders put RFC 2047 words into a quoted file name, which RFC 2047
    // section 5 does not allow; every common reader decodes them anyway.
    if (text.contains(QLatin1String("=?")) && text.contains(QLatin1String("?="))) {
        try {
            text = fromUtf8(vmime::text::decodeAndUnfold(utf8(text))->getConvertedText(vmime::charsets::UTF_8));
        } catch (const vmime::exception &) {
            // keep the text as it came
        }
    }
    return text;
}

QString textOf(const vmime::text &text)
{
    try {
        return fromUtf8(text.getConvertedText(vmime::charsets::UTF_8));
    } catch (const vmime::exception &) {
        // When conversion fails, the undecoded buffer is read as UTF-8 instead.
        return fromUtf8(text.getWholeBuffer());
    }
}

QString parameterText(const vmime::shared_ptr<const vmime::headerField> &field, const char *name)
{
    auto parameterized = vmime::dynamicCast<const vmime::parameterizedHeaderField>(field);
    // Returns empty when the field carries no parameters or lacks the named one.
    if (!parameterized || !parameterized->hasParameter(name))
        return {};
    return wordText(parameterized->findParameter(name)->getValue());
}

// Shared through the whole recursion. The first error stored in status stops every further step.
struct Walk {
    ParsedMail &mail;
    Status status;
};

} // namespace

// Defaults to "text/plain" when there is no Content-Type or its value is not a media type. The
// mimeType is lowercased. A non-empty Content-Disposition filename replaces the Content-Type name.
MailPart detail::leafInfo(const vmime::shared_ptr<const vmime::bodyPart> &part)
{
    MailPart leaf;
    const auto header = part->getHeader();
    leaf.isAttachment = vmime::attachmentHelper::isBodyPartAnAttachment(part);
    leaf.mimeType = "text/plain";
    if (header->hasField(vmime::fields::CONTENT_TYPE)) {
        const auto field = header->findField(vmime::fields::CONTENT_TYPE);
        const auto type = field->getValue<vmime::mediaType>();
        if (type)
            leaf.mimeType = QByteArray::fromStdString(type->generate()).toLower();
        leaf.fileName = parameterText(field, "name");
    }
    if (header->hasField(vmime::fields::CONTENT_DISPOSITION)) {
        const QString name = parameterText(header->findField(vmime::fields::CONTENT_DISPOSITION), "filename");
        if (!name.isEmpty())
            leaf.fileName = name;
    }
    return leaf;
}

namespace {

void addLeaf(const vmime::shared_ptr<const vmime::bodyPart> &part, Walk &walk)
{
    // Checked before appending, so a message yields at most kMaxMailParts parts; the first part
    // over that count becomes the error.
    if (walk.mail.parts.size() >= limits::kMaxMailParts) {
        walk.status = makeError(ErrorCode::InvalidData, QStringLiteral("Mail message has too many parts"));
        return;
    }
    MailPart leaf = detail::leafInfo(part);
    std::string data;
    vmime::utility::outputStreamStringAdapter out(data);
    // extract returns the content with its transfer encoding undone, unlike the raw form.
    part->getBody()->getContents()->extract(out);
    out.flush();
    leaf.data = QByteArray(data.data(), static_cast<qsizetype>(data.size()));
    walk.mail.parts.append(std::move(leaf));
}

// The root is at depth 0, and each level of subparts adds 1. A body with no subparts is a leaf;
// anything deeper than kMaxMailNesting fails the walk.
void walkPart(const vmime::shared_ptr<const vmime::bodyPart> &part, int depth, Walk &walk)
{
    if (!walk.status)
        return;
    if (depth > limits::kMaxMailNesting) {
        walk.status = makeError(ErrorCode::InvalidData, QStringLiteral("Mail message nests its parts too deeply"));
        return;
    }
    const auto body = part->getBody();
    if (body->getPartCount() == 0) {
        addLeaf(part, walk);
        return;
    }
    // Stops looping over siblings as soon as a nested call has set an error.
    for (std::size_t i = 0; i < body->getPartCount() && walk.status; ++i)
        walkPart(body->getPartAt(i), depth + 1, walk);
}

} // namespace

QString detail::subjectOf(const vmime::header &header)
{
    const auto *h = &header;
    if (!h->hasField(vmime::fields::SUBJECT))
        return {};
    const auto subject = h->findField(vmime::fields::SUBJECT)->getValue<vmime::text>();
    // Control characters in the decoded subject are replaced by spaces.
    return subject ? replaceControlCharacters(textOf(*subject), QLatin1Char(' ')) : QString();
}

namespace {

// vmime parses nested multiparts recursively before we can count the levels;
// a message holding more multipart containers than the nesting limit is
// refused before it reaches the parser.
int multipartCount(const QByteArray &raw)
{
    // Counts every case-insensitive "multipart/" anywhere in the raw message, including text in
    // bodies and parameters, so the count can only exceed the real number of containers. The step
    // of 10 is the length of "multipart/".
    int count = 0;
    qsizetype from = 0;
    const QByteArray lower = raw.toLower();
    for (;;) {
        const qsizetype at = lower.indexOf("multipart/", from);
        if (at < 0)
            return count;
        ++count;
        from = at + 10;
    }
}

} // namespace

QString replaceControlCharacters(const QString &text, QChar replacement)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // Replaces C0 controls (tab, CR and LF included), DEL, the C1 range, and the Unicode line
        // and paragraph separators.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            c = replacement;
    }
    return out;
}

bool isSafeAttachmentName(const QString &name)
{
    const QString trimmed = name.trimmed();
    // "." and ".." are compared after trimming, while the byte-length, separator and control
    // checks use the name as given. For example, " a.txt" passes, but "a/b" and a name with a tab
    // fail.
    if (trimmed.isEmpty() || trimmed == QLatin1String(".") || trimmed == QLatin1String("..")
        || name.toUtf8().size() > 255)
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // The name is unchanged after replacement only if it held no control character.
    return replaceControlCharacters(name, QChar(0xFFFF)) == name;
}

Result<MailAddress> parseMailAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    MailAddress result;
    QString address = trimmed;
    const qsizetype open = trimmed.lastIndexOf(QLatin1Char('<'));
    // The "name <address>" form is used only when the text ends with '>', and the last '<' starts
    // the address. For example, "\"Sales\" <a@b>" gives the name Sales without its quotes and the
    // address a@b. Otherwise the whole trimmed text is the address.
    if (open >= 0 && trimmed.endsWith(QLatin1Char('>'))) {
        address = trimmed.mid(open + 1, trimmed.size() - open - 2).trimmed();
        QString name = trimmed.left(open).trimmed();
        if (name.size() >= 2 && name.startsWith(QLatin1Char('"')) && name.endsWith(QLatin1Char('"')))
            name = name.mid(1, name.size() - 2);
        result.name = replaceControlCharacters(name, QLatin1Char(' ')).simplified();
    }
    result.address = address.toLatin1();
    // The Latin-1 round trip rejects any address with a character outside Latin-1. Control
    // characters in the echoed input become '?' in the error.
    if (address.isEmpty() || QString::fromLatin1(result.address) != address || !isValidEnvelopeAddress(result.address))
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Invalid mail address: %1").arg(replaceControlCharacters(trimmed, QLatin1Char('?'))));
    return result;
}

namespace {

// vmime's output into a QIODevice; a failed write is remembered, not thrown
// through vmime.
class DeviceOutput : public vmime::utility::outputStream {
public:
    explicit DeviceOutput(QIODevice &device)
        : m_device(device)
    {
    }
    // Writes go straight to the device, so there is nothing to flush.
    void flush() override { }
    bool failed() const { return m_failed; }

protected:
    void writeImpl(const vmime::byte_t *const data, const std::size_t count) override
    {
        // After the first short write, later writes are skipped, so only one failure is recorded.
        if (!m_failed && m_device.write(reinterpret_cast<const char *>(data), qint64(count)) != qint64(count))
            m_failed = true;
    }

private:
    QIODevice &m_device;
    bool m_failed = false;
};

} // namespace

Status writeMailMessage(const OutgoingMail &mail, QIODevice &out)
{
    for (const MailAddress *address : { &mail.from }) {
        if (!isValidEnvelopeAddress(address->address))
            return makeError(ErrorCode::InvalidArgument, QStringLiteral("Invalid sender address"));
    }
    for (const QList<MailAddress> *list : { &mail.to, &mail.cc }) {
        for (const MailAddress &address : *list) {
            if (!isValidEnvelopeAddress(address.address))
                return makeError(ErrorCode::InvalidArgument, QStringLiteral("Invalid recipient address"));
        }
    }
    std::istream *attachmentFile = nullptr; // owned by vmime's adapter once made
    qint64 attachmentSize = 0;
    if (mail.attachment) {
        // The size comes from the in-memory data or the file on disk, and the limit is checked
        // before the vmime lock is taken.
        attachmentSize = mail.attachment->filePath.isEmpty() ? mail.attachment->data.size()
                                                             : QFileInfo(mail.attachment->filePath).size();
        if (attachmentSize > limits::kMaxMailMessageBytes)
            return makeError(ErrorCode::InvalidArgument, QStringLiteral("Mail attachment too large"));
    }
    // The lock covers the whole build, including streaming the attachment file. The early returns
    // below release it through RAII.
    const std::unique_lock<std::mutex> vmimeLock = detail::lockVmime();
    try {
        vmime::messageBuilder builder;
        builder.setExpeditor(*toMailbox(mail.from));
        for (const MailAddress &to : mail.to)
            builder.getRecipients().appendAddress(toMailbox(to));
        for (const MailAddress &cc : mail.cc)
            builder.getCopyRecipients().appendAddress(toMailbox(cc));
        // SECURITY: a subject from placeholders (file names) cannot break its header line.
        const QString subject = replaceControlCharacters(mail.subject, QLatin1Char(' '));
        builder.setSubject(vmime::text(utf8(subject), vmime::charsets::UTF_8));

        QString body = mail.body;
        // Turns CRLF and lone CR into LF, then every LF into CRLF. For example, "a\rb\r\nc"
        // becomes "a\r\nb\r\nc" and never "a\r\r\nb".
        body.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        body.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        builder.getTextPart()->setCharset(vmime::charsets::UTF_8);
        builder.getTextPart()->setText(vmime::make_shared<vmime::stringContentHandler>(utf8(body)));

        if (mail.attachment) {
            vmime::shared_ptr<vmime::contentHandler> content;
            if (mail.attachment->filePath.isEmpty()) {
                content = vmime::make_shared<vmime::stringContentHandler>(bytes(mail.attachment->data));
            } else {
                auto file = std::make_unique<std::ifstream>(
                    QFile::encodeName(mail.attachment->filePath).toStdString(), std::ios::binary);
                if (!file->is_open())
                    return makeError(
                        ErrorCode::Io, QStringLiteral("Cannot open the attachment"), mail.attachment->filePath);
                // The raw pointer stays usable after release() because the adapter, told to own it
                // by the true argument, lives in the message until generation ends.
                attachmentFile = file.get();
                content = vmime::make_shared<vmime::streamContentHandler>(
                    vmime::make_shared<vmime::utility::inputStreamPointerAdapter>(file.release(), true),
                    static_cast<std::size_t>(attachmentSize));
            }
            // Control characters in the attachment name become '_'.
            const QString name = replaceControlCharacters(mail.attachment->fileName, QLatin1Char('_'));
            auto attachment = vmime::make_shared<vmime::defaultAttachment>(content,
                vmime::encoding(vmime::encodingTypes::BASE64), vmime::mediaType(bytes(mail.attachment->mimeType)),
                vmime::text(), vmime::word(utf8(name), vmime::charsets::UTF_8));
            builder.appendAttachment(attachment);
        }
        vmime::shared_ptr<vmime::message> message = builder.construct();
        const auto header = message->getHeader();
        // An invalid date falls back to the current local time. offsetFromUtc is in seconds, and
        // vmime takes the zone in minutes.
        const QDateTime date = mail.date.isValid() ? mail.date : QDateTime::currentDateTime();
        const QDate d = date.date();
        const QTime t = date.time();
        header->Date()->setValue(
            vmime::datetime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), date.offsetFromUtc() / 60));
        header->MessageId()->setValue(vmime::messageId::generateId());

        vmime::generationContext context;
        // RFC 2231 names only: RFC 2047 words are not allowed in parameters (RFC 2047 section 5).
        context.setEncodedParameterValueMode(vmime::generationContext::PARAMETER_VALUE_RFC2231_ONLY);
        DeviceOutput output(out);
        message->generate(context, output);
        output.flush();
        // A file that shrank or failed under the reader would leave a short
        // attachment behind a well-formed message.
        if (attachmentFile && (attachmentFile->bad() || QFileInfo(mail.attachment->filePath).size() != attachmentSize))
            return makeError(ErrorCode::Io, QStringLiteral("Cannot read the attachment"), mail.attachment->filePath);
        if (output.failed())
            return makeError(ErrorCode::Io, QStringLiteral("Mail message not written"), out.errorString());
        return Status::success();
    } catch (const vmime::exception &e) {
        return makeError(ErrorCode::InvalidData, QStringLiteral("Mail message not built"), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        return makeError(ErrorCode::Internal, QStringLiteral("Mail message not built"), QString::fromUtf8(e.what()));
    }
}

Result<QByteArray> buildMailMessage(const OutgoingMail &mail)
{
    QByteArray text;
    QBuffer buffer(&text);
    // writeMailMessage fills this buffer, and its bytes are returned only when every step
    // succeeded.
    buffer.open(QIODevice::WriteOnly);
    Status written = writeMailMessage(mail, buffer);
    if (!written)
        return written.error();
    return text;
}

Result<ParsedMail> parseMailMessage(const QByteArray &raw)
{
    // Both cheap checks run before the lock and the parser, so an oversized or deeply nested
    // message never reaches vmime.
    if (raw.size() > limits::kMaxMailMessageBytes)
        return makeError(ErrorCode::InvalidData, QStringLiteral("Mail message too large"));
    if (multipartCount(raw) > limits::kMaxMailNesting)
        return makeError(ErrorCode::InvalidData, QStringLiteral("Mail message has too many multipart parts"));
    const std::unique_lock<std::mutex> vmimeLock = detail::lockVmime();
    try {
        vmime::parsingContext context;
        auto message = vmime::make_shared<vmime::message>();
        message->parse(context, bytes(raw));
        ParsedMail mail;
        mail.subject = detail::subjectOf(*message->getHeader());
        Walk walk { mail, Status::success() };
        // The message itself is passed as the root body part of the walk.
        walkPart(message, 0, walk);
        if (!walk.status)
            return walk.status.error();
        return mail;
    } catch (const vmime::exception &e) {
        return makeError(
            ErrorCode::InvalidData, QStringLiteral("Mail message unreadable"), QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        return makeError(ErrorCode::Internal, QStringLiteral("Mail message unreadable"), QString::fromUtf8(e.what()));
    }
}

} // namespace travesko::mail
