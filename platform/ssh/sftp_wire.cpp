/*
 * Encodes and decodes SFTP version 3 packets as pure byte work. PacketWriter appends big-endian
 * fields to a body, and frame() puts the length, the type and an optional id in front of it.
 * takePacket() cuts one whole packet off the front of a receive buffer. PacketReader walks a body
 * with a sticky failure flag, so a short packet yields zeros instead of reads past its end.
 * readNames() and readStatus() use PacketReader to decode NAME and STATUS replies, and counts a
 * server announces are checked against the bytes left before anything is reserved.
 */
#include "platform/ssh/sftp_wire.h"

#include "platform/compat/limits.h"
#include "platform/compat/path_bytes.h"

namespace travesko::ssh {

namespace {

// readNames() rejects a count above the bytes left divided by this, so 100 bytes after the count
// allow at most 8 entries.
constexpr qsizetype kEntryMinimum = 12; // two empty strings and a flags word
// attributes() caps the extension count the same way: 40 bytes left allow at most 5 name/value
// pairs.
constexpr qsizetype kExtensionPairMinimum = 8; // two empty strings

// Writes the low `bytes` bytes of value, most significant first: for value 0x0102 and bytes 4,
// shift runs 24, 16, 8, 0 and appends 00 00 01 02.
void appendBigEndian(QByteArray &out, std::uint64_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFFu));
}

} // namespace

std::uint8_t fileTypeFromLongName(const QString &longName)
{
    // Only the first character is inspected, so whatever format the server uses after it does not
    // matter.
    if (longName.isEmpty())
        return 0;
    switch (longName.at(0).unicode()) {
    case u'-':
        return kFileTypeRegular;
    case u'd':
    case u'/':
        return kFileTypeDirectory;
    case u'l':
        return kFileTypeSymlink;
    default:
        return kFileTypeUnknown;
    }
}

QByteArray remoteNameBytes(const QString &name) { return compat::pathToBytes(name); }

QString remoteNameText(QByteArrayView bytes) { return compat::pathFromBytes(bytes); }

PacketWriter &PacketWriter::u8(std::uint8_t value)
{
    m_body.append(static_cast<char>(value));
    return *this;
}

PacketWriter &PacketWriter::u32(std::uint32_t value)
{
    appendBigEndian(m_body, value, 4);
    return *this;
}

PacketWriter &PacketWriter::u64(std::uint64_t value)
{
    appendBigEndian(m_body, value, 8);
    return *this;
}

PacketWriter &PacketWriter::string(QByteArrayView bytes)
{
    // The length prefix is the view's byte count cast to 32 bits, followed by the raw bytes with
    // no terminator.
    u32(static_cast<std::uint32_t>(bytes.size()));
    m_body.append(bytes);
    return *this;
}

// Fields follow the fixed flag order (size, uid/gid, permissions, times, extended), and each is
// written only when its flag is set, so a reader decoding the same flags stays aligned. A set
// extended flag always carries zero pairs.
PacketWriter &PacketWriter::attributes(const SftpFileAttributes &attributes)
{
    const std::uint32_t flags = attributes.valid_attribute_flags;
    u32(flags);
    if (flags & sftp::kAttrSize)
        u64(static_cast<std::uint64_t>(attributes.size));
    if (flags & sftp::kAttrUidGid)
        u32(0).u32(0);
    if (flags & sftp::kAttrPermissions)
        u32(attributes.permissions);
    if (flags & sftp::kAttrAcModTime) {
        // Version 3 carries 32-bit seconds.
        u32(static_cast<std::uint32_t>(attributes.atime));
        u32(static_cast<std::uint32_t>(attributes.mtime));
    }
    if (flags & sftp::kAttrExtended)
        u32(0);
    return *this;
}

