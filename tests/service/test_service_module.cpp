// The service module's handlers, driven directly on the framework with rules
// of the test's own: the start loads the settings beside the program and
// arms every rule it can, pause and continue switch scanning, the stop ends
// every rule's threads before it frees them; each step writes its event-log
// text. Then the real program, copied as MoverSrv, under signals and its
// control socket.

#include "engine/rule/rule.h"
#include "engine/scan/rule_runtime.h"
#include "host/engine_rules.h"
#include "platform/ini/ini_file.h"
#include "service/service_module.h"
#include "tests/host/fake_loop_rule.h"
#include "tests/service/service_program_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_paths.h"
#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <thread>
#include <tuple>

namespace travesko {
namespace {

using test::FakeLoopRule;
using test::FakeTime;
using test::ServiceProgramTest;
using test::waitUntil;
using namespace std::chrono_literals;

// Turns the event loop until `done` holds, for at most `ms`.
bool pumpUntil(const std::function<bool()> &done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Rules that only know their name, read from their section like the
// engine's; each is handed to `loaded` once its name is read.
class NamedRuleFactory : public RuleFactory {
public:
    // The clock their threads stop on; null: the factory's own.
    FakeTime *time = nullptr;
    std::function<void(FakeLoopRule &)> loaded;

    std::unique_ptr<HostRule> Create(int) override
    {
        return std::make_unique<FakeLoopRule>(QString(), time ? *time : m_ownTime);
    }
    std::unique_ptr<RuleLoadSession> beginLoad(
        ini::IniFile &settings, ini::ScriptStore &, GlobalSettings &, int) override
    {
        class Session : public RuleLoadSession {
        public:
            Session(ini::IniFile &settings, const std::function<void(FakeLoopRule &)> &loaded)
                : m_settings(settings)
                , m_loaded(loaded)
            {
            }
            Status load(HostRule &rule, int id, bool &) override
            {
                auto &named = static_cast<FakeLoopRule &>(rule);
                named.name = m_settings.readString(
                    QStringLiteral("FrameVidaDi%1Common").arg(id), QStringLiteral("DisplayName"));
                if (m_loaded)
                    m_loaded(named);
                return {};
            }
            int regExLastId() const override { return 0; }

        private:
            ini::IniFile &m_settings;
            const std::function<void(FakeLoopRule &)> &m_loaded;
        };
        return std::make_unique<Session>(settings, loaded);
    }

private:
    FakeTime m_ownTime;
};

class ServiceModuleTest : public ::testing::Test {
protected:
    ServiceModuleTest()
    {
        EXPECT_TRUE(folder.isValid());
        options.environment.Arguments = QStringList { program() };
        options.environment.ProgramPath = program();
        options.environment.Folders.TempDir = folder.path();
        options.environment.VersionText = QStringLiteral("8.11.1.0");
        options.rules = &factory;
        // Each rule takes the behaviour the test set for its name.
        factory.time = &time;
        factory.loaded = [this](FakeLoopRule &rule) {
            if (const auto shape = shapes.find(rule.displayName()); shape != shapes.end())
                shape->second(rule);
            rules.push_back(&rule);
        };
        options.terminationWait = time.wait();
        options.unitRoot = folder.path();
        options.console = [this](bool isError, const QString &text) { console << (isError ? u'!' : u' ') + text; };
    }

    QString program() const { return folder.path() + QStringLiteral("/MoverSrv"); }

    void writeSettings(const QByteArray &text)
    {
        test::writeFile(folder.path() + QStringLiteral("/MoverSrv.ini"), text);
    }

    // The framework's options: the test's event log, no control socket, no
    // systemd, and signals only when asked.
    os::ServiceOptions frameworkOptions(bool catchSignals = false) const
    {
        os::ServiceOptions serviceOptions;
        serviceOptions.programPath = program();
        serviceOptions.arguments = QStringList();
        serviceOptions.eventLog = eventLog;
        serviceOptions.notifySocket = QString();
        serviceOptions.controlSocketPath = QString();
        serviceOptions.catchSignals = catchSignals;
        return serviceOptions;
    }

    // The framework around the module, without signals.
    os::ServiceApplication &application(TraveskoService &module)
    {
        app = std::make_unique<os::ServiceApplication>(module, frameworkOptions());
        return *app;
    }

    QString eventText(os::ServiceEvent event) const
    {
        return os::serviceEventText(QStringLiteral("MoverSrv"), QStringLiteral("8.11.1.0"), event);
    }

    QTemporaryDir folder;
    NamedRuleFactory factory;
    FakeTime time;
    std::map<QString, std::function<void(FakeLoopRule &)>> shapes;
    std::vector<FakeLoopRule *> rules; // valid until the stop
    QStringList console;
    std::shared_ptr<os::CaptureEventLog> eventLog = std::make_shared<os::CaptureEventLog>();
    TraveskoService::Options options;
    std::unique_ptr<os::ServiceApplication> app;
};

TEST_F(ServiceModuleTest, StartPauseContinueAndStop)
{
    writeSettings("[Options]\r\nQty=2\r\nCyclusTime=2500\r\n"
                  "[FrameVidaDi1Common]\r\nDisplayName=Quick\r\n"
                  "[FrameVidaDi2Common]\r\nDisplayName=Slow\r\n");
    shapes[QStringLiteral("Slow")] = [](FakeLoopRule &rule) {
        rule.source = { true, 600 };
        rule.destination = { true, 200 };
        rule.saveRTLog = true;
    };
    TraveskoService module(options);
    os::ServiceApplication &service = application(module);

    module.serviceCreate(service);
    ASSERT_NE(module.dmGlobal(), nullptr);
    ASSERT_TRUE(module.serviceStart(service));
    ASSERT_NE(module.Core(), nullptr);
    EXPECT_TRUE(module.Globals().values()->ServiceMode);
    EXPECT_TRUE(module.Core()->startupDone());
    ASSERT_EQ(module.loop().ruleCount(), 2);
    ASSERT_EQ(rules.size(), 2u);
    // The cycle interval as stored, in milliseconds.
    EXPECT_EQ(module.loop().cycleInterval(), 2500);
    EXPECT_TRUE(module.loop().cycleActive());
    for (FakeLoopRule *rule : rules) {
        EXPECT_EQ(rule->switches, std::vector<RuleScanning> { RuleScanning::On });
        EXPECT_EQ(rule->forcedScans, 1);
    }
    EXPECT_TRUE(
        console.contains(QStringLiteral(" 2 rules loaded from ") + folder.path() + QStringLiteral("/MoverSrv.ini")))
        << qPrintable(console.join(u'\n'));

    ASSERT_TRUE(module.servicePause(service));
    EXPECT_FALSE(module.loop().scanningOn());
    EXPECT_FALSE(module.loop().cycleActive());
    for (FakeLoopRule *rule : rules)
        EXPECT_EQ(rule->switches.back(), RuleScanning::Paused);

    ASSERT_TRUE(module.serviceContinue(service));
    EXPECT_TRUE(module.loop().cycleActive());
    for (FakeLoopRule *rule : rules) {
        EXPECT_EQ(rule->switches.back(), RuleScanning::On);
        EXPECT_EQ(rule->forcedScans, 1);
    }

    FakeLoopRule &slow = *rules[1];
    ASSERT_TRUE(module.serviceStop(service));
    EXPECT_EQ(module.Core(), nullptr);
    EXPECT_EQ(module.loop().ruleCount(), 0);
    EXPECT_FALSE(module.loop().cycleActive());
    // Both of its threads were asked to stop; the stop slept until they had.
    EXPECT_EQ(time.waits, (std::vector<long long>(3, 200)));

    EXPECT_EQ(eventLog->messages(),
        (QStringList { eventText(os::ServiceEvent::Started), eventText(os::ServiceEvent::Paused),
            eventText(os::ServiceEvent::Continued), eventText(os::ServiceEvent::Stopped) }));
    (void)slow; // freed with the rules

    module.serviceDestroy(service);
    EXPECT_EQ(module.dmGlobal(), nullptr);
}

TEST_F(ServiceModuleTest, ARuleThatCannotBeArmedIsLoggedAndTheStartGoesOn)
{
    writeSettings("[Options]\r\nQty=3\r\n"
                  "[FrameVidaDi1Common]\r\nDisplayName=Before\r\n"
                  "[FrameVidaDi2Common]\r\nDisplayName=Gone\r\n"
                  "[FrameVidaDi3Common]\r\nDisplayName=After\r\n");
    shapes[QStringLiteral("Gone")] = [](FakeLoopRule &rule) {
        rule.armResult = makeError(ErrorCode::NotFound, QStringLiteral("Invalid or empty path (/srv/gone)"));
    };
    TraveskoService module(options);
    os::ServiceApplication &service = application(module);
    module.serviceCreate(service);
    ASSERT_TRUE(module.serviceStart(service)); // the start is reported as successful

    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(
        rules[1]->logLines, QStringList { QStringLiteral(" Scanning On error: Invalid or empty path (/srv/gone)") });
    EXPECT_EQ(rules[2]->switches, std::vector<RuleScanning> { RuleScanning::On });
    EXPECT_EQ(rules[2]->forcedScans, 1);
    EXPECT_TRUE(module.Core()->startupDone());

    const std::vector<os::EventEntry> entries = eventLog->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, eventText(os::ServiceEvent::Started));
    EXPECT_EQ(entries[1].type, os::EventType::Error);
    EXPECT_EQ(
        entries[1].message, QStringLiteral("Scanning On error. Rule: Gone Error: Invalid or empty path (/srv/gone)"));
    EXPECT_TRUE(module.serviceStop(service));
    module.serviceDestroy(service);
}

TEST_F(ServiceModuleTest, NoRulesStillRunsAndStops)
{
    for (const QByteArray &qty : { QByteArray("0"), QByteArray("-3") }) {
        SCOPED_TRACE(qty.constData());
        rules.clear();
        eventLog = std::make_shared<os::CaptureEventLog>();
        writeSettings("[Options]\r\nQty=" + qty + "\r\n[FrameVidaDi1Common]\r\nDisplayName=Unused\r\n");
        TraveskoService module(options);
        os::ServiceApplication &service = application(module);
        module.serviceCreate(service);
        ASSERT_TRUE(module.serviceStart(service));
        EXPECT_EQ(module.loop().ruleCount(), 0);
        EXPECT_TRUE(module.loop().cycleActive()); // the cycle runs, over no rule
        EXPECT_TRUE(module.servicePause(service));
        EXPECT_TRUE(module.serviceContinue(service));
        EXPECT_TRUE(module.serviceStop(service));
        module.serviceDestroy(service);
        EXPECT_TRUE(rules.empty());
        // Why nothing runs is said once, right after the start.
        ASSERT_EQ(eventLog->messages().size(), 5) << qPrintable(eventLog->messages().join(u'\n'));
        EXPECT_EQ(eventLog->entries()[1].type, os::EventType::Warning);
        EXPECT_EQ(eventLog->messages().value(1),
            QStringLiteral("Settings note. File: %1/MoverSrv.ini Key: [Options] Qty=%2 No rule is loaded: nothing is "
                           "moved.")
                .arg(folder.path(), QString::fromLatin1(qty)));
        EXPECT_EQ(eventLog->messages().value(4), eventText(os::ServiceEvent::Stopped));
    }
}

// A stop signal while the start still loads rules: the start creates no
// further rule, the ordinary stop follows at once, status 0.
TEST_F(ServiceModuleTest, AStopSignalDuringTheStartEndsItBetweenRules)
{
    constexpr int kRules = 1000;
    constexpr int kSignalAt = 5;
    class SignallingFactory : public NamedRuleFactory {
    public:
        int signalNumber = SIGTERM;
        int created = 0;
        std::unique_ptr<HostRule> Create(int position) override
        {
            ++created;
            if (position == kSignalAt)
                ::raise(signalNumber); // as a kill from outside, in the middle of the list
            return NamedRuleFactory::Create(position);
        }
    };
    writeSettings("[Options]\r\nQty=" + QByteArray::number(kRules) + "\r\n");
    for (const int signalNumber : { SIGTERM, SIGINT, SIGHUP }) {
        SCOPED_TRACE(strsignal(signalNumber));
        SignallingFactory signalling;
        signalling.signalNumber = signalNumber;
        options.rules = &signalling;
        eventLog = std::make_shared<os::CaptureEventLog>();
        TraveskoService module(options);
        os::ServiceApplication service(module, frameworkOptions(true)); // catches the signals
        EXPECT_EQ(service.exec(), 0);
        EXPECT_EQ(signalling.created, kSignalAt + 1);
        EXPECT_EQ(service.state(), os::ServiceState::Stopped);
        const QStringList messages = eventLog->messages();
        EXPECT_TRUE(messages.contains(QStringLiteral("Start-up stopped on request: 0 of %1 rules loaded.").arg(kRules)))
            << qPrintable(messages.join(u'\n'));
        EXPECT_EQ(messages.value(messages.size() - 1), eventText(os::ServiceEvent::Stopped));
    }
}

// Without a system log the event log writes each entry to stderr itself;
// the module then does not print it again: on a terminal each line shows once.
TEST_F(ServiceModuleTest, WithoutASystemLogEachEventLineShowsOnce)
{
    writeSettings("[Options]\r\nQty=1\r\n[FrameVidaDi1Common]\r\nDisplayName=One\r\n");
    TraveskoService module(options);
    os::ServiceOptions serviceOptions = frameworkOptions();
    serviceOptions.eventLog
        = std::make_shared<os::SyslogEventLog>(QStringLiteral("MoverSrv"), folder.path() + QStringLiteral("/no-log"));
    os::ServiceApplication service(module, serviceOptions);
    const QByteArray written = test::captureStderr([&] {
        module.serviceCreate(service);
        ASSERT_TRUE(module.serviceStart(service));
        ASSERT_TRUE(module.serviceStop(service));
        module.serviceDestroy(service);
    });
    const QByteArray tag = "MoverSrv[" + QByteArray::number(::getpid()) + "]: ";
    for (const os::ServiceEvent event : { os::ServiceEvent::Started, os::ServiceEvent::Stopped }) {
        const QByteArray line = eventText(event).toUtf8();
        EXPECT_EQ(written.count(QByteArray(tag + line + '\n')), 1) << written.constData();
        EXPECT_EQ(written.count(line), 1) << written.constData();
        EXPECT_FALSE(console.join(u'\n').contains(QString::fromUtf8(line))) << qPrintable(console.join(u'\n'));
    }
    // The module's own line is not an event-log line: it is printed.
    EXPECT_TRUE(console.join(u'\n').contains(QStringLiteral("1 rules loaded from ")))
        << qPrintable(console.join(u'\n'));
}

TEST_F(ServiceModuleTest, AFolderOthersCanWriteIsRefused)
{
    writeSettings("[Options]\r\nQty=1\r\n");
    ASSERT_TRUE(QFile::setPermissions(folder.path(),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::WriteGroup | QFile::ReadGroup
            | QFile::ExeGroup));
    TraveskoService module(options);
    os::ServiceApplication &service = application(module);
    module.serviceCreate(service);
    EXPECT_FALSE(module.serviceStart(service));
    EXPECT_EQ(module.Core(), nullptr);
    ASSERT_FALSE(eventLog->entries().empty());
    EXPECT_EQ(eventLog->entries().back().type, os::EventType::Error);
    EXPECT_TRUE(eventLog->entries().back().message.startsWith(QStringLiteral("Service MoverSrv not started. ")))
        << qPrintable(eventLog->entries().back().message);
    module.serviceDestroy(service);
}

TEST_F(ServiceModuleTest, AfterInstallChecksTheDescription)
{
    TraveskoService module(options);
    os::ServiceApplication &service = application(module);
    const QString unit = folder.path() + QStringLiteral("/MoverSrv.service");
    const QString prefix = QString::fromUtf16(kDebugTracePrefix);
    {
        test::TraceCapture trace;
        test::writeFile(unit, "[Unit]\nDescription=Automate the Moving of Files\n");
        module.serviceAfterInstall(service);
        EXPECT_TRUE(trace.lines().isEmpty()) << qPrintable(trace.lines().join(u'\n'));
    }
    {
        test::TraceCapture trace;
        test::writeFile(unit, "[Unit]\nDescription=Something else\n");
        module.serviceAfterInstall(service);
        ASSERT_EQ(trace.lines().size(), 1);
        EXPECT_TRUE(
            trace.lines()[0].startsWith(prefix + QStringLiteral("Service MoverSrv v8.11.1.0 Exception Unit file ")))
            << qPrintable(trace.lines()[0]);
    }
}

// A scan cycle that runs until the test lets it end or the rule is told to stop.
struct SlowScan : engine::RuleServices {
    std::atomic_int started { 0 };
    std::atomic_int finished { 0 };
    std::atomic_bool release { false };
    std::atomic_bool sawStop { false };

