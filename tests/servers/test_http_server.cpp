// The run-time log web server on 127.0.0.1, asked by curl: the page and its
// panel, logins, the commands (POST with the form token and a login only),
// escaping, the root folder; and many clients at once, from Python. The rules
// are a fake that records what the page asked of them.

#include "common/logs/html_defaults.h"
#include "common/system/global_settings.h"
#include "servers/http/http_page.h"
#include "servers/http/http_rules.h"
#include "servers/http/http_server.h"
#include "tests/support/test_paths.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <mutex>
#include <unistd.h>

namespace travesko {
namespace {

using httpsrv::HttpRuleState;

// Stands in for the rules: four enabled rules named "Rule <i>;extra", every ena flag set, one log
// line each. Commands are recorded as text in m_calls in call order. clearLog and setHold also
// change the log or the held flag, so the next page shows the change. One mutex guards every
// member, because the server calls in from its threads while the test edits and reads.
class FakeRules : public httpsrv::HttpRules {
public:
    FakeRules()
    {
        for (int i = 0; i < 4; ++i) {
            HttpRuleState rule;
            // The page checks expect only "Rule <i>" in the link and header text; the part from
            // ';' on does not appear there.
            rule.displayName = QStringLiteral("Rule %1;extra").arg(i);
            rule.enabled = true;
            rule.enaExecute = rule.enaHold = rule.enaClearLog = rule.enaClearLogs = true;
            m_rules.push_back(rule);
            m_logs.push_back({ QStringLiteral("line of rule %1").arg(i) });
        }
    }
    int count() const override { return static_cast<int>(m_rules.size()); }
    HttpRuleState state(int index) const override
    {
        std::lock_guard lock(m_mutex);
        // The index is not checked here. The server has to keep it below count(), and the
        // zero-rule test relies on that.
        return m_rules[static_cast<std::size_t>(index)];
    }
    QStringList logLines(int index) const override
    {
        std::lock_guard lock(m_mutex);
        return m_logs[static_cast<std::size_t>(index)];
    }
    void clearLog(int index) override
    {
        std::lock_guard lock(m_mutex);
        m_logs[static_cast<std::size_t>(index)].clear();
        m_calls << QStringLiteral("clear %1").arg(index);
    }
    void setHold(int index, bool hold) override
    {
        std::lock_guard lock(m_mutex);
        m_rules[static_cast<std::size_t>(index)].held = hold;
        // The expected call lists show the bool as 1 or 0, as in "hold 1 1".
        m_calls << QStringLiteral("hold %1 %2").arg(index).arg(hold);
    }
    void execute(int index) override
    {
        std::lock_guard lock(m_mutex);
        m_calls << QStringLiteral("execute %1").arg(index);
    }
    void log(int index, const QString &text) override
    {
        std::lock_guard lock(m_mutex);
        m_calls << QStringLiteral("log %1 %2").arg(index).arg(text);
    }
    // Returns a copy taken under the lock, so the test can compare it while server threads may
    // still append.
    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Runs change on the stored rule under the lock. Tests use it before start() to set names,
    // flags and logins.
    void edit(int index, const std::function<void(HttpRuleState &)> &change)
    {
        std::lock_guard lock(m_mutex);
        change(m_rules[static_cast<std::size_t>(index)]);
    }
    void setLog(int index, const QStringList &lines)
    {
        std::lock_guard lock(m_mutex);
        m_logs[static_cast<std::size_t>(index)] = lines;
    }
    // Resizes both vectors together, so count() reports the new size, down to zero rules.
    void resize(int count)
    {
        std::lock_guard lock(m_mutex);
        m_rules.resize(static_cast<std::size_t>(count));
        m_logs.resize(static_cast<std::size_t>(count));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<HttpRuleState> m_rules;
    std::vector<QStringList> m_logs;
    QStringList m_calls;
};

// One curl reply, split at the first empty line: status from the status line, headers before the
// split, body after it.
struct Answer {
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setDefaultHtmlHead(m_templates.Head);
        setDefaultHtmlBodyTop(m_templates.BodyTop, QStringLiteral("Travesko"), QStringLiteral("Travesko"));
        setDefaultHtmlBodyBot(m_templates.BodyBot);
        m_config.ip = QStringLiteral("127.0.0.1");
        m_config.port = 0;
        m_config.programText = QStringLiteral("Travesko v1.2.3.4");
    }
    // A failed fatal assertion in this helper returns only from the helper; the calling test
    // carries on.
    void start() { ASSERT_TRUE(m_server.start(m_config)); }
    // -i puts the headers in the output. --path-as-is sends "/../" and "//" as written, so the
    // server sees them. extra follows the URL, for example -u, -d or -H.
    Answer curl(const QString &path, const QStringList &extra = {})
    {
        QProcess process;
        process.start(QStringLiteral("curl"),
            QStringList { QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--path-as-is"),
                QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(path) }
                + extra);
        // The wait's result is not checked. A curl that does not finish gives empty output, which
        // parses to status 0 and empty headers and body.
        process.waitForFinished(60000);
        const QByteArray out = process.readAllStandardOutput();
        Answer answer;
        const qsizetype split = out.indexOf("\r\n\r\n");
        answer.headers = out.left(split);
        answer.body = split < 0 ? QByteArray() : out.mid(split + 4);
        // The code sits at bytes 9 to 11 of the status line: "HTTP/1.1 200" gives 200.
        answer.status = answer.headers.mid(9, 3).toInt();
        return answer;
    }
    // Runs a python3 client with the server's port as its first argument;
    // its standard output.
    QByteArray python(const char *script, const QStringList &args = {}, int timeoutMs = 120000)
    {
        QProcess process;
        process.start(QStringLiteral("python3"),
            QStringList { QStringLiteral("-c"), QString::fromLatin1(script), QString::number(m_server.port()) } + args);
        // EXPECT rather than ASSERT, so the output is still returned after a timeout or a failed
        // exit, and the caller's checks show what was printed. stderr is shown on a nonzero exit.
        EXPECT_TRUE(process.waitForFinished(timeoutMs));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }
    // The form token of the page's buttons.
    static QString token(const QByteArray &body)
    {
        // Compiled once. It captures the lowercase hex value of the hidden token field, or an
        // empty string if the page has none.
        static const QRegularExpression re(QStringLiteral("name=\"token\" value=\"([0-9a-f]+)\""));
        return re.match(QString::fromUtf8(body)).captured(1);
    }
    static QString timeToken(const QByteArray &body)
    {
        // Like token(), but for the hidden time field's digits, which the clear tests post back.
        static const QRegularExpression re(QStringLiteral("name=\"time\" value=\"([0-9]+)\""));
        return re.match(QString::fromUtf8(body)).captured(1);
    }

