#pragma once
// The script compiler's parser, shared by the files that parse each part of
// the language. It parses and checks in one pass by recursive descent: one
// member function per rule of the grammar, with the rule written beside the
// function that parses it. The language is a subset of Pascal; words are
// case-blind. In outline:
//
//   program          = [ "program" ident ";" ] [ "uses" ident { "," ident } ";" ]
//                      declarations "begin" statementList "end" "." .
//   declarations     = { "var" varSection | "const" constSection
//                      | "type" typeSection | routine } .
//   statement        = [ "begin" statementList "end" | "while" ... | "repeat" ...
//                      | ifStatement | forStatement | caseStatement
//                      | tryStatement | "raise" ... | simpleStatement ] .
//   expression       = simpleExpression { relOp simpleExpression | "in" set } .
//   simpleExpression = [ sign ] term { addOp term } .
//   term             = factor { mulOp factor } .
//   factor           = literal | "(" expression ")" | "not" factor | designator .
//   designator       = name [ arguments ] selectors .
//
// script_parser.cpp holds the tokens, the names, the program and the entries;
// script_parse_declarations.cpp the declarations; script_parse_statements.cpp
// the statements; script_parse_expressions.cpp the operators, conversions and
// constant folding; script_parse_designators.cpp names, calls, casts,
// intrinsics and members.

#include "platform/script/script_ast.h"
#include "platform/script/script_lexer.h"
#include "platform/script/script_nodes.h"
#include "platform/script/script_program.h"
#include "platform/script/script_types.h"

#include <QHash>
#include <QString>

#include <algorithm>
#include <memory>
#include <vector>

namespace travesko::script::compiler {

constexpr int kMaxNesting = 200; // nested expressions and statements: the parser's own stack

// Thrown at the first error; the entries turn it into a CompileMessage.
struct CompileFailure {
    CompileMessage message;
};

enum class SymKind { Var, Const, Type, Func, Host };

struct Symbol {
    SymKind kind = SymKind::Var;
    TypeRef type;
    bool global = true;
    int slot = 0;
    bool byRef = false;
    Value value;
    Function *function = nullptr;
    const HostRoutine *host = nullptr;
};

// The integer kind of an operation on two integers.
IntKind combine(IntKind a, IntKind b);
bool isText(const Type &t);

// A new node placed at a token.
template <typename T> std::unique_ptr<T> At(const Token &t)
{
    auto node = std::make_unique<T>();
    node->row = t.row;
    node->col = t.col;
    return node;
}

ExprPtr literal(const Token &at, Value value, TypeRef type);

class Parser {
public:
    Parser(std::vector<Token> tokens, std::shared_ptr<const ImportSet> imports);
    std::unique_ptr<CompiledProgram> program();
    Heading heading();
    void expectEnd() { expect(Tok::End); }

private:
    // --- Tokens and names (script_parser.cpp)

    const Token &cur() const { return m_t[m_pos]; }
    const Token &peek(std::size_t n = 1) const { return m_t[std::min(m_pos + n, m_t.size() - 1)]; }
    // The current token, stepping past it (never past the end); an invalid
    // token fails here, whatever was expected.
    const Token &take();
    bool accept(Tok kind);
    const Token &expect(Tok kind);
    // A token as an error message names it.
    static QString describe(const Token &t);
    [[noreturn]] static void fail(int row, int col, const QString &text);
    [[noreturn]] static void fail(const Node &at, const QString &text);
    // An invalid token reports itself, whatever was expected there.
    [[noreturn]] static void fail(const Token &at, const QString &text);

    // Held by each statement and expression being parsed: too deep a nesting
    // fails before the parser's own stack runs out.
    class Nest {
    public:
        explicit Nest(Parser &p)
            : m_p(p)
        {
            if (++m_p.m_nesting > kMaxNesting)
                fail(p.cur(), QStringLiteral("Nesting too deep (limit %1)").arg(kMaxNesting));
        }
        ~Nest() { --m_p.m_nesting; }
        Nest(const Nest &) = delete;
        Nest &operator=(const Nest &) = delete;

