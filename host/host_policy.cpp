#include "host/host_policy.h"

#include "platform/compat/limits.h"

#include <algorithm>

namespace travesko {

namespace {

constexpr int kMsPerSecond = 1000;
constexpr int kMinCycleSeconds = 1;
constexpr int kMaxCycleSeconds = 3600;
constexpr int kMinDesktopRules = 1;

} // namespace

int HostPolicy::cycleIntervalMs(int storedMs) const
{
    if (isService())
        return storedMs;
    // The desktop's edit holds whole seconds: the stored value divided by 1000
    // (truncated), kept within the edit's range.
    return std::clamp(storedMs / kMsPerSecond, kMinCycleSeconds, kMaxCycleSeconds) * kMsPerSecond;
}

int HostPolicy::ruleCount(int storedQty) const
{
    if (isService())
        return std::max(storedQty, 0);
    return std::clamp(storedQty, kMinDesktopRules, limits::kMaxRules);
}

} // namespace travesko
