#pragma once
// Format(Fmt, [Args]): %d %u %x %s %f %e %g %n %m %% with an optional "-",
// width and ".precision" ("%5d", "%-10s", "%.2f", "%8.3f"); "*" is not taken.

#include "platform/compat/result.h"
#include "platform/script/script_types.h"

#include <vector>

namespace travesko::script {

struct FormatArg {
    TypeKind kind;
    Value value;
};

Result<QString> formatText(const QString &format, const std::vector<FormatArg> &args);

} // namespace travesko::script
