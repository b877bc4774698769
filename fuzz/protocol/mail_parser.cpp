// The parser of retrieved mails (platform/mail/mail_message.h, on vmime) and
// the check an attachment's name must pass before a POP3 rule saves a file
// under it (isSafeAttachmentName; engine/remote/pop3_getter.h takes only names that
// pass and cuts nothing else into them): the input is one whole message as
// RETR hands it on.
//
// Properties: parsing is bounded (parts within their limit); the subject is
// one line; each name the check lets through is one plain component that
// stays in its folder: not empty, not "." or "..", no "/" or "\", no control
// character, at most 255 bytes, and joined to a folder it names a file in
// that folder.
#include "fuzz/fuzz_check.h"

#include "platform/compat/limits.h"
#include "platform/compat/path_bytes.h"
#include "platform/mail/mail_message.h"

#include <QDir>
#include <QFileInfo>

#include <cstddef>
#include <cstdint>

using namespace travesko;

namespace {

bool isPlainFileName(const QString &name)
{
    const QByteArray bytes = compat::pathToBytes(name);
    if (bytes.isEmpty() || bytes == "." || bytes == ".." || bytes.size() > 255)
        return false;
    if (bytes.contains('/') || bytes.contains('\\') || bytes.contains('\0'))
        return false;
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029))
            return false;
    const QString folder = QStringLiteral("/srv/mail/attachments");
    const QString joined = QDir::cleanPath(folder + QLatin1Char('/') + name);
    return QFileInfo(joined).path() == folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    const Result<mail::ParsedMail> parsed = mail::parseMailMessage(raw);
    if (!parsed)
        return 0;
    const mail::ParsedMail &mail = parsed.value();
    TRAVESKO_FUZZ_CHECK(mail.parts.size() <= limits::kMaxMailParts);
    for (const QChar c : mail.subject)
        TRAVESKO_FUZZ_CHECK(c != u'\r' && c != u'\n');
    for (const mail::MailPart &part : mail.parts) {
        TRAVESKO_FUZZ_CHECK(part.mimeType == part.mimeType.toLower());
        if (mail::isSafeAttachmentName(part.fileName))
            TRAVESKO_FUZZ_CHECK(isPlainFileName(part.fileName));
    }
    return 0;
}
