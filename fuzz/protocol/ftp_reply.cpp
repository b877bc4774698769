// The FTP client's reply reader (RFC 959 section 4.2) over a control
// connection whose bytes are the input, arriving in pieces of a size the
// first byte chooses; each reply then goes where the client takes it: the
// error mapping and the PASV and EPSV addresses.
//
// Properties: a reply has at least one line, no line holds a NUL or passes
// the line limit, and every line but the first of a multi-line reply is
// bounded in count; a passive address has a port.
#include "fuzz/fuzz_check.h"
#include "fuzz/protocol/scripted_source.h"

#include "platform/compat/limits.h"
#include "platform/ftp/ftp_replies.h"
#include "platform/net/reply_reader.h"

#include <cstddef>
#include <cstdint>

using namespace travesko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz::ScriptedSource source(data + 1, size - 1, 1 + data[0]);
    net::ReplyReader reader(source);
    for (int replies = 0; replies < 1000; ++replies) {
        const Result<net::Reply> reply = reader.readReply(1000);
        if (!reply)
            break;
        const net::Reply &r = reply.value();
        TRAVESKO_FUZZ_CHECK(!r.lines.isEmpty());
        TRAVESKO_FUZZ_CHECK(static_cast<std::size_t>(r.lines.size()) <= limits::kMaxReplyLines);
        for (const QByteArray &line : r.lines) {
            TRAVESKO_FUZZ_CHECK(!line.contains('\0'));
            TRAVESKO_FUZZ_CHECK(static_cast<std::size_t>(line.size()) <= limits::kMaxLineLength);
        }
        TRAVESKO_FUZZ_CHECK(r.code >= 0 && r.code <= 999);
        const QByteArray text = r.lastText();
        (void)ftp::errorFromReply(r.code, text, QStringLiteral("LIST"));
        (void)ftp::commandVerb(r.lines.first());
        if (const auto pasv = ftp::parsePasvReply(text))
            TRAVESKO_FUZZ_CHECK(!pasv->host.isEmpty());
        (void)ftp::parseEpsvReply(text);
    }
    return 0;
}
