// SFTP version 3 packet decoding (platform/ssh/sftp_wire.h) over a server's
// byte stream: packets are taken off the input one after another and each
// reply's body is read as its type says (NAME, ATTRS, STATUS, HANDLE, DATA,
// VERSION).
//
// Properties: a taken packet is exactly its length field plus four bytes and
// its body the rest after type and id; a NAME reply's entries never exceed
// what its bytes can hold and each name's bytes survive the trip through
// text and back; an attribute block without the fields version 3 leaves
// unset re-encodes to the same bytes; a STATUS reply's texts fit its body.
#include "fuzz/fuzz_check.h"

#include "platform/ssh/sftp_wire.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace travesko;
using namespace travesko::ssh;

namespace {

std::uint32_t bigEndian32(QByteArrayView bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    return value;
}

void checkNames(const QByteArray &body)
{
    std::vector<SftpFileAttributes> names;
    if (!readNames(body, names))
        return;
    TRAVESKO_FUZZ_CHECK(names.size() * 12 <= static_cast<std::size_t>(body.size()));
    // The same entries read field by field: the names' bytes, as sent.
    PacketReader reader(body);
    TRAVESKO_FUZZ_CHECK(reader.u32() == names.size());
    for (const SftpFileAttributes &entry : names) {
        const QByteArray fileName = reader.string();
        reader.string();
        SftpFileAttributes attributes;
        reader.attributes(attributes);
        TRAVESKO_FUZZ_CHECK(!reader.failed());
        TRAVESKO_FUZZ_CHECK(remoteNameText(fileName) == entry.FileName);
        TRAVESKO_FUZZ_CHECK(remoteNameBytes(entry.FileName) == fileName);
        TRAVESKO_FUZZ_CHECK(attributes.valid_attribute_flags == entry.valid_attribute_flags);
        TRAVESKO_FUZZ_CHECK(attributes.size == entry.size);
    }
}

void checkAttributes(const QByteArray &body)
{
    PacketReader reader(body);
    SftpFileAttributes attributes;
    reader.attributes(attributes);
    if (reader.failed())
        return;
    constexpr std::uint32_t kWritten = sftp::kAttrSize | sftp::kAttrPermissions | sftp::kAttrAcModTime;
    if ((attributes.valid_attribute_flags & ~kWritten) != 0)
        return;
    const QByteArray used = body.left(body.size() - reader.left());
    PacketWriter writer;
    writer.attributes(attributes);
    // frame() puts length and type (5 bytes) in front of the fields.
    TRAVESKO_FUZZ_CHECK(writer.frame(sftp::kAttrs, std::nullopt).mid(5) == used);
}

void checkStatus(const QByteArray &body)
{
    const SftpStatus status = readStatus(body);
    std::size_t bytes = 4;
    for (const QByteArray &text : status.texts)
        bytes += 4 + static_cast<std::size_t>(text.size());
    TRAVESKO_FUZZ_CHECK(status.code == sftp::kFxBadMessage || bytes <= static_cast<std::size_t>(body.size()));
    (void)errorCodeOfStatus(status.code);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArrayView rest(reinterpret_cast<const char *>(data), qsizetype(size));
    while (!rest.isEmpty()) {
        const Result<FrameResult> frame = takePacket(rest);
        if (!frame || !frame.value().packet)
            break;
        const FrameResult &taken = frame.value();
        const SftpPacket &packet = *taken.packet;
        const std::uint32_t length = bigEndian32(rest);
        TRAVESKO_FUZZ_CHECK(taken.consumed == 4 + std::size_t(length));
        TRAVESKO_FUZZ_CHECK(taken.consumed <= static_cast<std::size_t>(rest.size()));
        const std::size_t header = packet.type == sftp::kVersion ? 1 : 5;
        TRAVESKO_FUZZ_CHECK(std::size_t(length) == header + static_cast<std::size_t>(packet.body.size()));
        TRAVESKO_FUZZ_CHECK(packet.body == rest.sliced(qsizetype(4 + header), packet.body.size()));
        switch (packet.type) {
        case sftp::kName:
            checkNames(packet.body);
            break;
        case sftp::kAttrs:
            checkAttributes(packet.body);
            break;
        case sftp::kStatus:
            checkStatus(packet.body);
            break;
        case sftp::kHandle:
        case sftp::kData: {
            PacketReader reader(packet.body);
            const QByteArrayView handle = reader.stringView();
            TRAVESKO_FUZZ_CHECK(reader.failed() || handle.size() + 4 <= packet.body.size());
            break;
        }
        default:
            break;
        }
        rest = rest.sliced(qsizetype(taken.consumed));
    }
    return 0;
}
