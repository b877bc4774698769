#pragma once
// The built-in FTP server: one listening address, one thread per control
// connection (at most MaxCon, never more than kMaxFtpSessions, and at most
// kMaxFtpSessionsPerAddress from one client address), one home
// folder for everybody (ftp_session.h says what a session speaks).
//
// Life cycle, as the hosts drive it: init() takes the settings and opens the
// home folder, start() listens, stop() ends every session and joins their
// threads, reInit() is all three. logInit() starts or ends the server log.
// Each answers a success flag; the reasons go to the debug trace only.
// Thread-safe against sessions: the hosts call these from their own thread.

#include "platform/os/path_jail.h"
#include "servers/ftp/ftp_server_config.h"

#include "common/system/global_settings.h"
#include "platform/log/log_writer.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <thread>

namespace travesko::net {
class CancelSignal;
}

namespace travesko::ftpsrv {

// The server's view of [FtpSrv]. An IP that is no IPv4 address becomes "0.0.0.0".
FtpServerConfig configFromSettings(const FtpSrvValues &values, const QString &versionText);

class FtpServer {
public:
    FtpServer();
    FtpServer(const FtpServer &) = delete;
    FtpServer &operator=(const FtpServer &) = delete;
    ~FtpServer(); // stop(), then the log closed

    bool init(const FtpServerConfig &config);
    bool start();
    bool stop();
    bool reInit(const FtpServerConfig &config);
    // Starts (logging on) or stops the server log from `values`' log keys.
    bool logInit(bool logging, const FtpSrvValues &values);

    bool isActive() const { return m_active.load(); }
    // The listening port (the one the system chose for a configured 0).
    quint16 port() const { return m_port.load(); }
    int sessionCount() const;

private:
    struct Slot;
    void acceptLoop();
    void reap(bool all);
    void logLine(const QString &line);
    int sessionsFrom(in_addr_t peer) const;
    void refuse(int fd, const QString &peer, bool perAddress);
    void pauseAccept(int error, bool *said);

    FtpServerConfig m_config;
    os::PathJail m_jail;
    bool m_initialised = false;

    std::unique_ptr<net::CancelSignal> m_stop;
    UniqueFd m_listener;
    std::thread m_acceptThread;
    std::atomic<bool> m_active { false };
    std::atomic<quint16> m_port { 0 };

    mutable std::mutex m_slotsMutex;
    std::list<Slot> m_slots;

    std::mutex m_logMutex;
    std::unique_ptr<LogWriter> m_log;
    QString m_logPrefix;
};

} // namespace travesko::ftpsrv
