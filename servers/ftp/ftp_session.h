#pragma once
// One FTP control connection, run to its end on the thread that calls run():
// RFC 959 with the extensions of RFC 2428 (EPSV, EPRT), RFC 3659 (SIZE, MDTM,
// REST STREAM), the MFMT/MFCT draft, MODE Z (the "deflate" transfer-mode
// draft: one zlib stream, RFC 1950, per data connection), XCRC/XMD5/XSHA1,
// COMB, SITE UTIME and SITE ATTRIB.
//
// Safety: nothing but USER, PASS, QUIT, FEAT, SYST and NOOP before login;
// every path resolved beneath home (platform/os/path_jail.h); rights checked on every
// command; PORT/EPRT only to the control peer's own address and ports >= 1024,
// a passive data connection only from that address (no FTP bounce, RFC 2577);
// the password compared in constant time, a delay after each failure and the
// connection closed after a few; "PASS ****" in the trace and the log;
// bounded lines, idle and data time-outs, a login deadline that nothing
// before login extends. Uploads and downloads lock the file (see lockFiles),
// so a 226 stands for whole bytes. Names are bytes, "\" a byte like others.

#include "platform/os/path_jail.h"
#include "servers/ftp/ftp_server_config.h"

#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <netinet/in.h>
#include <vector>

namespace travesko::net {
class CancelSignal;
}

namespace travesko::ftpsrv {

class TransferWatch;

// A command line without its Telnet commands, NULs and CR.
QByteArray cleanCommandLine(const QByteArray &raw);

// The calling session thread's scheduling: between transfers it never
// preempts the client that woke it (SCHED_BATCH); during a transfer it is
// an ordinary thread again, so a busy machine does not starve the stream.
// Why: woken by a command on the client's CPU, a session thread answered
// before a client on the same machine had finished its own turn; curl 7.88
// reads such an early reply to EPSV in the pass that sent the command and
// then sleeps a whole second in its poll before it opens the data
// connection, once per file of a reused session. Neither change needs a
// privilege, and a refused one changes nothing else.
void setSessionThreadPolicy(bool transferring);

// A listening socket for a passive data connection on `local`'s address, at
// a random port of the system's local port range (ip_local_port_range),
// bound with SO_REUSEADDR. Why not bind(0): every small download leaves the
// server's end of its data connection in TIME_WAIT for a minute, and the
// kernel's search for a port nobody holds then grows with them (25,000 of
// them: about 4 ms per bind) until the range is full and the bind fails. A
// port held only by sockets in TIME_WAIT (ours: SO_REUSEADDR too) is taken
// again; one with a listener is not, and another is tried. `pickPort` (tests)
// replaces the random choice; after a few refused ports, bind(0).
UniqueFd openPassiveListener(sockaddr_in local, const std::function<quint16()> &pickPort = {});

// A whole-file lock a command takes before it reads or writes a file.
struct FileLock {
    int fd;
    bool exclusive; // for writing; else shared, for reading
};

struct SessionContext {
    const FtpServerConfig &config;
    const os::PathJail &jail;
    const net::CancelSignal &stop;
    std::function<void(const QString &)> log; // one line of traffic or an event
};

class FtpSession {
public:
    FtpSession(const SessionContext &context, UniqueFd control, const sockaddr_in &peer, const sockaddr_in &local);
    FtpSession(const FtpSession &) = delete;
    FtpSession &operator=(const FtpSession &) = delete;
    ~FtpSession();

    void run();

private:
    enum class ReadResult { Line, Closed, Timeout, TooLong, Stopped };
    enum class Right { Read, Write, Either };
    struct Command {
        QByteArray verb; // upper case
        QString argument; // UTF-8 decoded, as sent
    };

