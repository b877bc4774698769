#pragma once
// The test every name from a server passes before it names a local file or
// folder.

#include <QString>

namespace travesko::engine {

// Whether a name from outside can be a local file or folder name: one plain
// component, not "", "." or "..", without "/", "\", NUL or a control character.
bool isPlainComponent(const QString &name);

} // namespace travesko::engine
