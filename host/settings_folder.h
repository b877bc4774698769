#pragma once
// The settings folder: where the settings file, the script store, the rule data
// files and the logs live.
//
// The desktop program takes, in this order:
//   1. its own folder, when a file can be created and deleted there;
//   2. else <common data folder>/<BaseName>/ (/var/lib/<BaseName>/) when the
//      process may write there;
//   3. else <user data folder>/<BaseName>/ (XDG data home);
//   4. else a private temporary folder.
// The service program always keeps its settings in its own folder.
//
// SECURITY: the settings hold commands and scripts the program runs and the
// passwords of its connections, so whoever can write the folder can make the
// program run anything. A folder is therefore accepted only when it belongs to
// the process's user, is not writable by group or others and is not a symbolic
// link (EnsurePrivateFolder); the folders made here get mode 0700. The program
// folder is judged, and used, as the system resolves it: a link the operator
// made to a private folder is fine (the fallback folders are ours to make, so a
// link found there is refused). The
// temporary fallback is per user, never a name another user can make first,
// and it is not the rules' default work folder (<temp>/<BaseName>-<uid>), so a
// new rule's default source folder never holds the settings.

#include "platform/compat/result.h"

#include <QString>
#include <QStringList>

namespace travesko {

// Where the fallbacks lie; tests pass their own.
struct SettingsFolderCandidates {
    QString CommonDataDir; // "/var/lib"; empty when unknown
    QString LocalDataDir; // the user's data folder (XDG data home); empty when unknown
    QString TempDir; // the system's temporary folder
};

// /var/lib, the XDG data home, the system temporary folder.
SettingsFolderCandidates systemSettingsFolderCandidates();

enum class SettingsFolderSource { ProgramFolder, CommonData, LocalData, Temp };

struct SettingsFolder {
    QString Dir; // ends with "/"
    SettingsFolderSource Source = SettingsFolderSource::ProgramFolder;
    QStringList Refused; // one message per candidate not taken, naming it and the reason
};

// The desktop's choice for a program in `exeDir` called `baseName`. Fails only
// when no candidate at all is usable.
Result<SettingsFolder> chooseSettingsFolder(
    const QString &exeDir, const QString &baseName, const SettingsFolderCandidates &candidates);

// The service's: its own folder, when that passes the same checks.
Result<SettingsFolder> serviceSettingsFolder(const QString &exeDir);

} // namespace travesko
