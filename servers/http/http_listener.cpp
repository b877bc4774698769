/*
 * Runs an HTTP/1.1 server on non-blocking sockets with one front thread and a pool of worker
 * threads. The front polls the listener, an eventfd and every connection that waits or lingers,
 * feeds received bytes to each connection's HttpRequestReader and, once a request is complete,
 * hands the Connection to the pool through `jobs`. A worker calls the handler, sends the reply
 * itself and puts the connection on `returned`, waking the front, which then waits for the next
 * request, parks a paced refusal or closes. Both queues are guarded by `mutex`; `all` and each
 * connection's `stage` and `due` are changed only by the front.
 */
#include "servers/http/http_listener.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/limits.h"
#include "platform/net/event_socket.h"
#include "platform/net/refusal_pacer.h"

#include <QDateTime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace travesko::httpsrv {

namespace {

// Bytes taken by one recv per poll wakeup; anything left stays in the socket, and the next poll
// reports the connection again.
constexpr std::size_t kReadChunk = std::size_t { 16 } * 1024;
// Upper bound of the buffer a worker uses to stream a file reply with pread.
constexpr std::size_t kFileChunk = std::size_t { 64 } * 1024;
constexpr int kWaitSliceMs = 200; // a blocked send looks at stop() this often
constexpr int kLingerMs = 2000; // a closing connection's unread bytes are taken this long, so the answer arrives

qint64 nowMs()
{
    using namespace std::chrono;
    // Steady clock, so deadlines and timeouts do not jump when the wall clock is set.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// RFC 9110 5.6.7 IMF-fixdate, independent of the locale.
std::string httpDate()
{
    static constexpr const char *kDays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr const char *kMonths[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDate date = now.date();
    const QTime time = now.time();
    char text[40];
    // Qt's dayOfWeek runs from 1 for Monday to 7 for Sunday, so `% 7` maps Sunday to index 0 of
    // kDays; months start at 1, hence `- 1`.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[date.dayOfWeek() % 7], date.day(),
        kMonths[date.month() - 1], date.year(), time.hour(), time.minute(), time.second());
    return text;
}

std::string headOf(const HttpReply &reply, std::uint64_t length, bool close)
{
    // The status line and Date come first, then the handler's headers in their order, then
    // Content-Length from `length` and a Connection header chosen by `close`; the empty line ends
    // the head.
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + ' ' + httpReason(reply.status) + "\r\n";
    head += "Date: " + httpDate() + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head.append(name).append(": ").append(value).append("\r\n");
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    return head;
}

// A short plain answer of the server's own (errors, refusals).
std::string plainAnswer(int status, const std::vector<std::pair<std::string, std::string>> &extra = {})
{
    HttpReply reply;
    reply.status = status;
    reply.headers = extra;
    reply.headers.emplace_back("Content-Type", "text/plain");
    const std::string body = std::to_string(status) + ' ' + httpReason(status);
    // Always ends in Connection: close; for 408 the body is "408 Request Timeout" and
    // Content-Length is 19.
    return headOf(reply, body.size(), true) + body;
}

QString peerAddressOf(int fd)
{
    sockaddr_in address {};
    socklen_t length = sizeof address;
    // A failure or a non-IPv4 peer yields an empty string, so all such peers share one entry in
    // the per-address count and in the pacer.
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

// One client connection as both thread kinds see it. Waiting reads a request, Answering means a
// worker owns it, Parked holds a paced refusal, Lingering follows a half close, Gone marks it for
// removal. The front never polls, expires or removes an Answering connection, which keeps the
// pointers in `jobs` and `returned` valid.
struct Connection {
    enum class Stage { Waiting, Answering, Parked, Lingering, Gone };
    UniqueFd fd;
    QString address;
    HttpRequestReader reader;
    HttpRequest request; // the one being answered
    Stage stage = Stage::Waiting;
    qint64 due = 0; // Waiting: the request's deadline; Parked: the refusal's time; Lingering: the close
    // makeRoom evicts the connection with the smallest value first.
    qint64 since = 0; // when it began to wait
    // Answers given on this connection; reaching limits::kHttpMaxRequestsPerConnection makes the
    // last answer close it.
    int served = 0;
    // Set by the pool thread that answered; the front reads them once the
    // connection is back, and only the front changes `stage` and `due`.
    bool closeAfter = false;
    std::string parked; // a refusal waiting for its time
    // When the front may send `parked`, set from the pacer's delay for the peer's address.
    qint64 parkedUntil = 0;
};

} // namespace

HttpListenerOptions::HttpListenerOptions()
    : requestTimeoutMs(limits::kHttpRequestTimeoutMs)
    , writeTimeoutMs(limits::kHttpWriteTimeoutMs)
    , maxConnections(limits::kHttpMaxConnections)
    , maxPerAddress(limits::kHttpMaxConnectionsPerAddress)
    , workers(limits::kHttpWorkers)
    , failedLoginDelayMs(limits::kHttpFailedLoginDelayMs)
{
}

// State shared by the front and the pool, built afresh by each start() and destroyed by stop()
// only after every thread has joined. `handler` refers to the owning listener's member, which
// therefore outlives every thread.
struct HttpListener::Impl {
    Impl(const HttpHandler &handler, const HttpListenerOptions &options)
        : handler(handler)
        , options(options)
        , pacer(options.failedLoginDelayMs, limits::kMaxTrackedLoginAddresses)
    {
    }

    void runFront();
    void runWorker();
    void wakeFront() const
    {
        // Adds one to the eventfd counter so a poll blocked in runFront returns; the front reads
        // the counter back to zero.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake.get(), &one, sizeof one);
    }

    // Front thread.
    void takeReturned(qint64 now);
    void acceptAll(qint64 now);
    bool makeRoom();
    void readFrom(Connection &c, qint64 now);
    void advance(Connection &c, HttpRequestReader::State state, qint64 now);
    void closeWith(Connection &c, const std::string &bytes, qint64 now);
    void expire(qint64 now);

    // Pool threads.
    void answer(Connection &c);
    bool sendAll(int fd, const char *data, std::size_t size) const;

    const HttpHandler &handler;
    const HttpListenerOptions options;
    net::RefusalPacer pacer;
    UniqueFd listener;
    UniqueFd wake;
    std::thread front;
    std::vector<std::thread> workers;
    std::atomic<bool> stopping { false };
    // Connection count published after each front pass for connections().
    std::atomic<int> open { 0 };

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Connection *> jobs; // complete requests for the pool
    std::vector<Connection *> returned; // answered, back to the front

    std::list<std::unique_ptr<Connection>> all; // the front's, in order of connection
    // Until this time the front leaves the listener out of poll after descriptors ran short.
    qint64 restUntil = 0;
};

// Each pass takes answered connections back, applies deadlines, then polls. The poll wakes at the
// nearest deadline but at least once a second, so `stopping` is seen even without a wakeup.
void HttpListener::Impl::runFront()
{
    std::vector<pollfd> fds;
    std::vector<Connection *> polled;
    while (!stopping.load()) {
        qint64 now = nowMs();
        takeReturned(now);
        expire(now);
        fds.clear();
        polled.clear();
        fds.push_back({ wake.get(), POLLIN, 0 });
        const bool listening = now >= restUntil;
        if (listening)
            fds.push_back({ listener.get(), POLLIN, 0 });
        // Example: resting until now+300 gives next = now+300; a Waiting connection due at now+120
        // lowers it to now+120.
        qint64 next = listening ? now + 1000 : restUntil;
        for (const auto &c : all) {
            if (c->stage == Connection::Stage::Answering || c->stage == Connection::Stage::Gone)
                continue;
            next = std::min(next, c->due);
            // A Parked connection is not polled, so nothing more is read from a refused login; its
            // `due` still bounds the timeout.
            if (c->stage != Connection::Stage::Parked) {
                fds.push_back({ c->fd.get(), POLLIN, 0 });
                polled.push_back(c.get());
            }
        }
        const int timeout = int(std::clamp<qint64>(next - now, 0, 1000));
        // On a poll failure other than EINTR a short sleep keeps the loop from spinning.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = nowMs();
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake.get(), &count, sizeof count);
        }
        // fds holds the eventfd at 0, the listener at 1 only when listening, then the connections
        // in the order of `polled`.
        const std::size_t base = listening ? 2 : 1;
        if (listening && fds[1].revents != 0)
            acceptAll(now);
        for (std::size_t i = 0; i < polled.size(); ++i)
            if (fds[base + i].revents != 0 && polled[i]->stage != Connection::Stage::Gone)
                readFrom(*polled[i], now);
        // Gone connections are destroyed here, on the front thread, after nothing in this pass
        // refers to them any more.
        all.remove_if([](const auto &c) { return c->stage == Connection::Stage::Gone; });
        open.store(int(all.size()));
    }
}

