/*
 * Compiles PCRE2 patterns and applies replacement texts to subjects, all handled as UTF-8 bytes.
 * RegexEngine owns an Impl that holds a mutex and a cache of compiled code keyed by pattern text
 * and compile flags. Check and replace each hold that mutex for the whole call, so the cache and
 * the raw code pointers it hands out are used by one caller at a time. replace compiles the
 * pattern or reuses the cached code, then parses the replacement into pieces of literal bytes and
 * group references, checked against the pattern's group count. It then walks the subject match by
 * match, copying the unmatched bytes and each expanded piece into the output.
 */
#include "common/naming/regex_engine.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace travesko {

namespace {

// Deleters that let unique_ptr release compiled code and match data through PCRE2's own free
// functions.
struct CodeFree {
    void operator()(pcre2_code *code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data *data) const { pcre2_match_data_free(data); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeFree>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// Patterns kept per engine; a table has a handful of rows, so the cache is only
// emptied when the rows change a lot (an editor trying patterns).
constexpr std::size_t kMaxCachedPatterns = 64;

// Turns a compile or match error code into text. A negative length means the library has no
// message for the code, so the bare number is shown instead.
QString pcre2Message(int code)
{
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0)
        return QStringLiteral("error %1").arg(code);
    return QString::fromUtf8(reinterpret_cast<const char *>(buffer), length);
}

// PCRE2_UTF is always set, so pattern and subject are read as UTF-8 characters. The flags also
// form part of the cache key, so the same pattern with other option letters is compiled and cached
// separately.
uint32_t compileFlags(const RegexOptions &options)
{
    uint32_t flags = PCRE2_UTF;
    if (options.caseless)
        flags |= PCRE2_CASELESS;
    if (options.extended)
        flags |= PCRE2_EXTENDED;
    if (options.anchored)
        flags |= PCRE2_ANCHORED;
    if (options.ungreedy)
        flags |= PCRE2_UNGREEDY;
    return flags;
}

// One piece of a parsed replacement: literal bytes, then a group (or none).
struct Piece {
    QByteArray literal;
    // -1 means no group follows the literal. The last piece of every parse keeps -1.
    int group = -1;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error replacementError(const QString &replacement, const QString &reason)
{
    return makeError(ErrorCode::InvalidArgument, QStringLiteral("Replacement \"%1\": %2").arg(replacement, reason));
}

// Parses the replacement syntax described in the header.
Result<std::vector<Piece>> parseReplacement(const QString &replacement, const pcre2_code *code)
{
    // The capture count decides which references are valid. Group 0, the whole match, always
    // passes because the test is group > groups.
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
    const QByteArray text = replacement.toUtf8();
    // Parsing starts with one empty piece. Each group reference closes the current piece and opens
    // a new one, so "a$1b" becomes {"a",1} and {"b",-1}.
    std::vector<Piece> pieces(1);
    const auto addGroup = [&](long group) -> std::optional<Error> {
        if (group < 0 || static_cast<unsigned long>(group) > groups)
            return replacementError(
                replacement, QStringLiteral("group %1 does not exist, the pattern has %2").arg(group).arg(groups));
        pieces.back().group = static_cast<int>(group);
        pieces.emplace_back();
        return std::nullopt;
    };
    // One digit, or two when the pattern has that many groups.
    const auto digits = [&](qsizetype &i) {
        long group = text[i] - '0';
        ++i;
        // A second digit is taken only if the two-digit number is a real group. With 12 groups
        // "$12" is group 12; with 5 groups it is group 1 followed by the literal "2".
        if (i < text.size() && isDigit(text[i]) && static_cast<unsigned long>(group * 10 + (text[i] - '0')) <= groups) {
            group = group * 10 + (text[i] - '0');
            ++i;
        }
        return group;
    };
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        // A doubled escape writes one literal character and consumes both.
        if ((c == '\\' && next == '\\') || (c == '$' && next == '$')) {
            pieces.back().literal += c;
            i += 2;
            continue;
        }
        if ((c == '\\' || c == '$') && isDigit(next)) {
            ++i;
            if (auto error = addGroup(digits(i)))
                return *error;
            continue;
        }
        if (c == '$' && next == '&') {
            i += 2;
            if (auto error = addGroup(0))
                return *error;
            continue;
        }
        if (c == '$' && next == '{') {
            const qsizetype close = text.indexOf('}', i + 2);
            // A group is read only if at least one character lies between the braces. Both "${}"
            // and an unclosed "${" fall through and are copied as literal text.
            if (close > i + 2) {
                const QByteArray inner = text.mid(i + 2, close - i - 2);
                bool numeric = false;
                long group = inner.toLong(&numeric);
                if (!numeric) {
                    // Inner text that is not a number is looked up as a group name. The library
                    // returns a negative value both for an unknown name and for a name shared by
                    // several groups.
                    group = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(inner.constData()));
                    if (group < 0)
                        return replacementError(replacement,
                            QStringLiteral("no single group is named \"%1\"").arg(QString::fromUtf8(inner)));
                }
                if (auto error = addGroup(group))
                    return *error;
                i = close + 1;
                continue;
            }
        }
        pieces.back().literal += c;
        ++i;
    }
    return pieces;
}

void appendExpansion(
    QByteArray &out, const std::vector<Piece> &pieces, const QByteArray &subject, const PCRE2_SIZE *ovector, int pairs)
{
    for (const Piece &piece : pieces) {
        out += piece.literal;
        // pairs is pcre2_match's return value, one more than the highest group that was set.
        // Groups above it, and pieces with group -1, add no text.
        if (piece.group < 0 || piece.group >= pairs)
            continue;
        const PCRE2_SIZE start = ovector[std::ptrdiff_t(2) * piece.group];
        const PCRE2_SIZE end = ovector[std::ptrdiff_t(2) * piece.group + 1];
        // A group that took no part in the match is PCRE2_UNSET and adds nothing.
        if (start != PCRE2_UNSET && end >= start)
            out.append(subject.constData() + start, static_cast<qsizetype>(end - start));
    }
}

} // namespace

