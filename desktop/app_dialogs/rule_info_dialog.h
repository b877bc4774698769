#pragma once
// " Thread Info" (frmMRInfo): the operator's own notes about a rule.

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class frmMRInfo;
}

namespace travesko::desktop {

class RuleInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit RuleInfoDialog(QWidget *parent = nullptr);
    ~RuleInfoDialog() override;

    // No lines keep the form's prompt text.
    void setLines(const QStringList &lines);
    QStringList Lines() const;
    bool SaveInfo = false;

    Ui::frmMRInfo *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::frmMRInfo> m_ui;
};

} // namespace travesko::desktop
