// A small service program for the signal test of the service framework: each
// handler prints its name on a line of its own; the test drives it with
// SIGUSR1, SIGUSR2, SIGTERM, SIGINT and SIGHUP and reads what it printed.
// With "/SLOWSTART" the start handler works until it sees a stop request
// (as a start loading many rules asks between them), for at most 60 s.

#include "platform/os/service_app.h"

#include <QCoreApplication>

#include <QThread>

#include <cstdio>

namespace {

using travesko::os::ServiceApplication;

class PrintingModule : public travesko::os::ServiceModule {
public:
    void serviceCreate(ServiceApplication &) override { say("ServiceCreate"); }
    bool serviceStart(ServiceApplication &service) override
    {
        say("ServiceStart");
        if (!service.arguments().contains(QStringLiteral("/SLOWSTART")))
            return true;
        for (int step = 0; step < 6000; ++step) {
            if (service.stopRequested())
                return say("StopSeenDuringStart");
            QThread::msleep(10);
        }
        return true;
    }
    bool serviceStop(ServiceApplication &) override { return say("ServiceStop"); }
    bool servicePause(ServiceApplication &) override { return say("ServicePause"); }
    bool serviceContinue(ServiceApplication &) override { return say("ServiceContinue"); }
    void serviceDestroy(ServiceApplication &) override { say("ServiceDestroy"); }

private:
    static bool say(const char *handler)
    {
        std::printf("%s\n", handler);
        std::fflush(stdout);
        return true;
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PrintingModule module;
    travesko::os::ServiceOptions options;
    options.moduleSwitches = { { QStringLiteral("SLOWSTART"), QStringLiteral("the start waits for a stop request") } };
    ServiceApplication service(module, std::move(options));
    return service.exec();
}
