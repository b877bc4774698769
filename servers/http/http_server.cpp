/*
 * Connects parsed requests to content. start() stores the configuration, makes a fresh random form
 * key and opens the root folder jail. It then creates a listener whose callback is Impl::handle.
 * handle() refuses methods other than GET, HEAD and POST, tries serveRootFile(), and otherwise
 * builds an HttpPageRequest and HttpPageSettings and turns the page's answer into an HttpReply.
 * start() sets config, formKey and root before the listener exists, and stop() destroys the
 * listener before clearing the active flag.
 */
#include "servers/http/http_server.h"

#include "platform/os/path_jail.h"
#include "servers/http/http_page.h"
#include "servers/http/http_rules.h"

#include "common/system/ipv4.h"

#include "common/logs/debug_trace.h"
#include "servers/http/http_listener.h"

#include <QMimeDatabase>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>

namespace travesko::httpsrv {

namespace {

// Bytes are read as UTF-8; invalid sequences become replacement characters.
QString fromStd(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// "Authorization: Basic base64(user:password)" (RFC 7617): split at the first ":".
bool basicCredentials(const HttpRequest &request, QString *user, QString *password)
{
    // The scheme name is matched case-insensitively, and blanks around the header and the token
    // are trimmed.
    const QByteArray header = QByteArray::fromStdString(request.header("authorization")).trimmed();
    if (!header.toLower().startsWith("basic "))
        return false;
    const QByteArray decoded = QByteArray::fromBase64(header.mid(6).trimmed());
    // Splits at the first colon, so a password may itself contain ':'; decoded text without one
    // means no credentials.
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0)
        return false;
    *user = QString::fromUtf8(decoded.left(colon));
    *password = QString::fromUtf8(decoded.mid(colon + 1));
    return true;
}

QStringList snapshot(ThreadStringList &list)
{
    ThreadStringList::Locked locked(list);
    return locked.list();
}

// A user name from the wire as a trace may show it.
QString forTrace(const QString &text)
{
    constexpr qsizetype kShown = 64;
    // Caps what a client-chosen name puts into a trace: a 100-character name shows its first 64
    // characters and "...".
    return text.size() > kShown ? text.left(kShown) + QStringLiteral("...") : text;
}

// The path may name a file: no empty, "." or ".." part (so nothing ends in
// "/"), and no part beginning with "." (.htpasswd and the like stay private).
bool mayNameFile(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    // "a/../b" and ".git/x" fail on a part starting with '.', and "a//b" on its empty part;
    // "a/b.txt" passes.
    return std::none_of(parts.begin(), parts.end(),
        [](const QString &part) { return part.isEmpty() || part.startsWith(QLatin1Char('.')); });
}

} // namespace

HttpServerConfig httpConfigFromSettings(const HttpValues &values, const QString &programText)
{
    HttpServerConfig config;
    // An invalid address falls back to listening on every interface; a valid one is used trimmed.
    config.ip = isInvalidIPv4(values.IP) ? QStringLiteral("0.0.0.0") : values.IP.trimmed();
    config.port = values.Port;
    config.username = values.Username;
    config.password = values.Password;
    config.enaRootDir = values.EnaRootDir;
    config.rootDir = values.RootDir;
    config.programText = programText;
    return config;
}

HttpPageRequest pageRequestOf(const HttpRequest &request, const QString &peer)
{
    HttpPageRequest pageRequest;
    pageRequest.method = fromStd(request.method);
    pageRequest.path = fromStd(request.path);
    pageRequest.rawQuery = fromStd(request.query);
    // QMap::insert replaces, so among repeated names the last wins, and form fields override query
    // fields of the same name.
    for (const auto &[key, value] : request.params)
        pageRequest.params.insert(fromStd(key), fromStd(value));
    // The buttons' forms: url-encoded fields, added to the query's.
    if (request.method == "POST" && request.header("content-type").rfind("application/x-www-form-urlencoded", 0) == 0)
        for (const auto &[key, value] : decodeFormFields(request.body))
            pageRequest.params.insert(fromStd(key), fromStd(value));
    pageRequest.peer = peer;
    pageRequest.hasCredentials = basicCredentials(request, &pageRequest.username, &pageRequest.password);
    return pageRequest;
}

struct HttpServer::Impl {
    Impl(HttpRules &rules, HttpTemplates &templates, std::function<bool()> debugFlag)
        : rules(rules)
        , templates(templates)
        , debugFlag(std::move(debugFlag))
        , page(rules)
    {
    }

