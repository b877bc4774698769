// The export to the service, with a fake service control and temporary
// folders: what it refuses before copying anything, the exact names and log
// lines of the copies, the modes of the copies, the start after the export,
// install and uninstall, a database exported while a writer inserts, and
// whom the copies belong to.

#include "desktop/service_control/export_files.h"
#include "desktop/service_control/service_export.h"
#include "desktop/service_control/service_target.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <atomic>
#include <deque>
#include <optional>
#include <thread>
#include <unistd.h>

namespace travesko::desktop {
namespace {

// Stands in for the service control: each start or stop request is recorded as "start <name>" or
// "stop <name>", and the state flips at once, so anything waiting for the new state sees it on the
// first check. State() ignores the name and reports the one shared field.
class FakeService : public ServiceControl {
public:
    // Starts Stopped; tests that need Running or Unknown set it before calling make().
    ServiceState state = ServiceState::Stopped;
    // Kept in call order, so tests can compare it with an exact list such as stop followed by
    // start.
    QStringList requests;
    ServiceState State(const QString &) override { return state; }
    bool requestStart(const QString &name) override
    {
        requests.append(QStringLiteral("start ") + name);
        state = ServiceState::Running;
        return true;
    }
    bool requestStop(const QString &name) override
    {
        requests.append(QStringLiteral("stop ") + name);
        state = ServiceState::Stopped;
        return true;
    }
};

// A failed ASSERT here only returns from this helper, so the calling test keeps running and fails
// later on the missing content.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// An unreadable or missing file gives an empty array, which compares unequal to any expected
// non-empty content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each INSERT runs in its own autocommit transaction, so the file holds exactly `rows` rows of
// table t. For example, 3 gives count(*) = 3, which the first export test reads back from the
// copy. Only the open is asserted; the exec results are ignored.
void makeDatabase(const QString &path, int rows)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr, nullptr);
    for (int i = 0; i < rows; ++i)
        sqlite3_exec(db, "INSERT INTO t(v) VALUES('row')", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Returns the first column of the first row as text, an empty string when the statement fails or
// yields no row, and "open failed" when the file cannot be opened. Read-only mode without the
// create flag makes a missing copy fail to open instead of creating an empty database.
QString queryText(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite may allocate a handle even when the open fails, so it is closed here too.
        sqlite3_close(db);
        return QStringLiteral("open failed");
    }
    sqlite3_stmt *stmt = nullptr;
    QString text;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return text;
}

// Two temporary folders are used: settings holds the desktop program's files, and service holds
// the service program the export writes beside. Every test starts from the same eight settings
// files plus the program.
class ServiceExportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every later path is built from these two folders, so neither may be missing.
        ASSERT_TRUE(settings.isValid() && service.isValid());
        // The trailing slash lets file names be appended directly, and lets expected log lines be
        // built by plain concatenation.
        settingsDir = settings.path() + QLatin1Char('/');
        serviceDir = service.path() + QLatin1Char('/');
        writeFile(settingsDir + QStringLiteral("Travesko.ini"), "[Options]\nQty=2\n");
        writeFile(settingsDir + QStringLiteral("Travesko.psc"), "[FrameVidaDi1PSCOnScan]\n");
        // Rule 7 has every file, rule 9 only a rename table of files.
        writeFile(settingsDir + QStringLiteral("Travesko.RegExW7.xml"), "<r7/>");
        writeFile(settingsDir + QStringLiteral("Travesko.RegExWDir7.xml"), "<d7/>");
        // Three rows here and two in the DMem file; the first test checks the Mem copy's row
        // count.
        makeDatabase(settingsDir + QStringLiteral("Travesko.Mem7.db3"), 3);
        makeDatabase(settingsDir + QStringLiteral("Travesko.DMem7.db3"), 2);
        writeFile(settingsDir + QStringLiteral("Travesko.SE7.ini"), "[Events]\n");
        // Rule 9 gets only this one file; its RegExWDir, Mem, DMem and SE paths in Source() point
        // at files that do not exist.
        writeFile(settingsDir + QStringLiteral("Travesko.RegExW9.xml"), "<r9/>");
        // The export refuses to run when this program is missing, and the test with the renamed
        // desktop copies it.
        writeFile(serviceDir + QStringLiteral("TraveskoSrv"), "#!/bin/sh\n");
        // Owner read, write and execute, so the test with the renamed desktop can check that its
        // copy stays executable.
        QFile::setPermissions(serviceDir + QStringLiteral("TraveskoSrv"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Fills the rule list with ids 7 and 9, each with five paths in the order RegExW, RegExWDir,
    // Mem, DMem, SE. For id 7 the Mem path is settingsDir + "Travesko.Mem7.db3". The `exe`
    // argument lets a test pretend the desktop program has another name.
    ExportSource Source(const QString &exe = QStringLiteral("Travesko")) const
    {
        ExportSource source { exe, settingsDir, QStringLiteral("Travesko"), {}, {} };
        for (const int id : { 7, 9 }) {
            const QString stem = settingsDir + QStringLiteral("Travesko.");
            const QString n = QString::number(id);
            source.rules.append({ id, stem + QStringLiteral("RegExW") + n + QStringLiteral(".xml"),
                stem + QStringLiteral("RegExWDir") + n + QStringLiteral(".xml"),
                stem + QStringLiteral("Mem") + n + QStringLiteral(".db3"),
                stem + QStringLiteral("DMem") + n + QStringLiteral(".db3"),
                stem + QStringLiteral("SE") + n + QStringLiteral(".ini") });
        }
        return source;
    }

    // Builds an exporter whose UI callbacks write into the fixture's lists. The wait never sleeps
    // and the clock never advances. The release callback records whether the fake service was
    // stopped at that moment. The ownership rule answers with the fixture's `ownership`, whatever
    // paths it is given.
    ServiceExport make(CommandRunner runner = {})
    {
        ExportUi ui;
        ui.log = [this](const QString &line) { log.append(line); };
        ui.clearLog = [this] { log.clear(); };
        ui.error = [this](const QString &text) { errors.append(text); };
        // Answers are consumed front first; when none are left the answer is no. Tests therefore
        // queue exactly as many answers as they expect questions.
        ui.ask = [this](const QString &question) {
            questions.append(question);
            const bool yes = answers.empty() ? false : answers.front();
            if (!answers.empty())
                answers.pop_front();
            return yes;
        };
        ui.text = [](const QString &name) {
            // The English texts the export uses.
            static const QHash<QString, QString> texts {
                { QStringLiteral("Export"), QStringLiteral("Export") },
                { QStringLiteral("ExportError"), QStringLiteral("Export Error") },
                { QStringLiteral("To"), QStringLiteral("To") },
                { QStringLiteral("Successful"), QStringLiteral("Successful") },
                { QStringLiteral("SrvStopped"), QStringLiteral("Service Stopped") },
                { QStringLiteral("SrvRunning"), QStringLiteral("Service Running") },
                { QStringLiteral("SrvUnknown"), QStringLiteral("Service Unknown") },
                { QStringLiteral("SrvStatusUnknown"), QStringLiteral("Service status unknown, install first..") },
                { QStringLiteral("ExitExportToSrv"), QStringLiteral("Exit Export to Service") },
                { QStringLiteral("SrvStarted"), QStringLiteral("Service Started") },
            };
            // An unknown key comes back unchanged, which is why lines such as
            // "SrvStoppedAfterExport" and the question "SrvStopService" appear as raw keys in the
            // expectations.
            return texts.value(name, name);
        };
        ServiceWait wait;
        wait.pump = [](int) {};
        // A fixed time point means any timeout measured with this clock never expires, while the
        // fake control changes state immediately anyway.
        wait.now = [] { return std::chrono::steady_clock::time_point {}; };
        ServiceExport exporter(
            control, wait, ui, [this] { released.append(control.state == ServiceState::Stopped); }, std::move(runner));
        exporter.setOwnershipRule([this](const QString &, const QString &) { return ownership; });
        return exporter;
    }

    // Hidden files are included so a leftover dot-prefixed temporary copy would show up. Sorting
    // by name gives a fixed order to compare against.
    QStringList serviceFiles() const { return QDir(serviceDir).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir settings;
    QTemporaryDir service;
    QString settingsDir;
    QString serviceDir;
    FakeService control;
    QStringList log;
    QStringList errors;
    QStringList questions;
    std::deque<bool> answers;
    QList<bool> released; // each release, and whether the service was stopped then
    ExportOwnership ownership; // who the copies go to: nobody by default
};

TEST_F(ServiceExportTest, CopiesEverythingUnderTheServiceNamesAndLogsEachCopy)
{
    // The single answer is taken by the question asked after copying, so the service is not
    // started and nothing is released.
    answers = { false }; // do not start afterwards
    ServiceExport exporter = make();
    ASSERT_TRUE(exporter.exportTo(Source(), service.path()));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'|').toStdString();
    // A rule without ".Mem" (9) contributes none; the older tables never go.
    EXPECT_EQ(serviceFiles(),
        (QStringList { QStringLiteral("TraveskoSrv"), QStringLiteral("TraveskoSrv.DMem7.db3"),
            QStringLiteral("TraveskoSrv.Mem7.db3"), QStringLiteral("TraveskoSrv.RegExW7.xml"),
            QStringLiteral("TraveskoSrv.RegExW9.xml"), QStringLiteral("TraveskoSrv.RegExWDir7.xml"),
            QStringLiteral("TraveskoSrv.SE7.ini"), QStringLiteral("TraveskoSrv.ini"),
            QStringLiteral("TraveskoSrv.psc") }));
    // The service is already stopped, so no question about stopping is asked before the first
    // copy.
    EXPECT_EQ(log.first(), QStringLiteral("TraveskoService, Service Stopped"));
    // The ini is the first file copied. A successful line reads "Export <source> To <target>
    // Successful", using the English texts from make().
    EXPECT_EQ(log.at(1),
        QStringLiteral("Export ") + settingsDir + QStringLiteral("Travesko.ini To ") + serviceDir
            + QStringLiteral("TraveskoSrv.ini Successful"));
    // One status line, one line per copy (ini, psc, the five rule 7 files and RegExW9.xml make
    // eight), and one closing line.
    EXPECT_EQ(log.size(), 1 + 8 + 1);
    EXPECT_EQ(log.last(), QStringLiteral("SrvStoppedAfterExport"));
    EXPECT_EQ(readFile(serviceDir + QStringLiteral("TraveskoSrv.RegExW9.xml")), QByteArray("<r9/>"));
    EXPECT_EQ(
        queryText(serviceDir + QStringLiteral("TraveskoSrv.Mem7.db3"), "SELECT count(*) FROM t"), QStringLiteral("3"));
    // The ini holds passwords: every copy is the owner's alone.
    for (const QString &name : serviceFiles()) {
        // The program's own mode was set by SetUp and is not a copy.
        if (name == QLatin1String("TraveskoSrv"))
            continue;
        EXPECT_EQ(QFileInfo(serviceDir + name).permissions(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)
            << name.toStdString();
    }
    EXPECT_TRUE(released.isEmpty());
}

TEST_F(ServiceExportTest, ARunningServiceTheOperatorKeepsStopsTheExportBeforeAnyCopy)
{
    control.state = ServiceState::Running;
    // The "no" answers the question about stopping the running service; refusing it ends the
    // export before anything is copied.
    answers = { false };
    ServiceExport exporter = make();
    EXPECT_FALSE(exporter.exportTo(Source(), service.path()));
    EXPECT_EQ(questions, QStringList { QStringLiteral("SrvStopService") });
    EXPECT_EQ(log,
        (QStringList { QStringLiteral("TraveskoService, Service Running"), QStringLiteral("Exit Export to Service") }));
    EXPECT_EQ(serviceFiles(), QStringList { QStringLiteral("TraveskoSrv") });
    // Keeping the service means no stop request is ever made.
    EXPECT_TRUE(control.requests.isEmpty());
}

TEST_F(ServiceExportTest, YesStopsExportsAndStartsAfterReleasingTheServers)
{
    control.state = ServiceState::Running;
    // The first "yes" stops the service and the second starts it after the copies.
    answers = { true, true };
    ServiceExport exporter = make();
    ASSERT_TRUE(exporter.exportTo(Source(), service.path()));
    EXPECT_EQ(control.requests,
        (QStringList { QStringLiteral("stop TraveskoService"), QStringLiteral("start TraveskoService") }));
    // Released once, before the start (the service was still stopped).
    EXPECT_EQ(released, QList<bool> { true });
    EXPECT_EQ(log.last(), QStringLiteral("Service Started"));
    EXPECT_TRUE(log.contains(QStringLiteral("Service Stopped")));
}

TEST_F(ServiceExportTest, ADesktopOfItsOwnNameGetsItsServiceProgramThenNeedsItInstalled)
{
    // With Unknown state the export stops after copying the service program, so only MoverSrv is
    // added.
    control.state = ServiceState::Unknown;
    ServiceExport exporter = make();
    EXPECT_FALSE(exporter.exportTo(Source(QStringLiteral("Mover")), service.path()));
    // MoverSrv copied from TraveskoSrv, runnable; nothing else.
    const QString mover = serviceDir + QStringLiteral("MoverSrv");
    // The copy keeps the source program's execute bit as well as its bytes.
    EXPECT_TRUE(QFileInfo(mover).isExecutable());
    EXPECT_EQ(readFile(mover), QByteArray("#!/bin/sh\n"));
    EXPECT_EQ(serviceFiles(), (QStringList { QStringLiteral("MoverSrv"), QStringLiteral("TraveskoSrv") }));
    EXPECT_EQ(errors, QStringList { QStringLiteral("Service status unknown, install first..") });
    // With another desktop name, the status line names the program MoverSrv rather than a
    // "...Service" name.
    EXPECT_EQ(log.first(), QStringLiteral("MoverSrv, Service Unknown"));
}

TEST_F(ServiceExportTest, RefusalsBeforeCopying)
{
    // One exporter serves both refusals; errors are cleared between them so each count is checked
    // on its own.
    ServiceExport exporter = make();
    // No service program in the folder.
    QFile::remove(serviceDir + QStringLiteral("TraveskoSrv"));
    EXPECT_FALSE(exporter.exportTo(Source(), service.path()));
    EXPECT_EQ(errors, QStringList { QStringLiteral("Service exe doensn't exists, create first..") });
    // The refusal comes before any copy, so the service folder stays empty.
    EXPECT_TRUE(serviceFiles().isEmpty());
    // A folder that is not there.
    errors.clear();
    EXPECT_FALSE(exporter.exportTo(Source(), serviceDir + QStringLiteral("missing")));
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(ServiceExportTest, AFailedCopyIsLoggedAndTheOthersStillGo)
{
    // Root reads files regardless of their mode, so the copy would not fail.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    answers = { false };
    const QString locked = settingsDir + QStringLiteral("Travesko.SE7.ini");
    // Empty permissions make the SE file unreadable, so its copy alone fails.
    QFile::setPermissions(locked, {});
    ServiceExport exporter = make();
    // A failed copy does not make the export fail; the call still returns true.
    ASSERT_TRUE(exporter.exportTo(Source(), service.path()));
    // A failed line uses the "Export Error" text and has no "Successful" at the end.
    EXPECT_TRUE(log.contains(QStringLiteral("Export Error ") + locked + QStringLiteral(" To ") + serviceDir
        + QStringLiteral("TraveskoSrv.SE7.ini")));
    EXPECT_FALSE(QFileInfo::exists(serviceDir + QStringLiteral("TraveskoSrv.SE7.ini")));
    EXPECT_TRUE(QFileInfo::exists(serviceDir + QStringLiteral("TraveskoSrv.RegExW9.xml")));
    // No temporary file is left behind.
    for (const QString &name : serviceFiles())
        EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
}

TEST_F(ServiceExportTest, InstallRunsTheServiceProgramWithItsSwitchWithoutAShell)
{
    QStringList calls;
    // The runner records program and arguments joined by spaces and returns "installed" as the
    // output, which the exporter logs.
    ServiceExport exporter = make([&calls](const QString &program, const QStringList &arguments) -> Result<QString> {
        calls.append((QStringList { program } + arguments).join(u' '));
        return QStringLiteral("installed");
    });
    // The runner is expected to get the absolute path of the service program in the chosen folder.
    const QString program = QFileInfo(serviceDir + QStringLiteral("TraveskoSrv")).absoluteFilePath();
    // Called with (true, false), the program runs under pkexec with /install; called with (false,
    // true), it runs directly with /uninstall.
    EXPECT_TRUE(exporter.Install(QStringLiteral("Travesko"), service.path(), true, false));
    EXPECT_TRUE(exporter.Install(QStringLiteral("Travesko"), service.path(), false, true));
    EXPECT_EQ(calls,
        (QStringList { QStringLiteral("pkexec ") + program + QStringLiteral(" /install"),
            program + QStringLiteral(" /uninstall") }));
    EXPECT_EQ(log.first(), QStringLiteral("Service Installing, please wait.."));
    EXPECT_TRUE(log.contains(QStringLiteral("installed")));
}

TEST_F(ServiceExportTest, StartReleasesTheServersFirstStopDoesNot)
{
    ServiceExport exporter = make();
    // The fake starts stopped, so the single release records true.
    EXPECT_TRUE(exporter.Start(QStringLiteral("Travesko")));
    EXPECT_EQ(released, QList<bool> { true });
    EXPECT_TRUE(exporter.stop(QStringLiteral("Travesko")));
    EXPECT_EQ(released.size(), 1);
    // The pending keys are not in the text table and stay raw; the final lines come from the
    // English texts.
    EXPECT_EQ(log,
        (QStringList { QStringLiteral("SrvStartPending"), QStringLiteral("Service Started"),
            QStringLiteral("SrvStopPending"), QStringLiteral("Service Stopped") }));
}

// Run by root, the copies go to the service's account before they appear
// under their names; the service program stays root's.
TEST_F(ServiceExportTest, RootGivesTheCopiesToTheServicesAccount)
{
    // Changing a file's owner to another account needs root, so the test is skipped for anyone
    // else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give files away";
    // No unit in the settings folder: the account is the folder's owner.
    const std::optional<FileOwner> rootsFolder
        = exportOwnershipFor(service.path(), QStringLiteral("TraveskoService"), 0, settings.path()).owner;
    // Gives the service folder to uid and gid 65534, so the folder's owner now decides the account
    // for the copies.
    ASSERT_TRUE(::chown(QFile::encodeName(service.path()).constData(), 65534, 65534) == 0);
    ownership = exportOwnershipFor(service.path(), QStringLiteral("TraveskoService"), 0, settings.path());
    ASSERT_TRUE(ownership.owner.has_value());
    EXPECT_EQ(ownership.owner->uid, 65534u);
    EXPECT_FALSE(rootsFolder.has_value()) << "a root folder without a unit: root's copies";
    answers = { false };
    ServiceExport exporter = make();
    ASSERT_TRUE(exporter.exportTo(Source(), service.path()));
    // The program plus the eight copies from the first test.
    ASSERT_EQ(serviceFiles().size(), 9);
    for (const QString &name : serviceFiles()) {
        const QFileInfo info(serviceDir + name);
        // The program keeps uid 0; every copy must have the folder owner's uid and gid.
        const uint expected = name == QLatin1String("TraveskoSrv") ? 0 : 65534;
        EXPECT_EQ(info.ownerId(), expected) << name.toStdString();
        if (name != QLatin1String("TraveskoSrv")) {
            EXPECT_EQ(info.groupId(), ownership.owner->gid) << name.toStdString();
        }
    }
}

// Whom the copies go to: the unit's User=, else the account an install would
// name; someone who is not root cannot give files away and is told when the
// service runs as another account.
TEST(ExportOwnership, FollowsTheUnitOrTheFolderAndSaysWhatItCannotDo)
{
    QTemporaryDir units;
    QTemporaryDir folder;
    // Writes <name>.service into the units folder. A failed ASSERT here leaves only the lambda.
    const auto unit = [&units](const char *name, const QByteArray &text) {
        QFile f(units.filePath(QString::fromLatin1(name) + QStringLiteral(".service")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // With two User= lines the later one decides the account.
    unit("AsNobody", "[Service]\nUser=root\nUser=nobody\nExecStart=/x\n");
    unit("AsRoot", "[Service]\nExecStart=/x\n");
    unit("AsNoSuchAccount", "[Service]\nUser=no-such-account-here\n");
    const FileOwner nobody { 65534, 65534 };
    struct Case {
        const char *name;
        const char *service;
        // The effective uid is passed in, so the root cases run without root.
        uid_t euid;
        std::optional<FileOwner> owner;
        const char *noteHas; // "" for no note
    };
    const Case cases[] = {
        { "root, the unit names an account: the last User= counts", "AsNobody", 0, nobody, "" },
        { "root, a unit without User= runs as root", "AsRoot", 0, std::nullopt, "" },
        { "root, an account that does not exist", "AsNoSuchAccount", 0, std::nullopt, "does not exist" },
        { "not root: nothing can be given away, and it is said", "AsNobody", 1234, std::nullopt,
            "the service runs as nobody and cannot read them" },
        { "not root, the service runs as this account", "AsNobody", 65534, std::nullopt, "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ExportOwnership got
            = exportOwnershipFor(folder.path(), QString::fromLatin1(c.service), c.euid, units.path());
        EXPECT_EQ(got.owner, c.owner);
        // An empty expected note is detected by its first character; any other value must appear
        // inside the note.
        if (*c.noteHas == 0) {
            EXPECT_TRUE(got.note.isEmpty()) << got.note.toStdString();
        } else {
            EXPECT_TRUE(got.note.contains(QString::fromLatin1(c.noteHas))) << got.note.toStdString();
        }
    }
}

TEST(ExportFiles, ACopyOntoItselfKeepsTheFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("a.ini"));
    writeFile(path, "keep me");
    // Copying a file onto its own path must not truncate it before reading.
    ASSERT_TRUE(copyFileReplacing(path, path));
    EXPECT_EQ(readFile(path), QByteArray("keep me"));
    // Hidden files are listed too, so a temporary copy left in the folder would fail this check.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("a.ini") });
}

TEST(ExportFiles, ADatabaseWrittenMeanwhileIsExportedWhole)
{
    QTemporaryDir folder;
    const QString source = folder.filePath(QStringLiteral("live.db3"));
    // The database starts with 100 rows, a multiple of 50, so every consistent copy has a multiple
    // of 50 rows.
    makeDatabase(source, 100);
    std::atomic<bool> stop { false };
    std::atomic<int> inserted { 0 };
    // The rule's writer: its own connection, inserting in transactions of
    // 50 rows, as long as the test exports.
    std::thread writer([&] {
        sqlite3 *db = nullptr;
        sqlite3_open(source.toUtf8().constData(), &db);
        // Lets the writer wait up to 5000 ms for a lock held during a backup instead of failing at
        // once.
        sqlite3_busy_timeout(db, 5000);
        while (!stop) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (int i = 0; i < 50; ++i)
                sqlite3_exec(db, "INSERT INTO t(v) VALUES(hex(randomblob(200)))", nullptr, nullptr, nullptr);
            // Only committed batches are counted; a failed COMMIT adds nothing.
            if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
                inserted += 50;
        }
        sqlite3_close(db);
    });
    // Five backups are taken while the writer is still inserting, so each one races with open
    // transactions.
    for (int round = 0; round < 5; ++round) {
        const QString target = folder.filePath(QStringLiteral("copy%1.db3").arg(round));
        const Status copied = backupDatabaseReplacing(source, target);
        ASSERT_TRUE(copied) << copied.error().detail.toStdString();
        EXPECT_EQ(queryText(target, "PRAGMA integrity_check"), QStringLiteral("ok")) << round;
        // Whole transactions only: the rows are 100 plus a multiple of 50.
        EXPECT_EQ(queryText(target, "SELECT count(*) FROM t").toInt() % 50, 0) << round;
    }
    stop = true;
    writer.join();
    // Shows that the writer committed at least one batch, so the backups did run while rows were
    // being added.
    EXPECT_GT(inserted.load(), 0);
}

// Where the export goes until a folder is chosen: the folder that holds the
// service program, beside the desktop program or in the build tree.
TEST(ServiceProgramFolder, BesideTheProgramElseTheBuildTreesServiceFolder)
{
    // Each case lists the files to create under a fresh root and the folder the lookup should
    // return.
    struct Case {
        const char *desktop;
        QStringList files;
        const char *expected; // relative to the root; nullptr: none
    };
    const Case cases[] = {
        { "opt/Travesko", { QStringLiteral("opt/TraveskoSrv") }, "opt/" },
        { "build/desktop/Travesko", { QStringLiteral("build/service/TraveskoSrv") }, "build/service/" },
        { "build/desktop/Travesko",
            { QStringLiteral("build/desktop/TraveskoSrv"), QStringLiteral("build/service/TraveskoSrv") },
            "build/desktop/" },
        // A renamed desktop program finds its own service program or the
        // standard one the export copies.
        { "opt/Mover", { QStringLiteral("opt/MoverSrv") }, "opt/" },
        { "opt/Mover", { QStringLiteral("opt/TraveskoSrv") }, "opt/" },
        { "opt/Travesko", { QStringLiteral("opt/OtherSrv") }, nullptr },
        { "opt/Travesko", {}, nullptr },
    };
    for (const Case &c : cases) {
        QTemporaryDir root;
        // Both folders always exist; the desktop program itself is never created, only its path is
        // passed.
        QDir().mkpath(root.filePath(QStringLiteral("opt")));
        QDir().mkpath(root.filePath(QStringLiteral("build/desktop")));
        for (const QString &file : c.files) {
            QDir().mkpath(QFileInfo(root.filePath(file)).absolutePath());
            QFile made(root.filePath(file));
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        }
        // The expected folder is absolute and keeps its trailing slash; a null entry means an
        // empty string.
        const QString expected = c.expected ? QDir(root.path()).absoluteFilePath(QLatin1String(c.expected)) : QString();
        // Cases show that a program beside the desktop wins over build/service, and that a service
        // program with an unrelated name such as OtherSrv is not found.
        EXPECT_EQ(serviceProgramFolder(root.filePath(QLatin1String(c.desktop))), expected)
            << c.desktop << " " << c.files.join(u',').toStdString();
    }
}

} // namespace
} // namespace travesko::desktop