QByteArray PacketWriter::frame(std::uint8_t type, std::optional<std::uint32_t> id) const
{
    // The length counts the type byte, the id when present and the body, but not the 4-byte length
    // itself: a 10-byte body with an id gives length 15 and a 19-byte frame. The method is const,
    // so the same fields can be framed more than once.
    const qsizetype length = 1 + (id ? 4 : 0) + m_body.size();
    QByteArray out;
    out.reserve(4 + length);
    appendBigEndian(out, static_cast<std::uint64_t>(length), 4);
    out.append(static_cast<char>(type));
    if (id)
        appendBigEndian(out, *id, 4);
    out.append(m_body);
    return out;
}

bool PacketReader::take(qsizetype size)
{
    // Only checks; the caller advances m_pos. Once failed, every later take fails too, even one of
    // size 0, so all later reads return zero.
    if (m_failed || size > left()) {
        m_failed = true;
        return false;
    }
    return true;
}

std::uint8_t PacketReader::u8()
{
    if (!take(1))
        return 0;
    return static_cast<std::uint8_t>(m_data[m_pos++]);
}

std::uint32_t PacketReader::u32()
{
    if (!take(4))
        return 0;
    std::uint32_t value = 0;
    // Big-endian: bytes 00 00 01 02 give 258.
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(m_data[m_pos++]);
    return value;
}

std::uint64_t PacketReader::u64()
{
    // Both halves are read even when the first fails; the failure flag then forces the result to
    // 0.
    const std::uint64_t high = u32();
    const std::uint64_t low = u32();
    return m_failed ? 0 : (high << 32) | low;
}

QByteArray PacketReader::string() { return stringView().toByteArray(); }

QByteArrayView PacketReader::stringView()
{
    const std::uint32_t size = u32();
    // A length beyond what remains fails the reader instead of slicing past the end; the returned
    // view points into m_data and lives only as long as the buffer behind it.
    if (m_failed || !take(static_cast<qsizetype>(size)))
        return {};
    const QByteArrayView out = m_data.sliced(m_pos, static_cast<qsizetype>(size));
    m_pos += static_cast<qsizetype>(size);
    return out;
}

void PacketReader::attributes(SftpFileAttributes &out)
{
    // Reads in the order PacketWriter::attributes writes. Uid and gid are read and dropped, and
    // fields whose flag is clear keep the values `out` already had.
    const std::uint32_t flags = u32();
    out.valid_attribute_flags = flags;
    if (flags & sftp::kAttrSize)
        out.size = static_cast<std::int64_t>(u64());
    if (flags & sftp::kAttrUidGid) {
        u32();
        u32();
    }
    if (flags & sftp::kAttrPermissions)
        out.permissions = u32();
    if (flags & sftp::kAttrAcModTime) {
        out.atime = u32();
        out.mtime = u32();
    }
    if (flags & sftp::kAttrExtended) {
        const std::uint32_t count = u32();
        // Each pair needs at least two 4-byte lengths, so a count above left()/8 cannot fit; the
        // reader fails before extended_count is set. The pairs themselves are read and discarded.
        if (static_cast<qsizetype>(count) > left() / kExtensionPairMinimum) {
            m_failed = true;
            return;
        }
        out.extended_count = count;
        for (std::uint32_t i = 0; i < count && !m_failed; ++i) {
            string();
            string();
        }
    }
}

