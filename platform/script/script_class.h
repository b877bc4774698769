#pragma once
// Classes a host lends the script language, besides its own TStringList: a
// window, the application, a log memo. Their objects are the host's
// (HostObject); a script reaches them only through the members listed here.
//
//   auto memo = std::make_shared<HostClass>();
//   memo->name = "TMemo";
//   memo->members.push_back(HostMember::method("Clear", {}, types::voidType(),
//       [](HostObject &self, HostCall &) { ...; return Value(); }));
//   imports.addClass(memo);
//   imports.addVariable("Log", classType(memo));
//
// A member's functions run on the script's thread; they end the script with
// an error only through HostCall::fail.

#include "platform/script/script_ast.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace travesko::script {

struct HostMember {
    // A property read or a method call; `call` holds the index or the arguments.
    using Getter = std::function<Value(HostObject &self, HostCall &call)>;
    // A property write; `call` holds the index, if any.
    using Setter = std::function<void(HostObject &self, HostCall &call, const Value &value)>;

    QString name;
    TypeRef type; // the property's type, the method's result (Void: a procedure)
    std::vector<TypeRef> params; // the method's arguments or the property's index, by value
    bool property = false;
    Getter get;
    Setter set; // null: read-only

    static HostMember method(QString name, std::vector<TypeRef> params, TypeRef result, Getter call);
    static HostMember readOnly(QString name, TypeRef type, Getter get);
    static HostMember readWrite(QString name, TypeRef type, Getter get, Setter set);
};

struct HostClass {
    QString name;
    std::vector<HostMember> members;
    // The member of that name (case ignored); null when there is none.
    const HostMember *member(const QString &memberName) const;
};

// The script type of the class's objects.
TypeRef classType(const std::shared_ptr<const HostClass> &hostClass);

} // namespace travesko::script
