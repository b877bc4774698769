// The main window bound to live engine rules, on the offscreen platform: the
// status and image table, the display while minimised, hold and release of
// several rows, the short name, the enable switch and the locked files, the
// run-time log menu, run-once and the ordered shutdown.

#include "desktop/desktop_host.h"

#include "common/logs/runtime_log.h"
#include "common/system/autostart.h"
#include "desktop/main_form.h"
#include "desktop/rule_binding.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/translations.h"
#include "tests/support/served_control_socket.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace travesko::desktop {
namespace {

using namespace std::chrono_literals;

const QString kShippedLanguages = QStringLiteral(TRAVESKO_LANGUAGE_DIR);
// A schedule with no entry for any real day: the window's answer is the
// rule's (or the program's) TSEnableDays on every day, at every hour.
const QByteArray kNoDaySchedule = "Noday 00:00:00 01:00:00";

bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeout.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void pumpFor(std::chrono::milliseconds time)
{
    WaitFor([] { return false; }, time);
}

// Source jobs that wait for the test: "On Scan" holds the job until `open`
// is set or, once the job is asked to stop, for `stopDelay` more (forever
// with `ignoreStop`). "After Scan" runs only for a job that was not stopped,
// so `finished` counts scans that ran to their end.
struct GateParts : engine::RuleServices {
    std::atomic_bool open { false };
    std::atomic_bool ignoreStop { false };
    std::atomic<long long> stopDelayMs { 0 };
    std::atomic_int entered { 0 };
    std::atomic_int finished { 0 };

    int runSourceScript(engine::Rule &rule, engine::SourceScript which) override
    {
        if (which == engine::SourceScript::AfterScan) {
            ++finished;
            return 1;
        }
        ++entered;
        QElapsedTimer sinceStop;
        while (!open) {
            if (rule.runtime().sourceStopAsked() && !ignoreStop) {
                if (!sinceStop.isValid())
                    sinceStop.start();
                if (sinceStop.elapsed() >= stopDelayMs)
                    break;
            }
            QThread::msleep(5);
        }
        return 1;
    }
};

class DesktopHostTest : public ::testing::Test {
protected:
    QTemporaryDir program;
    QTemporaryDir temp;
    QTemporaryDir autostartRoot; // stands in for "/" of the autostart entry
    TextRegistry texts;
    QList<QPair<MessageKind, QString>> messages;
    QStringList notices; // start-up warnings shown to the operator
    std::shared_ptr<GateParts> parts = std::make_shared<GateParts>();
    std::unique_ptr<MainForm> window;
    std::unique_ptr<DesktopHost> host;
    // Never the machine's own answer: a service of the same name that another
    // test (or the machine) runs meanwhile would switch scanning off here.
    std::function<bool(const QString &)> serviceIsRunning = notRunning;
    std::chrono::milliseconds threadStopWait = 180s;
    bool catchStopSignals = false;

    // Where start() puts the program and the temporary folder: the folders
    // above unless a test runs several starts in folders of their own.
    QString programDir;
    QString tempDir;

    static bool notRunning(const QString &) { return false; }

    void SetUp() override
    {
        ASSERT_TRUE(program.isValid());
        ASSERT_TRUE(temp.isValid());
        programDir = program.path();
        tempDir = temp.path();
        registerBuiltInTexts(texts);
    }

    void TearDown() override
    {
        parts->open = true; // no job keeps a test waiting
        host.reset();
        window.reset();
    }

    QString iniPath() const { return QDir(programDir).filePath(QStringLiteral("Travesko.ini")); }
    void writeIni(const QByteArray &text) { test::writeFile(iniPath(), text); }

    void start(const QStringList &switches = {})
    {
        MainFormContext context;
        context.texts = &texts;
        context.languageFolders = { kShippedLanguages };
        context.trayAvailable = [] { return false; };
        context.showMessage = [this](MessageKind kind, const QString &text) { messages.append({ kind, text }); };
        window = std::make_unique<MainForm>(context);

        DesktopHostOptions options;
        options.environment.ProgramPath = QDir(programDir).filePath(QStringLiteral("Travesko"));
        options.environment.Arguments = QStringList { options.environment.ProgramPath } + switches;
        options.environment.Folders.TempDir = tempDir;
        options.environment.HostName = QStringLiteral("host-a");
        options.environment.VersionText = QStringLiteral("8.11.1.0");
        options.ruleServices = parts;
        options.serviceIsRunning = serviceIsRunning;
        options.notice = [this](const QString &text) { notices << text; };
        options.threadStopWait = threadStopWait;
        options.autostartRoot = autostartRoot.path();
        options.catchStopSignals = catchStopSignals;
        host = std::make_unique<DesktopHost>(*window, texts, std::move(options));
        const Status started = host->Start();
        ASSERT_TRUE(started.ok()) << started.error().message.toStdString();
    }

    engine::Rule &rule(int position) { return host->ruleAt(position); }

    QString stored(const QString &section, const QString &key) const
    {
        return ini::IniFile(iniPath()).readString(section, key, QStringLiteral("<none>"));
    }

    template <typename T> T *child(const char *name) const
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    int rowImage(int position) const { return RowImage(window->ruleRowText(position)).toInt(); }

