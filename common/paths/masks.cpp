/*
 * Compiles mask text once into a token list and matches names against it, then builds and applies
 * the include and exclude lists a rule keeps. compile turns each character into a literal,
 * any-character, any-run or set token and folds case up front, so matching only has to fold the
 * name. match walks tokens and name together with one back-tracking point. createFileMasks
 * rebuilds a list from a ";"-list, checkFileMasks and checkDirMasks test exclude before include,
 * and adjustFileMask rewrites a list's text.
 */
#include "common/paths/masks.h"

#include "common/paths/paths.h"
#include "platform/compat/delphi_strings.h"

#include <QChar>
#include <QStringList>

namespace travesko {

namespace {

constexpr char32_t kStar = U'*';
constexpr char32_t kQuestion = U'?';
constexpr char32_t kOpenSet = U'[';
constexpr char32_t kCloseSet = U']';
constexpr char32_t kComplement = U'!';
constexpr char32_t kRangeDash = U'-';
constexpr char32_t kBackslashCodePoint = U'\\';

// Case is ignored by comparing the simple upper-case mapping of both sides.
char32_t fold(char32_t c) { return QChar::toUpper(c); }

// The position is reported 1-based: in "a[b" the "[" sits at index 1 and the message names
// position 2.
QString invalidMask(const QString &text, qsizetype position)
{
    return QStringLiteral("Invalid file mask \"%1\": the \"[\" at position %2 is not closed")
        .arg(text)
        .arg(position + 1);
}

} // namespace

Result<FileMask> FileMask::compile(const QString &text)
{
    // Working on UTF-32 code points keeps a character outside the BMP as one token, where UTF-16
    // units would split it into two.
    const std::u32string chars = text.toStdU32String();
    FileMask mask;
    mask.m_text = text;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        Token token;
        if (c == kStar) {
            // A run of stars is one star.
            if (!mask.m_tokens.empty() && mask.m_tokens.back().kind == Token::Kind::AnyRun)
                continue;
            token.kind = Token::Kind::AnyRun;
        } else if (c == kQuestion) {
            token.kind = Token::Kind::AnyChar;
        } else if (c == kOpenSet) {
            const std::size_t open = i;
            token.kind = Token::Kind::Set;
            std::size_t j = i + 1;
            // A "!" right after "[" complements the set; anywhere else in the set it is an
            // ordinary member.
            if (j < chars.size() && chars[j] == kComplement) {
                token.negated = true;
                ++j;
            }
            while (j < chars.size() && chars[j] != kCloseSet) {
                // Bounds are folded here, so tokenAccepts only folds the name's character. Traces:
                // "[a-]" gives the members "A" and "-", since the dash is followed by "]"; "[-a]"
                // gives "-" and "A"; "[]" is an empty set that matches nothing, and "[!]" matches
                // any character.
                const char32_t low = fold(chars[j]);
                // "a-f" is a range; a "-" first or last in the set stands for itself.
                if (j + 2 < chars.size() && chars[j + 1] == kRangeDash && chars[j + 2] != kCloseSet) {
                    token.ranges.push_back({ low, fold(chars[j + 2]) });
                    j += 3;
                } else {
                    token.ranges.push_back({ low, low });
                    ++j;
                }
            }
            // Reached only when no "]" follows, e.g. "*.[ab": the whole compile fails rather than
            // taking the "[" literally.
            if (j >= chars.size())
                return makeError(ErrorCode::InvalidArgument, invalidMask(text, static_cast<qsizetype>(open)));
            // i moves to the "]", and the loop's ++i resumes after the set.
            i = j;
        } else {
            token.ch = fold(c);
        }
        mask.m_tokens.push_back(std::move(token));
    }
    return mask;
}

bool FileMask::matches(const QString &name) const { return match(name, false); }

bool FileMask::matchesPath(const QString &path) const { return match(path, true); }

bool FileMask::tokenAccepts(const Token &token, char32_t c, bool backslashIsSeparator)
{
    switch (token.kind) {
    case Token::Kind::AnyChar:
        return true;
    case Token::Kind::Literal:
        // Only path matching turns a literal "\" into a separator: matchesPath accepts "in/sub"
        // for the mask "in\*", while matches needs a real "\" there.
        if (backslashIsSeparator && token.ch == kBackslashCodePoint)
            return c == U'/';
        return fold(c) == token.ch;
    case Token::Kind::Set: {
        const char32_t folded = fold(c);
        bool inSet = false;
        for (const Range &range : token.ranges)
            inSet = inSet || (folded >= range.low && folded <= range.high);
        return inSet != token.negated;
    }
    // match consumes AnyRun tokens itself before it calls here, so this case only ends the switch.
    case Token::Kind::AnyRun:
        break;
    }
    return false;
}

