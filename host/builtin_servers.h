#pragma once
// The FTP and HTTP servers of a host (desktop or service): created from the
// global settings when their Enable is on, re-initialised after their setup
// dialogs, freed at shutdown. The HTTP page reaches the engine's rules
// through EngineHttpRules; hold and release write the settings file through
// the rule's own (main) thread, never from a server thread.
//
// All calls come from the host's main thread.

#include "servers/ftp/ftp_server.h"
#include "servers/http/http_rules.h"
#include "servers/http/http_server.h"

#include "common/system/global_settings.h"

#include <memory>

namespace travesko {

class StartupCore;

class EngineHttpRules : public httpsrv::HttpRules {
public:
    EngineHttpRules(StartupCore &core, GlobalSettings &globals);

    int count() const override;
    httpsrv::HttpRuleState state(int index) const override;
    QStringList logLines(int index) const override;
    void clearLog(int index) override;
    void setHold(int index, bool hold) override;
    void execute(int index) override;
    void log(int index, const QString &text) override;

private:
    StartupCore &m_core;
    GlobalSettings &m_globals;
};

class BuiltinServers {
public:
    BuiltinServers(StartupCore &core, GlobalSettings &globals);
    BuiltinServers(const BuiltinServers &) = delete;
    BuiltinServers &operator=(const BuiltinServers &) = delete;
    ~BuiltinServers(); // freeAll()

    // The HTTP, then the FTP server, each when its Enable is set. A server
    // that cannot start stays created and inactive (its reasons went to the
    // debug trace).
    void createEnabled();
    // After a setup dialog was saved: re-init a live server, create one that
    // was switched on, free one that was switched off.
    void reInitFtp();
    void reInitHttp();
    // After the FTP log settings were saved.
    void ftpLogInit();
    // FTP first, then HTTP (after the remote-control server).
    void freeAll();
    // One server freed (its port closed), whatever its Enable says: before
    // the service starts and binds the same ports.
    void freeFtp() { m_ftp.reset(); }
    void freeHttp() { m_http.reset(); }

    ftpsrv::FtpServer *ftp() { return m_ftp.get(); }
    httpsrv::HttpServer *http() { return m_http.get(); }

private:
    void createFtp();
    void createHttp();

    GlobalSettings &m_globals;
    EngineHttpRules m_rules;
    std::unique_ptr<ftpsrv::FtpServer> m_ftp;
    std::unique_ptr<httpsrv::HttpServer> m_http;
};

} // namespace travesko
