// The start-up core shared by the desktop and the service program: its
// switches, the program's identity and the settings folder it chooses. The
// settings file's first start and saves are in test_startup_settings.cpp,
// the host's steps and the rules' loading in test_startup_steps.cpp.

#include "host/command_line.h"
#include "host/program_identity.h"
#include "host/settings_folder.h"
#include "host/startup_core.h"
#include "host/startup_settings.h"
#include "platform/ini/ini_file.h"
#include "tests/host/startup_fixture.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko {
namespace {

using test::expectMode;
using test::kVersion;
using test::readFile;
using test::ruleNames;
using test::StartupTest;
using test::writeFile;

// --- Switches ---------------------------------------------------------------

TEST(CommandLineTest, DesktopSwitches)
{
    // Each row lists the switches after argument 0, then the rule ids and the run-once flag that
    // the desktop parser must produce from them.
    struct Case {
        QStringList args;
        QStringList ruleIds;
        bool runOnce;
    };
    // The rows trace the rule-id switch. "/ruleid:12", "/RULEID=12" and "/RULEID12" all give "12",
    // so case is ignored and ':', '=' or nothing may follow the name. "012" is kept as text. "-1",
    // "x" and a bare "/RULEID" add no id. "/RULEID:=:7" gives "7", and two switches give two ids
    // in order. "/RUNONCEX" and a "RUNONCE" without the slash set nothing.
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
    // A program path is put in front of each row as argument 0, so only the switches under test
    // follow it.
    for (const Case &c : cases) {
        const CommandLine line
            = parseCommandLine(QStringList { QStringLiteral("/opt/Travesko") } + c.args, HostKind::Desktop);
        // The joined switches go into each failure message, so the row that failed can be told
        // apart.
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

// With HostKind::Service, /EXPERT and /RULEID are in the same list yet change nothing. Expert
// stays false and the id list stays empty, while run-once and memory-leak still take effect.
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
    // Each row gives a program path, the host kind, and the expected base name, service name and
    // service display name.
    struct Case {
        const char *path;
        HostKind host;
        const char *baseName;
        const char *serviceName;
        const char *displayName;
    };
    // One trailing ".exe" is dropped in any case ("Mover.EXE" gives "Mover"), and only the last
    // one ("Mover.exe.exe" gives "Mover.exe"). A desktop name gets "Srv" appended for both service
    // names. A service name that already ends in "Srv" keeps it as it is. The exception is
    // "Travesko" in any case, desktop or service: it maps to "TraveskoService" and the display
    // name "TraveskoSrv".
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
        // Every row expects the folder with its trailing slash; file names are appended to it
        // directly.
        EXPECT_EQ(id.ExeDir, QStringLiteral("/opt/t/")) << c.path;
        EXPECT_EQ(id.ExeFileName, QFileInfo(QString::fromUtf8(c.path)).fileName()) << c.path;
        EXPECT_EQ(id.BaseName, QString::fromUtf8(c.baseName)) << c.path;
        EXPECT_EQ(id.ServiceName, QString::fromUtf8(c.serviceName)) << c.path;
        EXPECT_EQ(id.ServiceDisplayName, QString::fromUtf8(c.displayName)) << c.path;
    }
    // The caption begins with a space, then the base name, then the text built from kVersion.
    EXPECT_EQ(programCaption(QStringLiteral("Mover"), kVersion), QStringLiteral(" Mover Kargolin v8.11.1.0"));
}

// A symbolic link to the program under another name must give the link's own path, not its
// target's. The name the program was started by, MoverSrv here, decides its identity.
TEST(ProgramIdentityTest, LinkKeepsItsOwnNameAndFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeFile(dir.filePath(QStringLiteral("real/TraveskoSrv")), "binary");
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("copy"))));
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("real/TraveskoSrv")), dir.filePath(QStringLiteral("copy/MoverSrv"))));

    // A relative argument 0 is resolved against the working folder passed as the second argument.
    EXPECT_EQ(programPathFromArgument0(QStringLiteral("copy/MoverSrv"), dir.path(), QStringLiteral("/fallback")),
        dir.filePath(QStringLiteral("copy/MoverSrv")));
    // "." and ".." segments are removed without following the link, so the result is still the
    // link's path.
    EXPECT_EQ(programPathFromArgument0(QStringLiteral("./copy/../copy/MoverSrv"), dir.path(), QStringLiteral("/fb")),
        dir.filePath(QStringLiteral("copy/MoverSrv")));
    // A path that does not exist gives the third argument, the fallback, unchanged.
    EXPECT_EQ(programPathFromArgument0(dir.filePath(QStringLiteral("copy/missing")), dir.path(), QStringLiteral("/fb")),
        QStringLiteral("/fb"));
}

