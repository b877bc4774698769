#pragma once
// One scan of a rule (the step lines call it "CyclusWin32"). It lists the rule's input folders (the
// source folder, the download folder of a remote source, or every removable
// drive of an "[AUTO]" source), puts every file found through the rule's
// filters and tests in a fixed order, backs it up, runs the rule's command and
// scripts, builds the output name, hands it to delivery (delivery.h), records
// it in the file memory, and reports the scan's events.
//
// One ScanCycle per rule, kept for the rule's life: it holds what the rule
// keeps between scans besides its own fields (the regular-expression engine,
// the intelligent balancing table). A scan runs on the rule's
// destination thread, one scan at a time; two rules' cycles may run at once
// and meet only in the locked-files table.
//
// Stop points: the terminate check is asked before each file, after a backup
// and after each sub-folder; an input folder's closing steps still run. The
// rule's claims in the locked-files table are released on every way out of a
// file's steps.

#include "common/transfer/unchanged_folder_memo.h"
#include "engine/scan/scan_cycle_context.h"

namespace travesko::engine {

class ScanCycle {
public:
    ScanCycle(ScanParts parts, LockedFiles &lockedFiles, CycleEnvironment env = {});
    ScanCycle(const ScanCycle &) = delete;
    ScanCycle &operator=(const ScanCycle &) = delete;

    // One scan on the calling thread: the destination job's work
    // (RuleRuntime). It stops where the cycle checks once the parts' stop
    // answers true (the rule's destination thread is told to stop), or, when
    // `terminated` is given instead, once that answers true.
    void scan(const TerminateCheck &terminated = {});

private:
    const ScanParts m_parts;
    LockedFiles &m_lockedFiles;
    const CycleEnvironment m_env;
    RegexEngine m_regex;
    LBIntelligentTable m_lbTable;
    // The input folder the last scan read without files, while it stays so.
    EmptyFolderMemo m_emptyFolder;
    // The input folder the last scan listed without a file to hand out (its
    // files all remembered), while a change watch vouches it is unchanged.
    UnchangedFolderMemo m_unchangedFolder;
};

// True when a location of the rule cannot serve where it stands
// (refusedLocation): the rule then neither fetches nor scans. The reason is
// said once in the rule log, through `say`.
bool refusesLocations(
    const RuleLocations &locations, RuleRunState &state, const std::function<void(const QString &)> &say);

} // namespace travesko::engine
