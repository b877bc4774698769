// Designators: what a name stands for (variable, constant, routine, type,
// intrinsic), the arguments of a call, type casts, and the selectors after
// it: indexes and the members of objects.

#include "platform/script/script_compiler.h"

#include "platform/script/script_class.h"

namespace travesko::script::compiler {

namespace {

// The intrinsics: routines the compiler checks and the interpreter runs
// itself, since their arguments follow rules of their own (a variable of any
// ordinal type, a string or an array, an optional count).
struct IntrinsicInfo {
    // Entries must be spelled in lower case, since unresolved() compares them with the lowered
    // identifier text.
    const char *name;
    Intrinsic which;
};

// Searched in order from the top and the first match wins; two names can map to the same
// intrinsic, so "setarraylength" parses exactly like "setlength" and "getarraylength" like
// "length".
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

// The members of TStringList, the one class of the language itself.
struct MemberInfo {
    const char *name;
    ListMember member;
    // member() parses exactly this many comma-separated arguments; with 0 a property takes no
    // brackets and a method may have an optional "()".
    int argCount; // method arguments, or 1 for an indexed property
    // Chooses the delimiters: true means brackets as for an indexed property, false means
    // parentheses as for a method call.
    bool property;
};

// Names are lower case, to match the lowered member name in member(); Create is not here because
// only unresolved() handles it, after the type name "TStringList.".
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

// The type of a list member's value (void for a procedure).
TypeRef memberType(ListMember m)
{
    // Add, IndexOf and Count yield an integer; Append shares their case label but is singled out
    // as void, so using "L.Append(x)" as a value is a type error.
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
    // Only positions take integers: Delete's index, the Strings and Names index, and Insert's
    // first argument; so "Insert(0, 'x')" wants Integer then String, and "Values['key']" wants a
    // String.
    if (m == ListMember::Delete || m == ListMember::Strings || m == ListMember::Names
        || (m == ListMember::Insert && i == 0))
        return types::integer();
    return types::string();
}

} // namespace

// The node reads its slot from the global or local frame as the symbol says, and byRef marks a var
// parameter whose slot holds a reference.
ExprPtr Parser::variable(const Token &at, const Symbol &s)
{
    auto v = At<VarExpr>(at);
    v->global = s.global;
    v->slot = s.slot;
    v->byRef = s.byRef;
    v->type = s.type;
    return v;
}

// arguments = [ "(" [ expression { "," expression } ] ")" ] .
// As many as the routine has parameters; a var parameter takes a
// variable of exactly its type.
std::vector<ExprPtr> Parser::arguments(const Token &at, const std::vector<Param> &params, const QString &name)
{
    std::vector<ExprPtr> args;
    // Parentheses are optional, so "f" and "f()" both give zero arguments, and the count is
    // checked only after parsing.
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
        // A var parameter needs an addressable argument of the same kind; integers must also match
        // in width, and arrays must be assignable to the parameter type.
        if (p.byRef) {
            const Type &given = *args[i]->type;
            const bool same = given.kind == p.type->kind
                && (given.kind != TypeKind::Integer || given.intKind == p.type->intKind)
                && (given.kind != TypeKind::Array || assignable(*p.type, given));
            if (!args[i]->hasAddress() || !same)
                fail(*args[i],
                    QStringLiteral("Variable of type %1 expected for var parameter '%2'").arg(p.type->name, p.name));
        } else {
            // A value parameter takes any argument that coerce() can convert, which may wrap it in
            // a conversion node.
            args[i] = coerce(std::move(args[i]), p.type);
        }
    }
    return args;
}

