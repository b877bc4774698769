#include "platform/compat/errno_text.h"

#include <cstring>

namespace travesko {

QString errnoText(int error)
{
    char buffer[256];
    // GNU strerror_r: returns the text, in `buffer` or in a constant of its own.
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}

} // namespace travesko
