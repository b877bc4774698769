// The FTP client's listing parsers over the bytes of a data connection: LIST
// (Unix and DOS lines) and MLSD, and the fact line of an MLST reply (RFC 3659
// 7.2: the same facts as MLSD, after one leading blank on the control
// connection). The first byte picks the parser; the client sends no MLST of
// its own, so that form stands for a server that answers one anyway.
//
// Properties: every item's name may stand in a local path as one component
// (not empty, ".", "..", no "/" and no control byte); a size is never
// negative; every line is either an item or skipped with a reason, never both.
#include "fuzz/fuzz_check.h"

#include "platform/ftp/ftp_listing.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>

using namespace travesko;

namespace {

bool isPlainName(const QByteArray &name)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
        return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return true;
}

void checkListing(const ftp::Listing &listing, qsizetype lines)
{
    TRAVESKO_FUZZ_CHECK(listing.items.size() + listing.skipped.size() <= lines);
    for (const ftp::ListItem &item : listing.items) {
        TRAVESKO_FUZZ_CHECK(isPlainName(item.name));
        TRAVESKO_FUZZ_CHECK(!item.size || *item.size >= 0);
    }
    for (const ftp::SkippedLine &skipped : listing.skipped)
        TRAVESKO_FUZZ_CHECK(!skipped.reason.isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QList<QByteArray> lines = ftp::listingLines(bytes);
    // One CR before the LF is the line's end; any other stays a byte of it.
    qsizetype kept = 0;
    for (const QByteArray &line : lines) {
        TRAVESKO_FUZZ_CHECK(!line.isEmpty() && !line.contains('\n'));
        kept += line.size();
    }
    TRAVESKO_FUZZ_CHECK(kept <= bytes.size() - bytes.count('\n'));
    // A fixed "now", so that a finding replays alike on any day.
    static const QDateTime kNow(QDate(2026, 3, 29), QTime(2, 30), QTimeZone::systemTimeZone());
    switch (data[0] % 3) {
    case 0:
        checkListing(ftp::parseList(lines, kNow), lines.size());
        break;
    case 1:
        checkListing(ftp::parseMlsd(lines), lines.size());
        break;
    default: {
        QList<QByteArray> facts;
        for (const QByteArray &line : lines)
            facts.append(line.startsWith(' ') ? line.mid(1) : line);
        checkListing(ftp::parseMlsd(facts), facts.size());
        break;
    }
    }
    return 0;
}
