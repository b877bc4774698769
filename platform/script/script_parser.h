#pragma once
// The script compiler: parses a program and checks it in one pass (a name must
// be declared before its use, as Pascal asks), giving the checked tree that
// the interpreter runs. It stops at the first error, with its row and column.

#include "platform/script/script_ast.h"
#include "platform/script/script_lexer.h"
#include "platform/script/script_nodes.h"

#include <QHash>

#include <memory>
#include <optional>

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
std::optional<Heading> parseHeading(const QString &text, CompileMessage *error = nullptr);

std::unique_ptr<CompiledProgram> compileProgram(
    const QString &source, const std::shared_ptr<const ImportSet> &imports, CompileMessage &error);

} // namespace travesko::script