    static int statusMessages(engine::Rule &rule)
    {
        int count = 0;
        for (const QString &line : rule.log().remoteQueue().snapshot())
            count += line.startsWith(QStringLiteral("QMSG0005")) ? 1 : 0;
        return count;
    }
};

// ---------------------------------------------------------------------------
// Start-up warnings

// A program folder that others may write is not used for the settings; the
// operator is told which folder was refused, why, and which one is used.
TEST_F(DesktopHostTest, ARefusedProgramFolderIsSaidOnScreen)
{
    ASSERT_EQ(::chmod(QFile::encodeName(program.path()).constData(), 0770), 0);
    start();
    const QString refused = QFileInfo(program.path()).canonicalFilePath();
    const QString used = host->Core().SettingsDir();
    EXPECT_FALSE(used.startsWith(refused)) << qPrintable(used);
    ASSERT_EQ(notices.size(), 1) << qPrintable(notices.join(u'\n'));
    EXPECT_TRUE(notices[0].contains(refused + QStringLiteral(" Reason: can be written by other users")))
        << qPrintable(notices[0]);
    EXPECT_TRUE(notices[0].endsWith(QStringLiteral("Settings folder in use instead: ") + used))
        << qPrintable(notices[0]);
    EXPECT_TRUE(test::readFile(host->Core().exceptionLogName()).contains(refused.toUtf8()));
    EXPECT_TRUE(messages.isEmpty()); // the notice, not a second message
}

// ---------------------------------------------------------------------------
// Status and list image

TEST_F(DesktopHostTest, StatusAndImageFollowTheLiveRule)
{
    enum class Action { None, ScanningOff, Hold, Error, Run, RunAndTerminate };
    struct Case {
        const char *what;
        QByteArray options; // [Options] lines
        QByteArray common; // [FrameVidaDi1Common] lines
        bool enabled;
        Action action;
        RuleStatus status;
        int image;
    };
    const QByteArray closedCommon = "TimeSchedule=" + kNoDaySchedule + "\r\nTSEnableDays=0\r\n";
    const QByteArray openRule = "TimeSchedule=" + kNoDaySchedule + "\r\nTSEnableDays=1\r\n";
    const QByteArray closedRule = "TimeSchedule=" + kNoDaySchedule + "\r\nTSEnableDays=0\r\n";
    const Case cases[] = {
        { "disabled", "", "", false, Action::None, RuleStatus::Disabled, kImageDisabled },
        { "disabled and held", "", "", false, Action::Hold, RuleStatus::Disabled, kImageDisabled },
        { "idle, both windows blank", "", "", true, Action::None, RuleStatus::Idle, kImageIdle },
        { "idle with the error flag", "", "", true, Action::Error, RuleStatus::IdleWithError, kImageError },
        { "scanning off wins over the error", "", "", true, Action::ScanningOff, RuleStatus::NotScanning,
            kImageNotScanning },
        { "held", "", "", true, Action::Hold, RuleStatus::Held, kImageHeld },
        { "rule window open", "", openRule, true, Action::None, RuleStatus::Idle, kImageIdle },
        { "rule window closed", "", closedRule, true, Action::None, RuleStatus::OutsideWindow, kImageOutsideWindow },
        { "rule window closed, error", "", closedRule, true, Action::Error, RuleStatus::OutsideWindow,
            kImageOutsideWindow },
        { "common window closed, rule blank", closedCommon, "", true, Action::None, RuleStatus::OutsideWindow,
            kImageOutsideWindow },
        { "common window closed wins over an open rule window", closedCommon, openRule, true, Action::None,
            RuleStatus::OutsideWindow, kImageOutsideWindow },
        { "running", "", "", true, Action::Run, RuleStatus::Running, kImageRunning },
        { "running outside its window", "", closedRule, true, Action::Run, RuleStatus::Running, kImageRunning },
        { "terminating keeps the running image", "", "", true, Action::RunAndTerminate, RuleStatus::Terminating,
            kImageRunning },
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        // Each start in folders of its own: it reads the file its case wrote,
        // and nothing an earlier start saved or left behind.
        const QString folder = QStringLiteral("case%1").arg(++number);
        programDir = QDir(program.path()).filePath(folder);
        tempDir = QDir(temp.path()).filePath(folder);
        ASSERT_TRUE(QDir().mkpath(programDir) && QDir().mkpath(tempDir));
        parts = std::make_shared<GateParts>();
        parts->ignoreStop = true;
        writeIni("[Options]\r\nQty=1\r\n" + c.options + "[FrameVidaDi1Common]\r\nDisplayName=Rule\r\n" + c.common
            + "[FrameVidaDi1Output]\r\nEnaVidaDi=" + (c.enabled ? "1" : "0") + "\r\n");
        start();
        engine::Rule &r = rule(0);
        switch (c.action) {
        case Action::None:
            break;
        case Action::ScanningOff:
            r.runtime().state().error = true;
            child<QAction>("StartStop1")->trigger();
            ASSERT_FALSE(host->loop().scanningOn());
            break;
        case Action::Hold:
            host->holdRules({ 0 }, true);
            break;
        case Action::Error:
            r.runtime().state().error = true;
            break;
        case Action::Run:
        case Action::RunAndTerminate:
            host->executeRule(0);
            ASSERT_TRUE(WaitFor([&] { return parts->entered == 1; }));
            if (c.action == Action::RunAndTerminate)
                r.runtime().stopSource();
            break;
        }
        host->refreshDisplay();
        EXPECT_EQ(r.runtime().state().status, c.status);
        EXPECT_EQ(window->shownRuleStatus(), c.status);
        EXPECT_EQ(rowImage(0), c.image);
        EXPECT_EQ(r.settings().listText(), QStringLiteral("Rule;%1").arg(c.image));
        EXPECT_EQ(r.settings().values().getStringAt(2), r.settings().listText());
        parts->open = true;
    }
}

TEST_F(DesktopHostTest, AMinimisedWindowChangesNoRowUntilItIsRestored)
{
    writeIni("[Options]\r\nQty=2\r\n[TcpSrv]\r\nEnable=1\r\n"
             "[FrameVidaDi1Common]\r\nDisplayName=First\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"
             "[FrameVidaDi2Common]\r\nDisplayName=Second\r\n[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n");
    start();
    ASSERT_TRUE(window->isVisible());
    host->refreshDisplay();
    ASSERT_EQ(rowImage(0), kImageIdle);
    ASSERT_EQ(rowImage(1), kImageIdle);
    rule(0).log().remoteQueue().clear();
    rule(1).log().remoteQueue().clear();

    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    EXPECT_FALSE(window->displayTimerActive());
    host->holdRules({ 0, 1 }, true);
    pumpFor(1200ms); // more than two ticks of a running display timer
    EXPECT_EQ(rowImage(0), kImageIdle);
    EXPECT_EQ(rowImage(1), kImageIdle);
    EXPECT_EQ(rule(0).settings().listText(), QStringLiteral("First;3"));
    EXPECT_EQ(statusMessages(rule(0)), 0);
    EXPECT_EQ(statusMessages(rule(1)), 0);

    // Restoring refreshes once at once: each changed image, one message each.
    window->showNormal();
    EXPECT_TRUE(window->displayTimerActive());
    EXPECT_EQ(rowImage(0), kImageHeld);
    EXPECT_EQ(rowImage(1), kImageHeld);
    EXPECT_EQ(rule(0).settings().listText(), QStringLiteral("First;28"));
    EXPECT_EQ(statusMessages(rule(0)), 1);
    EXPECT_EQ(statusMessages(rule(1)), 1);
    // An unchanged image sends nothing more.
    host->refreshDisplay();
    EXPECT_EQ(statusMessages(rule(0)), 1);
}

// ---------------------------------------------------------------------------
// Commands on the rule list

TEST_F(DesktopHostTest, HoldAndReleaseWriteEachSelectedRulesOwnSection)
{
    // Sorted: list positions differ from the sections the rules came from.
    writeIni("[Options]\r\nQty=4\r\nSorted=1\r\n"
             "[FrameVidaDi1Common]\r\nDisplayName=d\r\n[FrameVidaDi2Common]\r\nDisplayName=c\r\n"
             "[FrameVidaDi3Common]\r\nDisplayName=b\r\n[FrameVidaDi4Common]\r\nDisplayName=a\r\n");
    start();
    ASSERT_EQ(window->ruleRowText(0), QStringLiteral("a;4"));
    auto *list = child<QListWidget>("lstbxMovingRule");
    for (int row : { 0, 1, 3 })
        list->item(row)->setSelected(true);
    ASSERT_EQ(window->selectedRows(), (QList<int> { 0, 1, 3 }));

    child<QAction>("mniHold")->trigger();
    for (const char *section : { "FrameVidaDi4Output", "FrameVidaDi3Output", "FrameVidaDi1Output" })
        EXPECT_EQ(stored(QString::fromLatin1(section), QStringLiteral("HoldVidaDi")), QStringLiteral("1")) << section;
    EXPECT_EQ(stored(QStringLiteral("FrameVidaDi2Output"), QStringLiteral("HoldVidaDi")), QStringLiteral("<none>"));
    EXPECT_TRUE(rule(0).settings().held());
    EXPECT_TRUE(rule(1).settings().held());
    EXPECT_FALSE(rule(2).settings().held());
    EXPECT_TRUE(rule(3).settings().held());

    // With several rows the menu checks neither item.
    auto *menu = child<QMenu>("pmnMovingRule");
    emit menu->aboutToShow();
    EXPECT_FALSE(child<QAction>("mniHold")->isChecked());
    EXPECT_FALSE(child<QAction>("mniRelease")->isChecked());
    EXPECT_FALSE(child<QAction>("mniCopyTo")->isEnabled());

    child<QAction>("mniRelease")->trigger();
    for (const char *section : { "FrameVidaDi4Output", "FrameVidaDi3Output", "FrameVidaDi1Output" })
        EXPECT_EQ(stored(QString::fromLatin1(section), QStringLiteral("HoldVidaDi")), QStringLiteral("0")) << section;
    EXPECT_FALSE(rule(0).settings().held());

    // One row: the menu shows its rule's state.
    list->clearSelection();
    window->selectRule(2);
    host->holdRules({ 2 }, true);
    emit menu->aboutToShow();
    EXPECT_TRUE(child<QAction>("mniHold")->isChecked());
    EXPECT_FALSE(child<QAction>("mniRelease")->isChecked());
    EXPECT_TRUE(child<QAction>("mniCopyTo")->isEnabled());

    // Reset Info Status clears every selected rule's flag.
    for (int position = 0; position < 4; ++position)
        rule(position).runtime().state().error = true;
    for (int row : { 0, 1, 3 })
        list->item(row)->setSelected(true);
    list->item(2)->setSelected(false); // still the focused row
    emit menu->aboutToShow(); // the focused rule's flag enables the item
    child<QAction>("mniResetErrorStatus")->trigger();
    EXPECT_FALSE(rule(0).runtime().state().error);
    EXPECT_FALSE(rule(1).runtime().state().error);
    EXPECT_TRUE(rule(2).runtime().state().error);
    EXPECT_FALSE(rule(3).runtime().state().error);
}

TEST_F(DesktopHostTest, TheShortNameKeepsNoSemicolonAndAtMostHundredCharacters)
{
    writeIni("[Options]\r\nQty=2\r\n[FrameVidaDi1Common]\r\nDisplayName=One\r\n"
             "[FrameVidaDi2Common]\r\nDisplayName=Two\r\n");
    start();
    window->selectRule(1);
    auto *edit = child<QLineEdit>("edtMovingRuleShortname");
    ASSERT_EQ(edit->text(), QStringLiteral("Two"));

    edit->setText(QStringLiteral("a;b"));
    EXPECT_EQ(edit->text(), QStringLiteral("a,b"));
    EXPECT_EQ(rule(1).settings().displayName(), QStringLiteral("a,b"));
    EXPECT_EQ(rule(1).settings().listText(), QStringLiteral("a,b;4"));
    EXPECT_EQ(rule(1).settings().values().getStringAt(1), QStringLiteral("a,b"));
    EXPECT_EQ(window->ruleRowText(1), QStringLiteral("a,b;4"));
    EXPECT_EQ(stored(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("DisplayName")), QStringLiteral("a,b"));
    EXPECT_EQ(rule(0).settings().displayName(), QStringLiteral("One"));

    const QString longName(101, QLatin1Char('x'));
    edit->setText(longName);
    EXPECT_EQ(rule(1).settings().displayName(), longName.left(100));
    EXPECT_EQ(stored(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("DisplayName")), longName.left(100));

    // Selecting a rule copies it into the edit and writes nothing.
    const QByteArray before = test::readFile(iniPath());
    window->selectRule(0);
    EXPECT_EQ(edit->text(), QStringLiteral("One"));
    EXPECT_EQ(test::readFile(iniPath()), before);
}

TEST_F(DesktopHostTest, DisablingReleasesLockedFilesOnlyAfterTheThreadHasEnded)
{
    threadStopWait = 300ms;
    writeIni("[Options]\r\nQty=2\r\n"
             "[FrameVidaDi1Common]\r\nDisplayName=Claimer\r\nRegExFileId=1\r\n"
             "[FrameVidaDi1Input]\r\nExclLockedFiles=1\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"
             "[FrameVidaDi2Common]\r\nDisplayName=Other\r\nRegExFileId=2\r\n"
             "[FrameVidaDi2Input]\r\nExclLockedFiles=1\r\n[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n");
    start();
    const Trace trace { QStringLiteral("test"), false };
    LockedFiles &table = host->lockedFiles();

    // A thread that does not stop within the wait keeps its claim.
    parts->ignoreStop = true;
    host->executeRule(0);
    ASSERT_TRUE(WaitFor([&] { return parts->entered == 1; }));
    table.appendClaim(trace, 1, QStringLiteral("/in/working.txt"));
    table.appendClaim(trace, 2, QStringLiteral("/in/other.txt"));
    auto *enable = child<QCheckBox>("cbxEnableRule");
    enable->setChecked(false);
    EXPECT_FALSE(rule(0).settings().enabled());
    EXPECT_EQ(stored(QStringLiteral("FrameVidaDi1Output"), QStringLiteral("EnaVidaDi")), QStringLiteral("0"));
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last(), qMakePair(MessageKind::Error, QStringLiteral("Thread did not terminate !")));
    EXPECT_EQ(table.claimHolder(trace, QStringLiteral("/in/working.txt")), 1);

