/*
 * Turns a rule's per-file cycle events into its configured outputs: a sound, a pop-up, an
 * event-log entry and a mail. Each rule has a PerRule record, kept in a map keyed by the rule's
 * address and guarded by its own mutex. The record holds the error-once lists, which silence
 * repeat failures, and the after-scan lists, which collect files for one mail per scan. fireEvent
 * decides each output under that lock, then queues any mail and plays any sound after the lock is
 * released. One sender thread, started by the constructor and joined by the destructor, drains the
 * mail queue. release() detaches a rule, after which its still-queued mails only trace their
 * failures.
 */
#include "engine/reporting/rule_events.h"

#include "common/logs/debug_trace.h"
#include "common/naming/placeholder_options.h"
#include "engine/remote/ftp_module.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_snapshot.h"
#include "platform/net/known_certificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <array>
#include <optional>

#include <unistd.h>

namespace travesko::engine {

namespace {

// The settings groups of the event kinds that have sound, pop-up and event log.
enum class Group { Output, Backup, Verify };

// Any kind other than Backup and Verify, NoFile and InUse included, falls into the Output group.
Group groupOf(EventKind kind)
{
    switch (kind) {
    case EventKind::Backup:
        return Group::Backup;
    case EventKind::Verify:
        return Group::Verify;
    default:
        return Group::Output;
    }
}

// The error-once lists and the after-scan lists, by index.
enum ErrorOnceList : int { kOnceOutput, kOnceBackup, kOnceVerify, kOnceInUse, kOnceListCount };
// The success lists come first in group order and the error lists follow in the same order, so
// each error list sits kScannedError places after its success list; scannedListOf relies on that
// layout.
enum ScannedList : int {
    kScanned,
    kScannedBackup,
    kScannedVerify,
    kScannedError,
    kScannedErrorBackup,
    kScannedErrorVerify,
    kScannedErrorInUse,
    kScannedListCount,
};

int onceListOf(Group group)
{
    return group == Group::Backup ? kOnceBackup : group == Group::Verify ? kOnceVerify : kOnceOutput;
}

// For example, a Backup failure takes base kScannedBackup (1), adds kScannedError (3) and gives 4,
// which is kScannedErrorBackup.
int scannedListOf(Group group, bool success)
{
    const int base = group == Group::Backup ? kScannedBackup : group == Group::Verify ? kScannedVerify : kScanned;
    return success ? base : base + kScannedError;
}

// Gives the index into the rule's events settings; the Output group uses the plain success and
// error outcomes.
EventOutcome outcomeOf(Group group, bool success)
{
    switch (group) {
    case Group::Backup:
        return success ? kOnBkpSuccess : kOnBkpError;
    case Group::Verify:
        return success ? kOnVFSuccess : kOnVFError;
    case Group::Output:
        break;
    }
    return success ? kOnSuccess : kOnError;
}

// The trace label of each outcome's mail, as the trace has always read.
QString mailLabel(EventOutcome outcome)
{
    // The no-file outcome and the count sentinel both fall through to the final return, which
    // carries the no-file label.
    switch (outcome) {
    case kOnSuccess:
        return QStringLiteral(" Execute Events, Mail on Succes: ");
    case kOnError:
        return QStringLiteral(" Execute Events, Mail on Error: ");
    case kOnBkpSuccess:
        return QStringLiteral(" Execute Events, Mail on Backup Success: ");
    case kOnBkpError:
        return QStringLiteral(" Execute Events, Mail on Backup Error: ");
    case kOnVFSuccess:
        return QStringLiteral(" Execute Events, Mail on Verify File Success: ");
    case kOnVFError:
        return QStringLiteral(" Execute Events, Mail on Verify File Error: ");
    case kOnFileInUseError:
        return QStringLiteral(" Execute Events, Mail on File in Use Error: ");
    case kOnNoFileError:
    case kEventOutcomeCount:
        break;
    }
    return QStringLiteral(" Execute Events, Mail on No File Available: ");
}

// The key used in the error-once and after-scan lists and as the attachment's source path: the
// sub-folder and file name joined directly, with no separator added here.
QString entryOf(const CycleEvent &event) { return event.readSubDir + event.fileName; }

// AddScannedEntry: true when the entry is there already, else appends it.
bool addEntry(QStringList &list, const QString &entry)
{
    // The comparison ignores case, so two names differing only in letter case count as the same
    // file.
    if (list.contains(entry, Qt::CaseInsensitive))
        return true;
    list.append(entry);
    return false;
}

// ClearErrorOnceEntry: removes the first matching entry.
bool clearEntry(QStringList &list, const QString &entry)
{
    // Lists filled only through addEntry hold no case-insensitive duplicates, so one removal
    // clears the file.
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).compare(entry, Qt::CaseInsensitive) == 0) {
            list.removeAt(i);
            return true;
        }
    return false;
}

