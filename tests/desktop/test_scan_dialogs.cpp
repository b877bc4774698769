// The scan setup, the schedule editor and the weekly time-window dialog,
// offscreen with the recording prompts: the named controls, the exclusive
// scan-time switches, the scheduled events edited on a live collection (and
// a deleted event never firing), the editor's save and test run, and the
// time windows reaching the stored text.

#include "desktop/dialogs/prompts.h"
#include "desktop/dialogs_scan/event_manager_dialog.h"
#include "desktop/dialogs_scan/mail_dialogs.h"
#include "desktop/dialogs_scan/scan_setup_dialog.h"
#include "desktop/dialogs_scan/schedule_editor_dialog.h"
#include "desktop/dialogs_scan/time_schedule_dialog.h"
#include "platform/schedule/scheduled_events.h"
#include "platform/schedule/scheduler.h"
#include "tests/desktop/dialog_test_helpers.h"
#include "tests/desktop/language_coverage.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace travesko::desktop {
namespace {

// A fixed "now" at 09:00. fixedClock returns a clock that always yields it, so the editor's
// defaults and test runs do not depend on when the test runs.
const QDateTime kNow(QDate(2011, 3, 1), QTime(9, 0, 0));
compat::Clock fixedClock()
{
    return [] { return kNow; };
}

using dialog_test::click;
using dialog_test::find;
using dialog_test::names;
using dialog_test::waitFor;

// Every context() is fresh but points at the same m_prompts, so all dialogs of one test record
// into one prompt log.
class ScanDialogs : public ::testing::Test {
protected:
    DialogContext context()
    {
        DialogContext c;
        c.prompts = &m_prompts;
        return c;
    }
    RecordingPrompts m_prompts;
};

// The dialogs are created on the heap and deleted one by one after their controls are checked.
// names() turns the C strings into a QStringList.
TEST_F(ScanDialogs, EveryNamedControlExists)
{
    const std::pair<QDialog *, QStringList> dialogs[] = {
        { new ScanSetupDialog(context(), {}, false, nullptr),
            names({ "cbxDisableScanTime", "cbxUseMRScanTime", "edtMRScanTime", "cmbxThreadPriority",
                "cbxUseMRScheduledEvents", "LBScheduledEvents", "btnAddScheduledEvents", "btnDelScheduledEvents",
                "cbxUseMRChangeNotify", "cbxChangeNotifyForceScan", "cbxChangeFileName", "cbxChangeDirName",
                "cbxChangeSize", "cbxChangeLastWrite", "cbxChangeAttributes", "cbxChangeSecurity", "btnSave",
                "btnClose" }) },
        { new ScheduleEditorDialog(context(), fixedClock()),
            names({ "edtName", "dtpStartDate", "dtpStartTime", "mmLog", "btnTest", "btnSave", "btnClose" }) },
        { new TimeScheduleDialog(context(), {}, false),
            names({ "cmbxDay", "cbxInvert", "dtpTimeFrom", "dtpTimeUntil", "LBTimeSchedule", "cbxEnableOtherDays",
                "btnAdd", "btnDel", "btnSave", "btnClose" }) },
    };
    for (const auto &[dialog, controls] : dialogs) {
        for (const QString &name : controls)
            EXPECT_NE(dialog->findChild<QWidget *>(name), nullptr)
                << dialog->objectName().toStdString() << " " << name.toStdString();
        delete dialog;
    }
    ScanSetupDialog scan(context(), {}, false, nullptr);
    // The priority choices in index order, so index 5 is "Highest" and the index stored in the
    // settings follows this order.
    const QStringList priorities = names({ "Idle", "Lowest", "Lower", "Normal", "Higher", "Highest", "TimeCritical" });
    auto *priority = find<QComboBox>(scan, "cmbxThreadPriority");
    ASSERT_EQ(priority->count(), priorities.size());
    for (int i = 0; i < priorities.size(); ++i)
        EXPECT_EQ(priority->itemText(i), priorities[i]);
    // The scan time is in seconds, capped at 3600, which the opener then stores as milliseconds.
    EXPECT_EQ(find<QSpinBox>(scan, "edtMRScanTime")->maximum(), 3600);
}

// Every text of these dialogs and of the event manager's reaches the
// translator, and English.xml says it as the dialog does, so the other
// language files (with the same entries) translate all of it.
TEST_F(ScanDialogs, EveryTextHasItsEntryInTheEnglishFile)
{
    // TRAVESKO_LANGUAGE_DIR comes from the build. Both language checks report their findings as a
    // string, so an empty string means every text was found in English.xml and no combo choice
    // stayed English in German.
    const LanguageFile english
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("English"));
    std::vector<std::unique_ptr<QDialog>> dialogs;
    dialogs.push_back(std::make_unique<ScanSetupDialog>(context(), ScanSetupValues {}, false, nullptr));
    dialogs.push_back(std::make_unique<ScheduleEditorDialog>(context(), fixedClock()));
    dialogs.push_back(std::make_unique<TimeScheduleDialog>(context(), QStringList {}, false));
    dialogs.push_back(std::make_unique<EventManagerDialog>(context(), EventManagerValues {}, EventManagerServices {}));
    dialogs.push_back(std::make_unique<MailSetupDialog>(context(), MailSetupValues {}));
    dialogs.push_back(std::make_unique<MailServerDialog>(context(), MailServerValues {}));
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    for (const auto &dialog : dialogs) {
        EXPECT_EQ(language_test::englishFileDifferences(*dialog, english), std::string())
            << dialog->objectName().toStdString();
        EXPECT_EQ(language_test::comboChoicesLeftEnglish(*dialog, german), std::string());
        // The translated screenshot is saved only when asked for, so the test passes without it.
        language_test::saveTranslatedScreenshotWhenAsked(*dialog, german, QStringLiteral("de-") + dialog->objectName());
    }
}

