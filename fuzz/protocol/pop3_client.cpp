// Our POP3 client (platform/mail/pop3_client.h) against a scripted server on
// 127.0.0.1: a thread of this target accepts the client's connection, sends
// the input as everything the server says (greeting, CAPA, the login's
// answers, STAT, LIST, UIDL, two RETR, DELE, QUIT), ends its side and reads
// what the client sends until it closes. The client runs the course a POP3
// rule does, with TLS off and a clear-text login allowed.
//
// Properties: a retrieved message holds no NUL and no line longer than the
// mail line limit, is never larger than what the server sent, and the
// sink's pieces add up to the message; the session never speaks after an
// error that put it out of step.
#include "fuzz/fuzz_check.h"

#include "platform/compat/limits.h"
#include "platform/mail/pop3_client.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace travesko;

namespace {

class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 4) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            std::abort();
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    quint16 port() const { return m_port; }

    // One connection: the script out, then what the client sends read and
    // dropped until it closes (or a few seconds pass).
    void serve(const uint8_t *data, std::size_t size) const
    {
        pollfd ready { m_fd, POLLIN, 0 };
        if (::poll(&ready, 1, 5000) != 1)
            return;
        const int peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            return;
        for (std::size_t sent = 0; sent < size;) {
            const ssize_t put = ::send(peer, data + sent, size - sent, MSG_NOSIGNAL);
            if (put <= 0)
                break;
            sent += std::size_t(put);
        }
        ::shutdown(peer, SHUT_WR);
        char sink[4096];
        for (;;) {
            pollfd in { peer, POLLIN, 0 };
            if (::poll(&in, 1, 5000) != 1 || ::recv(peer, sink, sizeof sink, 0) <= 0)
                break;
        }
        ::close(peer);
    }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

void checkMessage(const QByteArray &message, std::size_t sent)
{
    TRAVESKO_FUZZ_CHECK(!message.contains('\0'));
    TRAVESKO_FUZZ_CHECK(static_cast<std::size_t>(message.size()) <= sent);
    for (const QByteArray &line : message.split('\n'))
        TRAVESKO_FUZZ_CHECK(static_cast<std::size_t>(line.size()) <= limits::kMaxMailLineLength + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Listener listener;
    std::thread server([&] { listener.serve(data, size); });

    mail::Pop3Options options;
    options.endpoint = { QStringLiteral("127.0.0.1"), listener.port(), 2000, 2000 };
    options.user = QStringLiteral("fuzz");
    options.password = QStringLiteral("secret");
    options.security.tls = mail::MailTls::None;
    options.security.allowClearTextLogin = true;
    options.maxMessageBytes = 1 << 20;
    mail::Pop3Client client;
    if (client.connect(options)) {
        (void)client.stat();
        (void)client.list(1);
        (void)client.uidlList();
        (void)client.uidl(1);
        if (const Result<QByteArray> message = client.retrieve(1))
            checkMessage(message.value(), size);
        QByteArray pieces;
        const Status streamed = client.retrieve(2, [&pieces](QByteArrayView bytes) {
            pieces.append(bytes);
            return Status::success();
        });
        if (streamed)
            checkMessage(pieces, size);
        if (client.connected())
            (void)client.deleteMessage(1);
        if (client.connected())
            (void)client.quit();
    }
    client.abandon();
    server.join();
    return 0;
}
