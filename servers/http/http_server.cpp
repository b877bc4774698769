#include "servers/http/http_server.h"

#include "servers/ftp/ftp_jail.h"
#include "servers/http/http_page.h"
#include "servers/http/http_rules.h"

#include "common/ipv4.h"

#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <httplib.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace travesko::httpsrv {

namespace {

constexpr std::size_t kFileChunk = std::size_t { 64 } * 1024;
constexpr std::size_t kMaxFormBody = std::size_t { 64 } * 1024;

QString fromStd(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// "Authorization: Basic base64(user:password)" (RFC 7617): split at the first ":".
bool basicCredentials(const httplib::Request &request, QString *user, QString *password)
{
    const QByteArray header = QByteArray::fromStdString(request.get_header_value("Authorization")).trimmed();
    if (!header.toLower().startsWith("basic "))
        return false;
    const QByteArray decoded = QByteArray::fromBase64(header.mid(6).trimmed());
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    *user = QString::fromUtf8(decoded.left(colon));
    *password = QString::fromUtf8(decoded.mid(colon + 1));
    return true;
}

QStringList snapshot(TThreadStringList &list)
{
    TThreadStringList::Locked locked(list);
    return locked.list();
}

} // namespace

HttpServerConfig httpConfigFromSettings(const HttpValues &values, const QString &programText)
{
    HttpServerConfig config;
    config.ip = isInvalidIPv4(values.IP) ? QStringLiteral("0.0.0.0") : values.IP.trimmed();
    config.port = values.Port;
    config.username = values.Username;
    config.password = values.Password;
    config.enaRootDir = values.EnaRootDir;
    config.rootDir = values.RootDir;
    config.programText = programText;
    return config;
}

struct HttpServer::Impl {
    Impl(HttpRules &rules, HttpTemplates &templates, std::function<bool()> debugFlag)
        : rules(rules)
        , templates(templates)
        , debugFlag(std::move(debugFlag))
        , page(rules)
    {
    }

    bool serveRootFile(const httplib::Request &request, httplib::Response &response);
    void handle(const httplib::Request &request, httplib::Response &response);

    HttpRules &rules;
    HttpTemplates &templates;
    std::function<bool()> debugFlag;
    HttpPage page;

