#pragma once
// What keeps an enabled rule from moving anything, said where the operator
// looks: a line in the rule's log and, for a source folder that is gone, the
// error image in the rule list (while "Enable Info Status" is on). Checked when the rule is enabled and,
// for the enabled rules, once the start-up has built the list.

#include <QList>
#include <QString>

namespace travesko::engine {
class Rule;
struct RuleSettings;
} // namespace travesko::engine

namespace travesko::desktop {

class TextRegistry;

enum class SetupGap { NoSourceFolder, SourceFolderMissing, NoDestination };

// The gaps of `settings`, in the order of the pages. A source that is not a
// local folder (FTP, POP3 ...) is not looked at here: its job says what fails.
QList<SetupGap> ruleSetupGaps(const engine::RuleSettings &settings);

// The log line of `gap` (`folder`: the source folder).
QString setupGapText(const TextRegistry &texts, SetupGap gap, const QString &folder);

// Logs every gap of `rule`; a source folder that is gone also marks the
// rule's error. True when there was a gap.
bool reportRuleSetupGaps(engine::Rule &rule, const TextRegistry &texts);

} // namespace travesko::desktop
