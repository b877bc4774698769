/*
 * Decides when a rule's scan may start and wires the triggers that ask for one: the rule's scan
 * timer, scheduled events, folder-change notices and a change-notify repeat timer.
 * ScanTriggerAllowed judges the settings flags, and ScanOnTrigger then checks the common and rule
 * time windows before starting the source thread. A change notice sets the pending flag
 * MRChangeNotifyMem, which StartSourceThread clears once a job starts; while the flag stays set,
 * the repeat timer keeps calling DmChangeNotifyChangeNotify. Timers are started and stopped only
 * on the rule's thread, through onRuleThread or a queued call.
 */
#include "engine/rule_triggers.h"
#include "engine/log_texts.h"

#include "common/locations.h"
#include "common/time_schedule.h"
#include "engine/rule.h"
#include "platform/os/change_notify.h"

#include <QMetaObject>

namespace travesko::engine {

namespace {

// Sources that are no folders cannot be watched.
bool IsWatchableSource(const QString &readDir)
{
    // Sources with an FTP, SFTP, auto or POP3 prefix are not folders; any other text counts as
    // watchable, an empty one too.
    for (const char16_t *prefix : { kFtpPrefix, kSFtpPrefix, kAutoPrefix, kPop3Prefix })
        if (readDir.startsWith(QString::fromUtf16(prefix)))
            return false;
    return true;
}

} // namespace

// UseMRScanTime splits the cyclic triggers: with it set only RuleTimer passes, without it only
// CommonCycle passes. Manual passes even on a disabled rule.
bool ScanTriggerAllowed(ScanTrigger trigger, const RuleSettings &s, bool commonWindowOpen, bool ruleWindowOpen)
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
    // Reached only for a value outside the enum.
    return false;
}

// ---- Windows and triggers

bool Rule::CommonWindowOpen() const
{
    const auto globals = liveGlobals();
    return CheckTimeSchedule(globals->Options.TimeSchedule, globals->Options.TSEnableDays, m_env.clock);
}

bool Rule::RuleWindowOpen() const
{
    const auto settings = Settings();
    return CheckTimeSchedule(settings->TimeSchedule, settings->TSEnableDays, m_env.clock);
}

bool Rule::ScanOnTrigger(ScanTrigger trigger)
{
    const auto settings = Settings();
    // The windows are asked only when the flags leave the answer open.
    if (!ScanTriggerAllowed(trigger, *settings, true, true))
        return false;
    // These mirror the switch above. Script skips the common window and Manual skips both, so a
    // schedule is checked only when the flags alone allow the scan.
    const bool needsCommon = trigger != ScanTrigger::Script && trigger != ScanTrigger::Manual;
    const bool needsRule = trigger != ScanTrigger::Manual;
    if (needsCommon && !CommonWindowOpen())
        return false;
    if (needsRule && !RuleWindowOpen())
        return false;
    return StartSourceThread();
}

void Rule::tmrMRScanTimer() { ScanOnTrigger(ScanTrigger::RuleTimer); }

void Rule::MRScheduledEventsStartEvent()
{
    // The scheduler may call from its own thread; the handler runs on the
    // rule's thread like the other triggers.
    onRuleThread([this] { ScanOnTrigger(ScanTrigger::ScheduledEvent); });
}

// An empty folder marks a repeat tick, and the log shows the timer text instead of a folder.
void Rule::tmrChangeNotifyTimer() { DmChangeNotifyChangeNotify(QString()); }

// Goes through the normal notice path, so the forced scan still needs the flags and both windows.
void Rule::ForceScanAtStart()
{
    if (Settings()->ChangeNotifyForceScan)
        tmrChangeNotifyTimer();
}

void Rule::DmChangeNotifyChangeNotify(const QString &dir)
{
    LogStep(LineLevel::ChangeNotify, log_text::kChangeNotifyDirectory + (dir.isEmpty() ? log_text::kNotifyTimer : dir));
    const auto settings = Settings();
    // A disabled rule or notify setting ends both the pending notice and its repeat.
    if (!(settings->EnaVidaDi && settings->UseMRChangeNotify)) {
        m_run.MRChangeNotifyMem = false;
        stopChangeNotifyTimer();
        return;
    }
    if (!CommonWindowOpen()) { // the notification is dropped
        m_run.MRChangeNotifyMem = false;
        stopChangeNotifyTimer();
        return;
    }
    if (!RuleWindowOpen())
        return; // a running repeat goes on firing until the window opens
    // The flag is set before the start. If the source slot is busy, it stays set, the repeat timer
    // starts, and each tick tries again until a run takes the notice.
    m_run.MRChangeNotifyMem = true;
    StartSourceThread(); // clears the flag when it starts the job
    if (m_run.MRChangeNotifyMem && !m_tmrChangeNotify->isActive())
        startChangeNotifyTimer();
}

// ---- Change notification

