#include "common/logs/runtime_log.h"

#include "platform/compat/limits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace travesko {

namespace {

QString runTimeLogPath(const QString &settingsDir, const QString &baseName, int ruleId)
{
    return runTimeLogFolder(settingsDir) + runTimeLogFileName(baseName, ruleId);
}

QString exceptionText(const QString &operation, const QString &path, const QString &message)
{
    return operation + QLatin1Char(' ') + path + QStringLiteral(" , exception error: ") + message;
}

} // namespace

QString runTimeLogFolder(const QString &settingsDir)
{
    QString folder = settingsDir;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("RTLog/");
}

QString runTimeLogFileName(const QString &baseName, int ruleId)
{
    return baseName + QStringLiteral(".RT") + QString::number(ruleId) + QStringLiteral(".log");
}

bool saveRunTimeLog(
    const Trace &trace, int ruleId, ThreadStringList &list, const QString &settingsDir, const QString &baseName)
{
    // Held across the test and the save, so a list emptied in between never
    // replaces the older file with an empty one.
    auto locked = list.lock();
    if (locked->isEmpty())
        return true;
    const QString path = runTimeLogPath(settingsDir, baseName, ruleId);
    if (!QDir().mkpath(runTimeLogFolder(settingsDir))) {
        trace(exceptionText(QStringLiteral("SaveRunTimeLog"), path, QStringLiteral("cannot create the folder")));
        return false;
    }
    trace(QStringLiteral("SaveRunTimeLog ") + path);
    const Status saved
        = list.saveToFile(path, { TextFileFormat::Encoding::Utf8WithBom, TextFileFormat::LineBreak::CrLf });
    if (!saved) {
        trace(exceptionText(QStringLiteral("SaveRunTimeLog"), path, saved.error().message));
        return false;
    }
    return true;
}

bool loadRunTimeLog(
    const Trace &trace, int ruleId, ThreadStringList &list, const QString &settingsDir, const QString &baseName)
{
    const QString path = runTimeLogPath(settingsDir, baseName, ruleId);
    if (!QFileInfo::exists(path))
        return false;
    trace(QStringLiteral("LoadRunTimeLog ") + path);
    const Status loaded = list.loadFromFile(path, qint64(limits::kMaxRunTimeLogFileSize));
    if (!loaded) {
        trace(exceptionText(QStringLiteral("LoadRunTimeLog"), path, loaded.error().message));
        return false;
    }
    return true;
}

bool delRunTimeLog(const Trace &trace, int ruleId, const QString &settingsDir, const QString &baseName)
{
    const QString path = runTimeLogPath(settingsDir, baseName, ruleId);
    QFile file(path);
    if (!file.exists())
        return false;
    trace(QStringLiteral("DelRunTimeLog ") + path);
    if (!file.remove()) {
        trace(exceptionText(QStringLiteral("DelRunTimeLog"), path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace travesko