// The file as the mail will attach it, taken now: a hard link in a private
// folder, else a copy; the original path when neither works (the mail then
// reports the attachment it could not read).
QString takeAttachment(const QString &path, qint64 limit, std::shared_ptr<QTemporaryDir> &holder)
{
    // A limit of zero or less means no limit. For example, a maxAttachment of 100 arrives as
    // 102400 bytes, and a 200000-byte file keeps its original path.
    const QFileInfo info(path);
    if (!info.isFile() || (limit > 0 && info.size() > limit))
        return path; // dropped by the sender with its own trace line
    // The folder is removed when its QTemporaryDir is destroyed, so the holder keeps it alive
    // exactly as long as the mail job does.
    auto dir = std::make_shared<QTemporaryDir>();
    if (!dir->isValid())
        return path;
    QString copy = dir->filePath(info.fileName());
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(copy);
    // A hard link copies no data but needs the same file system; when linking fails a full copy is
    // tried, and only when both fail does the original path come back.
    if (::link(from.constData(), to.constData()) != 0 && !QFile::copy(path, copy))
        return path;
    // holder is set only on success; on the earlier returns the unused folder goes away when dir
    // leaves scope.
    holder = std::move(dir);
    return copy;
}

bool soundDevicePresent()
{
    // The machine counts as having a sound device when /dev/snd lists at least one pcm* entry;
    // device nodes are listed only with QDir::System.
    return !QDir(QStringLiteral("/dev/snd")).entryList({ QStringLiteral("pcm*") }, QDir::System).isEmpty();
}

} // namespace

// The title puts the group's result on a second line under the display name. error is set exactly
// when success is false, and showPopup then holds that pop-up until it is clicked.
RulePopup makeRulePopup(
    const QString &displayName, bool success, EventKind kind, const QString &folder, const QString &fileName)
{
    QString what;
    switch (groupOf(kind)) {
    case Group::Backup:
        what = success ? QStringLiteral("Backup Success") : QStringLiteral("Backup Error");
        break;
    case Group::Verify:
        what = success ? QStringLiteral("Verify Success") : QStringLiteral("Verify Error");
        break;
    case Group::Output:
        what = success ? QStringLiteral("Success") : QStringLiteral("Error");
        break;
    }
    RulePopup popup;
    popup.title = displayName + u'\n' + what;
    popup.text = QStringLiteral("Directory: \n") + folder + QStringLiteral("\nFilename: \n") + fileName;
    popup.error = !success;
    return popup;
}

struct EventServices::PerRule {
    std::mutex lock; // everything below
    Rule *rule = nullptr; // null once the rule is released
    // One list per ErrorOnceList index holds the files already reported as failed, so a repeat
    // failure stays silent until a success removes the file.
    std::array<QStringList, kOnceListCount> errorOnce;
    // The no-file counterpart of those lists: the first reported no-file failure sets it and a
    // no-file success clears it.
    bool errorOnceNoFiles = false;
    // While EMEventAfterScan holds, files are collected here per ScannedList index;
    // fireAfterScanEvents swaps a list out and mails it as one message.
    std::array<QStringList, kScannedListCount> scanned;
    // True while one of this rule's pop-ups is shown; errorPopup stays true while an error pop-up
    // waits for its click.
    bool popupActive = false; // MSNPopupActive
    bool errorPopup = false; // MSNErrorPopup
    std::unique_ptr<os::EventLog> eventLog; // made on first use
};

