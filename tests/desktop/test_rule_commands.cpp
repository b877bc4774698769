// The rule option handlers and commands on a live desktop host: the log
// options set the rule's log writer up again at once and keep two rules off
// one file; the rule's script editor leaves "On Output" to the destination;
// help names the page when nothing can show it; the enable switch starts and
// stops the scheduled events while scanning is on and closes a kept FTP
// session; the export opens on the service program's folder. Real peers on
// 127.0.0.1 only.

#include "desktop/app_dialogs/app_commands.h"

#include "desktop/desktop_host.h"
#include "desktop/main_form.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "platform/ini/ini_file.h"
#include "tests/desktop/app_commands_fixture.h"
#include "tests/desktop/screenshots.h"
#include "tests/engine/getter_peers.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QThread>

#include <chrono>
#include <memory>

namespace travesko::desktop {
namespace {

using test_commands::answerNextDialog;
using test_commands::child;
using test_commands::HostedCommands;

// --- Logging Options

// Two rules; the second logs to "shared.log" from the start.
class RuleOptions : public HostedCommands {
protected:
    QString shared() const { return temp.filePath(QStringLiteral("shared.log")); }

    void SetUp() override
    {
        start(QStringLiteral("[Options]\r\nQty=2\r\n[FrameVidaDi1Common]\r\nDisplayName=First\r\nRegExFileId=1\r\n"
                             "[FrameVidaDi2Common]\r\nDisplayName=Second\r\nRegExFileId=2\r\nLogging=1\r\n"
                             "LogName=%1\r\n")
                  .arg(shared())
                  .toUtf8());
    }

    // "Logging Options" of the first rule: history log on, to `logName`, saved.
    void saveLogOptions(const QString &logName)
    {
        answerNextDialog([&logName](QDialog &dialog) {
            child<QCheckBox>(dialog, "cbxEnableLog")->setChecked(true);
            child<QLineEdit>(dialog, "edtLogFile")->setText(logName);
            child<QLineEdit>(dialog, "edtLogFilter")->setText(QStringLiteral(" ;;Copied;Moved "));
            saveScreenshotWhenAsked(dialog, QStringLiteral("rule-frmLogSetup"));
            child<QPushButton>(dialog, "btnSave")->click();
        });
        window->findChild<QPushButton *>(QStringLiteral("btnLog"))->click();
    }
};

// Waits up to ten seconds for `path` to hold `text` (the writer writes on
// its own thread).
bool fileComesToHold(const QString &path, const QString &text)
{
    for (int tries = 0; tries < 1000; ++tries) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text))
            return true;
        QThread::msleep(10);
    }
    return false;
}

TEST_F(RuleOptions, TheHistoryLogSwitchedOnLogsAtOnce)
{
    const QString own = temp.filePath(QStringLiteral("own.log"));
    saveLogOptions(own);
    engine::Rule &rule = host->ruleAt(0);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
    EXPECT_EQ(rule.settings().current()->LogName, own);
    EXPECT_EQ(rule.settings().current()->LogFilter, QStringLiteral("copied;moved;"));
    rule.log().line(LineLevel::Result, QStringLiteral(" Copied a.txt, without a restart"));
    EXPECT_TRUE(fileComesToHold(own, QStringLiteral("Copied a.txt, without a restart")));
    const ini::IniFile stored(program.filePath(QStringLiteral("Travesko.ini")));
    EXPECT_EQ(stored.readString(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("LogName")), own);
    EXPECT_EQ(
        stored.readString(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("SrvLogPrefix")), QStringLiteral("Srv"));
}

