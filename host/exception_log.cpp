/*
 * Appends numbered, timestamped entries to a log file whose name is set at run time, and moves the
 * file to a ".bak" beside it once it reaches kRollOverBytes. One mutex guards the name, the
 * counter and the file work, so entries from several threads never interleave.
 */
#include "host/exception_log.h"

#include "platform/compat/unique_fd.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko {

void ExceptionLog::setFileName(const QString &fileName)
{
    std::lock_guard lock(m_mutex);
    m_fileName = fileName;
}

QString ExceptionLog::fileName() const
{
    std::lock_guard lock(m_mutex);
    return m_fileName;
}

bool ExceptionLog::Write(const QString &message)
{
    std::lock_guard lock(m_mutex);
    if (m_fileName.isEmpty())
        return false;
    const QFileInfo info(m_fileName);
    // The size is checked before writing, so the file can pass the limit by one entry; a file that
    // does not exist has size 0.
    if (info.size() >= kRollOverBytes) {
        // Mover.log becomes Mover.bak.
        const QString backup = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".bak");
        QFile::remove(backup);
        QFile::rename(m_fileName, backup);
    }

    // The number rises even when the write fails, so entry numbers can skip.
    const QString entry = QStringLiteral("Exception %1 %2\r\n%3\r\n")
                              .arg(++m_count)
                              .arg(m_clock().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), message);
    const QByteArray bytes = entry.toUtf8();
    // O_NOFOLLOW: the log lies in a folder only we may write, but a link there
    // must still not redirect it.
    const UniqueFd fd(::open(QFile::encodeName(m_fileName).constData(),
        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
    if (!fd.valid())
        return false;
    // The write counts as done only when every byte went out in one call.
    return ::write(fd.get(), bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
}

} // namespace travesko
