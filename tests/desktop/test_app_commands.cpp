// The option handlers on a live desktop host: a server setup closed without
// saving leaves the server serving as it did; one saved with the server
// switched off closes its port at once; releasing the servers before the
// service starts frees the enabled ones and says so; the export writes the
// setup pages' pending edits before it copies; switching a rule off
// while its thread runs shows the wait window. Real sockets on 127.0.0.1
// only.

#include "desktop/app_dialogs/app_commands.h"

#include "desktop/desktop_host.h"
#include "desktop/main_form.h"
#include "desktop/service_control/service_export.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "host/builtin_servers.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/translations.h"
#include "tests/desktop/app_commands_fixture.h"
#include "tests/desktop/screenshots.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace travesko::desktop {
namespace {

using test_commands::answerNextDialog;
using test_commands::child;
using test_commands::hostOptions;

// Whether something accepts connections on 127.0.0.1:port.
bool listening(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Waits (handling events) until something listens on the port, or gives up.
bool comesUp(quint16 port)
{
    for (int tries = 0; tries < 500 && !listening(port); ++tries)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return listening(port);
}

class AppCommandsTest : public ::testing::Test {
protected:
    QTemporaryDir program;
    QTemporaryDir temp;
    TextRegistry texts;
    std::unique_ptr<MainForm> window;
    std::unique_ptr<DesktopHost> host;
    std::unique_ptr<AppCommands> commands;
    QStringList information;
    quint16 httpPort = test::PeerProcess::freePort();
    quint16 ftpPort = test::PeerProcess::freePort();

    void SetUp() override
    {
        useDarkPaletteWhenAsked();
        registerBuiltInTexts(texts);
        test::writeFile(program.filePath(QStringLiteral("Travesko.ini")),
            QStringLiteral("[Options]\nQty=1\n[Http]\nEnable=1\nIP=127.0.0.1\nPort=%1\n"
                           "[FtpSrv]\nEnable=1\nIP=127.0.0.1\nPort=%2\nUsername=joe\nPassword=secret\nHomeDir=%3\n")
                .arg(httpPort)
                .arg(ftpPort)
                .arg(temp.path())
                .toUtf8());
        MainFormContext context;
        context.texts = &texts;
        context.trayAvailable = [] { return false; };
        context.showMessage = [](MessageKind, const QString &) {};
        context.languageFolders = { QStringLiteral(TRAVESKO_LANGUAGE_DIR) };
        window = std::make_unique<MainForm>(context);
        host = std::make_unique<DesktopHost>(*window, texts, hostOptions(program, temp));
        AppCommandsOptions commandOptions;
        commandOptions.information = [this](const QString &text) { information.append(text); };
        commandOptions.openUrl = [](const QUrl &) { return true; };
        commands = std::make_unique<AppCommands>(*window, *host, texts, commandOptions);
        ASSERT_TRUE(host->Start().ok());
    }

    void TearDown() override
    {
        commands.reset();
        host.reset();
        window.reset();
    }
};

TEST_F(AppCommandsTest, ACancelledHttpSetupKeepsServingThePageAsItWas)
{
    ASSERT_TRUE(comesUp(httpPort));
    const QString head = host->Globals().httpTemplates().Head.Text();
    answerNextDialog([](QDialog &dialog) {
        child<QPlainTextEdit>(dialog, "mmGHead")->setPlainText(QStringLiteral("<head>changed</head>"));
        child<QPushButton>(dialog, "btnApply")->click();
        child<QPushButton>(dialog, "btnClose")->click();
    });
    window->findChild<QPushButton *>(QStringLiteral("btnHttpServerSetup"))->click();
    EXPECT_EQ(host->Globals().httpTemplates().Head.Text(), head);
    EXPECT_TRUE(listening(httpPort));
}

TEST_F(AppCommandsTest, AnFtpSetupSavedSwitchedOffClosesThePortAtOnce)
{
    ASSERT_TRUE(comesUp(ftpPort));
    answerNextDialog([](QDialog &dialog) {
        child<QCheckBox>(dialog, "cbxFtpSrvEna")->setChecked(false);
        child<QPushButton>(dialog, "btnSave")->click();
    });
    window->findChild<QPushButton *>(QStringLiteral("btnFtpSrvSetup"))->click();
    EXPECT_FALSE(listening(ftpPort));
    EXPECT_FALSE(ini::IniFile(program.filePath(QStringLiteral("Travesko.ini")))
                     .readBool(QStringLiteral("FtpSrv"), QStringLiteral("Enable"), true));
    // The HTTP server was not touched.
    EXPECT_TRUE(listening(httpPort));
}

// The servers' setup dialogs come up in the language the window shows.
TEST_F(AppCommandsTest, TheServerSetupsComeUpInTheWindowsLanguage)
{
    window->chooseLanguage(0); // Deutsch
    QStringList captions;
    const auto keepCaptionAndClose = [&captions](QDialog &dialog) {
        captions << dialog.windowTitle();
        child<QPushButton>(dialog, "btnClose")->click();
    };
    answerNextDialog(keepCaptionAndClose);
    window->findChild<QPushButton *>(QStringLiteral("btnFtpSrvSetup"))->click();
    answerNextDialog(keepCaptionAndClose);
    window->findChild<QPushButton *>(QStringLiteral("btnHttpServerSetup"))->click();
    ASSERT_EQ(captions.size(), 2);
    EXPECT_EQ(captions[0], QStringLiteral(" Travesko - Basis - FTP-Server einrichten"));
    EXPECT_TRUE(captions[1].startsWith(QStringLiteral(" HTTP-Server einrichten - Regel : ")))
        << qPrintable(captions[1]);
}

// The home folder is chosen in the folder entry dialog, started at the
// current folder; a closed entry keeps the folder, an entered one is stored
// trimmed.
TEST_F(AppCommandsTest, TheFtpHomeFolderIsChosenInTheFolderEntry)
{
    QTemporaryDir chosen;
    QString startedAt;
    QString entryName;
    answerNextDialog([&](QDialog &setup) {
        child<QCheckBox>(setup, "cbxFtpSrvEna")->setChecked(false); // the fields open only while off
        auto *home = child<QLineEdit>(setup, "edtFtpSrvGHomeDir");
        for (const bool enter : { false, true }) {
            answerNextDialog([&, enter](QDialog &entry) {
                entryName = entry.objectName();
                auto *folder = child<QLineEdit>(entry, "bedtDirectory");
                startedAt = folder->text();
                if (!enter) {
                    child<QPushButton>(entry, "btnClose")->click();
                    return;
                }
                folder->setText(QStringLiteral("  ") + chosen.path() + QStringLiteral(" "));
                child<QPushButton>(entry, "btnAdd")->click();
            });
            child<QToolButton>(setup, "btnFtpSrvAddGHomeDir")->click();
            EXPECT_EQ(entryName, QStringLiteral("frmVidaDiAdd"));
            EXPECT_EQ(startedAt, temp.path()) << enter;
            EXPECT_EQ(home->text(), enter ? chosen.path() : temp.path());
        }
        child<QPushButton>(setup, "btnSave")->click();
    });
    window->findChild<QPushButton *>(QStringLiteral("btnFtpSrvSetup"))->click();
    EXPECT_EQ(host->Globals().values()->FtpSrv.HomeDir, chosen.path());
    EXPECT_EQ(ini::IniFile(program.filePath(QStringLiteral("Travesko.ini")))
                  .readString(QStringLiteral("FtpSrv"), QStringLiteral("HomeDir")),
        chosen.path());
}

TEST_F(AppCommandsTest, ReleasingTheServersBeforeTheServiceFreesTheEnabledOnes)
{
    ASSERT_TRUE(comesUp(httpPort));
    ASSERT_TRUE(comesUp(ftpPort));
    commands->releaseServers();
    EXPECT_FALSE(listening(httpPort));
    EXPECT_FALSE(listening(ftpPort));
    EXPECT_EQ(
        information, (QStringList { QStringLiteral(" Http Server Stopped"), QStringLiteral(" Ftp Server Stopped") }));
}

// The export copies the settings file as the window shows it: an edit of a
// setup page still on its way to the file is written before the copy.
TEST_F(AppCommandsTest, TheExportWritesTheSetupPagesPendingEditsFirst)
{
    window->selectRule(0);
    auto *filter = window->findChild<QLineEdit *>(QStringLiteral("edtInputInclFileFilter"));
    ASSERT_NE(filter, nullptr);
    ASSERT_TRUE(filter->isEnabled()) << "a disabled rule is editable";
    filter->setText(QStringLiteral("*.pending"));
    const ExportSource source = commands->currentExportSource();
    EXPECT_TRUE(source.notes.isEmpty()) << qPrintable(source.notes.join(u'\n'));
    EXPECT_EQ(ini::IniFile(program.filePath(QStringLiteral("Travesko.ini")))
                  .readString(QStringLiteral("FrameVidaDi1Input"), QStringLiteral("ReadExt")),
        QStringLiteral("*.pending"));
}

// The Common page's time window and mail server are in force once saved:
// the rules read the new values at once, and the file holds them.
TEST_F(AppCommandsTest, TheCommonTimeWindowAndMailServerTakeEffectOnceSaved)
{
    answerNextDialog([](QDialog &dialog) {
        EXPECT_EQ(dialog.objectName(), QStringLiteral("frmShedule"));
        saveScreenshotWhenAsked(dialog, QStringLiteral("common-frmShedule"));
        child<QComboBox>(dialog, "cmbxDay")->setCurrentIndex(1);
        child<QTimeEdit>(dialog, "dtpTimeFrom")->setTime(QTime(8, 0));
        child<QTimeEdit>(dialog, "dtpTimeUntil")->setTime(QTime(9, 0));
        child<QPushButton>(dialog, "btnAdd")->click();
        child<QPushButton>(dialog, "btnSave")->click();
    });
    window->findChild<QPushButton *>(QStringLiteral("btnCommonTimeSchedule"))->click();
    const QString timeWindow = host->Globals().values()->Options.TimeSchedule;
    EXPECT_FALSE(timeWindow.isEmpty());
    EXPECT_EQ(host->ruleAt(0).liveGlobals()->Options.TimeSchedule, timeWindow);
    const ini::IniFile file(program.filePath(QStringLiteral("Travesko.ini")));
    EXPECT_EQ(file.readString(QStringLiteral("Options"), QStringLiteral("TimeSchedule")), timeWindow);

    answerNextDialog([](QDialog &dialog) {
        EXPECT_EQ(dialog.objectName(), QStringLiteral("frmMailServerSetup"));
        EXPECT_FALSE(child<QCheckBox>(dialog, "cbxcommon")->isEnabled()) << "the program-wide server";
        child<QLineEdit>(dialog, "EdtHost")->setText(QStringLiteral("mail.invalid"));
        child<QSpinBox>(dialog, "SedtPort")->setValue(2525);
        child<QLineEdit>(dialog, "EdtUsername")->setText(QStringLiteral("robot"));
        child<QLineEdit>(dialog, "EdtPassword")->setText(QStringLiteral("s3cret"));
        child<QCheckBox>(dialog, "cbxPlainLogin")->setChecked(true);
        saveScreenshotWhenAsked(dialog, QStringLiteral("common-frmMailServerSetup"));
        child<QPushButton>(dialog, "btnSave")->click();
    });
    window->findChild<QPushButton *>(QStringLiteral("btnCommonMailSrvSetup"))->click();
    const auto live = host->ruleAt(0).liveGlobals();
    EXPECT_EQ(live->Options.SmtpHost, QStringLiteral("mail.invalid"));
    EXPECT_EQ(live->Options.SmtpPort, 2525);
    EXPECT_EQ(live->Options.SmtpUsername, QStringLiteral("robot"));
    EXPECT_EQ(live->Options.SmtpPassword, QStringLiteral("s3cret"));
    EXPECT_TRUE(live->Options.SmtpAllowPlainLogin);
    const ini::IniFile again(program.filePath(QStringLiteral("Travesko.ini")));
    EXPECT_EQ(again.readString(QStringLiteral("Options"), QStringLiteral("SmtpHost")), QStringLiteral("mail.invalid"));
    EXPECT_EQ(again.readInteger(QStringLiteral("Options"), QStringLiteral("SmtpPort"), 0), 2525);
    EXPECT_TRUE(again.readBool(QStringLiteral("Options"), QStringLiteral("SmtpAllowPlainLogin"), false));
    const QFileDevice::Permissions others
        = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    EXPECT_FALSE(QFileInfo(program.filePath(QStringLiteral("Travesko.ini"))).permissions() & others)
        << "the file holds a password";
    EXPECT_FALSE(window->statusText().contains(QStringLiteral("not yet available")));
}

// --- The enable switch's wait window

// A rule whose source run waits at its "On Scan" point until the gate opens,
// whatever the stop request says.
struct HeldScan : engine::RuleServices {
    std::atomic_bool open { false };
    std::atomic_int entered { 0 };
    int runSourceScript(engine::Rule &, engine::SourceScript which) override
    {
        if (which == engine::SourceScript::OnScan) {
            ++entered;
            while (!open)
                QThread::msleep(5);
        }
        return 1;
    }
};

// One rule, enabled, whose source run `held` keeps waiting; the wait
// window's whole wait takes `threadStopWait`.
class ThreadWaitWindow : public ::testing::Test {
protected:
    QTemporaryDir program;
    QTemporaryDir temp;
    TextRegistry texts;
    QStringList messages;
    std::unique_ptr<MainForm> window;
    std::shared_ptr<HeldScan> held = std::make_shared<HeldScan>();
    std::unique_ptr<DesktopHost> host;
    QStringList shown;
    std::function<void(QDialog &)> watchShown; // each dialog, before it runs
    std::unique_ptr<AppCommands> commands;
    QCheckBox *enable = nullptr;

    void start(std::chrono::milliseconds threadStopWait = std::chrono::minutes(3))
    {
        registerBuiltInTexts(texts);
        test::writeFile(program.filePath(QStringLiteral("Travesko.ini")),
            "[Options]\r\nQty=1\r\n[FrameVidaDi1Common]\r\nDisplayName=Held\r\nRegExFileId=1\r\n"
            "[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n");
        MainFormContext context;
        context.texts = &texts;
        context.trayAvailable = [] { return false; };
        context.showMessage = [this](MessageKind, const QString &text) { messages.append(text); };
        window = std::make_unique<MainForm>(context);
        DesktopHostOptions options = hostOptions(program, temp);
        options.ruleServices = held;
        options.threadStopWait = threadStopWait;
        host = std::make_unique<DesktopHost>(*window, texts, std::move(options));
        AppCommandsOptions commandOptions;
        commandOptions.beforeShow = [this](QDialog &dialog) {
            shown.append(dialog.objectName());
            if (watchShown)
                watchShown(dialog);
        };
        commandOptions.openUrl = [](const QUrl &) { return true; };
        commands = std::make_unique<AppCommands>(*window, *host, texts, commandOptions);
        ASSERT_TRUE(host->Start().ok());
        messages.clear(); // what start-up said (no language file here)
        window->selectRule(0);
        enable = window->findChild<QCheckBox *>(QStringLiteral("cbxEnableRule"));
        ASSERT_NE(enable, nullptr);
    }

    // Starts the rule's source run and waits until it is held.
    void runHeld()
    {
        host->executeRule(0);
        for (int tries = 0; tries < 1000 && held->entered == 0; ++tries)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(held->entered.load(), 1);
    }

    void TearDown() override
    {
        held->open = true; // a run still held must not outlive the test
        if (host)
            host->shutdown();
        commands.reset();
        host.reset();
        window.reset();
    }
};

TEST_F(ThreadWaitWindow, TheEnableSwitchShowsItWhileTheRulesThreadRuns)
{
    start();
    runHeld();
    // Switched off while the thread runs: the window is up, the program goes
    // on handling events (this answer runs on a timer), and it closes by
    // itself once the thread has ended.
    bool frameless = false;
    bool stillRunning = false;
    answerNextDialog([&](QDialog &dialog) {
        frameless = dialog.windowFlags().testFlag(Qt::FramelessWindowHint);
        saveScreenshotWhenAsked(dialog, QStringLiteral("enable-switch-frmDisableThread"));
        stillRunning = host->ruleAt(0).runtime().sourceRunning();
        held->open = true;
    });
    enable->setChecked(false);
    EXPECT_EQ(shown, QStringList { QStringLiteral("frmDisableThread") });
    EXPECT_TRUE(frameless);
    EXPECT_TRUE(stillRunning);
    EXPECT_FALSE(host->ruleAt(0).runtime().sourceRunning());
    EXPECT_FALSE(host->ruleAt(0).settings().enabled());
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(u'\n')); // no "Thread did not terminate !"

    // With no thread running, the switch shows no window.
    enable->setChecked(true);
    enable->setChecked(false);
    EXPECT_EQ(shown.size(), 1);
}

// A thread that does not stop within the wait: the window runs its bar to
// the end and closes by itself, the switch says so once, the rule stays off
// with its key written, and the page stays locked until the thread has
// really ended; the program answers throughout and afterwards.
TEST_F(ThreadWaitWindow, AThreadThatOutlivesTheWaitIsReportedAndTheProgramGoesOn)
{
    start(std::chrono::milliseconds(540)); // 3 ms a tick
    runHeld();
    int barAtClose = -1;
    int barMaximum = -1;
    bool closedByItself = false;
    watchShown = [&](QDialog &dialog) {
        auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("PrgBr"));
        ASSERT_NE(bar, nullptr);
        QObject::connect(&dialog, &QDialog::finished, bar, [&, bar](int result) {
            barAtClose = bar->value();
            barMaximum = bar->maximum();
            closedByItself = result == QDialog::Accepted;
        });
    };