// The time window's day field asks for a day in German too.
TEST_F(ScanDialogs, TheDayFieldAndTheAttachmentSizeInGerman)
{
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    // With the German file in the context the placeholder and the special value read German. With
    // a null language the same dialog reads English.
    DialogContext c = context();
    c.language = &german;
    TimeScheduleDialog dialog(c, {}, false);
    EXPECT_EQ(find<QComboBox>(dialog, "cmbxDay")->placeholderText(), QStringLiteral("Tag wählen"));
    // And the mail setup's attachment size says "unlimited" in German.
    MailSetupDialog mail(c, MailSetupValues {});
    EXPECT_EQ(find<QSpinBox>(mail, "EdtMailMaxAttachment")->specialValueText(), QStringLiteral("unbegrenzt"));
    c.language = nullptr;
    TimeScheduleDialog english(c, {}, false);
    EXPECT_EQ(find<QComboBox>(english, "cmbxDay")->placeholderText(), QStringLiteral("Select day"));
}

// The third constructor argument is true here, and with it the change-notify click below gives
// exactly one info prompt. The switch loop runs twice to show that the switches keep excluding
// each other after both have been used.
TEST_F(ScanDialogs, ScanTimeSwitchesExcludeEachOther)
{
    ScanSetupValues v;
    v.useRuleScanTime = true;
    v.scanSeconds = 30;
    ScanSetupDialog dialog(context(), v, true, nullptr);
    dialog.show();
    auto *disable = find<QCheckBox>(dialog, "cbxDisableScanTime");
    auto *use = find<QCheckBox>(dialog, "cbxUseMRScanTime");
    auto *seconds = find<QSpinBox>(dialog, "edtMRScanTime");
    EXPECT_TRUE(seconds->isEnabled());
    for (int round = 0; round < 2; ++round) {
        click(dialog, "cbxDisableScanTime");
        EXPECT_TRUE(disable->isChecked());
        EXPECT_FALSE(use->isChecked());
        EXPECT_FALSE(seconds->isEnabled());
        click(dialog, "cbxUseMRScanTime");
        EXPECT_TRUE(use->isChecked());
        EXPECT_FALSE(disable->isChecked());
        EXPECT_TRUE(seconds->isEnabled());
    }
    // Change notify with "Stabilize File" on: one hint, nothing unchecked.
    click(dialog, "cbxUseMRChangeNotify");
    EXPECT_TRUE(find<QCheckBox>(dialog, "cbxChangeNotifyForceScan")->isEnabled());
    EXPECT_EQ(m_prompts.messages(PromptKind::Info),
        QStringList { QStringLiteral(" Please disable 'Stabilize File' when using this option") });
    find<QCheckBox>(dialog, "cbxChangeSize")->setChecked(true);
    seconds->setValue(45);
    // The dialog's values() report the spin box in seconds (45), not the milliseconds stored
    // later.
    click(dialog, "btnSave");
    EXPECT_TRUE(dialog.saved());
    const ScanSetupValues out = dialog.values();
    EXPECT_TRUE(out.useRuleScanTime);
    EXPECT_EQ(out.scanSeconds, 45);
    EXPECT_TRUE(out.useChangeNotify);
    EXPECT_TRUE(out.changeSize);
}

