#pragma once
// " Advanced Moving Rule Options" (frmAdvanced): fourteen switches of a rule,
// each one check box (named "cbx" + the rule's field) and one key.

#include "engine/rule/rule_settings.h"
#include "engine/rule/rule_settings_table.h"

#include <QDialog>

#include <memory>
#include <span>

namespace Ui {
class frmAdvanced;
}

namespace travesko::desktop {

struct AdvancedRuleSwitch {
    const char *checkBox;
    bool engine::RuleSettings::*field;
    engine::RuleSection section;
    const char16_t *key;
};

// The switches in the order of the form.
std::span<const AdvancedRuleSwitch> advancedRuleSwitches();

class AdvancedRuleDialog : public QDialog {
    Q_OBJECT
public:
    explicit AdvancedRuleDialog(QWidget *parent = nullptr);
    ~AdvancedRuleDialog() override;

    void setValues(const engine::RuleSettings &settings);
    // The switches into `settings`.
    void storeValues(engine::RuleSettings &settings) const;
    bool AdvSave = false;

    Ui::frmAdvanced *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::frmAdvanced> m_ui;
};

} // namespace travesko::desktop
