#pragma once
// The SSH File Transfer Protocol, version 3 (draft-ietf-secsh-filexfer-02):
// packet types, status codes, attribute flags, and the encoder and decoder of
// packets. Pure byte work, no I/O, so every length and count a server sends
// can be checked by a table of cases.
//
// Every integer is big-endian; a 64-bit integer is its high 32 bits, then its
// low 32 bits; a string is a 32-bit length and that many bytes (section 3).

#include "platform/compat/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace travesko::ssh {

namespace sftp {
// Packet types (section 3).
inline constexpr std::uint8_t kInit = 1;
inline constexpr std::uint8_t kVersion = 2;
inline constexpr std::uint8_t kOpen = 3;
inline constexpr std::uint8_t kClose = 4;
inline constexpr std::uint8_t kRead = 5;
inline constexpr std::uint8_t kWrite = 6;
inline constexpr std::uint8_t kLstat = 7;
inline constexpr std::uint8_t kFstat = 8;
inline constexpr std::uint8_t kSetstat = 9;
inline constexpr std::uint8_t kOpendir = 11;
inline constexpr std::uint8_t kReaddir = 12;
inline constexpr std::uint8_t kRemove = 13;
inline constexpr std::uint8_t kMkdir = 14;
inline constexpr std::uint8_t kRmdir = 15;
inline constexpr std::uint8_t kRealpath = 16;
inline constexpr std::uint8_t kStat = 17;
inline constexpr std::uint8_t kRename = 18;
inline constexpr std::uint8_t kStatus = 101;
inline constexpr std::uint8_t kHandle = 102;
inline constexpr std::uint8_t kData = 103;
inline constexpr std::uint8_t kName = 104;
inline constexpr std::uint8_t kAttrs = 105;

// Status codes (section 7).
inline constexpr std::uint32_t kFxOk = 0;
inline constexpr std::uint32_t kFxEof = 1;
inline constexpr std::uint32_t kFxNoSuchFile = 2;
inline constexpr std::uint32_t kFxPermissionDenied = 3;
inline constexpr std::uint32_t kFxFailure = 4;
inline constexpr std::uint32_t kFxBadMessage = 5;
inline constexpr std::uint32_t kFxNoConnection = 6;
inline constexpr std::uint32_t kFxConnectionLost = 7;
inline constexpr std::uint32_t kFxOpUnsupported = 8;

// Attribute flags (section 5).
inline constexpr std::uint32_t kAttrSize = 0x1;
inline constexpr std::uint32_t kAttrUidGid = 0x2;
inline constexpr std::uint32_t kAttrPermissions = 0x4;
inline constexpr std::uint32_t kAttrAcModTime = 0x8;
inline constexpr std::uint32_t kAttrExtended = 0x80000000u;

// Open flags (section 6.3).
inline constexpr std::uint32_t kOpenRead = 0x1;
inline constexpr std::uint32_t kOpenWrite = 0x2;
inline constexpr std::uint32_t kOpenAppend = 0x4;
inline constexpr std::uint32_t kOpenCreate = 0x8;
inline constexpr std::uint32_t kOpenTruncate = 0x10;

// The flags word our RENAME always carries (version 3 defines only the two
// paths; servers of later versions read it, OpenSSH's ignores the extra bytes).
inline constexpr std::uint32_t kRenameFailIfExists = 4;
inline constexpr std::uint32_t kRenameOverwrite = 5;

inline constexpr std::uint32_t kProtocolVersion = 3;
} // namespace sftp

// One remote entry or one set of attributes. At version 3 only FileName,
// LongName, valid_attribute_flags, file_type, size, permissions, atime, mtime
// and extended_count carry values; the rest stay zero or empty. Times are
// Unix seconds. file_type: 1 regular, 2 directory, 3 symbolic link, 5 unknown,
// 0 when it could not be told.
struct SftpFileAttributes {
    QString FileName;
    QString LongName;
    std::uint32_t valid_attribute_flags = 0;
    std::uint8_t file_type = 0;
    std::int64_t size = 0;
    std::int64_t allocation_size = 0;
    QString owner;
    QString group;
    std::uint32_t permissions = 0;
    std::int64_t atime = 0;
    std::uint32_t atime_nseconds = 0;
    std::int64_t createtime = 0;
    std::uint32_t createtime_nseconds = 0;
    std::int64_t mtime = 0;
    std::uint32_t mtime_nseconds = 0;
    QString acl;
    std::uint32_t attrib_bits = 0;
    std::uint8_t text_hint = 0;
    QString mime_type;
    std::uint32_t link_count = 0;
    QString untranslated_name;
    std::uint32_t extended_count = 0;
};

