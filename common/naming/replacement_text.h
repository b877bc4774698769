#pragma once
// Replacement texts of rename rows: literal text mixed with placeholder options.
// An option is a known code, bare ("%FN") or with a parameter closed by ":"
// ("%FN:1-3:", "%SD:yyyymmdd:"). Codes are recognised against the rename option
// list ignoring case, but only codes written in capitals are expanded.

#include "common/naming/placeholders.h"

namespace travesko {

// True when every known option with a parameter is closed by ":" (with no "%"
// before that ":") and carries a valid range (%IS, %FN, %FW) or date format
// (%SD, %FD). Traces each option it tests.
bool valRegExSetup(const Trace &trace, const QString &text, const QStringList &list, const PlaceholderEnv &env = {});

// How expanded values are written into the text.
enum class ReplacementValues {
    Plain, // as they are
    BackRefQuoted, // "\" and "$" doubled, so the regular-expression replacement takes them literally
};

// The text with every known option replaced by its value; an option whose value is
// blank stays as written, and a text that fails ValRegExSetup is returned unchanged.
// Fails when a value from outside is refused (see OptionValue).
Result<QString> getRegExFromOption(const Trace &trace, const QString &text, const QStringList &list,
    const PlaceholderFile &file, const PlaceholderEnv &env = {}, ReplacementValues values = ReplacementValues::Plain);

} // namespace travesko
