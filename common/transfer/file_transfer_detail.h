#pragma once
// The pieces of a transfer shared by the single-file calls (file_transfer.h)
// and the batch of copies (transfer_batch.h). Not for other callers.
// Defined by concern: paths, folders, the source and failures in
// file_transfer_detail.cpp, the new file and the renames that publish it in
// transfer_temp_file.cpp, the copying of the data in transfer_copy_data.cpp,
// the move by rename in file_transfer.cpp.

#include "common/transfer/transfer_options.h"
#include "common/transfer/transfer_result.h"
#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include <sys/stat.h>

namespace travesko::transfer_detail {

// A path cut into its folder and its last name, both as the file system spells them.
struct PathParts {
    QString path;
    QByteArray dir;
    QByteArray name;
};

FileIdentity identityOf(const struct stat &st);

// Nothing for an empty name, "." or "..", or a name holding a NUL.
std::optional<PathParts> splitPath(const QString &path);
QString folderName(const PathParts &parts);
QString quoted(const QString &path);

// The outcome being built; its helpers fill in the failure.
struct Outcome : TransferResult {
    TransferResult &fail(TransferCode failCode, int error, const QString &text);
    TransferResult &failErrno(int error, const QString &text);
};
// SameFile: `target` is `source` itself.
TransferResult &failSameFile(Outcome &out, const QString &source, const QString &target);

// Whether a system call's errno says the file system (or kernel) lacks the
// feature, rather than that this particular file is at fault.
bool unsupported(int error);

UniqueFd openFolder(const QByteArray &dir);
// fsync of a folder: 0 or the errno (a file system that cannot flush folders counts as done).
int flushFolder(int dirFd);

// The new file until it is published: an unnamed file (O_TMPFILE) or one under
// a hidden temporary name in the target folder. Removed unless published.
class TempFile {
public:
    // `dirFd` must stay open for the life of this object.
    explicit TempFile(int dirFd)
        : m_dirFd(dirFd)
    {
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();

    int fd() const { return m_fd.get(); }
    int dirFd() const { return m_dirFd; }

    // 0 or the errno of the creation.
    int create(const TransferMethods &methods);
    // Puts the file under `finalName` in one step; 0 or an errno (EEXIST when
    // the name is taken and `overwrite` is off).
    int publish(const QByteArray &finalName, bool overwrite, const TransferMethods &methods);
    // Closes the descriptor of a published file.
    void close() { m_fd.reset(); }

private:
    template <typename Make> int takeTempName(Make make);
    int createNamed();
    int linkUnnamed(const QByteArray &name);
    int linkUnnamedToTempName();

    int m_dirFd;
    UniqueFd m_fd;
    QByteArray m_name; // empty while unnamed and after publishing
};

// rename(2) without replacing an existing target, by the best means the file
// system has; 0 or an errno (EXDEV when the two lie on different file systems).
int renameNoReplace(int sourceDir, const QByteArray &sourceName, int targetDir, const QByteArray &targetName,
    const TransferMethods &methods);

// Opens the source of a copy and notes its identity in out.source.
UniqueFd openSource(const PathParts &source, Outcome &out);

// Both paths cut into folder and name, and the target folder opened.
struct Job {
    PathParts source;
    PathParts target;
    UniqueFd targetDir;
};
std::optional<Job> prepare(
    const QString &sourcePath, const QString &targetPath, const TransferOptions &options, Outcome &out);
// The target's folder: below `root` without a link leading out of it when a
// root is given (TransferOptions::targetRoot), else as named. Invalid with
// the failure in `out`.
UniqueFd openTargetFolder(const PathParts &target, const QString &root, Outcome &out);
// The two paths cut into folder and name; nothing with the failure in `out`.
bool splitBoth(const QString &sourcePath, const QString &targetPath, std::optional<PathParts> &source,
    std::optional<PathParts> &target, Outcome &out);

// The device and inode of an open folder, where the caller knows them already.
struct FolderId {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Whether the open folders `a` and `b` are one folder; an identity not known
// is asked of the folder.
bool sameFolder(int a, FolderId idA, int b, FolderId idB);

// What a copy knows of a source its caller holds (OpenSource).
struct HeldCopySource {
    // The attributes asked under a read lease that is checked before the copy
    // is published (OpenSource::leasedAttributes), else null.
    const struct stat *leasedAttributes = nullptr;
    // The target name cannot stand for the source: the source has one link
    // and the target is another name or lies in another folder.
    bool targetIsOther = false;
};
// What `held` (a source held in the open folder `held.dirFd`) tells a copy to
// `target` in `targetDir` (identity `targetFolder` where known).
HeldCopySource heldCopySource(const OpenSource &held, const PathParts &target, int targetDir, FolderId targetFolder);

// Steps 2 and 3 of a copy without the flush: the data from `in` in a new file
// in `targetDir` with the source's mode and times; nothing published. Nothing
// (and no file left) when it failed; `out` then says why.
std::unique_ptr<TempFile> writeCopy(int in, const PathParts &source, const PathParts &target, int targetDir,
    const TransferOptions &options, Outcome &out, const HeldCopySource &held = {});

// A move as one rename within one file system. False when the two paths lie on
// different file systems and the move must copy; otherwise `out` holds the outcome.
// With `held`, the name must still stand for that file (else SourceChanged).
// The folders' identities, where given, spare asking the folders again.
bool moveByRename(const PathParts &source, int sourceDir, const PathParts &target, int targetDir,
    const TransferOptions &options, Outcome &out, const struct stat *held = nullptr, FolderId sourceFolder = {},
    FolderId targetFolder = {});
UniqueFd openSourceFolder(const PathParts &source, Outcome &out);
// For a source held with a read lease (OpenSource::leased): true, with
// SourceChanged in `out`, when a writer has opened it since.
bool writerArrived(int leasedFd, const PathParts &source, Outcome &out);
// The identity of a held source from the attributes the caller gave
// (OpenSource::attributes); false with the failure in `out`.
bool heldIdentity(const OpenSource &held, const QString &sourcePath, Outcome &out);

} // namespace travesko::transfer_detail