// The editor's script for one run: fills the name and the schedule, then saves or closes.
struct EditorScript {
    QString name;
    bool save = true;
    std::function<void(ScheduleEditorDialog &)> fill;
    int runs = 0;
};

// The lambda holds the script by reference, so the script must outlive every use of the context.
// The name is set first, then fill runs, then Save or Close is clicked.
void useEditorScript(DialogContext &context, EditorScript &script)
{
    context.run = [&script](QDialog &dialog) {
        auto *editor = qobject_cast<ScheduleEditorDialog *>(&dialog);
        // ASSERT_NE only leaves the lambda, so a dialog that is not the editor is never filled or
        // clicked.
        ASSERT_NE(editor, nullptr);
        ++script.runs;
        find<QLineEdit>(*editor, "edtName")->setText(script.name);
        if (script.fill)
            script.fill(*editor);
        click(*editor, script.save ? "btnSave" : "btnClose");
    };
}

TEST_F(ScanDialogs, ScheduledEventsAreEditedOnTheLiveCollection)
{
    // The collection has no scheduler and uses the fixed clock, so adding and editing only change
    // the list.
    schedule::ScheduledEvents events(nullptr, fixedClock());
    events.add(QStringLiteral("Nightly"));
    EditorScript script;
    DialogContext c = context();
    useEditorScript(c, script);
    ScanSetupDialog dialog(c, {}, false, &events, fixedClock());
    dialog.show();
    auto *list = find<QListWidget>(dialog, "LBScheduledEvents");
    ASSERT_EQ(list->count(), 1);

    // Cancelled: nothing added.
    script.save = false;
    click(dialog, "btnAddScheduledEvents");
    EXPECT_EQ(script.runs, 1);
    EXPECT_EQ(events.count(), 1);
    EXPECT_EQ(list->count(), 1);

    // Saved with an empty name: "Schedule " and its index, missed events counted.
    script.save = true;
    script.name = QStringLiteral("  ");
    script.fill = [](ScheduleEditorDialog &editor) {
        find<QRadioButton>(editor, "rbDaily")->setChecked(true);
        find<QRadioButton>(editor, "rbFreqOneShot")->setChecked(true);
        find<QTimeEdit>(editor, "dtpFreqOneShot")->setTime(QTime(3, 15));
    };
    click(dialog, "btnAddScheduledEvents");
    ASSERT_EQ(events.count(), 2);
    EXPECT_EQ(events.at(1)->name, QStringLiteral("Schedule 1"));
    EXPECT_TRUE(events.at(1)->countMissedEvents);
    EXPECT_EQ(events.at(1)->schedule.settings().kind, schedule::RecurringKind::Daily);
    EXPECT_EQ(events.at(1)->schedule.settings().dayStartMs, QTime(3, 15).msecsSinceStartOfDay());
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Schedule 1"));

    // Edited by a double-click: renamed, missed events left as they were.
    script.name = QStringLiteral("Early");
    script.fill = {};
    // The flag is cleared before the edit to show that editing leaves it as it was.
    events.at(0)->countMissedEvents = false;
    // The signal is emitted directly to start the same edit a double-click would.
    emit list->itemDoubleClicked(list->item(0));
    EXPECT_EQ(events.at(0)->name, QStringLiteral("Early"));
    EXPECT_FALSE(events.at(0)->countMissedEvents);

    // Deleted at once, even when the setup is then closed without saving.
    list->setCurrentRow(0);
    click(dialog, "btnDelScheduledEvents");
    ASSERT_EQ(events.count(), 1);
    EXPECT_EQ(events.at(0)->name, QStringLiteral("Schedule 1"));
    list->setCurrentRow(-1);
    click(dialog, "btnDelScheduledEvents");
    EXPECT_EQ(events.count(), 1) << "nothing without a selection";
    click(dialog, "btnClose");
    EXPECT_FALSE(dialog.saved());
    EXPECT_EQ(events.count(), 1);
}

