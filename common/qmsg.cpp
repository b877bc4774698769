#include "common/qmsg.h"

#include "common/debug_trace.h"
#include "platform/compat/delphi_strings.h"

namespace travesko {

namespace {

QString hexField(int value, int width)
{
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

} // namespace

QString BuildQmsg(int type, int typeInfo, int ruleNumber, const QString &data, bool debugFlag)
{
    QString message = QStringLiteral("QMSG") + hexField(type, 4) + hexField(typeInfo, 1) + hexField(ruleNumber, 3)
        + hexField(int(data.size()), 4) + data;
    DebugTrace(debugFlag, QStringLiteral("QMSG Prepared ") + message);
    return message;
}

QString QmsgStringToData(const QString &text)
{
    if (text.isEmpty())
        return QString();
    const QString item = compat::Trim(text);
    return QStringLiteral("1;") + QString::number(item.size()) + u';' + item + u';';
}

} // namespace travesko
