/*
 * Builds the backup and command tabs of the source page and ties them to the rule being edited.
 * The constructor places both uic forms and then registers each control with the shared
 * ControlBinder, which stores changed values through its common handler. A few controls are
 * handled here instead: double-clicks, folder and placeholder dialogs, the exit-code table, the
 * validity colour, and the enabling of dependent controls. Values from dialogs are written into
 * the bound fields, so the binder's handlers store them. showRule and setEditing both end in
 * applyMasters, which keeps dependent controls in step with the editing state and the master check
 * boxes.
 */
#include "desktop/setup/backup_command_tabs.h"

#include "common/naming/placeholder_options.h"
#include "common/naming/subdir_setup.h"
#include "desktop/setup/source_locations.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "platform/ini/ini_document.h"
#include "ui_backup_tab.h"
#include "ui_command_tab.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QLayout>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>

namespace travesko::desktop::setup {

using engine::RuleSection;

// Every line, including the last, gets "\r\n" appended: {"1=2","3=0"} gives "1=2\r\n3=0\r\n", and
// an empty list gives an empty string.
QString exitCodeTableText(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

// Only the emptiness test trims, and an appended field keeps its spacing: ("  ", "X") gives "X",
// while ("A", "X") gives "A\X".
QString appendSubDirOption(const QString &field, const QString &pick)
{
    return field.trimmed().isEmpty() ? pick : field + QLatin1Char('\\') + pick;
}

namespace {

template <typename Form> QWidget *placeForm(Form &form, QWidget *tab)
{
    auto *widget = new QWidget(tab);
    form.setupUi(widget);
    tab->layout()->addWidget(widget);
    return widget;
}

// Runs the given fill function with default labels and returns the options it collected.
QStringList optionList(void (*fill)(QStringList &, const PlaceholderLabels &))
{
    QStringList list;
    fill(list, {});
    return list;
}

} // namespace

// The object is parented to the backup tab, so it is deleted with that tab.
BackupCommandTabs::BackupCommandTabs(
    const SetupServices &services, ControlBinder &binder, QWidget *backupTab, QWidget *commandTab)
    : QObject(backupTab)
    , m_services(services)
    , m_binder(binder)
    , m_backup(std::make_unique<Ui::BackupTab>())
    , m_command(std::make_unique<Ui::CommandTab>())
{
    // The forms must be in the widget tree before binding, because ControlBinder::bind looks each
    // control up by object name under its root.
    m_backupForm = placeTabForm(*m_backup, backupTab);
    m_commandForm = placeTabForm(*m_command, commandTab);
    bindBackup();
    bindCommand();
}

BackupCommandTabs::~BackupCommandTabs() = default;

void BackupCommandTabs::bindBackup()
{
    const RuleSection in = RuleSection::Input;
    const RuleSection out = RuleSection::Output;
    ControlBinder &b = m_binder;
    // The after step shows the stored BackupDir as the tooltip once each change is stored.
    b.bind({ "edtInputBkp", in, u"BackupDir", false, {}, {},
        [this](engine::Rule &rule) { m_backup->edtInputBkp->setToolTip(rule.settings().current()->BackupDir); } });
    b.bind({ "cbxInputBkpFiles", in, u"BackupInput" });
    b.bind({ "cbxInputBkpAutoCreate", in, u"CreateBackup" });
    b.bind({ "cbxInputBkpCreateSubDir", in, u"BackupSubDir" });
    // Stored whether valid or not; the colour says which.
    b.bind({ "edtInputBkpSubDirSetup", in, u"BackupSubDirSetup" });
    // The colour follows every keystroke, separately from the binder's store of the same text.
    connect(m_backup->edtInputBkpSubDirSetup, &QLineEdit::textChanged, this, &BackupCommandTabs::colourSubDirSetup);
    b.bind({ "cbxInputBkpOnlyNewFiles", in, u"BackupOnlyNewFiles" });
    b.bind({ "cbxInputBkpNoOutputOnError", in, u"BackupNoOutputOnFailure" });
    b.bind({ "cmbxInputBkpOption", in, u"BackupOption" });
    b.bind({ "rgpInputBkpFixOption", in, u"BackupFirstExt" });
    b.bind({ "cbxInputBkpVerifyFile", out, u"VerifyBkpFile" });
    b.bind({ "cmbxInputBkpVerifyFileAlg", out, u"VerifyBkpFileAlg" });
    b.bind({ "cbxInputBkpVerifyFileLogCrc", out, u"VerifyBkpFileLogCrc" });
    b.bind({ "cbxInputBkpVerifyFileDelOutput", out, u"VerifyBkpFileDOF" });

    QLineEdit *folders = m_backup->edtInputBkp;
    QAction *open = addOpenFolderMenu(folders, QStringLiteral("mnInputBkpSource"), QStringLiteral("OpenBkpFolderID"));
    connect(open, &QAction::triggered, this, &BackupCommandTabs::openBackupFolder);

    connect(m_backup->btnInputBkpAddBackup, &QPushButton::clicked, this, &BackupCommandTabs::chooseBackupFolder);
    connect(m_backup->btnInputBkpSubDirSetup, &QPushButton::clicked, this, &BackupCommandTabs::pickSubDirOption);
}

void BackupCommandTabs::bindCommand()
{
    const RuleSection in = RuleSection::Input;
    ControlBinder &b = m_binder;
    // Shared by both master check boxes: once a master's new value is stored, the dependent
    // controls are enabled or disabled again.
    const auto masters = [this](engine::Rule &) { applyMasters(); };
    b.bind({ "cbxInputCmdExecuteBefore", in, u"InputExecute", false, {}, {}, masters });
    b.bind({ "cbxInputCmdOutputExitCode", in, u"InputNoOutput" });
    b.bind({ "edtInputCmdOutputExitCode", in, u"InputNoOutputExitCode" });
    b.bind({ "cbxInputCmdExitCodeDestination", in, u"InputExitCodeDestination" });
    b.bind({ "cbxInputCmdExecuteAfterSuccess", in, u"InputExecuteAfterSuccess" });
    b.bind({ "cbxInputCmdExecuteAfterError", in, u"InputExecuteAfterError" });
    b.bind({ "cbxInputCmdExecuteBeforeBkp", in, u"InputExecuteBeforeBkp", false, {}, {}, masters });
    b.bind({ "cbxInputCmdBkpOutputExitCode", in, u"InputNoBackup" });
    b.bind({ "edtInputCmdBkpOutputExitCode", in, u"InputNoBackupExitCode" });
    b.bind({ "cbxInputCmdExecuteAfterBkpSuccess", in, u"InputExecuteAfterBkpSuccess" });
    b.bind({ "cbxInputCmdExecuteAfterBkpError", in, u"InputExecuteAfterBkpError" });
    b.bind({ "cbxInputCmdExecuteNoFileAvailable", in, u"InputExecuteNoFileAvailable" });
    b.bind({ "cbxInputCmdExecuteFileInUse", in, u"InputExecuteFileInUse" });
    b.bind({ "cbxInputCmdExecuteFileExists", in, u"InputExecuteFileExists" });
    b.bind({ "edtInputCmd", in, u"InputCommand" });
    b.bind({ "edtInputCmdParam", in, u"InputParameters" });
    b.bind({ "edtInputCmdDefaultDir", in, u"InputDefaultDir" });
    b.bind({ "cbxInputCmdWait", in, u"InputWait" });
    b.bind({ "cbxInputCmdShowWindow", in, u"InputShowWindow" });

    // Lets eventFilter catch double-clicks on the two command fields.
    m_command->edtInputCmd->installEventFilter(this);
    m_command->edtInputCmdParam->installEventFilter(this);
    connect(m_command->btnInputCmdExitCodeDestination, &QPushButton::clicked, this, &BackupCommandTabs::editExitCodes);
    connect(m_command->btnInputCmdAddAppParam, &QPushButton::clicked, this,
        [this] { pickParameter(m_command->edtInputCmd, QStringLiteral(" Application Parameters")); });
    connect(m_command->btnInputCmdAddCmdParam, &QPushButton::clicked, this,
        [this] { pickParameter(m_command->edtInputCmdParam, QStringLiteral(" Command Parameters")); });
    connect(m_command->btnInputCmdAddDefaultDir, &QPushButton::clicked, this, &BackupCommandTabs::chooseWorkingFolder);
}

// Answering true for a double-click on an enabled field consumes it, so the line edit's own
// double-click selection does not happen. Disabled fields and other events pass through to the
// base class.
bool BackupCommandTabs::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == m_command->edtInputCmd && m_command->edtInputCmd->isEnabled()) {
            pickParameter(m_command->edtInputCmd, QStringLiteral(" Application Parameters"));
            return true;
        }
        if (watched == m_command->edtInputCmdParam && m_command->edtInputCmdParam->isEnabled()) {
            pickParameter(m_command->edtInputCmdParam, QStringLiteral(" Command Parameters"));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

void BackupCommandTabs::showRule(engine::Rule &rule)
{
    // The bound controls are filled by the page's binder.
    m_backup->edtInputBkp->setToolTip(rule.settings().current()->BackupDir);
    // The colour and the master states are not bound values, so they are refreshed here. Binder
    // handlers store nothing while a rule is being shown, so the masters' after step does not run
    // then.
    colourSubDirSetup();
    applyMasters();
}

// Only buttons, line edits, spin boxes and combo boxes are switched; labels and containers keep
// their state.
void BackupCommandTabs::setEditing(bool editable)
{
    m_editable = editable;
    for (QWidget *form : { m_backupForm, m_commandForm }) {
        for (QWidget *control : form->findChildren<QWidget *>()) {
            if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control)
                || qobject_cast<QAbstractSpinBox *>(control) || qobject_cast<QComboBox *>(control))
                control->setEnabled(editable);
        }
    }
    // Must come after the blanket enable, which would otherwise leave dependents of an unchecked
    // master enabled.
    applyMasters();
}

