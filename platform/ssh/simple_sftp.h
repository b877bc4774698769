#pragma once
// SftpClient: our own SFTP version 3 client (draft-ietf-secsh-filexfer-02)
// over an SSH-2 channel that asks for the subsystem "sftp". libssh provides
// the session and the channel (ssh_channel_transport.h); every packet is ours.
//
// Guarantees:
// 1. Request ids: the counter is 5 after construction and after every
//    connect; building any packet takes its value and increments it, INIT
//    included, so INIT takes 5 without sending it and the first request goes
//    out with 6. A listing builds its READDIR once and resends that packet,
//    same id, until the end of the directory.
// 2. Replies carrying another id than the one awaited are dropped; a reply's
//    length is bounded (limits::kMaxSftpPacketLength) before anything is
//    allocated for it, and every count inside it is checked against its bytes.
// 3. Every failure answers an Error whose message is the operation's text
//    ("Unable to delete file: " + name, ...) followed, for a STATUS reply, by
//    "\r\n" and each of the server's strings. A time-out, a cut connection or
//    a malformed reply also closes the session: Connected() is then false.
// 4. A download either gets every byte up to the size the server gave for the
//    open file, or fails ("Unable to read file: "); a short READ reply is
//    followed by a READ for the rest, never taken for the end of the file.
//    The local file is written in order, without holes, so a failed or
//    aborted download can be resumed from the local file's size.
// 5. An upload ends with an empty WRITE at the final offset; RENAME always
//    carries a flags word (4 fail if the target exists, 5 overwrite).
// 6. Transfers keep up to limits::kSftpRequestsInFlight READ or WRITE
//    requests on their way; results, errors and the progress callback's calls
//    are those of one request at a time. After a failure or an abort the
//    replies still due are awaited and the remote handle is closed.
// 7. Round trips: a download whose size a listing gave (getListedFile) sends
//    its FSTAT with the first READs, so it waits for the OPEN and then for
//    the data only; the size the FSTAT answers still decides (a file that
//    is now shorter than listed fails, one that grew is read to its end).
//    deleteFiles() sends a group's REMOVEs together and checks each reply
//    by its id: one refused name fails that name only. An upload announced
//    by setNextUpload() has its OPEN sent behind the RENAME before it, in
//    the same flight (see there): a connection delivering one file after
//    the other waits for the data and for the rename of each, nothing more.
//
// One thread uses an instance at a time; nothing is locked.

#include "platform/compat/result.h"
#include "platform/ssh/sftp_transport.h"
#include "platform/ssh/sftp_wire.h"
#include "platform/ssh/ssh_channel_transport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace travesko::ssh {

// Current and Total in bytes; false asks to abort the transfer.
using SftpProgressCallback = std::function<bool(void *UserData, std::int64_t Current, std::int64_t Total)>;

class SftpFileList {
public:
    void clear() { m_items.clear(); }
    int Count() const { return static_cast<int>(m_items.size()); }
    void add(const SftpFileAttributes &FileRecord) { m_items.push_back(FileRecord); }
    void removeAt(int i);
    void exchange(int i, int j);
    // Compare answers < 0, 0 or > 0 as its first record sorts before, with or after the second.
    void sort(const std::function<int(const SftpFileAttributes &, const SftpFileAttributes &)> &Compare);
    const SftpFileAttributes &getFileRecord(int i) const { return m_items.at(static_cast<std::size_t>(i)); }
    const std::vector<SftpFileAttributes> &items() const { return m_items; }

private:
    friend class SftpClient;
    std::vector<SftpFileAttributes> m_items;
};

class SftpClient {
public:
    // Opens the byte stream for Connect; the default opens an SSH channel with
    // the options given to the constructor.
    using TransportFactory = std::function<Result<std::unique_ptr<SftpTransport>>(const SshLogin &login)>;

    static constexpr int kDefaultTimeoutMs = 60000;
    static constexpr std::uint32_t kBufferSize = 32768; // bytes per READ and WRITE

