// File masks: a ";"-list compiled as the rules compile it and matched
// against names and folder paths. A mask without wildcards matches the name
// it spells; "?" in place of any characters of a name, or "*" for any run of
// them, still matches it.
#include "common/paths/masks.h"
#include "fuzz/formats/fuzz_input.h"
#include "fuzz/fuzz_check.h"

#include <cstddef>
#include <cstdint>

using namespace travesko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::FuzzFields in(data, size);
    const QString includeList = in.next();
    const QString excludeList = in.next();
    const QString name = in.next();
    const QString basePath = in.next();
    const int cut = in.nextByte();

    const Trace trace;
    FileMasks include;
    FileMasks exclude;
    createFileMasks(trace, includeList, include, QStringLiteral("*"));
    createFileMasks(trace, excludeList, exclude, QString());
    TRAVESKO_FUZZ_CHECK(!include.empty());
    checkFileMasks(trace, name, include, exclude);
    checkDirMasks(trace, basePath, name, include, exclude);
    adjustFileMask(trace, includeList, QStringLiteral(";"), QStringLiteral(".tmp;"));

    for (const FileMask &mask : include)
        if (mask.text() == QStringLiteral("*"))
            TRAVESKO_FUZZ_CHECK(mask.matches(name) && mask.matchesPath(basePath));

    // Masks made from the name itself. Names hold no "*", "?" or "[" here, as
    // those would be read as wildcards.
    if (name.contains(u'*') || name.contains(u'?') || name.contains(u'['))
        return 0;
    const auto literal = FileMask::compile(name);
    TRAVESKO_FUZZ_CHECK(literal.ok());
    TRAVESKO_FUZZ_CHECK(literal.value().matches(name));

    const std::u32string chars = name.toStdU32String();
    std::u32string questioned = chars;
    std::u32string starred = chars;
    if (!chars.empty()) {
        const std::size_t at = static_cast<std::size_t>(cut) % chars.size();
        questioned[at] = U'?';
        starred.replace(at, chars.size() - at, U"*");
    }
    const auto withQuestion = FileMask::compile(QString::fromStdU32String(questioned));
    const auto withStar = FileMask::compile(QString::fromStdU32String(starred));
    TRAVESKO_FUZZ_CHECK(withQuestion.ok() && withQuestion.value().matches(name));
    TRAVESKO_FUZZ_CHECK(withStar.ok() && withStar.value().matches(name));
    return 0;
}
