// SftpClient against a scripted peer: what goes on the wire (ids, flags
// words, READ counts, the closing empty WRITE), the error texts, and what a
// lying or silent server gets.

#include "platform/compat/limits.h"
#include "platform/ssh/simple_sftp.h"
#include "tests/platform/sftp_test_support.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::ssh;
using travesko::test::handleReply;
using travesko::test::ScriptedSftpTransport;
using travesko::test::statusReply;
using travesko::test::versionReply;

namespace {

QByteArray nameReply(std::uint32_t id, const QByteArray &name)
{
    PacketWriter w;
    w.u32(1).string(name).string("").u32(0);
    return w.frame(sftp::kName, id);
}

QByteArray attrsReply(std::uint32_t id, std::int64_t size, std::uint32_t atime = 0, std::uint32_t mtime = 0)
{
    SftpFileAttributes a;
    a.valid_attribute_flags = sftp::kAttrSize | sftp::kAttrAcModTime;
    a.size = size;
    a.atime = atime;
    a.mtime = mtime;
    PacketWriter w;
    w.attributes(a);
    return w.frame(sftp::kAttrs, id);
}

QByteArray dataReply(std::uint32_t id, const QByteArray &data)
{
    PacketWriter w;
    w.string(data);
    return w.frame(sftp::kData, id);
}

QByteArray fileContent(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

// A peer that serves one file "/home/f" of `file` bytes, keeps what is written
// and answers every other request as a well-behaved server would.
struct FakeServer {
    QByteArray file;
    std::uint32_t version = 3;
    qsizetype maxPerRead = 1 << 30; // fewer bytes per READ than asked, as servers may send
    qsizetype cutAt = -1; // the file ends here although FSTAT said more
    QByteArray written;
    std::uint32_t writeFailsAtRequest = 0; // this WRITE's id gets SSH_FX_FAILURE
    bool closeFails = false; // every CLOSE gets SSH_FX_FAILURE (close(2) failed there)

    ScriptedSftpTransport::Responder responder()
    {
        return [this](const SftpPacket &r) -> QByteArray {
            PacketReader in(r.body);
            switch (r.type) {
            case sftp::kInit:
                return versionReply(version);
            case sftp::kRealpath:
                return nameReply(r.id, "/home");
            case sftp::kOpendir:
            case sftp::kOpen:
                return handleReply(r.id, "h1");
            case sftp::kClose:
                if (closeFails)
                    return statusReply(r.id, sftp::kFxFailure, "Disk quota exceeded");
                return statusReply(r.id, sftp::kFxOk);
            case sftp::kSetstat:
            case sftp::kRemove:
            case sftp::kRename:
                return statusReply(r.id, sftp::kFxOk);
            case sftp::kFstat:
            case sftp::kStat:
                return attrsReply(r.id, file.size(), 1000, 2000);
            case sftp::kRead: {
                in.string();
                const auto offset = static_cast<qsizetype>(in.u64());
                const auto length = static_cast<qsizetype>(in.u32());
                const qsizetype end = cutAt >= 0 ? cutAt : file.size();
                if (offset >= end)
                    return statusReply(r.id, sftp::kFxEof, "End of file");
                return dataReply(r.id, file.mid(offset, std::min({ length, maxPerRead, end - offset })));
            }
            case sftp::kWrite: {
                in.string();
                const auto offset = static_cast<qsizetype>(in.u64());
                const QByteArray data = in.string();
                if (r.id == writeFailsAtRequest)
                    return statusReply(r.id, sftp::kFxFailure, "No space left on device");
                if (written.size() < offset + data.size())
                    written.resize(offset + data.size());
                written.replace(offset, data.size(), data);
                return statusReply(r.id, sftp::kFxOk);
            }
            default:
                return statusReply(r.id, sftp::kFxOpUnsupported);
            }
        };
    }
};

class SftpClientScripted : public ::testing::Test {
protected:
    // Connects the client over a scripted peer; the peer's record stays readable.
    void connect(ScriptedSftpTransport::Responder responder)
    {
        auto transport = std::make_unique<ScriptedSftpTransport>(std::move(responder));
        requests = transport->requests;
        raw = transport->rawSent;
        client.setTimeout(200);
        connected = client.connectOver(std::move(transport));
    }
    std::vector<std::uint8_t> typesSince(std::size_t from) const
    {
        std::vector<std::uint8_t> types;
        for (std::size_t i = from; i < requests->size(); ++i)
            types.push_back((*requests)[i].type);
        return types;
    }
    std::size_t count(std::uint8_t type) const
    {
        return static_cast<std::size_t>(
            std::count_if(requests->begin(), requests->end(), [&](const SftpPacket &p) { return p.type == type; }));
    }
    QString local(const QString &name) const { return dir.filePath(name); }
    // GetFile of the peer's "/home/f" into `name`, with Overwrite.
    Result<std::int64_t> download(const QString &name, const SftpProgressCallback &callback = {})
    {
        return client.getFile(
            QStringLiteral("/home"), QStringLiteral("f"), local(name), false, true, false, 0, callback);
    }
    QByteArray localContent(const QString &name) const
    {
        QFile file(local(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    SftpClient client;
    Status connected;
    std::shared_ptr<std::vector<SftpPacket>> requests;
    std::shared_ptr<QByteArray> raw;
    QTemporaryDir dir;
};

TEST_F(SftpClientScripted, RequestIdsStartAtSixAndRenameCarriesItsFlagsWord)
{
    FakeServer server;
    connect(server.responder());
    ASSERT_TRUE(connected.ok()) << connected.error().message.toStdString();
    // INIT took 5 without sending it; REALPATH, OPENDIR and CLOSE resolved the home.
    ASSERT_EQ(requests->size(), 4u);
    EXPECT_EQ((*requests)[1].id, 6u);
    EXPECT_EQ((*requests)[2].id, 7u);
    EXPECT_EQ((*requests)[3].id, 8u);
    EXPECT_EQ(client.currentDir(), QStringLiteral("/home"));
    EXPECT_EQ(client.requestId(), 9u);

    for (const bool failIfExists : { true, false }) {
        const qsizetype before = raw->size();
        ASSERT_TRUE(client.renameFile(QStringLiteral("a"), QStringLiteral("b"), failIfExists));
        const SftpPacket &rename = requests->back();
        EXPECT_EQ(rename.type, sftp::kRename);
        PacketReader body(rename.body);
        EXPECT_EQ(body.string(), QByteArray("a"));
        EXPECT_EQ(body.string(), QByteArray("b"));
        EXPECT_EQ(body.u32(), failIfExists ? 4u : 5u);
        EXPECT_TRUE(body.atEnd());
        // 4 bytes longer than version 3's RENAME of two one-letter paths (4 + 1 + 4 + 5 + 5).
        EXPECT_EQ(raw->size() - before, 4 + 1 + 4 + 5 + 5 + 4);
    }
}

TEST_F(SftpClientScripted, VersionExchange)
{
    struct Case {
        std::uint32_t version;
        std::vector<std::pair<QByteArray, QByteArray>> extensions;
        bool ok;
        const char *error;
        const char *endOfLine;
    };
    const Case cases[] = {
        { 4, {}, false, "Invalid protocol version: 3<4", "" },
        { 2, {}, true, "", "\r\n" },
        { 3, { { "other@x", "1" }, { "newline", "\n" } }, true, "", "\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        FakeServer server;
        server.version = c.version;
        SftpClient fresh;
        auto transport = std::make_unique<ScriptedSftpTransport>([&](const SftpPacket &r) -> QByteArray {
            if (r.type == sftp::kInit)
                return versionReply(c.version, c.extensions);
            return server.responder()(r);
        });
        const Status status = fresh.connectOver(std::move(transport));
        EXPECT_EQ(status.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(status.error().message, QString::fromLatin1(c.error));
            EXPECT_FALSE(fresh.Connected());
        } else {
            EXPECT_EQ(fresh.protocolVersion(), c.version);
            EXPECT_EQ(fresh.endOfLine(), QString::fromLatin1(c.endOfLine));
        }
    }
}

TEST_F(SftpClientScripted, RepliesWithAnotherIdAreSkipped)
{
    FakeServer server;
    connect([&](const SftpPacket &r) -> QByteArray {
        if (r.type == sftp::kRemove) // a stray reply first, then ours
            return statusReply(r.id + 100, sftp::kFxFailure, "not yours") + statusReply(r.id, sftp::kFxOk);
        return server.responder()(r);
    });
    ASSERT_TRUE(connected.ok());
    EXPECT_TRUE(client.deleteFile(QStringLiteral("x")).ok());
}

TEST_F(SftpClientScripted, ErrorTextsCarryTheServersStrings)
{
    FakeServer server;
    connect([&](const SftpPacket &r) -> QByteArray {
        if (r.type == sftp::kRemove || r.type == sftp::kRename || r.type == sftp::kMkdir)
            return statusReply(r.id, sftp::kFxFailure, "msg");
        if (r.type == sftp::kStat)
            return statusReply(r.id, sftp::kFxNoSuchFile, "No such file");
        if (r.type == sftp::kRmdir)
            return statusReply(r.id, sftp::kFxPermissionDenied, "Permission denied");
        return server.responder()(r);
    });
    ASSERT_TRUE(connected.ok());
    const Status removed = client.deleteFile(QStringLiteral("x"));
    EXPECT_EQ(removed.error().message, QStringLiteral("Unable to delete file: x\r\nmsg\r\nen"));
    EXPECT_EQ(client.renameFile(QStringLiteral("a"), QStringLiteral("b"), true).error().message,
        QStringLiteral("Unable to rename file: a -> b\r\nmsg\r\nen"));
    EXPECT_EQ(client.createDir(QStringLiteral("d")).error().message,
        QStringLiteral("Unable to create directory: d\r\nmsg\r\nen"));
    const Status rmdir = client.deleteDir(QStringLiteral("d"));
    EXPECT_EQ(rmdir.error().code, ErrorCode::AccessDenied);
    auto size = client.getFileSize(QStringLiteral("nope"));
    ASSERT_FALSE(size.ok());
    EXPECT_EQ(size.error().message, QStringLiteral("Unable to get file attributes: nope\r\nNo such file\r\nen"));
    EXPECT_EQ(size.error().code, ErrorCode::NotFound);
    EXPECT_TRUE(client.Connected()); // a failed request leaves the session usable
}

TEST_F(SftpClientScripted, ReadCountsFollowTheSize)
{
    const std::pair<qsizetype, std::size_t> cases[] = {
        { 0, 0 },
        { 32767, 1 },
        { 32768, 1 },
        { 32769, 2 },
        { 200000, 7 },
    };
    for (const auto &[size, reads] : cases) {
        SCOPED_TRACE(size);
        FakeServer server;
        server.file = fileContent(size);
        connect(server.responder());
        ASSERT_TRUE(connected.ok());
        auto got = download(QStringLiteral("got"));
        ASSERT_TRUE(got.ok()) << got.error().message.toStdString();
        EXPECT_EQ(got.value(), size);
        EXPECT_EQ(count(sftp::kRead), reads);
        EXPECT_EQ(localContent(QStringLiteral("got")), server.file);
    }
}

// Over SSH the count a read asks for sets the channel's window (libssh widens
// it to the count, else keeps it near 1 MB): asked for less than the READ
// replies in flight, a distant server holds them back and a large download
// runs below the link's rate.
TEST_F(SftpClientScripted, ReadsAskForEveryReplyInFlight)
{
    FakeServer server;
    server.file = fileContent(3 << 20);
    auto transport = std::make_unique<ScriptedSftpTransport>(server.responder());
    const auto smallestAsk = transport->smallestAsk;
    ASSERT_TRUE(client.connectOver(std::move(transport)).ok());
    auto got = download(QStringLiteral("got"));
    ASSERT_TRUE(got.ok()) << got.error().message.toStdString();
    EXPECT_EQ(localContent(QStringLiteral("got")), server.file);
    EXPECT_GE(*smallestAsk, std::size_t(limits::kSftpRequestsInFlight) * SftpClient::kBufferSize);
}

// Each request of a download costs a round trip on a distant server: the
// times kept with PreserveFileTimes come from the FSTAT that gave the size,
// not from a STAT of the name after the transfer.
TEST_F(SftpClientScripted, DownloadKeepingTimesAsksForAttributesOnce)
{
    FakeServer server;
    server.file = fileContent(70000);
    connect(server.responder());
    ASSERT_TRUE(connected.ok());
    const std::size_t from = requests->size();
    auto got = client.getFile(
        QStringLiteral("/home"), QStringLiteral("f"), local(QStringLiteral("t")), true, true, false, 0);
    ASSERT_TRUE(got.ok()) << got.error().message.toStdString();
    EXPECT_EQ(localContent(QStringLiteral("t")), server.file);
    EXPECT_EQ(QFileInfo(local(QStringLiteral("t"))).lastModified().toSecsSinceEpoch(), 2000);
    const std::vector<std::uint8_t> expected
        = { sftp::kOpen, sftp::kFstat, sftp::kRead, sftp::kRead, sftp::kRead, sftp::kClose };
    EXPECT_EQ(typesSince(from), expected);
}

// A fetch and delete over a distant server: with the size from the listing
// the FSTAT travels with the first READs (the OPEN, then the data: two round
// trips a small file), and a group's REMOVEs go out together, each reply
// taken by its id whatever its order; one refused name fails that name only.
TEST_F(SftpClientScripted, AListedDownloadAndAGroupsDeletesShareRoundTrips)
{
    FakeServer server;
    server.file = fileContent(65536);
    auto inner = server.responder();
    std::vector<QByteArray> removed;
    QByteArray held; // each pair of REMOVE replies answered in reverse order
    auto transport = std::make_unique<ScriptedSftpTransport>([&](const SftpPacket &r) -> QByteArray {
        if (r.type != sftp::kRemove)
            return inner(r);
        PacketReader in(r.body);
        const QByteArray name = in.string();
        removed.push_back(name);
        const QByteArray reply = name.endsWith("r3") ? statusReply(r.id, sftp::kFxPermissionDenied, "Permission denied")
                                                     : statusReply(r.id, sftp::kFxOk);
        if (held.isEmpty() && removed.size() % 2 == 1) {
            held = reply;
            return {};
        }
        return reply + std::exchange(held, {});
    });
    const std::shared_ptr<int> rounds = transport->roundTrips;
    requests = transport->requests;
    client.setTimeout(200);
    ASSERT_TRUE(client.connectOver(std::move(transport)));

    int before = *rounds;
    auto got
        = client.getListedFile(QStringLiteral("/home"), QStringLiteral("f"), local(QStringLiteral("l")), 65536, true);
    ASSERT_TRUE(got.ok()) << got.error().message.toStdString();
    EXPECT_EQ(localContent(QStringLiteral("l")), server.file);
    EXPECT_EQ(QFileInfo(local(QStringLiteral("l"))).lastModified().toSecsSinceEpoch(), 2000);
    EXPECT_EQ(*rounds - before, 2);

    QStringList names;
    for (int i = 0; i < 16; ++i)
        names << QStringLiteral("/home/r%1").arg(i);
    before = *rounds;
    const std::vector<Status> outcomes = client.deleteFiles(names);
    EXPECT_EQ(*rounds - before, 1);
    ASSERT_EQ(outcomes.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[std::size_t(i)].ok(), i != 3);
    }
    EXPECT_EQ(outcomes[3].error().code, ErrorCode::AccessDenied);
    EXPECT_EQ(
        outcomes[3].error().message, QStringLiteral("Unable to delete file: /home/r3\r\nPermission denied\r\nen"));
    EXPECT_EQ(removed.size(), 16u);
    EXPECT_TRUE(client.Connected());
}

// The listing's size sends READs before the FSTAT answers; the FSTAT still
// decides: a file now shorter fails (and the session goes on), one that grew
// is read to its end.
TEST_F(SftpClientScripted, AListedSizeTheServerNoLongerHasIsNotTrusted)
{
    FakeServer server;
    server.file = fileContent(100000);
    connect(server.responder());
    ASSERT_TRUE(connected.ok());
    auto shorter
        = client.getListedFile(QStringLiteral("/home"), QStringLiteral("f"), local(QStringLiteral("s")), 150000, false);
    ASSERT_FALSE(shorter.ok());
    EXPECT_TRUE(shorter.error().detail.contains(QStringLiteral("shorter than listed")))
        << shorter.error().detail.toStdString();
    EXPECT_TRUE(client.Connected());
    auto grown
        = client.getListedFile(QStringLiteral("/home"), QStringLiteral("f"), local(QStringLiteral("g")), 40000, false);
    ASSERT_TRUE(grown.ok()) << grown.error().message.toStdString();
    EXPECT_EQ(localContent(QStringLiteral("g")), server.file);
    auto unknown
        = client.getListedFile(QStringLiteral("/home"), QStringLiteral("f"), local(QStringLiteral("u")), -1, false);
    ASSERT_TRUE(unknown.ok()) << unknown.error().message.toStdString();
    EXPECT_EQ(localContent(QStringLiteral("u")), server.file);
}

TEST_F(SftpClientScripted, ShortReadsAreFollowedUpNotTakenForTheEnd)
{
    FakeServer server;
    server.file = fileContent(100000);
    server.maxPerRead = 1000;
    connect(server.responder());
    ASSERT_TRUE(connected.ok());
    auto got = download(QStringLiteral("g"));
    ASSERT_TRUE(got.ok()) << got.error().message.toStdString();
    EXPECT_EQ(got.value(), 100000);
    EXPECT_EQ(localContent(QStringLiteral("g")), server.file);
}

TEST_F(SftpClientScripted, ReadRepliesOutOfOrderAreWrittenInOrder)
{
    // The draft lets a server answer requests in any order: this one swaps
    // each pair of READ replies.
    FakeServer server;
    server.file = fileContent(7 * 32768 + 5);
    QByteArray held;
    auto inner = server.responder();
    connect([&](const SftpPacket &r) -> QByteArray {
        QByteArray reply = inner(r);
        if (r.type != sftp::kRead)
            return reply;
        if (held.isEmpty()) {
            PacketReader in(r.body);
            in.string();
            if (in.u64() + 32768 < std::uint64_t(server.file.size())) {
                held = reply;
                return {};
            }
            return reply;
        }
        return reply + std::exchange(held, QByteArray());
    });
    ASSERT_TRUE(connected.ok());
    auto got = download(QStringLiteral("g"));
    ASSERT_TRUE(got.ok()) << got.error().message.toStdString();
    EXPECT_EQ(localContent(QStringLiteral("g")), server.file);
}

TEST_F(SftpClientScripted, EmptyDataRepliesFailInsteadOfLooping)
{
    FakeServer server;
    server.file = fileContent(100000);
    server.maxPerRead = 0;
    connect(server.responder());
    ASSERT_TRUE(connected.ok());
    auto got = download(QStringLiteral("g"));
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().message.startsWith(QStringLiteral("Unable to read file: ")));
    EXPECT_TRUE(client.Connected());
}

TEST_F(SftpClientScripted, FileEndingBeforeItsSizeFails)
{
    FakeServer server;
    server.file = fileContent(100000);
    server.cutAt = 40000;
    connect(server.responder());
    ASSERT_TRUE(connected.ok());
    auto got = download(QStringLiteral("g"));
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().message.startsWith(QStringLiteral("Unable to read file: ")));
    // The handle was closed and the session can go on.
    EXPECT_EQ(requests->back().type, sftp::kClose);
    EXPECT_TRUE(client.fileExists(QStringLiteral("/home/f")));
}

TEST_F(SftpClientScripted, ProgressAndAbortAreThoseOfOneRequestAtATime)
{
    FakeServer server;
    server.file = fileContent(100000);
    connect(server.responder());
    ASSERT_TRUE(connected.ok());
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    auto record = [&](void *, std::int64_t current, std::int64_t total) {
        calls.emplace_back(current, total);
        return true;
    };
    ASSERT_TRUE(download(QStringLiteral("g"), record));
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected { { 32768, 100000 }, { 65536, 100000 },
        { 98304, 100000 } };
    EXPECT_EQ(calls, expected);

    calls.clear();
    QFile upload(local(QStringLiteral("up")));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write(server.file);
    upload.close();
    ASSERT_TRUE(client.putFile2(upload.fileName(), QStringLiteral("/home/up"), false, true, false, 0, record));
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(server.written, server.file);

    // false from the callback aborts: the text names the file, the handle is closed.
    auto stopAtFirst = [](void *, std::int64_t, std::int64_t) { return false; };
    auto got = download(QStringLiteral("g2"), stopAtFirst);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, QStringLiteral("File transfer aborted: /home/f"));
    EXPECT_EQ(requests->back().type, sftp::kClose);
    EXPECT_EQ(QFile(local(QStringLiteral("g2"))).size(), 32768); // written in order, up to the abort
    EXPECT_TRUE(client.Connected());
}

TEST_F(SftpClientScripted, UploadEndsWithAnEmptyWriteAtTheFinalOffset)
{
    for (const qsizetype size : { qsizetype(0), qsizetype(70000) }) {
        SCOPED_TRACE(size);
        FakeServer server;
        connect(server.responder());
        ASSERT_TRUE(connected.ok());
        QFile upload(local(QStringLiteral("up")));
        ASSERT_TRUE(upload.open(QIODevice::WriteOnly | QIODevice::Truncate));
        upload.write(fileContent(size));
        upload.close();
        const std::size_t from = requests->size();
        auto sent = client.PutFile(upload.fileName(), QStringLiteral("/home"), false, true, false, 0);
        ASSERT_TRUE(sent.ok()) << sent.error().message.toStdString();
        EXPECT_EQ(sent.value(), size);
        const std::vector<std::uint8_t> types = typesSince(from);
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types.front(), sftp::kOpen);
        PacketReader open((*requests)[from].body);
        EXPECT_EQ(open.string(), QByteArray("/home/up"));
        EXPECT_EQ(open.u32(), 0x1Au); // write, create, truncate
        // The end goes out behind the data: the empty WRITE, CLOSE, then a
        // STAT of the name for the size the server holds after its close.
        EXPECT_EQ(types.back(), sftp::kStat);
        EXPECT_EQ(types[types.size() - 2], sftp::kClose);
        const SftpPacket &last = (*requests)[requests->size() - 3];
        ASSERT_EQ(last.type, sftp::kWrite);
        PacketReader write(last.body);
        write.string();
        EXPECT_EQ(write.u64(), std::uint64_t(size));
        EXPECT_EQ(write.string(), QByteArray());
        EXPECT_EQ(count(sftp::kWrite), size == 0 ? 1u : 4u); // 32768 + 32768 + 4464, then the empty one
    }
}

// Over a distant server each wait for a reply is a round trip. A delivery
// asks whether the name is taken (OPEN, whose CLOSE is not waited for),
// uploads (OPEN; then the data, CLOSE and the times in one flight), asks
// the size the server holds once it closed the file (STAT) and renames:
// five round trips, where it took eight. The CLOSE's answer still decides,
// and a CLOSE not waited for is still read and checked.
TEST_F(SftpClientScripted, ADeliveryCostsFiveRoundTrips)
{
    FakeServer server;
    server.file = fileContent(70000); // what its STAT answers
    std::vector<QString> logged;
    SshOptions options;
    options.log = [&](const QString &line) { logged.push_back(line); };
    SftpClient sftp(options);
    auto transport = std::make_unique<ScriptedSftpTransport>(server.responder());
    const std::shared_ptr<int> rounds = transport->roundTrips;
    const auto sent = transport->requests;
    sftp.setTimeout(200);
    ASSERT_TRUE(sftp.connectOver(std::move(transport)));
    QFile upload(local(QStringLiteral("up")));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write(fileContent(70000));
    ASSERT_TRUE(upload.setFileTime(QDateTime::fromSecsSinceEpoch(1700000000), QFileDevice::FileModificationTime));
    upload.close();

    const int before = *rounds;
    EXPECT_TRUE(sftp.fileExists(QStringLiteral("/home/.up.part")));
    auto put = sftp.putFile2(upload.fileName(), QStringLiteral("/home/.up.part"), true, true, false, 0);
    ASSERT_TRUE(put.ok()) << put.error().message.toStdString();
    EXPECT_EQ(server.written, fileContent(70000));
    auto size = sftp.getFileSize(QStringLiteral("/home/.up.part"));
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size.value(), 70000);
    EXPECT_EQ(sent->back().type, sftp::kStat) << "asked of the server, after the CLOSE";
    EXPECT_TRUE(sftp.renameFile(QStringLiteral("/home/.up.part"), QStringLiteral("/home/up"), false));
    EXPECT_EQ(*rounds - before, 5);
    // The times were set on the name, behind the CLOSE.
    bool timesAfterClose = false;
    for (std::size_t i = 1; i < sent->size(); ++i) {
        if ((*sent)[i].type == sftp::kSetstat && (*sent)[i - 1].type == sftp::kClose) {
            PacketReader setstat((*sent)[i].body);
            EXPECT_EQ(setstat.string(), QByteArray("/home/.up.part"));
            SftpFileAttributes attributes;
            setstat.attributes(attributes);
            EXPECT_EQ(attributes.mtime, 1700000000);
            timesAfterClose = true;
        }
    }
    EXPECT_TRUE(timesAfterClose);

