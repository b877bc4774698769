// The run-time log page under load, against the upper bound of serving the
// same bytes as a fixed page from cpp-httplib: RULES rules, the one
// asked for with LINES lines in its log, CLIENTS keep-alive clients asking
// for it over and over for SECONDS seconds each way. Prints pages per second
// of both servers and their ratio (ours / static; 1.0 is the bound).
//
//   bench_http_server [RULES [LINES [CLIENTS [SECONDS]]]]   (1000 500 50 5)

#include "common/logs/html_defaults.h"
#include "servers/http/http_rules.h"
#include "servers/http/http_server.h"

#include <httplib.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace travesko;

namespace {

class BenchRules final : public httpsrv::HttpRules {
public:
    BenchRules(int rules, int lines)
        : m_count(rules)
    {
        for (int i = 0; i < lines; ++i)
            m_log << QStringLiteral(
                "13.12.2026 22:%1:%2 Moved /data/in/report-%3.csv to /archive/2026/12 (65536 bytes)")
                         .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                         .arg(i % 60, 2, 10, QLatin1Char('0'))
                         .arg(i, 6, 10, QLatin1Char('0'));
    }
    int count() const override { return m_count; }
    httpsrv::HttpRuleState state(int index) const override
    {
        httpsrv::HttpRuleState s;
        s.displayName = QStringLiteral("Rule %1").arg(index + 1);
        s.enabled = true;
        return s;
    }
    QStringList logLines(int) const override { return m_log; }
    void clearLog(int) override { }
    void setHold(int, bool) override { }
    void execute(int) override { }
    void log(int, const QString &) override { }

private:
    int m_count;
    QStringList m_log;
};

// Pages per second from `clients` threads asking for `path` until `seconds` pass.
double load(int port, const std::string &path, int clients, int seconds, std::string *sample)
{
    std::atomic<long> pages { 0 };
    std::atomic<bool> failed { false };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            while (std::chrono::steady_clock::now() < end) {
                auto result = client.Get(path);
                if (!result || result->status != 200) {
                    failed = true;
                    return;
                }
                if (c == 0 && sample != nullptr && sample->empty())
                    *sample = result->body;
                ++pages;
            }
        });
    for (auto &t : threads)
        t.join();
    if (failed)
        std::fprintf(stderr, "a request failed on %s\n", path.c_str());
    return double(pages) / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rules = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int lines = argc > 2 ? std::atoi(argv[2]) : 500;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 50;
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 5;

    BenchRules benchRules(rules, lines);
    HttpTemplates templates;
    setDefaultHtmlHead(templates.Head);
    setDefaultHtmlBodyTop(templates.BodyTop, QStringLiteral("TraveskoSrv"), QStringLiteral("TraveskoSrv"));
    setDefaultHtmlBodyBot(templates.BodyBot);
    httpsrv::HttpServer ours(benchRules, templates, [] { return false; });
    httpsrv::HttpServerConfig config;
    config.ip = QStringLiteral("127.0.0.1");
    config.port = 0;
    if (!ours.start(config)) {
        std::fprintf(stderr, "our server did not start\n");
        return 1;
    }
    const std::string path = "/log?id=" + std::to_string(rules / 2);
    std::string page;
    const double ourRate = load(ours.port(), path, clients, seconds, &page);

    // The bound: the same bytes, fixed, from cpp-httplib with the same pool size.
    httplib::Server fixed;
    fixed.new_task_queue = [] { return new httplib::ThreadPool(httpsrv::kHttpPoolThreads); };
    fixed.Get(".*", [&page](const httplib::Request &, httplib::Response &response) {
        response.set_content(page, "text/html; charset=utf-8");
    });
    const int fixedPort = fixed.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { fixed.listen_after_bind(); });
    while (!fixed.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double fixedRate = load(fixedPort, path, clients, seconds, nullptr);
    fixed.stop();
    serving.join();
    (void)ours.stop(); // the result follows on stdout; the stop's flag adds nothing

    std::printf("page of %zu bytes, %d rules, %d log lines, %d clients, %d s each\n", page.size(), rules, lines,
        clients, seconds);
    std::printf(
        "ours   %10.0f pages/s\nstatic %10.0f pages/s\nratio  %10.2f\n", ourRate, fixedRate, ourRate / fixedRate);
    return 0;
}
