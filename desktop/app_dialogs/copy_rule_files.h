#pragma once
// The data files "Copy To" copies with the option groups: with "Input
// Options" the rename table of files, with "Output Common Options" the one of
// folders, with "Scan Setup Options" the scheduled events. Each goes by way
// of a temporary file and a rename over the target's. A group whose source
// file does not exist leaves the target's file as it is.

#include "engine/rule/rule_settings_io.h"

#include <QString>
#include <QStringList>

namespace travesko::desktop {

struct RuleFileSet {
    QString regExW; // the wide rename table of files
    QString regExWDir; // the wide rename table of folders
    QString scheduledEvents; // the ".SE" file
};

// The copies that failed, one message each; empty when all went well.
QStringList copyRuleDataFiles(const RuleFileSet &source, const RuleFileSet &target, const engine::CopyGroups &groups);

} // namespace travesko::desktop
