// The built-in FTP server on its own, for the benchmark against vsftpd: one
// account with read and write rights on HOME, MODE Z offered with "z", until
// SIGINT or SIGTERM.
//
//   bench_ftp_server HOME PORT USER PASSWORD [z]
//
// Prints the port it listens on (useful with PORT 0) and exits 1 when the
// server cannot start.

#include "servers/ftp/ftp_server.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

using namespace travesko;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: bench_ftp_server HOME PORT USER PASSWORD [z]\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr); // the session threads inherit the mask

    ftpsrv::FtpServerConfig config;
    config.ip = QStringLiteral("127.0.0.1");
    config.homeDir = args[1];
    config.port = args[2].toInt();
    config.username = args[3];
    config.password = args[4];
    config.compressor = args.size() > 5 && args[5] == QLatin1String("z");
    config.versionText = QStringLiteral("bench");
    ftpsrv::FtpServer server;
    if (!server.init(config) || !server.start()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
    (void)server.stop(); // the exit follows; its flag tells nothing more
    return 0;
}