    // The thread ends; its source run gives up what it claimed.
    parts->open = true;
    ASSERT_TRUE(WaitFor([&] { return !rule(0).runtime().sourceRunning(); }));
    EXPECT_EQ(table.claimHolder(trace, QStringLiteral("/in/working.txt")), LockedFiles::kNotClaimed);

    // Without a running thread the switch releases the claims at once, and
    // only this rule's.
    enable->setChecked(true);
    ASSERT_TRUE(rule(0).settings().enabled());
    table.appendClaim(trace, 1, QStringLiteral("/in/next.txt"));
    const qsizetype shown = messages.size();
    enable->setChecked(false);
    EXPECT_EQ(messages.size(), shown);
    EXPECT_EQ(table.claimHolder(trace, QStringLiteral("/in/next.txt")), LockedFiles::kNotClaimed);
    EXPECT_EQ(table.claimHolder(trace, QStringLiteral("/in/other.txt")), 2);

    // Settings copied in by "Copy To" need a restart before the rule runs.
    rule(0).runtime().state().restartNeeded = true;
    enable->setChecked(true);
    EXPECT_FALSE(rule(0).settings().enabled());
    EXPECT_FALSE(enable->isChecked());
    EXPECT_EQ(messages.last(), qMakePair(MessageKind::Warning, QStringLiteral("You need to restart Travesko now")));
}

