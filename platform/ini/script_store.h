#pragma once
// The script store: BaseName + ".psc" in the settings folder. It keeps, per rule
// with section prefix P (the rule's FrameName):
//   [P + "PSC"]        EnaOnScan, EnaAfterScan, EnaOnBackup, EnaOnCommand,
//                      EnaOnDestination, EnaOnFtpGet = 1 / 0
//   [P + "PSCOnScan"]  ... one section per script event, "PSCOnOutput" included:
//                      Count, then Item0 .. Item<Count-1>, one script line each.
//
// Storage conventions (the ones the stored files were written with):
// - the default section is "Common";
// - booleans are written as 1 / 0; any non-zero number reads as true, a missing
//   key as false;
// - a value that begins or ends with a blank (any character up to U+0020), or
//   that both begins and ends with a double quote, is written between double
//   quotes; reading takes one enclosing pair off a value of at least two
//   characters. So indented and tab-indented script lines survive the trimming
//   ini reader;
// - every write reaches the file at once; a list is written in one save, and the
//   numbered items above its new count are removed.
//
// A new file is written as UTF-8 with a byte-order mark; an existing file keeps
// its encoding. Thread-safe like IniFile.

#include "platform/compat/result.h"
#include "platform/ini/ini_file.h"

#include <QString>
#include <QStringList>

#include <array>

namespace travesko::ini {

enum class ScriptEvent { OnScan, AfterScan, OnBackup, OnCommand, OnDestination, OnFtpGet, OnOutput };
inline constexpr int kScriptEventCount = 7;
// OnOutput (the script of a "[PS]" destination) runs whenever such a destination
// is delivered to and has no enable flag.
inline constexpr int kScriptFlagCount = 6;

struct RuleScripts {
    std::array<bool, kScriptFlagCount> enabled {}; // indexed by ScriptEvent, OnScan .. OnFtpGet
    std::array<QStringList, kScriptEventCount> texts; // indexed by ScriptEvent

    bool operator==(const RuleScripts &) const = default;
};

class ScriptStore {
public:
    explicit ScriptStore(const QString &fileName);

    IniFile &File() { return m_file; }
    const IniFile &File() const { return m_file; }

    // --- Generic storage; an empty section means "Common".
    QString readString(const QString &section, const QString &key, const QString &defaultValue = {}) const;
    Status WriteString(const QString &section, const QString &key, const QString &value);
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    Status writeInteger(const QString &section, const QString &key, int value);
    bool readBool(const QString &section, const QString &key, bool defaultValue = false) const;
    Status WriteBool(const QString &section, const QString &key, bool value);
    // A list as Count and Item0 .. Item<Count-1>. Items above Count are ignored, a
    // missing item reads as an empty line.
    QStringList readStringList(const QString &section) const;
    Status writeStringList(const QString &section, const QStringList &items);

    static QString quoteValue(const QString &value);
    static QString unquoteValue(const QString &value);

    // --- Per rule.
    static QString flagSection(const QString &prefix);
    static QString scriptSection(const QString &prefix, ScriptEvent event);
    // "EnaOnScan" ... "EnaOnFtpGet"; empty for OnOutput.
    static QString flagKey(ScriptEvent event);

    bool readEnabled(const QString &prefix, ScriptEvent event) const;
    Status writeEnabled(const QString &prefix, ScriptEvent event, bool enabled);
    QStringList readScript(const QString &prefix, ScriptEvent event) const;
    Status writeScript(const QString &prefix, ScriptEvent event, const QStringList &lines);
    // The six flags and seven scripts; written in one save.
    RuleScripts readRuleScripts(const QString &prefix) const;
    Status writeRuleScripts(const QString &prefix, const RuleScripts &scripts);

private:
    static QString sectionOrDefault(const QString &section);
    static void addStringList(IniChanges &changes, const QString &section, const QStringList &items);
    // The list a section's "Count" and "Item<n>" values hold.
    static QStringList listOf(const QList<QPair<QString, QString>> &values);

    IniFile m_file;
};

} // namespace travesko::ini
