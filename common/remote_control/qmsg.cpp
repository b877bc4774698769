#include "common/remote_control/qmsg.h"

#include "common/logs/debug_trace.h"
#include "platform/compat/delphi_strings.h"

#include <optional>

namespace travesko {

namespace {

QString hexField(int value, int width)
{
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

// The hexadecimal number of a header field: every character a hex digit (no
// sign, blank or "0x" that a general conversion would let through).
std::optional<int> hexValue(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (!isHexDigit(c))
            return std::nullopt;
        const char16_t u = c.unicode();
        const int digit = u <= u'9' ? u - u'0' : (u | 0x20) - u'a' + 10;
        value = value * 16 + digit;
    }
    return value;
}

// A decimal count or length of a list payload: an optional "-" and at most
// nine digits; anything else is not a number.
std::optional<int> decimalValue(QStringView text)
{
    const bool negative = text.startsWith(u'-');
    const QStringView digits = negative ? text.mid(1) : text;
    if (digits.isEmpty() || digits.size() > 9)
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return negative ? -value : value;
}

QString listData(const QStringList &items)
{
    if (items.isEmpty())
        return QString();
    QString data = QString::number(items.size()) + u';';
    for (const QString &item : items) {
        const QString trimmed = compat::trim(item);
        data += QString::number(trimmed.size()) + u';' + trimmed + u';';
    }
    return data;
}

QStringList readList(const QString &data, bool debugFlag)
{
    const QString text = compat::trim(data);
    QStringList items;
    const qsizetype countEnd = text.indexOf(u';');
    if (countEnd < 0)
        return items;
    const int count = decimalValue(QStringView(text).left(countEnd)).value_or(0);
    if (count == 0)
        return items;
    qsizetype pos = countEnd + 1;
    for (int i = 0; i < count; ++i) {
        const qsizetype lengthEnd = text.indexOf(u';', pos);
        if (lengthEnd < 0)
            break;
        const std::optional<int> length = decimalValue(QStringView(text).mid(pos, lengthEnd - pos));
        if (!length || *length < 0)
            break;
        const QString item = text.mid(lengthEnd + 1, *length);
        items.append(item);
        debugTrace(debugFlag, QStringLiteral("QMSG Data To Strings, Item no %1 %2").arg(i).arg(item));
        // The length, its ";", the item and the ";" that closes it (not checked).
        pos = lengthEnd + 1 + *length + 1;
        if (pos > text.size())
            pos = text.size();
    }
    if (items.size() != count) {
        items.clear();
        debugTrace(debugFlag, QStringLiteral("QMSG Data To Strings, wrong data count"));
    }
    debugTrace(debugFlag, QStringLiteral("QMSG Data To Strings ") + items.join(u'\n'));
    return items;
}

bool isLoginReply(int type, int typeInfo) { return type == qmsg::kLoginType && typeInfo == qmsg::kLoginReplyInfo; }

} // namespace

QString qmsgTraceData(int type, int typeInfo, const QString &data)
{
    // SECURITY: the login reply holds the password.
    return isLoginReply(type, typeInfo) && !data.isEmpty() ? QString::fromUtf16(qmsg::kHiddenData) : data;
}

QString buildQmsg(int type, int typeInfo, int ruleNumber, const QString &data, bool debugFlag)
{
    if (type < 0 || type > qmsg::kMaxType || typeInfo < 0 || typeInfo > qmsg::kMaxTypeInfo || ruleNumber < 0
        || ruleNumber > qmsg::kMaxRuleNumber || data.size() > qmsg::kMaxDataLength) {
        debugTrace(debugFlag, QStringLiteral("QMSG Prepare refused, field out of range"));
        return QString();
    }
    const QString header = QStringLiteral("QMSG") + hexField(type, 4) + hexField(typeInfo, 1) + hexField(ruleNumber, 3)
        + hexField(int(data.size()), 4);
    if (debugFlag)
        debugTrace(true, QStringLiteral("QMSG Prepared ") + header + qmsgTraceData(type, typeInfo, data));
    return header + data;
}

QString qmsgStringToData(const QString &text)
{
    if (text.isEmpty())
        return QString();
    QString item = compat::trim(text);
    // "1;" + up to five digits + ";" + item + ";" within the 65535 of the header.
    constexpr qsizetype kMaxItem = qmsg::kMaxDataLength - 9;
    if (item.size() > kMaxItem)
        item.truncate(kMaxItem);
    return listData({ item });
}

QString qmsgBreaksToBlanks(QString text)
{
    for (QChar &c : text)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    return text;
}

QString qmsgListToData(const QStringList &items, bool debugFlag)
{
    QString data = listData(items);
    debugTrace(debugFlag, QStringLiteral("QMSG Strings To Data ") + data);
    return data;
}

QStringList qmsgDataToList(const QString &data, bool debugFlag) { return readList(data, debugFlag); }

QString qmsgLoginData(const QString &userName, const QString &password) { return listData({ userName, password }); }

bool qmsgReadLogin(const QString &data, QString &userName, QString &password)
{
    const QStringList items = readList(data, false);
    if (items.size() < 2)
        return false;
    userName = items[0];
    password = items[1];
    return true;
}

QmsgParse parseQmsg(QString &line, QmsgFields &fields, bool debugFlag)
{
    fields = QmsgFields();
    const qsizetype tag = line.indexOf(QLatin1String("QMSG"));
    if (tag < 0)
        return QmsgParse::NoTag;
    line.remove(0, tag);

    const QStringView view(line);
    fields.header = line.left(4);
    fields.type = hexValue(view.mid(4, 4)).value_or(0);
    fields.typeInfo = hexValue(view.mid(8, 1)).value_or(0);
    fields.ruleNumber = hexValue(view.mid(9, 3)).value_or(0);

    QmsgParse result = QmsgParse::Message;
    if (line.size() < qmsg::kHeaderLength) {
        // A line cut inside the length digits is lost: reading "00" of a cut
        // "0008" as an empty message would invent a message that was never sent.
        result = QmsgParse::Short;
    } else if (const std::optional<int> length = hexValue(view.mid(12, 4))) {
        fields.dataLength = *length;
        fields.data = line.mid(qmsg::kHeaderLength, *length);
        if (fields.data.size() < *length)
            result = QmsgParse::Short;
    } else {
        result = QmsgParse::BadLength;
    }

    if (debugFlag) {
        debugTrace(true, QStringLiteral("QMSG Received"));
        debugTrace(true, QStringLiteral("QMSGHeader   = ") + fields.header);
        debugTrace(true, QStringLiteral("QMSGType     = ") + QString::number(fields.type));
        debugTrace(true, QStringLiteral("QMSGTypeInfo = ") + QString::number(fields.typeInfo));
        debugTrace(true, QStringLiteral("QMSGRuleInfo = ") + QString::number(fields.ruleNumber));
        debugTrace(true, QStringLiteral("QMSGDataLen  = ") + QString::number(fields.dataLength));
        debugTrace(true, QStringLiteral("QMSGData     = ") + qmsgTraceData(fields.type, fields.typeInfo, fields.data));
    }
    return result;
}

} // namespace travesko
