// The connection layer: the reply reader against scripted bytes, and TCP, TLS,
// certificate pinning and session reuse against a scripted peer on 127.0.0.1
// with throwaway certificates made by openssl.

#include "platform/net/cancel_signal.h"
#include "platform/net/connection.h"
#include "platform/net/known_certificates.h"
#include "platform/net/reply_reader.h"
#include "platform/net/tls_client.h"
#include "scripted_tls_server.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace travesko;
using namespace travesko::net;
using travesko::test::ScriptedPeer;
using travesko::test::ScriptedServer;

namespace {

// Hands out its chunks one per read, then the end of the stream (or an error).
class ChunkSource : public ByteSource {
public:
    explicit ChunkSource(QList<QByteArray> chunks, bool failAtEnd = false)
        : m_chunks(std::move(chunks))
        , m_failAtEnd(failAtEnd)
    {
    }
    Result<std::size_t> readSome(char *buffer, std::size_t size, int) override
    {
        if (m_chunks.isEmpty()) {
            if (m_failAtEnd)
                return makeError(ErrorCode::Timeout, QStringLiteral("scripted time-out"));
            return std::size_t { 0 };
        }
        QByteArray &chunk = m_chunks.first();
        const auto n = std::min(size, static_cast<std::size_t>(chunk.size()));
        std::memcpy(buffer, chunk.constData(), n);
        chunk.remove(0, static_cast<qsizetype>(n));
        if (chunk.isEmpty())
            m_chunks.removeFirst();
        return n;
    }

private:
    QList<QByteArray> m_chunks;
    bool m_failAtEnd;
};

QList<QByteArray> byteByByte(const QByteArray &bytes)
{
    QList<QByteArray> chunks;
    for (const char c : bytes)
        chunks.append(QByteArray(1, c));
    return chunks;
}

} // namespace

TEST(ReplyReader, Transcripts)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QList<int> codes; // the replies read in order
        QList<qsizetype> lineCounts;
    };
    const Case cases[] = {
        { "single line", "220 ready\r\n", { 220 }, { 1 } },
        { "bare LF", "220 ready\n", { 220 }, { 1 } },
        { "bare code", "200\r\n", { 200 }, { 1 } },
        // RFC 959 4.2: the reply ends at "ddd " with the same code only.
        { "multi-line", "211-Features:\r\n MDTM\r\n211-not the end\r\n 230 other code\r\n211 End\r\n", { 211 }, { 5 } },
        { "another code inside", "230-Welcome\r\n220 not the end\r\n230 Logged in\r\n", { 230 }, { 3 } },
        // Two replies in one read: the second stays buffered for the next call.
        { "read ahead", "331 Password\r\n230 Logged in\r\n", { 331, 230 }, { 1, 1 } },
    };
    for (const Case &c : cases) {
        for (const bool split : { false, true }) {
            ChunkSource source(split ? byteByByte(c.bytes) : QList<QByteArray> { c.bytes });
            ReplyReader reader(source);
            for (qsizetype i = 0; i < c.codes.size(); ++i) {
                Result<Reply> reply = reader.readReply(1000);
                ASSERT_TRUE(reply.ok()) << c.name << ": " << qPrintable(reply.error().message);
                EXPECT_EQ(reply.value().code, c.codes[i]) << c.name;
                EXPECT_EQ(reply.value().lines.size(), c.lineCounts[i]) << c.name;
            }
            EXPECT_EQ(reader.buffered(), 0u) << c.name;
        }
    }

    ChunkSource source({ "250-a\r\n250 b\r\n" });
    ReplyReader reader(source);
    const Reply reply = reader.readReply(1000).value();
    EXPECT_EQ(reply.lastText(), QByteArray("b"));
    EXPECT_EQ(reply.joined(), QByteArray("250-a\n250 b"));
}