// Three outcomes: an error; a result with no packet and `needed` set (4 while the length is
// unknown, then 4 + length); or a packet with `consumed` equal to `needed`.
Result<FrameResult> takePacket(QByteArrayView buffer)
{
    FrameResult result;
    if (buffer.size() < 4) {
        result.needed = 4;
        return result;
    }
    PacketReader header(buffer.first(4));
    const std::uint32_t length = header.u32();
    if (length > limits::kMaxSftpPacketLength)
        return makeError(ErrorCode::Protocol, QStringLiteral("SFTP packet too long"),
            QStringLiteral("length %1, at most %2 allowed").arg(length).arg(limits::kMaxSftpPacketLength));
    if (length < 1)
        return makeError(ErrorCode::Protocol, QStringLiteral("SFTP packet too short"), QStringLiteral("length 0"));
    // The type is peeked only once the fifth byte has arrived; without it the id check waits for
    // more data. Length 3 with type 101 is rejected, since type plus id take 5 bytes.
    const auto type = static_cast<std::uint8_t>(buffer.size() > 4 ? buffer[4] : 0);
    // Every reply but VERSION carries a request id after its type.
    if (buffer.size() > 4 && type != sftp::kVersion && length < 5)
        return makeError(ErrorCode::Protocol, QStringLiteral("SFTP packet too short"),
            QStringLiteral("length %1 for type %2").arg(length).arg(type));
    result.needed = 4 + static_cast<std::size_t>(length);
    if (static_cast<std::size_t>(buffer.size()) < result.needed)
        return result;
    PacketReader reader(buffer.sliced(4, length));
    SftpPacket packet;
    packet.type = reader.u8();
    if (packet.type != sftp::kVersion)
        packet.id = reader.u32();
    // The reader consumed the type and, if present, the id, so bodyStart is 5 for VERSION and 9
    // otherwise.
    const qsizetype bodyStart = 4 + (length - reader.left());
    // The body is copied so the packet outlives the receive buffer, which the caller reuses.
    packet.body = buffer.sliced(bodyStart, reader.left()).toByteArray();
    result.packet = std::move(packet);
    result.consumed = result.needed;
    return result;
}

Status readNames(QByteArrayView body, std::vector<SftpFileAttributes> &out)
{
    // Entries are appended after those already in `out`, so several NAME replies can fill one
    // list; on a malformed entry the ones before it stay appended.
    PacketReader reader(body);
    const std::uint32_t count = reader.u32();
    if (reader.failed() || static_cast<qsizetype>(count) > reader.left() / kEntryMinimum)
        return makeError(ErrorCode::Protocol, QStringLiteral("SFTP NAME reply malformed"),
            QStringLiteral("%1 entries announced in %2 bytes").arg(count).arg(body.size()));
    out.reserve(out.size() + count);
    for (std::uint32_t i = 0; i < count; ++i) {
        SftpFileAttributes entry;
        entry.FileName = remoteNameText(reader.string());
        const QByteArray longName = reader.string();
        reader.attributes(entry);
        if (reader.failed())
            return makeError(ErrorCode::Protocol, QStringLiteral("SFTP NAME reply malformed"),
                QStringLiteral("entry %1 of %2 runs past the packet").arg(i + 1).arg(count));
        // An empty long name leaves file_type at 0.
        if (!longName.isEmpty()) {
            entry.LongName = remoteNameText(longName);
            entry.file_type = fileTypeFromLongName(entry.LongName);
        }
        out.push_back(std::move(entry));
    }
    return Status::success();
}

SftpStatus readStatus(QByteArrayView body)
{
    SftpStatus status;
    PacketReader reader(body);
    // A body too short for the code reads as kFxBadMessage. Strings are then collected until the
    // body ends, and a truncated trailing string is dropped without an error.
    status.code = reader.u32();
    if (reader.failed()) {
        status.code = sftp::kFxBadMessage;
        return status;
    }
    while (!reader.atEnd()) {
        QByteArray text = reader.string();
        if (reader.failed())
            break;
        status.texts.push_back(std::move(text));
    }
    return status;
}

ErrorCode errorCodeOfStatus(std::uint32_t code)
{
    // kFxEof maps to Io here, so a caller that treats end of file as normal, as ListDir does, has
    // to test the raw code before mapping.
    switch (code) {
    case sftp::kFxOk:
        return ErrorCode::None;
    case sftp::kFxNoSuchFile:
        return ErrorCode::NotFound;
    case sftp::kFxPermissionDenied:
        return ErrorCode::AccessDenied;
    case sftp::kFxBadMessage:
        return ErrorCode::Protocol;
    case sftp::kFxOpUnsupported:
        return ErrorCode::Unsupported;
    case sftp::kFxEof:
    case sftp::kFxFailure:
    case sftp::kFxNoConnection:
    case sftp::kFxConnectionLost:
    default:
        return ErrorCode::Io;
    }
}

} // namespace travesko::ssh
