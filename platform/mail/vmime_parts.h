#pragma once
// What the message parsers of platform/mail share on vmime (internal to
// this folder): the process-wide lock every use of vmime holds, and the
// reading of a leaf part's header and of a subject.

#include <vmime/vmime.hpp>

#include <QString>

#include <mutex>

namespace travesko::mail {
struct MailPart; // mail_message.h
}

namespace travesko::mail::detail {

// vmime keeps process-wide state and does not say it is thread-safe: every
// use of it holds this lock (the platform handler is set on first use).
std::unique_lock<std::mutex> lockVmime();

// The part's kind, MIME type and file name (RFC 2231 / RFC 2047 decoded);
// its data is left empty.
MailPart leafInfo(const vmime::shared_ptr<const vmime::bodyPart> &part);

// The decoded, unfolded Subject with control characters as blanks.
QString subjectOf(const vmime::header &header);

} // namespace travesko::mail::detail