TEST(ReplyReader, RefusesBrokenPeers)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        ErrorCode code;
        bool failAtEnd = false;
    };
    const QByteArray longLine = "200 " + QByteArray(100, 'x') + "\r\n";
    const Case cases[] = {
        { "no code", "hello\r\n", ErrorCode::Protocol },
        { "two digits", "22 short\r\n", ErrorCode::Protocol },
        { "NUL", QByteArray("220 a\0b\r\n", 9), ErrorCode::Protocol },
        { "too long", longLine, ErrorCode::Protocol },
        // A line that never ends is refused once it passes the maximum, without waiting for its end.
        { "endless line", "200 " + QByteArray(300, 'x'), ErrorCode::Protocol, true },
        { "closed mid-reply", "211-a\r\n b\r\n", ErrorCode::Io },
        { "closed mid-line", "220 rea", ErrorCode::Io },
        { "time-out", "211-a\r\n", ErrorCode::Timeout, true },
    };
    for (const Case &c : cases) {
        ChunkSource source({ c.bytes }, c.failAtEnd);
        ReplyReader reader(source, 64);
        Result<Reply> reply = reader.readReply(1000);
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_EQ(reply.error().code, c.code) << c.name << ": " << qPrintable(reply.error().message);
    }

    // A reply of more lines than allowed.
    QByteArray many = "211-start\r\n";
    for (int i = 0; i < 20; ++i)
        many += " line\r\n";
    ChunkSource source({ many + "211 end\r\n" });
    ReplyReader reader(source, 64, 10);
    EXPECT_EQ(reader.readReply(1000).error().code, ErrorCode::Protocol);
}

// Certificates made fresh for the test run by the openssl program.
class NetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        const QString ext = path(QStringLiteral("leaf.ext"));
        test::writeFile(ext, "subjectAltName=IP:127.0.0.1\n");
        const QStringList ec = { QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes") };
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b") })
            openssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ec
                + QStringList { QStringLiteral("-keyout"), path(name + QStringLiteral(".key")), QStringLiteral("-out"),
                    path(name + QStringLiteral(".crt")), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                    QStringLiteral("-days"), QStringLiteral("2") });
        openssl(QStringList { QStringLiteral("req"), QStringLiteral("-x509") } + ec
            + QStringList { QStringLiteral("-keyout"), path(QStringLiteral("ca.key")), QStringLiteral("-out"),
                path(QStringLiteral("ca.crt")), QStringLiteral("-subj"), QStringLiteral("/CN=Travesko Test CA"),
                QStringLiteral("-days"), QStringLiteral("2") });
        openssl(QStringList { QStringLiteral("req") } + ec
            + QStringList { QStringLiteral("-keyout"), path(QStringLiteral("leaf.key")), QStringLiteral("-out"),
                path(QStringLiteral("leaf.csr")), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1") });
        openssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            path(QStringLiteral("leaf.csr")), QStringLiteral("-CA"), path(QStringLiteral("ca.crt")),
            QStringLiteral("-CAkey"), path(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"),
            QStringLiteral("-out"), path(QStringLiteral("leaf.crt")), QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-extfile"), ext });
        // From the same trusted authority, for another name.
        const QString otherExt = path(QStringLiteral("other.ext"));
        test::writeFile(otherExt, "subjectAltName=DNS:other.test\n");
        openssl(QStringList { QStringLiteral("req") } + ec
            + QStringList { QStringLiteral("-keyout"), path(QStringLiteral("other.key")), QStringLiteral("-out"),
                path(QStringLiteral("other.csr")), QStringLiteral("-subj"), QStringLiteral("/CN=other.test") });
        openssl({ QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            path(QStringLiteral("other.csr")), QStringLiteral("-CA"), path(QStringLiteral("ca.crt")),
            QStringLiteral("-CAkey"), path(QStringLiteral("ca.key")), QStringLiteral("-CAcreateserial"),
            QStringLiteral("-out"), path(QStringLiteral("other.crt")), QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-extfile"), otherExt });
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static QString path(const QString &name) { return s_dir->filePath(name); }
    // By posix_spawn, not QProcess: a QProcess child started on this thread
    // leaves ThreadSanitizer blind to the thread's locks for the later cases
    // of the same process (PeerProcess::runToEnd says why).
    static void openssl(const QStringList &args)
    {
        QByteArray output;
        ASSERT_EQ(test::PeerProcess::runToEnd(QStringLiteral("openssl"), args, &output, 60000), 0)
            << output.constData();
    }
    static net::SslCtxPtr serverContext(const QString &name, int maxVersion = TLS1_3_VERSION)
    {
        return test::makeServerContext(
            path(name + QStringLiteral(".crt")), path(name + QStringLiteral(".key")), maxVersion);
    }

    static inline QTemporaryDir *s_dir = nullptr;
};

TEST_F(NetTest, PlainExchangeAndTimeout)
{
    ScriptedServer server([](ScriptedPeer &peer, int) {
        peer.send("220-Hello\r\n220 ready\r\n");
        peer.readLine();
        peer.send("221 Bye\r\n");
        peer.readLine(); // silent until the client goes
    });
    Result<std::unique_ptr<Connection>> connection
        = Connection::connect(QStringLiteral("127.0.0.1"), server.port(), 5000, nullptr);
    ASSERT_TRUE(connection.ok()) << qPrintable(connection.error().message);
    Connection &c = *connection.value();
    ReplyReader reader(c);
    EXPECT_EQ(reader.readReply(5000).value().code, 220);
    ASSERT_TRUE(c.writeAll("QUIT\r\n", 5000).ok());
    EXPECT_EQ(reader.readReply(5000).value().code, 221);
    // The peer says nothing more: the read ends at its time-out.
    Result<Reply> silent = reader.readReply(100);
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().code, ErrorCode::Timeout);
    EXPECT_EQ(c.peerAddress(), QStringLiteral("127.0.0.1"));
}

TEST_F(NetTest, CancelFromAnotherThread)
{
    ScriptedServer server([](ScriptedPeer &peer, int) { peer.readLine(); });
    CancelSignal cancel;
    Result<std::unique_ptr<Connection>> connection
        = Connection::connect(QStringLiteral("127.0.0.1"), server.port(), 5000, &cancel);
    ASSERT_TRUE(connection.ok());
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.cancel();
    });
    char buffer[16];
    // No time-out: only the cancel can end this read.
    Result<std::size_t> read = connection.value()->readSome(buffer, sizeof buffer, -1);
    canceller.join();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, ErrorCode::Cancelled);
    // Once reset, the connection works again.
    cancel.reset();
    EXPECT_TRUE(connection.value()->writeAll("x\r\n", 1000).ok());
}

