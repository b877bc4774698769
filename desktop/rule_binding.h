#pragma once
// The main window's view of a live engine rule, free of widgets: what the
// status display reads from the rule (its status input, its view for the
// selection, its progress), and the single-key writes through which the
// window's commands reach the rule's sections of the settings file. Each key
// is written the way the rule key table stores it, so the window never
// spells a key or a section of its own.

#include "desktop/main_form.h"
#include "desktop/rule_display.h"
#include "engine/rule/rule_settings_table.h"
#include "platform/compat/result.h"

#include <QString>
#include <QStringView>

#include <atomic>

namespace travesko {
class LockedFiles;
namespace engine {
class Rule;
}
namespace ini {
class IniFile;
}
} // namespace travesko

namespace travesko::desktop {

// A window as the status display sees it: Blank when the schedule text is
// blank after trimming, otherwise Open or Closed as `open` says.
TimeWindow timeWindowOf(const QString &schedule, bool open);
// The rule's own window now (its "TimeSchedule" asked at the rule's clock).
TimeWindow ruleTimeWindow(const engine::Rule &rule);

// Everything RuleStatusOf and RuleListImageOf need of one rule.
RuleStatusInput statusInputOf(const engine::Rule &rule, bool scanningOn, TimeWindow commonWindow);

// What the window shows of the focused rule when it is selected.
RuleView viewOf(engine::Rule &rule);

// A progress counter as shown (0 .. 100). A value out of range is put back
// into the range in the counter itself, unless a worker changed the counter
// meanwhile (its newer value wins).
int shownProgress(std::atomic<qint64> &counter);

// Writes the rule's current value of `key` in its section `section` of
// `ini`, in the stored form of the key table. Fails for a key the table does
// not know in that section, and with the settings file's own error.
Status WriteRuleKey(ini::IniFile &ini, const engine::Rule &rule, engine::RuleSection section, QStringView key);

// ---- Rule commands that need no window

// The short-name edit: `name` (already without ";" and at most 100
// characters) becomes DisplayName, TVL item 1, and with the row's image
// `rowImage` DisplayNameExt and TVL item 2; [<FrameName>Common] DisplayName
// is written. Nothing when the name is unchanged.
Status renameRule(engine::Rule &rule, ini::IniFile &ini, const QString &name, const QString &rowImage);

// Hold or release: "HoldVidaDi" set and written to [<FrameName>Output]; a
// hold also asks a running source thread to stop, unless it was asked.
Status holdRule(engine::Rule &rule, ini::IniFile &ini, bool hold);

// What the enable switch does after the rule's thread was asked to stop and
// waited for. A disabled rule starts its balancing anew (LBIRecountMem,
// PrefOrderId) and, when it excludes locked files and its thread has ended,
// gives up its locked-file claims. While the thread still runs the claims
// stay: the file it works on is still in use, and its source run releases
// them itself when it ends. Then [<FrameName>Output] EnaVidaDi is written.
Status finishEnableSwitch(engine::Rule &rule, ini::IniFile &ini, LockedFiles *lockedFiles, bool threadEnded);

} // namespace travesko::desktop
