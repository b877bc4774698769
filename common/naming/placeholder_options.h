#pragma once
// The option lists of the placeholder pickers. Each row is the option text, ";" and
// a label; the pickers show the label and insert the option text, and
// IsKnownOption tests codes against the rows. The lists are filled once at
// start-up and only read afterwards.

#include <QString>
#include <QStringList>

namespace travesko {

// The translatable labels; the defaults are the English texts. The MP3 labels
// are fixed.
struct PlaceholderLabels {
    QString inputDir = QStringLiteral("Input Directory");
    QString outputDir = QStringLiteral("Output Directory");
    QString inputSubDir = QStringLiteral("Input SubDirectory");
    QString fileName = QStringLiteral("File Name");
    QString fileNameWE = QStringLiteral("File Name without Extention");
    QString outputFileName = QStringLiteral("Output File Name");
    QString systemDate = QStringLiteral("System Date");
    QString fileDate = QStringLiteral("File Date");
    QString fileExt = QStringLiteral("File Extension");
    QString adjustible = QStringLiteral("Adjustible");
    QString beginEndPos = QStringLiteral("begin pos. - End pos.");
};

// The option lists the operator picks placeholders from; each row is the
// option text, ";" and a label. The global settings keep the six of them
// (global_settings.h).
struct PlaceholderLists {
    QStringList OutputDirSetup;
    QStringList BackupDirSetup;
    QStringList RenameParam;
    QStringList CommandParam;
    QStringList EventParam;
    QStringList ScriptParam;
};

// Each Fill* function clears the list and fills it.
void fillOutputDirSetupOptions(QStringList &list, const PlaceholderLabels &labels = {});
void fillBackupDirSetupOptions(QStringList &list, const PlaceholderLabels &labels = {});
void fillRenameParamOptions(QStringList &list, const PlaceholderLabels &labels = {});
void fillCommandParamOptions(QStringList &list, const PlaceholderLabels &labels = {});
void fillEventParamOptions(QStringList &list, const PlaceholderLabels &labels = {});
void fillScriptParamOptions(QStringList &list, const PlaceholderLabels &labels = {});

// All six at once, as the start-up does: output and backup sub-directory setups
// (34 and 27 rows), rename replacements (parameters closed by ":"), commands,
// mail and event texts, scripts.
void fillPlaceholderOptionLists(PlaceholderLists &lists, const PlaceholderLabels &labels = {});

} // namespace travesko
