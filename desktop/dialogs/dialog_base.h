#pragma once
// What every small modal dialog of the desktop shares.
//
// The pattern: the opener makes the dialog with a DialogContext, fills its
// fields, runs it (RunModal) and reads the values back only when the dialog's
// save flag is set; dialogs never write the settings themselves. The base
// gives the dialog:
//   - tool-window flags, and a place centred on the main window;
//   - translation of every named component from the current language file,
//     by the dialog's object name (the form name in the file);
//   - the size and place of a sizable dialog, kept in the settings file under
//     the dialog's key (section [<key>], keys Left, Top, Width, Height);
//   - the prompt interface for message boxes and file pickers, replaced by a
//     recording fake in tests;
//   - the save flag: save() sets it and closes, closeWithoutSave() clears it
//     and closes, closeOnly() closes and leaves it as it is.

#include "desktop/dialogs/prompts.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace travesko::ini {
class IniFile;
}

namespace travesko::desktop {

class FormTranslator;
class TextRegistry;
struct LanguageFile;

struct DialogContext {
    QWidget *parent = nullptr; // the main window: owner, centring
    const LanguageFile *language = nullptr; // nullptr: English
    const TextRegistry *texts = nullptr; // run-time texts; nullptr: English
    ini::IniFile *settings = nullptr; // where sizable dialogs keep their place
    UiPrompts *prompts = nullptr; // nullptr: real message boxes
    // How RunModal runs a dialog; empty: QDialog::exec(). A test puts a
    // script here that drives the shown dialog and returns.
    std::function<void(QDialog &)> run;
};

class DialogBase : public QDialog {
    Q_OBJECT
public:
    // `geometryKey` names the settings section of a sizable dialog; empty for
    // a dialog of fixed size, whose place is only centred.
    explicit DialogBase(const DialogContext &context, QString geometryKey = {});
    ~DialogBase() override;

    bool saved() const { return m_saved; }
    const DialogContext &context() const { return m_context; }
    UiPrompts &prompts() const;
    // The run-time text `name`, or `english` when there is no registry or it
    // does not know the name.
    QString text(const QString &name, const QString &english) const;

    // Shows the dialog modally (or through the context's run hook) and keeps
    // its geometry afterwards.
    void runModal();

    // Translates again from the context's language file (the English texts are
    // those the form had when finishSetup ran).
    void retranslate();

public slots:
    void save();
    void closeWithoutSave();
    void closeOnly();

protected:
    // Call at the end of the derived constructor, after setupUi: remembers the
    // English texts, translates, and restores or centres the geometry.
    void finishSetup();
    void done(int result) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void placeWindow();
    // At least as wide as its caption needs in a title bar, and as its
    // layout needs.
    void keepCaptionReadable();
    void keepGeometry();

    DialogContext m_context;
    QString m_geometryKey;
    bool m_saved = false;
    std::unique_ptr<FormTranslator> m_translator;
    std::unique_ptr<UiPrompts> m_ownPrompts;
};

// Runs `dialog` and, only when its save flag is set, hands it to `readBack`.
// Answers whether the values were read back.
template <class Dialog, class ReadBack> bool RunModal(Dialog &dialog, ReadBack &&readBack)
{
    dialog.runModal();
    if (!dialog.saved())
        return false;
    std::forward<ReadBack>(readBack)(dialog);
    return true;
}

} // namespace travesko::desktop
