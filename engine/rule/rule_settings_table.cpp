/*
 * Holds the single table that ties each stored key of a rule to its section, load step, value
 * type, RuleSettings member, default and "Copy To" group, plus the table of the seven script
 * events. Each KeyRow reaches its member through a small accessor lambda, or through a get/set
 * pair for enum codes, so the reading and writing code in rule_settings_io.cpp walks rows instead
 * of naming members. A default is either a constant or a function of the DefaultContext. An
 * optional normaliser runs right after its row is read and repairs values that would misbehave at
 * run time. A compile-time check proves that every row's member kind, type and default agree, and
 * makeDefaultRuleSettings builds fresh settings by applying each row's default in table order.
 */
#include "engine/rule/rule_settings_table.h"

#include "platform/compat/delphi_strings.h"

#include <QLatin1StringView>

#include <algorithm>
#include <limits>
#include <string>
#include <type_traits>

namespace travesko::engine {

namespace {

// A default text of the table as a string without a copy: the table's
// literals live as long as the program, and every rule's settings start with
// several dozen of them.
QString staticText(const char16_t *text)
{
    // fromRawData wraps the UTF-16 buffer without copying, and the length comes from scanning for
    // the terminating zero, so only NUL-terminated literals with static lifetime may be passed. A
    // later change to the returned QString makes it detach into a private copy, leaving the
    // literal untouched.
    return QString::fromRawData(
        reinterpret_cast<const QChar *>(text), qsizetype(std::char_traits<char16_t>::length(text)));
}

// ---- Defaults that are not constants

QString defaultFolder(const DefaultContext &context) { return context.defaultFolder; }
// The name a rule gets when its DisplayName key is absent: the rule's position appended to a fixed
// word, so position 3 gives "VidaDi 3". It is computed per rule from the context, which is why it
// cannot be a plain literal in the table.
QString defaultDisplayName(const DefaultContext &context)
{
    return QStringLiteral("VidaDi ") + QString::number(context.position);
}
// Like defaultFolder, this just returns a value the caller put into the context. A missing LogName
// key therefore takes whatever name the loader prepared for this rule.
QString defaultLogName(const DefaultContext &context) { return context.defaultLogName; }

// ---- Normalisations on load. The stored text is left as it is; "Copy To"
// writes the normalised value.

QString &textOf(const KeyRow &row, RuleSettings &settings) { return std::get<TextField>(row.field)(settings); }

// A filter list of words: trimmed; when not empty lower-cased, leading ";"
// removed and one ";" at the end (";;;" becomes ";").
void logFilterForm(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    // textOf uses std::get on the row's TextField, so a normaliser built on it belongs only on
    // Text rows; any other field kind would make std::get throw.
    QString &text = textOf(row, settings);
    // Trimming comes first, so a value made only of spaces ends as empty and stays empty instead
    // of turning into ";".
    text = compat::trim(text);
    if (text.isEmpty())
        return;
    text = text.toLower();
    // Counts the whole run of leading ";" and drops it with one remove: ";;abc;" becomes "abc;".
    // For ";;;" all three characters go and the text is empty, then the step below adds one ";",
    // giving ";".
    qsizetype leading = 0;
    while (leading < text.size() && text.at(leading) == u';')
        ++leading;
    text.remove(0, leading);
    // A trailing ";" is added only when none is there. A run at the end is not shortened, so "a;;"
    // stays "a;;".
    if (!text.endsWith(u';'))
        text += u';';
}

// Used for SrvLogPrefix: an empty value, whether read or defaulted, becomes "Srv". Only isEmpty is
// tested, so a value of spaces is kept as it is.
void emptyIsSrv(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    QString &text = textOf(row, settings);
    if (text.isEmpty())
        text = QStringLiteral("Srv");
}

// Used for LBIRecount, GetConnections and PutConnections. Zero or any negative number read from
// the file becomes 1, so a stored GetConnections of 0 loads as 1, while 4 or 50 load unchanged.
void atLeastOne(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    // The row must hold an IntField member; on a CodeField row std::get would throw. The same
    // holds for the two normalisers below.
    int &value = std::get<IntField>(row.field)(settings);
    if (value < 1)
        value = 1;
}

// A memory's maximum of rows: the trim keeps that many newest rows, so a
// value below 1 (a hand-written -1 meaning "no limit") would empty the
// memory at every trim, and a copy rule would copy everything again; the
// default stands for it.
void rowsOrDefault(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    // Applied to FMMaxRec and DestMemMaxRec. A stored -1 or 0 loads as the row's own default of
    // 100000, and any value from 1 up is kept exactly.
    int &value = std::get<IntField>(row.field)(settings);
    if (value < 1)
        value = std::get<int>(row.defaultValue);
}

// A count the code adds to (the retries give 1 + Retries attempts) is held
// below the largest integer, so a hand-written maximum cannot overflow it.
void roomForOneMore(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    int &value = std::get<IntField>(row.field)(settings);
    // With Retries written as 2147483647, this loads 2147483646, so 1 + Retries still fits in an
    // int. Negative values pass unchanged because only the upper end is clamped.
    value = std::min(value, std::numeric_limits<int>::max() - 1);
}

// Unlike emptyIsSrv, this treats a value of spaces as blank: "   " in FtpGetDir is replaced by the
// context's default folder. A non-blank value keeps any spaces it has around it.
void blankIsDefaultFolder(const KeyRow &row, RuleSettings &settings, const DefaultContext &context)
{
    QString &text = textOf(row, settings);
    if (compat::trim(text).isEmpty())
        text = context.defaultFolder;
}

// A bound address of "0" means any local address.
void zeroIsAnyAddress(const KeyRow &row, RuleSettings &settings, const DefaultContext &)
{
    QString &text = textOf(row, settings);
    // Only the exact text "0" is rewritten; " 0" or "00" stay as they are.
    if (text == u"0")
        text = QStringLiteral("0.0.0.0");
}

// The NAT fast path only works in passive mode.
void getFastPathNeedsPassive(const KeyRow &, RuleSettings &settings, const DefaultContext &)
{
    // Runs as the GetFastPath row's normaliser. GetPassive comes earlier in the table within the
    // same Ftp load step, so its loaded value is already in settings when this clamp runs. Moving
    // GetPassive below GetFastPath would make the clamp test a stale value.
    settings.FtpGetFastPath = settings.FtpGetFastPath && settings.FtpGetPassive;
}
// Same dependency for the put side: the PutPassive row sits above PutFastPath in the Ftp step.
void putFastPathNeedsPassive(const KeyRow &, RuleSettings &settings, const DefaultContext &)
{
    settings.FtpPutFastPath = settings.FtpPutFastPath && settings.FtpPutPassive;
}

// ---- The table

using S = RuleSection;
using L = LoadStep;
using G = CopyGroup;
constexpr ValueType B = ValueType::Bool;
constexpr ValueType I = ValueType::Int;
constexpr ValueType T = ValueType::Text;
constexpr ValueType M = ValueType::MultiLineText;
// DL and N rows have no single key of their own: the destination list uses WriteDirList,
// WriteDirListCnt and WriteDirList1.., while numbered lines use <key>Cnt and <key>0... Their
// default is empty.
constexpr ValueType DL = ValueType::DestinationList;
constexpr ValueType N = ValueType::NumberedLines;

// clang-format off
// K: the key and the member share the name; F: a member whose key differs.
// KG: a key whose member sits in a group (the event and filter settings);
// FG: such a member under a key of another name.
#define K(name) u"" #name, [](RuleSettings &s) -> auto & { return s.name; }, u"" #name
// Each macro expands to the stored key (K and KG only), an accessor lambda returning a reference
// to the member, and the member's path as text. For example, K(LogSize) gives u"LogSize", a lambda
// returning s.LogSize, and u"LogSize" again.
#define F(name) [](RuleSettings &s) -> auto & { return s.name; }, u"" #name
// KG(EMSoundOnError, events[kOnError].soundFile) stores under "EMSoundOnError" but reaches a
// nested member; its last item is the whole path text.
#define KG(key, path) u"" #key, [](RuleSettings &s) -> auto & { return s.path; }, u"" #path
// For a nested member whose key differs; the key is written before the macro in the row, as
// "InclFSFFYounger" is for includeFileSize.smaller.
#define FG(path) [](RuleSettings &s) -> auto & { return s.path; }, u"" #path
// KC, FC: K and F for a stored code.
#define CODE(name) CodeField{[](const RuleSettings &s) { return static_cast<int>(s.name); }, \
    [](RuleSettings &s, int number) { s.name = static_cast<decltype(s.name)>(number); }}
// For enum members. CODE wraps a getter that casts the member to int and a setter that casts an
// int back to the member's own type, so such rows stay Int rows in the table. A number read from
// the file is cast as it stands.
#define KC(name) u"" #name, CODE(name), u"" #name
// FC(FailIfExistId) under the key "FailIfExist": an enum member with a differently named key.
#define FC(name) CODE(name), u"" #name

// Row order is load order: rowsOfStep keeps each step's rows in this order, readRuleKeys reads and
// normalises them in it, and writeRuleGroups writes each group's rows in it. A row lists section,
// load step, key, accessor, member text, type, default, copy group and an optional normaliser.
// G::None rows are never written by "Copy To", and G::Always rows are always written. The same
// key, such as "TabId" or "InclCheckDir", may appear in two sections for different members;
// lookups include the section.
constexpr KeyRow kRows[] = {
    // ---- [<FrameName>Common]
    {S::Common, L::RuleNumber, K(RegExFileId), I, 0, G::None},
    {S::Common, L::Events, K(TimeSchedule), T, u"", G::TimeSchedule},
    {S::Common, L::Events, K(TSEnableDays), B, false, G::TimeSchedule},
    {S::Common, L::Events, K(EMErrorOnce), B, false, G::EventManager},
    {S::Common, L::Events, K(EMEventAfterScan), B, false, G::EventManager},
    // Event keys: stem + kind.
    {S::Common, L::Events, KG(EMEnableEvtLogOnSuccess, events[kOnSuccess].eventLog), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableEvtLogOnBkpSuccess, events[kOnBkpSuccess].eventLog), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableEvtLogOnVFSuccess, events[kOnVFSuccess].eventLog), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableEvtLogOnError, events[kOnError].eventLog), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableEvtLogOnBkpError, events[kOnBkpError].eventLog), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableEvtLogOnVFError, events[kOnVFError].eventLog), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMInfoEvtLogOnSuccess, events[kOnSuccess].eventLogInfo), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMInfoEvtLogOnBkpSuccess, events[kOnBkpSuccess].eventLogInfo), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMInfoEvtLogOnVFSuccess, events[kOnVFSuccess].eventLogInfo), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMInfoEvtLogOnError, events[kOnError].eventLogInfo), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMInfoEvtLogOnBkpError, events[kOnBkpError].eventLogInfo), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMInfoEvtLogOnVFError, events[kOnVFError].eventLogInfo), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMEnablePopupOnSuccess, events[kOnSuccess].popup), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnablePopupOnBkpSuccess, events[kOnBkpSuccess].popup), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnablePopupOnVFSuccess, events[kOnVFSuccess].popup), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnablePopupOnError, events[kOnError].popup), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnablePopupOnBkpError, events[kOnBkpError].popup), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnablePopupOnVFError, events[kOnVFError].popup), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMSoundOnSuccess, events[kOnSuccess].soundFile), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSoundOnBkpSuccess, events[kOnBkpSuccess].soundFile), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSoundOnVFSuccess, events[kOnVFSuccess].soundFile), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSoundOnError, events[kOnError].soundFile), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSoundOnBkpError, events[kOnBkpError].soundFile), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSoundOnVFError, events[kOnVFError].soundFile), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMEnableSoundOnSuccess, events[kOnSuccess].sound), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableSoundOnBkpSuccess, events[kOnBkpSuccess].sound), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableSoundOnVFSuccess, events[kOnVFSuccess].sound), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableSoundOnError, events[kOnError].sound), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableSoundOnBkpError, events[kOnBkpError].sound), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableSoundOnVFError, events[kOnVFError].sound), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMMailAddressesOnSuccess, events[kOnSuccess].mail.addresses), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMMailAddressesOnBkpSuccess, events[kOnBkpSuccess].mail.addresses), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMMailAddressesOnVFSuccess, events[kOnVFSuccess].mail.addresses), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMMailAddressesOnError, events[kOnError].mail.addresses), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMMailAddressesOnBkpError, events[kOnBkpError].mail.addresses), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMMailAddressesOnVFError, events[kOnVFError].mail.addresses), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMMailAddressesOnFileInUseError, events[kOnFileInUseError].mail.addresses), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMMailAddressesOnNoFileError, events[kOnNoFileError].mail.addresses), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSubjectMailOnSuccess, events[kOnSuccess].mail.subject), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSubjectMailOnBkpSuccess, events[kOnBkpSuccess].mail.subject), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSubjectMailOnVFSuccess, events[kOnVFSuccess].mail.subject), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSubjectMailOnError, events[kOnError].mail.subject), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSubjectMailOnBkpError, events[kOnBkpError].mail.subject), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSubjectMailOnVFError, events[kOnVFError].mail.subject), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSubjectMailOnFileInUseError, events[kOnFileInUseError].mail.subject), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMSubjectMailOnNoFileError, events[kOnNoFileError].mail.subject), T, u"", G::EventManager},
    {S::Common, L::Events, KG(EMBodyMailOnSuccess, events[kOnSuccess].mail.body), M, u"", G::EventManager},
    {S::Common, L::Events, KG(EMBodyMailOnBkpSuccess, events[kOnBkpSuccess].mail.body), M, u"", G::EventManager},
    {S::Common, L::Events, KG(EMBodyMailOnVFSuccess, events[kOnVFSuccess].mail.body), M, u"", G::EventManager},
    {S::Common, L::Events, KG(EMBodyMailOnError, events[kOnError].mail.body), M, u"", G::EventManager},
    {S::Common, L::Events, KG(EMBodyMailOnBkpError, events[kOnBkpError].mail.body), M, u"", G::EventManager},
    {S::Common, L::Events, KG(EMBodyMailOnVFError, events[kOnVFError].mail.body), M, u"", G::EventManager},
    {S::Common, L::Events, KG(EMBodyMailOnFileInUseError, events[kOnFileInUseError].mail.body), M, u"", G::EventManager},
    {S::Common, L::Events, KG(EMBodyMailOnNoFileError, events[kOnNoFileError].mail.body), M, u"", G::EventManager},
    {S::Common, L::Events, KG(EMAttachmentMailOnSuccess, events[kOnSuccess].mail.attachment), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMAttachmentMailOnBkpSuccess, events[kOnBkpSuccess].mail.attachment), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMAttachmentMailOnVFSuccess, events[kOnVFSuccess].mail.attachment), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMAttachmentMailOnError, events[kOnError].mail.attachment), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMAttachmentMailOnBkpError, events[kOnBkpError].mail.attachment), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMAttachmentMailOnVFError, events[kOnVFError].mail.attachment), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMAttachmentMailOnFileInUseError, events[kOnFileInUseError].mail.attachment), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMAttachmentMailOnNoFileError, events[kOnNoFileError].mail.attachment), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMMaxAttachmentMailOnSuccess, events[kOnSuccess].mail.maxAttachment), I, 0, G::EventManager},
    {S::Common, L::Events, KG(EMMaxAttachmentMailOnBkpSuccess, events[kOnBkpSuccess].mail.maxAttachment), I, 0, G::EventManager},
    {S::Common, L::Events, KG(EMMaxAttachmentMailOnVFSuccess, events[kOnVFSuccess].mail.maxAttachment), I, 0, G::EventManager},
    {S::Common, L::Events, KG(EMMaxAttachmentMailOnError, events[kOnError].mail.maxAttachment), I, 0, G::EventManager},
    {S::Common, L::Events, KG(EMMaxAttachmentMailOnBkpError, events[kOnBkpError].mail.maxAttachment), I, 0, G::EventManager},
    {S::Common, L::Events, KG(EMMaxAttachmentMailOnVFError, events[kOnVFError].mail.maxAttachment), I, 0, G::EventManager},
    {S::Common, L::Events, KG(EMMaxAttachmentMailOnFileInUseError, events[kOnFileInUseError].mail.maxAttachment), I, 0, G::EventManager},
    {S::Common, L::Events, KG(EMMaxAttachmentMailOnNoFileError, events[kOnNoFileError].mail.maxAttachment), I, 0, G::EventManager},
    {S::Common, L::Events, KG(EMEnableMailOnSuccess, events[kOnSuccess].mail.enabled), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableMailOnBkpSuccess, events[kOnBkpSuccess].mail.enabled), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableMailOnVFSuccess, events[kOnVFSuccess].mail.enabled), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableMailOnError, events[kOnError].mail.enabled), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableMailOnBkpError, events[kOnBkpError].mail.enabled), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableMailOnVFError, events[kOnVFError].mail.enabled), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableMailOnFileInUseError, events[kOnFileInUseError].mail.enabled), B, false, G::EventManager},
    {S::Common, L::Events, KG(EMEnableMailOnNoFileError, events[kOnNoFileError].mail.enabled), B, false, G::EventManager},
    {S::Common, L::Events, K(EMSmtpHost), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSmtpPort), I, 25, G::EventManager},
    {S::Common, L::Events, u"EMSmtpUsername", F(EMSmtpUserName), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSmtpPassword), T, u"", G::EventManager},
    {S::Common, L::Events, K(EMSmtpUseCommon), B, false, G::EventManager},
    {S::Common, L::Events, K(EMSmtpAllowPlainLogin), B, false, G::EventManager},
    {S::Common, L::Thread, u"Debug", F(VidaDi2Debug), B, false, G::Log},
    {S::Common, L::Thread, u"ThreadPriorty", F(VidaDi2TP), I, 3, G::Log},
    {S::Common, L::Logging, K(Logging), B, false, G::Log},
    {S::Common, L::Logging, K(LogSize), I, 1, G::Log},
    {S::Common, L::Logging, K(LogHisCnt), I, 1, G::Log},
    {S::Common, L::Logging, K(LogFilter), T, u"", G::Log, logFilterForm},
    {S::Common, L::Logging, K(RTLogFilter), T, u"", G::Log, logFilterForm},
    {S::Common, L::Logging, K(LogStartTag), T, u"", G::Log},
    {S::Common, L::Logging, K(LogStopTag), T, u"", G::Log},
    {S::Common, L::Logging, K(LogPrefixTag), T, u"{now}", G::Log},
    {S::Common, L::Logging, K(LogMaxCnt), I, 100, G::Log},
    {S::Common, L::Logging, K(SrvLogPrefix), T, u"", G::Log, emptyIsSrv},
    {S::Common, L::Logging, K(LogLevel), I, 1, G::None},
    {S::Common, L::LogName, K(LogName), T, defaultLogName, G::None},
    {S::Common, L::LogWriter, K(CreateLogFolder), B, true, G::Log},
    {S::Common, L::RunTimeLog, K(SaveRTLog), B, false, G::Log},
    {S::Common, L::RunState, K(DisplayName), T, defaultDisplayName, G::None},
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
    {S::Input, L::Input, K(ReadDir), T, defaultFolder, G::Input},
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
    {S::Input, L::Input, K(FMMaxRec), I, 100000, G::Input, rowsOrDefault},
    {S::Input, L::Input, u"FMConfig", F(FileMemCfg), I, 0, G::Input},
    {S::Input, L::Input, K(FMAddDir), B, false, G::Input},
    {S::Input, L::Input, K(FMLowerCase), B, false, G::Input},
    {S::Input, L::Input, K(FMSynchronous), I, 1, G::Input},
    {S::Input, L::Input, K(RegExCheckSubject), T, u"", G::Input},
    {S::Input, L::Input, KC(VidaDi2Function), I, 1, G::OutputDestination},
    {S::Input, L::Input, K(UseMoveFile), B, false, G::OutputCommon},
    {S::Input, L::Input, K(RestoreFileDate), B, false, G::OutputCommon},
    {S::Input, L::Input, KC(CopyFileFunction), I, 0, G::OutputCommon},
    {S::Input, L::Input, K(CopyFileBufSize), I, 16, G::OutputCommon},
    {S::Input, L::Input, K(CreateBackup), B, false, G::InputBackup},
    {S::Input, L::Input, K(BackupDir), T, defaultFolder, G::InputBackup},
    {S::Input, L::Input, K(BackupInput), B, false, G::InputBackup},
    {S::Input, L::Input, K(BackupSubDir), B, false, G::InputBackup},
    {S::Input, L::Input, K(BackupSubDirSetup), T, u"%IS", G::InputBackup},
    {S::Input, L::Input, KC(BackupOption), I, 0, G::InputBackup},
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
    {S::Input, L::Input, KG(InclDTFFOlder, includeFileDate.older), B, false, G::Input},
    {S::Input, L::Input, KG(InclDTFFOlderMinutes, includeFileDate.olderMinutes), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTFFOlderHours, includeFileDate.olderHours), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTFFOlderDays, includeFileDate.olderDays), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTFFYounger, includeFileDate.younger), B, false, G::Input},
    {S::Input, L::Input, KG(InclDTFFYoungerMinutes, includeFileDate.youngerMinutes), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTFFYoungerHours, includeFileDate.youngerHours), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTFFYoungerDays, includeFileDate.youngerDays), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTFFType, includeFileDate.type), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTFFRef, includeFileDate.reference), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTDFOlder, includeFolderDate.older), B, false, G::Input},
    {S::Input, L::Input, KG(InclDTDFOlderMinutes, includeFolderDate.olderMinutes), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTDFOlderHours, includeFolderDate.olderHours), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTDFOlderDays, includeFolderDate.olderDays), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTDFYounger, includeFolderDate.younger), B, false, G::Input},
    {S::Input, L::Input, KG(InclDTDFYoungerMinutes, includeFolderDate.youngerMinutes), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTDFYoungerHours, includeFolderDate.youngerHours), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTDFYoungerDays, includeFolderDate.youngerDays), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTDFType, includeFolderDate.type), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDTDFRef, includeFolderDate.reference), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTFFOlder, excludeFileDate.older), B, false, G::Input},
    {S::Input, L::Input, KG(ExclDTFFOlderMinutes, excludeFileDate.olderMinutes), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTFFOlderHours, excludeFileDate.olderHours), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTFFOlderDays, excludeFileDate.olderDays), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTFFYounger, excludeFileDate.younger), B, false, G::Input},
    {S::Input, L::Input, KG(ExclDTFFYoungerMinutes, excludeFileDate.youngerMinutes), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTFFYoungerHours, excludeFileDate.youngerHours), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTFFYoungerDays, excludeFileDate.youngerDays), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTFFType, excludeFileDate.type), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTFFRef, excludeFileDate.reference), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTDFOlder, excludeFolderDate.older), B, false, G::Input},
    {S::Input, L::Input, KG(ExclDTDFOlderMinutes, excludeFolderDate.olderMinutes), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTDFOlderHours, excludeFolderDate.olderHours), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTDFOlderDays, excludeFolderDate.olderDays), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTDFYounger, excludeFolderDate.younger), B, false, G::Input},
    {S::Input, L::Input, KG(ExclDTDFYoungerMinutes, excludeFolderDate.youngerMinutes), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTDFYoungerHours, excludeFolderDate.youngerHours), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTDFYoungerDays, excludeFolderDate.youngerDays), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTDFType, excludeFolderDate.type), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDTDFRef, excludeFolderDate.reference), I, 0, G::Input},
    {S::Input, L::Input, KG(InclFSFFLarger, includeFileSize.larger), B, false, G::Input},
    {S::Input, L::Input, KG(InclFSFFLargerMB, includeFileSize.largerMB), I, 0, G::Input},
    {S::Input, L::Input, KG(InclFSFFLargerKB, includeFileSize.largerKB), I, 0, G::Input},
    {S::Input, L::Input, KG(InclFSFFLargerB, includeFileSize.largerBytes), I, 0, G::Input},
    {S::Input, L::Input, u"InclFSFFYounger", FG(includeFileSize.smaller), B, false, G::Input},
    {S::Input, L::Input, KG(InclFSFFSmallerMB, includeFileSize.smallerMB), I, 0, G::Input},
    {S::Input, L::Input, KG(InclFSFFSmallerKB, includeFileSize.smallerKB), I, 0, G::Input},
    {S::Input, L::Input, KG(InclFSFFSmallerB, includeFileSize.smallerBytes), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDSDFLarger, includeFolderSize.larger), B, false, G::Input},
    {S::Input, L::Input, KG(InclDSDFLargerMB, includeFolderSize.largerMB), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDSDFLargerKB, includeFolderSize.largerKB), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDSDFLargerB, includeFolderSize.largerBytes), I, 0, G::Input},
    {S::Input, L::Input, u"InclDSDFYounger", FG(includeFolderSize.smaller), B, false, G::Input},
    {S::Input, L::Input, KG(InclDSDFSmallerMB, includeFolderSize.smallerMB), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDSDFSmallerKB, includeFolderSize.smallerKB), I, 0, G::Input},
    {S::Input, L::Input, KG(InclDSDFSmallerB, includeFolderSize.smallerBytes), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDSDFLarger, excludeFolderSize.larger), B, false, G::Input},
    {S::Input, L::Input, KG(ExclDSDFLargerMB, excludeFolderSize.largerMB), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDSDFLargerKB, excludeFolderSize.largerKB), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDSDFLargerB, excludeFolderSize.largerBytes), I, 0, G::Input},
    {S::Input, L::Input, u"ExclDSDFYounger", FG(excludeFolderSize.smaller), B, false, G::Input},
    {S::Input, L::Input, KG(ExclDSDFSmallerMB, excludeFolderSize.smallerMB), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDSDFSmallerKB, excludeFolderSize.smallerKB), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclDSDFSmallerB, excludeFolderSize.smallerBytes), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclFSFFLarger, excludeFileSize.larger), B, false, G::Input},
    {S::Input, L::Input, KG(ExclFSFFLargerMB, excludeFileSize.largerMB), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclFSFFLargerKB, excludeFileSize.largerKB), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclFSFFLargerB, excludeFileSize.largerBytes), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclFSFFSmaller, excludeFileSize.smaller), B, false, G::Input},
    {S::Input, L::Input, KG(ExclFSFFSmallerMB, excludeFileSize.smallerMB), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclFSFFSmallerKB, excludeFileSize.smallerKB), I, 0, G::Input},
    {S::Input, L::Input, KG(ExclFSFFSmallerB, excludeFileSize.smallerBytes), I, 0, G::Input},

    // ---- [<FrameName>Output]
    {S::Output, L::RunState, K(EnaVidaDi), B, false, G::Always},
    {S::Output, L::RunState, K(HoldVidaDi), B, false, G::Always},
    {S::Output, L::Output, u"TabId", F(OutputTabIndex), I, 0, G::OutputDestination},
    {S::Output, L::Output, u"WriteDirList", F(OutputDirList), DL, {}, G::OutputDestination},
    {S::Output, L::Output, K(WriteDir), T, defaultFolder, G::OutputDestination},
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
    {S::Output, L::Output, K(VerifyFileErrorDir), T, defaultFolder, G::OutputVerify},
    {S::Output, L::Output, u"Retries", F(OutputRetries), I, 0, G::OutputCommon, roomForOneMore},
    {S::Output, L::Output, u"RetriesTime", F(OutputRetriesTime), I, 0, G::OutputCommon},
    {S::Output, L::Output, u"fNameCase", F(OutputfNameCase), I, 0, G::OutputCommon},
    {S::Output, L::Output, K(RegExCheckDirSubject), T, u"", G::OutputCommon},
    {S::Output, L::Output, K(RenameDirs), B, false, G::OutputCommon},
    {S::Output, L::Output, K(RenameDirsIfExist), B, false, G::OutputCommon},
    {S::Output, L::Output, K(LBIntelligent), B, false, G::OutputCommon},
    {S::Output, L::Output, K(LBIFilenameFilter), T, u"*.*", G::OutputCommon},
    {S::Output, L::Output, K(LBISubDir), B, false, G::OutputCommon},
    {S::Output, L::Output, K(LBIRecount), I, 1, G::OutputCommon, atLeastOne},
    {S::Output, L::Output, K(DestMem), B, false, G::OutputCommon},
    {S::Output, L::Output, K(DestMemMaxRec), I, 100000, G::OutputCommon, rowsOrDefault},
    {S::Output, L::Output, K(ClearDestMemAtStartup), B, false, G::OutputCommon},
    {S::Output, L::Output, K(PrefOrderMem), B, false, G::OutputCommon},
    {S::Output, L::Output, K(Crypto), B, false, G::OutputCrypto},
    {S::Output, L::Output, KC(CryptoEncDec), I, 0, G::OutputCrypto},
    {S::Output, L::Output, K(CryptoPassphrase), T, u"", G::OutputCrypto},
    {S::Output, L::Output, K(CryptoHashAlg), I, 0, G::OutputCrypto},
    {S::Output, L::Output, K(CryptoCipherAlg), I, 0, G::OutputCrypto},
    {S::Output, L::Output, u"CryptoExtention", F(CryptoExt), T, u"crypto", G::OutputCrypto},
    {S::Output, L::Output, K(OnlyNewFiles), B, false, G::OutputWin32},
    {S::Output, L::Output, K(CreateDestination), B, false, G::OutputWin32},
    {S::Output, L::Output, u"FailIfExist", FC(FailIfExistId), I, 0, G::OutputWin32},
    {S::Output, L::Output, K(DelIfFail), B, false, G::OutputWin32},
    {S::Output, L::Output, K(SubDir), B, false, G::OutputWin32},
    {S::Output, L::Output, K(OutputDirSetup), T, u"%IS", G::OutputWin32},
    {S::Output, L::Output, K(FtpCreateDestination), B, false, G::Ftp},
    {S::Output, L::Output, u"FtpFailIfExist", FC(FtpFailIfExistId), I, 0, G::Ftp},
    {S::Output, L::Output, K(FtpDelIfFail), B, false, G::Ftp},
    {S::Output, L::Output, K(FtpSubDir), B, false, G::Ftp},
    {S::Output, L::Output, K(FtpOutputDirSetup), T, u"%IS", G::Ftp},

    // ---- [<FrameName>Ftp]
    {S::Ftp, L::Ftp, K(CreateFtpTemp), B, false, G::Ftp},
    {S::Ftp, L::Ftp, u"RecvBuffer", F(FtpGetRecvBuffer), I, 32768, G::Ftp},
    {S::Ftp, L::Ftp, u"SendBuffer", F(FtpGetSendBuffer), I, 32768, G::Ftp},
    {S::Ftp, L::Ftp, u"PutRecvBuffer", F(FtpPutRecvBuffer), I, 32768, G::Ftp},
    {S::Ftp, L::Ftp, u"PutSendBuffer", F(FtpPutSendBuffer), I, 32768, G::Ftp},
    {S::Ftp, L::Ftp, K(FtpGetDir), T, defaultFolder, G::Ftp, blankIsDefaultFolder},
    {S::Ftp, L::Ftp, u"GetBoundIP", F(FtpGetBoundIp), T, u"0.0.0.0", G::Ftp, zeroIsAnyAddress},
    {S::Ftp, L::Ftp, u"GetBoundPort", F(FtpGetBoundPort), I, 0, G::Ftp},
    {S::Ftp, L::Ftp, u"PutBoundIP", F(FtpPutBoundIp), T, u"0.0.0.0", G::Ftp, zeroIsAnyAddress},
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
    {S::Ftp, L::Ftp, u"GetConnections", F(FtpGetConnections), I, 4, G::Ftp, atLeastOne},
    {S::Ftp, L::Ftp, u"PutConnections", F(FtpPutConnections), I, 4, G::Ftp, atLeastOne},
    {S::Ftp, L::Ftp, u"GetFastPath", F(FtpGetFastPath), B, false, G::Ftp, getFastPathNeedsPassive},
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
    {S::Ftp, L::Ftp, u"PutFastPath", F(FtpPutFastPath), B, false, G::Ftp, putFastPathNeedsPassive},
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
#undef KG
#undef FG
#undef F
#undef KC
#undef FC
#undef CODE