    // The loaded rule's destination job runs `scan` instead of the cycle.
    void attachSchedule(engine::Rule &rule, const QString &) override
    {
        rule.runtime().setScanJob([this, &rule] { scan(rule); });
    }
    void scan(engine::Rule &rule)
    {
        ++started;
        while (!release) {
            if (rule.runtime().destinationStopAsked()) {
                sawStop = true;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        ++finished;
    }
};

TEST_F(ServiceModuleTest, EngineRulesPauseLetsTheScanFinishAndStopEndsIt)
{
    const QString in = folder.path() + QStringLiteral("/in");
    ASSERT_TRUE(QDir().mkpath(in));
    // No common cycle (interval 0): only the change notification starts scans.
    writeSettings("[Options]\r\nQty=1\r\nCyclusTime=0\r\n"
                  "[FrameVidaDi1Common]\r\nDisplayName=Watcher\r\nUseMRChangeNotify=1\r\nChangeNotifyForceScan=1\r\n"
                  "[FrameVidaDi1Input]\r\nReadDir="
        + QFile::encodeName(in) + "\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n");
    auto scan = std::make_shared<SlowScan>();
    options.rules = nullptr;
    options.ruleServices = scan;
    options.terminationWait = nullptr; // plain sleeps, as the program does
    TraveskoService module(options);
    os::ServiceApplication &service = application(module);
    module.serviceCreate(service);
    ASSERT_TRUE(module.serviceStart(service));
    EXPECT_FALSE(module.loop().cycleActive());
    engine::Rule &rule = engineRuleAt(*module.Core(), 0);

    // The forced scan of the start; a pause lets it run to its end.
    ASSERT_TRUE(pumpUntil([&] { return scan->started == 1; }));
    ASSERT_TRUE(module.servicePause(service));
    EXPECT_EQ(scan->finished, 0);
    scan->release = true;
    ASSERT_TRUE(pumpUntil([&] { return scan->finished == 1 && !rule.runtime().sourceRunning(); }));

    // Paused: a change starts nothing.
    test::writeFile(in + QStringLiteral("/a.txt"), "a");
    pumpUntil([] { return false; }, 500);
    EXPECT_EQ(scan->started, 1);

    // Continued: the next change scans again (no forced scan).
    scan->release = false;
    ASSERT_TRUE(module.serviceContinue(service));
    test::writeFile(in + QStringLiteral("/b.txt"), "b");
    ASSERT_TRUE(pumpUntil([&] { return scan->started == 2; }));

    // The stop asks the running scan to end and waits for it.
    ASSERT_TRUE(module.serviceStop(service));
    EXPECT_TRUE(scan->sawStop);
    EXPECT_EQ(scan->finished, 2);
    // Started, the note that the common cycle is off, Paused, Continued, Stopped.
    ASSERT_EQ(eventLog->messages().size(), 5) << qPrintable(eventLog->messages().join(u'\n'));
    EXPECT_TRUE(eventLog->messages().value(1).contains(QStringLiteral("CyclusTime=0 The common scan cycle is off")));
    EXPECT_EQ(eventLog->messages().value(4), eventText(os::ServiceEvent::Stopped));
    module.serviceDestroy(service);
}

// --- the real program ----------------------------------------------------------

TEST_F(ServiceProgramTest, RunsFromItsSettingsAndAnswersItsControlSocket)
{
    const QString source = service.dir() + QStringLiteral("/in");
    ASSERT_TRUE(QDir().mkpath(source));
    const QByteArray dir = QFile::encodeName(service.dir());
    test::writeFile(service.dir() + QStringLiteral("/MoverSrv.ini"),
        "[Options]\r\nQty=2\r\nCyclusTime=2500\r\n"
        "[FrameVidaDi1Common]\r\nDisplayName=Missing\r\nUseMRChangeNotify=1\r\nLogging=1\r\n"
        "[FrameVidaDi1Input]\r\nReadDir="
            + dir
            + "/nowhere\r\n"
              "[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"
              "[FrameVidaDi2Common]\r\nDisplayName=Present\r\nUseMRChangeNotify=1\r\nLogging=1\r\nLogLevel=8\r\n"
              "[FrameVidaDi2Input]\r\nReadDir="
            + QFile::encodeName(source)
            + "\r\n"
              "[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n");

    ASSERT_TRUE(start()) << service.output().constData();
    ASSERT_TRUE(service.waitForOutput(eventText("Started"))) << service.output().constData();
    ASSERT_TRUE(service.waitForOutput("2 rules loaded from " + QFile::encodeName(service.dir()) + "/MoverSrv.ini"))
        << service.output().constData();
    // The rule whose folder is missing is reported; the other one is armed.
    EXPECT_TRUE(service.waitForOutput("Scanning On error. Rule: Missing Error: Invalid or empty path ("))
        << service.output().constData();
    EXPECT_FALSE(service.output().contains("Rule: Present Error")) << service.output().constData();
    // Each rule's own log (a service rule without "LogName" has the prefix
    // twice): the failure in the first, a change seen in the second.
    const auto ruleLog = [&](int ruleId) {
        return test::readFile(service.dir() + QStringLiteral("/SrvSrvMoverSrv.Copy%1.log").arg(ruleId));
    };
    EXPECT_TRUE(waitUntil([&] { return ruleLog(1).contains("Missing Scanning On error: Invalid or empty path ("); }))
        << ruleLog(1).constData();
    test::writeFile(source + QStringLiteral("/new.txt"), "x");
    const QByteArray seen = "Present ChangeNotify: Directory: " + QFile::encodeName(source);
    EXPECT_TRUE(waitUntil([&] { return ruleLog(2).contains(seen); })) << ruleLog(2).constData();

    EXPECT_EQ(command(QStringLiteral("state")), QStringLiteral("running"));
    EXPECT_EQ(command(QStringLiteral("pause")), QStringLiteral("paused"));
    EXPECT_TRUE(service.waitForOutput(eventText("Paused")));
    EXPECT_EQ(command(QStringLiteral("state")), QStringLiteral("paused"));
    EXPECT_EQ(command(QStringLiteral("continue")), QStringLiteral("running"));
    EXPECT_TRUE(service.waitForOutput(eventText("Continued")));
    EXPECT_EQ(command(QStringLiteral("stop")), QStringLiteral("stopping"));
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }));
    EXPECT_EQ(service.stop(), 0) << service.output().constData();
    EXPECT_TRUE(service.output().contains(eventText("Stopped")));
}

// Both copy functions: the system copy (0) and the program's own (1).
class LongCopyTest : public ServiceProgramTest, public ::testing::WithParamInterface<int> { };

TEST_P(LongCopyTest, SigtermDuringALongCopyEndsItWithoutAHalfFile)
{
    // The file and its copy take 8 GiB: the runs of this test (ctest starts
    // them side by side) take turns, so that one never fills the disk under
    // the other or under another test.
    QLockFile turn(QDir::tempPath() + QStringLiteral("/travesko-long-copy-test.lock"));
    // A lock left by a run that was killed is stale (its process is gone);
    // a live holder is waited for, but never for ever.
    ASSERT_TRUE(turn.tryLock(5 * 60 * 1000)) << "the other run of this test still holds " << turn.error();
    const QString in = service.dir() + QStringLiteral("/in");
    const QString out = service.dir() + QStringLiteral("/out");
    // Both go before the turn passes on, whatever way the test ends.
    struct Cleanup {
        QStringList folders;
        ~Cleanup()
        {
            for (const QString &folder : folders)
                QDir(folder).removeRecursively();
        }
    } cleanup { { in, out } };
    ASSERT_TRUE(QDir().mkpath(in));
    ASSERT_TRUE(QDir().mkpath(out));
    // Allocated but never written (fallocate): made at once, and copying it
    // takes a while. A sparse file would not do: its holes are copied as
    // holes, in an instant.
    const qint64 size = qint64(4) << 30;
    // Room for the file, its copy and 2 GiB to spare for everything else.
    if (QStorageInfo(in).bytesAvailable() < 2 * size + (qint64(2) << 30))
        GTEST_SKIP() << "no room for a " << size << "-byte file and its copy";
    {
        QFile big(in + QStringLiteral("/big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        const int error = ::posix_fallocate(big.handle(), 0, size);
        if (error == EOPNOTSUPP || error == ENOSPC) {
            big.remove();
            GTEST_SKIP() << "no room for a " << size << "-byte file to copy";
        }
        ASSERT_EQ(error, 0) << std::strerror(error);
    }
    // The common cycle starts the copy at once.
    test::writeFile(service.dir() + QStringLiteral("/MoverSrv.ini"),
        "[Options]\r\nQty=1\r\nCyclusTime=100\r\n"
        "[FrameVidaDi1Common]\r\nDisplayName=Copier\r\nLogging=1\r\nLogLevel=10\r\n"
        "[FrameVidaDi1Input]\r\nReadDir="
            + QFile::encodeName(in) + "\r\nVidaDi2Function=1\r\nCopyFileFunction=" + QByteArray::number(GetParam())
            + "\r\n"
              "[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\nWriteDirListCnt=0\r\nWriteDirList="
            + QFile::encodeName(out) + "/;\r\n");
    ASSERT_TRUE(start()) << service.output().constData();
    const QString ruleLog = service.dir() + QStringLiteral("/SrvSrvMoverSrv.Copy1.log");
    ASSERT_TRUE(waitUntil([&] {
        return test::readFile(ruleLog).contains("Copier Execute Destination Thread, CyclusWin32");
    })) << test::readFile(ruleLog).constData();
    QThread::msleep(200);

    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 20000)) << "the stop waits for the copy to end";
    EXPECT_EQ(service.stop(), 0) << service.output().constData();

    // The copy was stopped (it needs seconds, not the 200 ms it had) and
    // left nothing behind, neither under the final name nor a temporary one.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
    // A stop is no failure: it says so once, with no error line or error event.
    const QByteArray log = test::readFile(ruleLog);
    const QByteArray cancelled = "Copier[Win32] Copy cancelled " + QFile::encodeName(in) + "/big.bin to ";
    EXPECT_EQ(log.count(cancelled), 1) << log.constData();
    EXPECT_FALSE(log.contains("Error")) << log.constData();
    EXPECT_EQ(QFileInfo(in + QStringLiteral("/big.bin")).size(), size);
}

INSTANTIATE_TEST_SUITE_P(CopyFunctions, LongCopyTest, ::testing::Values(0, 1));

TEST_F(ServiceProgramTest, NoRulesRunsAndSigtermEndsIt)
{
    test::writeFile(service.dir() + QStringLiteral("/MoverSrv.ini"), "[Options]\r\nQty=0\r\n");
    ASSERT_TRUE(start()) << service.output().constData();
    ASSERT_TRUE(service.waitForOutput("0 rules loaded from ")) << service.output().constData();
    EXPECT_EQ(command(QStringLiteral("state")), QStringLiteral("running"));
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }));
    EXPECT_EQ(service.stop(), 0) << service.output().constData();
    EXPECT_TRUE(service.output().contains(eventText("Stopped"))) << service.output().constData();
}

