/*
 * Decides whether a file may be trusted. The file and every folder above it must belong to this
 * program's user or root, and must not be writable by group or others. checkTrustedFile (by
 * descriptor) and checkTrustedPath (by name) both stat the file and pass it to checkStatus. That
 * applies untrustedReason to the file, then resolves the file's real folder and lets checkFolders
 * climb from there to "/". Each refusal is an AccessDenied error whose detail is kRefusedTag,
 * which lets isUntrustedRefusal tell it from other errors.
 */
#include "platform/compat/trusted_file.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/path_bytes.h"

#include <QByteArray>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace travesko::compat {

namespace {

const QString kRefusedTag = QStringLiteral("untrusted");

// Only the permission bits are shown, in four octal digits. For example, 0100664 is shown as "mode
// 0664".
QString modeText(mode_t mode) { return QStringLiteral("mode %1").arg(mode & 07777, 4, 8, QLatin1Char('0')); }

QString ownerText(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when there is no fixed limit, so 16384 bytes are used instead.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry {};
    passwd *found = nullptr;
    // An unknown uid gives success with a null result, so only the number is shown.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QStringLiteral("%1 (uid %2)").arg(QString::fromLocal8Bit(found->pw_name)).arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}

bool trustedOwner(uid_t uid) { return uid == ::geteuid() || uid == 0; }

Error refusal(const QString &path, const QString &reason)
{
    return makeError(ErrorCode::AccessDenied,
        QStringLiteral("Untrusted file refused. File: %1 Reason: %2").arg(pathForDisplay(path), reason), kRefusedTag);
}

QByteArray realPath(const QByteArray &path)
{
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.constData(), nullptr), &std::free);
    return real ? QByteArray(real.get()) : QByteArray();
}

QByteArray parentOf(QByteArray path)
{
    // Trailing slashes are dropped first. So "a/b/" gives "a", "/x" gives "/", "name" gives ".",
    // and "/" stays "/".
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : path.left(slash));
}

// The folder that holds the file `path` names, as the system resolves it (a
// link's target's folder); empty when it cannot be resolved.
QByteArray resolvedFolderOf(const QString &path)
{
    const QByteArray bytes = pathToBytes(path);
    // An existing file is resolved through its links, so the folder checked is the target's
    // folder. A file that cannot be resolved falls back to resolving the folder it is named in.
    if (const QByteArray real = realPath(bytes); !real.isEmpty())
        return parentOf(real);
    return realPath(parentOf(bytes));
}

// The folder `folder` (resolved, absolute) and every folder above it.
Status checkFolders(const QString &path, const QByteArray &folder)
{
    if (folder.isEmpty())
        return refusal(path, QStringLiteral("its folder cannot be resolved: ") + errnoText(errno));
    QByteArray current = folder;
    bool first = true;
    for (;;) {
        struct stat st { };
        if (::stat(current.constData(), &st) != 0)
            return refusal(path,
                QStringLiteral("its folder %1 cannot be examined: %2").arg(pathFromBytes(current), errnoText(errno)));
        const QString where = pathForDisplay(pathFromBytes(current));
        if (!trustedOwner(st.st_uid))
            return refusal(path,
                QStringLiteral("the folder %1 belongs to %2, neither this program's user nor root")
                    .arg(where, ownerText(st.st_uid)));
        const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // The file's own folder must not be writable by others at all. Higher folders may be, if
        // the sticky bit is set: for /tmp/x/f, /tmp at mode 1777 passes but /tmp/x at 0777 does
        // not.
        if (othersWrite && (first || (st.st_mode & S_ISVTX) == 0))
            return refusal(path,
                QStringLiteral("the folder %1 may be written by other users (%2)").arg(where, modeText(st.st_mode)));
        if (current == "/")
            return Status::success();
        const qsizetype slash = current.lastIndexOf('/');
        // The folder is absolute, so each step moves up one level: "/tmp/x" becomes "/tmp", then
        // "/", where the loop ends.
        current = slash <= 0 ? QByteArray("/") : current.left(slash);
        first = false;
    }
}

Status checkStatus(const struct stat &st, const QString &path)
{
    if (const QString reason = untrustedReason(st); !reason.isEmpty())
        return refusal(path, reason);
    return checkFolders(path, resolvedFolderOf(path));
}

} // namespace

QString untrustedReason(const struct stat &st)
{
    if (!trustedOwner(st.st_uid))
        return QStringLiteral("it belongs to %1, neither this program's user nor root").arg(ownerText(st.st_uid));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("other users may write it (%1)").arg(modeText(st.st_mode));
    return {};
}

Status checkTrustedFile(int fd, const QString &path)
{
    struct stat st { };
    // fstat examines the file actually opened, whatever the path names now. The folders are still
    // found through the path.
    if (::fstat(fd, &st) != 0)
        return refusal(path, QStringLiteral("it cannot be examined: ") + errnoText(errno));
    return checkStatus(st, path);
}

Status checkTrustedPath(const QString &path)
{
    struct stat st { };
    // stat follows links, so a link is judged by its target's owner and mode.
    if (::stat(pathToBytes(path).constData(), &st) != 0)
        return refusal(path, QStringLiteral("it cannot be examined: ") + errnoText(errno));
    return checkStatus(st, path);
}

bool isUntrustedRefusal(const Error &error)
{
    // Both the code and the tag must match, so other AccessDenied errors are not taken for a
    // refusal.
    return error.code == ErrorCode::AccessDenied && error.detail == kRefusedTag;
}

} // namespace travesko::compat
