// The FTP client options of both sides against a recording writer and the
// client's option set: passive and fast path, the bound address, TLS, the
// proxy, the side-specific keys and the sub-directory picker.

#include "common/system/global_settings.h"
#include "desktop/setup_dest/ftp_options_logic.h"
#include "tests/desktop/destination_setup_fakes.h"

#include <gtest/gtest.h>

namespace travesko::desktop::setup_dest {
namespace {

using namespace Qt::StringLiterals;

using testing::FakeRule;
using testing::Log;
using testing::RecordingWriter;
using testing::ScriptedUi;
using testing::ViewState;

// Keeps what the logic sets on controls in the ViewState maps. Enabled and accepted states go to
// maps of their own, which the tests read directly.
class FakeFtpView : public IFtpOptionsView, public ViewState {
public:
    void setChecked(QStringView name, bool on) override { ViewState::setChecked(name, on); }
    void setIndex(QStringView name, int index) override { ViewState::setIndex(name, index); }
    void setText(QStringView name, const QString &text) override { ViewState::setText(name, text); }
    void setEnabled(QStringView name, bool on) override { enabled.insert(name.toString(), on); }
    void setTextAccepted(QStringView name, bool ok) override { accepted.insert(name.toString(), ok); }
};

// Records each (type, method) pair passed to assignTls. With failTls set it refuses without
// calling the base, so the client keeps its previous TLS mode.
class RecordingClient : public FtpClientOptions {
public:
    bool assignTls(int type, int method) override
    {
        tlsCalls.append({ type, method });
        return failTls ? false : FtpClientOptions::assignTls(type, method);
    }
    QList<std::pair<int, int>> tlsCalls;
    bool failTls = false;
};

// Each test runs once per side. The constructor routes the view's change callbacks into the logic,
// so a control set through the view reaches the logic as a user change would.
class FtpOptionsTest : public ::testing::TestWithParam<FtpSide> {
protected:
    FtpOptionsTest()
    {
        view.onCheck = [this](QStringView name, bool on) { logic.checkChanged(name, on); };
        view.onIndex = [this](QStringView name, int index) { logic.indexChanged(name, index); };
        view.onText = [this](QStringView name, const QString &text) { logic.textChanged(name, text); };
    }
    bool get() const { return GetParam() == FtpSide::Get; }
    QString name(const QString &kind, const QString &stem) const { return ftpControlName(GetParam(), kind, stem); }
    QString key(const QString &stem) const
    {
        // Stored keys share the VidaDi1Ftp group, and the side's Get or Put goes before the stem.
        // For example, Get with the stem Passive gives VidaDi1Ftp/GetPassive.
        return QStringLiteral("VidaDi1Ftp/") + (get() ? u"Get"_s : u"Put"_s) + stem;
    }

