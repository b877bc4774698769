#pragma once
// The names a program is compiled against, as a host gathers them: the
// standard library (script_library.h) and the host's own variables,
// routines, constants and classes (see script_engine.h for the whole use).
// Defined in script_engine.cpp beside compile(), which takes them; the
// standard library fills them through this header alone.

#include "platform/compat/result.h"
#include "platform/script/script_ast.h"
#include "platform/script/script_program.h"
#include "platform/script/script_types.h"

#include <QString>

#include <memory>

namespace travesko::script {

class Imports {
public:
    // The standard library (strings, numbers, dates, TStringList, exceptions).
    Imports();

    // `declaration` is a routine heading: "function Name(A: string; var B: Integer): Boolean;".
    Status addFunction(const QString &declaration, HostFunction call);
    void addVariable(const QString &name, const TypeRef &type);
    void addConstant(const QString &name, const TypeRef &type, const Value &value);
    // A class of host objects (script_class.h); its name becomes a type name.
    void addClass(std::shared_ptr<const HostClass> hostClass);

    std::shared_ptr<const ImportSet> set() const { return m_set; }
    // The slot of a variable added with addVariable; -1 when there is none.
    int variableSlot(const QString &name) const;

private:
    std::shared_ptr<ImportSet> m_set;
};

} // namespace travesko::script