    explicit SftpClient(SshOptions options = {});
    ~SftpClient(); // Disconnect
    SftpClient(const SftpClient &) = delete;
    SftpClient &operator=(const SftpClient &) = delete;

    void setTransportFactory(TransportFactory factory) { m_factory = std::move(factory); }
    // An OpenSSH private key file tried before the password; empty for none.
    void setPrivateKeyFile(const QString &path) { m_privateKeyFile = path; }
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }
    int timeout() const { return m_timeoutMs; }

    // Opens the session, runs the version exchange and resolves the current
    // directory; on any failure the session is closed again.
    Status Connect(const QString &Host, quint16 Port, const QString &UserName, const QString &Password);
    // The same over a stream opened elsewhere (pipes to a local sftp-server).
    Status connectOver(std::unique_ptr<SftpTransport> transport);
    void Disconnect();
    // The transport is open.
    bool Connected() const;
    // Grows the kernel buffers of the session's socket to at least the sizes
    // asked (0: left alone) and answers the sizes in effect.
    Result<SocketBuffers> setSocketBuffers(int receiveBytes, int sendBytes);
    // From any thread: ends a Connect or an operation waiting for the server
    // at once (it fails with ErrorCode::Cancelled and the session closes),
    // and refuses every later Connect. The SSH channel's socket is shut down
    // (ssh_cancel.h); over another transport the wait ends at its next reply
    // or time-out.
    void cancel() { m_cancel->cancel(); }
    bool cancelled() const { return m_cancel->cancelled(); }

    Result<std::int64_t> PutFile(const QString &LocalFileName, const QString &RemoteDir, bool PreserveFileTimes,
        bool Overwrite, bool Append, std::int64_t SourceStartPos, const SftpProgressCallback &Callback = {},
        void *UserData = nullptr);
    Result<std::int64_t> putFile2(const QString &LocalFileName, const QString &RemoteFileName, bool PreserveFileTimes,
        bool Overwrite, bool Append, std::int64_t SourceStartPos, const SftpProgressCallback &Callback = {},
        void *UserData = nullptr);
    Result<std::int64_t> getFile(const QString &RemoteDir, const QString &RemoteFileName, const QString &LocalFileName,
        bool PreserveFileTimes, bool Overwrite, bool Append, std::int64_t SourceStartPos,
        const SftpProgressCallback &Callback = {}, void *UserData = nullptr);
    // A download of RemoteDir/RemoteFileName, new local file, from offset 0,
    // whose size the listing gave (negative: unknown, as getFile).
    Result<std::int64_t> getListedFile(const QString &RemoteDir, const QString &RemoteFileName,
        const QString &LocalFileName, std::int64_t ListedSize, bool PreserveFileTimes,
        const SftpProgressCallback &Callback = {}, void *UserData = nullptr);
    Status deleteFile(const QString &FileName);
    // REMOVE of each name, up to limits::kSftpRequestsInFlight on their way
    // at once; one outcome per name, in the order given. After a cut
    // session the names without a reply carry the session's error.
    std::vector<Status> deleteFiles(const QStringList &FileNames);
    // The RENAME's reply alone decides; an OPEN announced by setNextUpload()
    // goes out behind it, in the same flight.
    Status renameFile(const QString &OldName, const QString &NewName, bool FailIfExists);
    // The next upload, a new file (overwrite, no append) stored as
    // `remoteName`, may have its OPEN sent behind the next RENAME, so that
    // the upload finds its handle without a round trip of its own. The
    // server handles requests in order (draft section 6: OpenSSH's does), so
    // that OPEN finds the rename done; a name the RENAME touches is never
    // opened ahead. An upload to another name, with other flags, takes no
    // handle opened ahead: that one is closed and the empty file it made
    // removed, both without a wait. Empty: none announced. A RENAME takes
    // the announcement, used or not.
    void setNextUpload(const QString &remoteName) { m_nextUpload = remoteName; }
    bool fileExists(const QString &FileName);
    Result<QString> getCurrentDir();
    // REALPATH of the folder and its OPENDIR (closed at once) in one flight:
    // the resolved path, now current, or why not.
    Result<QString> setCurrentDir(const QString &DirName);
    Status ListDir(const QString &DirName, SftpFileList &FileList);
    Status createDir(const QString &DirName, const SftpFileAttributes *Attributes = nullptr);
    Status deleteDir(const QString &DirName);
    Status getFileAtributes(const QString &FileName, SftpFileAttributes &Attributes, bool FollowLink);
    Status setFileAtributes(const QString &FileName, const SftpFileAttributes &Attributes);
    Status getFileTimes(
        const QString &FileName, std::int64_t &AccessTime, std::int64_t &CreateTime, std::int64_t &ModifyTime);
    Status setFileTimes(
        const QString &FileName, std::int64_t AccessTime, std::int64_t CreateTime, std::int64_t ModifyTime);
    Result<std::int64_t> getFileSize(const QString &FileName);

    // The size the server gave for the file the last upload stored (a STAT
    // of its name behind the CLOSE, in the upload's last flight) with the
    // name it was stored under; none when the upload failed or the server
    // did not tell. Saves a round trip before the file is published.
    struct StoredSize {
        QString name;
        std::int64_t size = 0;
    };
    const std::optional<StoredSize> &storedSize() const { return m_storedSize; }

    std::uint32_t protocolVersion() const { return m_protocolVersion; }
    std::uint32_t requestId() const { return m_requestId; }
    QString endOfLine() const { return m_endOfLine; }
    QString currentDir() const { return m_currentDir; }