    bool serveRootFile(const HttpRequest &request, HttpReply &reply);
    HttpReply handle(const HttpRequest &request, const QString &peer);

    HttpRules &rules;
    HttpTemplates &templates;
    std::function<bool()> debugFlag;
    HttpPage page;

    HttpServerConfig config;
    QByteArray formKey;
    os::PathJail root; // beneath the root folder, as the FTP server's home
    std::unique_ptr<HttpListener> listener;
    std::atomic<bool> active { false };
    std::atomic<int> port { 0 };
};

// The root folder's files: a decoded path naming a regular file beneath the
// root. A path with "..", an empty part or a dot-file in it is never one,
// whatever it resolves to. A Range (RFC 9110 14) of one satisfiable range
// gets that part; none that can be met, 416.
bool HttpServer::Impl::serveRootFile(const HttpRequest &request, HttpReply &reply)
{
    // POST, a disabled root and a root that did not open all go to the page.
    if (!config.enaRootDir || !root.valid() || (request.method != "GET" && request.method != "HEAD"))
        return false;
    QString path = fromStd(request.path);
    // Backslashes count as separators, so "a\..\b" meets the same part checks as "a/../b".
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // The empty path and "log" in any case are left to the page, so no file can shadow it.
    if (path.isEmpty() || path.toLower() == QLatin1String("log") || !mayNameFile(path))
        return false;
    // O_NONBLOCK keeps the open from waiting on a FIFO or device; the fstat check then refuses
    // anything but a regular file.
    auto file = std::make_shared<UniqueFd>(
        root.openPath(os::resolveVirtualPath(QStringLiteral("/"), path), O_RDONLY | O_NONBLOCK));
    struct stat info { };
    if (!file->valid() || ::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    static const QMimeDatabase mimeTypes;
    const auto size = std::uint64_t(info.st_size);
    // The type comes from the extension only; nosniff stops browsers from guessing another.
    reply.headers
        = { { "Content-Type", mimeTypes.mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toStdString() },
              { "X-Content-Type-Options", "nosniff" }, { "Accept-Ranges", "bytes" } };
    const std::string range = request.header("range");
    // A conditional range is served whole: the server keeps no validators.
    const ByteRange wanted
        = range.empty() || !request.header("if-range").empty() ? ByteRange() : byteRangeOf(range, size);
    switch (wanted.kind) {
    case ByteRange::Kind::Unsatisfiable:
        reply.status = 416;
        // The 416 reply replaces the file headers and sends no file, only the current size in
        // Content-Range.
        reply.headers = { { "Content-Range", "bytes */" + std::to_string(size) }, { "Content-Type", "text/plain" } };
        reply.body = "416 Range Not Satisfiable";
        return true;
    case ByteRange::Kind::Part:
        reply.status = 206;
        reply.headers.emplace_back("Content-Range",
            "bytes " + std::to_string(wanted.first) + '-' + std::to_string(wanted.last) + '/' + std::to_string(size));
        reply.offset = wanted.first;
        // For bytes 800-999 of a 1000-byte file: offset 800, length 200, Content-Range "bytes
        // 800-999/1000".
        reply.length = wanted.last - wanted.first + 1;
        break;
    case ByteRange::Kind::Whole:
        reply.length = size;
        break;
    }
    // The reply takes over the open descriptor through the shared_ptr.
    reply.file = std::move(file);
    return true;
}

HttpReply HttpServer::Impl::handle(const HttpRequest &request, const QString &peer)
{
    HttpReply reply;
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
        reply.status = 405;
        reply.headers = { { "Allow", "GET, HEAD, POST" }, { "Content-Type", "text/plain" } };
        reply.body = "405 Method Not Allowed";
        reply.close = true; // its body, if any, was not meant for us
        return reply;
    }
    // For GET and HEAD, root files take precedence over the page; everything else reaches the
    // page.
    if (serveRootFile(request, reply))
        return reply;
    const HttpPageRequest pageRequest = pageRequestOf(request, peer);

    HttpPageSettings settings;
    settings.username = config.username;
    settings.password = config.password;
    settings.programText = config.programText;
    // Settings are rebuilt per request, so the debug switch and template changes apply to the next
    // page.
    settings.debug = debugFlag();
    settings.head = snapshot(templates.Head);
    settings.bodyTop = snapshot(templates.BodyTop);
    settings.bodyBot = snapshot(templates.BodyBot);
    settings.formKey = formKey;

    const HttpPageAnswer answer = page.answer(pageRequest, settings);
    reply.status = answer.status;
    reply.headers = { { "Cache-Control", "no-store" }, { "X-Content-Type-Options", "nosniff" },
        { "X-Frame-Options", "DENY" } }; // the buttons cannot be framed and clicked by another site
    if (answer.challenge) {
        reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"AppName\"");
        reply.headers.emplace_back("Content-Type", "text/plain");
        reply.body = "401 Unauthorized";
        if (pageRequest.hasCredentials) {
            // SECURITY: logged whatever the debug switch says, without the
            // password; answered after the paced pause, then closed.
            debugTrace(true,
                QStringLiteral("HttpSrv, login refused for user '") + forTrace(pageRequest.username)
                    + QStringLiteral("' from ") + peer);
            reply.refusedLogin = true;
        }
        return reply;
    }
    // Every answer without a challenge, whatever its status, is sent as HTML.
    reply.headers.emplace_back("Content-Type", "text/HTML; charset=utf-8");
    reply.body = answer.body.toStdString();
    return reply;
}

