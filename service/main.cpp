// TraveskoSrv: the service program. Without a switch (from a shell, or started
// by systemd) it runs its rules in the foreground until SIGTERM or SIGINT;
// "/INSTALL" and "/UNINSTALL" write or remove its systemd unit; "/help" prints
// the switches, and an unknown switch is refused with the same text. Its settings
// lie beside it, named after its file: a copy called MoverSrv reads
// MoverSrv.ini and runs as the service MoverSrv.

#include "common/logs/debug_trace.h"
#include "platform/os/service_app.h"
#include "service/service_module.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    travesko::TraveskoService::Options moduleOptions;
    moduleOptions.environment = travesko::StartupEnvironment::fromProcess();
    // The debug output goes to the system log under the program's base name, or
    // to stderr where no system log answers.
    travesko::setDebugSink(travesko::makeSystemDebugSink(
        travesko::identifyProgram(moduleOptions.environment.ProgramPath, travesko::HostKind::Service).BaseName));

    travesko::os::ServiceOptions serviceOptions;
    // Start-up and the framework name the program alike, a link included.
    serviceOptions.programPath = moduleOptions.environment.ProgramPath;
    serviceOptions.install.unitRoot = moduleOptions.unitRoot;
    serviceOptions.moduleSwitches = {
        { QStringLiteral("RUNONCE"), QStringLiteral("pass the run-once flag to every rule") },
        { QStringLiteral("MEMLEAK"), QStringLiteral("report memory leaks at the end (builds with a leak checker)") },
    };

    travesko::TraveskoService module(std::move(moduleOptions));
    travesko::os::ServiceApplication service(module, std::move(serviceOptions));
    return service.exec();
}
