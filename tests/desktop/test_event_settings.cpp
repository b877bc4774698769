// The widget-free side of the event manager: the table of events, the
// values round trip through the rule's settings and the stored keys, the
// mail setup's addresses, and the test mail's arguments.

#include "desktop/dialogs_scan/event_settings.h"
#include "engine/rule/rule_settings_io.h"
#include "platform/ini/ini_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace travesko::desktop {
namespace {

// The table has eight definitions. The loop collects the names whose allActions is false in table
// order, so the expected list checks which two events are mail-only and also their order.
TEST(EventDefs, EightEventsSixWithEveryAction)
{
    const auto defs = eventDefs();
    ASSERT_EQ(defs.size(), 8u);
    QStringList mailOnly;
    std::set<int> outcomes;
    for (const EventDef &def : defs) {
        outcomes.insert(def.outcome);
        if (!def.allActions)
            mailOnly.append(def.name);
    }
    // A set drops duplicates, so a size of eight means no two definitions share an outcome.
    EXPECT_EQ(outcomes.size(), 8u) << "each outcome once";
    EXPECT_EQ(mailOnly, QStringList({ QStringLiteral("FileInUseError"), QStringLiteral("NoFileError") }));
    // The log prefix and the mail trace are compared exactly, with inner and trailing blanks
    // included.
    EXPECT_EQ(findEventDef(QStringLiteral("VFSuccess"))->eventLogPrefix,
        QStringLiteral("Event Log Entry  on Verify Success: "));
    EXPECT_EQ(findEventDef(QStringLiteral("BkpError"))->mailTrace, QStringLiteral("Send Mail on Backup Error "));
    // An unknown name yields nullptr rather than a default definition, so a caller must check the
    // result before dereferencing it.
    EXPECT_EQ(findEventDef(QStringLiteral("Nothing")), nullptr);
}

TEST(EventDefs, PopupColoursAndEntryKinds)
{
    // Each success-type event shares one popup colour and maps to an Information entry. Each
    // error-type event shares another colour and maps to an Error entry.
    const struct {
        const char *event;
        QColor colour;
        os::EventType type;
        const char *entry;
    } cases[] = {
        { "Success", QColor(0x99, 0xCC, 0xFF), os::EventType::Information, "Event Log Entry on Success: done %FN" },
        { "Error", QColor(0xF1, 0x0C, 0x1D), os::EventType::Error, "Event Log Entry on Error: done %FN" },
        { "BkpSuccess", QColor(0x99, 0xCC, 0xFF), os::EventType::Information,
            "Event Log Entry on Backup Success: done %FN" },
        { "VFError", QColor(0xF1, 0x0C, 0x1D), os::EventType::Error, "Event Log Entry on Verify Error: done %FN" },
    };
    for (const auto &c : cases) {
        // This is dereferenced without a check because every name in the cases is one of the
        // table's definitions.
        const EventDef &def = *findEventDef(QString::fromUtf8(c.event));
        EXPECT_EQ(popupColour(def), c.colour) << c.event;
        // testEventLogEntry puts the event's log prefix before the given text and leaves %FN
        // unexpanded, as the expected strings show.
        const os::EventEntry entry = testEventLogEntry(def, QStringLiteral("done %FN"));
        EXPECT_EQ(entry.type, c.type) << c.event;
        EXPECT_EQ(entry.message, QString::fromUtf8(c.entry));
    }
}

// Reading values from settings, changing a few fields, applying them and reading again must give
// equal values, which covers both directions of the mapping.
TEST(EventSettings, ValuesReachTheStoredKeys)
{
    engine::RuleSettings s;
    EventManagerValues v = eventManagerFromSettings(s);
    // A CRLF body checks that line breaks survive both the settings and the stored form.
    v.events[engine::kOnError].mail.body = QStringLiteral("line1\r\nline2");
    v.events[engine::kOnError].mail.enabled = true;
    v.events[engine::kOnVFSuccess].eventLogInfo = QStringLiteral("verified %FN");
    v.errorOnce = true;
    // The last field ends up as EMSmtpAllowPlainLogin, which is checked after the apply.
    v.server = MailServerValues { QStringLiteral("mail.example.org"), 587, QStringLiteral("anna"),
        QStringLiteral("p|w"), false, true };
    applyEventManager(v, s);
    // Equality here means eventManagerFromSettings reads back exactly what applyEventManager wrote
    // for these fields.
    EXPECT_EQ(eventManagerFromSettings(s), v);
    EXPECT_TRUE(s.EMSmtpAllowPlainLogin);

    // Written as the event-manager group: the body with "#00#10" between its lines.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ini::IniFile ini(dir.filePath(QStringLiteral("Travesko.ini")));
    ini::ScriptStore psc(dir.filePath(QStringLiteral("Travesko.psc")));
    // Only the EventManager copy group is written, under the rule prefix MR1, so its keys land in
    // the MR1Common section. ok() must hold before the file is read.
    ASSERT_TRUE(engine::writeRuleGroups(
        ini, psc, QStringLiteral("MR1"), engine::CopyGroups::only(engine::CopyGroup::EventManager), s)
                    .ok());
    // A second IniFile opened on the same path reads what reached the file.
    const ini::IniFile reread(dir.filePath(QStringLiteral("Travesko.ini")));
    EXPECT_EQ(reread.readString(QStringLiteral("MR1Common"), QStringLiteral("EMBodyMailOnError"), {}),
        QStringLiteral("line1#00#10line2"));
    EXPECT_EQ(reread.readString(QStringLiteral("MR1Common"), QStringLiteral("EMInfoEvtLogOnVFSuccess"), {}),
        QStringLiteral("verified %FN"));
    EXPECT_EQ(reread.readString(QStringLiteral("MR1Common"), QStringLiteral("EMSmtpHost"), {}),
        QStringLiteral("mail.example.org"));
    EXPECT_TRUE(reread.readBool(QStringLiteral("MR1Common"), QStringLiteral("EMSmtpAllowPlainLogin"), false));
}

// The address setup is one ';'-separated string holding from, to, cc and bcc. Inside the to field,
// commas separate recipients, and reading shows them with ';'.
TEST(EventSettings, MailSetupAddressesRoundTrip)
{
    engine::EventMail mail;
    mail.addresses = QStringLiteral("from@x.org;a@x.org,b@x.org;c@x.org;d@x.org");
    mail.subject = QStringLiteral("Done %FN");
    MailSetupValues v = mailSetupFromEvent(mail);
    EXPECT_EQ(v.from, QStringLiteral("from@x.org"));
    EXPECT_EQ(v.to, QStringLiteral("a@x.org;b@x.org"));
    EXPECT_EQ(v.cc, QStringLiteral("c@x.org"));
    EXPECT_EQ(v.bcc, QStringLiteral("d@x.org"));

    v.to = QStringLiteral("a@x.org; b@x.org");
    v.bcc.clear();
    applyMailSetup(v, mail);
    EXPECT_EQ(mail.addresses, QStringLiteral("from@x.org;a@x.org, b@x.org;c@x.org;"));
    // Reading back turns the ',' into ';' again, so the text as typed comes back unchanged, blank
    // included.
    EXPECT_EQ(mailSetupFromEvent(mail).to, QStringLiteral("a@x.org; b@x.org"));
}

// testMailArgs builds the arguments of a test send for one event from the manager's values and the
// common server.
TEST(EventSettings, TestMailArgumentsChooseTheServer)
{
    EventManagerValues v;
    engine::EventMail &mail = v.events[engine::kOnBkpSuccess].mail;
    // These are four ';'-separated fields, with cc and bcc empty.
    mail.addresses = QStringLiteral("f@x.org;t@x.org;;");
    mail.subject = QStringLiteral("Backup of %FN");
    mail.body = QStringLiteral("in %ID");
    // The attachment is set on the event so that the check below can show the test mail drops it.
    mail.attachment = true;
    v.server
        = MailServerValues { QStringLiteral("own.example.org"), 2525, QStringLiteral("u"), QStringLiteral("p"), false };
    const SmtpServerSettings common { QStringLiteral("common.example.org"), 25, {}, {} };

    const EventDef &def = *findEventDef(QStringLiteral("BkpSuccess"));
    // The fourth argument turns up as args.debug.
    SmtpMessageArgs args = testMailArgs(def, v, common, true);
    EXPECT_EQ(args.tracePrefix, QStringLiteral("Send Mail on Backup Success "));
    EXPECT_FALSE(args.attach) << "a test mail carries no attachment";
    // useCommon follows v.server.useCommon, and both server blocks are passed along whatever the
    // choice.
    EXPECT_FALSE(args.useCommon);
    EXPECT_EQ(args.own.host, QStringLiteral("own.example.org"));
    EXPECT_EQ(args.own.port, 2525);
    EXPECT_EQ(args.common.host, QStringLiteral("common.example.org"));
    EXPECT_EQ(args.addressSetup, mail.addresses);
    EXPECT_TRUE(args.debug);
    // In a test mail, the subject's %FN expands to a fixed test file name.
    EXPECT_EQ(expandMailText(args.subject, args), QStringLiteral("Backup of TestFile.pdf"));

    v.server.useCommon = true;
    EXPECT_TRUE(testMailArgs(def, v, common, false).useCommon);
}

} // namespace
} // namespace travesko::desktop
