// The openers of the scan setup, the rule's time windows and the event
// manager on a rule loaded from a settings file: the saved values reach the
// rule, its timer and priority, its events file and the written keys; a
// closed dialog changes nothing.

#include "desktop/dialogs/prompts.h"
#include "desktop/dialogs_scan/scan_dialog_hooks.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "platform/schedule/scheduled_events.h"
#include "tests/desktop/setup_page_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace travesko::desktop {
namespace {

using setup::RecordingSettingsWriter;

// Each test drives dialogs through context.run: every dialog an opener raises is handed to the
// lambda, which sets its controls and clicks a button in place of the operator. The writer records
// every key and value written, so the tests can check what reached the settings.
class ScanDialogOpeners : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings text holds only an [Options] section. The assertion below makes sure that
        // loading it gives exactly one rule for rule() to return.
        m_host.load("[Options]\r\n", 1);
        ASSERT_EQ(m_host.rules.size(), 1u);
        // makeScanDialogHost returns a fresh host, so the prompts pointer has to be set on it
        // afterwards. Any test that rebuilds the host must set the pointer again.
        m_dialogs = makeScanDialogHost(m_writer, m_ui, *m_host.ini);
        m_dialogs.context.prompts = &m_prompts;
    }
    engine::Rule &rule() { return *m_host.rules.front(); }
    // Scans every recorded write and keeps the last value for the key, so a key written twice
    // reports its final value. A key never written gives an empty QString.
    QString written(const QString &key) const
    {
        QString value;
        for (const auto &w : m_writer.writes()) {
            if (w.key == key)
                value = w.value;
        }
        return value;
    }

    setup::test::RuleHost m_host;
    RecordingSettingsWriter m_writer;
    setup::test::ScriptedUi m_ui;
    RecordingPrompts m_prompts;
    ScanDialogHost m_dialogs;
};

TEST_F(ScanDialogOpeners, ScanSetupReachesTheRuleAndItsKeys)
{
    // Clicking toggles the scan-time switch, and the expectation below shows it ends up on. Index
    // 5 of the priority combo is the one stored as 5.
    m_dialogs.context.run = [](QDialog &d) {
        d.findChild<QCheckBox *>(QStringLiteral("cbxUseMRScanTime"))->click();
        d.findChild<QSpinBox *>(QStringLiteral("edtMRScanTime"))->setValue(45);
        d.findChild<QComboBox *>(QStringLiteral("cmbxThreadPriority"))->setCurrentIndex(5);
        d.findChild<QCheckBox *>(QStringLiteral("cbxChangeSize"))->setChecked(true);
        d.findChild<QAbstractButton *>(QStringLiteral("btnSave"))->click();
    };
    // The collection has no scheduler. eventsOf returns it for any rule, so the setup works on
    // this one "Nightly" event.
    schedule::ScheduledEvents events(nullptr);
    events.add(QStringLiteral("Nightly"));
    m_dialogs.eventsOf = [&events](engine::Rule &) { return &events; };

    // openScanSetup returns true when the dialog was closed with Save, and the rule's settings and
    // runtime are updated from it.
    ASSERT_TRUE(openScanSetup(m_dialogs, nullptr, rule()));
    const auto s = rule().settings().current();
    EXPECT_TRUE(s->UseMRScanTime);
    // The spin box counts seconds; the settings and the scan interval hold milliseconds, so 45
    // becomes 45000.
    EXPECT_EQ(s->MRScanTime, 45000);
    EXPECT_EQ(s->VidaDi2TP, 5);
    EXPECT_TRUE(s->ChangeNotifySize);
    EXPECT_EQ(rule().runtime().scanInterval(), 45000);
    EXPECT_EQ(written(QStringLiteral("MRScanTime")), QStringLiteral("45000"));
    EXPECT_EQ(written(QStringLiteral("UseMRScanTime")), QStringLiteral("1"));
    // The key is matched with exactly this spelling, since written() compares keys as stored.
    EXPECT_EQ(written(QStringLiteral("ThreadPriorty")), QStringLiteral("5"));
    EXPECT_EQ(written(QStringLiteral("ChangeNotifySize")), QStringLiteral("1"));

    // The events file holds the live collection.
    const ini::IniFile se(rule().settings().names().Files.ScheduledEventsFilename);
    EXPECT_EQ(se.readInteger(QStringLiteral("ScheduledEvents"), QStringLiteral("Count"), 0), 1);

    // Closed: nothing changes, nothing is written.
    m_writer.clear();
    m_dialogs.context.run = [](QDialog &d) {
        d.findChild<QSpinBox *>(QStringLiteral("edtMRScanTime"))->setValue(5);
        d.findChild<QAbstractButton *>(QStringLiteral("btnClose"))->click();
    };
    // The spin box was set to 5, but after Close the opener returns false and the stored 45000
    // stays.
    EXPECT_FALSE(openScanSetup(m_dialogs, nullptr, rule()));
    EXPECT_EQ(rule().settings().current()->MRScanTime, 45000);
    EXPECT_TRUE(m_writer.writes().empty());
}

