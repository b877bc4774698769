/*
 * Builds the source page of the rule setup. The source and common tab forms are placed into the
 * page's tabs, and their controls are bound to Input keys, plus a few Ftp keys, through a
 * ControlBinder. The backup and command tabs and the FTP client option tabs are handed to their
 * own objects. showRule pushes a rule's current settings into the controls. Each button handler
 * gets the rule through ruleToChange, changes its settings with update and then writes the changed
 * keys with writeRuleKey. A new source goes through the source_locations helpers and then
 * takeSource, which stores it, shows it masked and rebuilds the file masks.
 */
#include "desktop/setup/source_page.h"

#include "common/checksums/checksum_files.h"
#include "common/paths/locations.h"
#include "desktop/setup/backup_command_tabs.h"
#include "desktop/setup/source_filters.h"
#include "desktop/setup/source_locations.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/rule/rule_stores.h"
#include "engine/stores/file_memory.h"
#include "engine/stores/rename_tables.h"
#include "ui_source_common_tab.h"
#include "ui_source_page.h"
#include "ui_source_tab.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

namespace travesko::desktop::setup {

using engine::RuleSection;

namespace {

// The tab forms go into the empty layouts of the page's tabs.
template <typename Form> void placeForm(Form &form, QWidget *tab)
{
    // The widget is parented to the tab, so Qt deletes it with the tab. The tab must already have
    // a layout, because layout() is used without a check.
    auto *widget = new QWidget(tab);
    form.setupUi(widget);
    tab->layout()->addWidget(widget);
}

// Plain functions, so several bindings can share them as the rebuild step after a mask field
// changes.
void rebuildFileMasks(engine::Rule &rule) { rule.settings().rebuildFileMasks(); }
void rebuildFolderMasks(engine::Rule &rule) { rule.settings().rebuildFolderMasks(); }

} // namespace

SourcePage::SourcePage(const SetupServices &services, const FtpOptionsFactory &ftpOptions, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_ui(std::make_unique<Ui::SourcePage>())
    , m_sourceTab(std::make_unique<Ui::SourceTab>())
    , m_commonTab(std::make_unique<Ui::SourceCommonTab>())
{
    // Steps run in this order: the page form first, then the tab forms, then the bindings and
    // buttons. The bindings and connectButtons name controls that only exist once the tab forms
    // are placed.
    m_ui->setupUi(this);
    placeTabForm(*m_sourceTab, m_ui->tbshtInput);
    placeTabForm(*m_commonTab, m_ui->tbshtInputCommon);
    // The binder is parented to the page, so Qt owns and deletes it.
    m_binder = new ControlBinder(m_services, this);
    bindSourceTab();
    bindCommonTab();
    m_backupCommand
        = std::make_unique<BackupCommandTabs>(m_services, *m_binder, m_ui->tbshtInputBackup, m_ui->tbshtInputCommand);
    // Without a factory there are no FTP option objects; m_ftpOptions stays null, which later
    // calls check for, and both tabs show a notice instead.
    if (ftpOptions) {
        m_ftpOptions = ftpOptions(m_services, FtpSide::Get, m_ui->tbshtInputFtpI, m_ui->tbshtInputFtpII);
    } else {
        const QString missing = dialogNotAvailableText(m_services.ui, QStringLiteral("FTP client options"));
        showPlaceholder(m_ui->tbshtInputFtpI, missing);
        showPlaceholder(m_ui->tbshtInputFtpII, missing);
    }
    connectButtons();
    // Connected last, so setting up the page does not trigger a tab change handler on a half-built
    // page.
    connect(m_ui->pgCtrlInput, &QTabWidget::currentChanged, this, &SourcePage::onTabChanged);
}

SourcePage::~SourcePage() = default;

// ---------------------------------------------------------------------------
// Bindings

void SourcePage::bindSourceTab()
{
    const RuleSection in = RuleSection::Input;
    ControlBinder &b = *m_binder;
    b.bind({ "cbxStabilizeFile", in, u"Stabilize" });
    b.bind({ "cbxExcludeFileInUse", in, u"ExclFileInUse" });
    // lockedFilesNotice reads ExclLockedFiles from the current settings, so it relies on the new
    // value being stored by the time it runs.
    b.bind({ "cbxExcludeLockedFiles", in, u"ExclLockedFiles", false, {}, {},
        [this](engine::Rule &rule) { lockedFilesNotice(rule); } });
    b.bind({ "cbxIncludeEmptyFiles", in, u"EmptyFiles" });
    b.bind({ "edtInputPreFixFilter", in, u"ReadPreFix" });
    b.bind({ "edtInputInclFileFilter", in, u"ReadExt", true, {}, {}, rebuildFileMasks });
    // acceptExcludeMasks can refuse the new value when it would drop a checksum file mask.
    b.bind({ "edtInputExclFileFilter", in, u"ReadExcl", true,
        [this](const engine::Rule &rule, const QVariant &value) { return acceptExcludeMasks(rule, value); }, {},
        rebuildFileMasks });
    b.bind({ "cbxIncludeSubDirectories", in, u"IncSubDir" });
    b.bind({ "cbxExcludeBaseDirectory", in, u"ExclBaseDir" });
    b.bind({ "cbxDeleteEmptyFolders", in, u"DelEmptyFolders" });
    b.bind({ "edtInputSubDirScanDepth", in, u"SubDirScanDepth" });
    b.bind({ "edtInputSubDirFilterDepth", in, u"SubDirFilterDepth" });
    // The folder mask fields rebuild the folder masks, while the file mask fields above rebuild
    // the file masks.
    b.bind({ "edtInputInclDirFilter", in, u"ReadInclDir", true, {}, {}, rebuildFolderMasks });
    b.bind({ "edtInputExclDirFilter", in, u"ReadExclDir", true, {}, {}, rebuildFolderMasks });

    QLineEdit *source = m_sourceTab->edtInput;
    // The page filters the field's events to catch double clicks; see eventFilter.
    source->installEventFilter(this);
    QAction *open = addOpenFolderMenu(source, QStringLiteral("mnInputSource"), QStringLiteral("OpenFolderID"));
    connect(open, &QAction::triggered, this, &SourcePage::openSourceFolder);
    // Beside the context menu: a button and a shortcut, so the folder (or
    // the FTP browser for an FTP source) can be found and reached by keyboard.
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    open->setShortcutContext(Qt::WindowShortcut);
    open->setShortcutVisibleInContextMenu(true);
    // Adding the action to the page lets its window shortcut work without opening the context
    // menu.
    addAction(open);
    // The button triggers the same action, so the button, the menu item and the shortcut all run
    // openSourceFolder.
    connect(m_sourceTab->btnOpenInput, &QToolButton::clicked, open, &QAction::trigger);
}

void SourcePage::bindCommonTab()
{
    const RuleSection in = RuleSection::Input;
    ControlBinder &b = *m_binder;
    // The rename table and the file memory are opened or closed before the
    // switch is stored, so a scan never finds the switch on and the table closed.
    b.bind({ "cbxRenameFiles", in, u"RenameFiles", false, {}, [](engine::Rule &rule, const QVariant &on) {
                // A rule without a rename table skips the open or close, and the switch is still
                // stored.
                if (engine::RenameTable *table = rule.stores().fileRenames())
                    on.toBool() ? (void)table->open() : (void)table->close();
            } });
    b.bind({ "cbxFileMemory", in, u"FileMem", false, {}, [](engine::Rule &rule, const QVariant &on) {
                engine::FileMemory *memory = rule.stores().fileMemory();
                if (!memory)
                    return;
                if (on.toBool())
                    (void)memory->open(rule.settings().current()->FMSynchronous, true);
                else
                    (void)memory->close();
            } });
    b.bind({ "edtFileMemoryMaxRecords", in, u"FMMaxRec" });
    b.bind({ "edtMaxFilesAtOnce", in, u"MaxFilesAtOnce" });
    // This field belongs to the Ftp section; its hint is refreshed after each change because the
    // hint shows FtpGetDir.
    b.bind({ "edtInputFtpTempDir", RuleSection::Ftp, u"FtpGetDir", false, {}, {},
        [this](engine::Rule &rule) { showTempDirHint(rule); } });
    b.bind({ "cbxInputFtpAutoCreate", RuleSection::Ftp, u"CreateFtpTemp" });
}

void SourcePage::connectButtons()
{
    connect(m_sourceTab->btnAddInputWin32, &QPushButton::clicked, this, &SourcePage::addInputWin32);
    connect(m_sourceTab->btnAddInputFtp, &QPushButton::clicked, this, &SourcePage::addInputFtp);
    connect(m_sourceTab->btnAddInputAuto, &QPushButton::clicked, this, &SourcePage::addInputAuto);
    connect(m_sourceTab->btnAddInputPop3, &QPushButton::clicked, this, &SourcePage::addInputPop3);

    // Each filter button is found by its object name from the table; the mask field is looked up
    // by name on each click.
    for (const FilterRow &row : sourceFilterRows()) {
        auto *button = findChild<QPushButton *>(QString::fromLatin1(row.button));
        Q_ASSERT(button);
        // The lambda keeps a reference to the row, which stays valid because the table is static.
        connect(button, &QPushButton::clicked, this, [this, &row] {
            // When ruleToChange gives no rule, the click does nothing.
            engine::Rule *rule = ruleToChange(m_services.rules);
            if (!rule)
                return;
            if (row.kind != FilterKind::Mask) {
                openDateOrSizeFilter(row, *rule, m_services);
                return;
            }
            auto *field = findChild<QLineEdit *>(QString::fromLatin1(row.maskField));
            openMaskFilter(row, *rule, m_services, [field](const QString &masks) { field->setText(masks); });
        });
    }

    connect(m_commonTab->btnRenameFileFilterSetup, &QPushButton::clicked, this, &SourcePage::renameTable);
    connect(m_commonTab->btnSetupFileMemory, &QPushButton::clicked, this, &SourcePage::fileMemoryConfig);
    connect(m_commonTab->btnFileMemoryContent, &QPushButton::clicked, this, &SourcePage::fileMemoryContent);
    // The same handler serves both buttons: false clears the file memory, true compacts it.
    connect(m_commonTab->btnClearFileMemory, &QPushButton::clicked, this, [this] { fileMemoryCommand(false); });
    connect(m_commonTab->btnCleanFileMemory, &QPushButton::clicked, this, [this] { fileMemoryCommand(true); });
    connect(m_commonTab->btnInputFtpTempDir, &QPushButton::clicked, this, &SourcePage::temporaryFolder);
}

// ---------------------------------------------------------------------------
// Showing and editing

void SourcePage::showRule(engine::Rule &rule)
{
    // One snapshot feeds both the binder and the source's location, so the controls and the source
    // field show the same state.
    const auto settings = rule.settings().current();
    m_binder->show(*settings);
    showSource(rule.settings().locationsOf(settings)->source.text);
    showTempDirHint(rule);
    m_backupCommand->showRule(rule);
    if (m_ftpOptions)
        m_ftpOptions->showRule(rule);
    // The tab the rule was left on, when the user mode shows it; the tab
    // change sets the help context and, the rule being shown, writes nothing.
    const int tab = settings->InputTabIndex;
    // An index out of range or on a hidden tab leaves the current tab as it is.
    if (tab >= 0 && tab < m_ui->pgCtrlInput->count() && m_ui->pgCtrlInput->isTabVisible(tab))
        m_ui->pgCtrlInput->setCurrentIndex(tab);
}

void SourcePage::setEditing(bool editable)
{
    // Only buttons, line edits and spin boxes in the two source forms are switched. Other widget
    // types in these forms keep their state.
    for (QWidget *form : { m_ui->tbshtInput, m_ui->tbshtInputCommon }) {
        for (QWidget *control : form->findChildren<QWidget *>()) {
            if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control)
                || qobject_cast<QAbstractSpinBox *>(control))
                control->setEnabled(editable);
        }
    }
    // Opening the folder changes nothing: it works while the rule runs too.
    m_sourceTab->btnOpenInput->setEnabled(true);
    // The backup, command and FTP option tabs switch their own controls.
    m_backupCommand->setEditing(editable);
    if (m_ftpOptions)
        m_ftpOptions->setEditing(editable);
}

