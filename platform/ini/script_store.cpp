/*
 * Stores each rule's script enable flags and script lines as sections of an IniFile, adding a
 * default section and value quoting on top of its plain reads and writes. A list is kept as a
 * Count key plus Item0, Item1 … keys. listOf turns one section's key/value pairs back into lines,
 * and addStringList queues the writes into an IniChanges that apply() saves in one step. Section
 * and key names per event come from one table indexed by ScriptEvent. readRuleScripts gathers
 * every flag and script inside a single Read call, and writeRuleScripts saves them all in one
 * IniChanges.
 */
#include "platform/ini/script_store.h"

#include "platform/compat/delphi_strings.h"

#include <QHash>

#include <algorithm>

namespace travesko::ini {

namespace {

const QString kDefaultSection = QStringLiteral("Common");
const QString kCountKey = QStringLiteral("Count");
const QString kItemPrefix = QStringLiteral("Item");

struct EventNames {
    const char *section; // after the prefix
    const char *flag; // nullptr: no enable flag
};

// Each entry's position is its ScriptEvent value. Only the last entry, OnOutput, has no flag. The
// rule-wide loops run flags over indexes 0 to kScriptFlagCount - 1, so every flagged entry must
// come before the unflagged one.
constexpr std::array<EventNames, kScriptEventCount> kEvents { {
    { "PSCOnScan", "EnaOnScan" },
    { "PSCAfterScan", "EnaAfterScan" },
    { "PSCOnBackup", "EnaOnBackup" },
    { "PSCOnCommand", "EnaOnCommand" },
    { "PSCOnDestination", "EnaOnDestination" },
    { "PSCOnFtpGet", "EnaOnFtpGet" },
    { "PSCOnOutput", nullptr },
} };

// Indexes the table with no range check, so the event must be one of the seven enumerators.
const EventNames &namesOf(ScriptEvent event) { return kEvents[static_cast<size_t>(event)]; }

// Counts every code unit up to U+0020 as blank, so tab, CR and LF count as well as space.
bool isBlank(QChar c) { return c.unicode() <= 0x20; }

// The caller keeps the index within 0 to kScriptEventCount - 1.
ScriptEvent eventAt(int index) { return static_cast<ScriptEvent>(index); }

} // namespace

ScriptStore::ScriptStore(const QString &fileName)
    : m_file(fileName, IniEncoding::Utf8Bom)
{
}

QString ScriptStore::sectionOrDefault(const QString &section) { return section.isEmpty() ? kDefaultSection : section; }

// For example, "  x" becomes "\"  x\"", and "\"a\"" becomes "\"\"a\"\"", so that unquoteValue,
// which takes off one pair, gives back "\"a\"". "a\"" is left as it is because it has a quote at
// only one end.
QString ScriptStore::quoteValue(const QString &value)
{
    if (value.isEmpty())
        return value;
    const bool blankAtEnd = isBlank(value.front()) || isBlank(value.back());
    const bool quoted = value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'));
    if (blankAtEnd || quoted)
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

QString ScriptStore::unquoteValue(const QString &value)
{
    // A lone `"` has size 1, so it is returned unchanged and not emptied.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

QString ScriptStore::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    // The existence check makes a missing key return defaultValue exactly as given, never
    // unquoted.
    if (!m_file.valueExists(sectionOrDefault(section), key))
        return defaultValue;
    return unquoteValue(m_file.readString(sectionOrDefault(section), key));
}

Status ScriptStore::WriteString(const QString &section, const QString &key, const QString &value)
{
    return m_file.WriteString(sectionOrDefault(section), key, quoteValue(value));
}

int ScriptStore::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    // Integers and booleans skip quoting and go straight to IniFile with the section defaulted.
    return m_file.readInteger(sectionOrDefault(section), key, defaultValue);
}

Status ScriptStore::writeInteger(const QString &section, const QString &key, int value)
{
    return m_file.writeInteger(sectionOrDefault(section), key, value);
}

bool ScriptStore::readBool(const QString &section, const QString &key, bool defaultValue) const
{
    return m_file.readBool(sectionOrDefault(section), key, defaultValue);
}

Status ScriptStore::WriteBool(const QString &section, const QString &key, bool value)
{
    return m_file.WriteBool(sectionOrDefault(section), key, value);
}

QStringList ScriptStore::readStringList(const QString &section) const
{
    // One read of the section, so a list is never seen half written.
    return listOf(m_file.readSectionValues(sectionOrDefault(section)));
}

// Keys are case-folded so that "count" or "ITEM0" match. With duplicate keys, the later value
// wins, since QHash::insert replaces.
QStringList ScriptStore::listOf(const QList<QPair<QString, QString>> &values)
{
    QHash<QString, QString> byKey;
    for (const auto &[key, value] : values)
        byKey.insert(key.toCaseFolded(), value);
    // A damaged Count cannot make a list longer than the section has keys.
    const int stored = compat::strToIntDef(byKey.value(kCountKey.toCaseFolded()), 0);
    // A Count that is not a number reads as 0, and a negative one is clamped to 0. For example,
    // Count=9 in a section of 3 keys gives 3 lines, Item0 to Item2. Any missing Item reads as an
    // empty line.
    const int count = std::clamp(stored, 0, static_cast<int>(values.size()));
    QStringList items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
        items.append(unquoteValue(byKey.value(QString(kItemPrefix + QString::number(i)).toCaseFolded())));
    return items;
}

void ScriptStore::addStringList(IniChanges &changes, const QString &section, const QStringList &items)
{
    // Writes Count, then each item quoted, then queues removal of the numbered keys from the new
    // count upward, so a shorter list leaves no stale items behind.
    changes.writeInteger(section, kCountKey, static_cast<int>(items.size()));
    for (int i = 0; i < items.size(); ++i)
        changes.WriteString(section, kItemPrefix + QString::number(i), quoteValue(items[i]));
    changes.DeleteNumberedKeys(section, kItemPrefix, static_cast<int>(items.size()));
}

Status ScriptStore::writeStringList(const QString &section, const QStringList &items)
{
    IniChanges changes;
    // The default section is resolved here and not in addStringList, because the per-rule callers
    // pass fully built section names.
    addStringList(changes, sectionOrDefault(section), items);
    return m_file.apply(changes);
}

// For example, the prefix "R1" gives the flag section "R1PSC", and scriptSection gives
// "R1PSCOnScan".
QString ScriptStore::flagSection(const QString &prefix) { return prefix + QStringLiteral("PSC"); }

QString ScriptStore::scriptSection(const QString &prefix, ScriptEvent event)
{
    return prefix + QLatin1String(namesOf(event).section);
}

QString ScriptStore::flagKey(ScriptEvent event)
{
    const char *flag = namesOf(event).flag;
    return flag ? QLatin1String(flag) : QString();
}

bool ScriptStore::readEnabled(const QString &prefix, ScriptEvent event) const
{
    const QString key = flagKey(event);
    // OnOutput's empty key makes this false without touching the file.
    return !key.isEmpty() && m_file.readBool(flagSection(prefix), key, false);
}

Status ScriptStore::writeEnabled(const QString &prefix, ScriptEvent event, bool enabled)
{
    const QString key = flagKey(event);
    // OnOutput has no flag to store, so the write is refused with InvalidArgument instead of
    // creating a key with an empty name.
    if (key.isEmpty())
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Script store write error. Section: %1 Error: this script has no enable flag")
                .arg(scriptSection(prefix, event)));
    return m_file.WriteBool(flagSection(prefix), key, enabled);
}

