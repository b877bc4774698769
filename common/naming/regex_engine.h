#pragma once
// Regular expressions of the rename tables, on PCRE2 with Perl syntax. Patterns,
// replacements and subjects are matched as UTF-8.
//
// Replacement texts refer to the match with one syntax:
//   \N  $N       group N: one digit, or two when the pattern has that many groups
//   ${N} ${name} group N, or the group of that name
//   \0  $0  $&   the whole match
//   \\  $$       a literal "\" or "$"
// Any other "\" or "$" stands for itself. A group that took no part in the match
// gives nothing; a reference to a group the pattern does not have is an error.

#include "platform/compat/result.h"

#include <QString>

#include <memory>

namespace travesko {

// The option letters of a rename row (capital letters, any order; other
// characters are ignored).
struct RegexOptions {
    bool caseless = false; // C
    bool extended = false; // E: blanks and "#" comments in the pattern are ignored
    bool anchored = false; // A: a match must start where the search starts
    bool ungreedy = false; // U: quantifiers are lazy unless followed by "?"
    bool replaceAll = false; // R: every match is replaced, not only the first
    bool stopAfterMatch = false; // M: a row that matches ends the table

    static RegexOptions fromLetters(const QString &letters);
};

struct RegexReplacement {
    bool matched = false;
    QString text; // the subject with the match (or every match) replaced
};

// One engine per rule (and one per rename dialog). Compiled patterns are kept for
// the next file. Safe to share between threads; calls take turns.
class RegexEngine {
public:
    RegexEngine();
    ~RegexEngine();
    RegexEngine(const RegexEngine &) = delete;
    RegexEngine &operator=(const RegexEngine &) = delete;

    // Compiles the pattern; the error names the pattern and the reason.
    Status Check(const QString &pattern, const RegexOptions &options);

    // Replaces the first match, or every match with replaceAll (an empty match is
    // replaced once and the search goes on after the next character, as Perl does).
    Result<RegexReplacement> replace(
        const QString &pattern, const RegexOptions &options, const QString &replacement, const QString &subject);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace travesko
