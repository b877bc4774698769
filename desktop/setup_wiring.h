#pragma once
// The setup pages bound to the main window and the live rules: the window's
// UiServices, the rule context of the host, the writer over the settings
// file, the dialogs and the page factories of the other folders.
//
// Two functions gather what other folders add, one line each:
//   registerSetupDialogs()     a dialog folder's registration call
//   fillSetupPageFactories()   the destination page and the FTP client options

#include "desktop/setup/settings_writer.h"
#include "desktop/setup/setup_pages.h"
#include "desktop/setup/setup_services.h"

#include <functional>
#include <memory>
#include <vector>

namespace travesko::ini {
class IniFile;
class ScriptStore;
} // namespace travesko::ini

namespace travesko::desktop {

class FormTranslator;
class MainForm;
class TextRegistry;

void registerSetupDialogs(setup::SetupDialogs &dialogs);
// The file memory's configuration and content, the destination memory's
// content and the "[PS]" destination's script editor: the application's
// dialogs, translated through `ui`, run modally. `settingsFolder` gives the
// folder the script editor keeps its files in; a test run's psLogWrite goes
// to the log of `currentRule` (the rule the pages show). `ui` must outlive
// the hooks.
void registerAppDialogHooks(setup::SetupDialogs &dialogs, setup::UiServices &ui,
    std::function<QString()> settingsFolder, std::function<engine::Rule *()> currentRule = {});
void fillSetupPageFactories(setup::SetupPageFactories &factories);

// The window's side of UiServices.
class WindowUiServices : public setup::UiServices {
public:
    // `showMessage` shows a message the window's way (a box, or the
    // exception log in an unattended run).
    WindowUiServices(MainForm &window, TextRegistry &texts);

    void showMessage(setup::MessageIcon icon, const QString &text) override;
    bool ask(const QString &question) override;
    Status openFolder(const QString &path) override;
    void setHelpContext(int context) override;
    QString text(QStringView name, const QString &english) const override;
    void translate(QWidget &dialog) override;
    QString languageFile() const override;
    QWidget *dialogParent() const override;

private:
    MainForm &m_window;
    TextRegistry &m_texts;
};

// The rule context of a host: the rule under the window's selection.
class HostRuleContext : public setup::RuleContext {
public:
    HostRuleContext(std::function<engine::Rule *()> currentRule, std::function<bool()> startupDone)
        : m_currentRule(std::move(currentRule))
        , m_startupDone(std::move(startupDone))
    {
    }
    engine::Rule *currentRule() const override { return m_currentRule(); }
    bool startupDone() const override { return m_startupDone(); }

private:
    std::function<engine::Rule *()> m_currentRule;
    std::function<bool()> m_startupDone;
};

// Everything the pages need, made once the settings file is known.
class SetupPagesBinding {
public:
    SetupPagesBinding(MainForm &window, TextRegistry &texts, ini::IniFile &settings,
        std::function<engine::Rule *()> currentRule, std::function<bool()> startupDone,
        std::function<void(const Status &)> writeFailed);
    ~SetupPagesBinding();
    SetupPagesBinding(const SetupPagesBinding &) = delete;
    SetupPagesBinding &operator=(const SetupPagesBinding &) = delete;

    // The host's script store, once start-up has made it: a "[PS]"
    // destination's script is saved there from then on. It must outlive the
    // binding.
    void attachHost(ini::ScriptStore &scripts);

    setup::SetupPages &pages() { return *m_pages; }
    setup::SettingsWriter &writer() { return m_writer; }

private:
    WindowUiServices m_ui;
    HostRuleContext m_rules;
    setup::IniSettingsWriter m_writer;
    setup::SetupDialogs m_dialogs;
    MainForm &m_window;
    ini::IniFile &m_settings;
    ini::ScriptStore *m_scripts = nullptr; // set by attachHost
    std::unique_ptr<setup::SetupPages> m_pages;
    // One per page, made before any translation, so English can come back.
    std::vector<std::unique_ptr<FormTranslator>> m_translators;
};

} // namespace travesko::desktop