    FakeRules m_rules;
    HttpTemplates m_templates;
    // Written by the test and read by the server through the lambda on each request, hence atomic.
    // false drops the Requested footer.
    std::atomic<bool> m_debug { true };
    httpsrv::HttpServerConfig m_config;
    httpsrv::HttpServer m_server { m_rules, m_templates, [this] { return m_debug.load(); } };
};

// No login is configured, so the page is open. Hidden rule 3 gets no link. The link letter follows
// each rule's state: E for enabled rule 0, H for held rule 1, D for disabled rule 2.
TEST_F(HttpServerTest, OpenPageIsReadOnly)
{
    m_rules.edit(3, [](HttpRuleState &rule) { rule.hidden = true; });
    m_rules.edit(1, [](HttpRuleState &rule) { rule.held = true; });
    m_rules.edit(2, [](HttpRuleState &rule) { rule.enabled = false; });
    start();
    const Answer root = curl(QStringLiteral("/"));
    EXPECT_EQ(root.status, 200);
    EXPECT_TRUE(root.headers.contains("Content-Type: text/HTML; charset=utf-8")) << root.headers.constData();
    EXPECT_TRUE(root.body.startsWith("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">"));
    EXPECT_TRUE(root.body.contains("<font size=\"3\">Rule 0 &nbsp|&nbsp "));
    EXPECT_TRUE(root.body.contains("<a href=\"log?id=0\" class=\"llink\">|E|&nbsp Rule 0</a><br />"));
    EXPECT_TRUE(root.body.contains("<a href=\"log?id=1\" class=\"llink\">|H|&nbsp Rule 1</a><br />"));
    EXPECT_TRUE(root.body.contains("<a href=\"log?id=2\" class=\"llink\">|D|&nbsp Rule 2</a><br />"));
    EXPECT_FALSE(root.body.contains("log?id=3\""));
    EXPECT_FALSE(root.body.contains("line of rule 0")); // no panel on "/"
    // The panel on /log shows the log, but without a login no button and no command.
    const Answer log = curl(QStringLiteral("/log?id=1&hold=0"));
    EXPECT_TRUE(log.body.contains("line of rule 1<br />"));
    EXPECT_FALSE(log.body.contains("btn2"));
    // -d makes curl send a POST with these fields. It is answered with the page, yet the fake
    // records no call.
    const Answer post = curl(QStringLiteral("/log?id=1"), { QStringLiteral("-d"), QStringLiteral("hold=0&exe=1") });
    EXPECT_EQ(post.status, 200);
    EXPECT_TRUE(m_rules.calls().isEmpty()) << m_rules.calls().join(QLatin1Char('\n')).toStdString();
}

// The panel shows for /log in any letter case, but not for "/", "/log/" or other paths. An id out
// of range shows rule 0's panel instead, so that row expects no rule 2 line, and the check after
// the loop looks for rule 0's.
TEST_F(HttpServerTest, PanelOnlyOnTheLogPath)
{
    start();
    struct Row {
        QString path;
        bool panel;
    };
    const Row rows[] = {
        { QStringLiteral("/?id=2"), false }, { QStringLiteral("/log?id=2"), true },
        { QStringLiteral("/LOG?id=2"), true }, { QStringLiteral("/log/?id=2"), false },
        { QStringLiteral("/a/b?id=2"), false }, { QStringLiteral("/log?id=99"), false }, // out of range: rule 0's panel
    };
    for (const Row &row : rows)
        EXPECT_EQ(curl(row.path).body.contains("line of rule 2"), row.panel) << row.path.toStdString();
    EXPECT_TRUE(curl(QStringLiteral("/log?id=99")).body.contains("line of rule 0"));
}

// The rule's log line and name come from the rules and are escaped, the quote included (&#39;).
// The footer shows the raw query, with '&' as &amp; and %3C still encoded, while the path is shown
// decoded and then escaped.
TEST_F(HttpServerTest, EveryDynamicTextIsEscaped)
{
    m_rules.setLog(0, { QStringLiteral("<script>document.title='X'</script>") });
    m_rules.edit(0, [](HttpRuleState &rule) { rule.displayName = QStringLiteral("<b>name</b>"); });
    start();
    const Answer page = curl(QStringLiteral("/log?id=0&x=%3Cscript%3E"));
    EXPECT_TRUE(page.body.contains("&lt;script&gt;document.title=&#39;X&#39;&lt;/script&gt;<br />"))
        << page.body.constData();
    EXPECT_FALSE(page.body.contains("<script>"));
    EXPECT_FALSE(page.body.contains("<b>name</b>"));
    EXPECT_TRUE(page.body.contains("Travesko v1.2.3.4 -- Requested: /log Params: id=0&amp;x=%3Cscript%3E -- "));
    const Answer path = curl(QStringLiteral("/%3Cb%3Ex%3C/b%3E"));
    EXPECT_TRUE(path.body.contains("Requested: /&lt;b&gt;x&lt;/b&gt; Params:")) << path.body.constData();
    // The flag is read per request, so turning it off drops the footer at once, without a restart.
    m_debug = false;
    EXPECT_FALSE(curl(QStringLiteral("/")).body.contains("Requested:"));
}

// The user name is compared without regard to case, the password with it, and an empty password is
// refused. Rules 1 and 2 share the login r1:p1, which also opens the page.
TEST_F(HttpServerTest, LoginTable)
{
    m_config.username = QStringLiteral("Admin");
    m_config.password = QStringLiteral("pw");
    m_rules.edit(1, [](HttpRuleState &rule) {
        rule.httpUsername = QStringLiteral("r1");
        rule.httpPassword = QStringLiteral("p1");
    });
    m_rules.edit(2, [](HttpRuleState &rule) {
        rule.httpUsername = QStringLiteral("r1");
        rule.httpPassword = QStringLiteral("p1");
    });
    start();
    const Answer none = curl(QStringLiteral("/"));
    EXPECT_EQ(none.status, 401);
    // With a login configured and no credentials, the answer is the Basic challenge, and its body
    // names no rule.
    EXPECT_TRUE(none.headers.contains("WWW-Authenticate: Basic realm=\"AppName\""));
    EXPECT_FALSE(none.body.contains("Rule"));
    struct Row {
        QString login;
        int status;
    };
    const Row rows[] = {
        { QStringLiteral("admin:pw"), 200 },
        { QStringLiteral("Admin:pw"), 200 },
        { QStringLiteral("admin:PW"), 401 },
        { QStringLiteral("admin:"), 401 },
        { QStringLiteral("r1:p1"), 200 },
        { QStringLiteral("R1:p1"), 200 },
        { QStringLiteral("r1:p2"), 401 },
    };
    for (const Row &row : rows)
        EXPECT_EQ(curl(QStringLiteral("/"), { QStringLiteral("-u"), row.login }).status, row.status)
            << row.login.toStdString();
    // A rule login sees only its rules.
    const Answer rule = curl(QStringLiteral("/log?id=1"), { QStringLiteral("-u"), QStringLiteral("r1:p1") });
    EXPECT_TRUE(rule.body.contains("log?id=1\"") && rule.body.contains("log?id=2\""));
    EXPECT_FALSE(rule.body.contains("log?id=0\"") || rule.body.contains("log?id=3\""));
    EXPECT_TRUE(rule.body.contains("line of rule 1"));
    // The r1:p1 login lists only rules 1 and 2. Asking it for rule 3 gives "id not valid", not
    // another rule's panel.
    const Answer other = curl(QStringLiteral("/log?id=3"), { QStringLiteral("-u"), QStringLiteral("r1:p1") });
    EXPECT_TRUE(other.body.contains("<font size=\"3\">id not valid</font>"));
    EXPECT_FALSE(other.body.contains("line of rule 3"));
}

// Only the admin login is set. The three refused attempts come first, so the call list must still
// be empty before any real command.
TEST_F(HttpServerTest, CommandsOnlyByPostWithLoginAndToken)
{
    m_config.username = QStringLiteral("admin");
    m_config.password = QStringLiteral("pw");
    start();
    const QStringList login { QStringLiteral("-u"), QStringLiteral("admin:pw") };
    // GET and HEAD never act, whatever the query says.
    curl(QStringLiteral("/log?id=1&hold=1&exe=1&clear=1&time=1"), login);
    curl(QStringLiteral("/log?id=1&hold=1&exe=1"), login + QStringList { QStringLiteral("-I") });
    // A POST without the page's token (another site's form) does nothing.
    curl(QStringLiteral("/log?id=1"), login + QStringList { QStringLiteral("-d"), QStringLiteral("hold=1&exe=1") });
    EXPECT_TRUE(m_rules.calls().isEmpty()) << m_rules.calls().join(QLatin1Char('\n')).toStdString();

    // The token comes from a page fetched with the same login. Its Hold button shows the rule is
    // not held yet.
    const Answer page = curl(QStringLiteral("/log?id=1"), login);
    const QString formToken = token(page.body);
    ASSERT_FALSE(formToken.isEmpty()) << page.body.constData();
    EXPECT_TRUE(page.body.contains("value=\"Hold Rule\""));
    // Each post uses the same login and id=1, and appends the page's token to the given fields.
    const auto post = [&](const QString &fields) {
        return curl(QStringLiteral("/log?id=1"),
            login + QStringList { QStringLiteral("-d"), fields + QStringLiteral("&token=") + formToken });
    };
    // The answer is rendered after the command, so it already offers Release and shows the |H|
    // link.
    const Answer held = post(QStringLiteral("hold=1"));
    EXPECT_TRUE(held.body.contains("value=\"Release Rule\""));
    EXPECT_TRUE(held.body.contains("|H|&nbsp Rule 1")) << held.body.constData(); // the link after the hold
    // Expected: hold=1 on a held rule adds nothing, and exe=3 names a different rule from the
    // page's id=1 and adds nothing. exe=1 logs, then executes; hold=0 logs a Release, then calls
    // setHold with 0.
    post(QStringLiteral("hold=1")); // already held: nothing more
    post(QStringLiteral("exe=3")); // another rule's id: nothing
    post(QStringLiteral("exe=1"));
    post(QStringLiteral("hold=0"));
    EXPECT_EQ(m_rules.calls(),
        (QStringList { QStringLiteral("log 1 Remote Hold request from 127.0.0.1"), QStringLiteral("hold 1 1"),
            QStringLiteral("log 1 Remote Execute request from 127.0.0.1"), QStringLiteral("execute 1"),
            QStringLiteral("log 1 Remote Release request from 127.0.0.1"), QStringLiteral("hold 1 0") }));
}

// Rules 0 and 1 share the rule login r:p; rule 2 does not have it. A clear posted with the page's
// time and token acts once, so posting the same fields again still leaves one call.
TEST_F(HttpServerTest, ClearActsOncePerTokenAndOnlyOnVisibleRules)
{
    m_config.username = QStringLiteral("admin");
    m_config.password = QStringLiteral("pw");
    for (const int i : { 0, 1 }) {
        m_rules.edit(i, [](HttpRuleState &rule) {
            rule.httpUsername = QStringLiteral("r");
            rule.httpPassword = QStringLiteral("p");
        });
    }
    start();
    const QStringList login { QStringLiteral("-u"), QStringLiteral("r:p") };
    const Answer page = curl(QStringLiteral("/log?id=0"), login);
    // Both the time and the form token are read from the page fetched with this login.
    const QString fields = QStringLiteral("clear=0&time=%1&token=%2").arg(timeToken(page.body), token(page.body));
    curl(QStringLiteral("/log?id=0"), login + QStringList { QStringLiteral("-d"), fields });
    curl(QStringLiteral("/log?id=0"), login + QStringList { QStringLiteral("-d"), fields });
    EXPECT_EQ(m_rules.calls(), QStringList { QStringLiteral("clear 0") });
    // Without a time the stored token is not empty any more: it clears again.
    curl(QStringLiteral("/log?id=0"),
        login + QStringList { QStringLiteral("-d"), QStringLiteral("clear=0&token=") + token(page.body) });
    // The post without a time made a second clear.
    EXPECT_EQ(m_rules.calls().size(), 2);
    // Clear all: the rule login's rules only.
    curl(QStringLiteral("/log?id=0"),
        login + QStringList { QStringLiteral("-d"), QStringLiteral("clearall=0&time=77&token=") + token(page.body) });
    // clearall with a new time clears rules 0 and 1, the ones this login sees, and rule 2's log
    // keeps its line.
    EXPECT_EQ(m_rules.calls().mid(2), (QStringList { QStringLiteral("clear 0"), QStringLiteral("clear 1") }));
    EXPECT_FALSE(m_rules.logLines(2).isEmpty());
    // Another login's token does not pass.
    const Answer admin = curl(QStringLiteral("/log?id=0"), { QStringLiteral("-u"), QStringLiteral("admin:pw") });
    // The admin login gets a different form token, so a token is tied to the login that fetched
    // the page.
    EXPECT_NE(token(admin.body), token(page.body));
}

// Each field is written without a leading zero except the year, which keeps two digits. 2024-03-05
// 07:08:09 gives 24,3,5,7,8,9 = "2435789"; 2009-12-31 23:59:00 gives "09" "12" "31" "23" "59" "0".
TEST_F(HttpServerTest, TimeTokenHasNoLeadingZeros)
{
    EXPECT_EQ(httpsrv::TimeToken(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))), QStringLiteral("2435789"));
    EXPECT_EQ(httpsrv::TimeToken(QDateTime(QDate(2009, 12, 31), QTime(23, 59, 0))),
        QStringLiteral("0912312359"
                       "0"));
}

// With no rules, the page still answers 200 and says "id not valid".
TEST_F(HttpServerTest, NoRulesStillRendersThePage)
{
    m_rules.resize(0);
    start();
    const Answer page = curl(QStringLiteral("/log?id=0&exe=0"));
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.body.contains("id not valid"));
}

// Files under www are served. secret.txt lies beside www, case.txt sits in a sibling whose name
// differs only in case, and www/up is a symlink to the parent. Each escape path must get the
// generated page and none of the secret text: dot segments plain, encoded and nested, the symlink,
// an encoded slash, the other case, a directory and a missing file.
TEST_F(HttpServerTest, RootFolderFilesOnlyFromBeneathTheRoot)
{
    QTemporaryDir base;
    const QString root = base.path() + QStringLiteral("/www");
    test::writeFile(root + QStringLiteral("/index.html"), "<p>index</p>");
    test::writeFile(root + QStringLiteral("/sub/a.txt"), "a");
    test::writeFile(base.path() + QStringLiteral("/secret.txt"), "TOPSECRET-DATA");
    test::writeFile(base.path() + QStringLiteral("/WWW/case.txt"), "TOPSECRET-DATA");
    // ::symlink returns 0 on success; up points at the directory that holds the root.
    ASSERT_EQ(::symlink(base.path().toUtf8().constData(), (root + QStringLiteral("/up")).toUtf8().constData()), 0);
    m_config.enaRootDir = true;
    m_config.rootDir = root;
    start();
    const Answer index = curl(QStringLiteral("/index.html"));
    EXPECT_EQ(index.body, "<p>index</p>");
    // A .html file is served as text/html.
    EXPECT_TRUE(index.headers.contains("Content-Type: text/html"));
    EXPECT_EQ(curl(QStringLiteral("/sub/a.txt")).body, "a");
    for (const QString &path : { QStringLiteral("/../secret.txt"), QStringLiteral("/%2e%2e/secret.txt"),
             QStringLiteral("/sub/../../secret.txt"), QStringLiteral("/up/secret.txt"),
             QStringLiteral("/..%2fsecret.txt"), QStringLiteral("/../WWW/case.txt"), QStringLiteral("/sub"),
             QStringLiteral("/missing.html") }) {
        const Answer answer = curl(path);
        EXPECT_FALSE(answer.body.contains("TOPSECRET-DATA")) << path.toStdString();
        EXPECT_TRUE(answer.body.contains("<!DOCTYPE HTML")) << path.toStdString();
    }
}

TEST_F(HttpServerTest, ManyClientsAtOnceAllAnswered)
{
    start();
    // 150 connections, every one open before any request is sent (more than
    // the pool's threads): those beyond the pool wait for a free thread and
    // are answered too. One Python program rather than 150 curl processes.
    // The threads connect only once all of them run: the server closes a
    // connection that sends nothing for its keep-alive time (2 s), and
    // starting 150 threads on a loaded machine can take longer than that.
    static const char *const script = R"(
import http.client, sys, threading
port, count = int(sys.argv[1]), 150
started = threading.Barrier(count)
connected = threading.Barrier(count)
codes = [0] * count
def client(i):
    started.wait()
    # From three addresses: one address may hold 64 connections.
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=100,
                                            source_address=("127.0.0.%d" % (1 + i % 3), 0))
    connection.connect()
    connected.wait()
    try:
        connection.request("GET", "/log?id=1&client=%d" % i)
        response = connection.getresponse()
        response.read()
        codes[i] = response.status
    except Exception as error:
        print("client %d: %r" % (i, error), file=sys.stderr)
    connection.close()
threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
for thread in threads: thread.start()
for thread in threads: thread.join()
print("\n".join(str(code) for code in codes))
)";
    // Three source addresses give 50 connections each, under the 64 that one address may hold.
    QProcess process;
    process.start(QStringLiteral("python3"),
        { QStringLiteral("-c"), QString::fromLatin1(script), QString::number(m_server.port()) });
    ASSERT_TRUE(process.waitForFinished(120000)) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 0);
    const QByteArray output = process.readAllStandardOutput();
    // The script prints one status per client, 0 for a client whose request failed (its error goes
    // to stderr). All 150 must read 200.
    const QList<QByteArray> codes = output.trimmed().split('\n');
    EXPECT_EQ(codes.size(), 150);
    EXPECT_EQ(codes.count("200"), 150) << output.toStdString() << process.readAllStandardError().toStdString();
}

