#pragma once
// The connections of the HTTP server: one thread reads requests for every
// connection at once, a pool of threads answers complete requests.
//
// Guarantees:
//  1. A connection holds a pool thread only while its complete request is
//     answered. Reading a request costs a descriptor and a bounded buffer
//     (http_request.h), never a thread: slow clients cannot keep others
//     waiting.
//  2. A whole request must arrive within limits::kHttpRequestTimeoutMs of
//     the moment the server starts waiting for it (after the connect, or
//     after the previous answer); a byte now and then does not extend it.
//  3. SECURITY: at most limits::kHttpMaxConnectionsPerAddress connections
//     from one address and limits::kHttpMaxConnections in all; a full server
//     makes room by closing the oldest connection that waits for a request,
//     from the address that holds the most. When descriptors run out the
//     listener rests instead of spinning.
//  4. SECURITY: an answer marked as a refused login is sent only after the
//     paced pause of its address (platform/net/refusal_pacer.h), without a
//     thread waiting for it, and the connection is closed: nothing more is
//     read from it.
//  5. An answer's bytes are sent with a time-out on progress
//     (limits::kHttpWriteTimeoutMs); stop() ends every wait.

#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"
#include "servers/http/http_request.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace travesko::httpsrv {

struct HttpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers; // Content-Length and Connection are added
    std::string body;
    // Streamed instead of `body` when set: `length` bytes from `offset`.
    std::shared_ptr<UniqueFd> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool close = false; // close the connection after this answer
    bool refusedLogin = false; // paced, then closed (guarantee 4)
};

using HttpHandler = std::function<HttpReply(const HttpRequest &request, const QString &peer)>;

struct HttpListenerOptions {
    int requestTimeoutMs;
    int writeTimeoutMs;
    int maxConnections;
    int maxPerAddress;
    int workers;
    int failedLoginDelayMs;
    HttpListenerOptions();
};

class HttpListener {
public:
    explicit HttpListener(HttpHandler handler, HttpListenerOptions options = {});
    ~HttpListener(); // stop()
    HttpListener(const HttpListener &) = delete;
    HttpListener &operator=(const HttpListener &) = delete;

    // Binds an IPv4 address literal (port 0: any free port) and starts the
    // threads.
    Status start(const QString &ipv4, quint16 port);
    void stop();
    quint16 port() const { return m_port; }
    // Connections open now (tests).
    int connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    HttpHandler m_handler;
    HttpListenerOptions m_options;
    quint16 m_port = 0;
};

// The status line's text of the codes the server sends.
const char *httpReason(int status);

} // namespace travesko::httpsrv
