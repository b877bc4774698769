#pragma once
// What the rule setup pages (the source page, the destination page and the
// FTP client options they both hold) work against, free of any particular
// window:
//
//   RuleContext     the rule the pages show, looked up anew at every event,
//                   and whether start-up has finished
//   SettingsWriter  single-key writes of the rule sections; the program's
//                   writer keeps them in memory and saves once per turn of the
//                   event loop (settings_writer.h), tests record them
//   UiServices      message boxes, the file manager, the help context, the
//                   translation of a dialog and the translatable texts
//   SetupDialogs    one hook per dialog the pages open; a hook that no folder
//                   filled says that its dialog is not available yet
//
// A dialog hook takes a value and gives one back: the opener fills the
// request, the hook shows its dialog modally and answers true when the
// operator confirmed it, with the fields of the request read back. Writing
// the result into the rule and the settings store is the opener's job.
//
// How another folder plugs in (see docs/setup-pages.md):
// - a dialog: its folder defines a registration function that sets its
//   hooks, e.g. `void registerFilterDialogs(SetupDialogs &dialogs)`, and adds
//   one call of it to registerSetupDialogs() in desktop/setup_wiring.cpp;
// - the destination page: its folder defines a factory of the SetupPageFactory
//   shape below and sets it with the one line
//       factories.destination = &makeDestinationPage;
//   in fillSetupPageFactories() in desktop/setup_wiring.cpp;
// - the FTP client options: likewise, `factories.ftpOptions = &makeFtpOptions;`.
//
// This header only grows: hooks and fields are added, never renamed.

#include "engine/rule/rule_settings.h"
#include "engine/rule/rule_settings_table.h"
#include "platform/compat/result.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>

class QWidget;

namespace travesko::engine {
class Rule;
class RenameTable;
} // namespace travesko::engine
namespace travesko::ini {
class ScriptStore;
}