TEST_F(ScanDialogOpeners, EventManagerAndTimeWindowsWriteTheirKeys)
{
    m_dialogs.context.run = [](QDialog &d) {
        // Each event-manager control lands in the rule's per-event settings and in its own
        // EM-prefixed key, checked below for the error popup and the success log text.
        d.findChild<QCheckBox *>(QStringLiteral("cbxEMPopupOnError"))->setChecked(true);
        d.findChild<QLineEdit *>(QStringLiteral("edtInfoEvtLogOnSuccess"))->setText(QStringLiteral("moved %FN"));
        d.findChild<QAbstractButton *>(QStringLiteral("btnSave"))->click();
    };
    ASSERT_TRUE(openEventManager(m_dialogs, nullptr, rule()));
    const auto s = rule().settings().current();
    EXPECT_TRUE(s->events[engine::kOnError].popup);
    EXPECT_EQ(s->events[engine::kOnSuccess].eventLogInfo, QStringLiteral("moved %FN"));
    EXPECT_EQ(written(QStringLiteral("EMEnablePopupOnError")), QStringLiteral("1"));
    EXPECT_EQ(written(QStringLiteral("EMInfoEvtLogOnSuccess")), QStringLiteral("moved %FN"));

    m_dialogs.context.run = [](QDialog &d) {
        // Index 2 of the day combo gives "Tuesday". The default times 00:00:00 and 23:59:00
        // complete the entry, and the stored text wraps each entry in '|'.
        d.findChild<QComboBox *>(QStringLiteral("cmbxDay"))->setCurrentIndex(2);
        d.findChild<QAbstractButton *>(QStringLiteral("btnAdd"))->click();
        d.findChild<QAbstractButton *>(QStringLiteral("btnSave"))->click();
    };
    ASSERT_TRUE(openRuleTimeSchedule(m_dialogs, nullptr, rule()));
    EXPECT_EQ(rule().settings().current()->TimeSchedule, QStringLiteral("|Tuesday 00:00:00 23:59:00|"));
    EXPECT_EQ(written(QStringLiteral("TimeSchedule")), QStringLiteral("|Tuesday 00:00:00 23:59:00|"));
}

TEST_F(ScanDialogOpeners, WindowButtonsOpenTheDialogsForTheRuleToChange)
{
    // The window owns the button, whose object name is one that connectRuleDialogButtons acts on.
    QWidget window;
    auto *button = new QPushButton(&window);
    button->setObjectName(QStringLiteral("btnEventManager"));
    int placeholder = 0;
    // This earlier clicked handler stands in for an existing connection; the check inside the
    // block shows it no longer runs once the buttons are connected.
    QObject::connect(button, &QPushButton::clicked, &window, [&placeholder] { ++placeholder; });
    QStringList opened;
    m_dialogs.context.run = [&opened](QDialog &d) {
        opened.append(d.objectName());
        d.findChild<QAbstractButton *>(QStringLiteral("btnClose"))->click();
    };
    // The fake context starts with no rule, so the first click must open nothing.
    setup::test::FakeRuleContext rules;
    {
        QObject lifetime;
        // The connections made here last as long as `lifetime`. Once the block ends and `lifetime`
        // is destroyed, clicks open no dialog.
        connectRuleDialogButtons(window, lifetime, rules, m_dialogs);
        button->click();
        EXPECT_TRUE(opened.isEmpty()) << "no rule selected";
        rules.rule = &rule();
        button->click();
        EXPECT_EQ(opened, QStringList { QStringLiteral("frmEventManager") });
        EXPECT_EQ(placeholder, 0) << "the placeholder's handler is gone";
    }
    button->click(); // after the lifetime ended: nothing
    EXPECT_EQ(opened.size(), 1);
}

