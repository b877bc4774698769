/*
 * Turns script source into a flat list of tokens with row and column positions, for a Pascal-like
 * language whose keywords ignore case. tokenize runs a Lexer that alternates two steps. skipBlanks
 * drops whitespace and three comment styles, and next dispatches on the first character to
 * identifiers, numbers, strings or symbols. The list always ends with either an End token or a
 * single Error token that carries a message, so nothing is scanned past the first problem.
 * tokenName turns a token kind back into text for messages, using the same name table that seeds
 * the keyword lookup.
 */
#include "platform/script/script_lexer.h"

#include <QHash>

#include <cmath>
#include <limits>

namespace travesko::script {

namespace {

struct Named {
    Tok kind;
    const char *text;
};

// Keywords first; TokenName walks the whole table.
constexpr Named kNames[] = {
    { Tok::KwAnd, "and" },
    { Tok::KwArray, "array" },
    { Tok::KwBegin, "begin" },
    { Tok::KwCase, "case" },
    { Tok::KwConst, "const" },
    { Tok::KwDiv, "div" },
    { Tok::KwDo, "do" },
    { Tok::KwDownto, "downto" },
    { Tok::KwElse, "else" },
    { Tok::KwEnd, "end" },
    { Tok::KwExcept, "except" },
    { Tok::KwFinally, "finally" },
    { Tok::KwFor, "for" },
    { Tok::KwFunction, "function" },
    { Tok::KwIf, "if" },
    { Tok::KwIn, "in" },
    { Tok::KwMod, "mod" },
    { Tok::KwNil, "nil" },
    { Tok::KwNot, "not" },
    { Tok::KwOf, "of" },
    { Tok::KwOr, "or" },
    { Tok::KwProcedure, "procedure" },
    { Tok::KwProgram, "program" },
    { Tok::KwRaise, "raise" },
    { Tok::KwRepeat, "repeat" },
    { Tok::KwShl, "shl" },
    { Tok::KwShr, "shr" },
    { Tok::KwThen, "then" },
    { Tok::KwTo, "to" },
    { Tok::KwTry, "try" },
    { Tok::KwType, "type" },
    { Tok::KwUntil, "until" },
    { Tok::KwUses, "uses" },
    { Tok::KwVar, "var" },
    { Tok::KwWhile, "while" },
    { Tok::KwXor, "xor" },
    { Tok::Plus, "+" },
    { Tok::Minus, "-" },
    { Tok::Star, "*" },
    { Tok::Slash, "/" },
    { Tok::Eq, "=" },
    { Tok::NotEq, "<>" },
    { Tok::Less, "<" },
    { Tok::LessEq, "<=" },
    { Tok::Greater, ">" },
    { Tok::GreaterEq, ">=" },
    { Tok::LParen, "(" },
    { Tok::RParen, ")" },
    { Tok::LBracket, "[" },
    { Tok::RBracket, "]" },
    { Tok::Comma, "," },
    { Tok::Semi, ";" },
    { Tok::Colon, ":" },
    { Tok::Assign, ":=" },
    { Tok::Dot, "." },
    { Tok::DotDot, ".." },
    { Tok::Caret, "^" },
    { Tok::At, "@" },
};
// Must equal the number of keyword entries at the head of kNames, since the lookup table reads
// exactly this many. A new keyword needs both its entry among them and a higher count.
constexpr int kKeywordCount = 36;

const QHash<QString, Tok> &keywords()
{
    // Built once on first use with lower-case keys; next() lowercases each identifier before the
    // lookup, so 'BEGIN' and 'Begin' both give KwBegin while the token keeps the original
    // spelling.
    static const QHash<QString, Tok> table = [] {
        QHash<QString, Tok> t;
        for (int i = 0; i < kKeywordCount; ++i)
            t.insert(QString::fromLatin1(kNames[i].text), kNames[i].kind);
        return t;
    }();
    return table;
}

// Letters are judged by Unicode, so accented identifiers are accepted; digits may follow the first
// character but may not lead.
bool isIdentStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isIdentPart(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }
// Only ASCII hex digits count; -1 also comes back for the null QChar that is returned past the
// end.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

class Lexer {
public:
    explicit Lexer(const QString &source)
        : m_s(source)
    {
    }

    std::vector<Token> run()
    {
        std::vector<Token> out;
        for (;;) {
            if (!skipBlanks(out))
                return out;
            Token t = next();
            // An End or Error token is always the last one, and nothing after a lexing error is
            // tokenized.
            const bool stop = t.kind == Tok::End || t.kind == Tok::Error;
            out.push_back(std::move(t));
            if (stop)
                return out;
        }
    }

private:
    // Reading past the end gives a null QChar, so one- and two-character lookaheads need no bounds
    // checks, and every scanning loop stops there.
    QChar at(qsizetype i) const { return i < m_s.size() ? m_s.at(i) : QChar(); }
    QChar cur() const { return at(m_pos); }
    // Rows and columns start at 1. A newline moves to the first column of the next row, and every
    // other character, tabs included, counts as one column.
    void advance()
    {
        if (cur() == QLatin1Char('\n')) {
            ++m_row;
            m_col = 1;
        } else {
            ++m_col;
        }
        ++m_pos;
    }
    Token make(Tok kind, int row, int col, QString text = {}) const
    {
        Token t;
        t.kind = kind;
        t.row = row;
        t.col = col;
        t.text = std::move(text);
        return t;
    }

