// The parser's tokens and names, the program and a routine heading, and the
// two entries; script_compiler.h says where the other parts are parsed.

#include "platform/script/script_parser.h"

#include "platform/script/script_compiler.h"

namespace travesko::script::compiler {

// Int64 wins outright. Cardinal mixed with a signed kind gives Int64 so that both ranges fit, and
// Cardinal with an unsigned kind stays Cardinal. Every other pair, even ShortInt with SmallInt,
// gives LongInt.
IntKind combine(IntKind a, IntKind b)
{
    if (a == IntKind::Int64 || b == IntKind::Int64)
        return IntKind::Int64;
    const auto isSigned
        = [](IntKind k) { return k == IntKind::ShortInt || k == IntKind::SmallInt || k == IntKind::LongInt; };
    if (a == IntKind::Cardinal || b == IntKind::Cardinal)
        return (isSigned(a) || isSigned(b)) ? IntKind::Int64 : IntKind::Cardinal;
    return IntKind::LongInt;
}

bool isText(const Type &t) { return t.kind == TypeKind::String || t.kind == TypeKind::Char; }

ExprPtr literal(const Token &at, Value value, TypeRef type)
{
    auto e = At<LiteralExpr>(at);
    e->value = std::move(value);
    e->type = std::move(type);
    // Literals are always constant, which is why fold leaves them alone.
    e->constant = true;
    return e;
}

Parser::Parser(std::vector<Token> tokens, std::shared_ptr<const ImportSet> imports)
    : m_t(std::move(tokens))
    , m_imports(std::move(imports))
{
    // parseHeading passes no imports, so no builtins exist there.
    if (!m_imports)
        return;
    for (const auto &v : m_imports->variables) {
        Symbol s;
        s.kind = SymKind::Var;
        s.type = v.type;
        // Each imported variable takes the next global slot in import order.
        s.slot = static_cast<int>(m_program->globalTypes.size());
        m_program->globalTypes.push_back(v.type);
        // Keys are lowercased, and lookup lowercases too, so names match in any case. lookup tries
        // locals, then globals, then builtins, so program declarations hide imports.
        m_builtins.insert(v.name.toLower(), s);
    }
    for (const auto &c : m_imports->constants) {
        Symbol s;
        s.kind = SymKind::Const;
        s.type = c.type;
        s.value = c.value;
        m_builtins.insert(c.name.toLower(), s);
    }
    for (const auto &r : m_imports->routines) {
        Symbol s;
        s.kind = SymKind::Host;
        s.type = r->result;
        s.host = r.get();
        m_builtins.insert(r->name.toLower(), s);
    }
}

// program = [ "program" ident ";" ] [ "uses" ident { "," ident } ";" ]
//           declarations "begin" statementList "end" "." .
// A routine declared forward must have its body by the end.
std::unique_ptr<CompiledProgram> Parser::program()
{
    m_program->imports = m_imports;
    if (accept(Tok::KwProgram)) {
        // The program name and the uses list are parsed and then discarded.
        expect(Tok::Ident);
        expect(Tok::Semi);
    }
    if (accept(Tok::KwUses)) {
        do
            expect(Tok::Ident);
        while (accept(Tok::Comma));
        expect(Tok::Semi);
    }
    declarations(true);
    const Token &begin = expect(Tok::KwBegin);
    m_program->main.row = begin.row;
    m_program->main.col = begin.col;
    statementList(m_program->main.body, Tok::KwEnd);
    expect(Tok::KwEnd);
    expect(Tok::Dot);
    // Forward declarations are checked only after the main block, so a body may follow anywhere
    // before it.
    for (const auto &f : m_program->functions) {
        if (!f->body)
            fail(f->row, f->col, QStringLiteral("Unsatisfied forward declaration '%1'").arg(f->name));
    }
    return std::move(m_program);
}

// heading = ( "procedure" | "function" ) ident
//           [ "(" [ paramGroup { ";" paramGroup } ] ")" ] [ ":" type ] [ ";" ] .
// A function has the ": type" of its result, a procedure none. The host
// registers its routines with such headings (parseHeading).
Heading Parser::heading()
{
    Heading h;
    // isFunction is read before accept consumes the keyword.
    const bool isFunction = cur().kind == Tok::KwFunction;
    if (!accept(Tok::KwFunction))
        expect(Tok::KwProcedure);
    h.name = expect(Tok::Ident).text;
    if (accept(Tok::LParen)) {
        if (!accept(Tok::RParen)) {
            do
                paramGroup(h.params);
            while (accept(Tok::Semi));
            expect(Tok::RParen);
        }
    }
    h.result = types::voidType();
    if (isFunction) {
        expect(Tok::Colon);
        h.result = parseType();
    }
    // The trailing ";" is optional, so heading text registered by the host may omit it.
    accept(Tok::Semi);
    return h;
}

const Token &Parser::take()
{
    // take never moves past the last token. At the end of input every further call returns that
    // same token. An error token fails with the lexer's own text when it is consumed.
    const Token &t = m_t[m_pos];
    if (t.kind == Tok::Error)
        fail(t.row, t.col, t.text);
    if (m_pos + 1 < m_t.size())
        ++m_pos;
    return t;
}

bool Parser::accept(Tok kind)
{
    if (cur().kind != kind)
        return false;
    take();
    return true;
}

const Token &Parser::expect(Tok kind)
{
    // An error token is checked first, so the lexer's message wins over "X expected".
    if (cur().kind == Tok::Error)
        fail(cur().row, cur().col, cur().text);
    if (cur().kind != kind)
        fail(cur(), QStringLiteral("%1 expected but %2 found").arg(tokenName(kind), describe(cur())));
    return take();
}

QString Parser::describe(const Token &t)
{
    if (t.kind == Tok::Ident)
        return QStringLiteral("'%1'").arg(t.text);
    return tokenName(t.kind);
}

// fail always throws. Callers such as evalConstant and factor rely on it never returning.
void Parser::fail(int row, int col, const QString &text) { throw CompileFailure { CompileMessage { row, col, text } }; }

void Parser::fail(const Node &at, const QString &text) { fail(at.row, at.col, text); }

void Parser::fail(const Token &at, const QString &text)
{
    // An error token's own text replaces the given message.
    fail(at.row, at.col, at.kind == Tok::Error ? at.text : text);
}

const Symbol *Parser::lookup(const QString &name) const
{
    const QString key = name.toLower();
    // With no local scope, lookup starts at the globals.
    if (m_locals) {
        const auto it = m_locals->constFind(key);
        if (it != m_locals->constEnd())
            return &it.value();
    }
    auto it = m_globals.constFind(key);
    if (it != m_globals.constEnd())
        return &it.value();
    it = m_builtins.constFind(key);
    if (it != m_builtins.constEnd())
        return &it.value();
    return nullptr;
}

void Parser::declare(const Token &at, const QString &name, const Symbol &symbol)
{
    const QString key = name.toLower();
    // Duplicates are checked only within the current scope, so a local may hide a global or a
    // builtin.
    if (scope().contains(key))
        fail(at, QStringLiteral("Duplicate identifier '%1'").arg(name));
    scope().insert(key, symbol);
}

int Parser::newSlot(const TypeRef &type)
{
    // Inside a routine the slot indexes the function's slotTypes; otherwise it indexes the
    // program's globals. Either way the index is the new type's position.
    if (m_function) {
        m_function->slotTypes.push_back(type);
        return static_cast<int>(m_function->slotTypes.size()) - 1;
    }
    m_program->globalTypes.push_back(type);
    return static_cast<int>(m_program->globalTypes.size()) - 1;
}

} // namespace travesko::script::compiler

namespace travesko::script {

using compiler::CompileFailure;
using compiler::Parser;

std::optional<Heading> parseHeading(const QString &text, CompileMessage *error)
{
    try {
        Parser p(tokenize(text), nullptr);
        Heading h = p.heading();
        // expectEnd requires that nothing follows the single heading.
        p.expectEnd();
        return h;
    } catch (const CompileFailure &f) {
        if (error)
            *error = f.message;
        return std::nullopt;
    }
}

std::unique_ptr<CompiledProgram> compileProgram(
    const QString &source, const std::shared_ptr<const ImportSet> &imports, CompileMessage &error)
{
    try {
        // Only CompileFailure is caught. It fills error and yields nullptr.
        return Parser(tokenize(source), imports).program();
    } catch (const CompileFailure &f) {
        error = f.message;
        return nullptr;
    }
}

} // namespace travesko::script