HttpServer::HttpServer(HttpRules &rules, HttpTemplates &templates, std::function<bool()> debugFlag)
    : m_impl(std::make_unique<Impl>(rules, templates, std::move(debugFlag)))
{
}

HttpServer::~HttpServer() { stop(); }

bool HttpServer::start(const HttpServerConfig &config)
{
    // A running server is stopped first, so start() also restarts.
    if (isActive())
        stop();
    Impl &impl = *m_impl;
    impl.config = config;
    // A new 32-byte key per start means form tokens issued before a restart no longer match.
    impl.formKey.resize(32);
    QRandomGenerator::system()->generate(impl.formKey.begin(), impl.formKey.end());
    impl.root = os::PathJail();
    // A root folder that cannot be opened leaves the jail invalid, which only disables file
    // serving.
    if (config.enaRootDir && !config.rootDir.trimmed().isEmpty()) {
        Result<os::PathJail> root = os::PathJail::open(config.rootDir.trimmed());
        if (root)
            impl.root = std::move(root).value();
    }
    auto listener = std::make_unique<HttpListener>(
        [&impl](const HttpRequest &request, const QString &peer) { return impl.handle(request, peer); });
    // On a bad port or a failed listen, the new listener is destroyed on return and active stays
    // false.
    if (config.port < 0 || config.port > 65535 || !listener->start(config.ip, quint16(config.port)))
        return false;
    // The port is taken from the listener, not from the configuration.
    impl.port.store(listener->port());
    impl.listener = std::move(listener);
    impl.active.store(true);
    return true;
}

bool HttpServer::stop()
{
    Impl &impl = *m_impl;
    impl.listener.reset();
    impl.active.store(false);
    return true;
}

// stop() always returns true, so this is a restart with the new configuration.
bool HttpServer::reInit(const HttpServerConfig &config) { return stop() && start(config); }

bool HttpServer::isActive() const { return m_impl->active.load(); }

quint16 HttpServer::port() const { return static_cast<quint16>(m_impl->port.load()); }

} // namespace travesko::httpsrv
