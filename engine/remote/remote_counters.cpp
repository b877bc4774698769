/*
 * Counts the files in a remote destination folder over FTP or SFTP, and wraps those counts and a
 * remote existence test as callables bound to one client. Each count works out the account with
 * accountOf, connects only when the client is not already connected, and runs the shared walk in
 * countOnSession. It then disconnects only a session it opened itself. The walk gathers folders
 * level by level, then lists each gathered folder again to count the matching files. The returned
 * lambdas hold references, so the module, client or file session must outlive them.
 */
#include "engine/remote/remote_counters.h"

#include "common/paths/locations.h"
#include "common/paths/masks.h"
#include "common/paths/remote_helpers.h"
#include "engine/remote/ftp_module.h"
#include "engine/remote/plain_names.h"
#include "platform/compat/limits.h"
#include "platform/ssh/sftp_remote_files.h"
#include "platform/ssh/simple_sftp.h"

#include <QSet>

#include <optional>

namespace travesko::engine {

namespace {

// Steps 4 of both counts on a connected session: the folders, then the files.
qint64 countOnSession(const Trace &trace, const QString &who, remote::RemoteFiles &files, const QString &top,
    const QString &mask, bool includeSubDirs)
{
    // An empty mask, "*" or "*.*" leaves fileMask empty and every file counts; any other mask must
    // compile, or the count ends at 0 with a trace line.
    const QString maskText = mask.trimmed();
    std::optional<FileMask> fileMask;
    if (!maskText.isEmpty() && maskText != QStringLiteral("*.*") && maskText != QStringLiteral("*")) {
        auto compiled = FileMask::compile(maskText);
        if (!compiled) {
            trace(who + QStringLiteral("List exception: ") + compiled.error().message);
            return 0;
        }
        fileMask = std::move(compiled).value();
    }
    // Enters the folder, then lists it; either failure is traced and gives nullopt, so both loops
    // below skip that folder and go on.
    const auto listing = [&](const QString &dir) -> std::optional<QList<remote::RemoteEntry>> {
        Result<QString> entered = files.changeDir(dir);
        if (!entered) {
            trace(who + QStringLiteral("List exception: ") + entered.error().message);
            return std::nullopt;
        }
        Result<QList<remote::RemoteEntry>> listed = files.listDir(dir);
        if (!listed) {
            trace(who + QStringLiteral("List exception: ") + listed.error().message);
            return std::nullopt;
        }
        return listed.value();
    };

    // Folders level by level, each entered once, never deeper than the limit.
    QStringList folders { top };
    // Paths are compared as exact text, so a folder reached twice under the same joined path is
    // kept only once.
    QSet<QString> seen { top };
    if (includeSubDirs) {
        QStringList level { top };
        // Each pass lists one level and collects the level below it, which is counted but not
        // searched further; with a limit of 2, top and its children are listed for folders, and
        // the grandchildren are counted.
        for (int depth = 0; depth < limits::kMaxRemoteScanDepth && !level.isEmpty(); ++depth) {
            QStringList next;
            for (const QString &dir : level) {
                const auto entries = listing(dir);
                if (!entries)
                    continue;
                for (const remote::RemoteEntry &entry : *entries) {
                    // Names that fail isPlainComponent are never joined into a path.
                    if (entry.kind != remote::RemoteEntryKind::Directory || !isPlainComponent(entry.name))
                        continue;
                    // Adds no second slash after a folder that already ends in one: "/" and "a"
                    // give "/a", not "//a".
                    const QString child = (dir.endsWith(u'/') ? dir : dir + u'/') + entry.name;
                    if (seen.contains(child))
                        continue;
                    seen.insert(child);
                    folders.append(child);
                    next.append(child);
                }
            }
            level = next;
        }
    }
    qint64 count = 0;
    // Every gathered folder is changed into and listed again here, including those already listed
    // while searching for folders.
    for (const QString &dir : folders) {
        const auto entries = listing(dir);
        if (!entries)
            continue;
        for (const remote::RemoteEntry &entry : *entries) {
            if (entry.kind != remote::RemoteEntryKind::File || !isPlainComponent(entry.name))
                continue;
            if (fileMask && !fileMask->matches(entry.name))
                continue;
            ++count;
            trace(who + QStringLiteral("Found File No ") + QString::number(count) + QStringLiteral(" , ") + entry.name);
        }
    }
    return count;
}

// A port outside 1..65535, such as 0, falls back to kDefaultFtpPort.
FtpLocation accountOf(const FtpLocation &parsed, bool hidePassword)
{
    FtpLocation account = parsed;
    if (hidePassword)
        account.password = unhideText(account.password, QString::fromUtf16(kHiddenPasswordKey));
    if (account.port <= 0 || account.port > 65535)
        account.port = kDefaultFtpPort;
    return account;
}

} // namespace

qint64 ftpCountFiles(const Trace &trace, FtpModule &module, bool mlsd, bool hidePassword, bool includeSubDirs,
    const QString &mask, const QString &location)
{
    const QString who = QStringLiteral("FtpCountFiles, ");
    const FtpLocation account = accountOf(parseFtpLocation(location), hidePassword);
    ftp::FtpClient &client = module.client();
    // Starts from the client's current settings, so only the host, port, user and password change.
    ftp::FtpSettings settings = client.settings();
    settings.host = account.host;
    settings.port = static_cast<quint16>(account.port);
    settings.user = account.user;
    settings.password = account.password;
    client.setSettings(std::move(settings));
    bool connectedHere = false;
    if (!client.connected()) {
        trace(who + QStringLiteral("Connecting Host ") + account.host);
        if (Status connected = client.connect(); !connected)
            trace(who + QStringLiteral("Connect Exception Error ") + connected.error().message);
        // Is set even when the connect fails; the check below then finds no session, nothing is
        // counted, and no disconnect follows.
        connectedHere = true;
    }
    qint64 count = 0;
    if (checkFtpConnected(trace, module.files(), false)) {
        module.setMlsd(mlsd);
        count = countOnSession(trace, who, module.files(), u'/' + account.directory, mask, includeSubDirs);
    }
    // A client that was already connected before this call is left connected.
    if (connectedHere && client.connected()) {
        trace(who + QStringLiteral("Disconnect Host ") + account.host);
        if (Status closed = client.disconnect(); !closed)
            trace(who + QStringLiteral("Disconnect Exception Error ") + closed.error().message);
    }
    return count;
}

qint64 sftpCountFiles(const Trace &trace, ssh::SftpClient &client, bool hidePassword, bool includeSubDirs,
    const QString &mask, const QString &location)
{
    const QString who = QStringLiteral("SFtpCountFiles, ");
    const FtpLocation account = accountOf(parseSFtpLocation(location), hidePassword);
    bool connectedHere = false;
    if (!client.Connected()) {
        trace(who + QStringLiteral("Connecting Host ") + account.host);
        if (Status connected
            = client.Connect(account.host, static_cast<quint16>(account.port), account.user, account.password);
            !connected)
            trace(who + QStringLiteral("Connect Exception Error ") + connected.error().message);
        connectedHere = true;
    }
    qint64 count = 0;
    // Wraps the client as RemoteFiles for this one count; the wrapper is destroyed when the
    // function returns.
    ssh::SftpRemoteFiles files(client);
    if (checkSFtpConnected(trace, files, false))
        count = countOnSession(trace, who, files, u'/' + account.directory, mask, includeSubDirs);
    if (connectedHere && client.Connected()) {
        trace(who + QStringLiteral("Disconnect Host ") + account.host);
        // The outcome of this disconnect is not checked or traced, unlike the FTP path.
        client.Disconnect();
    }
    return count;
}

RemoteFileCounter ftpFileCounter(FtpModule &module, bool mlsd, bool hidePassword)
{
    // Captures the module by reference and the two flags by value; the caller's location, mask and
    // subfolder flag are passed on each call.
    return [&module, mlsd, hidePassword](
               const Trace &trace, const QString &location, const QString &mask, bool includeSubDirs) {
        return ftpCountFiles(trace, module, mlsd, hidePassword, includeSubDirs, mask, location);
    };
}

RemoteFileCounter sftpFileCounter(ssh::SftpClient &client, bool hidePassword)
{
    return
        [&client, hidePassword](const Trace &trace, const QString &location, const QString &mask, bool includeSubDirs) {
            return sftpCountFiles(trace, client, hidePassword, includeSubDirs, mask, location);
        };
}

RemoteNameProbe remoteNameProbeOf(remote::RemoteFiles &files)
{
    return [&files](const Trace &trace, const QString &directory, const QString &name) {
        // Unknown stays distinct from Absent, so a server that cannot tell is never taken as a
        // sign that the name is free.
        switch (ftpFileExist(trace, files, directory, name)) {
        case RemoteExistence::Absent:
            return RemoteNameState::Absent;
        case RemoteExistence::Exists:
            return RemoteNameState::Present;
        case RemoteExistence::Unknown:
            break;
        }
        return RemoteNameState::Unknown;
    };
}

} // namespace travesko::engine