QStringList ScriptStore::readScript(const QString &prefix, ScriptEvent event) const
{
    return readStringList(scriptSection(prefix, event));
}

Status ScriptStore::writeScript(const QString &prefix, ScriptEvent event, const QStringList &lines)
{
    return writeStringList(scriptSection(prefix, event), lines);
}

RuleScripts ScriptStore::readRuleScripts(const QString &prefix) const
{
    // One look at the file for the rule's thirteen values (every rule reads
    // them at its load); each answers as ReadEnabled and ReadScript would.
    RuleScripts scripts;
    // Reads through the reader handed to the callback and parses lists with the same listOf as
    // readStringList, so every value matches what a separate readEnabled or readScript call
    // returns.
    m_file.Read([&](const IniFile::Reader &reader) {
        for (int i = 0; i < kScriptFlagCount; ++i)
            scripts.enabled[static_cast<size_t>(i)] = reader.readBool(flagSection(prefix), flagKey(eventAt(i)), false);
        for (int i = 0; i < kScriptEventCount; ++i)
            scripts.texts[static_cast<size_t>(i)] = listOf(reader.readSectionValues(scriptSection(prefix, eventAt(i))));
    });
    return scripts;
}

Status ScriptStore::writeRuleScripts(const QString &prefix, const RuleScripts &scripts)
{
    IniChanges changes;
    // Indexes 0 to 5 are OnScan to OnFtpGet. All six flags and seven lists go into one IniChanges,
    // so a single apply() saves the whole rule.
    for (int i = 0; i < kScriptFlagCount; ++i)
        changes.WriteBool(flagSection(prefix), flagKey(eventAt(i)), scripts.enabled[static_cast<size_t>(i)]);
    for (int i = 0; i < kScriptEventCount; ++i)
        addStringList(changes, scriptSection(prefix, eventAt(i)), scripts.texts[static_cast<size_t>(i)]);
    return m_file.apply(changes);
}

} // namespace travesko::ini
