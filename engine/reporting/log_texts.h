/*
 * Each text is a namespace-scope inline const QString, so every file that includes this header
 * shares one object per text. Texts are grouped by the source file that writes them. Most carry
 * their own separating blanks or punctuation, so a line is joined from them, names and numbers by
 * plain concatenation. A few hold %1, %2 or %3 placeholders, which are filled with QString::arg
 * instead.
 */
#pragma once
// The engine's fixed log texts, in one place. They are data kept for
// compatibility: operators' log filters, scripts and the tests match them
// byte for byte, so each stays exactly as it has always been written, odd
// capitals, "[Win32]"/"[WIN32]" tags, spelling ("Succesful") and leading or
// trailing blanks included. A log line is built from these and the names and
// numbers of the moment; change a text here only together with everything
// that reads it.

#include <QString>

namespace travesko::engine::log_text {

// delivery.cpp
inline const QString kWIN32InputFile = QStringLiteral("[WIN32] Input File ");
// Starts with a blank, so it follows a name directly, e.g. kWIN32InputFile + name + this text.
inline const QString kIsASymbolicLinkNowNotFollowedSkipped
    = QStringLiteral(" is a symbolic link now; not followed, skipped");
// Ends with ": ", so the path that follows needs no separator of its own.
inline const QString kFileNoLongerThere = QStringLiteral("File no longer there: ");
inline const QString kCannotBeOpenedSkipped = QStringLiteral(" cannot be opened, skipped");
inline const QString kDeleted = QStringLiteral("Deleted ");
inline const QString kDeleteError = QStringLiteral("Delete Error ");
inline const QString kInputFileError = QStringLiteral("Input File Error ");
inline const QString kIsReadOnly = QStringLiteral(" is ReadOnly");
inline const QString kInputFile = QStringLiteral("Input File ");
inline const QString kRemovedReadOnlyFlag = QStringLiteral(" removed ReadOnly flag");
// Differs from kWIN32FileLockedByMovingRule only by "another"; filters tell the two cases apart by
// that word.
inline const QString kWIN32FileLockedByAnotherMovingRule
    = QStringLiteral("[WIN32] File Locked by another Moving Rule ");
inline const QString kIsOpenForWritingByAnotherProcessKeptForTheNextScan
    = QStringLiteral(" is open for writing by another process; kept for the next scan");
inline const QString kCopy = QStringLiteral("Copy ");
// Has no trailing blank, so it ends a line as it stands.
inline const QString kEmptyFilenameError = QStringLiteral("Empty Filename Error");
inline const QString kOutputFilenameError = QStringLiteral("Output Filename Error ");
// Starts with a comma and ends with ": ", so it sits between two names.
inline const QString kNotANameForAFile = QStringLiteral(", not a name for a file: ");
inline const QString kNoOutputFound = QStringLiteral("No Output found");
inline const QString kDestinationMemorySkipOutputId = QStringLiteral("Destination Memory, Skip OutputId ");
inline const QString kDestinationMemoryUpdateValue = QStringLiteral("Destination Memory, Update Value ");
inline const QString kCommandNoDestinationForExitCode = QStringLiteral("[Command] No destination for exit code ");
// Ends with ": " for a following name, while kInputKeptEnd closes the line instead.
inline const QString kInputKept = QStringLiteral(", input kept: ");
inline const QString kNoDestinationReceived = QStringLiteral("No destination received ");
inline const QString kInputKeptEnd = QStringLiteral(", input kept");
// The Destination Memory texts all share one prefix, so a filter on that prefix matches every one
// of them. "Set Update" and "Update" are still distinct texts.
inline const QString kDestinationMemorySetUpdate = QStringLiteral("Destination Memory, Set Update ");
inline const QString kDestinationMemorySetInsert = QStringLiteral("Destination Memory, Set Insert ");
inline const QString kDestinationMemoryDelete = QStringLiteral("Destination Memory, Delete ");
inline const QString kDestinationMemoryUpdate = QStringLiteral("Destination Memory, Update ");
inline const QString kDestinationMemoryInsert = QStringLiteral("Destination Memory, Insert ");
inline const QString kDeleteFileDeleteInputFile = QStringLiteral("[Delete File] Delete Input File ");
inline const QString kNotDeletedAnotherProcessHasItOpenForWriting
    = QStringLiteral(" not deleted, another process has it open for writing");
inline const QString kNotDeletedItChangedWhileItWasDelivered
    = QStringLiteral(" not deleted, it changed while it was delivered");
// Leading blank and no trailing one: it closes a line after a name.
inline const QString kError = QStringLiteral(" Error");
inline const QString kDeleteFile = QStringLiteral("[Delete File] ");
// Blanks on both sides, so a number placed between this and kSeconds reads " after 3 seconds".
inline const QString kAfter = QStringLiteral(" after ");
inline const QString kSeconds = QStringLiteral(" seconds");

// delivery_balancing.cpp
inline const QString kStep12 = QStringLiteral(" Step 12: ");

// delivery_crypto.cpp
inline const QString kSuccessfulOn = QStringLiteral(" Successful on ");
// Paired with kSuccessfulOn. Both have blanks on both sides, so a name goes before and after.
inline const QString kErrorOn = QStringLiteral(" Error on ");

// delivery_local.cpp
inline const QString kWin32AdjustingOutputDirTo = QStringLiteral("[Win32] Adjusting Output Dir to: ");
inline const QString kWin32Removed = QStringLiteral("[Win32] Removed ");
// Read between a count and a folder, e.g. kWin32Removed + "2" + this text + folder.
inline const QString kLeftoverFileSOfInterruptedCopiesIn
    = QStringLiteral(" leftover file(s) of interrupted copies in ");
inline const QString kWin32AdjustingOutputDirError = QStringLiteral("[Win32] Adjusting Output Dir Error, ");
// Keeps its trailing blank, unlike kWin32Tag, so text can follow directly.
inline const QString kWin32 = QStringLiteral("[Win32] ");
inline const QString kFileAgeOutput = QStringLiteral(" FileAge Output: ");
inline const QString kFileAgeInput = QStringLiteral(" FileAge Input: ");
inline const QString kIsTheInputFileItselfNotDeliveredThere
    = QStringLiteral(" is the input file itself; not delivered there");
// Ends with "a ", so a following noun such as kCounter or kDateTimeStamp completes the sentence.
inline const QString kExistsNoFreeNameNameTooLongForA = QStringLiteral(" exists, no free name: name too long for a ");
inline const QString kCounter = QStringLiteral("counter");
inline const QString kDateTimeStamp = QStringLiteral("date time stamp");
inline const QString kUnknownCopyFunction = QStringLiteral("Unknown copy function ");
inline const QString kChangedWhileItWasCopiedTo = QStringLiteral(" changed while it was copied to ");
inline const QString kTo = QStringLiteral(" to ");
inline const QString kCreate = QStringLiteral("Create ");

// delivery_verify.cpp
inline const QString kChecksumError = QStringLiteral(" Checksum Error");
inline const QString kChecksumSuccessfulBetween = QStringLiteral(" Checksum Successful between ");
// Joins the two names that follow kChecksumSuccessfulBetween or kChecksumErrorBetween.
inline const QString kAnd = QStringLiteral(" and ");
inline const QString kChecksum = QStringLiteral(" Checksum ");
inline const QString kCreateChecksumFileInDestinationError
    = QStringLiteral("Create Checksum File in Destination Error, ");
inline const QString kChecksumErrorBetween = QStringLiteral(" Checksum Error between ");
// Neither this nor kDeleteOutputFile has blanks at either end, so the caller supplies any
// separators.
inline const QString kDeleteBackupFile = QStringLiteral("Delete Backup File");
inline const QString kDeleteOutputFile = QStringLiteral("Delete Output File");
inline const QString kSuccessful = QStringLiteral(" Successful");

// file_memory.cpp
inline const QString kConvertXMLToDB3 = QStringLiteral(" Convert XML, %1 To DB3, %2");
inline const QString kConvertXMLToDB3Exception = QStringLiteral(" Convert XML To DB3 Exception ");
inline const QString kConvertXMLToDB3Error = QStringLiteral(" Convert XML To DB3 Error, ");

// locked_files.cpp
inline const QString kCreateLockedFilesDataSet = QStringLiteral(" Create Locked Files DataSet..");
inline const QString kAppendCdsLockedFilesException = QStringLiteral(" Append Cds Locked Files Exception ");
inline const QString kCheckCdsLockedFilesException = QStringLiteral(" Check Cds Locked Files Exception ");

// rename_tables.cpp
inline const QString kOpenDataSetError = QStringLiteral(" Open DataSet Error, ");
// Three placeholders, filled in order by one arg call with three arguments; the third stands
// before "rows read".
inline const QString kOpenDataSetDamagedRenameTableFileErrorRowsRead
    = QStringLiteral(" Open DataSet, damaged rename table. File: %1 Error: %2 - %3 rows read");
inline const QString kSaveDataSetError = QStringLiteral(" Save DataSet Error, ");

// rule.cpp
inline const QString kReadDMVidaDi = QStringLiteral(" ReadDMVidaDi, ");

// rule_snapshot.cpp: a source or destination the rule refuses
// With a blank in front, as the step lines: the rule's name comes before.
inline const QString kSourceRefused = QStringLiteral(" Source refused, ");
inline const QString kDestination = QStringLiteral(" Destination ");
// With kDestination, wraps the destination's number, e.g. " Destination " + "2" + " refused, ",
// followed by one of the reasons below.
inline const QString kRefused = QStringLiteral(" refused, ");
// Each reason ends with ": " so the refused entry follows it.
inline const QString kMistypedPrefixNotAFolder = QStringLiteral("a mistyped prefix, not a folder: ");
inline const QString kASourceOnlyNotAFolder = QStringLiteral("a source only, not a folder: ");
inline const QString kADestinationOnlyNotASource = QStringLiteral("a destination only, not a source: ");
// The parenthesis names the expected entry form to the operator. It is part of the matched text.
inline const QString kAServerWithoutAHost
    = QStringLiteral("a server without a host (user:password@host:port/folder expected): ");
// Starts with a semicolon, so it closes the line after the refused entry.
inline const QString kTheRuleFetchesAndScansNothingUntilItIsMended
    = QStringLiteral("; the rule fetches and scans nothing until it is mended");

// rule_triggers.cpp
inline const QString kChangeNotifyDirectory = QStringLiteral(" ChangeNotify: Directory: ");
// No blanks at either end: the caller adds any it needs.
inline const QString kNotifyTimer = QStringLiteral("Notify Timer");

// rule_workers.cpp
inline const QString kWorkerThread = QStringLiteral("Worker thread ");
// Opens a parenthesis that kTheJobDoesNotRun closes, so the two are used together with the reason
// between them.
inline const QString kCouldNotBeCreated = QStringLiteral(" could not be created (");
inline const QString kTheJobDoesNotRun = QStringLiteral("); the job does not run");
inline const QString kUnexpectedError = QStringLiteral(", unexpected error: ");
// kUnexpectedError ends with ": " for a following message. This one ends the line when there is
// none.
inline const QString kUnexpectedErrorEnd = QStringLiteral(", unexpected error");
inline const QString kStep0StartSourceThread = QStringLiteral(" Step 0: Start Source Thread");
inline const QString kStep0StartDestinationThread = QStringLiteral(" Step 0: Start Destination Thread");
// Same form as the source step lines registered in remote_kinds.cpp (" Execute Source Thread,
// CyclusFtp"), so these lines sort alongside them.
inline const QString kExecuteSourceThreadDeleteTempFiles = QStringLiteral(" Execute Source Thread, Delete Temp Files");
inline const QString kCheckFileMemoryMaximumRecords = QStringLiteral(" Check File Memory Maximum Records, ");
inline const QString kExecuteDestinationThreadClearDestinationMemoryDatabase
    = QStringLiteral(" Execute Destination Thread, Clear Destination Memory Database");
inline const QString kExecuteDestinationThreadCyclusWin32 = QStringLiteral(" Execute Destination Thread, CyclusWin32");

// scan_cycle.cpp
inline const QString kStep1BaseDirectoryNo = QStringLiteral(" Step 1: Base Directory No ");
inline const QString kStep1a = QStringLiteral(" Step 1a: ");
inline const QString kStep1b = QStringLiteral(" Step 1b: ");
inline const QString kStep2SearchIn = QStringLiteral(" Step 2: Search in ");
inline const QString kStep2 = QStringLiteral(" Step 2: ");
inline const QString kWIN32 = QStringLiteral("[WIN32] ");
inline const QString kSkipped = QStringLiteral(", skipped");
inline const QString kSearchNextFileResultFindnextSr = QStringLiteral(" Search next file, result:=findnext(sr)");
inline const QString kMaximumFilesAtOnceReached = QStringLiteral(" Maximum Files at Once Reached");
inline const QString kStep15 = QStringLiteral(" Step 15: ");
inline const QString kExecuteSourceThreadCheckMaxRecordsDestinationMemoryDatabase
    = QStringLiteral(" Execute Source Thread, Check Max. Records Destination Memory Database");
inline const QString kStep2FileFound = QStringLiteral(" Step 2: File found ");
// Follows a name after kStep2FileFound, and is itself followed by the size; kTime then adds the
// time in the same way.
inline const QString kSize = QStringLiteral(", Size ");
inline const QString kTime = QStringLiteral(", Time ");
inline const QString kStep3a = QStringLiteral(" Step 3a: ");
inline const QString kStep3aCheckFtpIncludeExcludeFileFilter
    = QStringLiteral(" Step 3a: Check Ftp Include - Exclude File Filter");
// The local counterpart of the Ftp filter line above. The two differ only by "Ftp".
inline const QString kStep3aCheckIncludeExcludeFileFilter
    = QStringLiteral(" Step 3a: Check Include - Exclude File Filter");
inline const QString kStep4CheckEmptyFiles = QStringLiteral(" Step 4: Check Empty Files");
inline const QString kStep5aCheckStabilized = QStringLiteral(" Step 5a: Check Stabilized");
// Each titled step line has a bare prefix beside it, like this one, for the detail lines of the
// same step.
inline const QString kStep5a = QStringLiteral(" Step 5a: ");
inline const QString kStep5bCheckFileInUse = QStringLiteral(" Step 5b: Check FileInUse");
inline const QString kStep5b = QStringLiteral(" Step 5b: ");
inline const QString kStep5cCheckFileLocked = QStringLiteral(" Step 5c: Check File Locked");
inline const QString kStep5c = QStringLiteral(" Step 5c: ");
inline const QString kWIN32FileLockedByMovingRule = QStringLiteral("[WIN32] File Locked by Moving Rule ");
inline const QString kStep5cAppendLockedFileToDatabase = QStringLiteral(" Step 5c: Append Locked File to Database");
// The step-prefixed form of kFileNoLongerThere. Both end with ": " for the path.
inline const QString kStep5cFileNoLongerThere = QStringLiteral(" Step 5c: File no longer there: ");
inline const QString kStep6CheckBackupInput = QStringLiteral(" Step 6: Check Backup Input");
inline const QString kStep12NoOutputOnFailure = QStringLiteral(" Step 12: No Output On Failure");
inline const QString kIsNoRegularFileNowSkipped = QStringLiteral(" is no regular file now, skipped");
inline const QString kStep5bFileNoLongerThere = QStringLiteral(" Step 5b: File no longer there: ");
// Differs from kCannotBeOpenedSkipped only by the trailing colon, so a reason can follow.
inline const QString kCannotBeOpenedSkippedColon = QStringLiteral(" cannot be opened, skipped: ");
inline const QString kStep13AddToFileMemory = QStringLiteral(" Step 13: Add to File Memory");
inline const QString kStep14RemoveLockedFileFromDatabase = QStringLiteral(" Step 14: Remove Locked File from Database");

// scan_cycle_context.cpp
inline const QString kCommand = QStringLiteral("[Command] ");

// scan_cycle_gates.cpp
inline const QString kBackupBackupError = QStringLiteral("[Backup] Backup Error ");
inline const QString kStep6CheckBackupSubDirectory = QStringLiteral(" Step 6: Check Backup Sub Directory");
inline const QString kStep6AdjustingBackupDirTo = QStringLiteral(" Step 6: Adjusting Backup Dir to: ");
inline const QString kBackupRemoved = QStringLiteral("[Backup] Removed ");
inline const QString kBackupBackup = QStringLiteral("[Backup] Backup ");
inline const QString kStep6 = QStringLiteral(" Step 6: ");
inline const QString kBackupBackupCancelled = QStringLiteral("[Backup] Backup cancelled ");
inline const QString kBackupBackupSuccesful = QStringLiteral("[Backup] Backup Succesful ");
inline const QString kStep3bCheckIncludeFileDateFilter = QStringLiteral(" Step 3b: Check Include FileDate Filter");
inline const QString kStep3b = QStringLiteral(" Step 3b: ");
inline const QString kStep3cCheckExcludeFileDateFilter = QStringLiteral(" Step 3c: Check Exclude FileDate Filter");
inline const QString kStep3c = QStringLiteral(" Step 3c: ");
// This and kStep3eCheckExcludeFileSizeFilter end with a blank, unlike the date filter lines, so a
// size limit can follow.
inline const QString kStep3dCheckIncludeSizeFilter = QStringLiteral(" Step 3d: Check Include Size Filter ");
inline const QString kStep3d = QStringLiteral(" Step 3d: ");
inline const QString kStep3eCheckExcludeFileSizeFilter = QStringLiteral(" Step 3e: Check Exclude FileSize Filter ");
inline const QString kStep3e = QStringLiteral(" Step 3e: ");
inline const QString kStep3fCheckFileMemory = QStringLiteral(" Step 3f: Check File Memory");
inline const QString kCommandNoBackupWrongExitCode = QStringLiteral("[Command] No Backup, wrong exit code: ");
// The exit code follows the colon, as in kCommandNoBackupWrongExitCode.
inline const QString kCommandNoOutputWrongExitCode = QStringLiteral("[Command] No output, wrong exit code: ");
inline const QString kStep8 = QStringLiteral(" Step 8: ");
inline const QString kStep9 = QStringLiteral(" Step 9: ");
inline const QString kStep10 = QStringLiteral(" Step 10: ");
inline const QString kStep11 = QStringLiteral(" Step 11: ");

// scan_cycle_hooks.cpp
inline const QString kEvent = QStringLiteral(" Event ");
inline const QString kSuccess = QStringLiteral(" Success, ");
// Paired with kSuccess. Both end with ", " before the detail.
inline const QString kErrorComma = QStringLiteral(" Error, ");
inline const QString kScript = QStringLiteral("[Script] ");
inline const QString kErrorNoScriptHostToRunTheScriptFor
    = QStringLiteral(" Error, no script host to run the script for ");
// These destination texts match, word for word, the literals RuleRemotes::deliver and createFolder
// write, so a change must be made in both places.
inline const QString kMoveError = QStringLiteral(" Move Error ");
inline const QString kCopyError = QStringLiteral(" Copy Error ");
inline const QString kToDestination = QStringLiteral(" to destination ");
inline const QString kThisKindOfDestinationIsNotAvailable
    = QStringLiteral(", this kind of destination is not available");
inline const QString kCreateError = QStringLiteral(" Create Error ");

// sqlite_handle.cpp
inline const QString kOpenErrorTheMemoryIsOffUntilTheFileOpens
    = QStringLiteral(" Open %1 Error, %2 - the memory is off until the file opens");

// delivery_local.cpp: moves and copies
inline const QString kWin32Tag = QStringLiteral("[Win32]");
// Each Move text has a Copy twin, and the rule's function chooses between them, as
// RuleRemotes::deliver does for its own line.
inline const QString kWin32MoveErrorRetry = QStringLiteral("[Win32] Move Error, retry ");
inline const QString kWin32CopyErrorRetry = QStringLiteral("[Win32] Copy Error, retry ");
inline const QString kWin32Move = QStringLiteral("[Win32] Move ");
inline const QString kWin32Copy = QStringLiteral("[Win32] Copy ");
inline const QString kWin32MoveExceptionError = QStringLiteral("[Win32] Move Exception Error ");
inline const QString kWin32CopyExceptionError = QStringLiteral("[Win32] Copy Exception Error ");
inline const QString kWin32Moved = QStringLiteral("[Win32] Moved ");
inline const QString kWin32Copied = QStringLiteral("[Win32] Copied ");
inline const QString kWin32MoveError = QStringLiteral("[Win32] Move Error ");
inline const QString kWin32CopyError = QStringLiteral("[Win32] Copy Error ");
// "cancelled" is lower case here, as in kBackupBackupCancelled.
inline const QString kWin32MoveCancelled = QStringLiteral("[Win32] Move cancelled ");
inline const QString kWin32CopyCancelled = QStringLiteral("[Win32] Copy cancelled ");

// delivery_verify.cpp: checksum checks
inline const QString kBackupVerify = QStringLiteral("[BackupVerify] ");
// Paired with kBackupVerify. Both end with a blank so the checked names follow.
inline const QString kWin32Verify = QStringLiteral("[Win32Verify] ");

} // namespace travesko::engine::log_text
