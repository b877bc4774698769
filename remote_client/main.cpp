// TraveskoRC: the remote client. Connects to any number of running Travesko
// and TraveskoSrv hosts over the remote-control protocol and shows their
// rules, status images and run-time logs as they happen.

#include "common/logs/debug_trace.h"
#include "common/system/version.h"
#include "host/settings_folder.h"
#include "platform/ini/ini_file.h"
#include "platform/os/signal_pipe.h"
#include "remote_client/main_window_rc.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char *argv[])
{
    using namespace travesko;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TraveskoRC"));
    // Several clients may run at once.

    rc::ClientEnvironment environment;
    const QFileInfo program(QCoreApplication::applicationFilePath());
    environment.ExeDir = program.absolutePath() + u'/';
    environment.BaseName = program.fileName().remove(QStringLiteral(".exe"));
    environment.VersionText = getVersionString();
    environment.HostName = QSysInfo::machineHostName().left(260);
    setDebugSink(makeSystemDebugSink(environment.BaseName));

    // The desktop program's rule for the settings folder, with our own name.
    const Result<SettingsFolder> folder
        = chooseSettingsFolder(environment.ExeDir, environment.BaseName, systemSettingsFolderCandidates());
    if (!folder) {
        std::fprintf(stderr, "%s\n", folder.error().message.toLocal8Bit().constData());
        return 1;
    }
    environment.SettingsDir = folder.value().Dir;

    rc::MainWindowRC window(environment);
    // A logout (SIGHUP, then SIGTERM), kill or Ctrl+C ends the program as the
    // tray menu's Exit does: through the event loop, so that every host
    // window disconnects and the program ends with status 0.
    auto stopSignals = os::SignalPipe::install({ SIGTERM, SIGINT, SIGHUP }, [&window](int) { window.exitProgram(); });
    if (!stopSignals)
        std::fprintf(stderr, "%s\n", stopSignals.error().message.toLocal8Bit().constData());
    // Shown unless it starts in the tray (and only when a tray exists).
    const bool inTray = window.Settings().readBool(QStringLiteral("Options"), QStringLiteral("MinTray"), false)
        && QSystemTrayIcon::isSystemTrayAvailable();
    if (inTray)
        window.createHostWindows();
    else
        window.show();
    return app.exec();
}
