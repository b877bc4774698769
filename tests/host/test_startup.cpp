// The start-up core shared by the desktop and the service program: switches,
// identity, settings folder, the global sections, the first-start conversion,
// the rule list and the order of the host's steps; and the real service
// program started under another name.

#include "common/logs/html_defaults.h"
#include "common/system/global_settings.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "host/command_line.h"
#include "host/engine_rules.h"
#include "host/program_identity.h"
#include "host/settings_folder.h"
#include "host/startup_core.h"
#include "host/startup_settings.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko {
namespace {

using test::readFile;
using test::writeFile;

const QString kVersion = QStringLiteral("8.11.1.0");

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

QString ruleNames(const StartupCore &core)
{
    QStringList names;
    for (const auto &rule : core.Rules())
        names << rule->displayName();
    return names.join(QLatin1Char(','));
}

QString decodeUtf16Le(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Default);
    return decoder(bytes.mid(2));
}

// --- Switches ---------------------------------------------------------------

TEST(CommandLineTest, DesktopSwitches)
{
    struct Case {
        QStringList args;
        QStringList ruleIds;
        bool runOnce;
    };
    const Case cases[] = {
        { { QStringLiteral("/ruleid:12") }, { QStringLiteral("12") }, false },
        { { QStringLiteral("/RULEID=12") }, { QStringLiteral("12") }, false },
        { { QStringLiteral("/RULEID12") }, { QStringLiteral("12") }, false },
        { { QStringLiteral("/RULEID:012") }, { QStringLiteral("012") }, false }, // kept as text: names no rule 12
        { { QStringLiteral("/RULEID:-1") }, {}, false }, { { QStringLiteral("/RULEID:x") }, {}, false },
        { { QStringLiteral("/RULEID") }, {}, false },
        { { QStringLiteral("/RULEID:=:7"), QStringLiteral("/RULEID=3") }, { QStringLiteral("7"), QStringLiteral("3") },
            false },
        { { QStringLiteral("/runonce") }, {}, true },
        { { QStringLiteral("/RUNONCEX"), QStringLiteral("RUNONCE") }, {}, false }, // compared whole
    };
    for (const Case &c : cases) {
        const CommandLine line
            = parseCommandLine(QStringList { QStringLiteral("/opt/Travesko") } + c.args, HostKind::Desktop);
        EXPECT_EQ(line.RuleIdList, c.ruleIds) << qPrintable(c.args.join(QLatin1Char(' ')));
        EXPECT_EQ(line.RunOnce, c.runOnce) << qPrintable(c.args.join(QLatin1Char(' ')));
    }

    // Argument 0 is compared too; /EXPERT and /MEMLEAK in any case.
    const CommandLine all = parseCommandLine(
        { QStringLiteral("/RUNONCE"), QStringLiteral("/expert"), QStringLiteral("/MemLeak") }, HostKind::Desktop);
    EXPECT_TRUE(all.RunOnce);
    EXPECT_TRUE(all.Expert);
    EXPECT_TRUE(all.MemLeak);
}

TEST(CommandLineTest, ServiceTakesOnlyRunOnceAndMemLeak)
{
    const CommandLine line
        = parseCommandLine({ QStringLiteral("/srv/TraveskoSrv"), QStringLiteral("/runonce"), QStringLiteral("/MEMLEAK"),
                               QStringLiteral("/EXPERT"), QStringLiteral("/RULEID:4") },
            HostKind::Service);
    EXPECT_TRUE(line.RunOnce);
    EXPECT_TRUE(line.MemLeak);
    EXPECT_FALSE(line.Expert);
    EXPECT_TRUE(line.RuleIdList.isEmpty());
}

// --- Identity ---------------------------------------------------------------

TEST(ProgramIdentityTest, NamesFromTheProgramFile)
{
    struct Case {
        const char *path;
        HostKind host;
        const char *baseName;
        const char *serviceName;
        const char *displayName;
    };
    const Case cases[] = {
        { "/opt/t/Mover", HostKind::Desktop, "Mover", "MoverSrv", "MoverSrv" },
        { "/opt/t/Mover.EXE", HostKind::Desktop, "Mover", "MoverSrv", "MoverSrv" },
        { "/opt/t/Mover.exe.exe", HostKind::Desktop, "Mover.exe", "Mover.exeSrv", "Mover.exeSrv" },
        { "/opt/t/Travesko", HostKind::Desktop, "Travesko", "TraveskoService", "TraveskoSrv" },
        { "/opt/t/travesko.exe", HostKind::Desktop, "travesko", "TraveskoService", "TraveskoSrv" },
        { "/opt/t/TraveskoSrv", HostKind::Service, "TraveskoSrv", "TraveskoService", "TraveskoSrv" },
        { "/opt/t/MoverSrv", HostKind::Service, "MoverSrv", "MoverSrv", "MoverSrv" },
        { "/opt/t/MoverSrv.Exe", HostKind::Service, "MoverSrv", "MoverSrv", "MoverSrv" },
    };
    for (const Case &c : cases) {
        const ProgramIdentity id = identifyProgram(QString::fromUtf8(c.path), c.host);
        EXPECT_EQ(id.ExeDir, QStringLiteral("/opt/t/")) << c.path;
        EXPECT_EQ(id.ExeFileName, QFileInfo(QString::fromUtf8(c.path)).fileName()) << c.path;
        EXPECT_EQ(id.BaseName, QString::fromUtf8(c.baseName)) << c.path;
        EXPECT_EQ(id.ServiceName, QString::fromUtf8(c.serviceName)) << c.path;
        EXPECT_EQ(id.ServiceDisplayName, QString::fromUtf8(c.displayName)) << c.path;
    }
    EXPECT_EQ(programCaption(QStringLiteral("Mover"), kVersion), QStringLiteral(" Mover Kargolin v8.11.1.0"));
}

TEST(ProgramIdentityTest, LinkKeepsItsOwnNameAndFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("real/TraveskoSrv")), "binary");
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("copy"))));
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("real/TraveskoSrv")), dir.filePath(QStringLiteral("copy/MoverSrv"))));

    EXPECT_EQ(programPathFromArgument0(QStringLiteral("copy/MoverSrv"), dir.path(), QStringLiteral("/fallback")),
        dir.filePath(QStringLiteral("copy/MoverSrv")));
    EXPECT_EQ(programPathFromArgument0(QStringLiteral("./copy/../copy/MoverSrv"), dir.path(), QStringLiteral("/fb")),
        dir.filePath(QStringLiteral("copy/MoverSrv")));
    EXPECT_EQ(programPathFromArgument0(dir.filePath(QStringLiteral("copy/missing")), dir.path(), QStringLiteral("/fb")),
        QStringLiteral("/fb"));
}