// A file another rule logs to is not shared: the rule falls back to its own
// default name, says so, and logs there.
TEST_F(RuleOptions, ANameAnotherRuleLogsToFallsBackToTheDefault)
{
    saveLogOptions(shared());
    const QString fallback = program.filePath(QStringLiteral("Travesko.Copy1.log"));
    EXPECT_EQ(warnings, QStringList { QStringLiteral("LogName already exists, changing to ") + fallback });
    engine::Rule &rule = host->ruleAt(0);
    EXPECT_EQ(rule.settings().current()->LogName, fallback);
    EXPECT_EQ(ini::IniFile(program.filePath(QStringLiteral("Travesko.ini")))
                  .readString(QStringLiteral("FrameVidaDi1Common"), QStringLiteral("LogName")),
        fallback);
    rule.log().line(LineLevel::Result, QStringLiteral(" Copied b.txt"));
    EXPECT_TRUE(fileComesToHold(fallback, QStringLiteral("Copied b.txt")));
    host->ruleAt(1).log().line(LineLevel::Result, QStringLiteral(" Copied c.txt"));
    EXPECT_TRUE(fileComesToHold(shared(), QStringLiteral("Copied c.txt")));
    QFile sharedFile(shared());
    ASSERT_TRUE(sharedFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(sharedFile.readAll().contains("Copied b.txt"));
}

// The rule's "Pascal Script" edits its six event scripts; "On Output" is
// the "[PS]" destination's and is neither shown nor written here.
TEST_F(RuleOptions, TheRulesScriptEditorLeavesOnOutputToTheDestination)
{
    engine::Rule &rule = host->ruleAt(0);
    const QStringList output { QStringLiteral("begin"), QStringLiteral("  psExitCode := 3;"), QStringLiteral("end.") };
    rule.settings().update([&output](engine::RuleSettings &s) { s.PSCOnOutput = output; });
    bool outputShown = true;
    int tabsShown = 0;
    answerNextDialog([&](QDialog &dialog) {
        auto *pages = child<QTabWidget>(dialog, "PgCtrlPSC");
        outputShown = pages->isTabVisible(pages->count() - 1);
        for (int index = 0; index < pages->count(); ++index)
            tabsShown += pages->isTabVisible(index) ? 1 : 0;
        saveScreenshotWhenAsked(dialog, QStringLiteral("rule-frmPscEditor"));
        auto *onScan = pages->widget(0)->findChild<QPlainTextEdit *>();
        onScan->setPlainText(QStringLiteral("begin\n  psExitCode := 1;\nend."));
        child<QPushButton>(dialog, "btnSave")->click();
    });
    window->findChild<QPushButton *>(QStringLiteral("btnPascalScript"))->click();
    EXPECT_FALSE(outputShown);
    EXPECT_EQ(tabsShown, 6);
    EXPECT_EQ(rule.settings().current()->PSCOnOutput, output);
    EXPECT_EQ(rule.settings().current()->PSCOnScan.size(), 3);
}

// --- Help (F1): the page of the context, opened by the desktop's handler

TEST_F(RuleOptions, HelpWithoutAProgramToShowItNamesThePage)
{
    ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("help")));
    const QString page = temp.filePath(QStringLiteral("help/context-140.html"));
    test::writeFile(page, "<html><body>Rule options</body></html>");
    window->setHelpContextId(140);
    information.clear(); // what start-up said

    commands->openHelp();
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(page) });
    EXPECT_TRUE(information.isEmpty()) << "opened: nothing to say";

    browserThere = false;
    commands->openHelp();
    ASSERT_EQ(information.size(), 1);
    EXPECT_TRUE(information.first().contains(page)) << qPrintable(information.first());
    EXPECT_TRUE(information.first().contains(QStringLiteral("xdg-open"))) << qPrintable(information.first());
    EXPECT_FALSE(window->statusText().contains(QStringLiteral("no help page"))) << "the page exists";

    // A context without a page and no index: that is what is said.
    QFile::remove(page);
    commands->openHelp();
    EXPECT_EQ(window->statusText(), QStringLiteral(" Help: no help page for context 140"));
}

// --- The enable switch: scheduled events and a kept FTP session

// What the rule's services were asked of its scheduled events.
struct ScheduleRecorder : engine::RuleServices {
    QList<bool> activations;
    void setScheduleActive(engine::Rule &, bool active) override { activations.append(active); }
};

class EnableSwitch : public HostedCommands {
protected:
    std::shared_ptr<ScheduleRecorder> schedule = std::make_shared<ScheduleRecorder>();
    QCheckBox *enable = nullptr;

    void startRule(const QByteArray &rule)
    {
        start("[Options]\r\nQty=1\r\n[FrameVidaDi1Common]\r\nDisplayName=Switched\r\nRegExFileId=1\r\n" + rule,
            [this](DesktopHostOptions &options) { options.ruleServices = schedule; });
        enable = window->findChild<QCheckBox *>(QStringLiteral("cbxEnableRule"));
        ASSERT_NE(enable, nullptr);
    }
};

// Scanning is on: a rule switched on starts its scheduled events at once,
// and switched off stops them; with scanning off the switch leaves them to
// the scanning switch.
TEST_F(EnableSwitch, ScheduledEventsFollowTheSwitchWhileScanningIsOn)
{
    startRule("UseMRScheduledEvents=1\r\n");
    ASSERT_TRUE(schedule->activations.isEmpty()) << "a disabled rule starts no events with scanning";
    enable->setChecked(true);
    EXPECT_EQ(schedule->activations, QList<bool> { true });
    enable->setChecked(false);
    EXPECT_EQ(schedule->activations, (QList<bool> { true, false }));

    host->toggleScanning(); // off
    schedule->activations.clear();
    enable->setChecked(true);
    enable->setChecked(false);
    EXPECT_TRUE(schedule->activations.isEmpty());
}