TEST_F(NetTest, ConnectRefused)
{
    const quint16 port = test::PeerProcess::freePort();
    Result<std::unique_ptr<Connection>> connection
        = Connection::connect(QStringLiteral("127.0.0.1"), port, 5000, nullptr);
    ASSERT_FALSE(connection.ok());
    EXPECT_EQ(connection.error().code, ErrorCode::Io);
    EXPECT_TRUE(connection.error().message.contains(QStringLiteral("127.0.0.1:%1").arg(port)));
}

// Bytes sent in clear after "234" and before the handshake must not be read as
// replies that came through TLS.
TEST_F(NetTest, SwitchToTlsDropsClearBytes)
{
    net::SslCtxPtr tls = serverContext(QStringLiteral("a"));
    ScriptedServer server(
        [](ScriptedPeer &peer, int) {
            peer.send("220 ready\r\n");
            peer.readLine();
            peer.send("234 go ahead\r\n230 injected in clear\r\n");
            if (!peer.startTls())
                return;
            peer.send("220 through TLS\r\n");
            peer.readLine();
            peer.closeTls();
        },
        tls.get());
    auto context = TlsClientContext::create().value();
    KnownCertificates known(path(QStringLiteral("known-switch")));
    auto connection = Connection::connect(QStringLiteral("127.0.0.1"), server.port(), 5000, nullptr);
    ASSERT_TRUE(connection.ok());
    Connection &c = *connection.value();
    ReplyReader reader(c);
    EXPECT_EQ(reader.readReply(5000).value().code, 220);
    ASSERT_TRUE(c.writeAll("AUTH TLS\r\n", 5000).ok());
    EXPECT_EQ(reader.readReply(5000).value().code, 234);
    ASSERT_GT(reader.buffered(), 0u); // the injected line came with it
    reader.dropBuffered();
    TlsClientOptions options;
    options.knownCertificates = &known;
    ASSERT_TRUE(c.startTls(*context, options, 5000).ok());
    Result<Reply> reply = reader.readReply(5000);
    ASSERT_TRUE(reply.ok()) << qPrintable(reply.error().message);
    EXPECT_EQ(reply.value().code, 220);
    EXPECT_EQ(reply.value().lastText(), QByteArray("through TLS"));
    EXPECT_TRUE(c.writeAll("QUIT\r\n", 5000).ok());
    EXPECT_TRUE(c.shutdown(5000).ok());
}

