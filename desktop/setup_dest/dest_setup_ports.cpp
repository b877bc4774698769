#include "desktop/setup_dest/dest_setup_ports.h"

#include "engine/rule_settings_io.h"

#include <type_traits>

namespace travesko::desktop::setup_dest {

namespace {

template <typename T>
void StoreValue(
    IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key, const T &value)
{
    const engine::KeyRow *row = engine::FindKeyRow(section, key);
    Q_ASSERT(row);
    if (!row)
        return;
    rule.update([&](engine::RuleSettings &s) {
        engine::VisitField(*row, s, [&](auto &member) {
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

QString JoinSubDirOption(const QString &current, const QString &option)
{
    return current.trimmed().isEmpty() ? option : current + u'\\' + option;
}

ControlValue RuleKeyValue(engine::RuleSection section, QStringView key, const engine::RuleSettings &settings)
{
    const engine::KeyRow *row = engine::FindKeyRow(section, key);
    Q_ASSERT(row);
    if (!row)
        return {};
    return engine::VisitField(*row, settings, [](const auto &member) -> ControlValue {
        using Member = std::remove_cvref_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, QStringList>)
            return QString();
        else
            return member;
    });
}

void StoreRuleKey(
    IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key, bool value)
{
    StoreValue(rule, writer, section, key, value);
}

void StoreRuleKey(
    IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key, int value)
{
    StoreValue(rule, writer, section, key, value);
}

void StoreRuleKey(IRuleAccess &rule, setup::SettingsWriter &writer, engine::RuleSection section, QStringView key,
    const QString &value)
{
    StoreValue(rule, writer, section, key, value);
}

} // namespace travesko::desktop::setup_dest