TEST_F(DesktopHostTest, RunTimeLogMenuActsOnTheFocusedRule)
{
    writeIni("[Options]\r\nQty=2\r\n[FrameVidaDi1Common]\r\nDisplayName=One\r\nRegExFileId=1\r\n"
             "[FrameVidaDi2Common]\r\nDisplayName=Two\r\nRegExFileId=7\r\nSaveRTLog=1\r\n");
    start();
    window->selectRule(1);
    engine::Rule &two = rule(1);
    two.log().runTimeLog().add(QStringLiteral("line two"));
    two.log().runTimeLog().add(QStringLiteral("line one"));
    // Progress out of range is shown, and kept, within 0 .. 100.
    two.runtime().state().inputProgress = 150;
    two.runtime().state().outputProgress = -3;
    host->refreshDisplay();
    EXPECT_EQ(window->runTimeLogLines(), (QStringList { QStringLiteral("line two"), QStringLiteral("line one") }));
    EXPECT_EQ(host->shownProgress(), std::make_pair(100, 0));
    EXPECT_EQ(two.runtime().state().inputProgress, 100);
    EXPECT_EQ(two.runtime().state().outputProgress, 0);
    // On the pages: the busy source bar with its chunk, the idle destination
    // bar out of sight but keeping its room.
    auto *input = child<QProgressBar>("pbrInput");
    auto *output = child<QProgressBar>("pbrOutput");
    EXPECT_EQ(input->value(), 100);
    EXPECT_FALSE(input->isHidden());
    EXPECT_TRUE(output->isHidden());
    EXPECT_TRUE(output->sizePolicy().retainSizeWhenHidden());
    two.runtime().state().outputProgress = 40;
    host->refreshDisplay();
    EXPECT_FALSE(output->isHidden());
    EXPECT_TRUE(output->isTextVisible());
    EXPECT_EQ(output->text(), QStringLiteral("40%"));
    two.runtime().state().inputProgress = 0;
    two.runtime().state().outputProgress = 0;
    host->refreshDisplay();
    EXPECT_TRUE(input->isHidden());
    EXPECT_TRUE(output->isHidden());

    child<QAction>("MaxLines300")->trigger();
    EXPECT_EQ(two.settings().current()->LogMaxCnt, 300);
    EXPECT_EQ(stored(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("LogMaxCnt")), QStringLiteral("300"));
    child<QAction>("SavebeforeExit1")->trigger();
    EXPECT_FALSE(two.settings().current()->SaveRTLog);
    EXPECT_EQ(stored(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("SaveRTLog")), QStringLiteral("0"));

    const QString saved
        = runTimeLogFolder(host->Core().SettingsDir()) + runTimeLogFileName(QStringLiteral("Travesko"), 7);
    ASSERT_TRUE(
        saveRunTimeLog(Trace {}, 7, two.log().runTimeLog(), host->Core().SettingsDir(), QStringLiteral("Travesko")));
    ASSERT_TRUE(QFileInfo::exists(saved));
    child<QAction>("Clear1")->trigger();
    EXPECT_TRUE(two.log().runTimeLog().snapshot().isEmpty());
    EXPECT_TRUE(window->runTimeLogLines().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(saved));
    EXPECT_EQ(stored(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("LogMaxCnt")), QStringLiteral("<none>"));
}