// start() runs a desktop program named "Mover.exe" from the fixture's prog folder. Every derived
// name uses the base name without ".exe", except UserMode.ini, which has a fixed name.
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

    // The same names must also be published to the shared globals the rest of the program reads.
    const auto values = m_globals.values();
    EXPECT_EQ(values->BaseName, QStringLiteral("Mover"));
    EXPECT_EQ(values->ExeFileName, QStringLiteral("Mover.exe"));
    EXPECT_EQ(values->ExeDir, dir);
    EXPECT_EQ(values->SettingsDir, dir);
    EXPECT_FALSE(values->ServiceMode);
    // Each data file stem is the base name plus a fixed suffix, with no folder in front.
    const FileStems &stems = values->DataFileStems;
    EXPECT_EQ(
        QStringList({ stems.RegEx, stems.RegExW, stems.RegExDir, stems.RegExWDir, stems.Mem, stems.DMem, stems.SE }),
        QStringList({ QStringLiteral("Mover.RegEx"), QStringLiteral("Mover.RegExW"), QStringLiteral("Mover.RegExDir"),
            QStringLiteral("Mover.RegExWDir"), QStringLiteral("Mover.Mem"), QStringLiteral("Mover.DMem"),
            QStringLiteral("Mover.SE") }));
    // Start-up saves the settings file into the chosen folder.
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("Mover.ini")));
}

// --- Settings folder --------------------------------------------------------

constexpr uid_t kNobody = 65534;

// For checks that run in a child process, where gtest's assertions do not
// reach the parent: says what failed on stderr, which EXPECT_EXIT shows.
bool check(bool ok, const QString &what)
{
    // Prints only on failure and returns ok unchanged, so checks can be chained with && and stop
    // at the first one that fails.
    if (!ok)
        std::fprintf(stderr, "check failed: %s\n", qPrintable(what));
    return ok;
}

// Compares all permission bits, setuid, setgid and sticky included, for an exact match. lstat
// compares a link's own mode, and cleanPath drops the trailing slash that chosen folders carry, so
// lstat sees the entry itself and not what a link points to.
bool hasMode(const QString &dir, mode_t mode)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(QDir::cleanPath(dir)).constData(), &st) == 0 && (st.st_mode & 07777) == mode;
}

