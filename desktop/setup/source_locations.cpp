/*
 * Converts between a rule's parsed source Location and the entry dialogs of the source page,
 * without any widgets. The *EntryFor functions fill a dialog entry from the current source and
 * settings. The *SourceFrom functions turn a confirmed entry back into stored source text and
 * refuse what that text cannot carry. Other helpers choose the dialog and the "Open Folder" action
 * for a source's kind, build the FTP browser request, split backup folder lists and run the folder
 * dialog. Hidden FTP passwords go through hideText and unhideText with one shared key.
 */
#include "desktop/setup/source_locations.h"

#include "common/paths/locations.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"

namespace travesko::desktop::setup {

namespace {

// Built once at static initialisation; every hide and unhide in this file uses it, so both
// directions always agree.
const QString kHideKey = QString::fromUtf16(kHiddenPasswordKey);

// Copies the rule's FtpGet* client settings into a connection; ftpEntryFor and
// ftpBrowserRequestFor both use it.
FtpConnectionSettings sourceConnection(const engine::RuleSettings &s)
{
    FtpConnectionSettings c;
    c.proxy = { s.FtpGetProxyType, s.FtpGetProxyHost, s.FtpGetProxyPort, s.FtpGetProxyUsername, s.FtpGetProxyPassword };
    c.passive = s.FtpGetPassive;
    c.useHost = s.FtpGetUseHost;
    c.mlsd = s.FtpGetMLSD;
    c.connectTimeout = s.FtpGetConnectTimeout;
    c.readTimeout = s.FtpGetReadTimeout;
    c.transferTimeout = s.FtpGetTransferTimeOut;
    c.listenTimeout = s.FtpGetListenTimeOut;
    c.tlsType = s.FtpGetSecType;
    c.tlsMethod = s.FtpGetSecMethod;
    return c;
}

// Every refusal is reported as InvalidArgument, with `what` as its message.
Error refused(const QString &what) { return Error { ErrorCode::InvalidArgument, what, {} }; }

} // namespace

// FTP and SFTP share one dialog. Any kind not listed, Local included, opens the folder dialog.
SourceDialog sourceDialogFor(const Location &source)
{
    switch (source.kind) {
    case LocationKind::Ftp:
    case LocationKind::SFtp:
        return SourceDialog::Ftp;
    case LocationKind::Auto:
        return SourceDialog::RemovableDrives;
    case LocationKind::Pop3:
        return SourceDialog::Pop3;
    default:
        return SourceDialog::Folder;
    }
}

// The connection and switches are filled for every source, so the dialog's connection test has
// them even when the source is not yet a server.
FtpEntry ftpEntryFor(const Location &source, const engine::RuleSettings &settings)
{
    FtpEntry entry;
    entry.connection = sourceConnection(settings);
    entry.passive = settings.FtpGetPassive;
    entry.hidePassword = settings.FtpGetHidePassword;
    // For a non-server source, host, port, user, password and directory keep their defaults.
    if (!source.isServer())
        return entry;
    const FtpLocation &parts = source.server;
    entry.sftp = source.kind == LocationKind::SFtp;
    entry.host = parts.host;
    entry.port = parts.port;
    entry.userName = parts.user;
    entry.password = settings.FtpGetHidePassword ? unhideText(parts.password, kHideKey) : parts.password;
    // The stored directory has no leading "/", so one is added here and ftpSourceFrom strips it
    // again. For example, "pub/in" is shown as "/pub/in".
    entry.directory = QLatin1Char('/') + parts.directory;
    return entry;
}

Result<QString> ftpSourceFrom(const FtpEntry &entry)
{
    // The "@" check comes before the password check, so a directory holding "@" is reported even
    // if the password is also unstorable.
    if (entry.directory.contains(QLatin1Char('@')))
        return refused(QStringLiteral("The FTP directory cannot hold \"@\": the stored source would end its account "
                                      "there. Directory: %1")
                           .arg(entry.directory));
    if (entry.hidePassword && !hiddenTextStorable(entry.password, kHideKey))
        return refused(QStringLiteral("This password cannot be stored hidden (its hidden form would hold a zero "
                                      "byte). Choose another password or store it without hiding."));
    FtpLocation parts;
    parts.user = entry.userName;
    parts.password = entry.hidePassword ? hideText(entry.password, kHideKey) : entry.password;
    parts.host = entry.host;
    parts.port = entry.port;
    QString directory = entry.directory;
    // Removes every leading slash, not just one: "//pub" is stored as "pub".
    while (directory.startsWith(QLatin1Char('/')))
        directory.remove(0, 1);
    parts.directory = directory;
    return entry.sftp ? buildSFtpLocation(parts) : buildFtpLocation(parts);
}

// Any source other than POP3 yields a default entry, so the dialog opens empty.
Pop3Entry pop3EntryFor(const Location &source)
{
    Pop3Entry entry;
    if (source.kind != LocationKind::Pop3)
        return entry;
    const Pop3Location &parts = source.mailbox;
    entry.host = parts.host;
    entry.port = parts.port;
    entry.userName = parts.user;
    entry.password = parts.password;
    entry.deleteAfterRetrieval = parts.deleteFlag;
    entry.allowPlainLogin = parts.allowPlainLogin;
    return entry;
}

Result<QString> pop3SourceFrom(const Pop3Entry &entry)
{
    // Only the three text fields are checked; the port is a number and cannot hold ":%".
    for (const QString &field : { entry.host, entry.userName, entry.password }) {
        if (field.contains(QStringLiteral(":%")))
            return refused(QStringLiteral("The POP3 host, user name and password cannot hold \":%\": the stored "
                                          "source would end the field there."));
    }
    Pop3Location parts;
    parts.host = entry.host;
    parts.port = entry.port;
    parts.user = entry.userName;
    parts.password = entry.password;
    parts.deleteFlag = entry.deleteAfterRetrieval;
    parts.allowPlainLogin = entry.allowPlainLogin;
    return buildPop3Location(parts);
}

// The size limits of the entry are not part of the source text; the page stores them under their
// own keys.
QString removableDriveSourceFrom(const RemovableDriveEntry &entry)
{
    QString source = QString::fromUtf16(kAutoLocationPrefix);
    if (entry.removable)
        source += QStringLiteral("%DT:Removable:");
    return source;
}

OpenFolderAction openFolderActionFor(const Location &source)
{
    switch (source.kind) {
    case LocationKind::Local:
        // A local source opens only when locationFault finds nothing wrong with it as a source.
        return locationFault(source, LocationUse::Source) == LocationFault::None ? OpenFolderAction::Folder
                                                                                 : OpenFolderAction::Nothing;
    case LocationKind::Ftp:
        return OpenFolderAction::FtpBrowser;
    case LocationKind::SFtp:
    case LocationKind::Auto:
    case LocationKind::Pop3:
    case LocationKind::Smtp:
    case LocationKind::Script:
        break;
    }
    // Also reached for a kind value outside the listed cases.
    return OpenFolderAction::Nothing;
}

FtpBrowserRequest ftpBrowserRequestFor(
    const Location &source, const engine::RuleSettings &settings, const QString &baseName)
{
    FtpBrowserRequest request;
    // For example, a base name "Main" gives the caption " Main VisualFTP".
    request.caption = QLatin1Char(' ') + baseName + QStringLiteral(" VisualFTP");
    // Reads the server parts without checking the kind; the page calls this only for the
    // FtpBrowser action, which openFolderActionFor gives only for "[FTP]".
    const FtpLocation &parts = source.server;
    request.host = parts.host;
    request.port = parts.port;
    request.userName = parts.user;
    request.password = settings.FtpGetHidePassword ? unhideText(parts.password, kHideKey) : parts.password;
    request.directory = QLatin1Char('/') + parts.directory;
    request.connection = sourceConnection(settings);
    // Types 1 to 8 as they are, anything else no proxy.
    if (request.connection.proxy.type < 1 || request.connection.proxy.type > 8)
        request.connection.proxy.type = 0;
    return request;
}

QStringList backupFolders(const QString &list)
{
    QStringList folders;
    // Splitting keeps empty pieces, which the blank check then drops. For example, ";C:\a; ;D:\b;"
    // gives "C:\a" and "D:\b".
    for (const QString &item : list.split(QLatin1Char(';'))) {
        const QString folder = item.trimmed();
        if (!folder.isEmpty())
            folders << folder;
    }
    return folders;
}

// `entry` is taken by value, so the validation switch can be set on the copy.
std::optional<QString> chooseFolder(const SetupServices &services, const engine::Rule &rule, FolderEntry entry)
{
    entry.disableValidation = rule.settings().current()->DisableWin32Validation;
    if (!openDialog(services.dialogs.folder, services.ui, QStringLiteral("Add/Upd Directory"), entry))
        return std::nullopt;
    // value(0) returns an empty string when nothing was picked, so a confirmed dialog can still
    // give an empty result; callers then keep the old value.
    return entry.folders.value(0).trimmed();
}

QString shownSource(const QString &source) { return redactLocation(source); }

} // namespace travesko::desktop::setup
