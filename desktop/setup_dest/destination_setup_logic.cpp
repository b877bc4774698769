/*
 * Turns the destination page's control changes and button commands into rule setting changes. Each
 * control name is looked up in a binding table giving its section and key; the value is stored
 * through storeRuleKey, and the view is updated through IDestinationView. Nearly every storing
 * path first checks mayEdit, which is false while the rule is being read or is not editable, so
 * filling the page writes nothing back. The destination list is edited on a DestinationListModel
 * copy of OutputDirList and put back through setList, which redisplays it and writes WriteDirList.
 * Some handlers set a control through the view and let that control's own handler store the value.
 */
#include "desktop/setup_dest/destination_setup_logic.h"

#include "common/checksums/checksum_files.h"
#include "common/naming/subdir_setup.h"

#include "engine/rule/rule_settings_io.h"

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <type_traits>

namespace travesko::desktop::setup_dest {

namespace {

using engine::RuleSection;
using engine::RuleSettings;

// One control bound to one key: the control's value goes into the key's
// member of the rule (found through the key table) and is written.
struct Binding {
    // Object name of the control that raises the change.
    QStringView name;
    // Section of the key table in which the key is looked up.
    RuleSection section;
    QStringView key;
};

// Short names that keep each row of the table on one line.
constexpr auto S_I = RuleSection::Input;
constexpr auto S_O = RuleSection::Output;

// clang-format off
constexpr std::array kBindings {
    Binding {u"rgpOutputRuleFunction", S_I, u"VidaDi2Function"},
    Binding {u"cbxLoadBalanced", S_O, u"LoadBalancing"},
    Binding {u"cbxLoadBalancedDir", S_O, u"LoadBalancingDir"},
    Binding {u"cbxPrefOrder", S_O, u"PrefOrder"},
    Binding {u"cbxDestMemory", S_O, u"DestMem"},
    Binding {u"cbxOutputDelExtention", S_O, u"DelExtention"},
    Binding {u"cbxOutputDelPrefix", S_O, u"DelPrefix"},
    Binding {u"cbxOutputAddSecurityPrefix", S_O, u"SecurityCode"},
    Binding {u"edtOutputSecurityBaseKey", S_O, u"SecCodeBaseKey"},
    Binding {u"edtOutputRetries", S_O, u"Retries"},
    Binding {u"edtOutputRetriesTime", S_O, u"RetriesTime"},
    Binding {u"rgpOutputfNameCase", S_O, u"fNameCase"},
    Binding {u"cbxRenameDirs", S_O, u"RenameDirs"},
    Binding {u"cbxRenameDirsIfExist", S_O, u"RenameDirsIfExist"},
    Binding {u"cbxUseMoveFile", S_I, u"UseMoveFile"},
    Binding {u"cmbxCopyFileFunction", S_I, u"CopyFileFunction"},
    Binding {u"edtCopyFileBufSize", S_I, u"CopyFileBufSize"},
    Binding {u"cbxRestoreFileDate", S_I, u"RestoreFileDate"},
    Binding {u"cbxPrefOrderMem", S_O, u"PrefOrderMem"},
    Binding {u"cbxOutputLBI", S_O, u"LBIntelligent"},
    Binding {u"edtOutputLBIFilenameFilter", S_O, u"LBIFilenameFilter"},
    Binding {u"cbxOutputLBISubDir", S_O, u"LBISubDir"},
    Binding {u"edtOutputLBIRecount", S_O, u"LBIRecount"},
    Binding {u"edtDestMemoryMaxRecords", S_O, u"DestMemMaxRec"},
    Binding {u"cbxClearDestMemAtStartup", S_O, u"ClearDestMemAtStartup"},
    Binding {u"cbxOutputWin32SubDir", S_O, u"SubDir"},
    Binding {u"edtOutputWin32SubdirSetup", S_O, u"OutputDirSetup"},
    Binding {u"cmbxOutputWin32Option", S_O, u"FailIfExist"},
    Binding {u"cbxOutputWin32OnlyNewFiles", S_O, u"OnlyNewFiles"},
    Binding {u"cbxOutputWin32AutoCreate", S_O, u"CreateDestination"},
    Binding {u"cbxOutputWin32DelIfFail", S_O, u"DelIfFail"},
    Binding {u"cbxOutputInclSubDirectories", S_O, u"IncSubDir"},
    Binding {u"edtOutputInclDirFilter", S_O, u"WriteInclDir"},
    Binding {u"edtOutputExclDirFilter", S_O, u"WriteExclDir"},
    Binding {u"cbxCrypto", S_O, u"Crypto"},
    Binding {u"rgpCryptoEncDec", S_O, u"CryptoEncDec"},
    Binding {u"edtCryptoPassphrase", S_O, u"CryptoPassphrase"},
    Binding {u"CmbxCryptoHashAlg", S_O, u"CryptoHashAlg"},
    Binding {u"CmbxCryptoCipherAlg", S_O, u"CryptoCipherAlg"},
    Binding {u"edtCryptoEncExt", S_O, u"CryptoExtention"},
    Binding {u"cbxOutputVerifyFile", S_O, u"VerifyFile"},
    Binding {u"cmbxOutputWin32VerifyFileAlg", S_O, u"VerifyFileAlg"},
    Binding {u"cmbxOutputFtpVerifyFileAlg", S_O, u"VerifyFileFtpAlg"},
    Binding {u"cbxOutputVerifyFileLogCrc", S_O, u"VerifyFileLogCrc"},
    Binding {u"cbxOutputVerifyFileDestination", S_O, u"VerifyFileDestination"},
    Binding {u"cbxOutputVerifyFileSource", S_O, u"VerifyFileSource"},
    Binding {u"cbxOutputVerifyFileDelOutput", S_O, u"VerifyFileDOF"},
};
// clang-format on

const Binding *findBinding(QStringView name)
{
    // Linear search through the table; a name not in it answers null, and every handler then
    // ignores the change.
    for (const Binding &binding : kBindings) {
        if (binding.name == name)
            return &binding;
    }
    return nullptr;
}

// The four distribution switches, in the order a checked one clears the others.
constexpr std::array<QStringView, 4> kExclusive { u"cbxLoadBalanced", u"cbxLoadBalancedDir", u"cbxPrefOrder",
    u"cbxDestMemory" };

// Hidden for the rule function "Delete Files".
constexpr std::array<QStringView, 7> kListControls { u"lbxOutputDestination", u"pbrOutput", u"btnAddOutputWin32",
    u"btnAddOutputFtp", u"btnAddOutputMail", u"btnAddOutputPsc", u"btnDelOutput" };

// Tabs 0 to 7: setupRuleFunction switches tabs 1 to 7, and destinationTabHelpContext maps each one
// to a help context.
constexpr int kOptionTabCount = 8;

// The extension without the dots an operator typed before it: while the
// trimmed text starts with ".", the untrimmed text loses its first character.
QString withoutLeadingDots(QString text)
{
    // " ..txt" trims to "..txt", so the leading blank goes first, then each dot: " ..txt",
    // "..txt", ".txt", "txt".
    while (text.trimmed().startsWith(u'.'))
        text.remove(0, 1);
    return text;
}

// The refusal of the source checksum option (two blanks around the mask).
QString sideFileMaskNeeded(const QString &mask)
{
    return QStringLiteral("You need to add  ") + mask
        + QStringLiteral("  to the Exclude Filename Filter before you can enable this option.");
}

} // namespace

int destinationTabHelpContext(int index)
{
    // " Common I" and "Common II" share 162.
    constexpr std::array<int, kOptionTabCount> kContexts { 161, 162, 162, 163, 164, 165, 166, 167 };
    // Indices outside 0 to 7 fall back to the first tab's context.
    return index >= 0 && index < kOptionTabCount ? kContexts.at(index) : 161;
}

DestinationSetupLogic::DestinationSetupLogic(IRuleAccess &rule, setup::SettingsWriter &writer, IUiServices &ui,
    IDestinationView &view, QStringList outputDirOptions)
    : m_rule(rule)
    , m_writer(writer)
    , m_ui(ui)
    , m_view(view)
    , m_outputDirOptions(std::move(outputDirOptions))
{
}

ControlValues DestinationSetupLogic::controlValues() const
{
    // current() is read once, so every control gets its value from the same snapshot.
    const RuleSettings s = current();
    ControlValues values;
    // ruleKeyValue looks up each binding's key in its section; the values come in table order.
    for (const Binding &binding : kBindings)
        values.append({ binding.name.toString(), ruleKeyValue(binding.section, binding.key, s) });
    return values;
}

// Reading is true while the page is being filled, so the control signals raised then change
// nothing.
bool DestinationSetupLogic::mayEdit() const { return !m_rule.reading() && m_rule.editable(); }

// Writes the key's present value from current() under the rule's frame name; it does not change
// the setting in memory.
void DestinationSetupLogic::write(RuleSection section, QStringView key)
{
    // (void): the keys come from the binding table, whose every row the key
    // table knows (checked by the logic tests).
    (void)setup::writeRuleKey(m_writer, m_rule.frameName(), current(), section, key);
}

template <typename T> void DestinationSetupLogic::store(RuleSection section, QStringView key, const T &value)
{
    storeRuleKey(m_rule, m_writer, section, key, value);
}

void DestinationSetupLogic::checkChanged(QStringView name, bool on)
{
    const Binding *binding = findBinding(name);
    // Unknown names, and changes made while reading or not editable, are dropped; the control
    // keeps its new state.
    if (!binding || !mayEdit())
        return;
    // Only checking an exclusive switch is special; unchecking one falls through and stores false
    // like any other box.
    if (on && std::find(kExclusive.begin(), kExclusive.end(), name) != kExclusive.end()) {
        exclusiveChecked(name);
        return;
    }
    // Turning source verification on may be refused; turning it off stores false below.
    if (name == u"cbxOutputVerifyFileSource" && on) {
        verifySourceChecked();
        return;
    }
    // Only an unchecked cbxDestMemory reaches this line, because a checked one went to
    // exclusiveChecked, so the memory closes when the box is cleared.
    if (name == u"cbxDestMemory")
        m_rule.closeDestinationMemory();
    // The folder rename list is opened or closed to match the box before the setting is stored.
    if (name == u"cbxRenameDirs") {
        if (on)
            m_rule.openFolderRenames();
        else
            m_rule.closeFolderRenames();
    }
    store(binding->section, binding->key, on);
    // Re-run after storing, because cbxRenameDirsIfExist is enabled only while RenameDirs is set.
    if (name == u"cbxRenameDirs")
        applyDependentRules();
}

void DestinationSetupLogic::exclusiveChecked(QStringView name)
{
    // own is never null: every name in kExclusive has a row in kBindings.
    const Binding *own = findBinding(name);
    // Sets the member to true through the key table. The if constexpr keeps the lambda compiling
    // for members that are not bool, and leaves those unchanged.
    m_rule.update([&](RuleSettings &s) {
        engine::visitField(*engine::findKeyRow(own->section, own->key), s, [](auto &member) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, bool>)
                member = true;
        });
    });
    // Checking cbxPrefOrder, for example, unchecks cbxLoadBalanced, cbxLoadBalancedDir and
    // cbxDestMemory, each through checkChanged with false.
    for (QStringView other : kExclusive) {
        if (other != name)
            m_view.setChecked(other, false); // its own handler stores false
    }
    // Opened after the others are cleared, since clearing cbxDestMemory through its handler closes
    // the memory.
    if (name == u"cbxDestMemory")
        m_rule.openDestinationMemory();
    // The own value was set through update rather than store, so it is written here.
    write(own->section, own->key);
}

