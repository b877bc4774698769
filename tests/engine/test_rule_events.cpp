// The rules' notifications: the error-once lists, the mails collected per
// scan, the event-log entry and its placeholders, the pop-up's gating, the
// service's debug line, and a mail server that hangs not holding up the rule;
// then a rule's after-scan mail end to end to aiosmtpd.

#include "tests/engine/scan_cycle_fixture.h"

#include "common/logs/debug_trace.h"
#include "engine/delivery/delivery.h"
#include "engine/reporting/rule_events.h"
#include "platform/mail/mail_message.h"
#include "tests/support/mail_peers.h"
#include "tests/support/trace_capture.h"

#include <condition_variable>
#include <mutex>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

// Turns a UTF-8 literal into a QString, keeping expectations short.
QString s(const char *text) { return QString::fromUtf8(text); }

// What the services hand out, recorded.
struct Sinks {
    // Guards mails and sounds: mails are sent while events return, as the hanging-server test
    // shows, so every read takes the same lock.
    std::mutex lock;
    std::vector<SmtpMessageArgs> mails;
    QStringList sounds;
    // One capture shared by every event-log writer, so entries from all writers land in a single
    // list in write order.
    std::shared_ptr<os::CaptureEventLog> eventLog = std::make_shared<os::CaptureEventLog>();

    EventServices::Options options()
    {
        EventServices::Options o;
        // Records each mail and reports it back as an outcome built from true and false; no server
        // is contacted.
        o.sendMail = [this](const SmtpMessageArgs &args) {
            const std::lock_guard guard(lock);
            mails.push_back(args);
            return SmtpSendOutcome { true, false };
        };
        o.playSound = [this](const QString &file) {
            const std::lock_guard guard(lock);
            sounds << file;
        };
        // The argument is ignored; each call makes a new writer that forwards to the shared
        // capture.
        o.makeEventLog = [this](const QString &) {
            // Each rule's writer writes into the shared capture.
            struct Forward : os::EventLog {
                std::shared_ptr<os::CaptureEventLog> to;
                void write(os::EventType type, const QString &message) override { to->write(type, message); }
            };
            auto forward = std::make_unique<Forward>();
            forward->to = eventLog;
            return forward;
        };
        return o;
    }
    // Read under the lock, because mails may still be arriving from a sending thread.
    std::size_t mailCount()
    {
        const std::lock_guard guard(lock);
        return mails.size();
    }
};

// Keeps each shown pop-up together with its click callback, so a test can click it later; show
// always succeeds and close only counts calls.
struct Popups : RulePopups {
    struct Shown {
        RulePopup popup;
        std::function<void()> clicked;
    };
    std::vector<Shown> shown;
    int closed = 0;
    bool show(quintptr, const RulePopup &popup, std::function<void()> clicked) override
    {
        shown.push_back({ popup, std::move(clicked) });
        return true;
    }
    void close(quintptr) override { ++closed; }
};

// Every event has the same folders; readSubDir "/in/sub/" feeds the file paths in mails and
// pop-ups, and writeDir "/out" has no trailing slash on purpose, so the placeholder test can see
// %OD add one.
CycleEvent Event(bool success, EventKind kind, const char *name = "a.txt")
{
    CycleEvent e;
    e.success = success;
    e.kind = kind;
    e.fileName = s(name);
    e.readDir = s("/in/");
    e.readSubDir = s("/in/sub/");
    e.writeDir = s("/out");
    return e;
}

struct EventsTest : ::testing::Test {
    CycleHost host;
    std::unique_ptr<Rule> rule;
    Recorder recorder;

    // Loads rule 3, which copies from the host's input folder to output 1, then turns on mail to
    // two addresses for every event group, so each notification becomes a mail unless a test
    // switches it off.
    void SetUp() override
    {
        rule = host.load(CycleHost::baseIni(3, host.in(), { host.out(1) }, RuleFunction::Copy));
        rule->settings().update([](RuleSettings &s) {
            for (EventOutputs &outputs : s.events) {
                outputs.mail.enabled = true;
                outputs.mail.addresses = QStringLiteral("f@x.org;a@x.org");
            }
        });
    }
    // Edits the rule's settings in place between steps.
    void change(const std::function<void(RuleSettings &)> &edit) { rule->settings().update(edit); }
};

} // namespace

