/*
 * Builds the script language's type objects and the rules for holding, defaulting, converting and
 * assigning values of those types. Each scalar type is one static instance made on first use, so
 * every call such as types::string() returns the same pointer, while each array type call builds a
 * fresh Type. Value's accessors read the variant leniently and fall back to 0, false, an empty
 * string or a null pointer. At compile time assignable decides whether a store is allowed; at run
 * time Convert shapes the value at the store and defaultValue fills a fresh slot.
 */
#include "platform/script/script_types.h"

#include <QHash>

namespace travesko::script {

namespace {

// intKind means something only for Integer types; the other kinds keep the LongInt default.
TypeRef makeType(TypeKind kind, const char *name, IntKind intKind = IntKind::LongInt)
{
    auto type = std::make_shared<Type>();
    type->kind = kind;
    type->intKind = intKind;
    type->name = QString::fromLatin1(name);
    return type;
}

// The empty string asString returns for any value that holds no string.
const QString kEmpty;

} // namespace

namespace types {

TypeRef voidType()
{
    static const TypeRef t = makeType(TypeKind::Void, "");
    return t;
}

TypeRef integer(IntKind kind)
{
    // The entries must stay in IntKind's order, since the enum's number is the index:
    // IntKind::Word is 2 and picks "Word".
    static const TypeRef all[] = {
        makeType(TypeKind::Integer, "Byte", IntKind::Byte),
        makeType(TypeKind::Integer, "ShortInt", IntKind::ShortInt),
        makeType(TypeKind::Integer, "Word", IntKind::Word),
        makeType(TypeKind::Integer, "SmallInt", IntKind::SmallInt),
        makeType(TypeKind::Integer, "Integer", IntKind::LongInt),
        makeType(TypeKind::Integer, "Cardinal", IntKind::Cardinal),
        makeType(TypeKind::Integer, "Int64", IntKind::Int64),
    };
    return all[static_cast<int>(kind)];
}

TypeRef doubleType()
{
    static const TypeRef t = makeType(TypeKind::Double, "Double");
    return t;
}

TypeRef boolean()
{
    static const TypeRef t = makeType(TypeKind::Boolean, "Boolean");
    return t;
}

TypeRef charType()
{
    static const TypeRef t = makeType(TypeKind::Char, "Char");
    return t;
}

TypeRef string()
{
    static const TypeRef t = makeType(TypeKind::String, "String");
    return t;
}

TypeRef nil()
{
    static const TypeRef t = makeType(TypeKind::Nil, "nil");
    return t;
}

TypeRef stringList()
{
    static const TypeRef t = makeType(TypeKind::Object, "TStringList");
    return t;
}

// The element must be non-null, as its name is read. Each call makes a new Type named, for
// example, "array of Integer".
TypeRef dynamicArray(const TypeRef &element)
{
    auto type = std::make_shared<Type>();
    type->kind = TypeKind::Array;
    type->element = element;
    type->dynamic = true;
    type->name = QStringLiteral("array of ") + element->name;
    return type;
}

// The bounds are inclusive, so staticArray(t, 1, 10) describes ten elements and is named
// "array[1..10] of ...".
TypeRef staticArray(const TypeRef &element, std::int64_t low, std::int64_t high)
{
    auto type = std::make_shared<Type>();
    type->kind = TypeKind::Array;
    type->element = element;
    type->dynamic = false;
    type->low = low;
    type->high = high;
    type->name = QStringLiteral("array[%1..%2] of %3").arg(low).arg(high).arg(element->name);
    return type;
}

TypeRef byName(const QString &name)
{
    // Built once. Keys are lower case and the lookup lowers its argument, so "LongInt" and
    // "longint" both match. Aliases share one instance: "Real", "Currency" and "TDateTime" all
    // give Double. A name missing from the table yields a null TypeRef.
    static const QHash<QString, TypeRef> table = [] {
        QHash<QString, TypeRef> t;
        const auto add = [&t](const char *n, const TypeRef &type) { t.insert(QString::fromLatin1(n), type); };
        add("byte", integer(IntKind::Byte));
        add("shortint", integer(IntKind::ShortInt));
        add("word", integer(IntKind::Word));
        add("smallint", integer(IntKind::SmallInt));
        add("integer", integer(IntKind::LongInt));
        add("longint", integer(IntKind::LongInt));
        add("cardinal", integer(IntKind::Cardinal));
        add("longword", integer(IntKind::Cardinal));
        add("dword", integer(IntKind::Cardinal));
        add("int64", integer(IntKind::Int64));
        add("double", doubleType());
        add("single", doubleType());
        add("extended", doubleType());
        add("real", doubleType());
        add("currency", doubleType());
        add("tdatetime", doubleType());
        add("boolean", boolean());
        add("char", charType());
        add("ansichar", charType());
        add("widechar", charType());
        add("string", string());
        add("ansistring", string());
        add("widestring", string());
        add("unicodestring", string());
        add("tstringlist", stringList());
        add("tstrings", stringList());
        return t;
    }();
    return table.value(name.toLower());
}

} // namespace types

// The value is cut to the kind's width and then sign- or zero-extended back to 64 bits: 300 as
// Byte gives 44, 200 as ShortInt gives -56, and 2147483648 as LongInt gives -2147483648.
std::int64_t wrapInteger(std::int64_t value, IntKind kind)
{
    switch (kind) {
    case IntKind::Byte:
        return static_cast<std::uint8_t>(value);
    case IntKind::ShortInt:
        return static_cast<std::int8_t>(value);
    case IntKind::Word:
        return static_cast<std::uint16_t>(value);
    case IntKind::SmallInt:
        return static_cast<std::int16_t>(value);
    case IntKind::LongInt:
        return static_cast<std::int32_t>(value);
    case IntKind::Cardinal:
        return static_cast<std::uint32_t>(value);
    case IntKind::Int64:
        return value;
    }
    return value;
}

bool isOrdinal(const Type &type)
{
    return type.kind == TypeKind::Integer || type.kind == TypeKind::Char || type.kind == TypeKind::Boolean;
}

bool isNumeric(const Type &type) { return type.kind == TypeKind::Integer || type.kind == TypeKind::Double; }

// A string yields the code of its first character, so a Char, held as a one-character string,
// reads as its ordinal ('A' gives 65). An empty string and the remaining alternatives give 0.
std::int64_t Value::asInt() const
{
    if (const auto *i = std::get_if<std::int64_t>(&data))
        return *i;
    if (const auto *b = std::get_if<bool>(&data))
        return *b ? 1 : 0;
    if (const auto *s = std::get_if<QString>(&data))
        return s->isEmpty() ? 0 : s->at(0).unicode();
    return 0;
}

double Value::asDouble() const
{
    if (const auto *d = std::get_if<double>(&data))
        return *d;
    return static_cast<double>(asInt());
}

// Anything other than a bool counts as true when asInt is nonzero.
bool Value::asBool() const
{
    if (const auto *b = std::get_if<bool>(&data))
        return *b;
    return asInt() != 0;
}

QString Value::asString() const
{
    if (const auto *s = std::get_if<QString>(&data))
        return *s;
    return kEmpty;
}

// Returns a reference to a function-local null pointer when the value holds no array, so callers
// must test the result before dereferencing it. The two accessors below follow the same pattern.
const std::shared_ptr<ArrayData> &Value::asArray() const
{
    static const std::shared_ptr<ArrayData> none;
    if (const auto *a = std::get_if<std::shared_ptr<ArrayData>>(&data))
        return *a;
    return none;
}

const std::shared_ptr<StringListObject> &Value::asObject() const
{
    static const std::shared_ptr<StringListObject> none;
    if (const auto *o = std::get_if<std::shared_ptr<StringListObject>>(&data))
        return *o;
    return none;
}

const std::shared_ptr<HostObject> &Value::asHostObject() const
{
    static const std::shared_ptr<HostObject> none;
    if (const auto *o = std::get_if<std::shared_ptr<HostObject>>(&data))
        return *o;
    return none;
}

// The string list is tried first. When neither object is held, the host object pointer is null,
// which is how nil reads.
const void *Value::objectIdentity() const
{
    if (const auto &list = asObject())
        return list.get();
    return asHostObject().get();
}

Value *Value::asRef() const
{
    if (const auto *r = std::get_if<Value *>(&data))
        return *r;
    return nullptr;
}

// A Char's zero is a one-character string holding U+0000, not an empty string, so asInt reads it
// as 0.
Value defaultValue(const TypeRef &type)
{
    switch (type->kind) {
    case TypeKind::Integer:
        return Value::fromInt(0);
    case TypeKind::Double:
        return Value::real(0.0);
    case TypeKind::Boolean:
        return Value::Bool(false);
    case TypeKind::Char:
        return Value::str(QString(QChar(0)));
    case TypeKind::String:
        return Value::str({});
    // A static array is filled with high - low + 1 default elements, recursively, so [1..3] of
    // Integer gives three 0s. A dynamic array starts with an empty but non-null ArrayData.
    case TypeKind::Array: {
        auto data = std::make_shared<ArrayData>();
        if (!type->dynamic) {
            const std::int64_t count = type->high - type->low + 1;
            data->items.reserve(static_cast<std::size_t>(count));
            for (std::int64_t i = 0; i < count; ++i)
                data->items.push_back(defaultValue(type->element));
        }
        Value v;
        v.data = std::move(data);
        return v;
    }
    case TypeKind::Object:
    case TypeKind::Nil:
    case TypeKind::Void:
        break;
    }
    // Object, Nil and Void all end here with a null string list pointer, which is the nil value.
    Value v;
    v.data = std::shared_ptr<StringListObject>();
    return v;
}

namespace {

// Deep copy: the target gets its own ArrayData, and each element passes through Convert with its
// own element type. That recurses into nested static arrays. A value with no array yields an empty
// one.
Value copyStatic(const Value &value, const Type &type)
{
    const auto &from = value.asArray();
    auto data = std::make_shared<ArrayData>();
    if (from) {
        data->items.reserve(from->items.size());
        for (const Value &item : from->items)
            data->items.push_back(Convert(item, *type.element, *type.element));
    }
    Value v;
    v.data = std::move(data);
    return v;
}

} // namespace

// source matters only for detecting nil on an Object store. Example: Integer 70000 stored into a
// Word becomes 70000 - 65536 = 4464.
Value Convert(const Value &value, const Type &source, const Type &target)
{
    switch (target.kind) {
    case TypeKind::Integer:
        return Value::fromInt(wrapInteger(value.asInt(), target.intKind));
    case TypeKind::Double:
        return Value::real(value.asDouble());
    case TypeKind::Array:
        // A dynamic array shares the same ArrayData with its source, while a static array gets its
        // own copy.
        return target.dynamic ? value : copyStatic(value, target);
    case TypeKind::Object:
        // A nil becomes a null string list pointer, even when the target is a host class.
        if (source.kind == TypeKind::Nil) {
            Value v;
            v.data = std::shared_ptr<StringListObject>();
            return v;
        }
        return value;
    default:
        return value;
    }
}

// Any integer width may go into any other, because Convert wraps the value. A Double never goes
// into an Integer, and a Char goes into a String but not the reverse.
bool assignable(const Type &target, const Type &source)
{
    switch (target.kind) {
    case TypeKind::Integer:
        return source.kind == TypeKind::Integer;
    case TypeKind::Double:
        return isNumeric(source);
    case TypeKind::Boolean:
        return source.kind == TypeKind::Boolean;
    case TypeKind::Char:
        return source.kind == TypeKind::Char;
    case TypeKind::String:
        return source.kind == TypeKind::String || source.kind == TypeKind::Char;
    case TypeKind::Array:
        // Static lengths must match but their bounds may differ, so [0..9] and [1..10] are
        // compatible. Only element kinds are compared, so the integer widths of the elements may
        // differ. Nested arrays are checked recursively.
        return source.kind == TypeKind::Array && source.dynamic == target.dynamic && source.element && target.element
            && source.element->kind == target.element->kind
            && (target.dynamic || source.high - source.low == target.high - target.low)
            && (source.element->kind != TypeKind::Array || assignable(*target.element, *source.element));
    // Host classes are compared by pointer. TStringList has a null hostClass, so two TStringLists
    // match, and nil may go into any object.
    case TypeKind::Object:
        return (source.kind == TypeKind::Object && source.hostClass == target.hostClass)
            || source.kind == TypeKind::Nil;
    case TypeKind::Nil:
    case TypeKind::Void:
        return false;
    }
    return false;
}

} // namespace travesko::script
