#pragma once
// Our FTP and FTPS client (RFC 959, 2228, 2389, 2428, 3659, 4217, 7151): one
// blocking session per worker thread on the connection layer of platform/net.
//
// Guarantees:
// 1. Every command and every reply line passes through one reply reader and
//    reaches the transcript sink; the arguments of PASS and ACCT (and the
//    proxy's password, wherever a login type carries it) appear as "*****".
// 2. Each state change goes through setState(), which traces it; the state
//    names are in one table.
// 3. A session that asked for TLS never speaks in clear after the greeting:
//    a refused AUTH TLS, PBSZ or PROT ends the login with an error. Data
//    connections are TLS clients (also in active mode) that resume the control
//    connection's session (RFC 4217 section 10.2); TLS 1.3 tickets included.
// 4. A transfer is reported complete only when the data connection ended in
//    order (TLS close_notify where TLS is on, the whole compressed stream
//    under MODE Z) and the server's final reply is 2xx. A server that closes
//    midway, a cut TLS stream, a 4xx/5xx final reply, a cancel or a time-out
//    are errors.
// 5. Names from listings are data (platform/ftp/ftp_listing.h): unsafe names
//    never come back as items. Arguments holding CR, LF or NUL are refused
//    before anything is sent (no command injection through a file name).
// 6. cancel() and abort() may come from any thread; every other call belongs
//    to the thread that uses the session. A cancel ends the operation running
//    at that moment (or the next one, when none runs) with ErrorCode::Cancelled.

#include "platform/compat/result.h"
#include "platform/ftp/ftp_listing.h"
#include "platform/ftp/ftp_settings.h"
#include "platform/ftp/ftp_zlib.h"
#include "platform/net/cancel_signal.h"
#include "platform/net/connection.h"
#include "platform/net/reply_reader.h"
#include "platform/net/tls_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QIODevice;

namespace travesko::ftp {

// Progress of one transfer, as the rule's counters want it: begin with the
// size when known (-1 otherwise), bytes so far after each block, end once.
struct TransferProgress {
    std::function<void(qint64 expected)> begin;
    std::function<void(qint64 done)> work;
    std::function<void()> end;
};

// Server-side checksums offered as FEAT extensions.
enum class ChecksumCommand { Xcrc, Xmd5, Xsha1 };

class FtpClient {
public:
    enum class State { Disconnected, Connecting, Greeting, Securing, LoggingIn, Ready, Transfer, Aborting, Closing };
    static const char *stateName(State state);

    explicit FtpClient(FtpSettings settings = {});
    ~FtpClient();
    FtpClient(const FtpClient &) = delete;
    FtpClient &operator=(const FtpClient &) = delete;

    // Takes effect at the next connect (transfer type and compression at once
    // when connected, through setTransferType / setCompression; the data
    // connections' settings, buffers included, at the next transfer).
    void setSettings(FtpSettings settings);
    const FtpSettings &settings() const { return m_settings; }
    // Every command sent and every reply line received, secrets hidden.
    void setTranscript(net::LogSink sink) { m_transcript = std::move(sink); }
    // Status texts of the session ("Connecting to ...", "Logged in", state changes).
    void setStatusSink(net::LogSink sink) { m_status = std::move(sink); }
    // Certificate decisions (a pin made on first use); null: the status sink.
    void setCertificateSink(net::LogSink sink) { m_certificates = std::move(sink); }
    void setProgress(TransferProgress progress) { m_progress = std::move(progress); }

