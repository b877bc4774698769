/*
 * Describes every stored key of a rule's settings as one constexpr row: section, load step, key,
 * RuleSettings member, value type, default, copy group and an optional normalisation applied to
 * the loaded value. A default is either a constant or a DefaultFn computed from a DefaultContext.
 * ApplyRowDefault writes one row's default through std::visit over the member pointer, and
 * MakeDefaultRuleSettings applies every row in table order. The script rows pair each script event
 * with its enable and text members. Compile-time checks tie the script table's size to the event
 * count and make each key row's member, type and default agree.
 */
#include "engine/rule_settings_table.h"

#include "platform/compat/delphi_strings.h"

#include <QLatin1StringView>

#include <algorithm>
#include <limits>
#include <type_traits>

namespace travesko::engine {

namespace {

// ---- Defaults that are not constants

QString DefaultFolder(const DefaultContext &context) { return context.defaultFolder; }
// Built from the rule's position in the context, so each new rule gets its own name.
QString DefaultDisplayName(const DefaultContext &context)
{
    // Position 3 gives "VidaDi 3"; the position is used unchecked, so 0 or a negative number
    // appears as it is.
    return QStringLiteral("VidaDi ") + QString::number(context.position);
}
// Used only by the LogName row; the context supplies the name.
QString DefaultLogName(const DefaultContext &context) { return context.defaultLogName; }

// ---- Normalisations on load. The stored text is left as it is; "Copy To"
// writes the normalised value.

QString &TextOf(const KeyRow &row, RuleSettings &settings) { return settings.*std::get<TextField>(row.field); }

// A filter list of words: trimmed; when not empty lower-cased, leading ";"
// removed and one ";" at the end (";;;" becomes ";").
void LogFilterForm(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    // TextOf reaches the member through std::get<TextField>, which throws for a non-text row, so
    // this normalisation is attached only to text rows.
    QString &text = TextOf(row, settings);
    // A blank filter becomes empty here, and MatchesLogFilter lets every text through an empty
    // filter.
    text = compat::Trim(text);
    if (text.isEmpty())
        return;
    // Lower-casing here is what makes the filter test ignore case, since MatchesLogFilter
    // lower-cases only the text. Blanks inside the list are kept: "a ; b" searches for "a " and "
    // b".
    text = text.toLower();
    qsizetype leading = 0;
    while (leading < text.size() && text.at(leading) == u';')
        ++leading;
    // Trace: "  ;;Foo;Bar  " is trimmed to ";;Foo;Bar", lower-cased to ";;foo;bar", loses its two
    // leading ";" to give "foo;bar" and gains the closing ";" to give "foo;bar;".
    text.remove(0, leading);
    // The closing ";" matters because MatchesLogFilter drops the text after the last ";"; without
    // it the last word would never be searched.
    if (!text.endsWith(u';'))
        text += u';';
}

void EmptyIsSrv(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    QString &text = TextOf(row, settings);
    // Only an empty value is replaced; a value of blanks is kept as it stands.
    if (text.isEmpty())
        text = QStringLiteral("Srv");
}

void AtLeastOne(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    // Like TextOf, std::get<IntField> throws for a non-integer row, so this is attached only to
    // integer rows (here LBIRecount).
    int &value = settings.*std::get<IntField>(row.field);
    // Zero and every negative value become 1, so a recount interval can never be zero; 5 stays 5.
    if (value < 1)
        value = 1;
}

// A count the code adds to (the retries give 1 + Retries attempts) is held
// below the largest integer, so a hand-written maximum cannot overflow it.
void RoomForOneMore(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    int &value = settings.*std::get<IntField>(row.field);
    // Only the top value moves: 2147483647 becomes 2147483646, so 1 + Retries still fits in an
    // int. Negative values are not raised.
    value = std::min(value, std::numeric_limits<int>::max() - 1);
}

void BlankIsDefaultFolder(const KeyRow &row, RuleSettings &settings, const DefaultContext &context)
{
    QString &text = TextOf(row, settings);
    // Blankness is judged after trimming, but a value that is not blank is kept untrimmed.
    // FtpGetDir both defaults to and falls back to the same context folder.
    if (compat::Trim(text).isEmpty())
        text = context.defaultFolder;
}

// A bound address of "0" means any local address.
void ZeroIsAnyAddress(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    QString &text = TextOf(row, settings);
    // Only the exact text "0" is widened; " 0", "00" and the empty text are left as they are.
    if (text == u"0")
        text = QStringLiteral("0.0.0.0");
}

// The NAT fast path only works in passive mode.
void GetFastPathNeedsPassive(const KeyRow &, RuleSettings &settings, const DefaultContext &)
{
    // The row argument is unused: the rule reads both members directly, so a fast path stored as
    // on is turned off while FtpGetPassive is off.
    settings.FtpGetFastPath = settings.FtpGetFastPath && settings.FtpGetPassive;
}
void PutFastPathNeedsPassive(const KeyRow &, RuleSettings &settings, const DefaultContext &)
{
    // The same rule for the put side, reading FtpPutPassive.
    settings.FtpPutFastPath = settings.FtpPutFastPath && settings.FtpPutPassive;
}

// ---- The table

using S = RuleSection;
using L = LoadStep;
using G = CopyGroup;
// One-letter aliases for the value types keep each row of the table on one line.
constexpr ValueType B = ValueType::Bool;
constexpr ValueType I = ValueType::Int;
constexpr ValueType T = ValueType::Text;
// Multi-line text rows are held in a QString member like Text rows, as RowIsConsistent requires.
constexpr ValueType M = ValueType::MultiLineText;
// The two list types are the only types whose members are ListField and whose default holds no
// value.
constexpr ValueType DL = ValueType::DestinationList;
constexpr ValueType N = ValueType::NumberedLines;

// K: the key and the member share the name; F: a member whose key differs.
#define K(name) u"" #name, &RuleSettings::name, u"" #name
// Each macro yields the member pointer followed by the member's name as a UTF-16 literal (u""
// pasted to the stringised name). K also puts the name in front as the key, so a K row and an F
// row with the same key and member expand to the same fields. Keys such as "TabId",
// "InclCheckDir", "ExclCheckDir" and "IncSubDir" occur in two sections, each bound to its own
// member, so a key identifies a row only together with its section.
#define F(name) &RuleSettings::name, u"" #name

// clang-format off
constexpr KeyRow kRows[] = {
    // ---- [<FrameName>Common]
    {S::Common, L::RuleNumber, K(RegExFileId), I, 0, G::None},
    {S::Common, L::Events, K(TimeSchedule), T, u"", G::TimeSchedule},
    {S::Common, L::Events, K(TSEnableDays), B, false, G::TimeSchedule},
    {S::Common, L::Events, K(EMErrorOnce), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEventAfterScan), B, false, G::EventManager},
    // Event keys: stem + kind.
    {S::Common, L::Events, K(EMEnableEvtLogOnSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableEvtLogOnBkpSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableEvtLogOnVFSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableEvtLogOnError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableEvtLogOnBkpError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableEvtLogOnVFError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMInfoEvtLogOnSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMInfoEvtLogOnBkpSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMInfoEvtLogOnVFSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMInfoEvtLogOnError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMInfoEvtLogOnBkpError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMInfoEvtLogOnVFError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMEnablePopupOnSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnablePopupOnBkpSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnablePopupOnVFSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnablePopupOnError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnablePopupOnBkpError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnablePopupOnVFError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMSoundOnSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSoundOnBkpSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSoundOnVFSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSoundOnError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSoundOnBkpError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSoundOnVFError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMEnableSoundOnSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableSoundOnBkpSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableSoundOnVFSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableSoundOnError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableSoundOnBkpError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableSoundOnVFError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMMailAddressesOnSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMMailAddressesOnBkpSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMMailAddressesOnVFSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMMailAddressesOnError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMMailAddressesOnBkpError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMMailAddressesOnVFError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMMailAddressesOnFileInUseError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMMailAddressesOnNoFileError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSubjectMailOnSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSubjectMailOnBkpSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSubjectMailOnVFSuccess), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSubjectMailOnError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSubjectMailOnBkpError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSubjectMailOnVFError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSubjectMailOnFileInUseError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSubjectMailOnNoFileError), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMBodyMailOnSuccess), M, u"", G::EventManager},
    {S::Common, L::Events, K(EMBodyMailOnBkpSuccess), M, u"", G::EventManager},
    {S::Common, L::Events, K(EMBodyMailOnVFSuccess), M, u"", G::EventManager},
    {S::Common, L::Events, K(EMBodyMailOnError), M, u"", G::EventManager},
    {S::Common, L::Events, K(EMBodyMailOnBkpError), M, u"", G::EventManager},
    {S::Common, L::Events, K(EMBodyMailOnVFError), M, u"", G::EventManager},
    {S::Common, L::Events, K(EMBodyMailOnFileInUseError), M, u"", G::EventManager},
    {S::Common, L::Events, K(EMBodyMailOnNoFileError), M, u"", G::EventManager},
    {S::Common, L::Events, K(EMAttachmentMailOnSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMAttachmentMailOnBkpSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMAttachmentMailOnVFSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMAttachmentMailOnError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMAttachmentMailOnBkpError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMAttachmentMailOnVFError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMAttachmentMailOnFileInUseError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMAttachmentMailOnNoFileError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMMaxAttachmentMailOnSuccess), I, 0, G::EventManager},
    {S::Common, L::Events, K(EMMaxAttachmentMailOnBkpSuccess), I, 0, G::EventManager},
    {S::Common, L::Events, K(EMMaxAttachmentMailOnVFSuccess), I, 0, G::EventManager},
    {S::Common, L::Events, K(EMMaxAttachmentMailOnError), I, 0, G::EventManager},
    {S::Common, L::Events, K(EMMaxAttachmentMailOnBkpError), I, 0, G::EventManager},
    {S::Common, L::Events, K(EMMaxAttachmentMailOnVFError), I, 0, G::EventManager},
    {S::Common, L::Events, K(EMMaxAttachmentMailOnFileInUseError), I, 0, G::EventManager},
    {S::Common, L::Events, K(EMMaxAttachmentMailOnNoFileError), I, 0, G::EventManager},
    {S::Common, L::Events, K(EMEnableMailOnSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableMailOnBkpSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableMailOnVFSuccess), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableMailOnError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableMailOnBkpError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableMailOnVFError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableMailOnFileInUseError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEnableMailOnNoFileError), B, false, G::EventManager},
    {S::Common, L::Events, K(EMSmtpHost), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSmtpPort), I, 25, G::EventManager},
    {S::Common, L::Events, u"EMSmtpUsername", F(EMSmtpUserName), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSmtpPassword), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSmtpUseCommon), B, false, G::EventManager},
    {S::Common, L::Thread, u"Debug", F(VidaDi2Debug), B, false, G::Log},
    {S::Common, L::Thread, u"ThreadPriorty", F(VidaDi2TP), I, 3, G::Log},
    {S::Common, L::Logging, K(Logging), B, false, G::Log},
    {S::Common, L::Logging, K(LogSize), I, 1, G::Log},
    {S::Common, L::Logging, K(LogHisCnt), I, 1, G::Log},
    {S::Common, L::Logging, K(LogFilter), T, u"", G::Log, LogFilterForm},
    {S::Common, L::Logging, K(RTLogFilter), T, u"", G::Log, LogFilterForm},
    {S::Common, L::Logging, K(LogStartTag), T, u"", G::Log},
    {S::Common, L::Logging, K(LogStopTag), T, u"", G::Log},
    {S::Common, L::Logging, K(LogPrefixTag), T, u"{now}", G::Log},
    {S::Common, L::Logging, K(LogMaxCnt), I, 100, G::Log},
    {S::Common, L::Logging, K(SrvLogPrefix), T, u"", G::Log, EmptyIsSrv},
    {S::Common, L::Logging, K(LogLevel), I, 1, G::None},
    {S::Common, L::LogName, K(LogName), T, DefaultLogName, G::None},
    {S::Common, L::LogWriter, K(CreateLogFolder), B, true, G::Log},
    {S::Common, L::RunTimeLog, K(SaveRTLog), B, false, G::Log},
    {S::Common, L::RunState, K(DisplayName), T, DefaultDisplayName, G::None},
    {S::Common, L::Layout, K(MRErrorChk), B, true, G::Always},
    {S::Common, L::Layout, K(SourceCollapsed), B, true, G::Always},
    {S::Common, L::Layout, K(DestinationCollapsed), B, true, G::Always},
    {S::Common, L::ScanSetup, K(MRScanTime), I, 5000, G::ScanSetup},
    {S::Common, L::ScanSetup, K(UseMRScanTime), B, false, G::ScanSetup},
    {S::Common, L::ScanSetup, K(DisableScanTime), B, false, G::ScanSetup},
    {S::Common, L::ScanSetup, K(UseMRScheduledEvents), B, false, G::ScanSetup},
    {S::Common, L::ScanSetup, K(UseMRChangeNotify), B, false, G::ScanSetup},
    {S::Common, L::ScanSetup, K(ChangeNotifyForceScan), B, false, G::ScanSetup},
    {S::Common, L::ScanSetup, K(ChangeNotifyFileName), B, true, G::ScanSetup},
    {S::Common, L::ScanSetup, K(ChangeNotifyDirName), B, true, G::ScanSetup},
    {S::Common, L::ScanSetup, K(ChangeNotifySize), B, true, G::ScanSetup},
    {S::Common, L::ScanSetup, K(ChangeNotifyLastWrite), B, true, G::ScanSetup},
    {S::Common, L::ScanSetup, K(ChangeNotifyAttributes), B, false, G::ScanSetup},
    {S::Common, L::ScanSetup, K(ChangeNotifySecurity), B, false, G::ScanSetup},
    {S::Common, L::ThreadInfo, K(ThreadInfo), N, {}, G::None},

    // ---- [<FrameName>Input]
    {S::Input, L::Input, u"TabId", F(InputTabIndex), I, 0, G::Input},
    {S::Input, L::Input, K(ReadDir), T, DefaultFolder, G::Input},
    {S::Input, L::Input, u"ReadExt", F(ReadIncl), T, u"", G::Input},
    {S::Input, L::Input, K(ReadInclDir), T, u"", G::Input},
    {S::Input, L::Input, K(InclCheckFile), T, u"", G::Input},
    {S::Input, L::Input, u"InclCheckDir", F(ReadInclCheckDir), T, u"", G::Input},
    {S::Input, L::Input, K(ReadExcl), T, u"", G::Input},
    {S::Input, L::Input, K(ReadExclDir), T, u"", G::Input},
    {S::Input, L::Input, K(ExclCheckFile), T, u"", G::Input},
    {S::Input, L::Input, u"ExclCheckDir", F(ReadExclCheckDir), T, u"", G::Input},
    {S::Input, L::Input, K(ReadPreFix), T, u"", G::Input},
    {S::Input, L::Input, K(AutoInclDSLarger), B, false, G::Input},
    {S::Input, L::Input, K(AutoInclDSSmaller), B, false, G::Input},
    {S::Input, L::Input, K(AutoInclDSLargerMB), I, 0, G::Input},
    {S::Input, L::Input, K(AutoInclDSSmallerMB), I, 0, G::Input},
    {S::Input, L::Input, K(MaxFilesAtOnce), I, 0, G::Input},
    {S::Input, L::Input, K(IncSubDir), B, false, G::Input},
    {S::Input, L::Input, K(Stabilize), B, false, G::Input},
    {S::Input, L::Input, K(ExclFileInUse), B, false, G::Input},
    {S::Input, L::Input, K(ExclLockedFiles), B, false, G::Input},
    {S::Input, L::Input, K(EmptyFiles), B, false, G::Input},
    {S::Input, L::Input, K(DelEmptyFolders), B, false, G::Input},
    {S::Input, L::Input, K(ExclBaseDir), B, false, G::Input},
    {S::Input, L::Input, K(ReDelEmptyFolders), B, false, G::Input},
    {S::Input, L::Input, u"SubDirScanDepth", F(InputSubDirScanDepth), I, 0, G::Input},
    {S::Input, L::Input, u"SubDirFilterDepth", F(InputSubDirFilterDepth), I, 0, G::Input},
    {S::Input, L::Input, K(InclEmptySubDir), B, false, G::Input},
    {S::Input, L::Input, K(DisableWin32Validation), B, false, G::Input},
    {S::Input, L::Input, K(DisableOSEforTempFiles), B, false, G::Input},
    {S::Input, L::Input, K(RenameFiles), B, false, G::Input},
    {S::Input, L::Input, K(FileMem), B, false, G::Input},
    {S::Input, L::Input, K(FMMaxRec), I, 100000, G::Input},
    {S::Input, L::Input, u"FMConfig", F(FileMemCfg), I, 0, G::Input},
    {S::Input, L::Input, K(FMAddDir), B, false, G::Input},
    {S::Input, L::Input, K(FMLowerCase), B, false, G::Input},
    {S::Input, L::Input, K(FMSynchronous), I, 1, G::Input},
    {S::Input, L::Input, K(RegExCheckSubject), T, u"", G::Input},
    {S::Input, L::Input, K(VidaDi2Function), I, 1, G::OutputDestination},
    {S::Input, L::Input, K(UseMoveFile), B, false, G::OutputCommon},
    {S::Input, L::Input, K(RestoreFileDate), B, false, G::OutputCommon},
    {S::Input, L::Input, K(CopyFileFunction), I, 0, G::OutputCommon},
    {S::Input, L::Input, K(CopyFileBufSize), I, 16, G::OutputCommon},
    {S::Input, L::Input, K(CreateBackup), B, false, G::InputBackup},
    {S::Input, L::Input, K(BackupDir), T, DefaultFolder, G::InputBackup},
    {S::Input, L::Input, K(BackupInput), B, false, G::InputBackup},
    {S::Input, L::Input, K(BackupSubDir), B, false, G::InputBackup},
    {S::Input, L::Input, K(BackupSubDirSetup), T, u"%IS", G::InputBackup},
    {S::Input, L::Input, K(BackupOption), I, 0, G::InputBackup},
    {S::Input, L::Input, K(BackupFirstExt), I, 0, G::InputBackup},
    {S::Input, L::Input, K(BackupOnlyNewFiles), B, false, G::InputBackup},
    {S::Input, L::Input, K(BackupNoOutputOnFailure), B, false, G::InputBackup},
    {S::Input, L::Input, K(InputExecute), B, false, G::InputCommand},
    {S::Input, L::Input, K(InputExecuteAfterSuccess), B, false, G::InputCommand},
    {S::Input, L::Input, K(InputExecuteAfterError), B, false, G::InputCommand},
    {S::Input, L::Input, K(InputExecuteBeforeBkp), B, false, G::InputCommand},
    {S::Input, L::Input, K(InputExecuteAfterBkpSuccess), B, false, G::InputCommand},
    {S::Input, L::Input, K(InputExecuteAfterBkpError), B, false, G::InputCommand},
    {S::Input, L::Input, K(InputExecuteNoFileAvailable), B, false, G::InputCommand},
    {S::Input, L::Input, K(InputExecuteFileInUse), B, false, G::InputCommand},
    {S::Input, L::Input, K(InputExecuteFileExists), B, false, G::InputCommand},
    {S::Input, L::Input, K(InputCommand), T, u"", G::InputCommand},
    {S::Input, L::Input, u"InputParameters", F(InputCommandParameters), T, u"", G::InputCommand},
    {S::Input, L::Input, u"InputDefaultDir", F(InputCommandDefaultDir), T, u"", G::InputCommand},
    {S::Input, L::Input, u"InputWait", F(InputCommandWait), B, false, G::InputCommand},
    {S::Input, L::Input, u"InputShowWindow", F(InputCommandShowWindow), I, 0, G::InputCommand},
    {S::Input, L::Input, u"InputNoOutput", F(InputCommandNoOutput), B, false, G::InputCommand},
    {S::Input, L::Input, u"InputNoOutputExitCode", F(InputCommandExitCode), I, 0, G::InputCommand},
    {S::Input, L::Input, u"InputExitCodeDestination", F(InputCommandExitCodeDestination), B, false, G::InputCommand},
    {S::Input, L::Input, u"InputExitCodeDestinationSetup", F(InputCommandExitCodeDestinationSetup), M, u"",
     G::InputCommand},
    {S::Input, L::Input, u"InputNoBackup", F(InputCommandNoBackup), B, false, G::InputCommand},
    {S::Input, L::Input, u"InputNoBackupExitCode", F(InputCommandBkpExitCode), I, 0, G::InputCommand},
    // Date filters, then size filters.
    {S::Input, L::Input, K(InclDTFFOlder), B, false, G::Input},
    {S::Input, L::Input, K(InclDTFFOlderMinutes), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTFFOlderHours), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTFFOlderDays), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTFFYounger), B, false, G::Input},
    {S::Input, L::Input, K(InclDTFFYoungerMinutes), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTFFYoungerHours), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTFFYoungerDays), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTFFType), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTFFRef), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTDFOlder), B, false, G::Input},
    {S::Input, L::Input, K(InclDTDFOlderMinutes), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTDFOlderHours), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTDFOlderDays), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTDFYounger), B, false, G::Input},
    {S::Input, L::Input, K(InclDTDFYoungerMinutes), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTDFYoungerHours), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTDFYoungerDays), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTDFType), I, 0, G::Input},
    {S::Input, L::Input, K(InclDTDFRef), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTFFOlder), B, false, G::Input},
    {S::Input, L::Input, K(ExclDTFFOlderMinutes), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTFFOlderHours), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTFFOlderDays), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTFFYounger), B, false, G::Input},
    {S::Input, L::Input, K(ExclDTFFYoungerMinutes), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTFFYoungerHours), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTFFYoungerDays), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTFFType), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTFFRef), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTDFOlder), B, false, G::Input},
    {S::Input, L::Input, K(ExclDTDFOlderMinutes), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTDFOlderHours), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTDFOlderDays), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTDFYounger), B, false, G::Input},
    {S::Input, L::Input, K(ExclDTDFYoungerMinutes), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTDFYoungerHours), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTDFYoungerDays), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTDFType), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDTDFRef), I, 0, G::Input},
    {S::Input, L::Input, K(InclFSFFLarger), B, false, G::Input},
    {S::Input, L::Input, K(InclFSFFLargerMB), I, 0, G::Input},
    {S::Input, L::Input, K(InclFSFFLargerKB), I, 0, G::Input},
    {S::Input, L::Input, K(InclFSFFLargerB), I, 0, G::Input},
    {S::Input, L::Input, u"InclFSFFYounger", F(InclFSFFSmaller), B, false, G::Input},
    {S::Input, L::Input, K(InclFSFFSmallerMB), I, 0, G::Input},
    {S::Input, L::Input, K(InclFSFFSmallerKB), I, 0, G::Input},
    {S::Input, L::Input, K(InclFSFFSmallerB), I, 0, G::Input},
    {S::Input, L::Input, K(InclDSDFLarger), B, false, G::Input},
    {S::Input, L::Input, K(InclDSDFLargerMB), I, 0, G::Input},
    {S::Input, L::Input, K(InclDSDFLargerKB), I, 0, G::Input},
    {S::Input, L::Input, K(InclDSDFLargerB), I, 0, G::Input},
    {S::Input, L::Input, u"InclDSDFYounger", F(InclDSDFSmaller), B, false, G::Input},
    {S::Input, L::Input, K(InclDSDFSmallerMB), I, 0, G::Input},
    {S::Input, L::Input, K(InclDSDFSmallerKB), I, 0, G::Input},
    {S::Input, L::Input, K(InclDSDFSmallerB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDSDFLarger), B, false, G::Input},
    {S::Input, L::Input, K(ExclDSDFLargerMB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDSDFLargerKB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDSDFLargerB), I, 0, G::Input},
    {S::Input, L::Input, u"ExclDSDFYounger", F(ExclDSDFSmaller), B, false, G::Input},
    {S::Input, L::Input, K(ExclDSDFSmallerMB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDSDFSmallerKB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclDSDFSmallerB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclFSFFLarger), B, false, G::Input},
    {S::Input, L::Input, K(ExclFSFFLargerMB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclFSFFLargerKB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclFSFFLargerB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclFSFFSmaller), B, false, G::Input},
    {S::Input, L::Input, K(ExclFSFFSmallerMB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclFSFFSmallerKB), I, 0, G::Input},
    {S::Input, L::Input, K(ExclFSFFSmallerB), I, 0, G::Input},

    // ---- [<FrameName>Output]
    {S::Output, L::RunState, K(EnaVidaDi), B, false, G::Always},
    {S::Output, L::RunState, K(HoldVidaDi), B, false, G::Always},
    {S::Output, L::Output, u"TabId", F(OutputTabIndex), I, 0, G::OutputDestination},
    {S::Output, L::Output, u"WriteDirList", F(OutputDirList), DL, {}, G::OutputDestination},
    {S::Output, L::Output, K(WriteDir), T, DefaultFolder, G::OutputDestination},
    {S::Output, L::Output, K(LoadBalancing), B, false, G::OutputDestination},
    {S::Output, L::Output, K(LoadBalancingDir), B, false, G::OutputDestination},
    {S::Output, L::Output, K(PrefOrder), B, false, G::OutputDestination},
    {S::Output, L::Output, u"InclCheckDir", F(WriteInclCheckDir), T, u"", G::OutputWin32},
    {S::Output, L::Output, u"ExclCheckDir", F(WriteExclCheckDir), T, u"", G::OutputWin32},
    {S::Output, L::Output, K(WriteInclDir), T, u"", G::OutputWin32},
    {S::Output, L::Output, K(WriteExclDir), T, u"", G::OutputWin32},
    {S::Output, L::Output, u"IncSubDir", F(OutputIncSubDir), B, false, G::OutputWin32},
    {S::Output, L::Output, K(DelExtention), B, false, G::OutputCommon},
    {S::Output, L::Output, K(DelPrefix), B, false, G::OutputCommon},
    {S::Output, L::Output, K(SecurityCode), B, false, G::OutputCommon},
    {S::Output, L::Output, K(SecCodeBaseKey), I, 1, G::OutputCommon},
    {S::Output, L::Output, K(VerifyFile), B, false, G::OutputVerify},
    {S::Output, L::Output, K(VerifyBkpFile), B, false, G::OutputVerify},
    {S::Output, L::Output, K(VerifyFileAlg), I, 0, G::OutputVerify},
    {S::Output, L::Output, K(VerifyBkpFileAlg), I, 0, G::OutputVerify},
    {S::Output, L::Output, K(VerifyFileFtpAlg), I, 0, G::OutputVerify},
    {S::Output, L::Output, K(VerifyFileLogCrc), B, false, G::OutputVerify},
    {S::Output, L::Output, K(VerifyFileDestination), B, false, G::OutputVerify},
    {S::Output, L::Output, K(VerifyFileSource), B, false, G::OutputVerify},
    {S::Output, L::Output, K(VerifyBkpFileLogCrc), B, false, G::OutputVerify},
    {S::Output, L::Output, K(VerifyFileDOF), B, false, G::OutputVerify},
    {S::Output, L::Output, K(VerifyBkpFileDOF), B, false, G::OutputVerify},
    {S::Output, L::Output, K(VerifyFileMTEF), B, false, G::OutputVerify},
    {S::Output, L::Output, K(VerifyFileErrorDir), T, DefaultFolder, G::OutputVerify},
    {S::Output, L::Output, u"Retries", F(OutputRetries), I, 0, G::OutputCommon, RoomForOneMore},
    {S::Output, L::Output, u"RetriesTime", F(OutputRetriesTime), I, 0, G::OutputCommon},
    {S::Output, L::Output, u"fNameCase", F(OutputfNameCase), I, 0, G::OutputCommon},
    {S::Output, L::Output, K(RegExCheckDirSubject), T, u"", G::OutputCommon},
    {S::Output, L::Output, K(RenameDirs), B, false, G::OutputCommon},
    {S::Output, L::Output, K(RenameDirsIfExist), B, false, G::OutputCommon},
    {S::Output, L::Output, K(LBIntelligent), B, false, G::OutputCommon},
    {S::Output, L::Output, K(LBIFilenameFilter), T, u"*.*", G::OutputCommon},
    {S::Output, L::Output, K(LBISubDir), B, false, G::OutputCommon},
    {S::Output, L::Output, K(LBIRecount), I, 1, G::OutputCommon, AtLeastOne},
    {S::Output, L::Output, K(DestMem), B, false, G::OutputCommon},
    {S::Output, L::Output, K(DestMemMaxRec), I, 100000, G::OutputCommon},
    {S::Output, L::Output, K(ClearDestMemAtStartup), B, false, G::OutputCommon},
    {S::Output, L::Output, K(PrefOrderMem), B, false, G::OutputCommon},
    {S::Output, L::Output, K(Crypto), B, false, G::OutputCrypto},
    {S::Output, L::Output, K(CryptoEncDec), I, 0, G::OutputCrypto},
    {S::Output, L::Output, K(CryptoPassphrase), T, u"", G::OutputCrypto},
    {S::Output, L::Output, K(CryptoHashAlg), I, 0, G::OutputCrypto},
    {S::Output, L::Output, K(CryptoCipherAlg), I, 0, G::OutputCrypto},
    {S::Output, L::Output, u"CryptoExtention", F(CryptoExt), T, u"crypto", G::OutputCrypto},
    {S::Output, L::Output, K(OnlyNewFiles), B, false, G::OutputWin32},
    {S::Output, L::Output, K(CreateDestination), B, false, G::OutputWin32},
    {S::Output, L::Output, u"FailIfExist", F(FailIfExistId), I, 0, G::OutputWin32},
    {S::Output, L::Output, K(DelIfFail), B, false, G::OutputWin32},
    {S::Output, L::Output, K(SubDir), B, false, G::OutputWin32},
    {S::Output, L::Output, K(OutputDirSetup), T, u"%IS", G::OutputWin32},
    {S::Output, L::Output, K(FtpCreateDestination), B, false, G::Ftp},
    {S::Output, L::Output, u"FtpFailIfExist", F(FtpFailIfExistId), I, 0, G::Ftp},
    {S::Output, L::Output, K(FtpDelIfFail), B, false, G::Ftp},
    {S::Output, L::Output, K(FtpSubDir), B, false, G::Ftp},
    {S::Output, L::Output, K(FtpOutputDirSetup), T, u"%IS", G::Ftp},

    // ---- [<FrameName>Ftp]
    {S::Ftp, L::Ftp, K(CreateFtpTemp), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"RecvBuffer", F(FtpGetRecvBuffer), I, 32768, G::Ftp},
    {S::Ftp, L::Ftp, u"SendBuffer", F(FtpGetSendBuffer), I, 32768, G::Ftp},
    {S::Ftp, L::Ftp, u"PutRecvBuffer", F(FtpPutRecvBuffer), I, 32768, G::Ftp},
    {S::Ftp, L::Ftp, u"PutSendBuffer", F(FtpPutSendBuffer), I, 32768, G::Ftp},
    {S::Ftp, L::Ftp, K(FtpGetDir), T, DefaultFolder, G::Ftp, BlankIsDefaultFolder},
    {S::Ftp, L::Ftp, u"GetBoundIP", F(FtpGetBoundIp), T, u"0.0.0.0", G::Ftp, ZeroIsAnyAddress},
    {S::Ftp, L::Ftp, u"GetBoundPort", F(FtpGetBoundPort), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"PutBoundIP", F(FtpPutBoundIp), T, u"0.0.0.0", G::Ftp, ZeroIsAnyAddress},
    {S::Ftp, L::Ftp, u"PutBoundPort", F(FtpPutBoundPort), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"GetConnectTimeout", F(FtpGetConnectTimeout), I, 60000, G::Ftp},
    {S::Ftp, L::Ftp, u"GetReadTimeout", F(FtpGetReadTimeout), I, 60000, G::Ftp},
    {S::Ftp, L::Ftp, u"GetTransferTimeout", F(FtpGetTransferTimeOut), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"GetListenTimeout", F(FtpGetListenTimeOut), I, 10000, G::Ftp},
    {S::Ftp, L::Ftp, u"PutConnectTimeout", F(FtpPutConnectTimeout), I, 60000, G::Ftp},
    {S::Ftp, L::Ftp, u"PutReadTimeout", F(FtpPutReadTimeout), I, 60000, G::Ftp},
    {S::Ftp, L::Ftp, u"PutTransferTimeout", F(FtpPutTransferTimeout), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"PutListenTimeout", F(FtpPutListenTimeout), I, 10000, G::Ftp},
    {S::Ftp, L::Ftp, u"GetResume", F(FtpGetResume), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetMLSD", F(FtpGetMLSD), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutAppend", F(FtpPutAppend), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetPassive", F(FtpGetPassive), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetPassiveUseCH", F(FtpGetPassiveUseCH), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetStayConnected", F(FtpGetStayConnected), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetFastPath", F(FtpGetFastPath), B, false, G::Ftp, GetFastPathNeedsPassive},
    {S::Ftp, L::Ftp, u"GetCompressor", F(FtpGetCompressor), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetHidePassword", F(FtpGetHidePassword), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetSecType", F(FtpGetSecType), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"GetSecMethod", F(FtpGetSecMethod), I, 3, G::Ftp},
    {S::Ftp, L::Ftp, u"GetUseHost", F(FtpGetUseHost), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetSendTransferType", F(FtpGetSendTransferType), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetUseAscii", F(FtpGetUseAscii), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"GetDisableExecuteCmd", F(FtpGetDisableExecuteCmd), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutPassive", F(FtpPutPassive), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutPassiveUseCH", F(FtpPutPassiveUseCH), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutFastPath", F(FtpPutFastPath), B, false, G::Ftp, PutFastPathNeedsPassive},
    {S::Ftp, L::Ftp, u"PutMLSD", F(FtpPutMLSD), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutCompressor", F(FtpPutCompressor), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutHidePassword", F(FtpPutHidePassword), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutSecType", F(FtpPutSecType), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"PutSecMethod", F(FtpPutSecMethod), I, 3, G::Ftp},
    {S::Ftp, L::Ftp, u"PutUseHost", F(FtpPutUseHost), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutSendTransferType", F(FtpPutSendTransferType), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutUseAscii", F(FtpPutUseAscii), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"PutProxyType", F(FtpPutProxyType), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"PutProxyString", F(FtpPutProxyHost), T, u"", G::Ftp},
    {S::Ftp, L::Ftp, u"PutProxyPort", F(FtpPutProxyPort), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"PutProxyUsername", F(FtpPutProxyUsername), T, u"", G::Ftp},
    {S::Ftp, L::Ftp, u"PutProxyPassword", F(FtpPutProxyPassword), T, u"", G::Ftp},
    {S::Ftp, L::Ftp, u"GetProxyType", F(FtpGetProxyType), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"GetProxyString", F(FtpGetProxyHost), T, u"", G::Ftp},
    {S::Ftp, L::Ftp, u"GetProxyPort", F(FtpGetProxyPort), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"GetProxyUsername", F(FtpGetProxyUsername), T, u"", G::Ftp},
    {S::Ftp, L::Ftp, u"GetProxyPassword", F(FtpGetProxyPassword), T, u"", G::Ftp},

    // ---- [<FrameName>Http]
    {S::Http, L::Http, u"Username", F(HttpUsername), T, u"", G::Http},
    {S::Http, L::Http, u"Password", F(HttpPassword), T, u"", G::Http},
    {S::Http, L::Http, u"EnaExecute", F(HttpEnaExecute), B, false, G::Http},
    {S::Http, L::Http, u"EnaHold", F(HttpEnaHold), B, false, G::Http},
    {S::Http, L::Http, u"EnaClearRTLog", F(HttpEnaClearRTLog), B, false, G::Http},
    {S::Http, L::Http, u"EnaClearRTLogs", F(HttpEnaClearRTLogs), B, false, G::Http},
    {S::Http, L::Http, u"HideRule", F(HttpHideRule), B, false, G::Http},
};
// clang-format on

#undef K
#undef F

using E = ini::ScriptEvent;
// Each row holds the event, the member that enables its script, the member holding the script, and
// the script's key. OnOutput has a null enable member, so whatever walks this table must allow for
// that.
constexpr ScriptRow kScriptRows[] = {
    { E::OnScan, &RuleSettings::PSCEnaOnScan, &RuleSettings::PSCOnScan, u"PSCOnScan" },
    { E::AfterScan, &RuleSettings::PSCEnaAfterScan, &RuleSettings::PSCAfterScan, u"PSCAfterScan" },
    { E::OnBackup, &RuleSettings::PSCEnaOnBackup, &RuleSettings::PSCOnBackup, u"PSCOnBackup" },
    { E::OnCommand, &RuleSettings::PSCEnaOnCommand, &RuleSettings::PSCOnCommand, u"PSCOnCommand" },
    { E::OnDestination, &RuleSettings::PSCEnaOnDestination, &RuleSettings::PSCOnDestination, u"PSCOnDestination" },
    { E::OnFtpGet, &RuleSettings::PSCEnaOnFtpGet, &RuleSettings::PSCOnFtpGet, u"PSCOnFtpGet" },
    { E::OnOutput, nullptr, &RuleSettings::PSCOnOutput, u"PSCOnOutput" },
};
// Only the count is checked, not the order or uniqueness of events, so adding an event without a
// row here, or a row without an event, stops the build.
static_assert(std::size(kScriptRows) == ini::kScriptEventCount);

// Every row's member, type and default agree, so reading and writing never
// meet a row they cannot handle.
constexpr bool RowIsConsistent(const KeyRow &row)
{
    switch (row.type) {
    case ValueType::Bool:
        return std::holds_alternative<BoolField>(row.field) && std::holds_alternative<bool>(row.defaultValue);
    case ValueType::Int:
        return std::holds_alternative<IntField>(row.field) && std::holds_alternative<int>(row.defaultValue);
    case ValueType::Text:
    case ValueType::MultiLineText:
        // Text rows may have either a constant default or a DefaultFn computed from the context;
        // both kinds are handled by ApplyRowDefault.
        return std::holds_alternative<TextField>(row.field)
            && (std::holds_alternative<const char16_t *>(row.defaultValue)
                || std::holds_alternative<DefaultFn>(row.defaultValue));
    case ValueType::DestinationList:
    case ValueType::NumberedLines:
        // List rows carry no default; ApplyRowDefault empties their member instead.
        return std::holds_alternative<ListField>(row.field) && std::holds_alternative<std::monostate>(row.defaultValue);
    }
    // Reached only for a type value outside the enumerators.
    return false;
}

constexpr bool AllRowsConsistent()
{
    // Runs at compile time through the static_assert below, so a wrong row is a build error rather
    // than a bad_variant_access on load.
    for (const KeyRow &row : kRows) {
        if (!RowIsConsistent(row))
            return false;
    }
    return true;
}
static_assert(AllRowsConsistent(), "a key row's member, type and default disagree");

} // namespace

