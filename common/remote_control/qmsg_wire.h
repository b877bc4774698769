#pragma once
// The remote-control messages on a TCP connection: one message per line, each
// written with CR LF and read up to LF (a CR before it dropped). Text travels
// as 7-bit ASCII, one byte per UTF-16 code unit: a unit above 127 is sent as
// "?" (a character outside the BMP as "??"), so the data length of the header
// still equals the number of data bytes; a received byte above 127 reads "?".

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstddef>

namespace travesko {

// `line` as the bytes of one message line, CR LF included.
QByteArray qmsgToWire(const QString &line);
// The text of received bytes (without the line end).
QString qmsgFromWire(QByteArrayView bytes);

// Cuts a TCP stream into lines. TCP delivers a stream, not messages: the
// unfinished tail of one block is kept and joined to the next, and lines end
// only at LF. A line that grows past `maxLineBytes` before its LF is not
// kept: the splitter counts it as oversized and drops its bytes up to the
// next LF, so it can neither grow without bound nor be read in pieces.
class QmsgLineSplitter {
public:
    explicit QmsgLineSplitter(std::size_t maxLineBytes)
        : m_maxLineBytes(maxLineBytes)
    {
    }

    // Adds `bytes` and returns the lines they complete, in order.
    QStringList feed(QByteArrayView bytes);
    // Lines dropped for their length since the splitter was made.
    int oversized() const { return m_oversized; }

private:
    std::size_t m_maxLineBytes;
    QByteArray m_pending;
    bool m_discarding = false; // inside an oversized line, up to its LF
    int m_oversized = 0;
};

} // namespace travesko
