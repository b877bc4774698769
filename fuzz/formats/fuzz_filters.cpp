// A rule's date and size filters as the load reads them: the keys of the
// rule's Input section from any text, turned into the filters the scan
// applies and applied to files of several dates and sizes. Property: a size
// exactly at a limit passes neither side, one byte more passes "larger".
#include "engine/rule/rule_settings.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/scan/scan_cycle_gates.h"
#include "fuzz/formats/fuzz_input.h"
#include "fuzz/fuzz_check.h"
#include "platform/ini/ini_file.h"

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <limits>

using namespace travesko;
using namespace travesko::engine;

namespace {

void checkSizes(const SizeFilter &filter)
{
    const Trace trace;
    const qint64 limit = filter.larger.limit();
    const qint64 sizes[]
        = { 0, 1, limit - 1, limit, limit + 1, filter.smaller.limit(), std::numeric_limits<qint64>::max() };
    for (const qint64 size : sizes)
        if (size >= 0)
            passesSizeFilters(trace, filter, filter, size, SizeSubject::File);
    if (filter.larger.applies() && !filter.smaller.on && limit >= 0 && limit < std::numeric_limits<qint64>::max()) {
        TRAVESKO_FUZZ_CHECK(!checkFileSizeFilter(trace, filter, limit));
        TRAVESKO_FUZZ_CHECK(checkFileSizeFilter(trace, filter, limit + 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString frame = QStringLiteral("FrameVidaDi1");
    const QByteArray file = "[" + ruleSectionName(frame, RuleSection::Input).toUtf8() + "]\r\n"
        + QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const ini::IniFile ini(fuzz::writeScratchFile(QStringLiteral("rules.ini"), file));
    RuleSettings s;
    const DefaultContext context { 1, QStringLiteral("/private/default"), QStringLiteral("/logs/default.log") };
    readRuleKeys(ini, frame, LoadStep::Input, context, s);

    const compat::Clock clock = [] { return QDateTime(QDate(2026, 3, 31), QTime(14, 5, 9)); };
    FindRecord record;
    record.name = QStringLiteral("report.txt");
    record.isRegular = true;
    for (const qint64 ageDays : { qint64(0), qint64(1), qint64(400), qint64(3000000) }) {
        record.lastWrite = QDateTime(QDate(2026, 3, 31), QTime(14, 5, 9), Qt::UTC).addDays(-ageDays);
        record.lastAccess = record.lastWrite;
        record.created = ageDays == 1 ? QDateTime() : record.lastWrite;
        passesDateFilters(Trace(), inclFileDateFilter(s), exclFileDateFilter(s), record, clock);
    }
    checkSizes(inclFileSizeFilter(s));
    checkSizes(exclFileSizeFilter(s));
    return 0;
}