TEST_F(StartupTest, FileNamesFollowTheBaseName)
{
    const auto core = start(HostPolicy::desktop(), QStringLiteral("Mover.exe"));
    const QString dir = path(QStringLiteral("prog/"));
    EXPECT_EQ(core->SettingsDir(), dir);
    EXPECT_EQ(core->settingsFileName(), dir + QStringLiteral("Mover.ini"));
    EXPECT_EQ(core->scriptFileName(), dir + QStringLiteral("Mover.psc"));
    EXPECT_EQ(core->exceptionLogName(), dir + QStringLiteral("Mover.log"));
    EXPECT_EQ(core->userModeFileName(), dir + QStringLiteral("UserMode.ini"));
    EXPECT_EQ(core->Caption(), QStringLiteral(" Mover Kargolin v8.11.1.0"));
    EXPECT_EQ(core->identity().ServiceName, QStringLiteral("MoverSrv"));

    const auto values = m_globals.values();
    EXPECT_EQ(values->BaseName, QStringLiteral("Mover"));
    EXPECT_EQ(values->ExeFileName, QStringLiteral("Mover.exe"));
    EXPECT_EQ(values->ExeDir, dir);
    EXPECT_EQ(values->SettingsDir, dir);
    EXPECT_FALSE(values->ServiceMode);
    const FileStems &stems = values->DataFileStems;
    EXPECT_EQ(
        QStringList({ stems.RegEx, stems.RegExW, stems.RegExDir, stems.RegExWDir, stems.Mem, stems.DMem, stems.SE }),
        QStringList({ QStringLiteral("Mover.RegEx"), QStringLiteral("Mover.RegExW"), QStringLiteral("Mover.RegExDir"),
            QStringLiteral("Mover.RegExWDir"), QStringLiteral("Mover.Mem"), QStringLiteral("Mover.DMem"),
            QStringLiteral("Mover.SE") }));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("Mover.ini")));
}

// --- Settings folder --------------------------------------------------------

constexpr uid_t kNobody = 65534;

void expectMode(const QString &dir, mode_t mode)
{
    struct stat st = {};
    ASSERT_EQ(::lstat(QFile::encodeName(QDir::cleanPath(dir)).constData(), &st), 0) << qPrintable(dir);
    EXPECT_EQ(st.st_mode & 07777, mode) << qPrintable(dir);
}

// For checks that run in a child process, where gtest's assertions do not
// reach the parent: says what failed on stderr, which EXPECT_EXIT shows.
bool check(bool ok, const QString &what)
{
    if (!ok)
        std::fprintf(stderr, "check failed: %s\n", qPrintable(what));
    return ok;
}

bool hasMode(const QString &dir, mode_t mode)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(QDir::cleanPath(dir)).constData(), &st) == 0 && (st.st_mode & 07777) == mode;
}

TEST_F(StartupTest, FolderWritableProgramFolderIsUsed)
{
    const auto chosen = chooseSettingsFolder(path(QStringLiteral("prog/")), QStringLiteral("Mover"), candidates());
    ASSERT_TRUE(chosen.ok());
    EXPECT_EQ(chosen.value().Dir, path(QStringLiteral("prog/")));
    EXPECT_EQ(chosen.value().Source, SettingsFolderSource::ProgramFolder);
    EXPECT_TRUE(chosen.value().Refused.isEmpty());
}

TEST_F(StartupTest, FolderReadOnlyProgramFolderFallsBack)
{
    // Root may write a 0555 folder, so a root run hands the fallback folders to
    // nobody and makes the choices in a child process running as nobody.
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
    makeDir(path(QStringLiteral("prog")), 0555);
    for (const char *dir : { "varlib", "local", "tmp" }) {
        makeDir(path(QLatin1String(dir)), 0755);
        if (root) {
            ASSERT_EQ(::chown(QFile::encodeName(path(QLatin1String(dir))).constData(), kNobody, kNobody), 0);
        }
    }

    const auto choices = [this] {
        const QString exeDir = path(QStringLiteral("prog/"));
        const QString base = QStringLiteral("Mover");
        // 1. The common folder + base name, made 0700.
        auto chosen = chooseSettingsFolder(exeDir, base, candidates());
        bool ok = check(chosen.ok(), QStringLiteral("common chosen"))
            && check(chosen.value().Dir == path(QStringLiteral("varlib/Mover/")), chosen.value().Dir)
            && check(chosen.value().Source == SettingsFolderSource::CommonData, QStringLiteral("common source"))
            && check(hasMode(chosen.value().Dir, 0700), QStringLiteral("common mode"))
            && check(chosen.value().Refused.size() == 1 && chosen.value().Refused[0].contains(exeDir.chopped(1)),
                chosen.value().Refused.join(QLatin1Char('|')));
        // 2. The common folder not writable: the user's data folder + base name.
        ok = ok && check(QDir(path(QStringLiteral("varlib/Mover"))).removeRecursively(), QStringLiteral("cleanup"))
            && check(::chmod(QFile::encodeName(path(QStringLiteral("varlib"))).constData(), 0555) == 0,
                QStringLiteral("chmod"));
        chosen = chooseSettingsFolder(exeDir, base, candidates());
        ok = ok
            && check(chosen.ok() && chosen.value().Dir == path(QStringLiteral("local/Mover/")),
                chosen.ok() ? chosen.value().Dir : chosen.error().message)
            && check(hasMode(chosen.value().Dir, 0700), QStringLiteral("local mode"));
        // 3. Neither known: the private temporary folder, not the rules' work folder.
        chosen = chooseSettingsFolder(exeDir, base, { {}, {}, path(QStringLiteral("tmp")) });
        const QString temp = path(QStringLiteral("tmp/Mover-settings-%1/").arg(::geteuid()));
        ok = ok && check(chosen.ok() && chosen.value().Dir == temp, chosen.ok() ? chosen.value().Dir : temp)
            && check(chosen.value().Source == SettingsFolderSource::Temp, QStringLiteral("temp source"))
            && check(hasMode(temp, 0700), QStringLiteral("temp mode"));
        return ok;
    };
    EXPECT_EXIT(
        {
            if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                std::_Exit(2);
            std::_Exit(choices() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupTest, FolderUnsafeCandidatesAreRefused)
{
    // A program folder that others may write (a file can be made there).
    makeDir(path(QStringLiteral("prog")), 0777);
    // A link in place of the base name's folder in the common folder.
    makeDir(path(QStringLiteral("elsewhere")), 0700);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("varlib/Mover"))));
    // A group-writable folder in the user's data folder.
    makeDir(path(QStringLiteral("local/Mover")), 0770);
    // The usual temporary name, taken by a folder others may write.
    const QString usualTemp = path(QStringLiteral("tmp/Mover-settings-%1").arg(::geteuid()));
    makeDir(usualTemp, 0777);

    const auto chosen = chooseSettingsFolder(path(QStringLiteral("prog/")), QStringLiteral("Mover"), candidates());
    ASSERT_TRUE(chosen.ok()) << qPrintable(chosen.error().message);
    EXPECT_TRUE(chosen.value().Dir.startsWith(usualTemp + QLatin1Char('-'))) << qPrintable(chosen.value().Dir);
    EXPECT_EQ(chosen.value().Dir.size(), usualTemp.size() + 8); // "-XXXXXX/"
    expectMode(chosen.value().Dir, 0700);

    const QStringList expected = {
        path(QStringLiteral("prog")) + QStringLiteral(" Reason: can be written by other users"),
        path(QStringLiteral("varlib/Mover")) + QStringLiteral(" Reason: is a symbolic link"),
        path(QStringLiteral("local/Mover")) + QStringLiteral(" Reason: can be written by other users"),
        usualTemp + QStringLiteral(" Reason: can be written by other users"),
    };
    ASSERT_EQ(chosen.value().Refused.size(), expected.size())
        << qPrintable(chosen.value().Refused.join(QLatin1Char('\n')));
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(chosen.value().Refused[i].endsWith(expected[i])) << qPrintable(chosen.value().Refused[i]);
}

