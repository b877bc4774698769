// Our SFTP client (platform/ssh/simple_sftp.h) against a scripted server:
// the transport hands out the input as the server's stream, one packet at a
// time (by its length field), and drops what the client sends. When the
// first byte is odd, each reply's id is set to the last request's, so that
// the fuzzer reaches past the pairing of ids into each reply's reading; an
// even first byte leaves the ids as they stand. The SSH layer (libssh) is
// not part of it: SshChannelTransport stands between the two in the program.
//
// The client connects (INIT, REALPATH), lists a folder through the session
// interface the engine uses (sftp_remote_files.h), reads attributes,
// downloads a file into a scratch file and renames and deletes.
//
// Properties: a listing's names may stand in a local path as one component
// (no "." or "..", no "/" and no control character); a download never writes
// more than the server's stream carried.
#include "fuzz/fuzz_check.h"

#include "platform/ssh/sftp_remote_files.h"
#include "platform/ssh/sftp_transport.h"
#include "platform/ssh/sftp_wire.h"
#include "platform/ssh/simple_sftp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace travesko;
using namespace travesko::ssh;

namespace {

class ScriptedServer final : public SftpTransport {
public:
    // `delivered` counts the bytes handed out; it outlives the transport,
    // which the client drops when a session fails.
    ScriptedServer(const uint8_t *data, std::size_t size, bool followIds, qint64 &delivered)
        : m_data(reinterpret_cast<const char *>(data), qsizetype(size))
        , m_followIds(followIds)
        , m_delivered(delivered)
    {
    }

    Status send(QByteArrayView packet) override
    {
        if (packet.size() >= 9)
            m_lastId = packet.sliced(5, 4).toByteArray();
        return Status::success();
    }

    Result<std::size_t> receive(char *buffer, std::size_t size, int /*timeoutMs*/) override
    {
        if (m_frame.isEmpty())
            nextFrame();
        if (m_frame.isEmpty())
            return makeError(ErrorCode::Io, QStringLiteral("scripted server: end of stream"));
        const std::size_t n = std::min(size, static_cast<std::size_t>(m_frame.size()));
        std::memcpy(buffer, m_frame.constData(), n);
        m_frame.remove(0, qsizetype(n));
        return n;
    }

    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }

private:
    void nextFrame()
    {
        const qsizetype left = m_data.size() - m_pos;
        if (left <= 0)
            return;
        qsizetype take = left;
        if (left >= 4) {
            std::uint32_t length = 0;
            for (int i = 0; i < 4; ++i)
                length = (length << 8) | static_cast<std::uint8_t>(m_data[m_pos + i]);
            take = std::min<qsizetype>(left, 4 + qsizetype(length));
        }
        m_frame = m_data.sliced(m_pos, take).toByteArray();
        m_pos += take;
        m_delivered = m_pos;
        if (m_followIds && m_frame.size() >= 9 && static_cast<std::uint8_t>(m_frame[4]) != sftp::kVersion
            && m_lastId.size() == 4)
            m_frame.replace(5, 4, m_lastId);
    }

    QByteArrayView m_data;
    bool m_followIds;
    qint64 &m_delivered;
    qsizetype m_pos = 0;
    QByteArray m_frame;
    QByteArray m_lastId;
    bool m_open = true;
};

bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir scratch;
    if (size == 0 || !scratch.isValid())
        return 0;
    qint64 delivered = 0;
    SftpClient client;
    client.setTimeout(100);
    if (!client.connectOver(std::make_unique<ScriptedServer>(data + 1, size - 1, (data[0] & 1) != 0, delivered)))
        return 0;
    SftpRemoteFiles session(client);
    if (const auto listing = session.listDir(QStringLiteral("/upload"))) {
        for (const remote::RemoteEntry &entry : listing.value())
            TRAVESKO_FUZZ_CHECK(isPlainName(entry.name));
    }
    (void)session.fileSize(QStringLiteral("a.txt"));
    SftpFileAttributes attributes;
    (void)client.getFileAtributes(QStringLiteral("a.txt"), attributes, true);
    (void)client.getFileSize(QStringLiteral("a.txt"));
    (void)client.fileExists(QStringLiteral("b.txt"));
    const QString local = scratch.filePath(QStringLiteral("download"));
    QFile::remove(local);
    const Result<std::int64_t> got
        = client.getFile(QStringLiteral("/upload"), QStringLiteral("a.txt"), local, true, true, false, 0);
    if (got)
        TRAVESKO_FUZZ_CHECK(got.value() <= delivered);
    TRAVESKO_FUZZ_CHECK(QFileInfo(local).size() <= delivered);
    (void)client.renameFile(QStringLiteral("a.txt"), QStringLiteral("c.txt"), false);
    (void)client.deleteFile(QStringLiteral("c.txt"));
    (void)client.getCurrentDir();
    return 0;
}
