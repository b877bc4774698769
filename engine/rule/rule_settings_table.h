#pragma once
// The rule key table: one row for every key of a rule's five settings sections
// ([<FrameName>Common], ...Input, ...Output, ...Ftp, ...Http of the main
// settings file). A row names the section, the key as stored, the RuleSettings
// member, the value type, the default (a constant or a function of the rule's
// position and folders), the "Copy To" group and the normalisation applied on
// load. Reading (ReadRuleKeys), writing by groups (WriteRuleGroups), the
// defaults (MakeDefaultRuleSettings) and single-key writes all walk these rows,
// so a key is spelled exactly once.
//
// The rows stand in load order: within a section in the order the keys have
// always been read, with the event keys after "EMEventAfterScan" and the date
// and size filters after "InputNoBackupExitCode". Stored names that differ from
// the member are deliberate and must stay: misspellings ("ThreadPriorty",
// "DelExtention", "CryptoExtention"), a key name used in two sections for
// different members ("TabId", "InclCheckDir", "ExclCheckDir", "IncSubDir"), and
// three smaller-than size flags stored under "...Younger" ("InclFSFFYounger"
// holds InclFSFFSmaller) while ExclFSFFSmaller keeps its own name.
//
// The script flags and texts live in the script store, not in these sections;
// ruleScriptTable() maps them the same way.

#include "engine/rule/rule_settings.h"
#include "platform/ini/script_store.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

namespace travesko::engine {

enum class RuleSection { Common, Input, Output, Ftp, Http };
inline constexpr std::size_t kRuleSectionCount = static_cast<std::size_t>(RuleSection::Http) + 1;

// FrameName followed by "Common", "Input", "Output", "Ftp" or "Http".
QString ruleSectionName(const QString &frameName, RuleSection section);

// The option groups of "Copy To", one switch each; Always keys are written by
// every copy, None keys (the rule's identity and log file) never.
enum class CopyGroup {
    Log,
    ScanSetup,
    TimeSchedule,
    EventManager,
    Scripts, // the script store only
    Http,
    Input,
    InputBackup,
    InputCommand,
    OutputDestination,
    OutputCommon,
    OutputWin32,
    Ftp,
    OutputCrypto,
    OutputVerify,
    Always,
    None,
};

enum class ValueType {
    Bool, // "1" / "0"
    Int, // signed 32-bit decimal
    Text, // as stored, trimmed by the reader
    MultiLineText, // CR LF stored as "#00#10"; LF or a lone CR become CR LF
    // The destination list: "WriteDirListCnt", then either "WriteDirList" or
    // "WriteDirList1" .. n (rule_settings_io.h).
    DestinationList,
    // key + "Cnt" lines stored under key + "0", key + "1", ...
    NumberedLines,
};

// The points of the load that read rows, in load order. The load does its own
// work (the rule number, the log writer, the databases ...) between them.
enum class LoadStep {
    RuleNumber, // "RegExFileId"
    Events, // the time window and the event manager
    Thread, // "Debug", "ThreadPriorty"
    Logging, // the log settings up to "LogLevel"
    LogName,
    LogWriter, // "CreateLogFolder"
    RunTimeLog, // "SaveRTLog"
    RunState, // "EnaVidaDi", "HoldVidaDi", "DisplayName"
    Layout, // "MRErrorChk" and the page layout
    Input,
    Output,
    Ftp,
    Http,
    ThreadInfo,
    ScanSetup,
};

// What the non-constant defaults depend on.
struct DefaultContext {
    int position = 1; // 1-based position of the rule at load
    QString defaultFolder; // the rule's private default folder (rule_files.h)
    QString defaultLogName; // known once the rule number and "SrvLogPrefix" are read
};

using DefaultFn = QString (*)(const DefaultContext &);
// monostate: an empty list.
using DefaultValue = std::variant<std::monostate, bool, int, const char16_t *, DefaultFn>;

// A row's member: a function that names it in a RuleSettings, so members
// inside the groups (events[kOnError].mail.body) have rows like the others.
using BoolField = bool &(*)(RuleSettings &);
using IntField = int &(*)(RuleSettings &);
using TextField = QString &(*)(RuleSettings &);
using ListField = QStringList &(*)(RuleSettings &);
// A stored code (a scoped enum over int, rule_settings.h): stored, read and
// shown as its number, which the accessors convert.
struct CodeField {
    int (*get)(const RuleSettings &);
    void (*set)(RuleSettings &, int);
};
using FieldRef = std::variant<BoolField, IntField, TextField, ListField, CodeField>;

struct KeyRow;
// Applied after the rows of a load step are read; may look at other members
// read in the same or an earlier step.
using Normaliser = void (*)(const KeyRow &row, RuleSettings &settings, const DefaultContext &context);

struct KeyRow {
    RuleSection section;
    LoadStep step;
    QStringView key;
    FieldRef field;
    QStringView fieldName; // the member's name, for messages and tests
    ValueType type;
    DefaultValue defaultValue;
    CopyGroup group;
    Normaliser normalise = nullptr;
};

std::span<const KeyRow> ruleKeyTable();

// The number of an Int row's member, and setting it, whether the member is an
// int or a stored code.
int intValue(const KeyRow &row, const RuleSettings &settings);
void setIntValue(const KeyRow &row, RuleSettings &settings, int value);

// Calls `visit` with the member `row` stands for in `settings`: a reference,
// const when `settings` is. A stored code is visited as its number (an int),
// and a number the visitor writes is stored back as the code.
template <typename Settings, typename Visitor>
decltype(auto) visitField(const KeyRow &row, Settings &settings, Visitor &&visit)
{
    return std::visit(
        [&](auto field) -> decltype(auto) {
            if constexpr (std::is_same_v<decltype(field), CodeField>) {
                int number = field.get(settings);
                if constexpr (std::is_const_v<Settings>) {
                    return visit(std::as_const(number));
                } else if constexpr (std::is_void_v<decltype(visit(number))>) {
                    visit(number);
                    field.set(settings, number);
                } else {
                    auto result = visit(number);
                    field.set(settings, number);
                    return result;
                }
            } else {
                // The accessor only names the member; a const settings is not written.
                auto &member = field(const_cast<RuleSettings &>(settings)); // NOLINT(*-const-cast)
                if constexpr (std::is_const_v<Settings>)
                    return visit(std::as_const(member));
                else
                    return visit(member);
            }
        },
        row.field);
}

// The script store's per-rule values: an enable flag (none for OnOutput) and
// the script's lines.
struct ScriptRow {
    ini::ScriptEvent event;
    bool RuleSettings::*enabled; // nullptr for OnOutput
    QStringList RuleSettings::*lines;
    QStringView fieldName;
};

std::span<const ScriptRow> ruleScriptTable();

// The default of one row written into `settings`.
void applyRowDefault(const KeyRow &row, RuleSettings &settings, const DefaultContext &context);
// Every row's default; the script values are off and empty.
RuleSettings makeDefaultRuleSettings(const DefaultContext &context);

} // namespace travesko::engine
