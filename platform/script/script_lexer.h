#pragma once
// The script lexer: Pascal tokens with their row and column (both from 1).
// Case is ignored in keywords and names; comments are //, { } and (* *);
// a string literal joins quoted parts ('it''s') and character codes (#13#10,
// #$0A) written next to each other.

#include <QString>

#include <cstdint>
#include <vector>

namespace travesko::script {

enum class Tok {
    End,
    Ident,
    IntLit,
    RealLit,
    StrLit,
    // symbols
    Plus,
    Minus,
    Star,
    Slash,
    Eq,
    NotEq,
    Less,
    LessEq,
    Greater,
    GreaterEq,
    LParen,
    RParen,
    LBracket,
    RBracket,
    Comma,
    Semi,
    Colon,
    Assign,
    Dot,
    DotDot,
    Caret,
    At,
    // keywords
    KwAnd,
    KwArray,
    KwBegin,
    KwCase,
    KwConst,
    KwDiv,
    KwDo,
    KwDownto,
    KwElse,
    KwEnd,
    KwExcept,
    KwFinally,
    KwFor,
    KwFunction,
    KwIf,
    KwIn,
    KwMod,
    KwNil,
    KwNot,
    KwOf,
    KwOr,
    KwProcedure,
    KwProgram,
    KwRaise,
    KwRepeat,
    KwShl,
    KwShr,
    KwThen,
    KwTo,
    KwTry,
    KwType,
    KwUntil,
    KwUses,
    KwVar,
    KwWhile,
    KwXor,
    Error,
};

struct Token {
    Tok kind = Tok::End;
    int row = 1;
    int col = 1;
    QString text; // the name as written, the string's value, or the error message
    std::int64_t intValue = 0;
    double realValue = 0;
};

// The whole text as tokens, ending with one End token; a character that cannot
// start a token, an unterminated string or comment and an out-of-range number
// give an Error token (its text says why) and end the list there.
std::vector<Token> tokenize(const QString &source);

// How a token kind is written, for messages ("';'", "'begin'", "identifier").
QString tokenName(Tok kind);

} // namespace travesko::script