TEST_F(DesktopHostTest, ScanningSwitchAsksWhenTheServiceRuns)
{
    QStringList asked;
    serviceIsRunning = [&](const QString &name) {
        asked << name;
        return true;
    };
    writeIni("[Options]\r\nQty=1\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n");
    start();
    // The service runs, so start-up leaves scanning off.
    EXPECT_EQ(asked, QStringList { QStringLiteral("TraveskoService") });
    EXPECT_FALSE(host->loop().scanningOn());
    EXPECT_FALSE(host->loop().cycleActive());

    // Where no one can answer, the preselected No keeps it off.
    child<QAction>("StartStop1")->trigger();
    EXPECT_FALSE(host->loop().scanningOn());
    serviceIsRunning = notRunning;
}

// Scanning that start-up left off because the service runs says why in the
// status bar, whatever rule is selected, until scanning is switched on.
TEST_F(DesktopHostTest, TheStatusBarSaysWhyScanningIsOff)
{
    // The host keeps its own copy of the check, so the answer changes here.
    bool running = true;
    serviceIsRunning = [&running](const QString &) { return running; };
    writeIni("[Options]\r\nQty=1\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n");
    start();
    auto *reason = child<QLabel>("lblScanOffReason");
    ASSERT_NE(reason, nullptr);
    EXPECT_FALSE(reason->isHidden());
    EXPECT_TRUE(reason->text().contains(QStringLiteral("TraveskoService"))) << qPrintable(reason->text());
    window->selectRule(0);
    EXPECT_FALSE(reason->isHidden());

    running = false;
    child<QAction>("StartStop1")->trigger();
    ASSERT_TRUE(host->loop().scanningOn());
    EXPECT_TRUE(reason->isHidden());
}