void SourcePage::onTabChanged(int index)
{
    // The help context follows the tab also while a rule is being shown.
    m_services.ui.setHelpContext(kFirstHelpContext + index);
    engine::Rule *rule = ruleToChange(m_services.rules);
    // Qt reports -1 when no tab is current; that index is never stored.
    if (!rule || index < 0)
        return;
    // InputTabIndex is written under the key "TabId".
    rule->settings().update([index](engine::RuleSettings &s) { s.InputTabIndex = index; });
    (void)writeRuleKey(m_services.settings, *rule, RuleSection::Input, u"TabId");
}

bool SourcePage::eventFilter(QObject *watched, QEvent *event)
{
    // Only a double click on the enabled source field opens a dialog, so a read-only page opens
    // none.
    if (watched == m_sourceTab->edtInput && event->type() == QEvent::MouseButtonDblClick
        && m_sourceTab->edtInput->isEnabled()) {
        const engine::Rule *rule = m_services.rules.currentRule();
        // Without a current rule, a default Location decides the dialog.
        switch (sourceDialogFor(rule ? rule->settings().locations()->source : Location {})) {
        case SourceDialog::Ftp:
            addInputFtp();
            break;
        case SourceDialog::RemovableDrives:
            addInputAuto();
            break;
        case SourceDialog::Pop3:
            addInputPop3();
            break;
        case SourceDialog::Folder:
            addInputWin32();
            break;
        }
        // Returning true consumes the double click, so the line edit does not handle it.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// The source

void SourcePage::showSource(const QString &source)
{
    // The stored source stays in the rule; the page shows it with its
    // password masked, in the field and in its hint.
    const QString shown = shownSource(source);
    // Only the masked form reaches the field and its tooltip; the stored source keeps the real
    // password.
    m_sourceTab->edtInput->setText(shown);
    // Moving the cursor to the start shows the beginning of a long source instead of its end.
    m_sourceTab->edtInput->setCursorPosition(0);
    m_sourceTab->edtInput->setToolTip(shown);
}

void SourcePage::takeSource(engine::Rule &rule, const QString &source)
{
    // The unmasked source goes into ReadDir. After that, the masked form is shown, the file masks
    // are rebuilt and the key is written, in this order.
    rule.settings().update([&source](engine::RuleSettings &s) { s.ReadDir = source; });
    showSource(source);
    rule.settings().rebuildFileMasks();
    (void)writeRuleKey(m_services.settings, rule, RuleSection::Input, u"ReadDir");
}

void SourcePage::addInputWin32()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    // This uses locations() rather than the snapshot pairing used elsewhere; only the source's
    // kind and text are read.
    const auto locations = rule->settings().locations();
    const Location &current = locations->source;
    FolderEntry entry;
    // A text the engine refuses as a folder is no place to start from.
    entry.startFolder
        = current.kind == LocationKind::Local && locationFault(current, LocationUse::Source) == LocationFault::None
        ? current.text
        : rule->environment().systemTempDir;
    // A blank folder keeps the old source.
    if (const std::optional<QString> folder = chooseFolder(m_services, *rule, entry); folder && !folder->isEmpty())
        takeSource(*rule, *folder);
}

void SourcePage::addInputFtp()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    const auto settings = rule->settings().current();
    // The snapshot is paired with its own locations, so the entry and the client settings come
    // from the same state.
    FtpEntry entry = ftpEntryFor(rule->settings().locationsOf(settings)->source, *settings);
    if (!openDialog(m_services.dialogs.ftp, m_services.ui, QStringLiteral("Add/Upd Ftp Directory"), entry))
        return;
    // A refused entry shows its message and changes nothing, not even the hiding flag.
    const Result<QString> source = ftpSourceFrom(entry);
    if (!source.ok()) {
        m_services.ui.showMessage(MessageIcon::Error, source.error().message);
        return;
    }
    // In this order: the hiding flag, the source, then the passive switch,
    // whose own handler stores it and applies it to the live client.
    rule->settings().update([&entry](engine::RuleSettings &s) { s.FtpGetHidePassword = entry.hidePassword; });
    (void)writeRuleKey(m_services.settings, *rule, RuleSection::Ftp, u"GetHidePassword");
    takeSource(*rule, source.value());
    // If the checkbox is found, checking it lets the checkbox's binding handle the value. If it is
    // not found, the value is stored and written directly.
    if (auto *passive = findChild<QCheckBox *>(QStringLiteral("cbxInputFtpPassive"))) {
        passive->setChecked(entry.passive);
    } else {
        rule->settings().update([&entry](engine::RuleSettings &s) { s.FtpGetPassive = entry.passive; });
        (void)writeRuleKey(m_services.settings, *rule, RuleSection::Ftp, u"GetPassive");
    }
}

