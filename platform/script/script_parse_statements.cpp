// Statements: blocks, loops, branches, try, raise, assignments and calls.

#include "platform/script/script_compiler.h"

#include "platform/script/script_class.h"

namespace travesko::script::compiler {

bool Parser::endsList(Tok k)
{
    // These tokens may follow a statement list: the ends of a block, a repeat body or a try part,
    // and Tok::End.
    return k == Tok::KwEnd || k == Tok::KwUntil || k == Tok::KwExcept || k == Tok::KwFinally || k == Tok::End;
}

// statementList = statement { ";" statement } .
// Ends before the terminator or any other word that closes a list.
void Parser::statementList(std::vector<StmtPtr> &out, Tok terminator)
{
    for (;;) {
        // An empty statement yields null and is not stored, so "begin ; ; end" has an empty body.
        if (StmtPtr s = statement())
            out.push_back(std::move(s));
        if (accept(Tok::Semi))
            continue;
        // The closing word is left for the caller's expect. A "begin" list that stops at "until"
        // is therefore reported by the caller as "end expected".
        if (cur().kind == terminator || endsList(cur().kind))
            return;
        // Two statements with no ";" between them are reported here.
        fail(cur(), QStringLiteral("';' expected but %1 found").arg(describe(cur())));
    }
}

// statement = [ "begin" statementList "end"
//             | "while" expression "do" statement
//             | "repeat" statementList "until" expression
//             | "raise" [ raiseArgument ]
//             | ifStatement | forStatement | caseStatement | tryStatement
//             | simpleStatement ] .
// The empty statement yields no node.
StmtPtr Parser::statement()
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
        // m_loops counts enclosing loops so that simpleStatement can reject break and continue
        // outside one. It is restored right after the body.
        ++m_loops;
        w->body = statement();
        --m_loops;
        return w;
    }
    case Tok::KwRepeat: {
        take();
        auto r = At<RepeatStmt>(t);
        ++m_loops;
        // Only the repeat body counts as inside the loop; the condition after "until" is parsed
        // outside it.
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
        // raise has no argument when the next token ends the statement: ";", "else" or a word that
        // closes a list.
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

// condition = expression .   (of type Boolean)
ExprPtr Parser::condition()
{
    ExprPtr c = expression();
    // The condition must be exactly Boolean; an integer condition fails.
    if (c->type->kind != TypeKind::Boolean)
        fail(*c, QStringLiteral("Type mismatch: Boolean expected but %1 found").arg(c->type->name));
    return c;
}

// ifStatement = "if" condition "then" statement [ "else" statement ] .
StmtPtr Parser::ifStatement()
{
    auto s = At<IfStmt>(take());
    s->condition = condition();
    expect(Tok::KwThen);
    s->then = statement();
    // An "else" goes to the nearest "if", because an inner if parsed by statement() takes it
    // first.
    if (accept(Tok::KwElse))
        s->otherwise = statement();
    return s;
}

// forStatement = "for" ident ":=" expression ( "to" | "downto" ) expression
//                "do" statement .
// The control variable is an ordinal variable.
StmtPtr Parser::forStatement()
{
    auto s = At<ForStmt>(take());
    const Token &var = expect(Tok::Ident);
    const Symbol *sym = lookup(var.text);
    // The name must resolve to a variable of ordinal type. A constant, a host routine or an
    // unknown name fails.
    if (!sym || sym->kind != SymKind::Var || !isOrdinal(*sym->type))
        fail(var, QStringLiteral("Ordinal variable expected in for loop"));
    s->variable = variable(var, *sym);
    expect(Tok::Assign);
    // Both bounds go through coerce to the variable's type, so LongInt bounds for an Int64
    // variable get a conversion, folded if constant.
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

// caseStatement = "case" expression "of"
//                 { setRange { "," setRange } ":" statement ";" }
//                 [ "else" statementList ] "end" .
// The selector is ordinal or a string; the last branch's ";" may be left out.
StmtPtr Parser::caseStatement()
{
    auto s = At<CaseStmt>(take());
    s->selector = expression();
    const Type &st = *s->selector->type;
    if (!isOrdinal(st) && st.kind != TypeKind::String)
        fail(*s->selector, QStringLiteral("Ordinal or string expression expected"));
    expect(Tok::KwOf);
    // The loop ends at "else" or "end", or right after a branch with no ";", so such a branch must
    // be the last.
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
        // The else part is a statement list, so several statements need no begin. Its block takes
        // the position of the token after "else".
        auto other = At<BlockStmt>(cur());
        statementList(other->body, Tok::KwEnd);
        s->otherwise = std::move(other);
    }
    expect(Tok::KwEnd);
    return s;
}

// tryStatement = "try" statementList
//                ( "except" statementList | "finally" statementList ) "end" .
StmtPtr Parser::tryStatement()
{
    auto s = At<TryStmt>(take());
    // The try body stops at "except" or "finally" because endsList includes both.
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

// raiseArgument = "Exception" "." "Create" "(" expression ")" | expression .
ExprPtr Parser::raiseArgument()
{
    // The Create form is recognised only when an identifier spelled "Exception" in any case is
    // followed by ".". Both forms yield just the message expression coerced to String.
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

// simpleStatement = "break" | "continue" | "exit" [ "(" expression ")" ]
//                 | designator [ ":=" expression ] .
// break, continue and exit are words only where no name of the program
// hides them. Without ":=" the designator must be a call; inside a function
// its own name before ":=" stands for its result.
StmtPtr Parser::simpleStatement()
{
    const Token &t = cur();
    const QString lower = t.text.toLower();
    // break, continue and exit are special only when lookup finds no symbol, so a declared
    // variable named exit is assigned to as usual.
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
                // exit with a value needs a function that has a result slot. The value is coerced
                // to the result type and stored through resultTarget.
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
        // Without a following ":=", the function's own name is parsed by designator like any other
        // name.
        target = designator();
    }
    if (cur().kind == Tok::Assign) {
        const Token &op = take();
        if (!target->assignable())
            fail(op, QStringLiteral("Left side cannot be assigned to"));
        // The value is coerced before the append check. For a String target coerce adds no
        // conversion, so the sum node stays visible to appendInPlace.
        ExprPtr value = coerce(expression(), target->type);
        // "s := s + x" becomes an AppendStmt in place of a full assignment.
        if (StmtPtr append = appendInPlace(op, target, value))
            return append;
        auto a = At<AssignStmt>(op);
        a->value = std::move(value);
        a->target = std::move(target);
        return a;
    }
    // Without ":=", only calls may stand alone: user calls, host calls, intrinsics, Void list
    // members, the list Add member, and host members that are not properties. A bare variable name
    // fails here.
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

StmtPtr Parser::appendInPlace(const Token &at, ExprPtr &target, ExprPtr &value)
{
    auto *var = dynamic_cast<VarExpr *>(target.get());
    auto *sum = dynamic_cast<BinaryExpr *>(value.get());
    // Only a String variable assigned a "+" sum qualifies.
    if (!var || !sum || var->type->kind != TypeKind::String || sum->op != Op::Add)
        return nullptr;
    auto *left = dynamic_cast<VarExpr *>(sum->left.get());
    // The sum's left side must be the same variable, with the same global flag, slot and byRef. "s
    // := s + t + u" does not qualify, because its left side is the inner sum (s + t).
    if (!left || left->global != var->global || left->slot != var->slot || left->byRef != var->byRef)
        return nullptr;
    auto a = At<AppendStmt>(at);
    // Only the right operand is kept. The sum node and its left side stay in value, owned by the
    // caller.
    a->value = std::move(sum->right);
    a->target = std::move(target);
    return a;
}

ExprPtr Parser::resultVariable(const Token &at)
{
    // A local VarExpr that addresses the current function's result slot, typed as its result. It
    // needs m_function to be set.
    auto v = At<VarExpr>(at);
    v->global = false;
    v->slot = m_function->resultSlot;
    v->type = m_function->result;
    return v;
}

} // namespace travesko::script::compiler