QString RuleSectionName(const QString &frameName, RuleSection section)
{
    // The section name is the frame name with a fixed suffix: frame "Rule1" with RuleSection::Ftp
    // gives "Rule1Ftp".
    switch (section) {
    case RuleSection::Common:
        return frameName + QLatin1StringView("Common");
    case RuleSection::Input:
        return frameName + QLatin1StringView("Input");
    case RuleSection::Output:
        return frameName + QLatin1StringView("Output");
    case RuleSection::Ftp:
        return frameName + QLatin1StringView("Ftp");
    case RuleSection::Http:
        return frameName + QLatin1StringView("Http");
    }
    // Reached only for a section value outside the enumerators; the bare frame name is returned.
    return frameName;
}

// The span views the static table, so it stays valid for the whole run and always lists rows in
// table order.
std::span<const KeyRow> RuleKeyTable() { return kRows; }

// Like RuleKeyTable, a view of a static table; it has ini::kScriptEventCount entries.
std::span<const ScriptRow> RuleScriptTable() { return kScriptRows; }

void ApplyRowDefault(const KeyRow &row, RuleSettings &settings, const DefaultContext &context)
{
    // The visitor is instantiated once for each member-pointer type in the field variant, and the
    // if constexpr chain picks the branch from the member's type alone.
    std::visit(
        [&](auto member) {
            using Member = std::remove_reference_t<decltype(settings.*member)>;
            // decltype of a member access through a pointer is an lvalue reference, which is why
            // it is stripped before Member is compared with bool, int and QString.
            Member &value = settings.*member;
            const DefaultValue &def = row.defaultValue;
            if constexpr (std::is_same_v<Member, bool>) {
                // These std::get calls match the kind of default that RowIsConsistent demands for
                // this member type, so no row can make them throw.
                value = std::get<bool>(def);
            } else if constexpr (std::is_same_v<Member, int>) {
                value = std::get<int>(def);
            } else if constexpr (std::is_same_v<Member, QString>) {
                // A DefaultFn is called with the context each time, so the default can differ
                // between rules, as the display name does by position.
                if (const auto *fn = std::get_if<DefaultFn>(&def))
                    value = (*fn)(context);
                else
                    value = QString::fromUtf16(std::get<const char16_t *>(def));
            } else {
                // Every member that is not bool, int or QString is a list and is emptied rather
                // than given a value.
                value.clear();
            }
        },
        row.field);
}

// Builds a settings object holding nothing but the table's defaults.
RuleSettings MakeDefaultRuleSettings(const DefaultContext &context)
{
    RuleSettings settings;
    // Only defaults are applied, not the normalisations: SrvLogPrefix keeps its empty default here
    // although EmptyIsSrv would make it "Srv". Every row writes its own member once, since no
    // member appears in two rows.
    for (const KeyRow &row : kRows)
        ApplyRowDefault(row, settings, context);
    return settings;
}

} // namespace travesko::engine
