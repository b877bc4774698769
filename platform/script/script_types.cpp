#include "platform/script/script_types.h"

#include <QHash>

namespace travesko::script {

namespace {

TypeRef MakeType(TypeKind kind, const char *name, IntKind intKind = IntKind::LongInt)
{
    auto type = std::make_shared<Type>();
    type->kind = kind;
    type->intKind = intKind;
    type->name = QString::fromLatin1(name);
    return type;
}

const QString kEmpty;

} // namespace

namespace types {

TypeRef Void()
{
    static const TypeRef t = MakeType(TypeKind::Void, "");
    return t;
}

TypeRef Integer(IntKind kind)
{
    static const TypeRef all[] = {
        MakeType(TypeKind::Integer, "Byte", IntKind::Byte),
        MakeType(TypeKind::Integer, "ShortInt", IntKind::ShortInt),
        MakeType(TypeKind::Integer, "Word", IntKind::Word),
        MakeType(TypeKind::Integer, "SmallInt", IntKind::SmallInt),
        MakeType(TypeKind::Integer, "Integer", IntKind::LongInt),
        MakeType(TypeKind::Integer, "Cardinal", IntKind::Cardinal),
        MakeType(TypeKind::Integer, "Int64", IntKind::Int64),
    };
    return all[static_cast<int>(kind)];
}

TypeRef Double()
{
    static const TypeRef t = MakeType(TypeKind::Double, "Double");
    return t;
}

TypeRef Boolean()
{
    static const TypeRef t = MakeType(TypeKind::Boolean, "Boolean");
    return t;
}

TypeRef Char()
{
    static const TypeRef t = MakeType(TypeKind::Char, "Char");
    return t;
}

TypeRef String()
{
    static const TypeRef t = MakeType(TypeKind::String, "String");
    return t;
}

TypeRef Nil()
{
    static const TypeRef t = MakeType(TypeKind::Nil, "nil");
    return t;
}

TypeRef StringList()
{
    static const TypeRef t = MakeType(TypeKind::Object, "TStringList");
    return t;
}

TypeRef DynamicArray(const TypeRef &element)
{
    auto type = std::make_shared<Type>();
    type->kind = TypeKind::Array;
    type->element = element;
    type->dynamic = true;
    type->name = QStringLiteral("array of ") + element->name;
    return type;
}

TypeRef StaticArray(const TypeRef &element, std::int64_t low, std::int64_t high)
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

TypeRef ByName(const QString &name)
{
    static const QHash<QString, TypeRef> table = [] {
        QHash<QString, TypeRef> t;
        const auto add = [&t](const char *n, const TypeRef &type) { t.insert(QString::fromLatin1(n), type); };
        add("byte", Integer(IntKind::Byte));
        add("shortint", Integer(IntKind::ShortInt));
        add("word", Integer(IntKind::Word));
        add("smallint", Integer(IntKind::SmallInt));
        add("integer", Integer(IntKind::LongInt));
        add("longint", Integer(IntKind::LongInt));
        add("cardinal", Integer(IntKind::Cardinal));
        add("longword", Integer(IntKind::Cardinal));
        add("dword", Integer(IntKind::Cardinal));
        add("int64", Integer(IntKind::Int64));
        add("double", Double());
        add("single", Double());
        add("extended", Double());
        add("real", Double());
        add("currency", Double());
        add("tdatetime", Double());
        add("boolean", Boolean());
        add("char", Char());
        add("ansichar", Char());
        add("widechar", Char());
        add("string", String());
        add("ansistring", String());
        add("widestring", String());
        add("unicodestring", String());
        add("tstringlist", StringList());
        add("tstrings", StringList());
        return t;
    }();
    return table.value(name.toLower());
}

} // namespace types

std::int64_t WrapInteger(std::int64_t value, IntKind kind)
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

bool IsOrdinal(const Type &type)
{
    return type.kind == TypeKind::Integer || type.kind == TypeKind::Char || type.kind == TypeKind::Boolean;
}

bool IsNumeric(const Type &type) { return type.kind == TypeKind::Integer || type.kind == TypeKind::Double; }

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

Value *Value::asRef() const
{
    if (const auto *r = std::get_if<Value *>(&data))
        return *r;
    return nullptr;
}

Value DefaultValue(const TypeRef &type)
{
    switch (type->kind) {
    case TypeKind::Integer:
        return Value::Int(0);
    case TypeKind::Double:
        return Value::Real(0.0);
    case TypeKind::Boolean:
        return Value::Bool(false);
    case TypeKind::Char:
        return Value::Str(QString(QChar(0)));
    case TypeKind::String:
        return Value::Str({});
    case TypeKind::Array: {
        auto data = std::make_shared<ArrayData>();
        if (!type->dynamic) {
            const std::int64_t count = type->high - type->low + 1;
            data->items.reserve(static_cast<std::size_t>(count));
            for (std::int64_t i = 0; i < count; ++i)
                data->items.push_back(DefaultValue(type->element));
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
    Value v;
    v.data = std::shared_ptr<StringListObject>();
    return v;
}

namespace {

Value CopyStatic(const Value &value, const Type &type)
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

Value Convert(const Value &value, const Type &source, const Type &target)
{
    switch (target.kind) {
    case TypeKind::Integer:
        return Value::Int(WrapInteger(value.asInt(), target.intKind));
    case TypeKind::Double:
        return Value::Real(value.asDouble());
    case TypeKind::Array:
        return target.dynamic ? value : CopyStatic(value, target);
    case TypeKind::Object:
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

bool Assignable(const Type &target, const Type &source)
{
    switch (target.kind) {
    case TypeKind::Integer:
        return source.kind == TypeKind::Integer;
    case TypeKind::Double:
        return IsNumeric(source);
    case TypeKind::Boolean:
        return source.kind == TypeKind::Boolean;
    case TypeKind::Char:
        return source.kind == TypeKind::Char;
    case TypeKind::String:
        return source.kind == TypeKind::String || source.kind == TypeKind::Char;
    case TypeKind::Array:
        return source.kind == TypeKind::Array && source.dynamic == target.dynamic && source.element && target.element
            && source.element->kind == target.element->kind
            && (target.dynamic || source.high - source.low == target.high - target.low)
            && (source.element->kind != TypeKind::Array || Assignable(*target.element, *source.element));
    case TypeKind::Object:
        return source.kind == TypeKind::Object || source.kind == TypeKind::Nil;
    case TypeKind::Nil:
    case TypeKind::Void:
        return false;
    }
    return false;
}

} // namespace travesko::script
