// Benchmark helper: one moving rule, loaded from a settings file as the
// programs load it, runs its scan-and-move cycle on this thread until its
// source folder holds no file; run_transfer_bench.sh drives it. A copying
// rule (Input.VidaDi2Function=1) runs one scan, which copies every file
// (run_copy_memory_bench.sh).
//
//   bench_rule_move <source dir> <target> <settings dir> [Section.Key=Value ...]
//   BENCH_LATENCY=<n> bench_rule_move ...  (the latency of single files)
//
// The rule moves every file of <source dir> into <target>, a folder or a
// destination entry ("[FTP]...", "[SFTP]...": run_deliver_bench.sh), with
// the settings file, the data files and the rule log in <settings dir>. Its
// settings are the defaults of a new rule plus these, each of which a
// "Section.Key=Value" argument (Section: Common, Input, Output or Ftp)
// replaces or adds to:
//   Common.LogLevel=1  Common.Logging=1  Input.UseMoveFile=1  (a move by rename
//   where source and target share a file system) and Input.VidaDi2Function=0.
// Prints "<files moved or copied> <seconds> <scans>". The time runs from the first scan
// until the rule is freed, which waits for its log writer to have written
// every line; loading the rule is not timed, as a running program loads once.
//
// With BENCH_LATENCY=<n> in the environment the rule instead delivers <n>
// single files one after the other, as a change notification would start it
// for each: a 4 KiB file is written into the empty source, a scan runs at
// once, and the time from the file's close to the end of the scan (the file
// durable under its new name, its input gone) is taken. Prints
// "latency <n> <p50 ms> <p90 ms> <p99 ms> <max ms>".
//
// With BENCH_IDLE=<n> a copying rule first copies every file (one scan),
// then scans <n> times more with nothing new to do, as an idle rule does at
// every cycle; the processor time of these scans (user and system, this
// process) is taken. Prints "idle <files> <scans> <ms per scan> <percent of
// a core at a 1 s cycle>" (run_idle_memory_bench.sh).

#include "bench/bench_rule_setup.h"
#include "engine/delivery/delivery.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/scan_cycle.h"
#include "engine/stores/locked_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <sys/resource.h>

using namespace travesko;
using bench::filesIn;

namespace {

constexpr int kMaxScans = 1000;

int usage()
{
    std::fprintf(stderr, "usage: bench_rule_move <source dir> <target> <settings dir> [Section.Key=Value ...]\n");
    return 2;
}

// Writes one file of 4 KiB into `dir` and closes it.
bool writeOne(const QString &dir, int number)
{
    QFile file(dir + QStringLiteral("/single%1.dat").arg(number, 6, 10, QLatin1Char('0')));
    const QByteArray data(4096, char('a' + number % 26));
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

int singleFileLatency(engine::ScanCycle &cycle, const QString &source, int singles)
{
    std::vector<double> millis;
    millis.reserve(std::size_t(singles));
    for (int i = 0; i < singles; ++i) {
        if (!writeOne(source, i))
            return 1;
        const auto start = std::chrono::steady_clock::now();
        cycle.scan([] { return false; });
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (filesIn(source) != 0) {
            std::fprintf(stderr, "single file %d not delivered\n", i);
            return 1;
        }
    }
    std::sort(millis.begin(), millis.end());
    const auto at = [&millis](double share) { return millis[std::size_t(share * double(millis.size() - 1))]; };
    std::printf("latency %d %.2f %.2f %.2f %.2f\n", singles, at(0.5), at(0.9), at(0.99), millis.back());
    return 0;
}

double processorMs()
{
    struct rusage usage = {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) { return double(t.tv_sec) * 1000.0 + double(t.tv_usec) / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int idleCost(engine::ScanCycle &cycle, const QString &target, qsizetype files, int scans)
{
    cycle.scan([] { return false; });
    if (filesIn(target) != files) {
        std::fprintf(stderr, "the first scan copied %lld of %lld files\n", static_cast<long long>(filesIn(target)),
            static_cast<long long>(files));
        return 1;
    }
    // The first idle scans fill what the rule keeps between scans.
    cycle.scan([] { return false; });
    const double before = processorMs();
    for (int i = 0; i < scans; ++i)
        cycle.scan([] { return false; });
    const double perScan = (processorMs() - before) / scans;
    if (filesIn(target) != files) {
        std::fprintf(stderr, "an idle scan copied again\n");
        return 1;
    }
    std::printf("idle %lld %d %.2f %.2f\n", static_cast<long long>(files), scans, perScan, perScan / 10.0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3)
        return usage();
    const QString source = QDir(args[0]).absolutePath();
    // A folder target is made here; a destination entry stays as it is.
    const bool remote = args[1].startsWith(u'[');
    const QString target = remote ? args[1] : QDir(args[1]).absolutePath();
    const QString settingsDir = QDir(args[2]).absolutePath() + u'/';
    if ((!remote && !QDir().mkpath(target)) || !QDir().mkpath(settingsDir))
        return 1;

    bench::RuleSections rule = bench::RuleSections::move(source, target);
    if (!rule.apply(args.mid(3)))
        return usage();
    std::unique_ptr<bench::LoadedRule> loaded = bench::loadRule(rule, settingsDir);
    if (!loaded)
        return 1;
    LockedFiles lockedFiles;
    auto cycle = std::make_unique<engine::ScanCycle>(loaded->rule->runtime().scanParts(), lockedFiles);

    if (const int singles = qEnvironmentVariableIntValue("BENCH_LATENCY"); singles > 0)
        return singleFileLatency(*cycle, source, singles);
    if (const int idle = qEnvironmentVariableIntValue("BENCH_IDLE"); idle > 0)
        return idleCost(*cycle, target, filesIn(source), idle);

    const bool copies = rule.sections[QStringLiteral("Input")][QStringLiteral("VidaDi2Function")]
        == QString::number(static_cast<int>(engine::RuleFunction::Copy));
    const qsizetype before = filesIn(source);
    const auto start = std::chrono::steady_clock::now();
    int scans = 0;
    // Until the source is empty: a rule moves what it finds in one scan
    // unless a setting (MaxFilesAtOnce, Stabilize) spreads it over several.
    // A copy leaves the source as it is: one scan.
    do {
        cycle->scan([] { return false; });
        ++scans;
    } while (!copies && scans < kMaxScans && filesIn(source) > 0);
    cycle.reset();
    loaded.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const qsizetype left = copies ? (remote ? 0 : before - filesIn(target)) : filesIn(source);
    std::printf("%lld %.3f %d\n", static_cast<long long>(before - left), seconds, scans);
    if (left > 0) {
        std::fprintf(stderr, "%lld files %s after %d scans\n", static_cast<long long>(left),
            qPrintable(copies ? QStringLiteral("not copied to ") + target : QStringLiteral("left in ") + source),
            scans);
        return 1;
    }
    return 0;
}
