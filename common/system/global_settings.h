#pragma once
// GlobalSettings: the process-wide values of the common layer. The host (the
// desktop or the service program) creates exactly one at start-up, before any
// rule, server or window exists, fills it from the settings file and the
// command line, and passes it by reference to the engine and the servers.
//
// Threading: the plain values live in an immutable snapshot (GlobalValues).
// Readers take the current snapshot and keep reading it however long they
// need; a writer (start-up, an option dialog on the main thread) publishes a
// changed copy. No reader ever sees a value half written, and a snapshot a
// reader holds never changes under it. The shared lists (HTTP page parts,
// claimed log names) are ThreadStringList and lock themselves; the HTTP
// debug flag is atomic; the placeholder option lists never change after
// construction.

#include "common/logs/log_files.h"
#include "common/naming/placeholder_options.h"
#include "common/system/thread_string_list.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace travesko {

enum class HostKind { Desktop, Service };

// The stems of a rule's data files: the base name followed by ".RegEx",
// ".RegExW", ".RegExDir", ".RegExWDir", ".Mem", ".DMem", ".SE".
struct FileStems {
    QString RegEx;
    QString RegExW;
    QString RegExDir;
    QString RegExWDir;
    QString Mem;
    QString DMem;
    QString SE;
};
FileStems makeDataFileStems(const QString &baseName);

// [Options] of the main settings file, each in a member named after its key.
struct OptionsValues {
    bool UnicodeIniFile = false;
    bool ChkServiceRunning = true;
    int Language = 1; // 0 "Deutsch", 1 "English"
    int RuleTabIndex = 0;
    int CyclusTime = 5000; // ms, the common cycle timer
    bool RunAtStartup = false;
    bool MinTray = false;
    int RegExLastId = 0; // last rule number given out
    QString TimeSchedule; // the common time window
    bool TSEnableDays = false;
    QString SmtpHost; // the common mail server
    int SmtpPort = 25;
    QString SmtpUsername;
    QString SmtpPassword; // a secret: never logged or traced
    bool SmtpAllowPlainLogin = false; // the password may go where the server offers no TLS
    QString SrvExportPath; // default: SettingsDir
    bool Sorted = false;
};

// [Http]: the web server of the run-time logs. Its "Debug" key is the
// HttpDebugFlag of GlobalSettings, its page parts the HttpTemplates.
struct HttpValues {
    int Port = 8080;
    QString IP = QStringLiteral("0.0.0.0");
    QString Username;
    QString Password; // a secret
    bool EnaRootDir = false;
    QString RootDir; // default: the system's temporary folder
    bool Enable = false;
};

// [FtpSrv]: the FTP server.
struct FtpSrvValues {
    bool Logging = false;
    int LogSize = 1; // MB
    int LogHisCnt = 1;
    QString LogStartTag;
    QString LogStopTag;
    QString LogPrefixTag = QStringLiteral("{now}");
    int LogMaxCnt = 100;
    QString SrvLogPrefix = QStringLiteral("Srv"); // an empty stored value is taken as "Srv"
    int LogLevel = 1;
    QString LogName; // default: defaultFtpSrvLogName()
    bool Debug = false;
    int Port = 21;
    int DataPort = 20;
    QString IP = QStringLiteral("0.0.0.0"); // default for the service: defaultFtpSrvIP()
    int MaxCon = 0; // 0: no limit
    QString Username = QStringLiteral("anonymous");
    QString Password; // a secret
    QString HomeDir; // default: the system's temporary folder
    bool GRead = true;
    bool GWrite = true;
    bool AnonymousLogin = false;
    bool AnonymousCheck = true;
    bool Compressor = false;
    bool Enable = false;
};

// [TcpSrv]: the remote-control server.
struct TcpSrvValues {
    bool Debug = false;
    int Port = 3500;
    QString IP = QStringLiteral("0.0.0.0");
    int MaxCon = 0; // 0: no limit
    QString Username = QStringLiteral("anonymous");
    QString Password; // a secret
    bool Enable = false; // also gates the rules' remote-control messages
};

// The defaults of the settings whose default depends on the host or on
// where the program runs.
QString defaultFtpSrvIP(HostKind host);
QString defaultFtpSrvLogName(
    HostKind host, const QString &settingsDir, const QString &srvLogPrefix, const QString &baseName);

// One consistent set of the plain values. Folders end with "/".
struct GlobalValues {
    QString SettingsDir; // settings file, script store, rule data files and logs
    QString ExeDir; // the program's folder
    QString ExeFileName; // the program file's name
    QString BaseName; // ExeFileName without ".exe"; first part of every settings and data file name
    FileStems DataFileStems;
    QString VersionText; // getVersionString()
    int FirstRuleIndex = 0;
    int LastRuleIndex = -1; // rule count - 1; no rules until the host builds them
    bool RunOnce = false; // "/RUNONCE" given
    bool ServiceMode = false; // set only by the service program
    QStringList RuleIdList; // rule numbers of the "/RULEID" switches, as text
    // The private work folder start-up made for the rules (<tmp>/<BaseName>-<uid>,
    // or a fresh one beside it); empty: each rule makes its own.
    QString WorkFolder;

    OptionsValues Options;
    HttpValues Http;
    FtpSrvValues FtpSrv;
    TcpSrvValues TcpSrv;
};

// The three parts of the run-time log web page.
struct HttpTemplates {
    ThreadStringList Head;
    ThreadStringList BodyTop;
    ThreadStringList BodyBot;
};

// Builds the six placeholder option lists, in their fixed order. This is the
// one place that fills them at start-up.
PlaceholderLists makePlaceholderLists();

class GlobalSettings {
public:
    // Start-up of the common layer: empty page parts, an empty claimed-log
    // list, the HTTP debug flag at its default, the placeholder lists filled.
    explicit GlobalSettings(PlaceholderLists placeholderLists = makePlaceholderLists());
    GlobalSettings(const GlobalSettings &) = delete;
    GlobalSettings &operator=(const GlobalSettings &) = delete;

    // The current snapshot; never null. Hold it for as long as one
    // consistent view is needed.
    std::shared_ptr<const GlobalValues> values() const;
    // Publishes `values` as the new snapshot.
    void setValues(GlobalValues values);
    // Copies the current snapshot, lets `change` edit the copy and publishes
    // it. Writers are serialized, so two updates never lose each other's
    // changes.
    void update(const std::function<void(GlobalValues &)> &change);

    HttpTemplates &httpTemplates() { return m_httpTemplates; }
    bool httpDebugFlag() const { return m_httpDebug.load(); }
    void setHttpDebugFlag(bool on) { m_httpDebug.store(on); }
    // Claimed rule log names, entries "ruleId;logName".
    LogNameClaims &logFiles() { return m_logFiles; }
    const PlaceholderLists &placeholderLists() const { return m_placeholderLists; }

private:
    mutable std::mutex m_snapshotLock; // guards the pointer only
    std::mutex m_writerLock; // one writer at a time
    std::shared_ptr<const GlobalValues> m_values;

    HttpTemplates m_httpTemplates;
    std::atomic_bool m_httpDebug { true }; // [Http] Debug defaults to on
    LogNameClaims m_logFiles;
    const PlaceholderLists m_placeholderLists;
};

} // namespace travesko
