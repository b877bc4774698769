/*
 * Connects the destination page and the FTP client option tabs to the setup frame. FrameRuleAccess
 * asks the frame's rule context for the selected rule on every call, so reads, writes and store
 * operations always follow the current selection. With no rule selected, reads give an empty
 * settings value and writes do nothing. FrameUiServices turns the logic's dialog requests into the
 * frame's dialog hooks: it copies fields into the frame's entry structs and back out, and fills
 * the FTP connection options from the put-side settings. FramePorts bundles a copy of the services
 * with both adapters, and each page object built by the two factories owns its own FramePorts.
 */
#include "desktop/setup_dest/dest_setup_frame.h"

#include "common/paths/locations.h"
#include "common/system/global_settings.h"
#include "desktop/setup_dest/destination_page.h"
#include "desktop/setup_dest/ftp_options_tabs.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/rule/rule_stores.h"
#include "engine/scan/rule_runtime.h"
#include "engine/stores/dest_memory.h"
#include "engine/stores/rename_tables.h"
#include "platform/ini/script_store.h"

#include <QVBoxLayout>

namespace travesko::desktop::setup_dest {

namespace {

using engine::RuleSettings;

// An empty settings value for the moments no rule is selected.
std::shared_ptr<const RuleSettings> noSettings()
{
    // Built once and shared by every caller. It is a default-constructed RuleSettings, so with no
    // selection the page sees default values.
    static const auto none = std::make_shared<const RuleSettings>();
    return none;
}

// The rule under the window's selection, asked anew at every call.
class FrameRuleAccess : public IRuleAccess {
public:
    // Keeps a reference to the rule context, which must outlive this object. The scripts function
    // may be empty.
    FrameRuleAccess(const setup::RuleContext &rules, std::function<ini::ScriptStore *()> scripts)
        : m_rules(rules)
        , m_scripts(std::move(scripts))
    {
    }
    // Null when nothing is selected, and every member below checks for that first. Because the
    // selection can change between calls, the rule is looked up again rather than cached.
    engine::Rule *rule() const { return m_rules.currentRule(); }
    QString frameName() const override { return rule() ? rule()->settings().frameName() : QString(); }
    std::shared_ptr<const RuleSettings> settings() const override
    {
        // Hands back the rule's current settings snapshot, so callers read one consistent value
        // even if an update follows.
        return rule() ? rule()->settings().current() : noSettings();
    }
    void update(const std::function<void(RuleSettings &)> &change) override
    {
        // With no selected rule the change is dropped silently.
        if (engine::Rule *r = rule())
            r->settings().update(change);
    }
    // Before start-up has finished nothing may be written either.
    bool reading() const override { return !m_rules.startupDone() || !rule() || setup::readingRuleSettings(*rule()); }
    bool editable() const override { return rule() && setup::ruleEditable(*rule()); }
    void resetBalancingPosition() override
    {
        if (engine::Rule *r = rule())
            r->runtime().work().balancingIndex = 0; // the threads have ended (editable)
    }
    void rebuildFolderMasks() override
    {
        if (engine::Rule *r = rule())
            r->settings().rebuildFolderMasks();
    }
    // The destination job takes DestMemMaxRec / 1000 from the settings at
    // each start, so nothing is kept here.
    void setDestMemoryInsertCount(int) override { }
    // Opens with the FMSynchronous flag from the current settings. Returns false when no rule is
    // selected or the rule has no destination memory store.
    bool openDestinationMemory() override
    {
        engine::DestMemory *memory = destMemory();
        return memory && memory->open(settings()->FMSynchronous);
    }
    void closeDestinationMemory() override
    {
        if (engine::DestMemory *memory = destMemory())
            memory->close();
    }
    bool destinationMemoryOpen() const override
    {
        engine::DestMemory *memory = destMemory();
        return memory && memory->isOpen();
    }
    void clearDestinationMemory() override
    {
        // Both maintenance statements go through execDirect with the same synchronous flag that
        // was used to open the store.
        if (engine::DestMemory *memory = destMemory())
            memory->execDirect(QStringLiteral("Delete from tblDestMemory"), settings()->FMSynchronous);
    }
    void compactDestinationMemory() override
    {
        if (engine::DestMemory *memory = destMemory())
            memory->execDirect(QStringLiteral("Vacuum"), settings()->FMSynchronous);
    }
    bool openFolderRenames() override
    {
        engine::RenameTable *table = folderRenames();
        return table && table->open();
    }
    void closeFolderRenames() override
    {
        if (engine::RenameTable *table = folderRenames())
            table->close();
    }
    Status writeOutputScript(const QStringList &lines) override
    {
        engine::Rule *r = rule();
        // The function is called on each write, so a store the host creates later is still found.
        ini::ScriptStore *store = m_scripts ? m_scripts() : nullptr;
        // Without a store (before the host made it) the script lives in the
        // rule's settings only.
        if (!r || !store)
            return {};
        // The script is filed under the rule's frame name and the OnOutput event.
        return store->writeScript(r->settings().frameName(), ini::ScriptEvent::OnOutput, lines);
    }
    // These helpers are public because FrameUiServices reaches the rule's stores through them.
    engine::DestMemory *destMemory() const { return rule() ? rule()->stores().destinationMemory() : nullptr; }
    engine::RenameTable *folderRenames() const { return rule() ? rule()->stores().folderRenames() : nullptr; }

private:
    const setup::RuleContext &m_rules;
    std::function<ini::ScriptStore *()> m_scripts;
};

// Builds the dialogs' FTP connection options from the FtpPut keys. Both openFtpBrowser and
// editFtpEntry use this function, whatever side asked.
setup::FtpConnectionSettings putConnection(const RuleSettings &s)
{
    setup::FtpConnectionSettings connection;
    connection.proxy
        = { s.FtpPutProxyType, s.FtpPutProxyHost, s.FtpPutProxyPort, s.FtpPutProxyUsername, s.FtpPutProxyPassword };
    // Proxy types 1 to 8 pass through unchanged; anything else becomes 0. For example, 9 or -1
    // gives 0.
    if (connection.proxy.type < 1 || connection.proxy.type > 8)
        connection.proxy.type = 0;
    connection.passive = s.FtpPutPassive;
    connection.useHost = s.FtpPutUseHost;
    connection.mlsd = s.FtpPutMLSD;
    connection.connectTimeout = s.FtpPutConnectTimeout;
    connection.readTimeout = s.FtpPutReadTimeout;
    connection.transferTimeout = s.FtpPutTransferTimeout;
    connection.listenTimeout = s.FtpPutListenTimeout;
    connection.tlsType = s.FtpPutSecType;
    connection.tlsMethod = s.FtpPutSecMethod;
    return connection;
}

// The window's services and the dialog hooks behind the logic's calls.
class FrameUiServices : public IUiServices {
public:
    // Holds references to the services and the rule adapter, so both must outlive this object. In
    // FramePorts they are sibling members declared before it.
    FrameUiServices(const setup::SetupServices &services, FrameRuleAccess &rule)
        : m_services(services)
        , m_rule(rule)
    {
    }
    void information(const QString &text) override { ui().showMessage(setup::MessageIcon::Information, text); }
    void error(const QString &text) override { ui().showMessage(setup::MessageIcon::Error, text); }
    QString text(QStringView name, const QString &english) const override { return ui().text(name, english); }
    bool warningYesNo(const QString &text) override { return ui().ask(text); }
    void setHelpContext(int context) override { ui().setHelpContext(context); }
    void openFolder(const QString &path) override
    {
        // A failed open is reported through error() with the status message.
        if (const Status opened = ui().openFolder(path); !opened.ok())
            error(opened.error().message);
    }
    void openFtpBrowser(const QString &location, bool) override
    {
        // Takes a copy of the snapshot, so the request is built from one consistent set of values.
        const RuleSettings s = *m_rule.settings();
        const FtpLocation parts = parseFtpLocation(location);
        setup::FtpBrowserRequest request;
        request.host = parts.host;
        request.port = parts.port;
        request.userName = parts.user;
        // When FtpPutHidePassword is set, the password in the location is stored hidden and is
        // turned back to plain text before it reaches the browser.
        request.password = s.FtpPutHidePassword ? unhideText(parts.password, QString::fromUtf16(kHiddenPasswordKey))
                                                : parts.password;
        // The location's directory has no leading slash, so one is added here. For example, "pub"
        // becomes "/pub".
        request.directory = QLatin1Char('/') + parts.directory;
        request.connection = putConnection(s);
        // With no browser hook installed, the user gets an information message instead, and the
        // request is discarded.
        if (!m_services.dialogs.ftpBrowser) {
            information(setup::dialogNotAvailableText(ui(), QStringLiteral("VisualFTP")));
            return;
        }
        m_services.dialogs.ftpBrowser(ui().dialogParent(), request);
    }
    std::optional<QStringList> pickFolders(const QString &start, bool several) override
    {
        setup::FolderEntry entry;
        entry.startFolder = start;
        entry.multiple = several;
        // The DisableWin32Validation setting is passed on to the folder dialog.
        entry.disableValidation = m_rule.settings()->DisableWin32Validation;
        if (!setup::openDialog(m_services.dialogs.folder, ui(), QStringLiteral("Add/Upd Directory"), entry))
            return std::nullopt;
        return entry.folders;
    }
    std::optional<FtpEntry> editFtpEntry(const FtpEntry &start, bool) override
    {
        setup::FtpEntry entry;
        entry.host = start.host;
        entry.port = start.port;
        entry.directory = QLatin1Char('/') + start.directory;
        entry.userName = start.user;
        entry.password = start.password;
        entry.hidePassword = start.hidePassword;
        entry.sftp = start.sftp;
        entry.connection = putConnection(*m_rule.settings());
        // The dialog's passive box starts from the put-side connection setting.
        entry.passive = entry.connection.passive;
        if (!setup::openDialog(m_services.dialogs.ftp, ui(), QStringLiteral("Add/Upd Ftp Directory"), entry))
            return std::nullopt;
        FtpEntry result;
        result.host = entry.host;
        result.port = entry.port;
        // Reverses the slash added on the way in. For example, "/pub" comes back as "pub".
        result.directory = delLeadingSlashes(entry.directory);
        result.user = entry.userName;
        result.password = entry.password;
        result.hidePassword = entry.hidePassword;
        result.sftp = entry.sftp;
        return result; // the dialog's passive box is not taken over
    }
    std::optional<SmtpLocation> editMailEntry(const std::optional<SmtpLocation> &start) override
    {
        setup::MailEntry entry;
        // With no start value, the entry keeps its default-constructed fields.
        if (start)
            entry = { start->host, start->port, start->user, start->password, start->from, start->to, start->cc,
                start->bcc, start->subject, start->body, start->attach, start->maxAttachmentKb,
                start->allowPlainLogin };
        if (!setup::openDialog(m_services.dialogs.mail, ui(), QStringLiteral("Mail Output"), entry))
            return std::nullopt;
        SmtpLocation mail;
        mail.host = entry.host;
        mail.port = entry.port;
        mail.user = entry.userName;
        mail.password = entry.password;
        mail.from = entry.from;
        mail.to = entry.to;
        mail.cc = entry.cc;
        mail.bcc = entry.bcc;
        mail.subject = entry.subject;
        mail.body = entry.body;
        mail.attach = entry.attachInput;
        mail.maxAttachmentKb = entry.maxAttachmentKB;
        mail.allowPlainLogin = entry.allowPlainLogin;
        return mail;
    }
    std::optional<QStringList> editOutputScript(const QStringList &lines) override
    {
        setup::ScriptEdit edit { QStringLiteral("Pascal Script On Output"), lines };
        if (!setup::openDialog(m_services.dialogs.script, ui(), QStringLiteral("Pascal Script"), edit))
            return std::nullopt;
        return edit.lines;
    }
    std::optional<QString> pickSubDirOption(const QString &current) override
    {
        setup::PlaceholderPick pick;
        pick.kind = setup::PlaceholderPick::Kind::DirectoryOptions;
        // The offered options are the same OutputDirSetup list that the pages are built with.
        pick.options = makePlaceholderLists().OutputDirSetup;
        pick.shortName = current;
        if (!setup::openDialog(m_services.dialogs.placeholder, ui(), QStringLiteral("Subdirectory Setup"), pick))
            return std::nullopt;
        return pick.shortName;
    }
    MaskDialogResult editDirMask(
        const QString &caption, const QString &mask, const QString &checkName, const QString &defaultMask) override
    {
        setup::MaskListEdit edit;
        edit.caption = caption;
        edit.folders = true;
        edit.masks = mask;
        edit.defaultMask = defaultMask;
        edit.checkName = checkName;
        // The edited masks and name are returned even when the dialog was not saved, so callers
        // must check saved before using them.
        const bool saved = setup::openDialog(m_services.dialogs.maskList, ui(), caption.trimmed(), edit);
        return { saved, edit.masks, edit.checkName };
    }
    QString editFolderRenames(const QString &subject) override
    {
        setup::RenameTableEdit edit;
        edit.folders = true;
        edit.table = m_rule.folderRenames();
        edit.checkSubject = subject;
        // The dialog's answer is ignored. The table is saved whenever it exists, and the possibly
        // edited test subject is returned in every case.
        setup::openDialog(m_services.dialogs.renameTable, ui(), QStringLiteral("Directory Rename"), edit);
        if (edit.table)
            (void)edit.table->save();
        return edit.checkSubject;
    }
    void showDestinationMemory() override
    {
        setup::MemoryView view;
        view.kind = setup::MemoryView::Kind::DestinationMemory;
        // Without a destination memory store, databaseFile stays empty.
        if (engine::DestMemory *memory = m_rule.destMemory())
            view.databaseFile = memory->fileName();
        setup::openDialog(m_services.dialogs.memoryView, ui(), QStringLiteral("Destination Memory"), view);
    }
    std::optional<ProxyFields> editProxy(const ProxyFields &start) override
    {
        setup::FtpProxySettings proxy { start.type, start.host, start.port, start.user, start.password };
        if (!setup::openDialog(m_services.dialogs.proxy, ui(), QStringLiteral("Ftp Proxy"), proxy))
            return std::nullopt;
        return ProxyFields { proxy.type, proxy.host, proxy.port, proxy.userName, proxy.password };
    }

private:
    // Strips every leading slash, not just one. For example, "//a/b" becomes "a/b".
    static QString delLeadingSlashes(QString directory)
    {
        while (directory.startsWith(u'/'))
            directory.remove(0, 1);
        return directory;
    }
    setup::UiServices &ui() const { return m_services.ui; }