// An error notifies once per file until the file succeeds, or the input runs
// empty; the no-file error once until a scan finds files again.
TEST_F(EventsTest, ErrorOnceNotifiesTheFirstErrorOnly)
{
    Sinks sinks;
    EventServices events(sinks.options());
    // EMErrorOnce turns on the once-per-file error lists.
    change([](RuleSettings &s) { s.EMErrorOnce = true; });
    const auto fire = [&](const CycleEvent &e) { events.fireEvent(*rule, e, recorder.log()); };

    // Each step's count is the total number of mails after it. "A.TXT" from a remote delivery adds
    // none, so names are compared without case and delivery kinds share one list. Backups, in-use
    // and no-file errors keep lists of their own. An in-use success clears its list but sends
    // nothing, and clearing the lists when the input runs empty lets b.txt mail again.
    const struct {
        const char *what;
        std::function<void()> step;
        std::size_t mailsAfter;
    } steps[] = {
        { "first error", [&] { fire(Event(false, EventKind::FolderDelivery)); }, 1 },
        { "same file again", [&] { fire(Event(false, EventKind::FolderDelivery)); }, 1 },
        { "same file, other case", [&] { fire(Event(false, EventKind::RemoteDelivery, "A.TXT")); }, 1 },
        { "another file", [&] { fire(Event(false, EventKind::FolderDelivery, "b.txt")); }, 2 },
        { "backups keep their own list", [&] { fire(Event(false, EventKind::Backup)); }, 3 },
        { "success mails and clears", [&] { fire(Event(true, EventKind::FolderDelivery)); }, 4 },
        { "error again", [&] { fire(Event(false, EventKind::FolderDelivery)); }, 5 },
        { "in use once", [&] { fire(Event(false, EventKind::InUse)); }, 6 },
        { "in use again", [&] { fire(Event(false, EventKind::InUse)); }, 6 },
        { "in-use success clears, mails nothing", [&] { fire(Event(true, EventKind::InUse)); }, 6 },
        { "in use after clearing", [&] { fire(Event(false, EventKind::InUse)); }, 7 },
        { "no file once", [&] { fire(Event(false, EventKind::NoFile, "")); }, 8 },
        { "no file again", [&] { fire(Event(false, EventKind::NoFile, "")); }, 8 },
        { "files found", [&] { fire(Event(true, EventKind::NoFile, "")); }, 8 },
        { "no file after files", [&] { fire(Event(false, EventKind::NoFile, "")); }, 9 },
        { "input ran empty", [&] { events.clearEventLists(*rule, true, false); }, 9 },
        { "b.txt notifies again", [&] { fire(Event(false, EventKind::FolderDelivery, "b.txt")); }, 10 },
    };
    for (const auto &step : steps) {
        step.step();
        // Mails go out asynchronously, so each count is read only after the queue drains.
        events.waitIdle();
        EXPECT_EQ(sinks.mailCount(), step.mailsAfter) << step.what;
    }
    const std::lock_guard guard(sinks.lock);
    // Indices follow the steps that mailed: 0 is the first error, 2 the backup, 3 the success, 5
    // the first in-use and 7 the first no-file error.
    EXPECT_EQ(sinks.mails.at(0).tracePrefix, s("Rule 3 Execute Events, Mail on Error: "));
    EXPECT_EQ(sinks.mails.at(2).tracePrefix, s("Rule 3 Execute Events, Mail on Backup Error: "));
    EXPECT_EQ(sinks.mails.at(3).tracePrefix, s("Rule 3 Execute Events, Mail on Succes: "));
    EXPECT_EQ(sinks.mails.at(5).tracePrefix, s("Rule 3 Execute Events, Mail on File in Use Error: "));
    EXPECT_EQ(sinks.mails.at(7).tracePrefix, s("Rule 3 Execute Events, Mail on No File Available: "));
}