bool DestinationSetupLogic::verifySourceMaskMissing(QString *mask) const
{
    const RuleSettings s = current();
    *mask = getCrcFileMask(s.ReadExcl, s.VerifyFileAlg);
    return !mask->isEmpty();
}

void DestinationSetupLogic::verifySourceChecked()
{
    QString mask;
    if (verifySourceMaskMissing(&mask)) {
        m_ui.information(sideFileMaskNeeded(mask));
        m_view.setChecked(u"cbxOutputVerifyFileSource", false); // its handler stores false
        return;
    }
    store(RuleSection::Output, u"VerifyFileSource", true);
}

void DestinationSetupLogic::indexChanged(QStringView name, int index)
{
    const Binding *binding = findBinding(name);
    if (!binding)
        return;
    // The view follows the rule function even when nothing may be stored, so the list and tabs
    // match the rule while showRule fills the page.
    if (name == u"rgpOutputRuleFunction") {
        if (mayEdit())
            store(binding->section, binding->key, index);
        // Reads the stored function rather than the index, so when editing is refused the view
        // shows what the rule holds.
        setupRuleFunction(current().VidaDi2Function);
        return;
    }
    if (!mayEdit())
        return;
    store(binding->section, binding->key, index);
    // The copy function and the crypto direction govern controls in applyDependentRules.
    if (name == u"cmbxCopyFileFunction" || name == u"rgpCryptoEncDec") {
        applyDependentRules();
    } else if (name == u"cmbxOutputWin32VerifyFileAlg" && current().VerifyFileSource) {
        // The source checksum files must stay excluded from the source: a new
        // algorithm whose side files the exclude list lacks turns the option off.
        QString mask;
        // Checked only while VerifyFileSource is on, and against the algorithm just stored.
        if (verifySourceMaskMissing(&mask)) {
            m_ui.information(sideFileMaskNeeded(mask));
            m_view.setChecked(u"cbxOutputVerifyFileSource", false);
        }
    }
}