// Each stop signal, SIGHUP too (the terminal the service was started from
// closed), runs the ordinary stop: the rule log gets its stop tag, the event
// log "Stopped", and the status is 0.
class StopSignalTest : public ServiceProgramTest, public ::testing::WithParamInterface<int> { };

TEST_P(StopSignalTest, EndsTheServiceWithItsStop)
{
    const QString log = service.dir() + QStringLiteral("/rule.log");
    test::writeFile(service.dir() + QStringLiteral("/MoverSrv.ini"),
        "[Options]\r\nQty=1\r\n[FrameVidaDi1Common]\r\nRegExFileId=1\r\nLogging=1\r\nLogName=" + QFile::encodeName(log)
            + "\r\nLogStartTag=started here\r\nLogStopTag=stopped here\r\n");
    ASSERT_TRUE(start()) << service.output().constData();
    ASSERT_TRUE(service.waitForOutput("1 rules loaded from ")) << service.output().constData();
    ASSERT_EQ(::kill(service.pid(), GetParam()), 0);
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }));
    EXPECT_EQ(service.stop(), 0) << service.output().constData();
    EXPECT_TRUE(service.output().contains(eventText("Stopped"))) << service.output().constData();
    const QByteArray written = test::readFile(service.dir() + QStringLiteral("/Srvrule.log"));
    EXPECT_TRUE(written.contains("started here") && written.contains("stopped here")) << written.constData();
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const ::testing::TestParamInfo<int> &info) { return std::string(sigabbrev_np(info.param)); });