// Collected per scan: one mail per list with every entry as a line, the list
// emptied; no-file errors are never collected.
TEST_F(EventsTest, AfterScanMailsCarryTheCollectedFiles)
{
    Sinks sinks;
    EventServices events(sinks.options());
    // EMEventAfterScan holds mails back and collects the files until the scan's end.
    change([](RuleSettings &s) { s.EMEventAfterScan = true; });
    for (const char *name : { "1.txt", "2.txt", "3.txt", "4.txt", "5.txt" })
        events.fireEvent(*rule, Event(true, EventKind::FolderDelivery, name), recorder.log());
    // A second success for 5.txt is not collected again.
    events.fireEvent(*rule, Event(true, EventKind::FolderDelivery, "5.txt"), recorder.log()); // once per file
    events.fireEvent(*rule, Event(false, EventKind::Verify, "v.txt"), recorder.log());
    events.fireEvent(*rule, Event(false, EventKind::NoFile, ""), recorder.log());
    events.waitIdle();
    // The one mail so far is the no-file error; the successes and the verify error wait in their
    // lists.
    ASSERT_EQ(sinks.mailCount(), 1u) << "only the no-file error goes at once";

    // Four kinds are fired for success and for failure, but only lists with entries send mail: the
    // five successes and the one verify error, so two mails are added.
    for (const bool success : { true, false })
        for (const EventKind kind :
            { EventKind::OutputAfterScan, EventKind::Backup, EventKind::Verify, EventKind::InUse })
            events.fireAfterScanEvents(*rule, success, kind);
    events.waitIdle();
    {
        const std::lock_guard guard(sinks.lock);
        ASSERT_EQ(sinks.mails.size(), 3u);
        // Collected entries are the full input paths, subfolder included, joined by CRLF in the
        // order they fired; a collected mail attaches no file.
        EXPECT_EQ(sinks.mails[1].fileName,
            s("/in/sub/1.txt\r\n/in/sub/2.txt\r\n/in/sub/3.txt\r\n/in/sub/4.txt\r\n/in/sub/5.txt"));
        EXPECT_FALSE(sinks.mails[1].attach);
        EXPECT_EQ(sinks.mails[2].fileName, s("/in/sub/v.txt"));
        EXPECT_EQ(sinks.mails[2].tracePrefix, s("Rule 3 Execute Events, Mail on Verify File Error: "));
    }
    events.fireAfterScanEvents(*rule, true, EventKind::OutputAfterScan);
    events.waitIdle();
    // Firing again after the list was emptied sends nothing.
    EXPECT_EQ(sinks.mailCount(), 3u) << "the list was emptied by its mail";
}

// The entry's placeholders (one pass, folders with "/"), the error type, and
// one line per entry whatever the file name holds.
TEST_F(EventsTest, EventLogEntriesExpandTheirPlaceholders)
{
    Sinks sinks;
    EventServices events(sinks.options());
    // Mail is switched off for both groups so only event-log entries come out.
    change([](RuleSettings &s) {
        s.events[kOnSuccess].eventLog = true;
        s.events[kOnSuccess].eventLogInfo = QStringLiteral("Copied %FN to %OD from %IS");
        s.events[kOnError].eventLog = true;
        s.events[kOnError].eventLogInfo = QStringLiteral("Failed %FN:1-3: %XY");
        s.events[kOnSuccess].mail.enabled = false;
        s.events[kOnError].mail.enabled = false;
    });
    // The entries are read without waitIdle, so they must be written before fireEvent returns.
    events.fireEvent(*rule, Event(true, EventKind::FolderDelivery), recorder.log());
    events.fireEvent(*rule, Event(false, EventKind::RemoteDelivery, "abcdef"), recorder.log());
    events.fireEvent(*rule, Event(true, EventKind::FolderDelivery, "two\nlines.txt"), recorder.log());
    const std::vector<os::EventEntry> entries = sinks.eventLog->entries();
    ASSERT_EQ(entries.size(), 3u);
    // %FN gives the file name, %OD gives the output folder with "/" added, and %IS gives the
    // subfolder below the input folder, here "sub".
    EXPECT_EQ(entries[0].message, s("Copied a.txt to /out/ from sub"));
    EXPECT_EQ(entries[0].type, os::EventType::Information);
    // %FN:1-3 takes characters 1 to 3 of "abcdef", giving "abc"; the unknown %XY is left as
    // written.
    EXPECT_EQ(entries[1].message, s("Failed abc %XY"));
    EXPECT_EQ(entries[1].type, os::EventType::Error);
    // The newline in the file name becomes a blank, keeping the entry on one line.
    EXPECT_EQ(entries[2].message, s("Copied two lines.txt to /out/ from sub"));
    EXPECT_EQ(sinks.mailCount(), 0u);
}

