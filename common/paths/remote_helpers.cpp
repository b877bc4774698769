/*
 * Folder work on a remote session, the same for FTP and SFTP: changing folders, creating folder
 * chains, scanning for subfolders, probing whether a file exists, checking the connection,
 * disconnecting and aborting. Every operation goes through RemoteFiles and reports failures as
 * trace lines and return values; the trace texts name FTP or SFTP after the client's protocol.
 * changeDirTo is the shared folder change: ftpChangeDir, ftpMakeDir and the scan all move the
 * session with it, so the session's current folder changes as a side effect. ftpScanDir owns a
 * ScanContext for one scan, whose set of entered folders keeps the recursion from looping.
 */
#include "common/paths/remote_helpers.h"

#include "platform/compat/limits.h"

#include <QSet>

#include <optional>

namespace travesko {

namespace {

using remote::RemoteEntryKind;
using remote::RemoteProtocol;

bool isSftp(const RemoteFiles &client) { return client.protocol() == RemoteProtocol::SFtp; }

// "\" to "/", trailing "/" removed, trimmed.
QString normalizedDir(const QString &dir)
{
    QString text = dir.trimmed();
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Adds "/" only when dir lacks one, so "/" and "a" give "/a", not "//a".
QString joinPath(const QString &dir, const QString &name)
{
    return dir.endsWith(QLatin1Char('/')) ? QString(dir + name) : QString(dir + QLatin1Char('/') + name);
}

// FtpChangeDir's work; answers the folder now current, as the session names it.
std::optional<QString> changeDirTo(const Trace &trace, RemoteFiles &client, const QString &dir);

// Lives for one ftpScanDir call; seen holds the folder names changeDirTo answered, so one folder
// reached by two paths is scanned once.
struct ScanContext {
    QSet<QString> seen;
};

void scanDir(const Trace &trace, RemoteFiles &client, const QString &dir, QStringList &subDirs,
    const FileMasks &includeMasks, const FileMasks &excludeMasks, int maxScanDepth, int currentDepth, int maskDepth,
    bool masksPassed, ScanContext &context)
{
    const bool sftp = isSftp(client);
    trace(QStringLiteral("FtpScanDir, Search for SubDirs in: ") + dir);
    // A folder that cannot be entered ends this call, with only the failed change traced; its
    // siblings are still scanned by the caller's loop.
    const std::optional<QString> entered = changeDirTo(trace, client, dir);
    if (!entered)
        return;
    // Guarantee 1: a folder entered before (the server's name for it after
    // the change, resolved where the protocol resolves) is not scanned again.
    if (context.seen.contains(*entered)) {
        trace(QStringLiteral("FtpScanDir, already scanned: ") + dir);
        return;
    }
    context.seen.insert(*entered);

    // base is the folder listed and the base handed to checkDirMasks, with exactly one trailing
    // "/": "" gives "/", "/in" gives "/in/".
    const QString base
        = dir.isEmpty() ? QStringLiteral("/") : (dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'));
    const int newDepth = currentDepth + 1;
    trace(QStringLiteral("FtpScanDir, List.."));
    QList<remote::RemoteEntry> entries;
    // A failed listing is traced and treated as an empty folder, so this branch of the scan ends
    // without an error.
    if (Result<QList<remote::RemoteEntry>> listed = client.listDir(base); listed)
        entries = std::move(listed).value();
    else
        trace((sftp ? QStringLiteral("SFtpScanDir List exception: ") : QStringLiteral("FtpScanDir List exception: "))
            + listed.error().message);
    trace((sftp ? QStringLiteral("SFtpScanDir, List Count: ") : QStringLiteral("FtpScanDir, List Count: "))
        + QString::number(entries.size()));

    for (const remote::RemoteEntry &entry : entries) {
        if (entry.kind != RemoteEntryKind::Directory || entry.name == QLatin1String(".")
            || entry.name == QLatin1String(".."))
            continue;
        trace((sftp ? QStringLiteral("FStpScanDir, Found SubDir: ") : QStringLiteral("FtpScanDir, Found SubDir: "))
            + entry.name);
        // Subfolder paths are built from dir, not from the name the server answered, so callers
        // get them in the form the scan was started with.
        const QString path = joinPath(dir.isEmpty() ? QStringLiteral("/") : dir, entry.name);
        // Once a folder at or beyond the mask depth has passed, masksPassed is true below it and
        // the masks are not consulted again for its descendants.
        const bool passed = masksPassed
            || checkDirMasks(Trace { trace.step + QStringLiteral("ScanDir "), trace.debug }, base, entry.name,
                includeMasks, excludeMasks);
        if (passed)
            subDirs.append(path);
        // maxScanDepth 0 sets no limit of its own, but kMaxRemoteScanDepth always bounds the
        // recursion. With maxScanDepth 2 and currentDepth 0, children get newDepth 1 and are
        // entered; in those calls newDepth is 2, so their children are collected but not entered.
        const bool depthAllows
            = (maxScanDepth == 0 || newDepth < maxScanDepth) && newDepth < limits::kMaxRemoteScanDepth;
        // Above the mask depth every folder is entered whether or not it passed, so a deeper
        // folder can still match; from the mask depth on only passed folders are entered, and
        // their subtrees inherit the pass. maskDepth 0 keeps checking the masks at every level.
        if (depthAllows && (maskDepth == 0 || newDepth < maskDepth || passed))
            scanDir(trace, client, path, subDirs, includeMasks, excludeMasks, maxScanDepth, newDepth, maskDepth,
                maskDepth != 0 && newDepth >= maskDepth && passed, context);
        else if (newDepth >= limits::kMaxRemoteScanDepth)
            trace(QStringLiteral("FtpScanDir, depth limit reached in: ") + path);
    }
}

std::optional<QString> changeDirTo(const Trace &trace, RemoteFiles &client, const QString &dir)
{
    const bool sftp = isSftp(client);
    // A closed session gets no change attempt and no trace line.
    if (!client.isConnected())
        return std::nullopt;
    QString target = normalizedDir(dir);
    if (target.isEmpty())
        target = QStringLiteral("/");
    trace((sftp ? QStringLiteral("SFtpChangeDir, Change Dir to: ") : QStringLiteral("FtpChangeDir, Change Dir to: "))
        + target);
    Result<QString> changed = client.changeDir(target);
    if (!changed) {
        trace(QStringLiteral("FtpChangeDir, ChangeDir exception: ") + changed.error().message);
        return std::nullopt;
    }
    if (sftp)
        trace(QStringLiteral("SFtpChangeDir, Changed Dir: ") + changed.value());
    trace(sftp ? QStringLiteral("SFtpChangeDir, Change Dir OK") : QStringLiteral("FtpChangeDir, Change Dir OK"));
    // The name the session answered is returned rather than target, so scanDir can recognise a
    // folder reached by a different path.
    return changed.value();
}

} // namespace

bool ftpChangeDir(const Trace &trace, RemoteFiles &client, const QString &dir)
{
    return changeDirTo(trace, client, dir).has_value();
}

bool ftpMakeDir(const Trace &trace, RemoteFiles &client, const QString &root, const QString &path)
{
    // One "/" in front, never two (a root given as "/in" stays "/in").
    QString rootDir = normalizedDir(root);
    if (!rootDir.startsWith(QLatin1Char('/')))
        rootDir.prepend(QLatin1Char('/'));
    while (rootDir.endsWith(QLatin1Char('/')))
        rootDir.chop(1);
    QString rest = path;
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    while (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    trace(QStringLiteral("FtpMakeDir, RootDir: ") + rootDir);
    trace(QStringLiteral("FtpMakeDir, MakeDir: ") + rest);
    // An empty root after trimming stands for the server root. Root "in\" with path "/a/b/" gives
    // rootDir "/in", rest "a/b" and the levels "/in/a", then "/in/a/b".
    if (!ftpChangeDir(trace, client, rootDir.isEmpty() ? QStringLiteral("/") : rootDir))
        return false;

    // An empty level ("a//b") names no folder: it is passed over, so the
    // levels after it are made too and the session ends in the deepest one.
    bool result = false;
    for (const QString &level : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        rootDir += QLatin1Char('/') + level;
        if (!client.isConnected())
            break;
        // Each level is entered first; only when that fails is it created and entered again, and
        // result takes that second change's outcome.
        if (ftpChangeDir(trace, client, rootDir)) {
            result = true;
        } else {
            trace(QStringLiteral("FtpMakeDir, MakeDir: ") + rootDir);
            // makeDir gets the level's name alone, relying on the session standing in the level
            // above, which the previous successful change entered.
            if (Status made = client.makeDir(level); !made)
                trace((isSftp(client) ? QStringLiteral("SFtpMakeDir, ChangeDir exception: ")
                                      : QStringLiteral("FtpMakeDir, ChangeDir exception: "))
                    + made.error().message);
            result = ftpChangeDir(trace, client, rootDir);
        }
        // The first level that can be neither entered nor created stops the chain and makes the
        // answer false.
        if (!result)
            break;
    }
    return result;
}

bool ftpRetrieveCurrentDir(const Trace &trace, RemoteFiles &client)
{
    trace(QStringLiteral("Retrieve Current Dir.."));
    // Only whether the query succeeds is answered; the folder name itself is not kept.
    Result<QString> dir = client.currentDir();
    if (!dir) {
        trace(QStringLiteral("Retrieve Current Dir Exception Error ") + dir.error().message);
        return false;
    }
    return true;
}

void ftpScanDir(const Trace &trace, RemoteFiles &client, const QString &dir, QStringList &subDirs,
    const FileMasks &includeMasks, const FileMasks &excludeMasks, int maxScanDepth, int currentDepth, int maskDepth,
    bool masksPassed)
{
    ScanContext context;
    scanDir(trace, client, dir, subDirs, includeMasks, excludeMasks, maxScanDepth, currentDepth, maskDepth, masksPassed,
        context);
}

RemoteExistence ftpFileExist(const Trace &trace, RemoteFiles &client, const QString &dir, const QString &fileName)
{
    const QString prefix = isSftp(client) ? QStringLiteral("SFtpFileExist, ") : QStringLiteral("FtpFileExist, ");
    // An empty dir passes the bare file name to the server.
    const QString remoteName = dir.isEmpty() ? fileName : joinPath(dir, fileName);
    trace(prefix + QStringLiteral("Search for ") + remoteName);
    RemoteExistence answer = RemoteExistence::Unknown;
    Result<qint64> size = client.fileSize(remoteName);
    if (size) {
        trace(prefix + QStringLiteral("FileSize ") + fileName + QLatin1Char(' ') + QString::number(size.value())
            + QStringLiteral(" bytes"));
        // A size above 0 counts as existing and a size of exactly 0 as absent; a negative size
        // stays Unknown, as does any failure other than NotFound.
        if (size.value() > 0)
            answer = RemoteExistence::Exists;
        else if (size.value() == 0)
            answer = RemoteExistence::Absent;
    } else {
        trace(prefix + QStringLiteral("Size Exception: ") + size.error().message);
        if (size.error().code == ErrorCode::NotFound)
            answer = RemoteExistence::Absent;
    }
    switch (answer) {
    case RemoteExistence::Exists:
        trace(prefix + fileName + QStringLiteral(" already exists in ") + dir);
        break;
    case RemoteExistence::Absent:
        trace(prefix + fileName + QStringLiteral(" doesn't exists in ") + dir);
        break;
    case RemoteExistence::Unknown:
        trace(prefix + fileName + QStringLiteral(" cannot be checked in ") + dir);
        break;
    }
    return answer;
}

bool checkFtpConnected(const Trace &trace, RemoteFiles &client, bool reconnect)
{
    const bool sftp = isSftp(client);
    const QString name = sftp ? QStringLiteral("CheckSFtpConnected, ") : QStringLiteral("CheckFtpConnected, ");
    const QString server = sftp ? QStringLiteral("SFtp Server") : QStringLiteral("Ftp Server");
    trace(name + QStringLiteral("Check ") + server + QStringLiteral(" Connected"));
    bool connected = client.isConnected();
    // Without reconnect this only reports the session's state.
    if (!connected && reconnect) {
        trace(QLatin1Char('(') + name + QStringLiteral("Connecting ") + server + QStringLiteral(".."));
        // An SFTP session keeps no account to log in with: it only tests again.
        if (!sftp)
            if (Status again = client.reconnect(); !again)
                trace(name + QStringLiteral("Connect Exception Error ") + again.error().message);
        connected = client.isConnected();
    }
    trace(name + server + (connected ? QStringLiteral(" Connected") : QStringLiteral(" Not Connected")));
    return connected;
}

void ftpDisconnect(const Trace &trace, RemoteFiles &client, QString &resultText, bool &success)
{
    const bool sftp = isSftp(client);
    resultText.clear();
    success = false;
    trace(sftp ? QStringLiteral("Disconnect SFtp Connection") : QStringLiteral("Disconnect Ftp Connection"));
    // A peer that already closed (orderly or by a reset) is no error of disconnect().
    if (Status closed = client.disconnect(); !closed) {
        // resultText carries trace.step in front for the caller, while the trace line gets the
        // text without it.
        resultText = trace.step
            + (sftp ? QStringLiteral("Disconnect SFtp Exception Error ")
                    : QStringLiteral("Disconnect Ftp Exception Error "))
            + closed.error().message;
        trace(resultText.mid(trace.step.size()));
    }
}

void ftpAbort(const Trace &trace, RemoteFiles &client, bool abort, QString &resultText)
{
    resultText.clear();
    // With abort false nothing is sent to the server and resultText stays empty.
    if (!abort)
        return;
    trace(QStringLiteral(" Abort Ftp Connection"));
    if (Status aborted = client.abortTransfer(); !aborted) {
        resultText = trace.step + QStringLiteral("Abort Ftp Connection Exception Error ") + aborted.error().message;
        trace(resultText.mid(trace.step.size()));
    }
}

} // namespace travesko
