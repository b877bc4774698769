#pragma once
// Types and run-time values of the script language (a Pascal subset).
//
// Integers are held as 64-bit numbers and cut to their declared width on every
// store and after every operation, so LongInt arithmetic wraps at 32 bits the
// way compiled Pascal code does. Strings are 1-based and value types (QString
// shares its buffer until written); static arrays are values, dynamic arrays
// and objects are references.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace travesko::script {

enum class TypeKind { Void, Integer, Double, Boolean, Char, String, Array, Object, Nil };
enum class IntKind { Byte, ShortInt, Word, SmallInt, LongInt, Cardinal, Int64 };

struct Type;
using TypeRef = std::shared_ptr<const Type>;
struct HostClass; // script_class.h

struct Type {
    TypeKind kind = TypeKind::Void;
    IntKind intKind = IntKind::LongInt; // Integer only
    TypeRef element; // Array only
    bool dynamic = true; // Array: dynamic (reference) or static [low..high] (value)
    std::int64_t low = 0;
    std::int64_t high = -1;
    QString name; // for messages: "Integer", "array of String", "TStringList"
    std::shared_ptr<const HostClass> hostClass; // Object only: a host's class; null for TStringList
};

namespace types {
TypeRef voidType();
TypeRef integer(IntKind kind = IntKind::LongInt);
TypeRef doubleType();
TypeRef boolean();
TypeRef charType();
TypeRef string();
TypeRef nil();
TypeRef stringList();
TypeRef dynamicArray(const TypeRef &element);
TypeRef staticArray(const TypeRef &element, std::int64_t low, std::int64_t high);
// The built-in type of a name (case ignored): Integer, LongInt, Cardinal, Byte,
// Int64, Double, TDateTime, Boolean, Char, String, TStringList ...; null when unknown.
TypeRef byName(const QString &name);
} // namespace types

std::int64_t wrapInteger(std::int64_t value, IntKind kind);
bool isOrdinal(const Type &type); // Integer, Char, Boolean
bool isNumeric(const Type &type); // Integer, Double

// What the containers (string lists, dynamic arrays) of one run hold, in
// bytes as estimated by the interpreter, against the run's budget
// (RunLimits::maxHeldBytes). A container counts itself in while it lives.
struct HeldMemory {
    std::shared_ptr<std::int64_t> total; // the run's; null: not counted
    std::int64_t bytes = 0; // this container's part of it

    HeldMemory() = default;
    HeldMemory(const HeldMemory &) = delete;
    HeldMemory &operator=(const HeldMemory &) = delete;
    ~HeldMemory()
    {
        if (total)
            *total -= bytes;
    }
};

struct Value;
struct ArrayData {
    std::vector<Value> items;
    HeldMemory held;
};

// The one object class of the language: a list of strings.
struct StringListObject {
    QStringList lines;
    bool sorted = false;
    bool freed = false;
    HeldMemory held;
};

// An object the host lends a script (a window, the application): the host
// made it and owns what it stands for; the script can neither create nor free
// one. Its class (HostClass) says what the script may do with it.
struct HostObject {
    HostObject() = default;
    HostObject(const HostObject &) = delete;
    HostObject &operator=(const HostObject &) = delete;
    virtual ~HostObject() = default;
};

struct Value {
    std::variant<std::monostate, std::int64_t, double, bool, QString, std::shared_ptr<ArrayData>,
        std::shared_ptr<StringListObject>, Value *, std::shared_ptr<HostObject>>
        data;

    Value() = default;
    static Value fromInt(std::int64_t v) { return make(v); }
    static Value real(double v) { return make(v); }
    static Value Bool(bool v) { return make(v); }
    static Value str(QString v) { return make(std::move(v)); }
    static Value Ref(Value *target) { return make(target); }
    static Value object(std::shared_ptr<HostObject> target) { return make(std::move(target)); }

    std::int64_t asInt() const;
    double asDouble() const; // an integer widens
    bool asBool() const;
    QString asString() const; // a Char is a one-character string
    const std::shared_ptr<ArrayData> &asArray() const;
    const std::shared_ptr<StringListObject> &asObject() const;
    const std::shared_ptr<HostObject> &asHostObject() const;
    // Which object a reference names, for "=" and Assigned; null for nil.
    const void *objectIdentity() const;
    Value *asRef() const;

private:
    template <typename T> static Value make(T v)
    {
        Value out;
        out.data = std::move(v);
        return out;
    }
};

// The zero value of a type: 0, 0.0, false, '', an empty or zero-filled array, nil.
Value defaultValue(const TypeRef &type);
// `value` converted to `target` for a store: integers cut to width, integers
// widened to Double, Char to String; static arrays copied element by element.
Value Convert(const Value &value, const Type &source, const Type &target);
// Whether a value of `source` may be stored into `target`.
bool assignable(const Type &target, const Type &source);

} // namespace travesko::script
