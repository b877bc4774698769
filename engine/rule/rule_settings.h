#pragma once
// RuleSettings: every stored setting of one moving rule, under the names the
// rest of the engine knows them by. A member's key, section, default, "Copy To"
// group and load normalisation are not here but in the rule key table
// (rule_settings_table.h): a RuleSettings made by value-initialisation holds
// zeros and empty texts, and makeDefaultRuleSettings() (same header) gives the
// stored defaults. Keep the member order of the table, so the two read alike.
//
// A plain value: the rule publishes it as an immutable snapshot (rule.h), so
// any thread may read a snapshot it holds while the main thread publishes a
// changed copy.

#include "common/transfer/copy_choices.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <array>

namespace travesko::engine {

// ---- Stored codes
//
// A code is stored as its number, and each enumerator has the stored value.
// The enums are over int and the load keeps whatever number it reads, so a
// number no enumerator names (a hand-edited file) survives a save unchanged
// and matches no enumerator, as it matched none of the values before.

// VidaDi2Function: what the rule does with a file.
enum class RuleFunction : int { Move = 0, Copy = 1, Delete = 2 };

// CryptoEncDec: whether the rule encrypts or decrypts the files it delivers.
// Any value but Encrypt decrypts.
enum class CryptoDirection : int { Encrypt = 0, Decrypt = 1 };

// ---- Groups of settings

// The outcomes the event settings tell apart, in the order of their keys:
// each event key is a stem ("EMEnableMail") and one of these ("OnSuccess",
// "OnBkpSuccess" ...). The last two have mail settings only.
enum EventOutcome : int {
    kOnSuccess,
    kOnBkpSuccess,
    kOnVFSuccess,
    kOnError,
    kOnBkpError,
    kOnVFError,
    kOnFileInUseError,
    kOnNoFileError,
    kEventOutcomeCount,
};

// The mail of one outcome ("EMEnableMail...", "EMMailAddresses...", ...).
struct EventMail {
    bool enabled {};
    QString addresses {}; // the mail address setup
    QString subject {};
    QString body {}; // lines end with CR LF
    bool attachment {};
    int maxAttachment {};
    bool operator==(const EventMail &) const = default;
};

// What one outcome does: event log entry, pop-up, sound and mail.
struct EventOutputs {
    bool eventLog {}; // "EMEnableEvtLog..."
    QString eventLogInfo {}; // "EMInfoEvtLog..."
    bool popup {}; // "EMEnablePopup..."
    bool sound {}; // "EMEnableSound..."
    QString soundFile {}; // "EMSound..."
    EventMail mail;
    bool operator==(const EventOutputs &) const = default;
};

// One date filter ("...Older"/"...Younger" with minutes, hours and days, a
// type and a reference) of files (FF) or folders (DF).
struct DateFilterSettings {
    bool older {};
    bool younger {};
    int olderMinutes {}, olderHours {}, olderDays {};
    int youngerMinutes {}, youngerHours {}, youngerDays {};
    int type {};
    int reference {}; // "...Ref"
    bool operator==(const DateFilterSettings &) const = default;
};

// One size filter ("...Larger"/"...Smaller" with MB, KB and bytes).
struct SizeFilterSettings {
    bool larger {};
    bool smaller {};
    int largerMB {}, largerKB {}, largerBytes {};
    int smallerMB {}, smallerKB {}, smallerBytes {};
    bool operator==(const SizeFilterSettings &) const = default;
};

struct RuleSettings {
    // ---- [<FrameName>Common]
    int RegExFileId {}; // the rule number; names the data files
    QString TimeSchedule {};
    bool TSEnableDays {};
    bool EMErrorOnce {};
    bool EMEventAfterScan {};
    // The event keys, one group per outcome: events[kOnError].mail.body is
    // "EMBodyMailOnError".
    std::array<EventOutputs, kEventOutcomeCount> events {};

    QString EMSmtpHost {};
    int EMSmtpPort {};
    QString EMSmtpUserName {};
    QString EMSmtpPassword {}; // a secret: never traced or logged
    bool EMSmtpUseCommon {};
    bool EMSmtpAllowPlainLogin {}; // the password may go where the server offers no TLS
    bool VidaDi2Debug {};
    int VidaDi2TP {}; // kept as stored; workerThreadPriority() maps it
    bool Logging {};
    int LogSize {};
    int LogHisCnt {};
    QString LogFilter {};
    QString RTLogFilter {};
    QString LogStartTag {};
    QString LogStopTag {};
    QString LogPrefixTag {};
    int LogMaxCnt {};
    QString SrvLogPrefix {};
    int LogLevel {};
    QString LogName {};
    bool CreateLogFolder {};
    bool SaveRTLog {};
    QString DisplayName {};
    bool MRErrorChk {};
    bool SourceCollapsed {};
    bool DestinationCollapsed {};
    int MRScanTime {}; // ms; 0 or less never starts the rule's timer
    bool UseMRScanTime {};
    bool DisableScanTime {};
    bool UseMRScheduledEvents {};
    bool UseMRChangeNotify {};
    bool ChangeNotifyForceScan {};
    bool ChangeNotifyFileName {};
    bool ChangeNotifyDirName {};
    bool ChangeNotifySize {};
    bool ChangeNotifyLastWrite {};
    bool ChangeNotifyAttributes {};
    bool ChangeNotifySecurity {};
    QStringList ThreadInfo {}; // "ThreadInfoCnt" and "ThreadInfo0" ...

