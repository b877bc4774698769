#include "engine/scan/rule_triggers.h"
#include "engine/reporting/log_texts.h"

#include "common/paths/locations.h"
#include "common/system/time_schedule.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/rule_workers.h"
#include "engine/scan/scan_cycle.h"
#include "engine/stores/locked_files.h"
#include "platform/os/change_notify.h"

#include "platform/threads/posted_call.h"

namespace travesko::engine {

namespace {

// Sources that are no folders cannot be watched.
bool isWatchableSource(const Location &source)
{
    return !source.isDownloaded() && source.kind != LocationKind::Auto
        && locationFault(source, LocationUse::Source) == LocationFault::None;
}

} // namespace

bool scanTriggerAllowed(ScanTrigger trigger, const RuleSettings &s, bool commonWindowOpen, bool ruleWindowOpen)
{
    const bool windows = commonWindowOpen && ruleWindowOpen;
    switch (trigger) {
    case ScanTrigger::CommonCycle:
        return s.EnaVidaDi && !s.DisableScanTime && !s.UseMRScanTime && windows;
    case ScanTrigger::RuleTimer:
        return s.EnaVidaDi && !s.DisableScanTime && s.UseMRScanTime && windows;
    case ScanTrigger::ChangeNotify:
        return s.EnaVidaDi && s.UseMRChangeNotify && windows;
    case ScanTrigger::ScheduledEvent:
        return s.EnaVidaDi && s.UseMRScheduledEvents && windows;
    case ScanTrigger::Script:
        return s.EnaVidaDi && ruleWindowOpen; // the common window is not asked
    case ScanTrigger::Manual:
        return true;
    }
    return false;
}

// ---- The runtime's timers

namespace {

constexpr int kInitialScanInterval = 3600000; // ms, until the load sets MRScanTime
constexpr int kChangeRepeatInterval = 1000; // ms

} // namespace

RuleRuntime::RuleRuntime(const RuleParts &parts)
    : m_parts(parts)
    , m_state(parts.state)
    , m_scanTimer(new QTimer(&parts.object))
    , m_changeRepeat(new QTimer(&parts.object))
{
    m_scanTimer->setInterval(kInitialScanInterval);
    m_changeRepeat->setInterval(kChangeRepeatInterval);
    QObject::connect(m_scanTimer, &QTimer::timeout, &m_parts.object, [this] { onScanTimer(); });
    QObject::connect(m_changeRepeat, &QTimer::timeout, &m_parts.object, [this] { onChangeRepeat(); });
    makeWorkers();
}

void RuleRuntime::setScanInterval(int milliseconds)
{
    m_scanInterval = milliseconds;
    if (milliseconds > 0)
        m_scanTimer->setInterval(milliseconds);
}

void RuleRuntime::stopTriggers()
{
    releaseChangeNotify();
    m_scanTimer->stop();
    stopChangeRepeat();
}

// ---- Windows and triggers

bool RuleRuntime::commonWindowOpen() const
{
    const auto globals = liveGlobals(m_parts.environment);
    return checkTimeSchedule(globals->Options.TimeSchedule, globals->Options.TSEnableDays, m_parts.environment.clock);
}

bool RuleRuntime::ruleWindowOpen() const
{
    if (m_parts.settings.noTimeSchedule())
        return true;
    const auto settings = m_parts.settings.current();
    return checkTimeSchedule(settings->TimeSchedule, settings->TSEnableDays, m_parts.environment.clock);
}

bool RuleRuntime::scanOnTrigger(ScanTrigger trigger)
{
    const auto settings = m_parts.settings.current();
    // The windows are asked only when the flags leave the answer open.
    if (!scanTriggerAllowed(trigger, *settings, true, true))
        return false;
    const bool needsCommon = trigger != ScanTrigger::Script && trigger != ScanTrigger::Manual;
    const bool needsRule = trigger != ScanTrigger::Manual;
    if (needsCommon && !commonWindowOpen())
        return false;
    if (needsRule && !ruleWindowOpen())
        return false;
    return startSource();
}

void RuleRuntime::onScanTimer() { scanOnTrigger(ScanTrigger::RuleTimer); }

void RuleRuntime::onScheduledEvent()
{
    // The scheduler may call from its own thread; the handler runs on the
    // rule's thread like the other triggers.
    onRuleThread([this] { scanOnTrigger(ScanTrigger::ScheduledEvent); });
}

void RuleRuntime::onChangeRepeat() { onChange(QString()); }

void RuleRuntime::forceScanAtStart()
{
    if (m_parts.settings.current()->ChangeNotifyForceScan)
        onChangeRepeat();
}

void RuleRuntime::onChange(const QString &dir)
{
    m_parts.log.step(LineLevel::ChangeNotify,
        QStringLiteral(" ChangeNotify: Directory: ") + (dir.isEmpty() ? QStringLiteral("Notify Timer") : dir));
    const auto settings = m_parts.settings.current();
    if (!(settings->EnaVidaDi && settings->UseMRChangeNotify)) {
        m_state.changePending = false;
        stopChangeRepeat();
        return;
    }
    if (!commonWindowOpen()) { // the notification is dropped
        m_state.changePending = false;
        stopChangeRepeat();
        return;
    }
    if (!ruleWindowOpen())
        return; // a running repeat goes on firing until the window opens
    m_state.changePending = true;
    startSource(); // clears the flag when it starts the job
    if (m_state.changePending && !m_changeRepeat->isActive())
        startChangeRepeat();
}

// ---- Change notification

Status RuleRuntime::armChangeNotify(bool notify)
{
    os::ChangeNotifier *notifier = m_parts.environment.changeNotifier;
    if (QThread::currentThread() != m_parts.object.thread())
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Change notification of rule ") + m_parts.settings.displayName()
                + QStringLiteral(" can only be set on the rule's own thread"));
    if (m_changeWatchId != 0 && notifier)
        notifier->removeWatch(m_changeWatchId);
    m_changeWatchId = 0;
    m_state.changePending = false;
    stopChangeRepeat();

