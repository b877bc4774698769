#pragma once
// The pieces of one scan that decide about a file before it is delivered: the
// listing of a folder, the rule's filters, the backup of the input,
// the command and its exit-code destinations, and the output name.

#include "common/scan/file_filters.h"
#include "common/scan/scan_helpers.h"
#include "common/transfer/source_folder.h"
#include "engine/rule/rule_settings.h"
#include "engine/scan/scan_cycle_context.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace travesko::engine {

// ---- Filters of the rule

DateFilter inclFileDateFilter(const RuleSettings &s);
DateFilter exclFileDateFilter(const RuleSettings &s);
SizeFilter inclFileSizeFilter(const RuleSettings &s);
SizeFilter exclFileSizeFilter(const RuleSettings &s);
// The input sub-folder search, removing empty folders when `removeEmpty`.
DirScanSettings inputDirScanSettings(const RuleSettings &s, bool removeEmpty);

// ---- Listing

// One entry of a folder listing.
struct ListedFile {
    FindRecord record;
    std::uint32_t dosTime = 0;
    compat::SerialDateTime dateTime = 0; // the listing's date (date kind 0)
};

// One folder's listing, with the folder as it was opened for it.
struct FolderListing {
    std::shared_ptr<const SourceFolder> folder; // null when it could not be opened
    Error error; // why, then
    std::vector<ListedFile> files;
    // The folder held a name that is or may be a regular file (listed or
    // not: another prefix, a temporary name), or could not be read to its end.
    bool mayHoldFiles = false;
    bool complete = false; // read to its end
};

// The files of `folder` (with a trailing "/", at or below the input folder
// `root`) whose names start with `prefix` (case ignored; an empty prefix
// takes every name), hidden ones included, in name order, read whole before
// any is handled. The folder is opened beneath `root` without following a
// link (source_folder.h). Only regular files: folders, symbolic links, pipes
// and devices are passed over, and so are the hidden temporary names of
// copies in progress. Names keep their bytes (compat::PathFromBytes).
// `passOver` (when given) is asked with each name and its record (not
// following links) before anything else is made of it: a name it answers
// true for is left out of the files.
using PassOver = std::function<bool(const QByteArray &name, const struct stat &st)>;
FolderListing listFolderFiles(const Trace &trace, const QString &root, const QString &folder, const QString &prefix,
    const PassOver &passOver = {});

// ---- Gates

// The file-memory key of a file: folder and name with FMAddDir, else the name.
QString fileMemoryKey(const RuleSettings &s, const CycleFile &file);

// Steps 3b to 3f: the date and size filters and the file memory. True when the
// file passes them all.
bool passesFiltersAndMemory(const CycleContext &ctx, const CycleFile &file, const FindRecord &record);

// ---- Backup, command, exit-code destinations

// Step 6: backs the file up into every backup folder. Sets `noOutput` when a
// failed or unverified backup must keep the file from delivery.
void backupInputFile(const CycleContext &ctx, const CycleFile &file, bool &noOutput);

// Which destinations an exit code lets through.
struct ExitCodeFilter {
    bool active = false; // false: every destination
    int exitCode = 0;
    QStringList numbers; // 1-based destination numbers left (ExitCodeDestinationList)

    bool allows(int index) const; // 0-based index
};
// The lines of the setup that begin with exitCode + "=", each with every
// occurrence of that text removed; a line "0" lets every destination through.
ExitCodeFilter makeExitCodeFilter(const QString &setup, int exitCode);

// Step 7 and 13: the "On Command" script, the command, the no-output gate and
// the exit-code destinations.
ExitCodeFilter runInputCommand(const CycleContext &ctx, const CycleFile &file, bool &noOutput);

// ---- Output name

// Steps 8 to 11 on file.outputName, then the security-code name. Fails with a
// message when a rename table gives an unusable name.
Status buildOutputName(const CycleContext &ctx, CycleFile &file);

// A name to write into a folder: not empty, no "/", not "." or "..".
bool isUsableOutputName(const QString &name);

} // namespace travesko::engine
