/*
 * Builds host-class members and the script type of a class. The factories differ only in the
 * fields they fill: a method keeps parameter types and is not a property, readOnly sets property
 * with a getter, and readWrite adds a setter. classType makes a new Object type on each call.
 */
#include "platform/script/script_class.h"

namespace travesko::script {

HostMember HostMember::method(QString name, std::vector<TypeRef> params, TypeRef result, Getter call)
{
    HostMember m;
    m.name = std::move(name);
    m.type = std::move(result);
    m.params = std::move(params);
    m.get = std::move(call);
    return m;
}

HostMember HostMember::readOnly(QString name, TypeRef type, Getter get)
{
    HostMember m;
    m.name = std::move(name);
    m.type = std::move(type);
    m.property = true;
    m.get = std::move(get);
    return m;
}

HostMember HostMember::readWrite(QString name, TypeRef type, Getter get, Setter set)
{
    HostMember m = readOnly(std::move(name), std::move(type), std::move(get));
    m.set = std::move(set);
    return m;
}

const HostMember *HostClass::member(const QString &memberName) const
{
    for (const HostMember &m : members) {
        // Case is ignored and the first match wins, so a later member of the same name is never
        // found.
        if (m.name.compare(memberName, Qt::CaseInsensitive) == 0)
            return &m;
    }
    return nullptr;
}

TypeRef classType(const std::shared_ptr<const HostClass> &hostClass)
{
    auto t = std::make_shared<Type>();
    t->kind = TypeKind::Object;
    t->name = hostClass->name;
    t->hostClass = hostClass;
    return t;
}

} // namespace travesko::script
