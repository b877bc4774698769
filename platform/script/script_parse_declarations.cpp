// Declarations: variables, constants, types, parameters and routines.

#include "platform/script/script_compiler.h"

#include "platform/script/script_class.h"

namespace travesko::script::compiler {

// declarations = { "var" varSection | "const" constSection | "type" typeSection
//                | routine } .
// Routines are declared at the top level only: no nested routines.
void Parser::declarations(bool global)
{
    for (;;) {
        if (accept(Tok::KwVar))
            varSection(global);
        else if (accept(Tok::KwConst))
            constSection();
        else if (accept(Tok::KwType))
            typeSection();
        else if (cur().kind == Tok::KwProcedure || cur().kind == Tok::KwFunction) {
            if (!global)
                fail(cur(), QStringLiteral("Nested routines are not supported"));
            routine();
        } else
            return;
    }
}

// varSection = { ident { "," ident } ":" type [ "=" constantExpr ] ";" } .
// The initial value is for a single global variable only.
void Parser::varSection(bool global)
{
    while (cur().kind == Tok::Ident) {
        std::vector<Token> names { take() };
        while (accept(Tok::Comma))
            names.push_back(expect(Tok::Ident));
        expect(Tok::Colon);
        const TypeRef type = parseType();
        ExprPtr init;
        if (accept(Tok::Eq)) {
            if (!global || names.size() != 1)
                fail(cur(), QStringLiteral("Only a single global variable can be initialised"));
            init = coerce(constantExpr(), type);
        }
        expect(Tok::Semi);
        for (const Token &n : names) {
            Symbol s;
            s.kind = SymKind::Var;
            s.type = type;
            s.global = global;
            s.slot = newSlot(type);
            declare(n, n.text, s);
            if (init)
                m_program->initialValues.emplace_back(s.slot, std::move(init));
        }
    }
}

// constSection = { ident [ ":" type ] "=" constantExpr ";" } .
void Parser::constSection()
{
    while (cur().kind == Tok::Ident) {
        const Token &name = take();
        TypeRef declared;
        if (accept(Tok::Colon))
            declared = parseType();
        expect(Tok::Eq);
        ExprPtr value = constantExpr();
        if (declared)
            value = coerce(std::move(value), declared);
        expect(Tok::Semi);
        Symbol s;
        s.kind = SymKind::Const;
        s.type = value->type;
        s.value = evalConstant(*value);
        declare(name, name.text, s);
    }
}

// typeSection = { ident "=" type ";" } .
void Parser::typeSection()
{
    while (cur().kind == Tok::Ident) {
        const Token &name = take();
        expect(Tok::Eq);
        Symbol s;
        s.kind = SymKind::Type;
        s.type = parseType();
        expect(Tok::Semi);
        declare(name, name.text, s);
    }
}

// type = "array" [ "[" bounds { "," bounds } "]" ] "of" type | typeName .
// bounds = constantExpr ".." constantExpr .
// Without bounds the array is dynamic; "array[a..b, c..d] of T" is
// "array[a..b] of array[c..d] of T". A type name is a declared type, a
// predeclared one, or a class the host imports.
TypeRef Parser::parseType()
{
    if (accept(Tok::KwArray)) {
        std::vector<std::pair<std::int64_t, std::int64_t>> bounds;
        if (accept(Tok::LBracket)) {
            do {
                const Token &at = cur();
                const std::int64_t low = evalConstant(*constantExpr()).asInt();
                expect(Tok::DotDot);
                const std::int64_t high = evalConstant(*constantExpr()).asInt();
                if (high < low || high - low >= (std::int64_t(1) << 24))
                    fail(at, QStringLiteral("Invalid array bounds"));
                bounds.emplace_back(low, high);
            } while (accept(Tok::Comma));
            expect(Tok::RBracket);
        }
        expect(Tok::KwOf);
        TypeRef element = parseType();
        if (bounds.empty())
            return types::dynamicArray(element);
        for (auto it = bounds.rbegin(); it != bounds.rend(); ++it)
            element = types::staticArray(element, it->first, it->second);
        return element;
    }
    const Token &name = expect(Tok::Ident);
    if (const Symbol *s = lookup(name.text); s && s->kind == SymKind::Type)
        return s->type;
    if (TypeRef t = types::byName(name.text))
        return t;
    if (m_imports) {
        for (const auto &c : m_imports->classes) {
            if (c->name.compare(name.text, Qt::CaseInsensitive) == 0)
                return classType(c);
        }
    }
    fail(name, QStringLiteral("Unknown type '%1'").arg(name.text));
}

// paramGroup = [ "var" | "const" | "out" ] ident { "," ident } ":" type .
// "var" and "out" pass by reference; "out" is a plain name elsewhere.
void Parser::paramGroup(std::vector<Param> &params)
{
    bool byRef = false;
    if (accept(Tok::KwVar))
        byRef = true;
    else if (accept(Tok::KwConst))
        byRef = false;
    else if (cur().kind == Tok::Ident && cur().text.compare(QLatin1String("out"), Qt::CaseInsensitive) == 0
        && peek().kind == Tok::Ident) {
        take();
        byRef = true;
    }
    std::vector<QString> names { expect(Tok::Ident).text };
    while (accept(Tok::Comma))
        names.push_back(expect(Tok::Ident).text);
    expect(Tok::Colon);
    const TypeRef type = parseType();
    for (const QString &n : names)
        params.push_back(Param { n, type, byRef });
}

// routine = heading ( "forward" ";" | declarations "begin" statementList "end" ";" ) .
// A forward heading is matched by the later one of the same name and
// parameter count; a function's "Result" is a local variable.
void Parser::routine()
{
    const Token &at = cur();
    Heading h = heading();
    Function *f = nullptr;
    if (const auto it = m_globals.constFind(h.name.toLower()); it != m_globals.constEnd()) {
        const Symbol &s = it.value();
        if (s.kind != SymKind::Func || s.function->body || s.function->params.size() != h.params.size())
            fail(at, QStringLiteral("Duplicate identifier '%1'").arg(h.name));
        f = s.function;
    } else {
        auto fn = std::make_unique<Function>();
        fn->name = h.name;
        fn->params = h.params;
        fn->result = h.result;
        fn->row = at.row;
        fn->col = at.col;
        f = fn.get();
        m_program->functions.push_back(std::move(fn));
        Symbol s;
        s.kind = SymKind::Func;
        s.type = h.result;
        s.function = f;
        m_globals.insert(h.name.toLower(), s);
    }
    if (cur().kind == Tok::Ident && cur().text.compare(QLatin1String("forward"), Qt::CaseInsensitive) == 0) {
        take();
        expect(Tok::Semi);
        return;
    }
    QHash<QString, Symbol> locals;
    m_locals = &locals;
    m_function = f;
    f->slotTypes.clear();
    for (const Param &p : f->params) {
        Symbol s;
        s.kind = SymKind::Var;
        s.type = p.type;
        s.global = false;
        s.byRef = p.byRef;
        s.slot = newSlot(p.type);
        declare(at, p.name, s);
    }
    if (f->result->kind != TypeKind::Void) {
        Symbol s;
        s.kind = SymKind::Var;
        s.type = f->result;
        s.global = false;
        s.slot = newSlot(f->result);
        f->resultSlot = s.slot;
        locals.insert(QStringLiteral("result"), s);
    }
    declarations(false);
    const Token &begin = expect(Tok::KwBegin);
    auto body = At<BlockStmt>(begin);
    statementList(body->body, Tok::KwEnd);
    expect(Tok::KwEnd);
    expect(Tok::Semi);
    f->body = std::move(body);
    m_locals = nullptr;
    m_function = nullptr;
}

} // namespace travesko::script::compiler