// The operator may reach the program through a link to its folder
// (/opt/travesko -> /opt/travesko-8.11): the folder it points to is judged,
// and used, by both programs. A refused program folder is said, not only traced.
TEST_F(StartupTest, ProgramFolderThroughALinkIsJudgedAsResolved)
{
    makeDir(path(QStringLiteral("prog-8.11")), 0700);
    makeDir(path(QStringLiteral("open-8.11")), 0770);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("prog-8.11")), path(QStringLiteral("opt"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("open-8.11")), path(QStringLiteral("open"))));
    const auto environmentIn = [this](const QString &folder, const QString &name) {
        StartupEnvironment env = environment(name);
        env.ProgramPath = path(folder + u'/' + name);
        env.Arguments = QStringList { env.ProgramPath };
        return env;
    };
    const QString resolved = QFileInfo(path(QStringLiteral("prog-8.11"))).canonicalFilePath() + u'/';

    for (const HostPolicy policy : { HostPolicy::desktop(), HostPolicy::Service() }) {
        const QString name = policy.isService() ? QStringLiteral("MoverSrv") : QStringLiteral("Mover");
        StartupCore core(policy, m_globals, m_rules, m_hooks);
        const Status started = core.Run(environmentIn(QStringLiteral("opt"), name));
        ASSERT_TRUE(started.ok()) << qPrintable(started.error().message);
        EXPECT_EQ(core.SettingsDir(), resolved);
        EXPECT_EQ(core.Folder().Source, SettingsFolderSource::ProgramFolder);
        EXPECT_TRUE(core.Warnings().isEmpty()) << qPrintable(core.Warnings().join(u'\n'));
        EXPECT_TRUE(QFileInfo::exists(resolved + name + QStringLiteral(".ini")));
    }

    // A link to a folder others may write: the desktop falls back and says
    // which folder it refused, why, and which one it uses; the service stops.
    const QString refused = QFileInfo(path(QStringLiteral("open-8.11"))).canonicalFilePath();
    {
        StartupCore core(HostPolicy::desktop(), m_globals, m_rules, m_hooks);
        ASSERT_TRUE(core.Run(environmentIn(QStringLiteral("open"), QStringLiteral("Mover"))).ok());
        const QString used = path(QStringLiteral("varlib/Mover/"));
        EXPECT_EQ(core.SettingsDir(), used);
        ASSERT_EQ(core.Warnings().size(), 1);
        const QString warning = core.Warnings()[0];
        EXPECT_TRUE(
            warning.contains(QStringLiteral(" Folder: %1 Reason: can be written by other users\n").arg(refused)))
            << qPrintable(warning);
        EXPECT_TRUE(warning.endsWith(QStringLiteral("\nSettings folder in use instead: ") + used))
            << qPrintable(warning);
        EXPECT_EQ(m_hooks.Warnings, QStringList { warning });
        EXPECT_TRUE(readFile(core.exceptionLogName()).contains(warning.toUtf8()));
    }
    StartupCore service(HostPolicy::Service(), m_globals, m_rules, m_hooks);
    const Status refusedStart = service.Run(environmentIn(QStringLiteral("open"), QStringLiteral("MoverSrv")));
    ASSERT_FALSE(refusedStart.ok());
    EXPECT_TRUE(
        refusedStart.error().message.endsWith(refused + QStringLiteral(" Reason: can be written by other users")))
        << qPrintable(refusedStart.error().message);
}

TEST_F(StartupTest, ServiceRefusesAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    ASSERT_EQ(::chown(QFile::encodeName(path(QStringLiteral("prog"))).constData(), kNobody, kNobody), 0);

    // The service keeps its settings only beside the program: it does not start.
    StartupCore core(HostPolicy::Service(), m_globals, m_rules, m_hooks);
    const Status started = core.Run(environment(QStringLiteral("MoverSrv")));
    ASSERT_FALSE(started.ok());
    EXPECT_TRUE(started.error().message.endsWith(
        path(QStringLiteral("prog")) + QStringLiteral(" Reason: belongs to another user")))
        << qPrintable(started.error().message);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("prog/MoverSrv.ini"))));
}

