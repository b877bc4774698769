#pragma once
// The getters of "[FTP]" and "[SFTP]" sources (CyclusFtp, CyclusSFtp): the
// shared steps of remote_getter.h with the FTP adapter (the rule's FTP source
// module, ftp_module.h) and the SFTP adapter (SftpClient).
//
// FTP: the module is made at the first round and set up from the rule's
// settings (InitFtpGet), again whenever they changed; after a reconnect in
// the middle of a folder the getter changes back into it. Downloads resume a
// leftover ".tmp" file with REST when the rule asks and the server offers
// "REST STREAM", and start over when that file is not shorter than the
// remote one. SFTP: reconnects only when its socket is closed; never
// resumes; host keys are checked against the settings folder's known-hosts
// file (first contact trusted and recorded, a changed key refused).

#include "engine/remote/rule_remotes.h"

#include <QString>

#include <functional>
#include <memory>

namespace travesko::ssh {
class SftpClient;
}

namespace travesko::engine {

// The known-hosts file in the settings folder (OpenSSH format, mode 0600).
inline const QString kKnownHostsFileName = QStringLiteral("KnownHosts.txt");

std::unique_ptr<RemoteSource> makeFtpGetter(Rule &rule);
std::unique_ptr<RemoteSource> makeSFtpGetter(Rule &rule);

// The known-hosts file of the rule's settings folder.
QString ruleKnownHostsFile(const Rule &rule);

// The log texts of the SFTP session's buffer sizes; `send` empty: the send
// size is set without a line.
struct SftpBufferTexts {
    QString receive; // + the receive size
    QString send; // + the send size
    QString error; // + the error
};
// Sets the buffers of the SFTP session's socket (RecvBuffer/SendBuffer of
// the source, PutRecvBuffer/PutSendBuffer of the destination) and logs them
// at level 10 through `log`.
void applySftpBuffers(ssh::SftpClient &client, int receiveBytes, int sendBytes, const SftpBufferTexts &texts,
    const std::function<void(const QString &)> &log);

} // namespace travesko::engine
