#pragma once
// Sub-directory setups: placeholder options joined by folder separators, such as
// "%SD:yyyy/%SD:mm/%FN:1-3", expanded for each file into the sub-folder below a
// destination or backup folder. "/" is the native separator; a "\" that the
// operator typed is read as a separator too (setups written on other systems use it).

#include "common/naming/placeholders.h"

namespace travesko {

// The setup's parts, split at "/" and "\"; empty parts are kept (they make the
// setup invalid).
QStringList splitSubDirSetup(const QString &setup);

// True when every part is a known option of the list: a bare code, or a range
// option (%IS, %FN, %FW) with a valid range, or a date option (%SD, %FD) with a
// valid format. An empty setup is invalid.
bool valOutputDirSetup(const QString &setup, const QStringList &list, const PlaceholderEnv &env = {});

// The relative sub-folder ("/"-separated, no leading or trailing "/") for one file:
// empty when not enabled or the setup is invalid; a part whose value is blank is
// left out with its separator. Fails, with a message naming the setup and the
// value, when a value would lead out of the folder the result is joined to.
Result<QString> getSubDirFromSetup(const Trace &trace, const QString &setup, const QStringList &list, bool enabled,
    const PlaceholderFile &file, const PlaceholderEnv &env = {});

// A relative path made tidy ("/"-separated, empty and "." parts dropped); fails for
// an absolute path or one with a ".." part, which could lead out of its root.
Result<QString> safeRelativePath(const QString &path);

// root + "/" + subDir, failing unless the result lies under root. An empty subDir
// gives root unchanged.
Result<QString> joinUnderRoot(const QString &root, const QString &subDir);

} // namespace travesko
