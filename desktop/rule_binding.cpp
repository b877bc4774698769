/*
 * Turns an engine rule's settings and run-time state into what the main window shows, and writes
 * single keys of a rule back to the settings file. The status input takes the rule's time window
 * from ruleTimeWindow, viewOf fills the RuleView that ShowRuleSelection copies into the controls,
 * and shownProgress clamps a progress counter. renameRule, holdRule and finishEnableSwitch first
 * change the rule's settings, then write one key through WriteRuleKey, so the value written is the
 * one just set.
 */
#include "desktop/rule_binding.h"

#include "common/logs/debug_trace.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "engine/stores/locked_files.h"
#include "platform/compat/delphi_strings.h"
#include "platform/ini/ini_file.h"

namespace travesko::desktop {

using engine::RuleSection;

// A schedule of only blanks means no window, whatever `open` says; otherwise `open` chooses Open
// or Closed.
TimeWindow timeWindowOf(const QString &schedule, bool open)
{
    if (compat::trim(schedule).isEmpty())
        return TimeWindow::Blank;
    return open ? TimeWindow::Open : TimeWindow::Closed;
}

TimeWindow ruleTimeWindow(const engine::Rule &rule)
{
    const QString schedule = rule.settings().current()->TimeSchedule;
    // The clock is asked only for a rule that has a window.
    if (compat::trim(schedule).isEmpty())
        return TimeWindow::Blank;
    return timeWindowOf(schedule, rule.runtime().ruleWindowOpen());
}

RuleStatusInput statusInputOf(const engine::Rule &rule, bool scanningOn, TimeWindow commonWindow)
{
    RuleStatusInput input;
    const auto settings = rule.settings().current();
    input.enabled = settings->EnaVidaDi;
    input.running = rule.runtime().sourceRunning();
    // True only while the source runs and a stop was asked; a stop asked of an idle rule leaves it
    // false.
    input.terminating = input.running && rule.runtime().sourceStopAsked();
    input.held = settings->HoldVidaDi;
    input.scanningOn = scanningOn;
    input.ruleWindow = ruleTimeWindow(rule);
    input.commonWindow = commonWindow;
    input.error = rule.runtime().state().error.load();
    return input;
}

RuleView viewOf(engine::Rule &rule)
{
    const auto settings = rule.settings().current();
    RuleView view;
    view.ruleId = settings->RegExFileId;
    view.enabled = settings->EnaVidaDi;
    view.saveRunTimeLog = settings->SaveRTLog;
    view.logMaxCount = settings->LogMaxCnt;
    view.runTimeLog = rule.log().runTimeLog().snapshot();
    view.sourceCollapsed = settings->SourceCollapsed;
    view.destinationCollapsed = settings->DestinationCollapsed;
    return view;
}

// When clampProgress changes the value, the clamped value is stored back so later reads start from
// it; compare_exchange leaves the counter as it is if another thread changed it in the meantime.
int shownProgress(std::atomic<qint64> &counter)
{
    qint64 value = counter.load();
    const int shown = clampProgress(value);
    if (value != shown)
        counter.compare_exchange_strong(value, shown);
    return shown;
}

// An unknown key gives InvalidArgument and writes nothing; otherwise the changes of the key's
// whole row are built from the rule's current settings and applied together.
Status WriteRuleKey(ini::IniFile &ini, const engine::Rule &rule, RuleSection section, QStringView key)
{
    const engine::KeyRow *row = engine::findKeyRow(section, key);
    if (!row)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Rule key write error. Rule: %1 Key: %2 Error: no such key in section %3")
                .arg(rule.settings().displayName(), key.toString(),
                    engine::ruleSectionName(rule.settings().frameName(), section)));
    ini::IniChanges changes;
    engine::addRowChanges(changes, rule.settings().frameName(), *row, *rule.settings().current());
    return ini.apply(changes);
}

Status renameRule(engine::Rule &rule, ini::IniFile &ini, const QString &name, const QString &rowImage)
{
    // An unchanged name writes nothing and returns success.
    if (name == rule.settings().displayName())
        return {};
    rule.settings().update([&name](engine::RuleSettings &s) { s.DisplayName = name; });
    rule.settings().refreshValue(1);
    rule.settings().setListText(name + QLatin1Char(';') + rowImage);
    rule.settings().refreshValue(2);
    return WriteRuleKey(ini, rule, RuleSection::Common, u"DisplayName");
}

Status holdRule(engine::Rule &rule, ini::IniFile &ini, bool hold)
{
    rule.settings().setHeld(hold);
    // Holding asks the source to stop unless a stop is already asked; releasing stops nothing.
    if (hold && !rule.runtime().sourceStopAsked())
        rule.runtime().stopSource();
    return WriteRuleKey(ini, rule, RuleSection::Output, u"HoldVidaDi");
}

Status finishEnableSwitch(engine::Rule &rule, ini::IniFile &ini, LockedFiles *lockedFiles, bool threadEnded)
{
    const auto settings = rule.settings().current();
    // Only a disabled rule gets its run state reset: recount from LBIRecount, locked-file claims
    // released only with ExclLockedFiles, a store given and the thread ended, and preferred
    // destination back to 0. EnaVidaDi is written either way.
    if (!settings->EnaVidaDi) {
        rule.runtime().state().balancingRecount = settings->LBIRecount;
        if (settings->ExclLockedFiles && lockedFiles && threadEnded)
            lockedFiles->releaseRuleClaims(
                Trace { settings->DisplayName + QStringLiteral(" Disable Rule, "), settings->VidaDi2Debug },
                settings->RegExFileId);
        rule.runtime().state().preferredDestination = 0;
    }
    return WriteRuleKey(ini, rule, RuleSection::Output, u"EnaVidaDi");
}

} // namespace travesko::desktop
