/*
 * Builds the "option;label" rows of the six picker lists. The two sub-directory lists and the
 * rename list come from one builder, fillSetupRows, which differs by list kind only in the closing
 * ":" of parameter rows and in whether the MP3 rows are added. The event and script lists start
 * from the rename list and get input and output directory rows prepended. The command list is set
 * directly. For the output list: 3 range codes × 2 rows + 2 date codes × 10 rows + %FE = 27 rows,
 * plus 7 MP3 rows = 34. The backup list stops at 27.
 */
#include "common/naming/placeholder_options.h"

namespace travesko {

namespace {

enum class Lists { Output, Backup, Rename };

QString row(const QString &option, const QString &label) { return option + QLatin1Char(';') + label; }

// The rows of a date code: bare, with the default format, then the eight
// modifier rows (always closed by ":").
void appendDateRows(
    QStringList &list, const QString &code, const QString &label, const QString &close, const PlaceholderLabels &labels)
{
    // Each modifier row ends with ":" in every list, because the date format follows the modifier
    // inside the same parameter.
    static const char *const modifiers[] = { "[IncMinute+1]", "[IncMinute-1]", "[IncDay+1]", "[IncDay-1]",
        "[IncMonth+1]", "[IncMonth-1]", "[IncYear+1]", "[IncYear-1]" };
    const QString formatLabel = label + QLatin1String(" mmddyyyy (") + labels.adjustible + QLatin1Char(')');
    list << row(code, label);
    // Only the default-format row takes the list's closing text.
    list << row(code + QLatin1String(":mmddyyyy") + close, formatLabel);
    for (const char *modifier : modifiers)
        list << row(code + QLatin1Char(':') + QLatin1String(modifier) + QLatin1String("mmddyyyy:"), formatLabel);
}

void fillSetupRows(QStringList &list, Lists kind, const PlaceholderLabels &labels)
{
    list.clear();
    // Parameter rows of the rename list are closed by ":", as they stand inside other text.
    const QString close = kind == Lists::Rename ? QStringLiteral(":") : QString();
    const auto rangeRows = [&](const QString &code, const QString &label) {
        list << row(code, label);
        list << row(code + QLatin1String(":1-1") + close, label + QLatin1String(": ") + labels.beginEndPos);
    };
    rangeRows(QStringLiteral("%IS"), labels.inputSubDir);
    rangeRows(QStringLiteral("%FN"), labels.fileName);
    rangeRows(QStringLiteral("%FW"), labels.fileNameWE);
    appendDateRows(list, QStringLiteral("%SD"), labels.systemDate, close, labels);
    appendDateRows(list, QStringLiteral("%FD"), labels.fileDate, close, labels);
    list << row(QStringLiteral("%FE"), labels.fileExt);
    // The backup list ends here, before the MP3 rows.
    if (kind == Lists::Backup)
        return;
    // The MP3 rows are literal texts and do not use the translatable labels.
    list << QStringLiteral("%MT;MP3 ID3V2, Title") << QStringLiteral("%MA;MP3 ID3V2, Album")
         << QStringLiteral("%ML;MP3 ID3V2, Lead Artist") << QStringLiteral("%MC;MP3 ID3V2, Composer")
         << QStringLiteral("%MY;MP3 ID3V2, Year") << QStringLiteral("%MG;MP3 ID3V2, Genre")
         << QStringLiteral("%MK;MP3 ID3V2, Track");
}

} // namespace

void fillOutputDirSetupOptions(QStringList &list, const PlaceholderLabels &labels)
{
    fillSetupRows(list, Lists::Output, labels);
}

void fillBackupDirSetupOptions(QStringList &list, const PlaceholderLabels &labels)
{
    fillSetupRows(list, Lists::Backup, labels);
}

void fillRenameParamOptions(QStringList &list, const PlaceholderLabels &labels)
{
    fillSetupRows(list, Lists::Rename, labels);
}

void fillCommandParamOptions(QStringList &list, const PlaceholderLabels &labels)
{
    // The command list replaces the list wholesale and has no date, range or MP3 rows.
    list = QStringList { row(QStringLiteral("%ID"), labels.inputDir), row(QStringLiteral("%ON"), labels.outputFileName),
        row(QStringLiteral("%IS"), labels.inputSubDir), row(QStringLiteral("%FN"), labels.fileName),
        row(QStringLiteral("%FW"), labels.fileNameWE), row(QStringLiteral("%FE"), labels.fileExt) };
}

void fillEventParamOptions(QStringList &list, const PlaceholderLabels &labels)
{
    fillRenameParamOptions(list, labels);
    // %OD is prepended before %ID, so the event list starts with %ID and then %OD.
    list.prepend(row(QStringLiteral("%OD"), labels.outputDir));
    list.prepend(row(QStringLiteral("%ID"), labels.inputDir));
}

void fillScriptParamOptions(QStringList &list, const PlaceholderLabels &labels)
{
    fillRenameParamOptions(list, labels);
    list.prepend(row(QStringLiteral("%ID"), labels.inputDir));
}

void fillPlaceholderOptionLists(PlaceholderLists &lists, const PlaceholderLabels &labels)
{
    fillOutputDirSetupOptions(lists.OutputDirSetup, labels);
    fillBackupDirSetupOptions(lists.BackupDirSetup, labels);
    fillRenameParamOptions(lists.RenameParam, labels);
    fillCommandParamOptions(lists.CommandParam, labels);
    fillEventParamOptions(lists.EventParam, labels);
    fillScriptParamOptions(lists.ScriptParam, labels);
}

} // namespace travesko