inline constexpr std::uint8_t kFileTypeRegular = 1;
inline constexpr std::uint8_t kFileTypeDirectory = 2;
inline constexpr std::uint8_t kFileTypeSymlink = 3;
inline constexpr std::uint8_t kFileTypeUnknown = 5;

// The type by the first character of a long name ("ls -l" style): "-"
// regular, "d" or "/" directory, "l" link, anything else unknown; 0 when empty.
std::uint8_t fileTypeFromLongName(const QString &longName);

// Names and paths travel as bytes; ours are texts. Valid UTF-8 is taken as
// text, any other byte survives the round trip (platform/compat/path_bytes.h).
QByteArray remoteNameBytes(const QString &name);
QString remoteNameText(QByteArrayView bytes);

// Builds one request: fields in order, then frame() puts the type, the id (when
// the request has one) and the length in front.
class PacketWriter {
public:
    PacketWriter &u8(std::uint8_t value);
    PacketWriter &u32(std::uint32_t value);
    PacketWriter &u64(std::uint64_t value);
    PacketWriter &string(QByteArrayView bytes);
    PacketWriter &name(const QString &text) { return string(remoteNameBytes(text)); }
    // The attribute block of section 5: user and group ids go out as zeros
    // when their flag is set, the extended count as 0.
    PacketWriter &attributes(const SftpFileAttributes &attributes);
    QByteArray frame(std::uint8_t type, std::optional<std::uint32_t> id) const;

private:
    QByteArray m_body;
};

// Reads the fields of one packet body. Every read checks the bytes left; the
// first one that runs short sets failed() and every later read gives zero.
class PacketReader {
public:
    explicit PacketReader(QByteArrayView body)
        : m_data(body)
    {
    }
    std::uint8_t u8();
    std::uint32_t u32();
    std::uint64_t u64();
    QByteArray string();
    // The same without a copy: a view into the body, valid while the body is.
    QByteArrayView stringView();
    // Reads an attribute block into `out` (its name fields are left as they are).
    void attributes(SftpFileAttributes &out);
    bool failed() const { return m_failed; }
    bool atEnd() const { return m_pos >= m_data.size(); }
    qsizetype left() const { return m_data.size() - m_pos; }

private:
    bool take(qsizetype size);
    QByteArrayView m_data;
    qsizetype m_pos = 0;
    bool m_failed = false;
};

// One packet taken off the stream.
struct SftpPacket {
    std::uint8_t type = 0;
    std::uint32_t id = 0; // 0 for VERSION, which has none
    QByteArray body; // the fields after the id
};

// Takes one whole packet from the front of `buffer`. Answers nullopt while the
// buffer holds less than one packet (`needed` then says how many bytes the
// packet has in all, once its length is known). A length below the packet's
// header or above kMaxSftpPacketLength is a protocol error: the stream cannot
// be read on from there.
struct FrameResult {
    std::optional<SftpPacket> packet;
    std::size_t consumed = 0;
    std::size_t needed = 0;
};
Result<FrameResult> takePacket(QByteArrayView buffer);

// NAME reply: count, then per entry file name, long name and attributes.
// The count is checked against the bytes that follow (an entry has at least
// 12), so a huge count cannot reserve memory.
Status readNames(QByteArrayView body, std::vector<SftpFileAttributes> &out);

// STATUS reply: the code and every string that follows it (normally the
// message and the language tag).
struct SftpStatus {
    std::uint32_t code = sftp::kFxOk;
    std::vector<QByteArray> texts;
};
SftpStatus readStatus(QByteArrayView body);

// The one mapping of SSH_FX_* codes onto ours.
ErrorCode errorCodeOfStatus(std::uint32_t code);

} // namespace travesko::ssh
