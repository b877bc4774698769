#pragma once
// Rule: one moving rule, the object the settings files and the remote-control
// texts know as TDMVidaDi. The host creates a fixed number of them at start-up,
// loads each once with ReadDMVidaDi from the rule sections of the settings
// store and from the script store, and frees them at shutdown.
//
// A rule is a composition of parts with one job each, which the cycle, the
// hosts and the servers reach directly (docs/engine-shape.md):
//   settings()  the stored settings, names, list text, masks and the
//               remote-control values, as immutable snapshots (rule_snapshot.h)
//   log()       the log file, the run-time log, the remote-control queue
//               (rule_logging.h)
//   runtime()   the worker threads and their jobs, the scan triggers and
//               timers, the run-time flags and the work lists (rule_runtime.h)
//   stores()    the memory databases and rename tables (rule_stores.h)
//   remotes()   the remote sources and destinations (rule_remotes.h)
//   services()  what the host adds: scripts, events, scheduled events; the
//               seam from the rule to its host (rule_services.h)
// The rule itself only loads the parts in their fixed order and releases
// them, and answers the hosts (host_rule.h) from its parts; the threading
// model is described in docs/threading-model.md.

#include "engine/rule/host_rule.h"
#include "platform/compat/result.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

// The parts are only named here; a file that uses a part includes its header.
namespace travesko {
class LogNameClaims;
struct GlobalValues;
}
namespace travesko::ini {
class IniFile;
class ScriptStore;
}

namespace travesko::engine {

class RuleLogger;
class RuleRemotes;
class RuleRuntime;
class RuleServices;
class RuleSettingsSnapshot;
class RuleStores;
struct CopyGroups;
struct KeyRow;
struct RuleEnvironment;
struct RuleSettings;

// The rule numbers ("RegExFileId") of one settings file. Before loading, the
// host scans every rule section once; a rule without a number, or with one an
// earlier rule of this load already took, gets a number no section holds:
// max([Options] RegExLastId, the highest stored number) + 1, and upwards. So
// two rules never share their data files, even when [Options] was lost or
// edited by hand.
class RuleIdAllocator {
public:
    // The numbers held by every [FrameVidaDi<n>Common] section of `ini`.
    static RuleIdAllocator Scan(const ini::IniFile &ini, int regExLastId);
    RuleIdAllocator(int regExLastId, const QList<int> &storedIds);

    struct Claim {
        int id = 0; // the number the rule takes
        bool isNew = false; // a number handed out now: the rule writes it back
        int storedId = 0; // what the section held
        bool duplicate() const { return isNew && storedId != 0; }
    };
    Claim claim(int storedId);

    // [Options] RegExLastId after the claims; the host stores it when it differs
    // from what it read.
    int regExLastId() const { return m_lastId; }
    // Every duplicate renumbered so far, for the host's own log.
    const QList<Claim> &renumbered() const { return m_renumbered; }

private:
    int m_lastId = 0;
    int m_next = 0; // the last number handed out or held by a section
    QSet<int> m_taken;
    QList<Claim> m_renumbered;
};

class Rule : public QObject, public HostRule {
    Q_OBJECT

public:
    // Makes the parts in their fixed order: the settings (the remote-control
    // values with three empty items), the log, the stores (made by the load),
    // the runtime (timers stopped, no worker thread yet).
    // `services` empty: the engine's stand-ins (RuleServices' defaults).
    explicit Rule(RuleEnvironment environment, std::shared_ptr<RuleServices> services = {}, QObject *parent = nullptr);
    // Refuses new jobs, stops the running ones and waits for them (handling
    // events meanwhile; the host normally has ended them before), disarms the
    // change notification, then releases everything in the fixed order. The
    // log writer's stop-tag lines are the last lines.
    ~Rule() override;

    Rule(const Rule &) = delete;
    Rule &operator=(const Rule &) = delete;

    // Loads the rule at 1-based position `id` (see the steps in rule.cpp).
    // Sets `saveIni` when it wrote a new rule number into the settings store
    // (never clears it), so the host saves once after loading every rule.
    // A failure names the rule and the reason; the host logs it and skips the
    // rule. Secrets never reach a trace or a log line.
    Status loadFromSettings(
        ini::IniFile &ini, bool &saveIni, ini::ScriptStore &psc, int id, LogNameClaims &logFiles, RuleIdAllocator &ids);
    // "Copy To": writes this rule's values of the chosen groups under the
    // sections of `frameName` (rule_settings_io.h). No rule in memory changes;
    // the store is not saved when it is in memory.
    Status writeToSettings(
        ini::IniFile &ini, ini::ScriptStore &psc, const QString &frameName, const CopyGroups &groups) const;

    // ---- The parts
    RuleSettingsSnapshot &settings();
    const RuleSettingsSnapshot &settings() const;
    RuleLogger &log();
    RuleRuntime &runtime();
    const RuleRuntime &runtime() const;
    RuleStores &stores();
    RuleRemotes &remotes();
    RuleServices &services();

    const RuleEnvironment &environment() const;
    // The global values as the options hold them now (RuleEnvironment).
    std::shared_ptr<const GlobalValues> liveGlobals() const;

    // ---- What the hosts ask (host_rule.h), answered from the parts
    QString displayName() const override;
    QString displayNameExt() const override;
    int regExFileId() const override;
    bool Enabled() const override;
    bool vidaDi2Debug() const override;
    bool DisableScanTime() const override;
    bool UseMRScanTime() const override;
    bool RuleWindowOpen() const override;
    bool commonCycleDue() const override;
    void startSourceThread() override;
    Status setScanning(RuleScanning how) override;
    void forceScanAtStart() override;
    bool sourceThreadRunning() const override;
    bool sourceThreadTerminated() const override;
    void terminateSourceThread() override;
    bool destinationThreadRunning() const override;
    bool destinationThreadTerminated() const override;
    void terminateDestinationThread() override;
    bool SaveRTLog() const override;
    // The run-time log file lies in the settings folder under the base name
    // of the live global values.
    void saveRunTimeLog(const QString &step) override;
    void logResult(const QString &text) override;

private:
    struct LoadContext;

    // The load's own notes (a renumbered rule, a refused work folder): always
    // to the debug output, and to the logs at level 1.
    void loadNote(const RuleSettings &settings, const QString &text);
    Status readSteps(LoadContext &load);
    void openFileTables(const RuleSettings &settings, const KeyRow &row);
    void openOutputTables(const RuleSettings &settings, const KeyRow &row);
    void release();

    // The parts, made and released in their fixed order (rule.cpp).
    struct Parts;
    const std::unique_ptr<Parts> m_parts;
};

} // namespace travesko::engine
