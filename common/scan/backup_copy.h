#pragma once
// Backup copies of input files (BackupFile) and the two file copies behind them
// and behind folder delivery: the system copy (the kernel copies, no progress)
// and the program's own buffered copy (progress and a terminate check per block).
//
// Both copies write the content under no name (or a hidden temporary name) in
// the target's folder, flush it to disk, give it the source's modification time
// and only then put it in place: with TargetMode::FailIfExists by a link that
// fails when the name exists, so an existing file is never overwritten, not
// even by a file that appears during the copy; with TargetMode::Overwrite by a
// rename that replaces the old file in one step. A copy that fails or is stopped
// midway leaves no partial target and the old target untouched.

#include "common/logs/debug_trace.h"
#include "common/scan/free_names.h"
#include "common/system/execute_command.h"
#include "common/transfer/copy_choices.h"
#include "common/transfer/transfer_options.h"
#include "platform/compat/result.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace travesko {

// The list texts of the source page, indexed by option.
QStringList backupOptionTexts();

// The rule's progress counter (InputRuleProgress), in percent.
using ProgressSink = std::function<void(qint64 percent)>;

struct CopyControl {
    TerminateCheck terminated; // the own copy stops when it answers true
    ProgressSink progress; // set after each block of the own copy, 0 at its end
};

enum class TargetMode { FailIfExists, Overwrite };

// CopyFileBufSize is given in KB; the setup page allows 1 to 1048576.
inline constexpr int kMinCopyBufferKB = 1;
inline constexpr int kMaxCopyBufferKB = 1048576;

// The system copy (the kernel copies; no progress). It stops when
// `terminated` answers true, leaving nothing under the target name.
// With `held`, the copy reads that descriptor (`source` names it in messages).
// A `targetRoot` keeps the target below it (TransferOptions::targetRoot).
Status systemCopyFile(const QString &source, const QString &target, TargetMode mode,
    const TerminateCheck &terminated = {}, const OpenSource *held = nullptr, const QString &targetRoot = {});
// The own copy with a buffer of `bufferKB` KB (held to the setup page's range).
Status ownCopyFile(const QString &source, const QString &target, TargetMode mode, int bufferKB,
    const CopyControl &control = {}, const OpenSource *held = nullptr, const QString &targetRoot = {});

enum class BackupResult : int {
    Failed = 0, // the rule's error flag goes up
    Done = 1,
    NothingDone = 2, // backup off, or the existing backup is not older
    Cancelled = 3, // `terminated` stopped the copy: neither done nor failed, nothing left behind
};

// How often a free backup name may be taken by another writer between the
// search and the copy before the backup fails.
inline constexpr int kMaxBackupNameRaces = 100;

struct BackupRequest {
    bool enabled = false;
    int firstExt = 0; // BackupFirstExt: above 0, the first name tried already carries counter 1 or the stamp
    bool onlyNewer = false; // BackupOnlyNewFiles
    QString backupDir;
    // The folder the backup must stay below (backupDir or a folder above
    // it): no link below it leads the copy out. Empty: backupDir.
    QString backupRoot;
    QString backupFileName;
    QString inputDir;
    QString inputFileName;
    int copyBufferKB = 16; // CopyFileBufSize
    CopyFunction copyFunction = CopyFunction::System; // CopyFileFunction
    BackupChoice option = BackupChoice::Overwrite; // BackupOption
    // The input as the scan holds it (source_folder.h): the copy reads it,
    // never the name again. Null: the input is opened by its path.
    const OpenSource *input = nullptr;
};

// Copies the input file into the backup folder under the name the option
// gives. Option 0 replaces an existing backup; options 1 to 5 never overwrite
// (1 fails when the plain name exists, 2 to 5 look for a free name first, and
// look again when another writer takes it before the copy is in place).
// `backupPath`, when given, receives the path of the backup made (Done only):
// the one file this call wrote, whatever else appears in the folder.
BackupResult backupFile(const Trace &trace, const BackupRequest &request, const CopyControl &control = {},
    const NameStamps &stamps = NameStamps(), QString *backupPath = nullptr);

} // namespace travesko
