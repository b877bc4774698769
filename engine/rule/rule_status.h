#pragma once
// A rule's status as the desktop shows it: the number indexes the status
// images and appears in the debug trace, so the values stay as they are.

namespace travesko::engine {

enum class RuleStatus : int {
    None = -1, // nothing shown yet
    Disabled = 0,
    NotScanning = 1,
    OutsideWindow = 2,
    Idle = 3,
    Running = 4,
    Terminating = 5,
    Held = 6,
    IdleWithError = 7,
};
inline constexpr int kRuleStatusCount = 8; // Disabled to IdleWithError

} // namespace travesko::engine
