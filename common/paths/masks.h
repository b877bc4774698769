#pragma once
// File masks: the include and exclude filters every rule applies to file and
// directory names.
//
// Syntax: "*" any run of characters (also across "/"), "?" one character,
// "[...]" one character of a set with ranges ("a-f") and "!" first for the
// complement; every other character stands for itself. Case is ignored and the
// whole name must match, so "*.*" needs a "." in the name. An unclosed "[" is
// refused when the mask is compiled.

#include "common/logs/debug_trace.h"
#include "platform/compat/result.h"

#include <QString>

#include <vector>

namespace travesko {

class FileMask {
public:
    static Result<FileMask> compile(const QString &text);

    const QString &text() const { return m_text; }

    // Whole-name match with case ignored.
    bool matches(const QString &name) const;
    // The same for directory paths: a "\" in the mask is the operator's way of
    // writing a separator and matches "/" (never a "\" inside a name).
    bool matchesPath(const QString &path) const;

private:
    struct Range {
        char32_t low;
        char32_t high;
    };
    struct Token {
        enum class Kind { Literal, AnyChar, AnyRun, Set } kind = Kind::Literal;
        char32_t ch = 0; // Literal, upper case
        bool negated = false; // Set
        std::vector<Range> ranges; // Set, upper case
    };

    FileMask() = default;
    bool match(const QString &name, bool backslashIsSeparator) const;
    static bool tokenAccepts(const Token &token, char32_t c, bool backslashIsSeparator);

    QString m_text;
    std::vector<Token> m_tokens;
};

// The compiled masks of one list, in list order; the array owns them.
using FileMasks = std::vector<FileMask>;

// Empties the array, tracing each mask it frees.
void destroyFileMasks(const Trace &trace, FileMasks &masks);

// Rebuilds `masks` from a ";"-separated list. Items that are not valid masks
// are traced and skipped; when no mask was built and `defaultMask` is not
// blank, the default is built instead. Include lists pass "*", exclude lists
// nothing.
void createFileMasks(const Trace &trace, const QString &maskList, FileMasks &masks, const QString &defaultMask);

// True when `name` matches no exclude mask and at least one include mask.
bool checkFileMasks(const Trace &trace, const QString &name, const FileMasks &include, const FileMasks &exclude);

// The same for a directory: a mask matches the name alone or `basePath` joined
// with the name.
bool checkDirMasks(const Trace &trace, const QString &basePath, const QString &dirName, const FileMasks &include,
    const FileMasks &exclude);

// Trims the list, drops leading delimiters, ends it with one delimiter and
// replaces every delimiter by `replacement` (the engine passes ";" and the
// rule's temporary suffix + ";").
QString adjustFileMask(
    const Trace &trace, const QString &maskList, const QString &delimiter, const QString &replacement);

} // namespace travesko
