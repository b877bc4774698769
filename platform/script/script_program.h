#pragma once
// What the script compiler takes and gives: the predeclared names a program is
// compiled against, the compiled program (the checked tree the interpreter
// runs), a routine heading, and the message of a compile that failed. The
// compiler's entries are in script_parser.h.

#include "platform/script/script_ast.h"
#include "platform/script/script_nodes.h"
#include "platform/script/script_types.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace travesko::script {

struct CompileMessage {
    int row = 0;
    int col = 0;
    QString text;
};

// The predeclared names a program sees: the host's variables and routines,
// the standard library's routines and constants.
struct ImportSet {
    struct Variable {
        QString name;
        TypeRef type;
    };
    struct Constant {
        QString name;
        TypeRef type;
        Value value;
    };
    std::vector<Variable> variables;
    std::vector<std::shared_ptr<const HostRoutine>> routines;
    std::vector<Constant> constants;
    std::vector<std::shared_ptr<const HostClass>> classes; // usable as type names
};

struct CompiledProgram {
    std::shared_ptr<const ImportSet> imports; // keeps the routines alive
    std::vector<std::unique_ptr<Function>> functions;
    BlockStmt main;
    std::vector<TypeRef> globalTypes; // the imports' variables first, in their order
    std::vector<std::pair<int, ExprPtr>> initialValues; // slot, value of "var x: T = v"
};

// A routine heading such as "function Copy(S: string; Index, Count: Integer): string;"
// (the declaration texts the host registers its routines with).
struct Heading {
    QString name;
    std::vector<Param> params;
    TypeRef result;
};

} // namespace travesko::script
