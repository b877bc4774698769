#pragma once
// What the rule benchmarks share: the settings of one rule written to a
// settings file and loaded from it as the programs load a rule, and a count
// of the files in a folder.

#include "common/logs/log_files.h"
#include "engine/rule/rule.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace travesko::bench {

// The keys of the rule's sections, in the order they are written.
struct RuleSections {
    QMap<QString, QMap<QString, QString>> sections;

    // A new rule's defaults plus the benchmarks' own: a move from `readDir`
    // (a folder or a server location) to `writeEntry` (a folder or a
    // destination entry) by rename where it can, a log at level 1.
    static RuleSections move(const QString &readDir, const QString &writeEntry);
    // Applies "Section.Key=Value" arguments (Section: Common, Input, Output
    // or Ftp); false on one that is not of that form.
    bool apply(const QStringList &args);
    QByteArray text() const;
};

// A rule loaded from its settings file, with the log-name claims it holds.
struct LoadedRule {
    LogNameClaims logFiles;
    std::unique_ptr<engine::Rule> rule;
};

// Writes `sections` as "Travesko.ini" into `settingsDir` (ending in "/") and
// loads the rule; null after a line on stderr when that fails.
std::unique_ptr<LoadedRule> loadRule(const RuleSections &sections, const QString &settingsDir);

// The regular files in a folder and its sub-folders, by what each folder
// itself says of each name (no look at every file: the count is the
// benchmark's, not the rule's).
qsizetype filesIn(const QString &dir);

} // namespace travesko::bench