// The settings file (its commands) and the script store run with the
// program's rights: when another user may have written them they are not
// obeyed, the operator is told which file and why, and nothing is saved over
// them. The program folder itself is fine (0755, ours).
TEST_F(StartupTest, SettingsAndScriptsOthersCouldWriteAreRefused)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("prog"))).constData(), 0755), 0);
    const bool root = ::geteuid() == 0;
    struct Case {
        const char *name;
        mode_t mode;
        bool nobodysFile; // handed to another user (needs root)
        const char *reason;
    } cases[] = {
        { "world-writable", 0666, false, "other users may write it (mode 0666)" },
        { "group-writable", 0620, false, "other users may write it (mode 0620)" },
        { "another user's", 0644, true, "(uid 65534), neither this program's user nor root" },
    };
    for (const HostPolicy policy : { HostPolicy::desktop(), HostPolicy::Service() }) {
        for (const Case &c : cases) {
            if (c.nobodysFile && !root)
                continue;
            SCOPED_TRACE(std::string(c.name) + (policy.isService() ? " service" : " desktop"));
            const QString base = policy.isService() ? QStringLiteral("MoverSrv") : QStringLiteral("Mover");
            writeSettings(
                QStringLiteral("Qty=1\r\n[FrameVidaDi1Common]\r\nDisplayName=Planted\r\nRegExFileId=1\r\n"), base);
            const QString scripts = path(QStringLiteral("prog/") + base + QStringLiteral(".psc"));
            writeFile(scripts, "[FrameVidaDi1PSC]\r\nEnaOnScan=1\r\n");
            for (const QString &file : { iniPath(base), scripts }) {
                ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.mode), 0);
                if (c.nobodysFile) {
                    ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kNobody, kNobody), 0);
                }
            }
            const QByteArray planted = readFile(iniPath(base));
            m_hooks.Warnings.clear();

            const auto core = start(policy, base);
            // Neither the planted rule nor its scripts: the defaults.
            EXPECT_EQ(static_cast<int>(core->Rules().size()), kDefaultQty);
            EXPECT_FALSE(ruleNames(*core).contains(QStringLiteral("Planted")));
            EXPECT_FALSE(core->scripts().readEnabled(QStringLiteral("FrameVidaDi1"), ini::ScriptEvent::OnScan));
            ASSERT_EQ(core->Warnings().size(), 2) << qPrintable(core->Warnings().join(u'\n'));
            for (int i = 0; i < 2; ++i) {
                const QString file = i == 0 ? iniPath(base) : scripts;
                EXPECT_TRUE(core->Warnings()[i].startsWith(
                    QStringLiteral("Untrusted file refused. File: ") + file + QStringLiteral(" Reason: ")))
                    << qPrintable(core->Warnings()[i]);
                EXPECT_TRUE(core->Warnings()[i].contains(QLatin1String(c.reason))) << qPrintable(core->Warnings()[i]);
            }
            EXPECT_EQ(m_hooks.Warnings, core->Warnings()); // said to the operator, not only logged
            EXPECT_EQ(readFile(iniPath(base)), planted); // nothing saved over it
            ASSERT_TRUE(QFile::remove(iniPath(base)));
            ASSERT_TRUE(QFile::remove(scripts));
        }
    }
}

// --- First start and start-up saves -----------------------------------------

TEST_F(StartupTest, FirstStartConvertsToUtf16AndSecondStartKeepsTheFile)
{
    for (const HostPolicy policy : { HostPolicy::desktop(), HostPolicy::Service() }) {
        const QString base = policy.isService() ? QStringLiteral("MoverSrv") : QStringLiteral("Mover");
        // UTF-8 without a mark, no UnicodeIniFile; the second rule has no number yet.
        writeFile(iniPath(base),
            QStringLiteral("[Options]\r\nQty=2\r\n"
                           "[FrameVidaDi1Common]\r\nDisplayName=Größe Ärger €\r\nRegExFileId=1\r\n"
                           "[FrameVidaDi2Common]\r\nDisplayName=Zweite\r\n")
                .toUtf8());
        const auto startEngine = [&] {
            EngineRuleFactory rules(m_globals, path(QStringLiteral("tmp")));
            StartupCore core(policy, m_globals, rules, m_hooks);
            ASSERT_TRUE(core.Run(environment(base)).ok());
            EXPECT_TRUE(core.failures().isEmpty()) << qPrintable(core.failures().join(QLatin1Char('\n')));
            ASSERT_EQ(core.Rules().size(), 2u);
            EXPECT_EQ(core.Rules()[0]->displayName(), QStringLiteral("Größe Ärger €"));
        };
        startEngine();
        const QByteArray first = readFile(iniPath(base));
        ASSERT_TRUE(first.startsWith(QByteArray("\xFF\xFE", 2)));
        const QString text = decodeUtf16Le(first);
        EXPECT_TRUE(text.contains(QStringLiteral("UnicodeIniFile=1\r\n"))) << qPrintable(text);
        EXPECT_TRUE(text.contains(QStringLiteral("DisplayName=Größe Ärger €\r\n")));
        EXPECT_EQ(text.contains(QStringLiteral("Version= Mover Kargolin v8.11.1.0\r\nHostname=host-a\r\n")),
            !policy.isService());
        EXPECT_TRUE(text.contains(QStringLiteral("RegExLastId=2\r\n")));

        startEngine();
        EXPECT_EQ(readFile(iniPath(base)), first) << (policy.isService() ? "service" : "desktop");
    }
}

// A settings file saved as UTF-16 without a mark is read as such (not as
// 8-bit text that every later save would widen) and written back whole.
TEST_F(StartupTest, Utf16WithoutAMarkLoadsAndIsWrittenBackWhole)
{
    for (const HostPolicy policy : { HostPolicy::desktop(), HostPolicy::Service() }) {
        const QString base = policy.isService() ? QStringLiteral("MoverSrv") : QStringLiteral("Mover");
        const QString text = QStringLiteral("; kept by hand\r\n[Options]\r\nQty=1\r\n"
                                            "[FrameVidaDi1Common]\r\nDisplayName=Größe\r\nRegExFileId=1\r\n");
        QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::Stateless);
        writeFile(iniPath(base), encoder(text));

        const auto core = start(policy, base);
        EXPECT_EQ(ruleNames(*core), QStringLiteral("Größe"));
        EXPECT_TRUE(core->failures().isEmpty()) << qPrintable(core->failures().join(u'\n'));
        EXPECT_TRUE(core->Warnings().isEmpty()) << qPrintable(core->Warnings().join(u'\n'));
        const QByteArray saved = readFile(iniPath(base));
        ASSERT_TRUE(saved.startsWith(QByteArray("\xFF\xFE", 2)));
        const QString written = decodeUtf16Le(saved);
        for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            EXPECT_TRUE(written.contains(line + QStringLiteral("\r\n"))) << qPrintable(line);
        EXPECT_TRUE(written.contains(QStringLiteral("UnicodeIniFile=1\r\n")));
    }
}

// What cannot be settings (random bytes, a folder in the file's place) is
// kept under a new name before the defaults are saved, and the operator hears
// of it; other files it never touches.
TEST_F(StartupTest, UnreadableSettingsAreKeptAndTheDefaultsSaved)
{
    QByteArray random(64 * 1024, '\0');
    std::mt19937 generator(11);
    for (char &byte : random)
        byte = static_cast<char>(generator() & 0xFF);
    struct Case {
        const char *name;
        std::function<void(const QString &)> plant;
        std::function<bool(const QString &)> keptWhole;
    } cases[] = {
        { "random bytes", [&](const QString &file) { writeFile(file, random); },
            [&](const QString &kept) { return readFile(kept) == random; } },
        { "a folder",
            [&](const QString &file) {
                makeDir(file, 0700);
                writeFile(file + QStringLiteral("/inside"), "x");
            },
            [](const QString &kept) { return readFile(kept + QStringLiteral("/inside")) == "x"; } },
    };
    for (const HostPolicy policy : { HostPolicy::desktop(), HostPolicy::Service() }) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const QString base = policy.isService() ? QStringLiteral("MoverSrv") : QStringLiteral("Mover");
            QFile::remove(iniPath(base)); // the defaults the case before saved
            c.plant(iniPath(base));
            m_hooks.Warnings.clear();
            const auto core = start(policy, base);

            const QStringList kept = QDir(path(QStringLiteral("prog")))
                                         .entryList({ base + QStringLiteral(".ini.unreadable-*") }, QDir::AllEntries);
            ASSERT_EQ(kept.size(), 1) << qPrintable(kept.join(u' '));
            const QString keptPath = path(QStringLiteral("prog/") + kept[0]);
            EXPECT_TRUE(c.keptWhole(keptPath));
            EXPECT_EQ(static_cast<int>(core->Rules().size()), kDefaultQty);
            EXPECT_TRUE(core->failures().isEmpty()) << qPrintable(core->failures().join(u'\n'));
            ASSERT_EQ(core->Warnings().size(), 1);
            EXPECT_TRUE(core->Warnings()[0].contains(QStringLiteral("The file is kept as ") + keptPath))
                << qPrintable(core->Warnings()[0]);
            EXPECT_EQ(m_hooks.Warnings, core->Warnings());
            EXPECT_TRUE(readFile(core->exceptionLogName()).contains(keptPath.toUtf8()));
            // The defaults in its place.
            EXPECT_TRUE(decodeUtf16Le(readFile(iniPath(base))).contains(QStringLiteral("UnicodeIniFile=1\r\n")));
            ASSERT_TRUE(QFileInfo(keptPath).isDir() ? QDir(keptPath).removeRecursively() : QFile::remove(keptPath));
        }
    }
}

