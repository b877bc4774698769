#include "engine/rule/rule.h"
#include "engine/reporting/log_texts.h"

#include "common/logs/debug_trace.h"
#include "common/logs/log_files.h"
#include "common/logs/runtime_log.h"
#include "common/paths/paths.h"
#include "common/system/global_settings.h"
#include "engine/remote/rule_remotes.h"
#include "engine/reporting/log_safe_text.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_files.h"
#include "engine/rule/rule_parts.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_settings_table.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/rule/rule_stores.h"
#include "engine/scan/rule_runtime.h"
#include "engine/scan/rule_state.h"
#include "engine/scan/rule_workers.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"

#include <QRegularExpression>

#include <algorithm>
#include <exception>

namespace travesko::engine {

namespace {

const QString kRegExFileIdKey = QStringLiteral("RegExFileId");

} // namespace

// ---- Rule numbers

RuleIdAllocator RuleIdAllocator::Scan(const ini::IniFile &ini, int regExLastId)
{
    static const QRegularExpression commonSection(
        QStringLiteral("^FrameVidaDi\\d+Common$"), QRegularExpression::CaseInsensitiveOption);
    QList<int> ids;
    for (const QString &section : ini.readSections()) {
        if (!commonSection.match(section).hasMatch())
            continue;
        const int id = ini.readInteger(section, kRegExFileIdKey, 0);
        if (id != 0)
            ids.append(id);
    }
    return RuleIdAllocator(regExLastId, ids);
}

RuleIdAllocator::RuleIdAllocator(int regExLastId, const QList<int> &storedIds)
    : m_lastId(regExLastId)
    , m_next(std::max(regExLastId, 0)) // a hand-edited negative value never hands out 0
{
    for (int id : storedIds)
        m_next = std::max(m_next, id);
}

RuleIdAllocator::Claim RuleIdAllocator::claim(int storedId)
{
    if (storedId != 0 && !m_taken.contains(storedId)) {
        m_taken.insert(storedId);
        return Claim { storedId, false, storedId };
    }
    do
        ++m_next;
    while (m_taken.contains(m_next));
    m_taken.insert(m_next);
    m_lastId = m_next;
    const Claim claim { m_next, true, storedId };
    if (claim.duplicate())
        m_renumbered.append(claim);
    return claim;
}

// ---- Creation and destruction

struct Rule::LoadContext {
    ini::IniFile &ini;
    bool &saveIni;
    ini::ScriptStore &psc;
    int id;
    LogNameClaims &logFiles;
    RuleIdAllocator &ids;
    RuleSettings settings;
    DefaultContext defaults;
    RuleNames names;
    QStringList notes; // logged once the rule's log writer runs
};

namespace {

std::shared_ptr<const RemoteKinds> kindsOf(const RuleEnvironment &environment)
{
    if (environment.remoteKinds)
        return environment.remoteKinds;
    // The standard kinds live for the whole process.
    return std::shared_ptr<const RemoteKinds>(&standardRemoteKinds(), [](const RemoteKinds *) {});
}

} // namespace

// Each part by value, in the order they are made; the runtime's jobs use
// every part before it, so it goes first (~Rule ends its jobs before
// anything else, and the members go in the reverse order).
struct Rule::Parts {
    Parts(Rule &rule, RuleEnvironment env, std::shared_ptr<RuleServices> hostServices)
        : environment(std::move(env))
        , services(hostServices ? std::move(hostServices) : std::make_shared<RuleServices>())
        , log(settings, [&rule] { return rule.liveGlobals()->TcpSrv.Enable; })
        , remotes(rule, settings, log, state, kindsOf(environment))
        , runtime(std::make_unique<RuleRuntime>(
              RuleParts { rule, rule, environment, settings, log, stores, remotes, *services, state }))
    {
    }

