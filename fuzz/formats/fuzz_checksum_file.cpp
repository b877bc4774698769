// Checksum side files of every algorithm in every form the reader accepts
// (bare, "checksum *name", "ALGO (name) = checksum", SFV lists), and a round
// trip: a checksum read, written back by the writer and read again is the
// same.
#include "common/checksums/checksum_files.h"
#include "fuzz/formats/fuzz_input.h"
#include "fuzz/fuzz_check.h"

#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdio>

using namespace travesko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::FuzzFields in(data, size);
    const int algorithm = in.nextByte() % 12; // 11 has no side file
    QString name = in.next().left(100);
    name.replace(u'/', u'_');
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        name = QStringLiteral("data.bin");
    const QByteArray content = in.rest();

    const QString dataFile = fuzz::scratchDir() + QLatin1Char('/') + name;
    const QString side = checksumSideFile(dataFile, algorithm);
    if (side.isEmpty()) {
        TRAVESKO_FUZZ_CHECK(!readCrcFromFile(Trace(), dataFile, algorithm).ok());
        return 0;
    }
    QFile::remove(side);
    {
        QFile out(side);
        if (!out.open(QIODevice::WriteOnly))
            return 0; // a name the file system refuses
        out.write(content);
    }
    const Result<QString> read = readCrcFromFile(Trace(), dataFile, algorithm);
    if (read.ok()) {
        const QString &checksum = read.value();
        TRAVESKO_FUZZ_CHECK(!checksum.isEmpty());
        const Status written = writeCrcToFile(checksum, algorithm, dataFile);
        if (!written.ok())
            std::fprintf(stderr, "%s\n", qPrintable(written.error().message));
        TRAVESKO_FUZZ_CHECK(written.ok());
        const Result<QString> again = readCrcFromFile(Trace(), dataFile, algorithm);
        if (!again.ok() || again.value() != checksum)
            std::fprintf(stderr, "read %s, written and read again: %s\n", qPrintable(checksum),
                qPrintable(again.ok() ? again.value() : again.error().message));
        TRAVESKO_FUZZ_CHECK(again.ok() && again.value() == checksum);
    }
    QFile::remove(side);
    return 0;
}
