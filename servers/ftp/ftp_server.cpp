/*
 * Runs an FTP listener on its own accept thread and hands each accepted control connection to a
 * thread of its own, which runs one FtpSession. Every session thread has a Slot in m_slots; the
 * thread marks it done when its session ends, and reap() joins and removes ended slots, or all of
 * them once stop() has cancelled the shared CancelSignal that wakes the accept loop and every
 * session. init() must succeed before start(); config, jail and signal are shared by reference
 * with the running sessions, so they change only while nothing runs. Log lines from all threads go
 * through logLine(), which serialises them with m_logMutex.
 */
#include "servers/ftp/ftp_server.h"

#include "servers/ftp/ftp_session.h"

#include "common/logs/debug_trace.h"
#include "common/logs/log_files.h"
#include "common/system/ipv4.h"
#include "platform/compat/errno_text.h"
#include "platform/net/cancel_signal.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace travesko::ftpsrv {

// A std::list element never moves, so the session thread may keep a reference to its own Slot
// until reap() joins it; `done` is set by that thread, without the slots mutex.
struct FtpServer::Slot {
    std::thread thread;
    std::atomic<bool> done { false };
    in_addr_t peer = 0; // the client's address, network order
};

FtpServerConfig configFromSettings(const FtpSrvValues &values, const QString &versionText)
{
    FtpServerConfig config;
    // An unusable address means listening on every interface.
    config.ip = isInvalidIPv4(values.IP) ? QStringLiteral("0.0.0.0") : values.IP.trimmed();
    config.port = values.Port;
    config.dataPort = values.DataPort;
    config.maxCon = values.MaxCon;
    config.username = values.Username;
    config.password = values.Password;
    config.homeDir = values.HomeDir;
    config.read = values.GRead;
    config.write = values.GWrite;
    config.anonymousLogin = values.AnonymousLogin;
    config.anonymousCheck = values.AnonymousCheck;
    config.compressor = values.Compressor;
    config.debug = values.Debug;
    config.versionText = versionText;
    return config;
}

FtpServer::FtpServer() = default;

namespace {

// The log closes without stop lines, as it always did.
LogFileOptions closingLog()
{
    LogFileOptions close;
    close.enable = false;
    close.start = false;
    close.useSizeLimit = false;
    return close;
}

} // namespace

FtpServer::~FtpServer()
{
    // Every session thread is joined first, so no session can write to the log while it is closed.
    stop();
    std::lock_guard lock(m_logMutex);
    if (m_log) // closing never fails
        (void)initLogFile(m_log, closingLog());
}

bool FtpServer::init(const FtpServerConfig &config)
{
    debugTrace(config.debug, QStringLiteral("FtpSrv, Init Ftp Server"));
    const auto fail = [&config](const QString &why) {
        debugTrace(config.debug, QStringLiteral("FtpSrv, Init Ftp Server exception ") + why);
        return false;
    };
    // Cleared first so that a failed init leaves start() refusing to run with an older
    // configuration.
    m_initialised = false;
    if (isActive())
        return fail(QStringLiteral("the server is running"));
    // An account without a password would let anybody in with write rights:
    // only anonymous logins (read-only) may go without one.
    if (config.password.isEmpty() && !config.anonymousLogin)
        return fail(QStringLiteral("The account has no password: set one, or allow anonymous logins (read-only)"));
    QString home = config.homeDir.trimmed();
    // Trailing slashes go but a lone "/" stays: "/srv/ftp//" becomes "/srv/ftp".
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    if (home.isEmpty())
        return fail(QStringLiteral("No home folder is set"));
    Result<os::PathJail> jail = os::PathJail::open(home);
    if (!jail)
        return fail(jail.error().message + QStringLiteral(": ") + jail.error().detail);
    // The configuration and jail are replaced only once every check has passed.
    m_config = config;
    m_config.homeDir = home;
    m_jail = std::move(jail).value();
    m_initialised = true;
    return true;
}