    // The server's close(2) fails: the upload fails though the CLOSE went
    // out in one flight with the data, and the session goes on; a CLOSE not
    // waited for that fails is told to the log.
    server.closeFails = true;
    EXPECT_TRUE(sftp.fileExists(QStringLiteral("/home/up")));
    put = sftp.putFile2(upload.fileName(), QStringLiteral("/home/.up.part"), true, true, false, 0);
    ASSERT_FALSE(put.ok());
    EXPECT_TRUE(put.error().message.startsWith(QStringLiteral("Unable to close handle: h1\r\nDisk quota exceeded")))
        << put.error().message.toStdString();
    EXPECT_TRUE(sftp.Connected());
    server.closeFails = false;
    EXPECT_TRUE(sftp.renameFile(QStringLiteral("/home/a"), QStringLiteral("/home/b"), false));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("Unable to close handle\r\nDisk quota exceeded")))
        << logged[0].toStdString();
}

// A change of folder resolves the name and opens it as a folder in one
// flight: one round trip. Whatever either reply says, both are read, so the
// next request gets its own reply; a folder handle given beside a failure
// is closed.
TEST_F(SftpClientScripted, AChangeOfFolderCostsOneRoundTrip)
{
    const struct {
        const char *name;
        bool resolves; // REALPATH answers a NAME
        bool opens; // OPENDIR answers a handle
        const char *error; // the start of the error; none: changed
    } cases[] = {
        { "a folder", true, true, nullptr },
        { "missing", false, false, "Unable to set path: /home/x" },
        { "a file, not a folder", true, false, "Unable to open directory: /home/x" },
        { "unresolved, yet opened", false, true, "Unable to set path: /home/x" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        auto inner = server.responder();
        auto transport = std::make_unique<ScriptedSftpTransport>([&](const SftpPacket &r) -> QByteArray {
            if (r.type == sftp::kRealpath && PacketReader(r.body).string() == "/home/x")
                return c.resolves ? nameReply(r.id, "/home/x") : statusReply(r.id, sftp::kFxNoSuchFile, "No such file");
            if (r.type == sftp::kOpendir && PacketReader(r.body).string() == "/home/x")
                return c.opens ? handleReply(r.id, "d1") : statusReply(r.id, sftp::kFxNoSuchFile, "No such file");
            return inner(r);
        });
        const std::shared_ptr<int> rounds = transport->roundTrips;
        requests = transport->requests;
        SftpClient sftp;
        sftp.setTimeout(200);
        ASSERT_TRUE(sftp.connectOver(std::move(transport)));
        const int before = *rounds;
        const std::size_t from = requests->size();
        const Result<QString> changed = sftp.setCurrentDir(QStringLiteral("x"));
        EXPECT_EQ(*rounds - before, 1);
        if (c.error) {
            ASSERT_FALSE(changed.ok());
            EXPECT_TRUE(changed.error().message.startsWith(QString::fromUtf8(c.error)))
                << changed.error().message.toStdString();
        } else {
            ASSERT_TRUE(changed.ok()) << changed.error().message.toStdString();
            EXPECT_EQ(changed.value(), QStringLiteral("/home/x"));
        }
        const std::vector<std::uint8_t> sent = typesSince(from);
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0], sftp::kRealpath);
        EXPECT_EQ(sent[1], sftp::kOpendir);
        // The folder handle is closed whenever one came.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), sftp::kClose), c.opens ? 1 : 0);
        // The session goes on: the next requests get their own replies.
        const Result<QString> current = sftp.getCurrentDir();
        ASSERT_TRUE(current.ok()) << current.error().message.toStdString();
        EXPECT_TRUE(sftp.Connected());
        EXPECT_TRUE(sftp.renameFile(QStringLiteral("/home/a"), QStringLiteral("/home/b"), false));
    }
}

