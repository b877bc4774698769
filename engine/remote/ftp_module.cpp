/*
 * Wraps one FTP client per side (Get for a source, Put for destinations) and passes its progress,
 * status and certificate events to the rule's handlers while hooked. The free functions turn the
 * rule's stored settings into client settings: createFtpModule makes or frees a module,
 * initFtpModule applies mapFtpSettings and then the compression and TLS choices, and
 * makeRuleFtpModule chains these with the rule's handlers and known-certificates file. While
 * hooked, each work event writes the shared atomic percentage and, once the worker's stop is
 * asked, sends one abort per transfer; m_abortSent guards this and workBegin clears it.
 */
#include "engine/remote/ftp_module.h"

#include "common/logs/debug_trace.h"
#include "common/logs/log_level.h"
#include "common/paths/remote_helpers.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_settings.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/rule_state.h"

#include <QDir>

#include <algorithm>

namespace travesko::engine {

namespace {

// Clamps instead of letting the cast wrap: -5 gives 0 and 70000 gives 65535.
quint16 portOf(int stored) { return static_cast<quint16>(std::clamp(stored, 0, 65535)); }

// Zero or a negative stored value picks the fallback: 0 gives the fallback, 1500 stays 1500.
int timeoutOf(int stored, int fallback) { return stored > 0 ? stored : fallback; }

} // namespace

// ---- The module

FtpModule::FtpModule(FtpSide side)
    : m_side(side)
    , m_files(std::make_unique<ftp::FtpRemoteFiles>(m_client, false))
{
    // The callbacks capture this; they live in m_client, a member, so they are destroyed together
    // with the module.
    m_client.setProgress(ftp::TransferProgress {
        [this](qint64 expected) { workBegin(expected); },
        [this](qint64 done) { work(done); },
        [this] { workEnd(); },
    });
    m_client.setStatusSink([this](const QString &text) { status(text); });
    // The rule log's level 1: the operator sees which certificate was pinned.
    m_client.setCertificateSink([this](const QString &text) {
        // Hooked with a result line, the text reaches the rule log behind the tag without its
        // leading space, as "[FtpGet] " plus the text; otherwise it goes only to the debug trace
        // through status.
        if (m_hooked && m_handlers.resultLine)
            m_handlers.resultLine(tag().mid(1) + text);
        else
            status(text);
    });
}

FtpModule::~FtpModule()
{
    // Unhooking first keeps events raised by the disconnect away from the rule's handlers.
    unhook();
    if (m_client.connected())
        static_cast<void>(m_client.disconnect()); // DataModuleDestroy: errors ignored
}

void FtpModule::setMlsd(bool on)
{
    // An unchanged value keeps the existing file adapter.
    if (on == m_mlsd)
        return;
    m_mlsd = on;
    // The adapter is rebuilt because the MLSD choice is a constructor argument.
    m_files = std::make_unique<ftp::FtpRemoteFiles>(m_client, on);
}

bool FtpModule::assignComp(bool assign)
{
    // Stream mode first; a connected session is told at once.
    if (m_client.connected() && m_client.compressionOn() && !m_client.setCompression(false))
        return false;
    // Only the choice is recorded here; if switching a connected session back to stream mode
    // fails, the old choice is kept and false is returned.
    m_compressor = assign;
    return true;
}

bool FtpModule::assignSSL(int type, int method)
{
    static_cast<void>(method); // every stored method: TLS 1.2 or newer (guarantee 2)
    // Copy, change and set back, so the account and other fields survive.
    ftp::FtpSettings settings = m_client.settings();
    settings.tls = ftp::tlsModeOfStoredType(type);
    // Types 1 to 3 and 4 or above all set the flag; 0 or below clears it.
    m_tlsHandler = type >= 1; // 4 and above: the handler attached, TLS off
    // The pin store pointer is set again because setSettings replaces the whole settings.
    settings.knownCertificates = m_known.get();
    m_client.setSettings(std::move(settings));
    return true;
}

void FtpModule::setKnownCertificatesFile(const QString &path)
{
    // Replacing m_known destroys the old store, so the client's pointer must be refreshed right
    // after; an empty path leaves none.
    m_known = path.isEmpty() ? nullptr : std::make_unique<net::KnownCertificates>(path);
    ftp::FtpSettings settings = m_client.settings();
    settings.knownCertificates = m_known.get();
    m_client.setSettings(std::move(settings));
}

void FtpModule::hook(FtpModuleHandlers handlers)
{
    m_handlers = std::move(handlers);
    m_hooked = true;
}

void FtpModule::unhook()
{
    m_hooked = false;
    m_handlers = {};
}

QString FtpModule::tag() const
{
    return m_side == FtpSide::Get ? QStringLiteral(" [FtpGet] ") : QStringLiteral(" [FtpPut] ");
}

void FtpModule::trace(const QString &text) const
{
    if (m_handlers.debug)
        debugTrace(true, m_handlers.displayName + text);
}

void FtpModule::workBegin(qint64 count)
{
    if (!m_hooked)
        return;
    // Cleared at each transfer start so every transfer can send its own abort.
    m_abortSent = false;
    if (m_side == FtpSide::Get)
        trace(QStringLiteral(" [FtpGet] Step GetInfo: Ftp Get On Work begin ") + QString::number(count));
    else
        trace(QStringLiteral(" [FtpPut] Step PutInfo: Ftp Put On Work begin"));
}

void FtpModule::work(qint64 count)
{
    if (!m_hooked)
        return;
    const QString side = m_side == FtpSide::Get ? QStringLiteral("Get") : QStringLiteral("Put");
    if (m_handlers.progress) {
        const qint64 max = m_progressMax.load();
        // Percentage of the expected size: 512 of 2048 gives 25; a max of 0 gives 0.
        m_handlers.progress->store(max > 0 ? count * 100 / max : 0);
    }
    trace(tag() + QStringLiteral("Ftp ") + side + QStringLiteral(" On Work ") + QString::number(count));
    // Goes on only when a stop check exists, reports a stop, and no abort was sent yet in this
    // transfer.
    if (!m_handlers.terminated || !m_handlers.terminated() || m_abortSent.load())
        return;
    // Set before the abort so work events raised during it return early.
    m_abortSent = true;
    QString resultText;
    ftpAbort(Trace { m_handlers.displayName + tag() + QStringLiteral("Ftp ") + side + QStringLiteral(" On Work Abort "),
                 m_handlers.debug },
        *m_files, true, resultText);
    if (!resultText.isEmpty() && m_handlers.resultLine)
        m_handlers.resultLine(resultText);
}

void FtpModule::workEnd()
{
    if (!m_hooked)
        return;
    if (m_handlers.progress)
        m_handlers.progress->store(0);
    if (m_side == FtpSide::Get)
        trace(QStringLiteral(" [FtpGet] Step GetInfo: Ftp Get On Work End"));
    else
        trace(QStringLiteral(" [FtpPut] Step PutInfo: Ftp Put On Work End"));
}

void FtpModule::status(const QString &text)
{
    if (!m_hooked)
        return;
    if (m_side == FtpSide::Get)
        trace(QStringLiteral(" [FtpGet] Step GetInfo: Ftp Get Status ") + text);
    else
        trace(QStringLiteral(" [FtpPut] Step PutInfo: Ftp Put Status ") + text);
}

QString FtpModule::checksum(ftp::ChecksumCommand command, const QString &fileName)
{
    Result<QByteArray> answer = m_client.checksum(command, fileName);
    // A failed request answers an empty text.
    if (!answer)
        return {};
    // A reply such as " ab12\r\n" becomes "AB12".
    return QString::fromLatin1(answer.value()).trimmed().toUpper();
}

// ---- Settings

ftp::ProxyType ftpProxyTypeOf(int stored)
{
    // Stored values 1 to 8 map in order; 0, negatives and anything above 8 mean no proxy.
    switch (stored) {
    case 1:
        return ftp::ProxyType::UserSite;
    case 2:
        return ftp::ProxyType::Site;
    case 3:
        return ftp::ProxyType::Open;
    case 4:
        return ftp::ProxyType::UserPass;
    case 5:
        return ftp::ProxyType::Transparent;
    case 6:
        return ftp::ProxyType::UserHostFirewallId;
    case 7:
        return ftp::ProxyType::NovellBorder;
    case 8:
        return ftp::ProxyType::HttpConnect;
    default:
        return ftp::ProxyType::None;
    }
}

ftp::FtpSettings mapFtpSettings(const RuleSettings &s, FtpSide side, ftp::FtpSettings base)
{
    const bool get = side == FtpSide::Get;
    base.transferType
        = (get ? s.FtpGetUseAscii : s.FtpPutUseAscii) ? ftp::TransferType::Ascii : ftp::TransferType::Binary;
    base.useHost = get ? s.FtpGetUseHost : s.FtpPutUseHost;
    // The "any" address (the stored default) binds nothing: the data
    // listener takes the control connection's local address.
    const QString boundIp = (get ? s.FtpGetBoundIp : s.FtpPutBoundIp).trimmed();
    // Both the IPv4 and the IPv6 "any" address map to an empty address.
    base.boundIp = boundIp == QStringLiteral("0.0.0.0") || boundIp == QStringLiteral("::") ? QString() : boundIp;
    const quint16 boundPort = portOf(get ? s.FtpGetBoundPort : s.FtpPutBoundPort);
    // Minimum and maximum are the same, so the data port range is that single stored port.
    base.dataPortMin = boundPort;
    base.dataPortMax = boundPort;
    base.connectTimeoutMs
        = timeoutOf(get ? s.FtpGetConnectTimeout : s.FtpPutConnectTimeout, limits::kDefaultConnectTimeoutMs);
    base.readTimeoutMs = timeoutOf(get ? s.FtpGetReadTimeout : s.FtpPutReadTimeout, limits::kDefaultReadTimeoutMs);
    // The transfer time-out falls back to the read default and the listen time-out to the connect
    // default.
    base.transferTimeoutMs
        = timeoutOf(get ? s.FtpGetTransferTimeOut : s.FtpPutTransferTimeout, limits::kDefaultReadTimeoutMs);
    base.listenTimeoutMs
        = timeoutOf(get ? s.FtpGetListenTimeOut : s.FtpPutListenTimeout, limits::kDefaultConnectTimeoutMs);
    // The receive and send buffers of the data connections; the stored
    // default (32768) is below what the kernel gives and so changes nothing.
    base.receiveBufferBytes = get ? s.FtpGetRecvBuffer : s.FtpPutRecvBuffer;
    base.sendBufferBytes = get ? s.FtpGetSendBuffer : s.FtpPutSendBuffer;
    base.passive = get ? s.FtpGetPassive : s.FtpPutPassive;
    base.passiveUseControlHost = get ? s.FtpGetPassiveUseCH : s.FtpPutPassiveUseCH;
    // A fast path stored without passive mode is dropped.
    base.natFastPath = base.passive && (get ? s.FtpGetFastPath : s.FtpPutFastPath);
    base.proxy.type = ftpProxyTypeOf(get ? s.FtpGetProxyType : s.FtpPutProxyType);
    base.proxy.host = get ? s.FtpGetProxyHost : s.FtpPutProxyHost;
    base.proxy.port = portOf(get ? s.FtpGetProxyPort : s.FtpPutProxyPort);
    base.proxy.user = get ? s.FtpGetProxyUsername : s.FtpPutProxyUsername;
    base.proxy.password = get ? s.FtpGetProxyPassword : s.FtpPutProxyPassword;
    return base;
}

bool createFtpModule(
    std::unique_ptr<FtpModule> &module, FtpSide side, bool create, bool recreate, const FtpModuleHandlers &handlers)
{
    // Any exception, such as a failed allocation, answers false.
    try {
        if (create || recreate) {
            // With recreate the old module is freed even when create is also set.
            if (recreate && module) {
                module->unhook();
                module.reset();
            }
            if (!module) {
                module = std::make_unique<FtpModule>(side);
                module->hook(handlers);
            }
            // Always true here, because make_unique either returns a module or throws.
            return module != nullptr;
        }
        // Neither flag: tear down.
        if (module) {
            module->unhook();
            module.reset();
        }
        return module == nullptr;
    } catch (...) {
        return false;
    }
}

bool initFtpModule(FtpModule *module, const RuleSettings &s)
{
    if (!module)
        return false;
    const bool get = module->side() == FtpSide::Get;
    // The client's current settings are the base, so account, TLS and compression survive the
    // table's rows.
    module->client().setSettings(mapFtpSettings(s, module->side(), module->client().settings()));
    // The answers of both assign calls are ignored; the function answers true for any module.
    module->assignComp(get ? s.FtpGetCompressor : s.FtpPutCompressor);
    module->assignSSL(get ? s.FtpGetSecType : s.FtpPutSecType, get ? s.FtpGetSecMethod : s.FtpPutSecMethod);
    return true;
}

// ---- The rule's side

FtpModuleHandlers ruleFtpHandlers(Rule &rule, FtpSide side)
{
    const auto settings = rule.settings().current();
    FtpModuleHandlers handlers;
    handlers.displayName = settings->DisplayName;
    handlers.debug = settings->VidaDi2Debug;
    RuleRunState &state = rule.runtime().state();
    // Pointers into the rule's state, so the handlers must not outlive the rule.
    handlers.progress = side == FtpSide::Get ? &state.inputProgress : &state.outputProgress;
    RuleRuntime &runtime = rule.runtime();
    if (side == FtpSide::Get)
        handlers.terminated = [&runtime] { return runtime.sourceStopAsked(); };
    else
        handlers.terminated = [&runtime] { return runtime.destinationStopAsked(); };
    // The rule is captured by reference, under the same lifetime rule.
    handlers.resultLine = [&rule](const QString &text) { rule.log().line(LineLevel::Result, text); };
    return handlers;
}

QString ruleKnownCertificatesFile(const Rule &rule)
{
    const auto &globals = rule.environment().globals;
    // No globals or an empty settings folder gives an empty path, so no pin store is made.
    if (!globals || globals->SettingsDir.isEmpty())
        return {};
    return QDir(globals->SettingsDir).filePath(kKnownCertificatesFileName);
}

std::unique_ptr<FtpModule> makeRuleFtpModule(Rule &rule, FtpSide side)
{
    std::unique_ptr<FtpModule> module;
    // Create on an empty pointer with no recreate: a new module, hooked to the rule's handlers.
    if (!createFtpModule(module, side, true, false, ruleFtpHandlers(rule, side)))
        return nullptr;
    // Set before initFtpModule so that the settings written by assignSSL carry the pin store.
    module->setKnownCertificatesFile(ruleKnownCertificatesFile(rule));
    // The answer is ignored; the module is never null at this point.
    initFtpModule(module.get(), *rule.settings().current());
    return module;
}

} // namespace travesko::engine
