#pragma once
// The getter of "[POP3]" sources (CyclusPop3): the attachments of every mail
// of the mailbox saved into the rule's download folder under their temporary
// names, renamed when saved; with the location's delete flag a mail is marked
// deleted (DELE) once all its attachments are stored, and the deletions take
// effect at QUIT.
//
// Guarantees beyond the numbered steps:
// 1. An attachment name from the mail becomes a file name only as one plain
//    component: the part after its last "/" or "\" when that is a safe name
//    (mail::IsSafeAttachmentName), else "attachment" + its number in the mail.
// 2. A final name that exists, or that another attachment of this scan took,
//    is never replaced: the attachment gets a free name (name + a counter
//    before the extension), so two attachments of one name both arrive.
// 3. A mail is deleted on the server only when every attachment is stored
//    under its final name; a mail without attachments is never deleted.
// 4. The connection is TLS when the server offers it (POP3S on 995, else
//    STLS), with no fallback to clear text after a failed STLS; a password
//    goes in clear text only to a server that offers no TLS, and only when the
//    location allows it ("%PL:", "Allow login without TLS"); certificates
//    that do not verify pass only when pinned (known-certificates file of the
//    settings folder, pinned at first use).
// 5. A mail that cannot be read (a NUL byte, a line over the limit, a broken
//    MIME structure) stays on the server with a level-1 line naming its
//    number and UIDL; the mails after it are still taken. A session that
//    breaks is opened again (a few times per scan), so older mails arrive
//    and QUIT commits the deletions.
// 6. A mail whose attachments were saved is never saved a second time while
//    the rule runs: when its deletion was rolled back (a broken session, a
//    QUIT without answer), it is marked deleted again by its UIDL, not fetched.
// 7. Each mail is spooled to a file in the download folder and its
//    attachments decoded from there to their files: memory stays bounded by
//    buffers, whatever the size of a mail.

#include "engine/remote/rule_remotes.h"

#include <memory>

namespace travesko::engine {

std::unique_ptr<RemoteSource> makePop3Getter(Rule &rule);

// The file name an attachment is saved under (guarantee 1); `index` is its
// 1-based number among the attachments of its mail.
QString pop3AttachmentName(const QString &fromMail, int index);

} // namespace travesko::engine