// A connection delivering files one after the other sends the next upload's
// OPEN behind the RENAME that publishes the one before (setNextUpload): two
// round trips a file after the first, where it took three. The RENAME's
// reply alone decides the rename; what the peer does with the OPEN ahead
// (refuses it, answers it before the RENAME, never answers it) is the next
// upload's alone.
TEST_F(SftpClientScripted, TheNextUploadOpensBehindTheRename)
{
    enum class Peer { Plain, RefusesAhead, AheadAnsweredFirst, RefusesRename, AheadUnanswered };
    const struct {
        const char *name;
        Peer peer;
        bool renamed;
        bool nextStored; // the next upload, on the handle opened ahead
        int rounds; // of both uploads with their renames
    } cases[] = {
        { "in order", Peer::Plain, true, true, 5 },
        { "OPEN ahead refused", Peer::RefusesAhead, true, false, 0 },
        { "OPEN answered before the RENAME", Peer::AheadAnsweredFirst, true, true, 5 },
        { "RENAME refused", Peer::RefusesRename, false, true, 5 },
        { "OPEN ahead never answered", Peer::AheadUnanswered, true, false, 0 },
    };
    QFile upload(local(QStringLiteral("up")));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write(fileContent(70000));
    upload.close();
    const QString first = QStringLiteral("/home/.a.part");
    const QString next = QStringLiteral("/home/.b.part");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.file = fileContent(70000); // what each STAT answers
        auto inner = server.responder();
        std::uint8_t previous = 0;
        QByteArray heldRename;
        bool renameHeld = false;
        auto transport = std::make_unique<ScriptedSftpTransport>([&](const SftpPacket &r) -> QByteArray {
            const bool behindRename = r.type == sftp::kOpen && previous == sftp::kRename;
            previous = r.type;
            if (r.type == sftp::kRename && c.peer == Peer::RefusesRename && !std::exchange(renameHeld, true))
                return statusReply(r.id, sftp::kFxFailure, "Refused");
            // The first RENAME's reply waits for the OPEN's.
            if (r.type == sftp::kRename && c.peer == Peer::AheadAnsweredFirst && !renameHeld) {
                renameHeld = true;
                heldRename = inner(r);
                return {};
            }
            if (!behindRename)
                return inner(r);
            switch (c.peer) {
            case Peer::RefusesAhead:
                return statusReply(r.id, sftp::kFxPermissionDenied, "Permission denied");
            case Peer::AheadAnsweredFirst:
                return inner(r) + std::exchange(heldRename, {});
            case Peer::AheadUnanswered:
                return {};
            default:
                return inner(r);
            }
        });
        const std::shared_ptr<int> rounds = transport->roundTrips;
        requests = transport->requests;
        client.setTimeout(200);
        ASSERT_TRUE(client.connectOver(std::move(transport)));
        const int before = *rounds;

        ASSERT_TRUE(client.putFile2(upload.fileName(), first, true, true, false, 0));
        ASSERT_TRUE(client.storedSize());
        client.setNextUpload(next);
        const std::size_t renameAt = requests->size();
        const Status renamed = client.renameFile(first, QStringLiteral("/home/a"), false);
        EXPECT_EQ(renamed.ok(), c.renamed) << renamed.error().message.toStdString();
        // The OPEN of the next upload went out right behind the RENAME.
        ASSERT_GE(requests->size(), renameAt + 2);
        EXPECT_EQ((*requests)[renameAt].type, sftp::kRename);
        EXPECT_EQ((*requests)[renameAt + 1].type, sftp::kOpen);
        PacketReader open((*requests)[renameAt + 1].body);
        EXPECT_EQ(open.string(), next.toUtf8());
        EXPECT_EQ(open.u32(), 0x1Au); // write, create, truncate

        server.written.clear();
        const std::size_t putAt = requests->size();
        auto put = client.putFile2(upload.fileName(), next, true, true, false, 0);
        ASSERT_EQ(put.ok(), c.nextStored);
        if (c.nextStored) {
            EXPECT_EQ(server.written, fileContent(70000));
            EXPECT_EQ(std::count_if(requests->begin() + qsizetype(putAt), requests->end(),
                          [](const SftpPacket &p) { return p.type == sftp::kOpen; }),
                0);
            ASSERT_TRUE(client.renameFile(next, QStringLiteral("/home/b"), false));
            EXPECT_EQ(*rounds - before, c.rounds);
            continue;
        }
        if (c.peer == Peer::AheadUnanswered) {
            // Nothing answers: the session ends, and the upload fails as its own OPEN would.
            EXPECT_EQ(put.error().code, ErrorCode::Timeout);
            EXPECT_FALSE(client.Connected());
            continue;
        }
        EXPECT_EQ(put.error().message, QStringLiteral("Unable to open file: /home/.b.part\r\nPermission denied\r\nen"));
        EXPECT_TRUE(client.Connected());
        // The retry opens the name itself.
        ASSERT_TRUE(client.putFile2(upload.fileName(), next, true, true, false, 0));
        EXPECT_EQ(server.written, fileContent(70000));
    }
}

