#pragma once
// Reading and writing a rule's settings through the key table
// (rule_settings_table.h): the rule's load reads them step by step, "Copy To"
// writes chosen option groups under another rule's sections, and the
// destination list has a storage form of its own.
//
// Destination list, in the Output section:
//   "WriteDirListCnt" 0:  the whole list in "WriteDirList", every entry
//                         followed by ";" (the last one too);
//   "WriteDirListCnt" n:  the list in "WriteDirList1" .. "WriteDirList<n>",
//                         joined as they stand (each chunk ends with ";").
// A list whose text form (each entry plus CR LF) is at most 2048 characters is
// written whole; a longer one in chunks of at most 2048 characters, where an
// entry never splits, so a single longer entry makes a chunk of its own. The
// count only counts chunks actually written, and numbered keys above it are
// removed, so a destination the operator removed can never come back from an
// older, longer list. A "WriteDirList" left from an earlier single-value save
// stays while chunks are in use; readers ignore it while the count is above 0.

#include "engine/rule/rule_settings.h"
#include "engine/rule/rule_settings_table.h"
#include "platform/compat/result.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <span>

namespace travesko::engine {

// The fifteen switches of "Copy To", in the order the dialog passes them.
struct CopyGroups {
    bool LogOptions = false;
    bool ScanSetupOptions = false;
    bool TimeScheduleOptions = false;
    bool EventManagerOptions = false;
    bool PSCOptions = false;
    bool HttpOptions = false;
    bool InputOptions = false;
    bool InputBackupOptions = false;
    bool InputCommandOptions = false;
    bool OutputDestinationOptions = false;
    bool OutputCommonOptions = false;
    bool OutputWin32Options = false;
    bool FtpOptions = false;
    bool OutputCryptoOptions = false;
    bool OutputVerifyOptions = false;

    // Always: true; None: false.
    bool has(CopyGroup group) const;
    static CopyGroups all();
    static CopyGroups only(CopyGroup group);
};

// The groups in the order WriteRuleGroups writes them ("Always" included).
std::span<const CopyGroup> copyGroupWriteOrder();

// Reads the rows of `step` from `frameName`'s sections into `settings`; a
// missing key gives the row's default. Each row is normalised right after it
// is read, then `afterRow` (when given) sees it, so the load can act at a
// named key. The rows are read under the file's lock, `afterRow` included: it
// must not use `ini`.
void readRuleKeys(const ini::IniFile &ini, const QString &frameName, LoadStep step, const DefaultContext &context,
    RuleSettings &settings, const std::function<void(const KeyRow &)> &afterRow = {});
// Every step in load order.
void readAllRuleKeys(
    const ini::IniFile &ini, const QString &frameName, const DefaultContext &context, RuleSettings &settings);

// The six enable flags and seven scripts of the rule with prefix `frameName`.
void readRuleScripts(const ini::ScriptStore &psc, const QString &frameName, RuleSettings &settings);
Status writeRuleScripts(ini::ScriptStore &psc, const QString &frameName, const RuleSettings &settings);

// The first row of `step` whose key is spelled exactly `key`, or nullptr: the
// row `afterRow` of ReadRuleKeys is given for that key.
const KeyRow *stepRow(LoadStep step, QStringView key);

// The row of a stored key (names compare without regard to case), or nullptr.
const KeyRow *findKeyRow(RuleSection section, QStringView key);

// Adds the row's value of `settings` to `changes`, in its stored form.
void addRowChanges(ini::IniChanges &changes, const QString &frameName, const KeyRow &row, const RuleSettings &settings);

// "Copy To": the values of the chosen groups, and always "EnaVidaDi",
// "HoldVidaDi", "MRErrorChk", "SourceCollapsed" and "DestinationCollapsed",
// written under `frameName`'s sections in one save of the settings store; the
// script group goes to the script store. No rule in memory changes, and the
// identity keys ("RegExFileId", "DisplayName", "LogLevel", "LogName",
// "ThreadInfo...") are never written.
Status writeRuleGroups(ini::IniFile &ini, ini::ScriptStore &psc, const QString &frameName, const CopyGroups &groups,
    const RuleSettings &settings);

// ---- Destination list

inline constexpr int kDirListChunkLength = 2048;

struct DestinationListForm {
    QString single; // the whole list, when chunks is empty
    QStringList chunks; // "WriteDirList1" ..
};
DestinationListForm makeDestinationListForm(const QStringList &list);

QStringList readOutputDirList(const ini::IniFile &ini, const QString &outputSection);
// The list as changes of `outputSection`, stale chunks removed.
void writeOutputDirList(ini::IniChanges &changes, const QString &outputSection, const QStringList &list);

} // namespace travesko::engine