// One error pop-up at a time, and nothing else until it is clicked; a new
// success replaces a showing success; the sound of the group is played.
TEST_F(EventsTest, PopupsWaitForTheErrorPopupsClick)
{
    Sinks sinks;
    auto popups = std::make_shared<Popups>();
    EventServices::Options options = sinks.options();
    options.popups = popups;
    EventServices events(options);
    change([](RuleSettings &s) {
        for (EventOutputs &outputs : s.events) {
            outputs.popup = true;
            outputs.mail.enabled = false;
        }
        s.events[kOnError].sound = true;
        s.events[kOnError].soundFile = QStringLiteral("/sounds/error.wav");
    });
    const auto fire
        = [&](bool success, EventKind kind) { events.fireEvent(*rule, Event(success, kind), recorder.log()); };
    // The second success pop-up closes the first one before showing, which is the one close
    // counted below.
    fire(true, EventKind::FolderDelivery);
    fire(true, EventKind::FolderDelivery);
    EXPECT_EQ(popups->shown.size(), 2u);
    EXPECT_EQ(popups->closed, 1) << "the showing success pop-up made room";
    fire(false, EventKind::FolderDelivery);
    ASSERT_EQ(popups->shown.size(), 3u);
    EXPECT_TRUE(popups->shown.back().popup.error);
    // The title is the rule name and the group on two lines; the text gives the subfolder and the
    // file name.
    EXPECT_EQ(popups->shown.back().popup.title, s("Rule 3\nError"));
    EXPECT_EQ(popups->shown.back().popup.text, s("Directory: \n/in/sub/\nFilename: \na.txt"));
    fire(false, EventKind::FolderDelivery);
    fire(true, EventKind::Backup);
    // While the error pop-up shows, neither the second error nor a backup success shows a pop-up.
    EXPECT_EQ(popups->shown.size(), 3u) << "nothing while the error pop-up shows";
    // Running the stored callback stands in for the user's click and frees the way for the next
    // pop-up.
    popups->shown.back().clicked();
    fire(true, EventKind::Verify);
    ASSERT_EQ(popups->shown.size(), 4u);
    EXPECT_EQ(popups->shown.back().popup.title, s("Rule 3\nVerify Success"));
    const std::lock_guard guard(sinks.lock);
    // Both errors play the sound, including the one whose pop-up was held back, so the sound is
    // not tied to the pop-up.
    EXPECT_EQ(sinks.sounds, QStringList({ s("/sounds/error.wav"), s("/sounds/error.wav") }));
}

// The service has no window: the pop-up becomes a debug line.
TEST_F(EventsTest, TheServiceWritesADebugLineForAPopup)
{
    Sinks sinks;
    // These options have no popups object, which is the case that turns a pop-up into a trace
    // line.
    EventServices events(sinks.options());
    change([](RuleSettings &s) { s.events[kOnError].popup = true; });
    TraceCapture trace;
    events.fireEvent(*rule, Event(false, EventKind::FolderDelivery), recorder.log());
    // The trace line holds the rule prefix followed by the pop-up title.
    EXPECT_TRUE(trace.lines().join(u'\n').contains(s("Rule 3 Popup: Rule 3\nError")))
        << trace.lines().join(u'\n').toStdString();
}

// A mail server that takes the connection and never answers: the event
// returns while its mail still waits, so the delivery goes on; the failed
// mail is a line in the rule log once it gives up.
TEST_F(EventsTest, AHangingMailServerDoesNotHoldUpTheRule)
{
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    EventServices::Options options;
    // The sender blocks until release is set; the predicate is checked under the lock, so the
    // wake-up cannot be missed.
    options.sendMail = [&](const SmtpMessageArgs &) {
        std::unique_lock guard(lock);
        released.wait(guard, [&] { return release; });
        return SmtpSendOutcome {};
    };
    EventServices events(options);
    events.fireEvent(*rule, Event(false, EventKind::FolderDelivery), recorder.log());
    events.fireEvent(*rule, Event(false, EventKind::FolderDelivery, "b.txt"), recorder.log());
    // Both events returned while their mails were still blocked in the sender, so fireEvent does
    // not wait for sending.
    EXPECT_EQ(events.pendingMails(), 2) << "both events returned with their mails unsent";
    {
        // release is set under the lock before notify_all, so a waiting sender sees it when it
        // wakes.
        const std::lock_guard guard(lock);
        release = true;
    }
    released.notify_all();
    events.waitIdle();
    // After release and waitIdle no mail is left waiting.
    EXPECT_EQ(events.pendingMails(), 0);
}