// An OPEN ahead is sent only for a name the RENAME does not touch, and an
// upload to another name than the one announced gives up the handle opened
// ahead: closed, and the empty file it made removed, without a wait.
TEST_F(SftpClientScripted, AnOpenAheadNotTakenIsUndone)
{
    FakeServer server;
    connect(server.responder());
    ASSERT_TRUE(connected.ok());
    for (const char *name : { "/home/a", "/home/b" }) {
        client.setNextUpload(QString::fromUtf8(name));
        const std::size_t from = requests->size();
        ASSERT_TRUE(client.renameFile(QStringLiteral("/home/a"), QStringLiteral("/home/b"), false));
        EXPECT_EQ(typesSince(from), std::vector<std::uint8_t> { sftp::kRename }) << name;
    }
    QFile upload(local(QStringLiteral("up")));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write("x");
    upload.close();
    client.setNextUpload(QStringLiteral("/home/.c.part"));
    ASSERT_TRUE(client.renameFile(QStringLiteral("/home/a"), QStringLiteral("/home/b"), false));
    const std::size_t from = requests->size();
    ASSERT_TRUE(client.putFile2(upload.fileName(), QStringLiteral("/home/.d.part"), false, true, false, 0));
    const std::vector<std::uint8_t> types = typesSince(from);
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], sftp::kClose);
    EXPECT_EQ(types[1], sftp::kRemove);
    PacketReader removed((*requests)[from + 1].body);
    EXPECT_EQ(removed.string(), QByteArray("/home/.c.part"));
    EXPECT_EQ(types[2], sftp::kOpen);
    // An announcement goes with one RENAME: the next sends none.
    const std::size_t later = requests->size();
    ASSERT_TRUE(client.renameFile(QStringLiteral("/home/a"), QStringLiteral("/home/b"), false));
    EXPECT_EQ(typesSince(later), std::vector<std::uint8_t> { sftp::kRename });
    EXPECT_TRUE(client.Connected());
}

