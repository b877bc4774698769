#include "engine/rule/rule_settings_io.h"

#include "common/paths/paths.h"
#include "platform/ini/ini_document.h"

#include <QLatin1StringView>

#include <algorithm>
#include <array>
#include <type_traits>

namespace travesko::engine {

namespace {

const QString kDirListKey = QStringLiteral("WriteDirList");
const QString kCountSuffix = QStringLiteral("Cnt");

// The order "Copy To" writes in: the schedule, events and log first, the keys
// every copy carries, then the scripts and the pages from source to web.
constexpr std::array kWriteOrder {
    CopyGroup::TimeSchedule,
    CopyGroup::EventManager,
    CopyGroup::Log,
    CopyGroup::Always,
    CopyGroup::Scripts,
    CopyGroup::Input,
    CopyGroup::InputBackup,
    CopyGroup::InputCommand,
    CopyGroup::OutputDestination,
    CopyGroup::OutputCommon,
    CopyGroup::OutputWin32,
    CopyGroup::OutputVerify,
    CopyGroup::OutputCrypto,
    CopyGroup::Ftp,
    CopyGroup::Http,
    CopyGroup::ScanSetup,
};

struct GroupSwitch {
    CopyGroup group;
    bool CopyGroups::*flag;
};
constexpr GroupSwitch kSwitches[] = {
    { CopyGroup::Log, &CopyGroups::LogOptions },
    { CopyGroup::ScanSetup, &CopyGroups::ScanSetupOptions },
    { CopyGroup::TimeSchedule, &CopyGroups::TimeScheduleOptions },
    { CopyGroup::EventManager, &CopyGroups::EventManagerOptions },
    { CopyGroup::Scripts, &CopyGroups::PSCOptions },
    { CopyGroup::Http, &CopyGroups::HttpOptions },
    { CopyGroup::Input, &CopyGroups::InputOptions },
    { CopyGroup::InputBackup, &CopyGroups::InputBackupOptions },
    { CopyGroup::InputCommand, &CopyGroups::InputCommandOptions },
    { CopyGroup::OutputDestination, &CopyGroups::OutputDestinationOptions },
    { CopyGroup::OutputCommon, &CopyGroups::OutputCommonOptions },
    { CopyGroup::OutputWin32, &CopyGroups::OutputWin32Options },
    { CopyGroup::Ftp, &CopyGroups::FtpOptions },
    { CopyGroup::OutputCrypto, &CopyGroups::OutputCryptoOptions },
    { CopyGroup::OutputVerify, &CopyGroups::OutputVerifyOptions },
};

// The readers below take the settings file (each read under its lock) or a
// reader of it (one lock for many reads): both answer alike.

// A count read from the file never walks past what the section can hold: a
// damaged count cannot make the load spin over millions of missing keys.
template <typename Source> int boundedCount(const Source &ini, const QString &section, const QString &countKey)
{
    const int count = ini.readInteger(section, countKey, 0);
    if (count <= 0)
        return 0;
    return int(std::min<qsizetype>(count, ini.readSection(section).size()));
}

template <typename Source> QStringList readNumberedLines(const Source &ini, const QString &section, const QString &key)
{
    QStringList lines;
    const int count = boundedCount(ini, section, key + kCountSuffix);
    for (int i = 0; i < count; ++i)
        lines.append(ini.readString(section, key + QString::number(i)));
    return lines;
}

void writeNumberedLines(ini::IniChanges &changes, const QString &section, const QString &key, const QStringList &lines)
{
    changes.writeInteger(section, key + kCountSuffix, int(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i)
        changes.WriteString(section, key + QString::number(i), lines.at(i));
    changes.DeleteNumberedKeys(section, key, int(lines.size()));
}

template <typename Source> QStringList readDirList(const Source &ini, const QString &outputSection)
{
    QString text;
    const int count = boundedCount(ini, outputSection, kDirListKey + kCountSuffix);
    if (count > 0) {
        for (int n = 1; n <= count; ++n)
            text += ini.readString(outputSection, kDirListKey + QString::number(n));
    } else {
        text = ini.readString(outputSection, kDirListKey);
    }
    QStringList list;
    listToStrings(text, &list);
    return list;
}

// One row of a load step, given the stored value of its key (nullptr: the key
// is absent). The destination list and numbered lines read keys of their own.
void ReadRow(const ini::IniFile::Reader &reader, const QString &section, const KeyRow &row, const QString *value,
    const DefaultContext &context, RuleSettings &settings)
{
    switch (row.type) {
    case ValueType::Bool: {
        const bool defaultValue = std::get<bool>(row.defaultValue);
        std::get<BoolField>(row.field)(settings) = value ? reader.boolOf(*value, defaultValue) : defaultValue;
        return;
    }
    case ValueType::Int: {
        const int defaultValue = std::get<int>(row.defaultValue);
        setIntValue(row, settings, value ? ini::IniFile::Reader::integerOf(*value, defaultValue) : defaultValue);
        return;
    }
    case ValueType::Text:
    case ValueType::MultiLineText: {
        if (!value) {
            applyRowDefault(row, settings, context);
            return;
        }
        std::get<TextField>(row.field)(settings) = row.type == ValueType::Text ? *value : ini::decodeLineBreaks(*value);
        return;
    }
    case ValueType::DestinationList:
        std::get<ListField>(row.field)(settings) = readDirList(reader, section);
        return;
    case ValueType::NumberedLines:
        // The table's own text, not copied.
        std::get<ListField>(row.field)(settings)
            = readNumberedLines(reader, section, QString::fromRawData(row.key.data(), row.key.size()));
        return;
    }
}

bool hasOwnKey(const KeyRow &row)
{
    return row.type != ValueType::DestinationList && row.type != ValueType::NumberedLines;
}

// The rows of one load step in table order and, for each section, the keys of
// those that read a key of their own, by the store's case-ignoring name hash.
// Made once: a step's read then walks the key lines its sections hold (a
// handful) instead of searching the section once for each of its rows.
struct StepRows {
    struct Key {
        size_t hash;
        int slot; // index into rows
        friend bool operator<(const Key &a, const Key &b)
        {
            return a.hash != b.hash ? a.hash < b.hash : a.slot < b.slot;
        }
    };
    std::vector<const KeyRow *> rows;
    std::array<bool, kRuleSectionCount> sections {}; // which sections the rows are in
    std::array<std::vector<Key>, kRuleSectionCount> keys;
};

constexpr size_t kLoadStepCount = static_cast<size_t>(LoadStep::ScanSetup) + 1;

const StepRows &rowsOfStep(LoadStep step)
{
    static const std::array<StepRows, kLoadStepCount> steps = [] {
        std::array<StepRows, kLoadStepCount> made;
        for (const KeyRow &row : ruleKeyTable()) {
            StepRows &rows = made.at(static_cast<size_t>(row.step));
            if (hasOwnKey(row))
                rows.keys.at(static_cast<size_t>(row.section))
                    .push_back({ ini::foldedNameHash(row.key), int(rows.rows.size()) });
            rows.sections.at(static_cast<size_t>(row.section)) = true;
            rows.rows.push_back(&row);
        }
        for (StepRows &rows : made) {
            for (auto &keys : rows.keys)
                std::sort(keys.begin(), keys.end());
        }
        return made;
    }();
    return steps.at(static_cast<size_t>(step));
}

bool sameAsciiName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

} // namespace

bool CopyGroups::has(CopyGroup group) const
{
    if (group == CopyGroup::Always)
        return true;
    for (const GroupSwitch &entry : kSwitches) {
        if (entry.group == group)
            return this->*entry.flag;
    }
    return false;
}

CopyGroups CopyGroups::all()
{
    CopyGroups groups;
    for (const GroupSwitch &entry : kSwitches)
        groups.*entry.flag = true;
    return groups;
}

CopyGroups CopyGroups::only(CopyGroup group)
{
    CopyGroups groups;
    for (const GroupSwitch &entry : kSwitches) {
        if (entry.group == group)
            groups.*entry.flag = true;
    }
    return groups;
}

std::span<const CopyGroup> copyGroupWriteOrder() { return kWriteOrder; }

void readRuleKeys(const ini::IniFile &ini, const QString &frameName, LoadStep step, const DefaultContext &context,
    RuleSettings &settings, const std::function<void(const KeyRow &)> &afterRow)
{
    const StepRows &table = rowsOfStep(step);
    // The step's keys are read under one lock, each section name made once.
    ini.Read([&](const ini::IniFile::Reader &reader) {
        std::array<QString, kRuleSectionCount> sections {};
        // Each row's value as the store answers a lookup of its key: the first
        // key line, in the store's search order, whose name matches. The
        // values stay in the document, which nothing changes under the lock.
        std::vector<const QString *> values(table.rows.size(), nullptr);
        for (size_t s = 0; s < kRuleSectionCount; ++s) {
            if (!table.sections.at(s))
                continue;
            sections.at(s) = ruleSectionName(frameName, static_cast<RuleSection>(s));
            const std::vector<StepRows::Key> &keys = table.keys.at(s);
            if (keys.empty())
                continue;
            // One reference captured, so the visitor needs no allocation.
            const auto match = [&](const QString &name, const QString &value) {
                const size_t hash = ini::foldedNameHash(name);
                auto it = std::lower_bound(keys.cbegin(), keys.cend(), StepRows::Key { hash, -1 });
                for (; it != keys.cend() && it->hash == hash; ++it) {
                    const QString *&slot = values.at(static_cast<size_t>(it->slot));
                    if (!slot && sameAsciiName(name, table.rows.at(static_cast<size_t>(it->slot))->key))
                        slot = &value;
                }
            };
            reader.forEachKey(
                sections.at(s), [&match](const QString &name, const QString &value) { match(name, value); });
        }
        for (size_t i = 0; i < table.rows.size(); ++i) {
            const KeyRow &row = *table.rows.at(i);
            ReadRow(reader, sections.at(static_cast<size_t>(row.section)), row, values.at(i), context, settings);
            if (row.normalise)
                row.normalise(row, settings, context);
            if (afterRow)
                afterRow(row);
        }
    });
}

void readAllRuleKeys(
    const ini::IniFile &ini, const QString &frameName, const DefaultContext &context, RuleSettings &settings)
{
    for (LoadStep step :
        { LoadStep::RuleNumber, LoadStep::Events, LoadStep::Thread, LoadStep::Logging, LoadStep::LogName,
            LoadStep::LogWriter, LoadStep::RunTimeLog, LoadStep::RunState, LoadStep::Layout, LoadStep::Input,
            LoadStep::Output, LoadStep::Ftp, LoadStep::Http, LoadStep::ThreadInfo, LoadStep::ScanSetup })
        readRuleKeys(ini, frameName, step, context, settings);
}

void readRuleScripts(const ini::ScriptStore &psc, const QString &frameName, RuleSettings &settings)
{
    const ini::RuleScripts scripts = psc.readRuleScripts(frameName);
    for (const ScriptRow &row : ruleScriptTable()) {
        const auto index = static_cast<size_t>(row.event);
        if (row.enabled)
            settings.*row.enabled = scripts.enabled[index];
        settings.*row.lines = scripts.texts[index];
    }
}

Status writeRuleScripts(ini::ScriptStore &psc, const QString &frameName, const RuleSettings &settings)
{
    ini::RuleScripts scripts;
    for (const ScriptRow &row : ruleScriptTable()) {
        const auto index = static_cast<size_t>(row.event);
        if (row.enabled)
            scripts.enabled[index] = settings.*row.enabled;
        scripts.texts[index] = settings.*row.lines;
    }
    return psc.writeRuleScripts(frameName, scripts);
}

const KeyRow *stepRow(LoadStep step, QStringView key)
{
    for (const KeyRow *row : rowsOfStep(step).rows) {
        if (row->key == key)
            return row;
    }
    return nullptr;
}

const KeyRow *findKeyRow(RuleSection section, QStringView key)
{
    for (const KeyRow &row : ruleKeyTable()) {
        if (row.section == section && sameAsciiName(row.key, key))
            return &row;
    }
    return nullptr;
}

void addRowChanges(ini::IniChanges &changes, const QString &frameName, const KeyRow &row, const RuleSettings &settings)
{
    // The row's member, read only.
    const auto value = [&](auto field) -> const auto &
    {
        return field(const_cast<RuleSettings &>(settings)); // NOLINT(*-const-cast): only names the member
    };
    const QString section = ruleSectionName(frameName, row.section);
    const QString key = QString::fromRawData(row.key.data(), row.key.size()); // the table's own text, not copied
    switch (row.type) {
    case ValueType::Bool:
        changes.WriteBool(section, key, value(std::get<BoolField>(row.field)));
        return;
    case ValueType::Int:
        changes.writeInteger(section, key, intValue(row, settings));
        return;
    case ValueType::Text:
        changes.WriteString(section, key, value(std::get<TextField>(row.field)));
        return;
    case ValueType::MultiLineText:
        // LF alone (as text controls give it) and a lone CR count as CR LF, so
        // the stored value never spans lines.
        changes.WriteString(section, key, ini::encodeLineBreaks(value(std::get<TextField>(row.field))));
        return;
    case ValueType::DestinationList:
        writeOutputDirList(changes, section, value(std::get<ListField>(row.field)));
        return;
    case ValueType::NumberedLines:
        writeNumberedLines(changes, section, key, value(std::get<ListField>(row.field)));
        return;
    }
}

Status writeRuleGroups(ini::IniFile &ini, ini::ScriptStore &psc, const QString &frameName, const CopyGroups &groups,
    const RuleSettings &settings)
{
    ini::IniChanges changes;
    for (CopyGroup group : kWriteOrder) {
        if (group == CopyGroup::Scripts || !groups.has(group))
            continue;
        for (const KeyRow &row : ruleKeyTable()) {
            if (row.group == group)
                addRowChanges(changes, frameName, row, settings);
        }
    }
    Status written = ini.apply(changes);
    if (!written.ok())
        return written;
    if (groups.PSCOptions)
        return writeRuleScripts(psc, frameName, settings);
    return Status::success();
}

DestinationListForm makeDestinationListForm(const QStringList &list)
{
    DestinationListForm form;
    qsizetype textLength = 0;
    for (const QString &entry : list)
        textLength += entry.size() + 2; // the entry and CR LF
    if (textLength <= kDirListChunkLength) {
        for (const QString &entry : list)
            form.single += entry + u';';
        return form;
    }
    QString chunk;
    for (const QString &entry : list) {
        if (chunk.size() + entry.size() + 1 > kDirListChunkLength && !chunk.isEmpty()) {
            form.chunks.append(chunk);
            chunk.clear();
        }
        chunk += entry + u';';
    }
    if (!chunk.isEmpty())
        form.chunks.append(chunk);
    return form;
}

QStringList readOutputDirList(const ini::IniFile &ini, const QString &outputSection)
{
    return readDirList(ini, outputSection);
}

void writeOutputDirList(ini::IniChanges &changes, const QString &outputSection, const QStringList &list)
{
    const DestinationListForm form = makeDestinationListForm(list);
    if (form.chunks.isEmpty()) {
        changes.WriteString(outputSection, kDirListKey, form.single);
        changes.writeInteger(outputSection, kDirListKey + kCountSuffix, 0);
        changes.DeleteNumberedKeys(outputSection, kDirListKey, 1);
        return;
    }
    for (qsizetype n = 0; n < form.chunks.size(); ++n)
        changes.WriteString(outputSection, kDirListKey + QString::number(n + 1), form.chunks.at(n));
    const int count = int(form.chunks.size());
    changes.writeInteger(outputSection, kDirListKey + kCountSuffix, count);
    changes.DeleteNumberedKeys(outputSection, kDirListKey, count + 1);
}

} // namespace travesko::engine
