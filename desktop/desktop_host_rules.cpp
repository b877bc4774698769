// The desktop host's display refresh and rule commands: what the main
// window's signals do to the live rules.

#include "desktop/desktop_host.h"
#include "desktop/rule_setup_check.h"

#include "common/logs/debug_trace.h"
#include "common/logs/runtime_log.h"
#include "desktop/exception_report.h"
#include "desktop/main_form.h"
#include "desktop/rule_binding.h"
#include "desktop/setup_wiring.h"
#include "engine/remote/rule_remotes.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/rule_state.h"
#include "shared_widgets/translations.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <algorithm>
#include <optional>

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

void DesktopHost::refreshDisplay()
{
    if (!m_core || m_shutDown || !m_core->startupDone())
        return;
    // 1.
    m_commonScheduleOpen = m_loop.commonWindowOpen();
    engine::Rule *rule = focusedRule();
    if (rule) {
        // 2. The rule's own window counts as closed while the common one is.
        m_window.showScheduleStates(m_commonScheduleOpen, m_commonScheduleOpen && rule->runtime().ruleWindowOpen());
        // 3. An empty log leaves the view as it is.
        m_window.showRunTimeLog(rule->log().runTimeLog().snapshot());
        // 4.
        m_shownProgress = { desktop::shownProgress(rule->runtime().state().inputProgress),
            desktop::shownProgress(rule->runtime().state().outputProgress) };
        m_window.showProgress(m_shownProgress.first, m_shownProgress.second);
        // 5.
        updateRuleStatus(m_window.selectedRule(), false);
    } else {
        m_window.showScheduleStates(m_commonScheduleOpen, m_commonScheduleOpen);
        m_window.showProgress(0, 0);
    }
    // 6.
    updateRuleListIcons(0, ruleCount() - 1);
}

void DesktopHost::updateRuleStatus(int position, bool reset)
{
    engine::Rule *rule = ruleOrNull(position);
    if (!rule)
        return;
    engine::RuleRunState &run = rule->runtime().state();
    if (reset)
        run.shownStatus = RuleStatus::None;
    const TimeWindow common = timeWindowOf(m_globals.values()->Options.TimeSchedule, m_commonScheduleOpen);
    const RuleStatus status = ruleStatusOf(statusInputOf(*rule, m_loop.scanningOn(), common));
    run.status = status;
    const RuleStatus previous = run.shownStatus.load();
    if (status == previous)
        return;
    const auto settings = rule->settings().current();
    debugTrace(settings->VidaDi2Debug,
        settings->DisplayName + QStringLiteral(" SetRuleStatus from ") + QString::number(static_cast<int>(previous))
            + QStringLiteral(" to ") + QString::number(static_cast<int>(status)));
    run.shownStatus = status;
    if (position == m_window.selectedRule())
        m_window.showRuleStatus(status, true);
}

void DesktopHost::updateRuleListIcons(int first, int last)
{
    const TimeWindow common = timeWindowOf(m_globals.values()->Options.TimeSchedule, m_commonScheduleOpen);
    const bool scanning = m_loop.scanningOn();
    for (int position = std::max(first, 0); position <= std::min(last, ruleCount() - 1); ++position) {
        engine::Rule &rule = ruleAt(position);
        if (!rule.runtime().state().loaded)
            continue;
        const int image = ruleListImageOf(statusInputOf(rule, scanning, common));
        // Only a changed image rewrites the row and tells the remote clients.
        if (!m_window.setRuleRowImage(position, image))
            continue;
        rule.settings().setListText(m_window.ruleRowText(position));
        rule.settings().refreshValue(2);
        rule.log().queueMessage(engine::kQmsgRuleStatus, rule.settings().listText());
    }
}

// ---------------------------------------------------------------------------
// Selection

void DesktopHost::selectRule(int position)
{
    engine::Rule *rule = ruleOrNull(position);
    if (!rule)
        return;
    // Nothing the window does while it shows the rule writes it back.
    rule->runtime().state().showingInPages = true;
    m_window.showRuleSelection(viewOf(*rule));
    if (m_setupPages)
        m_setupPages->pages().showRule(*rule);
    rule->runtime().state().showingInPages = false;
    updateRuleStatus(position, true);
}

