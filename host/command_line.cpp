#include "host/command_line.h"

#include "platform/compat/delphi_strings.h"

namespace travesko {

namespace {

const QLatin1String kRunOnce("/RUNONCE");
const QLatin1String kMemLeak("/MEMLEAK");
const QLatin1String kExpert("/EXPERT");
const QLatin1String kRuleId("/RULEID");

// The rule number of a "/RULEID" switch: what follows the switch name with
// every ":" and "=" removed, when that is an integer other than -1.
std::optional<QString> ruleIdOf(const QString &argument)
{
    QString rest = argument.mid(kRuleId.size());
    rest.remove(QLatin1Char(':'));
    rest.remove(QLatin1Char('='));
    const std::optional<int> number = compat::tryStrToInt(rest);
    if (!number || *number == -1)
        return std::nullopt;
    return rest;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments, HostKind host)
{
    CommandLine result;
    const bool desktop = host == HostKind::Desktop;
    for (const QString &argument : arguments) {
        const QString upper = argument.toUpper();
        if (upper == kRunOnce) {
            result.RunOnce = true;
        } else if (upper == kMemLeak) {
            result.MemLeak = true;
        } else if (desktop && upper == kExpert) {
            result.Expert = true;
        } else if (desktop && upper.startsWith(kRuleId)) {
            if (const auto id = ruleIdOf(argument))
                result.RuleIdList.append(*id);
        }
    }
    return result;
}

} // namespace travesko
