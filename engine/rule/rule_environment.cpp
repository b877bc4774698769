/*
 * Returns the global values in force: the live settings' current values first, then the values
 * given at load, else one static default set made on first use.
 */
#include "engine/rule/rule_environment.h"

namespace travesko::engine {

std::shared_ptr<const GlobalValues> liveGlobals(const RuleEnvironment &environment)
{
    if (environment.globalSettings)
        return environment.globalSettings->values();
    if (environment.globals)
        return environment.globals;
    static const auto defaults = std::make_shared<const GlobalValues>();
    return defaults;
}

} // namespace travesko::engine
