#pragma once
// " Pascal Script Editor" (frmPscEditor): a rule's seven scripts as plain
// text pages, the compiler log below them, and the menu: Script, Execute
// (F9) test-runs the page shown; Script, Stop ends a test run that does not
// end by itself; Script, Setup holds the six enable switches; Help, Info shows
// "Travesko.Psc.txt". The test run happens on the main thread, inside the
// command; the window keeps answering while it runs, so Stop can be chosen.
// Test runs change nothing of the rule's stored scripts.

#include "desktop/app_dialogs/script_test_run.h"
#include "platform/script/script_host.h"

#include <QDialog>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QPlainTextEdit;

namespace Ui {
class frmPscEditor;
}

namespace travesko::engine {
class Rule;
}

namespace travesko::desktop {

inline constexpr int kScriptPageCount = 7;
inline constexpr int kEnabledScriptPageCount = 6; // "On Output" has no switch

struct ScriptPages {
    std::array<QStringList, kScriptPageCount> texts; // empty: the initial text
    std::array<bool, kEnabledScriptPageCount> enabled {};
};

class ScriptEditorDialog : public QDialog {
    Q_OBJECT
public:
    // `imports` gives the imports a test run compiles against (the rule's);
    // `settingsDir` holds "Travesko.Psc.txt".
    ScriptEditorDialog(std::function<script::Imports()> imports, QString settingsDir, QWidget *parent = nullptr);
    ~ScriptEditorDialog() override;

    // The lines an empty script starts with; `comment` is the line that asks
    // for the code (in the program's language).
    static QStringList initialText(const QString &comment = QStringLiteral("// ... add your code here"));
    // Puts `comment` into the pages that still hold the English start lines.
    void setTemplateComment(const QString &comment);

    void setPages(const ScriptPages &pages);
    ScriptPages Pages() const;
    // The "[PS]" destination's form: no Setup, only "On Output".
    void showOutputOnly();
    // The rule's form: the six event scripts, "On Output" hidden (it is the
    // destination page's).
    void hideOutputPage();

    // mniExecuteClick on the page shown.
    void executeTestRun();
    QStringList compilerLog() const;
    QPlainTextEdit *Page(int index) const;

    bool SavePsc = false;
    int psExitCode = 0;

    Ui::frmPscEditor *ui() const { return m_ui.get(); }

protected:
    void reject() override;

private:
    void buildMenu();

    std::unique_ptr<Ui::frmPscEditor> m_ui;
    std::function<script::Imports()> m_imports;
    QString m_settingsDir;
    QMenuBar *m_menuBar = nullptr;
    QMenu *m_setupMenu = nullptr;
    std::array<QAction *, kEnabledScriptPageCount> m_enableItems {};
    std::atomic<bool> m_stop { false };
    bool m_running = false;
};

// What a test run's host calls reach: psLogWrite the log of `rule` (its
// UpdateLogging: the trace and the rule's logs), ShowMessage a box over
// `parent`. Without a rule psLogWrite writes nowhere.
script::HostServices testRunServices(engine::Rule *rule, QWidget *parent);

} // namespace travesko::desktop