    // Connects, secures and logs in, then FEAT (RFC 2389), OPTS UTF8 ON when
    // offered, TYPE, and EPSV ALL with the NAT fast path.
    Status connect();
    // QUIT and close. A peer that already closed is no error.
    Status disconnect();
    // Whether the control connection is open (no traffic).
    bool connected() const;
    // Whether the session can take a command: the control connection is open
    // and the server has not ended it while it was idle. What the server sent
    // unasked is read without waiting: the end of the stream, a reset, or any
    // reply (a "421 ... closing control connection", RFC 959 section 4.2;
    // a reply that belongs to no command leaves the replies out of step) end
    // the session here, so the caller logs in again instead of failing its
    // next command. TLS records without data (TLS 1.3 session tickets) change
    // nothing. The owning thread only, between operations.
    bool alive();
    // How many sessions connect() has opened: a caller that saw a number
    // before a check knows from it whether the check logged in again (and
    // the session starts over in the login folder). The owning thread only.
    quint64 sessionNumber() const { return m_sessionNumber; }
    State state() const { return m_state.load(); }

    // Any thread: ends the running (or next) operation with Cancelled; it
    // holds for every operation until clearCancel().
    void cancel();
    // The owning thread, before new work: forgets a cancel (and an abort).
    void clearCancel();
    // Any thread: ends the running transfer with ABOR (RFC 959 4.1.3) and
    // closes the session. On the owning thread outside a transfer it closes at once.
    void abort();
    bool abortRequested() const { return m_abortRequested.load(); }

    // FEAT lines after login, upper-cased first words ("MLST", "MODE", "XSHA1", ...).
    bool hasFeature(const QByteArray &name) const;
    QList<QByteArray> featureLines() const { return m_featureLines; }
    bool utf8() const { return m_utf8; }

    Status setTransferType(TransferType type);
    // MODE Z (zlib on the data connections) or MODE S.
    Status setCompression(bool on);
    bool compressionOn() const { return m_modeZ; }

    Result<QString> printWorkingDir();
    Status changeDir(const QString &dir);
    // The folder this session is in, as the last change of folder named it:
    // set only by a change into an absolute path ("/..."), and forgotten at
    // anything that may have moved the session elsewhere or out of step (a
    // failed change, CDUP, a raw command other than TYPE, MODE or NOOP, a
    // login, the session's end). Lets a caller leave out a change into the
    // folder it is already in.
    const std::optional<QString> &knownDir() const { return m_knownDir; }
    Status changeDirUp();
    Status makeDir(const QString &dir);
    Status removeDir(const QString &dir);
    Status deleteFile(const QString &path);
    // RNFR and RNTO in one flight. `thenPassive` (passive mode): EPSV goes
    // with them, and the port it answers serves the next transfer when that
    // comes within a few seconds (one round trip less per file of a series).
    Status rename(const QString &from, const QString &to, bool thenPassive = false);
    // Bytes; -1 when the server does not offer SIZE (500, 502, 504). A 550
    // comes back as ErrorCode::NotFound.
    Result<qint64> size(const QString &path);
    // MDTM (RFC 3659 section 3), UTC.
    Result<QDateTime> modificationTime(const QString &path);

    // LIST (Unix and DOS lines) or MLSD of `path` (empty: the current folder).
    Result<Listing> list(const QString &path = {}, bool mlsd = false);
    Result<QStringList> nameList(const QString &path = {});

    // RETR into `out` from `offset` on (REST when above 0). `out` is written
    // from its current position.
    Status retrieve(const QString &remote, QIODevice &out, qint64 offset = 0);
    // STOR from `in` (its current position); `offset` above 0 resumes with
    // REST + STOR, the caller having placed `in` at `offset`.
    Status store(const QString &remote, QIODevice &in, qint64 offset = 0);
    // APPE from `in`.
    Status append(const QString &remote, QIODevice &in);

    // XCRC / XMD5 / XSHA1 "path": the server's checksum in upper-case hex, or
    // an empty text when the server does not offer the command. `start` and
    // `end` are sent only when given (>= 0).
    Result<QByteArray> checksum(ChecksumCommand command, const QString &path, qint64 start = -1, qint64 end = -1);

    // One raw command (no CR/LF/NUL) and its reply, for SITE commands and the like.
    Result<net::Reply> quote(const QByteArray &command);