void DestinationSetupLogic::valueChanged(QStringView name, int value)
{
    const Binding *binding = findBinding(name);
    if (!binding || !mayEdit())
        return;
    // The insert count is the record maximum in thousands, by integer division: 2500 gives 2, and
    // 999 gives 0.
    if (name == u"edtDestMemoryMaxRecords")
        m_rule.setDestMemoryInsertCount(value / 1000);
    store(binding->section, binding->key, value);
}

void DestinationSetupLogic::textChanged(QStringView name, const QString &text)
{
    const Binding *binding = findBinding(name);
    if (!binding)
        return;
    if (name == u"edtOutputWin32SubdirSetup")
        m_view.setTextAccepted(name, valOutputDirSetup(text, m_outputDirOptions));
    if (!mayEdit())
        return;
    // A leading dot is removed by rewriting the field; the handler then runs again with the
    // stripped text and stores that, so the dotted text is never stored.
    if (name == u"edtCryptoEncExt") {
        const QString stripped = withoutLeadingDots(text);
        if (stripped != text) {
            m_view.setText(name, stripped); // its handler stores it
            return;
        }
    }
    if (name == u"edtOutputInclDirFilter" || name == u"edtOutputExclDirFilter") {
        // Masks are stored trimmed, and the rule's folder masks are rebuilt from them at once.
        store(binding->section, binding->key, text.trimmed());
        m_rule.rebuildFolderMasks();
        return;
    }
    store(binding->section, binding->key, text);
}

