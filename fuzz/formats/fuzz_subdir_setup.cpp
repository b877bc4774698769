// Placeholders and sub-directory setups ("%SD:yyyy/%FN:1-3/%IS") expanded for
// a file whose name, folders and MP3 tags come from outside. Property: a
// built sub-folder never leaves the folder it is joined to.
#include "common/naming/placeholder_options.h"
#include "common/naming/placeholders.h"
#include "common/naming/subdir_setup.h"
#include "fuzz/formats/fuzz_input.h"
#include "fuzz/fuzz_check.h"

#include <QDateTime>
#include <QDir>

#include <cstddef>
#include <cstdint>

using namespace travesko;

namespace {

void checkStaysUnder(const QString &root, const QString &subDir)
{
    TRAVESKO_FUZZ_CHECK(!subDir.startsWith(u'/') && !subDir.endsWith(u'/'));
    TRAVESKO_FUZZ_CHECK(!subDir.split(u'/').contains(QStringLiteral("..")));
    const Result<QString> joined = joinUnderRoot(root, subDir);
    TRAVESKO_FUZZ_CHECK(joined.ok());
    const QString clean = QDir::cleanPath(joined.value());
    TRAVESKO_FUZZ_CHECK(clean == root || clean.startsWith(root + u'/'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::FuzzFields in(data, size);
    const QString setup = in.next();
    PlaceholderFile file;
    file.fileName = in.next();
    file.readDir = QStringLiteral("/src/in");
    file.inputDirectory = file.readDir + u'/' + in.next();
    file.fileDate = compat::toDateTime(QDateTime(QDate(2025, 12, 24), QTime(8, 30)).addSecs(in.nextByte() * 86400LL));
    // The MP3 tags come from a file of the input's own bytes, never from a
    // file the input names.
    file.inputFileName = fuzz::writeScratchFile(QStringLiteral("tags.mp3"), in.rest());

    PlaceholderEnv env;
    env.clock = [] { return QDateTime(QDate(2026, 3, 31), QTime(14, 5, 9)); };
    env.formatSettings = compat::FormatSettings::invariant();

    const Trace trace;
    const QString root = QStringLiteral("/dest/root");
    for (int kind = 0; kind < 2; ++kind) {
        QStringList options;
        if (kind == 0)
            fillOutputDirSetupOptions(options);
        else
            fillBackupDirSetupOptions(options);
        const bool valid = valOutputDirSetup(setup, options, env);
        const Result<QString> subDir = getSubDirFromSetup(trace, setup, options, true, file, env);
        if (!valid)
            TRAVESKO_FUZZ_CHECK(!subDir.ok() || subDir.value().isEmpty());
        if (subDir.ok())
            checkStaysUnder(root, subDir.value());
    }

    // Each part of the setup alone, as the replacement texts use them: a
    // value from outside (the file's name, its MP3 tags) is one name.
    for (const QString &part : splitSubDirSetup(setup)) {
        const Result<QString> value = optionValue(part, file, env, trace);
        const bool fromOutside = part.startsWith(QStringLiteral("%F")) || part.startsWith(QStringLiteral("%M"));
        if (value.ok() && fromOutside && !isDateOption(part))
            TRAVESKO_FUZZ_CHECK(!value.value().contains(u'/') && !isDotName(value.value()));
    }
    const Result<QString> relative = safeRelativePath(setup);
    if (relative.ok())
        checkStaysUnder(root, relative.value());
    return 0;
}
