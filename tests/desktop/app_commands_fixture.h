#pragma once
// What the tests of the option handlers on a live desktop host share: an
// answer to the next modal dialog, its controls by name, and a host of the
// program in a temporary folder with its window and commands.

#include "desktop/app_dialogs/app_commands.h"
#include "desktop/desktop_host.h"
#include "desktop/main_form.h"
#include "shared_widgets/translations.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

namespace travesko::desktop::test_commands {

// Runs `answer` on the next modal dialog, once it is shown.
inline void answerNextDialog(const std::function<void(QDialog &)> &answer)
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

// A host of the program in `program`, its temporary files and autostart
// entry in `temp`.
inline DesktopHostOptions hostOptions(const QTemporaryDir &program, const QTemporaryDir &temp)
{
    DesktopHostOptions options;
    options.environment.ProgramPath = program.filePath(QStringLiteral("Travesko"));
    options.environment.Arguments = QStringList { options.environment.ProgramPath };
    options.environment.Folders.TempDir = temp.path();
    options.environment.HostName = QStringLiteral("host-a");
    options.environment.VersionText = QStringLiteral("8.11.1.0");
    options.notice = [](const QString &) {};
    options.autostartRoot = temp.path();
    // Never the machine's own answer: a service of the same name running
    // meanwhile would switch scanning off.
    options.serviceIsRunning = [](const QString &) { return false; };
    return options;
}

// A started host with its window and commands; the first rule selected. The
// window's warnings and other messages are recorded, and opening a page
// answers `browserThere`.
class HostedCommands : public ::testing::Test {
protected:
    QTemporaryDir program;
    QTemporaryDir temp;
    TextRegistry texts;
    QStringList warnings;
    QStringList information;
    bool browserThere = true;
    QList<QUrl> opened;
    std::unique_ptr<MainForm> window;
    std::unique_ptr<DesktopHost> host;
    std::unique_ptr<AppCommands> commands;

    // Writes `ini` beside the program (`adjust` may move the program and
    // change the other options) and starts the host.
    void start(const QByteArray &ini, const std::function<void(DesktopHostOptions &)> &adjust = {})
    {
        registerBuiltInTexts(texts);
        DesktopHostOptions options = hostOptions(program, temp);
        if (adjust)
            adjust(options);
        test::writeFile(
            QFileInfo(options.environment.ProgramPath).absolutePath() + QStringLiteral("/Travesko.ini"), ini);
        MainFormContext context;
        context.texts = &texts;
        context.trayAvailable = [] { return false; };
        context.showMessage = [this](MessageKind kind, const QString &text) {
            (kind == MessageKind::Warning ? warnings : information).append(text);
        };
        window = std::make_unique<MainForm>(context);
        host = std::make_unique<DesktopHost>(*window, texts, std::move(options));
        AppCommandsOptions commandOptions;
        commandOptions.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return browserThere;
        };
        commandOptions.helpFolders = { temp.filePath(QStringLiteral("help")) };
        commands = std::make_unique<AppCommands>(*window, *host, texts, commandOptions);
        ASSERT_TRUE(host->Start().ok());
        window->selectRule(0);
    }

    void TearDown() override
    {
        if (host)
            host->shutdown();
        commands.reset();
        host.reset();
        window.reset();
    }
};

} // namespace travesko::desktop::test_commands
