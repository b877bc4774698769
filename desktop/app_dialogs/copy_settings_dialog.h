#pragma once
// " Copy Settings To" (frmCopySettings): copies chosen option groups of the
// selected rule (the source) to another rule, one target after another. The
// source is not in the target list (a copy onto itself is pointless and
// would only risk its files); an enabled target is refused. The copy itself
// is the opener's (`copy`), which answers what failed: each failure is
// reported, and the state picture then does not say "copied".

#include "engine/rule/rule_settings_io.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

namespace Ui {
class frmCopySettings;
}

namespace travesko::desktop {

struct CopyTargetRow {
    int position = 0; // the rule's place in the rule list
    QString displayName;
    bool enabled = false;
};

class CopySettingsDialog : public QDialog {
    Q_OBJECT
public:
    // The picture's states.
    enum Picture { Waiting = 0, TargetChosen = 1, Copied = 3 };
    using CopyFunction = std::function<QStringList(int position, const engine::CopyGroups &groups)>;

    CopySettingsDialog(QList<CopyTargetRow> targets, CopyFunction copy, QWidget *parent = nullptr);
    ~CopySettingsDialog() override;

    engine::CopyGroups Groups() const;
    void setGroups(const engine::CopyGroups &groups);
    int pictureState() const { return m_picture; }
    bool restartWarning() const { return m_restartWarning; }
    // btnCopyToClick.
    void copyToChosen();

    // Seams: an information box, a warning box.
    std::function<void(const QString &)> information;
    std::function<void(const QString &)> warning;
    // The translatable texts.
    std::function<QString(const QString &)> text;

    Ui::frmCopySettings *ui() const { return m_ui.get(); }

protected:
    void done(int result) override;

private:
    void showPicture(int state);

    std::unique_ptr<Ui::frmCopySettings> m_ui;
    QList<CopyTargetRow> m_targets;
    CopyFunction m_copy;
    int m_picture = Waiting;
    bool m_restartWarning = false;
};

} // namespace travesko::desktop