// An enabled rule whose source folder is gone shows the error image and says
// so in its log; a rule with no destination says that too.
TEST_F(DesktopHostTest, AMissingSourceFolderShowsOnTheRule)
{
    const QByteArray gone = QDir(temp.path()).filePath(QStringLiteral("gone")).toUtf8();
    writeIni(
        "[Options]\r\nQty=1\r\n[FrameVidaDi1Input]\r\nReadDir=" + gone + "\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n");
    start();
    EXPECT_TRUE(rule(0).runtime().state().error.load());
    const QString log = rule(0).log().runTimeLog().snapshot().join(u'\n');
    EXPECT_TRUE(
        log.contains(QStringLiteral("Source folder ") + QString::fromUtf8(gone) + QStringLiteral(" does not exist")))
        << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("No destination"))) << qPrintable(log);
    host->refreshDisplay();
    EXPECT_EQ(rowImage(0), kImageError);
}

// ---------------------------------------------------------------------------
// The window's own [Options] controls

TEST_F(DesktopHostTest, EveryOptionControlShowsTheLoadedValueAndWritesItsKey)
{
    ASSERT_TRUE(QDir(autostartRoot.path()).mkpath(QString::fromUtf16(kAutostartDir)));
    // Every value differs from its default.
    writeIni("[Options]\r\nCyclusTime=30000\r\nQty=3\r\nRunAtStartup=1\r\nMinTray=1\r\nRuleTabIndex=2\r\n"
             "SplitWidth=230\r\nLanguage=0\r\nSorted=1\r\n");
    start();
    ASSERT_TRUE(window->isVisible()); // no tray here: the window stands in
    // The offscreen screen is narrow: a window of 800 pixels has no room for
    // a wider rule list; a wider one shows the stored width.
    window->resize(1400, window->height());
    QCoreApplication::processEvents();
    auto *scanTime = child<QSpinBox>("edtScanTime");
    auto *ruleCount = child<QSpinBox>("edtMovingRules");
    auto *runAtStartup = child<QCheckBox>("cbxRunAtStartup");
    auto *runInTray = child<QCheckBox>("cbxRunInSystemTray");
    auto *pages = child<QTabWidget>("pgCtrlTop");
    auto *splitter = child<QSplitter>("SplitterLeft");
    auto *language = child<QComboBox>("cmbxLanguage");
    auto *sorted = child<QAction>("mniSorted");
    const QString entry = autostartEntryPath(QStringLiteral("Travesko"), autostartRoot.path());

    struct Row {
        const char *key;
        std::function<QString()> shown; // as the control shows it, in the stored form
        QString loaded;
        std::function<void()> change;
        QString written;
        // What the live settings hold, in the stored form; null where the
        // value takes effect at the next start or lives in the window only.
        std::function<QString()> live = nullptr;
    };
    const auto options = [this] { return host->Globals().values()->Options; };
    const Row rows[] = {
        // First, so the messages below are in English.
        { "Language", [&] { return QString::number(language->currentIndex()); }, QStringLiteral("0"),
            [&] { window->chooseLanguage(1); }, QStringLiteral("1"),
            [&] { return QString::number(options().Language); } },
        { "CyclusTime", [&] { return QString::number(scanTime->value() * 1000); }, QStringLiteral("30000"),
            [&] { scanTime->setValue(45); }, QStringLiteral("45000"),
            [&] { return QString::number(options().CyclusTime); } },
        { "Qty", [&] { return QString::number(ruleCount->value()); }, QStringLiteral("3"),
            [&] { ruleCount->setValue(7); }, QStringLiteral("7") },
        { "RunAtStartup", [&] { return QString::number(runAtStartup->isChecked()); }, QStringLiteral("1"),
            [&] { runAtStartup->setChecked(false); }, QStringLiteral("0"),
            [&] { return QString::number(options().RunAtStartup); } },
        { "MinTray", [&] { return QString::number(runInTray->isChecked()); }, QStringLiteral("1"),
            [&] { runInTray->setChecked(false); }, QStringLiteral("0"),
            [&] { return QString::number(options().MinTray); } },
        { "RuleTabIndex", [&] { return QString::number(pages->currentIndex()); }, QStringLiteral("2"),
            [&] { pages->setCurrentIndex(3); }, QStringLiteral("3") },
        { "SplitWidth", [&] { return QString::number(splitter->sizes().first()); }, QStringLiteral("230"),
            [&] {
                splitter->setSizes({ 270, splitter->width() - 270 });
                emit splitter->splitterMoved(270, 1);
            },
            QStringLiteral("270") },
        { "Sorted", [&] { return QString::number(sorted->isChecked()); }, QStringLiteral("1"),
            [&] { sorted->trigger(); }, QStringLiteral("0") },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key);
        const QString key = QString::fromLatin1(row.key);
        EXPECT_EQ(row.shown(), row.loaded);
        if (row.live) {
            EXPECT_EQ(row.live(), row.loaded);
        }
        row.change();
        // The splitter's width is written once the drag rests.
        EXPECT_TRUE(WaitFor([&] { return stored(QStringLiteral("Options"), key) == row.written; }, 2s))
            << stored(QStringLiteral("Options"), key).toStdString();
        EXPECT_EQ(row.shown(), row.written);
        if (row.live) {
            EXPECT_EQ(row.live(), row.written);
        }
    }

    // What the program uses follows the controls.
    EXPECT_EQ(host->loop().cycleInterval(), 45000);
    EXPECT_EQ(host->Globals().values()->Options.CyclusTime, 45000);
    EXPECT_FALSE(QFileInfo::exists(entry)) << "the autostart entry went with the box";
    runAtStartup->setChecked(true);
    EXPECT_TRUE(QFileInfo::exists(entry));
    EXPECT_EQ(window->helpContextId(), 140);
    pages->setCurrentIndex(2);
    EXPECT_EQ(window->statusText(), QStringLiteral(" Server Options & Settings"));
    EXPECT_EQ(window->helpContextId(), 130);
    // The restart notice of the rule count and of Sorted, each once.
    ruleCount->setValue(8);
    int notices = 0;
    for (const auto &message : std::as_const(messages))
        notices += message.second == QStringLiteral("Requires restart after change (due to threading)") ? 1 : 0;
    EXPECT_EQ(notices, 2);
}