using E = ini::ScriptEvent;
// One row per script event: the event's index into the script store's arrays, the member of its
// enable flag, the member of its script lines, and a name text. OnOutput has no enable flag
// (nullptr), so readRuleScripts and writeRuleScripts only move its lines.
constexpr ScriptRow kScriptRows[] = {
    { E::OnScan, &RuleSettings::PSCEnaOnScan, &RuleSettings::PSCOnScan, u"PSCOnScan" },
    { E::AfterScan, &RuleSettings::PSCEnaAfterScan, &RuleSettings::PSCAfterScan, u"PSCAfterScan" },
    { E::OnBackup, &RuleSettings::PSCEnaOnBackup, &RuleSettings::PSCOnBackup, u"PSCOnBackup" },
    { E::OnCommand, &RuleSettings::PSCEnaOnCommand, &RuleSettings::PSCOnCommand, u"PSCOnCommand" },
    { E::OnDestination, &RuleSettings::PSCEnaOnDestination, &RuleSettings::PSCOnDestination, u"PSCOnDestination" },
    { E::OnFtpGet, &RuleSettings::PSCEnaOnFtpGet, &RuleSettings::PSCOnFtpGet, u"PSCOnFtpGet" },
    { E::OnOutput, nullptr, &RuleSettings::PSCOnOutput, u"PSCOnOutput" },
};
// The table must have exactly as many rows as the script store has events, so adding an event to
// the store breaks the build until a row is added here.
static_assert(std::size(kScriptRows) == ini::kScriptEventCount);

