/*
 * Runs whole-selection transfers over an IFtpConnection. FileCollector walks the chosen remote
 * folders breadth first, resolving each one through CWD and PWD, and fills a list of remote
 * folders and a list of files below a base path. FileDownloader maps those paths to local ones
 * with localPathFor and checks each against the target's resolved location before it creates
 * folders and fetches files. FileDeleter removes the files first and then the folders, children
 * before parents. FileUploader builds its own paired lists from local paths and sends them; each
 * worker counts files through a ProgressIndicator and checks a shared StopFlag between files.
 */
#include "ftp_browser/browser_batch.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace travesko::ftpbrowser {

namespace {

QString quoted(const QString &text) { return u'"' + text + u'"'; }

// Rounds up, e.g. ceilDiv(1025, 1024) = 2; a divisor of zero or less yields 0 instead of dividing.
qint64 ceilDiv(qint64 a, qint64 b) { return b <= 0 ? 0 : (a + b - 1) / b; }

// Whether `path` is `dir` itself or lies below it (both clean, absolute).
bool isBelowOrSame(const QString &path, const QString &dir)
{
    // The root contains every absolute path; elsewhere the separator is required, so "/a/bc" is
    // not below "/a/b".
    if (path == dir || dir == u"/")
        return path.startsWith(u'/');
    return path.startsWith(dir + u'/');
}

// Whether `local` stays inside `canonicalTarget` once the links of its
// nearest existing ancestor are resolved (a folder of the target may be a
// link to another place).
bool staysInside(const QString &local, const QString &canonicalTarget)
{
    if (local.isEmpty() || canonicalTarget.isEmpty())
        return false;
    QString existing = local;
    QString rest;
    // Climbs to the nearest ancestor that exists and keeps the stripped tail: for "/t/x/y" with
    // only "/t" present, rest becomes "/x/y".
    while (!QFileInfo::exists(existing)) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        // With no slash left, or only the leading one, the path is refused rather than resolved
        // against the root or the working folder.
        if (slash <= 0)
            return false;
        rest.prepend(existing.mid(slash));
        existing.truncate(slash);
    }
    // Only the existing part can hold links, so only it is canonicalised; the tail is appended
    // unchanged.
    const QString resolved = QFileInfo(existing).canonicalFilePath() + rest;
    return resolved == canonicalTarget || resolved.startsWith(canonicalTarget + u'/');
}

} // namespace

void ProgressIndicator::setCurrent(qint64 value)
{
    // The handler fires only on a real change, so setting the same value twice calls it once.
    if (value == m_current)
        return;
    m_current = value;
    if (m_onShow)
        m_onShow(m_current, m_maximum);
}

void ProgressIndicator::setMaximum(qint64 value)
{
    m_maximum = value;
    // Resets the position without calling the handler; the next setCurrent reports against the new
    // maximum.
    m_current = 0;
}

void ProgressIndicator::start()
{
    reset();
    // Clearing the last percent makes the first nonzero percent after start count as changed.
    m_lastPercent = 0;
    m_start.start();
}

ProgressInfo ProgressIndicator::progressInfo(qint64 position, qint64 elapsedMs)
{
    ProgressInfo info;
    const qint64 elapsed = elapsedMs >= 0 ? elapsedMs : (m_start.isValid() ? m_start.elapsed() : 0);
    if (elapsed <= 0 || m_maximum <= 0)
        return info;
    // Clamping keeps an overshooting position from giving more than 100 percent or a negative
    // remaining time.
    position = std::clamp<qint64>(position, 0, m_maximum);
    const qint64 rate = ceilDiv(position, elapsed); // bytes per millisecond
    // The added 1 keeps the divisor below positive. Example: 5000 of 20000 bytes after 2000 ms
    // gives rate 3, 3001 bytes per second, 25 percent and ceil(15000 / 3001) = 5 seconds left.
    const qint64 bytesPerSecond = rate * 1000 + 1;
    // position * 100 cannot overflow below 2^56 bytes.
    info.percent = static_cast<int>(std::clamp<qint64>(ceilDiv(position * 100, m_maximum), 0, 100));
    info.kbPerSecond = static_cast<double>(bytesPerSecond) / 1024.0;
    info.remainingSeconds = ceilDiv(m_maximum - position, bytesPerSecond);
    // True only when the percent is above zero and differs from the previous call's.
    info.changed = info.percent > 0 && info.percent != m_lastPercent;
    m_lastPercent = info.percent;
    return info;
}

QString FileCollector::join(const QString &dir, const QString &name) const
{
    // Avoids a doubled slash below the root: "/" and "a" give "/a".
    return dir == u"/" ? QString(u'/' + name) : QString(dir + u'/' + name);
}