// The job holds the rule's state only weakly, so it never keeps a released rule's record in the
// map. Its attachment folder and certificate store live exactly as long as the job does.
struct EventServices::MailJob {
    SmtpMessageArgs args;
    std::weak_ptr<PerRule> per;
    QString failedLine; // the rule log's line when it is not sent
    std::shared_ptr<QTemporaryDir> attachment; // the file taken for it
    // The settings folder's certificate store, the one the rule's FTP and
    // mail connections use: a relay pinned there is trusted here too.
    std::shared_ptr<net::KnownCertificates> known;
};

// The sender thread starts last, once the options that every mail job copies are filled in.
EventServices::EventServices(Options options)
    : m_options(std::move(options))
{
    fillEventParamOptions(m_eventOptions);
    m_sender = std::thread([this] { sendLoop(); });
}

// m_stopping is set under the queue lock so the sender cannot miss the wake-up. sendLoop returns
// only on an empty queue, so join waits until every queued mail has been tried.
EventServices::~EventServices()
{
    {
        const std::lock_guard lock(m_queueLock);
        m_stopping = true;
    }
    m_queueChanged.notify_all();
    m_sender.join();
}

// The record is created on the rule's first use and returned unchanged afterwards; a call after
// release starts a fresh, empty record.
std::shared_ptr<EventServices::PerRule> EventServices::of(Rule &rule)
{
    const std::lock_guard lock(m_rulesLock);
    std::shared_ptr<PerRule> &per = m_rules[&rule];
    if (!per) {
        per = std::make_shared<PerRule>();
        per->rule = &rule;
    }
    return per;
}

// The map entry goes under m_rulesLock. Outside that lock the rule's pop-up is closed and, under
// the record's own lock, the rule pointer is cleared; sendLoop checks that pointer before writing
// a failure line to the rule's log.
void EventServices::release(Rule &rule)
{
    std::shared_ptr<PerRule> gone;
    {
        const std::lock_guard lock(m_rulesLock);
        auto it = m_rules.find(&rule);
        if (it == m_rules.end())
            return;
        gone = std::move(it->second);
        m_rules.erase(it);
    }
    if (m_options.popups)
        m_options.popups->close(reinterpret_cast<quintptr>(&rule));
    // A mail still queued sends without its rule: its failure is traced only.
    const std::lock_guard lock(gone->lock);
    gone->rule = nullptr;
}