// Glob matching with one back-tracking point: every token but "*" takes exactly
// one character, so on a mismatch it is enough to let the last "*" swallow one
// more character and retry. Linear in memory, O(mask x name) at worst.
bool FileMask::match(const QString &name, bool backslashIsSeparator) const
{
    const std::u32string chars = name.toStdU32String();
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t t = 0;
    std::size_t n = 0;
    // starToken is the last "*" seen and starName the name position it swallows up to; while it is
    // kNone, a mismatch fails at once.
    std::size_t starToken = kNone;
    std::size_t starName = 0;
    while (n < chars.size()) {
        if (t < m_tokens.size() && m_tokens[t].kind == Token::Kind::AnyRun) {
            starToken = t++;
            starName = n;
        } else if (t < m_tokens.size() && tokenAccepts(m_tokens[t], chars[n], backslashIsSeparator)) {
            ++t;
            ++n;
        } else if (starToken != kNone) {
            // Back-tracking: the star takes one more character and the tokens after it retry from
            // there. "*.*" on "abc": the "." never matches, starName climbs to 3, the loop ends
            // with t at the "." and the answer is false.
            t = starToken + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "*" accepts an empty name; a mask with no tokens
    // accepts only an empty name.
    while (t < m_tokens.size() && m_tokens[t].kind == Token::Kind::AnyRun)
        ++t;
    return t == m_tokens.size();
}

void destroyFileMasks(const Trace &trace, FileMasks &masks)
{
    // H is the last index, so an empty array traces -1.
    trace(QStringLiteral("DestroyFileMasks, Destroy Masks, L:0 H:")
        + QString::number(static_cast<qsizetype>(masks.size()) - 1));
    for (std::size_t i = 0; i < masks.size(); ++i)
        trace(QStringLiteral("DestroyFileMasks, Destroy Mask No: ") + QString::number(i));
    masks.clear();
}

void createFileMasks(const Trace &trace, const QString &maskList, FileMasks &masks, const QString &defaultMask)
{
    // Existing masks are dropped first, so every call rebuilds the list from scratch.
    destroyFileMasks(trace, masks);
    trace(
        QStringLiteral("CreateFileMasks, Create Masks for ") + maskList + QStringLiteral(" , default ") + defaultMask);

    // A mask that fails to compile, such as one with an unclosed "[", is traced and left out; the
    // other items are still built.
    const auto build = [&trace, &masks](const QString &text) {
        trace(QStringLiteral("CreateFileMasks, Create Mask: ") + text);
        auto mask = FileMask::compile(text);
        if (mask)
            masks.push_back(std::move(mask).value());
        else
            trace(QStringLiteral("CreateFileMasks, Exception Error ") + mask.error().message);
    };

    QStringList items;
    listToStrings(maskList, &items);
    for (const QString &item : items) {
        // Items are trimmed before compiling, so " *.txt" and "*.txt" give the same mask.
        const QString text = compat::trim(item);
        if (!text.isEmpty())
            build(text);
    }
    // The default is tested trimmed but built as given, and only when no item produced a mask. An
    // include list left empty makes every check fail; an exclude list left empty excludes nothing.
    if (masks.empty() && !compat::trim(defaultMask).isEmpty())
        build(defaultMask);
}

namespace {

// The shared rule of both checks: an exclude match loses at once, then the first
// include match wins and is traced as `subject` + " OK for " + its index.
template <typename Matches>
bool passes(
    const Trace &trace, const QString &subject, const FileMasks &include, const FileMasks &exclude, Matches matches)
{
    // Exclude is tested first, so a name that both lists match is refused; the include index
    // traced counts from 0.
    for (const FileMask &mask : exclude)
        if (matches(mask))
            return false;
    for (std::size_t i = 0; i < include.size(); ++i) {
        if (matches(include[i])) {
            trace(subject + QStringLiteral(" OK for ") + QString::number(i));
            return true;
        }
    }
    return false;
}

} // namespace

bool checkFileMasks(const Trace &trace, const QString &name, const FileMasks &include, const FileMasks &exclude)
{
    const QString subject = QStringLiteral("CheckFileMasks, Check File: ") + name;
    trace(subject);
    return passes(trace, subject, include, exclude, [&name](const FileMask &mask) { return mask.matches(name); });
}

bool checkDirMasks(const Trace &trace, const QString &basePath, const QString &dirName, const FileMasks &include,
    const FileMasks &exclude)
{
    QString joined = basePath;
    // An empty base adds no separator, so joined equals dirName; "/in" and "sub" give "/in/sub".
    if (!joined.isEmpty() && !joined.endsWith(kPathSeparator))
        joined += kPathSeparator;
    joined += dirName;
    const QString subject = QStringLiteral("CheckDirMasks, Check Dir: ") + dirName;
    trace(subject + QStringLiteral(" and ") + joined);
    return passes(trace, subject, include, exclude,
        [&dirName, &joined](const FileMask &mask) { return mask.matchesPath(dirName) || mask.matchesPath(joined); });
}

QString adjustFileMask(
    const Trace &trace, const QString &maskList, const QString &delimiter, const QString &replacement)
{
    trace(QStringLiteral("AdjustFileMask, Adjust File Mask ") + maskList);
    // With delimiter ";" and replacement ".$7$;", " ;*.txt;*.doc " becomes "*.txt;*.doc;" and then
    // "*.txt.$7$;*.doc.$7$;". An empty delimiter only trims, and an empty list stays empty.
    QString result = compat::trim(maskList);
    if (!delimiter.isEmpty()) {
        while (result.startsWith(delimiter))
            result.remove(0, delimiter.size());
        if (!result.isEmpty() && !result.endsWith(delimiter))
            result += delimiter;
        result.replace(delimiter, replacement);
    }
    trace(QStringLiteral("AdjustFileMask, Adjusted File Mask to: ") + result);
    return result;
}

} // namespace travesko
