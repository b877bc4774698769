// The interpreter: each node of the checked tree evaluates or runs itself.

#include "platform/script/script_class.h"
#include "platform/script/script_format.h"
#include "platform/script/script_nodes.h"
#include "platform/script/string_list_io.h"

#include <cmath>
#include <utility>
#include <vector>

namespace travesko::script {

namespace {

// Message for a failed array or string index; %1 is the index the script used, not the position
// computed from it.
const QString kIndexRange = QStringLiteral("Index out of range (%1)");

// Estimated bytes of a string held in a list or an array: its characters and
// the string's and the slot's own overhead.
constexpr std::int64_t kSlotBytes = 48;
// Counts two bytes per UTF-16 unit on top of the fixed slot cost; for example "abc" gives 48 + 2 *
// 3 = 54.
std::int64_t heldBytesOf(const QString &s) { return kSlotBytes + 2 * std::int64_t(s.size()); }
// Sums the per-line estimate, so an empty list counts 0 and a list of "a" and "bc" counts 50 + 52
// = 102.
std::int64_t heldBytesOf(const QStringList &lines)
{
    std::int64_t bytes = 0;
    for (const QString &line : lines)
        bytes += heldBytesOf(line);
    return bytes;
}

// Keeps the arrays a reference points into alive while a call runs, so a
// callee that resizes the array cannot leave the reference dangling.
void keepAlive(Runtime &rt, const Expr &expr, std::vector<Value> &keep);

// Switches the runtime to a callee's frame and raises the depth, and restores both in the
// destructor. Because that also happens during unwinding, a ScriptError caught by a try statement
// in the caller finds the caller's frame and depth again. It is non-copyable so the restore
// happens exactly once.
class FrameGuard {
public:
    FrameGuard(Runtime &rt, std::vector<Value> *frame)
        : m_rt(rt)
        , m_saved(rt.frame)
    {
        rt.frame = frame;
        ++rt.depth;
    }
    ~FrameGuard()
    {
        m_rt.frame = m_saved;
        --m_rt.depth;
    }
    FrameGuard(const FrameGuard &) = delete;
    FrameGuard &operator=(const FrameGuard &) = delete;

private:
    Runtime &m_rt;
    std::vector<Value> *m_saved;
};

// Turns an integer back into a value of an ordinal type. For Char it keeps the low 16 bits as one
// UTF-16 unit, for Boolean any nonzero is true, and other types go through wrapInteger for the
// type's integer kind. Inc, Dec, Succ, Pred and for loops all store their results through it.
Value ordinalValue(std::int64_t n, const Type &type)
{
    switch (type.kind) {
    case TypeKind::Char:
        return Value::str(QString(QChar(static_cast<char16_t>(n))));
    case TypeKind::Boolean:
        return Value::Bool(n != 0);
    default:
        return Value::fromInt(wrapInteger(n, type.intKind));
    }
}

// The arithmetic is done in uint64 so overflow wraps instead of being undefined for signed
// integers; for example INT64_MAX + 1 gives INT64_MIN. Narrower kinds are wrapped afterwards by
// the callers.
std::int64_t wrappingAdd(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrappingSub(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrappingMul(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// Maps a Pascal index to a zero-based position. Static arrays start at their declared low bound
// and dynamic ones at 0. A null data counts as size 0, so every index fails. For array[5..9],
// index 7 gives 2, while index 10 gives 10 - 5 = 5 >= 5 and fails; rt.fail throws, so the return
// is reached only in range.
std::int64_t arrayPosition(
    Runtime &rt, const Node &at, const Type &arrayType, const ArrayData *data, std::int64_t index)
{
    const std::int64_t low = arrayType.dynamic ? 0 : arrayType.low;
    const std::int64_t size = data ? static_cast<std::int64_t>(data->items.size()) : 0;
    if (index < low || index - low >= size)
        rt.fail(at, kIndexRange.arg(index));
    return index - low;
}

// Each range is a single value (no high) or an inclusive low..high, and the ranges are tested in
// order until one matches. The bounds are evaluated on every test, and a high bound only when it
// is needed. Strings, and Char against a single label, compare as strings by UTF-16 code unit.
// Char ranges and all other ordinals compare through asInt.
bool inRanges(Runtime &rt, const Value &v, const Type &type, const std::vector<SetRange> &ranges)
{
    for (const SetRange &r : ranges) {
        const Value low = r.low->eval(rt);
        if (type.kind == TypeKind::String || (type.kind == TypeKind::Char && !r.high)) {
            if (!r.high && v.asString() == low.asString())
                return true;
            if (r.high && v.asString() >= low.asString() && v.asString() <= r.high->eval(rt).asString())
                return true;
            continue;
        }
        const std::int64_t n = v.asInt();
        if (!r.high ? n == low.asInt() : (n >= low.asInt() && n <= r.high->eval(rt).asInt()))
            return true;
    }
    return false;
}

} // namespace

// --- Runtime and host calls

void Runtime::tick(int atRow, int atCol)
{
    // Each loop turn and each script call counts one step; a maxSteps of 0 or less means no limit.
    // The atomic flag is read on every tick, but stopCheck runs only when the step count is a
    // multiple of 1024. Both errors are fatal, so an except block cannot swallow them.
    ++steps;
    if (limits.maxSteps > 0 && steps > limits.maxSteps)
        throw ScriptError { QStringLiteral("Script stopped after %1 steps (step limit)").arg(limits.maxSteps), atRow,
            atCol, true };
    if ((stop && stop->load(std::memory_order_relaxed)) || ((steps & 1023) == 0 && stopCheck && stopCheck()))
        throw ScriptError { QStringLiteral("Script stopped on request"), atRow, atCol, true };
}

// Unlike tick, this calls stopCheck every time; it serves the code paths that wait.
bool Runtime::stopRequested() const
{
    return (stop && stop->load(std::memory_order_relaxed)) || (stopCheck && stopCheck());
}

void Runtime::checkStop(int atRow, int atCol) const
{
    if (stopRequested())
        throw ScriptError { QStringLiteral("Script stopped on request"), atRow, atCol, true };
}

// held.bytes is the size this holder last reported, so the difference replaces the old size in the
// total. Reporting 0 releases it, and going from 100 to 160 adds 60. On first use the holder joins
// this run's counter. The limit is only checked when the holder's total is this run's counter. The
// total already includes the new size when the error is thrown.
void Runtime::hold(const Node &at, HeldMemory &held, std::int64_t bytes)
{
    if (!held.total)
        held.total = heldBytes;
    *held.total += bytes - held.bytes;
    held.bytes = bytes;
    if (held.total == heldBytes && *heldBytes > limits.maxHeldBytes)
        throw ScriptError { QStringLiteral("Out of script memory (%1 MiB held, limit %2 MiB)")
                                .arg(*heldBytes >> 20)
                                .arg(limits.maxHeldBytes >> 20),
            at.row, at.col, true };
}

// Always fatal, so a try/except in the script cannot catch it.
void Runtime::failStack(const Node &at) const
{
    throw ScriptError { QStringLiteral("Calls and expressions nested too deeply for the stack"), at.row, at.col, true };
}

// The error carries the node's position. Only non-fatal errors reach the script's except blocks.
void Runtime::fail(const Node &at, const QString &message, bool fatal) const
{
    throw ScriptError { message, at.row, at.col, fatal };
}

// Callers check the length a string would reach before they build it; exceeding the limit is
// fatal.
void Runtime::checkString(int atRow, int atCol, qsizetype length) const
{
    if (length > limits.maxStringLength)
        throw ScriptError {
            QStringLiteral("String too long (%1 characters, limit %2)").arg(length).arg(limits.maxStringLength), atRow,
            atCol, true
        };
}

// A var argument arrives as a Ref value; this returns the variable it points to, so the host sees
// the current value. The index must be below the number of arguments passed.
const Value &HostCall::arg(qsizetype i) const
{
    const Value &v = m_args[static_cast<std::size_t>(i)];
    if (Value *r = v.asRef())
        return *r;
    return v;
}

// Writes through only when argument i is a var argument; a by-value argument is left unchanged.
void HostCall::set(qsizetype i, Value value) const
{
    if (Value *r = m_args[static_cast<std::size_t>(i)].asRef())
        *r = std::move(value);
}

// Uses the position that HostCallExpr or withHostMember stored in rt just before the call. The
// error is non-fatal, so the script's try/except can catch it.
void HostCall::fail(const QString &message) const { throw ScriptError { message, m_rt.row, m_rt.col, false }; }

// The default assignment goes through ref(); expressions that have no storage return null there
// and fail instead.
void Expr::assign(Runtime &rt, Value value) const
{
    Value *target = ref(rt);
    if (!target)
        rt.fail(*this, QStringLiteral("Cannot assign to this expression"));
    *target = std::move(value);
}

namespace {
// For an index chain such as a[i][j], pushes a copy of each base array value into keep, which
// holds a shared reference to its data. Other expressions add nothing. The base is evaluated here
// in addition to the later ref().
void keepAlive(Runtime &rt, const Expr &expr, std::vector<Value> &keep)
{
    if (const auto *index = dynamic_cast<const ArrayIndexExpr *>(&expr)) {
        keep.push_back(index->base->eval(rt));
        keepAlive(rt, *index->base, keep);
    }
}
} // namespace

// --- Expressions

Value LiteralExpr::eval(Runtime & /*rt*/) const { return value; }

// Copies the slot's value; for a var parameter ref() already points at the caller's variable.
Value VarExpr::eval(Runtime &rt) const { return *ref(rt); }

// Globals live in rt.globals, and locals in the frame that FrameGuard installed for the current
// call. A var-parameter slot holds a Ref made by CallExpr, and the variable it points to is
// returned instead of the slot.
Value *VarExpr::ref(Runtime &rt) const
{
    Value &v = global ? rt.globals[static_cast<std::size_t>(slot)] : (*rt.frame)[static_cast<std::size_t>(slot)];
    if (byRef)
        return v.asRef();
    return &v;
}

// The base is evaluated before the index. The local copy of the array value keeps its data alive
// while the element is read.
Value ArrayIndexExpr::eval(Runtime &rt) const
{
    const Value arr = base->eval(rt);
    const std::int64_t index = this->index->eval(rt).asInt();
    const auto &data = arr.asArray();
    return data->items[static_cast<std::size_t>(arrayPosition(rt, *this, *base->type, data.get(), index))];
}

// Returns null when the base has no storage. The element pointer stays valid as long as the
// ArrayData lives, and SetLength replaces arrays rather than resizing them.
Value *ArrayIndexExpr::ref(Runtime &rt) const
{
    Value *arr = base->ref(rt);
    if (!arr)
        return nullptr;
    const std::int64_t index = this->index->eval(rt).asInt();
    const auto &data = arr->asArray();
    return &data->items[static_cast<std::size_t>(arrayPosition(rt, *this, *base->type, data.get(), index))];
}

// The memory charge changes by two bytes per character of difference; for example, replacing "ab"
// with "abcd" adds 4 bytes to the array's holder.
void ArrayIndexExpr::assign(Runtime &rt, Value value) const
{
    // ref()'s steps, each expression evaluated once, keeping the array at hand.
    Value *arr = base->ref(rt);
    if (!arr)
        rt.fail(*this, QStringLiteral("Cannot assign to this expression"));
    const std::int64_t i = index->eval(rt).asInt();
    const auto &data = arr->asArray();
    Value &target = data->items[static_cast<std::size_t>(arrayPosition(rt, *this, *base->type, data.get(), i))];
    // The strings of a dynamic array count against the run's memory.
    if (type->kind == TypeKind::String && base->type->dynamic)
        rt.hold(*this, data->held,
            data->held.bytes + 2 * (std::int64_t(value.asString().size()) - std::int64_t(target.asString().size())));
    target = std::move(value);
}

// Strings index from 1 to their length, so any index into an empty string fails.
Value StringIndexExpr::eval(Runtime &rt) const
{
    const QString s = base->eval(rt).asString();
    const std::int64_t i = index->eval(rt).asInt();
    if (i < 1 || i > s.size())
        rt.fail(*this, kIndexRange.arg(i));
    return Value::str(QString(s.at(static_cast<qsizetype>(i - 1))));
}

// Replaces one UTF-16 unit in a copy of the string and stores the copy back. An empty value writes
// a zero character.
void StringIndexExpr::assign(Runtime &rt, Value value) const
{
    Value *target = base->ref(rt);
    const std::int64_t i = index->eval(rt).asInt();
    QString s = target->asString();
    if (i < 1 || i > s.size())
        rt.fail(*this, kIndexRange.arg(i));
    const QString c = value.asString();
    s[static_cast<qsizetype>(i - 1)] = c.isEmpty() ? QChar(0) : c.at(0);
    *target = Value::str(std::move(s));
}

// checkStack guards deeply nested unary chains. For integers, not is the bitwise complement
// wrapped to the result kind. Negation is 0 - n with wrapping, so the most negative 64-bit value
// negates to itself before wrapping.
Value UnaryExpr::eval(Runtime &rt) const
{
    rt.checkStack(*this);
    const Value v = operand->eval(rt);
    if (op == Op::Not) {
        if (type->kind == TypeKind::Boolean)
            return Value::Bool(!v.asBool());
        return Value::fromInt(wrapInteger(~v.asInt(), type->intKind));
    }
    if (type->kind == TypeKind::Double)
        return Value::real(-v.asDouble());
    return Value::fromInt(wrapInteger(wrappingSub(0, v.asInt()), type->intKind));
}

namespace {

// Turns a three-way result (negative, zero, positive) into the Boolean answer for each relation;
// the default case is GreaterEq.
Value Compare(Op op, int c)
{
    switch (op) {
    case Op::Eq:
        return Value::Bool(c == 0);
    case Op::NotEq:
        return Value::Bool(c != 0);
    case Op::Less:
        return Value::Bool(c < 0);
    case Op::LessEq:
        return Value::Bool(c <= 0);
    case Op::Greater:
        return Value::Bool(c > 0);
    default:
        return Value::Bool(c >= 0);
    }
}

// Uses only <, so when either operand is NaN both tests are false and the result is 0, which the
// relations treat as equal.
template <typename T> int order(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

} // namespace

// Frees nested operators with an explicit stack instead of letting each destructor recurse, so a
// very long chain cannot overflow the native stack. Each popped operator first loses its operator
// children to pending and is then destroyed at the end of the turn. Operands that are not
// operators are destroyed normally.
BinaryExpr::~BinaryExpr()
{
    std::vector<ExprPtr> pending;
    const auto takeOperators = [&pending](ExprPtr &operand) {
        if (dynamic_cast<BinaryExpr *>(operand.get()))
            pending.push_back(std::move(operand));
    };
    takeOperators(left);
    takeOperators(right);
    while (!pending.empty()) {
        ExprPtr next = std::move(pending.back());
        pending.pop_back();
        auto *binary = dynamic_cast<BinaryExpr *>(next.get());
        takeOperators(binary->left);
        takeOperators(binary->right);
        // `next` now holds no operator below it: freeing it recurses no further.
    }
}

Value BinaryExpr::eval(Runtime &rt) const
{
    // A chain "a + b + c ..." is parsed without nesting but evaluated one
    // level deeper per operator.
    rt.checkStack(*this);
    // Boolean and / or stop at the first operand that decides.
    if (operandKind == TypeKind::Boolean && (op == Op::And || op == Op::Or)) {
        // The right operand is evaluated only when the left one does not already decide the
        // result: false for and, true for or.
        const bool l = left->eval(rt).asBool();
        if (op == Op::And ? !l : l)
            return Value::Bool(l);
        return Value::Bool(right->eval(rt).asBool());
    }
    // Every other operator evaluates both operands, left first, including integer and/or and
    // Boolean xor.
    const Value l = left->eval(rt);
    const Value r = right->eval(rt);
    switch (op) {
    case Op::Eq:
    case Op::NotEq:
    case Op::Less:
    case Op::LessEq:
    case Op::Greater:
    case Op::GreaterEq:
        switch (operandKind) {
        case TypeKind::String:
        case TypeKind::Char:
            // Case-sensitive comparison by UTF-16 code unit; characters are compared as
            // one-character strings.
            return Compare(op, l.asString().compare(r.asString()));
        case TypeKind::Double:
            return Compare(op, order(l.asDouble(), r.asDouble()));
        case TypeKind::Object:
        case TypeKind::Nil:
            // Objects only compare by identity; different objects give 1, so only = and <> are
            // meaningful.
            return Compare(op, l.objectIdentity() == r.objectIdentity() ? 0 : 1);
        default:
            return Compare(op, order(l.asInt(), r.asInt()));
        }
    default:
        break;
    }
    // After the comparisons, the only operator left on strings is concatenation. The combined
    // length is checked before appending.
    if (operandKind == TypeKind::String || operandKind == TypeKind::Char) {
        QString s = l.asString();
        const QString t = r.asString();
        rt.checkString(*this, s.size() + t.size());
        s += t;
        return Value::str(std::move(s));
    }
    // Boolean and/or returned above, so this branch handles xor.
    if (operandKind == TypeKind::Boolean) {
        const bool a = l.asBool();
        const bool b = r.asBool();
        return Value::Bool(op == Op::Xor ? a != b : (op == Op::And ? a && b : a || b));
    }
    // The / operator always divides as reals, even for integer operands, so 7 / 2 gives 3.5.
    // Division by zero is an error here instead of producing an infinity.
    if (operandKind == TypeKind::Double || op == Op::Divide) {
        const double a = l.asDouble();
        const double b = r.asDouble();
        switch (op) {
        case Op::Add:
            return Value::real(a + b);
        case Op::Sub:
            return Value::real(a - b);
        case Op::Mul:
            return Value::real(a * b);
        default:
            if (b == 0.0)
                rt.fail(*this, QStringLiteral("Division by zero"));
            return Value::real(a / b);
        }
    }
    const std::int64_t a = l.asInt();
    const std::int64_t b = r.asInt();
    // Selects a 64-bit or 32-bit width for the shifts; every other operation works on 64 bits and
    // is wrapped at the end.
    const bool wide = intKind == IntKind::Int64;
    std::int64_t out = 0;
    switch (op) {
    case Op::Add:
        out = wrappingAdd(a, b);
        break;
    case Op::Sub:
        out = wrappingSub(a, b);
        break;
    case Op::Mul:
        out = wrappingMul(a, b);
        break;
    case Op::IntDiv:
    case Op::Mod:
        // div and mod by zero fail before the C++ division, which would be undefined.
        if (b == 0)
            rt.fail(*this, QStringLiteral("Division by zero"));
        if (b == -1) // the one quotient that overflows; C++ leaves it undefined
            out = op == Op::Mod ? 0 : wrappingSub(0, a);
        else
            out = op == Op::Mod ? a % b : a / b; // both truncate toward zero, as Pascal does
        break;
    case Op::And:
        out = a & b;
        break;
    case Op::Or:
        out = a | b;
        break;
    case Op::Xor:
        out = a ^ b;
        break;
    // The count is masked to the width, so 1 shl 33 on a 32-bit kind shifts by 1 and gives 2. A
    // 32-bit value is zero-extended first, so shr fills with zeros: -1 shr 28 gives 0xFFFFFFFF >>
    // 28 = 15.
    case Op::Shl:
    case Op::Shr: {
        const int bits = wide ? 64 : 32;
        const auto count = static_cast<unsigned>(b & (bits - 1));
        std::uint64_t u = wide ? static_cast<std::uint64_t>(a) : static_cast<std::uint32_t>(a);
        u = op == Op::Shl ? u << count : u >> count;
        out = wide ? static_cast<std::int64_t>(u) : static_cast<std::int64_t>(static_cast<std::uint32_t>(u));
        break;
    }
    default:
        break;
    }
    // The 64-bit result is wrapped to the expression's integer kind, so overflow wraps instead of
    // failing.
    return Value::fromInt(wrapInteger(out, intKind));
}

Value InSetExpr::eval(Runtime &rt) const
{
    const Value v = value->eval(rt);
    return Value::Bool(inRanges(rt, v, *value->type, ranges));
}

// Every call counts as a step. rt.depth, which FrameGuard raises, is checked against the call
// limit. The new frame has a slot for each of the callee's slots: parameters take the arguments,
// and the remaining slots take their type's default. All arguments are evaluated in the caller's
// frame, left to right, before the switch. keep holds the arrays behind var arguments until the
// call returns.
Value CallExpr::eval(Runtime &rt) const
{
    rt.tick(*this);
    rt.checkStack(*this);
    if (rt.depth >= rt.limits.maxDepth)
        rt.fail(*this, QStringLiteral("Too many nested calls (limit %1)").arg(rt.limits.maxDepth), true);
    if (!function->body)
        rt.fail(*this, QStringLiteral("'%1' is declared but has no body").arg(function->name));
    std::vector<Value> frame(function->slotTypes.size());
    std::vector<Value> keep;
    for (std::size_t i = 0; i < function->slotTypes.size(); ++i) {
        if (i < args.size()) {
            if (function->params[i].byRef) {
                keepAlive(rt, *args[i], keep);
                frame[i] = Value::Ref(args[i]->ref(rt));
            } else {
                frame[i] = args[i]->eval(rt);
            }
        } else {
            frame[i] = defaultValue(function->slotTypes[i]);
        }
    }
    FrameGuard guard(rt, &frame);
    function->body->exec(rt);
    // Moves the result out of the frame; a routine without a result slot returns an empty Value.
    return function->resultSlot >= 0 ? std::move(frame[static_cast<std::size_t>(function->resultSlot)]) : Value();
}

// Host calls do not tick or count depth. Var arguments become Ref values, with their arrays pinned
// as for script calls. The position is stored in rt so HostCall::fail reports this call. A string
// result is length-checked after the host returns.
Value HostCallExpr::eval(Runtime &rt) const
{
    std::vector<Value> values;
    values.reserve(args.size());
    std::vector<Value> keep;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (routine->params[i].byRef) {
            keepAlive(rt, *args[i], keep);
            values.push_back(Value::Ref(args[i]->ref(rt)));
        } else {
            values.push_back(args[i]->eval(rt));
        }
    }
    rt.row = row;
    rt.col = col;
    HostCall call(rt, values);
    Value out = routine->call(call);
    if (type->kind == TypeKind::String)
        rt.checkString(*this, out.asString().size());
    return out;
}

Value ConvertExpr::eval(Runtime &rt) const { return Convert(inner->eval(rt), *inner->type, *type); }

Value IntrinsicExpr::eval(Runtime &rt) const
{
    switch (which) {
    case Intrinsic::Inc:
    case Intrinsic::Dec: {
        // step defaults to 1. The result goes through ordinalValue, so it wraps to the variable's
        // integer kind, and chars and Booleans stay chars and Booleans.
        Value *target = args[0]->ref(rt);
        const std::int64_t step = args.size() > 1 ? args[1]->eval(rt).asInt() : 1;
        const std::int64_t n = target->asInt();
        *target = ordinalValue(which == Intrinsic::Inc ? wrappingAdd(n, step) : wrappingSub(n, step), *args[0]->type);
        return {};
    }
    case Intrinsic::Length: {
        const Value v = args[0]->eval(rt);
        if (args[0]->type->kind == TypeKind::Array)
            return Value::fromInt(v.asArray() ? static_cast<std::int64_t>(v.asArray()->items.size()) : 0);
        return Value::fromInt(v.asString().size());
    }
    case Intrinsic::SetLength: {
        Value *target = args[0]->ref(rt);
        // Negative lengths count as 0.
        const std::int64_t n = std::max<std::int64_t>(0, args[1]->eval(rt).asInt());
        if (args[0]->type->kind == TypeKind::Array) {
            if (n > rt.limits.maxArrayLength)
                rt.fail(*this, QStringLiteral("Array too long (%1 elements)").arg(n), true);
            // A new array, never a resize in place: references into the old
            // one (a var argument of a caller) stay valid.
            auto data = std::make_shared<ArrayData>();
            const auto &old = target->asArray();
            // The slot bytes are charged before any copying, so an array over the memory limit
            // fails before being filled. data->held is new, so it starts at zero and joins the
            // run's counter.
            rt.hold(*this, data->held, n * kSlotBytes);
            data->items.reserve(static_cast<std::size_t>(n));
            std::int64_t strings = 0; // the characters of the strings kept
            // Kept string elements add two bytes per character; new elements take the element
            // type's default and count only their slot.
            const bool ofStrings = args[0]->type->element->kind == TypeKind::String;
            for (std::int64_t i = 0; i < n; ++i) {
                if (old && i < static_cast<std::int64_t>(old->items.size())) {
                    data->items.push_back(old->items[static_cast<std::size_t>(i)]);
                    if (ofStrings)
                        strings += 2 * std::int64_t(data->items.back().asString().size());
                } else {
                    data->items.push_back(defaultValue(args[0]->type->element));
                }
            }
            // For SetLength(a, 3) keeping "ab" and "xyz", the holder ends at 3 * 48 + 2 * 5 = 154
            // bytes.
            if (strings > 0)
                rt.hold(*this, data->held, data->held.bytes + strings);
            target->data = std::move(data);
        } else {
            // n is capped at 2^40 before the check, and anything above maxStringLength fails
            // fatally.
            rt.checkString(*this, static_cast<qsizetype>(std::min<std::int64_t>(n, INT64_C(1) << 40)));
            QString s = target->asString();
            // Growing pads with spaces; shrinking cuts off the tail.
            s.resize(static_cast<qsizetype>(n), QLatin1Char(' '));
            *target = Value::str(std::move(s));
        }
        return {};
    }
    // For static arrays the bounds come from the type, without evaluating the argument. Low is 1
    // for strings and 0 otherwise. High of a dynamic array is its count minus 1, so -1 when it is
    // empty or nil. High of a string is its length.
    case Intrinsic::High:
    case Intrinsic::Low: {
        const Type &t = *args[0]->type;
        if (t.kind == TypeKind::Array && !t.dynamic)
            return Value::fromInt(which == Intrinsic::High ? t.high : t.low);
        if (which == Intrinsic::Low)
            return Value::fromInt(t.kind == TypeKind::String ? 1 : 0);
        const Value v = args[0]->eval(rt);
        if (t.kind == TypeKind::Array)
            return Value::fromInt(v.asArray() ? static_cast<std::int64_t>(v.asArray()->items.size()) - 1 : -1);
        return Value::fromInt(v.asString().size());
    }
    // Copy('hello', 2, 3) gives 'ell'. An index of 0 is raised to 1 with the count unchanged, so
    // Copy('hello', 0, 2) gives 'he'. Copy('hello', 4, 10) cuts the count to 5 - 4 + 1 = 2 and
    // gives 'lo'. Without a count the rest of the string is taken.
    case Intrinsic::Copy: {
        const QString s = args[0]->eval(rt).asString();
        std::int64_t index = args[1]->eval(rt).asInt();
        std::int64_t count = args.size() > 2 ? args[2]->eval(rt).asInt() : s.size();
        // Out-of-range positions are clamped, never an error.
        if (index < 1)
            index = 1;
        if (index > s.size() || count <= 0)
            return Value::str({});
        count = std::min<std::int64_t>(count, s.size() - index + 1);
        return Value::str(s.mid(static_cast<qsizetype>(index - 1), static_cast<qsizetype>(count)));
    }
    case Intrinsic::Ord:
        return Value::fromInt(args[0]->eval(rt).asInt());
    case Intrinsic::Chr:
        // Only the low 16 bits of the number become the character.
        return Value::str(QString(QChar(static_cast<char16_t>(args[0]->eval(rt).asInt()))));
    case Intrinsic::Succ:
    case Intrinsic::Pred: {
        const std::int64_t n = args[0]->eval(rt).asInt();
        return ordinalValue(which == Intrinsic::Succ ? wrappingAdd(n, 1) : wrappingSub(n, 1), *type);
    }
    // The integer case negates with wrapping, so the most negative 64-bit value stays negative
    // before wrapInteger.
    case Intrinsic::Abs: {
        const Value v = args[0]->eval(rt);
        if (type->kind == TypeKind::Double)
            return Value::real(std::fabs(v.asDouble()));
        const std::int64_t n = v.asInt();
        return Value::fromInt(wrapInteger(n < 0 ? wrappingSub(0, n) : n, type->intKind));
    }
    // A host object is assigned whenever it is present. A string list also needs to be not yet
    // freed.
    case Intrinsic::Assigned: {
        const Value v = args[0]->eval(rt);
        if (v.asHostObject())
            return Value::Bool(true);
        const auto &o = v.asObject();
        return Value::Bool(o && !o->freed);
    }
    // Marking the object freed makes every other variable that still shares it fail on access. The
    // target then becomes nil.
    case Intrinsic::FreeAndNil: {
        Value *target = args[0]->ref(rt);
        if (const auto &o = target->asObject())
            o->freed = true;
        target->data = std::shared_ptr<StringListObject>();
        return {};
    }
    // The arguments are evaluated before the format string. Each one goes with its static type
    // kind, and a formatting error becomes a script error. The finished text is length-checked.
    case Intrinsic::Format: {
        std::vector<FormatArg> values;
        for (const ExprPtr &e : formatArgs)
            values.push_back(FormatArg { e->type->kind, e->eval(rt) });
        auto out = formatText(args[0]->eval(rt).asString(), values);
        if (!out)
            rt.fail(*this, out.error().message);
        rt.checkString(*this, out.value().size());
        return Value::str(std::move(out).value());
    }
    }
    return {};
}

// --- Statements

Flow AssignStmt::exec(Runtime &rt) const
{
    // The value is evaluated before the target is resolved, so index expressions on the left run
    // after the right side.
    target->assign(rt, value->eval(rt));
    return Flow::Normal;
}

// The tail is evaluated before the target's storage is looked up, so evaluating it cannot leave
// the pointer stale. A stored string is appended to directly; any other content is replaced by the
// tail.
Flow AppendStmt::exec(Runtime &rt) const
{
    const QString tail = value->eval(rt).asString();
    Value *v = target->ref(rt);
    auto *s = std::get_if<QString>(&v->data);
    if (!s) {
        *v = Value::str(tail);
        return Flow::Normal;
    }
    rt.checkString(*this, s->size() + tail.size());
    s->append(tail);
    return Flow::Normal;
}

Flow ExprStmt::exec(Runtime &rt) const
{
    expr->eval(rt);
    return Flow::Normal;
}

// Stops at the first statement that returns a flow other than Normal and passes that flow up.
Flow BlockStmt::exec(Runtime &rt) const
{
    for (const StmtPtr &s : body) {
        const Flow f = s->exec(rt);
        if (f != Flow::Normal)
            return f;
    }
    return Flow::Normal;
}

// checkStack guards long else-if chains, each of which nests one level deeper.
Flow IfStmt::exec(Runtime &rt) const
{
    rt.checkStack(*this);
    if (condition->eval(rt).asBool())
        return then ? then->exec(rt) : Flow::Normal;
    return otherwise ? otherwise->exec(rt) : Flow::Normal;
}

// The condition is tested before each turn, and a tick follows every true test. Break ends the
// loop, Exit goes up to the caller, and any other flow goes on to the next test.
Flow WhileStmt::exec(Runtime &rt) const
{
    while (condition->eval(rt).asBool()) {
        rt.tick(*this);
        const Flow f = body ? body->exec(rt) : Flow::Normal;
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
    }
    return Flow::Normal;
}

// The body always runs at least once, and the condition is tested after it.
Flow RepeatStmt::exec(Runtime &rt) const
{
    for (;;) {
        rt.tick(*this);
        const Flow f = body.exec(rt);
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
        if (condition->eval(rt).asBool())
            break;
    }
    return Flow::Normal;
}

// The variable is assigned from the loop's own counter on every turn, so a change the body makes
// to it does not alter the number of turns.
Flow ForStmt::exec(Runtime &rt) const
{
    // Both bounds are taken once, before the first turn.
    const std::int64_t first = from->eval(rt).asInt();
    const std::int64_t last = to->eval(rt).asInt();
    if (down ? first < last : first > last)
        return Flow::Normal;
    // The loop ends by comparing i with last after the body instead of stepping past it, so a
    // bound at the type's maximum cannot overflow. For 1 to 3 the turns are 1, 2 and 3, and the
    // variable then holds 3.
    for (std::int64_t i = first;; i = down ? i - 1 : i + 1) {
        rt.tick(*this);
        variable->assign(rt, ordinalValue(i, *variable->type));
        const Flow f = body ? body->exec(rt) : Flow::Normal;
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
        if (i == last)
            break;
    }
    return Flow::Normal;
}

// The branches are tested in order and the first one whose labels match runs; if none match, the
// else part runs.
Flow CaseStmt::exec(Runtime &rt) const
{
    const Value v = selector->eval(rt);
    for (const CaseBranch &b : branches) {
        if (inRanges(rt, v, *selector->type, b.labels))
            return b.body ? b.body->exec(rt) : Flow::Normal;
    }
    return otherwise ? otherwise->exec(rt) : Flow::Normal;
}

// An except block catches only non-fatal errors; limit and stop errors pass through. The message
// is available to the handler through rt.exceptionMessage and is restored afterwards, so a bare
// raise in an outer handler sees its own message. A finally block runs on any ScriptError, fatal
// or not, and then rethrows. On normal completion a Break or Exit from the finally block overrides
// the body's flow.
Flow TryStmt::exec(Runtime &rt) const
{
    if (except) {
        try {
            return body.exec(rt);
        } catch (const ScriptError &e) {
            if (e.fatal)
                throw;
            QString saved = std::exchange(rt.exceptionMessage, e.message);
            const Flow f = except->exec(rt);
            rt.exceptionMessage = std::move(saved);
            return f;
        }
    }
    Flow f = Flow::Normal;
    try {
        f = body.exec(rt);
    } catch (const ScriptError &) {
        finally->exec(rt);
        throw;
    }
    const Flow g = finally->exec(rt);
    return g != Flow::Normal ? g : f;
}

Flow RaiseStmt::exec(Runtime &rt) const
{
    // Without a message, raise uses the message of the error currently being handled.
    const QString text = message ? message->eval(rt).asString() : rt.exceptionMessage;
    rt.fail(*this, text);
}

Flow JumpStmt::exec(Runtime &rt) const
{
    // A given result is stored in its target before the flow goes up, so the caller reads it from
    // the result slot.
    if (result)
        resultTarget->assign(rt, result->eval(rt));
    return flow;
}

// --- Host objects

namespace {

// Runs `body` with the live object and the evaluated arguments of a member.
template <typename Body> auto withHostMember(const HostMemberExpr &e, Runtime &rt, Body &&body)
{
    // The object is evaluated first, then the arguments from left to right, all by value. A
    // missing object fails before any argument runs. The position is stored so HostCall::fail
    // reports this member.
    const Value self = e.object->eval(rt);
    const auto &target = self.asHostObject();
    if (!target)
        rt.fail(e, QStringLiteral("Access to an object that was not created or already freed"));
    std::vector<Value> values;
    values.reserve(e.args.size());
    for (const ExprPtr &a : e.args)
        values.push_back(a->eval(rt));
    rt.row = e.row;
    rt.col = e.col;
    HostCall call(rt, values);
    return body(*target, call);
}

} // namespace

Value HostMemberExpr::eval(Runtime &rt) const
{
    Value out
        = withHostMember(*this, rt, [this](HostObject &target, HostCall &call) { return member->get(target, call); });
    // String results from the host are length-checked like every other string the script produces.
    if (type->kind == TypeKind::String)
        rt.checkString(*this, out.asString().size());
    return out;
}

// Only properties that have a setter can be assigned.
bool HostMemberExpr::assignable() const { return member->property && member->set; }

void HostMemberExpr::assign(Runtime &rt, Value value) const
{
    withHostMember(*this, rt, [this, &value](HostObject &target, HostCall &call) { member->set(target, call, value); });
}

// --- TStringList

namespace {

// A nil list and a freed list both fail, with the same message.
StringListObject &live(Runtime &rt, const Node &at, const Value &v)
{
    const auto &o = v.asObject();
    if (!o || o->freed)
        rt.fail(at, QStringLiteral("Access to an object that was not created or already freed"));
    return *o;
}

// List indexes run from 0 to Count - 1.
qsizetype listIndex(Runtime &rt, const Node &at, const StringListObject &list, std::int64_t i)
{
    if (i < 0 || i >= list.lines.size())
        rt.fail(at, QStringLiteral("List index out of bounds (%1)").arg(i));
    return static_cast<qsizetype>(i);
}

// The list's line count is checked against maxArrayLength, and exceeding it is fatal.
void checkCount(Runtime &rt, const Node &at, qsizetype count)
{
    if (count > rt.limits.maxArrayLength)
        rt.fail(at, QStringLiteral("List too long (%1 lines)").arg(count), true);
}

// A binary search with case-insensitive comparison. It needs the lines to be in that order, and it
// returns the position before the first line that is not less than s.
qsizetype sortedPosition(const QStringList &lines, const QString &s)
{
    const auto it = std::lower_bound(lines.begin(), lines.end(), s,
        [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return it - lines.begin();
}

} // namespace

bool ListMemberExpr::assignable() const
{
    return member == ListMember::Strings || member == ListMember::Text || member == ListMember::CommaText
        || member == ListMember::Values || member == ListMember::Sorted;
}

// Strings adjusts the charge by the difference between the old and new line. Text, CommaText and
// Values recount the whole list. The count is checked after the change, so the list is already
// modified when that check fails.
void ListMemberExpr::assign(Runtime &rt, Value value) const
{
    StringListObject &list = live(rt, *this, object->eval(rt));
    switch (member) {
    case ListMember::Strings: {
        QString &line = list.lines[listIndex(rt, *this, list, args[0]->eval(rt).asInt())];
        QString text = value.asString();
        rt.hold(*this, list.held, list.held.bytes + heldBytesOf(text) - heldBytesOf(line));
        line = std::move(text);
        break;
    }
    case ListMember::Text:
        list.lines = splitText(value.asString());
        rt.hold(*this, list.held, heldBytesOf(list.lines));
        break;
    case ListMember::CommaText:
        list.lines = splitCommaText(value.asString());
        rt.hold(*this, list.held, heldBytesOf(list.lines));
        break;
    // An empty value deletes an existing name; a new name with a non-empty value is appended as
    // "name=value".
    case ListMember::Values: {
        const QString name = args[0]->eval(rt).asString();
        const qsizetype i = indexOfName(list.lines, name);
        const QString v = value.asString();
        if (i >= 0 && v.isEmpty())
            list.lines.removeAt(i);
        else if (i >= 0)
            list.lines[i] = name + QLatin1Char('=') + v;
        else if (!v.isEmpty())
            list.lines.append(name + QLatin1Char('=') + v);
        rt.hold(*this, list.held, heldBytesOf(list.lines));
        break;
    }
    case ListMember::Sorted:
        list.sorted = value.asBool();
        // Setting Sorted to true sorts at once, and later Add and Append calls insert in order.
        if (list.sorted)
            sortLines(list.lines);
        break;
    default:
        break;
    }
    checkCount(rt, *this, list.lines.size());
}

Value ListMemberExpr::eval(Runtime &rt) const
{
    // Every evaluation of Create makes a new, empty list.
    if (member == ListMember::Create) {
        Value v;
        v.data = std::make_shared<StringListObject>();
        return v;
    }
    const Value self = object->eval(rt);
    if (member == ListMember::Free) {
        // Free on nil does nothing, as in the language; a second Free is an error.
        if (self.asObject()) {
            StringListObject &list = live(rt, *this, self);
            list.freed = true;
            list.lines.clear();
            // Releases the list's whole charge so freed lists no longer count against the run's
            // memory.
            rt.hold(*this, list.held, 0);
        }
        return {};
    }
    StringListObject &list = live(rt, *this, self);
    const auto argString = [&](std::size_t i) { return args[i]->eval(rt).asString(); };
    switch (member) {
    case ListMember::Add:
    case ListMember::Append: {
        // The count is checked before the argument is evaluated. The return value is the index
        // where the line went: the end of the list, or its sorted position.
        checkCount(rt, *this, list.lines.size() + 1);
        const QString s = argString(0);
        rt.hold(*this, list.held, list.held.bytes + heldBytesOf(s));
        qsizetype at = list.lines.size();
        if (list.sorted)
            at = sortedPosition(list.lines, s);
        list.lines.insert(at, s);
        return Value::fromInt(at);
    }
    case ListMember::Clear:
        list.lines.clear();
        rt.hold(*this, list.held, 0);
        return {};
    case ListMember::Delete: {
        const qsizetype i = listIndex(rt, *this, list, args[0]->eval(rt).asInt());
        rt.hold(*this, list.held, list.held.bytes - heldBytesOf(list.lines.at(i)));
        list.lines.removeAt(i);
        return {};
    }
    case ListMember::Insert: {
        const std::int64_t i = args[0]->eval(rt).asInt();
        // Insert accepts positions from 0 to Count, where Count appends.
        if (i < 0 || i > list.lines.size())
            rt.fail(*this, QStringLiteral("List index out of bounds (%1)").arg(i));
        checkCount(rt, *this, list.lines.size() + 1);
        QString line = argString(1);
        rt.hold(*this, list.held, list.held.bytes + heldBytesOf(line));
        list.lines.insert(static_cast<qsizetype>(i), std::move(line));
        return {};
    }
    // Linear, case-insensitive search that returns the first match, or -1 when there is none.
    case ListMember::IndexOf: {
        const QString s = argString(0);
        for (qsizetype i = 0; i < list.lines.size(); ++i) {
            if (list.lines.at(i).compare(s, Qt::CaseInsensitive) == 0)
                return Value::fromInt(i);
        }
        return Value::fromInt(-1);
    }
    case ListMember::Sort:
        sortLines(list.lines);
        return {};
    case ListMember::LoadFromFile: {
        // Passes the run's string limit to loadLines. The lines are replaced, and the charge and
        // count are rechecked afterwards.
        auto lines = loadLines(argString(0), rt.limits.maxStringLength);
        if (!lines)
            rt.fail(*this, lines.error().message);
        list.lines = std::move(lines).value();
        rt.hold(*this, list.held, heldBytesOf(list.lines));
        checkCount(rt, *this, list.lines.size());
        return {};
    }
    case ListMember::SaveToFile: {
        const Status saved = saveLines(argString(0), list.lines);
        if (!saved)
            rt.fail(*this, saved.error().message);
        return {};
    }
    case ListMember::Count:
        return Value::fromInt(list.lines.size());
    case ListMember::Strings:
        return Value::str(list.lines.at(listIndex(rt, *this, list, args[0]->eval(rt).asInt())));
    // Text is length-checked against the string limit, and CommaText is returned without a check.
    case ListMember::Text: {
        QString text = joinText(list.lines);
        rt.checkString(*this, text.size());
        return Value::str(std::move(text));
    }
    case ListMember::CommaText:
        return Value::str(joinCommaText(list.lines));
    // Returns the part before the first '=', or an empty string when the line has none.
    case ListMember::Names: {
        const QString &line = list.lines.at(listIndex(rt, *this, list, args[0]->eval(rt).asInt()));
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        return Value::str(eq < 0 ? QString() : line.left(eq));
    }
    // Returns the part after the first '=' of the line that indexOfName finds, or an empty string
    // when no line is found.
    case ListMember::Values: {
        const qsizetype i = indexOfName(list.lines, argString(0));
        return Value::str(i < 0 ? QString() : list.lines.at(i).mid(list.lines.at(i).indexOf(QLatin1Char('=')) + 1));
    }
    case ListMember::Sorted:
        return Value::Bool(list.sorted);
    default:
        return {};
    }
}

} // namespace travesko::script