void SourcePage::addInputAuto()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    const auto settings = rule->settings().current();
    RemovableDriveEntry entry;
    // The dialog starts from the rule's current size limits.
    entry.larger = settings->AutoInclDSLarger;
    entry.smaller = settings->AutoInclDSSmaller;
    entry.largerMB = settings->AutoInclDSLargerMB;
    entry.smallerMB = settings->AutoInclDSSmallerMB;
    if (!openDialog(m_services.dialogs.removableDrives, m_services.ui, QStringLiteral("Add Auto Detect"), entry))
        return;
    // The source is stored before the four size values, and the keys are written in the listed
    // order.
    takeSource(*rule, removableDriveSourceFrom(entry));
    rule->settings().update([&entry](engine::RuleSettings &s) {
        s.AutoInclDSLargerMB = entry.largerMB;
        s.AutoInclDSSmallerMB = entry.smallerMB;
        s.AutoInclDSLarger = entry.larger;
        s.AutoInclDSSmaller = entry.smaller;
    });
    for (const char16_t *key :
        { u"AutoInclDSLargerMB", u"AutoInclDSSmallerMB", u"AutoInclDSLarger", u"AutoInclDSSmaller" })
        (void)writeRuleKey(m_services.settings, *rule, RuleSection::Input, key);
}

