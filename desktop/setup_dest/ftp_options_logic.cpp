/*
 * Binds one side's FTP option controls (Get for the input side, Put for the output side) to rule
 * keys and to a live FTP client. A fixed table gives each control its kind, stem, section,
 * per-side key and apply kind. The control's object name is built from kind, side and stem, and a
 * row whose key is empty for the side is skipped by the fill, the name lookup and every handler.
 * Each handler finds its row by name, returns unless the rule may be edited, passes the value to
 * the live client where the apply kind asks, then stores the key through the settings writer.
 * makeFtpClientOptions builds a client option set for one side from the stored settings.
 */
#include "desktop/setup_dest/ftp_options_logic.h"

#include "common/naming/subdir_setup.h"
#include "common/system/ipv4.h"
#include "engine/rule/rule_settings_io.h"

#include <array>

namespace travesko::desktop::setup_dest {

using engine::RuleSection;
using engine::RuleSettings;

// What a control's change does to the live client besides the store.
enum class FtpApply {
    // Stored only; the live client is not touched.
    None,
    Passive,
    FastPath,
    Compressor,
    // SecType and SecMethod both go through securityChanged, which tries the new pair on the
    // client before anything is stored.
    SecType,
    SecMethod,
    // Handled as text, with the address checked and coloured before it is applied.
    BoundAddress,
    BoundPort,
    ConnectTimeout,
    ReadTimeout,
    TransferTimeout,
    ListenTimeout,
};

// One twin option: the control's kind and stem, and the key of each side
// (empty: the control is not on that side).
struct FtpOptionRow {
    QStringView kind; // "cbx", "edt", "cmbx"
    QStringView stem; // after the side's "Input"/"Output"
    RuleSection section;
    QStringView getKey;
    QStringView putKey;
    // Chooses which live client call, if any, accompanies the store.
    FtpApply apply;
};

namespace {

using Apply = FtpApply;
using Row = FtpOptionRow;

// assignTls accepts types 0 to 3 and refuses the rest.
constexpr int kTlsTypeCount = 4; // none, implicit, explicit, required
// assignTls accepts methods 0 to 4 and refuses the rest.
constexpr int kTlsMethodCount = 5; // the stored method index; every one means TLS 1.2 or newer
// Stored proxy types 1 to 8 map to a proxy type; anything else becomes ProxyType::None.
constexpr int kMaxProxyType = 8;
// Both the any-address value accepted by the bound IP check and the value stored in place of text
// that fails it.
const QString kAnyAddress = QStringLiteral("0.0.0.0");

// clang-format off
constexpr std::array kRows {
    Row {u"cbx", u"FtpResumeData", RuleSection::Ftp, u"GetResume", u"", Apply::None},
    Row {u"cbx", u"FtpAppendData", RuleSection::Ftp, u"", u"PutAppend", Apply::None},
    Row {u"cbx", u"FtpPassive", RuleSection::Ftp, u"GetPassive", u"PutPassive", Apply::Passive},
    Row {u"cbx", u"FtpFastPath", RuleSection::Ftp, u"GetFastPath", u"PutFastPath", Apply::FastPath},
    Row {u"cbx", u"FtpMLSD", RuleSection::Ftp, u"GetMLSD", u"PutMLSD", Apply::None},
    Row {u"cbx", u"FtpCompressor", RuleSection::Ftp, u"GetCompressor", u"PutCompressor", Apply::Compressor},
    Row {u"cbx", u"FtpSecType", RuleSection::Ftp, u"GetSecType", u"PutSecType", Apply::SecType},
    Row {u"cbx", u"FtpSecMethod", RuleSection::Ftp, u"GetSecMethod", u"PutSecMethod", Apply::SecMethod},
    Row {u"edt", u"FtpReceiveBuffer", RuleSection::Ftp, u"RecvBuffer", u"PutRecvBuffer", Apply::None},
    Row {u"edt", u"FtpSendBuffer", RuleSection::Ftp, u"SendBuffer", u"PutSendBuffer", Apply::None},
    Row {u"edt", u"FtpBoundIP", RuleSection::Ftp, u"GetBoundIP", u"PutBoundIP", Apply::BoundAddress},
    Row {u"edt", u"FtpBoundPort", RuleSection::Ftp, u"GetBoundPort", u"PutBoundPort", Apply::BoundPort},
    Row {u"edt", u"FtpConnectTimeOut", RuleSection::Ftp, u"GetConnectTimeout", u"PutConnectTimeout", Apply::ConnectTimeout},
    Row {u"edt", u"FtpReadTimeOut", RuleSection::Ftp, u"GetReadTimeout", u"PutReadTimeout", Apply::ReadTimeout},
    Row {u"edt", u"FtpTransferTimeOut", RuleSection::Ftp, u"GetTransferTimeout", u"PutTransferTimeout", Apply::TransferTimeout},
    Row {u"edt", u"FtpListenTimeOut", RuleSection::Ftp, u"GetListenTimeout", u"PutListenTimeout", Apply::ListenTimeout},
    // The destination's FTP options.
    Row {u"cbx", u"FtpSubDir", RuleSection::Output, u"", u"FtpSubDir", Apply::None},
    Row {u"edt", u"FtpSubdirSetup", RuleSection::Output, u"", u"FtpOutputDirSetup", Apply::None},
    Row {u"cmbx", u"FtpOption", RuleSection::Output, u"", u"FtpFailIfExist", Apply::None},
    Row {u"cbx", u"FtpDelIfFail", RuleSection::Output, u"", u"FtpDelIfFail", Apply::None},
    Row {u"cbx", u"FtpAutoCreate", RuleSection::Output, u"", u"FtpCreateDestination", Apply::None},
};
// clang-format on

} // namespace

// ---- The client's option set

QString FtpClientOptions::setPassive(bool on)
{
    // A refusal leaves passive unchanged and returns the message; an empty string means the change
    // was taken.
    if (!on && m_settings.natFastPath)
        return QString::fromUtf16(kActiveWithFastPath);
    m_settings.passive = on;
    return {};
}

// Turning the fast path on forces passive on; turning it off leaves passive as it was.
void FtpClientOptions::setFastPath(bool on)
{
    m_settings.natFastPath = on;
    if (on)
        m_settings.passive = true;
}

void FtpClientOptions::setBoundAddress(const QString &address)
{
    // "0.0.0.0" means any local address: the client then takes the control
    // connection's own.
    m_settings.boundIp = address == kAnyAddress ? QString() : address;
}

// One fixed data port: both ends of the range get the same value, so 5000 gives 5000 to 5000.
void FtpClientOptions::setBoundPort(quint16 port)
{
    m_settings.dataPortMin = port;
    m_settings.dataPortMax = port;
}

bool FtpClientOptions::assignCompressor(bool on)
{
    m_compressor = on;
    return true;
}

// A pair out of range changes nothing and returns false; type 4 or method 5 fails.
bool FtpClientOptions::assignTls(int type, int method)
{
    if (type < 0 || type >= kTlsTypeCount || method < 0 || method >= kTlsMethodCount)
        return false;
    // The stored method (SSL 2 to TLS 1.0 in older settings) is kept as it is;
    // the client always speaks TLS 1.2 or newer and checks the certificate.
    m_settings.tls = static_cast<ftp::TlsMode>(type);
    return true;
}

// Examples: 0 or 9 gives None; 3 gives the proxy type with value 3.
ftp::ProxyType proxyTypeOf(int stored)
{
    return stored >= 1 && stored <= kMaxProxyType ? static_cast<ftp::ProxyType>(stored) : ftp::ProxyType::None;
}

FtpClientOptions makeFtpClientOptions(const RuleSettings &s, FtpSide side)
{
    const bool get = side == FtpSide::Get;
    FtpClientOptions options;
    // The fast path is cleared first so that setPassive(false) cannot be refused; it is then
    // applied after passive. Stored passive false with fast path true ends with passive true.
    options.setFastPath(false);
    options.setPassive(get ? s.FtpGetPassive : s.FtpPutPassive);
    options.setFastPath(get ? s.FtpGetFastPath : s.FtpPutFastPath);
    options.setBoundAddress(get ? s.FtpGetBoundIp : s.FtpPutBoundIp);
    options.setBoundPort(quint16(get ? s.FtpGetBoundPort : s.FtpPutBoundPort));
    options.setConnectTimeout(get ? s.FtpGetConnectTimeout : s.FtpPutConnectTimeout);
    options.setReadTimeout(get ? s.FtpGetReadTimeout : s.FtpPutReadTimeout);
    options.setTransferTimeout(get ? s.FtpGetTransferTimeOut : s.FtpPutTransferTimeout);
    options.setListenTimeout(get ? s.FtpGetListenTimeOut : s.FtpPutListenTimeout);
    ftp::ProxySettings proxy;
    proxy.type = proxyTypeOf(get ? s.FtpGetProxyType : s.FtpPutProxyType);
    proxy.host = get ? s.FtpGetProxyHost : s.FtpPutProxyHost;
    proxy.port = quint16(get ? s.FtpGetProxyPort : s.FtpPutProxyPort);
    proxy.user = get ? s.FtpGetProxyUsername : s.FtpPutProxyUsername;
    proxy.password = get ? s.FtpGetProxyPassword : s.FtpPutProxyPassword;
    options.setProxy(proxy);
    options.assignCompressor(get ? s.FtpGetCompressor : s.FtpPutCompressor);
    // The result is ignored, so a stored pair out of range leaves the option set's TLS mode
    // untouched.
    options.assignTls(get ? s.FtpGetSecType : s.FtpPutSecType, get ? s.FtpGetSecMethod : s.FtpPutSecMethod);
    return options;
}

// ---- The page's logic

QString ftpControlName(FtpSide side, QStringView kind, QStringView stem)
{
    // Example: Get, "cbx", "FtpPassive" gives "cbxInputFtpPassive".
    return kind.toString() + (side == FtpSide::Get ? QStringLiteral("Input") : QStringLiteral("Output"))
        + stem.toString();
}

FtpOptionsLogic::FtpOptionsLogic(FtpSide side, IRuleAccess &rule, setup::SettingsWriter &writer, IUiServices &ui,
    IFtpOptionsView &view, ILiveFtpClient &client, QStringList outputDirOptions)
    : m_side(side)
    , m_rule(rule)
    , m_writer(writer)
    , m_ui(ui)
    , m_view(view)
    , m_client(client)
    , m_outputDirOptions(std::move(outputDirOptions))
{
}

// An empty result means this side has no control for the row.
QStringView FtpOptionsLogic::key(const Row &row) const { return m_side == FtpSide::Get ? row.getKey : row.putKey; }

QString FtpOptionsLogic::name(const Row &row) const { return ftpControlName(m_side, row.kind, row.stem); }

// The Get side drops FtpAppendData and the five Output-section rows, leaving 15 names. The Put
// side drops only FtpResumeData, leaving 20.
QStringList FtpOptionsLogic::controlNames() const
{
    QStringList names;
    for (const Row &row : kRows) {
        if (!key(row).isEmpty())
            names.append(name(row));
    }
    return names;
}

// The settings are copied once, and each present row's value is read by its section and key.
ControlValues FtpOptionsLogic::controlValues() const
{
    const RuleSettings s = *m_rule.settings();
    ControlValues values;
    for (const Row &row : kRows) {
        if (!key(row).isEmpty())
            values.append({ name(row), ruleKeyValue(row.section, key(row), s) });
    }
    return values;
}

// Returns a pointer into the static table, so it stays valid. A null result covers both unknown
// names and the other side's names, and every handler then ignores the change.
const FtpOptionsLogic::Row *FtpOptionsLogic::rowOf(QStringView controlName) const
{
    for (const Row &row : kRows) {
        if (!key(row).isEmpty() && name(row) == controlName)
            return &row;
    }
    return nullptr;
}

// False while a rule is being shown (reading) or when the rule is not editable.
bool FtpOptionsLogic::mayEdit() const { return !m_rule.reading() && m_rule.editable(); }

void FtpOptionsLogic::checkChanged(QStringView controlName, bool on)
{
    const Row *row = rowOf(controlName);
    if (!row || !mayEdit())
        return;
    // Passive and fast path have their own handlers because each can change the other. The
    // compressor also goes to the client, and every other check row is only stored.
    switch (row->apply) {
    case Apply::Passive:
        passiveChanged(on);
        return;
    case Apply::FastPath:
        fastPathChanged(on);
        return;
    case Apply::Compressor:
        storeRuleKey(m_rule, m_writer, row->section, key(*row), on);
        m_client.assignCompressor(on);
        return;
    default:
        storeRuleKey(m_rule, m_writer, row->section, key(*row), on);
        return;
    }
}

// The field is set before the client is asked, because the client may refuse. With the fast path
// on and passive cleared, the client refuses and reports true. The checkbox is then set back to
// true, and that rerun stores true in the field, so the final write below stores true.
void FtpOptionsLogic::passiveChanged(bool on)
{
    const QStringView passiveKey = m_side == FtpSide::Get ? u"GetPassive" : u"PutPassive";
    const auto setField = [this](bool value) {
        m_rule.update(
            [this, value](RuleSettings &s) { (m_side == FtpSide::Get ? s.FtpGetPassive : s.FtpPutPassive) = value; });
    };
    setField(on);
    if (const QString refusal = m_client.setPassive(on); !refusal.isEmpty())
        m_ui.error(refusal);
    const bool actual = m_client.passive();
    if (actual != on)
        m_view.setChecked(ftpControlName(m_side, u"cbx", u"FtpPassive"), actual); // runs this handler again
    (void)setup::writeRuleKey(m_writer, m_rule.frameName(), *m_rule.settings(), RuleSection::Ftp, passiveKey);
}

// Called only through checkChanged, which has already checked mayEdit. The client may force
// passive on. Showing its passive state reruns passiveChanged when the box changes, and that
// stores passive too.
void FtpOptionsLogic::fastPathChanged(bool on)
{
    const QStringView fastPathKey = m_side == FtpSide::Get ? u"GetFastPath" : u"PutFastPath";
    m_rule.update([this, on](RuleSettings &s) { (m_side == FtpSide::Get ? s.FtpGetFastPath : s.FtpPutFastPath) = on; });
    m_client.setFastPath(on);
    m_view.setChecked(ftpControlName(m_side, u"cbx", u"FtpPassive"), m_client.passive());
    (void)setup::writeRuleKey(m_writer, m_rule.frameName(), *m_rule.settings(), RuleSection::Ftp, fastPathKey);
}

void FtpOptionsLogic::indexChanged(QStringView controlName, int index)
{
    const Row *row = rowOf(controlName);
    if (!row || !mayEdit())
        return;
    // Both TLS combos go through securityChanged so the client checks the pair first.
    if (row->apply == Apply::SecType || row->apply == Apply::SecMethod) {
        securityChanged(*row, index);
        return;
    }
    storeRuleKey(m_rule, m_writer, row->section, key(*row), index);
}

// Replaces one half of the stored type and method pair with the new index. Example: stored type 1
// and method 2, user picks type 3, so the client is offered (3, 2).
void FtpOptionsLogic::securityChanged(const Row &row, int index)
{
    const RuleSettings s = *m_rule.settings();
    const bool get = m_side == FtpSide::Get;
    const int oldType = get ? s.FtpGetSecType : s.FtpPutSecType;
    const int oldMethod = get ? s.FtpGetSecMethod : s.FtpPutSecMethod;
    const bool isType = row.apply == Apply::SecType;
    const int type = isType ? index : oldType;
    const int method = isType ? oldMethod : index;
    // Also stops the rerun caused by setIndex below from storing or asking the client again.
    if (index == (isType ? oldType : oldMethod))
        return; // the combo set back after a refusal
    if (!m_client.assignTls(type, method)) {
        // Never leave the client without the TLS the page shows: the old
        // choice comes back and stays stored.
        m_client.assignTls(oldType, oldMethod);
        m_ui.error(QStringLiteral("The FTP client cannot use this TLS setting; the previous one is kept."));
        // Sets the combo back, which reruns indexChanged with the old index; that call returns at
        // the equality check.
        m_view.setIndex(name(row), isType ? oldType : oldMethod);
        return;
    }
    storeRuleKey(m_rule, m_writer, row.section, key(row), index);
    // A type change can enable or disable the method combo.
    if (isType)
        applyDependentRules();
}

// The live client gets the value before it is stored. The buffer rows have no client call and are
// only stored.
void FtpOptionsLogic::valueChanged(QStringView controlName, int value)
{
    const Row *row = rowOf(controlName);
    if (!row || !mayEdit())
        return;
    switch (row->apply) {
    case Apply::BoundPort:
        m_client.setBoundPort(quint16(value));
        break;
    case Apply::ConnectTimeout:
        m_client.setConnectTimeout(value);
        break;
    case Apply::ReadTimeout:
        m_client.setReadTimeout(value);
        break;
    case Apply::TransferTimeout:
        m_client.setTransferTimeout(value);
        break;
    case Apply::ListenTimeout:
        m_client.setListenTimeout(value);
        break;
    default:
        break;
    }
    storeRuleKey(m_rule, m_writer, row->section, key(*row), value);
}

void FtpOptionsLogic::textChanged(QStringView controlName, const QString &text)
{
    const Row *row = rowOf(controlName);
    if (!row)
        return;
    if (row->apply == Apply::BoundAddress) {
        boundAddressChanged(text);
        return;
    }
    // Only the Put side has this key, so the check never runs on the Get side. The text is
    // coloured before the mayEdit check, so it is also coloured while a rule is shown.
    const bool subDirSetup = key(*row) == u"FtpOutputDirSetup";
    if (subDirSetup)
        m_view.setTextAccepted(controlName, valOutputDirSetup(text, m_outputDirOptions));
    if (!mayEdit())
        return;
    storeRuleKey(m_rule, m_writer, row->section, key(*row), text);
}

void FtpOptionsLogic::boundAddressChanged(const QString &text)
{
    const QString trimmed = text.trimmed();
    const bool valid = trimmed == kAnyAddress || !isInvalidIPv4(trimmed);
    // Coloured while a rule is shown too; nothing else then.
    m_view.setTextAccepted(ftpControlName(m_side, u"edt", u"FtpBoundIP"), valid);
    if (!mayEdit())
        return;
    const QString stored = valid ? trimmed : kAnyAddress;
    m_client.setBoundAddress(stored);
    storeRuleKey(m_rule, m_writer, RuleSection::Ftp, m_side == FtpSide::Get ? u"GetBoundIP" : u"PutBoundIP", stored);
}

// The dialog opens with the side's stored proxy fields. If it returns nothing, nothing changes.
// Otherwise the client gets the proxy first, and then the five keys are stored one by one; the
// host goes under the ProxyString key.
void FtpOptionsLogic::editProxy()
{
    if (!mayEdit())
        return;
    const RuleSettings s = *m_rule.settings();
    const bool get = m_side == FtpSide::Get;
    ProxyFields start;
    start.type = get ? s.FtpGetProxyType : s.FtpPutProxyType;
    start.host = get ? s.FtpGetProxyHost : s.FtpPutProxyHost;
    start.port = get ? s.FtpGetProxyPort : s.FtpPutProxyPort;
    start.user = get ? s.FtpGetProxyUsername : s.FtpPutProxyUsername;
    start.password = get ? s.FtpGetProxyPassword : s.FtpPutProxyPassword;
    const std::optional<ProxyFields> edited = m_ui.editProxy(start);
    if (!edited)
        return;
    m_client.setProxy(
        { proxyTypeOf(edited->type), edited->host, quint16(edited->port), edited->user, edited->password });
    const QString prefix = get ? QStringLiteral("Get") : QStringLiteral("Put");
    storeRuleKey(m_rule, m_writer, RuleSection::Ftp, QString(prefix + u"ProxyType"), edited->type);
    storeRuleKey(m_rule, m_writer, RuleSection::Ftp, QString(prefix + u"ProxyString"), edited->host);
    storeRuleKey(m_rule, m_writer, RuleSection::Ftp, QString(prefix + u"ProxyPort"), edited->port);
    storeRuleKey(m_rule, m_writer, RuleSection::Ftp, QString(prefix + u"ProxyUsername"), edited->user);
    storeRuleKey(m_rule, m_writer, RuleSection::Ftp, QString(prefix + u"ProxyPassword"), edited->password);
}

// Only the Put side has the subdirectory field. setText reruns textChanged, which colours the
// joined text and stores it.
void FtpOptionsLogic::pickSubDirOption()
{
    if (m_side != FtpSide::Put || !mayEdit())
        return;
    const QString now = m_rule.settings()->FtpOutputDirSetup;
    if (const std::optional<QString> option = m_ui.pickSubDirOption(now))
        m_view.setText(u"edtOutputFtpSubdirSetup", joinSubDirOption(now, *option));
}

// The method combo is enabled only for a TLS type above 0 and an editable rule.
void FtpOptionsLogic::applyDependentRules()
{
    const RuleSettings s = *m_rule.settings();
    const int type = m_side == FtpSide::Get ? s.FtpGetSecType : s.FtpPutSecType;
    m_view.setEnabled(ftpControlName(m_side, u"cbx", u"FtpSecMethod"), type > 0 && m_rule.editable());
}

} // namespace travesko::desktop::setup_dest