// Unlike the other tests, the collection here runs on a scheduler of its own.
TEST_F(ScanDialogs, AnEventDeletedInTheSetupNeverFires)
{
    // A real scheduler, and an event due at once: deleting it from the
    // setup before its owning thread runs the delivery drops the fire.
    schedule::Scheduler scheduler;
    schedule::ScheduledEvents events(&scheduler);
    int fired = 0;
    events.onStartEvent = [&fired](schedule::ScheduledEvent &) { ++fired; };
    schedule::ScheduledEvent &due = events.add(QStringLiteral("Now"));
    schedule::ScheduleSettings s;
    s.kind = schedule::RecurringKind::Daily;
    s.everyWeekDay = false;
    // Starting an hour back, with a day window from 0 to the last millisecond and a 1000 ms
    // interval, the event is due as soon as it starts.
    s.start = schedule::Stamp::fromDateTime(QDateTime::currentDateTime().addSecs(-3600));
    s.dayStartMs = 0;
    s.dayEndMs = schedule::kMsPerDay - 1;
    s.dayIntervalMs = 1000;
    due.schedule = schedule::Schedule(s);
    events.start(due);

    ScanSetupDialog dialog(context(), {}, false, &events);
    // The scheduler triggers it and posts its id to this thread; the event
    // loop is not turned meanwhile, so the delivery waits in the queue.
    for (int i = 0; i < 2000 && due.state() != schedule::EventState::Triggered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(due.state(), schedule::EventState::Triggered);
    auto *list = find<QListWidget>(dialog, "LBScheduledEvents");
    list->setCurrentRow(0);
    click(dialog, "btnDelScheduledEvents");
    EXPECT_EQ(events.count(), 0);
    // Only after the delete does the event loop run, with a 50 ms wait, so the queued delivery for
    // the deleted event is handled and must not fire.
    QCoreApplication::processEvents();
    QTest::qWait(50);
    EXPECT_EQ(fired, 0);
}

TEST_F(ScanDialogs, EditorRefusesABadNumberAndKeepsTheSchedule)
{
    ScheduleEditorDialog editor(context(), fixedClock());
    schedule::ScheduleSettings stored;
    stored.kind = schedule::RecurringKind::Monthly;
    stored.start = schedule::Stamp::fromDateTime(kNow);
    stored.monthIndexKind = schedule::IndexKind::Friday;
    // With index value -1, the form shows "Last" in the monthly ordinal.
    stored.monthIndexValue = -1;
    stored.monthInterval = 3;
    ASSERT_TRUE(editor.setSchedule(stored).ok());
    editor.show();
    EXPECT_TRUE(find<QRadioButton>(editor, "rbMonthlyIndex")->isChecked());
    EXPECT_EQ(find<QComboBox>(editor, "cbMonthlyIndexValue")->currentText(), QStringLiteral("Last"));
    EXPECT_TRUE(find<QGroupBox>(editor, "gbxMonthly")->isVisible());
    EXPECT_FALSE(find<QGroupBox>(editor, "gbxYearly")->isVisible());

    // "often" is no ordinal. Save then shows one error naming the text, leaves the dialog open and
    // keeps the stored schedule unchanged.
    find<QComboBox>(editor, "cbMonthlyIndexValue")->setCurrentText(QStringLiteral("often"));
    click(editor, "btnSave");
    EXPECT_FALSE(editor.saved());
    EXPECT_TRUE(editor.isVisible()) << "the dialog stays open";
    ASSERT_EQ(m_prompts.messages(PromptKind::Error).size(), 1);
    EXPECT_TRUE(m_prompts.messages(PromptKind::Error).first().contains(QStringLiteral("often")));
    EXPECT_EQ(editor.schedule(), stored) << "nothing half-applied";

    // "2nd" is read as 2, and the index kind chosen before is kept.
    find<QComboBox>(editor, "cbMonthlyIndexValue")->setCurrentText(QStringLiteral("2nd"));
    click(editor, "btnSave");
    EXPECT_TRUE(editor.saved());
    EXPECT_EQ(editor.schedule().monthIndexValue, 2);
    EXPECT_EQ(editor.schedule().monthIndexKind, schedule::IndexKind::Friday);

    // A stored index kind the form cannot show.
    ScheduleEditorDialog other(context(), fixedClock());
    stored.monthIndexKind = static_cast<schedule::IndexKind>(12);
    // setSchedule reports the failure as a Status carrying this message.
    const Status loaded = other.setSchedule(stored);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message, QStringLiteral("Invalid schedule settings found."));
}