void SourcePage::addInputPop3()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    // pop3EntryFor yields an empty entry when the source is not POP3.
    Pop3Entry entry = pop3EntryFor(rule->settings().locations()->source);
    if (!openDialog(m_services.dialogs.pop3, m_services.ui, QStringLiteral("Add/Upd Pop3"), entry))
        return;
    const Result<QString> source = pop3SourceFrom(entry);
    if (!source.ok()) {
        m_services.ui.showMessage(MessageIcon::Error, source.error().message);
        return;
    }
    takeSource(*rule, source.value());
}

void SourcePage::openSourceFolder()
{
    // Uses currentRule rather than ruleToChange, so the folder opens while the page is read-only
    // too, as setEditing allows.
    engine::Rule *rule = m_services.rules.currentRule();
    if (!rule)
        return;
    const auto settings = rule->settings().current();
    const auto locations = rule->settings().locationsOf(settings);
    const Location &source = locations->source;
    switch (openFolderActionFor(source)) {
    case OpenFolderAction::Folder:
        // A failure to open is reported as a plain message; nothing changes in the rule.
        if (const Status opened = m_services.ui.openFolder(source.text); !opened)
            m_services.ui.showMessage(MessageIcon::Plain, opened.error().message);
        return;
    case OpenFolderAction::FtpBrowser: {
        const FtpBrowserRequest request
            = ftpBrowserRequestFor(source, *settings, rule->environment().globals->BaseName);
        // Without a browser dialog, the user gets a notice instead.
        if (m_services.dialogs.ftpBrowser)
            m_services.dialogs.ftpBrowser(m_services.ui.dialogParent(), request);
        else
            m_services.ui.showMessage(
                MessageIcon::Information, dialogNotAvailableText(m_services.ui, QStringLiteral("VisualFTP")));
        return;
    }
    case OpenFolderAction::Nothing:
        return;
    }
}