    // ---- [<FrameName>Input]
    int InputTabIndex {};
    QString ReadDir {};
    QString ReadIncl {};
    QString ReadInclDir {};
    QString InclCheckFile {};
    QString ReadInclCheckDir {};
    QString ReadExcl {};
    QString ReadExclDir {};
    QString ExclCheckFile {};
    QString ReadExclCheckDir {};
    QString ReadPreFix {};
    bool AutoInclDSLarger {};
    bool AutoInclDSSmaller {};
    int AutoInclDSLargerMB {};
    int AutoInclDSSmallerMB {};
    int MaxFilesAtOnce {};
    bool IncSubDir {};
    bool Stabilize {};
    bool ExclFileInUse {};
    bool ExclLockedFiles {};
    bool EmptyFiles {};
    bool DelEmptyFolders {};
    bool ExclBaseDir {};
    bool ReDelEmptyFolders {};
    int InputSubDirScanDepth {};
    int InputSubDirFilterDepth {};
    bool InclEmptySubDir {};
    bool DisableWin32Validation {};
    bool DisableOSEforTempFiles {};
    bool RenameFiles {};
    bool FileMem {};
    int FMMaxRec {};
    int FileMemCfg {};
    bool FMAddDir {};
    bool FMLowerCase {};
    int FMSynchronous {};
    QString RegExCheckSubject {};
    RuleFunction VidaDi2Function {};
    bool UseMoveFile {};
    bool RestoreFileDate {};
    CopyFunction CopyFileFunction {};
    int CopyFileBufSize {};
    bool CreateBackup {};
    QString BackupDir {};
    bool BackupInput {};
    bool BackupSubDir {};
    QString BackupSubDirSetup {};
    BackupChoice BackupOption {};
    int BackupFirstExt {};
    bool BackupOnlyNewFiles {};
    bool BackupNoOutputOnFailure {};
    bool InputExecute {};
    bool InputExecuteAfterSuccess {};
    bool InputExecuteAfterError {};
    bool InputExecuteBeforeBkp {};
    bool InputExecuteAfterBkpSuccess {};
    bool InputExecuteAfterBkpError {};
    bool InputExecuteNoFileAvailable {};
    bool InputExecuteFileInUse {};
    bool InputExecuteFileExists {};
    QString InputCommand {};
    QString InputCommandParameters {};
    QString InputCommandDefaultDir {};
    bool InputCommandWait {};
    int InputCommandShowWindow {};
    bool InputCommandNoOutput {};
    int InputCommandExitCode {};
    bool InputCommandExitCodeDestination {};
    QString InputCommandExitCodeDestinationSetup {}; // lines end with CR LF
    bool InputCommandNoBackup {};
    int InputCommandBkpExitCode {};
    // Date and size filters of files (FF) and folders (DF): "InclDTFF..."
    // is includeFileDate, "ExclDSDF..." excludeFolderSize, and so on.
    DateFilterSettings includeFileDate {}, includeFolderDate {}, excludeFileDate {}, excludeFolderDate {};
    SizeFilterSettings includeFileSize {}, includeFolderSize {}, excludeFolderSize {}, excludeFileSize {};

