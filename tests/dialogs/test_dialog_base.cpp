// The shared dialog infrastructure: the modal pattern, translation by object
// name, geometry kept in the settings file, the recording prompts, colouring
// and file-manager drops.

#include "desktop/dialogs/colour_state.h"
#include "desktop/dialogs/dialog_base.h"
#include "desktop/dialogs/path_drop_target.h"
#include "platform/ini/ini_file.h"
#include "shared_widgets/translations.h"

#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPalette>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace travesko;
using namespace travesko::desktop;

namespace {

// A DialogBase with one label, one edit and one Save button, just enough to exercise the modal
// pattern, translation by name and geometry. Its children are public so the tests can reach them
// from the run hook and after construction.
class SampleDialog : public DialogBase {
public:
    explicit SampleDialog(const DialogContext &context, const QString &key = {})
        : DialogBase(context, key)
    {
        // The translation test checks the label's text right after construction, with no events
        // processed, so the form name and each child's name must be set before finishSetup runs at
        // the end; the base constructor runs before any of them exists.
        setObjectName(QStringLiteral("frmSample"));
        auto *layout = new QVBoxLayout(this);
        label = new QLabel(QStringLiteral("Host:"), this);
        label->setObjectName(QStringLiteral("lblHost"));
        edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("edtHost"));
        button = new QPushButton(QStringLiteral("Save"), this);
        button->setObjectName(QStringLiteral("btnSave"));
        layout->addWidget(label);
        layout->addWidget(edit);
        layout->addWidget(button);
        // Clicking Save calls DialogBase::save; that is the flag RunModal checks before it calls
        // the read-back.
        connect(button, &QPushButton::clicked, this, &DialogBase::save);
        finishSetup();
    }
    QLabel *label;
    QLineEdit *edit;
    QPushButton *button;
};

// Sends a drag enter of `urls` to `target` and, only when that enter was accepted, a drop, as a
// real drag would. Unlike dropPaths it takes any URLs, so a web address can be mixed in, and it
// reports acceptance through `accepted`.
void sendDrop(QWidget *target, const QList<QUrl> &urls, bool *accepted)
{
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    *accepted = enter.isAccepted();
    if (!*accepted)
        return;
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
}

} // namespace

// The loop runs once with Save pressed and once without. context.run takes the place of the modal
// loop and gets the shown dialog. RunModal calls the read-back and returns true only after a save,
// so readBack stays "untouched" on the second pass and RunModal returns false. Either way the
// dialog is hidden afterwards.
TEST(DialogBase, ReadsBackOnlyWhenTheSaveFlagIsSet)
{
    RecordingPrompts prompts;
    for (const bool pressSave : { true, false }) {
        DialogContext context;
        context.prompts = &prompts;
        context.run = [pressSave](QDialog &shown) {
            // The dialog passed to run is the SampleDialog handed to RunModal, so the static_cast
            // is sound here.
            auto *dialog = static_cast<SampleDialog *>(&shown);
            EXPECT_TRUE(dialog->isVisible());
            dialog->edit->setText(QStringLiteral("example.org"));
            if (pressSave)
                dialog->button->click();
        };
        SampleDialog dialog(context);
        QString readBack = QStringLiteral("untouched");
        const bool read = RunModal(dialog, [&](SampleDialog &d) { readBack = d.edit->text(); });
        EXPECT_EQ(read, pressSave);
        EXPECT_EQ(readBack, pressSave ? QStringLiteral("example.org") : QStringLiteral("untouched"));
        EXPECT_FALSE(dialog.isVisible());
    }
}

// The first entry matches both form and component and is applied. The second has a matching
// component name but another form, so the button keeps "Save": entries are matched on the form and
// component together.
TEST(DialogBase, TranslatesByObjectNameAndGoesBackToEnglish)
{
    LanguageFile file;
    file.components.append(
        { QStringLiteral("frmSample"), QStringLiteral("lblHost"), QStringLiteral("text"), QStringLiteral("Rechner:") });
    file.components.append(
        { QStringLiteral("frmOther"), QStringLiteral("btnSave"), QStringLiteral("text"), QStringLiteral("Speichern") });
    DialogContext context;
    context.language = &file;
    SampleDialog dialog(context);
    EXPECT_EQ(dialog.label->text(), QStringLiteral("Rechner:"));
    EXPECT_EQ(dialog.button->text(), QStringLiteral("Save")); // another form's entry
}

// text() answers the registry's current text for a key it knows and the given fallback for a key
// it does not know.
TEST(DialogBase, RunTimeTextsComeFromTheRegistryWhenItKnowsThem)
{
    TextRegistry texts;
    texts.registerText(QStringLiteral("CheckHost"), QStringLiteral("Check Host"));
    texts.setText(QStringLiteral("CheckHost"), QStringLiteral("Rechner prüfen"));
    DialogContext context;
    context.texts = &texts;
    SampleDialog dialog(context);
    EXPECT_EQ(dialog.text(QStringLiteral("CheckHost"), QStringLiteral("Check Host")), QStringLiteral("Rechner prüfen"));
    EXPECT_EQ(dialog.text(QStringLiteral("Unknown"), QStringLiteral("As given")), QStringLiteral("As given"));
}

