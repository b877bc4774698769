// The file commands of a session. Every path goes through the jail: a
// virtual path, then descriptors beneath the home folder (platform/os/path_jail.h).

#include "servers/ftp/ftp_list_format.h"
#include "servers/ftp/ftp_session.h"

#include "common/logs/debug_trace.h"
#include "platform/compat/errno_text.h"
#include "platform/compat/path_bytes.h"
#include "platform/net/cancel_signal.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace travesko::ftpsrv {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

bool isMask(const QString &name) { return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')); }

// The words of a COMB or checksum argument: "quoted names" or plain words.
QStringList splitQuoted(const QString &text)
{
    QStringList words;
    static const QRegularExpression word(QStringLiteral(R"re("([^"]*)"|(\S+))re"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        words.append(match.capturedStart(1) >= 0 ? match.captured(1) : match.captured(2));
    }
    return words;
}

// A path as the trace and the log show it: a name's bytes that are not UTF-8
// as "\xE9" (platform/compat/path_bytes.h).
QString shown(const QString &path) { return compat::pathForDisplay(path); }

// The process's umask, read without changing it (umask(2) can only set it,
// which would race with every thread creating files); 022 when unknown.
mode_t processUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            bool ok = false;
            const mode_t mask = static_cast<mode_t>(line.mid(6).trimmed().toUInt(&ok, 8));
            if (line.startsWith("Umask:") && ok)
                return mask & 0777;
        }
    }
    return 022;
}

bool statRegular(int fd, struct stat *info) { return fd >= 0 && ::fstat(fd, info) == 0 && S_ISREG(info->st_mode); }

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A whole-file lock on the open file description (not the process, as a
// classic fcntl lock would be): two sessions of this server, each with its
// own descriptor, exclude each other, and so do other programs that lock the
// file with fcntl(2).
bool tryLock(const FileLock &lock)
{
    struct flock range { };
    range.l_type = static_cast<short>(lock.exclusive ? F_WRLCK : F_RDLCK);
    range.l_whence = SEEK_SET;
    return ::fcntl(lock.fd, F_OFD_SETLK, &range) == 0;
}

void unlock(int fd)
{
    struct flock range { };
    range.l_type = F_UNLCK;
    range.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_SETLK, &range);
}

constexpr int kLockFirstWaitMs = 2;
constexpr int kLockLongestWaitMs = 50;

} // namespace

