#pragma once
// Moves to a server publish an upload by renaming its partial file to the
// final name and delete their input after that. A crash between the two left
// the file published and the input in place: the next scan delivered it a
// second time, and with "add a counter" as a second copy beside the first.
//
// So the rename is written down before it is sent, and the next delivery of
// the same input (the very file: device, inode, size and time unchanged) to
// the same server first settles what became of it:
//   - the partial file is gone and the final name holds the input's bytes
//     count: the earlier delivery arrived. It counts as done, and a move
//     deletes its input without a second upload;
//   - the partial file is still there: the rename never happened. The
//     partial is removed and the file delivered as usual;
//   - anything else (the final file gone, another size, the server unable to
//     tell): the file is delivered as usual, as before.
// A record whose input is gone or changed is dropped at the next write, so
// the journal holds only inputs that still stand where they were.
//
// One journal per rule beside the move journal, written under a temporary
// name, flushed and renamed before the rename it announces is sent.

#include "common/transfer/transfer_result.h"
#include "platform/compat/result.h"

#include <QString>

#include <functional>

namespace travesko {

namespace remote {
class RemoteFiles;
}

struct RemotePublish {
    QString input; // the local file delivered
    FileIdentity identity; // the input as it was uploaded
    QString server; // "sftp://user@host:port" or "ftp://...": where the names below are; no password
    QString partial; // the full remote path uploaded to
    QString target; // the full remote path it is renamed to
    qint64 bytes = 0; // what the server holds once the upload is whole
};

// Writes `publish` to `journal` (flushed) before the rename is sent, in place
// of an earlier record of the same input and server.
Status notePublish(const QString &journal, const RemotePublish &publish);

enum class EarlierPublish {
    None, // no record of this input at this server
    Arrived, // the earlier delivery is in place (RemotePublish::target)
    Undone, // the rename never happened; its partial file was removed
    Unknown, // neither could be told: deliver as usual
};

struct SettledPublish {
    EarlierPublish state = EarlierPublish::None;
    QString target; // the remote path of the earlier delivery
};

// What became of an earlier delivery of `input` to `server` (see above), asked
// of `files`; `remove` deletes a remote file (a partial one left). The record
// is then dropped. `log` gets one line when a record is settled.
SettledPublish settleEarlierPublish(const QString &journal, const QString &input, const QString &server,
    remote::RemoteFiles &files, const std::function<Status(const QString &remotePath)> &remove,
    const std::function<void(const QString &line)> &log);

} // namespace travesko
