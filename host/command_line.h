#pragma once
// The switches of the desktop and the service program. Every argument, the
// program path at position 0 included, is upper-cased and compared whole.
//
// Desktop: "/RUNONCE", "/MEMLEAK", "/EXPERT", and "/RULEID" followed by a rule
// number, with ":" or "=" or nothing between ("/RULEID:12", "/ruleid=12",
// "/RULEID12"); several "/RULEID" switches may be given. The number is kept as
// the text it is ("012" stays "012" and so names no rule, since run-once
// compares it with each rule number's decimal text); "-1", text that is no
// integer and a bare "/RULEID" are ignored.
// Service: "/RUNONCE" and "/MEMLEAK" only. Its install and uninstall switches
// belong to the service wrapper, not to start-up.

#include "common/system/global_settings.h"

#include <QString>
#include <QStringList>

namespace travesko {

struct CommandLine {
    bool RunOnce = false;
    bool MemLeak = false;
    bool Expert = false; // desktop only
    QStringList RuleIdList; // desktop only, in the order given
};

CommandLine parseCommandLine(const QStringList &arguments, HostKind host);

} // namespace travesko
