#pragma once
// The one reader of line replies for the command/reply protocols (FTP, POP3,
// SMTP, the remote control): lines end in CRLF (a bare LF is taken too), a
// line longer than its maximum or holding a NUL is a protocol error, bytes
// read beyond a line stay for the next call.
//
// FTP multi-line replies (RFC 959 section 4.2): the first line is "ddd-text",
// the reply ends with the first line that begins with the same code and a
// blank, "ddd text". Lines between may be anything.
//
// On a switch to TLS (AUTH TLS, STLS, STARTTLS) whatever was read ahead in
// clear must be dropped with dropBuffered(): bytes a man in the middle
// injected before the handshake would otherwise be read as protected replies.

#include "platform/compat/limits.h"
#include "platform/compat/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>

namespace travesko::net {

class ByteSource;

struct Reply {
    int code = 0;
    QList<QByteArray> lines; // as received, without line ends
    // The text of the last line after its code, as most callers want it.
    QByteArray lastText() const;
    // All lines joined with "\n", for messages and traces.
    QByteArray joined() const;
};

class ReplyReader {
public:
    explicit ReplyReader(ByteSource &source, std::size_t maxLineLength = limits::kMaxLineLength,
        std::size_t maxReplyLines = limits::kMaxReplyLines);

    // One line without its end; the time-out covers the whole line.
    Result<QByteArray> readLine(int timeoutMs);
    // One whole FTP-style reply; the time-out covers the whole reply.
    Result<Reply> readReply(int timeoutMs);

    // A line of data inside a reply (a POP3 message, RFC 1939 section 3),
    // where one bad line must not end the reading: a line longer than the
    // maximum or holding a NUL is skipped up to its end and answered as
    // `refused`, so the next call reads the line after it. The time-out
    // covers the whole line, skipped bytes included. Errors: the connection
    // (closed, time-out); then the reader is no longer in step.
    struct DataLine {
        QByteArray text; // empty when refused
        bool refused = false;
        std::size_t bytes = 0; // received for this line, its end included
    };
    Result<DataLine> readDataLine(int timeoutMs);

    // Read ahead and not yet returned.
    std::size_t buffered() const { return static_cast<std::size_t>(m_buffer.size() - m_start); }
    void dropBuffered();

private:
    Result<QByteArray> readLineUntil(qint64 deadline);
    // The line that ends at the LF at `lf`, without its end; the reader moves past it.
    QByteArray takeLine(qsizetype lf);
    // Reads more bytes onto the buffer; an error when none came.
    Status fill(qint64 deadline);

    ByteSource &m_source;
    std::size_t m_maxLineLength;
    std::size_t m_maxReplyLines;
    QByteArray m_buffer;
    qsizetype m_start = 0; // first byte not yet returned
};

} // namespace travesko::net
