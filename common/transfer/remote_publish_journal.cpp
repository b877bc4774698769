/*
 * Stores each RemotePublish as a MoveRecord in the move journal's file format, so that reading and
 * writing reuse readMoveJournal and writeMoveJournal. notePublish rewrites the whole journal
 * before a rename is sent. It replaces any record of the same input and server and drops records
 * whose input no longer stands unchanged. settleEarlierPublish finds the record for one input and
 * server, asks the server about its partial and target paths, then removes the record and rewrites
 * the rest. An empty list deletes the journal file instead of writing it.
 */
#include "common/transfer/remote_publish_journal.h"

#include "common/transfer/file_transfer.h"
#include "common/transfer/move_journal.h"
#include "platform/remote/remote_files.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

#include <vector>

namespace travesko {

namespace {

// The records ride in the move journal's format: target and partial as its
// target and source, the server and the byte count in its note.
MoveRecord toRecord(const RemotePublish &publish)
{
    // The aggregate fills input, identity and target in that order; keepInput stays false and
    // fromRecord never reads it.
    MoveRecord record { publish.input, publish.identity, publish.target };
    record.copiedFrom = publish.partial;
    record.note = publish.server.toUtf8() + '\n' + QByteArray::number(publish.bytes);
    return record;
}

std::optional<RemotePublish> fromRecord(const MoveRecord &record)
{
    // The note is split at its last newline: what comes before is the server and what follows is
    // the byte count. A note with no newline is rejected.
    const qsizetype cut = record.note.lastIndexOf('\n');
    if (cut < 0)
        return std::nullopt;
    bool ok = false;
    RemotePublish publish;
    publish.input = record.input;
    publish.identity = record.identity;
    publish.target = record.target;
    publish.partial = record.copiedFrom;
    publish.server = QString::fromUtf8(record.note.left(cut));
    publish.bytes = record.note.mid(cut + 1).toLongLong(&ok);
    // A record with an unreadable count, no partial or no server is dropped by readPublishes and
    // never settled.
    if (!ok || publish.partial.isEmpty() || publish.server.isEmpty())
        return std::nullopt;
    return publish;
}

// Whether `input` is still the file the record names.
bool standsUnchanged(const RemotePublish &publish)
{
    const FileIdentity now = fileIdentity(publish.input);
    // An identity that is not valid counts as changed, just like any difference that unchangedFrom
    // reports.
    return now.valid() && now.unchangedFrom(publish.identity);
}

std::vector<RemotePublish> readPublishes(const QString &journal)
{
    std::vector<RemotePublish> publishes;
    for (const MoveRecord &record : readMoveJournal(journal))
        if (std::optional<RemotePublish> publish = fromRecord(record))
            publishes.push_back(std::move(*publish));
    return publishes;
}

Status writePublishes(const QString &journal, const std::vector<RemotePublish> &publishes)
{
    if (publishes.empty()) {
        // With no records left, the journal file is removed rather than written empty. A journal
        // that is already absent counts as success.
        if (!QFileInfo::exists(journal) || QFile::remove(journal))
            return {};
        return makeError(ErrorCode::Io, QStringLiteral("Cannot remove the journal ") + journal);
    }
    std::vector<MoveRecord> records;
    records.reserve(publishes.size());
    for (const RemotePublish &publish : publishes)
        records.push_back(toRecord(publish));
    // Flushed at once, because the record must be on disk before the remote rename it announces is
    // sent.
    return writeMoveJournal(journal, records, JournalFlush::Now);
}

// What the server holds at `path`: its size, -1 when there is nothing, or
// nothing when it cannot tell.
std::optional<qint64> remoteSize(remote::RemoteFiles &files, const QString &path)
{
    const Result<qint64> size = files.fileSize(path);
    if (size.ok())
        return size.value();
    // NotFound becomes -1 so that callers can tell an absent file (-1) apart from an unanswered
    // question (nullopt, from any other error).
    if (size.error().code == ErrorCode::NotFound)
        return -1;
    return std::nullopt;
}

} // namespace

Status notePublish(const QString &journal, const RemotePublish &publish)
{
    std::vector<RemotePublish> kept;
    // An earlier record of the same input and server is replaced by the new one. Other records are
    // kept only while their input still stands unchanged.
    for (RemotePublish &earlier : readPublishes(journal))
        if (!(earlier.input == publish.input && earlier.server == publish.server) && standsUnchanged(earlier))
            kept.push_back(std::move(earlier));
    kept.push_back(publish);
    return writePublishes(journal, kept);
}

SettledPublish settleEarlierPublish(const QString &journal, const QString &input, const QString &server,
    remote::RemoteFiles &files, const std::function<Status(const QString &remotePath)> &remove,
    const std::function<void(const QString &line)> &log)
{
    SettledPublish settled;
    // With no journal, nothing was recorded and the state stays None.
    if (!QFileInfo::exists(journal))
        return settled;
    std::vector<RemotePublish> publishes = readPublishes(journal);
    const auto found = std::find_if(publishes.begin(), publishes.end(),
        [&](const RemotePublish &p) { return p.input == input && p.server == server; });
    if (found == publishes.end())
        return settled;
    const RemotePublish publish = *found;
    // The record leaves the list whatever the outcome, so each record is settled once.
    publishes.erase(found);
    if (!standsUnchanged(publish)) {
        // Another file under the name: the record says nothing of it.
        (void)writePublishes(journal, publishes);
        return settled;
    }
    settled.target = publish.target;
    const std::optional<qint64> partial = remoteSize(files, publish.partial);
    const std::optional<qint64> target = remoteSize(files, publish.target);
    // Arrived needs the partial confirmed absent and the target's size equal to the recorded
    // count. Example: partial -1, target 4096 and bytes 4096 give Arrived; a target of 4000 falls
    // through to Unknown.
    if (partial && *partial < 0 && target && *target == publish.bytes) {
        settled.state = EarlierPublish::Arrived;
        log(QStringLiteral("An interrupted delivery of %1 had arrived at %2%3; not sent again")
                .arg(input, server, publish.target));
    } else if (partial && *partial >= 0) {
        // The result of the removal is ignored, so Undone is reported even when the partial could
        // not be removed.
        settled.state = EarlierPublish::Undone;
        (void)remove(publish.partial);
        log(QStringLiteral("An interrupted delivery of %1 to %2%3 was not published; its partial file was removed")
                .arg(input, server, publish.target));
    } else {
        // Reached when the server could not answer, or when the partial is gone and the target is
        // missing or has another size.
        settled.state = EarlierPublish::Unknown;
    }
    // Kept when it cannot be rewritten: settling again later finds the same.
    (void)writePublishes(journal, publishes);
    return settled;
}

} // namespace travesko