TEST_F(StartupTest, VersionStampSavesOnlyWhenCaptionOrHostChanged)
{
    writeSettings(QStringLiteral("CyclusTime=2500\r\nVersion= Mover Kargolin v8.11.1.0\r\nHostname=host-a\r\n"
                                 "Qty=1\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"));
    auto core = start(HostPolicy::desktop());
    EXPECT_EQ(core->cycleIntervalMs(), 2000);
    EXPECT_EQ(m_globals.values()->Options.CyclusTime, 2000);
    ini::IniFile file(iniPath());
    EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("CyclusTime"), 0), 2500);

    // Another host: the stamp saves, and the desktop's 2000 goes with it.
    core = start(HostPolicy::desktop(), QStringLiteral("Mover"), {}, QStringLiteral("host-b"));
    EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("CyclusTime"), 0), 2000);
    EXPECT_EQ(file.readString(QStringLiteral("Options"), QStringLiteral("Hostname")), QStringLiteral("host-b"));
}

TEST_F(StartupTest, RuleCountFromQtyInBothPrograms)
{
    struct Case {
        HostPolicy policy;
        int stored;
        int rules;
    };
    const Case cases[] = {
        { HostPolicy::desktop(), 0, 1 },
        { HostPolicy::desktop(), 5000, 1000 },
        { HostPolicy::desktop(), 7, 7 },
        { HostPolicy::Service(), 0, 0 },
        { HostPolicy::Service(), -3, 0 },
        { HostPolicy::Service(), 5000, 5000 },
    };
    for (const Case &c : cases) {
        writeSettings(QStringLiteral("Qty=%1\r\n").arg(c.stored));
        const auto core = start(c.policy);
        EXPECT_EQ(static_cast<int>(core->Rules().size()), c.rules) << c.stored;
        EXPECT_EQ(m_globals.values()->LastRuleIndex, c.rules - 1) << c.stored;
        EXPECT_EQ(core->startupDone(), true);
        // The desktop's rule-count edit writes back what it shows; the first
        // start's saves take it to the file. The service leaves the value alone.
        ini::IniFile file(iniPath());
        EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("Qty"), -100),
            c.policy.isService() ? c.stored : c.rules);
    }
}

// Start-up asks once before each rule it creates, once before each it loads,
// then before it starts anything and before the servers.
TEST_F(StartupTest, AStopRequestEndsStartupBetweenRules)
{
    struct Case {
        int stopFromAsk;
        int loaded;
        const char *said; // the count in "Start-up stopped on request: ..."; null: nothing said
    };
    const Case cases[] = {
        { 3, 0, "0 of 10" }, // while creating: three made, none loaded
        { 14, 4, "4 of 10" }, // while loading: four loaded, the rest dropped
        { 20, 10, nullptr }, // after the list: nothing started, no window, no servers
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stopFromAsk);
        writeSettings(QStringLiteral("Qty=10\r\n"));
        m_hooks = RecordingHooks();
        m_hooks.StopFromAsk = c.stopFromAsk;
        const auto core = start(HostPolicy::desktop());
        EXPECT_TRUE(core->stoppedEarly());
        EXPECT_EQ(static_cast<int>(core->Rules().size()), c.loaded);
        EXPECT_EQ(m_hooks.Steps.filter(QStringLiteral("RuleLoaded")).size(), c.loaded);
        EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("RulesBuilt")));
        for (const char *never : { "ServiceIsRunning", "SetScanning", "ShowWindow", "CreateServers", "StartRule" })
            EXPECT_TRUE(m_hooks.Steps.filter(QLatin1String(never)).isEmpty()) << never;
        EXPECT_EQ(m_hooks.Infos,
            c.said ? QStringList { QStringLiteral("Start-up stopped on request: %1 rules loaded.")
                                       .arg(QLatin1String(c.said)) }
                   : QStringList());
        EXPECT_TRUE(m_hooks.Errors.isEmpty()) << qPrintable(m_hooks.Errors.join(u'\n'));
    }
    // Without a request every step runs.
    m_hooks = RecordingHooks();
    const auto core = start(HostPolicy::desktop());
    EXPECT_FALSE(core->stoppedEarly());
    EXPECT_EQ(core->Rules().size(), 10u);
    EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("CreateServers")));
}

// A CyclusTime of 0 or less and a Qty of 0 or less run nothing in the
// service, as stored; each is said once, to the host and in the exception
// log. The desktop keeps both in range and says nothing.
TEST_F(StartupTest, SettingsThatRunNothingAreSaidOnce)
{
    const QString file = iniPath(QStringLiteral("MoverSrv"));
    const QString cycleOff = QStringLiteral("Settings note. File: %1 Key: [Options] CyclusTime=%2 The common scan "
                                            "cycle is off: only rules with their own scan time, scheduled events or "
                                            "change notification scan.");
    const QString noRule
        = QStringLiteral("Settings note. File: %1 Key: [Options] Qty=%2 No rule is loaded: nothing is moved.");
    struct Case {
        HostPolicy policy;
        int cyclusTime;
        int qty;
        QStringList said;
    };
    const Case cases[] = {
        { HostPolicy::Service(), 0, -1, { cycleOff.arg(file).arg(0), noRule.arg(file).arg(-1) } },
        { HostPolicy::Service(), -5, 2, { cycleOff.arg(file).arg(-5) } },
        { HostPolicy::Service(), 1000, 0, { noRule.arg(file).arg(0) } },
        { HostPolicy::Service(), 1000, 2, {} },
        { HostPolicy::desktop(), 0, -1, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(c.policy.isService()).arg(c.cyclusTime).arg(c.qty).toStdString());
        QFile::remove(path(QStringLiteral("prog/MoverSrv.log")));
        writeSettings(
            QStringLiteral("CyclusTime=%1\r\nQty=%2\r\n").arg(c.cyclusTime).arg(c.qty), QStringLiteral("MoverSrv"));
        m_hooks = RecordingHooks();
        start(c.policy, QStringLiteral("MoverSrv"));
        EXPECT_EQ(m_hooks.Warnings, c.said);
        const QString log = QString::fromUtf8(readFile(path(QStringLiteral("prog/MoverSrv.log"))));
        for (const QString &line : c.said) {
            EXPECT_EQ(log.count(line), 1) << qPrintable(log);
        }
        if (c.said.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("prog/MoverSrv.log")))) << qPrintable(log);
        }
    }
}