// ---------------------------------------------------------------------------
// Filters, renaming, file memory, temporary folder

bool SourcePage::acceptExcludeMasks(const engine::Rule &rule, const QVariant &value)
{
    const auto settings = rule.settings().current();
    // The check applies only while VerifyFileSource is on; otherwise any value is accepted.
    if (!settings->VerifyFileSource)
        return true;
    const QString missing = getCrcFileMask(value.toString(), settings->VerifyFileAlg);
    // A non-empty result names the mask the new value lacks; the message shows it and the value is
    // refused.
    if (missing.isEmpty())
        return true;
    m_services.ui.showMessage(MessageIcon::Error,
        QStringLiteral("You can't remove  ") + missing
            + QStringLiteral("  from Exclude Filename Filter when \"Verification File as Source Checksum (WIN32)\" is "
                             "enabled."));
    return false;
}

void SourcePage::lockedFilesNotice(engine::Rule &rule)
{
    // The notice appears once per rule per page, keyed by the rule's address, and only when the
    // switch is on.
    if (!rule.settings().current()->ExclLockedFiles || m_lockedNoticeShown.count(&rule) != 0)
        return;
    m_lockedNoticeShown.insert(&rule);
    // The message text is the checkbox's own tooltip.
    m_services.ui.showMessage(MessageIcon::Information, m_sourceTab->cbxExcludeLockedFiles->toolTip());
}