void DestinationSetupLogic::tabChanged(int index)
{
    m_ui.setHelpContext(destinationTabHelpContext(index));
    // Tab changes while reading, such as showRule restoring the tab, are not stored; tab changes
    // are stored even when the rule is not editable.
    if (m_rule.reading())
        return;
    store(RuleSection::Output, u"TabId", index);
}

void DestinationSetupLogic::setList(const QStringList &entries)
{
    // The list goes into memory first; saveDestinationList then redisplays it and writes
    // WriteDirList unless the rule is reading.
    m_rule.update([&entries](RuleSettings &s) { s.OutputDirList = entries; });
    saveDestinationList(!m_rule.reading());
}

void DestinationSetupLogic::saveDestinationList(bool write)
{
    const RuleSettings s = current();
    // The view shows redacted texts in list order, so a view row and an OutputDirList row share an
    // index.
    m_view.showList(DestinationListModel(s.OutputDirList).displayTexts());
    if (write)
        (void)setup::writeRuleKey(m_writer, m_rule.frameName(), s, RuleSection::Output, u"WriteDirList");
}

void DestinationSetupLogic::addLocalFolders()
{
    if (!mayEdit())
        return;
    // The balancing position is reset before the dialog opens, even if it is then cancelled.
    m_rule.resetBalancingPosition();
    const std::optional<QStringList> picked = m_ui.pickFolders(current().WriteDir, true);
    if (!picked)
        return;
    QStringList storable;
    // Entries holding ";" are refused one by one with an error; the rest are still added.
    for (const QString &folder : *picked) {
        if (const QString refusal = destinationEntryRefusal(folder); !refusal.isEmpty()) {
            m_ui.error(refusal);
            continue;
        }
        storable.append(folder);
    }
    for (const QString &folder : storable) {
        // A fresh model per folder, built from current(), so each folder sees the entries added
        // before it.
        DestinationListModel model(current().OutputDirList);
        const QStringList added = model.addLocalFolders({ folder }, parseLocation(current().ReadDir),
            [this] { return m_ui.warningYesNo(QString::fromUtf16(kOutputIsInput)); });
        // A blank folder ends the walk.
        if (folder.trimmed().isEmpty())
            break;
        if (added.isEmpty())
            continue;
        setList(model.entries());
        // WriteDir, the starting folder of the next pick, ends up as the last folder added.
        store(RuleSection::Output, u"WriteDir", added.constFirst());
    }
}

