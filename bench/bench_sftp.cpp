// Benchmark helper for the SFTP client; run_sftp_bench.sh drives it.
//
//   bench_sftp get <port> <user> <key file> <known hosts> <remote dir> <local dir>
//       downloads every regular file of <remote dir> into <local dir>;
//   bench_sftp put <port> <user> <key file> <known hosts> <local dir> <remote dir>
//       uploads every regular file of <local dir> into <remote dir>;
// both on one session to 127.0.0.1, and print "<files> <bytes> <seconds>"
// (the time includes connecting, as the other tools' does).

#include "platform/ssh/simple_sftp.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>

using travesko::ssh::kFileTypeRegular;
using travesko::ssh::SftpClient;
using travesko::ssh::SftpFileList;
using travesko::ssh::SshOptions;

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: bench_sftp get|put <port> <user> <key file> <known hosts> <from dir> <to dir>\n");
        return 2;
    }
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const auto port = static_cast<quint16>(QString::fromLocal8Bit(argv[2]).toUInt());
    const QString from = QString::fromLocal8Bit(argv[6]);
    const QString to = QString::fromLocal8Bit(argv[7]);

    const auto start = std::chrono::steady_clock::now();
    SshOptions options;
    options.knownHostsFile = QString::fromLocal8Bit(argv[5]);
    SftpClient client(options);
    client.setPrivateKeyFile(QString::fromLocal8Bit(argv[4]));
    const auto connected = client.Connect(QStringLiteral("127.0.0.1"), port, QString::fromLocal8Bit(argv[3]), {});
    if (!connected) {
        std::fprintf(stderr, "%s\n", qPrintable(connected.error().message + u' ' + connected.error().detail));
        return 1;
    }
    qint64 files = 0;
    qint64 bytes = 0;
    auto fail = [](const travesko::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message));
        return 1;
    };
    if (mode == QStringLiteral("get")) {
        SftpFileList list;
        if (auto listed = client.ListDir(from, list); !listed)
            return fail(listed.error());
        for (const auto &entry : list.items()) {
            if (entry.file_type != kFileTypeRegular)
                continue;
            auto got = client.getFile(from, entry.FileName, to + u'/' + entry.FileName, false, true, false, 0);
            if (!got)
                return fail(got.error());
            ++files;
            bytes += got.value();
        }
    } else {
        const QStringList names = QDir(from).entryList(QDir::Files, QDir::Name);
        for (const QString &name : names) {
            auto sent = client.PutFile(from + u'/' + name, to, false, true, false, 0);
            if (!sent)
                return fail(sent.error());
            ++files;
            bytes += sent.value();
        }
    }
    client.Disconnect();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld %lld %.3f\n", static_cast<long long>(files), static_cast<long long>(bytes), seconds);
    return 0;
}
