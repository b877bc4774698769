#pragma once
// The script compiler: parses a program and checks it in one pass (a name must
// be declared before its use, as Pascal asks), giving the checked tree that
// the interpreter runs. It stops at the first error, with its row and column.

#include "platform/script/script_program.h"

#include <QString>

#include <memory>
#include <optional>

namespace travesko::script {

std::optional<Heading> parseHeading(const QString &text, CompileMessage *error = nullptr);

std::unique_ptr<CompiledProgram> compileProgram(
    const QString &source, const std::shared_ptr<const ImportSet> &imports, CompileMessage &error);

} // namespace travesko::script
