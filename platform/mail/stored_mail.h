#pragma once
// A retrieved message kept in a file (as POP3 spooled it) and read without
// loading it: one pass over its lines finds the parts (the multipart
// boundaries of RFC 2046 section 5.1.1), vmime reads only their headers, and
// savePart() decodes one part's body from its region of the file into a
// device, piece by piece.
//
// Guarantees:
// 1. Memory stays bounded by a line and the headers, whatever the size of
//    the message: no body is ever held whole.
// 2. The limits of parseMailMessage() apply: the message size, the number of
//    leaf parts and the multipart nesting; a header longer than
//    limits::kMaxMailHeaderBytes refuses the message.
// 3. Parts, names and types are read as parseMailMessage() reads them (the
//    same vmime header code), so both agree on what is an attachment.
// 4. Nothing throws out of this file: vmime's exceptions become errors.
// The file must stay unchanged while the object lives.

#include "platform/mail/mail_message.h"

#include <QIODevice>
#include <QString>

#include <memory>

namespace travesko::mail {

class StoredMail {
public:
    static Result<StoredMail> open(const QString &path);
    StoredMail(StoredMail &&) noexcept;
    StoredMail &operator=(StoredMail &&) noexcept;
    ~StoredMail();

    // The subject and the leaf parts in order; their `data` is empty.
    const ParsedMail &mail() const;
    // Writes part `index`'s bytes, the transfer encoding undone, to `out`.
    Status savePart(int index, QIODevice &out) const;

private:
    StoredMail();
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace travesko::mail
