// The desktop host's display refresh and rule commands: what the main
// window's signals do to the live rules.

#include "desktop/desktop_host.h"

#include "common/debug_trace.h"
#include "common/runtime_log.h"
#include "desktop/exception_log.h"
#include "desktop/main_form.h"
#include "desktop/rule_binding.h"
#include "desktop/setup_wiring.h"
#include "desktop/translations.h"
#include "engine/rule.h"
#include "engine/rule_logging.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <algorithm>

namespace travesko::desktop {

using engine::RuleSection;

namespace {

// The label of the wait the enable switch shows while a thread stops.
const QString kThreadRunningText = QStringLiteral("Thread is running, please wait..");
// The steps of that wait: short, so a thread that ends is seen soon.
constexpr std::chrono::milliseconds kThreadStopStep { 100 };

} // namespace

// ---------------------------------------------------------------------------
// The display

void DesktopHost::RefreshDisplay()
{
    if (!m_core || m_shutDown || !m_core->StartupDone())
        return;
    // 1.
    m_commonScheduleOpen = m_loop.CommonWindowOpen();
    engine::Rule *rule = FocusedRule();
    if (rule) {
        // 2. The rule's own window counts as closed while the common one is.
        m_window.ShowScheduleStates(m_commonScheduleOpen, m_commonScheduleOpen && rule->runtime().ruleWindowOpen());
        // 3. An empty log leaves the view as it is.
        m_window.ShowRunTimeLog(rule->log().runTimeLog().Snapshot());
        // 4.
        m_shownProgress = { desktop::ShownProgress(rule->runtime().state().inputProgress),
            desktop::ShownProgress(rule->runtime().state().outputProgress) };
        // 5.
        UpdateRuleStatus(m_window.SelectedRule(), false);
    } else {
        m_window.ShowScheduleStates(m_commonScheduleOpen, m_commonScheduleOpen);
    }
    // 6.
    UpdateRuleListIcons(0, RuleCount() - 1);
}

void DesktopHost::UpdateRuleStatus(int position, bool reset)
{
    engine::Rule *rule = RuleOrNull(position);
    if (!rule)
        return;
    engine::RuleRunState &run = rule->runtime().state();
    if (reset)
        run.shownStatus = RuleStatus::None;
    const TimeWindow common = TimeWindowOf(m_globals.values()->Options.TimeSchedule, m_commonScheduleOpen);
    const RuleStatus status = RuleStatusOf(StatusInputOf(*rule, m_loop.ScanningOn(), common));
    run.status = status;
    const RuleStatus previous = run.shownStatus.load();
    if (status == previous)
        return;
    const auto settings = rule->settings().current();
    DebugTrace(settings->VidaDi2Debug,
        settings->DisplayName + QStringLiteral(" SetRuleStatus from ") + QString::number(static_cast<int>(previous))
            + QStringLiteral(" to ") + QString::number(static_cast<int>(status)));
    run.shownStatus = status;
    if (position == m_window.SelectedRule())
        m_window.ShowRuleStatus(status, true);
}

void DesktopHost::UpdateRuleListIcons(int first, int last)
{
    const TimeWindow common = TimeWindowOf(m_globals.values()->Options.TimeSchedule, m_commonScheduleOpen);
    const bool scanning = m_loop.ScanningOn();
    for (int position = std::max(first, 0); position <= std::min(last, RuleCount() - 1); ++position) {
        engine::Rule &rule = RuleAt(position);
        if (!rule.runtime().state().loaded)
            continue;
        const int image = RuleListImageOf(StatusInputOf(rule, scanning, common));
        // Only a changed image rewrites the row and tells the remote clients.
        if (!m_window.SetRuleRowImage(position, image))
            continue;
        rule.settings().setListText(m_window.RuleRowText(position));
        rule.settings().refreshValue(2);
        rule.log().queueMessage(engine::kQmsgRuleStatus, rule.settings().listText());
    }
}

// ---------------------------------------------------------------------------
// Selection

void DesktopHost::SelectRule(int position)
{
    engine::Rule *rule = RuleOrNull(position);
    if (!rule)
        return;
    // Nothing the window does while it shows the rule writes it back.
    rule->runtime().state().showingInPages = true;
    m_window.ShowRuleSelection(ViewOf(*rule));
    if (m_setupPages)
        m_setupPages->pages().showRule(*rule);
    rule->runtime().state().showingInPages = false;
    UpdateRuleStatus(position, true);
}

void DesktopHost::ShowRuleMenu(int position, int selectedCount)
{
    const engine::Rule *rule = RuleOrNull(position);
    if (!rule)
        return;
    const auto settings = rule->settings().current();
    m_window.ShowRuleMenuState(RuleMenuStateOf({ selectedCount, settings->HoldVidaDi,
        rule->runtime().state().error.load(), settings->MRErrorChk, settings->EnaVidaDi }));
}

// ---------------------------------------------------------------------------
// Commands on the focused rule

void DesktopHost::RenameRule(int position, const QString &name)
{
    engine::Rule *rule = RuleOrNull(position);
    if (!rule || !m_core->StartupDone() || rule->runtime().state().showingInPages)
        return;
    const Status renamed = desktop::RenameRule(
        *rule, m_core->Settings(), NormaliseShortName(name), RowImage(m_window.RuleRowText(position)));
    if (!renamed)
        ReportFailure(renamed.error().message + QLatin1Char(' ') + renamed.error().detail);
}

void DesktopHost::SwitchEnabled(bool on)
{
    engine::Rule *rule = FocusedRule();
    if (!rule || !m_core->StartupDone())
        return;
    if (m_switching) {
        // A click while the switch still waits for a thread: the first one
        // decides; the switch shows the rule as it is.
        m_window.ShowRuleEnabled(rule->settings().enabled());
        return;
    }
    // 1. Settings copied into the rule by "Copy To" need a restart first.
    if (on && rule->runtime().state().restartNeeded) {
        m_window.ShowRuleEnabled(false);
        m_window.ShowMessage(MessageKind::Warning, Text(u"RestartAfterCopyTo"));
        return;
    }
    // 2.
    if (!rule->runtime().state().showingInPages)
        rule->settings().setEnabled(on);
    // 3. In both directions.
    if (!rule->runtime().sourceStopAsked())
        rule->runtime().stopSource();
    // 4. Wait, handling events, for the thread to stop.
    bool ended = !rule->runtime().sourceRunning();
    if (!ended) {
        m_switching = true;
        if (m_threadWaitWindow) {
            // The modal wait window; its own event loop keeps the program answering.
            ended = m_threadWaitWindow(
                rule->settings().displayName(), [rule] { return rule->runtime().sourceRunning(); },
                m_options.threadStopWait);
        } else {
            m_window.ShowStatusText(
                QLatin1Char(' ') + rule->settings().displayName() + QStringLiteral(": ") + kThreadRunningText);
            std::chrono::milliseconds waited { 0 };
            while (rule->runtime().sourceRunning() && waited < m_options.threadStopWait) {
                m_options.waitPumping(kThreadStopStep);
                waited += kThreadStopStep;
            }
            ended = !rule->runtime().sourceRunning();
        }
        m_switching = false;
        if (!ended)
            m_window.ShowMessage(MessageKind::Error, Text(u"ThreadNotTerminated"));
    }
    if (m_shutDown)
        return;
    // 5. The FTP source's kept connection closes with the FTP client modules,
    // which come with the remote getters.
    // 6. The window follows the rule, when it still shows it.
    const bool enabled = rule->settings().enabled();
    const int position = m_window.SelectedRule();
    if (FocusedRule() == rule) {
        m_window.SetRuleEditing(!enabled);
        if (m_setupPages)
            m_setupPages->pages().updateEditing();
        m_window.ShowRuleEnabled(enabled);
        // 8.
        UpdateRuleStatus(position, false);
        UpdateRuleListIcons(position, position);
    }
    // 9. and 10.
    const Status finished = FinishEnableSwitch(*rule, m_core->Settings(), &m_lockedFiles, ended);
    if (!finished)
        ReportFailure(finished.error().message + QLatin1Char(' ') + finished.error().detail);
}

void DesktopHost::SetInfoStatusCheck(bool checked)
{
    ChangeFocusedRule([checked](engine::RuleSettings &s) { s.MRErrorChk = checked; }, { u"MRErrorChk" });
}

void DesktopHost::SetSaveRTLog(bool on)
{
    ChangeFocusedRule([on](engine::RuleSettings &s) { s.SaveRTLog = on; }, { u"SaveRTLog" });
}

void DesktopHost::SetLogMaxCnt(int lines)
{
    ChangeFocusedRule([lines](engine::RuleSettings &s) { s.LogMaxCnt = lines; }, { u"LogMaxCnt" });
}

void DesktopHost::ClearRunTimeLog()
{
    engine::Rule *rule = WritableFocusedRule();
    if (!rule)
        return;
    rule->log().runTimeLog().Clear();
    const auto settings = rule->settings().current();
    const auto values = m_globals.values();
    DelRunTimeLog(Trace { QStringLiteral("Clear RunTime Log"), settings->VidaDi2Debug }, settings->RegExFileId,
        values->SettingsDir, values->BaseName);
}

void DesktopHost::SetPanelsCollapsed(bool sourceCollapsed, bool destinationCollapsed)
{
    ChangeFocusedRule(
        [&](engine::RuleSettings &s) {
            s.SourceCollapsed = sourceCollapsed;
            s.DestinationCollapsed = destinationCollapsed;
        },
        { u"SourceCollapsed", u"DestinationCollapsed" });
}

void DesktopHost::ChangeFocusedRule(
    const std::function<void(engine::RuleSettings &)> &change, std::initializer_list<QStringView> commonKeys)
{
    engine::Rule *rule = WritableFocusedRule();
    if (!rule)
        return;
    rule->settings().update(change);
    for (const QStringView key : commonKeys)
        WriteKey(*rule, RuleSection::Common, key);
}

// ---------------------------------------------------------------------------
// Commands on several rules

void DesktopHost::ExecuteAll()
{
    // Whatever the scanning switch and the time windows say; a held rule
    // starts nothing, and the operator is told which.
    QStringList held;
    for (int position = 0; position < RuleCount(); ++position) {
        engine::Rule &rule = RuleAt(position);
        if (!rule.settings().enabled())
            continue;
        if (rule.settings().held())
            held << rule.settings().displayName();
        rule.runtime().startSource();
    }
    if (!held.isEmpty())
        ShowRuleNotice(Text(kHeldNotStartedText), held, QString());
}

void DesktopHost::ExecuteRule(int position)
{
    engine::Rule *rule = RuleOrNull(position);
    if (!rule || !rule->settings().enabled())
        return;
    // Both cases start nothing by design; without a word the button would
    // look broken.
    if (rule->settings().held())
        ShowRuleNotice(QString(), { rule->settings().displayName() }, Text(kHeldNoScanText));
    else if (rule->runtime().sourceRunning())
        ShowRuleNotice(QString(), { rule->settings().displayName() }, Text(kAlreadyScanningText));
    rule->runtime().startSource();
}

void DesktopHost::ShowRuleNotice(const QString &label, const QStringList &names, const QString &what)
{
    QStringList quoted;
    for (const QString &name : names)
        quoted << QLatin1Char('\'') + name + QLatin1Char('\'');
    QString text(QLatin1Char(' '));
    if (!label.isEmpty())
        text += label + QLatin1Char(' ');
    text += quoted.join(QStringLiteral(", "));
    if (!what.isEmpty())
        text += (label.isEmpty() ? QStringLiteral(" ") : QStringLiteral("; ")) + what;
    m_window.ShowStatusText(text);
}

void DesktopHost::HoldRules(const QList<int> &positions, bool hold)
{
    if (!m_core || !m_core->StartupDone())
        return;
    QStringList released;
    for (const int position : positions) {
        engine::Rule *rule = RuleOrNull(position);
        if (!rule)
            continue;
        if (const Status held = HoldRule(*rule, m_core->Settings(), hold); !held) {
            ReportFailure(held.error().message + QLatin1Char(' ') + held.error().detail);
            continue;
        }
        if (!hold)
            released << rule->settings().displayName();
    }
    // A release starts no scan of its own: the rules wait for their next
    // cycle, or for scanning to be switched on.
    if (!released.isEmpty())
        ShowRuleNotice(
            Text(kReleasedText), released, Text(m_loop.ScanningOn() ? kScanAtNextCycleText : kScanWhenScanningOnText));
}

void DesktopHost::ResetInfoStatus(const QList<int> &positions)
{
    for (const int position : positions) {
        if (engine::Rule *rule = RuleOrNull(position))
            rule->runtime().state().error = false;
    }
}

// ---------------------------------------------------------------------------
// Scanning

void DesktopHost::ToggleScanning()
{
    if (!m_core || m_shutDown)
        return;
    bool on = !m_loop.ScanningOn();
    const auto values = m_globals.values();
    if (on && values->Options.ChkServiceRunning && m_core->StartupDone()) {
        const QString serviceName = m_core->Identity().ServiceName;
        try {
            if (ServiceIsRunning(serviceName)
                && !Ask(QStringLiteral("Travesko Service Version '%1' already running. Do you really want to start "
                                       "scanning with this Application Version too?")
                            .arg(serviceName)))
                on = false;
        } catch (...) {
            m_core->Exceptions().Write(QStringLiteral("Service check error. Service: %1 Error: %2")
                                           .arg(serviceName, DescribeCurrentException()));
        }
    }
    m_loop.SetScanning(on ? MainLoop::Scanning::On : MainLoop::Scanning::Off);
    m_window.ShowScanning(on);
}

bool DesktopHost::Ask(const QString &question)
{
    if (m_options.ask)
        return m_options.ask(question);
    // Where no one can answer, the answer is the preselected No.
    const QString platform = QGuiApplication::platformName();
    if (m_core->Switches().RunOnce || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    return QMessageBox::warning(&m_window, QApplication::applicationName(), question,
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void DesktopHost::WriteKey(engine::Rule &rule, RuleSection section, QStringView key)
{
    if (const Status written = WriteRuleKey(m_core->Settings(), rule, section, key); !written)
        ReportFailure(written.error().message + QLatin1Char(' ') + written.error().detail);
}

} // namespace travesko::desktop