    const RuleEnvironment environment;
    std::shared_ptr<RuleServices> services;
    RuleSettingsSnapshot settings;
    RuleLogger log;
    RuleStores stores;
    RuleRunState state; // the runtime's flags (RuleRuntime::state())
    RuleRemotes remotes;
    std::unique_ptr<RuleRuntime> runtime;
};

Rule::Rule(RuleEnvironment environment, std::shared_ptr<RuleServices> services, QObject *parent)
    : QObject(parent)
    , m_parts(std::make_unique<Parts>(*this, std::move(environment), std::move(services)))
{
}

Rule::~Rule()
{
    // Nothing of the rule may go while a job still uses it.
    m_parts->runtime->shutdown();
    m_parts->runtime->stopTriggers();
    release();
}

RuleSettingsSnapshot &Rule::settings() { return m_parts->settings; }
const RuleSettingsSnapshot &Rule::settings() const { return m_parts->settings; }
RuleLogger &Rule::log() { return m_parts->log; }
RuleRuntime &Rule::runtime() { return *m_parts->runtime; }
const RuleRuntime &Rule::runtime() const { return *m_parts->runtime; }
RuleStores &Rule::stores() { return m_parts->stores; }
RuleRemotes &Rule::remotes() { return m_parts->remotes; }
RuleServices &Rule::services() { return *m_parts->services; }
const RuleEnvironment &Rule::environment() const { return m_parts->environment; }

void Rule::release()
{
    // Each step releases what exists; nothing it meets may escape a destructor.
    const auto guarded = [](const auto &step) {
        try {
            step();
        } catch (...) {
        }
    };
    m_parts->stores.close();
    guarded([&] { m_parts->remotes.release(); });
    guarded([&] { m_parts->services->release(*this); });
    guarded([&] { m_parts->runtime->work() = RuleWorkLists {}; });
    // The stop-tag lines are the last lines of the log file.
    guarded([&] { m_parts->log.stopWriter(m_parts->settings.current()->LogStopTag); });
}

// ---- Loading

Status Rule::loadFromSettings(
    ini::IniFile &ini, bool &saveIni, ini::ScriptStore &psc, int id, LogNameClaims &logFiles, RuleIdAllocator &ids)
{
    LoadContext load { ini, saveIni, psc, id, logFiles, ids, RuleSettings {}, DefaultContext {}, RuleNames {}, {} };
    try {
        return readSteps(load);
    } catch (const std::exception &e) {
        return makeError(ErrorCode::Internal,
            QStringLiteral("Rule not loaded. Rule: ") + ruleFrameName(id) + QStringLiteral(" Error: ")
                + QString::fromLocal8Bit(e.what()));
    }
}

Status Rule::readSteps(LoadContext &load)
{
    const GlobalValues &host = *m_parts->environment.globals;
    RuleSettings &s = load.settings;
    RuleNames &names = load.names;
    const auto read = [&](LoadStep step, const std::function<void(const KeyRow &)> &afterRow = {}) {
        readRuleKeys(load.ini, names.FrameName, step, load.defaults, s, afterRow);
    };
    const auto fixNames = [&] { m_parts->settings.setNames(names); };
    const auto publish = [&](const RuleSettings &settings) { m_parts->settings.publish(settings); };

    // 1. Work folders, private to this user; the default of the folder keys.
    names.FrameName = ruleFrameName(load.id);
    // One folder for all rules of a start: the one start-up made, when it did.
    const auto folders = host.WorkFolder.isEmpty()
        ? ensureRuleWorkFolders(m_parts->environment.systemTempDir, host.BaseName)
        : ruleWorkFoldersAt(host.WorkFolder);
    if (!folders.ok())
        return makeError(folders.error().code,
            QStringLiteral("Rule not loaded. Rule: ") + names.FrameName + QStringLiteral(" Error: ")
                + folders.error().message,
            folders.error().detail);
    if (!folders.value().Note.isEmpty())
        load.notes.append(folders.value().Note);
    names.DefaultFolder = folders.value().DefaultFolder;
    names.CryptoTempDir = folders.value().CryptoTempDir;
    load.defaults.position = load.id;
    load.defaults.defaultFolder = names.DefaultFolder;

    // 2., 3.
    m_parts->runtime->state().runOnce = host.RunOnce;
    fixNames();

    // 4. The rule number; a new one is written back at once and the host saves
    // the store after loading every rule.
    read(LoadStep::RuleNumber);
    const RuleIdAllocator::Claim claim = load.ids.claim(s.RegExFileId);
    if (claim.isNew) {
        s.RegExFileId = claim.id;
        const Status written
            = load.ini.writeInteger(ruleSectionName(names.FrameName, RuleSection::Common), kRegExFileIdKey, claim.id);
        if (!written.ok())
            load.notes.append(
                QStringLiteral("The new rule number could not be stored. Error: ") + written.error().message);
        load.saveIni = true;
        if (claim.duplicate())
            load.notes.append(QStringLiteral("Rule number ") + QString::number(claim.storedId)
                + QStringLiteral(" is used by another rule; this rule now has number ") + QString::number(claim.id));
    }
    publish(s);
    m_parts->settings.refreshValue(0);

    // 6. Data files and the temporary-name marker.
    names.Files = makeRuleDataFiles(host.SettingsDir, host.DataFileStems, s.RegExFileId);
    names.FtpId = tempSuffixId(s.RegExFileId);
    fixNames();
    m_parts->stores.create(
        names.Files, [this](LineLevel level, const QString &text) { m_parts->log.step(level, text); });
    // A job told to stop waits for no other program's hold on the rule's
    // memories: each statement would wait out the busy time-out, and what
    // it fails to record the rule keeps for its next run.
    m_parts->stores.setGiveUp([runtime = m_parts->runtime.get()] {
        return (runtime->sourceRunning() && runtime->sourceStopAsked())
            || (runtime->destinationRunning() && runtime->destinationStopAsked());
    });
    m_parts->services->attachSchedule(*this, names.Files.ScheduledEventsFilename);

    // 7. Time window and events (mail bodies decoded to CR LF by their rows).
    read(LoadStep::Events);

    // 8. Debug flag and thread priority.
    read(LoadStep::Thread);
    publish(s);
    m_parts->runtime->setPriority(s.VidaDi2TP);
    m_parts->services->threadPriorityChanged(*this, workerThreadPriority(s.VidaDi2TP));

    // 9. Log settings, normalised by their rows.
    read(LoadStep::Logging);

    // 10. The log file's name.
    load.defaults.defaultLogName
        = defaultRuleLogName(host.SettingsDir, host.BaseName, s.RegExFileId, host.ServiceMode, s.SrvLogPrefix);
    read(LoadStep::LogName);
    const Trace trace { names.FrameName + QStringLiteral(" ReadDMVidaDi, "), s.VidaDi2Debug };
    const RuleLogName logName = resolveRuleLogName(
        trace, s.RegExFileId, s.LogName, load.defaults.defaultLogName, host.ServiceMode, s.SrvLogPrefix, load.logFiles);
    s.LogName = logName.LogName;
    names.LogFileName = logName.WriterName;
    fixNames();

    // 11. The log writer: append, size limit in force.
    read(LoadStep::LogWriter);
    const Status logStarted = m_parts->log.startWriter(s, names.LogFileName);
    if (!logStarted.ok())
        load.notes.append(logStarted.error().message);

    // 12. The saved run-time log.
    read(LoadStep::RunTimeLog);
    if (s.SaveRTLog)
        loadRunTimeLog(Trace { QStringLiteral("ReadDMVidaDi"), s.VidaDi2Debug }, s.RegExFileId,
            m_parts->log.runTimeLog(), host.SettingsDir, host.BaseName);

    // 13. Run state and the list text.
    read(LoadStep::RunState);
    publish(s);
    m_parts->settings.refreshValue(1);
    m_parts->settings.setListText(makeDisplayNameExt(s.DisplayName, s.EnaVidaDi, s.HoldVidaDi));
    m_parts->stores.setTrace(Trace { s.DisplayName, s.VidaDi2Debug });

    // 14. Error mark and page layout.
    read(LoadStep::Layout);

    // 15. Scripts.
    // Published with the source settings: nothing before reads the scripts
    // (each publish copies the whole settings, and start-up makes thousands).
    readRuleScripts(load.psc, names.FrameName, s);

    // 16. Source: the lookup follows "FMConfig"; the rename tables and the
    // file memory open after "RegExCheckSubject".
    read(LoadStep::Input, [&](const KeyRow &row) { openFileTables(s, row); });

    // 17. Destinations: the directory rename tables open after
    // "RenameDirsIfExist", the destination memory after "ClearDestMemAtStartup".
    read(LoadStep::Output, [&](const KeyRow &row) { openOutputTables(s, row); });
    m_parts->runtime->state().balancingRecount = s.LBIRecount;

    // 18. FTP settings; the remote clients read them when they are made.
    read(LoadStep::Ftp);
    publish(s);
    m_parts->services->ftpSettingsLoaded(*this);

    // 19., 20. The rule's web account and information lines.
    // Published with the scan set-up: the masks below read neither.
    read(LoadStep::Http);
    read(LoadStep::ThreadInfo);

    // 21. Masks.
    m_parts->settings.rebuildFileMasks();
    m_parts->settings.rebuildFolderMasks();
    m_parts->services->masksRebuilt(*this);

    // 22. Scan set-up; nothing starts here: the host starts the timer, the
    // scheduled events and the change notification when scanning begins.
    read(LoadStep::ScanSetup);
    // The last publish: the load's copy goes into the snapshot itself.
    const int scanInterval = s.MRScanTime;
    m_parts->settings.publish(std::move(s));
    m_parts->runtime->setScanInterval(scanInterval);
    m_parts->services->loadSchedule(*this);

    const std::shared_ptr<const RuleSettings> loadedSettings = m_parts->settings.current();
    for (const QString &note : std::as_const(load.notes))
        loadNote(*loadedSettings, note);

    // 23.
    m_parts->runtime->state().loaded = true;
    return Status::success();
}

void Rule::openFileTables(const RuleSettings &settings, const KeyRow &row)
{
    // Found once: the load compares each row it reads with them.
    static const KeyRow *const fileMemoryConfig = stepRow(LoadStep::Input, u"FMConfig");
    static const KeyRow *const checkSubject = stepRow(LoadStep::Input, u"RegExCheckSubject");
    if (&row == fileMemoryConfig) {
        m_parts->stores.fileMemory()->prepareLookup(settings.FileMemCfg);
    } else if (&row == checkSubject) {
        if (settings.RenameFiles)
            m_parts->stores.fileRenames()->open();
        if (settings.FileMem)
            m_parts->stores.fileMemory()->open(settings.FMSynchronous, true);
    }
}

void Rule::openOutputTables(const RuleSettings &settings, const KeyRow &row)
{
    static const KeyRow *const renameDirs = stepRow(LoadStep::Output, u"RenameDirsIfExist");
    static const KeyRow *const clearDestMemory = stepRow(LoadStep::Output, u"ClearDestMemAtStartup");
    if (&row == renameDirs) {
        if (settings.RenameDirs)
            m_parts->stores.folderRenames()->open();
    } else if (&row == clearDestMemory) {
        // The destination memory uses the file memory's durability setting.
        if (settings.DestMem)
            m_parts->stores.destinationMemory()->open(settings.FMSynchronous);
    }
}

void Rule::loadNote(const RuleSettings &settings, const QString &text)
{
    // A note of the load is rare and matters (a shared number, a refused
    // folder): it always reaches the debug output.
    debugTrace(true, sanitizeLogText(settings.DisplayName + QStringLiteral(" ReadDMVidaDi, ") + text));
    m_parts->log.line(LineLevel::Result, QStringLiteral(" ReadDMVidaDi, ") + text);
}

// ---- "Copy To"

Status Rule::writeToSettings(
    ini::IniFile &ini, ini::ScriptStore &psc, const QString &frameName, const CopyGroups &groups) const
{
    return writeRuleGroups(ini, psc, frameName, groups, *m_parts->settings.current());
}

std::shared_ptr<const GlobalValues> Rule::liveGlobals() const { return engine::liveGlobals(m_parts->environment); }

} // namespace travesko::engine