Status Rule::InitDMChangeNotify(bool notify)
{
    // The watch and the repeat timer are handled directly below, so other threads are refused with
    // an error.
    if (QThread::currentThread() != thread())
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Change notification of rule ") + DisplayName()
                + QStringLiteral(" can only be set on the rule's own thread"));
    // Every call first removes the old watch and repeat, so false only disables, and a second true
    // replaces the watch.
    if (m_changeWatchId != 0 && m_env.changeNotifier)
        m_env.changeNotifier->removeWatch(m_changeWatchId);
    m_changeWatchId = 0;
    m_run.MRChangeNotifyMem = false;
    stopChangeNotifyTimer();

    auto settings = Settings();
    if (!notify || !IsWatchableSource(settings->ReadDir))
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
    // For example, with all six ChangeNotify flags false the stored setting gets
    // ChangeNotifyFileName true. The settings are read again so later reads agree.
    if (!kinds) { // nothing chosen: file-name changes, and the setting shows it
        UpdateSettings([](RuleSettings &s) { s.ChangeNotifyFileName = true; });
        kinds = os::ChangeKind::FileName;
        settings = Settings();
    }

    // The FileName default above is saved even when this check then fails.
    if (!m_env.changeNotifier)
        return makeError(ErrorCode::Unsupported,
            QStringLiteral("Change notification of rule ") + settings->DisplayName
                + QStringLiteral(" is not available: the program has no change notifier"));
    os::ChangeWatchRequest request;
    request.folder = settings->ReadDir;
    request.subTree = settings->IncSubDir;
    request.kinds = kinds;
    // Both callbacks capture this. The stored watch id is what lets releaseChangeNotify or a later
    // call here remove them.
    request.onChange = [this](const os::ChangeNotice &notice) { DmChangeNotifyChangeNotify(notice.folder); };
    request.onWarning = [this](const QString &warning) { LogStep(LineLevel::Result, u' ' + warning); };
    auto added = m_env.changeNotifier->addWatch(std::move(request));
    if (!added)
        return added.error();
    // Zero means no watch, and ChangeNotifyArmed relies on that.
    m_changeWatchId = added.value().id;
    for (const QString &warning : std::as_const(added.value().warnings))
        LogStep(LineLevel::Result, u' ' + warning);
    return Status::success();
}

bool Rule::ChangeNotifyArmed() const { return m_changeWatchId != 0; }

void Rule::releaseChangeNotify()
{
    if (m_changeWatchId != 0 && m_env.changeNotifier)
        m_env.changeNotifier->removeWatch(m_changeWatchId);
    m_changeWatchId = 0;
}

// Scheduled events also need EnaVidaDi here, while the scan timer starts on UseMRScanTime alone;
// ScanTriggerAllowed still filters each tick.
Status Rule::SetScanning(bool on)
{
    const auto settings = Settings();
    if (!on) {
        StopMRScanTimer();
        m_parts->setScheduledEventsActive(*this, false);
        return InitDMChangeNotify(false);
    }
    if (settings->UseMRScanTime)
        StartMRScanTimer();
    if (settings->UseMRScheduledEvents && settings->EnaVidaDi)
        m_parts->setScheduledEventsActive(*this, true);
    return InitDMChangeNotify(settings->UseMRChangeNotify);
}

// ---- Timers: started and stopped on the rule's thread only

void Rule::onRuleThread(std::function<void()> call)
{
    // Off the rule's thread the call is queued, so it runs later on the rule's event loop, after
    // the caller has returned.
    if (QThread::currentThread() == thread())
        call();
    else
        QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

bool Rule::StartMRScanTimer()
{
    // A zero or negative interval starts nothing and returns false. Otherwise it returns true,
    // even when the start is only queued.
    if (m_mrScanInterval <= 0)
        return false;
    onRuleThread([this] { m_tmrMRScan->start(m_mrScanInterval); });
    return true;
}

void Rule::StopMRScanTimer()
{
    onRuleThread([this] { m_tmrMRScan->stop(); });
}

// These touch the timer directly, so they run on the rule's thread. m_changeNotifyTimerOn mirrors
// the timer's state so other threads can read it.
void Rule::startChangeNotifyTimer()
{
    m_changeNotifyTimerOn = true;
    m_tmrChangeNotify->start();
}

void Rule::stopChangeNotifyTimer()
{
    m_changeNotifyTimerOn = false;
    m_tmrChangeNotify->stop();
}

void Rule::dropChangeNotifyRepeat()
{
    // A notification that came in after the scan took the pending one keeps
    // the repeat going: the scan may have passed its file already.
    const auto dropUnlessPending = [this] {
        if (!m_run.MRChangeNotifyMem)
            stopChangeNotifyTimer();
    };
    // From another thread, a call is queued only while the repeat is on. The pending flag is
    // checked again when the call runs on the rule's thread.
    if (QThread::currentThread() == thread())
        dropUnlessPending();
    else if (m_changeNotifyTimerOn)
        QMetaObject::invokeMethod(this, dropUnlessPending, Qt::QueuedConnection);
}

} // namespace travesko::engine