// The list is swapped out so the lock is held only for the swap; each answered connection is then
// parked, closed, or set to wait for its next request with a fresh deadline (guarantee 2).
void HttpListener::Impl::takeReturned(qint64 now)
{
    std::vector<Connection *> back;
    {
        const std::lock_guard lock(mutex);
        back.swap(returned);
    }
    for (Connection *c : back) {
        // A refused login is checked before closeAfter, which answer() does not set on that path.
        if (!c->parked.empty()) {
            c->stage = Connection::Stage::Parked;
            c->due = c->parkedUntil;
            continue;
        }
        if (c->closeAfter) {
            closeWith(*c, {}, now);
            continue;
        }
        c->stage = Connection::Stage::Waiting;
        c->since = now;
        c->due = now + options.requestTimeoutMs;
        // Feeding nothing asks the reader about bytes it already holds, so a request pipelined
        // behind the last one is queued at once.
        advance(*c, c->reader.feed({}), now); // a pipelined request may be there already
    }
}

// Accepts until accept4 fails in a way other than EINTR or ECONNABORTED. A refused connection gets
// no answer: `accepted` is dropped on `continue`.
void HttpListener::Impl::acceptAll(qint64 now)
{
    for (;;) {
        UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!accepted) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                restUntil = now + limits::kAcceptShortagePauseMs; // the connection waits in the queue
            return;
        }
        const QString address = peerAddressOf(accepted.get());
        // SECURITY: one address cannot take every slot (guarantee 3).
        const auto from = std::count_if(all.begin(), all.end(),
            [&](const auto &c) { return c->stage != Connection::Stage::Gone && c->address == address; });
        // Example: with maxPerAddress 4 and four live connections from the peer, the fifth is
        // dropped at once.
        if (from >= options.maxPerAddress)
            continue;
        const auto live
            = std::count_if(all.begin(), all.end(), [](const auto &c) { return c->stage != Connection::Stage::Gone; });
        // On a full server the newcomer is kept only if makeRoom evicted an idle connection;
        // otherwise it is dropped.
        if (live >= options.maxConnections && !makeRoom())
            continue;
        const int on = 1;
        ::setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto c = std::make_unique<Connection>();
        c->fd = std::move(accepted);
        c->address = address;
        c->since = now;
        // The first request must be complete within requestTimeoutMs of the accept.
        c->due = now + options.requestTimeoutMs;
        all.push_back(std::move(c));
    }
}

