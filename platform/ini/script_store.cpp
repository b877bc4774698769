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

constexpr std::array<EventNames, kScriptEventCount> kEvents { {
    { "PSCOnScan", "EnaOnScan" },
    { "PSCAfterScan", "EnaAfterScan" },
    { "PSCOnBackup", "EnaOnBackup" },
    { "PSCOnCommand", "EnaOnCommand" },
    { "PSCOnDestination", "EnaOnDestination" },
    { "PSCOnFtpGet", "EnaOnFtpGet" },
    { "PSCOnOutput", nullptr },
} };

const EventNames &namesOf(ScriptEvent event) { return kEvents[static_cast<size_t>(event)]; }

bool isBlank(QChar c) { return c.unicode() <= 0x20; }

ScriptEvent eventAt(int index) { return static_cast<ScriptEvent>(index); }

} // namespace

ScriptStore::ScriptStore(const QString &fileName)
    : m_file(fileName, IniEncoding::Utf8Bom)
{
}

QString ScriptStore::SectionOrDefault(const QString &section) { return section.isEmpty() ? kDefaultSection : section; }

QString ScriptStore::QuoteValue(const QString &value)
{
    if (value.isEmpty())
        return value;
    const bool blankAtEnd = isBlank(value.front()) || isBlank(value.back());
    const bool quoted = value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'));
    if (blankAtEnd || quoted)
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

QString ScriptStore::UnquoteValue(const QString &value)
{
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

QString ScriptStore::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    if (!m_file.ValueExists(SectionOrDefault(section), key))
        return defaultValue;
    return UnquoteValue(m_file.ReadString(SectionOrDefault(section), key));
}

Status ScriptStore::WriteString(const QString &section, const QString &key, const QString &value)
{
    return m_file.WriteString(SectionOrDefault(section), key, QuoteValue(value));
}

int ScriptStore::ReadInteger(const QString &section, const QString &key, int defaultValue) const
{
    return m_file.ReadInteger(SectionOrDefault(section), key, defaultValue);
}

Status ScriptStore::WriteInteger(const QString &section, const QString &key, int value)
{
    return m_file.WriteInteger(SectionOrDefault(section), key, value);
}

bool ScriptStore::ReadBool(const QString &section, const QString &key, bool defaultValue) const
{
    return m_file.ReadBool(SectionOrDefault(section), key, defaultValue);
}

Status ScriptStore::WriteBool(const QString &section, const QString &key, bool value)
{
    return m_file.WriteBool(SectionOrDefault(section), key, value);
}

QStringList ScriptStore::ReadStringList(const QString &section) const
{
    // One read of the section, so a list is never seen half written.
    return ListOf(m_file.ReadSectionValues(SectionOrDefault(section)));
}

QStringList ScriptStore::ListOf(const QList<QPair<QString, QString>> &values)
{
    QHash<QString, QString> byKey;
    for (const auto &[key, value] : values)
        byKey.insert(key.toCaseFolded(), value);
    // A damaged Count cannot make a list longer than the section has keys.
    const int stored = compat::StrToIntDef(byKey.value(kCountKey.toCaseFolded()), 0);
    const int count = std::clamp(stored, 0, static_cast<int>(values.size()));
    QStringList items;
    items.reserve(count);
    for (int i = 0; i < count; ++i)
        items.append(UnquoteValue(byKey.value(QString(kItemPrefix + QString::number(i)).toCaseFolded())));
    return items;
}

void ScriptStore::AddStringList(IniChanges &changes, const QString &section, const QStringList &items)
{
    changes.WriteInteger(section, kCountKey, static_cast<int>(items.size()));
    for (int i = 0; i < items.size(); ++i)
        changes.WriteString(section, kItemPrefix + QString::number(i), QuoteValue(items[i]));
    changes.DeleteNumberedKeys(section, kItemPrefix, static_cast<int>(items.size()));
}

Status ScriptStore::WriteStringList(const QString &section, const QStringList &items)
{
    IniChanges changes;
    AddStringList(changes, SectionOrDefault(section), items);
    return m_file.Apply(changes);
}

QString ScriptStore::FlagSection(const QString &prefix) { return prefix + QStringLiteral("PSC"); }

QString ScriptStore::ScriptSection(const QString &prefix, ScriptEvent event)
{
    return prefix + QLatin1String(namesOf(event).section);
}

QString ScriptStore::FlagKey(ScriptEvent event)
{
    const char *flag = namesOf(event).flag;
    return flag ? QLatin1String(flag) : QString();
}

bool ScriptStore::ReadEnabled(const QString &prefix, ScriptEvent event) const
{
    const QString key = FlagKey(event);
    return !key.isEmpty() && m_file.ReadBool(FlagSection(prefix), key, false);
}

Status ScriptStore::WriteEnabled(const QString &prefix, ScriptEvent event, bool enabled)
{
    const QString key = FlagKey(event);
    if (key.isEmpty())
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Script store write error. Section: %1 Error: this script has no enable flag")
                .arg(ScriptSection(prefix, event)));
    return m_file.WriteBool(FlagSection(prefix), key, enabled);
}

QStringList ScriptStore::ReadScript(const QString &prefix, ScriptEvent event) const
{
    return ReadStringList(ScriptSection(prefix, event));
}

Status ScriptStore::WriteScript(const QString &prefix, ScriptEvent event, const QStringList &lines)
{
    return WriteStringList(ScriptSection(prefix, event), lines);
}

RuleScripts ScriptStore::ReadRuleScripts(const QString &prefix) const
{
    // One look at the file for the rule's thirteen values (every rule reads
    // them at its load); each answers as ReadEnabled and ReadScript would.
    RuleScripts scripts;
    m_file.Read([&](const IniFile::Reader &reader) {
        for (int i = 0; i < kScriptFlagCount; ++i)
            scripts.enabled[static_cast<size_t>(i)] = reader.ReadBool(FlagSection(prefix), FlagKey(eventAt(i)), false);
        for (int i = 0; i < kScriptEventCount; ++i)
            scripts.texts[static_cast<size_t>(i)] = ListOf(reader.ReadSectionValues(ScriptSection(prefix, eventAt(i))));
    });
    return scripts;
}

Status ScriptStore::WriteRuleScripts(const QString &prefix, const RuleScripts &scripts)
{
    IniChanges changes;
    for (int i = 0; i < kScriptFlagCount; ++i)
        changes.WriteBool(FlagSection(prefix), FlagKey(eventAt(i)), scripts.enabled[static_cast<size_t>(i)]);
    for (int i = 0; i < kScriptEventCount; ++i)
        AddStringList(changes, ScriptSection(prefix, eventAt(i)), scripts.texts[static_cast<size_t>(i)]);
    return m_file.Apply(changes);
}

} // namespace travesko::ini