    // The peer's endpoint for pins and messages ("host:port").
    QString endpoint() const;

private:
    struct DataChannel; // ftp_data.cpp
    friend struct DataChannel;

    void setState(State next);
    void status(const QString &text) const;
    // Command, reply; refuses CR/LF/NUL in `line`. `shown` replaces the line in
    // the transcript (secrets).
    Status send(const QByteArray &line, const QByteArray &shown = {});
    // Several commands in one write; their replies are read in order.
    Status sendTogether(const QList<QByteArray> &lines, const QByteArray &shown = {});
    Result<net::Reply> readReply();
    Result<net::Reply> command(const QByteArray &line, const QByteArray &shown = {});
    // A command whose reply must have the class `expectClass` (2 or 3).
    Result<net::Reply> expect(
        const QByteArray &line, int expectClass, const QString &what, const QByteArray &shown = {});
    QByteArray encode(const QString &path) const;
    QString decode(const QByteArray &bytes) const;
    Error notConnected(const QString &what) const;
    Error closedAfter(const Error &error);
    void closeNow();
    void beginOperation();
    // beginOperation, the transfer type, and REST when `offset` is past the start.
    Status beginTransfer(qint64 offset);

    // ftp_login.cpp: the way in.
    Result<std::unique_ptr<net::Connection>> openTcp(const QString &host, quint16 port, int timeoutMs);
    Status httpConnect(net::Connection &proxy, const QString &host, quint16 port, int timeoutMs);
    Status secureControl();
    Status login();
    Status loginSequence();
    Status sendUser(const QByteArray &user, const QByteArray &password, const QByteArray &account);
    Status proxyLogin();
    Status readFeatures();

    // ftp_data.cpp: data connections and transfers.
    Result<std::unique_ptr<DataChannel>> openData(const QByteArray &command);
    Result<std::unique_ptr<DataChannel>> beginTransfer(const QByteArray &command);
    Status finishTransfer(Status transferred, std::unique_ptr<DataChannel> channel);
    // `wholeFile`: a RETR from the start, checked against the announced size.
    Status receiveInto(const QByteArray &command, const ByteSink &sink, bool reportProgress, bool wholeFile);
    Status sendFrom(const QByteArray &command, QIODevice &in);
    Status abortTransfer(std::unique_ptr<DataChannel> channel);
    // The listing's bytes handed to `onBytes` as they arrive, within the
    // listing's size limit and overall deadline.
    Status receiveListing(const QByteArray &command, const std::function<void(QByteArrayView)> &onBytes);
    Status ensureType(TransferType type);
    QByteArray &transferBuffer();

    FtpSettings m_settings;
    net::LogSink m_transcript;
    net::LogSink m_status;
    net::LogSink m_certificates;
    TransferProgress m_progress;

    net::CancelSignal m_cancel;
    std::atomic<bool> m_abortRequested { false };
    std::atomic<State> m_state { State::Disconnected };
    std::atomic<std::thread::id> m_owner {};
    quint64 m_sessionNumber = 0;

    std::unique_ptr<net::TlsClientContext> m_tls;
    std::shared_ptr<net::TlsSessionCache> m_sessions;
    std::unique_ptr<net::Connection> m_control;
    std::unique_ptr<net::ReplyReader> m_reader;

    QSet<QByteArray> m_features;
    QList<QByteArray> m_featureLines;
    bool m_utf8 = false;
    bool m_modeZ = false;
    bool m_epsvAll = false;
    bool m_epsvRefused = false;
    bool m_typeKnown = false;
    TransferType m_type = TransferType::Binary;
    std::optional<QString> m_knownDir;
    // A passive port asked for ahead (rename's thenPassive), until its deadline.
    struct PreparedPassive {
        quint16 port = 0;
        qint64 deadline = 0;
    };
    static constexpr int kPreparedPassiveMs = 5000;
    std::optional<PreparedPassive> m_prepared;
    QByteArray m_transferBuffer; // kept while the session lasts
};

} // namespace travesko::ftp