// A second server on the port the first one holds must fail to start and stay inactive. The first
// binds port 0, and the port it gets is reused.
TEST(HttpServerStart, PortInUseGivesFalse)
{
    FakeRules rules;
    HttpTemplates templates;
    httpsrv::HttpServer first(rules, templates, [] { return false; });
    httpsrv::HttpServerConfig config;
    config.ip = QStringLiteral("127.0.0.1");
    config.port = 0;
    ASSERT_TRUE(first.start(config));
    config.port = first.port();
    httpsrv::HttpServer second(rules, templates, [] { return false; });
    EXPECT_FALSE(second.start(config));
    EXPECT_FALSE(second.isActive());
}

} // namespace
} // namespace travesko

namespace travesko {
namespace {

// Wrong logins: pipelined guesses on one connection get one answer and the
// close; guesses on several connections from one address are paced; each
// refusal is traced with the peer's address, never the password.
TEST_F(HttpServerTest, LoginGuessesArePacedTracedAndEndTheConnection)
{
    // Collects the trace lines written while the server runs, for the checks on the refusal lines.
    test::TraceCapture trace;
    m_config.username = QStringLiteral("admin");
    m_config.password = QStringLiteral("right-one");
    start();
    static const char *const script = R"(
import base64, socket, sys, threading, time
port = int(sys.argv[1])
def request(password):
    login = base64.b64encode(("admin:" + password).encode()).decode()
    return ("GET /log HTTP/1.1\r\nHost: x\r\nAuthorization: Basic %s\r\n\r\n" % login).encode()
def answers(s):
    data = b""
    while True:
        got = s.recv(65536)
        if not got: return data
        data += got
# 50 pipelined guesses, the right password at position 25.
s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=("127.0.0.2", 0))
start = time.time()
s.sendall(b"".join(request("right-one" if i == 25 else "guess%d" % i) for i in range(50)))
data = answers(s)
print("pipelined", data.count(b"HTTP/1.1 "), data[:12].decode(), "%.2f" % (time.time() - start))
# Three connections of one address guess at once.
done = []
def guess(i):
    c = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=("127.0.0.3", 0))
    c.sendall(request("wrong%d" % i))
    done.append(answers(c)[:12].decode())
start = time.time()
threads = [threading.Thread(target=guess, args=(i,)) for i in range(3)]
for t in threads: t.start()
for t in threads: t.join()
print("parallel", ",".join(d.replace(" ", "_") for d in done), "%.2f" % (time.time() - start))
)";
    // Line one reads "pipelined <answers> HTTP/1.1 <code> <seconds>". The 12 status bytes hold a
    // space, so it splits into five words. Line two replaces those spaces with '_' and splits into
    // three.
    const QStringList lines = QString::fromLatin1(python(script)).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    const QStringList pipelined = lines[0].split(QLatin1Char(' '));
    ASSERT_EQ(pipelined.size(), 5) << lines[0].toStdString();
    // Only one reply comes for the 50 guesses: the connection ends after the first refusal, so the
    // right password at position 25 is never read.
    EXPECT_EQ(pipelined[1], QStringLiteral("1")) << "every pipelined guess was answered";
    EXPECT_EQ(pipelined[3], QStringLiteral("401"));
    // That single refusal arrives after a pause of at least 0.9 s.
    EXPECT_GE(pipelined[4].toDouble(), 0.9) << "a refusal without a pause";
    const QStringList parallel = lines[1].split(QLatin1Char(' '));
    ASSERT_EQ(parallel.size(), 3) << lines[1].toStdString();
    EXPECT_EQ(parallel[1], QStringLiteral("HTTP/1.1_401,HTTP/1.1_401,HTTP/1.1_401"));
    EXPECT_GE(parallel[2].toDouble(), 2.9) << "guesses of one address were not paced";
    const QString all = trace.lines().join(QLatin1Char('\n'));
    EXPECT_EQ(all.count(QStringLiteral("login refused for user 'admin' from 127.0.0.2")), 1) << all.toStdString();
    EXPECT_EQ(all.count(QStringLiteral("login refused for user 'admin' from 127.0.0.3")), 3) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("guess")) || all.contains(QStringLiteral("wrong")));
    // The right login is answered at once, and a browser's first request
    // without credentials gets its challenge without a pause.
    EXPECT_EQ(curl(QStringLiteral("/"), { QStringLiteral("-u"), QStringLiteral("admin:right-one") }).status, 200);
    EXPECT_EQ(curl(QStringLiteral("/")).status, 401);
}

