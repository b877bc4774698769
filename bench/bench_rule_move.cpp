// Benchmark helper: one moving rule, loaded from a settings file as the
// programs load it, runs its scan-and-move cycle on this thread until its
// source folder holds no file; run_transfer_bench.sh drives it. A copying
// rule (Input.VidaDi2Function=1) runs one scan, which copies every file
// (run_copy_memory_bench.sh).
//
//   bench_rule_move <source dir> <target dir> <settings dir> [Section.Key=Value ...]
//   BENCH_LATENCY=<n> bench_rule_move ...  (the latency of single files)
//
// The rule moves every file of <source dir> into <target dir>, with the
// settings file, the data files and the rule log in <settings dir>. Its
// settings are the defaults of a new rule plus these, each of which a
// "Section.Key=Value" argument (Section: Common, Input or Output) replaces or
// adds to:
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

#include "common/global_settings.h"
#include "common/log_files.h"
#include "engine/delivery.h"
#include "engine/locked_files.h"
#include "engine/rule.h"
#include "engine/scan_cycle.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <dirent.h>

using namespace travesko;

namespace {

constexpr int kMaxScans = 1000;

int usage()
{
    std::fprintf(stderr, "usage: bench_rule_move <source dir> <target dir> <settings dir> [Section.Key=Value ...]\n");
    return 2;
}

// The regular files in a folder, by what the folder itself says of each
// name (no look at every file: the count is the benchmark's, not the rule's).
qsizetype filesIn(const QString &dir)
{
    DIR *open = ::opendir(QFile::encodeName(dir).constData());
    if (!open)
        return 0;
    qsizetype count = 0;
    while (const dirent *entry = ::readdir(open))
        if (entry->d_type == DT_REG || (entry->d_type == DT_UNKNOWN && entry->d_name[0] != '.'))
            ++count;
    ::closedir(open);
    return count;
}

// The keys of the rule's three sections, in the order they are written.
struct RuleSections {
    QMap<QString, QMap<QString, QString>> sections;

    QByteArray text() const
    {
        QByteArray out;
        for (auto section = sections.begin(); section != sections.end(); ++section) {
            out += "[FrameVidaDi1" + section.key().toUtf8() + "]\r\n";
            for (auto key = section->begin(); key != section->end(); ++key)
                out += key.key().toUtf8() + '=' + key.value().toUtf8() + "\r\n";
        }
        return out;
    }
};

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
        cycle.CyclusWin32([] { return false; });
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3)
        return usage();
    const QString source = QDir(args[0]).absolutePath();
    const QString target = QDir(args[1]).absolutePath();
    const QString settingsDir = QDir(args[2]).absolutePath() + u'/';
    if (!QDir().mkpath(target) || !QDir().mkpath(settingsDir))
        return 1;

    RuleSections rule;
    rule.sections[QStringLiteral("Common")] = {
        { QStringLiteral("RegExFileId"), QStringLiteral("1") },
        { QStringLiteral("DisplayName"), QStringLiteral("Bench") },
        { QStringLiteral("LogLevel"), QStringLiteral("1") },
        { QStringLiteral("Logging"), QStringLiteral("1") },
    };
    rule.sections[QStringLiteral("Input")] = {
        { QStringLiteral("ReadDir"), source },
        { QStringLiteral("VidaDi2Function"), QString::number(engine::kFunctionMove) },
        { QStringLiteral("UseMoveFile"), QStringLiteral("1") },
    };
    rule.sections[QStringLiteral("Output")] = {
        { QStringLiteral("EnaVidaDi"), QStringLiteral("1") },
        { QStringLiteral("WriteDirListCnt"), QStringLiteral("0") },
        { QStringLiteral("WriteDirList"), target + u';' },
    };
    for (const QString &arg : args.mid(3)) {
        const qsizetype dot = arg.indexOf(u'.');
        const qsizetype equals = arg.indexOf(u'=');
        if (dot <= 0 || equals < dot + 2 || !rule.sections.contains(arg.left(dot)))
            return usage();
        rule.sections[arg.left(dot)][arg.mid(dot + 1, equals - dot - 1)] = arg.mid(equals + 1);
    }

    const QString iniName = settingsDir + QStringLiteral("Travesko.ini");
    QFile iniFile(iniName);
    const QByteArray iniText = rule.sections.isEmpty() ? QByteArray() : rule.text();
    if (!iniFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || iniFile.write(iniText) != iniText.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(iniName));
        return 1;
    }
    iniFile.close();

    ini::IniFile ini(iniName);
    ini::ScriptStore psc(settingsDir + QStringLiteral("Travesko.psc"));
    GlobalValues values;
    values.SettingsDir = settingsDir;
    values.BaseName = QStringLiteral("Travesko");
    values.DataFileStems = MakeDataFileStems(values.BaseName);
    const engine::RuleEnvironment environment { std::make_shared<const GlobalValues>(values), settingsDir };
    engine::RuleIdAllocator ids = engine::RuleIdAllocator::Scan(ini, 0);
    LogNameClaims logFiles;
    TDMGlobal lockedFiles;
    bool save = false;
    auto loaded = std::make_unique<engine::Rule>(environment);
    const Status status = loaded->ReadDMVidaDi(ini, save, psc, 1, logFiles, ids);
    if (!status.ok()) {
        std::fprintf(stderr, "cannot load the rule: %s\n", qPrintable(status.error().message));
        return 1;
    }
    auto cycle = std::make_unique<engine::ScanCycle>(*loaded, lockedFiles);

    if (const int singles = qEnvironmentVariableIntValue("BENCH_LATENCY"); singles > 0)
        return singleFileLatency(*cycle, source, singles);

    const bool copies = rule.sections[QStringLiteral("Input")][QStringLiteral("VidaDi2Function")]
        == QString::number(engine::kFunctionCopy);
    const qsizetype before = filesIn(source);
    const auto start = std::chrono::steady_clock::now();
    int scans = 0;
    // Until the source is empty: a rule moves what it finds in one scan
    // unless a setting (MaxFilesAtOnce, Stabilize) spreads it over several.
    // A copy leaves the source as it is: one scan.
    do {
        cycle->CyclusWin32([] { return false; });
        ++scans;
    } while (!copies && scans < kMaxScans && filesIn(source) > 0);
    cycle.reset();
    loaded.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const qsizetype left = copies ? before - filesIn(target) : filesIn(source);
    std::printf("%lld %.3f %d\n", static_cast<long long>(before - left), seconds, scans);
    if (left > 0) {
        std::fprintf(stderr, "%lld files %s after %d scans\n", static_cast<long long>(left),
            qPrintable(copies ? QStringLiteral("not copied to ") + target : QStringLiteral("left in ") + source),
            scans);
        return 1;
    }
    return 0;
}
