#pragma once
// Mail messages through vmime: building one to send (RFC 5322 headers, RFC
// 2047 subject and names, multipart/mixed with a base64 attachment whose name
// is RFC 2231-encoded when it needs it) and parsing one retrieved (the
// subject, and the leaf parts with their decoded bytes and file names).
//
// Guarantees:
// 1. No header can be forged: control characters in the subject and in
//    display names become blanks, in an attachment name "_"; an address that
//    is not a plain ASCII addr-spec is refused; Bcc never appears in the
//    headers (it is for the envelope only).
// 2. Parsing is bounded: the raw message size, the number of leaf parts and
//    the multipart nesting have limits (platform/compat/limits.h); a message
//    past them is refused, not half-read.
// 3. Attachment names are returned as the sender wrote them (decoded);
//    isSafeAttachmentName() says whether one may become a file name, and no
//    caller may use a name that fails it as a path.
// 4. Nothing throws out of this file: vmime's exceptions become errors.

#include "platform/compat/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QString>

#include <optional>

namespace travesko::mail {

struct MailAddress {
    QString name; // display name, may be empty
    QByteArray address; // addr-spec, ASCII
};

struct MailAttachment {
    QString fileName;
    QByteArray data;
    QByteArray mimeType = "application/octet-stream";
    // When set, the bytes are read from this file while the message is
    // written and `data` is not used: a large attachment then passes through
    // buffers only, never whole through memory.
    QString filePath = {};
};

struct OutgoingMail {
    MailAddress from;
    QList<MailAddress> to;
    QList<MailAddress> cc;
    QString subject;
    QString body; // lines in any convention; sent with CRLF
    std::optional<MailAttachment> attachment;
    QDateTime date; // invalid: now
};

// The RFC 5322 text of the message, with CRLF line ends.
Result<QByteArray> buildMailMessage(const OutgoingMail &mail);
// The same text written into `out` as it is made (base64 from the
// attachment's file straight into `out`).
Status writeMailMessage(const OutgoingMail &mail, QIODevice &out);

// "Anna <a@b.example>", "<a@b.example>" or "a@b.example"; fails for anything
// else (control characters, no "@", non-ASCII address).
Result<MailAddress> parseMailAddress(const QString &text);

struct MailPart {
    bool isAttachment = false;
    QString fileName; // decoded (RFC 2231, RFC 2047); may be empty or unsafe
    QByteArray mimeType; // "type/subtype", lower case
    QByteArray data; // the transfer encoding undone
};

struct ParsedMail {
    QString subject; // RFC 2047 decoded, unfolded
    QList<MailPart> parts; // the leaf parts in order; a single-part message is one part
};

Result<ParsedMail> parseMailMessage(const QByteArray &raw);

// A name that may become a file name in a folder of ours: not empty, not "."
// or "..", no "/" or "\", no control character, at most 255 bytes in UTF-8.
bool isSafeAttachmentName(const QString &name);

// The text with every control character (below U+0020, U+007F to U+009F,
// U+2028, U+2029) replaced by `replacement`.
QString replaceControlCharacters(const QString &text, QChar replacement);

} // namespace travesko::mail
