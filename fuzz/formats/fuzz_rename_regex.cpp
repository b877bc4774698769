// Regular-expression rename tables applied to file and folder names: rows of
// (expression, option letters, replacement with placeholders) from the input,
// and a name from outside. Property: a renamed file name stays one name in
// its folder, and a renamed sub-folder stays below the folder it is joined to.
#include "common/naming/placeholder_options.h"
#include "common/naming/regex_engine.h"
#include "common/naming/regex_rename.h"
#include "common/naming/subdir_setup.h"
#include "fuzz/formats/fuzz_input.h"
#include "fuzz/fuzz_check.h"

#include <QDateTime>
#include <QDir>

#include <cstddef>
#include <cstdint>

using namespace travesko;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static RegexEngine engine;
    static const QStringList options = [] {
        QStringList list;
        fillRenameParamOptions(list);
        return list;
    }();

    fuzz::FuzzFields in(data, size);
    const QString name = in.next();
    QList<RenameRow> rows;
    for (int i = 0; i < 4; ++i) {
        RenameRow row;
        row.regularExpression = in.next();
        row.options = in.next();
        row.replacement = in.next();
        if (!row.regularExpression.isEmpty())
            rows.append(row);
    }

    PlaceholderFile file;
    file.fileName = name;
    file.readDir = QStringLiteral("/src/in");
    file.inputDirectory = QStringLiteral("/src/in/a/");
    file.inputFileName = fuzz::writeScratchFile(QStringLiteral("tags.mp3"), QByteArray());
    file.fileDate = compat::toDateTime(QDateTime(QDate(2025, 12, 24), QTime(8, 30)));
    PlaceholderEnv env;
    env.clock = [] { return QDateTime(QDate(2026, 3, 31), QTime(14, 5, 9)); };
    env.formatSettings = compat::FormatSettings::invariant();
    const RenameContext context { engine, options, env };
    const Trace trace;

    RenameRowList table(rows, QStringLiteral("fuzz.RegExW1.xml"));
    const Result<QString> renamed = renameFile(trace, true, file, name, table, context);
    if (renamed.ok()) {
        const QString &result = renamed.value();
        TRAVESKO_FUZZ_CHECK(!result.isEmpty() && !result.contains(u'/'));
        TRAVESKO_FUZZ_CHECK(result != QStringLiteral(".") && result != QStringLiteral(".."));
    }
    const Result<QString> dir = renameDir(trace, true, file, name, table, context);
    if (dir.ok()) {
        const QString root = QStringLiteral("/dest/root");
        const Result<QString> joined = joinUnderRoot(root, dir.value());
        if (joined.ok()) {
            const QString clean = QDir::cleanPath(joined.value());
            TRAVESKO_FUZZ_CHECK(clean == root || clean.startsWith(root + u'/'));
        }
    }

    // The editor's test mode: each row's Result written, errors shown.
    RenameTestMode testMode { [](const QString &) {} };
    checkRegEx(trace, table, file, name, context, &testMode);
    return 0;
}
