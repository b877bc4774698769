// The option handlers on a live desktop host: a server setup closed without
// saving leaves the server serving as it did; one saved with the server
// switched off closes its port at once; releasing the servers before the
// service starts frees the enabled ones and says so. Real sockets on
// 127.0.0.1 only.

#include "desktop/app_dialogs/app_commands.h"

#include "desktop/desktop_host.h"
#include "desktop/main_form.h"
#include "desktop/translations.h"
#include "platform/ini/ini_file.h"
#include "servers/host/builtin_servers.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace travesko::desktop {
namespace {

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

// Runs `answer` on the next modal dialog, once it is shown.
void answerNextDialog(const std::function<void(QDialog &)> &answer)
{
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        answer(*dialog);
    });
    timer->start();
}

template <typename T> T *child(QDialog &dialog, const char *name)
{
    T *found = dialog.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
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
        RegisterBuiltInTexts(texts);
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
        window = std::make_unique<MainForm>(context);
        DesktopHostOptions options;
        options.environment.ProgramPath = program.filePath(QStringLiteral("Travesko"));
        options.environment.Arguments = QStringList { options.environment.ProgramPath };
        options.environment.Folders.TempDir = temp.path();
        options.environment.HostName = QStringLiteral("host-a");
        options.environment.VersionText = QStringLiteral("8.11.1.0");
        options.notice = [](const QString &) {};
        options.autostartRoot = temp.path();
        host = std::make_unique<DesktopHost>(*window, texts, std::move(options));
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
                     .ReadBool(QStringLiteral("FtpSrv"), QStringLiteral("Enable"), true));
    // The HTTP server was not touched.
    EXPECT_TRUE(listening(httpPort));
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
                  .ReadString(QStringLiteral("FtpSrv"), QStringLiteral("HomeDir")),
        chosen.path());
}

TEST_F(AppCommandsTest, ReleasingTheServersBeforeTheServiceFreesTheEnabledOnes)
{
    ASSERT_TRUE(comesUp(httpPort));
    ASSERT_TRUE(comesUp(ftpPort));
    commands->ReleaseServers();
    EXPECT_FALSE(listening(httpPort));
    EXPECT_FALSE(listening(ftpPort));
    EXPECT_EQ(
        information, (QStringList { QStringLiteral(" Http Server Stopped"), QStringLiteral(" Ftp Server Stopped") }));
}

} // namespace
} // namespace travesko::desktop
