#include "engine/remote/plain_names.h"

#include "platform/remote/remote_names.h"

namespace travesko::engine {

bool isPlainComponent(const QString &name)
{
    // The server-name test, and no backslash either (a separator to Windows peers).
    return !name.contains(u'\\') && remote::isSafeRemoteName(name.toUtf8());
}

} // namespace travesko::engine
