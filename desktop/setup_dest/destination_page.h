#pragma once
// The destination page: eight tabs of the rule's destination settings
// (destination_page.ui), the destination list with its buttons and menu,
// and the destination FTP client's tabs (FtpOptionsTabs). The page holds no
// rule data; every change goes to DestinationSetupLogic and FtpOptionsLogic.

#include "desktop/setup_dest/destination_setup_logic.h"
#include "desktop/setup_dest/ftp_options_tabs.h"

#include <QWidget>

#include <memory>

class QMenu;

namespace Ui {
class DestinationPage;
}

namespace travesko::desktop::setup_dest {

class DestinationPage : public QWidget, private IDestinationView {
    Q_OBJECT
public:
    DestinationPage(IRuleAccess &rule, setup::SettingsWriter &writer, IUiServices &ui, QStringList outputDirOptions,
        QWidget *parent = nullptr);
    ~DestinationPage() override;

    // Fills every control from the rule, which must be reading (nothing is
    // written), and restores its tab.
    void showRule();
    // Enables or disables the controls that change settings; the list, its
    // buttons and its menu too.
    void setEditing(bool editable);

    DestinationSetupLogic &logic() { return m_logic; }
    FtpOptionsTabs &ftpOptions() { return *m_ftp; }

private:
    void setChecked(QStringView name, bool on) override;
    void setText(QStringView name, const QString &text) override;
    void setControlEnabled(QStringView name, bool on) override;
    void setControlVisible(QStringView name, bool on) override;
    void setTabEnabled(int index, bool on) override;
    void setTextAccepted(QStringView name, bool accepted) override;
    void showList(const QStringList &shown) override;
    void setListHint(const QString &hint) override;
    int focusedRow() const override;
    QList<int> selectedRows() const override;
    void fillChecksumCombos();
    void connectButtons();

    IRuleAccess &m_rule;
    std::unique_ptr<Ui::DestinationPage> m_form;
    DestinationSetupLogic m_logic;
    FtpOptionsTabs *m_ftp = nullptr;
    QMenu *m_listMenu = nullptr;
    bool m_editing = true;
};

} // namespace travesko::desktop::setup_dest