namespace travesko::desktop::setup {

// ---------------------------------------------------------------------------
// The current rule

class RuleContext {
public:
    virtual ~RuleContext() = default;
    // The rule at the selected position of the rule list; null when there is
    // none. Asked at every event, never kept.
    virtual engine::Rule *currentRule() const = 0;
    // False until the start-up has finished; no handler writes before it.
    virtual bool startupDone() const = 0;
};

// True while the pages are being filled from the rule (the rule's
// "ReadingDMSettings"): handlers then change nothing and write nothing.
bool readingRuleSettings(const engine::Rule &rule);
// The rule a handler may change: the current rule, unless start-up has not
// finished or the rule is being shown. Every handler starts with it.
engine::Rule *ruleToChange(const RuleContext &context);
// Whether the editing controls may be enabled for `rule`: the rule is
// disabled and neither of its threads runs any more (a thread that did not
// stop when the rule was disabled keeps them locked until it ends).
bool ruleEditable(const engine::Rule &rule);

// ---------------------------------------------------------------------------
// Writing the settings store

class SettingsWriter {
public:
    virtual ~SettingsWriter() = default;
    // One value of the settings store, stored as IniFile stores it ("1"/"0",
    // decimal, text with every line break as "#00#10").
    virtual void writeBool(const QString &section, const QString &key, bool value) = 0;
    virtual void writeInt(const QString &section, const QString &key, int value) = 0;
    virtual void writeString(const QString &section, const QString &key, const QString &value) = 0;
    virtual void deleteKey(const QString &section, const QString &key) = 0;
    // Deletes prefix + n for every n >= first ("WriteDirList5" ...).
    virtual void deleteNumberedKeys(const QString &section, const QString &prefix, int first) = 0;
    // Saves what is pending now. The program's writer also saves by itself
    // once per turn of the event loop.
    virtual Status flush() = 0;
};

// Writes the rule's current value of `key` of `section` as the rule key
// table stores it (its name, its type, "#00#10" for line breaks). Fails,
// writing nothing, for a key the table does not know in that section.
Status writeRuleKey(SettingsWriter &writer, const engine::Rule &rule, engine::RuleSection section, QStringView key);
// The same from a settings value and its FrameName (for tests and Copy To).
Status writeRuleKey(SettingsWriter &writer, const QString &frameName, const engine::RuleSettings &settings,
    engine::RuleSection section, QStringView key);

// ---------------------------------------------------------------------------
// The window around the pages

enum class MessageIcon { Plain, Information, Warning, Error };

class UiServices {
public:
    virtual ~UiServices() = default;
    // A message box with an OK button.
    virtual void showMessage(MessageIcon icon, const QString &text) = 0;
    // A Yes/No question; true for Yes.
    virtual bool ask(const QString &question) = 0;
    // Opens a local folder in the file manager. Fails for anything that is no
    // existing folder; no shell ever sees the text.
    virtual Status openFolder(const QString &path) = 0;
    // The help context the F1 key of the main window opens.
    virtual void setHelpContext(int context) = 0;
    // The translatable text `name` in the current language; `english` is its
    // text when nothing registered it.
    virtual QString text(QStringView name, const QString &english) const = 0;
    // Translates a dialog with the current language file before it is shown.
    virtual void translate(QWidget &dialog) = 0;
    // The path of the current language file; empty: English.
    virtual QString languageFile() const { return {}; }
    // The parent of the dialogs (the main window); may be null.
    virtual QWidget *dialogParent() const = 0;
};

// ---------------------------------------------------------------------------
// The dialogs the pages open

// The proxy of an FTP client: type 0 none, 1 UserSite, 2 Site, 3 Open,
// 4 UserPass, 5 Transparent, 6 UserHostFireWallID, 7 NovellBorder,
// 8 HttpProxyWithFtp.
struct FtpProxySettings {
    int type = 0;
    QString host;
    int port = 0;
    QString userName;
    QString password; // a secret
};

// The client settings an FTP connection test or the FTP browser uses.
struct FtpConnectionSettings {
    FtpProxySettings proxy;
    bool passive = false;
    bool useHost = false; // the HOST command
    bool mlsd = false;
    int connectTimeout = 0;
    int readTimeout = 0;
    int transferTimeout = 0;
    int listenTimeout = 0;
    int tlsType = -1; // -1 no TLS handler, 0 none, 1 implicit, 2 explicit, 3 required
    int tlsMethod = 1;
};

// A local folder (a source, a destination, the backup folders, a working
// folder, the temporary folder).
struct FolderEntry {
    // In.
    QString startFolder;
    bool disableValidation = false; // no green/red check of the folder
    bool emptyAllowed = false; // an empty folder may be confirmed
    bool multiple = false; // several folders may be picked (destinations)
    bool backupList = false; // the text is a ";"-list of backup folders
    // Out: one folder per entry; one when `multiple` is off.
    QStringList folders;
};

// An FTP or SFTP folder, with a live connection test in the dialog.
struct FtpEntry {
    // In and out.
    QString host;
    int port = 21;
    QString directory; // begins with "/" when read back
    QString userName;
    QString password; // plain, never hidden
    bool passive = false;
    bool hidePassword = false;
    bool sftp = false;
    // In: what the connection test uses (passive above is shown and read back).
    FtpConnectionSettings connection;
};

// A mail destination ("[SMTP]").
struct MailEntry {
    QString host;
    int port = 25;
    QString userName;
    QString password; // a secret
    QString from;
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    QString body; // lines end with CR LF
    bool attachInput = true;
    int maxAttachmentKB = 0; // 0: no limit
    bool allowPlainLogin = false; // "Allow login without TLS"
};

// A POP3 mailbox ("[POP3]").
struct Pop3Entry {
    QString host;
    int port = 110;
    QString userName;
    QString password; // a secret
    bool deleteAfterRetrieval = false;
    bool allowPlainLogin = false; // "Allow login without TLS"
};

// Removable drives ("[AUTO]") with the disk-size limits.
struct RemovableDriveEntry {
    bool larger = false;
    bool smaller = false;
    int largerMB = 0;
    int smallerMB = 0;
    bool removable = true; // out: the removable-drives box
};

// The exit-code table: lines "code=destination".
struct ExitCodeTable {
    QStringList lines;
};

// A placeholder picked from an option list ("%FN;File Name" rows).
struct PlaceholderPick {
    enum class Kind { DirectoryOptions, Parameters };
    Kind kind = Kind::Parameters;
    QString caption; // empty: the dialog's own
    QStringList options;
    QString shortName; // out
};

struct DateFilterEdit {
    QString caption;
    bool folders = false; // the directory variant
    bool typeFixed = false; // date kind fixed at 0 and not choosable ("[FTP]" sources)
    engine::DateFilterSettings values; // in and out
};

struct SizeFilterEdit {
    QString caption;
    bool folders = false;
    engine::SizeFilterSettings values; // in and out
};

struct MaskListEdit {
    QString caption;
    bool folders = false;
    bool debug = false;
    QString debugInfo; // trace prefix
    QString masks; // ";"-list, in and out
    QString defaultMask; // "*" for include lists, empty for exclude lists
    QString checkName; // the test name, in and out
};

// A rename table, edited in place (rows are posted to the table at once).
struct RenameTableEdit {
    bool folders = false;
    engine::RenameTable *table = nullptr;
    QString checkSubject; // the example input, in and out
    bool debug = false;
};

struct FileMemoryConfig {
    int config = 0; // FileMemCfg
    bool addDir = false;
    bool lowerCase = false;
    int synchronous = 0;
};

// The content view of a memory database.
struct MemoryView {
    enum class Kind { FileMemory, DestinationMemory };
    Kind kind = Kind::FileMemory;
    QString databaseFile;
};

// A script of the script store (the "[PS]" destination's).
struct ScriptEdit {
    QString caption;
    QStringList lines; // in and out
};

// The FTP browser on an "[FTP]" location.
struct FtpBrowserRequest {
    QString caption;
    QString host;
    int port = 21;
    QString userName;
    QString password; // plain
    QString directory;
    FtpConnectionSettings connection;
};

template <typename T> using DialogHook = std::function<bool(QWidget *parent, T &value)>;

// One hook per dialog; an empty hook means the dialog is not built yet, and
// open() then tells the operator so and answers "cancelled".
struct SetupDialogs {
    DialogHook<FolderEntry> folder;
    DialogHook<FtpEntry> ftp; // FTP and SFTP
    DialogHook<MailEntry> mail;
    DialogHook<Pop3Entry> pop3;
    DialogHook<RemovableDriveEntry> removableDrives;
    DialogHook<FtpProxySettings> proxy;
    DialogHook<ExitCodeTable> exitCodes;
    DialogHook<PlaceholderPick> placeholder;
    DialogHook<DateFilterEdit> dateFilter;
    DialogHook<SizeFilterEdit> sizeFilter;
    DialogHook<MaskListEdit> maskList;
    DialogHook<RenameTableEdit> renameTable; // the answer is ignored
    DialogHook<FileMemoryConfig> fileMemoryConfig;
    DialogHook<MemoryView> memoryView; // the answer is ignored
    DialogHook<ScriptEdit> script;
    // Opened from the main window for the selected rule.
    std::function<bool(QWidget *parent, engine::Rule &rule)> scanSetup;
    std::function<bool(QWidget *parent, engine::Rule &rule)> eventManager;
    std::function<void(QWidget *parent, const FtpBrowserRequest &request)> ftpBrowser;
};

// The text shown for a dialog that is not built yet: "<name>: not yet available".
QString dialogNotAvailableText(const UiServices &ui, const QString &dialogName);

// Runs `hook` with `value`, or, when the hook is empty, shows that the dialog
// `dialogName` is not available yet and answers false.
template <typename T> bool openDialog(const DialogHook<T> &hook, UiServices &ui, const QString &dialogName, T &value)
{
    if (!hook) {
        ui.showMessage(MessageIcon::Information, dialogNotAvailableText(ui, dialogName));
        return false;
    }
    return hook(ui.dialogParent(), value);
}

// ---------------------------------------------------------------------------
// Pages

// Everything a page gets; outlives the pages.
struct SetupServices {
    RuleContext &rules;
    SettingsWriter &settings;
    UiServices &ui;
    const SetupDialogs &dialogs;
    // The program's script store (BaseName.psc), once the host has one; null
    // before (or empty): scripts stay in the rule's settings only.
    std::function<ini::ScriptStore *()> scripts = {};
};

// A page (or a widget of a page, such as the FTP client options) as the
// window drives it.
class SetupPage {
public:
    virtual ~SetupPage() = default;
    // Fills every control from `rule`. Called while the rule is being shown
    // (readingRuleSettings() is true), so the handlers that the filling runs
    // write nothing; the page restores its tab here.
    virtual void showRule(engine::Rule &rule) = 0;
    // Enables or disables the controls that change settings.
    virtual void setEditing(bool editable) = 0;
    // The page's top widget, whose object name a language file addresses
    // ("frmSource"); null: the page is not translated by the window.
    virtual QWidget *pageWidget() { return nullptr; }
};

// The side of the FTP client options.
enum class FtpSide { Get, Put };

// Makes the FTP client options of one side inside the two tab pages
// " Ftp I " and " Ftp II " (their layouts are empty and theirs to fill).
using FtpOptionsFactory
    = std::function<std::unique_ptr<SetupPage>(const SetupServices &, FtpSide side, QWidget *tabI, QWidget *tabII)>;
// Makes the destination page inside `slot` (an empty widget with a layout).
using SetupPageFactory = std::function<std::unique_ptr<SetupPage>(const SetupServices &, QWidget *slot)>;

// Filled by desktop/setup_wiring.cpp; an empty factory leaves its place with a
// "not yet available" line.
struct SetupPageFactories {
    SetupPageFactory destination;
    FtpOptionsFactory ftpOptions;
};

// Puts a "<what>: not yet available" line into an empty panel.
void showPlaceholder(QWidget *panel, const QString &text);

} // namespace travesko::desktop::setup
