#include "common/remote_control/qmsg_wire.h"

namespace travesko {

QByteArray qmsgToWire(const QString &line)
{
    QByteArray bytes(line.size() + 2, Qt::Uninitialized);
    char *out = bytes.data();
    for (const QChar c : line)
        *out++ = c.unicode() > 127 ? '?' : char(c.unicode());
    out[0] = '\r';
    out[1] = '\n';
    return bytes;
}

QString qmsgFromWire(QByteArrayView bytes)
{
    QString text = QString::fromLatin1(bytes);
    for (QChar &c : text)
        if (c.unicode() > 127)
            c = u'?';
    return text;
}

QStringList QmsgLineSplitter::feed(QByteArrayView bytes)
{
    QStringList lines;
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        const QByteArrayView piece = lf < 0 ? bytes : bytes.first(lf);
        bytes = lf < 0 ? QByteArrayView() : bytes.sliced(lf + 1);
        if (!m_discarding) {
            if (std::size_t(m_pending.size()) + std::size_t(piece.size()) > m_maxLineBytes) {
                m_pending.clear();
                m_discarding = true;
                ++m_oversized;
            } else {
                m_pending.append(piece);
            }
        }
        if (lf < 0)
            break;
        if (!m_discarding) {
            if (m_pending.endsWith('\r'))
                m_pending.chop(1);
            lines.append(qmsgFromWire(m_pending));
        }
        m_pending.clear();
        m_discarding = false;
    }
    return lines;
}

} // namespace travesko