void BackupCommandTabs::applyMasters()
{
    // For example, with editing on and "execute before" unchecked, all four exit-code controls are
    // disabled. With editing off, they are disabled whatever the box holds.
    const bool before = m_editable && m_command->cbxInputCmdExecuteBefore->isChecked();
    for (QWidget *control :
        std::initializer_list<QWidget *> { m_command->cbxInputCmdOutputExitCode, m_command->edtInputCmdOutputExitCode,
            m_command->cbxInputCmdExitCodeDestination, m_command->btnInputCmdExitCodeDestination })
        control->setEnabled(before);
    const bool beforeBackup = m_editable && m_command->cbxInputCmdExecuteBeforeBkp->isChecked();
    m_command->cbxInputCmdBkpOutputExitCode->setEnabled(beforeBackup);
    m_command->edtInputCmdBkpOutputExitCode->setEnabled(beforeBackup);
}

void BackupCommandTabs::colourSubDirSetup()
{
    QLineEdit *field = m_backup->edtInputBkpSubDirSetup;
    // The text is checked against the backup directory options, and the field is turned green or
    // red.
    showValidity(field, valOutputDirSetup(field->text(), optionList(&fillBackupDirSetupOptions)));
}

void BackupCommandTabs::openBackupFolder()
{
    // The field may hold several folders: each one that exists opens.
    QString failure;
    // backupFolders turns the field's text into the list of folders to open.
    const QStringList folders = backupFolders(m_backup->edtInputBkp->text());
    for (const QString &folder : folders) {
        // Every folder is tried, but only the first failure message is kept and shown.
        if (const Status opened = m_services.ui.openFolder(folder); !opened && failure.isEmpty())
            failure = opened.error().message;
    }
    if (!failure.isEmpty())
        m_services.ui.showMessage(MessageIcon::Plain, failure);
}

