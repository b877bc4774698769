#pragma once
// The built-in HTTP server of the run-time log page: one listening address,
// requests read by one thread and answered on a pool of 99 threads
// (http_listener.h has the connections' limits, http_request.h the
// request's), GET, HEAD and POST on every path. A path naming a file beneath
// the root folder (when that is on) is served as that file, streamed, with
// byte ranges, to everybody; every other path gets the page (http_page.h),
// behind the logins when they are set. A wrong login is traced with the
// peer's address and answered after a paced pause, then the connection
// closes.
//
// start() answers false when the address cannot be bound (port in use);
// stop() ends the listener and waits for the requests being answered.

#include "common/system/global_settings.h"
#include "platform/compat/limits.h"
#include "servers/http/http_page.h"
#include "servers/http/http_request.h"

#include <QString>

#include <functional>
#include <memory>

namespace travesko::httpsrv {

class HttpRules;

struct HttpServerConfig {
    QString ip = QStringLiteral("0.0.0.0");
    int port = 8080; // 0 (tests): any free port, see HttpServer::port()
    QString username;
    QString password; // a secret
    bool enaRootDir = false;
    QString rootDir;
    QString programText; // base name + " v" + version, for the debug footer
};

// Requests answered at once (the pool's threads).
inline constexpr int kHttpPoolThreads = limits::kHttpWorkers;

// The server's view of [Http]. An IP that is no IPv4 address becomes "0.0.0.0".
HttpServerConfig httpConfigFromSettings(const HttpValues &values, const QString &programText);

// What the page is asked: the request's method, path and query, the query's
// fields and a POST form's (url-encoded) added to them, the login of an
// "Authorization: Basic" header.
HttpPageRequest pageRequestOf(const HttpRequest &request, const QString &peer);

class HttpServer {
public:
    // `templates` and `debugFlag` are read on every page: the setup dialog's
    // Apply and Default reach running servers at once.
    HttpServer(HttpRules &rules, HttpTemplates &templates, std::function<bool()> debugFlag);
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;
    ~HttpServer(); // stop()

    bool start(const HttpServerConfig &config);
    bool stop();
    bool reInit(const HttpServerConfig &config);
    bool isActive() const;
    quint16 port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace travesko::httpsrv
