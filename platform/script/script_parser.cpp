#include "platform/script/script_parser.h"

#include "platform/script/script_class.h"
#include "platform/script/script_nodes.h"

#include <limits>

namespace travesko::script {

namespace {

constexpr int kMaxNesting = 200; // nested expressions and statements: the parser's own stack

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

struct IntrinsicInfo {
    const char *name;
    Intrinsic which;
};

constexpr IntrinsicInfo kIntrinsics[] = {
    { "inc", Intrinsic::Inc },
    { "dec", Intrinsic::Dec },
    { "length", Intrinsic::Length },
    { "setlength", Intrinsic::SetLength },
    { "setarraylength", Intrinsic::SetLength },
    { "getarraylength", Intrinsic::Length },
    { "high", Intrinsic::High },
    { "low", Intrinsic::Low },
    { "copy", Intrinsic::Copy },
    { "ord", Intrinsic::Ord },
    { "chr", Intrinsic::Chr },
    { "succ", Intrinsic::Succ },
    { "pred", Intrinsic::Pred },
    { "abs", Intrinsic::Abs },
    { "assigned", Intrinsic::Assigned },
    { "freeandnil", Intrinsic::FreeAndNil },
    { "format", Intrinsic::Format },
};

struct MemberInfo {
    const char *name;
    ListMember member;
    int argCount; // method arguments, or 1 for an indexed property
    bool property;
};

constexpr MemberInfo kMembers[] = {
    { "free", ListMember::Free, 0, false },
    { "add", ListMember::Add, 1, false },
    { "append", ListMember::Append, 1, false },
    { "clear", ListMember::Clear, 0, false },
    { "delete", ListMember::Delete, 1, false },
    { "insert", ListMember::Insert, 2, false },
    { "indexof", ListMember::IndexOf, 1, false },
    { "sort", ListMember::Sort, 0, false },
    { "loadfromfile", ListMember::LoadFromFile, 1, false },
    { "savetofile", ListMember::SaveToFile, 1, false },
    { "count", ListMember::Count, 0, true },
    { "strings", ListMember::Strings, 1, true },
    { "text", ListMember::Text, 0, true },
    { "commatext", ListMember::CommaText, 0, true },
    { "names", ListMember::Names, 1, true },
    { "values", ListMember::Values, 1, true },
    { "sorted", ListMember::Sorted, 0, true },
};

TypeRef memberType(ListMember m)
{
    switch (m) {
    case ListMember::Add:
    case ListMember::Append: // Append is a procedure; Add's result may be dropped
    case ListMember::IndexOf:
    case ListMember::Count:
        return m == ListMember::Append ? types::voidType() : types::integer();
    case ListMember::Strings:
    case ListMember::Text:
    case ListMember::CommaText:
    case ListMember::Names:
    case ListMember::Values:
        return types::string();
    case ListMember::Sorted:
        return types::boolean();
    default:
        return types::voidType();
    }
}

// Argument types of the list's methods and indexed properties.
TypeRef memberArgType(ListMember m, int i)
{
    if (m == ListMember::Delete || m == ListMember::Strings || m == ListMember::Names
        || (m == ListMember::Insert && i == 0))
        return types::integer();
    return types::string();
}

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

template <typename T> std::unique_ptr<T> At(const Token &t)
{
    auto node = std::make_unique<T>();
    node->row = t.row;
    node->col = t.col;
    return node;
}

ExprPtr literal(const Token &at, Value value, TypeRef type)
{
    auto e = At<LiteralExpr>(at);
    e->value = std::move(value);
    e->type = std::move(type);
    e->constant = true;
    return e;
}

class Parser {
public:
    Parser(std::vector<Token> tokens, std::shared_ptr<const ImportSet> imports)
        : m_t(std::move(tokens))
        , m_imports(std::move(imports))
    {
        if (!m_imports)
            return;
        for (const auto &v : m_imports->variables) {
            Symbol s;
            s.kind = SymKind::Var;
            s.type = v.type;
            s.slot = static_cast<int>(m_program->globalTypes.size());
            m_program->globalTypes.push_back(v.type);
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

    std::unique_ptr<CompiledProgram> program()
    {
        m_program->imports = m_imports;
        if (accept(Tok::KwProgram)) {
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
        for (const auto &f : m_program->functions) {
            if (!f->body)
                fail(f->row, f->col, QStringLiteral("Unsatisfied forward declaration '%1'").arg(f->name));
        }
        return std::move(m_program);
    }

    Heading heading()
    {
        Heading h;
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
        accept(Tok::Semi);
        return h;
    }

    void expectEnd() { expect(Tok::End); }

private:
    // --- Tokens

    const Token &cur() const { return m_t[m_pos]; }
    const Token &peek(std::size_t n = 1) const { return m_t[std::min(m_pos + n, m_t.size() - 1)]; }
    const Token &take()
    {
        const Token &t = m_t[m_pos];
        if (t.kind == Tok::Error)
            fail(t.row, t.col, t.text);
        if (m_pos + 1 < m_t.size())
            ++m_pos;
        return t;
    }
    bool accept(Tok kind)
    {
        if (cur().kind != kind)
            return false;
        take();
        return true;
    }
    const Token &expect(Tok kind)
    {
        if (cur().kind == Tok::Error)
            fail(cur().row, cur().col, cur().text);
        if (cur().kind != kind)
            fail(cur(), QStringLiteral("%1 expected but %2 found").arg(tokenName(kind), describe(cur())));
        return take();
    }
    static QString describe(const Token &t)
    {
        if (t.kind == Tok::Ident)
            return QStringLiteral("'%1'").arg(t.text);
        return tokenName(t.kind);
    }
    [[noreturn]] static void fail(int row, int col, const QString &text)
    {
        throw CompileFailure { CompileMessage { row, col, text } };
    }
    [[noreturn]] static void fail(const Node &at, const QString &text) { fail(at.row, at.col, text); }
    // An invalid token reports itself, whatever was expected there.
    [[noreturn]] static void fail(const Token &at, const QString &text)
    {
        fail(at.row, at.col, at.kind == Tok::Error ? at.text : text);
    }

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

    // --- Names

    QHash<QString, Symbol> &scope() { return m_locals ? *m_locals : m_globals; }

    const Symbol *lookup(const QString &name) const
    {
        const QString key = name.toLower();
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

    void declare(const Token &at, const QString &name, const Symbol &symbol)
    {
        const QString key = name.toLower();
        if (scope().contains(key))
            fail(at, QStringLiteral("Duplicate identifier '%1'").arg(name));
        scope().insert(key, symbol);
    }

    int newSlot(const TypeRef &type)
    {
        if (m_function) {
            m_function->slotTypes.push_back(type);
            return static_cast<int>(m_function->slotTypes.size()) - 1;
        }
        m_program->globalTypes.push_back(type);
        return static_cast<int>(m_program->globalTypes.size()) - 1;
    }

    // --- Declarations

    void declarations(bool global)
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

    void varSection(bool global)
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

    void constSection()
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

    void typeSection()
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

    TypeRef parseType()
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

    void paramGroup(std::vector<Param> &params)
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

    void routine()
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

    // --- Statements

    static bool endsList(Tok k)
    {
        return k == Tok::KwEnd || k == Tok::KwUntil || k == Tok::KwExcept || k == Tok::KwFinally || k == Tok::End;
    }

    void statementList(std::vector<StmtPtr> &out, Tok terminator)
    {
        for (;;) {
            if (StmtPtr s = statement())
                out.push_back(std::move(s));
            if (accept(Tok::Semi))
                continue;
            if (cur().kind == terminator || endsList(cur().kind))
                return;
            fail(cur(), QStringLiteral("';' expected but %1 found").arg(describe(cur())));
        }
    }

    StmtPtr statement()
    {
        Nest nest(*this);
        const Token &t = cur();
        switch (t.kind) {
        case Tok::KwBegin: {
            take();
            auto b = At<BlockStmt>(t);
            statementList(b->body, Tok::KwEnd);
            expect(Tok::KwEnd);
            return b;
        }
        case Tok::KwIf:
            return ifStatement();
        case Tok::KwWhile: {
            take();
            auto w = At<WhileStmt>(t);
            w->condition = condition();
            expect(Tok::KwDo);
            ++m_loops;
            w->body = statement();
            --m_loops;
            return w;
        }
        case Tok::KwRepeat: {
            take();
            auto r = At<RepeatStmt>(t);
            ++m_loops;
            statementList(r->body.body, Tok::KwUntil);
            --m_loops;
            expect(Tok::KwUntil);
            r->condition = condition();
            return r;
        }
        case Tok::KwFor:
            return forStatement();
        case Tok::KwCase:
            return caseStatement();
        case Tok::KwTry:
            return tryStatement();
        case Tok::KwRaise: {
            take();
            auto r = At<RaiseStmt>(t);
            if (!endsList(cur().kind) && cur().kind != Tok::Semi && cur().kind != Tok::KwElse)
                r->message = raiseArgument();
            return r;
        }
        case Tok::Ident:
            return simpleStatement();
        default:
            return nullptr; // the empty statement
        }
    }

    ExprPtr condition()
    {
        ExprPtr c = expression();
        if (c->type->kind != TypeKind::Boolean)
            fail(*c, QStringLiteral("Type mismatch: Boolean expected but %1 found").arg(c->type->name));
        return c;
    }

    StmtPtr ifStatement()
    {
        auto s = At<IfStmt>(take());
        s->condition = condition();
        expect(Tok::KwThen);
        s->then = statement();
        if (accept(Tok::KwElse))
            s->otherwise = statement();
        return s;
    }

    StmtPtr forStatement()
    {
        auto s = At<ForStmt>(take());
        const Token &var = expect(Tok::Ident);
        const Symbol *sym = lookup(var.text);
        if (!sym || sym->kind != SymKind::Var || !isOrdinal(*sym->type))
            fail(var, QStringLiteral("Ordinal variable expected in for loop"));
        s->variable = variable(var, *sym);
        expect(Tok::Assign);
        s->from = coerce(expression(), s->variable->type);
        if (accept(Tok::KwDownto))
            s->down = true;
        else
            expect(Tok::KwTo);
        s->to = coerce(expression(), s->variable->type);
        expect(Tok::KwDo);
        ++m_loops;
        s->body = statement();
        --m_loops;
        return s;
    }

    StmtPtr caseStatement()
    {
        auto s = At<CaseStmt>(take());
        s->selector = expression();
        const Type &st = *s->selector->type;
        if (!isOrdinal(st) && st.kind != TypeKind::String)
            fail(*s->selector, QStringLiteral("Ordinal or string expression expected"));
        expect(Tok::KwOf);
        while (cur().kind != Tok::KwElse && cur().kind != Tok::KwEnd) {
            CaseBranch b;
            do
                b.labels.push_back(setRange(st));
            while (accept(Tok::Comma));
            expect(Tok::Colon);
            b.body = statement();
            s->branches.push_back(std::move(b));
            if (!accept(Tok::Semi))
                break;
        }
        if (accept(Tok::KwElse)) {
            auto other = At<BlockStmt>(cur());
            statementList(other->body, Tok::KwEnd);
            s->otherwise = std::move(other);
        }
        expect(Tok::KwEnd);
        return s;
    }

    SetRange setRange(const Type &elementType)
    {
        SetRange r;
        r.low = labelValue(elementType);
        if (accept(Tok::DotDot))
            r.high = labelValue(elementType);
        return r;
    }

    ExprPtr labelValue(const Type &elementType)
    {
        ExprPtr e = constantExpr();
        const bool ok
            = isText(elementType) ? isText(*e->type) : (isOrdinal(*e->type) && e->type->kind == elementType.kind);
        if (!ok)
            fail(*e, QStringLiteral("Type mismatch: %1 expected but %2 found").arg(elementType.name, e->type->name));
        return e;
    }

    StmtPtr tryStatement()
    {
        auto s = At<TryStmt>(take());
        statementList(s->body.body, Tok::KwEnd);
        if (accept(Tok::KwExcept)) {
            s->except = At<BlockStmt>(cur());
            ++m_handlers;
            statementList(s->except->body, Tok::KwEnd);
            --m_handlers;
        } else {
            expect(Tok::KwFinally);
            s->finally = At<BlockStmt>(cur());
            statementList(s->finally->body, Tok::KwEnd);
        }
        expect(Tok::KwEnd);
        return s;
    }

    // "raise Exception.Create(Msg)" or "raise Msg".
    ExprPtr raiseArgument()
    {
        if (cur().kind == Tok::Ident && cur().text.compare(QLatin1String("exception"), Qt::CaseInsensitive) == 0
            && peek().kind == Tok::Dot) {
            take();
            take();
            const Token &create = expect(Tok::Ident);
            if (create.text.compare(QLatin1String("create"), Qt::CaseInsensitive) != 0)
                fail(create, QStringLiteral("'Create' expected"));
            expect(Tok::LParen);
            ExprPtr msg = coerce(expression(), types::string());
            expect(Tok::RParen);
            return msg;
        }
        return coerce(expression(), types::string());
    }

    StmtPtr simpleStatement()
    {
        const Token &t = cur();
        const QString lower = t.text.toLower();
        if (!lookup(t.text)) {
            if (lower == QLatin1String("break") || lower == QLatin1String("continue")) {
                take();
                if (m_loops == 0)
                    fail(t, QStringLiteral("'%1' outside a loop").arg(t.text));
                auto j = At<JumpStmt>(t);
                j->flow = lower == QLatin1String("break") ? Flow::Break : Flow::Continue;
                return j;
            }
            if (lower == QLatin1String("exit")) {
                take();
                auto j = At<JumpStmt>(t);
                j->flow = Flow::Exit;
                if (accept(Tok::LParen)) {
                    if (!m_function || m_function->resultSlot < 0)
                        fail(t, QStringLiteral("Exit with a value outside a function"));
                    j->resultTarget = resultVariable(t);
                    j->result = coerce(expression(), m_function->result);
                    expect(Tok::RParen);
                }
                return j;
            }
        }
        ExprPtr target;
        // Inside a function its own name, assigned to, is its result.
        if (m_function && m_function->resultSlot >= 0 && peek().kind == Tok::Assign
            && t.text.compare(m_function->name, Qt::CaseInsensitive) == 0) {
            take();
            target = resultVariable(t);
        } else {
            target = designator();
        }
        if (cur().kind == Tok::Assign) {
            const Token &op = take();
            if (!target->assignable())
                fail(op, QStringLiteral("Left side cannot be assigned to"));
            ExprPtr value = coerce(expression(), target->type);
            if (StmtPtr append = appendInPlace(op, target, value))
                return append;
            auto a = At<AssignStmt>(op);
            a->value = std::move(value);
            a->target = std::move(target);
            return a;
        }
        const bool call = dynamic_cast<CallExpr *>(target.get()) || dynamic_cast<HostCallExpr *>(target.get())
            || dynamic_cast<IntrinsicExpr *>(target.get())
            || (dynamic_cast<ListMemberExpr *>(target.get()) && target->type->kind == TypeKind::Void)
            || (dynamic_cast<ListMemberExpr *>(target.get())
                && static_cast<ListMemberExpr *>(target.get())->member == ListMember::Add)
            || (dynamic_cast<HostMemberExpr *>(target.get())
                && !static_cast<HostMemberExpr *>(target.get())->member->property);
        if (!call)
            fail(t, QStringLiteral("Statement expected"));
        auto s = At<ExprStmt>(t);
        s->expr = std::move(target);
        return s;
    }

    // "s := s + x" with s a string variable becomes an append, so a loop that
    // builds a string is linear, not quadratic.
    static StmtPtr appendInPlace(const Token &at, ExprPtr &target, ExprPtr &value)
    {
        auto *var = dynamic_cast<VarExpr *>(target.get());
        auto *sum = dynamic_cast<BinaryExpr *>(value.get());
        if (!var || !sum || var->type->kind != TypeKind::String || sum->op != Op::Add)
            return nullptr;
        auto *left = dynamic_cast<VarExpr *>(sum->left.get());
        if (!left || left->global != var->global || left->slot != var->slot || left->byRef != var->byRef)
            return nullptr;
        auto a = At<AppendStmt>(at);
        a->value = std::move(sum->right);
        a->target = std::move(target);
        return a;
    }

    ExprPtr resultVariable(const Token &at)
    {
        auto v = At<VarExpr>(at);
        v->global = false;
        v->slot = m_function->resultSlot;
        v->type = m_function->result;
        return v;
    }

    // --- Expressions

    ExprPtr constantExpr()
    {
        ExprPtr e = expression();
        if (!e->constant)
            fail(*e, QStringLiteral("Constant expression expected"));
        return e;
    }

    Value evalConstant(const Expr &e)
    {
        Runtime rt;
        try {
            return e.eval(rt);
        } catch (const ScriptError &err) {
            fail(e, err.message);
        }
    }

    ExprPtr fold(ExprPtr e)
    {
        if (!e->constant || dynamic_cast<LiteralExpr *>(e.get()))
            return e;
        Token at;
        at.row = e->row;
        at.col = e->col;
        return literal(at, evalConstant(*e), e->type);
    }

    ExprPtr coerce(ExprPtr e, const TypeRef &target)
    {
        const Type &source = *e->type;
        if (!assignable(*target, source))
            fail(*e,
                QStringLiteral("Type mismatch: %1 expected but %2 found")
                    .arg(target->name, source.name.isEmpty() ? QStringLiteral("no value") : source.name));
        const bool convert = (target->kind == TypeKind::Integer && source.intKind != target->intKind)
            || (target->kind == TypeKind::Double && source.kind == TypeKind::Integer)
            || (target->kind == TypeKind::Array && !target->dynamic)
            || (target->kind == TypeKind::Object && source.kind == TypeKind::Nil);
        if (!convert)
            return e;
        auto c = std::make_unique<ConvertExpr>();
        c->row = e->row;
        c->col = e->col;
        c->type = target;
        c->constant = e->constant;
        c->inner = std::move(e);
        return fold(std::move(c));
    }

    static bool isRelation(Tok k)
    {
        return k == Tok::Eq || k == Tok::NotEq || k == Tok::Less || k == Tok::LessEq || k == Tok::Greater
            || k == Tok::GreaterEq || k == Tok::KwIn;
    }

    ExprPtr expression()
    {
        Nest nest(*this);
        ExprPtr left = simpleExpression();
        while (isRelation(cur().kind)) {
            const Token &op = take();
            if (op.kind == Tok::KwIn) {
                left = inSet(op, std::move(left));
                continue;
            }
            ExprPtr right = simpleExpression();
            left = relation(op, std::move(left), std::move(right));
        }
        return left;
    }

    ExprPtr inSet(const Token &op, ExprPtr value)
    {
        const Type &t = *value->type;
        if (!isOrdinal(t) && t.kind != TypeKind::String)
            fail(op, QStringLiteral("Ordinal expression expected before 'in'"));
        auto e = At<InSetExpr>(op);
        expect(Tok::LBracket);
        if (!accept(Tok::RBracket)) {
            do
                e->ranges.push_back(setRange(t));
            while (accept(Tok::Comma));
            expect(Tok::RBracket);
        }
        e->constant = value->constant;
        e->type = types::boolean();
        e->value = std::move(value);
        return e;
    }

    ExprPtr relation(const Token &op, ExprPtr l, ExprPtr r)
    {
        auto e = At<BinaryExpr>(op);
        const Type &a = *l->type;
        const Type &b = *r->type;
        static constexpr std::pair<Tok, Op> kOps[]
            = { { Tok::Eq, Op::Eq }, { Tok::NotEq, Op::NotEq }, { Tok::Less, Op::Less }, { Tok::LessEq, Op::LessEq },
                  { Tok::Greater, Op::Greater }, { Tok::GreaterEq, Op::GreaterEq } };
        for (const auto &[tok, o] : kOps) {
            if (tok == op.kind)
                e->op = o;
        }
        if (isNumeric(a) && isNumeric(b))
            e->operandKind
                = (a.kind == TypeKind::Double || b.kind == TypeKind::Double) ? TypeKind::Double : TypeKind::Integer;
        else if (isText(a) && isText(b))
            e->operandKind = TypeKind::String;
        else if (a.kind == TypeKind::Boolean && b.kind == TypeKind::Boolean)
            e->operandKind = TypeKind::Boolean;
        else if ((a.kind == TypeKind::Object || a.kind == TypeKind::Nil)
            && (b.kind == TypeKind::Object || b.kind == TypeKind::Nil) && (e->op == Op::Eq || e->op == Op::NotEq))
            e->operandKind = TypeKind::Object;
        else
            fail(op, QStringLiteral("Type mismatch: %1 and %2 cannot be compared").arg(a.name, b.name));
        e->type = types::boolean();
        e->constant = l->constant && r->constant;
        e->left = std::move(l);
        e->right = std::move(r);
        return fold(std::move(e));
    }

    ExprPtr simpleExpression()
    {
        ExprPtr left;
        const Token &first = cur();
        if (first.kind == Tok::Minus || first.kind == Tok::Plus) {
            take();
            ExprPtr operand = term();
            if (!isNumeric(*operand->type))
                fail(first, QStringLiteral("Number expected after sign"));
            if (first.kind == Tok::Plus) {
                left = std::move(operand);
            } else {
                auto u = At<UnaryExpr>(first);
                u->op = Op::Neg;
                u->type = operand->type->kind == TypeKind::Double
                    ? types::doubleType()
                    : types::integer(combine(operand->type->intKind, IntKind::LongInt));
                u->constant = operand->constant;
                u->operand = std::move(operand);
                left = fold(std::move(u));
            }
        } else {
            left = term();
        }
        while (cur().kind == Tok::Plus || cur().kind == Tok::Minus || cur().kind == Tok::KwOr
            || cur().kind == Tok::KwXor) {
            const Token &op = take();
            left = arithmetic(op, std::move(left), term());
        }
        return left;
    }

    ExprPtr term()
    {
        ExprPtr left = factor();
        while (cur().kind == Tok::Star || cur().kind == Tok::Slash || cur().kind == Tok::KwDiv
            || cur().kind == Tok::KwMod || cur().kind == Tok::KwAnd || cur().kind == Tok::KwShl
            || cur().kind == Tok::KwShr) {
            const Token &op = take();
            left = arithmetic(op, std::move(left), factor());
        }
        return left;
    }

    ExprPtr arithmetic(const Token &opToken, ExprPtr l, ExprPtr r)
    {
        auto e = At<BinaryExpr>(opToken);
        const Type &a = *l->type;
        const Type &b = *r->type;
        const auto mismatch = [&] {
            fail(opToken,
                QStringLiteral("Type mismatch: operator %1 not applicable to %2 and %3")
                    .arg(tokenName(opToken.kind), a.name, b.name));
        };
        switch (opToken.kind) {
        case Tok::Plus:
            e->op = Op::Add;
            break;
        case Tok::Minus:
            e->op = Op::Sub;
            break;
        case Tok::Star:
            e->op = Op::Mul;
            break;
        case Tok::Slash:
            e->op = Op::Divide;
            break;
        case Tok::KwDiv:
            e->op = Op::IntDiv;
            break;
        case Tok::KwMod:
            e->op = Op::Mod;
            break;
        case Tok::KwAnd:
            e->op = Op::And;
            break;
        case Tok::KwOr:
            e->op = Op::Or;
            break;
        case Tok::KwXor:
            e->op = Op::Xor;
            break;
        case Tok::KwShl:
            e->op = Op::Shl;
            break;
        default:
            e->op = Op::Shr;
            break;
        }
        const bool ints = a.kind == TypeKind::Integer && b.kind == TypeKind::Integer;
        switch (e->op) {
        case Op::Add:
            if (isText(a) && isText(b)) {
                e->operandKind = TypeKind::String;
                e->type = types::string();
                break;
            }
            [[fallthrough]];
        case Op::Sub:
        case Op::Mul:
            if (ints) {
                e->intKind = combine(a.intKind, b.intKind);
                e->type = types::integer(e->intKind);
            } else if (isNumeric(a) && isNumeric(b)) {
                e->operandKind = TypeKind::Double;
                e->type = types::doubleType();
            } else {
                mismatch();
            }
            break;
        case Op::Divide:
            if (!isNumeric(a) || !isNumeric(b))
                mismatch();
            e->operandKind = TypeKind::Double;
            e->type = types::doubleType();
            break;
        case Op::IntDiv:
        case Op::Mod:
            if (!ints)
                mismatch();
            e->intKind = combine(a.intKind, b.intKind);
            e->type = types::integer(e->intKind);
            break;
        case Op::And:
        case Op::Or:
        case Op::Xor:
            if (a.kind == TypeKind::Boolean && b.kind == TypeKind::Boolean) {
                e->operandKind = TypeKind::Boolean;
                e->type = types::boolean();
            } else if (ints) {
                e->intKind = combine(a.intKind, b.intKind);
                e->type = types::integer(e->intKind);
            } else {
                mismatch();
            }
            break;
        default: // shl, shr: the width of the left side, at least 32 bits
            if (!ints)
                mismatch();
            e->intKind = a.intKind == IntKind::Int64
                ? IntKind::Int64
                : (a.intKind == IntKind::Cardinal ? IntKind::Cardinal : IntKind::LongInt);
            e->type = types::integer(e->intKind);
            break;
        }
        e->constant = l->constant && r->constant;
        e->left = std::move(l);
        e->right = std::move(r);
        return fold(std::move(e));
    }

    ExprPtr factor()
    {
        Nest nest(*this);
        const Token &t = cur();
        switch (t.kind) {
        case Tok::IntLit: {
            take();
            const bool small = t.intValue >= std::numeric_limits<std::int32_t>::min()
                && t.intValue <= std::numeric_limits<std::int32_t>::max();
            return literal(t, Value::fromInt(t.intValue), types::integer(small ? IntKind::LongInt : IntKind::Int64));
        }
        case Tok::RealLit:
            take();
            return literal(t, Value::real(t.realValue), types::doubleType());
        case Tok::StrLit:
            take();
            return literal(t, Value::str(t.text), t.text.size() == 1 ? types::charType() : types::string());
        case Tok::KwNil: {
            take();
            Value v;
            v.data = std::shared_ptr<StringListObject>();
            return literal(t, v, types::nil());
        }
        case Tok::LParen: {
            take();
            ExprPtr e = expression();
            expect(Tok::RParen);
            return selectors(std::move(e));
        }
        case Tok::KwNot: {
            take();
            ExprPtr operand = factor();
            auto u = At<UnaryExpr>(t);
            u->op = Op::Not;
            if (operand->type->kind == TypeKind::Boolean)
                u->type = types::boolean();
            else if (operand->type->kind == TypeKind::Integer)
                u->type = types::integer(combine(operand->type->intKind, operand->type->intKind));
            else
                fail(t, QStringLiteral("Type mismatch: 'not' needs a Boolean or an integer"));
            u->constant = operand->constant;
            u->operand = std::move(operand);
            return fold(std::move(u));
        }
        case Tok::Minus:
        case Tok::Plus:
            return simpleExpression();
        case Tok::Ident:
            return designator();
        default:
            fail(t, QStringLiteral("Expression expected but %1 found").arg(describe(t)));
        }
    }

    ExprPtr variable(const Token &at, const Symbol &s)
    {
        auto v = At<VarExpr>(at);
        v->global = s.global;
        v->slot = s.slot;
        v->byRef = s.byRef;
        v->type = s.type;
        return v;
    }

    std::vector<ExprPtr> arguments(const Token &at, const std::vector<Param> &params, const QString &name)
    {
        std::vector<ExprPtr> args;
        if (accept(Tok::LParen)) {
            if (!accept(Tok::RParen)) {
                do
                    args.push_back(expression());
                while (accept(Tok::Comma));
                expect(Tok::RParen);
            }
        }
        if (args.size() != params.size())
            fail(at,
                QStringLiteral("Wrong number of arguments for '%1': %2 expected, %3 given")
                    .arg(name)
                    .arg(params.size())
                    .arg(args.size()));
        for (std::size_t i = 0; i < args.size(); ++i) {
            const Param &p = params[i];
            if (p.byRef) {
                const Type &given = *args[i]->type;
                const bool same = given.kind == p.type->kind
                    && (given.kind != TypeKind::Integer || given.intKind == p.type->intKind)
                    && (given.kind != TypeKind::Array || assignable(*p.type, given));
                if (!args[i]->hasAddress() || !same)
                    fail(*args[i],
                        QStringLiteral("Variable of type %1 expected for var parameter '%2'")
                            .arg(p.type->name, p.name));
            } else {
                args[i] = coerce(std::move(args[i]), p.type);
            }
        }
        return args;
    }

    ExprPtr designator()
    {
        const Token &t = expect(Tok::Ident);
        const Symbol *s = lookup(t.text);
        if (!s)
            return unresolved(t);
        switch (s->kind) {
        case SymKind::Var:
            return selectors(variable(t, *s));
        case SymKind::Const:
            return selectors(literal(t, s->value, s->type));
        case SymKind::Func: {
            auto c = At<CallExpr>(t);
            c->function = s->function;
            c->type = s->type;
            c->args = arguments(t, s->function->params, s->function->name);
            return selectors(std::move(c));
        }
        case SymKind::Host: {
            auto c = At<HostCallExpr>(t);
            c->routine = s->host;
            c->type = s->type;
            c->args = arguments(t, s->host->params, s->host->name);
            return selectors(std::move(c));
        }
        case SymKind::Type:
            return typeCast(t, s->type);
        }
        fail(t, QStringLiteral("Unknown identifier '%1'").arg(t.text));
    }

    ExprPtr unresolved(const Token &t)
    {
        const QString lower = t.text.toLower();
        for (const IntrinsicInfo &i : kIntrinsics) {
            if (lower == QLatin1String(i.name))
                return selectors(intrinsic(t, i.which));
        }
        if (TypeRef type = types::byName(t.text)) {
            if (type->kind == TypeKind::Object && accept(Tok::Dot)) {
                const Token &m = expect(Tok::Ident);
                if (m.text.compare(QLatin1String("create"), Qt::CaseInsensitive) != 0)
                    fail(m, QStringLiteral("'Create' expected"));
                if (accept(Tok::LParen))
                    expect(Tok::RParen);
                auto e = At<ListMemberExpr>(t);
                e->member = ListMember::Create;
                e->type = types::stringList();
                return selectors(std::move(e));
            }
            return typeCast(t, type);
        }
        fail(t, QStringLiteral("Unknown identifier '%1'").arg(t.text));
    }

    ExprPtr typeCast(const Token &t, const TypeRef &type)
    {
        expect(Tok::LParen);
        ExprPtr e = expression();
        expect(Tok::RParen);
        const Type &from = *e->type;
        if (type->kind == TypeKind::Integer && isOrdinal(from)) {
            auto c = At<ConvertExpr>(t);
            c->type = type;
            c->constant = e->constant;
            if (from.kind != TypeKind::Integer) { // Integer('A'), Integer(True): the ordinal
                auto ord = At<IntrinsicExpr>(t);
                ord->which = Intrinsic::Ord;
                ord->type = types::integer(IntKind::Int64);
                ord->constant = e->constant;
                ord->args.push_back(std::move(e));
                e = std::move(ord);
            }
            c->inner = std::move(e);
            return fold(std::move(c));
        }
        if (type->kind == TypeKind::Char && from.kind == TypeKind::Integer) {
            auto c = At<IntrinsicExpr>(t);
            c->which = Intrinsic::Chr;
            c->type = types::charType();
            c->constant = e->constant;
            c->args.push_back(std::move(e));
            return fold(std::move(c));
        }
        if (assignable(*type, from))
            return coerce(std::move(e), type);
        fail(t, QStringLiteral("Invalid type cast from %1 to %2").arg(from.name, type->name));
    }

    ExprPtr intrinsic(const Token &t, Intrinsic which)
    {
        auto e = At<IntrinsicExpr>(t);
        e->which = which;
        std::vector<ExprPtr> args;
        if (accept(Tok::LParen) && !accept(Tok::RParen)) {
            do {
                if (which == Intrinsic::Format && args.size() == 1 && cur().kind == Tok::LBracket) {
                    take();
                    if (!accept(Tok::RBracket)) {
                        do
                            e->formatArgs.push_back(expression());
                        while (accept(Tok::Comma));
                        expect(Tok::RBracket);
                    }
                    args.push_back(literal(t, Value(), types::voidType()));
                    continue;
                }
                args.push_back(expression());
            } while (accept(Tok::Comma));
            expect(Tok::RParen);
        }
        const auto count = [&](std::size_t lo, std::size_t hi) {
            if (args.size() < lo || args.size() > hi)
                fail(t, QStringLiteral("Wrong number of arguments for '%1'").arg(t.text));
        };
        const auto need = [&](bool ok, std::size_t i, const char *what) {
            if (!ok)
                fail(i < args.size() ? static_cast<const Node &>(*args[i]) : static_cast<const Node &>(*e),
                    QStringLiteral("Type mismatch: %1 expected").arg(QLatin1String(what)));
        };
        const auto addressable = [&](std::size_t i) {
            if (!args[i]->hasAddress())
                fail(*args[i], QStringLiteral("Variable expected"));
        };
        bool constant = false;
        switch (which) {
        case Intrinsic::Inc:
        case Intrinsic::Dec:
            count(1, 2);
            addressable(0);
            need(isOrdinal(*args[0]->type) && args[0]->type->kind != TypeKind::Boolean, 0, "ordinal variable");
            if (args.size() > 1)
                need(args[1]->type->kind == TypeKind::Integer, 1, "Integer");
            e->type = types::voidType();
            break;
        case Intrinsic::Length:
            count(1, 1);
            need(isText(*args[0]->type) || args[0]->type->kind == TypeKind::Array, 0, "string or array");
            e->type = types::integer();
            constant = args[0]->constant;
            break;
        case Intrinsic::SetLength:
            count(2, 2);
            addressable(0);
            need(args[0]->type->kind == TypeKind::String
                    || (args[0]->type->kind == TypeKind::Array && args[0]->type->dynamic),
                0, "string or dynamic array variable");
            args[1] = coerce(std::move(args[1]), types::integer(IntKind::Int64));
            e->type = types::voidType();
            break;
        case Intrinsic::High:
        case Intrinsic::Low:
            count(1, 1);
            need(args[0]->type->kind == TypeKind::String || args[0]->type->kind == TypeKind::Array, 0,
                "string or array");
            e->type = types::integer();
            constant = args[0]->constant || (args[0]->type->kind == TypeKind::Array && !args[0]->type->dynamic);
            break;
        case Intrinsic::Copy:
            count(2, 3);
            args[0] = coerce(std::move(args[0]), types::string());
            for (std::size_t i = 1; i < args.size(); ++i)
                args[i] = coerce(std::move(args[i]), types::integer(IntKind::Int64));
            e->type = types::string();
            break;
        case Intrinsic::Ord:
            count(1, 1);
            need(isOrdinal(*args[0]->type), 0, "ordinal");
            e->type = args[0]->type->kind == TypeKind::Integer && args[0]->type->intKind == IntKind::Int64
                ? types::integer(IntKind::Int64)
                : types::integer();
            constant = args[0]->constant;
            break;
        case Intrinsic::Chr:
            count(1, 1);
            need(args[0]->type->kind == TypeKind::Integer, 0, "Integer");
            e->type = types::charType();
            constant = args[0]->constant;
            break;
        case Intrinsic::Succ:
        case Intrinsic::Pred:
            count(1, 1);
            need(isOrdinal(*args[0]->type), 0, "ordinal");
            e->type = args[0]->type;
            constant = args[0]->constant;
            break;
        case Intrinsic::Abs:
            count(1, 1);
            need(isNumeric(*args[0]->type), 0, "number");
            e->type = args[0]->type->kind == TypeKind::Double
                ? types::doubleType()
                : types::integer(combine(args[0]->type->intKind, IntKind::LongInt));
            constant = args[0]->constant;
            break;
        case Intrinsic::Assigned:
            count(1, 1);
            need(args[0]->type->kind == TypeKind::Object, 0, "object");
            e->type = types::boolean();
            break;
        case Intrinsic::FreeAndNil:
            count(1, 1);
            addressable(0);
            need(args[0]->type->kind == TypeKind::Object, 0, "object variable");
            e->type = types::voidType();
            break;
        case Intrinsic::Format:
            count(2, 2);
            args[0] = coerce(std::move(args[0]), types::string());
            for (const ExprPtr &a : e->formatArgs) {
                if (!isNumeric(*a->type) && !isText(*a->type))
                    fail(*a, QStringLiteral("Type mismatch: number or string expected"));
            }
            e->type = types::string();
            break;
        }
        e->args = std::move(args);
        e->constant = constant;
        return fold(std::move(e));
    }

    ExprPtr selectors(ExprPtr e)
    {
        for (;;) {
            const Token &t = cur();
            if (t.kind == Tok::LBracket) {
                take();
                do
                    e = index(t, std::move(e));
                while (accept(Tok::Comma));
                expect(Tok::RBracket);
            } else if (t.kind == Tok::Dot && e->type->kind == TypeKind::Object) {
                take();
                e = member(std::move(e));
            } else {
                return e;
            }
        }
    }

    ExprPtr index(const Token &at, ExprPtr base)
    {
        const Type &bt = *base->type;
        if (bt.kind == TypeKind::Array) {
            auto e = At<ArrayIndexExpr>(at);
            e->index = coerce(expression(), types::integer(IntKind::Int64));
            e->type = bt.element;
            e->base = std::move(base);
            return e;
        }
        if (bt.kind == TypeKind::String) {
            auto e = At<StringIndexExpr>(at);
            e->index = coerce(expression(), types::integer(IntKind::Int64));
            e->type = types::charType();
            e->base = std::move(base);
            return e;
        }
        if (bt.kind == TypeKind::Object && !bt.hostClass) { // the default property: Strings[i]
            auto e = At<ListMemberExpr>(at);
            e->member = ListMember::Strings;
            e->args.push_back(coerce(expression(), types::integer(IntKind::Int64)));
            e->type = types::string();
            e->object = std::move(base);
            return e;
        }
        fail(at, QStringLiteral("Array or string expected before '['"));
    }

    ExprPtr member(ExprPtr object)
    {
        if (object->type->hostClass)
            return hostMember(std::move(object));
        const Token &name = expect(Tok::Ident);
        const QString lower = name.text.toLower();
        for (const MemberInfo &m : kMembers) {
            if (lower != QLatin1String(m.name))
                continue;
            auto e = At<ListMemberExpr>(name);
            e->member = m.member;
            e->type = memberType(m.member);
            e->object = std::move(object);
            const Tok open = m.property ? Tok::LBracket : Tok::LParen;
            const Tok close = m.property ? Tok::RBracket : Tok::RParen;
            if (m.argCount > 0) {
                expect(open);
                for (int i = 0; i < m.argCount; ++i) {
                    if (i > 0)
                        expect(Tok::Comma);
                    TypeRef want = memberArgType(m.member, i);
                    e->args.push_back(
                        coerce(expression(), want->kind == TypeKind::Integer ? types::integer(IntKind::Int64) : want));
                }
                expect(close);
            } else if (!m.property && accept(Tok::LParen)) {
                expect(Tok::RParen);
            }
            return e;
        }
        fail(name, QStringLiteral("Unknown member '%1' of TStringList").arg(name.text));
    }

    ExprPtr hostMember(ExprPtr object)
    {
        const Token &name = expect(Tok::Ident);
        const HostClass &cls = *object->type->hostClass;
        const HostMember *m = cls.member(name.text);
        if (!m)
            fail(name, QStringLiteral("Unknown member '%1' of %2").arg(name.text, cls.name));
        auto e = At<HostMemberExpr>(name);
        e->member = m;
        e->type = m->type;
        e->object = std::move(object);
        const Tok open = m->property ? Tok::LBracket : Tok::LParen;
        const Tok close = m->property ? Tok::RBracket : Tok::RParen;
        if (!m->params.empty()) {
            expect(open);
            for (std::size_t i = 0; i < m->params.size(); ++i) {
                if (i > 0)
                    expect(Tok::Comma);
                e->args.push_back(coerce(expression(), m->params[i]));
            }
            expect(close);
        } else if (!m->property && accept(Tok::LParen)) {
            expect(Tok::RParen);
        }
        return e;
    }

    std::vector<Token> m_t;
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

} // namespace

std::optional<Heading> parseHeading(const QString &text, CompileMessage *error)
{
    try {
        Parser p(tokenize(text), nullptr);
        Heading h = p.heading();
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
        return Parser(tokenize(source), imports).program();
    } catch (const CompileFailure &f) {
        error = f.message;
        return nullptr;
    }
}

} // namespace travesko::script