void BackupCommandTabs::chooseBackupFolder()
{
    // Without a rule that may be changed, nothing is asked.
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    FolderEntry entry;
    entry.backupList = true;
    entry.startFolder = rule->settings().current()->BackupDir;
    // A cancel (no value) or an empty answer leaves the field as it is. Otherwise setText fires
    // the binder's handler, which stores BackupDir.
    if (const std::optional<QString> folders = chooseFolder(m_services, *rule, entry); folders && !folders->isEmpty())
        m_backup->edtInputBkp->setText(*folders);
}

void BackupCommandTabs::pickSubDirOption()
{
    if (!ruleToChange(m_services.rules))
        return;
    PlaceholderPick pick;
    pick.kind = PlaceholderPick::Kind::DirectoryOptions;
    pick.options = optionList(&fillBackupDirSetupOptions);
    if (!openDialog(m_services.dialogs.placeholder, m_services.ui, QStringLiteral("Directory Options"), pick))
        return;
    QLineEdit *field = m_backup->edtInputBkpSubDirSetup;
    // setText fires the binder's handler, which stores BackupSubDirSetup.
    field->setText(appendSubDirOption(field->text(), pick.shortName));
}

void BackupCommandTabs::editExitCodes()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    ExitCodeTable table;
    const QString stored = rule->settings().current()->InputCommandExitCodeDestinationSetup;
    // Splitting on "\r\n" while skipping empty parts undoes exitCodeTableText: "1=2\r\n3=0\r\n"
    // becomes {"1=2","3=0"} without a trailing empty line.
    table.lines = stored.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (!openDialog(m_services.dialogs.exitCodes, m_services.ui, QStringLiteral("ExitCode = Destination Setup"), table))
        return;
    const QString text = exitCodeTableText(table.lines);
    // The table has no bound control, so the member is updated and the key written here directly.
    // The writer's result is discarded.
    rule->settings().update([&text](engine::RuleSettings &s) { s.InputCommandExitCodeDestinationSetup = text; });
    (void)writeRuleKey(m_services.settings, *rule, RuleSection::Input, u"InputExitCodeDestinationSetup");
}

void BackupCommandTabs::pickParameter(QLineEdit *field, const QString &caption)
{
    if (!ruleToChange(m_services.rules))
        return;
    PlaceholderPick pick;
    pick.kind = PlaceholderPick::Kind::Parameters;
    pick.caption = caption;
    pick.options = optionList(&fillCommandParamOptions);
    // The caption carries a leading space; only the dialog title uses the trimmed form.
    if (!openDialog(m_services.dialogs.placeholder, m_services.ui, caption.trimmed(), pick))
        return;
    // Appended with no separator; the field's handler stores it.
    field->setText(field->text() + pick.shortName);
}

void BackupCommandTabs::chooseWorkingFolder()
{
    engine::Rule *rule = ruleToChange(m_services.rules);
    if (!rule)
        return;
    FolderEntry entry;
    entry.startFolder = rule->settings().current()->InputCommandDefaultDir;
    // emptyAllowed lets the dialog return an empty folder rather than no value.
    entry.emptyAllowed = true;
    // An empty folder clears the working folder; a cancel keeps it.
    if (const std::optional<QString> folder = chooseFolder(m_services, *rule, entry))
        m_command->edtInputCmdDefaultDir->setText(*folder);
}

} // namespace travesko::desktop::setup
