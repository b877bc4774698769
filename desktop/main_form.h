#pragma once
// The main window of the desktop program: the rule list with its status
// images, the focused rule's header and run-time log, the places of the setup
// pages, the status bar, the menus (tray, rule list, run-time log, icon
// legend), the tray icon, the display and cycle timers, the window's place in
// [MainForm] and the language switch.
//
// The window shows; it does not own the rules. What it shows of a rule comes
// in through the Show... calls, and what the operator asks for goes out
// through the signals, which the rule binding connects. Everything here runs
// on the main thread.

#include "desktop/rule_display.h"
#include "desktop/status_icons.h"
#include "platform/compat/result.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLabel;
class QPrinter;
class QSystemTrayIcon;
class QTimer;

namespace Ui {
class frmMain;
}

namespace travesko {
class ExceptionLog;
namespace ini {
class IniFile;
}
} // namespace travesko

namespace travesko::desktop {

class FormTranslator;
class SetupPaneSizer;
class TextRegistry;

enum class MessageKind { Information, Warning, Error };

// The menu and page commands whose dialogs the application's handlers open
// (AppCommands): the window only says which one was asked for.
enum class WindowCommand {
    HttpServerSetup,
    FtpServerSetup,
    TcpServerSetup,
    AdvancedApp,
    ExportToService,
    UserModeSetup,
    ExpertUserMode,
    BasicUserMode,
    About,
    Help,
    PascalScript,
    LogOptions,
    AdvancedRule,
    RuleInformation,
    CopyTo,
    CommonTimeSchedule,
    CommonMailSetup,
};

// What the window takes from outside.
struct MainFormContext {
    // The translatable texts (required; must outlive the window).
    TextRegistry *texts = nullptr;
    // Where messages go when no dialog may be shown (may be null).
    ExceptionLog *exceptionLog = nullptr;
    // Folders searched for language files, in order; empty: beside the
    // program, then the installed data folder.
    QStringList languageFolders;
    // Whether the desktop has a system tray; empty: ask Qt.
    std::function<bool()> trayAvailable;
    // Shows a message to the operator; empty: a message box, or the exception
    // log and the debug output in an unattended run or without a screen.
    std::function<void(MessageKind, const QString &)> showMessage;
};

// What the window shows of the focused rule.
struct RuleView {
    int ruleId = 0; // RegExFileId
    bool enabled = false;
    bool saveRunTimeLog = false;
    int logMaxCount = 100;
    QStringList runTimeLog; // newest line first
    bool sourceCollapsed = false;
    bool destinationCollapsed = false;
};

// The [Options] values the window's own controls show: the Common page
// (CyclusTime in whole seconds, Qty), the Application page (RunAtStartup,
// MinTray), the top page shown (RuleTabIndex) and the rule list's width
// (SplitWidth). Language and Sorted have their own calls.
struct WindowOptions {
    int scanTimeSeconds = 5;
    int ruleCount = 20;
    bool runAtStartup = false;
    bool minTray = false;
    int ruleTabIndex = 0;
    int splitWidth = 0; // 0 or less: as the window was built
};

class MainForm : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kDisplayIntervalMs = 500;
    static constexpr int kMinimumWidth = 800;
    static constexpr int kMinimumHeight = 600;
    // The help context of the rule list and the Common page.
    static constexpr int kRuleHelpContext = 110;

    explicit MainForm(MainFormContext context, QWidget *parent = nullptr);
    ~MainForm() override;

    // --- Set-up by the start-up.
    // The main settings file; until it is set nothing is read or written.
    void setSettings(ini::IniFile *settings);
    // Run-once: messages go to the exception log, never to a dialog.
    void setUnattended(bool unattended);
    // The exception log, once the start-up has made it (may be null).
    void setExceptionLog(ExceptionLog *log) { m_context.exceptionLog = log; }
    void setCaption(const QString &caption);
    // After it the handlers write through and the display timer works.
    void setStartupDone();
    bool startupDone() const { return m_startupDone; }

    // --- The rule list: row i shows the rule at position i ("name;image").
    void clearRuleRows();
    void addRuleRow(const QString &row);
    int ruleRowCount() const;
    QString ruleRowText(int position) const;
    // Gives the row the image; true when its text changed (the caller then
    // keeps the rule's DisplayNameExt and tells the remote clients).
    bool setRuleRowImage(int position, int image);
    QList<int> selectedRows() const;
    // The focused row (SelectedRule); 0 before any selection.
    int selectedRule() const { return m_selectedRule; }
    // Focuses and selects only that row, which runs the selection.
    void selectRule(int position);
    int helpContextId() const { return m_helpContextId; }
    // The help context F1 opens; the setup pages set it from their tabs.
    void setHelpContextId(int context) { m_helpContextId = context; }