// 110 clients that send their request a byte a second, from two addresses,
// hold no thread: a GET of another client is answered at once, and each of
// them is ended by the whole request's deadline. One address gets at most
// 64 connections.
TEST_F(HttpServerTest, SlowClientsNeitherBlockOthersNorStay)
{
    start();
    static const char *const script = R"(
import http.client, socket, sys, time
port = int(sys.argv[1])
slow = []
for i in range(110):
    s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=("127.0.0.%d" % (2 + i % 2), 0))
    s.sendall(b"GET /log HTTP/1.1\r\nX-Slow: ")
    s.setblocking(False)
    slow.append(s)
start = time.time()
closed = {}
answered = None
while time.time() - start < 16 and len(closed) < len(slow):
    for i, s in enumerate(slow):
        if i in closed: continue
        try:
            got = s.recv(4096)
            closed[i] = got[:12].decode() if got else "closed"
            continue
        except BlockingIOError:
            pass
        except OSError:
            closed[i] = "reset"
            continue
        try:
            s.send(b"x")
        except OSError:
            closed[i] = "reset"
    if answered is None and time.time() - start > 2:
        t = time.time()
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=8)
        try:
            c.request("GET", "/log?id=1")
            r = c.getresponse()
            r.read()
            answered = "%d %.2f" % (r.status, time.time() - t)
        except Exception as error:
            answered = "failed %.2f" % (time.time() - t)
    time.sleep(1)
