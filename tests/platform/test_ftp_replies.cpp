// FTP reply codes onto error codes, the PASV / EPSV reply parsers, and the
// stored TLS types onto the client's TLS modes.

#include "platform/ftp/ftp_replies.h"
#include "platform/ftp/ftp_settings.h"

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::ftp;

TEST(FtpReplies, CodesMapOntoErrors)
{
    // Codes 1xx, 2xx and 3xx map to None, and every 4xx shown maps to Io. Among 5xx, 502 and 504
    // mean unsupported, 530 and 532 access denied, 550 not found, 552 Io and 553 invalid argument,
    // while the rest are Protocol. Codes outside 1xx–5xx, such as 0 and 600, are Protocol too.
    const std::pair<int, ErrorCode> cases[] = {
        { 150, ErrorCode::None },
        { 226, ErrorCode::None },
        { 331, ErrorCode::None },
        { 350, ErrorCode::None },
        { 421, ErrorCode::Io },
        { 425, ErrorCode::Io },
        { 426, ErrorCode::Io },
        { 451, ErrorCode::Io },
        { 452, ErrorCode::Io },
        { 499, ErrorCode::Io },
        { 500, ErrorCode::Protocol },
        { 501, ErrorCode::Protocol },
        { 502, ErrorCode::Unsupported },
        { 503, ErrorCode::Protocol },
        { 504, ErrorCode::Unsupported },
        { 530, ErrorCode::AccessDenied },
        { 532, ErrorCode::AccessDenied },
        { 550, ErrorCode::NotFound },
        { 552, ErrorCode::Io },
        { 553, ErrorCode::InvalidArgument },
        { 600, ErrorCode::Protocol },
        { 0, ErrorCode::Protocol },
    };
    for (const auto &[code, expected] : cases)
        EXPECT_EQ(errorCodeOfReply(code), expected) << code;

    // The message names only the command and the code. The detail is capped, so a reply text of
    // over 1000 bytes still yields at most 300 characters.
    const Error error = errorFromReply(550, "No such file " + QByteArray(1000, 'x'), QStringLiteral("RETR"));
    EXPECT_EQ(error.code, ErrorCode::NotFound);
    EXPECT_EQ(error.message, QStringLiteral("FTP RETR refused: 550"));
    EXPECT_LE(error.detail.size(), 300);
}

TEST(FtpReplies, PassiveAddresses)
{
    struct Case {
        const char *text;
        bool pasv; // else EPSV
        const char *host; // nullptr: refused
        quint16 port;
    };
    // For PASV the port is p1*256+p2: 195,80 gives 195*256+80 = 50000, and 4,1 gives 1025.
    // Parentheses are optional, and a number above 255, port 0 or a missing number refuses the
    // reply. For EPSV only the port is returned, with an empty host. Any delimiter character is
    // accepted, as "!!!65535!" shows. A port above 65535, an address in the reply, an empty port
    // or no parentheses refuses the reply.
    const Case cases[] = {
        { "Entering Passive Mode (127,0,0,1,195,80).", true, "127.0.0.1", 50000 },
        { "Entering Passive Mode 10,1,2,3,0,21", true, "10.1.2.3", 21 },
        { "=127,0,0,1,4,1", true, "127.0.0.1", 1025 },
        { "Entering Passive Mode (127,0,0,1,256,1)", true, nullptr, 0 },
        { "Entering Passive Mode (127,0,0,1,0,0)", true, nullptr, 0 },
        { "Entering Passive Mode (127,0,0,1,195)", true, nullptr, 0 },
        { "Entering Extended Passive Mode (|||6446|)", false, "", 6446 },
        { "Entering Extended Passive Mode (!!!65535!)", false, "", 65535 },
        { "Entering Extended Passive Mode (|||65536|)", false, nullptr, 0 },
        { "Entering Extended Passive Mode (|1|127.0.0.1|6446|)", false, nullptr, 0 },
        { "Entering Extended Passive Mode (||||)", false, nullptr, 0 },
        { "no parentheses |||6446|", false, nullptr, 0 },
    };
    for (const Case &c : cases) {
        const std::optional<PassiveAddress> address = c.pasv ? parsePasvReply(c.text) : parseEpsvReply(c.text);
        if (!c.host) {
            EXPECT_FALSE(address.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(address.has_value()) << c.text;
        EXPECT_EQ(address->host, QString::fromLatin1(c.host)) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
}

// The rule's module and the browser both read a stored TLS type through this
// table; 4 and above attach a handler without TLS and must stay plain.
TEST(FtpSettings, StoredTlsTypesOntoModes)
{
    // Only the stored types 1, 2 and 3 select a TLS mode (Implicit, Explicit, Required). Zero,
    // negative values, 4 and anything above all fall back to None.
    const std::pair<int, TlsMode> cases[] = {
        { -5, TlsMode::None },
        { 0, TlsMode::None },
        { 1, TlsMode::Implicit },
        { 2, TlsMode::Explicit },
        { 3, TlsMode::Required },
        { 4, TlsMode::None },
        { 99, TlsMode::None },
    };
    for (const auto &[type, mode] : cases)
        EXPECT_EQ(tlsModeOfStoredType(type), mode) << type;
}