    private:
        Parser &m_p;
    };

    QHash<QString, Symbol> &scope() { return m_locals ? *m_locals : m_globals; }
    // A name in the routine's locals, then the program's globals, then the
    // predeclared names of the imports.
    const Symbol *lookup(const QString &name) const;
    void declare(const Token &at, const QString &name, const Symbol &symbol);
    // A new variable's slot: in the routine's frame inside a routine, else global.
    int newSlot(const TypeRef &type);

    // --- Declarations (script_parse_declarations.cpp)

    void declarations(bool global);
    void varSection(bool global);
    void constSection();
    void typeSection();
    TypeRef parseType();
    void paramGroup(std::vector<Param> &params);
    void routine();

    // --- Statements (script_parse_statements.cpp)

    // The words that close a statement list.
    static bool endsList(Tok k);
    void statementList(std::vector<StmtPtr> &out, Tok terminator);
    StmtPtr statement();
    ExprPtr condition();
    StmtPtr ifStatement();
    StmtPtr forStatement();
    StmtPtr caseStatement();
    StmtPtr tryStatement();
    // "raise Exception.Create(Msg)" or "raise Msg".
    ExprPtr raiseArgument();
    StmtPtr simpleStatement();
    // "s := s + x" with s a string variable becomes an append, so a loop that
    // builds a string is linear, not quadratic.
    static StmtPtr appendInPlace(const Token &at, ExprPtr &target, ExprPtr &value);
    ExprPtr resultVariable(const Token &at);

    // --- Expressions (script_parse_expressions.cpp)

    SetRange setRange(const Type &elementType);
    // A case label or set member, of the selector's type.
    ExprPtr labelValue(const Type &elementType);
    ExprPtr constantExpr();
    // The value of a constant expression, run now; a run-time error in it
    // (a division by zero) is a compile error at its place.
    Value evalConstant(const Expr &e);
    // A constant expression becomes the literal of its value.
    ExprPtr fold(ExprPtr e);
    // `e` as a value of `target`: a type mismatch fails, a conversion (integer
    // widths, integer to Double, a static array copy, nil to an object) is
    // made explicit in the tree.
    ExprPtr coerce(ExprPtr e, const TypeRef &target);
    static bool isRelation(Tok k);
    ExprPtr expression();
    ExprPtr inSet(const Token &op, ExprPtr value);
    // The type checks of a comparison and of the operators of sums and terms.
    ExprPtr relation(const Token &op, ExprPtr l, ExprPtr r);
    ExprPtr simpleExpression();
    ExprPtr term();
    ExprPtr arithmetic(const Token &opToken, ExprPtr l, ExprPtr r);
    ExprPtr factor();

    // --- Designators: names, calls, casts, members (script_parse_designators.cpp)

    ExprPtr variable(const Token &at, const Symbol &s);
    std::vector<ExprPtr> arguments(const Token &at, const std::vector<Param> &params, const QString &name);
    ExprPtr designator();
    // A name no declaration holds: an intrinsic, a predeclared type's cast,
    // or "TStringList.Create".
    ExprPtr unresolved(const Token &t);
    ExprPtr typeCast(const Token &t, const TypeRef &type);
    ExprPtr intrinsic(const Token &t, Intrinsic which);
    ExprPtr selectors(ExprPtr e);
    ExprPtr index(const Token &at, ExprPtr base);
    ExprPtr member(ExprPtr object);
    ExprPtr hostMember(ExprPtr object);

    std::vector<Token> m_t; // ends with Tok::End
    std::size_t m_pos = 0;
    std::shared_ptr<const ImportSet> m_imports;
    std::unique_ptr<CompiledProgram> m_program = std::make_unique<CompiledProgram>();
    QHash<QString, Symbol> m_builtins;
    QHash<QString, Symbol> m_globals;
    QHash<QString, Symbol> *m_locals = nullptr;
    Function *m_function = nullptr;
    int m_nesting = 0;
    int m_loops = 0;
    int m_handlers = 0;
};

} // namespace travesko::script::compiler
