#include "common/logs/log_files.h"

#include "common/paths/file_helpers.h"
#include "platform/compat/delphi_strings.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace travesko {

namespace {

bool logFolderUsable(const QString &fileName, bool createFolder)
{
    if (fileName.isEmpty())
        return false;
    return createFolder ? ensureFileDirExists(fileName) : checkFileDirExists(fileName);
}

} // namespace

QStringList splitLogTags(const QString &tags)
{
    QStringList lines;
    const QStringList items = tags.split(QLatin1Char(';'));
    for (const QString &item : items)
        if (!compat::trim(item).isEmpty())
            lines.append(item);
    return lines;
}

Status initLogFile(std::unique_ptr<LogWriter> &writer, const LogFileOptions &options)
{
    const QString &fileName = options.fileName;
    if (!options.enable) {
        if (writer) {
            for (const QString &line : splitLogTags(options.stopTags))
                writer->add(line);
            writer.reset(); // writes what is queued, then closes
        }
        return {};
    }

    if (!writer)
        writer = std::make_unique<LogWriter>(compat::stampNow, QCoreApplication::applicationName());
    writer->setFileName(fileName);
    writer->setUseSizeLimit(options.useSizeLimit);
    writer->setMaxFileSize(qint64(options.sizeLimitMb) * kBytesPerMegabyte);
    writer->setAppend(options.append);
    writer->setGenerations(options.generations);
    writer->setCheckInterval(kDefaultLogCheckInterval);
    if (!options.start)
        return {};
    if (!logFolderUsable(fileName, options.createFolder))
        return makeError(ErrorCode::NotFound,
            QStringLiteral("Log folder error. Folder: %1 Error: %2")
                .arg(QFileInfo(fileName).absolutePath(),
                    options.createFolder ? QStringLiteral("cannot be created") : QStringLiteral("does not exist")));
    if (Status started = writer->Start(); !started)
        return started;
    for (const QString &line : splitLogTags(options.startTags))
        writer->add(line);
    return {};
}

namespace {

// "id;name": an entry without ";" has no id (0) and is all name.
std::pair<int, QString> splitClaim(const QString &entry)
{
    const qsizetype semicolon = entry.indexOf(QLatin1Char(';'));
    return { compat::strToIntDef(semicolon < 0 ? QString() : entry.left(semicolon), 0), entry.mid(semicolon + 1) };
}

// The index key: names that compare equal without regard to case (SameText)
// fold to the same text.
QString claimKey(const QString &name) { return name.toCaseFolded(); }

} // namespace

void LogNameClaims::index(qsizetype entry)
{
    const auto [ruleId, name] = splitClaim(m_entries[entry]);
    std::vector<Holder> &holders = m_holders[claimKey(name)];
    // A rule may hold several entries of one name; its first one stands for all.
    if (std::none_of(holders.begin(), holders.end(), [id = ruleId](const Holder &h) { return h.ruleId == id; }))
        holders.push_back({ ruleId, entry });
}

bool LogNameClaims::Claim(const Trace &trace, int ruleId, const QString &logName)
{
    trace(QStringLiteral("LogNameExist, LogName to check ") + logName);
    std::lock_guard lock(m_mutex);
    if (const auto found = m_holders.constFind(claimKey(logName)); found != m_holders.cend()) {
        for (const Holder &holder : *found) {
            if (holder.ruleId == ruleId)
                continue;
            const QString &entry = m_entries[holder.entry];
            trace(QStringLiteral("LogNameExist, check entry ") + QString::number(holder.entry) + QLatin1Char(' ')
                + entry);
            trace(QStringLiteral("LogNameExist, check LogName with ") + splitClaim(entry).second);
            trace(QStringLiteral("LogNameExist, LogName already exists"));
            return true;
        }
    }
    trace(QStringLiteral("LogNameExist, append ") + logName);
    m_entries.append(QString::number(ruleId) + QLatin1Char(';') + logName);
    index(m_entries.size() - 1);
    return false;
}

void LogNameClaims::add(const QString &entry)
{
    std::lock_guard lock(m_mutex);
    m_entries.append(entry);
    index(m_entries.size() - 1);
}

void LogNameClaims::clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    m_holders.clear();
}

QStringList LogNameClaims::snapshot() const
{
    std::lock_guard lock(m_mutex);
    return m_entries;
}

int LogNameClaims::Count() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_entries.size());
}

bool logNameExist(const Trace &trace, int ruleId, LogNameClaims &logFiles, const QString &logName)
{
    return logFiles.Claim(trace, ruleId, logName);
}

} // namespace travesko