// Marks Gone the idle connection that has waited longest among the addresses holding the most idle
// ones; Answering and Parked ones are never chosen. Example: A has three Waiting connections and B
// one, so the oldest of A's three goes even if B's is older. Returns false when nothing is idle.
bool HttpListener::Impl::makeRoom()
{
    const auto idle = [](const Connection &c) {
        return c.stage == Connection::Stage::Waiting || c.stage == Connection::Stage::Lingering;
    };
    std::map<QString, int> waiting;
    for (const auto &c : all)
        if (idle(*c))
            ++waiting[c->address];
    int most = 0;
    for (const auto &[address, count] : waiting)
        most = std::max(most, count);
    Connection *oldest = nullptr;
    for (const auto &c : all)
        if (idle(*c) && waiting[c->address] == most && (!oldest || c->since < oldest->since))
            oldest = c.get();
    if (!oldest)
        return false;
    oldest->stage = Connection::Stage::Gone;
    return true;
}

void HttpListener::Impl::readFrom(Connection &c, qint64 now)
{
    char buffer[kReadChunk];
    const ssize_t got = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // A result of 0 is the peer's end of stream; it and any remaining error end the connection.
    if (got <= 0) {
        c.stage = Connection::Stage::Gone;
        return;
    }
    // After a half close the socket is only emptied; its bytes are dropped.
    if (c.stage == Connection::Stage::Lingering)
        return; // taken and dropped
    advance(c, c.reader.feed(std::string_view(buffer, std::size_t(got))), now);
}