    // --- The setup pages: the empty panel of the source page (false) or of
    // the destination page (true), its placeholder line removed. The pages
    // build themselves into it (desktop/setup/setup_pages.h).
    QWidget *setupPanel(bool destination);
    // Which item of the top pages' pop-up menu (pmuPgCtrlTop) is checked:
    // 0 expert, 1 basic user mode.
    void showUserMode(int mode);

    // --- The focused rule.
    // The row's name into the short-name edit, the status bar text, then every
    // control from `view`; the window's handlers stay quiet meanwhile.
    void showRuleSelection(const RuleView &view);
    // True while ShowRuleSelection copies a rule into the controls.
    bool readingRuleSettings() const { return m_readingRuleSettings; }
    // Locks or unlocks the rule's setup controls (editable only while the rule
    // is disabled).
    void setRuleEditing(bool editable);
    // The enable switch, the short-name edit (read-only while enabled) and
    // "Execute Rule" (only while enabled); emits nothing.
    void showRuleEnabled(bool enabled);
    // The status image; drawn only when the status changed, or always with `reset`.
    void showRuleStatus(RuleStatus status, bool reset = false);
    RuleStatus shownRuleStatus() const { return m_shownStatus; }
    // The whole log, newest line first; an empty list leaves the view as it is.
    void showRunTimeLog(const QStringList &lines);
    // The focused rule's progress (0 .. 100) on the source and destination
    // pages' bars; 0 is idle and hides the bar.
    void showProgress(int input, int output);
    QStringList runTimeLogLines() const;
    // Green for an open window, red for a closed one.
    void showScheduleStates(bool commonOpen, bool ruleOpen);
    void showRuleMenuState(const RuleMenuState &state);
    void showMaxLines(int lines);

    // --- Scanning, timers and options.
    // Captions of the scan button and the tray item, and the tray icon.
    void showScanning(bool on);
    // Scanning is off because the service `serviceName` runs already: the
    // status bar says so until scanning is switched on.
    void showScanningOffForService(const QString &serviceName);
    // The common cycle timer; an interval of 0 or less keeps it off.
    void setCycleInterval(int milliseconds);
    void setCycleTimerEnabled(bool enabled);
    bool cycleTimerActive() const;
    bool displayTimerActive() const;
    // The check mark of "Sorted" as loaded (writes nothing).
    void showSorted(bool sorted);
    // Every control of `options` as loaded; writes nothing and emits nothing.
    // A page index out of range or on a hidden page is ignored.
    void showOptions(const WindowOptions &options);
    // "Run @ Startup": the text in the normal colour when the autostart entry
    // did what the box says, red when it failed.
    void showRunAtStartupResult(bool ok);

    // --- Tray and window.
    // The tray icon wanted (MinTray or RunOnce). Without a system tray it is
    // not shown, and the window never hides where no one can reach it.
    void setTrayVisible(bool visible);
    bool trayInUse() const;
    void setTrayHint(const QString &hint);
    QString trayHint() const;
    // Shows the window, unless the tray icon stands in for it.
    void showAtStart();
    void minimizeToTray();
    void restoreFromTray();
    // The tray's "Exit": the program ends.
    void requestExit();

    // --- [MainForm]
    void restorePlacement();
    Status savePlacement();

    // --- Language: chooses item `index` of the language list (0 Deutsch,
    // 1 English), writes [Options] Language and translates the window.
    void chooseLanguage(int index);
    QString LanguageFile() const { return m_languageFile; }
    // For the dialogs the window opens: its texts and its settings file.
    const TextRegistry *Texts() const { return m_context.texts; }
    ini::IniFile *Settings() const { return m_settings; }

    // --- Shutdown.
    void showShutdownStarted();
    void showTerminating(const QString &displayName);
    void showThreadsTerminated();
    void stopDisplayTimer();