TEST_F(SftpClientScripted, OpenFlagsOfEveryUploadKind)
{
    FakeServer server;
    connect(server.responder());
    ASSERT_TRUE(connected.ok());
    QFile upload(local(QStringLiteral("up")));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write("x");
    upload.close();
    const std::tuple<bool, bool, std::uint32_t> cases[]
        = { { true, false, 0x1A }, { true, true, 0x0A }, { false, false, 0x12 }, { false, true, 0x02 } };
    for (const auto &[overwrite, append, flags] : cases) {
        const std::size_t from = requests->size();
        ASSERT_TRUE(client.PutFile(upload.fileName(), QStringLiteral("/home/"), false, overwrite, append, 0));
        PacketReader open((*requests)[from].body);
        open.string();
        EXPECT_EQ(open.u32(), flags);
        // Appending starts at the remote size, so FSTAT follows the OPEN.
        EXPECT_EQ((*requests)[from + 1].type, append ? sftp::kFstat : sftp::kWrite);
    }
}

TEST_F(SftpClientScripted, InvalidPositionAndFailedWriteOrClose)
{
    FakeServer server;
    server.file = fileContent(10);
    server.writeFailsAtRequest = 0;
    connect(server.responder());
    ASSERT_TRUE(connected.ok());
    auto got = client.getFile(
        QStringLiteral("/home"), QStringLiteral("f"), local(QStringLiteral("g")), false, true, false, 11);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, QStringLiteral("Invalid file position: /home/f (11)"));

    QFile upload(local(QStringLiteral("up")));
    ASSERT_TRUE(upload.open(QIODevice::WriteOnly));
    upload.write(fileContent(300000));
    upload.close();
    server.writeFailsAtRequest = client.requestId() + 3; // the third WRITE
    auto sent = client.PutFile(upload.fileName(), QStringLiteral("/home"), false, true, false, 0);
    ASSERT_FALSE(sent.ok());
    EXPECT_TRUE(sent.error().message.startsWith(QStringLiteral("Unable to write to file: h1\r\nNo space left")))
        << sent.error().message.toStdString();
    // The handle is closed all the same (the end went out behind the data).
    ASSERT_GE(requests->size(), 2u);
    EXPECT_EQ((*requests)[requests->size() - 2].type, sftp::kClose);
    EXPECT_EQ(requests->back().type, sftp::kStat);
    EXPECT_TRUE(client.Connected());

    // Every WRITE taken, and then the server's close(2) fails: no upload.
    server.writeFailsAtRequest = 0;
    server.closeFails = true;
    sent = client.PutFile(upload.fileName(), QStringLiteral("/home"), false, true, false, 0);
    ASSERT_FALSE(sent.ok());
    EXPECT_TRUE(sent.error().message.startsWith(QStringLiteral("Unable to close handle: h1\r\nDisk quota exceeded")))
        << sent.error().message.toStdString();
    EXPECT_TRUE(client.Connected());
}