print("other", answered)
print("slow-ended", len(closed), "%.1f" % (time.time() - start), sorted(set(closed.values())))
# Connections from one address past the cap are closed at once.
held = []
for i in range(70):
    s = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=("127.0.0.4", 0))
    held.append(s)
time.sleep(1)
ended = 0
for s in held:
    s.setblocking(False)
    try:
        if s.recv(1) == b"": ended += 1
    except BlockingIOError:
        pass
    except OSError:
        ended += 1
print("capped", ended)
)";
    // The output is "other <code> <seconds>", then "slow-ended <count> <seconds> [kinds]", then
    // "capped <n>".
    const QStringList lines = QString::fromLatin1(python(script)).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    const QStringList other = lines[0].split(QLatin1Char(' '));
    ASSERT_EQ(other.size(), 3) << lines[0].toStdString();
    EXPECT_EQ(other[1], QStringLiteral("200")) << lines[0].toStdString();
    // The other client is answered within 5 s while the slow ones still hold their connections.
    EXPECT_LT(other[2].toDouble(), 5.0) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("slow-ended 110 "))) << lines[1].toStdString();
    // All 110 slow connections end, and the list of endings includes at least one 408 answer.
    EXPECT_TRUE(lines[1].contains(QStringLiteral("HTTP/1.1 408"))) << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("capped 6"));
}