void EventServices::fireEvent(Rule &rule, const CycleEvent &event, const CycleLog &)
{
    // One settings snapshot serves the whole call, so every decision and the mail see the same
    // settings.
    const std::shared_ptr<const RuleSettings> settings = rule.settings().current();
    const RuleSettings &s = *settings;
    // Every scan of an empty folder ends with a "no file" event: without the
    // error-once list and the mail it does nothing, so it takes no lock.
    if (event.kind == EventKind::NoFile && !s.EMErrorOnce && !s.events.at(std::size_t(kOnNoFileError)).mail.enabled)
        return;
    // Nor does a delivered (backed-up, verified) file whose outcome has no
    // output, without the error-once and after-scan lists: the usual rule
    // then takes no lock shared with the other rules for each of its files.
    if (event.kind != EventKind::NoFile && event.kind != EventKind::InUse && !s.EMErrorOnce && !s.EMEventAfterScan) {
        // For example, a successful Backup looks up kOnBkpSuccess; with none of its four outputs
        // on there is nothing to do.
        const EventOutputs &outputs = s.events.at(std::size_t(outcomeOf(groupOf(event.kind), event.success)));
        if (!outputs.sound && !outputs.popup && !outputs.eventLog && !outputs.mail.enabled)
            return;
    }
    const std::shared_ptr<PerRule> per = of(rule);
    const QString entry = entryOf(event);
    const bool success = event.success;

    // mailOutcome stays empty when the event is collected or silenced; the mail itself is built
    // after the lock is released.
    std::optional<EventOutcome> mailOutcome;
    QString sound;
    {
        const std::unique_lock lock(per->lock);
        // An in-use success only clears its error-once entry. An in-use failure gives a mail or an
        // after-scan entry, but no sound, pop-up or event log.
        if (event.kind == EventKind::InUse) {
            if (success) {
                if (s.EMErrorOnce)
                    clearEntry(per->errorOnce[kOnceInUse], entry);
                return;
            }
            if (s.EMErrorOnce && addEntry(per->errorOnce[kOnceInUse], entry))
                return;
            if (s.EMEventAfterScan)
                addEntry(per->scanned[kScannedErrorInUse], entry);
            else
                mailOutcome = kOnFileInUseError;
        } else if (event.kind == EventKind::NoFile) {
            // No-file events are never collected. With error-once on, only the first failure in a
            // row mails, until a success clears the flag.
            if (success) {
                if (s.EMErrorOnce)
                    per->errorOnceNoFiles = false;
                return;
            }
            if (s.EMErrorOnce) {
                if (per->errorOnceNoFiles)
                    return;
                per->errorOnceNoFiles = true;
            }
            mailOutcome = kOnNoFileError; // never collected
        } else {
            const Group group = groupOf(event.kind);
            QStringList &once = per->errorOnce[onceListOf(group)];
            // With error-once on, a success clears the file so its next failure is reported again.
            // A failure already listed returns before any output.
            if (s.EMErrorOnce) {
                if (success)
                    clearEntry(once, entry);
                else if (addEntry(once, entry))
                    return; // notified once already
            }
            const EventOutcome outcome = outcomeOf(group, success);
            const EventOutputs &outputs = s.events.at(std::size_t(outcome));
            if (outputs.sound)
                sound = outputs.soundFile;
            if (outputs.popup)
                showPopup(
                    rule, per, makeRulePopup(s.DisplayName, success, event.kind, event.readSubDir, event.fileName));
            if (outputs.eventLog) {
                // The identity matters only the first time, when writeEventLog creates the rule's
                // log; the log keeps it afterwards.
                const auto globals = rule.liveGlobals();
                const QString ident
                    = globals && !globals->ExeFileName.isEmpty() ? globals->ExeFileName : QStringLiteral("Travesko");
                writeEventLog(*per, !success, outputs.eventLogInfo, event, ident);
            }
            // With after-scan on, sound, pop-up and event log still fire for each file; only the
            // mail waits for fireAfterScanEvents.
            if (s.EMEventAfterScan)
                addEntry(per->scanned[scannedListOf(group, success)], entry);
            else
                mailOutcome = outcome;
        }
    }

    if (mailOutcome && s.events.at(std::size_t(*mailOutcome)).mail.enabled) {
        MailJob job = mailJob(rule, s, *mailOutcome, per);
        SmtpMessageArgs &a = job.args;
        a.attach = event.attachment;
        a.maxAttachmentKb = event.maxAttachment;
        a.fileName = event.fileName;
        a.readDir = event.readDir;
        a.readSubDir = event.readSubDir;
        a.writeDir = event.writeDir;
        a.fileSize = event.size;
        a.fileDateTime = event.fileDateTime;
        // The file is taken now, before queuing, so the mail can still attach it after the cycle
        // moves or deletes the original; maxAttachment is in kilobytes.
        if (a.attach && !event.fileName.isEmpty())
            a.attachmentPath = takeAttachment(entry, qint64(event.maxAttachment) * 1024, job.attachment);
        queueMail(std::move(job));
    }
    // The sound plays after the lock is released, so starting the player never holds the rule's
    // lock.
    if (!sound.isEmpty())
        playSound(sound);
}

// Swapping under the lock empties the list and takes its entries in one step, so files arriving
// meanwhile go to the next scan. The list is emptied even when the mail is disabled. The files
// travel as one CRLF-joined fileName.
void EventServices::fireAfterScanEvents(Rule &rule, bool success, EventKind kind)
{
    const std::shared_ptr<const RuleSettings> settings = rule.settings().current();
    const RuleSettings &s = *settings;
    const std::shared_ptr<PerRule> per = of(rule);
    int list = 0;
    EventOutcome outcome = kOnSuccess;
    if (kind == EventKind::InUse) {
        // fireEvent never collects in-use successes, so there is no list to drain.
        if (success)
            return; // in-use successes collect nothing
        list = kScannedErrorInUse;
        outcome = kOnFileInUseError;
    } else {
        const Group group = groupOf(kind);
        list = scannedListOf(group, success);
        outcome = outcomeOf(group, success);
    }
    QStringList entries;
    {
        const std::lock_guard lock(per->lock);
        entries.swap(per->scanned[std::size_t(list)]);
    }
    if (entries.isEmpty() || !s.events.at(std::size_t(outcome)).mail.enabled)
        return;
    MailJob job = mailJob(rule, s, outcome, per);
    job.args.fileName = entries.join(QStringLiteral("\r\n"));
    queueMail(std::move(job));
}

