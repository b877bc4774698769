// The FTP browser listing a large folder, for run_ftp_browser_bench.sh: the
// panel is shown (offscreen or on a display), connects, opens FOLDER and
// lists it again RUNS times. Prints one line per step in milliseconds:
//
//   connect <ms> rows <n>   connect, log in, change to FOLDER, list, shown
//   relist <ms> rows <n>    one refresh: LIST read and parsed on the worker,
//                           the model filled and sorted, the view painted
//
//   bench_ftp_browser HOST PORT USER PASSWORD FOLDER [RUNS]
//
// Exits 1 when the connect or a listing fails.

#include "ftp_browser/browser_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>

using namespace travesko;
using namespace travesko::ftpbrowser;

namespace {

// Runs the event loop until the panel shows a listing or goes idle without
// one; true for a listing. Paints what changed before it returns.
bool waitForListing(FtpBrowserPanel &panel)
{
    QEventLoop loop;
    bool listed = false;
    const auto onListed = QObject::connect(&panel, &FtpBrowserPanel::listingChanged, &loop, [&] {
        listed = true;
        loop.quit();
    });
    const auto onIdle = QObject::connect(&panel, &FtpBrowserPanel::idle, &loop, [&] {
        if (!panel.busy())
            loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(onListed);
    QObject::disconnect(onIdle);
    panel.repaint();
    QCoreApplication::processEvents();
    return listed;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: bench_ftp_browser HOST PORT USER PASSWORD FOLDER [RUNS]\n");
        return 2;
    }
    const int runs = args.size() > 6 ? args[6].toInt() : 5;
    ftp::FtpSettings settings;
    settings.host = args[1];
    settings.port = static_cast<quint16>(args[2].toUInt());
    settings.user = args[3];
    settings.password = args[4];

    FtpBrowserPanel panel;
    panel.resize(900, 600);
    panel.setSettings(settings);
    panel.setRemoteDir(args[5]);
    panel.behaviour().showErrorDialog = false;
    panel.show();
    QCoreApplication::processEvents();

    QElapsedTimer clock;
    clock.start();
    if (Result<bool> started = panel.connectToServer(); !started || !started.value() || !waitForListing(panel)) {
        std::fprintf(stderr, "connect failed:\n%s\n", qPrintable(panel.logText()));
        return 1;
    }
    std::printf("connect %.1f rows %d\n", double(clock.nsecsElapsed()) / 1e6, panel.model().rowCount());
    std::fflush(stdout);
    for (int run = 0; run < runs; ++run) {
        clock.restart();
        panel.refreshListing();
        if (!waitForListing(panel)) {
            std::fprintf(stderr, "listing failed:\n%s\n", qPrintable(panel.logText()));
            return 1;
        }
        std::printf("relist %.1f rows %d\n", double(clock.nsecsElapsed()) / 1e6, panel.model().rowCount());
        std::fflush(stdout);
    }
    panel.disconnectFromServer();
    return 0;
}