TEST_F(EnableSwitch, ARuleWithoutScheduledEventsLeavesThemAlone)
{
    startRule("UseMRScheduledEvents=0\r\n");
    enable->setChecked(true);
    enable->setChecked(false);
    EXPECT_TRUE(schedule->activations.isEmpty());
}

// A rule whose FTP source stays connected between scans closes the session
// when it is switched off, and says so.
TEST_F(EnableSwitch, SwitchingOffClosesTheKeptFtpSession)
{
    test::GetterFtpServer server;
    QString whyNot;
    if (!server.start(QStringLiteral("none"), &whyNot))
        GTEST_SKIP() << whyNot.toStdString();
    server.put(QStringLiteral("src/a.txt"), "a");
    QTemporaryDir out;
    const QString source = test::loopbackFtpEntry(
        test::GetterFtpServer::kUser, test::GetterFtpServer::kPassword, server.port(), QStringLiteral("src"));
    startRule(QStringLiteral("[FrameVidaDi1Input]\r\nReadDir=%1\r\nVidaDi2Function=1\r\n"
                             "[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\nWriteDirListCnt=0\r\nWriteDirList=%2;\r\n"
                             "[FrameVidaDi1Ftp]\r\nGetStayConnected=1\r\n")
                  .arg(source, out.path())
                  .toUtf8());
    engine::Rule &rule = host->ruleAt(0);
    host->executeRule(0);
    for (int tries = 0; tries < 3000 && !QFileInfo::exists(out.filePath(QStringLiteral("a.txt"))); ++tries)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(rule.runtime().waitIdle(std::chrono::seconds(60)));
    ASSERT_TRUE(QFileInfo::exists(out.filePath(QStringLiteral("a.txt"))));
    EXPECT_FALSE(server.commands().contains(QStringLiteral("QUIT"))) << "the session stays between scans";

    enable->setChecked(false);
    EXPECT_EQ(window->statusText(), QStringLiteral(" FtpGet Disconnected on request"));
    bool quit = false;
    for (int tries = 0; tries < 1000 && !quit; ++tries) {
        quit = server.commands().contains(QStringLiteral("QUIT"));
        QThread::msleep(10);
    }
    EXPECT_TRUE(quit) << qPrintable(server.commands().join(u'\n'));
}

// Until a folder is chosen, the export opens on the folder of the service
// program, here the build tree's "service" folder beside the desktop
// program's, not on the settings folder (which holds none); the folder shown
// is stored when the dialog closes and kept from then on.
TEST_F(HostedCommands, TheExportOpensOnTheServiceProgramsFolderUntilOneIsChosen)
{
    const QString root = program.path();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("desktop")));
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("service")));
    test::writeFile(program.filePath(QStringLiteral("service/TraveskoSrv")), "");
    start("[Options]\r\nQty=1\r\n", [this](DesktopHostOptions &options) {
        options.environment.ProgramPath = program.filePath(QStringLiteral("desktop/Travesko"));
        options.environment.Arguments = QStringList { options.environment.ProgramPath };
    });
    ASSERT_EQ(host->Core().SettingsDir(), program.filePath(QStringLiteral("desktop/")));

    const auto shownFolder = [this] {
        QString shown;
        answerNextDialog([&shown](QDialog &dialog) {
            shown = child<QLineEdit>(dialog, "BEdtDirectory")->text();
            saveScreenshotWhenAsked(dialog, QStringLiteral("frmExportToRegistry"));
            child<QPushButton>(dialog, "btnClose")->click();
        });
        commands->openExportToService();
        return shown;
    };
    EXPECT_EQ(shownFolder(), program.filePath(QStringLiteral("service/")));
    EXPECT_EQ(ini::IniFile(program.filePath(QStringLiteral("desktop/Travesko.ini")))
                  .readString(QStringLiteral("Options"), QStringLiteral("SrvExportPath")),
        program.filePath(QStringLiteral("service/")));
    // A program beside the desktop's later changes nothing: the folder is stored.
    test::writeFile(program.filePath(QStringLiteral("desktop/TraveskoSrv")), "");
    EXPECT_EQ(shownFolder(), program.filePath(QStringLiteral("service/")));
}

} // namespace
} // namespace travesko::desktop