// Both the rule's own SMTP server and, when live globals exist, the common server are filled in,
// with useCommon passed alongside.
EventServices::MailJob EventServices::mailJob(
    Rule &rule, const RuleSettings &s, int outcome, const std::shared_ptr<PerRule> &per) const
{
    const EventMail &mail = s.events.at(std::size_t(outcome)).mail;
    MailJob job;
    SmtpMessageArgs &a = job.args;
    a.tracePrefix = s.DisplayName + mailLabel(EventOutcome(outcome));
    a.debug = s.VidaDi2Debug;
    a.options = m_eventOptions;
    a.addressSetup = mail.addresses;
    a.subject = mail.subject;
    a.body = mail.body;
    a.useCommon = s.EMSmtpUseCommon;
    a.own = SmtpServerSettings { s.EMSmtpHost, s.EMSmtpPort, s.EMSmtpUserName, s.EMSmtpPassword,
        s.EMSmtpAllowPlainLogin };
    if (const auto globals = rule.liveGlobals())
        a.common = SmtpServerSettings { globals->Options.SmtpHost, globals->Options.SmtpPort,
            globals->Options.SmtpUsername, globals->Options.SmtpPassword, globals->Options.SmtpAllowPlainLogin };
    a.security = m_options.mailSecurity;
    // When the options give no certificate store, the rule's own store is loaded. job.known owns
    // it while the args hold only a raw pointer, so it lives as long as the job.
    if (!a.security.knownCertificates)
        if (const QString file = ruleKnownCertificatesFile(rule); !file.isEmpty()) {
            job.known = std::make_shared<net::KnownCertificates>(file);
            a.security.knownCertificates = job.known.get();
        }
    a.env = PlaceholderEnv { rule.environment().cycle.clock, rule.settings().formats() };
    job.per = per;
    // Unlike tracePrefix, this line has no display name, since it goes to the rule's own log.
    job.failedLine = mailLabel(EventOutcome(outcome)) + QStringLiteral("not sent");
    return job;
}

// Only the selected lists are cleared; errorOnceNoFiles keeps its value.
void EventServices::clearEventLists(Rule &rule, bool errorOnce, bool afterScan)
{
    const std::shared_ptr<PerRule> per = of(rule);
    const std::lock_guard lock(per->lock);
    if (errorOnce)
        for (QStringList &list : per->errorOnce)
            list.clear();
    if (afterScan)
        for (QStringList &list : per->scanned)
            list.clear();
}

// A shown non-error pop-up is closed and replaced by the next one. While an error pop-up waits,
// nothing new shows, so the first error stays up. The click callback holds only a weak pointer, so
// a click after release changes nothing.
void EventServices::showPopup(Rule &rule, const std::shared_ptr<PerRule> &self, const RulePopup &popup)
{
    PerRule &per = *self;
    // Under per.lock.
    if (!m_options.popups) {
        // No window in the service program.
        debugTrace(true,
            rule.settings().current()->DisplayName + QStringLiteral(" Popup: ") + popup.title + u' ' + popup.text);
        return;
    }
    const auto owner = reinterpret_cast<quintptr>(&rule);
    if (!per.errorPopup && per.popupActive) {
        m_options.popups->close(owner);
        per.popupActive = false;
    }
    // One error pop-up at a time, and nothing else until it was clicked.
    if (per.errorPopup)
        return;
    if (popup.error)
        per.errorPopup = true;
    const std::weak_ptr<PerRule> weak = self;
    per.popupActive = m_options.popups->show(owner, popup, [weak] {
        if (const std::shared_ptr<PerRule> clicked = weak.lock()) {
            const std::lock_guard lock(clicked->lock);
            clicked->popupActive = false;
            clicked->errorPopup = false;
        }
    });
}

