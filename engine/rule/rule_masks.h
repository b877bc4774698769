#pragma once
// The rule's compiled file and directory masks, built from its filter texts.
//
// File masks: InclMasks from "ReadExt" (default "*"), ExclMasks from
// "ReadExcl"; FtpInclMasks and FtpExclMasks the same with the rule's
// temporary-name marker (FtpId) behind every mask (default "*" + FtpId), so
// they match the names of fetched files. Directory masks: ReadInclDirMasks
// (default "*"), ReadExclDirMasks, WriteInclDirMasks (default "*") and
// WriteExclDirMasks, each text with "/" written as "\" first, which the masks
// take as a path separator.

#include "common/paths/masks.h"

#include <QString>

namespace travesko::engine {

struct RuleSettings;

struct RuleFileMasks {
    FileMasks InclMasks;
    FileMasks ExclMasks;
    FileMasks FtpInclMasks;
    FileMasks FtpExclMasks;
};

struct RuleDirMasks {
    FileMasks ReadInclDirMasks;
    FileMasks ReadExclDirMasks;
    FileMasks WriteInclDirMasks;
    FileMasks WriteExclDirMasks;
};

// All eight, published by the rule as one immutable value.
struct RuleMasks {
    RuleFileMasks files;
    RuleDirMasks dirs;
};

// `ftpId` is the rule's marker (".$" + rule number + "$"). The debug trace
// of each list is the display name, its label ("Update Include Masks, " ...)
// and the list's text.
RuleFileMasks buildFileMasks(const RuleSettings &settings, const QString &ftpId);
RuleDirMasks buildDirMasks(const RuleSettings &settings);

} // namespace travesko::engine