TEST_F(DesktopHostTest, OutOfRangeOptionsShowWhatTheProgramUses)
{
    writeIni("[Options]\r\nCyclusTime=2500\r\nQty=5000\r\nRuleTabIndex=9\r\nSplitWidth=-4\r\n");
    start();
    EXPECT_EQ(child<QSpinBox>("edtScanTime")->value(), 2);
    EXPECT_EQ(host->loop().cycleInterval(), 2000);
    EXPECT_EQ(child<QSpinBox>("edtMovingRules")->value(), 1000);
    EXPECT_EQ(host->ruleCount(), 1000);
    EXPECT_EQ(child<QTabWidget>("pgCtrlTop")->currentIndex(), 0); // a bad page is ignored
    EXPECT_GT(child<QSplitter>("SplitterLeft")->sizes().first(), 0);
}

// ---------------------------------------------------------------------------
// Start-up errors and commands that start nothing

TEST_F(DesktopHostTest, StartupErrorsReachTheWindow)
{
    for (const bool unattended : { true, false }) {
        SCOPED_TRACE(unattended ? "unattended" : "attended");
        TearDown();
        messages.clear();
        notices.clear();
        // The settings file is a folder: it is set aside and the defaults are
        // used, which the operator hears of once, and the status bar keeps.
        QFile::remove(iniPath()); // the defaults the first round saved
        QDir(iniPath()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(iniPath()));
        start(unattended ? QStringList { QStringLiteral("/RUNONCE") } : QStringList());
        const QStringList warnings = host->Core().Warnings();
        ASSERT_FALSE(warnings.isEmpty());
        EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("Settings file read error")))
            << warnings.first().toStdString();
        // The selection of the first rule does not cover it.
        EXPECT_TRUE(window->statusText().startsWith(QLatin1Char(' ') + QString(warnings.first()).replace(u'\n', u' ')))
            << window->statusText().toStdString();
        ASSERT_EQ(notices.size(), warnings.size());
        EXPECT_EQ(notices.first(), warnings.first());
        EXPECT_TRUE(messages.isEmpty()); // the notice, not a second message
    }
    // Failures: the first in the status bar with how many more, all in one
    // message (the last start above was attended).
    const QStringList failures { QStringLiteral("Settings save error. One"), QStringLiteral("Rule 2 load error. Two") };
    messages.clear();
    window->showStartupErrors(failures);
    EXPECT_EQ(window->statusText(), QStringLiteral(" Settings save error. One (and 1 more)"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.first().first, MessageKind::Warning);
    EXPECT_EQ(messages.first().second, failures.join(QStringLiteral("\n\n")));
}

TEST_F(DesktopHostTest, CommandsThatStartNothingSaySoInTheStatusBar)
{
    writeIni("[Options]\r\nQty=2\r\n"
             "[FrameVidaDi1Common]\r\nDisplayName=Held\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\nHoldVidaDi=1\r\n"
             "[FrameVidaDi2Common]\r\nDisplayName=Free\r\n[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n");
    start();
    window->selectRule(0);
    child<QPushButton>("btnRunSelMovingRule")->click();
    EXPECT_EQ(window->statusText(), QStringLiteral(" 'Held' is held: no scan starts until it is released"));

    host->executeAll();
    ASSERT_TRUE(WaitFor([&] { return parts->entered == 1; })); // only "Free" started
    EXPECT_EQ(window->statusText(), QStringLiteral(" Held, not started: 'Held'"));
    host->executeRule(1);
    EXPECT_EQ(window->statusText(), QStringLiteral(" 'Free' is scanning already"));
    parts->open = true;

    child<QAction>("mniRelease")->trigger();
    EXPECT_FALSE(rule(0).settings().held());
    EXPECT_EQ(window->statusText(), QStringLiteral(" Released: 'Held'; scans start at the next cycle"));
    child<QAction>("StartStop1")->trigger(); // scanning off
    host->holdRules({ 0, 1 }, false);
    EXPECT_EQ(
        window->statusText(), QStringLiteral(" Released: 'Held', 'Free'; scans start once scanning is switched on"));
}

// ---------------------------------------------------------------------------
// Run-once and shutdown

