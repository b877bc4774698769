// The transfers of SftpClient: GetFile, PutFile and PutFile2, with several
// READ or WRITE requests on their way at once (as OpenSSH's client keeps
// them) and the replies taken in the order of the requests.

#include "platform/compat/errno_text.h"
#include "platform/compat/limits.h"
#include "platform/compat/path_bytes.h"
#include "platform/compat/unique_fd.h"
#include "platform/ssh/simple_sftp.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <map>

namespace travesko::ssh {

namespace {

constexpr auto kChunk = static_cast<qsizetype>(SftpClient::kBufferSize);

Error localError(const QString &what, const QString &fileName, int error)
{
    return makeError(
        ErrorCode::Io, QStringLiteral("%1. File: %2").arg(what, compat::pathForDisplay(fileName)), errnoText(error));
}

Status writeAllLocal(int fd, QByteArrayView data, const QString &fileName)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<std::size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return localError(QStringLiteral("File write error"), fileName, n < 0 ? errno : ENOSPC);
        done += n;
    }
    return Status::success();
}

// Up to kChunk bytes; fewer only at the end of the file.
Result<QByteArray> readChunk(int fd, const QString &fileName)
{
    QByteArray data(kChunk, Qt::Uninitialized);
    qsizetype have = 0;
    while (have < kChunk) {
        const ssize_t n = ::read(fd, data.data() + have, static_cast<std::size_t>(kChunk - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return localError(QStringLiteral("File read error"), fileName, errno);
        if (n == 0)
            break;
        have += n;
    }
    data.truncate(have);
    return data;
}

QString joinRemote(const QString &dir, const QString &name)
{
    return dir.endsWith(u'/') ? QString(dir + name) : QString(dir + u'/' + name);
}

} // namespace

struct SftpClient::Pending {
    std::uint32_t id = 0;
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

void SftpClient::drainPending(const std::vector<std::uint32_t> &ids)
{
    // The replies still due are read and dropped, so the session can go on;
    // a session that fails meanwhile is closed by readPacket.
    for (const std::uint32_t id : ids) {
        if (!Connected())
            return;
        (void)awaitReply(id, 0);
    }
}

Result<std::int64_t> SftpClient::getFile(const QString &RemoteDir, const QString &RemoteFileName,
    const QString &LocalFileName, bool PreserveFileTimes, bool Overwrite, bool Append, std::int64_t SourceStartPos,
    const SftpProgressCallback &Callback, void *UserData)
{
    return download(joinRemote(RemoteDir, RemoteFileName), LocalFileName, PreserveFileTimes, Overwrite, Append,
        SourceStartPos, -1, Callback, UserData);
}

Result<std::int64_t> SftpClient::getListedFile(const QString &RemoteDir, const QString &RemoteFileName,
    const QString &LocalFileName, std::int64_t ListedSize, bool PreserveFileTimes, const SftpProgressCallback &Callback,
    void *UserData)
{
    return download(joinRemote(RemoteDir, RemoteFileName), LocalFileName, PreserveFileTimes, true, false, 0, ListedSize,
        Callback, UserData);
}

Result<std::int64_t> SftpClient::download(const QString &remoteName, const QString &LocalFileName,
    bool PreserveFileTimes, bool Overwrite, bool Append, std::int64_t SourceStartPos, std::int64_t listedSize,
    const SftpProgressCallback &Callback, void *UserData)
{
    auto opened = openFile(remoteName, sftp::kOpenRead);
    if (!opened)
        return opened.error();
    const QByteArray handle = opened.value();
    auto fail = [&](Error error) -> Result<std::int64_t> {
        closeHandleQuietly(handle);
        return error;
    };

    // Local file: with Overwrite a new one; else the existing one, at its end
    // with Append, or cut to nothing (a longer older file would keep a stale tail).
    const QByteArray localPath = compat::pathToBytes(LocalFileName);
    if (Overwrite)
        ::unlink(localPath.constData());
    const int flags = O_WRONLY | O_CLOEXEC | (Overwrite ? O_CREAT | O_EXCL : 0) | (Append ? O_APPEND : O_TRUNC);
    UniqueFd local(::open(localPath.constData(), flags, 0666));
    if (!local)
        return fail(localError(QStringLiteral("File open error"), LocalFileName, errno));
    if (SourceStartPos < 0)
        return fail(makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Invalid file position: %1 (%2)").arg(remoteName).arg(SourceStartPos)));

    // One FSTAT gives the size and, for PreserveFileTimes, the times: no
    // second round trip for a STAT of the name after the transfer. With the
    // size from the listing its reply is not waited for before the first
    // READs go out: they travel together.
    PacketWriter onHandle;
    onHandle.string(handle);
    auto fstatId = request(sftp::kFstat, onHandle);
    if (!fstatId)
        return fail(fstatId.error());
    bool fstatDue = true; // its reply not read yet
    std::optional<SftpFileAttributes> attributes;
    // Until the FSTAT's reply: the listing's size, as far as it is asked for.
    auto end = static_cast<std::uint64_t>(std::max(SourceStartPos, listedSize));
    std::int64_t remaining = 0;
    const QString readText = QStringLiteral("Unable to read file: ") + handleText(handle);
    std::uint64_t nextOffset = static_cast<std::uint64_t>(SourceStartPos);
    std::int64_t received = 0;
    std::deque<Pending> queue;
    std::map<std::uint32_t, Reply> early; // replies that overtook the one awaited

    auto sendRead = [&](std::uint64_t offset, std::uint32_t length) -> Result<Pending> {
        PacketWriter fields;
        fields.string(handle).u64(offset).u32(length);
        auto id = request(sftp::kRead, fields);
        if (!id)
            return id.error();
        return Pending { id.value(), offset, length };
    };
    auto stop = [&](Error error) -> Result<std::int64_t> {
        std::vector<std::uint32_t> ids;
        if (fstatDue)
            ids.push_back(fstatId.value());
        for (const Pending &p : queue)
            if (early.count(p.id) == 0)
                ids.push_back(p.id);
        drainPending(ids);
        return fail(std::move(error));
    };
    auto fillQueue = [&]() -> Status {
        while (queue.size() < static_cast<std::size_t>(limits::kSftpRequestsInFlight) && nextOffset < end) {
            auto sent = sendRead(nextOffset, kBufferSize);
            if (!sent)
                return sent.error();
            queue.push_back(sent.value());
            nextOffset += kBufferSize;
        }
        return Status::success();
    };
    // The reply to `id`; replies to READs still queued that come first are kept.
    const auto queued = [&](std::uint32_t id, std::uint8_t) {
        return std::any_of(queue.begin(), queue.end(), [id](const Pending &q) { return q.id == id; });
    };
    auto take = [&](std::uint32_t id) { return takeReply(id, early, queued); };

    if (Status filled = fillQueue(); !filled)
        return stop(filled.error());
    {
        auto reply = take(fstatId.value());
        if (!reply)
            return fail(reply.error());
        fstatDue = false;
        auto read = attributesOfReply(reply.value(), handle);
        if (!read)
            return stop(read.error());
        attributes = std::move(read).value();
    }
    const std::int64_t size = attributes->size;
    remaining = size - SourceStartPos;
    if (remaining < 0)
        return stop(makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Invalid file position: %1 (%2)").arg(remoteName).arg(SourceStartPos)));
    // READs went out for the listed size: a file now shorter than listed was
    // changed since the listing, and what was asked past its end is no part of it.
    if (static_cast<std::uint64_t>(size) < end)
        return stop(makeError(ErrorCode::Io, readText,
            QStringLiteral("the file is shorter than listed: %1 bytes, listed %2").arg(size).arg(listedSize)));
    end = static_cast<std::uint64_t>(size);

    for (;;) {
        if (Status filled = fillQueue(); !filled)
            return stop(filled.error());
        if (queue.empty())
            break;
        const Pending front = queue.front();
        queue.pop_front();
        auto taken = take(front.id);
        if (!taken)
            return fail(taken.error());
        Reply reply = std::move(taken).value();

        if (reply.type == sftp::kStatus) {
            if (Status status = checkStatus(reply.type, reply.body, readText); !status)
                return stop(status.error());
            // End of file (or an empty OK) before the size the server gave us:
            // the file was cut while we read it, and what we have is not all of it.
            return stop(makeError(ErrorCode::Io, readText,
                QStringLiteral("end of file at offset %1, size was %2").arg(front.offset).arg(end)));
        }
        PacketReader reader(reply.body);
        const QByteArrayView data = reader.stringView();
        // An empty DATA reply makes no progress: asking again could go on forever.
        if (reply.type != sftp::kData || reader.failed() || data.isEmpty()
            || data.size() > static_cast<qsizetype>(front.length))
            return stop(makeError(ErrorCode::Protocol, readText,
                reply.type == sftp::kData ? QStringLiteral("malformed or empty DATA reply")
                                          : QStringLiteral("Unexpected packet type %1").arg(reply.type)));
        if (Status written = writeAllLocal(local.get(), data, LocalFileName); !written)
            return stop(written.error());
        received += data.size();
        const std::uint64_t reached = front.offset + static_cast<std::uint64_t>(data.size());
        if (data.size() < static_cast<qsizetype>(front.length) && reached < end) {
            // A short reply before the end: ask for the rest of this chunk
            // before any later data is written (draft section 6.4 allows fewer bytes).
            auto rest = sendRead(reached, front.length - static_cast<std::uint32_t>(data.size()));
            if (!rest)
                return stop(rest.error());
            queue.push_front(rest.value());
            continue;
        }
        if (data.size() == kChunk && Callback && !Callback(UserData, received, remaining))
            return stop(makeError(ErrorCode::Cancelled, QStringLiteral("File transfer aborted: ") + remoteName));
    }

    closeHandleQuietly(handle);
    if (::close(local.release()) != 0)
        return localError(QStringLiteral("File write error"), LocalFileName, errno);

    if (PreserveFileTimes) {
        const bool timed = (attributes->valid_attribute_flags & sftp::kAttrAcModTime) != 0;
        const std::int64_t accessTime = timed ? attributes->atime : 0;
        const std::int64_t modifyTime = timed ? attributes->mtime : 0;
        struct timespec stamps[2] = {};
        stamps[0].tv_sec = accessTime;
        stamps[0].tv_nsec = accessTime == 0 ? UTIME_OMIT : 0;
        stamps[1].tv_sec = modifyTime;
        stamps[1].tv_nsec = modifyTime == 0 ? UTIME_OMIT : 0;
        if (::utimensat(AT_FDCWD, localPath.constData(), stamps, 0) != 0)
            return makeError(
                ErrorCode::Io, QStringLiteral("Unable to set file times: ") + LocalFileName, errnoText(errno));
    }
    return received;
}

Result<std::int64_t> SftpClient::PutFile(const QString &LocalFileName, const QString &RemoteDir, bool PreserveFileTimes,
    bool Overwrite, bool Append, std::int64_t SourceStartPos, const SftpProgressCallback &Callback, void *UserData)
{
    return putFile(LocalFileName, joinRemote(RemoteDir, QFileInfo(LocalFileName).fileName()), PreserveFileTimes,
        Overwrite, Append, SourceStartPos, Callback, UserData);
}

Result<std::int64_t> SftpClient::putFile2(const QString &LocalFileName, const QString &RemoteFileName,
    bool PreserveFileTimes, bool Overwrite, bool Append, std::int64_t SourceStartPos,
    const SftpProgressCallback &Callback, void *UserData)
{
    return putFile(
        LocalFileName, RemoteFileName, PreserveFileTimes, Overwrite, Append, SourceStartPos, Callback, UserData);
}

Result<std::int64_t> SftpClient::putFile(const QString &localFileName, const QString &remoteName,
    bool preserveFileTimes, bool overwrite, bool append, std::int64_t sourceStartPos,
    const SftpProgressCallback &callback, void *userData)
{
    m_storedSize.reset();
    std::uint32_t openFlags = sftp::kOpenWrite;
    if (overwrite)
        openFlags |= sftp::kOpenCreate;
    if (!append)
        openFlags |= sftp::kOpenTruncate;
    // The OPEN went out behind the RENAME before (setNextUpload), or goes now.
    std::optional<Result<QByteArray>> ahead = takeOpenAhead(remoteName, openFlags);
    Result<QByteArray> opened = ahead ? std::move(*ahead) : openFile(remoteName, openFlags);
    if (!opened)
        return opened.error();
    const QByteArray handle = opened.value();
    auto fail = [&](Error error) -> Result<std::int64_t> {
        closeHandleQuietly(handle);
        return error;
    };

    std::uint64_t offset = 0;
    if (append) {
        auto size = fstatSize(handle);
        if (!size)
            return fail(size.error());
        offset = static_cast<std::uint64_t>(size.value());
    }

    const QByteArray localPath = compat::pathToBytes(localFileName);
    UniqueFd local(::open(localPath.constData(), O_RDONLY | O_CLOEXEC));
    if (!local)
        return fail(localError(QStringLiteral("File open error"), localFileName, errno));
    struct stat st = {};
    if (::fstat(local.get(), &st) != 0)
        return fail(localError(QStringLiteral("File open error"), localFileName, errno));
    const std::int64_t remaining = static_cast<std::int64_t>(st.st_size) - sourceStartPos;
    if (sourceStartPos < 0 || remaining < 0 || ::lseek(local.get(), sourceStartPos, SEEK_SET) != sourceStartPos)
        return fail(makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Invalid file position: %1 (%2)").arg(localFileName).arg(sourceStartPos)));

    const QString writeText = QStringLiteral("Unable to write to file: ") + handleText(handle);
    std::deque<Pending> queue;
    std::int64_t sent = 0; // read and sent
    std::int64_t acknowledged = 0;
    bool more = remaining > 0;
    bool lastSent = false;
    // The end of the upload goes out behind the data, without a wait of its
    // own: CLOSE, the times set on the name and a STAT of the name (OpenSSH's
    // server handles requests in order, so they find the file closed: the
    // size is the one the server holds after its close(2)). The CLOSE's reply
    // decides; the STAT's answers storedSize(). A server that handles them
    // out of order at worst tells a size taken before the close, which
    // fails the check rather than passes a short file.
    struct Tail {
        std::uint32_t size = 0;
        std::uint32_t close = 0;
        std::optional<std::uint32_t> times;
    };
    std::optional<Tail> tail;
    // Replies that came before the one awaited: a server may answer
    // requests in any order (draft section 6), and each carries its id.
    std::map<std::uint32_t, Reply> early;
    const auto due = [&](std::uint32_t id) {
        if (tail && (id == tail->size || id == tail->close || (tail->times && id == *tail->times)))
            return true;
        return std::any_of(queue.begin(), queue.end(), [id](const Pending &p) { return p.id == id; });
    };
    const auto kept = [&](std::uint32_t id, std::uint8_t type) { return type != sftp::kVersion && due(id); };
    auto take = [&](std::uint32_t id) { return takeReply(id, early, kept); };
    auto stop = [&](Error error) -> Result<std::int64_t> {
        std::vector<std::uint32_t> ids;
        ids.reserve(queue.size() + 3);
        for (const Pending &p : queue)
            ids.push_back(p.id);
        if (tail) {
            // Those already taken are 0 (no request carries id 0 after INIT).
            for (const std::uint32_t id : { tail->size, tail->close, tail->times.value_or(0) })
                if (id != 0)
                    ids.push_back(id);
        }
        for (const std::uint32_t id : ids)
            if (Connected() && early.count(id) == 0)
                (void)take(id);
        if (tail)
            return error; // the handle is closed already
        return fail(std::move(error));
    };
    auto sendTail = [&]() -> Status {
        Tail t;
        PacketWriter onHandle;
        onHandle.string(handle);
        auto close = request(sftp::kClose, onHandle);
        if (!close)
            return close.error();
        t.close = close.value();
        tail = t; // from here on the handle is the server's to close
        if (preserveFileTimes) {
            if (::fstat(local.get(), &st) != 0)
                return makeError(
                    ErrorCode::Io, QStringLiteral("Unable to get file times: ") + localFileName, errnoText(errno));
            SftpFileAttributes times;
            times.valid_attribute_flags = sftp::kAttrAcModTime;
            times.atime = st.st_atim.tv_sec;
            times.mtime = st.st_mtim.tv_sec;
            PacketWriter setstat;
            setstat.name(remoteName).attributes(times);
            auto id = request(sftp::kSetstat, setstat);
            if (!id)
                return id.error();
            tail->times = id.value();
        }
        PacketWriter stat;
        stat.name(remoteName);
        auto size = request(sftp::kStat, stat);
        if (!size)
            return size.error();
        tail->size = size.value();
        return Status::success();
    };

    for (;;) {
        while (more && queue.size() < static_cast<std::size_t>(limits::kSftpRequestsInFlight)) {
            auto data = readChunk(local.get(), localFileName);
            if (!data)
                return stop(data.error());
            const qsizetype n = data.value().size();
            if (n > 0) {
                PacketWriter fields;
                fields.string(handle).u64(offset).string(data.value());
                auto id = request(sftp::kWrite, fields);
                if (!id)
                    return stop(id.error());
                queue.push_back(Pending { id.value(), offset, static_cast<std::uint32_t>(n) });
                offset += static_cast<std::uint64_t>(n);
                sent += n;
            }
            if (n < kChunk || sent >= remaining)
                more = false;
        }
        if (!more && !lastSent) {
            // The closing empty WRITE at the final offset, on its way behind the data.
            PacketWriter last;
            last.string(handle).u64(offset).string(QByteArrayView());
            auto id = request(sftp::kWrite, last);
            if (!id)
                return stop(id.error());
            queue.push_back(Pending { id.value(), offset, 0 });
            lastSent = true;
            if (Status tailSent = sendTail(); !tailSent)
                return stop(tailSent.error());
        }
        if (queue.empty())
            break;
        const Pending front = queue.front();
        queue.pop_front();
        auto reply = take(front.id);
        if (!reply)
            return stop(reply.error());
        if (reply.value().type != sftp::kStatus)
            return stop(makeError(ErrorCode::Protocol, writeText, unexpectedType(sftp::kStatus, reply.value().type)));
        if (Status status = checkStatus(reply.value().type, reply.value().body, writeText); !status)
            return stop(status.error());
        acknowledged += front.length;
        if (front.length == kBufferSize && callback && !callback(userData, acknowledged, remaining))
            return stop(makeError(ErrorCode::Cancelled, QStringLiteral("File transfer aborted: ") + localFileName));
    }

    if (!tail)
        return fail(makeError(ErrorCode::Internal, QStringLiteral("Upload ended before its end was sent")));
    // The server answers the CLOSE with what close(2) said there: a quota or
    // I/O error that no WRITE showed fails the upload here, before a caller
    // publishes or deletes what it uploaded.
    auto closed = take(tail->close);
    tail->close = 0;
    if (!closed)
        return stop(closed.error());
    if (Status status = closed.value().type == sftp::kStatus
            ? checkStatus(closed.value().type, closed.value().body,
                QStringLiteral("Unable to close handle: ") + handleText(handle))
            : Status(makeError(ErrorCode::Protocol, QStringLiteral("Unable to close handle: ") + handleText(handle),
                unexpectedType(sftp::kStatus, closed.value().type)));
        !status)
        return stop(status.error());
    {
        auto sized = take(tail->size);
        tail->size = 0;
        if (!sized)
            return stop(sized.error());
        // A server that cannot tell the size leaves it to a STAT of its own.
        if (auto attributes = attributesOfReply(sized.value(), handle))
            m_storedSize = StoredSize { remoteName, attributes.value().size };
    }
    if (tail->times) {
        const std::uint32_t id = *tail->times;
        tail->times.reset();
        auto set = take(id);
        if (!set)
            return set.error();
        if (Status status = checkStatus(
                set.value().type, set.value().body, QStringLiteral("Unable to set file attributes: ") + remoteName);
            !status)
            return status.error();
    }
    return sent;
}

} // namespace travesko::ssh
