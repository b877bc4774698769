// Remote-control message coding both ways (common/remote_control/qmsg.h, qmsg_wire.h): the
// input is a TCP stream of either side, cut into lines by the server's own
// splitter in pieces of a size the first byte chooses; every line is parsed
// as a message, its data as a list and as a login, and coded again.
//
// Properties (encode(decode(x)) where decode succeeds):
//  - a parsed message built again reads back to the same fields, and to the
//    same bytes when its header was written in canonical (upper-case) form;
//  - a list payload coded again reads back to its items, trimmed as the
//    coder trims them; a login payload likewise;
//  - a line put on the wire and split again is that one line;
//  - no line from the splitter is longer than its bound or holds a LF.
#include "fuzz/fuzz_check.h"

#include "common/remote_control/qmsg.h"
#include "common/remote_control/qmsg_wire.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/limits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace travesko;

namespace {

bool isCanonicalHex(QStringView text)
{
    return std::all_of(
        text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); });
}

void checkList(const QString &data)
{
    const QStringList items = qmsgDataToList(data, false);
    if (items.isEmpty())
        return;
    QStringList trimmed;
    for (const QString &item : items)
        trimmed.append(compat::trim(item));
    TRAVESKO_FUZZ_CHECK(qmsgDataToList(qmsgListToData(items, false), false) == trimmed);
    QString user;
    QString password;
    if (qmsgReadLogin(data, user, password)) {
        QString user2;
        QString password2;
        TRAVESKO_FUZZ_CHECK(qmsgReadLogin(qmsgLoginData(user, password), user2, password2));
        TRAVESKO_FUZZ_CHECK(user2 == compat::trim(user) && password2 == compat::trim(password));
    }
}

void checkLine(const QString &received)
{
    // The wire: the line goes out and is split again as it came.
    QmsgLineSplitter again(limits::kMaxRemoteControlClientLine + 2);
    TRAVESKO_FUZZ_CHECK(again.feed(qmsgToWire(received)) == QStringList { received });

    QString line = received;
    QmsgFields fields;
    if (parseQmsg(line, fields, false) != QmsgParse::Message)
        return;
    TRAVESKO_FUZZ_CHECK(fields.data.size() == fields.dataLength);
    const QString rebuilt = buildQmsg(fields.type, fields.typeInfo, fields.ruleNumber, fields.data, false);
    TRAVESKO_FUZZ_CHECK(!rebuilt.isEmpty());
    QString reread = rebuilt;
    QmsgFields fields2;
    TRAVESKO_FUZZ_CHECK(parseQmsg(reread, fields2, false) == QmsgParse::Message);
    TRAVESKO_FUZZ_CHECK(fields2.type == fields.type && fields2.typeInfo == fields.typeInfo
        && fields2.ruleNumber == fields.ruleNumber && fields2.data == fields.data);
    if (isCanonicalHex(QStringView(line).mid(4, qmsg::kHeaderLength - 4)))
        TRAVESKO_FUZZ_CHECK(rebuilt == line.left(qmsg::kHeaderLength + fields.dataLength));
    checkList(fields.data);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = 1 + data[0];
    QmsgLineSplitter splitter(limits::kMaxRemoteControlClientLine);
    for (std::size_t pos = 1; pos < size; pos += piece) {
        const QByteArrayView bytes(reinterpret_cast<const char *>(data + pos), qsizetype(std::min(piece, size - pos)));
        for (const QString &line : splitter.feed(bytes)) {
            TRAVESKO_FUZZ_CHECK(static_cast<std::size_t>(line.size()) <= limits::kMaxRemoteControlClientLine);
            TRAVESKO_FUZZ_CHECK(!line.contains(u'\n'));
            checkLine(line);
        }
    }
    return 0;
}