private:
    struct Reply {
        std::uint8_t type = 0;
        QByteArray body;
    };
    struct Pending; // one READ or WRITE on its way
    // The OPEN flags of a new upload (overwrite, no append): the only one opened ahead.
    static constexpr std::uint32_t kNewUploadFlags = sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate;

    void resetDefaults();
    Status initProtocol();
    // Sends one request; answers the id it carries.
    Result<std::uint32_t> request(std::uint8_t type, const PacketWriter &fields);
    Status sendRaw(const QByteArray &packet);
    // The next packet off the stream, whatever its id.
    Result<SftpPacket> readPacket();
    // The reply to `id`; replies to other ids are dropped. `expected` 0 takes any type.
    Result<Reply> awaitReply(std::uint32_t id, std::uint8_t expected);
    // The reply to `id` while other requests of a transfer are on their way:
    // a reply that came before is taken from `early`; a reply to an id that
    // `kept` names (by id and type) is kept there for its own wait (a server
    // may answer requests in any order, each reply carries its id); any
    // other counts as foreign.
    Result<Reply> takeReply(std::uint32_t id, std::map<std::uint32_t, Reply> &early,
        const std::function<bool(std::uint32_t id, std::uint8_t type)> &kept);
    // request() then awaitReply().
    Result<Reply> call(std::uint8_t type, const PacketWriter &fields, std::uint8_t expected);
    Status statusCall(std::uint8_t type, const PacketWriter &fields, const QString &errorText);
    Result<QByteArray> openHandle(std::uint8_t type, const PacketWriter &fields, const QString &errorText);
    // The handle a reply to an OPEN or OPENDIR carries, or its failure.
    static Result<QByteArray> handleOfReply(const Reply &reply, const QString &errorText);
    // The handle of the OPEN sent ahead for `name` with `flags`
    // (setNextUpload), its reply awaited if it has not come; none when no
    // such OPEN went out. An OPEN ahead of another name or flags is given up.
    std::optional<Result<QByteArray>> takeOpenAhead(const QString &name, std::uint32_t flags);
    // OPEN with the flags of draft section 6.3 and an empty attribute block.
    Result<QByteArray> openFile(const QString &name, std::uint32_t flags);
    // CLOSE without waiting for its reply: the next request goes out at
    // once (the server handles requests in order, so that request finds the
    // handle closed). The reply is still read and checked when it comes, by
    // whichever wait meets it; a failure is told to the log. Only for handles
    // whose CLOSE decides nothing: read handles, and handles given up.
    void closeHandleQuietly(const QByteArray &handle);
    // A request whose reply nobody waits for (as closeHandleQuietly);
    // `failureText` goes to the log when it fails.
    void sendQuietly(std::uint8_t type, const PacketWriter &fields, const QString &failureText);
    // A packet that answers a request sent by sendQuietly() or the OPEN sent
    // ahead (setNextUpload): checked (or kept for the upload) and taken
    // (true), so no wait counts it as another request's reply.
    bool takeQuietReply(const SftpPacket &packet);
    // The attributes of an open file; an error unless they carry its size.
    Result<SftpFileAttributes> fstatAttributes(const QByteArray &handle);
    // The reply of an FSTAT of `handle`, read as fstatAttributes does.
    static Result<SftpFileAttributes> attributesOfReply(const Reply &reply, const QByteArray &handle);
    Result<std::int64_t> download(const QString &remoteName, const QString &localFileName, bool preserveFileTimes,
        bool overwrite, bool append, std::int64_t sourceStartPos, std::int64_t listedSize,
        const SftpProgressCallback &callback, void *userData);
    Result<std::int64_t> fstatSize(const QByteArray &handle);
    Error sessionFailure(Error error); // closes the transport and passes the error on
    // Counts a reply to another id while `id` is awaited; a server that sends
    // nothing but those would hold the wait forever, so past the limit the
    // session ends.
    Status foreignReply(std::uint32_t id, int &count);

    Result<std::int64_t> putFile(const QString &localFileName, const QString &remoteName, bool preserveFileTimes,
        bool overwrite, bool append, std::int64_t sourceStartPos, const SftpProgressCallback &callback, void *userData);
    // Awaits the replies of requests still on their way (after a failure or an abort).
    void drainPending(const std::vector<std::uint32_t> &ids);

    SshOptions m_sshOptions;
    std::shared_ptr<SshCancel> m_cancel; // the one of m_sshOptions
    TransportFactory m_factory;
    QString m_privateKeyFile;
    std::unique_ptr<SftpTransport> m_transport;
    // Bytes received and not yet taken: m_in[m_inBegin, m_inEnd). Made once,
    // room for a read of kReceiveChunk and one whole packet of the largest size.
    std::vector<char> m_in;
    std::size_t m_inBegin = 0;
    std::size_t m_inEnd = 0;

    int m_timeoutMs = kDefaultTimeoutMs;
    std::uint32_t m_protocolVersion = sftp::kProtocolVersion;
    std::uint32_t m_requestId = 5;
    QString m_endOfLine = QStringLiteral("\r\n");
    QString m_remotePathSeparator = QStringLiteral("/");
    QString m_currentDir = QStringLiteral(".");
    // Requests whose replies are still due (sendQuietly), oldest first.
    struct QuietRequest {
        std::uint32_t id = 0;
        QString failureText;
    };
    std::vector<QuietRequest> m_quietDue;
    // The upload announced for the next RENAME (setNextUpload), and the OPEN
    // sent for it, with its reply once that came.
    QString m_nextUpload;
    struct OpenAhead {
        QString name;
        std::uint32_t flags = 0;
        std::uint32_t id = 0;
        std::optional<Reply> reply;
    };
    std::optional<OpenAhead> m_openAhead;
    std::optional<StoredSize> m_storedSize;
};

// The error text with the server's strings of a STATUS reply: text, then
// "\r\n" and each string. Replies other than STATUS, and STATUS OK, pass.
Status checkStatus(std::uint8_t type, QByteArrayView body, const QString &errorText);

// The text of a reply of another type than the one expected.
QString unexpectedType(std::uint8_t expected, std::uint8_t received);

// A handle as it may stand in a message: as it is when it is printable ASCII,
// else its bytes in hex.
QString handleText(const QByteArray &handle);

} // namespace travesko::ssh