// A TLS peer that goes away without close_notify: a read is an error (a cut
// stream, never an orderly end), and writing on is an error too, not a SIGPIPE
// that would end this process (nothing here blocks or ignores the signal).
TEST_F(NetTest, APeerGoneWithoutCloseNotifyIsAnError)
{
    net::SslCtxPtr tls = serverContext(QStringLiteral("a"));
    ScriptedServer server([](ScriptedPeer &peer, int) { peer.startTls(); }, tls.get());
    auto context = TlsClientContext::create().value();
    KnownCertificates known(path(QStringLiteral("known-gone")));
    TlsClientOptions options;
    options.knownCertificates = &known;
    for (const bool write : { false, true }) {
        SCOPED_TRACE(write ? "write" : "read");
        auto connection = Connection::connect(QStringLiteral("127.0.0.1"), server.port(), 5000, nullptr);
        ASSERT_TRUE(connection.ok());
        Connection &c = *connection.value();
        ASSERT_TRUE(c.startTls(*context, options, 5000).ok());
        if (!write) {
            char buffer[64];
            Result<std::size_t> read = c.readSome(buffer, sizeof buffer, 5000);
            EXPECT_FALSE(read.ok()) << "a cut stream read as its end";
            continue;
        }
        const QByteArray block(qsizetype(1024) * 1024, 'x');
        Status written;
        for (int i = 0; i < 64 && written.ok(); ++i)
            written = c.writeAll(block, 5000);
        ASSERT_FALSE(written.ok()) << "64 MiB went to a closed peer";
        EXPECT_EQ(written.error().code, ErrorCode::Io) << qPrintable(written.error().message);
    }
}

// An unverified certificate: refused without a known-certificates file, pinned
// on first use (file mode 0600), accepted again, and a changed one refused
// naming both fingerprints.
TEST_F(NetTest, CertificatePinning)
{
    net::SslCtxPtr first = serverContext(QStringLiteral("a"));
    net::SslCtxPtr second = serverContext(QStringLiteral("b"));
    auto script = [](ScriptedPeer &peer, int) {
        if (peer.startTls()) {
            peer.send("220 hello\r\n");
            peer.readLine();
        }
    };
    auto context = TlsClientContext::create().value();
    const QString knownPath = path(QStringLiteral("known-pinning"));
    KnownCertificates known(knownPath);
    QList<QString> logged;

    // One server per certificate; the client keeps its pins under one endpoint name, as
    // if the same server had changed its certificate.
    ScriptedServer serverA(script, first.get());
    ScriptedServer serverB(script, second.get());
    const QString endpoint = QStringLiteral("ftp.test:21");
    auto attempt = [&](quint16 port, bool withKnown) {
        auto connection = Connection::connect(QStringLiteral("127.0.0.1"), port, 5000, nullptr);
        EXPECT_TRUE(connection.ok());
        TlsClientOptions options;
        options.knownCertificates = withKnown ? &known : nullptr;
        options.pinEndpoint = endpoint;
        options.log = [&](const QString &line) { logged.append(line); };
        Status started = connection.value()->startTls(*context, options, 5000);
        if (started.ok()) {
            ReplyReader reader(*connection.value());
            EXPECT_EQ(reader.readReply(5000).value().code, 220);
            (void)connection.value()->writeAll("QUIT\r\n", 5000); // a courtesy; the server may be gone
        }
        return started;
    };

    Status refused = attempt(serverA.port(), false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::AccessDenied);
    EXPECT_FALSE(QFile::exists(knownPath));

    ASSERT_TRUE(attempt(serverA.port(), true).ok());
    ASSERT_TRUE(QFile::exists(knownPath));
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(knownPath).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::optional<QByteArray> pinned = known.lookup(endpoint).value();
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->size(), 64);
    ASSERT_FALSE(logged.isEmpty());
    EXPECT_TRUE(logged.last().contains(QString::fromLatin1(*pinned)));

    EXPECT_TRUE(attempt(serverA.port(), true).ok());
    EXPECT_EQ(logged.size(), 1) << "the pin is announced once, not at every connection";

    Status changed = attempt(serverB.port(), true);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().code, ErrorCode::AccessDenied);
    EXPECT_TRUE(changed.error().message.contains(QString::fromLatin1(*pinned))) << qPrintable(changed.error().message);
    EXPECT_EQ(known.lookup(endpoint).value(), pinned); // the pin stays
}

