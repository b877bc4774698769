#pragma once
// A blocking POP3 client (RFC 1939) on the shared connection layer, one per
// worker thread: greeting, CAPA (RFC 2449), STLS (RFC 2595) or implicit TLS,
// USER/PASS, STAT, LIST, UIDL, RETR, DELE, QUIT.
//
// Guarantees:
// 1. The TLS and clear-text login rules of mail_session.h.
// 2. RETR answers the message with its dot-stuffing undone (RFC 1939 section
//    3) and CRLF line ends; a message above maxMessageBytes (announced by
//    LIST, or found while reading) is refused, and a message cut off before
//    its final "." is an error, never a shorter message.
// 3. One unreadable message does not end the session: a line with a NUL or
//    longer than the line limit makes RETR fail with InvalidData after the
//    message was read to its end, and the session stays in the TRANSACTION
//    state (connected()), so the deletions marked so far can still be
//    committed by QUIT. Only a broken connection or a peer out of step ends it.
// 4. RETR with a sink hands the message on line by line: memory stays about
//    one line, whatever the size of the message.
// 5. Deletions (DELE) take effect only at QUIT (the UPDATE state); a session
//    that ends any other way (an error, abandon(), the destructor) deletes
//    nothing on the server.
// 6. Every state change passes setState(), which traces it.
// 7. The password never reaches the transcript or an error message.

#include "platform/mail/mail_session.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>

namespace travesko::mail {

inline constexpr quint16 kPop3Port = 110;
inline constexpr quint16 kPop3sPort = 995;

struct Pop3Options {
    MailEndpoint endpoint { {}, kPop3Port };
    QString user;
    QString password;
    MailSecurity security;
    std::int64_t maxMessageBytes = limits::kMaxMailMessageBytes;
};

struct Pop3Stat {
    int count = 0;
    std::int64_t size = 0;
};

class Pop3Client {
public:
    enum class State { Disconnected, Greeting, Authorization, Transaction, Update };

    explicit Pop3Client(net::LogSink transcript = {}, net::CancelSignal *cancel = nullptr);
    ~Pop3Client();

    // Connects and logs in.
    Status connect(const Pop3Options &options);
    bool connected() const { return m_state == State::Transaction; }
    State state() const { return m_state; }
    bool tlsActive() const { return m_session.tlsActive(); }

    Result<Pop3Stat> stat();
    // The size the server announces for message `number` (1-based).
    Result<std::int64_t> list(int number);
    Result<QByteArray> uidl(int number);
    // UIDL without an argument: the unique id of every message, by number.
    // Fails with Unsupported when the server has no UIDL (it is optional).
    Result<QMap<int, QByteArray>> uidlList();
    // The bytes of a message as they arrive, in pieces; an error from the
    // sink stops the handing on, and the rest of the message is read and
    // dropped (the session stays usable), then RETR fails with that error.
    using MessageSink = std::function<Status(QByteArrayView bytes)>;
    Status retrieve(int number, const MessageSink &sink);
    // The whole message in memory (small messages: tests, the connection test).
    Result<QByteArray> retrieve(int number);
    Status deleteMessage(int number);
    // QUIT: the server commits the deletions, then the connection closes.
    Status quit();
    // Closes without QUIT: nothing marked deleted is deleted.
    void abandon();

    static const char *stateName(State state);

private:
    void setState(State state);
    // Sends a command and reads its status line; "-ERR" becomes an error.
    Result<QByteArray> command(const QByteArray &verb, const QByteArray &argument = {}, bool secret = false);
    Status login(const Pop3Options &options);
    Result<QList<QByteArray>> capabilities();
    // Fails the session: the connection is closed after an error that may
    // have left it in the middle of a reply.
    Error fail(Error error);

    MailSession m_session;
    State m_state = State::Disconnected;
    std::int64_t m_maxMessageBytes = limits::kMaxMailMessageBytes;
};

// The one mapping of a POP3 "-ERR" line onto our error codes: the response
// codes of RFC 2449 / RFC 3206 where the server gives one, else by the command.
ErrorCode pop3ErrorCode(const QByteArray &verb, const QByteArray &line);

} // namespace travesko::mail
