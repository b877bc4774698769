/*
 * Applies a rename table's rows in order to a name and checks the results that callers join to
 * folders. checkRegEx expands each row's replacement placeholders and runs the row through the
 * context's RegexEngine against the result of the earlier rows; an error in one row is reported
 * and does not stop the rest of the table. renameFile and renameDir both call renameByTable for
 * the same traces, then refuse a result that would not stay inside the destination folder.
 */
#include "common/naming/regex_rename.h"

#include "common/naming/replacement_text.h"
#include "common/naming/subdir_setup.h"
#include "platform/compat/delphi_strings.h"

namespace travesko {

namespace {

// In test mode an error goes only to showError, trimmed; it is neither traced nor passed to
// rowError. Outside test mode it is traced and then passed to rowError if one is set.
void reportRowError(
    const Trace &trace, const RenameTestMode *testMode, const RenameContext &context, const QString &message)
{
    if (testMode) {
        if (testMode->showError)
            testMode->showError(compat::trim(message));
        return;
    }
    trace(QStringLiteral("CheckRegEx, Exception Error ") + message);
    if (context.rowError)
        context.rowError(message);
}

// The table applied to one name, with the traces both renames write.
QString renameByTable(const Trace &trace, const QString &routine, const PlaceholderFile &file, const QString &name,
    RenameTable &table, const RenameContext &context)
{
    const QString prefix = routine + QStringLiteral(", ");
    trace(prefix + QStringLiteral("Check Rename using Regular Expressions"));
    trace(prefix + QStringLiteral("RegExFile: ") + table.fileName());
    trace(prefix + QStringLiteral("Input: ") + name);
    QString renamed = checkRegEx(trace, table, file, name, context);
    trace(prefix + QStringLiteral("Output: ") + renamed);
    return renamed;
}

Error renameRefused(const QString &routine, const QString &name, const QString &renamed, const RenameTable &table,
    const QString &reason)
{
    return makeError(ErrorCode::AccessDenied,
        QStringLiteral("%1 of \"%2\" by the table \"%3\": the new name \"%4\" %5")
            .arg(routine, name, table.fileName(), renamed, reason));
}

} // namespace

QString checkRegEx(const Trace &trace, RenameTable &table, const PlaceholderFile &file, const QString &subject,
    const RenameContext &context, const RenameTestMode *testMode)
{
    // A closed table leaves the subject unchanged and writes no trace.
    if (!table.isOpen())
        return subject;
    QString result = subject;
    for (int i = 0; i < table.rowCount(); ++i) {
        const RenameRow row = table.row(i);
        // Each row's Result is cleared first, so a row that errors, is empty or does not match
        // shows an empty Result rather than one from an earlier run.
        if (testMode)
            table.setResult(i, QString());
        if (row.regularExpression.isEmpty())
            continue;
        // Values from the file name go into the replacement literally: a "$1" in a
        // name is text, not a back-reference.
        const auto replacement = getRegExFromOption(
            trace, row.replacement, context.renameOptions, file, context.env, ReplacementValues::BackRefQuoted);
        if (!replacement) {
            reportRowError(trace, testMode, context, replacement.error().message);
            continue;
        }
        const RegexOptions options = RegexOptions::fromLetters(row.options);
        // The row works on result, the output of the rows before it, not on the original subject.
        const auto replaced = context.engine.replace(row.regularExpression, options, replacement.value(), result);
        if (!replaced) {
            reportRowError(trace, testMode, context, replaced.error().message);
            continue;
        }
        if (!replaced.value().matched)
            continue;
        result = replaced.value().text;
        if (testMode)
            table.setResult(i, result);
        // M ends the table only when its row matched; an unmatched M row lets the next rows run.
        if (options.stopAfterMatch)
            break;
    }
    return result;
}

Result<QString> renameFile(const Trace &trace, bool enabled, const PlaceholderFile &file, const QString &name,
    RenameTable &table, const RenameContext &context)
{
    if (!enabled)
        return name;
    const QString routine = QStringLiteral("RenameFile");
    const QString renamed = renameByTable(trace, routine, file, name, table, context);
    // SECURITY: the name is joined to a folder by the caller; it may not name
    // another folder or none.
    if (compat::trim(renamed).isEmpty())
        return renameRefused(routine, name, renamed, table, QStringLiteral("is empty"));
    // A dot name or a "/" would make the joined path point at the folder itself, its parent or a
    // sub-folder.
    if (isDotName(renamed) || renamed.contains(QLatin1Char('/')))
        return renameRefused(routine, name, renamed, table, QStringLiteral("would leave the destination folder"));
    return renamed;
}

Result<QString> renameDir(const Trace &trace, bool enabled, const PlaceholderFile &file, const QString &name,
    RenameTable &table, const RenameContext &context)
{
    if (!enabled)
        return name;
    const QString routine = QStringLiteral("RenameDir");
    QString renamed = renameByTable(trace, routine, file, name, table, context);
    // Backslashes become separators before the path check, so "a\..\b" is caught as having a ".."
    // part.
    renamed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // SECURITY: the sub-folder is joined to the destination folder by the caller.
    auto safe = safeRelativePath(renamed);
    if (!safe)
        return renameRefused(routine, name, renamed, table, QStringLiteral("would leave the destination folder"));
    // safeRelativePath returns a normalised path with empty and "." parts dropped, so "a//./b"
    // becomes "a/b".
    return safe;
}

} // namespace travesko