// The dialog with a key writes its Width and Height under a section named by that key. The inner
// block destroys it before the settings are read, so whatever it writes on closing or on
// destruction is in place. The second dialog with the same key has its stored size as soon as it
// is constructed, before it is shown.
TEST(DialogBase, SizableDialogKeepsItsGeometryUnderItsKey)
{
    QTemporaryDir dir;
    ini::IniFile settings(dir.filePath(QStringLiteral("Travesko.ini")));
    DialogContext context;
    context.settings = &settings;
    const QRect placed(40, 50, 420, 260);
    {
        context.run = [&](QDialog &shown) { shown.setGeometry(placed); };
        SampleDialog dialog(context, QStringLiteral("frmVidaDiAdd"));
        dialog.runModal();
    }
    EXPECT_EQ(settings.readInteger(QStringLiteral("frmVidaDiAdd"), QStringLiteral("Width"), 0), 420);
    EXPECT_EQ(settings.readInteger(QStringLiteral("frmVidaDiAdd"), QStringLiteral("Height"), 0), 260);
    // With run cleared, `again` is never shown; only its construction can have restored the size.
    context.run = {};
    SampleDialog again(context, QStringLiteral("frmVidaDiAdd"));
    EXPECT_EQ(again.size(), placed.size());

    // A dialog without a key writes nothing.
    context.run = [](QDialog &) {};
    SampleDialog fixed(context);
    fixed.runModal();
    // The keyless dialog ran too, yet the file still holds the one section.
    EXPECT_EQ(settings.readSections(), QStringList { QStringLiteral("frmVidaDiAdd") });
}

// Each answer is taken from the front of its queue. Once a queue is empty, askYesNo answers No and
// a picker answers an empty path. calls holds every prompt in order, so this test makes five:
// error, two askYesNo, pickFolder and pickOpenFile. Index 3 is pickFolder, and its text is the
// start folder.
TEST(RecordingPrompts, RecordsAndAnswersFromItsQueues)
{
    RecordingPrompts prompts;
    prompts.yesNoAnswers = { true };
    prompts.pathAnswers = { QStringLiteral("/tmp/chosen") };
    prompts.error(QStringLiteral("Check Host"));
    EXPECT_TRUE(prompts.askYesNo({}, QStringLiteral("Sure?")));
    EXPECT_FALSE(prompts.askYesNo({}, QStringLiteral("Again?"))); // queue empty: No
    EXPECT_EQ(prompts.pickFolder({}, QStringLiteral("/start")), QStringLiteral("/tmp/chosen"));
    EXPECT_TRUE(prompts.pickOpenFile({}, {}, {}).isEmpty()); // cancelled
    EXPECT_EQ(prompts.messages(PromptKind::Error), QStringList { QStringLiteral("Check Host") });
    ASSERT_EQ(prompts.calls.size(), 5);
    EXPECT_EQ(prompts.calls[3].text, QStringLiteral("/start"));
}

// setValid(true/false) stores Valid or Invalid, which validityOf reads back, and gives each its
// own text colour. Neutral brings back the palette's text colour from before.
TEST(ColourState, KeepsTheStateInAPropertyAndTheColourInThePalette)
{
    QLineEdit edit;
    const QColor neutral = edit.palette().color(QPalette::Text);
    setValid(&edit, true);
    EXPECT_EQ(validityOf(&edit), Validity::Valid);
    const QColor green = edit.palette().color(QPalette::Text);
    setValid(&edit, false);
    EXPECT_EQ(validityOf(&edit), Validity::Invalid);
    EXPECT_NE(edit.palette().color(QPalette::Text), green);
    setValidity(&edit, Validity::Neutral);
    EXPECT_EQ(validityOf(&edit), Validity::Neutral);
    EXPECT_EQ(edit.palette().color(QPalette::Text), neutral);
    // Back to neutral, the field follows a palette set afterwards (a dark
    // theme) instead of keeping the colour of the palette it was made in.
    setValid(&edit, false);
    // Going back to Neutral after Invalid must drop the field's own text colour; otherwise a later
    // application palette could not reach it.
    setValidity(&edit, Validity::Neutral);
    const QPalette before = QApplication::palette();
    QPalette dark = before;
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    QApplication::setPalette(dark);
    QCoreApplication::processEvents(); // the change reaches widgets as posted events
    const QColor shown = edit.palette().color(QPalette::Text);
    // The old palette is restored before the expectation, so a failure does not leave the dark
    // palette for the tests that follow.
    QApplication::setPalette(before);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QColor(230, 230, 230));

    QLabel lamp;
    setLamp(&lamp, true);
    EXPECT_TRUE(lampOn(&lamp));
    setLamp(&lamp, false);
    EXPECT_FALSE(lampOn(&lamp));
}

// The target is made on the window, yet a drop on the line edit, which would take the text itself,
// still reaches pathsDropped. Only local-file URLs are handed on, in drop order and with spaces
// kept, so the web address is left out. A drag that carries no local file is refused at the drag
// enter and emits nothing.
TEST(PathDropTarget, HandsOnLocalPathsAndRefusesOtherDrags)
{
    QWidget window;
    auto *edit = new QLineEdit(&window); // takes text drops itself
    auto *target = new PathDropTarget(&window, true);
    QStringList dropped;
    QObject::connect(target, &PathDropTarget::pathsDropped, [&](const QStringList &paths) { dropped = paths; });

    bool accepted = false;
    sendDrop(edit,
        { QUrl::fromLocalFile(QStringLiteral("/tmp/a")), QUrl(QStringLiteral("https://example.org/x")),
            QUrl::fromLocalFile(QStringLiteral("/tmp/b c")) },
        &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(dropped, (QStringList { QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b c") }));

    dropped.clear();
    sendDrop(&window, { QUrl(QStringLiteral("https://example.org/x")) }, &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(dropped.isEmpty());
}
