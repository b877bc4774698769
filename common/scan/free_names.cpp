/*
 * Builds other names for a file whose name is taken, using a counter or a date stamp, and trims
 * extensions and prefixes from names. findFreeName is the single search loop: it builds each
 * candidate with freeNameCandidate and asks a caller's taken callback about it, drawing stamps
 * from NameStamps. filenameIfExist feeds it local checks through nameTaken and NAME_MAX. The FTP
 * and SFTP variants feed it a remote probe through remoteFilenameIfExist. The search stops after
 * kMaxFreeNameCandidates names or kMaxStampWaits sleeps, and each failure hands the given name
 * back to the caller.
 */
#include "common/scan/free_names.h"
#include "platform/compat/path_bytes.h"

#include "platform/compat/delphi_strings.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace travesko {

namespace {

constexpr QChar kDot = u'.';

// The three stamp forms; together with isCounterOption these are the only options that build
// candidates.
bool isStampOption(IfExist option)
{
    return option == IfExist::StampSuffix || option == IfExist::StampPrefix || option == IfExist::StampBeforeExt;
}

// A file date as the only-newer tests compare it: a missing file is -1.
qint64 dateValue(const std::optional<std::uint32_t> &date) { return date ? qint64(*date) : -1; }

// Shared body of the FTP and SFTP lookups. An empty name, an option that builds nothing, a missing
// probe, or options 6 and 8 when preExtensionForms is false all return fileName untouched.
QString remoteFilenameIfExist(const Trace &trace, const QString &who, const RemoteNameProbe &probe,
    const QString &directory, const QString &fileName, IfExist option, const NameStamps &stamps, bool preExtensionForms)
{
    trace(who + QStringLiteral(", Check FileName: ") + fileName + QStringLiteral(" in ") + directory);
    const bool builds = isCounterOption(option) || isStampOption(option);
    const bool preExtension = option == IfExist::CounterBeforeExt || option == IfExist::StampBeforeExt;
    if (fileName.isEmpty() || !builds || (preExtension && !preExtensionForms) || !probe)
        return fileName;
    // Only for the counter suffix is the first candidate traced ahead of the search, e.g.
    // report.txt.1 for report.txt.
    if (option == IfExist::CounterSuffix)
        trace(who + QStringLiteral(", Check FileName: ") + freeNameCandidate(option, fileName, 1, QString())
            + QStringLiteral(" in ") + directory);

    // The probe's trace lines carry who in their step prefix and keep the caller's debug setting.
    const Trace probeTrace { trace.step + who + QStringLiteral(", "), trace.debug };
    FreeNameSearch search;
    search.option = option;
    search.name = fileName;
    // Unknown maps to nothing, which ends findFreeName at once: a name whose existence the server
    // cannot confirm is never treated as free.
    search.taken = [&](const QString &candidate) -> std::optional<bool> {
        switch (probe(probeTrace, directory, candidate)) {
        case RemoteNameState::Absent:
            return false;
        case RemoteNameState::Present:
            return true;
        case RemoteNameState::Unknown:
            break;
        }
        return std::nullopt;
    };
    const auto found = findFreeName(trace, who, search, stamps);
    // A found name that trims to empty is also rejected in favour of the given name.
    if (!found || compat::trim(*found).isEmpty())
        return fileName;
    return *found;
}

} // namespace

QStringList failIfExistOptionTexts()
{
    return {
        QStringLiteral("Overwrite if file exists"),
        QStringLiteral("Fail if file exists"),
        QStringLiteral("Add version number suffix if file exists"),
        QStringLiteral("Add date time sufffix if file exists"),
        QStringLiteral("Add version number prefix if file exists"),
        QStringLiteral("Add date time prefix if file exists"),
        QStringLiteral("Add version number (pre-ext) suffix if file exists"),
        QStringLiteral("Skip if file exists"),
        QStringLiteral("Add date time (pre-ext) suffix if file exists"),
    };
}

NameStamps::NameStamps(compat::FormatSettings format, compat::Clock clock, Sleep sleep)
    : m_format(std::move(format))
    , m_clock(std::move(clock))
    , m_sleep(std::move(sleep))
{
}

QString NameStamps::now() const
{
    // In this pattern nn stands for minutes, so the stamp has second resolution and two calls
    // within one second give the same text.
    return compat::formatDateTime(QStringLiteral("yyyymmddhhnnss"), compat::nowDateTime(m_clock), m_format);
}

