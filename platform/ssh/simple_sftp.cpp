/*
 * Implements SftpClient, a blocking SFTP version 3 client over an SftpTransport. request() takes
 * the next id and frames a packet. readPacket() fills one reusable receive buffer and cuts packets
 * from it with takePacket(). awaitReply() and takeReply() pair replies with ids, while
 * takeQuietReply() absorbs, wherever they arrive, the replies to fire-and-forget requests
 * (sendQuietly) and to an OPEN sent ahead of an upload. Stream and framing failures go through
 * sessionFailure(), which disconnects, so later calls fail as not connected until Connect() or
 * connectOver() runs again.
 */
#include "platform/ssh/simple_sftp.h"

#include "platform/compat/limits.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

namespace travesko::ssh {

namespace {

// Reads ask for this much. libssh widens the channel's window to the count
// asked for, else keeps it between 640 KB and 1.28 MB: less than a 100 Mbit/s
// link holds over a 100 ms round trip, where a 1 MiB count held a large
// download to about 77 Mbit/s. At 4 MiB the window is the 64 READs of 32 KiB
// in flight (2 MiB), as OpenSSH's sftp keeps them.
constexpr std::size_t kReceiveChunk = 4u << 20;
// One full receive chunk plus the largest packet and its length prefix: once a partial packet has
// been moved to the front, a whole chunk of room is still free after it.
constexpr std::size_t kReceiveBuffer = kReceiveChunk + limits::kMaxSftpPacketLength + 4;

} // namespace

QString unexpectedType(std::uint8_t expected, std::uint8_t received)
{
    return QStringLiteral("Unexpected packet type: %1<>%2").arg(expected).arg(received);
}

// ---- SftpFileList ---------------------------------------------------------

void SftpFileList::removeAt(int i) { m_items.erase(m_items.begin() + i); }

void SftpFileList::exchange(int i, int j)
{
    // Both indices are bounds-checked by at(), which throws std::out_of_range.
    std::swap(m_items.at(static_cast<std::size_t>(i)), m_items.at(static_cast<std::size_t>(j)));
}

void SftpFileList::sort(const std::function<int(const SftpFileAttributes &, const SftpFileAttributes &)> &Compare)
{
    // Compare answers three-way; only a negative result puts a before b, and stable_sort keeps
    // equal entries in the order the server sent them.
    std::stable_sort(m_items.begin(), m_items.end(),
        [&](const SftpFileAttributes &a, const SftpFileAttributes &b) { return Compare(a, b) < 0; });
}

// ---- status texts ----------------------------------------------------------

Status checkStatus(std::uint8_t type, QByteArrayView body, const QString &errorText)
{
    // Any packet type other than STATUS passes as success, and so does an OK status, so callers
    // must still check that the type is the one they need.
    if (type != sftp::kStatus)
        return Status::success();
    const SftpStatus status = readStatus(body);
    if (status.code == sftp::kFxOk)
        return Status::success();
    // The message is errorText with each server string on its own CRLF line after it; the numeric
    // code goes into the detail.
    QString text = errorText;
    for (const QByteArray &part : status.texts)
        text += QStringLiteral("\r\n") + QString::fromUtf8(part);
    if (text.trimmed().isEmpty())
        text = QStringLiteral("Unknown error");
    return makeError(errorCodeOfStatus(status.code), text, QStringLiteral("SFTP status %1").arg(status.code));
}

QString handleText(const QByteArray &handle)
{
    // Handles are opaque bytes. They print as text only when non-empty and every byte is visible
    // ASCII other than space; otherwise they print as hex, so bytes 01 02 give "0x0102".
    const bool printable
        = std::all_of(handle.begin(), handle.end(), [](char c) { return c > 0x20 && c < 0x7F; }) && !handle.isEmpty();
    return printable ? QString::fromLatin1(handle) : QStringLiteral("0x") + QString::fromLatin1(handle.toHex());
}

// ---- session ---------------------------------------------------------------

SftpClient::SftpClient(SshOptions options)
    : m_sshOptions(std::move(options))
{
    // A cancel object is made when the options bring none, so m_cancel can always be dereferenced;
    // a caller that passed its own SshCancel keeps a shared handle to cancel through.
    if (!m_sshOptions.cancel)
        m_sshOptions.cancel = std::make_shared<SshCancel>();
    m_cancel = m_sshOptions.cancel;
    // The default factory opens an SSH channel with the stored options. Connect() uses it, while
    // connectOver() takes a transport built elsewhere.
    m_factory = [this](const SshLogin &login) -> Result<std::unique_ptr<SftpTransport>> {
        auto opened = SshChannelTransport::open(login, m_sshOptions);
        if (!opened)
            return opened.error();
        return std::unique_ptr<SftpTransport>(std::move(opened).value());
    };
}

SftpClient::~SftpClient() { Disconnect(); }

void SftpClient::resetDefaults()
{
    // Per-session state is restored before each handshake, including the request counter, the
    // current folder "." and the read window; the capacity of m_in is kept.
    m_protocolVersion = sftp::kProtocolVersion;
    m_requestId = 5;
    m_endOfLine = QStringLiteral("\r\n");
    m_remotePathSeparator = QStringLiteral("/");
    m_currentDir = QStringLiteral(".");
    m_inBegin = m_inEnd = 0;
    m_quietDue.clear();
}

Status SftpClient::Connect(const QString &Host, quint16 Port, const QString &UserName, const QString &Password)
{
    // Any previous session is dropped first, and a cancel already requested fails before a
    // transport is opened.
    Disconnect();
    if (m_cancel->cancelled())
        return makeError(ErrorCode::Cancelled, QStringLiteral("SFTP connection cancelled. Server: %1").arg(Host));
    SshLogin login { Host, Port, UserName, Password, m_privateKeyFile };
    auto transport = m_factory(login);
    if (!transport)
        return transport.error();
    return connectOver(std::move(transport).value());
}

Status SftpClient::connectOver(std::unique_ptr<SftpTransport> transport)
{
    Disconnect();
    m_transport = std::move(transport);
    resetDefaults();
    // The handshake comes first, then a resolve and open of "." to learn the start folder. If
    // either step fails, the new transport is closed again, so the client never stays connected
    // without a current folder.
    Status result = initProtocol();
    if (result) {
        auto current = setCurrentDir(QStringLiteral("."));
        if (!current)
            result = current.error();
    }
    if (!result)
        Disconnect();
    return result;
}

void SftpClient::Disconnect()
{
    // With no transport, a call only clears state that is already empty.
    if (m_transport)
        m_transport->close();
    m_transport.reset();
    std::vector<char>().swap(m_in); // an idle client holds no buffer
    m_inBegin = m_inEnd = 0;
    // What was sent ahead belongs to the session that ended.
    m_nextUpload.clear();
    m_openAhead.reset();
}

bool SftpClient::Connected() const { return m_transport && m_transport->isOpen(); }

Result<SocketBuffers> SftpClient::setSocketBuffers(int receiveBytes, int sendBytes)
{
    if (!Connected())
        return makeError(ErrorCode::Io, QStringLiteral("Not connected"));
    return m_transport->growBuffers(receiveBytes, sendBytes);
}

Error SftpClient::sessionFailure(Error error)
{
    // Whatever stands in the stream now cannot be read as packets: the session ends.
    Disconnect();
    // The error comes back unchanged, so callers can return it directly.
    return error;
}

Status SftpClient::initProtocol()
{
    PacketWriter init;
    init.u32(sftp::kProtocolVersion);
    ++m_requestId; // INIT carries no id, but building it takes one
    if (Status sent = sendRaw(init.frame(sftp::kInit, std::nullopt)); !sent)
        return sent;
    auto packet = readPacket();
    if (!packet)
        return packet.error();
    if (packet.value().type != sftp::kVersion)
        return makeError(ErrorCode::Protocol, unexpectedType(sftp::kVersion, packet.value().type));
    PacketReader reader(packet.value().body);
    const std::uint32_t version = reader.u32();
    if (reader.failed())
        return sessionFailure(makeError(ErrorCode::Protocol, QStringLiteral("Invalid protocol version: ")));
    if (version > sftp::kProtocolVersion)
        return makeError(ErrorCode::Unsupported,
            QStringLiteral("Invalid protocol version: %1<%2").arg(sftp::kProtocolVersion).arg(version));
    m_protocolVersion = version;
    // Only the "newline" extension is used, and reading stops at it or at the first malformed
    // pair.
    while (!reader.atEnd()) {
        const QByteArray name = reader.string();
        const QByteArray value = reader.string();
        if (reader.failed())
            break;
        if (name == "newline") {
            m_endOfLine = QString::fromUtf8(value);
            break;
        }
    }
    return Status::success();
}

Status SftpClient::sendRaw(const QByteArray &packet)
{
    // A cancel that closed the channel under a request is a cancel, as in
    // readPacket(), not a lost session.
    if (m_cancel->cancelled())
        return sessionFailure(makeError(ErrorCode::Cancelled, QStringLiteral("SFTP session cancelled")));
    // When there is no open transport, Io is returned without disconnecting, since there is no
    // session to end.
    if (!Connected())
        return makeError(ErrorCode::Io, QStringLiteral("SFTP session is not connected"));
    if (Status sent = m_transport->send(packet); !sent)
        return sessionFailure(sent.error());
    return Status::success();
}

Result<std::uint32_t> SftpClient::request(std::uint8_t type, const PacketWriter &fields)
{
    // The id is used up even when sending fails, so no id is handed out twice in a session.
    const std::uint32_t id = m_requestId++;
    if (Status sent = sendRaw(fields.frame(type, id)); !sent)
        return sent.error();
    return id;
}

Result<SftpPacket> SftpClient::readPacket()
{
    // The buffer is allocated on the first read after a connect, since Disconnect() frees it.
    if (m_in.empty())
        m_in.resize(kReceiveBuffer);
    for (;;) {
        // Each pass tries to cut a packet from [m_inBegin, m_inEnd). When none is whole yet, it
        // checks cancel and connection, compacts if less than a chunk of room is left, and
        // receives more.
        auto frame = takePacket(QByteArrayView(m_in.data() + m_inBegin, static_cast<qsizetype>(m_inEnd - m_inBegin)));
        if (!frame)
            return sessionFailure(frame.error());
        if (frame.value().packet) {
            m_inBegin += frame.value().consumed;
            // When both ends meet, they go back to 0, so the next receive starts at the front
            // without a memmove.
            if (m_inBegin == m_inEnd)
                m_inBegin = m_inEnd = 0;
            return std::move(*frame.value().packet);
        }
        if (m_cancel->cancelled())
            return sessionFailure(makeError(ErrorCode::Cancelled, QStringLiteral("SFTP session cancelled")));
        if (!Connected())
            return makeError(ErrorCode::Io, QStringLiteral("SFTP session is not connected"));
        if (m_in.size() - m_inEnd < kReceiveChunk) {
            // Only the start of one packet is left: move it to the front.
            std::memmove(m_in.data(), m_in.data() + m_inBegin, m_inEnd - m_inBegin);
            m_inEnd -= m_inBegin;
            m_inBegin = 0;
        }
        // Bytes are received straight into the free tail, and any receive error ends the session.
        auto got = m_transport->receive(m_in.data() + m_inEnd, m_in.size() - m_inEnd, m_timeoutMs);
        if (!got)
            return sessionFailure(got.error());
        m_inEnd += got.value();
    }
}

Result<SftpClient::Reply> SftpClient::takeReply(std::uint32_t id, std::map<std::uint32_t, Reply> &early,
    const std::function<bool(std::uint32_t id, std::uint8_t type)> &kept)
{
    // For callers with several requests in flight: a reply already stashed in `early` is returned
    // first. Otherwise packets are read until the id matches; replies that `kept` accepts are
    // stashed for a later takeReply, quiet replies are absorbed, and the rest count toward the
    // foreign limit.
    if (auto it = early.find(id); it != early.end()) {
        Reply reply = std::move(it->second);
        early.erase(it);
        return reply;
    }
    int foreign = 0;
    for (;;) {
        auto packet = readPacket();
        if (!packet)
            return packet.error();
        SftpPacket &p = packet.value();
        if (p.id == id && p.type != sftp::kVersion)
            return Reply { p.type, std::move(p.body) };
        if (takeQuietReply(p))
            continue;
        if (kept(p.id, p.type))
            early.emplace(p.id, Reply { p.type, std::move(p.body) });
        else if (Status counted = foreignReply(id, foreign); !counted)
            return counted.error();
    }
}

Status SftpClient::foreignReply(std::uint32_t id, int &count)
{
    // Up to kMaxSftpForeignReplies unmatched replies are tolerated per wait; the next one ends the
    // session.
    if (++count <= limits::kMaxSftpForeignReplies)
        return Status::success();
    return sessionFailure(makeError(ErrorCode::Protocol, QStringLiteral("SFTP server sends replies to other requests"),
        QStringLiteral("%1 replies while awaiting id %2").arg(count).arg(id)));
}

Result<SftpClient::Reply> SftpClient::awaitReply(std::uint32_t id, std::uint8_t expected)
{
    int foreign = 0;
    for (;;) {
        auto packet = readPacket();
        if (!packet)
            return packet.error();
        // Quiet replies are looked up only for other ids, so a quiet request can never swallow the
        // reply awaited here.
        if (packet.value().id != id && takeQuietReply(packet.value()))
            continue;
        // VERSION carries id 0 and never counts as the awaited reply.
        if (packet.value().id != id || packet.value().type == sftp::kVersion) {
            // Another request's reply (draft section 3: ids pair requests with replies).
            if (Status counted = foreignReply(id, foreign); !counted)
                return counted.error();
            continue;
        }
        if (expected != 0 && packet.value().type != expected)
            return makeError(ErrorCode::Protocol, unexpectedType(expected, packet.value().type));
        return Reply { packet.value().type, std::move(packet.value().body) };
    }
}

Result<SftpClient::Reply> SftpClient::call(std::uint8_t type, const PacketWriter &fields, std::uint8_t expected)
{
    auto id = request(type, fields);
    if (!id)
        return id.error();
    return awaitReply(id.value(), expected);
}

Status SftpClient::statusCall(std::uint8_t type, const PacketWriter &fields, const QString &errorText)
{
    // Only STATUS is accepted as the reply type, so any other type is an error before checkStatus
    // looks at the code.
    auto reply = call(type, fields, sftp::kStatus);
    if (!reply)
        return reply.error();
    return checkStatus(reply.value().type, reply.value().body, errorText);
}

Result<QByteArray> SftpClient::openHandle(std::uint8_t type, const PacketWriter &fields, const QString &errorText)
{
    // Any reply type is accepted, since a failed OPEN answers with STATUS and a good one with
    // HANDLE; handleOfReply tells them apart.
    auto reply = call(type, fields, 0);
    if (!reply)
        return reply.error();
    return handleOfReply(reply.value(), errorText);
}

Result<QByteArray> SftpClient::handleOfReply(const Reply &reply, const QString &errorText)
{
    // An error STATUS becomes that error. An OK STATUS, or any type other than HANDLE, is a
    // protocol error, because no handle came.
    if (Status status = checkStatus(reply.type, reply.body, errorText); !status)
        return status.error();
    PacketReader reader(reply.body);
    QByteArray handle = reader.string();
    if (reply.type != sftp::kHandle || reader.failed())
        return makeError(ErrorCode::Protocol, errorText, unexpectedType(sftp::kHandle, reply.type));
    return handle;
}

std::optional<Result<QByteArray>> SftpClient::takeOpenAhead(const QString &name, std::uint32_t flags)
{
    // The pending OPEN is taken out first, so it is resolved at most once. A reply takeQuietReply
    // already stored is used; otherwise the reply is awaited here.
    std::optional<OpenAhead> ahead = std::exchange(m_openAhead, std::nullopt);
    if (!ahead)
        return std::nullopt;
    const bool wanted = ahead->name == name && ahead->flags == flags;
    Result<Reply> reply = ahead->reply ? Result<Reply>(std::move(*ahead->reply)) : awaitReply(ahead->id, 0);
    if (!reply) // the session ended: the upload fails as its own OPEN would
        return wanted ? std::optional(Result<QByteArray>(reply.error())) : std::nullopt;
    Result<QByteArray> handle = handleOfReply(reply.value(), QStringLiteral("Unable to open file: ") + ahead->name);
    if (wanted)
        return handle;
    // Not the upload announced: what that OPEN made goes again.
    if (handle) {
        closeHandleQuietly(handle.value());
        PacketWriter remove;
        remove.name(ahead->name);
        sendQuietly(sftp::kRemove, remove, QStringLiteral("Unable to delete file: ") + ahead->name);
    }
    // nullopt tells the caller to send its own OPEN.
    return std::nullopt;
}

Result<QByteArray> SftpClient::openFile(const QString &name, std::uint32_t flags)
{
    PacketWriter open;
    // An empty attribute block goes out as a single flags word of 0.
    open.name(name).u32(flags).attributes({});
    return openHandle(sftp::kOpen, open, QStringLiteral("Unable to open file: ") + name);
}

void SftpClient::closeHandleQuietly(const QByteArray &handle)
{
    PacketWriter fields;
    fields.string(handle);
    sendQuietly(sftp::kClose, fields, QStringLiteral("Unable to close handle"));
}

void SftpClient::sendQuietly(std::uint8_t type, const PacketWriter &fields, const QString &failureText)
{
    // Fire and forget: the reply is matched later by takeQuietReply. Nothing happens when not
    // connected or when the send fails.
    if (!Connected())
        return;
    Result<std::uint32_t> id = request(type, fields);
    if (!id)
        return;
    // A server that never answers them must not make the list grow without end.
    if (m_quietDue.size() >= static_cast<std::size_t>(limits::kSftpRequestsInFlight))
        m_quietDue.erase(m_quietDue.begin());
    m_quietDue.push_back(QuietRequest { id.value(), failureText });
}

bool SftpClient::takeQuietReply(const SftpPacket &packet)
{
    // VERSION carries id 0 and is never claimed.
    if (packet.type == sftp::kVersion)
        return false;
    // The open-ahead reply is stored unchecked, because takeOpenAhead decides what it means; a
    // quiet reply is removed from the list and only logged on failure.
    if (m_openAhead && !m_openAhead->reply && packet.id == m_openAhead->id) {
        m_openAhead->reply = Reply { packet.type, packet.body };
        return true;
    }
    const auto due = std::find_if(
        m_quietDue.begin(), m_quietDue.end(), [&packet](const QuietRequest &q) { return q.id == packet.id; });
    if (due == m_quietDue.end())
        return false;
    const QString failureText = due->failureText;
    m_quietDue.erase(due);
    if (Status done = checkStatus(packet.type, packet.body, failureText); !done && m_sshOptions.log)
        m_sshOptions.log(done.error().message);
    return true;
}

Result<SftpFileAttributes> SftpClient::fstatAttributes(const QByteArray &handle)
{
    PacketWriter fields;
    fields.string(handle);
    auto reply = call(sftp::kFstat, fields, 0);
    if (!reply)
        return reply.error();
    return attributesOfReply(reply.value(), handle);
}

Result<SftpFileAttributes> SftpClient::attributesOfReply(const Reply &reply, const QByteArray &handle)
{
    // The reply must carry the size flag, so a valid ATTRS reply without a size still fails, with
    // the generic size message.
    const QString text = QStringLiteral("Unable to get file attributes: ") + handleText(handle);
    if (Status status = checkStatus(reply.type, reply.body, text); !status)
        return status.error();
    SftpFileAttributes attributes;
    PacketReader reader(reply.body);
    reader.attributes(attributes);
    if (reply.type != sftp::kAttrs || reader.failed() || !(attributes.valid_attribute_flags & sftp::kAttrSize))
        return makeError(ErrorCode::Protocol, QStringLiteral("Unable to get file size"));
    return attributes;
}

Result<std::int64_t> SftpClient::fstatSize(const QByteArray &handle)
{
    auto attributes = fstatAttributes(handle);
    if (!attributes)
        return attributes.error();
    return attributes.value().size;
}

// ---- directories -----------------------------------------------------------

Result<QString> SftpClient::getCurrentDir() { return setCurrentDir(QStringLiteral(".")); }

Result<QString> SftpClient::setCurrentDir(const QString &DirName)
{
    QString name = DirName.isEmpty() ? QStringLiteral(".") : DirName;
    // A relative name is joined to m_currentDir: current "/home/u" and name "docs" give
    // "/home/u/docs"; an empty name means the current folder itself.
    if (!name.startsWith(m_remotePathSeparator))
        name = m_currentDir + (m_currentDir.endsWith(m_remotePathSeparator) ? QString() : m_remotePathSeparator) + name;
    const QString setText = QStringLiteral("Unable to set path: ") + name;
    // The folder is opened by the name asked in the flight of its REALPATH
    // (the server answers in order): one round trip, not two. Both replies
    // are read before either decides, so none is left for a later wait.
    PacketWriter realpath;
    realpath.name(name);
    auto resolving = request(sftp::kRealpath, realpath);
    if (!resolving)
        return resolving.error();
    PacketWriter opendir;
    opendir.name(name);
    auto opening = request(sftp::kOpendir, opendir);
    if (!opening)
        return opening.error();
    auto reply = awaitReply(resolving.value(), 0);
    if (!reply)
        return reply.error();
    auto opened = awaitReply(opening.value(), 0);
    if (!opened)
        return opened.error();
    std::optional<QString> resolved;
    std::vector<SftpFileAttributes> names;
    const Status status = checkStatus(reply.value().type, reply.value().body, setText);
    // The resolved path is the first entry of the NAME reply; a bad or empty NAME leaves it unset.
    if (status && reply.value().type == sftp::kName && readNames(reply.value().body, names) && !names.empty())
        resolved = names.front().FileName;
    const Result<QByteArray> handle
        = handleOfReply(opened.value(), QStringLiteral("Unable to open directory: ") + resolved.value_or(name));
    // The handle is closed before any error return, so a folder that opened is never left open.
    if (handle)
        closeHandleQuietly(handle.value());
    // Errors come in this order: the REALPATH status, a missing resolved name, then the OPENDIR
    // failure. m_currentDir changes only when all three pass.
    if (!status)
        return status.error();
    if (!resolved)
        return makeError(ErrorCode::Protocol, setText);
    if (!handle)
        return handle.error();
    m_currentDir = *resolved;
    return *resolved;
}

Status SftpClient::ListDir(const QString &DirName, SftpFileList &FileList)
{
    PacketWriter opendir;
    opendir.name(DirName);
    auto handle = openHandle(sftp::kOpendir, opendir, QStringLiteral("Unable to open directory: ") + DirName);
    if (!handle)
        return handle.error();
    // The list is cleared only after the directory opens, so a failed open leaves FileList as it
    // was.
    FileList.clear();
    const QString readText = QStringLiteral("Unable to read directory: ") + handleText(handle.value());
    PacketWriter readdir;
    readdir.string(handle.value());
    // One READDIR packet, one id, sent again for every further batch of names.
    const std::uint32_t id = m_requestId++;
    const QByteArray packet = readdir.frame(sftp::kReaddir, id);
    Status result;
    int emptyReplies = 0;
    for (;;) {
        if (Status sent = sendRaw(packet); !sent) {
            result = sent;
            break;
        }
        auto reply = awaitReply(id, 0);
        if (!reply) {
            result = reply.error();
            break;
        }
        const std::uint8_t type = reply.value().type;
        if (type == sftp::kName) {
            const std::size_t before = FileList.m_items.size();
            if (Status read = readNames(reply.value().body, FileList.m_items); !read) {
                // The parse detail is kept, but the message is readText, which names the handle.
                result = makeError(ErrorCode::Protocol, readText, read.error().detail);
                break;
            }
            // A server that answers every READDIR with no names never ends the listing.
            emptyReplies = FileList.m_items.size() == before ? emptyReplies + 1 : 0;
            // A reply with names resets the count; only more than kMaxSftpEmptyNameReplies empty
            // replies in a row fail.
            if (emptyReplies > limits::kMaxSftpEmptyNameReplies) {
                result = makeError(ErrorCode::Protocol, readText,
                    QStringLiteral("%1 replies without names in a row").arg(emptyReplies));
                break;
            }
            if (FileList.m_items.size() > limits::kMaxSftpListEntries) {
                result = makeError(ErrorCode::Protocol, readText,
                    QStringLiteral("more than %1 entries").arg(limits::kMaxSftpListEntries));
                break;
            }
            continue;
        }
        if (type == sftp::kStatus) {
            // EOF, and also an OK status, end the listing with success; any other status becomes
            // its error. Every exit closes the handle quietly.
            if (readStatus(reply.value().body).code != sftp::kFxEof)
                result = checkStatus(type, reply.value().body, readText);
            break;
        }
        result = makeError(ErrorCode::Protocol,
            readText + QStringLiteral(" (") + QStringLiteral("Unexpected packet type") + QStringLiteral(" ")
                + QString::number(type) + QStringLiteral(")"));
        break;
    }
    closeHandleQuietly(handle.value());
    return result;
}

Status SftpClient::createDir(const QString &DirName, const SftpFileAttributes *Attributes)
{
    PacketWriter fields;
    // Without Attributes, an attribute block with flags 0 is sent.
    fields.name(DirName).attributes(Attributes ? *Attributes : SftpFileAttributes {});
    return statusCall(sftp::kMkdir, fields, QStringLiteral("Unable to create directory: ") + DirName);
}

Status SftpClient::deleteDir(const QString &DirName)
{
    PacketWriter fields;
    fields.name(DirName);
    return statusCall(sftp::kRmdir, fields, QStringLiteral("Unable to delete directory: ") + DirName);
}

// ---- files -----------------------------------------------------------------

Status SftpClient::deleteFile(const QString &FileName)
{
    PacketWriter fields;
    fields.name(FileName);
    return statusCall(sftp::kRemove, fields, QStringLiteral("Unable to delete file: ") + FileName);
}

std::vector<Status> SftpClient::deleteFiles(const QStringList &FileNames)
{
    const auto count = static_cast<std::size_t>(FileNames.size());
    // Up to kSftpRequestsInFlight REMOVEs stay outstanding, and replies are matched by id, so
    // results[i] always belongs to FileNames[i], in whatever order the server answers.
    std::vector<Status> results(count);
    std::map<std::uint32_t, std::size_t> due; // request id -> index of its name
    std::size_t next = 0;
    int foreign = 0;
    while (next < count || !due.empty()) {
        while (next < count && due.size() < static_cast<std::size_t>(limits::kSftpRequestsInFlight)) {
            PacketWriter fields;
            fields.name(FileNames[static_cast<qsizetype>(next)]);
            Result<std::uint32_t> id = request(sftp::kRemove, fields);
            if (!id) {
                // A failed send records its error for that name and moves on; after a session
                // failure, every later request fails as not connected.
                results[next++] = id.error();
                continue;
            }
            due.emplace(id.value(), next++);
        }
        // Every send in this round failed: the loop goes back without reading, and ends once no
        // names remain.
        if (due.empty())
            continue;
        Result<SftpPacket> packet = readPacket();
        if (!packet) {
            // The session ended: what it did with the REMOVEs still due is unknown.
            for (const auto &[id, index] : due)
                results[index] = packet.error();
            due.clear();
            continue;
        }
        const SftpPacket &p = packet.value();
        const auto it = due.find(p.id);
        if (it == due.end() || p.type == sftp::kVersion) {
            if (takeQuietReply(p))
                continue;
            // Foreign replies are counted against the lowest outstanding id, which appears only in
            // the error detail.
            if (Status counted = foreignReply(due.begin()->first, foreign); !counted) {
                for (const auto &[id, index] : due)
                    results[index] = counted.error();
                due.clear();
            }
            continue;
        }
        const QString text = QStringLiteral("Unable to delete file: ") + FileNames[static_cast<qsizetype>(it->second)];
        // A non-STATUS reply to a REMOVE is a protocol error for that name only.
        results[it->second] = p.type == sftp::kStatus
            ? checkStatus(p.type, p.body, text)
            : Status(makeError(ErrorCode::Protocol, text, unexpectedType(sftp::kStatus, p.type)));
        due.erase(it);
    }
    return results;
}

Status SftpClient::renameFile(const QString &OldName, const QString &NewName, bool FailIfExists)
{
    // The announced next upload is consumed here whatever happens. Its OPEN is pipelined behind
    // the RENAME, and takeQuietReply stores that OPEN's reply while the RENAME's is awaited; the
    // upload later claims it through takeOpenAhead.
    const QString next = std::exchange(m_nextUpload, QString());
    PacketWriter fields;
    fields.name(OldName).name(NewName).u32(FailIfExists ? sftp::kRenameFailIfExists : sftp::kRenameOverwrite);
    auto id = request(sftp::kRename, fields);
    if (!id)
        return id.error();
    // No OPEN goes ahead when the upload names either path of this rename or when an earlier
    // open-ahead is still pending.
    if (!next.isEmpty() && next != OldName && next != NewName && !m_openAhead) {
        PacketWriter open;
        open.name(next).u32(kNewUploadFlags).attributes({});
        if (auto opening = request(sftp::kOpen, open))
            m_openAhead = OpenAhead { next, kNewUploadFlags, opening.value(), std::nullopt };
    }
    auto reply = awaitReply(id.value(), sftp::kStatus);
    if (!reply)
        return reply.error();
    return checkStatus(reply.value().type, reply.value().body,
        QStringLiteral("Unable to rename file: ") + OldName + QStringLiteral(" -> ") + NewName);
}

bool SftpClient::fileExists(const QString &FileName)
{
    // Any failure, including a lost session or permission denied, reads as the file not existing.
    auto handle = openFile(FileName, sftp::kOpenRead);
    if (!handle)
        return false;
    // The OPEN answered the question: its CLOSE need not cost a round trip.
    closeHandleQuietly(handle.value());
    return true;
}

Status SftpClient::getFileAtributes(const QString &FileName, SftpFileAttributes &Attributes, bool FollowLink)
{
    const QString text = QStringLiteral("Unable to get file attributes: ") + FileName;
    PacketWriter fields;
    fields.name(FileName);
    // FollowLink picks STAT over LSTAT.
    auto reply = call(FollowLink ? sftp::kStat : sftp::kLstat, fields, 0);
    if (!reply)
        return reply.error();
    if (Status status = checkStatus(reply.value().type, reply.value().body, text); !status)
        return status;
    SftpFileAttributes read;
    // The caller's name fields are carried over and every other field is replaced from the reply;
    // on any error, Attributes is left as it was.
    read.FileName = Attributes.FileName;
    read.LongName = Attributes.LongName;
    PacketReader reader(reply.value().body);
    reader.attributes(read);
    if (reply.value().type != sftp::kAttrs || reader.failed())
        return makeError(ErrorCode::Protocol, text);
    Attributes = std::move(read);
    return Status::success();
}

Status SftpClient::setFileAtributes(const QString &FileName, const SftpFileAttributes &Attributes)
{
    PacketWriter fields;
    fields.name(FileName).attributes(Attributes);
    return statusCall(sftp::kSetstat, fields, QStringLiteral("Unable to set file attributes: ") + FileName);
}

Status SftpClient::getFileTimes(
    const QString &FileName, std::int64_t &AccessTime, std::int64_t &CreateTime, std::int64_t &ModifyTime)
{
    // CreateTime always stays 0, and the other two stay 0 when the server sends no times.
    AccessTime = 0;
    CreateTime = 0;
    ModifyTime = 0;
    SftpFileAttributes attributes;
    if (Status got = getFileAtributes(FileName, attributes, true); !got)
        return got;
    if (attributes.valid_attribute_flags & sftp::kAttrAcModTime) {
        AccessTime = attributes.atime;
        ModifyTime = attributes.mtime;
    }
    return Status::success();
}

Status SftpClient::setFileTimes(
    const QString &FileName, std::int64_t AccessTime, std::int64_t /*CreateTime*/, std::int64_t ModifyTime)
{
    // Version 3 has no creation time to set.
    SftpFileAttributes attributes;
    // Only the times flag is set, so no size, ids or permissions are sent.
    attributes.valid_attribute_flags = sftp::kAttrAcModTime;
    attributes.atime = AccessTime;
    attributes.mtime = ModifyTime;
    return setFileAtributes(FileName, attributes);
}

Result<std::int64_t> SftpClient::getFileSize(const QString &FileName)
{
    SftpFileAttributes attributes;
    // Links are followed, so the size is that of the target.
    if (Status got = getFileAtributes(FileName, attributes, true); !got)
        return got.error();
    if (!(attributes.valid_attribute_flags & sftp::kAttrSize))
        return makeError(ErrorCode::Protocol, QStringLiteral("Unable to get file size"));
    return attributes.size;
}

} // namespace travesko::ssh