void DesktopHost::showRuleMenu(int position, int selectedCount)
{
    const engine::Rule *rule = ruleOrNull(position);
    if (!rule)
        return;
    const auto settings = rule->settings().current();
    m_window.showRuleMenuState(ruleMenuStateOf({ selectedCount, settings->HoldVidaDi,
        rule->runtime().state().error.load(), settings->MRErrorChk, settings->EnaVidaDi }));
}

// ---------------------------------------------------------------------------
// Commands on the focused rule

void DesktopHost::renameRule(int position, const QString &name)
{
    engine::Rule *rule = ruleOrNull(position);
    if (!rule || !m_core->startupDone() || rule->runtime().state().showingInPages)
        return;
    const Status renamed = desktop::renameRule(
        *rule, m_core->Settings(), normaliseShortName(name), RowImage(m_window.ruleRowText(position)));
    if (!renamed)
        reportFailure(renamed.error().message + QLatin1Char(' ') + renamed.error().detail);
}

void DesktopHost::switchEnabled(bool on)
{
    engine::Rule *rule = focusedRule();
    if (!rule || !m_core->startupDone())
        return;
    if (m_switching) {
        // A click while the switch still waits for a thread: the first one
        // decides; the switch shows the rule as it is.
        m_window.showRuleEnabled(rule->settings().enabled());
        return;
    }
    // 1. Settings copied into the rule by "Copy To" need a restart first.
    if (on && rule->runtime().state().restartNeeded) {
        m_window.showRuleEnabled(false);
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
            m_window.showStatusText(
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
    const bool enabled = rule->settings().enabled();
    // 5. A session the source keeps open between scans closes with the rule;
    // only once the source job has ended, as the job owns the client.
    if (!enabled && ended && rule->settings().current()->FtpGetStayConnected) {
        if (const std::optional<Status> closed = rule->remotes().closeKeptSourceSession()) {
            m_window.showStatusText(QStringLiteral(" FtpGet ")
                + (closed->ok() ? QStringLiteral("Disconnected on request")
                                : QStringLiteral("Disconnect exception: ") + closed->error().message));
        }
    }
    // 6. The window follows the rule, when it still shows it.
    const int position = m_window.selectedRule();
    if (enabled)
        reportRuleSetupGaps(*rule, m_texts);
    if (focusedRule() == rule) {
        m_window.setRuleEditing(!enabled);
        if (m_setupPages)
            m_setupPages->pages().updateEditing();
        m_window.showRuleEnabled(enabled);
        // 8.
        updateRuleStatus(position, false);
        updateRuleListIcons(position, position);
    }
    // 7. While scanning is on, the rule's scheduled events follow the switch
    // (the scanning switch starts them only for the rules enabled then).
    if (rule->settings().current()->UseMRScheduledEvents && m_loop.scanningOn())
        rule->services().setScheduleActive(*rule, enabled);
    // 9. and 10.
    const Status finished = finishEnableSwitch(*rule, m_core->Settings(), &m_lockedFiles, ended);
    if (!finished)
        reportFailure(finished.error().message + QLatin1Char(' ') + finished.error().detail);
}

void DesktopHost::setInfoStatusCheck(bool checked)
{
    changeFocusedRule([checked](engine::RuleSettings &s) { s.MRErrorChk = checked; }, { u"MRErrorChk" });
}

void DesktopHost::setSaveRTLog(bool on)
{
    changeFocusedRule([on](engine::RuleSettings &s) { s.SaveRTLog = on; }, { u"SaveRTLog" });
}

void DesktopHost::setLogMaxCnt(int lines)
{
    changeFocusedRule([lines](engine::RuleSettings &s) { s.LogMaxCnt = lines; }, { u"LogMaxCnt" });
}

void DesktopHost::clearRunTimeLog()
{
    engine::Rule *rule = writableFocusedRule();
    if (!rule)
        return;
    rule->log().runTimeLog().clear();
    const auto settings = rule->settings().current();
    const auto values = m_globals.values();
    delRunTimeLog(Trace { QStringLiteral("Clear RunTime Log"), settings->VidaDi2Debug }, settings->RegExFileId,
        values->SettingsDir, values->BaseName);
}

void DesktopHost::setPanelsCollapsed(bool sourceCollapsed, bool destinationCollapsed)
{
    changeFocusedRule(
        [&](engine::RuleSettings &s) {
            s.SourceCollapsed = sourceCollapsed;
            s.DestinationCollapsed = destinationCollapsed;
        },
        { u"SourceCollapsed", u"DestinationCollapsed" });
}

void DesktopHost::changeFocusedRule(
    const std::function<void(engine::RuleSettings &)> &change, std::initializer_list<QStringView> commonKeys)
{
    engine::Rule *rule = writableFocusedRule();
    if (!rule)
        return;
    rule->settings().update(change);
    for (const QStringView key : commonKeys)
        writeKey(*rule, RuleSection::Common, key);
}

// ---------------------------------------------------------------------------
// Commands on several rules

void DesktopHost::executeAll()
{
    // Whatever the scanning switch and the time windows say; a held rule
    // starts nothing, and the operator is told which.
    QStringList held;
    for (int position = 0; position < ruleCount(); ++position) {
        engine::Rule &rule = ruleAt(position);
        if (!rule.settings().enabled())
            continue;
        if (rule.settings().held())
            held << rule.settings().displayName();
        rule.runtime().startSource();
    }
    if (!held.isEmpty())
        showRuleNotice(Text(kHeldNotStartedText), held, QString());
}

void DesktopHost::executeRule(int position)
{
    engine::Rule *rule = ruleOrNull(position);
    if (!rule || !rule->settings().enabled())
        return;
    // Both cases start nothing by design; without a word the button would
    // look broken.
    if (rule->settings().held())
        showRuleNotice(QString(), { rule->settings().displayName() }, Text(kHeldNoScanText));
    else if (rule->runtime().sourceRunning())
        showRuleNotice(QString(), { rule->settings().displayName() }, Text(kAlreadyScanningText));
    rule->runtime().startSource();
}

void DesktopHost::showRuleNotice(const QString &label, const QStringList &names, const QString &what)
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
    m_window.showStatusText(text);
}

void DesktopHost::holdRules(const QList<int> &positions, bool hold)
{
    if (!m_core || !m_core->startupDone())
        return;
    QStringList released;
    for (const int position : positions) {
        engine::Rule *rule = ruleOrNull(position);
        if (!rule)
            continue;
        if (const Status held = holdRule(*rule, m_core->Settings(), hold); !held) {
            reportFailure(held.error().message + QLatin1Char(' ') + held.error().detail);
            continue;
        }
        if (!hold)
            released << rule->settings().displayName();
    }
    // A release starts no scan of its own: the rules wait for their next
    // cycle, or for scanning to be switched on.
    if (!released.isEmpty())
        showRuleNotice(
            Text(kReleasedText), released, Text(m_loop.scanningOn() ? kScanAtNextCycleText : kScanWhenScanningOnText));
}

void DesktopHost::resetInfoStatus(const QList<int> &positions)
{
    for (const int position : positions) {
        if (engine::Rule *rule = ruleOrNull(position))
            rule->runtime().state().error = false;
    }
}

// ---------------------------------------------------------------------------
// Scanning

void DesktopHost::toggleScanning()
{
    if (!m_core || m_shutDown)
        return;
    bool on = !m_loop.scanningOn();
    const auto values = m_globals.values();
    if (on && values->Options.ChkServiceRunning && m_core->startupDone()) {
        const QString serviceName = m_core->identity().ServiceName;
        try {
            if (ServiceIsRunning(serviceName)
                && !ask(QStringLiteral("Travesko Service Version '%1' already running. Do you really want to start "
                                       "scanning with this Application Version too?")
                            .arg(serviceName)))
                on = false;
        } catch (...) {
            m_core->exceptions().Write(QStringLiteral("Service check error. Service: %1 Error: %2")
                                           .arg(serviceName, describeCurrentException()));
        }
    }
    m_loop.setScanning(on ? MainLoop::Scanning::On : MainLoop::Scanning::Off);
    m_window.showScanning(on);
}

bool DesktopHost::ask(const QString &question)
{
    if (m_options.ask)
        return m_options.ask(question);
    // Where no one can answer, the answer is the preselected No.
    const QString platform = QGuiApplication::platformName();
    if (m_core->switches().RunOnce || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    return QMessageBox::warning(&m_window, QApplication::applicationName(), question,
               QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void DesktopHost::writeKey(engine::Rule &rule, RuleSection section, QStringView key)
{
    if (const Status written = WriteRuleKey(m_core->Settings(), rule, section, key); !written)
        reportFailure(written.error().message + QLatin1Char(' ') + written.error().detail);
}

} // namespace travesko::desktop
