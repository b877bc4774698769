/*
 * Maps Linux file-name bytes to QString and back without loss, and renders such a QString for a
 * person to read. pathFromBytes copies ASCII bytes as they are, decodes each valid UTF-8 sequence
 * through validSequence, and turns every other byte into the lone surrogate 0xDC00 + byte.
 * pathToBytes and pathForDisplay scan for those surrogates: the first writes each one back as its
 * byte, the second as "\x" and two hex digits. Everything else is plain UTF-8. For example,
 * "caf\xE9" decodes to "caf" plus U+DCE9, encodes back to the same four bytes, and displays as
 * "caf\xE9".
 */
#include "platform/compat/path_bytes.h"

namespace travesko::compat {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kEscapeFirst = 0xDC80;
constexpr char16_t kEscapeLast = 0xDCFF;

// Only U+DC80..U+DCFF count, because pathFromBytes escapes only bytes of 0x80 and above.
bool isEscape(char16_t unit) { return unit >= kEscapeFirst && unit <= kEscapeLast; }

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence starting at `at` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
qsizetype validSequence(QByteArrayView bytes, qsizetype at, char32_t &codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    qsizetype length = 0;
    char32_t value = 0;
    // Lead bytes C0 and C1 could only start overlong two-byte forms, so the range begins at C2. F4
    // is the last lead byte that can stay at or below U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is invalid. Only its lead byte is escaped, and the
    // loop goes on with the next byte.
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if (!isContinuation(byte(at + i)))
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, below 0x800, so it is overlong and rejected.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF)
        return 0;
    codePoint = value;
    return length;
}

} // namespace

QString pathFromBytes(QByteArrayView bytes)
{
    QString path;
    path.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        if (lead < 0x80) {
            path.append(QChar(char16_t(lead)));
            ++at;
            continue;
        }
        char32_t codePoint = 0;
        const qsizetype length = validSequence(bytes, at, codePoint);
        if (length == 0) {
            // Only the lead byte is consumed, so the following bytes are decoded again on their
            // own. A stray continuation byte such as 0x80 becomes U+DC80.
            path.append(QChar(char16_t(kEscapeBase + lead)));
            ++at;
            continue;
        }
        const char32_t units[] = { codePoint };
        path.append(QString::fromUcs4(units, 1));
        at += length;
    }
    return path;
}

QByteArray pathToBytes(QStringView path)
{
    // Without escapes the text is plain UTF-8 throughout, so it is encoded in one call.
    if (!hasEscapedBytes(path))
        return path.toUtf8();
    QByteArray bytes;
    // Each UTF-16 unit yields at most three UTF-8 bytes, so this reserves the whole result up
    // front.
    bytes.reserve(path.size() * 3);
    qsizetype start = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        if (!isEscape(unit))
            continue;
        // The text since the last escape is encoded as UTF-8, and then the escape itself becomes
        // its raw byte, for example U+DCE9 - 0xDC00 = 0xE9.
        bytes.append(path.mid(start, i - start).toUtf8());
        bytes.append(char(unit - kEscapeBase));
        start = i + 1;
    }
    bytes.append(path.mid(start).toUtf8());
    return bytes;
}

bool hasEscapedBytes(QStringView path)
{
    for (const QChar c : path)
        if (isEscape(c.unicode()))
            return true;
    return false;
}

QString pathForDisplay(QStringView path)
{
    if (!hasEscapedBytes(path))
        return path.toString();
    QString shown;
    shown.reserve(path.size() + 16);
    for (const QChar c : path) {
        if (!isEscape(c.unicode())) {
            shown.append(c);
            continue;
        }
        const int byte = c.unicode() - kEscapeBase;
        shown.append(QStringLiteral("\\x"));
        // The digits are upper-cased and padded to two places, so 0xE9 is shown as "\xE9".
        shown.append(QString::number(byte, 16).toUpper().rightJustified(2, u'0'));
    }
    return shown;
}

} // namespace travesko::compat