    enable->setChecked(false);
    EXPECT_EQ(shown, QStringList { QStringLiteral("frmDisableThread") });
    EXPECT_TRUE(closedByItself);
    EXPECT_EQ(barMaximum, 180);
    EXPECT_EQ(barAtClose, 180);
    EXPECT_EQ(messages, QStringList { QStringLiteral("Thread did not terminate !") });
    engine::Rule &rule = host->ruleAt(0);
    EXPECT_TRUE(rule.runtime().sourceRunning());
    EXPECT_FALSE(rule.settings().enabled());
    EXPECT_FALSE(enable->isChecked());
    const ini::IniFile stored(program.filePath(QStringLiteral("Travesko.ini")));
    EXPECT_EQ(
        stored.readString(QStringLiteral("FrameVidaDi1Output"), QStringLiteral("EnaVidaDi")), QStringLiteral("0"));
    // The page does not change what the running thread uses.
    auto *sourceEdit = window->findChild<QPushButton *>(QStringLiteral("btnAddInputFtp"));
    ASSERT_NE(sourceEdit, nullptr);
    EXPECT_FALSE(sourceEdit->isEnabled());

    // A second switch while the thread still runs waits once more and says
    // so once more; nothing else changes.
    enable->setChecked(true);
    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(messages.size(), 2);
    EXPECT_TRUE(rule.settings().enabled());
    enable->setChecked(false);
    EXPECT_EQ(shown.size(), 3);
    EXPECT_FALSE(rule.settings().enabled());

    // The thread ends later: the page unlocks by itself, and the switch
    // works without a window.
    held->open = true;
    // Up to ten seconds, handling events (the page's watch is a timer).
    for (int tries = 0; tries < 2000 && (rule.runtime().sourceRunning() || !sourceEdit->isEnabled()); ++tries) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    EXPECT_FALSE(rule.runtime().sourceRunning());
    EXPECT_TRUE(sourceEdit->isEnabled());
    enable->setChecked(true);
    EXPECT_TRUE(rule.settings().enabled());
    enable->setChecked(false);
    EXPECT_EQ(shown.size(), 3);
    EXPECT_EQ(messages.size(), 3);
}

} // namespace
} // namespace travesko::desktop
