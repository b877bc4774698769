/*
 * Keeps the host's optional FTP and HTTP servers, plus an EngineHttpRules adapter that lets the
 * HTTP server read and act on the core's rules by list position. Each create, reInit and free call
 * takes a fresh snapshot of the global values and builds, reconfigures or drops one server. Every
 * EngineHttpRules method resolves its index through engineRuleAt, so an index must lie within the
 * core's rule list.
 */
#include "host/builtin_servers.h"

#include "host/engine_rules.h"
#include "host/startup_core.h"

#include "common/logs/runtime_log.h"
#include "platform/ini/ini_file.h"

#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/scan/rule_runtime.h"
#include "platform/threads/posted_call.h"

namespace travesko {

namespace {

// Joins base name and version, e.g. "X" and "3.0" give "X v3.0".
QString programText(const GlobalValues &values) { return values.BaseName + QStringLiteral(" v") + values.VersionText; }

} // namespace

EngineHttpRules::EngineHttpRules(StartupCore &core, GlobalSettings &globals)
    : m_core(core)
    , m_globals(globals)
{
}

// The HTTP page's indexes run from 0 to count() - 1.
int EngineHttpRules::count() const { return static_cast<int>(m_core.Rules().size()); }

httpsrv::HttpRuleState EngineHttpRules::state(int index) const
{
    const engine::Rule &rule = engineRuleAt(m_core, index);
    // One settings snapshot, so every field below comes from the same current settings.
    const auto settings = rule.settings().current();
    httpsrv::HttpRuleState state;
    state.displayName = settings->DisplayName;
    state.enabled = settings->EnaVidaDi;
    state.held = settings->HoldVidaDi;
    state.running = rule.runtime().sourceRunning();
    // Terminating is reported only while the source runs, so a stop asked after the source ended
    // shows as not running.
    state.terminating = state.running && rule.runtime().sourceStopAsked();
    state.httpUsername = settings->HttpUsername;
    state.httpPassword = settings->HttpPassword;
    state.enaExecute = settings->HttpEnaExecute;
    state.enaHold = settings->HttpEnaHold;
    state.enaClearLog = settings->HttpEnaClearRTLog;
    state.enaClearLogs = settings->HttpEnaClearRTLogs;
    state.hidden = settings->HttpHideRule;
    return state;
}

QStringList EngineHttpRules::logLines(int index) const
{
    // The lines are read through a Locked view of the rule's runtime log and returned by value.
    ThreadStringList::Locked locked(engineRuleAt(m_core, index).log().runTimeLog());
    return locked.list();
}

void EngineHttpRules::clearLog(int index)
{
    engine::Rule &rule = engineRuleAt(m_core, index);
    // The log in memory is cleared first; delRunTimeLog then gets a trace named "<DisplayName>
    // Clear RunTime Log" with the rule's file id, settings folder and base name.
    rule.log().runTimeLog().clear();
    const auto values = m_globals.values();
    const auto settings = rule.settings().current();
    delRunTimeLog(Trace { settings->DisplayName + QStringLiteral(" Clear RunTime Log"), settings->VidaDi2Debug },
        settings->RegExFileId, values->SettingsDir, values->BaseName);
}

void EngineHttpRules::setHold(int index, bool hold)
{
    engine::Rule &rule = engineRuleAt(m_core, index);
    // The hold takes effect in memory at once, and the stored flag follows later.
    rule.settings().setHeld(hold);
    // The settings file belongs to the main thread: the write is queued there.
    StartupCore *core = &m_core;
    // The section is the frame name plus "Output", e.g. "Rule3" gives "Rule3Output"; the lambda
    // captures the core pointer, the section text and the flag, not the rule.
    const QString section = rule.settings().frameName() + QStringLiteral("Output");
    threads::postCall(&rule, [core, section, hold] {
        // The hold is in force already; a failed write loses only the
        // stored flag, which the settings store keeps as its last error.
        (void)core->Settings().WriteBool(section, QStringLiteral("HoldVidaDi"), hold);
    });
    // A stop is asked only once, while the source runs; releasing a hold never starts the source.
    if (hold && rule.runtime().sourceRunning() && !rule.runtime().sourceStopAsked())
        rule.runtime().stopSource();
}

void EngineHttpRules::execute(int index)
{
    (void)engineRuleAt(m_core, index).runtime().startSource(); // a held or running rule starts nothing
}

void EngineHttpRules::log(int index, const QString &text)
{
    engineRuleAt(m_core, index).log().line(LineLevel::Always, text);
}

// m_rules is built from the same core and globals as the servers it serves.
BuiltinServers::BuiltinServers(StartupCore &core, GlobalSettings &globals)
    : m_globals(globals)
    , m_rules(core, globals)
{
}

BuiltinServers::~BuiltinServers() { freeAll(); }

void BuiltinServers::createEnabled()
{
    const auto values = m_globals.values();
    // HTTP is created before FTP.
    if (values->Http.Enable)
        createHttp();
    if (values->FtpSrv.Enable)
        createFtp();
}

void BuiltinServers::createFtp()
{
    const auto values = m_globals.values();
    // Any earlier FTP server is replaced; logging is set up before init, and start runs only when
    // init succeeds.
    m_ftp = std::make_unique<ftpsrv::FtpServer>();
    m_ftp->logInit(values->FtpSrv.Logging, values->FtpSrv);
    if (m_ftp->init(ftpsrv::configFromSettings(values->FtpSrv, values->VersionText)))
        m_ftp->start();
}

void BuiltinServers::createHttp()
{
    const auto values = m_globals.values();
    // The debug flag is passed as a call, so it is read from the globals each time rather than
    // fixed here; the lambda holds this, and m_http is freed with this object.
    m_http = std::make_unique<httpsrv::HttpServer>(
        m_rules, m_globals.httpTemplates(), [this] { return m_globals.httpDebugFlag(); });
    m_http->start(httpsrv::httpConfigFromSettings(values->Http, programText(*values)));
}

void BuiltinServers::reInitFtp()
{
    const auto values = m_globals.values();
    // Switched off frees the server, switched on without one creates it, and otherwise the live
    // server is re-initialised.
    if (!values->FtpSrv.Enable)
        m_ftp.reset();
    else if (!m_ftp)
        createFtp();
    else
        m_ftp->reInit(ftpsrv::configFromSettings(values->FtpSrv, values->VersionText));
}

void BuiltinServers::reInitHttp()
{
    const auto values = m_globals.values();
    if (!values->Http.Enable)
        m_http.reset();
    else if (!m_http)
        createHttp();
    else
        m_http->reInit(httpsrv::httpConfigFromSettings(values->Http, programText(*values)));
}

void BuiltinServers::ftpLogInit()
{
    // Nothing happens when no FTP server exists.
    if (m_ftp)
        m_ftp->logInit(m_globals.values()->FtpSrv.Logging, m_globals.values()->FtpSrv);
}

void BuiltinServers::freeAll()
{
    // FTP is freed before HTTP.
    m_ftp.reset();
    m_http.reset();
}

} // namespace travesko
