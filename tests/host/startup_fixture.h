#pragma once
// The start-up core's tests in test_startup.cpp, test_startup_settings.cpp and
// test_startup_steps.cpp: rules that start-up loads without an engine, hooks
// that record the host's steps, and a program folder with its settings file
// and the fallback folders in one temporary tree.

#include "common/system/global_settings.h"
#include "engine/rule/rule.h"
#include "host/startup_core.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace travesko::test {

inline const QString kVersion = QStringLiteral("8.11.1.0");

// --- Rules for the core's tests: each reads its name and number from its
// Common section and its switch from its Output section; the load session numbers a rule that has none, the way the
// engine does. A rule section named by `failId` fails to load. What only the
// main loop asks of a rule, start-up never does: it answers nothing.
class FakeRule : public HostRule {
public:
    QString displayName() const override { return Name; }
    QString displayNameExt() const override { return Name + QStringLiteral(";3"); }
    int regExFileId() const override { return Id; }
    bool Enabled() const override { return On; }

    bool vidaDi2Debug() const override { return false; }
    bool DisableScanTime() const override { return false; }
    bool UseMRScanTime() const override { return false; }
    bool RuleWindowOpen() const override { return false; }
    void startSourceThread() override { }
    Status setScanning(RuleScanning) override { return {}; }
    void forceScanAtStart() override { }
    bool sourceThreadRunning() const override { return false; }
    bool sourceThreadTerminated() const override { return false; }
    void terminateSourceThread() override { }
    bool destinationThreadRunning() const override { return false; }
    bool destinationThreadTerminated() const override { return false; }
    void terminateDestinationThread() override { }
    bool SaveRTLog() const override { return false; }
    void saveRunTimeLog(const QString &) override { }
    void logResult(const QString &) override { }

    int FrameId = 0;
    QString Name;
    bool On = false;
    int Id = 0;
};

class FakeSession : public RuleLoadSession {
public:
    FakeSession(ini::IniFile &settings, int lastId, int failId)
        : m_settings(settings)
        , m_lastId(lastId)
        , m_failId(failId)
    {
    }

    Status load(HostRule &rule, int id, bool &saveWanted) override
    {
        auto &fake = static_cast<FakeRule &>(rule);
        const QString section = QStringLiteral("FrameVidaDi%1Common").arg(id);
        fake.FrameId = id;
        if (id == m_failId)
            throw std::runtime_error("broken rule section");
        fake.Name = m_settings.readString(section, QStringLiteral("DisplayName"));
        fake.On
            = m_settings.readBool(QStringLiteral("FrameVidaDi%1Output").arg(id), QStringLiteral("EnaVidaDi"), false);
        fake.Id = m_settings.readInteger(section, QStringLiteral("RegExFileId"), 0);
        if (fake.Id == 0) {
            fake.Id = ++m_lastId;
            (void)m_settings.writeInteger(section, QStringLiteral("RegExFileId"), fake.Id); // the in-memory copy
            saveWanted = true;
        }
        return {};
    }
    int regExLastId() const override { return m_lastId; }

private:
    ini::IniFile &m_settings;
    int m_lastId;
    int m_failId;
};

class FakeRules : public RuleFactory {
public:
    explicit FakeRules(int failId = 0)
        : m_failId(failId)
    {
    }
    std::unique_ptr<HostRule> Create(int) override { return std::make_unique<FakeRule>(); }
    std::unique_ptr<RuleLoadSession> beginLoad(
        ini::IniFile &settings, ini::ScriptStore &, GlobalSettings &, int regExLastId) override
    {
        return std::make_unique<FakeSession>(settings, regExLastId, m_failId);
    }

private:
    int m_failId;
};

