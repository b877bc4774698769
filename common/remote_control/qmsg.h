#pragma once
// The remote-control messages: one line of text per message, built and read
// here; the transport (7-bit bytes, CR LF) is in qmsg_wire.h.
//
//   QMSG tttt i rrr llll data
//   tttt type, i type detail, rrr rule number (FFF: all rules), llll number of
//   data characters (UTF-16 code units); all upper-case hexadecimal,
//   zero-padded, no blanks between the fields.
//
// Data is empty, one string or a list of strings, counts and lengths in
// decimal: "count;len;item;len;item;". Items are trimmed of blanks and control
// characters at both ends; an item may hold ";", since it is read by its
// length. An empty list codes as empty data.
//
// Guarantees:
//  1. BuildQmsg never writes a field wider than the header allows: out of
//     range it returns an empty string, so a reader can never be thrown out
//     of step by an over-long field.
//  2. ParseQmsg reads only what the header declares; a line shorter than the
//     header or its data is never taken for a message.
//  3. A list payload is taken whole or not at all.
//  4. The login reply's data carries a password: no trace written here ever
//     shows it (the data of type 1 detail 2 is replaced by a placeholder, and
//     the login payload is coded and decoded without traces).

#include <QString>
#include <QStringList>

namespace travesko {

// The message table (type, type detail).
namespace qmsg {
inline constexpr int kLoginType = 1;
inline constexpr int kLoginRequestInfo = 1;
inline constexpr int kLoginReplyInfo = 2;
inline constexpr int kLoginResultType = 2;
inline constexpr int kLoginAcceptedInfo = 2;
inline constexpr int kLoginRejectedInfo = 3;
inline constexpr int kRuleListType = 3;
inline constexpr int kRuleListRequestInfo = 1;
inline constexpr int kRuleInfoInfo = 2;
inline constexpr int kLogLineType = 4;
inline constexpr int kRuleStatusType = 5;
inline constexpr int kAllRules = 0xFFF;

inline constexpr int kHeaderLength = 16;
inline constexpr int kMaxType = 0xFFFF;
inline constexpr int kMaxTypeInfo = 0xF;
inline constexpr int kMaxRuleNumber = 0xFFF;
inline constexpr int kMaxDataLength = 0xFFFF;
inline constexpr char16_t kHiddenData[] = u"<login data hidden>";
} // namespace qmsg

// "QMSG" + type (4 hex digits) + type detail (1) + rule number (3) + data
// length (4) + data. Traces "QMSG Prepared " + the message when `debugFlag`
// is set. A value outside its field (type 0..0xFFFF, detail 0..0xF, rule
// 0..0xFFF, data up to 65535 characters) gives an empty string and the trace
// "QMSG Prepare refused, field out of range".
QString buildQmsg(int type, int typeInfo, int ruleNumber, const QString &data, bool debugFlag);

// The one-string payload of `text`: empty for an empty text, otherwise the
// text trimmed of blanks and control characters at both ends, coded as a list
// of that one item. A text too long for one message is cut to fit.
QString qmsgStringToData(const QString &text);

// `text` with every CR and LF replaced by a blank: a log text is one line of
// the protocol, and a line break inside it must neither split the message
// (both halves would be lost) nor start a forged one.
QString qmsgBreaksToBlanks(QString text);

// The list payload of `items`; traces "QMSG Strings To Data " + the data.
QString qmsgListToData(const QStringList &items, bool debugFlag);

// The items of a list payload; an empty list when the payload is malformed
// (a count that does not match the items read, a length that is not a
// number). Traces each item and the result when `debugFlag` is set.
QStringList qmsgDataToList(const QString &data, bool debugFlag);

struct QmsgFields {
    QString header;
    int type = 0;
    int typeInfo = 0;
    int ruleNumber = 0;
    int dataLength = 0;
    QString data;
};

enum class QmsgParse {
    Message, // a whole message: every field is valid
    NoTag, // no "QMSG" in the line; the line is unchanged
    Short, // the line ends inside the header or the data
    BadLength, // the data-length field is not hexadecimal: the peer is not speaking the protocol
};

// Reads the first message in `line`. Text in front of the first "QMSG"
// (case-sensitive) is cut from `line`. Type, detail and rule number that are
// not hexadecimal read as 0; characters behind the declared data are ignored.
// With `debugFlag`, traces "QMSG Received" and every field (the login reply's
// data hidden). The fields hold what could be read, whatever the result;
// callers act only on Message.
QmsgParse parseQmsg(QString &line, QmsgFields &fields, bool debugFlag);

// The login reply's payload (user name, password) and its reading, with no
// trace at all: the password must not reach one.
QString qmsgLoginData(const QString &userName, const QString &password);
// False when the payload holds fewer than two items.
bool qmsgReadLogin(const QString &data, QString &userName, QString &password);

// The data traced for a message: the login reply's data replaced by
// qmsg::kHiddenData, every other message's data as it stands.
QString qmsgTraceData(int type, int typeInfo, const QString &data);

} // namespace travesko