// Every dialog of one opening is translated from the window's language file,
// also those a dialog opens in turn (they get the opener's context).
TEST_F(ScanDialogOpeners, DialogsOpenedFromADialogAreTranslatedToo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The language file is written first and the host is rebuilt after it, so the new host takes
    // this file. The prompts pointer is set again because the rebuild replaced the context.
    m_ui.language = dir.filePath(QStringLiteral("Deutsch.xml"));
    QFile file(m_ui.language);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language caption=\"Deutsch\">\n";
    // Each of the four forms gets the same btnClose text. The escaped bytes are the UTF-8 form of
    // closeText below.
    for (const char *form : { "frmScanSetup", "FrmScheduleEditor", "frmEventManager", "frmMailServerSetup" })
        xml += QByteArray("<form name=\"") + form
            + "\"><property component=\"btnClose\" name=\"text\">Schlie\xc3\x9f"
              "en</property></form>\n";
    xml += "</language>\n";
    file.write(xml);
    file.close();
    m_dialogs = makeScanDialogHost(m_writer, m_ui, *m_host.ini);
    m_dialogs.context.prompts = &m_prompts;

    schedule::ScheduledEvents events(nullptr);
    m_dialogs.eventsOf = [&events](engine::Rule &) { return &events; };
    QStringList seen;
    // Every dialog records "name:close text". The scan setup opens the schedule editor and the
    // event manager opens the mail server setup, so each nested dialog is recorded after its
    // opener and before the opener closes.
    m_dialogs.context.run = [&seen](QDialog &d) {
        auto *close = d.findChild<QAbstractButton *>(QStringLiteral("btnClose"));
        seen << d.objectName() + QLatin1Char(':') + close->text();
        if (d.objectName() == QStringLiteral("frmScanSetup"))
            d.findChild<QAbstractButton *>(QStringLiteral("btnAddScheduledEvents"))->click();
        if (d.objectName() == QStringLiteral("frmEventManager"))
            d.findChild<QAbstractButton *>(QStringLiteral("SbtnMailSrvSetup"))->click();
        close->click();
    };
    // Both openings end with Close, so both return false. The translation check does not depend on
    // saving.
    EXPECT_FALSE(openScanSetup(m_dialogs, nullptr, rule()));
    EXPECT_FALSE(openEventManager(m_dialogs, nullptr, rule()));
    const QString closeText = QStringLiteral("Schlie\u00dfen");
    EXPECT_EQ(seen,
        QStringList({ QStringLiteral("frmScanSetup:") + closeText, QStringLiteral("FrmScheduleEditor:") + closeText,
            QStringLiteral("frmEventManager:") + closeText, QStringLiteral("frmMailServerSetup:") + closeText }));
}

TEST_F(ScanDialogOpeners, SoundTestPlaysThroughTheHostsPlayer)
{
    QStringList played;
    // The host's player receives the path typed into the success sound field when its test button
    // is clicked, even though the dialog is then closed without saving.
    m_dialogs.playSound = [&played](const QString &file) { played << file; };
    m_dialogs.context.run = [](QDialog &d) {
        d.findChild<QLineEdit *>(QStringLiteral("edtSoundOnSuccess"))->setText(QStringLiteral("/tmp/done.wav"));
        d.findChild<QAbstractButton *>(QStringLiteral("btnSoundSuccess"))->click();
        d.findChild<QAbstractButton *>(QStringLiteral("btnClose"))->click();
    };
    EXPECT_FALSE(openEventManager(m_dialogs, nullptr, rule()));
    EXPECT_EQ(played, QStringList { QStringLiteral("/tmp/done.wav") });
}

} // namespace
} // namespace travesko::desktop