// The log is created once per rule, using the identity from that first call. A factory that
// returns null writes nothing, and the next call tries it again.
void EventServices::writeEventLog(
    PerRule &per, bool error, const QString &text, const CycleEvent &event, const QString &ident)
{
    // Under per.lock.
    if (!per.eventLog)
        per.eventLog
            = m_options.makeEventLog ? m_options.makeEventLog(ident) : std::make_unique<os::SyslogEventLog>(ident);
    if (!per.eventLog)
        return;
    SmtpMessageArgs values;
    values.options = m_eventOptions;
    values.fileName = event.fileName;
    values.readDir = event.readDir;
    values.readSubDir = event.readSubDir;
    values.writeDir = event.writeDir;
    values.fileDateTime = event.fileDateTime;
    values.fileSize = event.size;
    // Placeholders expand from the event's file values, using the same options as the mails.
    QString entry = expandMailText(text, values);
    // One entry is one line: a file name cannot add lines of its own.
    for (QChar &c : entry)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    per.eventLog->write(error ? os::EventType::Error : os::EventType::Information, entry);
}

// An injected player, when set, replaces the default player.
void EventServices::playSound(const QString &file)
{
    if (m_options.playSound)
        m_options.playSound(file);
    else
        playEventSound(file);
}

// Returns silently without a player on the path, without a device, or when the file is not a
// regular file; the player runs detached, so nothing waits for it.
void playEventSound(const QString &file)
{
    // No player or no sound device (the service, a server): nothing to play.
    const QString player = QStandardPaths::findExecutable(QStringLiteral("aplay"));
    if (player.isEmpty() || !soundDevicePresent() || !QFileInfo(file).isFile())
        return;
    // An absolute path never reads as an option of the player.
    QProcess::startDetached(player, { QStringLiteral("-q"), QFileInfo(file).absoluteFilePath() });
}

// ---- The sender thread

void EventServices::queueMail(MailJob job)
{
    {
        const std::lock_guard lock(m_queueLock);
        m_queue.push_back(std::make_shared<MailJob>(std::move(job)));
    }
    // notify_all also wakes waitIdle, which re-checks its own condition.
    m_queueChanged.notify_all();
}

// Counts the queued jobs and the one being sent, so the result reads zero only when nothing is
// left to try.
int EventServices::pendingMails() const
{
    const std::lock_guard lock(m_queueLock);
    return int(m_queue.size()) + m_sending;
}

// sendLoop notifies after every finished send, so this wait wakes once the last job is done.
void EventServices::waitIdle()
{
    std::unique_lock lock(m_queueLock);
    m_queueChanged.wait(lock, [this] { return m_queue.empty() && m_sending == 0; });
}

// Sends run without the queue lock, so queueMail never waits on a send. m_sending keeps a job
// counted from its pop until it finishes, which pendingMails and waitIdle depend on.
void EventServices::sendLoop()
{
    std::unique_lock lock(m_queueLock);
    for (;;) {
        m_queueChanged.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        // An empty queue is seen here only when stopping, so every remaining job is sent before
        // the thread exits.
        if (m_queue.empty())
            return; // stopping, and everything went
        std::shared_ptr<MailJob> job = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_sending;
        lock.unlock();
        const SmtpSendOutcome outcome = m_options.sendMail ? m_options.sendMail(job->args) : sendSMTPMessage(job->args);
        // A failure goes to the rule's log only while the record exists and the rule has not been
        // released.
        if (!outcome.sent) {
            if (const std::shared_ptr<PerRule> per = job->per.lock()) {
                const std::lock_guard ruleLock(per->lock);
                if (per->rule)
                    per->rule->log().line(LineLevel::Result, job->failedLine);
            }
        }
        // Dropping the job before relocking removes its temporary folder and certificate store
        // outside the queue lock.
        job.reset(); // the attachment's folder goes
        lock.lock();
        --m_sending;
        m_queueChanged.notify_all();
    }
}

} // namespace travesko::engine
