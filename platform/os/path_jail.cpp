#include "platform/os/path_jail.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/path_bytes.h"
#include "platform/os/folder_beneath.h"

#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace travesko::os {

namespace {

QByteArray relativeOf(const QString &virtualPath) { return compat::pathToBytes(QStringView(virtualPath).mid(1)); }

// openat2 beneath `dirFd`; where the kernel lacks it, the parent by the
// folder walk and the last component without following a link.
int openBeneath(int dirFd, const QByteArray &relative, int flags, mode_t mode)
{
    open_how how {};
    how.flags = static_cast<quint64>(flags) | O_CLOEXEC;
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const QByteArray path = relative.isEmpty() ? QByteArray(".") : relative;
    const long fd = ::syscall(SYS_openat2, dirFd, path.constData(), &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS)
        return static_cast<int>(fd);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray parent = slash < 0 ? QByteArray() : path.left(slash);
    const QByteArray leaf = slash < 0 ? path : path.mid(slash + 1);
    UniqueFd folder = os::openFolderBeneath(dirFd, parent, false, os::BeneathResolve::Walk);
    if (!folder.valid())
        return -1;
    return ::openat(folder.get(), leaf.constData(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

} // namespace

QString resolveVirtualPath(const QString &cwd, const QString &argument)
{
    const QString joined = argument.startsWith(QLatin1Char('/')) ? argument : cwd + QLatin1Char('/') + argument;
    QStringList parts;
    for (const QString &part : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

QString virtualParent(const QString &virtualPath)
{
    const qsizetype slash = virtualPath.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : virtualPath.left(slash);
}

QString virtualName(const QString &virtualPath)
{
    return virtualPath.mid(virtualPath.lastIndexOf(QLatin1Char('/')) + 1);
}

Result<PathJail> PathJail::open(const QString &home)
{
    PathJail jail;
    jail.m_home = os::openRootFolder(compat::pathToBytes(home));
    if (!jail.m_home.valid()) {
        const int error = errno;
        return Error { ErrorCode::NotFound, QStringLiteral("The home folder %1 cannot be opened").arg(home),
            errnoText(error) };
    }
    jail.m_homePath = home;
    return jail;
}

UniqueFd PathJail::openPath(const QString &virtualPath, int flags, mode_t mode) const
{
    return UniqueFd(openBeneath(m_home.get(), relativeOf(virtualPath), flags, mode));
}

UniqueFd PathJail::openFolder(const QString &virtualPath, bool create) const
{
    return os::openFolderBeneath(m_home.get(), relativeOf(virtualPath), create);
}

UniqueFd PathJail::openParent(const QString &virtualPath, QByteArray *leaf) const
{
    if (virtualPath == QLatin1String("/")) {
        errno = ENOENT;
        return {};
    }
    *leaf = compat::pathToBytes(virtualName(virtualPath));
    return openFolder(virtualParent(virtualPath));
}

} // namespace travesko::os