    // ---- control connection (ftp_session.cpp)
    ReadResult readLine(QByteArray *line, int timeoutMs);
    bool takeBufferedLine(QByteArray *line);
    void sendBytes(const QByteArray &bytes);
    void reply(int code, const QString &text);
    void replyLines(int code, const QStringList &lines, const QString &last);
    // The reply's bytes, logged as sent; replyLines sends them.
    QByteArray replyBytes(int code, const QStringList &lines, const QString &last);
    void logTraffic(const QString &direction, const QString &line);
    bool dispatch(const Command &command); // false ends the session
    bool loggedInCommand(const Command &command);
    void onUser(const QString &argument);
    bool onPass(const QString &argument);
    bool hasRight(Right right, const char *handler);
    void onFeat();
    void onHelp();
    void onStat(const QString &argument);
    void onOpts(const QString &argument);
    void onType(const QString &argument);
    void onMode(const QString &argument);
    void onStru(const QString &argument);
    QString virtualPath(const QString &argument) const;
    QString quoted(const QString &path) const;

    // ---- data connections and transfers (ftp_session_data.cpp)
    void closeData();
    void onPasv(bool extended, const QString &argument);
    void onPort(bool extended, const QString &argument);
    bool refusedAfterEpsvAll(); // 503 once EPSV ALL was given
    bool acceptPeer(const sockaddr_in &address, quint16 port, const char *verb);
    UniqueFd openDataConnection();
    // 150, then the data connection (425 when it cannot be opened).
    UniqueFd startTransfer(const QString &what);
    bool replyAborted(); // 426 and 226 after ABOR; false
    // Sends `file` (from its current offset) or `text`; receives into `file`.
    // Answers 150 first, and 226, 426 or 451 at the end; ABOR on the control
    // connection ends the transfer.
    bool sendData(int file, const QByteArray &text, const QString &what);
    bool receiveData(int file, const QString &what);
    enum class Pump { Done, Aborted, Failed };
    Pump pollTransfer(int dataFd, short events, int timeoutMs);
    bool checkAbort();
    // Hands the control connection to `watch` and makes the data socket
    // blocking, each wait bounded by the data time-out (`timeoutOption`:
    // SO_SNDTIMEO or SO_RCVTIMEO). Nothing changes when no watch starts.
    void watchTransfer(TransferWatch *watch, int dataFd, int timeoutOption);
    // Takes the control connection back; how the watch ended the transfer
    // outranks `result`.
    Pump endWatch(TransferWatch *watch, Pump result);

    // ---- file commands (ftp_session_files.cpp)
    void onCwd(const QString &argument);
    void onList(const QString &argument, bool namesOnly, bool overControl);
    QList<QByteArray> listLines(const QString &argument, bool namesOnly, bool *ok);
    void onRetr(const QString &argument);
    void onStor(const QString &argument, bool append);
    void onDele(const QString &argument);
    void onMkd(const QString &argument);
    void onRmd(const QString &argument);
    void onRnfr(const QString &argument);
    void onRnto(const QString &argument);
    void onSize(const QString &argument);
    void onMdtm(const QString &argument);
    void onMfmt(const QString &argument, bool creation);
    void onSite(const QString &argument);
    void onSiteUtime(const QString &argument);
    void onSiteAttrib(const QString &argument);
    void onChecksum(const QByteArray &verb, const QString &argument);
    void onComb(const QString &argument);
    void noSuchFile(const QString &argument);
    bool lockFiles(const std::vector<FileLock> &locks);

    const SessionContext &m_context;
    UniqueFd m_control;
    sockaddr_in m_peer {};
    sockaddr_in m_local {};
    QString m_peerText;
    QByteArray m_buffer; // control bytes read but not yet taken

    bool m_loggedIn = false;
    bool m_anonymous = false;
    bool m_canRead = false;
    bool m_canWrite = false;
    QString m_user; // as sent to USER
    QString m_anonymousPassword; // an address, shown by STAT
    int m_loginFailures = 0;
    QString m_cwd = QStringLiteral("/");
    bool m_binary = true;
    bool m_deflate = false;
    qint64 m_restart = 0;
    QString m_renameFrom; // virtual path after RNFR

    UniqueFd m_passive; // listening socket after PASV/EPSV
    sockaddr_in m_active {}; // target after PORT/EPRT
    bool m_activeSet = false;
    bool m_dataActive = false;
    bool m_epsvAll = false; // after "EPSV ALL" only EPSV sets up data connections
};

} // namespace travesko::ftpsrv