// A stop signal during the start of a great many rules acts at once: the
// start loads no further rule, and the service stops by its ordinary way.
TEST_F(ServiceProgramTest, ASignalDuringALargeStartStopsItBeforeAllRulesAreMade)
{
    constexpr int kRules = 100000;
    test::writeFile(
        service.dir() + QStringLiteral("/MoverSrv.ini"), "[Options]\r\nQty=" + QByteArray::number(kRules) + "\r\n");
    // Not start(): that waits for the control socket, which comes after the start.
    qputenv("RUNTIME_DIRECTORY", QFile::encodeName(runtime.path()));
    qputenv("TMPDIR", QFile::encodeName(runtime.path()));
    const bool started = service.start(program, {});
    qunsetenv("RUNTIME_DIRECTORY");
    qunsetenv("TMPDIR");
    ASSERT_TRUE(started);
    ASSERT_TRUE(service.waitForOutput(eventText("Started"))) << service.output().constData();
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 120000));
    EXPECT_EQ(service.stop(), 0) << service.output().right(2000).constData();
    const QByteArray output = service.output();
    const QRegularExpression stopped(
        QStringLiteral("Start-up stopped on request: ([0-9]+) of %1 rules loaded.").arg(kRules));
    const QRegularExpressionMatch said = stopped.match(QString::fromUtf8(output));
    ASSERT_TRUE(said.hasMatch()) << output.right(2000).constData();
    EXPECT_LT(said.captured(1).toInt(), kRules);
    EXPECT_TRUE(output.contains(eventText("Stopped"))) << output.right(2000).constData();
}