// m_kiloBytes is not reset here; it keeps adding to whatever setKiloBytes or an earlier walk left.
bool FileCollector::collect(const QStringList &directories, const QStringList &files, const StopFlag *stop)
{
    m_directories.clear();
    m_files.clear();
    // The base is the server's own PWD answer; an empty answer means the folder is unknown and
    // nothing is collected.
    m_base = m_connection.currentDirectory();
    if (m_base.isEmpty())
        return false;
    // Selected files are taken without listing; unsafe names are dropped without a log line.
    for (const QString &name : files)
        if (isSafeItemName(name))
            m_files.append(join(m_base, name));
    QStringList queue;
    for (const QString &name : directories)
        if (isSafeItemName(name))
            queue.append(join(m_base, name));
    // The base starts as visited, so a link leading back to it is never listed again.
    QSet<QString> visited { m_base };
    bool ok = true;
    while (!queue.isEmpty() && ok) {
        // The stop flag is read before each folder, not during one.
        if (stop && stop->load()) {
            ok = false;
            break;
        }
        // takeFirst, with children appended at the back, makes the walk breadth first; the first
        // failed folder ends it.
        ok = collectFolder(queue.takeFirst(), queue, visited);
    }
    // Lexical order puts each folder before everything below it: "/a" sorts before "/a/b".
    std::sort(m_directories.begin(), m_directories.end());
    // Back to where the walk started, whatever happened on the way.
    if (!m_connection.setCurrentDirectory(m_base))
        ok = false;
    return ok;
}

bool FileCollector::collectFolder(const QString &path, QStringList &queue, QSet<QString> &visited)
{
    // The path is entered and then asked back, so a link is judged by where PWD says it leads, not
    // by its name.
    if (!m_connection.setCurrentDirectory(path))
        return false;
    const QString resolved = m_connection.currentDirectory();
    if (resolved.isEmpty())
        return false;
    // A link to a folder seen before (an ancestor, a loop) or to a folder
    // outside the selection's base is not walked again.
    if (visited.contains(resolved) || !isBelowOrSame(resolved, m_base) || resolved == m_base) {
        m_connection.logger().info(formatText(ftpText("Skipping %s (folder already visited)"), { quoted(path) }));
        // Returning true skips only this folder and lets the walk go on.
        return true;
    }
    visited.insert(resolved);
    const std::optional<QList<RemoteItem>> items = m_connection.list();
    if (!items)
        return false;
    // A folder is recorded only once its listing succeeded.
    m_directories.append(resolved);
    for (const RemoteItem &item : *items) {
        const QString child = join(resolved, item.name);
        // Links are queued like folders; for a delete they go to the files, so the link itself is
        // removed.
        if (item.isFolder || (item.isLink && !m_forDelete))
            queue.append(child);
        else {
            m_files.append(child);
            // Sizes count per file in whole kilobytes rounded up: 1 byte adds 1, 2049 bytes add 3;
            // unknown (-1) and empty sizes add nothing.
            if (item.size > 0)
                m_kiloBytes += static_cast<quint64>(ceilDiv(item.size, 1024));
        }
    }
    return true;
}

QString localPathFor(const QString &targetDir, const QString &base, const QString &remotePath)
{
    // The base itself has no relative part and yields empty.
    if (!isBelowOrSame(remotePath, base) || remotePath == base)
        return {};
    // Example: base "/pub" and remote "/pub/a/b.txt" give "a/b.txt"; below the root only the
    // leading slash is cut.
    const QString below = remotePath.mid(base == u"/" ? 1 : base.size() + 1);
    const QStringList segments = below.split(u'/');
    // Each segment must pass the listed-name check, so "..", empty segments from "//" and
    // backslashes are refused.
    for (const QString &segment : segments)
        if (!isSafeItemName(segment))
            return {};
    const QString target = QDir::cleanPath(QDir(targetDir).absolutePath());
    const QString local = QDir::cleanPath(target + u'/' + segments.join(u'/'));
    // A final prefix check on the cleaned path; the target folder itself is never returned.
    return local.startsWith(target + u'/') ? local : QString();
}

void FileTransporter::logFmt(const QString &pattern, const QStringList &args)
{
    m_connection.logger().info(formatText(pattern, args));
}

bool FileDownloader::batchDownload(const FileCollector &collector)
{
    const QString base = collector.base();
    // Empty when the target folder does not exist, and staysInside then refuses every path.
    const QString canonicalTarget = QFileInfo(m_targetDir).canonicalFilePath();
    for (const QString &dir : collector.remoteDirectories()) {
        const QString local = localPathFor(m_targetDir, base, dir);
        // A folder that fails is logged and skipped; the loop goes on with the next one.
        if (!staysInside(local, canonicalTarget)) {
            logFmt(ftpText("Failed to create directory ") + quoted(dir), {});
            continue;
        }
        logFmt(ftpText("Create directory ") + quoted(local), {});
        if (QDir().mkpath(local))
            logFmt(local, {});
        else
            logFmt(ftpText("Failed to create directory ") + quoted(local), {});
    }
    // Progress counts files, not bytes.
    m_filesProgress.setMaximum(collector.remoteFiles().size());
    m_filesProgress.start();
    qint64 done = 0;
    for (const QString &remote : collector.remoteFiles()) {
        const QString local = localPathFor(m_targetDir, base, remote);
        // The first file that is stopped, outside the target or not fetched ends the batch with
        // false.
        if (stopped() || !staysInside(local, canonicalTarget) || !m_connection.getFile(remote, local)) {
            logFmt(ftpText("Failed to get %s"), { remote });
            return false;
        }
        m_filesProgress.setCurrent(++done);
    }
    logFmt(ftpText("Ready"), {});
    return true;
}