    // False (with an Error token added) on an unterminated comment.
    bool skipBlanks(std::vector<Token> &out)
    {
        for (;;) {
            // Every character at or below space is skipped as blank, control characters included.
            while (m_pos < m_s.size() && cur().unicode() <= ' ')
                advance();
            // The position where a comment starts is kept, so an unterminated comment is reported
            // where it opened.
            const int row = m_row;
            const int col = m_col;
            if (cur() == QLatin1Char('/') && at(m_pos + 1) == QLatin1Char('/')) {
                while (m_pos < m_s.size() && cur() != QLatin1Char('\n'))
                    advance();
            } else if (cur() == QLatin1Char('{')) {
                // Braces do not nest: the first '}' ends the comment.
                while (m_pos < m_s.size() && cur() != QLatin1Char('}'))
                    advance();
                if (m_pos >= m_s.size()) {
                    out.push_back(make(Tok::Error, row, col, QStringLiteral("Unterminated comment")));
                    return false;
                }
                advance();
            } else if (cur() == QLatin1Char('(') && at(m_pos + 1) == QLatin1Char('*')) {
                advance();
                advance();
                // A '(*' comment ends only at '*)'; a '}' inside it has no effect.
                while (m_pos < m_s.size() && !(cur() == QLatin1Char('*') && at(m_pos + 1) == QLatin1Char(')')))
                    advance();
                if (m_pos >= m_s.size()) {
                    out.push_back(make(Tok::Error, row, col, QStringLiteral("Unterminated comment")));
                    return false;
                }
                advance();
                advance();
            } else {
                return true;
            }
        }
    }

    Token next()
    {
        const int row = m_row;
        const int col = m_col;
        if (m_pos >= m_s.size())
            return make(Tok::End, row, col);
        const QChar c = cur();
        if (isIdentStart(c)) {
            const qsizetype start = m_pos;
            while (isIdentPart(cur()))
                advance();
            QString name = m_s.mid(start, m_pos - start);
            const auto kw = keywords().constFind(name.toLower());
            return make(kw != keywords().constEnd() ? kw.value() : Tok::Ident, row, col, std::move(name));
        }
        // '$' starts a hex number only when a hex digit follows it; a lone '$' falls through to
        // symbol and becomes an invalid character.
        if (c.isDigit() || (c == QLatin1Char('$') && hexDigit(at(m_pos + 1)) >= 0))
            return number(row, col);
        // '#' starts a character code, which the string scanner joins to any quoted parts next to
        // it.
        if (c == QLatin1Char('\'') || c == QLatin1Char('#'))
            return string(row, col);
        return symbol(row, col);
    }

    Token number(int row, int col)
    {
        if (cur() == QLatin1Char('$')) {
            advance();
            std::uint64_t v = 0;
            while (hexDigit(cur()) >= 0) {
                // The check comes before the shift: once the top four bits are in use, one more
                // digit would overflow, yet leading zeros never trigger it.
                if (v > (std::numeric_limits<std::uint64_t>::max() >> 4))
                    return make(Tok::Error, row, col, QStringLiteral("Number out of range"));
                v = (v << 4) | static_cast<std::uint64_t>(hexDigit(cur()));
                advance();
            }
            Token t = make(Tok::IntLit, row, col);
            // The 64 bits are reinterpreted as signed, so $FFFFFFFFFFFFFFFF lexes as -1.
            t.intValue = static_cast<std::int64_t>(v);
            return t;
        }
        const qsizetype start = m_pos;
        while (cur().isDigit())
            advance();
        bool real = false;
        // A dot counts as a decimal point only when a digit follows it, so '1..5' lexes as 1,
        // '..', 5 for ranges.
        if (cur() == QLatin1Char('.') && at(m_pos + 1).isDigit()) {
            real = true;
            advance();
            while (cur().isDigit())
                advance();
        }
        // An exponent needs a digit right after the 'e', or a sign and then a digit; in '2e' the
        // number ends at 2 and 'e' becomes an identifier.
        if ((cur() == QLatin1Char('e') || cur() == QLatin1Char('E'))
            && (at(m_pos + 1).isDigit()
                || ((at(m_pos + 1) == QLatin1Char('+') || at(m_pos + 1) == QLatin1Char('-'))
                    && at(m_pos + 2).isDigit()))) {
            real = true;
            // The two advances pass the 'e' and then either the sign or the first exponent digit.
            advance();
            advance();
            while (cur().isDigit())
                advance();
        }
        const QString text = m_s.mid(start, m_pos - start);
        Token t = make(real ? Tok::RealLit : Tok::IntLit, row, col, text);
        bool ok = false;
        if (real) {
            t.realValue = text.toDouble(&ok);
            // A real that overflows, such as 1e999, fails here, and an integer above
            // 9223372036854775807 fails in toLongLong; both become a range error.
            ok = ok && std::isfinite(t.realValue);
        } else {
            t.intValue = text.toLongLong(&ok);
        }
        if (!ok)
            return make(Tok::Error, row, col, QStringLiteral("Number out of range"));
        return t;
    }