// A real rule copying three files with the mails collected per scan: one
// success mail reaches aiosmtpd with the three names in its body, and a
// closed mail port on another rule costs its delivery nothing.
TEST(EventsEndToEnd, AfterScanMailArrivesAtTheServer)
{
    SmtpPeer peer;
    // The test is skipped, not failed, when the local SMTP server cannot be started.
    if (!peer.start())
        GTEST_SKIP() << "aiosmtpd did not start";
    // The same services object goes to the rule's load and to the scan's environment, so the
    // scan's events and the collected lists share one state.
    auto events = std::make_shared<EventServices>();
    CycleHost host;
    std::unique_ptr<Rule> rule = std::move(
        host.load(
                std::vector<RuleIni> { CycleHost::baseIni(4, host.in(), { host.out(1) }, RuleFunction::Move) }, events)
            .front());
    rule->settings().update([&](RuleSettings &s) {
        s.EMEventAfterScan = true;
        s.EMSmtpHost = QStringLiteral("127.0.0.1");
        s.EMSmtpPort = peer.port();
        EventMail &mail = s.events[kOnSuccess].mail;
        mail.enabled = true;
        // The trailing semicolon yields no empty recipient: the envelope has just the two
        // addresses.
        mail.addresses = QStringLiteral("rule@x.org;ops@x.org;");
        // %SD:yyyy: expands to the year, so the subject starts with "Moved by 20".
        mail.subject = QStringLiteral("Moved by %SD:yyyy:");
        mail.body = QStringLiteral("Files:\r\n%FN\r\n.\r\nend");
    });
    for (const char *name : { "a.txt", "b.txt", "c.txt" })
        writeFile(host.in() + QLatin1String(name), name);
    Recorder recorder;
    TraceCapture trace;
    // The rule's debug switch fills the trace, which is printed if no mail arrives.
    rule->settings().update([](RuleSettings &s) { s.VidaDi2Debug = true; });
    CycleEnvironment env;
    env.services = events;
    env.log = recorder.log();
    ScanCycle cycle(rule->runtime().scanParts(), host.lockedFiles, env);
    // One scan moves the three files and fires the after-scan events at its end.
    cycle.scan({});
    EXPECT_EQ(filesIn(host.out(1)), QStringList({ s("a.txt"), s("b.txt"), s("c.txt") }))
        << recorder.dump().toStdString();
    // The collected mail is sent asynchronously, so the server is checked only after the queue
    // drains.
    events->waitIdle();
    ASSERT_EQ(peer.savedCount(), 1) << peer.log().toStdString() << recorder.dump().toStdString()
                                    << trace.lines().join(u'\n').toStdString();
    const QByteArray message = peer.message(1);
    const Result<mail::ParsedMail> parsed = mail::parseMailMessage(message);
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE(parsed.value().subject.startsWith(s("Moved by 20"))) << parsed.value().subject.toStdString();
    ASSERT_FALSE(parsed.value().parts.isEmpty());
    const QByteArray body = parsed.value().parts.first().data;
    const QByteArray in = host.in().toUtf8();
    // %FN became the three input paths joined by CRLF; the lone "." line would end the SMTP data
    // if it were not escaped on the wire, so its arrival shows the escape is undone on receipt.
    EXPECT_TRUE(body.contains(QByteArray(in + "a.txt\r\n" + in + "b.txt\r\n" + in + "c.txt\r\n.\r\nend")))
        << body.toStdString();
    EXPECT_EQ(peer.envelope(1), QStringList({ s("rule@x.org"), s("ops@x.org") }));
}