// Failed sends the reader's status and half closes; Complete moves the request out, hands the
// connection to the pool and keeps the front off it until it returns; any other state keeps
// waiting.
void HttpListener::Impl::advance(Connection &c, HttpRequestReader::State state, qint64 now)
{
    if (state == HttpRequestReader::State::Failed) {
        closeWith(c, plainAnswer(c.reader.errorStatus()), now);
        return;
    }
    if (state != HttpRequestReader::State::Complete)
        return;
    c.request = c.reader.take();
    c.stage = Connection::Stage::Answering;
    {
        const std::lock_guard lock(mutex);
        jobs.push_back(&c);
    }
    ready.notify_one();
}

// Sends what fits of `bytes` now, then stops sending and takes what the peer
// still sends for a moment before the close: a close with unread bytes would
// reset the connection and could destroy the answer on its way.
void HttpListener::Impl::closeWith(Connection &c, const std::string &bytes, qint64 now)
{
    // MSG_DONTWAIT keeps the front from blocking; bytes that do not fit the send buffer are not
    // sent.
    if (!bytes.empty()) [[maybe_unused]]
        const ssize_t sent = ::send(c.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(c.fd.get(), SHUT_WR);
    c.stage = Connection::Stage::Lingering;
    c.due = now + kLingerMs;
}

// Answering and Gone connections fall to the default case and are left alone.
void HttpListener::Impl::expire(qint64 now)
{
    for (const auto &c : all) {
        if (c->due > now)
            continue;
        switch (c->stage) {
        case Connection::Stage::Waiting:
            // A request begun and not finished in time gets 408; an idle
            // connection is simply closed (RFC 9112 9.5).
            closeWith(*c, c->reader.started() ? plainAnswer(408) : std::string(), now);
            break;
        case Connection::Stage::Parked:
            // The paced time has come: the refusal is sent and the connection half closed.
            closeWith(*c, c->parked, now);
            c->parked.clear();
            break;
        case Connection::Stage::Lingering:
            c->stage = Connection::Stage::Gone;
            break;
        default:
            break;
        }
    }
}

// Waits for a job, answers it outside the lock and returns the connection to the front. Once
// `stopping` is set a worker returns even with jobs queued; those connections stay in `all` and go
// with Impl.
void HttpListener::Impl::runWorker()
{
    for (;;) {
        Connection *c = nullptr;
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [this] { return stopping.load() || !jobs.empty(); });
            if (stopping.load())
                return;
            c = jobs.front();
            jobs.pop_front();
        }
        answer(*c);
        {
            const std::lock_guard lock(mutex);
            returned.push_back(c);
        }
        wakeFront();
    }
}

