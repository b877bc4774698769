#pragma once
// The FTP client options of a rule, one class for both sides: the source
// client ("Get" fields and keys, controls named "...InputFtp...") and the
// destination client ("Put", "...OutputFtp..."). A Side value picks the
// names; the controls, the keys and what is applied to the live client come
// from one table.
//
// Passive mode and the NAT fast path depend on each other as the client
// decides: switching the fast path on makes the client passive, and the
// client refuses active mode while the fast path is on. The page shows the
// refusal and sets the box back to what the client does, so box, field and
// stored key always agree with the client.

#include "desktop/setup_dest/dest_setup_ports.h"
#include "platform/ftp/ftp_settings.h"

#include <QString>
#include <QStringList>
#include <QStringView>

namespace travesko::desktop::setup_dest {

enum class FtpSide { Get, Put };

// The refusal of active mode while the fast path is on, as the client words it.
inline constexpr char16_t kActiveWithFastPath[] = u"Can not use active transfers with NAT fastracking.";

// The client options of one side that the page changes while the rule is
// idle; the rule's clients take them at their next connection.
class ILiveFtpClient {
public:
    virtual ~ILiveFtpClient() = default;
    // Answers the refusal text, or empty when the mode was taken.
    virtual QString setPassive(bool on) = 0;
    virtual bool passive() const = 0;
    // On makes the client passive too.
    virtual void setFastPath(bool on) = 0;
    virtual void setBoundAddress(const QString &address) = 0;
    virtual void setBoundPort(quint16 port) = 0;
    virtual void setConnectTimeout(int ms) = 0;
    virtual void setReadTimeout(int ms) = 0;
    virtual void setTransferTimeout(int ms) = 0;
    virtual void setListenTimeout(int ms) = 0;
    virtual void setProxy(const ftp::ProxySettings &proxy) = 0;
    // False when the client cannot use the option.
    virtual bool assignCompressor(bool on) = 0;
    virtual bool assignTls(int type, int method) = 0;
};

// A client's option set kept as the connection settings the FTP client is
// made from, with the client's own rules.
class FtpClientOptions : public ILiveFtpClient {
public:
    explicit FtpClientOptions(ftp::FtpSettings settings = {})
        : m_settings(std::move(settings))
    {
    }
    const ftp::FtpSettings &settings() const { return m_settings; }
    bool compressor() const { return m_compressor; }

    QString setPassive(bool on) override;
    bool passive() const override { return m_settings.passive; }
    void setFastPath(bool on) override;
    void setBoundAddress(const QString &address) override;
    void setBoundPort(quint16 port) override;
    void setConnectTimeout(int ms) override { m_settings.connectTimeoutMs = ms; }
    void setReadTimeout(int ms) override { m_settings.readTimeoutMs = ms; }
    void setTransferTimeout(int ms) override { m_settings.transferTimeoutMs = ms; }
    void setListenTimeout(int ms) override { m_settings.listenTimeoutMs = ms; }
    void setProxy(const ftp::ProxySettings &proxy) override { m_settings.proxy = proxy; }
    bool assignCompressor(bool on) override;
    bool assignTls(int type, int method) override;

private:
    ftp::FtpSettings m_settings;
    bool m_compressor = false;
};

// The client options a rule's stored settings give for `side`.
FtpClientOptions makeFtpClientOptions(const engine::RuleSettings &settings, FtpSide side);
// The client's proxy type for a stored type: 1 to 8 as they are, anything
// else none.
ftp::ProxyType proxyTypeOf(int stored);

// What the logic asks of the FTP tabs' widgets.
class IFtpOptionsView {
public:
    virtual ~IFtpOptionsView() = default;
    virtual void setChecked(QStringView name, bool on) = 0; // runs the handler
    virtual void setIndex(QStringView name, int index) = 0; // runs the handler
    virtual void setText(QStringView name, const QString &text) = 0; // runs the handler
    virtual void setEnabled(QStringView name, bool on) = 0;
    virtual void setTextAccepted(QStringView name, bool accepted) = 0;
};

// The object name of a twin control for a side: "cbx" + "Input" + "FtpPassive".
QString ftpControlName(FtpSide side, QStringView kind, QStringView stem);

struct FtpOptionRow; // a row of the option table (ftp_options_logic.cpp)

class FtpOptionsLogic {
public:
    FtpOptionsLogic(FtpSide side, IRuleAccess &rule, setup::SettingsWriter &writer, IUiServices &ui,
        IFtpOptionsView &view, ILiveFtpClient &client, QStringList outputDirOptions = {});

    FtpSide side() const { return m_side; }
    // The object names of this side's controls, in the table's order.
    QStringList controlNames() const;
    // Every control's value for the rule, for the fill.
    ControlValues controlValues() const;

    void checkChanged(QStringView name, bool on);
    void indexChanged(QStringView name, int index);
    void valueChanged(QStringView name, int value);
    void textChanged(QStringView name, const QString &text);

    void editProxy();
    // The destination's FTP sub-directory option picker.
    void pickSubDirOption();
    // The method combo follows the type and the editing state.
    void applyDependentRules();

private:
    using Row = FtpOptionRow;
    const Row *rowOf(QStringView name) const;
    QString name(const Row &row) const;
    QStringView key(const Row &row) const;
    bool mayEdit() const;
    void passiveChanged(bool on);
    void fastPathChanged(bool on);
    void boundAddressChanged(const QString &text);
    void securityChanged(const Row &row, int index);

    FtpSide m_side;
    IRuleAccess &m_rule;
    setup::SettingsWriter &m_writer;
    IUiServices &m_ui;
    IFtpOptionsView &m_view;
    ILiveFtpClient &m_client;
    QStringList m_outputDirOptions;
};

} // namespace travesko::desktop::setup_dest
