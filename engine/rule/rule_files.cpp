/*
 * Builds the names a rule uses for itself and its files, and prepares its private work folders
 * below the temporary folder. Data-file and log names are plain joins of the settings folder,
 * stems, base name and rule number. resolveRuleLogName checks the shared claims table so a rule
 * does not take a log name another rule holds. ensureRuleWorkFolders tries the per-user folder
 * first and falls back to a mkdtemp folder marked Fresh, which removeFreshWorkFolders alone may
 * delete at the end.
 */
#include "engine/rule/rule_files.h"

#include "common/logs/log_files.h"
#include "common/paths/file_helpers.h"
#include "common/paths/paths.h"
#include "platform/compat/errno_text.h"

#include <QFile>
#include <QLatin1StringView>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko::engine {

QString ruleFrameName(int position) { return QStringLiteral("FrameVidaDi") + QString::number(position); }

RuleDataFiles makeRuleDataFiles(const QString &settingsDir, const FileStems &stems, int ruleId)
{
    const QString id = QString::number(ruleId);
    const auto name = [&](const QString &stem, QLatin1StringView extension) -> QString {
        // With a stem "B.Mem" and rule 7 this gives <settingsDir>B.Mem7.db3; nothing is added
        // between the folder and the stem.
        return settingsDir + stem + id + extension;
    };
    const QLatin1StringView xml(".xml");
    // The order matches the members of RuleDataFiles; the move journal reuses the Mem stem with
    // ".moves", so it sits beside the memory database.
    return RuleDataFiles {
        name(stems.RegEx, xml),
        name(stems.RegExW, xml),
        name(stems.RegExDir, xml),
        name(stems.RegExWDir, xml),
        name(stems.Mem, QLatin1StringView(".db3")),
        name(stems.DMem, QLatin1StringView(".db3")),
        name(stems.SE, QLatin1StringView(".ini")),
        name(stems.Mem, QLatin1StringView(".moves")),
    };
}

QString defaultRuleLogName(
    const QString &settingsDir, const QString &baseName, int ruleId, bool serviceMode, const QString &srvLogPrefix)
{
    const QString prefix = serviceMode ? srvLogPrefix : QString();
    // Base name "B", rule 3, prefix "Srv": service mode gives <settingsDir>SrvB.Copy3.log, desktop
    // <settingsDir>B.Copy3.log.
    return settingsDir + prefix + baseName + QStringLiteral(".Copy") + QString::number(ruleId) + QStringLiteral(".log");
}

RuleLogName resolveRuleLogName(const Trace &trace, int ruleId, const QString &storedLogName,
    const QString &defaultLogName, bool serviceMode, const QString &srvLogPrefix, LogNameClaims &logFiles)
{
    if (!serviceMode) {
        // Desktop: one name serves both fields; when logNameExist reports the stored name as
        // taken, the default replaces it in both.
        const QString logName = logNameExist(trace, ruleId, logFiles, storedLogName) ? defaultLogName : storedLogName;
        return RuleLogName { logName, logName };
    }
    // The folder part keeps its "/", so a name without a folder stays without one.
    const qsizetype slash = storedLogName.lastIndexOf(kPathSeparator);
    // "logs/a.log" has its slash at 4, so folder "logs/" and file "a.log" give the writer
    // "logs/Srva.log"; with no slash lastIndexOf is -1, folder is empty and file is the whole
    // name.
    const QString folder = storedLogName.left(slash + 1);
    const QString file = storedLogName.mid(slash + 1);
    QString writerName = folder + srvLogPrefix + file;
    // Only the writer's name is checked against the claims; LogName is returned as stored even
    // when the writer falls back.
    if (logNameExist(trace, ruleId, logFiles, writerName))
        writerName = defaultLogName;
    return RuleLogName { storedLogName, writerName };
}

int ruleListImage(bool enabled, bool held)
{
    if (!enabled)
        return 4;
    return held ? 28 : 3;
}

QString makeDisplayNameExt(const QString &displayName, bool enabled, bool held)
{
    // "Daily", enabled and not held, gives "Daily;3".
    return displayName + u';' + QString::number(ruleListImage(enabled, held));
}

Result<RuleWorkFolders> ensureRuleWorkFolders(const QString &systemTempDir, const QString &baseName)
{
    // The temporary folder is made first so the per-user root can be made inside it; the outcome
    // is not used here.
    ensureDirExists(systemTempDir);
    const QString usualRoot
        = delTrailingBackslash(systemTempDir) + u'/' + baseName + u'-' + QString::number(::geteuid());
    const Status usual = ensurePrivateFolder(usualRoot);
    if (usual.ok())
        return ruleWorkFoldersAt(usualRoot);
    // mkdtemp rewrites the six X's in place in this byte buffer, so templ holds the made path
    // afterwards.
    QByteArray templ = QFile::encodeName(usualRoot + QStringLiteral("-XXXXXX"));
    if (::mkdtemp(templ.data()) == nullptr) {
        // errno is saved at once, before any further call can overwrite it.
        const int error = errno;
        return makeError(ErrorCode::Io,
            usual.error().message + QStringLiteral("; no other private folder could be made in ") + systemTempDir,
            errnoText(error));
    }
    const QString fresh = QFile::decodeName(templ);
    Result<RuleWorkFolders> folders = ruleWorkFoldersAt(fresh);
    // The folder just made is removed again so a failed start does not leave it behind.
    if (!folders.ok()) {
        ::rmdir(templ.constData());
        return folders;
    }
    // Note joins the usual folder's refusal with the path now in use.
    folders.value().Note = usual.error().message + QStringLiteral("; using ") + fresh;
    folders.value().Fresh = true;
    return folders;
}

Result<RuleWorkFolders> ruleWorkFoldersAt(const QString &root)
{
    // The root is checked before Crypto is made inside it; the first failure's error is returned
    // as it is.
    if (const Status rootOk = ensurePrivateFolder(root); !rootOk.ok())
        return rootOk.error();
    const QString crypto = root + QStringLiteral("/Crypto");
    if (const Status cryptoOk = ensurePrivateFolder(crypto); !cryptoOk.ok())
        return cryptoOk.error();
    RuleWorkFolders folders;
    folders.DefaultFolder = root;
    // CryptoTempDir gets a trailing "/", DefaultFolder does not.
    folders.CryptoTempDir = crypto + u'/';
    return folders;
}

void removeFreshWorkFolders(const RuleWorkFolders &folders)
{
    // Only folders made by mkdtemp are removed, and a default-constructed value with no folder is
    // skipped; Crypto goes before the root because rmdir needs the root empty.
    if (!folders.Fresh || folders.DefaultFolder.isEmpty())
        return;
    // rmdir removes only empty folders: nothing a rule put there is lost.
    ::rmdir(QFile::encodeName(delTrailingBackslash(folders.CryptoTempDir)).constData());
    ::rmdir(QFile::encodeName(folders.DefaultFolder).constData());
}

} // namespace travesko::engine
