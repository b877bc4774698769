#pragma once
// A rule loaded from a small settings file in a temporary folder, with its
// input and output folders, a recording log and recording hooks, and the
// scan cycle run on the test's thread.

#include "engine/remote/rule_remotes.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/scan_cycle.h"
#include "tests/support/print_qstring.h"

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

namespace travesko::test {

using engine::CycleEnvironment;
using engine::CycleEvent;
using engine::Rule;
using engine::ScanCycle;

// Log lines and events as the cycle reports them.
class Recorder : public engine::RuleServices {
public:
    struct Line {
        int level;
        QString text;
    };

    engine::CycleLog log()
    {
        return [this](LineLevel level, const QString &text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back({ static_cast<int>(level), text });
        };
    }
    void fireEvent(Rule &rule, const CycleEvent &event, const engine::CycleLog &log) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        }
        if (onEvent)
            onEvent(event);
        RuleServices::fireEvent(rule, event, log);
    }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<CycleEvent> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Lines at `level` (any level with -1) that contain `part`.
    int count(const QString &part, int level = -1) const
    {
        int n = 0;
        for (const Line &line : lines())
            if ((level < 0 || line.level == level) && line.text.contains(part))
                ++n;
        return n;
    }
    bool has(const QString &part, int level = -1) const { return count(part, level) > 0; }
    int eventCount(engine::EventKind kind, bool success) const
    {
        int n = 0;
        for (const CycleEvent &event : events())
            if (event.kind == kind && event.success == success)
                ++n;
        return n;
    }
    QString dump() const
    {
        QString text;
        for (const Line &line : lines())
            text += QString::number(line.level) + u' ' + line.text + u'\n';
        return text;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
        m_events.clear();
    }

    std::function<void(const CycleEvent &)> onEvent;

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::vector<CycleEvent> m_events;
};

// Key=value lines of one rule's sections.
struct RuleIni {
    QMap<QString, QString> common;
    QMap<QString, QString> input;
    QMap<QString, QString> output;

    QByteArray text(int position) const
    {
        QByteArray out;
        const auto section = [&](const char *name, const QMap<QString, QString> &keys) {
            out += "[FrameVidaDi" + QByteArray::number(position) + name + "]\r\n";
            for (auto it = keys.begin(); it != keys.end(); ++it)
                out += it.key().toUtf8() + '=' + it.value().toUtf8() + "\r\n";
        };
        section("Common", common);
        section("Input", input);
        section("Output", output);
        return out;
    }
};

class CycleHost {
public:
    CycleHost()
    {
        for (const char *name : { "settings", "tmp", "in", "out1", "out2", "out3" })
            QDir(root.path()).mkpath(QLatin1String(name));
    }

    QString dir(const char *name) const { return root.path() + u'/' + QLatin1String(name) + u'/'; }
    QString in() const { return dir("in"); }
    QString out(int n) const { return dir(n == 1 ? "out1" : n == 2 ? "out2" : "out3"); }

    // A rule reading `in` and writing to `destinations`, with the defaults a
    // test changes through `ini` or UpdateSettings.
    static RuleIni baseIni(
        int ruleId, const QString &readDir, const QStringList &destinations, engine::RuleFunction function)
    {
        RuleIni ini;
        ini.common[QStringLiteral("RegExFileId")] = QString::number(ruleId);
        ini.common[QStringLiteral("DisplayName")] = QStringLiteral("Rule ") + QString::number(ruleId);
        ini.common[QStringLiteral("LogLevel")] = QStringLiteral("10");
        ini.input[QStringLiteral("ReadDir")] = readDir;
        ini.input[QStringLiteral("VidaDi2Function")] = QString::number(codeNumber(function));
        ini.output[QStringLiteral("EnaVidaDi")] = QStringLiteral("1");
        ini.output[QStringLiteral("WriteDirListCnt")] = QStringLiteral("0");
        ini.output[QStringLiteral("WriteDirList")] = destinations.join(u';') + u';';
        return ini;
    }

