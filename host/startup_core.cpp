#include "host/startup_core.h"

#include "common/logs/debug_trace.h"
#include "common/paths/paths.h"
#include "common/system/version.h"
#include "engine/rule/rule_files.h"
#include "host/startup_settings.h"
#include "platform/compat/delphi_strings.h"
#include "platform/compat/trusted_file.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QSysInfo>

#include <algorithm>
#include <csignal>
#include <exception>
#include <utility>

#include <sys/resource.h>

namespace travesko {

namespace {

QString exceptionText(const std::exception_ptr &caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

// A file-size limit (RLIMIT_FSIZE, "ulimit -f") answers a write past it with
// SIGXFSZ, whose default action ends the whole program in the middle of a
// copy. Ignored, the write fails with EFBIG instead: the copy reports the
// file as too large, removes its temporary file, and the rule logs the error
// and retries. A handler someone else installed is left alone.
void ignoreFileSizeSignal()
{
    struct sigaction current = {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGXFSZ, SIG_IGN);
}

// Each copy waiting in a rule's batch holds a descriptor or two until its
// commit, several rules at once; the usual soft limit of 1024 is raised to
// the hard limit (at most kMaxOpenFiles). A batch out of descriptors commits
// early, so a low limit costs speed, never a file.
void raiseOpenFileLimit()
{
    constexpr rlim_t kMaxOpenFiles = 65536;
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kMaxOpenFiles : std::min(limit.rlim_max, kMaxOpenFiles);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

StartupEnvironment StartupEnvironment::fromProcess()
{
    StartupEnvironment environment;
    environment.Arguments = QCoreApplication::arguments();
    environment.ProgramPath = programPathFromArgument0(
        environment.Arguments.value(0), QDir::currentPath(), QCoreApplication::applicationFilePath());
    environment.Folders = systemSettingsFolderCandidates();
    environment.HostName = QSysInfo::machineHostName();
    environment.VersionText = getVersionString();
    return environment;
}

StartupCore::StartupCore(
    HostPolicy policy, GlobalSettings &globals, RuleFactory &rules, HostHooks &hooks, compat::Clock clock)
    : m_policy(policy)
    , m_globals(globals)
    , m_ruleFactory(rules)
    , m_hooks(hooks)
    , m_exceptionLog(clock)
    , m_clock(std::move(clock))
{
    std::fegetenv(&m_defaultFpu);
}

StartupCore::~StartupCore()
{
    // The rules go before the stores they were loaded from.
    m_rules.clear();
    engine::removeFreshWorkFolders(m_workFolders);
    if (m_fpuOptionOn)
        std::fesetenv(&m_defaultFpu);
}

Status StartupCore::Run(const StartupEnvironment &environment)
{
    if (Status prepared = prepare(environment); !prepared)
        return prepared;
    loadGlobalSettings();
    buildRuleList();
    startRules();
    finishStartup();
    return {};
}

Status StartupCore::prepare(const StartupEnvironment &environment)
{
    m_hooks.beforeStartup(*this);
    ignoreFileSizeSignal();
    raiseOpenFileLimit();

    m_switches = parseCommandLine(environment.Arguments, m_policy.Kind());
    // "/MEMLEAK" is kept for the hosts; a leak report needs a sanitizer build
    // (LeakSanitizer reports at exit on its own).
    m_globals.logFiles().clear();
    m_rules.clear();
    m_identity = identifyProgram(environment.ProgramPath, m_policy.Kind());
    m_hostName = environment.HostName;

    Result<SettingsFolder> folder = m_policy.choosesSettingsFolder()
        ? chooseSettingsFolder(m_identity.ExeDir, m_identity.BaseName, environment.Folders)
        : serviceSettingsFolder(m_identity.ExeDir); // beside the program, and only there
    if (!folder)
        return folder.error();
    m_folder = folder.value();
    for (const QString &refused : std::as_const(m_folder.Refused))
        debugTrace(true, m_identity.BaseName + QStringLiteral(", ") + refused);

    m_exceptionLog.setFileName(exceptionLogName());
    if (m_folder.Source != SettingsFolderSource::ProgramFolder) {
        // Not where the operator put the program: the settings there are not
        // the ones in use, so this is said, not only traced.
        warn(m_folder.Refused.join(u'\n') + QStringLiteral("\nSettings folder in use instead: ") + m_folder.Dir);
    }
    // The private temporary folder the rules also use: the default of the
    // settings that point into "the temporary folder". Made once per start and
    // shared by every rule.
    engine::removeFreshWorkFolders(m_workFolders);
    m_workFolders = {};
    if (Result<engine::RuleWorkFolders> work
        = engine::ensureRuleWorkFolders(environment.Folders.TempDir, m_identity.BaseName);
        work) {
        m_workFolders = work.value();
        m_tempDir = m_workFolders.DefaultFolder;
        if (!m_workFolders.Note.isEmpty())
            debugTrace(true, m_identity.BaseName + QStringLiteral(", ") + m_workFolders.Note);
    } else {
        // Those defaults then stay empty rather than name a folder another user
        // may control.
        fail(work.error().message);
    }

    m_settings = std::make_unique<ini::IniFile>(settingsFileName(), ini::IniEncoding::Utf16Le);
    m_scripts = std::make_unique<ini::ScriptStore>(scriptFileName());
    // The commands of the settings and the scripts run with the program's
    // rights: files another user could have written are not obeyed.
    m_settings->setTrustedOnly(true);
    m_scripts->File().setTrustedOnly(true);

    m_globals.update([&](GlobalValues &values) {
        values.SettingsDir = m_folder.Dir;
        values.ExeDir = m_identity.ExeDir;
        values.ExeFileName = m_identity.ExeFileName;
        values.BaseName = m_identity.BaseName;
        values.DataFileStems = makeDataFileStems(m_identity.BaseName);
        values.VersionText = environment.VersionText;
        values.FirstRuleIndex = 0;
        values.LastRuleIndex = -1;
        values.RunOnce = m_switches.RunOnce;
        values.ServiceMode = m_policy.isService();
        values.RuleIdList = m_switches.RuleIdList;
        values.WorkFolder = m_tempDir;
    });

    if (m_policy.isService()) {
        const QString started = QStringLiteral("Service ") + m_identity.BaseName + QStringLiteral(" v")
            + environment.VersionText + QStringLiteral(" Started");
        debugTrace(true, started);
        m_hooks.report(ReportKind::Info, started);
    }

    // Read from the file itself, before the in-memory copy exists.
    applyFpuOption(m_settings->readBool(ini_names::Options, ini_names::NoFpuExceptions, false));
    return {};
}

void StartupCore::applyFpuOption(bool noFpuExceptions)
{
    if (noFpuExceptions) {
        fedisableexcept(FE_ALL_EXCEPT); // every floating-point exception masked
        m_fpuOptionOn = true;
    } else if (m_fpuOptionOn) {
        std::fesetenv(&m_defaultFpu);
        m_fpuOptionOn = false;
    }
}

void StartupCore::loadGlobalSettings()
{
    ini::IniFile &settings = Settings();
    debugTrace(true, m_identity.BaseName + QStringLiteral(", Load Global Settings from ") + settingsFileName());
    m_hooks.hint(QStringLiteral("Loading Global Settings.."));

    loadSettingsCopy();

    if (!settings.readBool(ini_names::Options, ini_names::UnicodeIniFile, false)) {
        (void)settings.WriteBool(ini_names::Options, ini_names::UnicodeIniFile, true);
        save(ini_names::UnicodeIniFile);
    }

    const GlobalDefaults defaults { m_folder.Dir, m_identity.BaseName, m_tempDir };
    OptionsValues options = readOptionsSection(settings, m_policy, defaults);
    m_storedQty = readStoredQty(settings);
    m_ruleCount = m_policy.ruleCount(m_storedQty);
    m_cycleIntervalMs = m_policy.cycleIntervalMs(options.CyclusTime);
    if (m_policy.writesBackNormalisedOptions()) {
        // The desktop's edits write what they show; it reaches the file only when
        // a later start-up step saves.
        if (m_cycleIntervalMs != options.CyclusTime)
            (void)settings.writeInteger(ini_names::Options, ini_names::CyclusTime, m_cycleIntervalMs);
        if (m_ruleCount != m_storedQty)
            (void)settings.writeInteger(ini_names::Options, ini_names::Qty, m_ruleCount);
    }
    options.CyclusTime = m_cycleIntervalMs;
    // Only the service takes these as stored; the desktop keeps them in range.
    if (m_cycleIntervalMs <= 0)
        notice(QStringLiteral("Settings note. File: %1 Key: [Options] CyclusTime=%2 The common scan cycle is off: "
                              "only rules with their own scan time, scheduled events or change notification scan.")
                   .arg(settingsFileName())
                   .arg(options.CyclusTime));
    if (m_ruleCount <= 0)
        notice(QStringLiteral("Settings note. File: %1 Key: [Options] Qty=%2 No rule is loaded: nothing is moved.")
                   .arg(settingsFileName())
                   .arg(m_storedQty));
    m_globals.update([&](GlobalValues &values) { values.Options = options; });
    m_hooks.optionsLoaded(*this);

    const HttpValues http = readHttpSection(settings, defaults);
    loadHttpTemplates(settings, m_globals.httpTemplates(), m_identity.ExeFileName, m_identity.BaseName);
    m_globals.setHttpDebugFlag(readHttpDebug(settings));
    const FtpSrvValues ftpSrv = readFtpSrvSection(settings, m_policy, defaults);
    const TcpSrvValues tcpSrv = readTcpSrvSection(settings);
    m_globals.update([&](GlobalValues &values) {
        values.Http = http;
        values.FtpSrv = ftpSrv;
        values.TcpSrv = tcpSrv;
        values.FirstRuleIndex = 0;
        values.LastRuleIndex = m_ruleCount - 1;
    });
    m_hooks.globalsLoaded(*this);

    if (m_policy.stampsVersion())
        stampVersion();
}

void StartupCore::loadSettingsCopy()
{
    // Start-up reads and writes an in-memory copy that is saved as UTF-16. A
    // write into the copy cannot fail (its writes are cast to void below);
    // save() reports what the file refuses.
    ini::IniFile &settings = Settings();
    const Status loaded = settings.beginMemory(ini::IniEncoding::Utf16Le);
    if (loaded)
        return;
    if (compat::isUntrustedRefusal(loaded.error())) {
        // Said, not only logged: no rule of the file runs until it is mended.
        warn(loaded.error().message
            + QStringLiteral("\nThe default settings are used, and nothing is saved over the file."));
        return;
    }
    if (loaded.error().code != ErrorCode::InvalidData) {
        // Unreadable for now (rights, size): the defaults run, and nothing is
        // saved over the file.
        fail(loaded.error().message);
        return;
    }
    // What is there cannot be settings (a folder, random bytes): kept under a
    // new name, and the defaults are saved in its place.
    const Result<QString> kept = settings.setAsideUnreadable(m_clock());
    if (!kept) {
        fail(loaded.error().message);
        fail(kept.error().message);
        return;
    }
    warn(loaded.error().message + QStringLiteral("\nThe file is kept as ") + kept.value()
        + QStringLiteral("; the default settings are used and saved in its place."));
}

void StartupCore::stampVersion()
{
    ini::IniFile &settings = Settings();
    const QString caption = Caption();
    // The stored caption carries its leading blank; the reader trims it.
    if (compat::trim(caption) == settings.readString(ini_names::Options, ini_names::Version)
        && m_hostName == settings.readString(ini_names::Options, ini_names::Hostname))
        return;
    (void)settings.WriteString(ini_names::Options, ini_names::Version, caption);
    (void)settings.WriteString(ini_names::Options, ini_names::Hostname, m_hostName);
    save(QStringLiteral("Version"));
}

void StartupCore::buildRuleList()
{
    m_rules.clear();
    for (int position = 0; position < m_ruleCount; ++position) {
        if (stopNow())
            break;
        m_hooks.hint(QStringLiteral("Adding Rule: ") + QString::number(position));
        m_rules.push_back(m_ruleFactory.Create(position));
        m_hooks.pumpEvents();
    }

    const int storedLastId = m_globals.values()->Options.RegExLastId;
    std::unique_ptr<RuleLoadSession> session = m_ruleFactory.beginLoad(Settings(), scripts(), m_globals, storedLastId);
    bool saveWanted = false;
    std::vector<std::unique_ptr<HostRule>> loaded;
    loaded.reserve(m_rules.size());
    // The loads only read the script store: one copy of it serves them all,
    // instead of a look at the file for every rule. (A store that cannot be
    // read answers every rule with the defaults either way.)
    if (const Status store = scripts().File().beginMemory(); !store && compat::isUntrustedRefusal(store.error()))
        warn(store.error().message + QStringLiteral("\nNo rule runs a script."));
    const struct ScriptsBackToDirect {
        ini::IniFile &file;
        ~ScriptsBackToDirect() { file.endMemory(); }
    } scriptsBackToDirect { scripts().File() };
    for (int position = 0; position < static_cast<int>(m_rules.size()); ++position) {
        if (stopNow())
            break; // the rules not loaded yet go with the unloaded rest
        m_hooks.hint(QStringLiteral("Load Settings Rule: ") + QString::number(position));
        std::unique_ptr<HostRule> &rule = m_rules[static_cast<size_t>(position)];
        QString failure;
        try {
            if (!rule)
                failure = QStringLiteral("the rule could not be created");
            else if (Status status = session->load(*rule, position + 1, saveWanted); !status)
                failure = status.error().message;
        } catch (...) {
            failure = exceptionText(std::current_exception());
        }
        if (failure.isEmpty()) {
            loaded.push_back(std::move(rule));
            m_hooks.ruleLoaded(*this, static_cast<int>(loaded.size()) - 1);
        } else {
            // A rule that did not load completely must not run on half its settings.
            fail(QStringLiteral("Rule load error. Rule: %1 Error: %2").arg(position + 1).arg(failure));
        }
        m_hooks.pumpEvents();
    }
    m_rules = std::move(loaded);
    if (m_stoppedEarly) {
        const QString stopped = QStringLiteral("Start-up stopped on request: %1 of %2 rules loaded.")
                                    .arg(m_rules.size())
                                    .arg(m_ruleCount);
        debugTrace(true, m_identity.BaseName + QStringLiteral(", ") + stopped);
        m_hooks.report(ReportKind::Info, stopped);
    }
    for (const QString &note : session->Notes()) {
        m_exceptionLog.Write(note);
        debugTrace(true, m_identity.BaseName + QStringLiteral(", ") + note);
    }
    if (saveWanted)
        save(QStringLiteral("Load Rules"));

    if (m_globals.values()->Options.Sorted) {
        // Equal names keep their load order. Each rule keeps the sections it was
        // loaded from; only its list position changes.
        std::stable_sort(m_rules.begin(), m_rules.end(),
            [](const auto &a, const auto &b) { return compat::compareText(a->displayName(), b->displayName()) < 0; });
        m_hooks.rulesSorted(*this);
    }

    const int lastId = session->regExLastId();
    if (Settings().readInteger(ini_names::Options, ini_names::RegExLastId, 0) != lastId) {
        (void)Settings().writeInteger(ini_names::Options, ini_names::RegExLastId, lastId);
        save(ini_names::RegExLastId);
    }
    m_globals.update([&](GlobalValues &values) {
        values.Options.RegExLastId = lastId;
        values.LastRuleIndex = static_cast<int>(m_rules.size()) - 1;
    });
    m_hooks.rulesBuilt(*this);
}

void StartupCore::startRules()
{
    // Nothing starts, and no window opens, for a program that is ending.
    if (stopNow())
        return;
    if (m_switches.RunOnce && m_policy.startsRunOnceRules()) {
        // Only the named, enabled rules run once; scanning stays off, and the
        // program ends when its event loop first runs.
        for (int position = 0; position < static_cast<int>(m_rules.size()); ++position) {
            const HostRule &rule = *m_rules[static_cast<size_t>(position)];
            if (rule.Enabled() && m_switches.RuleIdList.contains(QString::number(rule.regExFileId())))
                m_hooks.startRule(*this, position);
        }
        m_hooks.requestQuit();
    } else {
        m_scanningOn = true;
        if (m_policy.checksRunningService() && m_globals.values()->Options.ChkServiceRunning) {
            try {
                if (m_hooks.ServiceIsRunning(m_identity.ServiceName))
                    m_scanningOn = false;
            } catch (...) {
                fail(QStringLiteral("Service check error. Service: %1 Error: %2")
                         .arg(m_identity.ServiceName, exceptionText(std::current_exception())));
            }
        }
        m_hooks.setScanning(*this, m_scanningOn);
    }
    m_hooks.showWindow(*this);
}

void StartupCore::finishStartup()
{
    // Unsaved start-up writes are dropped here, before any server can write.
    Settings().endMemory();
    if (!stopNow())
        m_hooks.createServers(*this);
    m_startupDone = true;
}

ini::IniFile &StartupCore::Settings()
{
    Q_ASSERT(m_settings);
    return *m_settings;
}

ini::ScriptStore &StartupCore::scripts()
{
    Q_ASSERT(m_scripts);
    return *m_scripts;
}

QString StartupCore::settingsFileName() const { return m_folder.Dir + m_identity.BaseName + QStringLiteral(".ini"); }

QString StartupCore::scriptFileName() const { return m_folder.Dir + m_identity.BaseName + QStringLiteral(".psc"); }

QString StartupCore::userModeFileName() const { return m_folder.Dir + QStringLiteral("UserMode.ini"); }

QString StartupCore::exceptionLogName() const { return m_folder.Dir + m_identity.BaseName + QStringLiteral(".log"); }

QString StartupCore::Caption() const { return programCaption(m_identity.BaseName, m_globals.values()->VersionText); }

void StartupCore::fail(const QString &message)
{
    m_failures.append(message);
    m_exceptionLog.Write(message);
    debugTrace(true, m_identity.BaseName + QStringLiteral(", ") + message);
    m_hooks.report(ReportKind::Error, message);
}

void StartupCore::notice(const QString &message)
{
    m_exceptionLog.Write(message);
    debugTrace(true, m_identity.BaseName + QStringLiteral(", ") + message);
    m_hooks.report(ReportKind::Warning, message);
}

void StartupCore::warn(const QString &message)
{
    m_warnings.append(message);
    notice(message);
}

bool StartupCore::stopNow()
{
    if (!m_stoppedEarly && m_hooks.stopRequested())
        m_stoppedEarly = true;
    return m_stoppedEarly;
}

void StartupCore::save(const QString &step)
{
    Status saved;
    try {
        saved = Settings().updateFile();
    } catch (...) {
        saved = makeError(ErrorCode::Io, exceptionText(std::current_exception()));
    }
    if (!saved)
        fail(QStringLiteral("Settings save error. File: %1 Step: %2 Error: %3")
                 .arg(settingsFileName(), step, saved.error().message));
}

} // namespace travesko