// Calls the handler, turns any exception into a 500 and writes head and body with sendAll, so a
// stalled peer holds this worker for at most writeTimeoutMs per step.
void HttpListener::Impl::answer(Connection &c)
{
    HttpReply reply;
    try {
        reply = handler(c.request, c.address);
    } catch (...) {
        reply = HttpReply();
        reply.status = 500;
        reply.headers = { { "Content-Type", "text/plain" } };
        reply.body = "500 Internal Server Error";
    }
    ++c.served;
    const bool head = c.request.method == "HEAD";
    // The same decision is announced in the Connection header, so client and server agree on the
    // close.
    const bool close = reply.close || reply.refusedLogin || !c.request.keepAlive
        || c.served >= limits::kHttpMaxRequestsPerConnection;
    // HEAD gets the Content-Length of the full reply but no body bytes.
    const std::uint64_t length = reply.file ? reply.length : reply.body.size();
    const std::string top = headOf(reply, length, close);
    if (reply.refusedLogin) {
        // SECURITY: sent by the front at the paced time; no thread waits.
        c.parked = top + (head ? std::string() : reply.body);
        c.parkedUntil = nowMs() + pacer.nextDelayMs(c.address);
        return;
    }
    bool ok = sendAll(c.fd.get(), top.data(), top.size());
    if (ok && !head && !reply.file)
        ok = sendAll(c.fd.get(), reply.body.data(), reply.body.size());
    if (ok && !head && reply.file) {
        // The buffer holds at least one byte, so a zero-length file needs no special case; the
        // loop then does not run.
        std::vector<char> buffer(std::min<std::uint64_t>(kFileChunk, std::max<std::uint64_t>(length, 1)));
        for (std::uint64_t done = 0; ok && done < length;) {
            const std::size_t want = std::min<std::uint64_t>(buffer.size(), length - done);
            const ssize_t got = ::pread(reply.file->get(), buffer.data(), want, off_t(reply.offset + done));
            // pread returning 0 before `length` bytes, or failing, ends the loop with ok false,
            // and the connection closes after the short body.
            ok = got > 0 && sendAll(c.fd.get(), buffer.data(), std::size_t(got));
            done += got > 0 ? std::uint64_t(got) : 0;
        }
    }
    // After a failed send the peer's view of the stream is unknown, so the connection is closed.
    c.closeAfter = close || !ok;
}

// Loops on a non-blocking socket, waiting in kWaitSliceMs polls; fails on a hard error, on stop(),
// or when no byte went out for writeTimeoutMs. The timeout counts from the last progress, so a
// slow but steady reader is not cut off.
bool HttpListener::Impl::sendAll(int fd, const char *data, std::size_t size) const
{
    qint64 lastProgress = nowMs();
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= std::size_t(sent);
            lastProgress = nowMs();
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (stopping.load() || nowMs() - lastProgress > options.writeTimeoutMs)
            return false;
        pollfd out { fd, POLLOUT, 0 };
        ::poll(&out, 1, kWaitSliceMs);
    }
    return true;
}

HttpListener::HttpListener(HttpHandler handler, HttpListenerOptions options)
    : m_handler(std::move(handler))
    , m_options(options)
{
}

HttpListener::~HttpListener() { stop(); }

// Stops any running instance first. The threads hold a reference to the Impl object, which moving
// the unique_ptr into m_impl leaves in place; with port 0 `bound` receives the port actually
// bound.
Status HttpListener::start(const QString &ipv4, quint16 port)
{
    stop();
    auto impl = std::make_unique<Impl>(m_handler, m_options);
    quint16 bound = 0;
    Result<UniqueFd> listener = net::listenIPv4(ipv4, port, bound);
    if (!listener)
        return listener.error();
    impl->listener = std::move(listener).value();
    impl->wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!impl->wake)
        return Error { ErrorCode::Io, QStringLiteral("Cannot create an event descriptor"), errnoText(errno) };
    m_port = bound;
    Impl &started = *impl;
    for (int i = 0; i < m_options.workers; ++i)
        started.workers.emplace_back([&started] { started.runWorker(); });
    started.front = std::thread([&started] { started.runFront(); });
    m_impl = std::move(impl);
    return Status::success();
}

void HttpListener::stop()
{
    if (!m_impl)
        return;
    m_impl->stopping.store(true);
    m_impl->wakeFront();
    {
        // Taking and releasing the mutex after setting `stopping` means any worker that tested the
        // predicate under the lock is already waiting, so notify_all cannot be missed.
        const std::lock_guard lock(m_impl->mutex);
    }
    m_impl->ready.notify_all();
    m_impl->front.join();
    for (std::thread &worker : m_impl->workers)
        worker.join();
    m_impl.reset(); // closes the listener and every connection
    m_port = 0;
}

int HttpListener::connections() const { return m_impl ? m_impl->open.load() : 0; }

// Statuses outside this list get "Unknown" in the status line.
const char *httpReason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 416:
        return "Range Not Satisfiable";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

} // namespace travesko::httpsrv
