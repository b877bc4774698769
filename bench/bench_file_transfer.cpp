// Benchmark helper for the file-transfer layer; run_transfer_bench.sh drives it.
//
//   bench_file_transfer make <dir> <count> <bytes>
//       writes <count> files of <bytes> each into <dir> (created), with
//       contents that depend only on the file's number, so every tool of one
//       run gets the same data;
//   bench_file_transfer move <source dir> <target dir> [jobs]
//       moves every regular file of <source dir> into <target dir> with
//       moveFile (flushing every file), on `jobs` threads (default 1), and
//       prints "<files> <bytes> <seconds>";
//   bench_file_transfer check <dir> <count> <bytes>
//       exit 0 when <dir> holds exactly <count> files of <bytes> each.

#include "common/transfer/file_transfer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using travesko::moveFile;
using travesko::TransferResult;

namespace {

int usage()
{
    std::fprintf(stderr,
        "usage: bench_file_transfer make <dir> <count> <bytes>\n"
        "       bench_file_transfer move <source dir> <target dir> [jobs]\n"
        "       bench_file_transfer check <dir> <count> <bytes>\n");
    return 2;
}

QString fileName(int index) { return QStringLiteral("f%1.dat").arg(index, 6, 10, QLatin1Char('0')); }

QStringList regularFiles(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
}

int make(const QString &dir, int count, qint64 bytes)
{
    if (!QDir().mkpath(dir))
        return 1;
    QByteArray block(static_cast<qsizetype>(bytes), Qt::Uninitialized);
    for (int index = 0; index < count; ++index) {
        // Cheap, file-specific and not all zero (no file system may skip it).
        quint64 state = 0x9E3779B97F4A7C15ull * static_cast<quint64>(index + 1);
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        QFile file(dir + QLatin1Char('/') + fileName(index));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(block) != block.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }
    return 0;
}

int move(const QString &source, const QString &target, int jobs)
{
    if (!QDir().mkpath(target))
        return 1;
    const QStringList names = regularFiles(source);
    std::atomic<int> next { 0 };
    std::atomic<int> failures { 0 };
    std::atomic<qint64> bytes { 0 };
    const auto worker = [&] {
        for (int i; (i = next.fetch_add(1)) < names.size();) {
            const TransferResult result
                = moveFile(source + QLatin1Char('/') + names[i], target + QLatin1Char('/') + names[i]);
            if (!result.ok()) {
                if (failures.fetch_add(1) < 5)
                    std::fprintf(stderr, "%s\n", qPrintable(result.message));
                continue;
            }
            bytes += result.source.size;
        }
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 1; t < jobs; ++t)
        threads.emplace_back(worker);
    worker();
    for (std::thread &thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "%lld %lld %.3f\n", static_cast<long long>(names.size()), static_cast<long long>(bytes.load()), seconds);
    return failures.load() == 0 ? 0 : 1;
}

int check(const QString &dir, int count, qint64 bytes)
{
    const QStringList names = regularFiles(dir);
    int good = 0;
    for (const QString &name : names)
        good += QFile(dir + QLatin1Char('/') + name).size() == bytes ? 1 : 0;
    if (names.size() == count && good == count)
        return 0;
    std::fprintf(stderr, "%s: %lld files, %d of the expected size; expected %d\n", qPrintable(dir),
        static_cast<long long>(names.size()), good, count);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList args = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();
    if (args.size() == 4 && args[0] == QLatin1String("make"))
        return make(args[1], args[2].toInt(), args[3].toLongLong());
    if (args.size() == 4 && args[0] == QLatin1String("check"))
        return check(args[1], args[2].toInt(), args[3].toLongLong());
    if ((args.size() == 3 || args.size() == 4) && args[0] == QLatin1String("move"))
        return move(args[1], args[2], args.size() == 4 ? std::max(1, args[3].toInt()) : 1);
    return usage();
}