std::optional<QString> NameStamps::after(const QString &previous) const
{
    // Checks before sleeping, so an already new stamp returns without waiting; at most
    // kMaxStampWaits sleeps of kStampWaitStep follow, 200 x 50 ms = 10 s, then nothing.
    for (int waits = 0;; ++waits) {
        QString stamp = now();
        if (stamp != previous)
            return stamp;
        if (waits >= kMaxStampWaits)
            return std::nullopt;
        // A given sleep function replaces the thread sleep, so the waiting can be driven from
        // outside.
        if (m_sleep)
            m_sleep(kStampWaitStep);
        else
            std::this_thread::sleep_for(kStampWaitStep);
    }
}

QString extractFileExt(const QString &name)
{
    // A dot before the last slash belongs to a folder, not to the name: dir.v2/readme has no
    // extension.
    const qsizetype at = name.lastIndexOf(kDot);
    return at < 0 || name.indexOf(u'/', at) >= 0 ? QString() : name.mid(at);
}

QString freeNameCandidate(IfExist option, const QString &name, int counter, const QString &stamp)
{
    const QString number = QString::number(counter);
    const auto withoutExtension = [&name](const QString &extension) {
        QString stem = name;
        // remove takes out every occurrence: for x.txt.txt the stem is x and the counter 1
        // candidate is x1.txt.
        if (!extension.isEmpty()) // an empty text would match everywhere
            stem.remove(extension);
        return stem;
    };
    // Example for report.txt with counter 2: suffix report.txt.2, prefix 2.report.txt, before-ext
    // report2.txt.
    switch (option) {
    case IfExist::CounterSuffix:
        return name + kDot + number;
    case IfExist::StampSuffix:
        return name + kDot + stamp;
    case IfExist::CounterPrefix:
        return number + kDot + name;
    case IfExist::StampPrefix:
        return stamp + kDot + name;
    case IfExist::CounterBeforeExt: {
        const QString extension = extractFileExt(name);
        return withoutExtension(extension) + number + extension;
    }
    case IfExist::StampBeforeExt: {
        const QString extension = extractFileExt(name);
        return withoutExtension(extension) + stamp + extension;
    }
    default:
        return name;
    }
}

std::optional<QString> findFreeName(
    const Trace &trace, const QString &who, const FreeNameSearch &search, const NameStamps &stamps)
{
    // startPlain tries the name itself with counter 0 and no stamp; otherwise counter 1 or the
    // current stamp. Counter options never take a stamp, so it stays empty for them.
    const bool counting = isCounterOption(search.option);
    int counter = search.startPlain ? 0 : 1;
    QString stamp = search.startPlain || counting ? QString() : stamps.now();
    QString candidate = search.startPlain ? search.name : freeNameCandidate(search.option, search.name, counter, stamp);
    // wanted sees the first candidate with first true; refusing it ends the search before any
    // lookup.
    if (search.wanted && !search.wanted(candidate, true))
        return std::nullopt;
    for (int tries = 1;; ++tries) {
        const std::optional<bool> inUse = search.taken(candidate);
        // When taken cannot tell, the search stops rather than return a name that may be in use.
        if (!inUse) {
            trace(who + QStringLiteral(", existence of ") + candidate + QStringLiteral(" unknown, no free name"));
            return std::nullopt;
        }
        if (!*inUse)
            return candidate;
        // The bound is tested after the lookup, so exactly kMaxFreeNameCandidates names are tried
        // before giving up.
        if (tries >= kMaxFreeNameCandidates) {
            trace(who + QStringLiteral(", no free name after ") + QString::number(tries) + QStringLiteral(" names"));
            return std::nullopt;
        }
        // Counter candidates go through wanted again with first false; stamp candidates are not
        // asked.
        if (counting) {
            candidate = freeNameCandidate(search.option, search.name, ++counter, stamp);
            if (search.wanted && !search.wanted(candidate, false))
                return std::nullopt;
            continue;
        }
        // After a startPlain try the stamp is still empty and the first stamp is simply now; later
        // stamps wait for a new second, since the same stamp would give the same taken name.
        const auto next = stamp.isEmpty() ? std::optional<QString>(stamps.now()) : stamps.after(stamp);
        if (!next) {
            trace(who + QStringLiteral(", the clock shows no new second, no free name"));
            return std::nullopt;
        }
        stamp = *next;
        candidate = freeNameCandidate(search.option, search.name, counter, stamp);
    }
}

bool isCounterOption(IfExist option)
{
    return option == IfExist::CounterSuffix || option == IfExist::CounterPrefix || option == IfExist::CounterBeforeExt;
}

// lstat makes a dangling link count as taken; any error other than ENOENT (permission, I/O) also
// counts as taken, so a folder that cannot be read never yields a free name.
bool nameTaken(const QString &path)
{
    struct stat st = {};
    if (::lstat(compat::pathToBytes(path).constData(), &st) == 0)
        return true;
    return errno != ENOENT;
}