void DestinationSetupLogic::storeFtpHiding(bool hidden)
{
    // Updates PutHidePassword and writes it; that one setting governs how every FTP and SFTP
    // password is stored.
    m_rule.update([hidden](RuleSettings &s) { s.FtpPutHidePassword = hidden; });
    write(RuleSection::Ftp, u"PutHidePassword");
}

void DestinationSetupLogic::addFtp()
{
    if (!mayEdit())
        return;
    m_rule.resetBalancingPosition();
    FtpEntry start;
    // The dialog starts with the rule's current hiding setting.
    start.hidePassword = current().FtpPutHidePassword;
    const std::optional<FtpEntry> entry = m_ui.editFtpEntry(start, false);
    if (!entry)
        return;
    QString refusal;
    const QString location = buildFtpEntryLocation(*entry, &refusal);
    if (location.isEmpty()) {
        m_ui.error(refusal);
        return;
    }
    QStringList entries = current().OutputDirList;
    const bool wasHidden = current().FtpPutHidePassword;
    // The other entries are recoded to the new hiding before anything is stored, so a refusal
    // leaves the rule unchanged.
    if (const QString recode = recodeFtpPasswords(entries, wasHidden, entry->hidePassword, -1); !recode.isEmpty()) {
        m_ui.error(recode);
        return;
    }
    // Stored before the duplicate test, so even a duplicate changes the hiding setting.
    storeFtpHiding(entry->hidePassword);
    DestinationListModel model(entries);
    // The duplicate test compares stored forms without regard to case, and the message is shown
    // once per equal entry.
    if (const int equal = model.countEqualIgnoringCase(location); equal > 0) {
        for (int n = 0; n < equal; ++n)
            m_ui.information(QString::fromUtf16(kFtpInListBox));
        if (wasHidden != entry->hidePassword)
            setList(entries); // the other entries follow the new hiding
        return;
    }
    model.append(location);
    setList(model.entries());
}

