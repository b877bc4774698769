#pragma once
// FTP replies into our terms: the one mapping of reply codes onto error codes,
// and the data-connection addresses of PASV and EPSV replies.

#include "platform/compat/result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace travesko::ftp {

// ErrorCode::None for 1xx, 2xx and 3xx replies. `command` names what was
// asked (never a PASS or ACCT argument: the caller passes the verb only).
ErrorCode errorCodeOfReply(int code);
Error errorFromReply(int code, const QByteArray &text, const QString &command);

// The first word of a command line, upper-cased ("RETR" of "RETR a b"): what
// messages and transcripts may name when the arguments must not appear.
QByteArray commandVerb(const QByteArray &line);

struct PassiveAddress {
    QString host; // empty for EPSV: the control connection's host is meant
    quint16 port = 0;
};

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" (RFC 959 4.1.2); the text of
// the reply line after the code. The numbers may stand without parentheses.
std::optional<PassiveAddress> parsePasvReply(const QByteArray &text);
// "229 Entering Extended Passive Mode (|||port|)" (RFC 2428 3); any delimiter
// in the printable range 33-126 that the reply uses four times.
std::optional<PassiveAddress> parseEpsvReply(const QByteArray &text);

} // namespace travesko::ftp