// A certificate from a trusted authority that names the address verifies
// without any pin; the same certificate under another name does not.
TEST_F(NetTest, VerifiedCertificateAndHostName)
{
    net::SslCtxPtr tls = serverContext(QStringLiteral("leaf"));
    ScriptedServer server(
        [](ScriptedPeer &peer, int) {
            if (peer.startTls())
                peer.readLine();
        },
        tls.get());
    auto context = TlsClientContext::create(path(QStringLiteral("ca.crt")));
    ASSERT_TRUE(context.ok()) << qPrintable(context.error().message) << qPrintable(context.error().detail);
    TlsClientOptions options; // no known-certificates file: only verification can pass
    for (const auto &[host, accepted] :
        { std::pair { QStringLiteral("127.0.0.1"), true }, std::pair { QStringLiteral("localhost"), false } }) {
        auto connection = Connection::connect(host, server.port(), 5000, nullptr);
        ASSERT_TRUE(connection.ok());
        Status started = connection.value()->startTls(*context.value(), options, 5000);
        EXPECT_EQ(started.ok(), accepted) << qPrintable(host) << " " << qPrintable(started.error().message);
        if (started.ok())
            (void)connection.value()->writeAll("QUIT\r\n", 5000); // a courtesy; the server may be gone
    }
}

QString fingerprintOf(const QString &pemFile)
{
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = file.readAll();
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!certificate)
        return {};
    const QByteArray fingerprint = certificateFingerprint(certificate);
    X509_free(certificate);
    return QString::fromLatin1(fingerprint);
}

// An endpoint that showed a certificate that verifies is remembered: a
// self-signed impostor there afterwards is refused before anything is sent,
// naming both fingerprints, and is not pinned. A trusted authority's
// certificate for another name is refused even where trust on first use would
// pin. An endpoint that never verified pins on first use, announced once.
TEST_F(NetTest, ImpostorAfterVerifiedAndForeignName)
{
    net::SslCtxPtr verifiedTls = serverContext(QStringLiteral("leaf"));
    net::SslCtxPtr impostorTls = serverContext(QStringLiteral("a"));
    net::SslCtxPtr foreignTls = serverContext(QStringLiteral("other"));
    std::atomic<int> impostorLines { 0 };
    auto quiet = [](ScriptedPeer &peer, int) {
        if (peer.startTls()) {
            peer.send("220 hello\r\n");
            peer.readLine();
        }
    };
    ScriptedServer verifiedServer(quiet, verifiedTls.get());
    ScriptedServer foreignServer(quiet, foreignTls.get());
    ScriptedServer impostor(
        [&](ScriptedPeer &peer, int) {
            if (!peer.startTls())
                return;
            peer.send("220 hello\r\n");
            while (!peer.readLine().isEmpty())
                ++impostorLines; // a USER or PASS that reached the impostor
        },
        impostorTls.get());

    auto context = TlsClientContext::create(path(QStringLiteral("ca.crt"))).value();
    const QString knownPath = path(QStringLiteral("known-impostor"));
    KnownCertificates known(knownPath);
    QList<QString> logged;
    auto attempt = [&](quint16 port, const QString &pinEndpoint) {
        auto connection = Connection::connect(QStringLiteral("127.0.0.1"), port, 5000, nullptr);
        EXPECT_TRUE(connection.ok());
        TlsClientOptions options;
        options.knownCertificates = &known;
        options.pinEndpoint = pinEndpoint;
        options.log = [&](const QString &line) { logged.append(line); };
        Status started = connection.value()->startTls(*context, options, 5000);
        if (started.ok()) {
            ReplyReader reader(*connection.value());
            EXPECT_EQ(reader.readReply(5000).value().code, 220);
            (void)connection.value()->writeAll("PASS secret\r\n", 5000);
        }
        return started;
    };

    const QString endpoint = QStringLiteral("ftps.test:990");
    ASSERT_TRUE(attempt(verifiedServer.port(), endpoint).ok());
    EXPECT_TRUE(logged.isEmpty()) << qPrintable(logged.join(u'\n'));
    Status refused = attempt(impostor.port(), endpoint);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, ErrorCode::AccessDenied);
    const QString verifiedPrint = fingerprintOf(path(QStringLiteral("leaf.crt")));
    const QString impostorPrint = fingerprintOf(path(QStringLiteral("a.crt")));
    ASSERT_EQ(verifiedPrint.size(), 64);
    EXPECT_TRUE(refused.error().message.contains(verifiedPrint)) << qPrintable(refused.error().message);
    EXPECT_TRUE(refused.error().message.contains(impostorPrint)) << qPrintable(refused.error().message);
    EXPECT_FALSE(known.lookup(endpoint).value().has_value()) << "the impostor was pinned";
    // The verified certificate still is.
    EXPECT_TRUE(attempt(verifiedServer.port(), endpoint).ok());

    // A certificate for other.test from the trusted authority, at an endpoint
    // with no history: refused, and nothing pinned.
    const QString fresh = QStringLiteral("fresh.test:990");
    Status foreign = attempt(foreignServer.port(), fresh);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().code, ErrorCode::AccessDenied);
    EXPECT_FALSE(known.lookup(fresh).value().has_value());

    // Trust on first use where nothing verified before: pinned and said once.
    const QString selfSigned = QStringLiteral("selfsigned.test:990");
    ASSERT_TRUE(attempt(impostor.port(), selfSigned).ok());
    ASSERT_TRUE(attempt(impostor.port(), selfSigned).ok());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().contains(impostorPrint));
    EXPECT_EQ(impostorLines.load() > 0, true); // the pinned ones did talk
}