TEST_F(StartupTest, ServiceCycleTimeAsStored)
{
    writeSettings(QStringLiteral("CyclusTime=2500\r\nQty=0\r\n"));
    const auto core = start(HostPolicy::Service());
    EXPECT_EQ(core->cycleIntervalMs(), 2500);
    EXPECT_EQ(m_globals.values()->FtpSrv.IP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(m_globals.values()->FtpSrv.LogName, path(QStringLiteral("prog/SrvMover.FtpSrv.log")));
    EXPECT_TRUE(m_globals.values()->ServiceMode);
}

TEST_F(StartupTest, NewRuleNumberIsSavedWithRegExLastId)
{
    writeSettings(QStringLiteral("Qty=3\r\nRegExLastId=7\r\n"
                                 "[FrameVidaDi1Common]\r\nRegExFileId=3\r\n"
                                 "[FrameVidaDi2Common]\r\nDisplayName=new\r\n"
                                 "[FrameVidaDi3Common]\r\nRegExFileId=5\r\n"));
    const auto core = start(HostPolicy::Service());
    ini::IniFile file(iniPath());
    EXPECT_EQ(file.readInteger(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("RegExFileId"), 0), 8);
    EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("RegExLastId"), 0), 8);
    EXPECT_EQ(m_globals.values()->Options.RegExLastId, 8);

    const QByteArray saved = readFile(iniPath());
    start(HostPolicy::Service());
    EXPECT_EQ(readFile(iniPath()), saved);
}

TEST_F(StartupTest, SortedListKeepsEachRulesSections)
{
    const QString rules = QStringLiteral("Qty=3\r\nRegExLastId=3\r\n"
                                         "[FrameVidaDi1Common]\r\nDisplayName=b\r\nRegExFileId=1\r\n"
                                         "[FrameVidaDi2Common]\r\nDisplayName=A\r\nRegExFileId=2\r\n"
                                         "[FrameVidaDi3Common]\r\nDisplayName=c\r\nRegExFileId=3\r\n");
    writeSettings(QStringLiteral("Sorted=1\r\n") + rules);
    auto core = start(HostPolicy::desktop());
    EXPECT_EQ(ruleNames(*core), QStringLiteral("A,b,c"));
    EXPECT_EQ(static_cast<const FakeRule &>(*core->Rules()[0]).FrameId, 2);
    EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("RulesSorted")));

    writeSettings(rules);
    m_hooks.Steps.clear();
    core = start(HostPolicy::Service());
    EXPECT_EQ(ruleNames(*core), QStringLiteral("b,A,c"));
    EXPECT_FALSE(m_hooks.Steps.contains(QStringLiteral("RulesSorted")));
}

TEST_F(StartupTest, HttpTemplates)
{
    struct Case {
        const char *http;
        QStringList head, bodyTop, bodyBot; // empty head/bodyTop: the defaults
    };
    const Case cases[] = {
        { "HEAD=<h1>#00#10<h2>\r\nBODYTOP=  \r\nBODYBOT=\r\n", { QStringLiteral("<h1>"), QStringLiteral("<h2>") }, {},
            {} },
        { "BODYTOP=top\r\nBODYBOT=x#00#10y#00#10\r\n", {}, { QStringLiteral("top") },
            { QStringLiteral("x"), QStringLiteral("y") } },
        // Not blank as stored: one empty line, not the default.
        { "HEAD=#00#10\r\n", { QString() }, {}, {} },
    };
    ThreadStringList defaultHead;
    setDefaultHtmlHead(defaultHead);
    ThreadStringList defaultBodyTop;
    setDefaultHtmlBodyTop(defaultBodyTop, QStringLiteral("Mover"), QStringLiteral("Mover"));
    for (const Case &c : cases) {
        writeSettings(QStringLiteral("Qty=1\r\n[Http]\r\n") + QString::fromUtf8(c.http));
        start(HostPolicy::desktop());
        HttpTemplates &parts = m_globals.httpTemplates();
        EXPECT_EQ(parts.Head.snapshot(), c.head.isEmpty() ? defaultHead.snapshot() : c.head) << c.http;
        EXPECT_EQ(parts.BodyTop.snapshot(), c.bodyTop.isEmpty() ? defaultBodyTop.snapshot() : c.bodyTop) << c.http;
        EXPECT_EQ(parts.BodyBot.snapshot(), c.bodyBot) << c.http;
    }
}

TEST_F(StartupTest, GlobalSectionsAndDefaults)
{
    writeSettings(QStringLiteral("Qty=1\r\nsmtphost=mail.example\r\nSmtpPort=$1F\r\nSorted=True\r\n"
                                 "[http]\r\nPort=81\r\nDebug=0\r\n"
                                 "[FtpSrv]\r\nSrvLogPrefix=\r\nIP=10.0.0.1\r\nGWrite=0\r\n"
                                 "[TcpSrv]\r\nPort=3600\r\nEnable=1\r\n"));
    const auto core = start(HostPolicy::desktop());
    const auto values = m_globals.values();
    EXPECT_EQ(values->Options.SmtpHost, QStringLiteral("mail.example"));
    EXPECT_EQ(values->Options.SmtpPort, 31);
    EXPECT_FALSE(values->Options.SmtpAllowPlainLogin) << "absent from older files: off";
    EXPECT_TRUE(values->Options.Sorted);
    EXPECT_EQ(values->Options.CyclusTime, 5000);
    EXPECT_EQ(values->Options.SrvExportPath, core->SettingsDir());
    EXPECT_EQ(values->Http.Port, 81);
    EXPECT_FALSE(m_globals.httpDebugFlag());
    EXPECT_EQ(values->Http.RootDir, core->privateTempDir());
    EXPECT_EQ(values->FtpSrv.SrvLogPrefix, QStringLiteral("Srv"));
    EXPECT_EQ(values->FtpSrv.IP, QStringLiteral("10.0.0.1"));
    EXPECT_FALSE(values->FtpSrv.GWrite);
    EXPECT_EQ(values->FtpSrv.LogName, path(QStringLiteral("prog/Mover.FtpSrv.log")));
    EXPECT_EQ(values->FtpSrv.HomeDir, core->privateTempDir());
    EXPECT_EQ(values->TcpSrv.Port, 3600);
    EXPECT_TRUE(values->TcpSrv.Enable);

    // The temporary folder of the defaults is private.
    EXPECT_EQ(core->privateTempDir(), path(QStringLiteral("tmp/Mover-%1").arg(::geteuid())));
    expectMode(core->privateTempDir(), 0700);
}