    // --- Status bar, messages, printing.
    void showStatusText(const QString &text);
    QString statusText() const;
    // What went wrong during start-up, where the operator looks: the first
    // failure in the status bar, and all of them in one message unless the run
    // is unattended (the exception log and stderr already hold them).
    void showStartupErrors(const QStringList &failures);
    void ShowMessage(MessageKind kind, const QString &text);
    Status printRunTimeLog(QPrinter &printer) const;

signals:
    void ruleSelected(int position);
    void shortNameChanged(int position, const QString &name);
    void enableSwitched(bool on);
    void executeAllRequested();
    void executeRuleRequested(int position);
    void holdRequested(const QList<int> &positions);
    void releaseRequested(const QList<int> &positions);
    void resetInfoStatusRequested(const QList<int> &positions);
    void infoStatusCheckChanged(bool checked);
    void ruleMenuAboutToShow(int position, int selectedCount);
    void saveBeforeExitChanged(bool on);
    void maxLinesChanged(int lines);
    void clearRunTimeLogRequested();
    void panelsCollapsed(bool sourceCollapsed, bool destinationCollapsed);
    void scanToggleRequested();
    void cycleDue();
    // "Scan Time (sec.) :" changed; [Options] CyclusTime is written already.
    void scanTimeChanged(int milliseconds);
    // "Run @ Startup" clicked: the receiver sets the autostart entry and
    // answers with ShowRunAtStartupResult; the key is written after it.
    void runAtStartupChanged(bool on);
    // "Run in System Tray" clicked; [Options] MinTray is written already.
    void minTrayChanged(bool on);
    void displayRefreshDue();
    // A language was chosen; [Options] Language is written already, also
    // when its file is missing and the texts stay as they are.
    void languageChosen(int index);
    // The texts of the chosen language file are in place.
    void languageChanged(int index, const QString &languageFile);
    void exitRequested();
    // A menu entry or button of WindowCommand was chosen.
    void commandRequested(travesko::desktop::WindowCommand command);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setUpMenus();
    void setUpTray();
    void setUpTimers();
    void connectRuleControls();
    void connectPlaceholders();
    void connectCommands();
    void onRowChanged(int row);
    QList<QWidget *> ruleOptionButtons() const;
    void showPanelArrows();
    // While the rule is enabled its option buttons are greyed; their tool
    // tips then also say that the rule must be disabled first.
    void showRuleLockHints(bool locked);
    void onShortNameChanged(const QString &text);
    // "Requires restart after change": once per run for each of the options
    // that need it (`shown` is its own flag).
    void showRestartNoticeOnce(bool &shown);
    void onSortedTriggered(bool checked);
    void onPrint();
    void onRunInSystemTray(bool checked);
    void connectOptionControls();
    void onScanTimeChanged(int seconds);
    void onRuleCountChanged(int count);
    void onRunAtStartup(bool checked);
    void onTopPageChanged(int index);
    void applySplitWidth();
    void writeSplitWidth();
    void showNotYetAvailable(const QString &what);
    void refreshRuntimeTexts();
    // Shows what `maker` makes and makes it again after a language switch.
    void showTranslatedStatus(std::function<QString()> maker);
    void refreshDisplayNow();
    void startDisplay();
    void writeOption(const QString &key, const QVariant &value);
    bool canShowDialogs() const;
    QString Text(const char16_t *name) const;

    MainFormContext m_context;
    std::unique_ptr<Ui::frmMain> m_ui;
    std::unique_ptr<FormTranslator> m_translator;
    StatusIcons m_icons;
    QSystemTrayIcon *m_tray = nullptr;
    QTimer *m_displayTimer = nullptr; // TmrLogUpd
    QTimer *m_cycleTimer = nullptr; // tmrCyclus
    ini::IniFile *m_settings = nullptr;
    QTimer *m_splitWriteTimer = nullptr;
    SetupPaneSizer *m_setupSizer = nullptr; // owned by the right splitter
    QLabel *m_scanOffReason = nullptr; // in the status bar
    QString m_scanOffService; // empty: scanning is not off for a service
    // Makes the status bar's text from the language's texts again when
    // another language is chosen; empty while a fixed text is shown.
    std::function<QString()> m_statusMaker;

    bool m_startupDone = false;
    bool m_unattended = false;
    bool m_readingRuleSettings = false;
    bool m_ruleEditable = true;
    bool m_ending = false;
    bool m_trayWanted = false;
    bool m_scanningShown = true;
    bool m_sortedNoticeShown = false;
    bool m_ruleCountNoticeShown = false;
    // SplitWidth as loaded, kept until the operator moves the splitter: a
    // window too narrow for it at first (shown before the window manager
    // maximised it) gets it once it is wide enough.
    int m_splitWidth = 0;
    int m_selectedRule = 0;
    int m_helpContextId = 0;
    RuleStatus m_shownStatus = RuleStatus::None;
    int m_maxLines = 100;
    int m_cycleIntervalMs = 0;
    QString m_maxLinesCaption;
    QString m_languageFile;
};

} // namespace travesko::desktop
