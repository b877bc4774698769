/*
 * Builds a temporary top folder holding `outside/secret.txt` and a `home` folder. `reset()`
 * empties and refills home, and `outsideState()` records every entry under the top folder except
 * home. The constructor stores that record once home is first filled, and `outsideUntouched()`
 * compares a fresh record against it. The destructor restores write permission on every entry
 * before removing the whole tree.
 */
#include "fuzz/protocol/scratch_home.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace travesko::fuzz {

namespace {

namespace fs = std::filesystem;

// Aborts when the file cannot be created, so no target runs against a half-built home.
void writeFile(const fs::path &path, const char *text)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    std::fputs(text, file);
    std::fclose(file);
}

// Every entry under `root` writable again, so that reset() can remove what a
// SITE ATTRIB or a MFMT left behind; links are not followed.
void makeWritable(const fs::path &root)
{
    std::error_code error;
    ::chmod(root.c_str(), 0700);
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Links are skipped because chmod follows them: `home/out` would otherwise change the mode
        // of `outside`, which the snapshot compares.
        if (it->is_symlink(error))
            continue;
        ::chmod(it->path().c_str(), it->is_directory(error) ? 0700 : 0600);
    }
}

} // namespace

ScratchHome::ScratchHome()
{
    const char *tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the XXXXXX of `pattern` in
    // place, which then becomes `m_top`.
    QByteArray pattern = QByteArray(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/travesko-fuzz-ftp-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    m_top = pattern;
    const fs::path top(m_top.toStdString());
    fs::create_directories(top / "outside");
    writeFile(top / "outside" / "secret.txt", "not for the client\n");
    m_home = QString::fromStdString((top / "home").string());
    reset();
    // Taken after reset, so the snapshot shows the tree before any input has run.
    m_outsideState = outsideState();
}

ScratchHome::~ScratchHome()
{
    std::error_code error;
    makeWritable(m_top.toStdString());
    fs::remove_all(m_top.toStdString(), error);
}

void ScratchHome::reset() const
{
    const fs::path top(m_top.toStdString());
    const fs::path home = top / "home";
    std::error_code error;
    // Home itself stays: the jail holds it open. Only what is in it goes.
    fs::create_directories(home, error);
    makeWritable(home);
    // Errors are collected rather than thrown, so a leftover that cannot be removed does not stop
    // the refill below.
    for (const fs::directory_entry &entry : fs::directory_iterator(home, error))
        fs::remove_all(entry.path(), error);
    fs::create_directories(home / "sub");
    writeFile(home / "a.txt", "abc\n");
    writeFile(home / "sub" / "b.txt", "0123456789\n");
    // Relative targets: "out" resolves to the outside folder and "up" to the top folder, both
    // beside home.
    fs::create_directory_symlink("../outside", home / "out", error);
    fs::create_directory_symlink("..", home / "up", error);
}

QByteArray ScratchHome::outsideState() const
{
    // Names, sizes, modes and modification times of everything beside home
    // (and of the top folder itself, which ".." from home would reach).
    QByteArray state;
    const fs::path top(m_top.toStdString());
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const fs::path &path = it->path();
        const std::string relative = path.lexically_relative(top).string();
        // The prefix test catches everything under home; stopping recursion at home itself keeps
        // the iterator out of it altogether.
        if (relative == "home" || relative.rfind("home/", 0) == 0) {
            if (relative == "home")
                it.disable_recursion_pending();
            continue;
        }
        struct stat info { };
        // lstat describes each link itself, not its target.
        if (::lstat(path.c_str(), &info) == 0)
            state += QByteArray::fromStdString(relative) + ' ' + QByteArray::number(qint64(info.st_size)) + ' '
                + QByteArray::number(info.st_mode) + ' ' + QByteArray::number(qint64(info.st_mtim.tv_sec)) + '.'
                + QByteArray::number(qint64(info.st_mtim.tv_nsec)) + '\n';
    }
    return state;
}

bool ScratchHome::outsideUntouched() const { return outsideState() == m_outsideState; }

} // namespace travesko::fuzz
