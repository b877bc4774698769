// Benchmark helper: one rule whose source is a server ("[FTP]" or
// "[SFTP]" location), loaded from a settings file as the programs load it,
// runs its source job (the getter, then the scan-and-move cycle) until its
// target folder holds the expected number of files; run_fetch_bench.sh drives it.
//
//   bench_rule_fetch <location> <target dir> <settings dir> <files> [Section.Key=Value ...]
//
// The rule moves every file of the location into <target dir> through its
// download folder, with the settings file, the data files and the rule log
// in <settings dir>. Its settings are the defaults of a new rule plus
// Common.LogLevel=1, Common.Logging=1, Input.VidaDi2Function=0 (move), each of
// which a "Section.Key=Value" argument (Section: Common, Input, Output, Ftp)
// replaces or adds to. Prints "<files in the target> <seconds> <scans>"; the
// time runs from the first scan until the rule is freed (its connection
// closed, its log written); loading is not timed.

#include "bench/bench_rule_setup.h"
#include "common/logs/debug_trace.h"
#include "engine/scan/rule_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace travesko;
using namespace std::chrono_literals;
using bench::filesIn;

namespace {

constexpr int kMaxScans = 50;

int usage()
{
    std::fprintf(
        stderr, "usage: bench_rule_fetch <location> <target dir> <settings dir> <files> [Section.Key=Value ...]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Common.Debug=1 traces every step; the trace goes to stderr.
    setDebugSink(makeStderrDebugSink());
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 4)
        return usage();
    const QString &location = args[0];
    const QString target = QDir(args[1]).absolutePath();
    const QString settingsDir = QDir(args[2]).absolutePath() + u'/';
    const qsizetype expected = args[3].toLongLong();
    if (!QDir().mkpath(target) || !QDir().mkpath(settingsDir) || expected <= 0)
        return usage();

    bench::RuleSections rule = bench::RuleSections::move(location, target);
    if (!rule.apply(args.mid(4)))
        return usage();
    std::unique_ptr<bench::LoadedRule> loaded = bench::loadRule(rule, settingsDir);
    if (!loaded)
        return 1;

    const auto start = std::chrono::steady_clock::now();
    int scans = 0;
    do {
        if (!loaded->rule->runtime().startSource() || !loaded->rule->runtime().waitIdle(600s)) {
            std::fprintf(stderr, "the source job did not run or did not end\n");
            return 1;
        }
        ++scans;
    } while (scans < kMaxScans && filesIn(target) < expected);
    loaded.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const qsizetype got = filesIn(target);
    std::printf("%lld %.3f %d\n", static_cast<long long>(got), seconds, scans);
    if (got < expected) {
        std::fprintf(stderr, "%lld of %lld files in %s after %d scans\n", static_cast<long long>(got),
            static_cast<long long>(expected), qPrintable(target), scans);
        return 1;
    }
    return 0;
}
