// The file commands of a session. Every path goes through the jail: a
// virtual path, then descriptors beneath the home folder (ftp_jail.h).

#include "servers/ftp/ftp_list_format.h"
#include "servers/ftp/ftp_session.h"

#include "common/debug_trace.h"
#include "platform/compat/errno_text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <memory>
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

bool statRegular(int fd, struct stat *info) { return fd >= 0 && ::fstat(fd, info) == 0 && S_ISREG(info->st_mode); }

} // namespace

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
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvChangeDirectory, VDirectory ") + path);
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
    if (isMask(virtualName(folder))) {
        mask = virtualName(folder).toUtf8();
        folder = virtualParent(folder);
    } else if (!rest.isEmpty()) {
        struct stat info { };
        const UniqueFd target = m_context.jail.openPath(folder, O_PATH);
        if (!target.valid() || ::fstat(target.get(), &info) != 0)
            return lines;
        if (S_ISREG(info.st_mode)) {
            add(namesOnly ? rest.toUtf8() : virtualName(folder).toUtf8(), info);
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
            const QString linkPath = resolveVirtualPath(folder, QString::fromUtf8(name));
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
            text.append(QString::fromUtf8(line));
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
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvRetrieveFile, APathName ") + path);
    const UniqueFd file = m_context.jail.openPath(path, O_RDONLY | O_NONBLOCK);
    struct stat info { };
    if (!statRegular(file.get(), &info) || (restart > 0 && ::lseek(file.get(), restart, SEEK_SET) < 0)) {
        reply(550, QStringLiteral("Unable to retrieve file"));
        return;
    }
    sendData(file.get(), {}, QStringLiteral("%1 (%2 bytes)").arg(virtualName(path)).arg(info.st_size));
}

void FtpSession::onStor(const QString &argument, bool append)
{
    const qint64 restart = std::exchange(m_restart, 0);
    if (!hasRight(Right::Write, "FtpSrvStoreFile"))
        return;
    const QString path = virtualPath(argument);
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvStoreFile, APathName ") + path);
    if (path == QLatin1String("/")) {
        reply(553, QStringLiteral("Requested action not taken. File name not allowed."));
        return;
    }
    // APPE creates a missing file (RFC 959 4.1.3); STOR after REST keeps the
    // first `restart` bytes and writes from there.
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | (append ? O_APPEND : (restart > 0 ? 0 : O_TRUNC));
    const UniqueFd file = m_context.jail.openPath(path, flags, 0666);
    struct stat info { };
    if (!statRegular(file.get(), &info)
        || (!append && restart > 0
            && (::ftruncate(file.get(), std::min<qint64>(restart, info.st_size)) != 0
                || ::lseek(file.get(), restart, SEEK_SET) < 0))) {
        reply(550, QStringLiteral("Unable to store file"));
        return;
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    receiveData(file.get(), virtualName(path));
}

void FtpSession::onDele(const QString &argument)
{
    if (!hasRight(Right::Write, "FtpSrvDeleteFile"))
        return;
    const QString path = virtualPath(argument);
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvDeleteFile, APathName ") + path);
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
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvMakeDirectory, VDirectory ") + path);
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
    debugTrace(m_context.config.debug, QStringLiteral("FtpSrvRemoveDirectory, VDirectory ") + path);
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
            QStringLiteral("FtpSrvRenameFile, ARenameFromFile ") + path + QStringLiteral(" Not Exists"));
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
            QStringLiteral("FtpSrvRenameFile, ARenameToFile ") + to + QStringLiteral(" Not Allowed"));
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

// "SITE ATTRIB +R path" / "-R": the read-only attribute maps onto the write
// bits; the other attributes have no meaning here and are left alone.
void FtpSession::onSiteAttrib(const QString &argument)
{
    if (!hasRight(Right::Write, "FtpSrvSetATTRIB"))
        return;
    const qsizetype blank = argument.indexOf(QLatin1Char(' '));
    const QString flags = blank < 0 ? QString() : argument.left(blank).toUpper();
    const UniqueFd file
        = blank < 0 ? UniqueFd() : m_context.jail.openPath(virtualPath(argument.mid(blank + 1)), O_RDONLY | O_NONBLOCK);
    struct stat info { };
    if (!file.valid() || ::fstat(file.get(), &info) != 0
        || !(flags.startsWith(QLatin1Char('+')) || flags.startsWith(QLatin1Char('-')))) {
        reply(550, QStringLiteral("Unable to set attrib"));
        return;
    }
    mode_t mode = info.st_mode & 07777;
    if (flags.contains(QLatin1Char('R')))
        mode = flags.startsWith(QLatin1Char('+')) ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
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
    if (!statRegular(file.get(), &info) || start < 0 || ::lseek(file.get(), start, SEEK_SET) < 0) {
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
// file beneath home; a failure on the way restores the target and deletes no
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
    const QString target = virtualPath(words.first());
    std::vector<UniqueFd> parts;
    QStringList partPaths;
    for (const QString &word : words.mid(1)) {
        const QString path = virtualPath(word);
        UniqueFd part = m_context.jail.openPath(path, O_RDONLY | O_NONBLOCK);
        struct stat info { };
        if (!statRegular(part.get(), &info) || path == target || partPaths.contains(path)) {
            reply(550, QStringLiteral("Unable to combine files"));
            return;
        }
        parts.push_back(std::move(part));
        partPaths.append(path);
    }
    QByteArray leaf;
    const UniqueFd targetParent = m_context.jail.openParent(target, &leaf);
    struct stat before { };
    const bool existed
        = targetParent.valid() && ::fstatat(targetParent.get(), leaf.constData(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    const UniqueFd out = m_context.jail.openPath(target, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK, 0666);
    struct stat outInfo { };
    bool ok = statRegular(out.get(), &outInfo);
    const qint64 originalSize = outInfo.st_size;
    std::vector<char> block(kFtpBlockSize);
    for (std::size_t i = 0; ok && i < parts.size(); ++i) {
        for (;;) {
            const ssize_t got = ::read(parts[i].get(), block.data(), block.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            ok = ::write(out.get(), block.data(), static_cast<std::size_t>(got)) == got;
            if (!ok)
                break;
        }
    }
    // The parts go only once the combined file (and, when it is new, its
    // name) is on disk: a crash must not find them deleted while their bytes
    // were still only in memory.
    ok = ok && ::fdatasync(out.get()) == 0 && (existed || ::fsync(targetParent.get()) == 0);
    if (!ok) {
        // The parts stay either way; a target that cannot be cut back keeps
        // the bytes appended to it, which the operator learns from the log.
        if (out.valid() && existed) {
            if (::ftruncate(out.get(), originalSize) != 0) {
                const int error = errno;
                m_context.log(m_peerText + QStringLiteral(" COMB could not restore ") + target + QStringLiteral(": ")
                    + errnoText(error));
            }
        } else if (out.valid() && targetParent.valid()) {
            ::unlinkat(targetParent.get(), leaf.constData(), 0);
        }
        reply(550, QStringLiteral("Unable to combine files"));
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
