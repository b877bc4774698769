/*
 * Installs the setup pages' dialog hooks. Most hooks build a HostedContext from the widget they
 * are given, copy the request's fields into a dialog, and pass the dialog to RunModal with a
 * callback that copies its values back into the request. HostedContext climbs to the main window
 * for its texts, settings and language file, and copies in the test overrides' run script and
 * prompts. The FTP, mail and POP3 hooks also give their dialog the trust files of the settings
 * folder.
 */
#include "desktop/dialogs/dialog_openers.h"

#include "common/mail/mail_addresses.h"
#include "common/naming/placeholder_options.h"
#include "desktop/dialogs/entry_dialogs.h"
#include "desktop/dialogs/filter_dialogs.h"
#include "desktop/dialogs/ftp_entry_dialog.h"
#include "desktop/dialogs/mail_entry_dialogs.h"
#include "desktop/dialogs/picker_dialog.h"
#include "desktop/dialogs/rename_table_dialog.h"
#include "desktop/main_form.h"
#include "desktop/setup/setup_services.h"
#include "engine/remote/ftp_getter.h"
#include "engine/remote/ftp_module.h"
#include "platform/ini/ini_file.h"

#include <QDir>
#include <QFileInfo>

namespace travesko::desktop {

namespace {

// Climbs from the widget through its QObject parents and answers the first MainForm, so a dialog
// opened from any widget nested in the main window still finds it. A null widget, or one outside
// the window, gives null.
MainForm *mainFormOf(QWidget *widget)
{
    for (QObject *object = widget; object; object = object->parent()) {
        if (auto *form = qobject_cast<MainForm *>(object))
            return form;
    }
    return nullptr;
}

// Folder filters use the Directory variant and every other filter uses File.
FilterVariant variantOf(bool folders) { return folders ? FilterVariant::Directory : FilterVariant::File; }

// The trust files follow the settings file of the window the dialog was opened from.
ServerTrust trustIn(const HostedContext &hosted) { return trustInSettingsFolder(hosted.settingsFolder()); }

} // namespace

ServerTrust trustInSettingsFolder(const QString &folder)
{
    // Without a folder both names stay empty, instead of naming files in the current directory,
    // which is where an empty QDir would point.
    if (folder.isEmpty())
        return {};
    const QDir dir(folder);
    // The certificate file comes first and the host-key file second, in the member order of
    // ServerTrust.
    return { dir.filePath(engine::kKnownCertificatesFileName), dir.filePath(engine::kKnownHostsFileName) };
}

OpenerOverrides &openerTestOverrides()
{
    // A function-local static, made on first use, holds one set of overrides for the whole
    // process. Tests set it before opening a dialog, and every HostedContext made afterwards
    // copies it.
    static OpenerOverrides overrides;
    return overrides;
}

HostedContext::HostedContext(QWidget *parent)
{
    m_context.parent = parent;
    // The run script and prompts are copied before the main window is looked up, so they also
    // apply to a dialog that has no main window above it.
    m_context.run = openerTestOverrides().run;
    m_context.prompts = openerTestOverrides().prompts;
    MainForm *form = mainFormOf(parent);
    // With no main window the context keeps only the parent, run script and prompts; texts,
    // settings and language stay at their defaults.
    if (!form)
        return;
    m_context.texts = form->Texts();
    m_context.settings = form->Settings();
    // The language file is read again for each dialog. A failed read leaves the language unset and
    // is not reported.
    if (!form->LanguageFile().isEmpty()) {
        Result<LanguageFile> file = loadLanguageFile(form->LanguageFile());
        if (file.ok()) {
            // The context points into this object's own m_language, so the pointer is only good
            // while this HostedContext lives; a plain copy of the object would keep aiming at the
            // original.
            m_language = std::move(file.value());
            m_context.language = &*m_language;
        }
    }
}

QString HostedContext::settingsFolder() const
{
    // Answers the absolute path of the folder holding the settings file; with no settings the
    // answer is an empty string.
    return m_context.settings ? QFileInfo(m_context.settings->fileName()).absolutePath() : QString();
}

void registerFilterDialogs(setup::SetupDialogs &dialogs)
{
    dialogs.dateFilter = [](QWidget *parent, setup::DateFilterEdit &edit) {
        const HostedContext hosted(parent);
        DateFilterDialog dialog(hosted.context(), variantOf(edit.folders));
        // An empty caption keeps the dialog's own title.
        if (!edit.caption.isEmpty())
            dialog.setWindowTitle(edit.caption);
        const engine::DateFilterSettings &in = edit.values;
        // The dialog takes older with its minutes, hours and days first, while the settings struct
        // puts both switches first. Each field is therefore named one by one, in both directions.
        dialog.load({ in.older, in.olderMinutes, in.olderHours, in.olderDays, in.younger, in.youngerMinutes,
            in.youngerHours, in.youngerDays, in.type, in.reference });
        if (edit.typeFixed)
            dialog.lockDateType();
        // The request gets new values only through this callback, and the hook answers whatever
        // RunModal answers.
        return RunModal(dialog, [&edit](DateFilterDialog &d) {
            const DateFilterValues v = d.values();
            edit.values = { v.older, v.younger, v.olderMinutes, v.olderHours, v.olderDays, v.youngerMinutes,
                v.youngerHours, v.youngerDays, v.dateType, v.dateRef };
        });
    };
    dialogs.sizeFilter = [](QWidget *parent, setup::SizeFilterEdit &edit) {
        const HostedContext hosted(parent);
        SizeFilterDialog dialog(hosted.context(), variantOf(edit.folders));
        if (!edit.caption.isEmpty())
            dialog.setWindowTitle(edit.caption);
        const engine::SizeFilterSettings &in = edit.values;
        // Each side is an on switch plus its MB, KB and bytes parts, passed as stored and not
        // recomputed here.
        dialog.load({ { in.larger, in.largerMB, in.largerKB, in.largerBytes },
            { in.smaller, in.smallerMB, in.smallerKB, in.smallerBytes } });
        return RunModal(dialog, [&edit](SizeFilterDialog &d) {
            const SizeFilterValues v = d.values();
            // The order here is both switches, then the larger parts, then the smaller parts, as
            // SizeFilterSettings lays them out.
            edit.values = { v.larger.on, v.smaller.on, v.larger.mb, v.larger.kb, v.larger.bytes, v.smaller.mb,
                v.smaller.kb, v.smaller.bytes };
        });
    };
    dialogs.maskList = [](QWidget *parent, setup::MaskListEdit &edit) {
        const HostedContext hosted(parent);
        MaskListDialog dialog(hosted.context(), variantOf(edit.folders));
        if (!edit.caption.isEmpty())
            dialog.setWindowTitle(edit.caption);
        dialog.FFDebug = edit.debug;
        dialog.FFDebugInfo = edit.debugInfo;
        dialog.FFMask = edit.masks;
        dialog.FFDefMask = edit.defaultMask;
        dialog.initFileFilter();
        dialog.setCheckText(edit.checkName);
        // Only the masks and the check name come back; the debug fields and the default mask go in
        // one way only.
        return RunModal(dialog, [&edit](MaskListDialog &d) {
            edit.masks = d.FFMask;
            edit.checkName = d.checkText();
        });
    };
    dialogs.renameTable = [](QWidget *parent, setup::RenameTableEdit &edit) {
        // Without a table there is nothing to edit, so the hook answers false and opens no dialog.
        if (!edit.table)
            return false;
        const HostedContext hosted(parent);
        QStringList options;
        fillRenameParamOptions(options);
        RenameTableDialog dialog(hosted.context(), variantOf(edit.folders), *edit.table, options);
        dialog.setExample(edit.checkSubject);
        // Unlike the other hooks, this one runs the dialog directly instead of through RunModal.
        // It copies the example back however the dialog closed and answers true whenever a table
        // was given.
        dialog.runModal();
        edit.checkSubject = dialog.example();
        return true;
    };
}

void registerEntryDialogs(setup::SetupDialogs &dialogs)
{
    dialogs.folder = [](QWidget *parent, setup::FolderEntry &entry) {
        const HostedContext hosted(parent);
        FolderEntryDialog dialog(hosted.context());
        dialog.MyDisableWin32Validation = entry.disableValidation;
        dialog.EmptyDir = entry.emptyAllowed;
        dialog.AddWin32 = entry.multiple;
        dialog.BackupDirReq = entry.backupList;
        dialog.setDirectory(entry.startFolder);
        return RunModal(dialog, [&entry](FolderEntryDialog &d) {
            // The list is rebuilt from DirValue with each folder trimmed. An opener that asked for
            // one folder keeps only the first, so ["a", "b"] with multiple off becomes ["a"].
            entry.folders.clear();
            for (const QString &folder : std::as_const(d.DirValue))
                entry.folders << folder.trimmed();
            if (!entry.multiple && entry.folders.size() > 1)
                entry.folders = QStringList { entry.folders.first() };
        });
    };
    dialogs.ftp = [](QWidget *parent, setup::FtpEntry &entry) {
        const HostedContext hosted(parent);
        FtpEntryDialog dialog(hosted.context());
        const setup::FtpConnectionSettings &c = entry.connection;
        // A timeout of zero or less keeps the dialog's own default, so an unset setting never
        // becomes a zero timeout.
        dialog.FtpConnectTimeout = c.connectTimeout > 0 ? c.connectTimeout : dialog.FtpConnectTimeout;
        dialog.FtpReadTimeout = c.readTimeout > 0 ? c.readTimeout : dialog.FtpReadTimeout;
        dialog.FtpTransferTimeOut = c.transferTimeout > 0 ? c.transferTimeout : dialog.FtpTransferTimeOut;
        dialog.FtpListenTimeOut = c.listenTimeout > 0 ? c.listenTimeout : dialog.FtpListenTimeOut;
        // The proxy, host, MLSD and TLS settings go in and are not read back; only the fields in
        // the load list return.
        dialog.FtpProxyType = c.proxy.type;
        dialog.FtpProxyHost = c.proxy.host;
        dialog.FtpProxyPort = c.proxy.port;
        dialog.FtpProxyUsername = c.proxy.userName;
        dialog.FtpProxyPassword = c.proxy.password;
        dialog.FtpUseHost = c.useHost;
        dialog.FtpUseMLIS = c.mlsd;
        dialog.FtpSSLIOType = c.tlsType;
        dialog.FtpSSLIOMethod = c.tlsMethod;
        // The connection test pins keys in the same settings-folder files the rules check.
        dialog.trust = trustIn(hosted);
        dialog.load({ entry.host, entry.port, entry.directory, entry.userName, entry.password, entry.passive,
            entry.hidePassword, entry.sftp });
        return RunModal(dialog, [&entry](FtpEntryDialog &d) {
            const FtpEntryValues v = d.values();
            entry.host = v.host;
            entry.port = v.port;
            entry.directory = v.directory;
            entry.userName = v.user;
            entry.password = v.password;
            entry.passive = v.passive;
            entry.hidePassword = v.hidePassword;
            entry.sftp = v.sftp;
        });
    };
    dialogs.mail = [](QWidget *parent, setup::MailEntry &entry) {
        const HostedContext hosted(parent);
        MailEntryDialog dialog(hosted.context());
        dialog.trust = trustIn(hosted);
        SmtpLocation parts;
        parts.host = entry.host;
        parts.port = entry.port;
        parts.user = entry.userName;
        parts.password = entry.password;
        parts.from = entry.from;
        parts.to = entry.to;
        parts.cc = entry.cc;
        parts.bcc = entry.bcc;
        parts.subject = entry.subject;
        parts.body = entry.body;
        parts.attach = entry.attachInput;
        parts.maxAttachmentKb = entry.maxAttachmentKB;
        parts.allowPlainLogin = entry.allowPlainLogin;
        dialog.load(parts);
        return RunModal(dialog, [&entry](MailEntryDialog &d) {
            const SmtpLocation parts = d.values();
            // Only the host is trimmed on the way back; every other field is stored exactly as the
            // dialog gives it.
            entry.host = parts.host.trimmed();
            entry.port = parts.port;
            entry.userName = parts.user;
            entry.password = parts.password;
            entry.from = parts.from;
            entry.to = parts.to;
            entry.cc = parts.cc;
            entry.bcc = parts.bcc;
            entry.subject = parts.subject;
            entry.body = parts.body;
            entry.attachInput = parts.attach;
            entry.maxAttachmentKB = parts.maxAttachmentKb;
            entry.allowPlainLogin = parts.allowPlainLogin;
        });
    };
    dialogs.pop3 = [](QWidget *parent, setup::Pop3Entry &entry) {
        const HostedContext hosted(parent);
        Pop3EntryDialog dialog(hosted.context());
        dialog.trust = trustIn(hosted);
        dialog.load({ entry.host, entry.port, entry.userName, entry.password, entry.deleteAfterRetrieval,
            entry.allowPlainLogin });
        return RunModal(dialog, [&entry](Pop3EntryDialog &d) {
            const Pop3EntryValues v = d.values();
            // As with mail, only the host is trimmed on the way back.
            entry.host = v.host.trimmed();
            entry.port = v.port;
            entry.userName = v.user;
            entry.password = v.password;
            entry.deleteAfterRetrieval = v.deleteAfterRetrieve;
            entry.allowPlainLogin = v.allowPlainLogin;
        });
    };
    dialogs.removableDrives = [](QWidget *parent, setup::RemovableDriveEntry &entry) {
        const HostedContext hosted(parent);
        AutoEntryDialog dialog(hosted.context());
        dialog.load({ entry.larger, entry.largerMB, entry.smaller, entry.smallerMB });
        return RunModal(dialog, [&entry](AutoEntryDialog &d) {
            const AutoEntryValues v = d.values();
            entry.larger = v.largerOn;
            entry.largerMB = v.largerMB;
            entry.smaller = v.smallerOn;
            entry.smallerMB = v.smallerMB;
            // Saving always marks the entry removable, whatever it held before.
            entry.removable = true;
        });
    };
    dialogs.proxy = [](QWidget *parent, setup::FtpProxySettings &proxy) {
        const HostedContext hosted(parent);
        FtpProxyDialog dialog(hosted.context());
        dialog.load({ proxy.type, proxy.host, proxy.port, proxy.userName, proxy.password });
        return RunModal(dialog, [&proxy](FtpProxyDialog &d) {
            const ProxyValues v = d.values();
            // The proxy is replaced as a whole, in ProxyValues order.
            proxy = { v.type, v.host, v.port, v.user, v.password };
        });
    };
    dialogs.exitCodes = [](QWidget *parent, setup::ExitCodeTable &table) {
        const HostedContext hosted(parent);
        ExitCodeDialog dialog(hosted.context());
        dialog.setLines(table.lines);
        return RunModal(dialog, [&table](ExitCodeDialog &d) { table.lines = d.lines(); });
    };
    dialogs.placeholder = [](QWidget *parent, setup::PlaceholderPick &pick) {
        const HostedContext hosted(parent);
        // Directory-option picks use the output-directory form, and every other kind uses the
        // command-parameter form.
        const PickerForm form = pick.kind == setup::PlaceholderPick::Kind::DirectoryOptions ? PickerForm::OutputDirSetup
                                                                                            : PickerForm::CommandPar;
        PickerDialog dialog(hosted.context(), form);
        if (!pick.caption.isEmpty())
            dialog.setWindowTitle(pick.caption);
        dialog.fillGrid(pick.options);
        // Only the chosen short name comes back to the request.
        return RunModal(dialog, [&pick](PickerDialog &d) { pick.shortName = d.shortName(); });
    };
}

} // namespace travesko::desktop