// A header without end and a chunked body without end are answered (431,
// 413) and closed once past their bounds, not read on.
TEST_F(HttpServerTest, EndlessHeadersAndBodiesAreCutOff)
{
    start();
    // Each stream sends its head, then repeats a piece until the socket turns readable (the server
    // answered or closed) or 64 MiB are sent. It prints the first 12 answer bytes with '_' for
    // spaces, then the bytes sent. A header piece is 100 lines of 40 'v's; a body piece is one
    // 0x1000 = 4096-byte chunk.
    static const char *const script = R"(
import select, socket, sys
port = int(sys.argv[1])
def stream(head, piece):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(head)
    sent = 0
    while sent < (64 << 20):
        if select.select([s], [], [], 0)[0]: break
        try:
            s.sendall(piece)
        except OSError:
            break
        sent += len(piece)
    s.settimeout(10)
    try:
        answer = s.recv(64)[:12].decode()
    except OSError as error:
        answer = "error"
    print(answer.replace(" ", "_"), sent)
stream(b"GET /log HTTP/1.1\r\nHost: x\r\n", b"".join(b"X-%d: %s\r\n" % (i, b"v" * 40) for i in range(100)))
stream(b"POST /log HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", b"1000\r\n" + b"x" * 4096 + b"\r\n")
)";
    const QStringList lines = QString::fromLatin1(python(script)).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    const QStringList headers = lines[0].split(QLatin1Char(' '));
    const QStringList body = lines[1].split(QLatin1Char(' '));
    ASSERT_EQ(headers.size(), 2);
    ASSERT_EQ(body.size(), 2);
    EXPECT_EQ(headers[0], QStringLiteral("HTTP/1.1_431"));
    // Bytes the operating system buffers also count as sent, hence the wide 8 MiB bound.
    EXPECT_LT(headers[1].toLongLong(), 8LL << 20) << "the header stream was read on";
    EXPECT_EQ(body[0], QStringLiteral("HTTP/1.1_413"));
    EXPECT_LT(body[1].toLongLong(), 8LL << 20) << "the chunked body was read on";
}