    Token string(int row, int col)
    {
        // Quoted runs and '#' codes are joined with nothing between them, so 'It''s'#13#10 gives
        // It's followed by CR and LF.
        QString value;
        for (;;) {
            if (cur() == QLatin1Char('\'')) {
                advance();
                for (;;) {
                    // Strings may not span lines; a newline or the end of input before the closing
                    // quote is an error.
                    if (m_pos >= m_s.size() || cur() == QLatin1Char('\n'))
                        return make(Tok::Error, row, col, QStringLiteral("Unterminated string"));
                    if (cur() == QLatin1Char('\'')) {
                        advance();
                        // A doubled quote stands for one quote character, which the append below
                        // adds; a single quote closes this run.
                        if (cur() != QLatin1Char('\''))
                            break;
                    }
                    value.append(cur());
                    advance();
                }
            } else if (cur() == QLatin1Char('#')) {
                advance();
                std::uint32_t code = 0;
                bool any = false;
                if (cur() == QLatin1Char('$')) {
                    advance();
                    // Digits stop being read once the code passes 0xFFFF, so the check below
                    // catches overlong codes before the accumulator can overflow.
                    while (hexDigit(cur()) >= 0 && code <= 0xFFFF) {
                        code = code * 16 + static_cast<std::uint32_t>(hexDigit(cur()));
                        any = true;
                        advance();
                    }
                } else {
                    while (cur().isDigit() && code <= 0xFFFF) {
                        code = code * 10 + static_cast<std::uint32_t>(cur().digitValue());
                        any = true;
                        advance();
                    }
                }
                if (!any || code > 0xFFFF)
                    return make(Tok::Error, row, col, QStringLiteral("Invalid character code"));
                // Each code becomes a single UTF-16 unit, and #0 is accepted as a NUL character.
                value.append(QChar(static_cast<char16_t>(code)));
            } else {
                return make(Tok::StrLit, row, col, value);
            }
        }
    }

    Token symbol(int row, int col)
    {
        const QChar c = cur();
        const QChar n = at(m_pos + 1);
        // Two-character symbols are tried before their one-character prefix, so '<=' is never read
        // as '<' followed by '='.
        const auto two = [&](Tok kind) {
            advance();
            advance();
            return make(kind, row, col);
        };
        const auto one = [&](Tok kind) {
            advance();
            return make(kind, row, col);
        };
        switch (c.unicode()) {
        case '+':
            return one(Tok::Plus);
        case '-':
            return one(Tok::Minus);
        case '*':
            return one(Tok::Star);
        case '/':
            return one(Tok::Slash);
        case '=':
            return one(Tok::Eq);
        case '<':
            if (n == QLatin1Char('>'))
                return two(Tok::NotEq);
            if (n == QLatin1Char('='))
                return two(Tok::LessEq);
            return one(Tok::Less);
        case '>':
            return n == QLatin1Char('=') ? two(Tok::GreaterEq) : one(Tok::Greater);
        case '(':
            return one(Tok::LParen);
        case ')':
            return one(Tok::RParen);
        case '[':
            return one(Tok::LBracket);
        case ']':
            return one(Tok::RBracket);
        case ',':
            return one(Tok::Comma);
        case ';':
            return one(Tok::Semi);
        case ':':
            return n == QLatin1Char('=') ? two(Tok::Assign) : one(Tok::Colon);
        case '.':
            return n == QLatin1Char('.') ? two(Tok::DotDot) : one(Tok::Dot);
        case '^':
            return one(Tok::Caret);
        case '@':
            return one(Tok::At);
        default:
            return make(Tok::Error, row, col, QStringLiteral("Invalid character '%1'").arg(c));
        }
    }

    // This is a reference, so the source must outlive the Lexer; tokenize keeps both within one
    // expression.
    const QString &m_s;
    qsizetype m_pos = 0;
    int m_row = 1;
    int m_col = 1;
};

} // namespace

std::vector<Token> tokenize(const QString &source) { return Lexer(source).run(); }

QString tokenName(Tok kind)
{
    switch (kind) {
    case Tok::End:
        return QStringLiteral("end of file");
    case Tok::Ident:
        return QStringLiteral("identifier");
    case Tok::IntLit:
    case Tok::RealLit:
        return QStringLiteral("number");
    case Tok::StrLit:
        return QStringLiteral("string");
    case Tok::Error:
        return QStringLiteral("invalid token");
    default:
        break;
    }
    // Only kinds with fixed text reach this table, and they come back quoted, such as 'begin' or
    // ':='.
    for (const Named &n : kNames) {
        if (n.kind == kind)
            return QStringLiteral("'%1'").arg(QString::fromLatin1(n.text));
    }
    // Any kind with no entry in the table gets this generic word.
    return QStringLiteral("token");
}

} // namespace travesko::script