// The ordinal lists read German, yet a choice counts by its place: "Letzten"
// is the last, a typed number is that number, whatever the language.
TEST_F(ScanDialogs, TheEditorsOrdinalsCountByTheirPlaceInGerman)
{
    const LanguageFile german
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    // The built-in texts are registered first and the German ones applied over them. The editor
    // gets both the language and the texts.
    TextRegistry texts;
    registerBuiltInTexts(texts);
    applyLanguageTexts(german, texts);
    DialogContext c = context();
    c.language = &german;
    c.texts = &texts;
    ScheduleEditorDialog editor(c, fixedClock());
    schedule::ScheduleSettings stored;
    stored.kind = schedule::RecurringKind::Yearly;
    stored.start = schedule::Stamp::fromDateTime(kNow);
    stored.yearIndexKind = schedule::IndexKind::Monday;
    stored.yearIndexValue = -1;
    ASSERT_TRUE(editor.setSchedule(stored).ok());
    editor.show();
    saveScreenshotWhenAsked(editor, QStringLiteral("de-FrmScheduleEditor-yearly"));
    // Opened on a yearly schedule, its panels are not squeezed into the
    // room of a one-shot one.
    EXPECT_GE(editor.width(), editor.sizeHint().width());
    EXPECT_GE(editor.height(), editor.sizeHint().height());
    auto *ordinal = find<QComboBox>(editor, "cbYearlyIndexValue");
    EXPECT_EQ(ordinal->currentText(), QStringLiteral("Letzten"));
    // The form keeps the English choice by its place, so "Letzten" on screen is "Last" in form().
    EXPECT_EQ(editor.form().yearly.ordinal, QStringLiteral("Last"));

    ordinal->setCurrentIndex(1);
    EXPECT_EQ(ordinal->currentText(), QStringLiteral("2."));
    EXPECT_EQ(editor.form().yearly.ordinal, QStringLiteral("2nd"));
    // A typed entry that matches a German choice maps to that choice's English text. A bare number
    // such as "7" is kept as typed and saved as 7.
    ordinal->setEditText(QStringLiteral("3."));
    EXPECT_EQ(editor.form().yearly.ordinal, QStringLiteral("3rd")) << "a choice typed as it reads";
    ordinal->setEditText(QStringLiteral("7"));
    EXPECT_EQ(editor.form().yearly.ordinal, QStringLiteral("7"));
    click(editor, "btnSave");
    EXPECT_TRUE(editor.saved());
    EXPECT_EQ(editor.schedule().yearIndexValue, 7);
}

TEST_F(ScanDialogs, OneShotHidesFrequencyAndEnd)
{
    // A new editor starts on single shot, which hides the frequency, the end and the missed-events
    // test check. Picking weekly shows the groups, and the trigger count field is enabled only
    // after its radio button is picked.
    ScheduleEditorDialog editor(context(), fixedClock());
    editor.show();
    EXPECT_TRUE(find<QRadioButton>(editor, "rbSingleShot")->isChecked());
    EXPECT_FALSE(find<QGroupBox>(editor, "gbxDailyFreq")->isVisible());
    EXPECT_FALSE(find<QGroupBox>(editor, "gbxEnd")->isVisible());
    EXPECT_FALSE(find<QWidget>(editor, "cbTestCountMissedEvents")->isVisible());
    click(editor, "rbWeekly");
    EXPECT_TRUE(find<QGroupBox>(editor, "gbxWeekly")->isVisible());
    EXPECT_TRUE(find<QGroupBox>(editor, "gbxDailyFreq")->isVisible());
    EXPECT_TRUE(find<QGroupBox>(editor, "gbxEnd")->isVisible());
    EXPECT_FALSE(find<QWidget>(editor, "edtTriggerCount")->isEnabled());
    click(editor, "rbTriggerCount");
    EXPECT_TRUE(find<QWidget>(editor, "edtTriggerCount")->isEnabled());
}

