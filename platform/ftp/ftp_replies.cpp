#include "platform/ftp/ftp_replies.h"

#include <QList>

namespace travesko::ftp {

ErrorCode errorCodeOfReply(int code)
{
    if (code >= 100 && code < 400)
        return ErrorCode::None;
    switch (code) {
    case 421: // service closing the control connection
    case 425: // cannot open the data connection
    case 426: // data connection closed, transfer aborted
    case 450: // file busy
    case 451: // local error on the server
    case 452: // insufficient storage
    case 552: // storage allocation exceeded
        return ErrorCode::Io;
    case 502: // command not implemented
    case 504: // parameter not implemented
        return ErrorCode::Unsupported;
    case 530: // not logged in
    case 532: // account needed for storing
        return ErrorCode::AccessDenied;
    case 550: // file unavailable (not found, no access)
        return ErrorCode::NotFound;
    case 553: // file name not allowed
        return ErrorCode::InvalidArgument;
    default:
        return code >= 400 && code < 500 ? ErrorCode::Io : ErrorCode::Protocol;
    }
}

Error errorFromReply(int code, const QByteArray &text, const QString &command)
{
    // The text comes from the server: cut short, decoded as Latin-1 (byte-transparent).
    constexpr qsizetype kMaxDetail = 300;
    return makeError(errorCodeOfReply(code), QStringLiteral("FTP %1 refused: %2").arg(command).arg(code),
        QString::fromLatin1(text.left(kMaxDetail)));
}

QByteArray commandVerb(const QByteArray &line)
{
    const qsizetype blank = line.indexOf(' ');
    return (blank < 0 ? line : line.left(blank)).toUpper();
}

std::optional<PassiveAddress> parsePasvReply(const QByteArray &text)
{
    // The six numbers are the first run of digits and commas holding five commas.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            continue;
        qsizetype end = i;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ','))
            ++end;
        const QList<QByteArray> parts = text.mid(i, end - i).split(',');
        if (parts.size() != 6) {
            i = end;
            continue;
        }
        int values[6];
        for (int k = 0; k < 6; ++k) {
            bool ok = false;
            values[k] = parts[k].toInt(&ok);
            if (!ok || parts[k].size() > 3 || values[k] > 255)
                return std::nullopt;
        }
        const int port = values[4] * 256 + values[5];
        if (port == 0)
            return std::nullopt;
        return PassiveAddress {
            QStringLiteral("%1.%2.%3.%4").arg(values[0]).arg(values[1]).arg(values[2]).arg(values[3]),
            static_cast<quint16>(port)
        };
    }
    return std::nullopt;
}

std::optional<PassiveAddress> parseEpsvReply(const QByteArray &text)
{
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.indexOf(')', open + 1);
    if (open < 0 || close < 0 || close - open < 6)
        return std::nullopt;
    const QByteArray inside = text.mid(open + 1, close - open - 1);
    const char d = inside[0];
    if (d < 33 || d > 126 || (d >= '0' && d <= '9'))
        return std::nullopt;
    const QList<QByteArray> parts = inside.split(d); // "", "", "", port, ""
    if (parts.size() != 5 || !parts[0].isEmpty() || !parts[1].isEmpty() || !parts[2].isEmpty() || !parts[4].isEmpty()
        || parts[3].size() > 5)
        return std::nullopt;
    bool ok = false;
    const int port = parts[3].toInt(&ok);
    if (!ok || port <= 0 || port > 65535)
        return std::nullopt;
    return PassiveAddress { QString(), static_cast<quint16>(port) };
}

} // namespace travesko::ftp
