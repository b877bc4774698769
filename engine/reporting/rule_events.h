#pragma once
// The rules' notifications (ExecuteEvents, ExecuteEventAfterScan): every
// outcome a rule reports (rule_services.h, EventKind) becomes the sound,
// pop-up, event-log entry and mail its event settings ask for, mails either
// at once or collected and sent once per input folder; the error-once lists
// make an error notify only the first time for a file.
//
// Guarantees:
// 1. A notification never fails or holds up the work that raised it: mails
//    go out on one sender thread of these services, in the order they were
//    raised; a sound is handed to the system's player and not waited for; a
//    pop-up is handed to the desktop's window thread and not waited for. A
//    failed mail is a level-1 line in the rule's log.
// 2. The event lists and the pop-up flags of a rule sit behind one lock: the
//    source job (fetched files) and the destination job raise events at the
//    same time.
// 3. A mail's attachment is taken when the event is raised (a hard link or a
//    copy in a private folder), so a move that deletes its input afterwards
//    still mails the file it delivered.
// 4. The event-log entry goes to syslog under the program's name, as one
//    line (control characters become blanks); its placeholders are expanded
//    in one pass, and locations lose their passwords.
// 5. The service program has no window: a pop-up is a debug line there.

#include "common/mail/send_smtp_msg.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_settings.h"
#include "platform/os/event_log.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace travesko::engine {

// One pop-up of a rule.
struct RulePopup {
    QString title;
    QString text;
    bool error = false;
};

// The desktop's pop-up windows. Every member may be called from any thread
// and returns at once; the windows live on the GUI thread.
class RulePopups {
public:
    virtual ~RulePopups() = default;
    // Shows `popup` for the rule `owner`, non-modal, until the operator clicks
    // it; `clicked` then runs (on the GUI thread). False when it cannot be shown.
    virtual bool show(quintptr owner, const RulePopup &popup, std::function<void()> clicked) = 0;
    // Closes the rule's pop-ups that are showing.
    virtual void close(quintptr owner) = 0;
};

// Starts the system's player (aplay) on the wave file `file` and returns at
// once; nothing without a player, a sound device or the file. What a rule's
// sound event does when no player is handed in, and what the desktop's sound
// tests play with.
void playEventSound(const QString &file);

class EventServices : public RuleServices {
public:
    struct Options {
        // The desktop's windows; null (the service): a debug line per pop-up.
        std::shared_ptr<RulePopups> popups;
        // Sends one mail; null: SendSMTPMessage.
        std::function<SmtpSendOutcome(const SmtpMessageArgs &)> sendMail;
        // Starts playing a sound file and returns; null: the system's player
        // (aplay), skipped without a sound device.
        std::function<void(const QString &file)> playSound;
        // The event-log writer under `ident`; null: syslog.
        std::function<std::unique_ptr<os::EventLog>(const QString &ident)> makeEventLog;
        // TLS and clear-text login of the event mails (not in the settings).
        mail::MailSecurity mailSecurity;
    };

    explicit EventServices(Options options = {});
    // Sends the mails still queued, then ends the sender thread.
    ~EventServices() override;
    EventServices(const EventServices &) = delete;
    EventServices &operator=(const EventServices &) = delete;

    void fireEvent(Rule &rule, const CycleEvent &event, const CycleLog &log) override;
    void fireAfterScanEvents(Rule &rule, bool success, EventKind kind) override;
    void clearEventLists(Rule &rule, bool errorOnce, bool afterScan) override;
    void release(Rule &rule) override;

    // Mails queued or being sent.
    int pendingMails() const;
    // Waits until every queued mail went (tests, shutdown).
    void waitIdle();

private:
    struct PerRule;
    struct MailJob;
    std::shared_ptr<PerRule> of(Rule &rule);
    // The mail of `outcome` (EventOutcome) with the rule's server and texts.
    MailJob mailJob(Rule &rule, const RuleSettings &s, int outcome, const std::shared_ptr<PerRule> &per) const;
    void queueMail(MailJob job);
    void sendLoop();
    void showPopup(Rule &rule, const std::shared_ptr<PerRule> &per, const RulePopup &popup);
    void writeEventLog(PerRule &per, bool error, const QString &text, const CycleEvent &event, const QString &ident);
    void playSound(const QString &file);

    Options m_options;
    QStringList m_eventOptions; // the placeholder codes of event texts

    mutable std::mutex m_rulesLock; // guards m_rules
    std::map<const Rule *, std::shared_ptr<PerRule>> m_rules;

    mutable std::mutex m_queueLock; // guards the queue, m_sending and m_stopping
    std::condition_variable m_queueChanged;
    std::deque<std::shared_ptr<MailJob>> m_queue;
    int m_sending = 0;
    bool m_stopping = false;
    std::thread m_sender;
};

// The pop-up texts of an event: the rule's name and a line break, then
// "Success", "Backup Success", "Verify Success" (or "... Error").
RulePopup makeRulePopup(
    const QString &displayName, bool success, EventKind kind, const QString &folder, const QString &fileName);

} // namespace travesko::engine