TEST_F(ScanDialogs, TestRunListsThreeMomentsAndEnablesSaveAgain)
{
    ScheduleEditorDialog editor(context(), fixedClock());
    // The test-step value is set before the run starts.
    editor.setTestStep(1);
    editor.show();
    click(editor, "rbDaily");
    click(editor, "rbDailyInterval");
    find<QDateEdit>(editor, "dtpStartDate")->setDate(QDate(2011, 3, 4));
    find<QTimeEdit>(editor, "dtpStartTime")->setTime(QTime(0, 0));
    find<QTimeEdit>(editor, "dtpFreqOneShot")->setTime(QTime(14, 30));
    click(editor, "rbTriggerCount");
    find<QSpinBox>(editor, "edtTriggerCount")->setValue(3);
    find<QCheckBox>(editor, "cbTestStartWithCurrentDate")->setChecked(false);

    // While the run goes, the button reads "Stop" and Save is disabled. waitFor polls until the
    // run has ended.
    click(editor, "btnTest");
    EXPECT_EQ(find<QPushButton>(editor, "btnTest")->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(find<QPushButton>(editor, "btnSave")->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !editor.testRunning(); }));
    // Daily at 14:30 from the 4th, with 3 triggers and not starting from the current date, gives
    // three lines one day apart. Each line has a five-digit and a four-digit counter, then the
    // moment as dd-MM-yyyy@HH:mm:ss.zzz.
    EXPECT_EQ(find<QPlainTextEdit>(editor, "mmLog")->toPlainText(),
        QStringLiteral("00001 (0001): 04-03-2011@14:30:00.000\n00002 (0002): 05-03-2011@14:30:00.000\n"
                       "00003 (0003): 06-03-2011@14:30:00.000"));
    // After the run the button text gets back its leading space.
    EXPECT_EQ(find<QPushButton>(editor, "btnTest")->text(), QStringLiteral(" Run"));
    EXPECT_TRUE(find<QPushButton>(editor, "btnSave")->isEnabled());
    EXPECT_TRUE(find<QPushButton>(editor, "btnClose")->isEnabled());

    // Without an end the run goes on until "Stop".
    click(editor, "rbInfinite");
    click(editor, "btnTest");
    ASSERT_TRUE(waitFor([&] { return find<QPlainTextEdit>(editor, "mmLog")->blockCount() > 5; }));
    click(editor, "btnTest");
    EXPECT_FALSE(editor.testRunning());
    EXPECT_TRUE(find<QPushButton>(editor, "btnSave")->isEnabled());
}

// Times typed digit by digit are taken, section after section, as the
// arrows would set them.
TEST_F(ScanDialogs, TypedTimesAreTaken)
{
    TimeScheduleDialog dialog(context(), {}, false);
    dialog.show();
    for (const char *name : { "dtpTimeFrom", "dtpTimeUntil" }) {
        auto *edit = find<QTimeEdit>(dialog, name);
        // A click into the hours, as the operator would, then the digits.
        // The click lands on the field's text (a child of the time edit);
        // the active window is set directly, not by a window manager.
        QApplication::setActiveWindow(&dialog);
        auto *text = edit->findChild<QLineEdit *>();
        ASSERT_NE(text, nullptr);
        // The x position is half an average character plus 3 pixels into the text, which lands in
        // the first section, the hours. The focus assertion shows the click reached the field.
        QTest::mouseClick(
            text, Qt::LeftButton, {}, QPoint(text->fontMetrics().averageCharWidth() / 2 + 3, text->height() / 2));
        ASSERT_TRUE(edit->hasFocus());
        QApplication::processEvents();
        // The six digits fill hours, minutes and seconds in turn, and Enter commits them.
        QTest::keyClicks(edit, QStringLiteral("083015"));
        QTest::keyClick(edit, Qt::Key_Enter);
        EXPECT_EQ(edit->time(), QTime(8, 30, 15)) << name << " " << qPrintable(edit->text());
    }
}

