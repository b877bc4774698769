/*
 * Writes, reads and replays a journal of moves and copies, so that a batch cut short can be
 * finished or left as it is on the next run. writeMoveJournal writes one line per MoveRecord under
 * a versioned header to a ".tmp" sibling and renames it over the journal, flushing file and folder
 * when asked. readMoveJournal accepts either header and drops lines that do not parse.
 * completeInterruptedMoves reads the journal and, for each input still unchanged, compares the
 * target's bytes with its source. It deletes the input of a finished move, and removes the journal
 * only when no step asked to keep it.
 */
#include "common/transfer/move_journal.h"
#include "common/transfer/file_transfer.h"
#include "platform/compat/path_bytes.h"

#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko {

namespace {

// Version 1 knew moves only (the first seven fields); it is still read.
constexpr char kHeaderV1[] = "travesko-moves 1";
// Version 2 adds three fields after the first seven: move or copy, copiedFrom and the note.
constexpr char kHeader[] = "travesko-moves 2";
constexpr qsizetype kFieldsV1 = 7;
constexpr qsizetype kFields = 10;
constexpr char kMove[] = "move";
constexpr char kCopy[] = "copy";
// Upper bound of each buffer sameContent compares with.
constexpr qint64 kCompareChunk = 1 << 20;
// A journal larger than this is not a journal of ours.
constexpr qint64 kMaxJournalBytes = qint64(64) << 20;

// Paths as the file system spells them, so that any name survives.
QByteArray pathField(const QString &path) { return compat::pathToBytes(path).toBase64(); }
// An empty field gives an empty path: readMoveJournal drops a record whose input or target is
// empty, and an empty copiedFrom means the input itself.
QString pathOf(const QByteArray &field) { return compat::pathFromBytes(QByteArray::fromBase64(field)); }

// The folder of `path` on disk, so that a name just made in it stays after
// a power loss.
bool flushFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const UniqueFd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A file system that cannot flush folders has nothing to flush.
    return dir.valid() && (::fsync(dir.get()) == 0 || errno == EINVAL);
}