void SourcePage::renameTable()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    const auto settings = rule->settings().current();
    // The table editor opens only when RenameFiles is on.
    if (!settings->RenameFiles) {
        m_services.ui.showMessage(MessageIcon::Information,
            m_services.ui.text(u"EnableRename", QStringLiteral("Enable Rename Files First..")));
        return;
    }
    RenameTableEdit edit;
    edit.table = rule->stores().fileRenames();
    edit.checkSubject = settings->RegExCheckSubject;
    edit.debug = settings->VidaDi2Debug;
    (void)openDialog(m_services.dialogs.renameTable, m_services.ui, QStringLiteral("File Rename"), edit);
    rule->settings().update([&edit](engine::RuleSettings &s) { s.RegExCheckSubject = edit.checkSubject.trimmed(); });
    // The table may be null; in that case nothing is saved.
    if (edit.table)
        (void)edit.table->save();
    (void)writeRuleKey(m_services.settings, *rule, RuleSection::Input, u"RegExCheckSubject");
}

void SourcePage::fileMemoryConfig()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    const auto settings = rule->settings().current();
    FileMemoryConfig config { settings->FileMemCfg, settings->FMAddDir, settings->FMLowerCase,
        settings->FMSynchronous };
    if (openDialog(m_services.dialogs.fileMemoryConfig, m_services.ui, QStringLiteral("File Memory Setup"), config)) {
        rule->settings().update([&config](engine::RuleSettings &s) {
            s.FileMemCfg = config.config;
            s.FMAddDir = config.addDir;
            s.FMLowerCase = config.lowerCase;
            s.FMSynchronous = config.synchronous;
        });
        // An open file memory gets the new configuration at once; a closed one has no lookup to
        // prepare.
        if (engine::FileMemory *memory = rule->stores().fileMemory(); memory && memory->isOpen())
            memory->prepareLookup(config.config);
    }
    // Written saved or not, in this order.
    for (const char16_t *key : { u"FMConfig", u"FMAddDir", u"FMLowerCase", u"FMSynchronous" })
        (void)writeRuleKey(m_services.settings, *rule, RuleSection::Input, key);
}

void SourcePage::fileMemoryContent()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    engine::FileMemory *memory = rule->stores().fileMemory();
    MemoryView view;
    view.kind = MemoryView::Kind::FileMemory;
    view.databaseFile = memory ? memory->fileName() : QString();
    // The memory is opened only when it exists and is closed, so that the viewer can read it.
    const bool opened = memory && !memory->isOpen() && memory->open(rule->settings().current()->FMSynchronous, false);
    (void)openDialog(m_services.dialogs.memoryView, m_services.ui, QStringLiteral("File Memory"), view);
    // Only a memory opened here is closed again; one already open stays open.
    if (opened)
        (void)memory->close();
}

void SourcePage::fileMemoryCommand(bool compact)
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    engine::FileMemory *memory = rule->stores().fileMemory();
    if (!memory)
        return;
    // Failures reach the rule's debug trace only, as the database reports them.
    const int synchronous = rule->settings().current()->FMSynchronous;
    (void)(compact ? memory->compact(synchronous) : memory->clear(synchronous));
}

void SourcePage::temporaryFolder()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    const QString current = rule->settings().current()->FtpGetDir;
    FolderEntry entry;
    // An FTP-prefixed value is no local folder to start from, so the dialog starts in the system
    // temp folder.
    entry.startFolder
        = current.startsWith(QString::fromUtf16(kFtpPrefix)) ? rule->environment().systemTempDir : current;
    // The folder only goes into the field here; this method stores and writes nothing itself.
    if (const std::optional<QString> folder = chooseFolder(m_services, *rule, entry); folder && !folder->isEmpty())
        m_commonTab->edtInputFtpTempDir->setText(*folder);
}

void SourcePage::showTempDirHint(const engine::Rule &rule)
{
    // For example, FtpGetDir "C:\Temp" with FtpId "A1" gives the hint "C:\Temp, Unique FTP
    // Extention A1".
    m_commonTab->edtInputFtpTempDir->setToolTip(rule.settings().current()->FtpGetDir
        + QStringLiteral(", Unique FTP Extention ") + rule.settings().names().FtpId);
}

} // namespace travesko::desktop::setup
