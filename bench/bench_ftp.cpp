// The FTP client as a rule uses it, for the benchmark: one session, every file
// of a folder up (STOR) or down (RETR) one after the other.
//
//   bench_ftp get|put HOST PORT LOCAL_DIR REMOTE_DIR [tls] [KNOWN_CERTIFICATES]
//
// Logs in as "anonymous". With "tls": explicit TLS (AUTH TLS, PROT P), every
// data connection resuming the control connection's session; an unverified
// certificate is pinned in KNOWN_CERTIFICATES. Exit code 0 when every file
// made it.
//
//   bench_ftp parse COUNT [RUNS]
//
// The LIST parser alone: COUNT Unix "ls -l" lines (times of this year and
// years of older dates, half each) parsed RUNS times (default 5); prints the
// median in milliseconds.

#include "platform/ftp/ftp_client.h"
#include "platform/net/known_certificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>

using namespace travesko;

namespace {

int parseBench(qsizetype count, int runs)
{
    static const char *const kMonths[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    QList<QByteArray> lines;
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray when = i % 2 ? QByteArray::number(i % 24) + ':' + QByteArray::number(i % 50 + 10)
                                      : QByteArray::number(2000 + i % 25);
        lines.append("-rw-r--r--    1 1000     1000        " + QByteArray::number(i * 7) + ' ' + kMonths[i % 12] + ' '
            + QByteArray::number(i % 28 + 1) + ' ' + when + " file-" + QByteArray::number(i) + ".dat");
    }
    const QDateTime now = QDateTime::currentDateTime();
    QList<qint64> times;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const ftp::Listing listing = ftp::parseList(lines, now);
        times.append(timer.nsecsElapsed());
        if (listing.items.size() != count) {
            std::fprintf(stderr, "parsed %lld of %lld lines\n", static_cast<long long>(listing.items.size()),
                static_cast<long long>(count));
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    std::printf("parse %lld lines: %.2f ms\n", static_cast<long long>(count), double(times[times.size() / 2]) / 1e6);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("parse"))
        return parseBench(args[2].toLongLong(), args.size() > 3 ? std::max(1, args[3].toInt()) : 5);
    if (args.size() < 6) {
        std::fprintf(stderr, "usage: bench_ftp get|put HOST PORT LOCAL_DIR REMOTE_DIR [tls] [KNOWN]\n");
        return 2;
    }
    const bool put = args[1] == QLatin1String("put");
    ftp::FtpSettings settings;
    settings.host = args[2];
    settings.port = static_cast<quint16>(args[3].toUInt());
    settings.user = QStringLiteral("anonymous");
    settings.password = QStringLiteral("bench@");
    const QString &local = args[4];
    const QString &remote = args[5];
    std::unique_ptr<net::KnownCertificates> known;
    if (args.size() > 6 && args[6] == QLatin1String("tls")) {
        settings.tls = ftp::TlsMode::Explicit;
        known = std::make_unique<net::KnownCertificates>(
            args.size() > 7 ? args[7] : QDir::tempPath() + QStringLiteral("/bench_ftp_known"));
        settings.knownCertificates = known.get();
    }
    ftp::FtpClient client(settings);
    if (Status connected = client.connect(); !connected) {
        std::fprintf(stderr, "connect: %s\n", qPrintable(connected.error().message));
        return 1;
    }
    if (Status changed = client.changeDir(remote); !changed) {
        std::fprintf(stderr, "CWD: %s\n", qPrintable(changed.error().message));
        return 1;
    }
    QStringList names;
    if (put) {
        names = QDir(local).entryList(QDir::Files, QDir::Name);
    } else {
        Result<QStringList> listed = client.nameList();
        if (!listed) {
            std::fprintf(stderr, "NLST: %s\n", qPrintable(listed.error().message));
            return 1;
        }
        names = listed.value();
    }
    for (const QString &name : names) {
        QFile file(local + QLatin1Char('/') + name);
        if (!file.open(put ? QIODevice::ReadOnly : QIODevice::WriteOnly)) {
            std::fprintf(stderr, "open %s failed\n", qPrintable(file.fileName()));
            return 1;
        }
        const Status done = put ? client.store(name, file) : client.retrieve(name, file);
        if (!done) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(done.error().message));
            return 1;
        }
    }
    (void)client.disconnect(); // how the session ends does not change the figures
    return 0;
}