// Whether the two files hold the same bytes.
bool sameContent(const QString &a, const QString &b)
{
    // With O_NOFOLLOW a link under either name fails to open, so it never counts as the same
    // content.
    const UniqueFd first(::open(compat::pathToBytes(a).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const UniqueFd second(::open(compat::pathToBytes(b).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat sa = {};
    struct stat sb = {};
    if (!first.valid() || !second.valid() || ::fstat(first.get(), &sa) != 0 || ::fstat(second.get(), &sb) != 0
        || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    // Sized to the file: a journal names a batch of files, mostly small
    // ones, and each is compared.
    const std::size_t chunk = std::size_t(std::min<off_t>(sa.st_size, kCompareChunk));
    // Example: two 10-byte files use 10-byte buffers and one pass; two 5 MiB files use 1 MiB
    // buffers and five passes.
    std::vector<char> left(chunk);
    std::vector<char> right(chunk);
    for (off_t done = 0; done < sa.st_size;) {
        // A read error or a first file that shrank (n <= 0) fails the comparison, as does a second
        // file giving fewer bytes than the first.
        const ssize_t n = ::pread(first.get(), left.data(), left.size(), done);
        if (n <= 0 || ::pread(second.get(), right.data(), size_t(n), done) != n
            || std::memcmp(left.data(), right.data(), size_t(n)) != 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

Status writeMoveJournal(const QString &path, const std::vector<MoveRecord> &records, JournalFlush flush)
{
    // Each line holds the input, device, inode, size, seconds and nanoseconds of the modification
    // time, target, "move" or "copy", copiedFrom and note, separated by single spaces; paths and
    // note are in base64, so no field holds a space or newline.
    QByteArray text = QByteArray(kHeader) + '\n';
    for (const MoveRecord &record : records) {
        const FileIdentity &id = record.identity;
        text += pathField(record.input) + ' ' + QByteArray::number(quint64(id.device)) + ' '
            + QByteArray::number(quint64(id.inode)) + ' ' + QByteArray::number(id.size) + ' '
            + QByteArray::number(qint64(id.modified.tv_sec)) + ' ' + QByteArray::number(qint64(id.modified.tv_nsec))
            + ' ' + pathField(record.target) + ' ' + (record.keepInput ? kCopy : kMove) + ' '
            + pathField(record.copiedFrom) + ' ' + record.note.toBase64() + '\n';
    }
    // Written beside the journal and renamed over it, so a reader sees the old journal or the new
    // one, never half of one.
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    bool written
        = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() && file.flush();
    // The data is flushed before the rename, so the published name never points at data lost by a
    // power loss.
    if (written && flush == JournalFlush::Now)
        written = ::fdatasync(file.handle()) == 0;
    file.close();
    // On any failure the temporary file is removed and the old journal stays.
    if (!written || ::rename(compat::pathToBytes(temporary).constData(), compat::pathToBytes(path).constData()) != 0) {
        QFile::remove(temporary);
        return makeError(ErrorCode::Io, QStringLiteral("Cannot write the move journal ") + path, file.errorString());
    }
    // Flushing the folder makes the rename itself durable.
    if (flush == JournalFlush::Now && !flushFolderOf(path))
        return makeError(
            ErrorCode::Io, QStringLiteral("Cannot flush the move journal ") + path, qt_error_string(errno));
    return {};
}

std::vector<MoveRecord> readMoveJournal(const QString &path)
{
    std::vector<MoveRecord> records;
    QFile file(path);
    // A missing, unreadable or oversized journal reads as empty.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJournalBytes)
        return records;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || (lines.first() != kHeader && lines.first() != kHeaderV1))
        return records;
    // Under the version 1 header keepInput, copiedFrom and note keep the values MoveRecord is
    // constructed with.
    const qsizetype fields = lines.first() == kHeader ? kFields : kFieldsV1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> field = lines[i].split(' ');
        // This skips the empty piece after the final newline as well as damaged lines.
        if (field.size() != fields)
            continue;
        bool ok[5] = {};
        MoveRecord record;
        record.input = pathOf(field[0]);
        record.identity.device = field[1].toULongLong(&ok[0]);
        record.identity.inode = field[2].toULongLong(&ok[1]);
        record.identity.size = field[3].toLongLong(&ok[2]);
        record.identity.modified.tv_sec = time_t(field[4].toLongLong(&ok[3]));
        record.identity.modified.tv_nsec = long(field[5].toLongLong(&ok[4]));
        record.target = pathOf(field[6]);
        if (fields == kFields) {
            if (field[7] != kMove && field[7] != kCopy)
                continue;
            record.keepInput = field[7] == kCopy;
            record.copiedFrom = pathOf(field[8]);
            record.note = QByteArray::fromBase64(field[9]);
        }
        // A record with any number that did not parse is dropped without a message.
        if (ok[0] && ok[1] && ok[2] && ok[3] && ok[4] && !record.input.isEmpty() && !record.target.isEmpty())
            records.push_back(std::move(record));
    }
    return records;
}

int completeInterruptedMoves(const QString &path, const std::function<void(const QString &line)> &log,
    const std::function<bool(const MoveRecord &record)> &inPlace, const std::function<bool()> &stopped,
    const std::function<bool()> &settle)
{
    if (!QFileInfo::exists(path))
        return 0;
    const auto say = [&log](const QString &line) {
        if (log)
            log(line);
    };
    int found = 0;
    // Whether the journal may be removed at the end; any stop, refused inPlace or failed settle
    // keeps it for the next run.
    bool recorded = true;
    for (const MoveRecord &record : readMoveJournal(path)) {
        if (stopped && stopped()) {
            recorded = false;
            break;
        }
        // The input is gone (the move ended) or no longer the file it was.
        if (!fileIdentity(record.input).unchangedFrom(record.identity))
            continue;
        // With copiedFrom set, the target is compared with that file instead of the input.
        const QString &from = record.copiedFrom.isEmpty() ? record.input : record.copiedFrom;
        const bool held = sameContent(from, record.target);
        if (record.keepInput) {
            // A copy that was not published is simply made again.
            if (!held)
                continue;
            say(QStringLiteral("Interrupted copy completed: ") + record.input + QStringLiteral(" is at ")
                + record.target);
        } else if (held && deleteSourceIfUnchanged(record.input, record.identity).ok()) {
            say(QStringLiteral("Interrupted move completed: ") + record.input + QStringLiteral(" is at ")
                + record.target);
        } else {
            say(QStringLiteral("Interrupted move of ") + record.input + QStringLiteral(" left as it is, ")
                + record.target + QStringLiteral(" does not hold it"));
            continue;
        }
        ++found;
        if (inPlace && !inPlace(record))
            recorded = false;
    }
    // Runs even after a stop.
    if (settle && !settle())
        recorded = false;
    if (recorded)
        QFile::remove(path);
    // Counts completed copies and moves only; records skipped or left alone are not counted.
    return found;
}

} // namespace travesko
