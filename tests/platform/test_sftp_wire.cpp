// The SFTP packet encoder and decoder: framing with hostile lengths, NAME
// replies with hostile counts, attribute blocks, STATUS texts.

#include "platform/compat/limits.h"
#include "platform/ssh/sftp_wire.h"

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::ssh;

namespace {

// Returns only the bytes `w` wrote. `frame` with no id puts a five-byte header in front (the
// four-byte length word and the type byte), and `mid(5)` drops it. The other helpers use the same
// trick to build raw reply bodies.
QByteArray be32(std::uint32_t v)
{
    PacketWriter w;
    w.u32(v);
    return w.frame(0, std::nullopt).mid(5);
}

TEST(SftpWire, FramesRequestsAsTheDraftSays)
{
    PacketWriter rename;
    rename.string("a").string("b").u32(sftp::kRenameFailIfExists);
    const QByteArray packet = rename.frame(sftp::kRename, 7);
    // length, type, id, "a", "b", flags word
    EXPECT_EQ(packet.toHex(),
        QByteArray("00000013120000000700000001610000000162"
                   "00000004"));

    PacketWriter attrs;
    // The uid/gid flag is set but `uid` and `gid` keep their defaults, so that field pair is
    // written from whatever the defaults are.
    SftpFileAttributes all;
    all.valid_attribute_flags
        = sftp::kAttrSize | sftp::kAttrUidGid | sftp::kAttrPermissions | sftp::kAttrAcModTime | sftp::kAttrExtended;
    // The high and low 32-bit halves differ here (1 and 2), so a writer that emitted only 32 bits,
    // or swapped the halves, would not match the expected bytes.
    all.size = 0x100000002LL;
    all.permissions = 0644;
    all.atime = 1;
    all.mtime = 2;
    attrs.attributes(all);
    EXPECT_EQ(attrs.frame(0, std::nullopt).mid(5).toHex(),
        QByteArray("8000000f"
                   "0000000100000002"
                   "0000000000000000"
                   "000001a4"
                   "0000000100000002"
                   "00000000"));
}

struct FrameCase {
    const char *name;
    QByteArray bytes;
    bool error;
    bool complete;
};

// Each case checks the declared length against the bytes that are there. A length that can never
// be valid (zero, too short to hold an id, above `kMaxSftpPacketLength`) is an error. A valid
// length with too few bytes is ok but has no packet, which means the caller should wait for more
// data.
TEST(SftpWire, TakePacketBoundsEveryLength)
{
    const QByteArray status = QByteArray::fromHex("00000009650000000300000000"); // STATUS id 3 code 0
    const FrameCase cases[] = {
        { "empty buffer", QByteArray(), false, false },
        { "half a length", QByteArray::fromHex("0000"), false, false },
        { "whole packet", status, false, true },
        { "packet cut short", status.left(10), false, false },
        { "length zero", QByteArray::fromHex("00000000"), true, false },
        { "length below an id", QByteArray::fromHex("0000000365000000"), true, false },
        { "VERSION without id is fine", QByteArray::fromHex("000000050200000003"), false, true },
        { "length one above the bound", be32(std::uint32_t(limits::kMaxSftpPacketLength + 1)), true, false },
        { "length 4 GiB - 1", QByteArray::fromHex("ffffffff65"), true, false },
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = takePacket(c.bytes);
        // `ok()` false marks bytes that can never become a packet. It is distinct from an
        // incomplete buffer, which stays ok.
        EXPECT_EQ(!frame.ok(), c.error);
        if (frame.ok()) {
            EXPECT_EQ(frame.value().packet.has_value(), c.complete);
        }
    }
    // Bytes after a complete packet are left alone. `consumed` covers only the 13-byte STATUS
    // packet, so "rest" starts the next read.
    auto frame = takePacket(QByteArray(status + QByteArray("rest")));
    ASSERT_TRUE(frame.ok());
    EXPECT_EQ(frame.value().consumed, std::size_t(status.size()));
    EXPECT_EQ(frame.value().packet->type, sftp::kStatus);
    EXPECT_EQ(frame.value().packet->id, 3u);
}

// Writes `name` and `longName` as length-prefixed strings and appends `attributes` untouched, so
// callers can pass attribute bytes that are malformed on purpose.
QByteArray nameEntry(const QByteArray &name, const QByteArray &longName, const QByteArray &attributes)
{
    PacketWriter w;
    w.string(name).string(longName);
    return w.frame(0, std::nullopt).mid(5) + attributes;
}

TEST(SftpWire, ReadNamesRefusesWhatDoesNotFit)
{
    // An attribute flags word of zero, which means no attribute fields follow.
    const QByteArray noAttrs = be32(0);
    const QByteArray entry = nameEntry("a.txt", "-rw-r--r-- 1 u g 5 Jan 1 00:00 a.txt", noAttrs);
    struct Case {
        const char *name;
        QByteArray body;
        bool ok;
        std::size_t entries;
    };
    // The hostile counts must be refused from the bytes at hand. A count of 0x40000000 with one
    // entry behind it, or 0xffffffff with nothing, cannot fit and must not be believed.
    const Case cases[] = {
        { "two entries", be32(2) + entry + nameEntry("d", "drwx", be32(0)), true, 2 },
        { "no entries", be32(0), true, 0 },
        { "count larger than the bytes", be32(0x40000000) + entry, false, 0 },
        { "count 4G-1", be32(0xffffffff), false, 0 },
        { "name length past the end", be32(1) + be32(1000) + QByteArray(8, 'x'), false, 0 },
        { "attributes cut", be32(1) + nameEntry("a", "", be32(sftp::kAttrSize)), false, 0 },
        { "huge extended count", be32(1) + nameEntry("a", "", be32(sftp::kAttrExtended) + be32(0x7fffffff)), false, 0 },
        { "no count at all", QByteArray("\0\0", 2), false, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SftpFileAttributes> out;
        // On failure `out` may hold whatever was decoded before the error, so its size is only
        // checked for good replies.
        const Status read = readNames(c.body, out);
        EXPECT_EQ(read.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(out.size(), c.entries);
        }
    }
}

// Seeded mutations of valid replies: every decoder must stay inside its bytes
// (the ASan build checks) and never announce more entries than could fit.
TEST(SftpWire, MutatedRepliesStayInsideTheirBytes)
{
    SftpFileAttributes all;
    all.valid_attribute_flags = sftp::kAttrSize | sftp::kAttrUidGid | sftp::kAttrPermissions | sftp::kAttrAcModTime;
    PacketWriter attrs;
    attrs.attributes(all);
    const QByteArray attributes = attrs.frame(0, std::nullopt).mid(5);
    const QByteArray valid = be32(2) + nameEntry("a.txt", "-rw-r--r-- a.txt", attributes)
        + nameEntry("dir", "drwxr-xr-x dir", be32(sftp::kAttrExtended) + be32(1) + be32(1) + "k" + be32(1) + "v");
    // A fixed-seed xorshift keeps all 20000 rounds reproducible, so a failing mutation recurs on
    // every run.
    std::uint32_t x = 12345;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int round = 0; round < 20000; ++round) {
        QByteArray body = valid;
        // Each round changes one to four random bytes, then cuts the body to a random length from
        // 0 up to its full size.
        const int edits = 1 + static_cast<int>(next() % 4);
        for (int e = 0; e < edits; ++e)
            body[next() % body.size()] = static_cast<char>(next());
        body.truncate(static_cast<qsizetype>(next() % (body.size() + 1)));
        std::vector<SftpFileAttributes> out;
        (void)readNames(body, out);
        // Each entry needs at least 12 bytes: two string length words and one attribute flags
        // word. For example, a 100-byte body can announce at most 8 entries.
        EXPECT_LE(out.size(), static_cast<std::size_t>(body.size() / 12));
        (void)readStatus(body);
        SftpFileAttributes one;
        PacketReader reader(body);
        reader.attributes(one);
        // The length word matches the body exactly, so `takePacket` decodes the mutated body
        // itself rather than stopping at framing.
        auto frame = takePacket(QByteArray(be32(static_cast<std::uint32_t>(body.size())) + body));
        (void)frame;
    }
}

TEST(SftpWire, TypeComesFromTheLongNamesFirstCharacter)
{
    // Only the long name's first character decides the file type. The empty long name yields 0.
    const std::pair<const char *, std::uint8_t> cases[] = {
        { "-rw-r--r--", kFileTypeRegular },
        { "drwxr-xr-x", kFileTypeDirectory },
        { "/weird", kFileTypeDirectory },
        { "lrwxrwxrwx", kFileTypeSymlink },
        { "crw-------", kFileTypeUnknown },
        { "", 0 },
    };
    for (const auto &[longName, type] : cases)
        EXPECT_EQ(fileTypeFromLongName(QString::fromLatin1(longName)), type) << longName;

    // A "d" long name marks a directory whatever its permissions say.
    std::vector<SftpFileAttributes> out;
    // The permissions carry file-type bits 0100644, yet the "d" long name still decides
    // `file_type`.
    const QByteArray body = be32(1) + nameEntry("x", "d---------", be32(sftp::kAttrPermissions) + be32(0100644));
    ASSERT_TRUE(readNames(body, out));
    EXPECT_EQ(out.front().file_type, kFileTypeDirectory);
    // The permissions are stored as sent, not rewritten to agree with the type.
    EXPECT_EQ(out.front().permissions, 0100644u);
}

TEST(SftpWire, StatusKeepsEveryTrailingString)
{
    PacketWriter w;
    w.u32(sftp::kFxPermissionDenied).string("Permission denied").string("en");
    // `readStatus` takes the body after the header: a code word, then any number of strings, all
    // of which are kept.
    const SftpStatus status = readStatus(w.frame(0, std::nullopt).mid(5));
    EXPECT_EQ(status.code, sftp::kFxPermissionDenied);
    ASSERT_EQ(status.texts.size(), 2u);
    EXPECT_EQ(status.texts[1], QByteArray("en"));
    // A single byte cannot hold the four-byte code, so the reply is reported as `kFxBadMessage`.
    EXPECT_EQ(readStatus(QByteArray("\0", 1)).code, sftp::kFxBadMessage);
    EXPECT_EQ(errorCodeOfStatus(sftp::kFxNoSuchFile), ErrorCode::NotFound);
    EXPECT_EQ(errorCodeOfStatus(sftp::kFxPermissionDenied), ErrorCode::AccessDenied);
}

TEST(SftpWire, NamesKeepBytesThatAreNotUtf8)
{
    // A name that is not valid UTF-8 must come back byte for byte after passing through `QString`.
    const QByteArray raw("caf\xe9", 4);
    EXPECT_EQ(remoteNameBytes(remoteNameText(raw)), raw);
    // Valid text is sent as its UTF-8 bytes.
    EXPECT_EQ(remoteNameBytes(QStringLiteral("naïve")), QStringLiteral("naïve").toUtf8());
}

} // namespace
