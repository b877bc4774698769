#include "platform/remote/remote_names.h"

namespace travesko::remote {

bool isSafeRemoteName(const QByteArray &name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '/' || b < 0x20 || b == 0x7F)
            return false;
    }
    return true;
}

} // namespace travesko::remote