    Log log;
    FakeRule rule { log };
    RecordingWriter writer { log };
    ScriptedUi ui { log };
    FakeFtpView view;
    RecordingClient client;
    // Declared last because members are built in declaration order and the logic takes references
    // to the rule, writer, ui, view and client above it.
    FtpOptionsLogic logic { GetParam(), rule, writer, ui, view, client, makePlaceholderLists().OutputDirSetup };
};

TEST_P(FtpOptionsTest, ActiveModeIsRefusedWhileTheFastPathIsOn)
{
    // Turning the fast path on also checks passive and writes Passive before FastPath, so FastPath
    // is the last write.
    view.setChecked(name(u"cbx"_s, u"FtpFastPath"_s), true);
    EXPECT_TRUE(view.checked.value(name(u"cbx"_s, u"FtpPassive"_s))); // the fast path made it passive
    EXPECT_EQ(writer.values.value(key(u"Passive"_s)), u"1"_s);
    EXPECT_EQ(writer.values.value(key(u"FastPath"_s)), u"1"_s);
    EXPECT_TRUE(writer.writes().last() == key(u"FastPath"_s) + u"=1"_s);

    log.clear();
    // While the fast path is on, unchecking passive is refused. One error is logged, the box is
    // checked again and Passive=1 is written again, so the settings, the file and the client all
    // stay passive.
    view.setChecked(name(u"cbx"_s, u"FtpPassive"_s), false);
    EXPECT_EQ(log.first(), QStringLiteral("error: Can not use active transfers with NAT fastracking."));
    EXPECT_TRUE(view.checked.value(name(u"cbx"_s, u"FtpPassive"_s)));
    EXPECT_TRUE(get() ? rule.settings()->FtpGetPassive : rule.settings()->FtpPutPassive);
    EXPECT_EQ(writer.writes().last(), key(u"Passive"_s) + u"=1"_s);
    EXPECT_TRUE(client.passive());

    // Once the fast path is off, the same click goes through and stores 0.
    view.setChecked(name(u"cbx"_s, u"FtpFastPath"_s), false);
    view.setChecked(name(u"cbx"_s, u"FtpPassive"_s), false);
    EXPECT_FALSE(client.passive());
    EXPECT_EQ(writer.values.value(key(u"Passive"_s)), u"0"_s);
}

TEST_P(FtpOptionsTest, BoundAddressStoresOnlyValidAddressesAndColoursAlways)
{
    struct Case {
        const char *typed;
        const char *stored;
        bool accepted;
    };
    const Case cases[] = {
        { "192.168.1.300", "0.0.0.0", false },
        { "", "0.0.0.0", false },
        { " 10.0.0.5 ", "10.0.0.5", true },
        { "0.0.0.0", "0.0.0.0", true },
    };
    const QString field = name(u"edt"_s, u"FtpBoundIP"_s);
    for (const Case &c : cases) {
        logic.textChanged(field, QString::fromLatin1(c.typed));
        EXPECT_EQ(view.accepted.value(field), c.accepted) << c.typed;
        EXPECT_EQ(writer.values.value(key(u"BoundIP"_s)), QString::fromLatin1(c.stored)) << c.typed;
    }
    EXPECT_EQ(client.settings().boundIp, QString()); // "0.0.0.0": any local address
    logic.textChanged(field, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(client.settings().boundIp, u"10.0.0.7"_s);

    // While the rule is being read, an invalid address is still marked not accepted, but nothing
    // is logged and the client's address stays as it was.
    rule.readingFlag = true;
    log.clear();
    logic.textChanged(field, QStringLiteral("999.1.1.1"));
    EXPECT_FALSE(view.accepted.value(field));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(client.settings().boundIp, u"10.0.0.7"_s);
}

TEST_P(FtpOptionsTest, SecurityTypeDrivesTheMethodComboAndTheClient)
{
    // Type 2 enables the method combo. The client gets the new type together with the method
    // already stored, which is 3 here.
    view.setIndex(name(u"cbx"_s, u"FtpSecType"_s), 2);
    EXPECT_TRUE(view.enabled.value(name(u"cbx"_s, u"FtpSecMethod"_s)));
    EXPECT_EQ(client.tlsCalls.last(), (std::pair<int, int> { 2, 3 })); // with the stored method
    EXPECT_EQ(client.settings().tls, ftp::TlsMode::Explicit);
    EXPECT_EQ(writer.values.value(key(u"SecType"_s)), u"2"_s);
    view.setIndex(name(u"cbx"_s, u"FtpSecMethod"_s), 1);
    EXPECT_EQ(client.tlsCalls.last(), (std::pair<int, int> { 2, 1 }));
    view.setIndex(name(u"cbx"_s, u"FtpSecType"_s), 0);
    // The default of true means a missing entry would fail, so type 0 must disable the combo
    // explicitly.
    EXPECT_FALSE(view.enabled.value(name(u"cbx"_s, u"FtpSecMethod"_s), true));
}

TEST_P(FtpOptionsTest, ATlsSettingTheClientRefusesIsRevertedNotStored)
{
    // Type 3 is accepted first, then the client refuses type 1. The combo goes back to 3, the
    // stored key keeps 3, the client stays Required, and one error is logged.
    view.setIndex(name(u"cbx"_s, u"FtpSecType"_s), 3);
    client.failTls = true;
    log.clear();
    view.setIndex(name(u"cbx"_s, u"FtpSecType"_s), 1);
    EXPECT_EQ(log.filter(QStringLiteral("error: ")).size(), 1);
    EXPECT_EQ(view.indexes.value(name(u"cbx"_s, u"FtpSecType"_s)), 3);
    EXPECT_EQ(writer.values.value(key(u"SecType"_s)), u"3"_s);
    EXPECT_EQ(client.settings().tls, ftp::TlsMode::Required);
}

TEST_P(FtpOptionsTest, ProxyKeysInOrderAndTypeEightKept)
{
    // Each editProxy call takes the next ProxyFields queued on the ui. The five keys are written
    // in the order type, host, port, user, password.
    ui.proxies.push_back(
        ProxyFields { 8, QStringLiteral("proxy.lan"), 3128, QStringLiteral("u"), QStringLiteral("p") });
    log.clear();
    logic.editProxy();
    EXPECT_EQ(writer.writes(),
        (QStringList { key(u"ProxyType"_s) + u"=8"_s, key(u"ProxyString"_s) + u"=proxy.lan"_s,
            key(u"ProxyPort"_s) + u"=3128"_s, key(u"ProxyUsername"_s) + u"=u"_s, key(u"ProxyPassword"_s) + u"=p"_s }));
    EXPECT_EQ(client.settings().proxy.type, ftp::ProxyType::HttpConnect);
    // Type 9 is stored as given, but the client gets no proxy.
    ui.proxies.push_back(ProxyFields { 9, QString(), 0, QString(), QString() });
    logic.editProxy();
    EXPECT_EQ(writer.values.value(key(u"ProxyType"_s)), u"9"_s);
    EXPECT_EQ(client.settings().proxy.type, ftp::ProxyType::None);
}

TEST_P(FtpOptionsTest, TimeoutsReachTheClient)
{
    // Timeouts reach the client unchanged, and the connect timeout is also stored.
    logic.valueChanged(name(u"edt"_s, u"FtpConnectTimeOut"_s), 1234);
    logic.valueChanged(name(u"edt"_s, u"FtpListenTimeOut"_s), 77);
    EXPECT_EQ(client.settings().connectTimeoutMs, 1234);
    EXPECT_EQ(client.settings().listenTimeoutMs, 77);
    EXPECT_EQ(writer.values.value(key(u"ConnectTimeout"_s)), u"1234"_s);
}

// Names the two instances Get and Put in the test output.
INSTANTIATE_TEST_SUITE_P(BothSides, FtpOptionsTest, ::testing::Values(FtpSide::Get, FtpSide::Put),
    [](const auto &info) { return info.param == FtpSide::Get ? std::string("Get") : std::string("Put"); });

// Two logics share one rule, writer and view, so the expected list shows their writes in call
// order across both sides.
TEST(FtpOptionsSides, SideKeysAndSideOnlyControls)
{
    Log log;
    FakeRule rule(log);
    RecordingWriter writer(log);
    ScriptedUi ui(log);
    FakeFtpView view;
    FtpClientOptions getClient;
    FtpClientOptions putClient;
    // Built without a placeholder list, the source side has no sub-directory field.
    FtpOptionsLogic getSide(FtpSide::Get, rule, writer, ui, view, getClient);
    FtpOptionsLogic putSide(FtpSide::Put, rule, writer, ui, view, putClient, makePlaceholderLists().OutputDirSetup);
    // The source side's buffer key has no side prefix (RecvBuffer), while the destination's has
    // one (PutRecvBuffer). The option combo writes FtpFailIfExist in the VidaDi1Output group.
    getSide.valueChanged(u"edtInputFtpReceiveBuffer", 4096);
    putSide.valueChanged(u"edtOutputFtpReceiveBuffer", 8192);
    getSide.checkChanged(u"cbxInputFtpResumeData", true);
    putSide.checkChanged(u"cbxOutputFtpAppendData", true);
    putSide.indexChanged(u"cmbxOutputFtpOption", 7);
    getSide.checkChanged(u"cbxInputFtpAppendData", true); // not on the source side
    // AppendData on the source side writes nothing, so five writes remain.
    EXPECT_EQ(writer.writes(),
        (QStringList { u"VidaDi1Ftp/RecvBuffer=4096"_s, u"VidaDi1Ftp/PutRecvBuffer=8192"_s, u"VidaDi1Ftp/GetResume=1"_s,
            u"VidaDi1Ftp/PutAppend=1"_s, u"VidaDi1Output/FtpFailIfExist=7"_s }));
    EXPECT_FALSE(getSide.controlNames().contains(QStringLiteral("edtInputFtpSubdirSetup")));
    EXPECT_TRUE(putSide.controlNames().contains(QStringLiteral("cbxOutputFtpAutoCreate")));

    // This test has no fixture, so the view's text callback is bound here to reach the destination
    // side.
    view.onText = [&putSide](QStringView name, const QString &text) { putSide.textChanged(name, text); };
    view.texts.insert(QStringLiteral("edtOutputFtpSubdirSetup"), QString());
    // The field and the setting start empty so that the picks build the whole text.
    rule.edit().FtpOutputDirSetup.clear();
    ui.subDirOptions.push_back(QStringLiteral("%IS"));
    ui.subDirOptions.push_back(QStringLiteral("%FN"));
    // Each pick takes the next queued option, and the second is joined to the first with a
    // backslash, giving %IS\%FN.
    putSide.pickSubDirOption();
    putSide.pickSubDirOption();
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/FtpOutputDirSetup"_s), u"%IS\\%FN"_s);
    EXPECT_TRUE(view.accepted.value(QStringLiteral("edtOutputFtpSubdirSetup")));
    // An unknown placeholder marks the field not accepted.
    putSide.textChanged(u"edtOutputFtpSubdirSetup", QStringLiteral("%NOPE"));
    EXPECT_FALSE(view.accepted.value(QStringLiteral("edtOutputFtpSubdirSetup")));
    EXPECT_EQ(writer.values.value(u"VidaDi1Output/FtpOutputDirSetup"_s), u"%NOPE"_s); // stored all the same
}

TEST(FtpOptionsSides, StoredSettingsMakeTheClientOptions)
{
    // Starts from the default settings and changes only the destination side's fields.
    engine::RuleSettings s = engine::makeDefaultRuleSettings({});
    s.FtpPutPassive = false;
    s.FtpPutFastPath = true; // the fast path wins: passive
    s.FtpPutProxyType = 4;
    s.FtpPutSecType = 1;
    // With the fast path on, passive comes out true even though FtpPutPassive is false. Proxy type
    // 4 maps to UserPass and security type 1 maps to Implicit.
    const FtpClientOptions options = makeFtpClientOptions(s, FtpSide::Put);
    EXPECT_TRUE(options.settings().passive);
    EXPECT_TRUE(options.settings().natFastPath);
    EXPECT_EQ(options.settings().proxy.type, ftp::ProxyType::UserPass);
    EXPECT_EQ(options.settings().tls, ftp::TlsMode::Implicit);
}

} // namespace
} // namespace travesko::desktop::setup_dest