// --- Order of the host's steps, run-once, service check, end of start-up ----

TEST_F(StartupTest, HostStepsInOrder)
{
    writeSettings(QStringLiteral("Qty=2\r\nRegExLastId=2\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"
                                 "[FrameVidaDi2Common]\r\nRegExFileId=2\r\n"));
    start(HostPolicy::desktop());
    EXPECT_EQ(m_hooks.Steps,
        QStringList({ QStringLiteral("BeforeStartup"), QStringLiteral("OptionsLoaded"), QStringLiteral("GlobalsLoaded"),
            QStringLiteral("RuleLoaded 0"), QStringLiteral("RuleLoaded 1"), QStringLiteral("RulesBuilt"),
            QStringLiteral("ServiceIsRunning MoverSrv"), QStringLiteral("SetScanning 1"), QStringLiteral("ShowWindow"),
            QStringLiteral("CreateServers") }));
    EXPECT_TRUE(m_hooks.Errors.isEmpty()) << qPrintable(m_hooks.Errors.join(QLatin1Char('\n')));

    writeSettings(QStringLiteral("Qty=1\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"),
        QStringLiteral("MoverSrv"));
    m_hooks.Steps.clear();
    start(HostPolicy::Service(), QStringLiteral("MoverSrv"));
    EXPECT_EQ(m_hooks.Steps,
        QStringList({ QStringLiteral("BeforeStartup"), QStringLiteral("OptionsLoaded"), QStringLiteral("GlobalsLoaded"),
            QStringLiteral("RuleLoaded 0"), QStringLiteral("RulesBuilt"), QStringLiteral("SetScanning 1"),
            QStringLiteral("ShowWindow"), QStringLiteral("CreateServers") }));
    EXPECT_EQ(m_hooks.Infos, QStringList { QStringLiteral("Service MoverSrv v8.11.1.0 Started") });
}

TEST_F(StartupTest, RunOnceStartsOnlyNamedEnabledRules)
{
    writeSettings(QStringLiteral("Qty=4\r\nRegExLastId=12\r\n"
                                 "[FrameVidaDi1Common]\r\nRegExFileId=1\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"
                                 "[FrameVidaDi2Common]\r\nRegExFileId=12\r\n[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n"
                                 "[FrameVidaDi3Common]\r\nRegExFileId=3\r\n[FrameVidaDi3Output]\r\nEnaVidaDi=0\r\n"
                                 "[FrameVidaDi4Common]\r\nRegExFileId=4\r\n[FrameVidaDi4Output]\r\nEnaVidaDi=1\r\n"));
    const QStringList switches { QStringLiteral("/RUNONCE"), QStringLiteral("/RULEID:12"), QStringLiteral("/RULEID=3"),
        QStringLiteral("/RULEID:04") };
    auto core = start(HostPolicy::desktop(), QStringLiteral("Mover"), switches);
    EXPECT_EQ(m_hooks.Steps.filter(QStringLiteral("StartRule")) + m_hooks.Steps.filter(QStringLiteral("Quit")),
        QStringList({ QStringLiteral("StartRule 1"), QStringLiteral("RequestQuit") }));
    EXPECT_FALSE(m_hooks.Steps.join(QLatin1Char(',')).contains(QStringLiteral("SetScanning")));
    EXPECT_FALSE(core->scanningOn());
    EXPECT_TRUE(m_globals.values()->RunOnce);

    // The service only hands RunOnce to its rules and scans.
    m_hooks.Steps.clear();
    writeSettings(QStringLiteral(
        "Qty=1\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"));
    core = start(
        HostPolicy::Service(), QStringLiteral("Mover"), { QStringLiteral("/RUNONCE"), QStringLiteral("/RULEID:1") });
    EXPECT_TRUE(m_globals.values()->RunOnce);
    EXPECT_TRUE(m_hooks.Steps.filter(QStringLiteral("StartRule")).isEmpty());
    EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("SetScanning 1")));
}

TEST_F(StartupTest, ServiceCheck)
{
    struct Case {
        const char *option;
        bool runs, throws, scanning;
        int checks;
    };
    const Case cases[] = {
        { "", true, false, false, 1 },
        { "", false, true, true, 1 },
        { "ChkServiceRunning=0\r\n", true, false, true, 0 },
    };
    for (const Case &c : cases) {
        writeSettings(QStringLiteral("Qty=1\r\nRegExLastId=1\r\n") + QString::fromUtf8(c.option)
                + QStringLiteral("[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"),
            QStringLiteral("Travesko"));
        m_hooks = RecordingHooks();
        m_hooks.ServiceRuns = c.runs;
        m_hooks.ServiceCheckThrows = c.throws;
        const auto core = start(HostPolicy::desktop(), QStringLiteral("Travesko"));
        EXPECT_EQ(core->scanningOn(), c.scanning);
        EXPECT_EQ(m_hooks.Steps.filter(QStringLiteral("ServiceIsRunning TraveskoService")).size(), c.checks);
        EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("SetScanning %1").arg(c.scanning)));
        EXPECT_EQ(m_hooks.Errors.size(), c.throws ? 1 : 0);
    }
}

TEST_F(StartupTest, ServersWriteToTheFileItself)
{
    writeSettings(QStringLiteral("Qty=1\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\n"));
    m_hooks.WriteFromServer = true;
    const auto core = start(HostPolicy::Service());
    EXPECT_FALSE(core->Settings().inMemory());
    ini::IniFile file(iniPath());
    EXPECT_TRUE(file.readBool(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("HoldVidaDi"), false));
}

// --- The engine's rules --------------------------------------------------------

