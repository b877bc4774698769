// Rename tables as stored: the dataset XML packet read from any bytes, its
// rules taken out, and a round trip through the writer: the rules written
// and read again are the same rules.
#include "engine/stores/dataset_xml.h"
#include "engine/stores/rename_tables.h"
#include "fuzz/fuzz_check.h"

#include <QBuffer>

#include <cstddef>
#include <cstdint>

using namespace travesko::engine;

namespace {

QList<RenameRule> readRules(QByteArray bytes, QString *damage = nullptr)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const DatasetRead read = readDataset(buffer);
    if (damage)
        *damage = read.damage;
    return renameRulesFromDataset(read.dataset);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QList<RenameRule> rules = readRules(bytes);

    const travesko::Result<QByteArray> written = serializeDataset(renameTableDataset(rules));
    TRAVESKO_FUZZ_CHECK(written.ok());
    QString damage;
    const QList<RenameRule> again = readRules(written.value(), &damage);
    TRAVESKO_FUZZ_CHECK(damage.isEmpty());
    TRAVESKO_FUZZ_CHECK(again == rules);

    // The older form keeps 255 single-byte characters per value; it is only
    // read, but its reader must take what its writer gives.
    const travesko::Result<QByteArray> old = serializeDataset(oldFormRenameTableDataset(rules));
    TRAVESKO_FUZZ_CHECK(old.ok());
    readRules(old.value(), &damage);
    TRAVESKO_FUZZ_CHECK(damage.isEmpty());
    return 0;
}