// The example settings file of the README, as it stands there, with its two
// folders moved into the test's: the service loads its one rule and moves
// what its masks take, and only that.
TEST_F(ServiceProgramTest, TheReadmeExampleMovesWithTheService)
{
    const QByteArray readme = test::readFile(test::testDataDir() + QStringLiteral("/../../README.md"));
    const qsizetype marker = readme.indexOf("<!-- example-settings");
    ASSERT_GE(marker, 0);
    const qsizetype begin = readme.indexOf("```ini\n", marker) + 7;
    const qsizetype end = readme.indexOf("```", begin);
    ASSERT_GT(end, begin);
    QByteArray example = readme.mid(begin, end - begin);
    ASSERT_TRUE(example.contains("ReadDir=/srv/travesko/inbox\n")) << example.constData();
    const QString inbox = service.dir() + QStringLiteral("/srv/travesko/inbox");
    const QString archive = service.dir() + QStringLiteral("/srv/travesko/archive");
    ASSERT_TRUE(QDir().mkpath(inbox));
    ASSERT_TRUE(QDir().mkpath(archive));
    const QByteArray moved = QFile::encodeName(service.dir()) + QByteArray("/srv/travesko/");
    example.replace(QByteArray("/srv/travesko/"), moved);
    test::writeFile(service.dir() + QStringLiteral("/MoverSrv.ini"), example);

    ASSERT_TRUE(start()) << service.output().constData();
    ASSERT_TRUE(service.waitForOutput("1 rules loaded from ")) << service.output().constData();
    test::writeFile(inbox + QStringLiteral("/report.pdf"), "%PDF-1.4 report");
    test::writeFile(inbox + QStringLiteral("/notes.txt"), "notes");
    test::writeFile(inbox + QStringLiteral("/photo.jpg"), "jpeg");
    EXPECT_TRUE(waitUntil([&] {
        return QFileInfo::exists(archive + QStringLiteral("/report.pdf"))
            && QFileInfo::exists(archive + QStringLiteral("/notes.txt"));
    })) << service.output().constData();
    EXPECT_EQ(test::readFile(archive + QStringLiteral("/report.pdf")), QByteArray("%PDF-1.4 report"));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(inbox + QStringLiteral("/report.pdf")); }));
    EXPECT_TRUE(QFileInfo::exists(inbox + QStringLiteral("/photo.jpg")));
    EXPECT_FALSE(QFileInfo::exists(archive + QStringLiteral("/photo.jpg")));
    EXPECT_EQ(service.stop(), 0) << service.output().constData();
    EXPECT_TRUE(
        test::readFile(service.dir() + QStringLiteral("/SrvSrvMoverSrv.Copy1.log")).contains("Inbox to archive"));
}