TEST_F(StartupTest, EngineRuleWithOnlyEnaVidaDiLoads)
{
    writeSettings(QStringLiteral("Qty=2\r\n[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n"));
    EngineRuleFactory rules(m_globals, path(QStringLiteral("tmp")));
    StartupCore core(HostPolicy::desktop(), m_globals, rules, m_hooks);
    ASSERT_TRUE(core.Run(environment(QStringLiteral("Mover"))).ok());
    EXPECT_TRUE(core.failures().isEmpty()) << qPrintable(core.failures().join(QLatin1Char('\n')));
    ASSERT_EQ(core.Rules().size(), 2u);
    const engine::Rule &second = engineRuleAt(core, 1);
    EXPECT_TRUE(second.settings().enabled());
    EXPECT_EQ(second.settings().displayName(), QStringLiteral("VidaDi 2"));
    EXPECT_EQ(second.settings().frameName(), QStringLiteral("FrameVidaDi2"));
    EXPECT_FALSE(engineRuleAt(core, 0).settings().enabled());

    // Both got numbers, saved with [Options] RegExLastId.
    ini::IniFile file(iniPath());
    EXPECT_EQ(file.readInteger(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("RegExFileId"), 0), 1);
    EXPECT_EQ(file.readInteger(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("RegExFileId"), 0), 2);
    EXPECT_EQ(file.readInteger(QStringLiteral("Options"), QStringLiteral("RegExLastId"), 0), 2);
}

TEST_F(StartupTest, EngineRulesSharingANumberAreRenumbered)
{
    writeSettings(QStringLiteral("Qty=2\r\nRegExLastId=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=4\r\n"
                                 "[FrameVidaDi2Common]\r\nRegExFileId=4\r\n"));
    EngineRuleFactory rules(m_globals, path(QStringLiteral("tmp")));
    StartupCore core(HostPolicy::Service(), m_globals, rules, m_hooks);
    ASSERT_TRUE(core.Run(environment(QStringLiteral("Mover"))).ok());
    ASSERT_EQ(core.Rules().size(), 2u);
    EXPECT_EQ(engineRuleAt(core, 0).settings().ruleNumber(), 4);
    EXPECT_EQ(engineRuleAt(core, 1).settings().ruleNumber(), 5);
    EXPECT_EQ(m_globals.values()->Options.RegExLastId, 5);
    EXPECT_TRUE(
        readFile(core.exceptionLogName()).contains("Rule number 4 is held by two rules; one of them now has number 5"));
}

// --- Failures that start-up survives -----------------------------------------

TEST_F(StartupTest, BrokenRuleIsLoggedAndSkipped)
{
    writeSettings(QStringLiteral("Qty=3\r\nRegExLastId=3\r\n"
                                 "[FrameVidaDi1Common]\r\nDisplayName=one\r\nRegExFileId=1\r\n"
                                 "[FrameVidaDi3Common]\r\nDisplayName=three\r\nRegExFileId=3\r\n"));
    const auto core = start(HostPolicy::desktop(), QStringLiteral("Mover"), {}, QStringLiteral("host-a"), 2);
    EXPECT_EQ(ruleNames(*core), QStringLiteral("one,three"));
    EXPECT_EQ(m_globals.values()->LastRuleIndex, 1);
    ASSERT_EQ(core->failures().size(), 1);
    EXPECT_EQ(core->failures()[0], QStringLiteral("Rule load error. Rule: 2 Error: broken rule section"));
    EXPECT_TRUE(readFile(core->exceptionLogName()).contains("Rule load error. Rule: 2 Error: broken rule section"));
    EXPECT_TRUE(core->startupDone());
    EXPECT_TRUE(m_hooks.Steps.contains(QStringLiteral("CreateServers")));
}

TEST_F(StartupTest, FailedSaveIsLoggedAndStartupGoesOn)
{
    // A FIFO where the settings file should be: not read (it could block), and
    // never saved over, nor moved, as it may belong to something else.
    ASSERT_EQ(::mkfifo(QFile::encodeName(iniPath()).constData(), 0600), 0);
    const auto core = start(HostPolicy::desktop());
    EXPECT_EQ(static_cast<int>(core->Rules().size()), kDefaultQty);
    EXPECT_TRUE(core->startupDone());
    ASSERT_GE(core->failures().size(), 2);
    EXPECT_TRUE(core->failures()[1].startsWith(
        QStringLiteral("Settings save error. File: ") + iniPath() + QStringLiteral(" Step: UnicodeIniFile")))
        << qPrintable(core->failures()[1]);
    const QByteArray log = readFile(core->exceptionLogName());
    EXPECT_TRUE(log.startsWith("Exception 1 ")) << log.constData();
    EXPECT_TRUE(log.contains("Settings save error."));
    EXPECT_TRUE(QFileInfo(iniPath()).exists() && !QFileInfo(iniPath()).isFile());
    EXPECT_TRUE(core->Warnings().isEmpty());
}

// Every rule of a start shares the one private work folder start-up made. When
// the usual name belongs to someone else, that is a fresh folder per start,
// which goes at the end, so starts leave nothing behind.
TEST_F(StartupTest, RulesShareOneWorkFolderThatGoesAtTheEnd)
{
    const QString usual = path(QStringLiteral("tmp/Mover-%1").arg(::geteuid()));
    makeDir(usual, 0777); // taken: others may write it
    writeSettings(QStringLiteral("Qty=3\r\n"));
    const QStringList pattern { QStringLiteral("Mover-%1-*").arg(::geteuid()) };
    const auto fresh = [&] { return QDir(path(QStringLiteral("tmp"))).entryList(pattern, QDir::Dirs); };
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        {
            EngineRuleFactory rules(m_globals, path(QStringLiteral("tmp")));
            StartupCore core(HostPolicy::desktop(), m_globals, rules, m_hooks);
            ASSERT_TRUE(core.Run(environment(QStringLiteral("Mover"))).ok());
            ASSERT_EQ(core.Rules().size(), 3u);
            ASSERT_EQ(fresh().size(), 1) << qPrintable(fresh().join(u' '));
            const QString folder = path(QStringLiteral("tmp/") + fresh()[0]);
            EXPECT_EQ(core.privateTempDir(), folder);
            for (int position = 0; position < 3; ++position)
                EXPECT_EQ(engineRuleAt(core, position).settings().names().DefaultFolder, folder);
        }
        EXPECT_TRUE(fresh().isEmpty()) << qPrintable(fresh().join(u' '));
    }
    expectMode(usual, 0777); // not ours to remove
}

TEST(ExceptionLogTest, RollsOverAt100000Bytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("Mover.log"));
    ExceptionLog log([] { return QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0)); });
    EXPECT_FALSE(log.Write(QStringLiteral("nowhere yet")));
    log.setFileName(name);
    ASSERT_TRUE(log.Write(QStringLiteral("first")));
    EXPECT_EQ(readFile(name), QByteArray("Exception 1 2024-05-01 12:00:00\r\nfirst\r\n"));
    expectMode(name, 0600);

    writeFile(name, QByteArray(ExceptionLog::kRollOverBytes, 'x'));
    ASSERT_TRUE(log.Write(QStringLiteral("second")));
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("Mover.bak"))).size(), ExceptionLog::kRollOverBytes);
    EXPECT_EQ(readFile(name), QByteArray("Exception 2 2024-05-01 12:00:00\r\nsecond\r\n"));
}

} // namespace
} // namespace travesko
