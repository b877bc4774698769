/*
 * Helpers that the setup pages share. They decide whether a handler may change the current rule
 * and whether editing is allowed. They write one rule key through a SettingsWriter in the key
 * table's stored form, and they give the text and label for a page or dialog that is not built.
 * writeRuleKey() looks up the key's row, builds the section name from the frame name, and lets
 * visitField() call its lambda with the field value. The lambda chooses the write by the value's
 * type. List values are spread over numbered keys plus a count, and numbers above the new count
 * are deleted.
 */
#include "desktop/setup/setup_services.h"

#include "engine/rule/rule.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "platform/ini/ini_document.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace travesko::desktop::setup {

using engine::KeyRow;
using engine::RuleSection;
using engine::ValueType;

// Reads the rule's showingInPages flag, which SetupPages::showRule() sets while the pages are
// filled.
bool readingRuleSettings(const engine::Rule &rule) { return rule.runtime().state().showingInPages.load(); }

engine::Rule *ruleToChange(const RuleContext &context)
{
    if (!context.startupDone())
        return nullptr;
    engine::Rule *rule = context.currentRule();
    if (!rule || readingRuleSettings(*rule))
        return nullptr;
    return rule;
}

// All three must hold: the rule is disabled and both its source and destination threads have
// ended.
bool ruleEditable(const engine::Rule &rule)
{
    return !rule.settings().enabled() && !rule.runtime().sourceRunning() && !rule.runtime().destinationRunning();
}

namespace {

// The destination list in its stored form (rule_settings_io.h): the count,
// then the single value or the chunks, stale chunks removed.
void writeDestinationList(SettingsWriter &writer, const QString &section, const QString &key, const QStringList &list)
{
    const QString countKey = key + QStringLiteral("Cnt");
    const engine::DestinationListForm form = engine::makeDestinationListForm(list);
    // With no chunks, the whole list is stored under the key itself, the count is 0, and every
    // numbered key from 1 on is deleted.
    if (form.chunks.isEmpty()) {
        writer.writeString(section, key, form.single);
        writer.writeInt(section, countKey, 0);
        writer.deleteNumberedKeys(section, key, 1);
        return;
    }
    // Chunks are numbered from 1; for example, three chunks write key1 to key3, a count of 3, and
    // delete key4 and above.
    for (qsizetype n = 0; n < form.chunks.size(); ++n)
        writer.writeString(section, key + QString::number(n + 1), form.chunks.at(n));
    const int count = int(form.chunks.size());
    writer.writeInt(section, countKey, count);
    writer.deleteNumberedKeys(section, key, count + 1);
}

void writeNumberedLines(SettingsWriter &writer, const QString &section, const QString &key, const QStringList &lines)
{
    // Lines are numbered from 0; for example, two lines write key0 and key1, a count of 2, and
    // delete key2 and above.
    writer.writeInt(section, key + QStringLiteral("Cnt"), int(lines.size()));
    for (qsizetype i = 0; i < lines.size(); ++i)
        writer.writeString(section, key + QString::number(i), lines.at(i));
    writer.deleteNumberedKeys(section, key, int(lines.size()));
}

} // namespace

Status writeRuleKey(SettingsWriter &writer, const QString &frameName, const engine::RuleSettings &settings,
    RuleSection section, QStringView key)
{
    const KeyRow *row = engine::findKeyRow(section, key);
    // An unknown key returns the error before anything is written.
    if (!row)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Rule key write error. Key: %1 Error: no such key in section %2")
                .arg(key.toString(), engine::ruleSectionName(frameName, section)));
    // The written section comes from the found row, not from the section that was asked for.
    const QString sectionName = engine::ruleSectionName(frameName, row->section);
    const QString name = row->key.toString();
    engine::visitField(*row, settings, [&](const auto &value) {
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, bool>) {
            writer.writeBool(sectionName, name, value);
        } else if constexpr (std::is_same_v<Value, int>) {
            writer.writeInt(sectionName, name, value);
        } else if constexpr (std::is_same_v<Value, QString>) {
            // LF alone (as text controls give it) and a lone CR count as CR LF.
            writer.writeString(
                sectionName, name, row->type == ValueType::MultiLineText ? ini::encodeLineBreaks(value) : value);
        } else if (row->type == ValueType::DestinationList) {
            writeDestinationList(writer, sectionName, name, value);
        } else {
            writeNumberedLines(writer, sectionName, name, value);
        }
    });
    return {};
}

Status writeRuleKey(SettingsWriter &writer, const engine::Rule &rule, RuleSection section, QStringView key)
{
    // Writes the value from the rule's current settings under the rule's frame name.
    return writeRuleKey(writer, rule.settings().frameName(), *rule.settings().current(), section, key);
}

QString dialogNotAvailableText(const UiServices &ui, const QString &dialogName)
{
    // Trimming drops the spaces around the translated text, giving for example "Destination setup
    // page: not yet available".
    return dialogName + QStringLiteral(": ")
        + ui.text(u"NotYetAvailable", QStringLiteral("not yet available")).trimmed();
}

void showPlaceholder(QWidget *panel, const QString &text)
{
    if (!panel)
        return;
    QLayout *layout = panel->layout();
    // A panel without a layout gets a vertical one, so the label is placed.
    if (!layout)
        layout = new QVBoxLayout(panel);
    auto *label = new QLabel(text, panel);
    label->setObjectName(QStringLiteral("lblPagePlaceholder"));
    layout->addWidget(label);
}

} // namespace travesko::desktop::setup