// designator = variable selectors | constant selectors
//            | routineName arguments selectors | typeName "(" expression ")"
//            | intrinsic selectors | "TStringList" "." "Create" [ "(" ")" ] selectors .
// What a name means comes from its declaration; names no declaration holds
// are tried as intrinsics and predeclared types (unresolved).
ExprPtr Parser::designator()
{
    const Token &t = expect(Tok::Ident);
    const Symbol *s = lookup(t.text);
    // Declarations are looked up first, so a declared name such as a variable called Length hides
    // the intrinsic of that name.
    if (!s)
        return unresolved(t);
    switch (s->kind) {
    case SymKind::Var:
        return selectors(variable(t, *s));
    case SymKind::Const:
        // A constant becomes a literal, and selectors may still follow it, such as an index into a
        // constant string.
        return selectors(literal(t, s->value, s->type));
    case SymKind::Func: {
        auto c = At<CallExpr>(t);
        c->function = s->function;
        c->type = s->type;
        // Arguments are checked against the callee's parameters even when no parentheses follow
        // the name.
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
        // A cast is returned as it is: no index or member is parsed after its closing parenthesis.
        return typeCast(t, s->type);
    }
    // Reached only by a symbol kind that none of the case labels handles.
    fail(t, QStringLiteral("Unknown identifier '%1'").arg(t.text));
}

ExprPtr Parser::unresolved(const Token &t)
{
    // Lowered once, so that intrinsic names match without regard to case.
    const QString lower = t.text.toLower();
    for (const IntrinsicInfo &i : kIntrinsics) {
        if (lower == QLatin1String(i.name))
            return selectors(intrinsic(t, i.which));
    }
    if (TypeRef type = types::byName(t.text)) {
        // A predeclared object type followed by a dot can only be "TStringList.Create"; without a
        // dot the name must begin a type cast.
        if (type->kind == TypeKind::Object && accept(Tok::Dot)) {
            const Token &m = expect(Tok::Ident);
            if (m.text.compare(QLatin1String("create"), Qt::CaseInsensitive) != 0)
                fail(m, QStringLiteral("'Create' expected"));
            // The empty parentheses after Create are optional.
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

// typeCast = typeName "(" expression ")" .
// Integer() takes any ordinal (its ordinal number), Char() an integer;
// otherwise the value must be assignable to the type.
ExprPtr Parser::typeCast(const Token &t, const TypeRef &type)
{
    expect(Tok::LParen);
    ExprPtr e = expression();
    expect(Tok::RParen);
    const Type &from = *e->type;
    // A cast to an integer type takes any ordinal: a non-integer goes through Ord first, so
    // Integer('A') becomes Convert(Ord('A')), and the constant flag is carried along so that
    // fold() can work out the value during compilation.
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
    // Char(65) is parsed as Chr(65), so only an integer argument is accepted here.
    if (type->kind == TypeKind::Char && from.kind == TypeKind::Integer) {
        auto c = At<IntrinsicExpr>(t);
        c->which = Intrinsic::Chr;
        c->type = types::charType();
        c->constant = e->constant;
        c->args.push_back(std::move(e));
        return fold(std::move(c));
    }
    // Any other cast is allowed only where plain assignment would be, and it becomes the same
    // conversion.
    if (assignable(*type, from))
        return coerce(std::move(e), type);
    fail(t, QStringLiteral("Invalid type cast from %1 to %2").arg(from.name, type->name));
}

// intrinsic = name [ "(" [ expression { "," argument } ] ")" ] .
// argument = expression | "[" [ expression { "," expression } ] "]" .
// The bracketed list is Format's second argument only. Each intrinsic
// checks its own count and types of arguments.
ExprPtr Parser::intrinsic(const Token &t, Intrinsic which)
{
    auto e = At<IntrinsicExpr>(t);
    e->which = which;
    std::vector<ExprPtr> args;
    // "Name()" and a bare "Name" both leave args empty, and count() then decides whether that is
    // allowed.
    if (accept(Tok::LParen) && !accept(Tok::RParen)) {
        do {
            // Format's second argument may be a bracketed list; its items go to formatArgs, while
            // a void literal stands in its place in args so that count(2, 2) still sees two
            // arguments.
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
    // Reports the failure at the offending argument when it exists, otherwise at the intrinsic
    // itself.
    const auto need = [&](bool ok, std::size_t i, const char *what) {
        if (!ok)
            fail(i < args.size() ? static_cast<const Node &>(*args[i]) : static_cast<const Node &>(*e),
                QStringLiteral("Type mismatch: %1 expected").arg(QLatin1String(what)));
    };
    // Called only after count() has passed, so args[i] exists.
    const auto addressable = [&](std::size_t i) {
        if (!args[i]->hasAddress())
            fail(*args[i], QStringLiteral("Variable expected"));
    };
    // Stays false for intrinsics that read or change state at run time, such as Inc, Copy or
    // Assigned, so fold() leaves them alone.
    bool constant = false;
    switch (which) {
    case Intrinsic::Inc:
    case Intrinsic::Dec:
        count(1, 2);
        addressable(0);
        // Boolean is an ordinal but is excluded here, so Inc on a Boolean variable is rejected.
        need(isOrdinal(*args[0]->type) && args[0]->type->kind != TypeKind::Boolean, 0, "ordinal variable");
        if (args.size() > 1)
            need(args[1]->type->kind == TypeKind::Integer, 1, "Integer");
        e->type = types::voidType();
        break;
    case Intrinsic::Length:
        count(1, 1);
        // Length accepts any text type, while SetLength below takes only a String or a dynamic
        // array, since it has to resize a variable.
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
        // The new length is computed as Int64 at run time, whatever integer width was written.
        args[1] = coerce(std::move(args[1]), types::integer(IntKind::Int64));
        e->type = types::voidType();
        break;
    case Intrinsic::High:
    case Intrinsic::Low:
        count(1, 1);
        need(args[0]->type->kind == TypeKind::String || args[0]->type->kind == TypeKind::Array, 0, "string or array");
        e->type = types::integer();
        // For a static array the bounds come from its type, so High and Low are constant even on a
        // variable that is not.
        constant = args[0]->constant || (args[0]->type->kind == TypeKind::Array && !args[0]->type->dynamic);
        break;
    case Intrinsic::Copy:
        count(2, 3);
        args[0] = coerce(std::move(args[0]), types::string());
        // The start and optional count of Copy are both widened to Int64.
        for (std::size_t i = 1; i < args.size(); ++i)
            args[i] = coerce(std::move(args[i]), types::integer(IntKind::Int64));
        e->type = types::string();
        break;
    case Intrinsic::Ord:
        count(1, 1);
        need(isOrdinal(*args[0]->type), 0, "ordinal");
        // The result is Int64 only when the argument is Int64; every other ordinal, including Char
        // and Boolean, gives the default Integer.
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
        // A Double argument keeps Double; an integer result gets its width from combine() of the
        // argument's width with LongInt.
        e->type = args[0]->type->kind == TypeKind::Double
            ? types::doubleType()
            : types::integer(combine(args[0]->type->intKind, IntKind::LongInt));
        constant = args[0]->constant;
        break;
    case Intrinsic::Assigned:
        count(1, 1);
        // Assigned only reads the object, so any object expression is allowed; FreeAndNil below
        // needs a variable because it writes nil into it.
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
        // Each list item is checked by hand, since need() reports against args rather than
        // formatArgs; any mix of numbers and strings passes.
        for (const ExprPtr &a : e->formatArgs) {
            if (!isNumeric(*a->type) && !isText(*a->type))
                fail(*a, QStringLiteral("Type mismatch: number or string expected"));
        }
        e->type = types::string();
        break;
    }
    e->args = std::move(args);
    e->constant = constant;
    // fold() receives the node with its constant flag set, and the flag decides whether the node
    // is evaluated during compilation.
    return fold(std::move(e));
}

// selectors = { "[" expression { "," expression } "]" | "." member } .
// "a[i, j]" is "a[i][j]"; a member follows an object only.
ExprPtr Parser::selectors(ExprPtr e)
{
    // Selectors chain from left to right, so "L[i]" or "obj.Items[2].Name" each apply one selector
    // to the result of the previous one.
    for (;;) {
        const Token &t = cur();
        if (t.kind == Tok::LBracket) {
            take();
            // Each comma adds one more index over the previous result, so "a[i, j]" builds the
            // same tree as "a[i][j]".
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

// Indexes an array, a string (a Char), or a list's default property
// (Strings[i]).
ExprPtr Parser::index(const Token &at, ExprPtr base)
{
    const Type &bt = *base->type;
    if (bt.kind == TypeKind::Array) {
        auto e = At<ArrayIndexExpr>(at);
        // Indexes of every kind are widened to Int64; no range is checked here.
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
    // An object with no host class is a TStringList, so "L[i]" becomes L.Strings[i].
    if (bt.kind == TypeKind::Object && !bt.hostClass) { // the default property: Strings[i]
        auto e = At<ListMemberExpr>(at);
        e->member = ListMember::Strings;
        e->args.push_back(coerce(expression(), types::integer(IntKind::Int64)));
        e->type = types::string();
        e->object = std::move(base);
        return e;
    }
    // Host objects and every other type end up here, since none of them has a default indexed
    // property.
    fail(at, QStringLiteral("Array or string expected before '['"));
}

// member = ident [ "(" argumentList ")" | "[" argumentList "]" ] .
// A method takes its arguments in parentheses, an indexed property in
// brackets; a method without arguments may have "()".
ExprPtr Parser::member(ExprPtr object)
{
    // Objects the host lends have their own member tables, so their members never reach the
    // TStringList table.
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
        // An indexed property takes brackets and a method takes parentheses, so "L.Strings(0)"
        // fails at expect(open).
        const Tok open = m.property ? Tok::LBracket : Tok::LParen;
        const Tok close = m.property ? Tok::RBracket : Tok::RParen;
        if (m.argCount > 0) {
            expect(open);
            for (int i = 0; i < m.argCount; ++i) {
                if (i > 0)
                    expect(Tok::Comma);
                TypeRef want = memberArgType(m.member, i);
                // Integer arguments are widened to Int64 and every other argument is converted to
                // its declared type.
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

// member = ident [ "(" argumentList ")" | "[" argumentList "]" ] .   (of a host class)
ExprPtr Parser::hostMember(ExprPtr object)
{
    const Token &name = expect(Tok::Ident);
    const HostClass &cls = *object->type->hostClass;
    const HostMember *m = cls.member(name.text);
    // An unknown name fails here, so an expression node is never built with a null member.
    if (!m)
        fail(name, QStringLiteral("Unknown member '%1' of %2").arg(name.text, cls.name));
    auto e = At<HostMemberExpr>(name);
    e->member = m;
    e->type = m->type;
    e->object = std::move(object);
    const Tok open = m->property ? Tok::LBracket : Tok::LParen;
    const Tok close = m->property ? Tok::RBracket : Tok::RParen;
    // A property with parameters is an indexed one, read with brackets; a member with no
    // parameters takes no list at all, apart from a method's optional "()".
    if (!m->params.empty()) {
        expect(open);
        for (std::size_t i = 0; i < m->params.size(); ++i) {
            if (i > 0)
                expect(Tok::Comma);
            // Each argument is converted to the parameter type at the same position, and the count
            // is fixed by the expected commas and closing delimiter.
            e->args.push_back(coerce(expression(), m->params[i]));
        }
        expect(close);
    } else if (!m->property && accept(Tok::LParen)) {
        expect(Tok::RParen);
    }
    return e;
}

} // namespace travesko::script::compiler