void DestinationSetupLogic::addMail()
{
    if (!mayEdit())
        return;
    m_rule.resetBalancingPosition();
    const std::optional<SmtpLocation> mail = m_ui.editMailEntry(std::nullopt);
    if (!mail)
        return;
    QString refusal;
    const QString location = buildMailEntryLocation(*mail, &refusal);
    // A refusal is shown, while an empty location without a refusal (a missing field) returns
    // without a message.
    if (!refusal.isEmpty())
        m_ui.error(refusal);
    if (location.isEmpty())
        return;
    DestinationListModel model(current().OutputDirList);
    if (const int equal = model.countEqualIgnoringCase(location); equal > 0) {
        for (int n = 0; n < equal; ++n)
            m_ui.information(QString::fromUtf16(kMailInListBox));
        return;
    }
    model.append(location);
    setList(model.entries());
}

void DestinationSetupLogic::addScript()
{
    if (!mayEdit())
        return;
    const std::optional<QStringList> lines = m_ui.editOutputScript(current().PSCOnOutput);
    if (!lines)
        return;
    // The script entry is appended each time, with no duplicate test.
    DestinationListModel model(current().OutputDirList);
    model.append(QString::fromUtf16(kScriptEntry));
    setList(model.entries());
    m_rule.update([&lines](RuleSettings &s) { s.PSCOnOutput = *lines; });
    // A failed write of the script lines is reported, but the list and PSCOnOutput stay changed.
    if (const Status written = m_rule.writeOutputScript(*lines); !written)
        m_ui.error(written.error().message + QLatin1Char(' ') + written.error().detail);
}

void DestinationSetupLogic::editFocused()
{
    // Only editable is tested here, not reading; the final save writes only when the rule is not
    // reading.
    if (!m_rule.editable())
        return;
    const int row = m_view.focusedRow();
    QStringList entries = current().OutputDirList;
    if (row < 0 || row >= entries.size())
        return;
    const QString entry = entries.at(row);
    switch (locationKindOf(entry)) {
    case LocationKind::Ftp:
    case LocationKind::SFtp: {
        // The password is decoded with the rule's hiding setting, the one it was stored under.
        const bool wasHidden = current().FtpPutHidePassword;
        const std::optional<FtpEntry> edited = m_ui.editFtpEntry(ftpEntryOf(entry, wasHidden), true);
        if (!edited)
            break;
        QString refusal;
        const QString location = buildFtpEntryLocation(*edited, &refusal);
        if (location.isEmpty()) {
            m_ui.error(refusal);
            break;
        }
        // row is excepted because location, already built with the new setting, replaces it.
        if (const QString recode = recodeFtpPasswords(entries, wasHidden, edited->hidePassword, row);
            !recode.isEmpty()) {
            m_ui.error(recode);
            break;
        }
        storeFtpHiding(edited->hidePassword);
        entries[row] = location;
        // Not through setList: the single saveDestinationList after the switch redisplays and
        // writes.
        m_rule.update([&entries](RuleSettings &s) { s.OutputDirList = entries; });
        break;
    }
    case LocationKind::Smtp: {
        // parseSMTPLocation fills the dialog with the entry's fields.
        const std::optional<SmtpLocation> mail = m_ui.editMailEntry(parseSMTPLocation(entry));
        if (!mail)
            break;
        QString refusal;
        const QString location = buildMailEntryLocation(*mail, &refusal);
        if (!refusal.isEmpty())
            m_ui.error(refusal);
        if (!location.isEmpty()) {
            entries[row] = location;
            m_rule.update([&entries](RuleSettings &s) { s.OutputDirList = entries; });
        }
        break;
    }
    case LocationKind::Script: {
        const std::optional<QStringList> lines = m_ui.editOutputScript(current().PSCOnOutput);
        if (!lines)
            break;
        // The row is rewritten with kScriptEntry even if it already held it.
        entries[row] = QString::fromUtf16(kScriptEntry);
        m_rule.update([&](RuleSettings &s) {
            s.OutputDirList = entries;
            s.PSCOnOutput = *lines;
        });
        if (const Status written = m_rule.writeOutputScript(*lines); !written)
            m_ui.error(written.error().message + QLatin1Char(' ') + written.error().detail);
        break;
    }
    default: {
        const std::optional<QStringList> picked = m_ui.pickFolders(entry, false);
        // A cancelled dialog or an empty folder keeps the entry: an empty
        // destination would mean the program's working folder.
        const QString folder = picked && !picked->isEmpty() ? picked->constFirst().trimmed() : QString();
        if (folder.isEmpty())
            break;
        if (const QString refusal = destinationEntryRefusal(folder); !refusal.isEmpty()) {
            m_ui.error(refusal);
            break;
        }
        entries[row] = folder;
        m_rule.update([&entries](RuleSettings &s) { s.OutputDirList = entries; });
        break;
    }
    }
    // Runs after every case, cancels included, so the list is always redisplayed.
    saveDestinationList(!m_rule.reading());
}