// Every row's member, type and default agree, so reading and writing never
// meet a row they cannot handle.
constexpr bool rowIsConsistent(const KeyRow &row)
{
    // Chooses the check by the row's declared type; the field and default variants must then hold
    // the matching alternatives.
    switch (row.type) {
    case ValueType::Bool:
        return std::holds_alternative<BoolField>(row.field) && std::holds_alternative<bool>(row.defaultValue);
    // Int rows accept either a plain int member or a CodeField for an enum; intValue and
    // setIntValue pick between the two at run time.
    case ValueType::Int:
        return (std::holds_alternative<IntField>(row.field) || std::holds_alternative<CodeField>(row.field))
            && std::holds_alternative<int>(row.defaultValue);
    case ValueType::Text:
    case ValueType::MultiLineText:
        // A text default is either a literal or a function of the context; applyRowDefault handles
        // both forms.
        return std::holds_alternative<TextField>(row.field)
            && (std::holds_alternative<const char16_t *>(row.defaultValue)
                || std::holds_alternative<DefaultFn>(row.defaultValue));
    case ValueType::DestinationList:
    // List rows read keys of their own and carry no default value, only std::monostate.
    case ValueType::NumberedLines:
        return std::holds_alternative<ListField>(row.field) && std::holds_alternative<std::monostate>(row.defaultValue);
    }
    // Reached only for a type outside the enumerators; such a row then fails the assertion below.
    return false;
}

