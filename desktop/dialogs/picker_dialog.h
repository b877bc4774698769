#pragma once
// The placeholder picker: an option list ("code;description" rows) shown as
// a two-column grid; a double click or Save picks the row's code. One class
// serves both forms: frmOutputDirSetup (save flag ODSSave, ODSShortName) and
// frmCommandPar (CPAdd, CPShortName), each keeping its own size and place.

#include "desktop/dialogs/dialog_base.h"

#include <memory>
#include <optional>

namespace Ui {
class frmOutputDirSetup;
}

namespace travesko::desktop {

enum class PickerForm { OutputDirSetup, CommandPar };

class PickerDialog : public DialogBase {
    Q_OBJECT
public:
    PickerDialog(const DialogContext &context, PickerForm form);
    ~PickerDialog() override;

    // One grid row per option row; the first row's code is picked to start.
    void fillGrid(const QStringList &options);
    // The code of the selected row.
    QString shortName() const { return m_shortName; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void selectRow(int row);
    void fitCodeColumn();

    std::unique_ptr<Ui::frmOutputDirSetup> m_ui;
    QString m_shortName;
};

// Opens the picker titled `title` on `options`; the picked code, or nothing
// when the operator closed it.
std::optional<QString> pickPlaceholder(
    const DialogContext &context, PickerForm form, const QString &title, const QStringList &options);

} // namespace travesko::desktop
