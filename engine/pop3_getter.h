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
//    STLS); a password is never sent in clear text; certificates that do not
//    verify pass only when pinned (known-certificates file of the settings
//    folder, pinned at first use).

#include "engine/rule_remotes.h"

#include <memory>

namespace travesko::engine {

std::unique_ptr<RemoteSource> makePop3Getter(Rule &rule);

// The file name an attachment is saved under (guarantee 1); `index` is its
// 1-based number among the attachments of its mail.
QString pop3AttachmentName(const QString &fromMail, int index);

} // namespace travesko::engine
