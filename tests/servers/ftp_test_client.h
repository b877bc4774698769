#pragma once
// A raw FTP control connection for the server's tests: sends exact command
// lines and reads whole replies, so refusals can be checked code by code.
// Passive data connections are opened on request.

#include <QByteArray>
#include <QList>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace travesko::test {

class FtpTestClient {
public:
    // `source`: the client's own address (another of 127.0.0.0/8), or the
    // system's choice when null.
    explicit FtpTestClient(quint16 port, const char *source = nullptr)
        : m_source(source)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bindSource(m_fd);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~FtpTestClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FtpTestClient(const FtpTestClient &) = delete;
    FtpTestClient &operator=(const FtpTestClient &) = delete;

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    // The whole reply (every line, CRLF removed, joined by "\n"); empty at EOF.
    QByteArray reply(int timeoutMs = 10000)
    {
        QByteArray all;
        QByteArray code;
        for (;;) {
            const QByteArray line = readLine(timeoutMs);
            if (line.isNull())
                return all;
            all += (all.isEmpty() ? QByteArray() : QByteArray("\n")) + line;
            if (code.isEmpty() && line.size() >= 3)
                code = line.left(3);
            if (line.size() >= 4 && line.startsWith(code) && line[3] == ' ')
                return all;
            if (line.size() == 3 && line == code)
                return all;
        }
    }
    int code(const QByteArray &reply) const { return reply.left(3).toInt(); }

    void send(const QByteArray &line)
    {
        const QByteArray bytes = line + "\r\n";
        ::send(m_fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
    }
    QByteArray command(const QByteArray &line)
    {
        send(line);
        return reply();
    }
    int commandCode(const QByteArray &line) { return code(command(line)); }

    bool login(const QByteArray &user, const QByteArray &password)
    {
        reply(); // greeting
        command("USER " + user);
        return commandCode("PASS " + password) == 230;
    }

    // PASV and a connected data socket (-1 on failure).
    int openPassive()
    {
        const QByteArray text = command("PASV");
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.indexOf(')');
        if (open < 0 || close < open)
            return -1;
        const QList<QByteArray> parts = text.mid(open + 1, close - open - 1).split(',');
        if (parts.size() != 6)
            return -1;
        const int port = parts[4].toInt() * 256 + parts[5].toInt();
        const int data = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bindSource(data);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<quint16>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(data, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(data);
            return -1;
        }
        // A server that never sends or never closes fails the test, never hangs it.
        const timeval timeout { 30, 0 };
        ::setsockopt(data, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return data;
    }
    static QByteArray readAll(int fd)
    {
        QByteArray all;
        char chunk[65536];
        for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            all.append(chunk, got);
        }
        ::close(fd);
        return all;
    }
    static void writeAll(int fd, const QByteArray &data)
    {
        qsizetype sent = 0;
        while (sent < data.size()) {
            const ssize_t put = ::send(fd, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (put <= 0)
                break;
            sent += put;
        }
        ::close(fd);
    }

private:
    void bindSource(int fd) const
    {
        if (m_source == nullptr)
            return;
        sockaddr_in address {};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, m_source, &address.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }

    QByteArray readLine(int timeoutMs)
    {
        for (;;) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 2);
                return line;
            }
            pollfd fd { m_fd, POLLIN, 0 };
            if (::poll(&fd, 1, timeoutMs) <= 0)
                return {};
            char chunk[4096];
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return {};
            m_buffer.append(chunk, got);
        }
    }

    const char *m_source = nullptr;
    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_buffer;
};

} // namespace travesko::test