void DestinationSetupLogic::changeList(const std::function<void(DestinationListModel &)> &change)
{
    // Every list command goes through here, so none changes anything while reading or not
    // editable.
    if (!mayEdit())
        return;
    DestinationListModel model(current().OutputDirList);
    change(model);
    setList(model.entries());
}

void DestinationSetupLogic::deleteSelected()
{
    // The reset checks mayEdit itself because it runs before changeList's own check.
    if (mayEdit())
        m_rule.resetBalancingPosition();
    changeList([this](DestinationListModel &model) { model.removeRows(m_view.selectedRows()); });
}

void DestinationSetupLogic::moveUp()
{
    // A focused row of -1 or past the end makes the model answer false, and the unchanged list is
    // saved anyway.
    changeList([this](DestinationListModel &model) { model.moveUp(m_view.focusedRow()); });
}

void DestinationSetupLogic::moveDown()
{
    changeList([this](DestinationListModel &model) { model.moveDown(m_view.focusedRow()); });
}

void DestinationSetupLogic::sortList()
{
    changeList([](DestinationListModel &model) { model.sort(); });
}

void DestinationSetupLogic::openFolder()
{
    const QList<int> selected = m_view.selectedRows();
    const QStringList entries = current().OutputDirList;
    // The one selected entry: the focus may sit on another row.
    if (selected.size() != 1 || selected.constFirst() < 0 || selected.constFirst() >= entries.size())
        return;
    const Location location = parseLocation(entries.at(selected.constFirst()));
    const QString &entry = location.text;
    // A mistyped prefix or a source-only kind is no folder to open (and its
    // text holds a password).
    if (locationFault(location, LocationUse::Destination) != LocationFault::None) {
        // m_ui.text looks up a text by key, falling back to the given English text.
        m_ui.error(m_ui.text(u"NotAFolder", QStringLiteral("\"%1\" is not a folder.")).arg(redactLocation(entry)));
        return;
    }
    // Only FTP and local folders are opened; other kinds return without a message.
    switch (location.kind) {
    case LocationKind::Ftp:
        m_ui.openFtpBrowser(entry, true);
        return;
    case LocationKind::Local:
        // A local destination that does not exist is reported rather than opened.
        if (!QFileInfo(entry).isDir()) {
            m_ui.error(
                m_ui.text(u"FolderDoesNotExist", QStringLiteral("The folder \"%1\" does not exist.")).arg(entry));
            return;
        }
        m_ui.openFolder(entry);
        return;
    default:
        return;
    }
}

void DestinationSetupLogic::listClicked()
{
    // hint answers empty when no row is focused, which clears the tooltip.
    m_view.setListHint(DestinationListModel(current().OutputDirList).hint(m_view.focusedRow()));
}

void DestinationSetupLogic::pickSubDirOption()
{
    if (!mayEdit())
        return;
    const QString now = current().OutputDirSetup;
    if (const std::optional<QString> option = m_ui.pickSubDirOption(now))
        m_view.setText(u"edtOutputWin32SubdirSetup", joinSubDirOption(now, *option));
}

