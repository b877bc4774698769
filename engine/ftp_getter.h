#pragma once
// The getters of "[FTP]" and "[SFTP]" sources (CyclusFtp, CyclusSFtp): the
// shared steps of remote_getter.h with the FTP adapter (the rule's FTP source
// module, ftp_module.h) and the SFTP adapter (TSimpleSFTP).
//
// FTP: the module is made at the first round and set up from the rule's
// settings (InitFtpGet), again whenever they changed; after a reconnect in
// the middle of a folder the getter changes back into it. Downloads resume a
// leftover ".tmp" file with REST when the rule asks and the server offers
// "REST STREAM", and start over when that file is not shorter than the
// remote one. SFTP: reconnects only when its socket is closed; never
// resumes; host keys are checked against the settings folder's known-hosts
// file (first contact trusted and recorded, a changed key refused).

#include "engine/rule_remotes.h"

#include <QString>

#include <memory>

namespace travesko::engine {

// The known-hosts file in the settings folder (OpenSSH format, mode 0600).
inline const QString kKnownHostsFileName = QStringLiteral("KnownHosts.txt");

std::unique_ptr<RemoteSource> makeFtpGetter(Rule &rule);
std::unique_ptr<RemoteSource> makeSFtpGetter(Rule &rule);

// The known-hosts file of the rule's settings folder.
QString ruleKnownHostsFile(const Rule &rule);

} // namespace travesko::engine