// Data connections resume the control connection's session, as FTP servers
// that require session reuse demand (RFC 4217 section 10.2). With TLS 1.3 the
// tickets arrive after the handshake and each is good for one resumption.
class SessionReuse : public NetTest, public ::testing::WithParamInterface<int> { };

TEST_P(SessionReuse, DataConnectionsResume)
{
    net::SslCtxPtr tls = serverContext(QStringLiteral("a"), GetParam());
    std::mutex mutex;
    QList<bool> serverSawReuse;
    ScriptedServer server(
        [&](ScriptedPeer &peer, int index) {
            if (!peer.startTls())
                return;
            {
                std::lock_guard lock(mutex);
                serverSawReuse.append(peer.sessionReused());
            }
            peer.send(index == 0 ? "220 control\r\n" : "data line\r\n");
            peer.readLine();
            peer.closeTls();
        },
        tls.get());
    auto context = TlsClientContext::create().value();
    KnownCertificates known(path(QStringLiteral("known-reuse-%1").arg(GetParam())));
    TlsClientOptions options;
    options.knownCertificates = &known;
    options.sessions = std::make_shared<TlsSessionCache>();

    constexpr int kConnections = 5; // the control connection, then four data connections
    for (int i = 0; i < kConnections; ++i) {
        auto connection = Connection::connect(QStringLiteral("127.0.0.1"), server.port(), 5000, nullptr);
        ASSERT_TRUE(connection.ok());
        Connection &c = *connection.value();
        Status started = c.startTls(*context, options, 5000);
        ASSERT_TRUE(started.ok()) << qPrintable(started.error().message) << qPrintable(started.error().detail);
        EXPECT_EQ(c.sessionReused(), i > 0) << "connection " << i << " " << qPrintable(c.tlsVersion());
        ReplyReader reader(c);
        EXPECT_TRUE(reader.readLine(5000).ok());
        ASSERT_TRUE(c.writeAll("done\r\n", 5000).ok());
        EXPECT_TRUE(c.shutdown(5000).ok());
    }
    // Let the server thread finish the last script before reading what it saw.
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard lock(mutex);
            if (serverSawReuse.size() == kConnections)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(serverSawReuse, (QList<bool> { false, true, true, true, true }));
}

