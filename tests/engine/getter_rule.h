#pragma once
// A rule of the getter tests' own, loaded from a settings file, with its log
// lines and events recorded; one source run at a time.

#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule_environment.h"
#include "engine/scan/rule_runtime.h"
#include "tests/engine/scan_cycle_fixture.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace travesko::test {

// A rule of the test's own, its log lines and events recorded.
struct GetterRule {
    CycleHost host;
    Recorder recorder;
    std::unique_ptr<engine::Rule> rule;

    // The rule's download folder (FtpGetDir), without its trailing "/".
    QString downloads() const
    {
        QString dir = rule->settings().current()->FtpGetDir;
        while (dir.endsWith(u'/'))
            dir.chop(1);
        return dir;
    }
    void change(const std::function<void(engine::RuleSettings &)> &edit) { rule->settings().update(edit); }

    void load(const RuleIni &ini)
    {
        const QString iniName = host.dir("settings") + QStringLiteral("Travesko.ini");
        writeFile(iniName, ini.text(1));
        ini::IniFile file(iniName);
        ini::ScriptStore psc(host.dir("settings") + QStringLiteral("Travesko.psc"));
        GlobalValues values;
        values.SettingsDir = host.dir("settings");
        values.BaseName = QStringLiteral("Travesko");
        values.DataFileStems = makeDataFileStems(values.BaseName);
        engine::RuleEnvironment environment { std::make_shared<const GlobalValues>(values), host.dir("tmp") };
        auto services = std::shared_ptr<engine::RuleServices>(&recorder, [](engine::RuleServices *) {});
        environment.cycle.services = services;
        environment.cycle.log = recorder.log();
        engine::RuleIdAllocator ids = engine::RuleIdAllocator::Scan(file, 0);
        bool save = false;
        rule = std::make_unique<engine::Rule>(environment, services);
        const Status loaded = rule->loadFromSettings(file, save, psc, 1, logFiles, ids);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
    }

    // One source run (getters, then the destination run) to its end.
    void scan(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        ASSERT_TRUE(rule->runtime().startSource());
        ASSERT_TRUE(rule->runtime().waitIdle(limit));
    }

    // Every file below the download folder, relative to it.
    QStringList downloaded() const
    {
        QStringList files;
        QDirIterator it(downloads(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next().mid(downloads().size() + 1));
        files.sort();
        return files;
    }

    LogNameClaims logFiles;
};

inline RuleIni getterIni(const QString &readDir, const QString &out, engine::RuleFunction function)
{
    return CycleHost::baseIni(5, readDir, { out }, function);
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace travesko::test