// Each letter is tested case-sensitively, so lower-case letters have no effect, and a repeated
// letter counts the same as a single one.
RegexOptions RegexOptions::fromLetters(const QString &letters)
{
    RegexOptions options;
    options.caseless = letters.contains(QLatin1Char('C'));
    options.extended = letters.contains(QLatin1Char('E'));
    options.anchored = letters.contains(QLatin1Char('A'));
    options.ungreedy = letters.contains(QLatin1Char('U'));
    options.replaceAll = letters.contains(QLatin1Char('R'));
    options.stopAfterMatch = letters.contains(QLatin1Char('M'));
    return options;
}

struct RegexEngine::Impl {
    std::mutex mutex;
    // Keyed by the pattern text and its compile flags, and owns the compiled code.
    std::map<std::pair<QString, uint32_t>, CodePtr> cache;

    Result<const pcre2_code *> compile(const QString &pattern, const RegexOptions &options)
    {
        const uint32_t flags = compileFlags(options);
        const auto key = std::make_pair(pattern, flags);
        // On a cache hit the code is returned without compiling. The pointer stays valid until the
        // cache is cleared, and that only happens inside compile while the caller holds the mutex.
        if (const auto it = cache.find(key); it != cache.end())
            return static_cast<const pcre2_code *>(it->second.get());
        const QByteArray utf8 = pattern.toUtf8();
        int error = 0;
        PCRE2_SIZE offset = 0;
        CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.constData()), static_cast<PCRE2_SIZE>(utf8.size()),
            flags, &error, &offset, nullptr));
        if (!code) {
            // PCRE2 reports a byte offset into the UTF-8 text; converting that prefix back to a
            // QString gives the position in UTF-16 units. For example, byte offset 3 after "é("
            // becomes 2.
            const qsizetype at = QString::fromUtf8(utf8.left(static_cast<qsizetype>(offset))).size();
            return makeError(ErrorCode::InvalidArgument,
                QStringLiteral("Regular expression \"%1\": %2 at offset %3").arg(pattern, pcre2Message(error)).arg(at));
        }
        // A full cache is emptied all at once before the insert. Earlier raw pointers die with it,
        // but only the current locked call holds one.
        if (cache.size() >= kMaxCachedPatterns)
            cache.clear();
        const pcre2_code *raw = code.get();
        cache.emplace(key, std::move(code));
        return raw;
    }
};

