// Travesko: the desktop program. The shared start-up loads its settings and
// rules, the desktop host binds them to the main window, and the program runs
// until the window or the tray ends it (or, with "/RUNONCE", until the named
// rules have scanned once). SIGTERM, SIGINT and SIGHUP end it the same way,
// also while it is still starting.

#include "common/logs/debug_trace.h"
#include "desktop/app_dialogs/app_commands.h"
#include "desktop/desktop_application.h"
#include "desktop/desktop_host.h"
#include "desktop/main_form.h"
#include "desktop/wheel_guard.h"
#include "host/startup_core.h"
#include "shared_widgets/translations.h"

int main(int argc, char *argv[])
{
    travesko::desktop::DesktopApplication app(argc, argv);
    travesko::desktop::installWheelGuard(app);
    travesko::desktop::TextRegistry texts;
    travesko::desktop::registerBuiltInTexts(texts);
    travesko::desktop::MainFormContext context;
    context.texts = &texts;
    travesko::desktop::MainForm window(context);

    travesko::desktop::DesktopHostOptions options;
    options.environment = travesko::StartupEnvironment::fromProcess();
    const QString baseName
        = travesko::identifyProgram(options.environment.ProgramPath, travesko::HostKind::Desktop).BaseName;
    travesko::setDebugSink(travesko::makeSystemDebugSink(baseName));
    QApplication::setApplicationDisplayName(baseName);
    options.catchStopSignals = true;
    options.exceptionLogChanged = [&app](travesko::ExceptionLog *log) {
        app.setExceptionLog(log);
        travesko::desktop::installTerminateLogger(log);
    };

    travesko::desktop::DesktopHost host(window, texts, std::move(options));
    // The dialogs of the option pages and menus.
    travesko::desktop::AppCommands commands(window, host, texts);
    if (const travesko::Status started = host.Start(); !started) {
        // No folder to keep settings in safely: say why and stop.
        window.ShowMessage(travesko::desktop::MessageKind::Error,
            QStringLiteral("%1 cannot start.\n%2").arg(baseName, started.error().message));
        return 1;
    }
    commands.applyStoredUserMode();
    // A stop requested during start-up: the loop never needs to run.
    const int status = host.stopping() ? 0 : app.exec();
    host.shutdown();
    return status;
}
