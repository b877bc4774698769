#pragma once
// Shared by the rule thread, trigger and logging tests: a host with its own
// settings folder that loads one rule from given keys, fake parts that record
// what the jobs call, and a wait that keeps the Qt event loop turning.

#include "common/logs/log_files.h"
#include "common/system/global_settings.h"
#include "engine/remote/rule_remotes.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_services.h"
#include "engine/scan/rule_runtime.h"
#include "engine/stores/locked_files.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"
#include "platform/os/change_notify.h"

#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <cstdlib>
#include <time.h>

namespace travesko::test {

using namespace std::chrono_literals;

// Turns the event loop until `done` holds or `timeout` passed; the answer is
// `done()` at the end.
inline bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = 5000ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Turns the event loop for `time`.
inline void pumpFor(std::chrono::milliseconds time)
{
    WaitFor([] { return false; }, time);
}

inline QStringList Texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}

struct RuleKey {
    const char *section; // "Common", "Input", "Output", ...
    const char *key;
    QString value;
};

// What the jobs call, recorded; every hook can be replaced per test.
struct FakeParts : engine::RuleServices {
    std::function<int(engine::Rule &, engine::SourceScript)> script;
    std::function<void(engine::Rule &)> pop3, sftp, ftp, cycle;

    std::atomic_int sourceJobs { 0 }; // "On Scan" entries: one per source job that got there
    // Source jobs between "On Scan" and "After Scan"; the tests that watch
    // them stop no job.
    std::atomic_int activeSourceJobs { 0 };
    std::atomic_int maxActiveSourceJobs { 0 };
    std::atomic_int cycles { 0 };

    QStringList calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    int runSourceScript(engine::Rule &rule, engine::SourceScript which) override
    {
        const bool onScan = which == engine::SourceScript::OnScan;
        record(onScan ? "On Scan" : "After Scan");
        if (onScan) {
            ++sourceJobs;
            const int active = ++activeSourceJobs;
            int seen = maxActiveSourceJobs.load();
            while (active > seen && !maxActiveSourceJobs.compare_exchange_weak(seen, active)) { }
        }
        const int answer = script ? script(rule, which) : 1;
        if (!onScan)
            --activeSourceJobs;
        return answer;
    }
    // The rule's destination job runs `cycle` instead of the scan cycle.
    void attach(engine::Rule &rule)
    {
        rule.runtime().setScanJob([this, &rule] {
            ++cycles;
            step("Win32", cycle, rule);
        });
    }

    // The three getters of the standard kinds, with their step lines, as
    // sources of every rule that record their rounds.
    std::shared_ptr<const engine::RemoteKinds> remoteKinds()
    {
        struct Getter : engine::RemoteSource {
            FakeParts *parts;
            const char *name;
            std::function<void(engine::Rule &)> FakeParts::*hook;
            Getter(FakeParts *p, const char *n, std::function<void(engine::Rule &)> FakeParts::*h)
                : parts(p)
                , name(n)
                , hook(h)
            {
            }
            void fetch(engine::Rule &rule, engine::RemoteFetch &) override { parts->step(name, parts->*hook, rule); }
        };
        const std::pair<const char *, std::function<void(engine::Rule &)> FakeParts::*> getters[]
            = { { "Pop3", &FakeParts::pop3 }, { "SFtp", &FakeParts::sftp }, { "Ftp", &FakeParts::ftp } };
        auto kinds = std::make_shared<engine::RemoteKinds>(engine::standardRemoteKinds());
        for (std::size_t i = 0; i < kinds->sources.size() && i < std::size(getters); ++i) {
            engine::RemoteSourceKind &kind = kinds->sources[i];
            kind.source.reset(); // every source
            kind.make = [this, getter = getters[i]](
                            engine::Rule &) { return std::make_unique<Getter>(this, getter.first, getter.second); };
        }
        return kinds;
    }

private:
    void record(const char *text)
    {
        std::lock_guard lock(m_mutex);
        m_calls << QString::fromLatin1(text);
    }
    void step(const char *name, const std::function<void(engine::Rule &)> &hook, engine::Rule &rule)
    {
        record(name);
        if (hook)
            hook(rule);
    }