    auto settings = m_parts.settings.current();
    const auto locations = m_parts.settings.locationsOf(settings);
    if (!notify || !isWatchableSource(locations->source))
        return Status::success();

    os::ChangeKinds kinds;
    const std::pair<bool, os::ChangeKind> flags[] = {
        { settings->ChangeNotifyFileName, os::ChangeKind::FileName },
        { settings->ChangeNotifyDirName, os::ChangeKind::DirName },
        { settings->ChangeNotifySize, os::ChangeKind::Size },
        { settings->ChangeNotifyLastWrite, os::ChangeKind::LastWrite },
        { settings->ChangeNotifyAttributes, os::ChangeKind::Attributes },
        { settings->ChangeNotifySecurity, os::ChangeKind::Security },
    };
    for (const auto &[on, kind] : flags)
        if (on)
            kinds |= kind;
    if (!kinds) { // nothing chosen: file-name changes, and the setting shows it
        m_parts.settings.update([](RuleSettings &s) { s.ChangeNotifyFileName = true; });
        kinds = os::ChangeKind::FileName;
        settings = m_parts.settings.current();
    }

    if (!notifier)
        return makeError(ErrorCode::Unsupported,
            QStringLiteral("Change notification of rule ") + settings->DisplayName
                + QStringLiteral(" is not available: the program has no change notifier"));
    os::ChangeWatchRequest request;
    request.folder = locations->source.text;
    request.subTree = settings->IncSubDir;
    request.kinds = kinds;
    request.onChange = [this](const os::ChangeNotice &notice) { onChange(notice.folder); };
    request.onWarning = [this](const QString &warning) { m_parts.log.step(LineLevel::Result, u' ' + warning); };
    auto added = notifier->addWatch(std::move(request));
    if (!added)
        return added.error();
    m_changeWatchId = added.value().id;
    for (const QString &warning : std::as_const(added.value().warnings))
        m_parts.log.step(LineLevel::Result, u' ' + warning);
    return Status::success();
}

bool RuleRuntime::changeNotifyArmed() const { return m_changeWatchId != 0; }

void RuleRuntime::releaseChangeNotify()
{
    os::ChangeNotifier *notifier = m_parts.environment.changeNotifier;
    if (m_changeWatchId != 0 && notifier)
        notifier->removeWatch(m_changeWatchId);
    m_changeWatchId = 0;
}

Status RuleRuntime::setScanning(bool on)
{
    const auto settings = m_parts.settings.current();
    if (!on) {
        stopScanTimer();
        m_parts.services.setScheduleActive(m_parts.rule, false);
        return armChangeNotify(false);
    }
    if (settings->UseMRScanTime)
        startScanTimer();
    if (settings->UseMRScheduledEvents && settings->EnaVidaDi)
        m_parts.services.setScheduleActive(m_parts.rule, true);
    return armChangeNotify(settings->UseMRChangeNotify);
}

// ---- Timers: started and stopped on the rule's thread only

void RuleRuntime::onRuleThread(std::function<void()> call)
{
    if (QThread::currentThread() == m_parts.object.thread())
        call();
    else
        threads::postCall(&m_parts.object, std::move(call));
}

bool RuleRuntime::startScanTimer()
{
    if (m_scanInterval <= 0)
        return false;
    onRuleThread([this] { m_scanTimer->start(m_scanInterval); });
    return true;
}

void RuleRuntime::stopScanTimer()
{
    onRuleThread([this] { m_scanTimer->stop(); });
}

void RuleRuntime::startChangeRepeat()
{
    m_changeRepeatOn = true;
    m_changeRepeat->start();
}

void RuleRuntime::stopChangeRepeat()
{
    m_changeRepeatOn = false;
    m_changeRepeat->stop();
}

void RuleRuntime::dropChangeRepeat()
{
    // A notification that came in after the scan took the pending one keeps
    // the repeat going: the scan may have passed its file already.
    const auto dropUnlessPending = [this] {
        if (!m_state.changePending)
            stopChangeRepeat();
    };
    if (QThread::currentThread() == m_parts.object.thread())
        dropUnlessPending();
    else if (m_changeRepeatOn)
        threads::postCall(&m_parts.object, dropUnlessPending);
}

} // namespace travesko::engine
