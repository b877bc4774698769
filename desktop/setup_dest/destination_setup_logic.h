#pragma once
// The destination page's behaviour, free of widgets. The page forwards every
// control's change (by the control's object name) and every button here; the
// logic changes the selected rule, writes the keys through the settings
// writer and tells the view what to show. Values set on the view run the
// handlers again, as a user's change would (a cleared exclusive switch stores
// its own false), so the view must deliver programmatic changes too.
//
// Every handler returns at once while the rule is being shown (reading), so
// showing a rule writes nothing; the tab change still sets the help context.

#include "desktop/setup_dest/dest_setup_ports.h"
#include "desktop/setup_dest/destination_list_model.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

namespace travesko::desktop::setup_dest {

// What the logic asks of the page's widgets.
class IDestinationView {
public:
    virtual ~IDestinationView() = default;
    // Both run the control's handler when the value changes.
    virtual void setChecked(QStringView name, bool on) = 0;
    virtual void setText(QStringView name, const QString &text) = 0;
    virtual void setControlEnabled(QStringView name, bool on) = 0;
    virtual void setControlVisible(QStringView name, bool on) = 0;
    virtual void setTabEnabled(int index, bool on) = 0;
    // Green (accepted) or red (rejected) text.
    virtual void setTextAccepted(QStringView name, bool accepted) = 0;
    virtual void showList(const QStringList &shown) = 0;
    virtual void setListHint(const QString &hint) = 0;
    // The list box's current row (-1: none) and its selected rows.
    virtual int focusedRow() const = 0;
    virtual QList<int> selectedRows() const = 0;
};

// The help contexts of the page's tabs, by tab index.
int destinationTabHelpContext(int index);

class DestinationSetupLogic {
public:
    DestinationSetupLogic(IRuleAccess &rule, setup::SettingsWriter &writer, IUiServices &ui, IDestinationView &view,
        QStringList outputDirOptions);

    // Every bound control's value for the rule, for the fill.
    ControlValues controlValues() const;

    // Control changes, by object name. Unknown names are ignored.
    void checkChanged(QStringView name, bool on);
    void indexChanged(QStringView name, int index);
    void valueChanged(QStringView name, int value);
    void textChanged(QStringView name, const QString &text);
    void tabChanged(int index);

    // The destination list and its buttons and menu.
    void addLocalFolders();
    void addFtp();
    void addMail();
    void addScript();
    void editFocused();
    void deleteSelected();
    void moveUp();
    void moveDown();
    void sortList();
    void openFolder();
    void listClicked();

    // Openers.
    void pickSubDirOption();
    void editIncludeDirMask();
    void editExcludeDirMask();
    void editFolderRenames();
    void showDestinationMemory();
    void clearDestinationMemory();
    void compactDestinationMemory();

    // Shows or hides the list and its buttons and enables the option tabs for
    // the rule function (2: delete files, no destinations).
    void setupRuleFunction(engine::RuleFunction function);
    // Refreshes the list box from the rule and stores it unless reading.
    void saveDestinationList(bool write);
    // The enable rules that depend on other values and on whether the rule
    // may be edited; applied after filling and at the editing switch.
    void applyDependentRules();

private:
    bool mayEdit() const;
    engine::RuleSettings current() const { return *m_rule.settings(); }
    void write(engine::RuleSection section, QStringView key);
    // Sets the row's member for `key` of `section` to `value` and writes it.
    template <typename T> void store(engine::RuleSection section, QStringView key, const T &value);
    void exclusiveChecked(QStringView name);
    void verifySourceChecked();
    bool verifySourceMaskMissing(QString *mask) const;
    void setList(const QStringList &entries);
    // Runs `change` on the list and stores the result (editing only).
    void changeList(const std::function<void(DestinationListModel &)> &change);
    void storeFtpHiding(bool hidden);
    QString pickMask(const QString &caption, const QString &mask, const QString &defaultMask, QStringView field,
        QStringView checkKey, bool include);

    IRuleAccess &m_rule;
    setup::SettingsWriter &m_writer;
    IUiServices &m_ui;
    IDestinationView &m_view;
    QStringList m_outputDirOptions;
};

} // namespace travesko::desktop::setup_dest
