#include "common/system/version.h"

#include "version_config.h"

namespace travesko {

QString getVersionString()
{
    return QString::asprintf(
        "%d.%d.%d.%d", TRAVESKO_VERSION_MAJOR, TRAVESKO_VERSION_MINOR, TRAVESKO_VERSION_PATCH, TRAVESKO_VERSION_BUILD);
}

} // namespace travesko
