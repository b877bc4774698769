#pragma once
// The source of a rule as the source page builds it from the entry dialogs,
// and what a double click or "Open Folder" does with it. Free of widgets.
//
// Built forms (common/paths/locations.h):
//   "[FTP]user:password@host:port/dir"   ("[SFTP]" likewise), the password
//                                         hidden when the rule hides it
//   "[POP3]%HN:host:%PN:port:%UN:user:%PW:password:%DF:-1|0:%TE"
//                                         (the POP3 password is never hidden),
//                                         then ":%PL:-1" when a login without
//                                         TLS is allowed
//   "[AUTO]%DT:Removable:" or "[AUTO]"
// The port is the dialog's number, never its text, so a locale's digit
// grouping cannot reach the stored form.

#include "common/paths/locations.h"
#include "desktop/setup/setup_services.h"
#include "engine/rule/rule_settings.h"

#include <QString>

#include <optional>

namespace travesko::desktop::setup {

// The entry dialog a source belongs to (double click on the source field).
enum class SourceDialog { Folder, Ftp, RemovableDrives, Pop3 };
SourceDialog sourceDialogFor(const Location &source);

// The FTP entry for the current source: its parts when it is "[FTP]" or
// "[SFTP]" (the password unhidden when the rule hides it), and the rule's
// source FTP client settings for the connection test.
FtpEntry ftpEntryFor(const Location &source, const engine::RuleSettings &settings);
// The source from a confirmed FTP entry. Refuses what the stored form cannot
// carry: a directory holding "@" (the parser would take it for the account's
// end) and a password whose hidden form would hold a zero byte.
Result<QString> ftpSourceFrom(const FtpEntry &entry);

Pop3Entry pop3EntryFor(const Location &source);
// Refuses a host, user name or password holding ":%" (the parser would end
// the field there).
Result<QString> pop3SourceFrom(const Pop3Entry &entry);

QString removableDriveSourceFrom(const RemovableDriveEntry &entry);

// What "Open Folder" does with a source, by its kind: a folder opens, an
// "[FTP]" source opens the FTP browser, every other kind and a text the
// engine refuses as a source (a mistyped prefix) do nothing.
enum class OpenFolderAction { Nothing, Folder, FtpBrowser };
OpenFolderAction openFolderActionFor(const Location &source);
// The FTP browser on an "[FTP]" source, with the rule's source client
// settings and the password unhidden when the rule hides it.
FtpBrowserRequest ftpBrowserRequestFor(
    const Location &source, const engine::RuleSettings &settings, const QString &baseName);

// The backup folders of a ";"-list as the engine takes them: trimmed, a
// leading ";" dropped, blanks skipped.
QStringList backupFolders(const QString &list);

// Opens the folder dialog for `rule` (its validation switch handed in) from
// `entry`; the first folder picked, trimmed, or nothing when cancelled.
std::optional<QString> chooseFolder(const SetupServices &services, const engine::Rule &rule, FolderEntry entry);

// The source as shown on the page: any password replaced by "*****".
QString shownSource(const QString &source);

} // namespace travesko::desktop::setup
