/*
 * Reads and writes single rule settings by section and key through the engine's key table.
 * findKeyRow finds the key's row, and visitField hands the matching RuleSettings member to a
 * generic lambda. Reading turns that member into a ControlValue. Writing assigns it inside
 * IRuleAccess::update and then writes the key from the updated settings. An unknown key asserts in
 * debug builds; otherwise reading returns an empty value and writing does nothing.
 */
#include "desktop/setup_dest/dest_setup_ports.h"

#include "engine/rule/rule_settings_io.h"

#include <type_traits>

namespace travesko::desktop::setup_dest {

namespace {

// The assignment happens only when the member's type is exactly T. A bool, int or QString argument
// must match the member's declared type.
template <typename T>
void storeValue(
    IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key, const T &value)
{
    const engine::KeyRow *row = engine::findKeyRow(section, key);
    Q_ASSERT(row);
    if (!row)
        return;
    rule.update([&](engine::RuleSettings &s) {
        engine::visitField(*row, s, [&](auto &member) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, T>)
                member = value;
            else
                Q_ASSERT_X(false, "StoreRuleKey", "the key's member has another type");
        });
    });
    // (void): the member was found by the same key row just above.
    (void)setup::writeRuleKey(writer, rule.frameName(), *rule.settings(), section, key);
}

} // namespace

QString joinSubDirOption(const QString &current, const QString &option)
{
    // For example, "a" joined with "b" gives "a\b", and "  " joined with "b" gives "b". A
    // non-blank current value is used untrimmed.
    return current.trimmed().isEmpty() ? option : current + u'\\' + option;
}

ControlValue ruleKeyValue(engine::RuleSection section, QStringView key, const engine::RuleSettings &settings)
{
    const engine::KeyRow *row = engine::findKeyRow(section, key);
    Q_ASSERT(row);
    if (!row)
        return {};
    return engine::visitField(*row, settings, [](const auto &member) -> ControlValue {
        using Member = std::remove_cvref_t<decltype(member)>;
        // List members have no control value and come back as an empty QString. Every other member
        // is returned as it is.
        if constexpr (std::is_same_v<Member, QStringList>)
            return QString();
        else
            return member;
    });
}

// The three overloads each forward to the storeValue template with their own argument type.
void storeRuleKey(
    IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key, bool value)
{
    storeValue(rule, writer, section, key, value);
}

void storeRuleKey(
    IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key, int value)
{
    storeValue(rule, writer, section, key, value);
}

void storeRuleKey(IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key,
    const QString &value)
{
    storeValue(rule, writer, section, key, value);
}

} // namespace travesko::desktop::setup_dest
