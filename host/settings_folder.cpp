#include "host/settings_folder.h"

#include "common/paths/file_helpers.h"
#include "common/paths/paths.h"
#include "platform/compat/errno_text.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace travesko {

namespace {

Error refusal(const QString &dir, const QString &reason)
{
    return makeError(
        ErrorCode::AccessDenied, QStringLiteral("Settings folder refused. Folder: %1 Reason: %2").arg(dir, reason));
}

// Makes `dir` (0700, parents as the system makes them) unless it exists, checks
// that it is ours and private, and, with `writable`, that a file can be made there.
Status acceptFolder(const QString &dir, bool writable)
{
    const QString path = delTrailingBackslash(dir); // lstat must see a link, not its target
    ensureDirExists(QFileInfo(path).path());
    if (Status ours = ensurePrivateFolder(path); !ours)
        return ours;
    if (writable && !isDirWritable(path))
        return refusal(dir, QStringLiteral("no file can be created there"));
    return {};
}

// The program folder as the system resolves it. The operator may reach the
// program through a link (/opt/travesko -> /opt/travesko-8.11); the folder the
// link points to is the one whose privacy counts, and the one used from then
// on, so a link changed later cannot move the settings of a running program.
QString resolvedProgramFolder(const QString &exeDir)
{
    const QString canonical = QFileInfo(delTrailingBackslash(exeDir)).canonicalFilePath();
    return canonical.isEmpty() ? exeDir : addTrailingBackslash(canonical);
}

// <temp>/<base>-settings-<uid>/, or, when that name is taken by a folder we may
// not use, a new folder with an unpredictable name beside it.
Result<QString> privateTempFolder(const QString &tempDir, const QString &baseName, QStringList &refused)
{
    const QString stem = delTrailingBackslash(tempDir) + QLatin1Char('/') + baseName + QStringLiteral("-settings-")
        + QString::number(::geteuid());
    const Status usual = acceptFolder(stem, false);
    if (usual)
        return addTrailingBackslash(stem);
    refused.append(usual.error().message);

    QByteArray pattern = QFile::encodeName(stem + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr)
        return refusal(stem + QStringLiteral("-XXXXXX"), QStringLiteral("cannot be created: ") + errnoText(errno));
    const QString fresh = QFile::decodeName(pattern);
    if (Status checked = acceptFolder(fresh, false); !checked)
        return checked.error();
    return addTrailingBackslash(fresh);
}

} // namespace

SettingsFolderCandidates systemSettingsFolderCandidates()
{
    SettingsFolderCandidates candidates;
    candidates.CommonDataDir = QStringLiteral("/var/lib");
    candidates.LocalDataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    candidates.TempDir = getSystemTempDir();
    return candidates;
}

Result<SettingsFolder> chooseSettingsFolder(
    const QString &exeDir, const QString &baseName, const SettingsFolderCandidates &candidates)
{
    SettingsFolder chosen;
    const auto take = [&chosen](const QString &dir, SettingsFolderSource source) {
        chosen.Dir = addTrailingBackslash(dir);
        chosen.Source = source;
        return chosen;
    };
    const auto inside = [&baseName](const QString &parent) -> QString {
        return delTrailingBackslash(parent) + QLatin1Char('/') + baseName;
    };

    const QString programDir = resolvedProgramFolder(exeDir);
    if (Status program = acceptFolder(programDir, true); program)
        return take(programDir, SettingsFolderSource::ProgramFolder);
    else
        chosen.Refused.append(program.error().message);

    if (!candidates.CommonDataDir.isEmpty()) {
        const QString common = inside(candidates.CommonDataDir);
        // Our folder there is made only when the process may write the common
        // folder itself; one made beforehand for this user is taken as it is.
        const QFileInfo info(common);
        const bool mayUse = info.exists() || info.isSymLink() || isDirWritable(candidates.CommonDataDir);
        const Status usable = mayUse ? acceptFolder(common, true)
                                     : Status(refusal(common, QStringLiteral("its parent folder is not writable")));
        if (usable)
            return take(common, SettingsFolderSource::CommonData);
        chosen.Refused.append(usable.error().message);
    }

    if (!candidates.LocalDataDir.isEmpty()) {
        const QString local = inside(candidates.LocalDataDir);
        if (Status usable = acceptFolder(local, false); usable)
            return take(local, SettingsFolderSource::LocalData);
        else
            chosen.Refused.append(usable.error().message);
    }

    Result<QString> temp = privateTempFolder(candidates.TempDir, baseName, chosen.Refused);
    if (!temp) {
        Error error = temp.error();
        error.detail = chosen.Refused.join(QStringLiteral("; "));
        return error;
    }
    return take(temp.value(), SettingsFolderSource::Temp);
}

Result<SettingsFolder> serviceSettingsFolder(const QString &exeDir)
{
    const QString programDir = resolvedProgramFolder(exeDir);
    if (Status usable = acceptFolder(programDir, false); !usable)
        return usable.error();
    return SettingsFolder { addTrailingBackslash(programDir), SettingsFolderSource::ProgramFolder, {} };
}

} // namespace travesko