// Records the host steps in the order the core calls them.
class RecordingHooks : public HostHooks {
public:
    void beforeStartup(StartupCore &) override { Steps << QStringLiteral("BeforeStartup"); }
    void optionsLoaded(StartupCore &) override { Steps << QStringLiteral("OptionsLoaded"); }
    void globalsLoaded(StartupCore &) override { Steps << QStringLiteral("GlobalsLoaded"); }
    void ruleLoaded(StartupCore &, int position) override { Steps << QStringLiteral("RuleLoaded %1").arg(position); }
    void rulesSorted(StartupCore &) override { Steps << QStringLiteral("RulesSorted"); }
    void rulesBuilt(StartupCore &) override { Steps << QStringLiteral("RulesBuilt"); }
    void startRule(StartupCore &, int position) override { Steps << QStringLiteral("StartRule %1").arg(position); }
    void requestQuit() override { Steps << QStringLiteral("RequestQuit"); }
    bool ServiceIsRunning(const QString &name) override
    {
        Steps << QStringLiteral("ServiceIsRunning ") + name;
        if (ServiceCheckThrows)
            throw std::runtime_error("no service manager");
        return ServiceRuns;
    }
    void setScanning(StartupCore &, bool on) override { Steps << QStringLiteral("SetScanning %1").arg(on); }
    void showWindow(StartupCore &) override { Steps << QStringLiteral("ShowWindow"); }
    void createServers(StartupCore &core) override
    {
        Steps << QStringLiteral("CreateServers");
        // A server's write (a web page's hold request) must reach the file.
        if (WriteFromServer)
            // Checked where the test reads the file back.
            (void)core.Settings().WriteBool(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("HoldVidaDi"), true);
    }
    void report(ReportKind kind, const QString &line) override
    {
        (kind == ReportKind::Error ? Errors : kind == ReportKind::Warning ? Warnings : Infos) << line;
    }
    // Answers yes from the (StopFromAsk + 1)-th question on; never when negative.
    bool stopRequested() override { return StopFromAsk >= 0 && ++StopAsks > StopFromAsk; }

    QStringList Steps;
    QStringList Errors;
    QStringList Warnings;
    QStringList Infos;
    int StopFromAsk = -1;
    int StopAsks = 0;
    bool ServiceRuns = false;
    bool ServiceCheckThrows = false;
    bool WriteFromServer = false;
};

// A program folder with its settings file, and the fallback folders, all in
// one temporary tree.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        for (const char *dir : { "prog", "varlib", "local", "tmp" })
            makeDir(path(QLatin1String(dir)), 0700);
    }

    QString path(const QString &relative) const { return m_root.filePath(relative); }

    static void makeDir(const QString &dir, mode_t mode)
    {
        ASSERT_TRUE(QDir().mkpath(dir)) << qPrintable(dir);
        ASSERT_EQ(::chmod(QFile::encodeName(dir).constData(), mode), 0);
    }

    SettingsFolderCandidates candidates() const
    {
        return { path(QStringLiteral("varlib")), path(QStringLiteral("local")), path(QStringLiteral("tmp")) };
    }

    StartupEnvironment environment(
        const QString &name, const QStringList &switches = {}, const QString &host = QStringLiteral("host-a")) const
    {
        StartupEnvironment env;
        env.ProgramPath = path(QStringLiteral("prog/") + name);
        env.Arguments = QStringList { env.ProgramPath } + switches;
        env.Folders = candidates();
        env.HostName = host;
        env.VersionText = kVersion;
        return env;
    }

    QString iniPath(const QString &base = QStringLiteral("Mover")) const
    {
        return path(QStringLiteral("prog/") + base + QStringLiteral(".ini"));
    }

    // Writes the settings file as UTF-16 LE with a mark, as a converted file is.
    void writeSettings(const QString &text, const QString &base = QStringLiteral("Mover")) const
    {
        QByteArray bytes("\xFF\xFE", 2);
        const QString body = QStringLiteral("[Options]\r\nUnicodeIniFile=1\r\n") + text;
        bytes += QByteArray(reinterpret_cast<const char *>(body.utf16()), body.size() * 2);
        writeFile(iniPath(base), bytes);
    }

    // One start of the program `name` as `policy`; the core is kept for checks.
    std::unique_ptr<StartupCore> start(HostPolicy policy, const QString &name = QStringLiteral("Mover"),
        const QStringList &switches = {}, const QString &host = QStringLiteral("host-a"), int failId = 0)
    {
        m_rules = FakeRules(failId);
        auto core = std::make_unique<StartupCore>(policy, m_globals, m_rules, m_hooks);
        const Status status = core->Run(environment(name, switches, host));
        EXPECT_TRUE(status.ok()) << qPrintable(status.error().message);
        return core;
    }

    QTemporaryDir m_root;
    GlobalSettings m_globals;
    FakeRules m_rules;
    RecordingHooks m_hooks;
};

inline QString ruleNames(const StartupCore &core)
{
    QStringList names;
    for (const auto &rule : core.Rules())
        names << rule->displayName();
    return names.join(QLatin1Char(','));
}

inline QString decodeUtf16Le(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Default);
    return decoder(bytes.mid(2));
}

inline void expectMode(const QString &dir, mode_t mode)
{
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(QDir::cleanPath(dir)).constData(), &st), 0) << qPrintable(dir);
    EXPECT_EQ(st.st_mode & 07777, mode) << qPrintable(dir);
}

} // namespace travesko::test
