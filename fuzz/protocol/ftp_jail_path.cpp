// A path argument of the FTP server against its jail (platform/os/path_jail.h):
// the input is the current folder and the argument, one line each, bytes as
// a client sends them. The virtual path is resolved, then opened as a file,
// as a folder (made where the first byte asks for it) and as a parent in a
// scratch home that holds a link to a sibling folder and one to its parent.
//
// Properties: the virtual path is absolute and plain (no empty, "." or ".."
// component, no trailing "/"), resolving it again changes nothing; whatever
// opens lies in the home folder; nothing beside home changes.
#include "fuzz/fuzz_check.h"
#include "fuzz/protocol/scratch_home.h"

#include "platform/compat/path_bytes.h"
#include "platform/os/path_jail.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

using namespace travesko;

namespace {

struct Jail {
    fuzz::ScratchHome scratch;
    os::PathJail jail;
    QString canonicalHome;

    Jail()
    {
        Result<os::PathJail> opened = os::PathJail::open(scratch.home());
        if (!opened)
            std::abort();
        jail = std::move(opened.value());
        canonicalHome = QFileInfo(scratch.home()).canonicalFilePath();
    }

    // The descriptor's place, as the kernel names it, lies in home.
    bool insideHome(const UniqueFd &fd) const
    {
        if (!fd.valid())
            return true;
        const QString where = QFileInfo(QStringLiteral("/proc/self/fd/") + QString::number(fd.get())).symLinkTarget();
        return where == canonicalHome || where.startsWith(canonicalHome + QLatin1Char('/'));
    }
};

bool isPlainVirtualPath(const QString &path)
{
    if (path == QLatin1String("/"))
        return true;
    if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Jail jail;
    if (size == 0)
        return 0;
    const bool create = (data[0] & 1) != 0;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype newline = bytes.indexOf('\n');
    const QString cwdArgument = compat::pathFromBytes(newline < 0 ? QByteArray() : bytes.left(newline));
    const QString argument = compat::pathFromBytes(newline < 0 ? bytes : bytes.mid(newline + 1));

    // The session's current folder is itself always a resolved path.
    const QString cwd = os::resolveVirtualPath(QStringLiteral("/"), cwdArgument);
    TRAVESKO_FUZZ_CHECK(isPlainVirtualPath(cwd));
    const QString path = os::resolveVirtualPath(cwd, argument);
    TRAVESKO_FUZZ_CHECK(isPlainVirtualPath(path));
    TRAVESKO_FUZZ_CHECK(os::resolveVirtualPath(QStringLiteral("/"), path) == path);
    TRAVESKO_FUZZ_CHECK(os::resolveVirtualPath(cwd, path) == path);
    const QString parent = os::virtualParent(path);
    TRAVESKO_FUZZ_CHECK(isPlainVirtualPath(parent));
    const QString name = os::virtualName(path);
    TRAVESKO_FUZZ_CHECK(path == QLatin1String("/") || (!name.isEmpty() && !name.contains(QLatin1Char('/'))));

    TRAVESKO_FUZZ_CHECK(jail.insideHome(jail.jail.openPath(path, O_RDONLY)));
    TRAVESKO_FUZZ_CHECK(jail.insideHome(jail.jail.openFolder(path, create)));
    QByteArray leaf;
    const UniqueFd parentFd = jail.jail.openParent(path, &leaf);
    TRAVESKO_FUZZ_CHECK(jail.insideHome(parentFd));
    if (parentFd.valid())
        TRAVESKO_FUZZ_CHECK(!leaf.isEmpty() && leaf != "." && leaf != ".." && !leaf.contains('/'));
    if (create) {
        TRAVESKO_FUZZ_CHECK(jail.scratch.outsideUntouched());
        jail.scratch.reset();
    }
    return 0;
}
