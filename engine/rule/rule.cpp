#include "engine/rule/rule.h"
#include "engine/reporting/log_texts.h"

#include "common/logs/debug_trace.h"
#include "common/logs/log_files.h"
#include "common/logs/runtime_log.h"
#include "common/paths/paths.h"
#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule_settings_table.h"
#include "engine/scan/rule_workers.h"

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

Rule::Rule(RuleEnvironment environment, std::shared_ptr<RuleServices> services, QObject *parent)
    : QObject(parent)
    , m_env(std::move(environment))
    , m_services(services ? std::move(services) : std::make_shared<RuleServices>())
    , m_log(m_settings, [this] { return liveGlobals()->TcpSrv.Enable; })
    , m_remotes(*this, m_settings, m_log, m_state, kindsOf(m_env))
    , m_runtime(std::make_unique<RuleRuntime>(
          RuleParts { *this, *this, m_env, m_settings, m_log, m_stores, m_remotes, *m_services, m_state }))
{
}

Rule::~Rule()
{
    // Nothing of the rule may go while a job still uses it.
    m_runtime->shutdown();
    m_runtime->stopTriggers();
    release();
}

void Rule::release()
{
    // Each step releases what exists; nothing it meets may escape a destructor.
    const auto guarded = [](const auto &step) {
        try {
            step();
        } catch (...) {
        }
    };
    m_stores.close();
    guarded([&] { m_remotes.release(); });
    guarded([&] { m_services->release(*this); });
    guarded([&] { m_runtime->work() = RuleWorkLists {}; });
    // The stop-tag lines are the last lines of the log file.
    guarded([&] { m_log.stopWriter(m_settings.current()->LogStopTag); });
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
    const GlobalValues &host = *m_env.globals;
    RuleSettings &s = load.settings;
    RuleNames &names = load.names;
    const auto read = [&](LoadStep step, const std::function<void(const KeyRow &)> &afterRow = {}) {
        readRuleKeys(load.ini, names.FrameName, step, load.defaults, s, afterRow);
    };
    const auto fixNames = [&] { m_settings.setNames(names); };
    const auto publish = [&](const RuleSettings &settings) { m_settings.publish(settings); };

    // 1. Work folders, private to this user; the default of the folder keys.
    names.FrameName = ruleFrameName(load.id);
    // One folder for all rules of a start: the one start-up made, when it did.
    const auto folders = host.WorkFolder.isEmpty() ? ensureRuleWorkFolders(m_env.systemTempDir, host.BaseName)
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
    m_runtime->state().runOnce = host.RunOnce;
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
    m_settings.refreshValue(0);

    // 6. Data files and the temporary-name marker.
    names.Files = makeRuleDataFiles(host.SettingsDir, host.DataFileStems, s.RegExFileId);
    names.FtpId = tempSuffixId(s.RegExFileId);
    fixNames();
    m_stores.create(names.Files, [this](LineLevel level, const QString &text) { m_log.step(level, text); });
    m_services->attachSchedule(*this, names.Files.ScheduledEventsFilename);

    // 7. Time window and events (mail bodies decoded to CR LF by their rows).
    read(LoadStep::Events);

    // 8. Debug flag and thread priority.
    read(LoadStep::Thread);
    publish(s);
    m_runtime->setPriority(s.VidaDi2TP);
    m_services->threadPriorityChanged(*this, workerThreadPriority(s.VidaDi2TP));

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
    const Status logStarted = m_log.startWriter(s, names.LogFileName);
    if (!logStarted.ok())
        load.notes.append(logStarted.error().message);

    // 12. The saved run-time log.
    read(LoadStep::RunTimeLog);
    if (s.SaveRTLog)
        loadRunTimeLog(Trace { QStringLiteral("ReadDMVidaDi"), s.VidaDi2Debug }, s.RegExFileId, m_log.runTimeLog(),
            host.SettingsDir, host.BaseName);

    // 13. Run state and the list text.
    read(LoadStep::RunState);
    publish(s);
    m_settings.refreshValue(1);
    m_settings.setListText(makeDisplayNameExt(s.DisplayName, s.EnaVidaDi, s.HoldVidaDi));
    m_stores.setTrace(Trace { s.DisplayName, s.VidaDi2Debug });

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
    m_runtime->state().balancingRecount = s.LBIRecount;

    // 18. FTP settings; the remote clients read them when they are made.
    read(LoadStep::Ftp);
    publish(s);
    m_services->ftpSettingsLoaded(*this);

    // 19., 20. The rule's web account and information lines.
    // Published with the scan set-up: the masks below read neither.
    read(LoadStep::Http);
    read(LoadStep::ThreadInfo);

    // 21. Masks.
    m_settings.rebuildFileMasks();
    m_settings.rebuildFolderMasks();
    m_services->masksRebuilt(*this);

    // 22. Scan set-up; nothing starts here: the host starts the timer, the
    // scheduled events and the change notification when scanning begins.
    read(LoadStep::ScanSetup);
    // The last publish: the load's copy goes into the snapshot itself.
    const int scanInterval = s.MRScanTime;
    m_settings.publish(std::move(s));
    m_runtime->setScanInterval(scanInterval);
    m_services->loadSchedule(*this);

    const std::shared_ptr<const RuleSettings> loadedSettings = m_settings.current();
    for (const QString &note : std::as_const(load.notes))
        loadNote(*loadedSettings, note);

    // 23.
    m_runtime->state().loaded = true;
    return Status::success();
}

void Rule::openFileTables(const RuleSettings &settings, const KeyRow &row)
{
    // Found once: the load compares each row it reads with them.
    static const KeyRow *const fileMemoryConfig = stepRow(LoadStep::Input, u"FMConfig");
    static const KeyRow *const checkSubject = stepRow(LoadStep::Input, u"RegExCheckSubject");
    if (&row == fileMemoryConfig) {
        m_stores.fileMemory()->prepareLookup(settings.FileMemCfg);
    } else if (&row == checkSubject) {
        if (settings.RenameFiles)
            m_stores.fileRenames()->open();
        if (settings.FileMem)
            m_stores.fileMemory()->open(settings.FMSynchronous, true);
    }
}

void Rule::openOutputTables(const RuleSettings &settings, const KeyRow &row)
{
    static const KeyRow *const renameDirs = stepRow(LoadStep::Output, u"RenameDirsIfExist");
    static const KeyRow *const clearDestMemory = stepRow(LoadStep::Output, u"ClearDestMemAtStartup");
    if (&row == renameDirs) {
        if (settings.RenameDirs)
            m_stores.folderRenames()->open();
    } else if (&row == clearDestMemory) {
        // The destination memory uses the file memory's durability setting.
        if (settings.DestMem)
            m_stores.destinationMemory()->open(settings.FMSynchronous);
    }
}

void Rule::loadNote(const RuleSettings &settings, const QString &text)
{
    // A note of the load is rare and matters (a shared number, a refused
    // folder): it always reaches the debug output.
    debugTrace(true, sanitizeLogText(settings.DisplayName + QStringLiteral(" ReadDMVidaDi, ") + text));
    m_log.line(LineLevel::Result, QStringLiteral(" ReadDMVidaDi, ") + text);
}

// ---- "Copy To"

Status Rule::writeToSettings(
    ini::IniFile &ini, ini::ScriptStore &psc, const QString &frameName, const CopyGroups &groups) const
{
    return writeRuleGroups(ini, psc, frameName, groups, *m_settings.current());
}

std::shared_ptr<const GlobalValues> Rule::liveGlobals() const { return engine::liveGlobals(m_env); }

} // namespace travesko::engine
