#include "common/move_journal.h"
#include "platform/compat/path_bytes.h"

#include "platform/compat/unique_fd.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travesko {

namespace {

constexpr char kHeader[] = "travesko-moves 1";
constexpr qint64 kCompareChunk = 1 << 20;
// A journal larger than this is not a journal of ours.
constexpr qint64 kMaxJournalBytes = qint64(64) << 20;

// Paths as the file system spells them, so that any name survives.
QByteArray pathField(const QString &path) { return compat::PathToBytes(path).toBase64(); }
QString pathOf(const QByteArray &field) { return compat::PathFromBytes(QByteArray::fromBase64(field)); }

// Whether the two files hold the same bytes.
bool sameContent(const QString &a, const QString &b)
{
    const UniqueFd first(::open(compat::PathToBytes(a).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    const UniqueFd second(::open(compat::PathToBytes(b).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat sa = {};
    struct stat sb = {};
    if (!first.valid() || !second.valid() || ::fstat(first.get(), &sa) != 0 || ::fstat(second.get(), &sb) != 0
        || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    std::vector<char> left(kCompareChunk);
    std::vector<char> right(kCompareChunk);
    for (off_t done = 0; done < sa.st_size;) {
        const ssize_t n = ::pread(first.get(), left.data(), left.size(), done);
        if (n <= 0 || ::pread(second.get(), right.data(), size_t(n), done) != n
            || std::memcmp(left.data(), right.data(), size_t(n)) != 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

Status WriteMoveJournal(const QString &path, const std::vector<MoveRecord> &records)
{
    QByteArray text = QByteArray(kHeader) + '\n';
    for (const MoveRecord &record : records) {
        const FileIdentity &id = record.identity;
        text += pathField(record.input) + ' ' + QByteArray::number(quint64(id.device)) + ' '
            + QByteArray::number(quint64(id.inode)) + ' ' + QByteArray::number(id.size) + ' '
            + QByteArray::number(qint64(id.modified.tv_sec)) + ' ' + QByteArray::number(qint64(id.modified.tv_nsec))
            + ' ' + pathField(record.target) + '\n';
    }
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    const bool written
        = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() && file.flush();
    file.close();
    if (!written || ::rename(compat::PathToBytes(temporary).constData(), compat::PathToBytes(path).constData()) != 0) {
        QFile::remove(temporary);
        return makeError(ErrorCode::Io, QStringLiteral("Cannot write the move journal ") + path, file.errorString());
    }
    return {};
}

std::vector<MoveRecord> ReadMoveJournal(const QString &path)
{
    std::vector<MoveRecord> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxJournalBytes)
        return records;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (lines.isEmpty() || lines.first() != kHeader)
        return records;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split(' ');
        if (fields.size() != 7)
            continue;
        bool ok[5] = {};
        MoveRecord record;
        record.input = pathOf(fields[0]);
        record.identity.device = fields[1].toULongLong(&ok[0]);
        record.identity.inode = fields[2].toULongLong(&ok[1]);
        record.identity.size = fields[3].toLongLong(&ok[2]);
        record.identity.modified.tv_sec = time_t(fields[4].toLongLong(&ok[3]));
        record.identity.modified.tv_nsec = long(fields[5].toLongLong(&ok[4]));
        record.target = pathOf(fields[6]);
        if (ok[0] && ok[1] && ok[2] && ok[3] && ok[4] && !record.input.isEmpty() && !record.target.isEmpty())
            records.push_back(std::move(record));
    }
    return records;
}

int CompleteInterruptedMoves(const QString &path, const std::function<void(const QString &line)> &log)
{
    if (!QFileInfo::exists(path))
        return 0;
    int completed = 0;
    for (const MoveRecord &record : ReadMoveJournal(path)) {
        // The input is gone (the move ended) or no longer the file it was.
        if (!fileIdentity(record.input).unchangedFrom(record.identity))
            continue;
        if (sameContent(record.input, record.target) && deleteSourceIfUnchanged(record.input, record.identity).ok()) {
            ++completed;
            if (log)
                log(QStringLiteral("Interrupted move completed: ") + record.input + QStringLiteral(" is at ")
                    + record.target);
        } else if (log) {
            log(QStringLiteral("Interrupted move of ") + record.input + QStringLiteral(" left as it is, ")
                + record.target + QStringLiteral(" does not hold it"));
        }
    }
    QFile::remove(path);
    return completed;
}

} // namespace travesko