    mutable std::mutex m_mutex;
    QStringList m_calls;
};

// Without TZ the C library re-reads the zone and replaces its zone text at
// every mktime() and tzset(), under a lock of its own the thread sanitizer
// cannot see, so every two threads stamping times get reported. Naming the
// system's zone explicitly (":/etc/localtime" is what no TZ means) lets it
// keep the text. Set once, before any worker runs.
inline void pinTimeZone()
{
    static const bool pinned = [] {
        if (!std::getenv("TZ"))
            ::setenv("TZ", ":/etc/localtime", 1);
        ::tzset();
        return true;
    }();
    (void)pinned;
}

// A settings folder, the live global settings, a settable clock and,
// on demand, the process's change notifier.
struct RuleHost {
    QTemporaryDir settingsDir;
    QTemporaryDir systemTemp;
    ini::IniFile ini { settingsDir.filePath(QStringLiteral("Travesko.ini")) };
    ini::ScriptStore psc { settingsDir.filePath(QStringLiteral("Travesko.psc")) };
    LogNameClaims logFiles;
    GlobalSettings globals;
    LockedFiles lockedFiles;
    std::unique_ptr<os::ChangeNotifier> notifier;

    RuleHost()
    {
        pinTimeZone();
        globals.update([this](GlobalValues &v) {
            v.SettingsDir = dir();
            v.BaseName = QStringLiteral("Travesko");
            v.DataFileStems = makeDataFileStems(v.BaseName);
        });
    }

    QString dir() const { return settingsDir.path() + u'/'; }

    // Now as the rules see it; the real time until set.
    void setNow(const QDateTime &now)
    {
        std::lock_guard lock(m_clockMutex);
        m_now = now;
    }

    engine::RuleEnvironment environment()
    {
        engine::RuleEnvironment env;
        env.globals = globals.values();
        env.systemTempDir = systemTemp.path();
        env.globalSettings = &globals;
        env.changeNotifier = notifier.get();
        env.lockedFiles = &lockedFiles;
        env.clock = [this] {
            std::lock_guard lock(m_clockMutex);
            return m_now.isValid() ? m_now : QDateTime::currentDateTime();
        };
        return env;
    }

    // Writes `keys` into the sections of rule 1 and loads it.
    std::unique_ptr<engine::Rule> load(
        const std::vector<RuleKey> &keys, const std::shared_ptr<engine::RuleServices> &parts = {})
    {
        std::map<QString, QString> sections;
        for (const RuleKey &k : keys)
            sections[QString::fromLatin1(k.section)]
                += QString::fromLatin1(k.key) + u'=' + k.value + QStringLiteral("\r\n");
        QString text;
        for (const auto &[section, lines] : sections)
            text += QStringLiteral("[FrameVidaDi1") + section + QStringLiteral("]\r\n") + lines;
        writeFile(ini.fileName(), text.toUtf8());
        engine::RuleIdAllocator ids = engine::RuleIdAllocator::Scan(ini, 0);
        bool save = false;
        engine::RuleEnvironment env = environment();
        if (const auto fake = std::dynamic_pointer_cast<FakeParts>(parts))
            env.remoteKinds = fake->remoteKinds();
        auto rule = std::make_unique<engine::Rule>(std::move(env), parts);
        if (const auto fake = std::dynamic_pointer_cast<FakeParts>(parts))
            fake->attach(*rule);
        const Status loaded = rule->loadFromSettings(ini, save, psc, 1, logFiles, ids);
        EXPECT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
        return rule;
    }

private:
    std::mutex m_clockMutex;
    QDateTime m_now;
};

} // namespace travesko::test
