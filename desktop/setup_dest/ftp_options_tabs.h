#pragma once
// The FTP client option tabs (" Ftp I" and " Ftp II") of one side: one class
// for the source page's client ("Get") and the destination page's ("Put").
// The forms carry the destination's object names; for the source side every
// "Output" in them becomes "Input" and the controls of the other side are
// hidden. Every change goes to FtpOptionsLogic.

#include "desktop/setup_dest/ftp_options_logic.h"

#include <QObject>

#include <memory>

class QWidget;

namespace Ui {
class FtpOptionsI;
class FtpOptionsII;
} // namespace Ui

namespace travesko::desktop::setup_dest {

class FtpOptionsTabs : public QObject, private IFtpOptionsView {
    Q_OBJECT
public:
    // Builds the two forms inside `tabI` and `tabII` (each gets a layout).
    FtpOptionsTabs(FtpSide side, IRuleAccess &rule, setup::SettingsWriter &writer, IUiServices &ui,
        QStringList outputDirOptions, QWidget *tabI, QWidget *tabII);
    ~FtpOptionsTabs() override;

    // Fills the controls from the rule and makes the side's client options
    // from its settings; the rule must be reading, so nothing is written (the
    // bound address is still coloured).
    void showRule();
    // Enables or disables every control that changes a setting.
    void setEditing(bool editable);

    FtpOptionsLogic &logic() { return m_logic; }
    // The side's live client options, as the handlers changed them.
    const FtpClientOptions &client() const { return m_client; }

private:
    void setChecked(QStringView name, bool on) override;
    void setIndex(QStringView name, int index) override;
    void setText(QStringView name, const QString &text) override;
    void setEnabled(QStringView name, bool on) override;
    void setTextAccepted(QStringView name, bool accepted) override;
    QWidget *find(QStringView name) const;

    FtpSide m_side;
    IRuleAccess &m_rule;
    QWidget *m_pageI;
    QWidget *m_pageII;
    std::unique_ptr<Ui::FtpOptionsI> m_formI;
    std::unique_ptr<Ui::FtpOptionsII> m_formII;
    FtpClientOptions m_client;
    FtpOptionsLogic m_logic;
};

} // namespace travesko::desktop::setup_dest