    // ---- [<FrameName>Output]
    bool EnaVidaDi {};
    bool HoldVidaDi {};
    int OutputTabIndex {};
    QStringList OutputDirList {}; // one location string per destination
    QString WriteDir {};
    bool LoadBalancing {};
    bool LoadBalancingDir {};
    bool PrefOrder {};
    QString WriteInclCheckDir {};
    QString WriteExclCheckDir {};
    QString WriteInclDir {};
    QString WriteExclDir {};
    bool OutputIncSubDir {};
    bool DelExtention {};
    bool DelPrefix {};
    bool SecurityCode {};
    int SecCodeBaseKey {};
    bool VerifyFile {};
    bool VerifyBkpFile {};
    int VerifyFileAlg {};
    int VerifyBkpFileAlg {};
    int VerifyFileFtpAlg {};
    bool VerifyFileLogCrc {};
    bool VerifyFileDestination {};
    bool VerifyFileSource {};
    bool VerifyBkpFileLogCrc {};
    bool VerifyFileDOF {};
    bool VerifyBkpFileDOF {};
    bool VerifyFileMTEF {};
    QString VerifyFileErrorDir {};
    int OutputRetries {};
    int OutputRetriesTime {};
    int OutputfNameCase {};
    QString RegExCheckDirSubject {};
    bool RenameDirs {};
    bool RenameDirsIfExist {};
    bool LBIntelligent {};
    QString LBIFilenameFilter {};
    bool LBISubDir {};
    int LBIRecount {};
    bool DestMem {};
    int DestMemMaxRec {};
    bool ClearDestMemAtStartup {};
    bool PrefOrderMem {};
    bool Crypto {};
    CryptoDirection CryptoEncDec {};
    QString CryptoPassphrase {}; // a secret: never traced or logged
    int CryptoHashAlg {};
    int CryptoCipherAlg {};
    QString CryptoExt {};
    bool OnlyNewFiles {};
    bool CreateDestination {};
    IfExist FailIfExistId {};
    bool DelIfFail {};
    bool SubDir {};
    QString OutputDirSetup {};
    bool FtpCreateDestination {};
    IfExist FtpFailIfExistId {};
    bool FtpDelIfFail {};
    bool FtpSubDir {};
    QString FtpOutputDirSetup {};

    // ---- [<FrameName>Ftp]
    bool CreateFtpTemp {};
    int FtpGetRecvBuffer {};
    int FtpGetSendBuffer {};
    int FtpPutRecvBuffer {};
    int FtpPutSendBuffer {};
    QString FtpGetDir {};
    QString FtpGetBoundIp {};
    int FtpGetBoundPort {};
    QString FtpPutBoundIp {};
    int FtpPutBoundPort {};
    int FtpGetConnectTimeout {};
    int FtpGetReadTimeout {};
    int FtpGetTransferTimeOut {};
    int FtpGetListenTimeOut {};
    int FtpPutConnectTimeout {};
    int FtpPutReadTimeout {};
    int FtpPutTransferTimeout {};
    int FtpPutListenTimeout {};
    bool FtpGetResume {};
    bool FtpGetMLSD {};
    bool FtpPutAppend {};
    bool FtpGetPassive {};
    bool FtpGetPassiveUseCH {};
    bool FtpGetStayConnected {};
    int FtpGetConnections {}; // connections to the source server a scan may use at once
    bool FtpGetFastPath {};
    bool FtpGetCompressor {};
    bool FtpGetHidePassword {};
    int FtpGetSecType {};
    int FtpGetSecMethod {};
    bool FtpGetUseHost {};
    bool FtpGetSendTransferType {};
    bool FtpGetUseAscii {};
    bool FtpGetDisableExecuteCmd {};
    bool FtpPutPassive {};
    int FtpPutConnections {}; // connections to a destination server a scan may use at once
    bool FtpPutPassiveUseCH {};
    bool FtpPutFastPath {};
    bool FtpPutMLSD {};
    bool FtpPutCompressor {};
    bool FtpPutHidePassword {};
    int FtpPutSecType {};
    int FtpPutSecMethod {};
    bool FtpPutUseHost {};
    bool FtpPutSendTransferType {};
    bool FtpPutUseAscii {};
    int FtpPutProxyType {};
    QString FtpPutProxyHost {};
    int FtpPutProxyPort {};
    QString FtpPutProxyUsername {};
    QString FtpPutProxyPassword {}; // a secret
    int FtpGetProxyType {};
    QString FtpGetProxyHost {};
    int FtpGetProxyPort {};
    QString FtpGetProxyUsername {};
    QString FtpGetProxyPassword {}; // a secret

    // ---- [<FrameName>Http]: the rule's own account on the web page
    QString HttpUsername {};
    QString HttpPassword {}; // a secret
    bool HttpEnaExecute {};
    bool HttpEnaHold {};
    bool HttpEnaClearRTLog {};
    bool HttpEnaClearRTLogs {};
    bool HttpHideRule {};

    // ---- The script store (<BaseName>.psc), sections <FrameName>PSC...
    bool PSCEnaOnScan {};
    bool PSCEnaAfterScan {};
    bool PSCEnaOnBackup {};
    bool PSCEnaOnCommand {};
    bool PSCEnaOnDestination {};
    bool PSCEnaOnFtpGet {};
    QStringList PSCOnScan {};
    QStringList PSCAfterScan {};
    QStringList PSCOnBackup {};
    QStringList PSCOnCommand {};
    QStringList PSCOnDestination {};
    QStringList PSCOnFtpGet {};
    QStringList PSCOnOutput {}; // the "[PS]" destination's script: no enable flag

    bool operator==(const RuleSettings &) const = default;
};

// The priority of both worker threads for a stored "ThreadPriorty": 0 idle up
// to 6 time-critical; any other value runs at normal priority (QThread's 7
// would mean "inherit", so it is never passed through).
QThread::Priority workerThreadPriority(int vidaDi2TP);

} // namespace travesko::engine