// A server that takes one key-exchange group only (vsftpd: P-256) answers a
// key share for another with a HelloRetryRequest, which costs a round trip
// and a second key pair. The first connection learns the group; the next
// connections of the session send their key share for it at once.
TEST_F(NetTest, LaterConnectionsOfferTheServersGroupFirst)
{
    net::SslCtxPtr tls = serverContext(QStringLiteral("a"));
    ASSERT_EQ(SSL_CTX_set1_groups_list(tls.get(), "P-256"), 1);
    static std::atomic<int> clientHellos { 0 }; // one more per HelloRetryRequest
    clientHellos = 0;
    SSL_CTX_set_client_hello_cb(
        tls.get(),
        [](SSL *, int *, void *) {
            ++clientHellos;
            return SSL_CLIENT_HELLO_SUCCESS;
        },
        nullptr);
    ScriptedServer server(
        [](ScriptedPeer &peer, int) {
            if (!peer.startTls())
                return;
            peer.send("ready\r\n");
            peer.readLine();
            peer.closeTls();
        },
        tls.get());
    auto context = TlsClientContext::create().value();
    KnownCertificates known(path(QStringLiteral("known-groups")));
    TlsClientOptions options;
    options.knownCertificates = &known;
    options.sessions = std::make_shared<TlsSessionCache>();
    for (int i = 0; i < 3; ++i) {
        const int before = clientHellos;
        auto connection = Connection::connect(QStringLiteral("127.0.0.1"), server.port(), 5000, nullptr);
        ASSERT_TRUE(connection.ok());
        Connection &c = *connection.value();
        Status started = c.startTls(*context, options, 5000);
        ASSERT_TRUE(started.ok()) << qPrintable(started.error().message) << qPrintable(started.error().detail);
        EXPECT_EQ(clientHellos - before, i == 0 ? 2 : 1) << "connection " << i;
        ReplyReader reader(c);
        EXPECT_TRUE(reader.readLine(5000).ok());
        ASSERT_TRUE(c.writeAll("done\r\n", 5000).ok());
        EXPECT_TRUE(c.shutdown(5000).ok());
    }
    EXPECT_EQ(options.sessions->group(), NID_X9_62_prime256v1);
}

INSTANTIATE_TEST_SUITE_P(Tls, SessionReuse, ::testing::Values(TLS1_2_VERSION, TLS1_3_VERSION),
    [](const ::testing::TestParamInfo<int> &info) {
        return std::string(info.param == TLS1_2_VERSION ? "Tls12" : "Tls13");
    });

// Several stores of one file at once, as the connections of a rule's pools, a
// rule's getter beside its delivery, or the desktop beside the service have:
// every record each adds stays, and no write fails.
TEST(KnownCertificatesShared, WritersOfOneFileKeepEveryRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("KnownCertificates.txt"));
    constexpr int kThreads = 4;
    constexpr int kRecords = 40;
    auto endpoint = [](int writer, int i) { return QStringLiteral("host-%1-%2:990").arg(writer).arg(i); };
    auto fingerprint = [](int writer, int i) { return QByteArray::number(writer * 1000 + i).rightJustified(64, '0'); };
    // Adds writer `w`'s records in the three ways a connection can; answers the first failure.
    auto addAll = [&](int w) -> QString {
        KnownCertificates known(file);
        for (int i = 0; i < kRecords; ++i) {
            const QString where = endpoint(w, i);
            const QByteArray print = fingerprint(w, i);
            if (i % 3 == 0) {
                const Result<QByteArray> pinned = known.pinIfAbsent(where, print);
                if (!pinned || pinned.value() != print)
                    return pinned ? QStringLiteral("%1 pinned as another").arg(where) : pinned.error().detail;
            } else if (i % 3 == 1) {
                const Result<KnownCertificates::FirstUse> use = known.pinUnlessVerified(where, print);
                if (!use || !use.value().pinnedNow)
                    return use ? QStringLiteral("%1 not pinned").arg(where) : use.error().detail;
            } else if (const Status remembered = known.rememberVerified(where, print); !remembered) {
                return remembered.error().detail;
            }
        }
        return {};
    };

    // A second process: the desktop and the service may share the settings folder.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(addAll(kThreads).isEmpty() ? 0 : 1);
    std::vector<QString> failures(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int w = 0; w < kThreads; ++w)
            threads.emplace_back([&, w] { failures[static_cast<std::size_t>(w)] = addAll(w); });
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process failed a write";
    for (int w = 0; w < kThreads; ++w)
        EXPECT_TRUE(failures[static_cast<std::size_t>(w)].isEmpty())
            << "writer " << w << ": " << qPrintable(failures[static_cast<std::size_t>(w)]);

    const QByteArray content = test::readFile(file);
    const QList<QByteArray> lines = content.split('\n');
    for (int w = 0; w <= kThreads; ++w) {
        for (int i = 0; i < kRecords; ++i) {
            QByteArray line = endpoint(w, i).toUtf8() + ' ' + fingerprint(w, i);
            if (i % 3 == 2)
                line += " verified";
            EXPECT_TRUE(lines.contains(line)) << "lost: " << line.constData();
        }
    }
    EXPECT_EQ(lines.size(), (kThreads + 1) * kRecords + 1) << content.constData();
    // Only the file and its lock file remain: no temporary left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2)
        << qPrintable(QDir(dir.path()).entryList().join(QLatin1Char(' ')));
}
