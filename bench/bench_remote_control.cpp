// Load figure of the remote-control server: one server, RULES rules each
// queueing log lines at the most the engine lets through (LogMaxCnt = 100 per
// 50 ms pass, 2000 lines/s per rule), CLIENTS clients logged in. Prints the
// lines per second each client received, whether every client got every line
// whole and in order per rule, the CPU the server's thread used, and the
// latency from a line entering its rule's queue to its arrival (p50, p99).
//
//   bench_remote_control [clients=200] [rules=10] [seconds=5] [client threads=4]

#include "servers/remote_control/remote_control_server.h"
#include "tests/support/remote_control_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace travesko;
using Clock = std::chrono::steady_clock;

namespace {

// Microseconds on the steady clock; the queueing side writes this value into each log line and the
// reading side takes it again on arrival, so both stamps come from the same clock in the same
// process.
long long nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// utime + stime of the thread named `name`, in seconds.
double threadCpuSeconds(const QByteArray &name)
{
    // Each entry of /proc/self/task is one thread, and its comm file holds the thread's name; the
    // first thread whose trimmed name matches is read, and -1 comes back when none matches or its
    // stat file cannot be opened.
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray text = stat.readAll();
        // The name in parentheses may itself contain spaces, so splitting starts two characters
        // past the last ')'; the first field there is the state, so indexes 11 and 12 are utime
        // and stime, in clock ticks divided by _SC_CLK_TCK.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return -1;
}

// Per client: lines counts every log line read, inOrder turns false on the first unexpected
// sequence and stays false, latencies holds sampled arrival delays in microseconds.
struct ClientResult {
    long long lines = 0;
    bool inOrder = true;
    std::vector<long long> latencies;
};

// Reads one line (blocking) from a fresh connection; for the login only.
std::string readLine(int fd)
{
    // Reads one byte per recv so that nothing after the newline is taken from the socket; those
    // bytes are left for the epoll loop. Stops without the newline on end of stream or error.
    std::string line;
    char c = 0;
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    return line;
}

// One thread's share of the clients: plain sockets under epoll, lines taken
// apart by hand, so the clients cost little next to the server.
void runClients(int count, quint16 port, int rules, long long expectedPerRule, std::atomic<int> &loggedIn,
    std::vector<ClientResult> &results, std::mutex &resultsLock, std::atomic<bool> &stop)
{
    // pending keeps the bytes after the last complete line until more arrive; next[r] is the
    // sequence number expected next from rule r.
    struct Client {
        int fd = -1;
        std::string pending;
        ClientResult result;
        std::vector<long long> next;
    };
    std::vector<Client> clients(static_cast<std::size_t>(count));
    // Built once and sent by every client of this thread: a login as "anonymous" with an empty
    // password.
    const QByteArray reply = qmsgToWire(buildQmsg(1, 2, 0, qmsgLoginData(QStringLiteral("anonymous"), {}), false));
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (int i = 0; i < count; ++i) {
        Client &c = clients[std::size_t(i)];
        c.next.assign(std::size_t(rules), 0);
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(c.fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            std::fprintf(stderr, "connect failed\n");
        readLine(c.fd); // login request
        ::send(c.fd, reply.constData(), std::size_t(reply.size()), 0);
        // rfind with position 0 tests for the prefix, so a reply is accepted only when it starts
        // with "QMSG00022".
        if (readLine(c.fd).rfind("QMSG00022", 0) != 0)
            std::fprintf(stderr, "a client could not log in\n");
        epoll_event event {};
        event.events = EPOLLIN;
        // The client's index travels in the event, so a ready event finds its client without a
        // search.
        event.data.u32 = std::uint32_t(i);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, c.fd, &event);
        ++loggedIn;
    }
    // A client counts as complete once, when its line count reaches exactly expected.
    const long long expected = expectedPerRule * rules;
    int complete = 0;
    std::vector<char> buffer(1 << 16);
    epoll_event events[64];
    // The 100 ms timeout lets the loop see stop even when no data arrives.
    while (complete < count && !stop) {
        const int ready = ::epoll_wait(epoll, events, 64, 100);
        for (int e = 0; e < ready; ++e) {
            Client &c = clients[events[e].data.u32];
            const ssize_t got = ::recv(c.fd, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                continue;
            const long long now = nowUs();
            c.pending.append(buffer.data(), std::size_t(got));
            std::size_t begin = 0;
            // Lines are cut in place; begin moves past each newline, and the erase below keeps
            // only an unfinished tail for the next recv.
            for (std::size_t lf = c.pending.find('\n'); lf != std::string::npos; lf = c.pending.find('\n', begin)) {
                // "QMSG0004 0 rrr llll" + "1;" len ";" seq " " stamp " moved ..."
                const std::string_view line(c.pending.data() + begin, lf - begin);
                begin = lf + 1;
                if (line.size() < 20 || line.compare(0, 9, "QMSG00040") != 0)
                    continue;
                // Three hex digits after the prefix give the 1-based rule number; "00A" gives 10,
                // so index 9.
                const int rule = int(std::strtol(std::string(line.substr(9, 3)).c_str(), nullptr, 16)) - 1;
                // Searching from offset 18 finds the ';' that ends the length field, so text
                // points at the sequence number.
                const std::size_t text = line.find(';', 18) + 1;
                char *end = nullptr;
                // end is left just past the sequence, so the second strtoll reads the stamp after
                // it.
                const long long seq = std::strtoll(line.data() + text, &end, 10);
                const long long stamp = std::strtoll(end, nullptr, 10);
                ClientResult &r = c.result;
                // A rule out of range, a gap or a repeat marks the client out of order; next is
                // then not advanced.
                if (rule < 0 || rule >= rules || seq != c.next[std::size_t(rule)])
                    r.inOrder = false;
                else
                    ++c.next[std::size_t(rule)];
                if (++r.lines == expected)
                    ++complete;
                // Only sequences divisible by 16 are sampled (0, 16, 32, ...); now is taken once
                // per recv, so all lines of one read share it.
                if ((seq & 15) == 0)
                    r.latencies.push_back(now - stamp);
            }
            c.pending.erase(0, begin);
        }
    }
    ::close(epoll);
    // results is shared by every client thread; each socket is closed only after this thread's
    // loop ends.
    std::lock_guard lock(resultsLock);
    for (Client &c : clients) {
        ::close(c.fd);
        results.push_back(std::move(c.result));
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
    const int rules = argc > 2 ? std::atoi(argv[2]) : 10;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 4;

    // Rules are added with ids 1 to rules; Log below addresses them by 0-based index.
    auto fake = std::make_shared<test::FakeRemoteRules>();
    for (int r = 0; r < rules; ++r)
        fake->add(r + 1, QStringLiteral("Rule %1").arg(r + 1));
    RemoteControlOptions options;
    options.settings = test::loopbackSettings();
    options.settings.MaxCon = 0;
    RemoteControlServer server(options, fake);
    if (!server.init() || !server.Start()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }

    // 10 lines per rule every 5 ms: 2000 lines/s per rule, 100 per 50 ms pass.
    const long long perRule = 2000LL * seconds;
    std::atomic<int> loggedIn { 0 };
    std::atomic<bool> stop { false };
    std::mutex resultsLock;
    std::vector<ClientResult> results;
    std::vector<std::thread> clientThreads;
    for (int t = 0; t < threads; ++t) {
        // Spreads the remainder over the first threads: 10 clients on 4 threads gives 3, 3, 2, 2.
        const int share = clients / threads + (t < clients % threads ? 1 : 0);
        clientThreads.emplace_back([&, share] {
            runClients(share, server.serverPort(), rules, perRule, loggedIn, results, resultsLock, stop);
        });
    }
    // Timing starts only once both the clients and the server count every login, so the logins
    // stay out of the figures.
    while (loggedIn < clients || server.LoggedIn() < clients)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const double cpuBefore = threadCpuSeconds("remote-control");
    const auto start = Clock::now();
    long long queued = 0;
    // Each step queues 10 lines per rule, then sleeps until an absolute deadline of 5 ms per step,
    // so a late wake-up does not shift later steps; 5 seconds gives 10000 lines per rule in 1000
    // steps.
    for (long long step = 0; queued < perRule; ++step) {
        for (int k = 0; k < 10; ++k, ++queued)
            for (int r = 0; r < rules; ++r)
                fake->Log(r, QStringLiteral("%1 %2 moved /data/in/file-%1.bin").arg(queued).arg(nowUs()));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(5 * (step + 1)));
    }
    // Every client has every line, or 30 s more have passed.
    std::thread watchdog([&] {
        // 3000 sleeps of 10 ms make the 30 s limit; the loop ends early once stop is set.
        for (int i = 0; i < 3000 && !stop; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
    });
    for (std::thread &t : clientThreads)
        t.join();
    // Setting stop after the joins lets the watchdog finish at once instead of waiting out its
    // time.
    stop = true;
    watchdog.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = threadCpuSeconds("remote-control") - cpuBefore;

    long long minLines = -1;
    bool allInOrder = true;
    std::vector<long long> latencies;
    for (const ClientResult &r : results) {
        // -1 marks that no client has been seen yet; after the loop it is the fewest lines any
        // client got.
        minLines = minLines < 0 ? r.lines : std::min(minLines, r.lines);
        allInOrder = allInOrder && r.inOrder;
        latencies.insert(latencies.end(), r.latencies.begin(), r.latencies.end());
    }
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
        // The index is p times (n - 1), truncated: with 1001 samples p99 picks index 990. The
        // value is converted from microseconds to milliseconds.
        return latencies.empty() ? -1.0 : double(latencies[std::size_t(p * double(latencies.size() - 1))]) / 1000.0;
    };
    std::printf("clients %d, rules %d, lines per rule %lld, run %.2f s\n", clients, rules, perRule, elapsed);
    std::printf("every client got every line: %s (fewest %lld of %lld), in order per rule: %s\n",
        minLines == perRule * rules ? "yes" : "no", minLines, perRule * rules, allInOrder ? "yes" : "no");
    std::printf("lines/s per client: %.0f\n", double(minLines) / elapsed);
    std::printf("server thread CPU: %.2f s over %.2f s = %.2f cores\n", cpu, elapsed, cpu / elapsed);
    std::printf(
        "latency queue -> client: p50 %.1f ms, p99 %.1f ms (%zu samples)\n", pct(0.5), pct(0.99), latencies.size());
    // Exit 0 only when the fewest lines equal every line queued and every client saw them in
    // order.
    return minLines == perRule * rules && allInOrder ? 0 : 1;
}