// Walks the whole table during constant evaluation, so a single bad row stops the build with the
// message below instead of surfacing as a throw during a load.
constexpr bool allRowsConsistent()
{
    for (const KeyRow &row : kRows) {
        if (!rowIsConsistent(row))
            return false;
    }
    return true;
}
static_assert(allRowsConsistent(), "a key row's member, type and default disagree");

} // namespace

// A section name is the rule's frame name with a fixed suffix: frame "Rule1" with Output gives
// "Rule1Output". The final return only serves a value outside the enum and gives the bare frame
// name.
QString ruleSectionName(const QString &frameName, RuleSection section)
{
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
    return frameName;
}

// Spans over the static arrays. The rows live for the whole program, so callers may keep pointers
// to them, as rowsOfStep and stepRow do.
std::span<const KeyRow> ruleKeyTable() { return kRows; }

std::span<const ScriptRow> ruleScriptTable() { return kScriptRows; }

// Reads an Int row whatever form its member takes: a CodeField's getter converts the enum to int,
// otherwise the IntField accessor yields the int itself.
int intValue(const KeyRow &row, const RuleSettings &settings)
{
    if (const auto *code = std::get_if<CodeField>(&row.field))
        return code->get(settings);
    // The accessor only takes a non-const RuleSettings, hence the cast; the member is only read
    // here, never written.
    return std::get<IntField>(row.field)(const_cast<RuleSettings &>(settings)); // NOLINT(*-const-cast): only read
}