TEST_F(SftpClientScripted, SilenceAndLiesEndTheSession)
{
    struct Case {
        const char *name;
        QByteArray reply; // to the REMOVE
        ErrorCode code;
    };
    const Case cases[] = {
        { "no reply", QByteArray(), ErrorCode::Timeout },
        { "hostile length", QByteArray::fromHex("7fffffff65"), ErrorCode::Protocol },
        { "length below a header", QByteArray::fromHex("000000026500"), ErrorCode::Protocol },
        // Cut before the server runs out of them (a real one need never stop).
        { "replies to other ids only",
            [] {
                QByteArray spam;
                for (std::uint32_t i = 0; i < 2000; ++i)
                    spam += statusReply(100000 + i, sftp::kFxOk);
                return spam;
            }(),
            ErrorCode::Protocol },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        connect([&](const SftpPacket &r) -> QByteArray {
            if (r.type == sftp::kRemove)
                return c.reply;
            return server.responder()(r);
        });
        ASSERT_TRUE(connected.ok());
        const Status removed = client.deleteFile(QStringLiteral("x"));
        ASSERT_FALSE(removed.ok());
        EXPECT_EQ(removed.error().code, c.code);
        EXPECT_FALSE(client.Connected());
        EXPECT_FALSE(client.deleteFile(QStringLiteral("y")).ok());
    }
}