// big.bin holds 1 MiB of a..z repeated, so a slice's content depends on its offset, and a wrong
// start shows in the body.
TEST_F(HttpServerTest, RootFileRangesAndNames)
{
    QTemporaryDir base;
    const QString root = base.path() + QStringLiteral("/www");
    QByteArray big(1 << 20, 'a');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    test::writeFile(root + QStringLiteral("/big.bin"), big);
    test::writeFile(root + QStringLiteral("/empty.txt"), "");
    test::writeFile(root + QStringLiteral("/index.html"), "<p>index</p>");
    test::writeFile(root + QStringLiteral("/.htpasswd"), "admin:SECRET-HASH");
    test::writeFile(root + QStringLiteral("/sub/.hidden"), "SECRET-HASH");
    m_config.enaRootDir = true;
    m_config.rootDir = root;
    start();
    struct Row {
        const char *path;
        const char *range;
        int status;
        const char *contentRange; // expected header, or null for none
        qsizetype first, length; // of big.bin, for 200 and 206
    };
    const Row rows[] = {
        { "/big.bin", "bytes=2000000-", 416, "Content-Range: bytes */1048576", 0, -1 },
        { "/big.bin", "bytes=0-,0-", 200, nullptr, 0, 1 << 20 },
        { "/big.bin", "bytes=0-9", 206, "Content-Range: bytes 0-9/1048576", 0, 10 },
        { "/big.bin", "bytes=-5", 206, "Content-Range: bytes 1048571-1048575/1048576", (1 << 20) - 5, 5 },
        { "/big.bin", "bytes=1048570-9999999", 206, "Content-Range: bytes 1048570-1048575/1048576", (1 << 20) - 6, 6 },
        { "/big.bin", "bytes=9-3", 200, nullptr, 0, 1 << 20 },
        { "/empty.txt", "bytes=0-", 416, "Content-Range: bytes */0", 0, -1 },
    };
    for (const Row &row : rows) {
        const Answer answer = curl(QString::fromLatin1(row.path),
            { QStringLiteral("-H"), QStringLiteral("Range: ") + QString::fromLatin1(row.range) });
        EXPECT_EQ(answer.status, row.status) << row.range;
        if (row.contentRange) {
            EXPECT_TRUE(answer.headers.contains(row.contentRange)) << row.range << answer.headers.constData();
        }
        if (row.length >= 0) {
            EXPECT_TRUE(answer.headers.contains(QByteArray("Content-Length: ").append(QByteArray::number(row.length))))
                << row.range;
            EXPECT_EQ(answer.body, big.mid(row.first, row.length)) << row.range;
        }
    }
    // Names that must not reach a file.
    EXPECT_EQ(curl(QStringLiteral("/index.html%00.png")).status, 400);
    // A NUL escape is refused with 400, as in the reader's table. Dot files, also with an encoded
    // dot or after a double slash, and a file name with a trailing slash all get the generated
    // page, with neither the secret nor index.html.
    for (const QString &path : { QStringLiteral("/.htpasswd"), QStringLiteral("/sub/.hidden"),
             QStringLiteral("/%2ehtpasswd"), QStringLiteral("/index.html/"), QStringLiteral("/sub//.hidden") }) {
        const Answer answer = curl(path);
        EXPECT_FALSE(answer.body.contains("SECRET-HASH")) << path.toStdString();
        EXPECT_FALSE(answer.body.contains("<p>index</p>")) << path.toStdString();
        EXPECT_TRUE(answer.body.contains("<!DOCTYPE HTML")) << path.toStdString();
    }
    // A plain request for the same file still works after the refused names.
    EXPECT_EQ(curl(QStringLiteral("/index.html")).body, "<p>index</p>");
}

} // namespace
} // namespace travesko