// A rule whose "On Scan" script does not compile logs the compiler's message
// and goes on without it, at every scan; the service keeps running and its
// other rule moves its files. The compiler's error travels as an exception
// inside the compiler: the optimised build once lost its unwind information
// and ended in std::terminate at the first scan, a crash loop at every start.
TEST_F(ServiceProgramTest, AScriptThatDoesNotCompileIsLoggedAndTheOtherRulesGoOn)
{
    const QString broken = service.dir() + QStringLiteral("/broken");
    const QString inbox = service.dir() + QStringLiteral("/inbox");
    const QString archive = service.dir() + QStringLiteral("/archive");
    for (const QString &folder : { broken, inbox, archive })
        ASSERT_TRUE(QDir().mkpath(folder));
    test::writeFile(service.dir() + QStringLiteral("/MoverSrv.ini"),
        "[Options]\r\nQty=2\r\nCyclusTime=500\r\n"
        "[FrameVidaDi1Common]\r\nDisplayName=Broken script\r\nLogging=1\r\nLogLevel=8\r\n"
        "[FrameVidaDi1Input]\r\nReadDir="
            + QFile::encodeName(broken)
            + "\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\nWriteDirList=" + QFile::encodeName(archive)
            + "\r\n[FrameVidaDi2Common]\r\nDisplayName=Mover\r\nUseMRChangeNotify=1\r\nLogging=1\r\n"
              "[FrameVidaDi2Input]\r\nReadDir="
            + QFile::encodeName(inbox)
            + "\r\n[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\nWriteDirList=" + QFile::encodeName(archive) + "\r\n");
    // An undeclared variable: the compiler refuses it.
    test::writeFile(service.dir() + QStringLiteral("/MoverSrv.psc"),
        "[FrameVidaDi1PSC]\r\nEnaOnScan=1\r\n"
        "[FrameVidaDi1PSCOnScan]\r\nCount=3\r\nItem0=Begin\r\nItem1=  x := 1;\r\nItem2=End.\r\n");
    test::writeFile(broken + QStringLiteral("/waiting.txt"), "stays");

    ASSERT_TRUE(start()) << service.output().constData();
    ASSERT_TRUE(service.waitForOutput("2 rules loaded from ")) << service.output().constData();
    const QString brokenLog = service.dir() + QStringLiteral("/SrvSrvMoverSrv.Copy1.log");
    EXPECT_TRUE(waitUntil([&] { return test::readFile(brokenLog).contains("On Scan Compile error"); }, 30000))
        << test::readFile(brokenLog).constData() << service.output().constData();
    test::writeFile(inbox + QStringLiteral("/report.txt"), "report");
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(archive + QStringLiteral("/report.txt")); }, 30000))
        << service.output().constData();
    // Several scans of the broken rule later, the service still runs.
    EXPECT_TRUE(waitUntil([&] { return test::readFile(brokenLog).count("On Scan Compile error") >= 3; }, 30000))
        << test::readFile(brokenLog).constData();
    EXPECT_TRUE(service.running()) << service.output().constData();
    EXPECT_EQ(command(QStringLiteral("state")), QStringLiteral("running"));
    EXPECT_EQ(service.stop(), 0) << service.output().constData();
    EXPECT_TRUE(QFileInfo::exists(broken + QStringLiteral("/waiting.txt")));
}

