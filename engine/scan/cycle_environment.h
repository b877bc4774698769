#pragma once
// What the host gives a rule's scan cycle for the rule's life
// (RuleEnvironment::cycle).

#include "common/logs/log_level.h"
#include "common/paths/file_helpers.h"
#include "common/system/global_settings.h"
#include "common/transfer/empty_folder_memo.h"
#include "common/transfer/unchanged_folder_memo.h"
#include "platform/compat/date_time.h"
#include "platform/os/removable_drives.h"

#include <QString>

#include <functional>
#include <memory>

namespace travesko::engine {

class RuleServices;

// One line of the rule log at a level: the rule's RuleLogger::line, or a
// test's recorder. The cycle traces the same text to the debug output itself.
using CycleLog = std::function<void(LineLevel level, const QString &text)>;

struct CycleEnvironment {
    std::shared_ptr<RuleServices> services; // empty: the rule's own services
    CycleLog log; // empty: the rule's log
    PlaceholderLists placeholders = makePlaceholderLists();
    compat::Clock clock = compat::systemNow;
    // Where the removable drives of an "[AUTO]" source are found, and their size.
    os::RemovableDriveSources drives;
    DriveSizeMB driveSizeMB = os::diskSizeMB;
    // Test seam: after a folder of the source was listed, before its files
    // are handled (to change the folder under the scan's feet).
    std::function<void(const QString &folder)> afterListing;
    // When an input folder read without files may be taken as still so from
    // one stat (common/transfer/empty_folder_memo.h); a test shortens the margin.
    EmptyFolderMemo::Options emptyFolders;
    // When an input folder whose files were all passed over may be taken as
    // still so while its change watch is quiet (common/transfer/unchanged_folder_memo.h).
    UnchangedFolderMemo::Options unchangedFolders;
};

} // namespace travesko::engine
