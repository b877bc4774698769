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

#include "common/debug_trace.h"
#include "common/global_settings.h"
#include "common/log_files.h"
#include "engine/delivery.h"
#include "engine/rule.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <memory>

#include <dirent.h>

using namespace travesko;
using namespace std::chrono_literals;

namespace {

constexpr int kMaxScans = 50;

int usage()
{
    std::fprintf(
        stderr, "usage: bench_rule_fetch <location> <target dir> <settings dir> <files> [Section.Key=Value ...]\n");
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

    RuleSections rule;
    rule.sections[QStringLiteral("Common")] = {
        { QStringLiteral("RegExFileId"), QStringLiteral("1") },
        { QStringLiteral("DisplayName"), QStringLiteral("Bench") },
        { QStringLiteral("LogLevel"), QStringLiteral("1") },
        { QStringLiteral("Logging"), QStringLiteral("1") },
    };
    rule.sections[QStringLiteral("Input")] = {
        { QStringLiteral("ReadDir"), location },
        { QStringLiteral("VidaDi2Function"), QString::number(engine::kFunctionMove) },
        { QStringLiteral("UseMoveFile"), QStringLiteral("1") },
    };
    rule.sections[QStringLiteral("Output")] = {
        { QStringLiteral("EnaVidaDi"), QStringLiteral("1") },
        { QStringLiteral("WriteDirListCnt"), QStringLiteral("0") },
        { QStringLiteral("WriteDirList"), target + u';' },
    };
    rule.sections[QStringLiteral("Ftp")] = {};
    for (const QString &arg : args.mid(4)) {
        const qsizetype dot = arg.indexOf(u'.');
        const qsizetype equals = arg.indexOf(u'=');
        if (dot <= 0 || equals < dot + 2 || !rule.sections.contains(arg.left(dot)))
            return usage();
        rule.sections[arg.left(dot)][arg.mid(dot + 1, equals - dot - 1)] = arg.mid(equals + 1);
    }

    const QString iniName = settingsDir + QStringLiteral("Travesko.ini");
    QFile iniFile(iniName);
    const QByteArray iniText = rule.text();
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
    bool save = false;
    auto loaded = std::make_unique<engine::Rule>(environment);
    const Status status = loaded->ReadDMVidaDi(ini, save, psc, 1, logFiles, ids);
    if (!status.ok()) {
        std::fprintf(stderr, "cannot load the rule: %s\n", qPrintable(status.error().message));
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    int scans = 0;
    do {
        if (!loaded->runtime().startSource() || !loaded->runtime().waitIdle(600s)) {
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