// Mirror of intValue: a CodeField's setter casts the number to the enum type, otherwise the int
// member is assigned directly.
void setIntValue(const KeyRow &row, RuleSettings &settings, int value)
{
    if (const auto *code = std::get_if<CodeField>(&row.field))
        code->set(settings, value);
    else
        std::get<IntField>(row.field)(settings) = value;
}

void applyRowDefault(const KeyRow &row, RuleSettings &settings, const DefaultContext &context)
{
    // The lambda receives a reference to the row's member, and the branch is chosen at compile
    // time from that member's type.
    visitField(row, settings, [&](auto &value) {
        using Member = std::remove_reference_t<decltype(value)>;
        const DefaultValue &def = row.defaultValue;
        if constexpr (std::is_same_v<Member, bool>) {
            value = std::get<bool>(def);
        } else if constexpr (std::is_same_v<Member, int>) {
            value = std::get<int>(def);
        } else if constexpr (std::is_same_v<Member, QString>) {
            // A function default is evaluated on each call, so every rule takes its own folder or
            // name from its context. A literal default becomes a QString over the static text
            // without a copy.
            if (const auto *fn = std::get_if<DefaultFn>(&def))
                value = (*fn)(context);
            else
                value = staticText(std::get<const char16_t *>(def));
        } else {
            // The remaining members are the lists of DestinationList and NumberedLines rows, which
            // have no default and are emptied.
            value.clear();
        }
    });
}

// Starts from a default-constructed RuleSettings and overwrites every member that has a row with
// that row's default, in table order. Normalisers are not run here, and members without a row,
// such as the scripts, keep their in-class values. A rule at position 2 thus gets the DisplayName
// "VidaDi 2".
RuleSettings makeDefaultRuleSettings(const DefaultContext &context)
{
    RuleSettings settings;
    for (const KeyRow &row : kRows)
        applyRowDefault(row, settings, context);
    return settings;
}

} // namespace travesko::engine
