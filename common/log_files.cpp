#include "common/log_files.h"

#include "common/file_helpers.h"
#include "platform/compat/delphi_strings.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace travesko {

namespace {

bool logFolderUsable(const QString &fileName, bool createFolder)
{
    if (fileName.isEmpty())
        return false;
    return createFolder ? EnsureFileDirExists(fileName) : CheckFileDirExists(fileName);
}

} // namespace

QStringList SplitLogTags(const QString &tags)
{
    QStringList lines;
    const QStringList items = tags.split(QLatin1Char(';'));
    for (const QString &item : items)
        if (!compat::Trim(item).isEmpty())
            lines.append(item);
    return lines;
}

Status InitLogFile(bool enable, std::unique_ptr<LogWriter> &writer, bool append, bool start, const QString &stopTags,
    const QString &startTags, bool createFolder, const QString &fileName, int generations, int sizeLimitMb,
    bool useSizeLimit)
{
    if (!enable) {
        if (writer) {
            for (const QString &line : SplitLogTags(stopTags))
                writer->Add(line);
            writer.reset(); // writes what is queued, then closes
        }
        return {};
    }

    if (!writer)
        writer = std::make_unique<LogWriter>(compat::StampNow, QCoreApplication::applicationName());
    writer->setFileName(fileName);
    writer->setUseSizeLimit(useSizeLimit);
    writer->setMaxFileSize(qint64(sizeLimitMb) * kBytesPerMegabyte);
    writer->setAppend(append);
    writer->setGenerations(generations);
    writer->setCheckInterval(kDefaultLogCheckInterval);
    if (!start)
        return {};
    if (!logFolderUsable(fileName, createFolder))
        return makeError(ErrorCode::NotFound,
            QStringLiteral("Log folder error. Folder: %1 Error: %2")
                .arg(QFileInfo(fileName).absolutePath(),
                    createFolder ? QStringLiteral("cannot be created") : QStringLiteral("does not exist")));
    if (Status started = writer->Start(); !started)
        return started;
    for (const QString &line : SplitLogTags(startTags))
        writer->Add(line);
    return {};
}

bool LogNameExist(const Trace &trace, int ruleId, QStringList &logFiles, const QString &logName)
{
    trace(QStringLiteral("LogNameExist, LogName to check ") + logName);
    for (qsizetype i = 0; i < logFiles.size(); ++i) {
        const QString &entry = logFiles[i];
        trace(QStringLiteral("LogNameExist, check entry ") + QString::number(i) + QLatin1Char(' ') + entry);
        // "id;name": an entry without ";" has no id (0) and is all name.
        const qsizetype semicolon = entry.indexOf(QLatin1Char(';'));
        const int id = compat::StrToIntDef(semicolon < 0 ? QString() : entry.left(semicolon), 0);
        const QString name = entry.mid(semicolon + 1);
        trace(QStringLiteral("LogNameExist, check LogName with ") + name);
        if (compat::SameText(name, logName) && id != ruleId) {
            trace(QStringLiteral("LogNameExist, LogName already exists"));
            return true;
        }
    }
    trace(QStringLiteral("LogNameExist, append ") + logName);
    logFiles.append(QString::number(ruleId) + QLatin1Char(';') + logName);
    return false;
}

bool LogNameExist(const Trace &trace, int ruleId, TThreadStringList &logFiles, const QString &logName)
{
    auto locked = logFiles.Lock();
    return LogNameExist(trace, ruleId, locked.list(), logName);
}

} // namespace travesko
