#pragma once
// Free names for a file whose name is taken at its target, by the rule's
// if-the-file-exists option (FailIfExistId for folders, FtpFailIfExistId for FTP
// and SFTP destinations), and the two name trims of the scan (extension, input
// prefix). The numbering of these options, and of the backup options that share
// the counter and stamp forms (backup_copy.h), is the one the settings files hold.
//
// Counter and stamp searches are bounded: after kMaxFreeNameCandidates names, or
// when the clock shows no new second for kMaxStampWaits sleeps, the given name
// comes back unchanged, which the delivery treats as "no free name".

#include "common/logs/debug_trace.h"
#include "common/transfer/copy_choices.h"
#include "platform/compat/date_time.h"
#include "platform/compat/format_date_time.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace travesko {

// The list texts of the destination page, indexed by option.
QStringList failIfExistOptionTexts();

inline constexpr int kMaxFreeNameCandidates = 10000;
inline constexpr std::chrono::milliseconds kStampWaitStep { 50 };
inline constexpr int kMaxStampWaits = 200; // ten seconds for the clock to show a new second

// The "yyyymmddhhnnss" stamps of the current local time.
class NameStamps {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    // `sleep` empty: the calling thread sleeps.
    explicit NameStamps(compat::FormatSettings format = compat::FormatSettings::system(),
        compat::Clock clock = compat::systemNow, Sleep sleep = {});

    QString now() const;
    // A stamp other than `previous`: sleeps kStampWaitStep at a time while the
    // clock still shows it; nothing after kMaxStampWaits sleeps.
    std::optional<QString> after(const QString &previous) const;

private:
    compat::FormatSettings m_format;
    compat::Clock m_clock;
    Sleep m_sleep;
};

// The extension of a name: from its last "." on, "." included (".bashrc" is all
// extension); empty without a ".".
QString extractFileExt(const QString &name);

// The candidate name of a counter or stamp option (2 to 6 and 8; the backup
// options 2 to 5 use the same forms) for a bare file name; the other options
// give the name unchanged. For 6 and 8 the name without extension is the name
// with every occurrence of its extension text removed.
QString freeNameCandidate(IfExist option, const QString &name, int counter, const QString &stamp);

// The candidate search behind the free-name operations and the backup names.
// It starts with `name` itself when `startPlain`, else with counter 1 or the
// current stamp; while `taken` says a candidate is in use it goes on with the
// next counter or a new stamp. `wanted` (when given) is asked about the first
// candidate and about every counter candidate; false ends the search. Gives the
// free bare name, or nothing: not wanted, `taken` could not tell, or a bound.
struct FreeNameSearch {
    IfExist option = IfExist::CounterSuffix;
    QString name;
    bool startPlain = false;
    std::function<std::optional<bool>(const QString &candidate)> taken; // nothing: cannot tell
    std::function<bool(const QString &candidate, bool first)> wanted;
};
std::optional<QString> findFreeName(
    const Trace &trace, const QString &who, const FreeNameSearch &search, const NameStamps &stamps);

// True when a directory entry of that path exists (also a dangling link), or
// when that cannot be ruled out.
bool nameTaken(const QString &path);

// A free name in the folder of `fullName` (a full path whose file exists) by
// `option`. The given name comes back unchanged when the option wants no free
// name (0, 1, 7), when the name or its folder is empty, when no free name was
// found within the bounds, or, with `onlyNewer`, when a candidate's file date is
// not older than `sourceDate` (a missing file counts as older than any).
// `alsoTaken` (when given) names paths to treat as taken although nothing
// stands there yet (copies about to be published). `tooLong` (when given) is
// set when the search ended because a candidate is longer than a file name
// may be (NAME_MAX bytes): the counter or stamp does not fit.
QString filenameIfExist(const Trace &trace, IfExist option, const QString &fullName,
    std::optional<std::uint32_t> sourceDate, bool onlyNewer, const NameStamps &stamps = NameStamps(),
    const std::function<bool(const QString &path)> &alsoTaken = {}, bool *tooLong = nullptr);

// Whether the option's free names carry a counter (2, 4, 6) or a stamp (3, 5, 8).
bool isCounterOption(IfExist option);

// Remote free names. The FTP and SFTP clients answer through a probe whether a
// name exists in a remote directory. Unknown (the server refused SIZE, an error,
// a lost connection) never counts as free: the given name comes back and the
// destination fails, instead of overwriting a file that may be there.
enum class RemoteNameState { Absent, Present, Unknown };
using RemoteNameProbe
    = std::function<RemoteNameState(const Trace &trace, const QString &directory, const QString &name)>;

// A free bare file name in `directory` by `option` (2 to 6 and 8).
QString ftpFilenameIfExist(const Trace &trace, const RemoteNameProbe &probe, const QString &directory,
    const QString &fileName, IfExist option, const NameStamps &stamps = NameStamps());
// The same for SFTP, where only options 2 to 5 build candidates (6 and 8 give
// the name unchanged, so such a destination fails the file).
QString sftpFilenameIfExist(const Trace &trace, const RemoteNameProbe &probe, const QString &directory,
    const QString &fileName, IfExist option, const NameStamps &stamps = NameStamps());

// The name without its extension when `enabled`: cut at the last "." that is not
// the first character ("archive.tar.gz" -> "archive.tar", ".hidden" unchanged).
QString delFileExt(const Trace &trace, bool enabled, const QString &name);
// The same cut, untraced and always.
QString stripFileExt(const QString &name);
// The name without as many leading characters as `prefix` has, when `enabled`
// and the name is longer than the prefix. The name is not compared with the
// prefix: the scan only finds names that start with it.
QString delFilePrefix(const Trace &trace, bool enabled, const QString &name, const QString &prefix);

} // namespace travesko