// "/help", "-h" and "--help" print the switches on stdout and end with 0; an
// unknown switch prints the same text on stderr and ends with 2, starting nothing.
TEST_F(ServiceProgramTest, HelpAndUnknownSwitches)
{
    const auto run = [&](const QString &argument) {
        QProcess process;
        process.setWorkingDirectory(service.dir());
        process.start(program, { argument });
        EXPECT_TRUE(process.waitForFinished(30000)) << qPrintable(argument);
        return std::tuple(process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError());
    };
    const auto [helpStatus, help, helpErrors] = run(QStringLiteral("/help"));
    EXPECT_EQ(helpStatus, 0);
    EXPECT_TRUE(help.startsWith("Usage: MoverSrv [switch ...]\n")) << help.constData();
    for (const char *line : { "/install", "/uninstall", "/silent", "/runonce", "/memleak", "/help" })
        EXPECT_TRUE(help.contains(line)) << line;
    EXPECT_TRUE(helpErrors.isEmpty()) << helpErrors.constData();
    for (const QString &alias : { QStringLiteral("-h"), QStringLiteral("--help"), QStringLiteral("-HELP") }) {
        const auto [status, out, errors] = run(alias);
        EXPECT_EQ(status, 0) << qPrintable(alias);
        EXPECT_EQ(out, help) << qPrintable(alias);
    }
    const auto [status, out, errors] = run(QStringLiteral("/bogus"));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(out.isEmpty()) << out.constData();
    EXPECT_EQ(errors, "Unknown switch: /bogus\n" + help);
    EXPECT_FALSE(QFileInfo::exists(service.dir() + QStringLiteral("/MoverSrv.ini"))); // nothing started
}

} // namespace
} // namespace travesko