    const setup::SetupServices &m_services;
    FrameRuleAccess &m_rule;
};

// What both pages own: the adapters over the frame.
struct FramePorts {
    // The order matters. rule and ui are built after services, and ui binds to the services copy
    // and to rule, so the members must stay declared in this order.
    explicit FramePorts(const setup::SetupServices &frame)
        : services(frame)
        , rule(frame.rules, frame.scripts)
        , ui(services, rule)
    {
    }
    setup::SetupServices services;
    FrameRuleAccess rule;
    FrameUiServices ui;
};

// Shows or edits a rule with the rule's "being shown" flag as the frame set it.
class DestinationSetupPage : public setup::SetupPage {
public:
    // The page gets its own FramePorts and is parented to the slot. A vertical layout is created
    // when the slot has none.
    DestinationSetupPage(const setup::SetupServices &services, QWidget *slot)
        : m_ports(std::make_unique<FramePorts>(services))
    {
        m_page = new DestinationPage(
            m_ports->rule, m_ports->services.settings, m_ports->ui, makePlaceholderLists().OutputDirSetup, slot);
        QLayout *layout = slot->layout();
        if (!layout)
            layout = new QVBoxLayout(slot);
        layout->addWidget(m_page);
    }
    void showRule(engine::Rule &) override { m_page->showRule(); }
    void setEditing(bool editable) override { m_page->setEditing(editable); }
    // "frmDestination": the window translates it with its language file.
    QWidget *pageWidget() override { return m_page; }

private:
    std::unique_ptr<FramePorts> m_ports;
    DestinationPage *m_page = nullptr; // owned by the slot
};

class FtpOptionsSetupPage : public setup::SetupPage {
public:
    // m_tabs is declared after m_ports, so m_ports already exists when the tabs are handed
    // references to its members.
    FtpOptionsSetupPage(const setup::SetupServices &services, FtpSide side, QWidget *tabI, QWidget *tabII)
        : m_ports(std::make_unique<FramePorts>(services))
        , m_tabs(new FtpOptionsTabs(side, m_ports->rule, m_ports->services.settings, m_ports->ui,
              makePlaceholderLists().OutputDirSetup, tabI, tabII))
    {
    }
    void showRule(engine::Rule &) override { m_tabs->showRule(); }
    void setEditing(bool editable) override { m_tabs->setEditing(editable); }

private:
    std::unique_ptr<FramePorts> m_ports;
    FtpOptionsTabs *m_tabs; // owned by tabI
};

} // namespace

std::unique_ptr<setup::SetupPage> makeDestinationPage(const setup::SetupServices &services, QWidget *slot)
{
    return std::make_unique<DestinationSetupPage>(services, slot);
}

std::unique_ptr<setup::SetupPage> makeFtpOptions(
    const setup::SetupServices &services, setup::FtpSide side, QWidget *tabI, QWidget *tabII)
{
    // Translates the frame's side enum into this module's: Get maps to Get, and any other value
    // maps to Put.
    return std::make_unique<FtpOptionsSetupPage>(
        services, side == setup::FtpSide::Get ? FtpSide::Get : FtpSide::Put, tabI, tabII);
}

} // namespace travesko::desktop::setup_dest