TEST_F(ScanDialogs, TimeWindowsAddOnceAndReachTheStoredText)
{
    DialogContext c = context();
    c.run = [](QDialog &dialog) {
        auto *day = find<QComboBox>(dialog, "cmbxDay");
        auto *from = find<QTimeEdit>(dialog, "dtpTimeFrom");
        auto *until = find<QTimeEdit>(dialog, "dtpTimeUntil");
        auto *list = find<QListWidget>(dialog, "LBTimeSchedule");
        // The pickers start at 00:00:00 and 23:59:00, and the list holds the one stored entry
        // passed in through values.
        EXPECT_EQ(from->time(), QTime(0, 0, 0));
        EXPECT_EQ(until->time(), QTime(23, 59, 0));
        ASSERT_EQ(list->count(), 1) << "the stored entry";

        // No day chosen: nothing.
        click(dialog, "btnAdd");
        EXPECT_EQ(list->count(), 1);

        // Index 1 is Monday. Adding the same entry twice leaves one copy, and the inverted form is
        // a separate entry written with a leading '!'.
        day->setCurrentIndex(1); // Monday
        from->setTime(QTime(8, 0));
        until->setTime(QTime(17, 0));
        click(dialog, "btnAdd");
        click(dialog, "btnAdd");
        EXPECT_EQ(list->count(), 2) << "the same entry once";
        find<QCheckBox>(dialog, "cbxInvert")->setChecked(true);
        click(dialog, "btnAdd");
        EXPECT_EQ(list->item(2)->text(), QStringLiteral("!Monday 08:00:00 17:00:00"));

        // Equal times: nothing, and both pickers red.
        from->setTime(QTime(12, 0));
        until->setTime(QTime(12, 0));
        // Equal times mark the "from" picker's validity property "invalid" and the add is refused.
        // A later "until" clears the mark.
        EXPECT_EQ(from->property("validity").toString(), QStringLiteral("invalid"));
        click(dialog, "btnAdd");
        EXPECT_EQ(list->count(), 3);
        until->setTime(QTime(13, 0));
        EXPECT_NE(from->property("validity").toString(), QStringLiteral("invalid"));

        // Up and down through the menu's actions; delete the first.
        list->setCurrentRow(2);
        // The action moves the selected row up, taking the inverted entry from row 2 to row 1.
        // Deleting row 0 then removes the stored Sunday entry.
        dialog.findChild<QAction *>(QStringLiteral("UPOD"))->trigger();
        EXPECT_EQ(list->item(1)->text(), QStringLiteral("!Monday 08:00:00 17:00:00"));
        list->setCurrentRow(0);
        click(dialog, "btnDel");
        find<QCheckBox>(dialog, "cbxEnableOtherDays")->setChecked(true);
        click(dialog, "btnSave");
    };
    // The values are passed by reference and are overwritten only when the dialog is saved, as the
    // "x" case below shows.
    TimeScheduleValues values { QStringLiteral("Sunday 10:00:00 11:00:00"), false };
    ASSERT_TRUE(openTimeSchedule(c, values));
    // The saved text joins the remaining entries in list order, each wrapped in '|' and separated
    // by ';'.
    EXPECT_EQ(values.text, QStringLiteral("|!Monday 08:00:00 17:00:00|;|Monday 08:00:00 17:00:00|"));
    EXPECT_TRUE(values.enableOtherDays);

    // Closed: the values stay.
    c.run = [](QDialog &dialog) { click(dialog, "btnClose"); };
    TimeScheduleValues kept { QStringLiteral("x"), false };
    EXPECT_FALSE(openTimeSchedule(c, kept));
    EXPECT_EQ(kept.text, QStringLiteral("x"));
}

} // namespace
} // namespace travesko::desktop
