#pragma once
// The rule's POP3 module: the POP3 client of a "[POP3]" source and the
// operations the POP3 getter calls (InitPop3, ConnectPop3, DisconnectPop3),
// with their result flags and texts. The getter (CyclusPop3) takes the
// messages from here spooled to a file and parsed into parts, which it
// decodes from that file.
//
// Guarantees:
// 1. Deletions reach the server only through DisconnectPop3's QUIT; a module
//    destroyed or re-initialised otherwise ends the session with QUIT too
//    (the server then deletes what was marked, as the getter meant).
// 2. The password (from the location) never reaches a result text, a trace
//    or a log line. It goes in clear text only to a server that offers no
//    TLS, and only when the location allows it ("%PL:") or the caller does.
// 3. Attachment names are handed over as the sender wrote them: the getter
//    must pass each through mail::isSafeAttachmentName() before it becomes a
//    file name, and skip (and log) one that fails.
// Used by the rule's source thread only.

#include "common/paths/locations.h"
#include "platform/mail/mail_message.h"
#include "platform/mail/pop3_client.h"
#include "platform/mail/stored_mail.h"

#include <QString>

#include <memory>

namespace travesko::engine {

struct Pop3ModuleEnv {
    // TLS and clear-text login rules (not in the location string).
    mail::MailSecurity security;
    net::LogSink transcript; // the rule's debug trace; may be empty
    net::CancelSignal *cancel = nullptr; // the source thread's stop, may be null
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 60000;
};

class Pop3Module {
public:
    explicit Pop3Module(Pop3ModuleEnv env = {});
    ~Pop3Module(); // DisconnectPop3, its answer ignored
    Pop3Module(const Pop3Module &) = delete;
    Pop3Module &operator=(const Pop3Module &) = delete;

    // Disconnects, and when that succeeded takes host, port, user and
    // password of the parsed "[POP3]" location; `deleteFlag` is the location's.
    void initPop3(const Pop3Location &location, bool &deleteFlag, bool &result, QString &resultStr);
    // Connects and logs in unless connected; `result` = connected.
    void connectPop3(bool &result, QString &resultStr);
    // QUIT when connected (the server commits the deletions); `result` = not connected.
    void disconnectPop3(bool &result, QString &resultStr);

    bool connected() const { return m_client.connected(); }
    // STAT's message count.
    Result<int> messageCount();
    // The unique id of every message (UIDL); Unsupported when the server has none.
    Result<QMap<int, QByteArray>> messageIds();
    // RETR into the file `spool` (made anew), then parsed from there: the
    // message is never held in memory. When it fails, connected() tells
    // whether the session survived (an unreadable message) or ended.
    Result<mail::StoredMail> retrieveMessage(int number, const QString &spool);
    // DELE: marked now, deleted at DisconnectPop3.
    Status deleteMessage(int number);

private:
    Pop3ModuleEnv m_env;
    mail::Pop3Options m_options;
    mail::Pop3Client m_client;
};

// With `create`, makes the module when missing and answers whether it
// exists; without, frees it and answers whether the field is empty.
bool createPop3(std::unique_ptr<Pop3Module> &module, bool create, const Pop3ModuleEnv &env = {});

} // namespace travesko::engine