    // Loads the rules of `inis` at positions 1, 2 ... from one settings file.
    std::vector<std::unique_ptr<Rule>> load(
        const std::vector<RuleIni> &inis, const std::shared_ptr<engine::RuleServices> &parts = {})
    {
        QByteArray text;
        for (std::size_t i = 0; i < inis.size(); ++i)
            text += inis[i].text(int(i) + 1);
        const QString iniName = dir("settings") + QStringLiteral("Travesko.ini");
        writeFile(iniName, text);
        ini::IniFile ini(iniName);
        ini::ScriptStore psc(dir("settings") + QStringLiteral("Travesko.psc"));
        GlobalValues values;
        values.SettingsDir = dir("settings");
        values.BaseName = QStringLiteral("Travesko");
        values.DataFileStems = makeDataFileStems(values.BaseName);
        engine::RuleEnvironment environment { std::make_shared<const GlobalValues>(values), dir("tmp") };
        environment.remoteKinds = remoteKinds;
        engine::RuleIdAllocator ids = engine::RuleIdAllocator::Scan(ini, 0);
        bool save = false;
        std::vector<std::unique_ptr<Rule>> rules;
        for (std::size_t i = 0; i < inis.size(); ++i) {
            rules.push_back(std::make_unique<Rule>(environment, parts));
            const Status loaded = rules.back()->loadFromSettings(ini, save, psc, int(i) + 1, logFiles, ids);
            EXPECT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
        }
        return rules;
    }
    std::unique_ptr<Rule> load(const RuleIni &ini) { return std::move(load(std::vector<RuleIni> { ini }).front()); }

    std::unique_ptr<ScanCycle> cycle(Rule &rule, Recorder &recorder)
    {
        CycleEnvironment env;
        env.services = std::shared_ptr<engine::RuleServices>(&recorder, [](engine::RuleServices *) {});
        if (recordLines)
            env.log = recorder.log();
        env.drives = os::RemovableDriveSources { dir("tmp") + QStringLiteral("nosys"),
            dir("tmp") + QStringLiteral("nomounts") };
        env.afterListing = afterListing;
        env.emptyFolders = emptyFolders;
        env.unchangedFolders = unchangedFolders;
        return std::make_unique<ScanCycle>(rule.runtime().scanParts(), lockedFiles, env);
    }

    // The remote kinds of the rules loaded afterwards; empty: the standard ones.
    std::shared_ptr<const engine::RemoteKinds> remoteKinds;
    // Runs after each folder listing of the cycles made afterwards.
    std::function<void(const QString &folder)> afterListing;
    // When the cycles made afterwards skip reading a folder read empty before.
    EmptyFolderMemo::Options emptyFolders;
    UnchangedFolderMemo::Options unchangedFolders;
    // Whether the cycles made afterwards hand every line to their recorder
    // (the rule then logs as if at its most detailed level).
    bool recordLines = true;
    QTemporaryDir root;
    LockedFiles lockedFiles;
    LogNameClaims logFiles;
};

// One loaded rule with its cycle and recorder.
struct RuleUnderTest {
    CycleHost host;
    Recorder recorder;
    std::unique_ptr<Rule> rule;
    std::unique_ptr<ScanCycle> cycle;

    void load(const RuleIni &ini)
    {
        rule = host.load(ini);
        cycle = host.cycle(*rule, recorder);
    }
    void change(const std::function<void(engine::RuleSettings &)> &edit) { rule->settings().update(edit); }
    void scan(const TerminateCheck &terminated = {}) { cycle->scan(terminated); }
};

// Sorted names of the files in a folder (hidden ones included).
inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Sets a file's modification time to `secondsAgo` before now.
inline void age(const QString &path, qint64 secondsAgo)
{
    const qint64 when = QDateTime::currentSecsSinceEpoch() - secondsAgo;
    struct utimbuf times {
        time_t(when), time_t(when)
    };
    ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

} // namespace travesko::test