RegexEngine::RegexEngine()
    : m_impl(std::make_unique<Impl>())
{
}

RegexEngine::~RegexEngine() = default;

Status RegexEngine::Check(const QString &pattern, const RegexOptions &options)
{
    std::lock_guard lock(m_impl->mutex);
    const auto code = m_impl->compile(pattern, options);
    if (!code)
        return code.error();
    return Status::success();
}

Result<RegexReplacement> RegexEngine::replace(
    const QString &pattern, const RegexOptions &options, const QString &replacement, const QString &subject)
{
    std::lock_guard lock(m_impl->mutex);
    const auto code = m_impl->compile(pattern, options);
    if (!code)
        return code.error();
    const auto pieces = parseReplacement(replacement, code.value());
    if (!pieces)
        return pieces.error();

    const QByteArray text = subject.toUtf8();
    const auto length = static_cast<PCRE2_SIZE>(text.size());
    const auto *bytes = reinterpret_cast<PCRE2_SPTR>(text.constData());
    // The match data is sized from the pattern, so the ovector has a pair for every group.
    MatchDataPtr match(pcre2_match_data_create_from_pattern(code.value(), nullptr));
    if (!match)
        return makeError(ErrorCode::Internal, QStringLiteral("Regular expression \"%1\": out of memory").arg(pattern));

    QByteArray out;
    bool matched = false;
    PCRE2_SIZE offset = 0; // where the next search starts
    PCRE2_SIZE copied = 0; // the subject is copied to the output up to here
    uint32_t matchFlags = 0; // non-zero after an empty match: retry for a non-empty one
    // The <= lets a pattern match empty at the very end of the subject.
    while (offset <= length) {
        const int rc = pcre2_match(code.value(), bytes, length, offset, matchFlags, match.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH) {
            // A no-match with zero flags means there are no further matches. After an empty match
            // at the end of the subject there is nothing left to step over.
            if (matchFlags == 0 || offset >= length)
                break;
            // No non-empty match at the place of the empty one: step over one
            // character (all bytes of a UTF-8 sequence) and search on.
            ++offset;
            // Skips UTF-8 continuation bytes, so the next search starts on a character boundary.
            // Stepping past "é" moves the offset by two bytes.
            while (offset < length && (text[static_cast<qsizetype>(offset)] & 0xC0) == 0x80)
                ++offset;
            matchFlags = 0;
            continue;
        }
        // Other errors, such as a match limit, end the whole call; no partially replaced text is
        // returned.
        if (rc < 0)
            return makeError(ErrorCode::InvalidArgument,
                QStringLiteral("Regular expression \"%1\": %2").arg(pattern, pcre2Message(rc)));
        const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(match.get());
        const PCRE2_SIZE start = ovector[0];
        const PCRE2_SIZE end = ovector[1];
        // With \K a match can start after its end, or before bytes already copied to the output.
        // Either case would make the unsigned length of the copy wrap around.
        if (start > end || start < copied)
            return makeError(ErrorCode::Unsupported,
                QStringLiteral("Regular expression \"%1\": \\K may not move the match start").arg(pattern));
        matched = true;
        out.append(text.constData() + copied, static_cast<qsizetype>(start - copied));
        appendExpansion(out, pieces.value(), text, ovector, rc);
        copied = end;
        offset = end;
        if (!options.replaceAll)
            break;
        // After an empty match the next search stays at the same position, anchored and non-empty.
        // For "x*" with "-" on "ab" this gives "-a-b-": each retry fails and the search steps one
        // character forward.
        matchFlags = start == end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    // Without any match the original QString is returned, not a UTF-8 round trip of it.
    if (!matched)
        return RegexReplacement { false, subject };
    // Appends the subject after the last match; the count is zero when the last match ended the
    // subject.
    out.append(text.constData() + copied, static_cast<qsizetype>(length - copied));
    return RegexReplacement { true, QString::fromUtf8(out) };
}

} // namespace travesko
