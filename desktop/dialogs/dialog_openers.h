#pragma once
// The openers of the filter, rename, entry and picker dialogs as the setup
// pages call them (setup::SetupDialogs hooks): each builds the dialog on the
// main window's language file, texts and settings file, fills it from the
// request, runs it and reads the request back only when it was saved.

#include "desktop/dialogs/connection_tests.h"
#include "desktop/dialogs/dialog_base.h"
#include "shared_widgets/translations.h"

#include <functional>
#include <optional>

namespace travesko::desktop::setup {
struct SetupDialogs;
}

namespace travesko::desktop {

// The context of a dialog opened from `parent` (the main window, or a widget
// inside it): the window's language file (read once per dialog), its texts
// and its settings file.
class HostedContext {
public:
    explicit HostedContext(QWidget *parent);
    const DialogContext &context() const { return m_context; }
    // The folder of the settings file; empty when the window has none.
    QString settingsFolder() const;

private:
    std::optional<LanguageFile> m_language;
    DialogContext m_context;
};

// What tests put in place of the operator: a script that drives each dialog
// the openers show (empty: modally, as the program does) and the prompts
// (null: the real message boxes).
struct OpenerOverrides {
    std::function<void(QDialog &)> run;
    UiPrompts *prompts = nullptr;
};
OpenerOverrides &openerTestOverrides();

// Where connection tests keep what they trust on first use: the pinned
// certificates and SSH host keys of the settings folder `folder`, the same
// files the rules' clients check, so a server trusted in a test is trusted by
// the rule and a changed key is refused by both. Empty names without a folder.
ServerTrust trustInSettingsFolder(const QString &folder);

// Date, size and mask filters, rename tables.
void registerFilterDialogs(setup::SetupDialogs &dialogs);
// Folder, FTP/SFTP, mail, POP3, removable drives, proxy, exit codes, pickers.
void registerEntryDialogs(setup::SetupDialogs &dialogs);

} // namespace travesko::desktop
