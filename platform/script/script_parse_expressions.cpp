// Expressions: operators by precedence, their types, conversions to a
// target type, and the folding of constant parts while compiling.

#include "platform/script/script_compiler.h"

#include <limits>

namespace travesko::script::compiler {

// setRange = constantExpr [ ".." constantExpr ] .
// The labels of a case branch and the members of a set after "in".
SetRange Parser::setRange(const Type &elementType)
{
    SetRange r;
    r.low = labelValue(elementType);
    if (accept(Tok::DotDot))
        r.high = labelValue(elementType);
    return r;
}

ExprPtr Parser::labelValue(const Type &elementType)
{
    ExprPtr e = constantExpr();
    // Text labels match any text selector, so a Char label fits a String selector and a String
    // label fits a Char one. Other labels must be ordinal and of the selector's exact kind.
    // Integer kinds are not compared here, so an Int64 label passes for a LongInt selector.
    const bool ok = isText(elementType) ? isText(*e->type) : (isOrdinal(*e->type) && e->type->kind == elementType.kind);
    if (!ok)
        fail(*e, QStringLiteral("Type mismatch: %1 expected but %2 found").arg(elementType.name, e->type->name));
    return e;
}

// constantExpr = expression .   (whose value is known while compiling)
ExprPtr Parser::constantExpr()
{
    // Relations are parsed too, then the whole tree is rejected unless every builder marked it
    // constant. Each builder sets constant from its operands, e.g. a relation is constant only if
    // both of its sides are.
    ExprPtr e = expression();
    if (!e->constant)
        fail(*e, QStringLiteral("Constant expression expected"));
    return e;
}

Value Parser::evalConstant(const Expr &e)
{
    // The tree is evaluated at compile time in a fresh Runtime of its own. Any ScriptError thrown
    // while evaluating becomes a compile failure at the node's row and column. Because fail always
    // throws, no return is needed after the catch.
    Runtime rt;
    try {
        return e.eval(rt);
    } catch (const ScriptError &err) {
        fail(e, err.message);
    }
}

ExprPtr Parser::fold(ExprPtr e)
{
    // Non-constant trees are left for run time. A LiteralExpr is already folded, so rebuilding it
    // would only copy it.
    if (!e->constant || dynamic_cast<LiteralExpr *>(e.get()))
        return e;
    // This token carries only the node's position, so the folded literal reports errors where the
    // original expression began.
    Token at;
    at.row = e->row;
    at.col = e->col;
    // The literal keeps the expression's static type, not one derived from the value, so a folded
    // integer sum keeps the kind chosen by combine.
    return literal(at, evalConstant(*e), e->type);
}

ExprPtr Parser::coerce(ExprPtr e, const TypeRef &target)
{
    const Type &source = *e->type;
    // If the source type's name is empty, the message reports "no value" instead of a type name.
    if (!assignable(*target, source))
        fail(*e,
            QStringLiteral("Type mismatch: %1 expected but %2 found")
                .arg(target->name, source.name.isEmpty() ? QStringLiteral("no value") : source.name));
    // A ConvertExpr is added only where the representation changes. That covers an integer of
    // another kind (LongInt into Int64), an integer into Double, any value into a fixed
    // (non-dynamic) array, and nil into an object. In every other case, including Char into
    // String, e comes back unchanged.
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
    // Constness is carried over so that fold turns a converted constant into a literal of the
    // target type, e.g. constant 5 coerced to Double becomes a Double literal.
    c->constant = e->constant;
    c->inner = std::move(e);
    return fold(std::move(c));
}

bool Parser::isRelation(Tok k)
{
    // "in" counts as a relation, so it has the same precedence as "=" and "<".
    return k == Tok::Eq || k == Tok::NotEq || k == Tok::Less || k == Tok::LessEq || k == Tok::Greater
        || k == Tok::GreaterEq || k == Tok::KwIn;
}

// expression = simpleExpression
//              { relOp simpleExpression | "in" "[" [ setRange { "," setRange } ] "]" } .
// relOp = "=" | "<>" | "<" | "<=" | ">" | ">=" .
ExprPtr Parser::expression()
{
    Nest nest(*this);
    ExprPtr left = simpleExpression();
    // Relations chain left to right. "a < b = c" compares the Boolean result of a < b with c,
    // which relation accepts only if c is Boolean.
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

ExprPtr Parser::inSet(const Token &op, ExprPtr value)
{
    const Type &t = *value->type;
    // Strings are allowed besides ordinals, so "s in ['a', 'b'..'z']" is valid. Each range is
    // checked by setRange against t.
    if (!isOrdinal(t) && t.kind != TypeKind::String)
        fail(op, QStringLiteral("Ordinal expression expected before 'in'"));
    auto e = At<InSetExpr>(op);
    expect(Tok::LBracket);
    // An empty list "x in []" is accepted and yields no ranges.
    if (!accept(Tok::RBracket)) {
        do
            e->ranges.push_back(setRange(t));
        while (accept(Tok::Comma));
        expect(Tok::RBracket);
    }
    // The ranges come from constantExpr and are always constant, so the test's constness depends
    // only on the tested value.
    e->constant = value->constant;
    e->type = types::boolean();
    e->value = std::move(value);
    return e;
}

ExprPtr Parser::relation(const Token &op, ExprPtr l, ExprPtr r)
{
    auto e = At<BinaryExpr>(op);
    const Type &a = *l->type;
    const Type &b = *r->type;
    // Only the six comparisons are listed, because "in" is diverted to inSet before relation is
    // reached.
    static constexpr std::pair<Tok, Op> kOps[]
        = { { Tok::Eq, Op::Eq }, { Tok::NotEq, Op::NotEq }, { Tok::Less, Op::Less }, { Tok::LessEq, Op::LessEq },
              { Tok::Greater, Op::Greater }, { Tok::GreaterEq, Op::GreaterEq } };
    for (const auto &[tok, o] : kOps) {
        if (tok == op.kind)
            e->op = o;
    }
    // This picks the kind the comparison runs in. Integer against Double compares as Double (1 <
    // 1.5), and Char against String compares as String. Objects and nil compare only with "=" and
    // "<>". Any other pair, such as Boolean against Integer, fails.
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

// simpleExpression = [ "+" | "-" ] term { ( "+" | "-" | "or" | "xor" ) term } .
ExprPtr Parser::simpleExpression()
{
    ExprPtr left;
    const Token &first = cur();
    // A leading sign applies to the whole first term, so "-a * b" parses as -(a * b), while "-a +
    // b" is (-a) + b.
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
            // Negation widens the integer kind through combine. ShortInt and LongInt give LongInt,
            // a Cardinal operand gives Int64 (Cardinal with signed LongInt), and Int64 stays
            // Int64.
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
    // These four operators share one level and group left to right: "a - b - c" is (a - b) - c.
    while (cur().kind == Tok::Plus || cur().kind == Tok::Minus || cur().kind == Tok::KwOr || cur().kind == Tok::KwXor) {
        const Token &op = take();
        left = arithmetic(op, std::move(left), term());
    }
    return left;
}

// term = factor { ( "*" | "/" | "div" | "mod" | "and" | "shl" | "shr" ) factor } .
ExprPtr Parser::term()
{
    ExprPtr left = factor();
    // "and" binds tighter than "or", and both bind tighter than relations. So "a < b and c < d"
    // parses as a < (b and c) < d unless the comparisons are parenthesised.
    while (cur().kind == Tok::Star || cur().kind == Tok::Slash || cur().kind == Tok::KwDiv || cur().kind == Tok::KwMod
        || cur().kind == Tok::KwAnd || cur().kind == Tok::KwShl || cur().kind == Tok::KwShr) {
        const Token &op = take();
        left = arithmetic(op, std::move(left), factor());
    }
    return left;
}

ExprPtr Parser::arithmetic(const Token &opToken, ExprPtr l, ExprPtr r)
{
    auto e = At<BinaryExpr>(opToken);
    const Type &a = *l->type;
    const Type &b = *r->type;
    const auto mismatch = [&] {
        fail(opToken,
            QStringLiteral("Type mismatch: operator %1 not applicable to %2 and %3")
                .arg(tokenName(opToken.kind), a.name, b.name));
    };
    // The callers pass only the listed tokens, so the default is reached only for "shr".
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
    // ints holds for any two integer kinds. The result kind then comes from combine.
    const bool ints = a.kind == TypeKind::Integer && b.kind == TypeKind::Integer;
    switch (e->op) {
    case Op::Add:
        // "+" on two text operands concatenates, and two Chars also give a String. Otherwise it
        // falls through to the numeric rules of "-" and "*".
        if (isText(a) && isText(b)) {
            e->operandKind = TypeKind::String;
            e->type = types::string();
            break;
        }
        [[fallthrough]];
    case Op::Sub:
    case Op::Mul:
        // The width comes from combine. LongInt + LongInt gives LongInt, LongInt + Cardinal gives
        // Int64, Cardinal + Cardinal gives Cardinal, and anything with Int64 gives Int64.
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
        // "/" is typed Double even for two integers, so 7 / 2 is a Double expression.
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
        // On Booleans these are logical operators. On two integers they give an integer sized by
        // combine. Mixing the two fails.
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
        // Only the left operand's kind counts, and the right one is ignored. Int64 and Cardinal
        // keep their kind, and every other kind becomes LongInt, e.g. a ShortInt shl an Int64
        // gives LongInt.
        e->intKind = a.intKind == IntKind::Int64
            ? IntKind::Int64
            : (a.intKind == IntKind::Cardinal ? IntKind::Cardinal : IntKind::LongInt);
        e->type = types::integer(e->intKind);
        break;
    }
    // The expression is constant only when both operands are. fold then evaluates it into a
    // literal.
    e->constant = l->constant && r->constant;
    e->left = std::move(l);
    e->right = std::move(r);
    return fold(std::move(e));
}

// factor = integer | real | string | "nil" | "(" expression ")" selectors
//          | "not" factor | ( "+" | "-" ) simpleExpression | designator .
// A sign after an operator ("a * -b") starts a simple expression of its own.
ExprPtr Parser::factor()
{
    Nest nest(*this);
    const Token &t = cur();
    switch (t.kind) {
    case Tok::IntLit: {
        take();
        // A literal is LongInt when it fits 32 bits and Int64 otherwise: 2147483647 is LongInt and
        // 2147483648 is Int64.
        const bool small = t.intValue >= std::numeric_limits<std::int32_t>::min()
            && t.intValue <= std::numeric_limits<std::int32_t>::max();
        return literal(t, Value::fromInt(t.intValue), types::integer(small ? IntKind::LongInt : IntKind::Int64));
    }
    case Tok::RealLit:
        take();
        return literal(t, Value::real(t.realValue), types::doubleType());
    case Tok::StrLit:
        take();
        // A string literal of length one is typed Char; every other length is String.
        return literal(t, Value::str(t.text), t.text.size() == 1 ? types::charType() : types::string());
    case Tok::KwNil: {
        take();
        Value v;
        // The nil literal's data is a default-constructed, null shared_ptr, and its type is nil.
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
        // "not" takes a single factor, so "not a = b" is (not a) = b.
        ExprPtr operand = factor();
        auto u = At<UnaryExpr>(t);
        u->op = Op::Not;
        // For an integer operand, combine of a kind with itself gives Int64 for Int64, Cardinal
        // for Cardinal and LongInt for all others.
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
        // The sign re-enters simpleExpression, which also consumes the terms after it. "a * -b +
        // c" therefore parses as a * ((-b) + c).
        return simpleExpression();
    case Tok::Ident:
        return designator();
    default:
        fail(t, QStringLiteral("Expression expected but %1 found").arg(describe(t)));
    }
}

} // namespace travesko::script::compiler
