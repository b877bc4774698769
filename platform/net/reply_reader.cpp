/*
 * Splits bytes from a ByteSource into lines ending in CRLF or LF, and groups them into replies
 * that start with a three-digit code. m_buffer holds bytes read ahead, and m_start marks the first
 * one not yet returned. readLineUntil and readDataLine search the buffer for an LF, call fill for
 * more bytes when there is none, and hand the line out through takeLine. readReply reads all its
 * lines through readLineUntil under one deadline.
 */
#include "platform/net/reply_reader.h"

#include "platform/net/connection.h"

namespace travesko::net {

namespace {

// Bytes asked of the source per fill; the buffer grows by this much before the read and is cut
// back to what arrived.
constexpr std::size_t kReplyReadChunk = 4096;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "ddd" at the start of the line, followed by `separator` or by the line's end
// when `separator` is ' ' (a bare code counts as a last line).
bool startsWithCode(const QByteArray &line, char separator)
{
    // Example: "250-Hi" with '-' is true, a bare "250" is true only with ' ', and "25x " is false.
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]))
        return false;
    if (line.size() == 3)
        return separator == ' ';
    return line[3] == separator;
}

Error protocolError(const QString &what, const QByteArray &line = {})
{
    // The line goes into the detail cut short: it comes from the peer.
    return makeError(ErrorCode::Protocol, what, QString::fromLatin1(line.left(200)));
}

} // namespace

// mid(4) skips the code and its separator: "250 OK" gives "OK", and a bare "250" gives an empty
// array.
QByteArray Reply::lastText() const { return lines.isEmpty() ? QByteArray() : lines.last().mid(4); }

QByteArray Reply::joined() const { return lines.join('\n'); }

ReplyReader::ReplyReader(ByteSource &source, std::size_t maxLineLength, std::size_t maxReplyLines)
    : m_source(source)
    , m_maxLineLength(maxLineLength)
    , m_maxReplyLines(maxReplyLines)
{
}

void ReplyReader::dropBuffered()
{
    m_buffer.clear();
    m_start = 0;
}

QByteArray ReplyReader::takeLine(qsizetype lf)
{
    qsizetype end = lf;
    // Example: in "250 OK\r\n" with m_start 0 the LF is at 7; end steps back to 6, the line is
    // "250 OK" and m_start becomes 8.
    if (end > m_start && m_buffer[end - 1] == '\r')
        --end;
    QByteArray line = m_buffer.mid(m_start, end - m_start);
    m_start = lf + 1;
    // Every byte has been returned, so the buffer is emptied and the next fill appends from offset
    // zero.
    if (m_start == m_buffer.size())
        dropBuffered();
    return line;
}

Result<QByteArray> ReplyReader::readLine(int timeoutMs) { return readLineUntil(deadlineAfter(timeoutMs)); }

Result<QByteArray> ReplyReader::readLineUntil(qint64 deadline)
{
    // Bytes before searchFrom were already searched for an LF, so after each fill only the new
    // bytes are scanned.
    qsizetype searchFrom = m_start;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', searchFrom);
        if (lf >= 0) {
            QByteArray line = takeLine(lf);
            // Checked after takeLine, so the reader has already moved past the refused line.
            if (static_cast<std::size_t>(line.size()) > m_maxLineLength)
                return protocolError(QStringLiteral("Reply line too long"), line);
            if (line.contains('\0'))
                return protocolError(QStringLiteral("Reply line holds a NUL byte"), line);
            return line;
        }
        // +2 for a CRLF that has not arrived yet.
        if (static_cast<std::size_t>(m_buffer.size() - m_start) > m_maxLineLength + 2)
            return protocolError(QStringLiteral("Reply line too long"), m_buffer.mid(m_start));
        // Keep only the unread part, at the front, so the buffer stays about one line long.
        if (m_start > 0) {
            m_buffer.remove(0, m_start);
            m_start = 0;
        }
        // No unread byte held an LF, so the next search starts where fill appends.
        searchFrom = m_buffer.size();

        if (Status more = fill(deadline); !more)
            return more.error();
    }
}

