// Every dialog the menus and the setup pages open, in English and in German,
// as the program opens it: each tab of it is checked for cut texts, squeezed
// fields and overlapping controls (layout_checks.h), and with
// TRAVESKO_SCREENSHOT_DIR set (the Screenshots.* tests do) saved as
// <en|de>-<form>[-<tab>].png, in the scale and palette the environment gives.

#include "common/system/global_settings.h"
#include "desktop/app_dialogs/advanced_app_dialog.h"
#include "desktop/app_dialogs/advanced_rule_dialog.h"
#include "desktop/app_dialogs/copy_settings_dialog.h"
#include "desktop/app_dialogs/file_mem_cfg_dialog.h"
#include "desktop/app_dialogs/info_dialog.h"
#include "desktop/app_dialogs/log_setup_dialog.h"
#include "desktop/app_dialogs/memory_views.h"
#include "desktop/app_dialogs/rule_info_dialog.h"
#include "desktop/app_dialogs/script_editor_dialog.h"
#include "desktop/app_dialogs/thread_wait.h"
#include "desktop/app_dialogs/user_mode_dialog.h"
#include "desktop/dialogs/entry_dialogs.h"
#include "desktop/dialogs/filter_dialogs.h"
#include "desktop/dialogs/ftp_entry_dialog.h"
#include "desktop/dialogs/mail_entry_dialogs.h"
#include "desktop/dialogs/picker_dialog.h"
#include "desktop/dialogs/prompts.h"
#include "desktop/dialogs/rename_table_dialog.h"
#include "desktop/dialogs_scan/event_manager_dialog.h"
#include "desktop/dialogs_scan/mail_dialogs.h"
#include "desktop/dialogs_scan/scan_setup_dialog.h"
#include "desktop/dialogs_scan/schedule_editor_dialog.h"
#include "desktop/dialogs_scan/time_schedule_dialog.h"
#include "desktop/server_setup/ftp_server_setup.h"
#include "desktop/server_setup/http_server_setup.h"
#include "desktop/service_control/export_dialog.h"
#include "desktop/tcp_srv_setup_dialog.h"
#include "engine/scripts/rule_scripts.h"
#include "engine/stores/rename_tables.h"
#include "shared_widgets/about_dialog.h"
#include "shared_widgets/form_translator.h"
#include "shared_widgets/translations.h"
#include "tests/desktop/language_coverage.h"
#include "tests/desktop/layout_checks.h"
#include "tests/desktop/screenshots.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace travesko::desktop {
namespace {

// Service control for the export dialog: it reports every service as stopped and refuses every
// start and stop request, so the dialog always sees a stopped service.
class NoService : public ServiceControl {
public:
    ServiceState State(const QString &) override { return ServiceState::Stopped; }
    bool requestStart(const QString &) override { return false; }
    bool requestStop(const QString &) override { return false; }
};

// What the dialogs are made with: the setup pages' context in the language
// asked for, a settings folder, a rename table, the program's settings.
struct Makings {
    // The folder is removed when its Makings goes, and each dialog gets its own Makings, so no
    // dialog sees another's files.
    QTemporaryDir settings;
    // Members are built in the order declared, so settings must stay above dir and renameTable,
    // which both read its path; dir ends in a slash so a file name can be appended directly, as
    // the memory views do with "missing.db3".
    QString dir = settings.path() + QLatin1Char('/');
    RecordingPrompts prompts;
    DialogContext context;
    GlobalSettings globals;
    NoService service;
    // The rename table's files lie in the temporary settings folder, so opening or saving it never
    // reaches a real settings folder.
    engine::RenameTable renameTable { engine::fileRenameTableFiles(settings.path(), QStringLiteral("Rule"), 1) };
};

using Maker = std::function<std::unique_ptr<QDialog>(Makings &)>;

// The arguments are copied into the lambda, so a Maker can be called more than once, as the German
// run does to build an English twin; the context always goes first, before the copied arguments.
template <typename T, typename... Args> Maker withContext(Args... args)
{
    return [=](Makings &m) { return std::make_unique<T>(m.context, args...); };
}

// Every dialog, as its opener makes it. The setup pages' dialogs take their
// language from the context; the others are translated by the opener
// before they are shown.
std::vector<Maker> everyDialog()
{
    // Forty makers, each building a new dialog per call; the view count at the end of the test
    // relies on this number.
    return {
        [](Makings &) {
            // The link opener does nothing but answer true.
            auto about = std::make_unique<AboutDialog>(
                QUrl(QStringLiteral("file:///nothing")), [](const QUrl &) { return true; });
            about->setVersion(QStringLiteral("Travesko v8.11.1.0"));
            return about;
        },
        [](Makings &m) { return std::make_unique<AdvancedAppDialog>(m.dir); },
        [](Makings &) {
            // Each of the two lists gets one entry, the first flagged true and the second false.
            return std::make_unique<UserModeDialog>(UserMode::Basic, [] {
                return UserModeLists { { { QStringLiteral("Common"), true } }, { { QStringLiteral("Scan"), false } } };
            });
        },
        [](Makings &) { return std::make_unique<InfoDialog>(); },
        [](Makings &m) { return std::make_unique<LogSetupDialog>(m.dir); },
        [](Makings &) { return std::make_unique<AdvancedRuleDialog>(); },
        [](Makings &) { return std::make_unique<RuleInfoDialog>(); },
        [](Makings &) {
            // One copy target row, and a copy callback that always returns an empty list.
            return std::make_unique<CopySettingsDialog>(QList<CopyTargetRow> { { 1, QStringLiteral("Rule 2"), false } },
                [](int, const engine::CopyGroups &) { return QStringList(); });
        },
        [](Makings &m) { return std::make_unique<ScriptEditorDialog>([] { return script::Imports(); }, m.dir); },
        [](Makings &) { return std::make_unique<FileMemCfgDialog>(); },
        [](Makings &m) { return std::make_unique<FileMemoryView>(m.dir + QStringLiteral("missing.db3")); },
        [](Makings &m) { return std::make_unique<DestMemoryView>(m.dir + QStringLiteral("missing.db3")); },
        [](Makings &m) {
            // The wait is inert: pump does nothing and the clock stands still at the default time
            // point.
            ServiceWait wait;
            wait.pump = [](int) {};
            wait.now = [] { return std::chrono::steady_clock::time_point {}; };
            auto dialog = std::make_unique<ExportDialog>(
                m.service, wait, QStringLiteral("Travesko"), [] { return ExportSource(); }, [] {},
                [](const QString &name) { return name; });
            dialog->setFolder(m.dir);
            return dialog;
        },
        [](Makings &) { return std::make_unique<ThreadWaitDialog>([] { return true; }); },
        withContext<DateFilterDialog>(FilterVariant::File),
        withContext<DateFilterDialog>(FilterVariant::Directory),
        withContext<SizeFilterDialog>(FilterVariant::File),
        withContext<SizeFilterDialog>(FilterVariant::Directory),
        withContext<MaskListDialog>(FilterVariant::File),
        withContext<MaskListDialog>(FilterVariant::Directory),
        [](Makings &m) {
            (void)m.renameTable.open();
            // The result of open() is dropped; the dialog is made whether or not the table opened.
            return std::make_unique<RenameTableDialog>(m.context, FilterVariant::File, m.renameTable, QStringList());
        },
        [](Makings &m) {
            (void)m.renameTable.open();
            return std::make_unique<RenameTableDialog>(
                m.context, FilterVariant::Directory, m.renameTable, QStringList());
        },
        withContext<FolderEntryDialog>(),
        withContext<FtpEntryDialog>(),
        withContext<MailEntryDialog>(),
        withContext<Pop3EntryDialog>(),
        withContext<AutoEntryDialog>(),
        withContext<FtpProxyDialog>(),
        withContext<ExitCodeDialog>(),
        withContext<PickerDialog>(PickerForm::OutputDirSetup),
        withContext<PickerDialog>(PickerForm::CommandPar),
        [](Makings &m) { return std::make_unique<ScanSetupDialog>(m.context, ScanSetupValues {}, false, nullptr); },
        withContext<ScheduleEditorDialog>(),
        [](Makings &m) { return std::make_unique<TimeScheduleDialog>(m.context, QStringList {}, false); },
        [](Makings &m) {
            return std::make_unique<EventManagerDialog>(m.context, EventManagerValues {}, EventManagerServices {});
        },
        [](Makings &m) { return std::make_unique<MailSetupDialog>(m.context, MailSetupValues {}); },
        [](Makings &m) { return std::make_unique<MailServerDialog>(m.context, MailServerValues {}); },
        [](Makings &) { return std::make_unique<FtpServerSetupDialog>(); },
        [](Makings &m) {
            return std::make_unique<HttpServerSetupDialog>(
                m.globals, QStringLiteral("Travesko"), QStringLiteral("Travesko"));
        },
        [](Makings &) { return std::make_unique<TcpSrvSetupDialog>(TcpSrvValues {}); },
    };
}

// Several passes, because handling one event, such as a show or a tab change, can post further
// layout and resize events that a single pass would leave pending.
void settleDialog()
{
    for (int pass = 0; pass < 5; ++pass)
        QApplication::processEvents();
}

// The form's name, with the variant the same form is made in twice.
QString pictureName(const QDialog &dialog, std::vector<QString> &taken)
{
    // Names are kept for the whole language run, so a form made twice gets a number: if the second
    // maker's dialog has the same object name "X" as the first, it becomes "X-2", and a third
    // becomes "X-3".
    QString name = dialog.objectName();
    // Each try is rebuilt from the bare object name, so suffixes never pile up as "X-2-3".
    for (int variant = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++variant)
        name = dialog.objectName() + QLatin1Char('-') + QString::number(variant);
    taken.push_back(name);
    return name;
}

// Each of `dialog`'s views, the first tab of each tab widget and then every
// other tab, handed to `look` with a name for it.
void forEachView(QDialog &dialog, const std::function<void(const QString &)> &look)
{
    // The empty name stands for the dialog as it opened, with whatever tabs are current.
    look(QString());
    // findChildren also returns nested tab widgets; one on a page that is not current is not
    // visible and is skipped, so only tabs reachable from the opening view are visited.
    for (QTabWidget *tabs : dialog.findChildren<QTabWidget *>()) {
        if (!tabs->isVisible())
            continue;
        // The opening tab was already seen in the first look, so it is skipped here and made
        // current again afterwards, so the next tab widget is looked at with the dialog as it
        // opened.
        const int first = tabs->currentIndex();
        for (int tab = 0; tab < tabs->count(); ++tab) {
            if (tab == first || !tabs->isTabVisible(tab))
                continue;
            tabs->setCurrentIndex(tab);
            settleDialog();
            look(tabs->widget(tab)->objectName());
        }
        tabs->setCurrentIndex(first);
    }
}

// The sentences a dialog shows (texts of four words or more) by the name of
// the control that shows them.
QHash<QString, QString> sentencesOf(const QWidget &dialog)
{
    // Keyed by object name, so controls without one are dropped and, of two controls sharing a
    // name, the last one found wins.
    QHash<QString, QString> sentences;
    const auto keep = [&sentences](const QObject &control, const QString &text) {
        // simplified() first folds runs of blanks and line breaks into single spaces; three spaces
        // then mean four words or more: "Mail on File in Use" has four spaces and is kept, "Save
        // settings now" has two and is not.
        if (text.simplified().count(QLatin1Char(' ')) >= 3 && !control.objectName().isEmpty())
            sentences.insert(control.objectName(), text);
    };
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        keep(*label, label->text());
    for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        keep(*button, button->text());
    for (const QGroupBox *group : dialog.findChildren<QGroupBox *>())
        keep(*group, group->title());
    // Only read-only plain-text edits count, since an editable one holds what the user types
    // rather than a text of the dialog.
    for (const QPlainTextEdit *note : dialog.findChildren<QPlainTextEdit *>()) {
        if (note->isReadOnly())
            keep(*note, note->toPlainText());
    }
    return sentences;
}

// The parameter is the language name, "English" or "Deutsch".
class DialogPictures : public ::testing::TestWithParam<const char *> { };

// Every dialog, shown as its opener shows it: no text cut, no field
// narrower than its value, no control over another or past its frame, and
// the whole dialog on a 1600x1000 screen at a scale of 1.5 (1067x667 logical
// pixels, less a panel and the title bar).
TEST_P(DialogPictures, EveryDialogIsSeenWhole)
{
    useDarkPaletteWhenAsked();
    const QString languageName = QString::fromLatin1(GetParam());
    // Only "English" counts as English; any other parameter runs the German checks.
    const bool english = languageName == QLatin1String("English");
    // The German file is loaded in both runs but applied to the texts only in the German one.
    const LanguageFile language
        = language_test::shippedLanguage(QStringLiteral(TRAVESKO_LANGUAGE_DIR), QStringLiteral("Deutsch"));
    TextRegistry texts;
    registerBuiltInTexts(texts);
    if (!english)
        applyLanguageTexts(language, texts);
    const QString prefix = english ? QStringLiteral("en-") : QStringLiteral("de-");
    // The room is compared with minimumSizeHint, not the shown size, so a dialog opened larger
    // than the room still passes if it can shrink into it.
    const QSize room(1067, 600);
    std::vector<QString> taken;
    int views = 0;
    for (const Maker &make : everyDialog()) {
        // A fresh Makings per dialog, with a new temporary folder, prompts and settings, so one
        // dialog's saved files or recorded prompts never reach the next.
        Makings makings;
        makings.context.prompts = &makings.prompts;
        makings.context.language = english ? nullptr : &language;
        makings.context.texts = &texts;
        const std::unique_ptr<QDialog> dialog = make(makings);
        // Dialogs built on DialogBase take their language from the context set above; the rest go
        // through FormTranslator as their openers do. inherits() compares the meta-object class
        // name, so the fully qualified name is needed.
        if (!english && !dialog->inherits("travesko::desktop::DialogBase"))
            FormTranslator(dialog.get()).Translate(&language);
        // The name is taken before the German check so its failure messages can carry it.
        const QString name = pictureName(*dialog, taken);
        if (!english) {
            // No sentence is left English (a note the translator does not
            // reach, say).
            Makings englishMakings;
            // The twin's context sets only the prompts, no language, so it is the English build of
            // the same dialog; it is a temporary, deleted at the end of the statement.
            englishMakings.context.prompts = &englishMakings.prompts;
            const QHash<QString, QString> englishSentences = sentencesOf(*make(englishMakings));
            const QHash<QString, QString> shown = sentencesOf(*dialog);
            // A sentence whose control is missing from the twin is compared with an empty string
            // and passes; only a German text identical to the English one under the same name
            // fails.
            for (auto sentence = shown.cbegin(); sentence != shown.cend(); ++sentence)
                EXPECT_NE(sentence.value(), englishSentences.value(sentence.key()))
                    << name.toStdString() << "." << sentence.key().toStdString();
        }
        // The checks run on the shown dialog; before show() every tab widget is hidden and
        // forEachView would skip them all.
        dialog->show();
        settleDialog();
        // The trace is attached to every failure below for this dialog, those inside forEachView
        // included, so each shows the dialog's size against its minimum.
        SCOPED_TRACE(QStringLiteral("%1: %2x%3, at least %4x%5")
                         .arg(name)
                         .arg(dialog->width())
                         .arg(dialog->height())
                         .arg(dialog->minimumSizeHint().width())
                         .arg(dialog->minimumSizeHint().height())
                         .toStdString());
        // Never below what its layout needs, and the smallest it can be
        // fits the room.
        EXPECT_GE(dialog->width(), dialog->minimumSizeHint().width());
        EXPECT_GE(dialog->height(), dialog->minimumSizeHint().height());
        EXPECT_LE(dialog->minimumSizeHint().width(), room.width());
        EXPECT_LE(dialog->minimumSizeHint().height(), room.height());
        forEachView(*dialog, [&](const QString &tab) {
            ++views;
            const QString view = tab.isEmpty() ? name : name + QLatin1Char('-') + tab;
            // The faults are joined into one string and compared with the empty string, so one
            // failure lists every fault of the view at once.
            EXPECT_EQ(layout_check::allFaults(*dialog).join(QLatin1Char('\n')).toStdString(), std::string())
                << view.toStdString();
            // The picture is taken in the same state the layout check just saw.
            saveScreenshotWhenAsked(*dialog, prefix + view);
        });
        // Closed and settled before the unique_ptr deletes it at the end of the iteration, so its
        // close handling runs while it still exists.
        dialog->close();
        settleDialog();
    }
    // forEachView always makes one look per dialog, so the 40 makers give 40 views; 41 needs at
    // least one further tab, and the check fails if tab walking finds none.
    EXPECT_GE(views, 41);
}

// The parameter itself names each instance, giving the suffixes English and Deutsch.
INSTANTIATE_TEST_SUITE_P(Languages, DialogPictures, ::testing::Values("English", "Deutsch"),
    [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
} // namespace travesko::desktop