void FileUploader::addFolder(const QString &localDir, const QString &remoteDir, QSet<QString> &visited)
{
    // Folders are keyed by canonical path, so a folder reached twice is added once; one that
    // cannot be resolved gives empty and is skipped.
    const QString canonical = QFileInfo(localDir).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return;
    visited.insert(canonical);
    // Each folder is listed before its contents, so creation runs parent first.
    m_remoteDirectories.append(remoteDir);
    const QFileInfoList entries = QDir(localDir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::DirsLast);
    for (const QFileInfo &entry : entries) {
        // Remote paths stay relative, so they land below the server's current folder.
        const QString remote = remoteDir + u'/' + entry.fileName();
        if (entry.isSymLink() && entry.isDir())
            continue; // a link to a folder is not followed (it may lead back up)
        if (entry.isDir())
            addFolder(entry.filePath(), remote, visited);
        else {
            // Both lists grow together, so index i pairs a local source with its remote name.
            m_sourceFiles.append(entry.filePath());
            m_remoteFiles.append(remote);
        }
    }
}

bool FileUploader::batchUpload(const QStringList &paths)
{
    m_sourceFiles.clear();
    m_remoteDirectories.clear();
    m_remoteFiles.clear();
    QSet<QString> visited;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // A top-level link to a folder is neither walked nor sent; a path that does not exist is
        // skipped.
        if (info.isDir() && !info.isSymLink())
            addFolder(info.absoluteFilePath(), info.fileName(), visited);
        else if (!info.isDir() && info.exists()) {
            m_sourceFiles.append(info.absoluteFilePath());
            m_remoteFiles.append(info.fileName());
        }
    }
    if (!m_remoteDirectories.isEmpty()) {
        logFmt(ftpText("Create %s directories"), { QString::number(m_remoteDirectories.size()) });
        // Creation stops at the first folder that fails; the file loop below runs either way.
        for (const QString &dir : std::as_const(m_remoteDirectories)) {
            if (!m_connection.createDirectory(dir)) {
                logFmt(ftpText("Failed to create directory ") + quoted(dir), {});
                break;
            }
        }
    }
    m_filesProgress.setMaximum(m_remoteFiles.size());
    m_filesProgress.start();
    logFmt(ftpText("Start upload of %0:s files"), { QString::number(m_remoteFiles.size()) });
    bool ok = true;
    for (qsizetype i = 0; i < m_remoteFiles.size(); ++i) {
        logFmt(ftpText("Put %s"), { m_remoteFiles.at(i) });
        // The first stopped or failed file ends the loop; "Ready" is still logged.
        if (stopped() || !m_connection.putFile(m_sourceFiles.at(i), m_remoteFiles.at(i))) {
            logFmt(ftpText("Failed to put %s"), { m_remoteFiles.at(i) });
            ok = false;
            break;
        }
        m_filesProgress.setCurrent(i + 1);
    }
    logFmt(ftpText("Ready"), {});
    return ok;
}

bool FileDeleter::batchDelete(const FileCollector &collector)
{
    Logger &log = m_connection.logger();
    bool ok = true;
    // A failed file marks the result but the rest are still tried; a stop returns at once.
    for (const QString &file : collector.remoteFiles()) {
        if (stopped())
            return false;
        log.debug(ftpText("Delete ") + file);
        // One line per entry at the level the window shows, whichever way it
        // went: the operator sees what is gone, not only what is left.
        if (m_connection.deleteFile(file)) {
            log.info(quoted(file) + ftpText(" deleted"));
        } else {
            log.info(quoted(file) + ftpText(" not deleted"));
            ok = false;
        }
    }
    if (m_pause)
        m_pause();
    // Sorting and walking backwards removes children before parents: "/a/b" goes before "/a".
    QStringList dirs = collector.remoteDirectories();
    std::sort(dirs.begin(), dirs.end());
    for (auto it = dirs.crbegin(); it != dirs.crend(); ++it) {
        if (stopped())
            return false;
        log.debug(ftpText("Delete ") + *it);
        // The first folder that cannot be removed ends the batch with false.
        if (!m_connection.removeDirectory(*it)) {
            log.info(quoted(*it) + ftpText(" not deleted, aborted"));
            return false;
        }
        log.info(quoted(*it) + ftpText(" deleted"));
        if (m_pause)
            m_pause();
    }
    return ok;
}

} // namespace travesko::ftpbrowser