Status ReplyReader::fill(qint64 deadline)
{
    const qsizetype old = m_buffer.size();
    m_buffer.resize(old + static_cast<qsizetype>(kReplyReadChunk));
    Result<std::size_t> n = m_source.readSome(m_buffer.data() + old, kReplyReadChunk, remainingMs(deadline));
    // On a failed read valueOr(0) cuts the buffer back to its old size; on success only the bytes
    // that arrived are kept.
    m_buffer.resize(old + static_cast<qsizetype>(n.valueOr(0)));
    if (!n)
        return n.error();
    // A read of zero bytes counts as the peer closing; the detail holds up to 200 bytes of the
    // unfinished data.
    if (n.value() == 0)
        return makeError(ErrorCode::Io, QStringLiteral("Connection closed before the end of a reply"),
            QString::fromLatin1(m_buffer.left(200)));
    return Status::success();
}

Result<ReplyReader::DataLine> ReplyReader::readDataLine(int timeoutMs)
{
    const qint64 deadline = deadlineAfter(timeoutMs);
    DataLine line;
    qsizetype searchFrom = m_start;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', searchFrom);
        if (lf >= 0) {
            // Counts from m_start through the LF, so the line end is included: "+OK\r\n" adds 5.
            line.bytes += static_cast<std::size_t>(lf + 1 - m_start);
            QByteArray text = takeLine(lf);
            // Once refused is set because an overlong start was dropped, the tail is neither
            // checked nor returned as text.
            if (!line.refused)
                line.refused = static_cast<std::size_t>(text.size()) > m_maxLineLength || text.contains('\0');
            if (!line.refused)
                line.text = std::move(text);
            return line;
        }
        // Over the maximum without its end: what came so far is dropped, and
        // the rest of the line with it, so the buffer stays about one line long.
        if (static_cast<std::size_t>(m_buffer.size() - m_start) > m_maxLineLength + 2) {
            // Example with a maximum of 10: 13 unread bytes and no LF are counted and dropped, and
            // later bytes up to the next LF close the same refused line.
            line.refused = true;
            line.bytes += static_cast<std::size_t>(m_buffer.size() - m_start);
            dropBuffered();
        } else if (m_start > 0) {
            m_buffer.remove(0, m_start);
            m_start = 0;
        }
        searchFrom = m_buffer.size();
        if (Status more = fill(deadline); !more)
            return more.error();
    }
}

Result<Reply> ReplyReader::readReply(int timeoutMs)
{
    // One deadline covers every line, so a slow multi-line reply does not restart the time-out for
    // each line.
    const qint64 deadline = deadlineAfter(timeoutMs);
    Reply reply;
    Result<QByteArray> first = readLineUntil(deadline);
    if (!first)
        return first.error();
    const QByteArray line = first.value();
    // Example: "211-Features" opens a multi-line reply, "250 OK" or a bare "250" is complete, and
    // "OK" is a protocol error.
    const bool multiLine = startsWithCode(line, '-');
    if (!multiLine && !startsWithCode(line, ' '))
        return protocolError(QStringLiteral("Reply without a three-digit code"), line);
    reply.code = line.left(3).toInt();
    reply.lines.append(line);
    if (!multiLine)
        return reply;
    const QByteArray code = line.left(3);
    std::size_t bytes = static_cast<std::size_t>(line.size());
    for (;;) {
        // Checked before each further read: reaching the line maximum, or going over
        // kMaxReplyBytes counted without line ends, refuses the reply.
        if (static_cast<std::size_t>(reply.lines.size()) >= m_maxReplyLines || bytes > limits::kMaxReplyBytes)
            return protocolError(QStringLiteral("Reply too long"), code);
        Result<QByteArray> next = readLineUntil(deadline);
        if (!next)
            return next.error();
        bytes += static_cast<std::size_t>(next.value().size());
        reply.lines.append(next.value());
        // Example: "211-Features", " MDTM", "211 End" ends here with three lines; "211-More" or
        // "214 x" would be kept as text.
        if (next.value().startsWith(code) && startsWithCode(next.value(), ' '))
            return reply;
    }
}

} // namespace travesko::net