bool FtpServer::start()
{
    debugTrace(m_config.debug, QStringLiteral("FtpSrv, Start Ftp Server"));
    const auto fail = [this](const QString &why) {
        debugTrace(m_config.debug, QStringLiteral("FtpSrv, Start Ftp Server exception ") + why);
        // A socket made before a failing step is closed here, so a failed start leaves no listener
        // behind.
        m_listener.reset();
        return false;
    };
    // Starting a running server is no error and leaves it as it is.
    if (isActive())
        return true;
    if (!m_initialised)
        return fail(QStringLiteral("the server is not initialised"));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<quint16>(m_config.port));
    if (::inet_pton(AF_INET, m_config.ip.toLatin1().constData(), &address.sin_addr) != 1)
        return fail(QStringLiteral("bad address ") + m_config.ip);
    m_listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // SO_REUSEADDR lets a restarted server bind its port while connections of the last run are
    // still in TIME_WAIT.
    if (!m_listener.valid() || ::setsockopt(m_listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0
        || ::bind(m_listener.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener.get(), kFtpListenBacklog) != 0) {
        // errno is kept at once, before building the message can change it.
        const int error = errno;
        return fail(QStringLiteral("%1:%2 %3").arg(m_config.ip).arg(m_config.port).arg(errnoText(error)));
    }
    socklen_t length = sizeof address;
    ::getsockname(m_listener.get(), reinterpret_cast<sockaddr *>(&address), &length);
    // Read back from the socket so port() gives the port the system chose when 0 was configured.
    m_port.store(ntohs(address.sin_port));
    // A new signal per run: the one the last stop() cancelled is not reused, or sessions of this
    // run would end at once.
    m_stop = std::make_unique<net::CancelSignal>();
    m_active.store(true);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

bool FtpServer::stop()
{
    debugTrace(m_config.debug, QStringLiteral("FtpSrv, Stop Ftp Server"));
    // Not joinable means never started or already stopped, so stop() may be called any number of
    // times, and m_stop is only used once start() has made it.
    if (!m_acceptThread.joinable())
        return true;
    m_stop->cancel(); // wakes the accept loop and every session at once
    // The accept thread is joined before reaping, so no new slot can appear while reap(true) joins
    // the session threads.
    m_acceptThread.join();
    reap(true);
    m_listener.reset();
    m_active.store(false);
    return true;
}

// Each step runs only when the one before succeeded; a failed init leaves the server stopped.
bool FtpServer::reInit(const FtpServerConfig &config) { return stop() && init(config) && start(); }

bool FtpServer::logInit(bool logging, const FtpSrvValues &values)
{
    std::lock_guard lock(m_logMutex);
    // With logging on, the open log is closed first and a new one opened from `values`; with
    // logging off, the options below (enable false) go to the same call.
    if (logging && m_log) // the old log is closed before the new one opens; closing never fails
        (void)initLogFile(m_log, closingLog());
    m_logPrefix = values.LogPrefixTag;
    LogFileOptions options;
    options.enable = logging;
    options.stopTags = values.LogStopTag;
    options.startTags = values.LogStartTag;
    options.createFolder = true;
    options.fileName = values.LogName;
    options.generations = values.LogHisCnt;
    options.sizeLimitMb = values.LogSize;
    const Status status = initLogFile(m_log, options);
    if (!status.ok())
        debugTrace(values.Debug, QStringLiteral("FtpSrv, Log Init exception ") + status.error().message);
    return status.ok();
}

int FtpServer::sessionCount() const
{
    std::lock_guard lock(m_slotsMutex);
    int count = 0;
    for (const Slot &slot : m_slots)
        count += slot.done.load() ? 0 : 1;
    return count;
}

int FtpServer::sessionsFrom(in_addr_t peer) const
{
    std::lock_guard lock(m_slotsMutex);
    int count = 0;
    for (const Slot &slot : m_slots)
        count += !slot.done.load() && slot.peer == peer ? 1 : 0;
    return count;
}

void FtpServer::logLine(const QString &line)
{
    debugTrace(m_config.debug, line);
    std::lock_guard lock(m_logMutex);
    if (m_log && m_log->isStarted())
        m_log->add(m_logPrefix + QLatin1Char(' '), line);
}

void FtpServer::reap(bool all)
{
    std::list<Slot> ended;
    {
        std::lock_guard lock(m_slotsMutex);
        for (auto it = m_slots.begin(); it != m_slots.end();) {
            // The next position is saved first, as splice moves `it` into the other list.
            auto next = std::next(it);
            // With `all`, live sessions are taken too; their threads end because stop() cancelled
            // the signal before calling this, otherwise the joins would wait for the clients.
            if (all || it->done.load())
                ended.splice(ended.end(), m_slots, it);
            it = next;
        }
    }
    // Joined outside the lock, so sessionCount() and the accept loop are not held up while a
    // thread finishes.
    for (Slot &slot : ended)
        slot.thread.join();
}

// More sessions than allowed (in all, or from this client's address): the
// refusal, then the connection ends.
void FtpServer::refuse(int fd, const QString &peer, bool perAddress)
{
    static const char kRefusal[] = "421 Too many connections. Try again later.\r\n";
    static const char kAddressRefusal[] = "421 Too many connections from your address. Try again later.\r\n";
    // MSG_DONTWAIT keeps the accept loop from ever waiting on a client that does not read: if the
    // reply does not fit, it is lost and the connection closes anyway; the size leaves out the
    // terminating NUL.
    if (perAddress)
        ::send(fd, kAddressRefusal, sizeof kAddressRefusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    else
        ::send(fd, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    logLine(peer
        + (perAddress ? QStringLiteral(" Refused: too many connections from this address")
                      : QStringLiteral(" Refused: too many connections")));
}

// Out of descriptors or memory: the waiting connection stays queued and the
// listener readable, so the loop waits a moment (or for the stop) before it
// tries again rather than spinning. Said once per run of failures.
void FtpServer::pauseAccept(int error, bool *said)
{
    if (!*said)
        logLine(QStringLiteral("Accept failed, retrying shortly: ") + errnoText(error));
    *said = true;
    pollfd stop { m_stop->fd(), POLLIN, 0 };
    ::poll(&stop, 1, kFtpAcceptRetryPauseMs);
}

void FtpServer::acceptLoop()
{
    bool shortOfResources = false;
    for (;;) {
        pollfd fds[2] = { { m_listener.get(), POLLIN, 0 }, { m_stop->fd(), POLLIN, 0 } };
        // No time-out: only a connection or the stop signal wakes the loop.
        const int ready = ::poll(fds, 2, -1);
        // The stop is checked before any connection is taken, so a stop wins over a client waiting
        // at the same moment.
        if (m_stop->cancelled())
            return;
        // An interrupted poll simply waits again.
        if (ready <= 0)
            continue;
        sockaddr_in peer {};
        socklen_t length = sizeof peer;
        UniqueFd control(::accept4(m_listener.get(), reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC));
        if (!control.valid()) {
            const int error = errno;
            // Other failures, such as a client that gave up before accept, are retried at once
            // without a pause.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                pauseAccept(error, &shortOfResources);
            continue;
        }
        shortOfResources = false;
        // A reply must not wait for the ACK of the one before (Nagle and the
        // client's delayed ACK): 150 and 226 of one transfer follow each
        // other, and a 40 ms stall per file made a folder of small files crawl.
        const int noDelay = 1;
        ::setsockopt(control.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // Ended sessions are reaped before counting, so their slots are free for this client.
        reap(false);
        sockaddr_in local {};
        length = sizeof local;
        ::getsockname(control.get(), reinterpret_cast<sockaddr *>(&local), &length);
        const int sessions = sessionCount();
        // maxCon 0 means only the ceiling counts; with maxCon 10 and 10 live sessions the eleventh
        // is refused.
        const bool full = (m_config.maxCon > 0 && sessions >= m_config.maxCon) || sessions >= kMaxFtpSessions;
        // The overall limit is reported first: refuse() gets perAddress only when the server as a
        // whole still had room.
        if (full || sessionsFrom(peer.sin_addr.s_addr) >= m_config.maxSessionsPerAddress) {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            refuse(control.get(), QString::fromLatin1(text), !full);
            // `control` closes the refused connection as the iteration ends.
            continue;
        }
        // The lock is held until slot.thread is assigned, so reap() can never try to join a slot
        // whose thread is not yet set.
        std::lock_guard lock(m_slotsMutex);
        Slot &slot = m_slots.emplace_back();
        slot.peer = peer.sin_addr.s_addr;
        // The descriptor is released into the thread, which owns it from here; `slot` stays valid
        // because list elements do not move and reap() joins before erasing.
        slot.thread = std::thread([this, &slot, fd = control.release(), peer, local]() mutable {
            // The context refers to the server's config, jail and stop signal; they stay unchanged
            // while the thread runs, since init() refuses while active and stop() joins every
            // session first.
            const SessionContext context { m_config, m_jail, *m_stop, [this](const QString &line) { logLine(line); } };
            FtpSession session(context, UniqueFd(fd), peer, local);
            session.run();
            // Set as the last thing the thread does, so reap() finds a done slot only when its
            // join will not wait on the session's work.
            slot.done.store(true);
        });
    }
}

} // namespace travesko::ftpsrv