QString DestinationSetupLogic::pickMask(const QString &caption, const QString &mask, const QString &defaultMask,
    QStringView field, QStringView checkKey, bool include)
{
    const RuleSettings s = current();
    // The dialog also edits a check-folder name, kept separately for include and exclude.
    const QString checkName = include ? s.WriteInclCheckDir : s.WriteExclCheckDir;
    const MaskDialogResult result = m_ui.editDirMask(caption, mask, checkName, defaultMask);
    if (result.saved)
        m_view.setText(field, result.mask); // the field's handler stores it
    // The check name is stored and written even when the mask was not saved, taking whatever the
    // dialog returned.
    m_rule.update([&](RuleSettings &settings) {
        (include ? settings.WriteInclCheckDir : settings.WriteExclCheckDir) = result.checkName;
    });
    write(RuleSection::Output, checkKey);
    return result.mask;
}

void DestinationSetupLogic::editIncludeDirMask()
{
    if (!mayEdit())
        return;
    // The include mask defaults to "*", the exclude mask (below) to empty.
    pickMask(QStringLiteral(" Include Directory Name Filter"), current().WriteInclDir, QStringLiteral("*"),
        u"edtOutputInclDirFilter", u"InclCheckDir", true);
}

void DestinationSetupLogic::editExcludeDirMask()
{
    if (!mayEdit())
        return;
    pickMask(QStringLiteral(" Exclude Directory Name Filter"), current().WriteExclDir, QString(),
        u"edtOutputExclDirFilter", u"ExclCheckDir", false);
}

void DestinationSetupLogic::editFolderRenames()
{
    if (!mayEdit())
        return;
    // Folder renames need RenameDirs on; otherwise the operator is told to enable it first.
    if (!current().RenameDirs) {
        m_ui.information(m_ui.text(u"EnableRename", QStringLiteral("Enable Rename Files First..")));
        return;
    }
    // The dialog's result is stored trimmed and written; with no cancel value, whatever it returns
    // replaces the subject.
    const QString subject = m_ui.editFolderRenames(current().RegExCheckDirSubject).trimmed();
    m_rule.update([&subject](RuleSettings &s) { s.RegExCheckDirSubject = subject; });
    write(RuleSection::Output, u"RegExCheckDirSubject");
}

void DestinationSetupLogic::showDestinationMemory()
{
    if (!m_rule.editable())
        return;
    // Opened only if it was closed, and closed after showing only if this method opened it, so an
    // already open memory stays open.
    const bool opened = !m_rule.destinationMemoryOpen() && m_rule.openDestinationMemory();
    m_ui.showDestinationMemory();
    if (opened)
        m_rule.closeDestinationMemory();
}

void DestinationSetupLogic::clearDestinationMemory()
{
    if (mayEdit())
        m_rule.clearDestinationMemory();
}

void DestinationSetupLogic::compactDestinationMemory()
{
    if (mayEdit())
        m_rule.compactDestinationMemory();
}

void DestinationSetupLogic::setupRuleFunction(engine::RuleFunction function)
{
    // For the Delete function the list controls are hidden and tabs 1 to 7 disabled; tab 0 stays
    // enabled.
    const bool destinations = function != engine::RuleFunction::Delete;
    for (QStringView name : kListControls)
        m_view.setControlVisible(name, destinations);
    for (int tab = 1; tab < kOptionTabCount; ++tab)
        m_view.setTabEnabled(tab, destinations);
}

void DestinationSetupLogic::applyDependentRules()
{
    const RuleSettings s = current();
    const bool editable = m_rule.editable();
    // Each enable also needs the rule editable, so these rules never re-enable a control that
    // setEditing turned off.
    m_view.setControlEnabled(u"cbxRenameDirsIfExist", editable && s.RenameDirs);
    // The buffer size applies only to CopyFunction::Own.
    m_view.setControlEnabled(u"edtCopyFileBufSize", editable && s.CopyFileFunction == CopyFunction::Own);
    for (QStringView name : { u"lblCryptoEncExt", u"edtCryptoEncExt", u"lblCryptoDot" })
        m_view.setControlVisible(name, s.CryptoEncDec == engine::CryptoDirection::Encrypt);
}

} // namespace travesko::desktop::setup_dest