TEST_F(DesktopHostTest, RunOnceLetsTheNamedScansEndBeforeTheProgramEnds)
{
    writeIni("[Options]\r\nQty=3\r\n"
             "[FrameVidaDi1Common]\r\nRegExFileId=1\r\n[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"
             "[FrameVidaDi2Common]\r\nRegExFileId=2\r\n[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n"
             "[FrameVidaDi3Common]\r\nRegExFileId=3\r\n[FrameVidaDi3Output]\r\nEnaVidaDi=0\r\n");
    start({ QStringLiteral("/RUNONCE"), QStringLiteral("/RULEID:2"), QStringLiteral("/RULEID:3") });
    bool finished = false;
    QObject::connect(host.get(), &DesktopHost::runOnceFinished, [&] { finished = true; });
    EXPECT_FALSE(host->loop().scanningOn());
    ASSERT_TRUE(WaitFor([&] { return parts->entered == 1; }));
    EXPECT_TRUE(rule(1).runtime().sourceRunning());
    EXPECT_FALSE(rule(0).runtime().sourceRunning());
    EXPECT_FALSE(rule(2).runtime().sourceRunning()); // named, but disabled

    pumpFor(300ms);
    EXPECT_FALSE(finished) << "the scan still runs";
    parts->open = true;
    ASSERT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_EQ(parts->finished, 1) << "the scan ran to its end";
    // Nothing ever waited for a click.
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DesktopHostTest, ShutdownKeepsHandlingEventsAndSavesRunTimeLogsWhereAsked)
{
    writeIni("[Options]\r\nQty=2\r\n"
             "[FrameVidaDi1Common]\r\nDisplayName=Late\r\nRegExFileId=1\r\nSaveRTLog=1\r\nLogLevel=10\r\n"
             "[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n"
             "[FrameVidaDi2Common]\r\nDisplayName=Quiet\r\nRegExFileId=2\r\nLogLevel=10\r\n"
             "[FrameVidaDi2Output]\r\nEnaVidaDi=1\r\n");
    start();
    // The first rule's thread needs about a second after the stop request.
    parts->stopDelayMs = 1000;
    host->executeRule(0);
    ASSERT_TRUE(WaitFor([&] { return parts->entered == 1; }));
    const QString settingsDir = host->Core().SettingsDir();
    const QString lateLog = runTimeLogFolder(settingsDir) + runTimeLogFileName(QStringLiteral("Travesko"), 1);
    const QString quietLog = runTimeLogFolder(settingsDir) + runTimeLogFileName(QStringLiteral("Travesko"), 2);
    rule(1).log().runTimeLog().add(QStringLiteral("quiet line"));

    bool handled = false;
    QTimer::singleShot(50, [&] { handled = true; });
    host->shutdown();

    EXPECT_TRUE(handled) << "events were handled while the shutdown waited";
    EXPECT_GT(host->terminationPasses(), 1);
    EXPECT_EQ(parts->finished, 0) << "the scan was stopped, not finished";
    EXPECT_EQ(window->statusText(), QStringLiteral(" Threads Terminated"));
    EXPECT_FALSE(window->displayTimerActive());
    const QString saved = QString::fromUtf8(test::readFile(lateLog));
    EXPECT_TRUE(saved.contains(QStringLiteral("Step 0: Start Source Thread"))) << saved.toStdString();
    EXPECT_FALSE(QFileInfo::exists(quietLog));
    EXPECT_EQ(host->ruleCount(), 0);
    // A second shutdown (the host's destructor) does nothing more.
    host->shutdown();
}

// ---------------------------------------------------------------------------
// The service check and stop requests

// Left to itself, the desktop asks the service's control socket (here, where
// a service of this user would listen) and systemd, which is absent or does
// not know the unit: a running service keeps scanning off.
TEST_F(DesktopHostTest, TheServiceCheckAsksTheRunningServicesControlSocket)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    serviceIsRunning = nullptr; // the host's own check, which this test is about
    writeIni("[Options]\r\nQty=1\r\n");
    {
        test::ServedControlSocket service(
            runtime.path() + QStringLiteral("/TraveskoService/control"), os::ServiceState::Running);
        ASSERT_TRUE(service.listening());
        start();
        EXPECT_FALSE(host->loop().scanningOn());
        host.reset();
        window.reset();
    }
    // The service ended: scanning is on again.
    start();
    EXPECT_TRUE(host->loop().scanningOn());
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

// A signal while the rules are still being made stops start-up at the next
// rule: no further rule, no window, no window place written; after start-up
// a signal ends the program as Exit does, which keeps the window's place.
TEST_F(DesktopHostTest, StopSignalsEndStartupEarlyAndTheRunningProgramAsExitDoes)
{
    catchStopSignals = true;
    writeIni("[Options]\r\nQty=1000\r\n");
    QTimer::singleShot(0, [] { ::raise(SIGTERM); }); // at the first turn of events start-up allows
    start();
    EXPECT_TRUE(host->stopping());
    EXPECT_LT(host->ruleCount(), 1000);
    EXPECT_FALSE(window->isVisible());
    host->shutdown();
    EXPECT_EQ(stored(QStringLiteral("MainForm"), QStringLiteral("Width")), QStringLiteral("<none>"));
    host.reset();
    window.reset();

    writeIni("[Options]\r\nQty=2\r\n");
    start();
    EXPECT_FALSE(host->stopping());
    EXPECT_EQ(host->ruleCount(), 2);
    ::raise(SIGHUP);
    EXPECT_TRUE(WaitFor([&] { return host->stopping(); }));
    EXPECT_NE(stored(QStringLiteral("MainForm"), QStringLiteral("Width")), QStringLiteral("<none>"));
}

} // namespace
} // namespace travesko::desktop