// All of `locks` or none: one that is held elsewhere gives back those already
// taken, and all are tried again after a short wait. Taking them one by one
// and waiting on each would let two COMBs that name each other's files wait
// for each other for ever. The wait ends when the server stops or the client
// hangs up; then nothing is held and the answer is false.
bool FtpSession::lockFiles(const std::vector<FileLock> &locks)
{
    int waitMs = kLockFirstWaitMs;
    for (;;) {
        std::size_t taken = 0;
        while (taken < locks.size() && tryLock(locks[taken]))
            ++taken;
        if (taken == locks.size())
            return true;
        const int error = errno;
        for (std::size_t i = 0; i < taken; ++i)
            unlock(locks[i].fd);
        if (error != EAGAIN && error != EACCES)
            return true; // a file system without locks: the file is used as it is
        pollfd fds[2] = { { m_context.stop.fd(), POLLIN, 0 }, { m_control.get(), POLLRDHUP, 0 } };
        const int ready = ::poll(fds, 2, waitMs);
        if (ready < 0 && errno != EINTR)
            return false;
        if (m_context.stop.cancelled() || (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return false;
        waitMs = std::min(waitMs * 2, kLockLongestWaitMs);
    }
}

void FtpSession::noSuchFile(const QString &argument)
{
    reply(550,
        (argument.trimmed().isEmpty() ? m_cwd : argument.trimmed()) + QStringLiteral(": No such file or directory"));
}

void FtpSession::onCwd(const QString &argument)
{
    if (!hasRight(Right::Either, "FtpSrvChangeDirectory"))
        return;
    const QString path = virtualPath(argument.trimmed());
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvChangeDirectory, VDirectory ") + shown(path));
    if (!m_context.jail.openFolder(path).valid()) {
        noSuchFile(argument);
        return;
    }
    m_cwd = path;
    reply(250, QStringLiteral("CWD command successful."));
}

QList<QByteArray> FtpSession::listLines(const QString &argument, bool namesOnly, bool *ok)
{
    *ok = false;
    // Leading switches ("-la", "-s"): only "s", the block column, has a meaning.
    QString rest = argument.trimmed();
    bool blocks = false;
    while (rest.startsWith(QLatin1Char('-'))) {
        const qsizetype blank = rest.indexOf(QLatin1Char(' '));
        const QString switches = blank < 0 ? rest : rest.left(blank);
        blocks = blocks || switches.contains(QLatin1Char('s'));
        rest = blank < 0 ? QString() : rest.mid(blank + 1).trimmed();
    }
    QString folder = rest.isEmpty() ? m_cwd : virtualPath(rest);
    QByteArray mask;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QList<QByteArray> lines;
    const auto add = [&](const QByteArray &name, const struct stat &info) {
        const ListEntry entry { name, S_ISDIR(info.st_mode), (info.st_mode & S_IWUSR) != 0,
            static_cast<qint64>(info.st_size), static_cast<qint64>(info.st_mtim.tv_sec) };
        lines.append(namesOnly ? name : formatListLine(entry, now, blocks));
    };
    if (isMask(os::virtualName(folder))) {
        mask = compat::pathToBytes(os::virtualName(folder));
        folder = os::virtualParent(folder);
    } else if (!rest.isEmpty()) {
        struct stat info { };
        const UniqueFd target = m_context.jail.openPath(folder, O_PATH);
        if (!target.valid() || ::fstat(target.get(), &info) != 0)
            return lines;
        if (S_ISREG(info.st_mode)) {
            add(compat::pathToBytes(namesOnly ? rest : os::virtualName(folder)), info);
            *ok = true;
            return lines;
        }
    }
    UniqueFd dirFd = m_context.jail.openPath(folder, O_RDONLY | O_DIRECTORY);
    if (!dirFd.valid())
        return lines;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(::dup(dirFd.get())));
    if (!dir)
        return lines;
    std::vector<QByteArray> names;
    while (const dirent *item = ::readdir(dir.get()))
        names.emplace_back(item->d_name);
    std::sort(names.begin(), names.end());
    for (const QByteArray &name : names) {
        const bool dots = name == "." || name == "..";
        // Hidden entries are not listed; "." and ".." are, as "ls -la" shows them.
        if ((name.startsWith('.') && !dots) || (namesOnly && dots))
            continue;
        if (!mask.isEmpty() && ::fnmatch(mask.constData(), name.constData(), FNM_PERIOD) != 0)
            continue;
        struct stat info { };
        if (::fstatat(dirFd.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            // A link is listed as what it names only while that lies beneath home.
            const QString linkPath = os::resolveVirtualPath(folder, compat::pathFromBytes(name));
            const UniqueFd target = m_context.jail.openPath(linkPath, O_PATH);
            if (!target.valid() || ::fstat(target.get(), &info) != 0)
                continue;
        }
        // Sockets, pipes and devices (the system entries) are not listed.
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            continue;
        add(name, info);
    }
    *ok = true;
    return lines;
}

void FtpSession::onList(const QString &argument, bool namesOnly, bool overControl)
{
    if (!m_canRead) {
        debugTrace(m_context.config.debug, QStringLiteral("FtpSrvListDirectory, No Read Rights .. Exit"));
        reply(550, QStringLiteral("Requested action not taken. No Access."));
        return;
    }
    bool ok = false;
    const QList<QByteArray> lines = listLines(argument, namesOnly, &ok);
    if (!ok) {
        noSuchFile(argument);
        return;
    }
    if (overControl) {
        QStringList text { QStringLiteral("Status of ") + argument.trimmed() + QLatin1Char(':') };
        for (const QByteArray &line : lines)
            text.append(compat::pathFromBytes(line));
        replyLines(213, text, QStringLiteral("End of status"));
        return;
    }
    QByteArray body;
    for (const QByteArray &line : lines)
        body += line + "\r\n";
    sendData(-1, body, QStringLiteral("file list"));
}

void FtpSession::onRetr(const QString &argument)
{
    const qint64 restart = std::exchange(m_restart, 0);
    if (!hasRight(Right::Read, "FtpSrvRetrieveFile"))
        return;
    const QString path = virtualPath(argument);
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvRetrieveFile, APathName ") + shown(path));
    const UniqueFd file = m_context.jail.openPath(path, O_RDONLY | O_NONBLOCK);
    struct stat info { };
    if (!statRegular(file.get(), &info)) {
        reply(550, QStringLiteral("Unable to retrieve file"));
        return;
    }
    // A download waits for an upload of the same file to end, and no upload
    // starts while it runs: the bytes sent are a whole file.
    if (!lockFiles({ { file.get(), false } })) {
        reply(450, QStringLiteral("Requested file action not taken. File busy."));
        return;
    }
    if (::fstat(file.get(), &info) != 0 || (restart > 0 && ::lseek(file.get(), restart, SEEK_SET) < 0)) {
        reply(550, QStringLiteral("Unable to retrieve file"));
        return;
    }
    sendData(file.get(), {}, QStringLiteral("%1 (%2 bytes)").arg(os::virtualName(path)).arg(info.st_size));
}

void FtpSession::onStor(const QString &argument, bool append)
{
    const qint64 restart = std::exchange(m_restart, 0);
    if (!hasRight(Right::Write, "FtpSrvStoreFile"))
        return;
    const QString path = virtualPath(argument);
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvStoreFile, APathName ") + shown(path));
    if (path == QLatin1String("/")) {
        reply(553, QStringLiteral("Requested action not taken. File name not allowed."));
        return;
    }
    // APPE creates a missing file (RFC 959 4.1.3); STOR after REST keeps the
    // first `restart` bytes and writes from there. The file is cut only once
    // it is locked for writing: an upload waits for every other upload and
    // download of the file to end, so two uploads never mix their bytes and
    // a download never sees half of one.
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | (append ? O_APPEND : 0);
    const UniqueFd file = m_context.jail.openPath(path, flags, 0666);
    struct stat info { };
    if (!statRegular(file.get(), &info)) {
        reply(550, QStringLiteral("Unable to store file"));
        return;
    }
    if (!lockFiles({ { file.get(), true } })) {
        reply(450, QStringLiteral("Requested file action not taken. File busy."));
        return;
    }
    const qint64 keep = append ? -1 : restart;
    if (::fstat(file.get(), &info) != 0
        || (keep >= 0
            && (::ftruncate(file.get(), std::min<qint64>(keep, info.st_size)) != 0
                || ::lseek(file.get(), keep, SEEK_SET) < 0))) {
        reply(550, QStringLiteral("Unable to store file"));
        return;
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    receiveData(file.get(), os::virtualName(path));
}

void FtpSession::onDele(const QString &argument)
{
    if (!hasRight(Right::Write, "FtpSrvDeleteFile"))
        return;
    const QString path = virtualPath(argument);
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvDeleteFile, APathName ") + shown(path));
    QByteArray leaf;
    const UniqueFd parent = m_context.jail.openParent(path, &leaf);
    struct stat info { };
    if (!parent.valid() || ::fstatat(parent.get(), leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0
        || S_ISDIR(info.st_mode) || ::unlinkat(parent.get(), leaf.constData(), 0) != 0) {
        reply(550, QStringLiteral("Unable to delete file"));
        return;
    }
    reply(250, QStringLiteral("DELE command successful."));
}

void FtpSession::onMkd(const QString &argument)
{
    if (!hasRight(Right::Write, "FtpSrvMakeDirectory"))
        return;
    const QString path = virtualPath(argument);
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvMakeDirectory, VDirectory ") + shown(path));
    // Missing parents are made too; an existing folder is success.
    if (argument.trimmed().isEmpty() || !m_context.jail.openFolder(path, true).valid()) {
        reply(550, QStringLiteral("Unable to create directory"));
        return;
    }
    reply(257, quoted(path) + QStringLiteral(" directory created."));
}

void FtpSession::onRmd(const QString &argument)
{
    if (!hasRight(Right::Write, "FtpSrvRemoveDirectory"))
        return;
    const QString path = virtualPath(argument);
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvRemoveDirectory, VDirectory ") + shown(path));
    QByteArray leaf;
    const UniqueFd parent = m_context.jail.openParent(path, &leaf);
    if (!parent.valid() || ::unlinkat(parent.get(), leaf.constData(), AT_REMOVEDIR) != 0) {
        reply(550, QStringLiteral("Unable to remove directory"));
        return;
    }
    reply(250, QStringLiteral("RMD command successful."));
}

void FtpSession::onRnfr(const QString &argument)
{
    if (!hasRight(Right::Write, "FtpSrvRenameFile"))
        return;
    const QString path = virtualPath(argument);
    QByteArray leaf;
    const UniqueFd parent = m_context.jail.openParent(path, &leaf);
    struct stat info { };
    if (!parent.valid() || ::fstatat(parent.get(), leaf.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        debugTrace(m_context.config.debug,
            QStringLiteral("FtpSrvRenameFile, ARenameFromFile ") + shown(path) + QStringLiteral(" Not Exists"));
        noSuchFile(argument);
        return;
    }
    m_renameFrom = path;
    reply(350, QStringLiteral("File exists, ready for destination name."));
}

void FtpSession::onRnto(const QString &argument)
{
    const QString from = std::exchange(m_renameFrom, QString());
    if (!hasRight(Right::Write, "FtpSrvRenameFile"))
        return;
    if (from.isEmpty()) {
        reply(503, QStringLiteral("Bad sequence of commands."));
        return;
    }
    const QString to = virtualPath(argument);
    if (argument.trimmed().isEmpty() || to == QLatin1String("/") || to.startsWith(from + QLatin1Char('/'))) {
        reply(553, QStringLiteral("Requested action not taken. File name not allowed."));
        return;
    }
    QByteArray fromLeaf;
    QByteArray toLeaf;
    const UniqueFd fromParent = m_context.jail.openParent(from, &fromLeaf);
    const UniqueFd toParent = m_context.jail.openParent(to, &toLeaf);
    // An existing target is never replaced: the rename fails and says so.
    if (!fromParent.valid() || !toParent.valid()
        || ::syscall(SYS_renameat2, fromParent.get(), fromLeaf.constData(), toParent.get(), toLeaf.constData(),
               RENAME_NOREPLACE)
            != 0) {
        debugTrace(m_context.config.debug,
            QStringLiteral("FtpSrvRenameFile, ARenameToFile ") + shown(to) + QStringLiteral(" Not Allowed"));
        reply(550, QStringLiteral("Rename failed."));
        return;
    }
    reply(250, QStringLiteral("Rename successful."));
}

void FtpSession::onSize(const QString &argument)
{
    if (!hasRight(Right::Read, "FtpSrvGetFileSize"))
        return;
    const UniqueFd file = m_context.jail.openPath(virtualPath(argument), O_PATH);
    struct stat info { };
    if (!statRegular(file.get(), &info)) {
        noSuchFile(argument);
        return;
    }
    reply(213, QString::number(info.st_size));
}

void FtpSession::onMdtm(const QString &argument)
{
    if (!hasRight(Right::Read, "FtpSrvGetFileDate"))
        return;
    const UniqueFd file = m_context.jail.openPath(virtualPath(argument), O_PATH);
    struct stat info { };
    if (!statRegular(file.get(), &info)) {
        noSuchFile(argument);
        return;
    }
    reply(213, QString::fromLatin1(formatFtpTime(info.st_mtim.tv_sec)));
}

// MFMT/MFCT (draft-somers-ftp-mfxx): "MFMT YYYYMMDDHHMMSS path".
void FtpSession::onMfmt(const QString &argument, bool creation)
{
    if (!hasRight(Right::Write, creation ? "FtpSrvSetCreationTime" : "FtpSrvSetModifiedTime"))
        return;
    const QString arg = argument.trimmed();
    const qsizetype blank = arg.indexOf(QLatin1Char(' '));
    qint64 seconds = 0;
    if (blank < 0 || !parseFtpTime(arg.left(blank).toLatin1(), &seconds)) {
        reply(501, QStringLiteral("Syntax error in parameters or arguments."));
        return;
    }
    const QString name = arg.mid(blank + 1);
    const QString failure
        = creation ? QStringLiteral("Unable to set creation time.") : QStringLiteral("Unable to set modified time.");
    const UniqueFd file = m_context.jail.openPath(virtualPath(name), O_RDONLY | O_NONBLOCK);
    if (!file.valid()) {
        reply(550, failure + QLatin1Char('.'));
        return;
    }
    // Linux keeps a birth time but offers no call to set it.
    const timespec times[2] = { { 0, UTIME_OMIT }, { seconds, 0 } };
    struct stat info { };
    if (creation || ::futimens(file.get(), times) != 0 || ::fstat(file.get(), &info) != 0) {
        reply(550, failure);
        return;
    }
    reply(213, QStringLiteral("Modify=%1; %2").arg(QString::fromLatin1(formatFtpTime(info.st_mtim.tv_sec)), name));
}

void FtpSession::onSite(const QString &argument)
{
    const QString arg = argument.trimmed();
    const qsizetype blank = arg.indexOf(QLatin1Char(' '));
    const QString what = (blank < 0 ? arg : arg.left(blank)).toUpper();
    const QString rest = blank < 0 ? QString() : arg.mid(blank + 1).trimmed();
    if (what == QLatin1String("UTIME"))
        onSiteUtime(rest);
    else if (what == QLatin1String("ATTRIB"))
        onSiteAttrib(rest);
    else
        reply(500, QStringLiteral("Invalid SITE command."));
}

// "SITE UTIME YYYYMMDDHHMMSS path" or "SITE UTIME path atime mtime ctime UTC".
void FtpSession::onSiteUtime(const QString &argument)
{
    if (!hasRight(Right::Write, "FtpSrvSiteUTIME"))
        return;
    QStringList words = argument.split(QLatin1Char(' '));
    qint64 access = 0;
    qint64 modified = 0;
    QString name;
    qint64 unused = 0;
    if (words.size() >= 5 && words.last().toUpper() == QLatin1String("UTC")
        && parseFtpTime(words[words.size() - 4].toLatin1(), &access)
        && parseFtpTime(words[words.size() - 3].toLatin1(), &modified)
        && parseFtpTime(words[words.size() - 2].toLatin1(), &unused)) {
        name = words.mid(0, words.size() - 4).join(QLatin1Char(' '));
    } else if (words.size() >= 2 && parseFtpTime(words.first().toLatin1(), &modified)) {
        access = modified;
        name = words.mid(1).join(QLatin1Char(' '));
    } else {
        reply(501, QStringLiteral("Syntax error in parameters or arguments."));
        return;
    }
    const UniqueFd file = m_context.jail.openPath(virtualPath(name), O_RDONLY | O_NONBLOCK);
    if (!file.valid()) {
        reply(550, QStringLiteral("Unable to site utime"));
        return;
    }
    const timespec times[2] = { { access, 0 }, { modified, 0 } };
    if (::futimens(file.get(), times) != 0) {
        reply(550, QStringLiteral("File Operation Aborted"));
        return;
    }
    reply(200, QStringLiteral("UTIME command successful."));
}

// "SITE ATTRIB +R path" / "-R": the read-only attribute of a regular file,
// mapped onto its write bits; the other attributes have no meaning here and
// are left alone. A folder has no such attribute here: clearing its write
// bits would shut every user out of it (the home folder too), so it is
// refused. "-R" gives write back to each class that may read the file, as
// far as the process's umask lets a new file have it.
void FtpSession::onSiteAttrib(const QString &argument)
{
    if (!hasRight(Right::Write, "FtpSrvSetATTRIB"))
        return;
    const qsizetype blank = argument.indexOf(QLatin1Char(' '));
    const QString flags = blank < 0 ? QString() : argument.left(blank).toUpper();
    const UniqueFd file
        = blank < 0 ? UniqueFd() : m_context.jail.openPath(virtualPath(argument.mid(blank + 1)), O_RDONLY | O_NONBLOCK);
    struct stat info { };
    if (!statRegular(file.get(), &info)
        || !(flags.startsWith(QLatin1Char('+')) || flags.startsWith(QLatin1Char('-')))) {
        reply(550, QStringLiteral("Unable to set attrib"));
        return;
    }
    mode_t mode = info.st_mode & 07777;
    if (flags.contains(QLatin1Char('R'))) {
        const mode_t writable = ((mode & 0444) >> 1) & ~processUmask();
        mode = flags.startsWith(QLatin1Char('+')) ? (mode & ~static_cast<mode_t>(0222)) : (mode | writable | S_IWUSR);
    }
    if (::fchmod(file.get(), mode) != 0) {
        reply(550, QStringLiteral("Unable to set attrib"));
        return;
    }
    reply(200, QStringLiteral("Attributes: %1").arg((mode & S_IWUSR) != 0 ? QStringLiteral("-") : QStringLiteral("R")));
}

// XCRC/XMD5/XSHA1 "path" [start [end]]: the checksum of the file, or of the
// bytes from start up to end.
void FtpSession::onChecksum(const QByteArray &verb, const QString &argument)
{
    if (!hasRight(Right::Read, "FtpSrvCRCFile"))
        return;
    QStringList words
        = argument.trimmed().startsWith(QLatin1Char('"')) ? splitQuoted(argument) : QStringList { argument.trimmed() };
    if (words.size() == 1 && !argument.trimmed().startsWith(QLatin1Char('"'))) {
        // Unquoted: trailing numbers are the range when a name stands before them.
        QStringList parts = argument.trimmed().split(QLatin1Char(' '));
        QStringList numbers;
        bool number = true;
        while (parts.size() > 1 && numbers.size() < 2) {
            parts.last().toLongLong(&number);
            if (!number)
                break;
            numbers.prepend(parts.takeLast());
        }
        words = QStringList { parts.join(QLatin1Char(' ')) } + numbers;
    }
    const UniqueFd file = m_context.jail.openPath(virtualPath(words.value(0)), O_RDONLY | O_NONBLOCK);
    struct stat info { };
    const qint64 start = words.value(1, QStringLiteral("0")).toLongLong();
    if (!statRegular(file.get(), &info) || start < 0 || !lockFiles({ { file.get(), false } })
        || ::fstat(file.get(), &info) != 0 || ::lseek(file.get(), start, SEEK_SET) < 0) {
        reply(550, QStringLiteral("Unable to crc file"));
        return;
    }
    const qint64 end = words.size() > 2 ? std::min<qint64>(words[2].toLongLong(), info.st_size) : info.st_size;
    qint64 left = end - start;
    QCryptographicHash hash(verb == "XMD5" ? QCryptographicHash::Md5 : QCryptographicHash::Sha1);
    uLong crc = crc32(0, nullptr, 0);
    std::vector<char> block(kFtpBlockSize);
    while (left > 0) {
        const ssize_t got
            = ::read(file.get(), block.data(), static_cast<std::size_t>(std::min<qint64>(left, kFtpBlockSize)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            reply(550, QStringLiteral("Unable to crc file"));
            return;
        }
        if (verb == "XCRC")
            crc = crc32_z(crc, reinterpret_cast<const Bytef *>(block.data()), static_cast<z_size_t>(got));
        else
            hash.addData(QByteArrayView(block.data(), got));
        left -= got;
    }
    const QString text = verb == "XCRC" ? QStringLiteral("%1").arg(crc, 8, 16, QLatin1Char('0')).toUpper()
                                        : QString::fromLatin1(hash.result().toHex().toUpper());
    reply(250, text);
}

// COMB target part1 part2 ...: the parts appended to the target in order,
// then deleted once the result is on disk. Every part must be an existing
// file beneath home, and no file may be named twice: parts and target are
// compared as files (device and inode), so a link to the target is no part
// of it. Each part is copied up to the size it has once locked, never after
// an end that moves. A failure on the way restores the target and deletes no
// part.
void FtpSession::onComb(const QString &argument)
{
    if (!hasRight(Right::Write, "FtpSrvCombineFiles"))
        return;
    const QStringList words = splitQuoted(argument);
    if (words.size() < 2) {
        reply(501, QStringLiteral("Syntax error in parameters or arguments."));
        return;
    }
    const auto refuse = [this] { reply(550, QStringLiteral("Unable to combine files")); };
    const QString target = virtualPath(words.first());
    std::vector<UniqueFd> parts;
    std::vector<struct stat> partInfo;
    QStringList partPaths;
    const auto named = [&partInfo](const struct stat &info) {
        return std::any_of(
            partInfo.begin(), partInfo.end(), [&info](const struct stat &seen) { return sameFile(seen, info); });
    };
    for (const QString &word : words.mid(1)) {
        const QString path = virtualPath(word);
        UniqueFd part = m_context.jail.openPath(path, O_RDONLY | O_NONBLOCK);
        struct stat info { };
        if (!statRegular(part.get(), &info) || path == target || named(info)) {
            refuse();
            return;
        }
        parts.push_back(std::move(part));
        partInfo.push_back(info);
        partPaths.append(path);
    }
    QByteArray leaf;
    const UniqueFd targetParent = m_context.jail.openParent(target, &leaf);
    struct stat before { };
    const bool existed
        = targetParent.valid() && ::fstatat(targetParent.get(), leaf.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    const UniqueFd out = m_context.jail.openPath(target, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0666);
    struct stat outInfo { };
    // The target as opened (through a link too) is none of the parts.
    bool ok = statRegular(out.get(), &outInfo) && !named(outInfo);
    const auto dropNewTarget = [&] {
        if (out.valid() && !existed && targetParent.valid())
            ::unlinkat(targetParent.get(), leaf.constData(), 0);
    };
    std::vector<FileLock> locks { { out.get(), true } };
    for (const UniqueFd &part : parts)
        locks.push_back({ part.get(), false });
    if (!ok || !lockFiles(locks) || ::fstat(out.get(), &outInfo) != 0) {
        dropNewTarget();
        refuse();
        return;
    }
    const qint64 originalSize = outInfo.st_size;
    std::vector<char> block(kFtpBlockSize);
    for (std::size_t i = 0; ok && i < parts.size(); ++i) {
        struct stat info { };
        ok = ::fstat(parts[i].get(), &info) == 0;
        qint64 left = info.st_size;
        while (ok && left > 0) {
            const ssize_t got
                = ::read(parts[i].get(), block.data(), static_cast<std::size_t>(std::min<qint64>(left, kFtpBlockSize)));
            if (got < 0 && errno == EINTR)
                continue;
            // A part that ends early changed under us: nothing is combined.
            ok = got > 0 && ::write(out.get(), block.data(), static_cast<std::size_t>(got)) == got;
            left -= got;
        }
    }
    // The parts go only once the combined file (and, when it is new, its
    // name) is on disk: a crash must not find them deleted while their bytes
    // were still only in memory.
    ok = ok && ::fdatasync(out.get()) == 0 && (existed || ::fsync(targetParent.get()) == 0);
    if (!ok) {
        // The parts stay either way; a target that cannot be cut back keeps
        // the bytes appended to it, which the operator learns from the log.
        if (existed && ::ftruncate(out.get(), originalSize) != 0) {
            const int error = errno;
            m_context.log(m_peerText + QStringLiteral(" COMB could not restore ") + shown(target) + QStringLiteral(": ")
                + errnoText(error));
        }
        dropNewTarget();
        refuse();
        return;
    }
    for (const QString &path : partPaths) {
        QByteArray partLeaf;
        const UniqueFd parent = m_context.jail.openParent(path, &partLeaf);
        if (parent.valid())
            ::unlinkat(parent.get(), partLeaf.constData(), 0);
    }
    reply(250, QStringLiteral("COMB command successful."));
}

} // namespace travesko::ftpsrv