TEST_F(SftpClientScripted, ListingResendsOneReaddirPacket)
{
    int batches = 0;
    FakeServer server;
    connect([&](const SftpPacket &r) -> QByteArray {
        if (r.type == sftp::kReaddir) {
            if (++batches > 2)
                return statusReply(r.id, sftp::kFxEof);
            PacketWriter w;
            w.u32(2)
                .string(QByteArray(QByteArray::number(batches) + "a"))
                .string("-rw")
                .u32(0)
                .string(QByteArray(QByteArray::number(batches) + "d"))
                .string("drw")
                .u32(0);
            return w.frame(sftp::kName, r.id);
        }
        return server.responder()(r);
    });
    ASSERT_TRUE(connected.ok());
    SftpFileList list;
    ASSERT_TRUE(client.ListDir(QStringLiteral("/home"), list));
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.getFileRecord(1).file_type, kFileTypeDirectory);
    std::vector<std::uint32_t> ids;
    for (const SftpPacket &p : *requests)
        if (p.type == sftp::kReaddir)
            ids.push_back(p.id);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_EQ(requests->back().type, sftp::kClose);
}

TEST_F(SftpClientScripted, ListingThatNeverEndsIsCut)
{
    FakeServer server;
    connect([&](const SftpPacket &r) -> QByteArray {
        if (r.type == sftp::kReaddir) {
            PacketWriter none;
            none.u32(0);
            return none.frame(sftp::kName, r.id);
        }
        return server.responder()(r);
    });
    ASSERT_TRUE(connected.ok());
    SftpFileList list;
    const Status listed = client.ListDir(QStringLiteral("/home"), list);
    ASSERT_FALSE(listed.ok());
    EXPECT_TRUE(listed.error().message.startsWith(QStringLiteral("Unable to read directory: h1")));
    EXPECT_TRUE(client.Connected());
}

} // namespace