QString filenameIfExist(const Trace &trace, IfExist option, const QString &fullName,
    std::optional<std::uint32_t> sourceDate, bool onlyNewer, const NameStamps &stamps,
    const std::function<bool(const QString &path)> &alsoTaken, bool *tooLong)
{
    trace(QStringLiteral("FilenameIfExist, Check FileName: ") + fullName);
    if (tooLong)
        *tooLong = false;
    // Without a slash, slash is -1 and directory is empty, so a bare name comes back unchanged
    // below.
    const qsizetype slash = fullName.lastIndexOf(u'/');
    const QString directory = fullName.left(slash + 1);
    const QString name = fullName.mid(slash + 1);
    if (name.isEmpty() || directory.isEmpty() || !(isCounterOption(option) || isStampOption(option)))
        return fullName;

    FreeNameSearch search;
    search.option = option;
    search.name = name;
    search.taken = [&](const QString &candidate) -> std::optional<bool> {
        // A name the file system cannot hold is not free either; the search
        // cannot go on, as every later candidate is as long or longer.
        if (QFile::encodeName(candidate).size() > NAME_MAX) {
            trace(QStringLiteral("FilenameIfExist, ") + candidate + QStringLiteral(" is too long for a file name"));
            if (tooLong)
                *tooLong = true;
            return std::nullopt;
        }
        // alsoTaken is only asked when the name is free on disk.
        const QString path = directory + candidate;
        return nameTaken(path) || (alsoTaken && alsoTaken(path));
    };
    // A missing source date is -1 and no destination date is below -1, so with onlyNewer every
    // candidate is unwanted and fullName comes back.
    const qint64 source = dateValue(sourceDate);
    if (onlyNewer) {
        // A candidate whose file is missing reads -1 and is wanted whenever the source has a date;
        // an older existing file is wanted too, and taken then moves the search on.
        search.wanted = [&](const QString &candidate, bool first) {
            const qint64 destination = dateValue(compat::fileAge(directory + candidate));
            if (first)
                trace(QStringLiteral("FilenameIfExist, Source Age ") + QString::number(source));
            // For the counter prefix only the first destination age is traced.
            if (first || option != IfExist::CounterPrefix)
                trace(QStringLiteral("FilenameIfExist, Destination Age ") + QString::number(destination));
            if (destination < source)
                return true;
            trace(QStringLiteral("FilenameIfExist, Destination File not newer"));
            return false;
        };
    }
    const auto found = findFreeName(trace, QStringLiteral("FilenameIfExist"), search, stamps);
    // Both a missing and an empty result give fullName back, which callers read as no free name.
    return found && !found->isEmpty() ? directory + *found : fullName;
}

QString ftpFilenameIfExist(const Trace &trace, const RemoteNameProbe &probe, const QString &directory,
    const QString &fileName, IfExist option, const NameStamps &stamps)
{
    // true lets options 6 and 8 build pre-extension candidates for FTP.
    return remoteFilenameIfExist(
        trace, QStringLiteral("FtpFilenameIfExist"), probe, directory, fileName, option, stamps, true);
}

QString sftpFilenameIfExist(const Trace &trace, const RemoteNameProbe &probe, const QString &directory,
    const QString &fileName, IfExist option, const NameStamps &stamps)
{
    // false makes options 6 and 8 return the name unchanged for SFTP.
    return remoteFilenameIfExist(
        trace, QStringLiteral("SFtpFilenameIfExist"), probe, directory, fileName, option, stamps, false);
}

QString stripFileExt(const QString &name)
{
    const qsizetype at = name.lastIndexOf(kDot);
    // at >= 1 keeps a leading dot; a trailing dot is cut, so name. becomes name.
    return at >= 1 ? name.left(at) : name;
}

QString delFileExt(const Trace &trace, bool enabled, const QString &name)
{
    trace(QStringLiteral("DelFileExt, Controle Delete Extention"));
    // Comparing the stripped form decides whether there is anything to cut, so a name without a
    // cuttable dot returns before the second trace.
    if (!enabled || stripFileExt(name) == name)
        return name;
    trace(QStringLiteral("DelFileExt, Delete Extention"));
    return stripFileExt(name);
}

QString delFilePrefix(const Trace &trace, bool enabled, const QString &name, const QString &prefix)
{
    trace(QStringLiteral("DelFilePrefix, Check Delete Prefix"));
    // A name exactly as long as the prefix is returned whole, so the result is never empty.
    if (!enabled || name.size() <= prefix.size())
        return name;
    trace(QStringLiteral("DelFilePrefix, Delete Prefix"));
    return name.mid(prefix.size());
}

} // namespace travesko