// The fixture's program folder is writable, so it is chosen first and nothing is refused.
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
    // The fixture root is opened to 0755 so that nobody, in a root run, can reach the folders
    // below it.
    ASSERT_EQ(::chmod(QFile::encodeName(m_root.path()).constData(), 0755), 0);
    // A read-only program folder cannot hold the settings, so the common folder is tried next.
    makeDir(path(QStringLiteral("prog")), 0555);
    // Each fallback candidate is created. Under root it is handed to nobody so that the child,
    // running as nobody, owns it.
    for (const char *dir : { "varlib", "local", "tmp" }) {
        makeDir(path(QLatin1String(dir)), 0755);
        if (root) {
            ASSERT_EQ(::chown(QFile::encodeName(path(QLatin1String(dir))).constData(), kNobody, kNobody), 0);
        }
    }

    // Runs in the child after the user switch. Each step is joined with &&, so nothing after a
    // failed check runs, and the result becomes the child's exit code.
    const auto choices = [this] {
        const QString exeDir = path(QStringLiteral("prog/"));
        const QString base = QStringLiteral("Mover");
        // 1. The common folder + base name, made 0700.
        auto chosen = chooseSettingsFolder(exeDir, base, candidates());
        // Exactly one refusal, that of the program folder, is expected. chopped(1) drops exeDir's
        // trailing slash, because refusals name the folder without it.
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
        // varlib/Mover is removed and varlib made 0555, so the user's data folder is now the first
        // usable candidate.
        chosen = chooseSettingsFolder(exeDir, base, candidates());
        ok = ok
            && check(chosen.ok() && chosen.value().Dir == path(QStringLiteral("local/Mover/")),
                chosen.ok() ? chosen.value().Dir : chosen.error().message)
            && check(hasMode(chosen.value().Dir, 0700), QStringLiteral("local mode"));
        // 3. Neither known: the private temporary folder, not the rules' work folder.
        chosen = chooseSettingsFolder(exeDir, base, { {}, {}, path(QStringLiteral("tmp")) });
        // With the first two candidates empty, only the temporary one is known. Its name is the
        // base name, "-settings-" and the effective uid.
        const QString temp = path(QStringLiteral("tmp/Mover-settings-%1/").arg(::geteuid()));
        ok = ok && check(chosen.ok() && chosen.value().Dir == temp, chosen.ok() ? chosen.value().Dir : temp)
            && check(chosen.value().Source == SettingsFolderSource::Temp, QStringLiteral("temp source"))
            && check(hasMode(temp, 0700), QStringLiteral("temp mode"));
        return ok;
    };
    // EXPECT_EXIT forks a child. Under root the child changes its group before its user, since
    // after setuid it could no longer change the group, and exits with 2 if either call fails.
    // Only exit code 0 passes, and the empty pattern accepts any stderr.
    EXPECT_EXIT(
        {
            if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                std::_Exit(2);
            std::_Exit(choices() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each candidate is made unfit in its own way. The chooser must then create a fresh folder next to
// the taken temporary name and list every refusal.
TEST_F(StartupTest, FolderUnsafeCandidatesAreRefused)
{
    // A program folder that others may write (a file can be made there).
    makeDir(path(QStringLiteral("prog")), 0777);
    // A link in place of the base name's folder in the common folder.
    makeDir(path(QStringLiteral("elsewhere")), 0700);
    // The link's target is 0700, so the refusal must come from its being a link, not from the
    // target's mode.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("varlib/Mover"))));
    // A group-writable folder in the user's data folder.
    makeDir(path(QStringLiteral("local/Mover")), 0770);
    // The usual temporary name, taken by a folder others may write.
    const QString usualTemp = path(QStringLiteral("tmp/Mover-settings-%1").arg(::geteuid()));
    makeDir(usualTemp, 0777);

    const auto chosen = chooseSettingsFolder(path(QStringLiteral("prog/")), QStringLiteral("Mover"), candidates());
    ASSERT_TRUE(chosen.ok()) << qPrintable(chosen.error().message);
    // The fresh name is the usual name, '-', six more characters and a slash: eight characters
    // longer, as the next check confirms.
    EXPECT_TRUE(chosen.value().Dir.startsWith(usualTemp + QLatin1Char('-'))) << qPrintable(chosen.value().Dir);
    EXPECT_EQ(chosen.value().Dir.size(), usualTemp.size() + 8); // "-XXXXXX/"
    expectMode(chosen.value().Dir, 0700);

    // Refusals are expected in candidate order: program, common, user data, temporary. Each is
    // matched with endsWith, so only the folder and reason at the end are fixed.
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
    // prog-8.11 is private and acceptable; open-8.11 is group-writable. "opt" and "open" are links
    // to them.
    makeDir(path(QStringLiteral("prog-8.11")), 0700);
    makeDir(path(QStringLiteral("open-8.11")), 0770);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("prog-8.11")), path(QStringLiteral("opt"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("open-8.11")), path(QStringLiteral("open"))));
    // Builds an environment whose program path and argument 0 lie in the linked folder, so the
    // core must resolve the link itself.
    const auto environmentIn = [this](const QString &folder, const QString &name) {
        StartupEnvironment env = environment(name);
        env.ProgramPath = path(folder + u'/' + name);
        env.Arguments = QStringList { env.ProgramPath };
        return env;
    };
    // canonicalFilePath also resolves any link in the fixture's root, so the expected folder is
    // the fully resolved one plus a slash.
    const QString resolved = QFileInfo(path(QStringLiteral("prog-8.11"))).canonicalFilePath() + u'/';

    // Both hosts must accept the resolved folder, create their own ini there and give no warning.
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
        // Each host gets its own core, which shares the fixture's globals, rules and hooks.
        StartupCore core(HostPolicy::desktop(), m_globals, m_rules, m_hooks);
        ASSERT_TRUE(core.Run(environmentIn(QStringLiteral("open"), QStringLiteral("Mover"))).ok());
        // The common folder plus the base name is the expected fallback.
        const QString used = path(QStringLiteral("varlib/Mover/"));
        EXPECT_EQ(core.SettingsDir(), used);
        // Exactly one warning is expected. It must name the resolved refused folder and the
        // reason, end with the folder used instead, reach the host hooks and appear in the
        // exception log.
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
    // The service has no fallback: Run fails, and the error ends with the resolved folder and its
    // reason.
    StartupCore service(HostPolicy::Service(), m_globals, m_rules, m_hooks);
    const Status refusedStart = service.Run(environmentIn(QStringLiteral("open"), QStringLiteral("MoverSrv")));
    ASSERT_FALSE(refusedStart.ok());
    EXPECT_TRUE(
        refusedStart.error().message.endsWith(refused + QStringLiteral(" Reason: can be written by other users")))
        << qPrintable(refusedStart.error().message);
}

// Only root can hand a folder to another user, so other runs are skipped.
TEST_F(StartupTest, ServiceRefusesAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    // prog keeps an acceptable mode; only its owner changes, so ownership alone must cause the
    // refusal.
    ASSERT_EQ(::chown(QFile::encodeName(path(QStringLiteral("prog"))).constData(), kNobody, kNobody), 0);

    // The service keeps its settings only beside the program: it does not start.
    StartupCore core(HostPolicy::Service(), m_globals, m_rules, m_hooks);
    const Status started = core.Run(environment(QStringLiteral("MoverSrv")));
    ASSERT_FALSE(started.ok());
    EXPECT_TRUE(started.error().message.endsWith(
        path(QStringLiteral("prog")) + QStringLiteral(" Reason: belongs to another user")))
        << qPrintable(started.error().message);
    // Nothing is written into the refused folder.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("prog/MoverSrv.ini"))));
}

// The settings file (its commands) and the script store run with the
// program's rights: when another user may have written them they are not
// obeyed, the operator is told which file and why, and nothing is saved over
// them. The program folder itself is fine (0755, ours).
TEST_F(StartupTest, SettingsAndScriptsOthersCouldWriteAreRefused)
{
    // With the folder itself acceptable, only the two files can be at fault.
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("prog"))).constData(), 0755), 0);
    const bool root = ::geteuid() == 0;
    // Each row gives the mode applied to both files, whether they go to nobody, and a fragment the
    // warning must contain.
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
            // Rows that need chown cannot be built without root.
            if (c.nobodysFile && !root)
                continue;
            SCOPED_TRACE(std::string(c.name) + (policy.isService() ? " service" : " desktop"));
            const QString base = policy.isService() ? QStringLiteral("MoverSrv") : QStringLiteral("Mover");
            // The planted ini declares one rule named Planted, and the script file enables OnScan
            // for FrameVidaDi1. The test checks that neither takes effect.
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
            // The planted bytes are kept so the file can be compared after start-up.
            const QByteArray planted = readFile(iniPath(base));
            // Cleared so this row's warnings alone are compared with the core's.
            m_hooks.Warnings.clear();

            const auto core = start(policy, base);
            // Neither the planted rule nor its scripts: the defaults.
            EXPECT_EQ(static_cast<int>(core->Rules().size()), kDefaultQty);
            EXPECT_FALSE(ruleNames(*core).contains(QStringLiteral("Planted")));
            EXPECT_FALSE(core->scripts().readEnabled(QStringLiteral("FrameVidaDi1"), ini::ScriptEvent::OnScan));
            // Two warnings are expected, the ini first and then the scripts. Each has the fixed
            // prefix, the file and the reason.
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
            // Both files are removed, so the next row plants its own with its own mode and owner.
            ASSERT_TRUE(QFile::remove(iniPath(base)));
            ASSERT_TRUE(QFile::remove(scripts));
        }
    }
}

} // namespace
} // namespace travesko