    HttpServerConfig config;
    QByteArray formKey;
    ftpsrv::FtpJail root; // beneath the root folder, as the FTP server's home
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> active { false };
    std::atomic<int> port { 0 };
    std::atomic<bool> loopEnded { false };
};

// The root folder's files: a decoded path naming a regular file beneath the
// root. A path with ".." in it is never one, whatever it resolves to.
bool HttpServer::Impl::serveRootFile(const httplib::Request &request, httplib::Response &response)
{
    if (!config.enaRootDir || !root.valid())
        return false;
    QString path = fromStd(request.path);
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    path = path.trimmed();
    if (path.isEmpty() || path.toLower() == QLatin1String("log")
        || path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return false;
    auto file = std::make_shared<UniqueFd>(
        root.openPath(ftpsrv::resolveVirtualPath(QStringLiteral("/"), path), O_RDONLY | O_NONBLOCK));
    struct stat info { };
    if (!file->valid() || ::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    static const QMimeDatabase mimeTypes;
    const std::string type = mimeTypes.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toStdString();
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content_provider(static_cast<std::size_t>(info.st_size), type,
        [file](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            std::vector<char> buffer(std::min(length, kFileChunk));
            const ssize_t got = ::pread(file->get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (got <= 0)
                return false;
            return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
    return true;
}

void HttpServer::Impl::handle(const httplib::Request &request, httplib::Response &response)
{
    if (serveRootFile(request, response))
        return;
    HttpPageRequest pageRequest;
    pageRequest.method = fromStd(request.method);
    pageRequest.path = fromStd(request.path);
    const qsizetype question = fromStd(request.target).indexOf(QLatin1Char('?'));
    pageRequest.rawQuery = question < 0 ? QString() : fromStd(request.target).mid(question + 1);
    for (const auto &[key, value] : request.params)
        pageRequest.params.insert(fromStd(key), fromStd(value));
    // The buttons' forms: url-encoded fields, added to the query's.
    if (request.method == "POST" && request.body.size() <= kMaxFormBody
        && request.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        QString body = fromStd(request.body);
        body.replace(QLatin1Char('+'), QLatin1Char(' '));
        const QUrlQuery form(body);
        for (const auto &[key, value] : form.queryItems(QUrl::FullyDecoded))
            pageRequest.params.insert(key, value);
    }
    pageRequest.peer = fromStd(request.remote_addr);
    pageRequest.hasCredentials = basicCredentials(request, &pageRequest.username, &pageRequest.password);

    HttpPageSettings settings;
    settings.username = config.username;
    settings.password = config.password;
    settings.programText = config.programText;
    settings.debug = debugFlag();
    settings.head = snapshot(templates.Head);
    settings.bodyTop = snapshot(templates.BodyTop);
    settings.bodyBot = snapshot(templates.BodyBot);
    settings.formKey = formKey;

    const HttpPageAnswer answer = page.answer(pageRequest, settings);
    response.status = answer.status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY"); // the buttons cannot be framed and clicked by another site
    if (answer.challenge) {
        response.set_header("WWW-Authenticate", "Basic realm=\"AppName\"");
        response.set_content("401 Unauthorized", "text/plain");
        return;
    }
    response.set_content(answer.body.toStdString(), "text/HTML; charset=utf-8");
}

HttpServer::HttpServer(HttpRules &rules, HttpTemplates &templates, std::function<bool()> debugFlag)
    : m_impl(std::make_unique<Impl>(rules, templates, std::move(debugFlag)))
{
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(const HttpServerConfig &config)
{
    if (isActive())
        stop();
    Impl &impl = *m_impl;
    impl.config = config;
    impl.formKey.resize(32);
    QRandomGenerator::system()->generate(impl.formKey.begin(), impl.formKey.end());
    impl.root = ftpsrv::FtpJail();
    if (config.enaRootDir && !config.rootDir.trimmed().isEmpty()) {
        Result<ftpsrv::FtpJail> root = ftpsrv::FtpJail::open(config.rootDir.trimmed());
        if (root)
            impl.root = std::move(root).value();
    }
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(kHttpMaxConnections); };
    // Idle browsers must not hold pool threads for long.
    server->set_keep_alive_max_count(20);
    server->set_keep_alive_timeout(2);
    server->set_read_timeout(10);
    server->set_write_timeout(30);
    server->set_payload_max_length(kMaxFormBody);
    // SO_REUSEADDR only: the library's SO_REUSEPORT would let a second server
    // share a port in use instead of failing to start.
    auto listener = std::make_shared<socket_t>(INVALID_SOCKET);
    server->set_socket_options([listener](socket_t socket) {
        *listener = socket;
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server->set_exception_handler(
        [](const httplib::Request &, httplib::Response &response, const std::exception_ptr &) {
            response.status = 500;
            response.set_content("500 Unknown Internal Error", "text/plain");
        });
    const auto handler
        = [&impl](const httplib::Request &request, httplib::Response &response) { impl.handle(request, response); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    const std::string host = config.ip.toStdString();
    int bound = config.port;
    if (config.port == 0)
        bound = server->bind_to_any_port(host);
    else if (!server->bind_to_port(host, config.port))
        bound = -1;
    if (bound <= 0)
        return false;
    // The library listens with a backlog of 5: a burst of clients (a page
    // opened in many tabs, the pool's 99 at once) would lose connection
    // attempts and wait a second or more for the retry. Listening again on
    // the same socket only raises the backlog.
    if (*listener != INVALID_SOCKET)
        ::listen(*listener, SOMAXCONN);
    impl.port.store(bound);
    impl.server = std::move(server);
    impl.active.store(true);
    impl.loopEnded.store(false);
    impl.thread = std::thread([&impl] {
        impl.server->listen_after_bind();
        impl.loopEnded.store(true);
    });
    // stop() acts only on a running server: wait until the loop runs.
    while (!impl.server->is_running() && !impl.loopEnded.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

bool HttpServer::stop()
{
    Impl &impl = *m_impl;
    if (!impl.server)
        return true;
    impl.server->stop();
    if (impl.thread.joinable())
        impl.thread.join();
    impl.server.reset();
    impl.active.store(false);
    return true;
}

bool HttpServer::reInit(const HttpServerConfig &config) { return stop() && start(config); }

bool HttpServer::isActive() const { return m_impl->active.load(); }

quint16 HttpServer::port() const { return static_cast<quint16>(m_impl->port.load()); }

} // namespace travesko::httpsrv
