#pragma once
// What every step of one scan shares: one snapshot of the rule's settings,
// the rule's parts a scan works with (settings, log, stores, remotes, run-time
// flags, work lists), the host's services (scripts, events, log, locked-files
// table, clock), the state kept across scans (regular-expression engine,
// intelligent balancing table), and the small actions every step takes (log
// a line, run the command, fire an event, mark the rule's error).

#include "common/logs/debug_trace.h"
#include "common/naming/placeholders.h"
#include "common/naming/regex_engine.h"
#include "common/naming/regex_rename.h"
#include "common/paths/file_helpers.h"
#include "common/scan/load_balancing.h"
#include "common/system/execute_command.h"
#include "common/system/global_settings.h"
#include "common/transfer/source_folder.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_settings.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/rule/rule_stores.h"
#include "engine/scan/cycle_environment.h"
#include "engine/scan/rule_state.h"
#include "engine/stores/locked_files.h"
#include "platform/os/removable_drives.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace travesko::engine {

class Rule;
class RuleLogger;
class RuleRemotes;

// The rule's parts one scan works with (RuleRuntime::scanParts()).
struct ScanParts {
    Rule &rule; // whom the services act for; nothing is reached through it
    RuleSettingsSnapshot &settings;
    RuleLogger &log;
    RuleStores &stores;
    RuleRemotes &remotes;
    RuleServices &services;
    RuleRunState &state;
    RuleWorkLists &work;
    // The destination job was told to stop: the scan's end, unless the
    // caller gives one of its own.
    TerminateCheck stopAsked;
};

// One file on its way through the cycle.
struct CycleFile {
    QString name; // as found
    qint64 size = 0;
    std::uint32_t dosTime = 0; // the listing's packed local modification time
    compat::SerialDateTime dateTime = 0; // the same as a date-time
    QString readDir; // the input folder, with a trailing "/"
    QString readSubDir; // the folder it was found in, with a trailing "/"
    QString outputName;
    QString outputNameSec; // with the security-code prefix when the rule asks
    bool remote = false; // fetched by a remote getter: its name carries the rule's marker
    // The folder as the scan opened it, and the file as held open from its
    // in-use test on (source_folder.h); every later step works on these.
    // Null where the file came without a scan (delivery then holds it itself).
    std::shared_ptr<const SourceFolder> folder;
    std::shared_ptr<const HeldInput> input;
    // CycleContext::outsideRuns when `input` was held: its attributes stand
    // as held while nothing of the scan has run since.
    std::uint64_t heldAt = 0;

    QString path() const { return readSubDir + name; }
};

// A fetched file's name without the rule's marker: only the marker that ends
// it (the one the getter put there) goes. A marker inside the name is the
// remote name's own; removing it too would give "a.txt" and "a.txt.$1$" one
// name, and one of them would be lost.
QString withoutTrailingMarker(const QString &name, const QString &marker);

// The state of one scan. Made at the start of each scan on the rule's
// destination thread; nothing in it is shared with another thread.
class CycleContext {
public:
    CycleContext(const ScanParts &parts, LockedFiles &lockedFiles, const CycleEnvironment &env, RegexEngine &regex,
        LBIntelligentTable &lbTable, TerminateCheck terminated);

    Rule &rule; // for the services only
    RuleSettingsSnapshot &ruleSettings; // formats, masks, log level
    RuleLogger &ruleLog;
    RuleStores &stores;
    RuleRemotes &remotes;
    RuleRunState &state;
    RuleWorkLists &work;
    LockedFiles &lockedFiles;
    const CycleEnvironment &env;
    const std::shared_ptr<const RuleSettings> settings;
    const RuleSettings &s;
    // The source and destinations parsed from `settings`.
    const std::shared_ptr<const RuleLocations> locationsHeld;
    const RuleLocations &locations;
    const std::shared_ptr<const RuleNames> namesHeld; // as they stood at the scan's start
    const RuleNames &names;
    RuleServices &services; // the environment's, else the rule's
    RegexEngine &regex;
    LBIntelligentTable &lbTable;
    // The rename tables as they stand at the start of the scan.
    const std::shared_ptr<const RenameRowList> fileRenamesHeld;
    const std::shared_ptr<const RenameRowList> dirRenamesHeld;
    const RenameRowList &fileRenames;
    const RenameRowList &dirRenames;

    // DisplayName + step, with the rule's debug flag.
    Trace trace(const QString &step) const;
    // Logs `text` at `level` and traces DisplayName + text (LogStep).
    void line(LineLevel level, const QString &text) const;
    // Traces DisplayName + text only.
    void traceOnly(const QString &text) const;
    // Whether a line at `level` would go anywhere: the debug trace, the
    // host's own log, or the rule log at its current level. A step whose text
    // is costly to build asks first.
    bool logs(LineLevel level) const;
    bool terminated() const;
    const TerminateCheck &terminateCheck() const { return m_terminated; }
    // MRError goes up when the rule asks for it (MRErrorChk).
    void markError() const;
    PlaceholderEnv placeholderEnv() const;
    // The placeholders' view of a file: the name as delivered before renaming
    // (a fetched file without the rule's download marker); tags are read from
    // the file itself.
    PlaceholderFile placeholderFile(const CycleFile &file) const;
    RenameContext renameContext() const;

    // Runs the rule's command for `file` when `enabled`; its exit code (0 when
    // it did not run or was not waited for).
    int command(bool enabled, const QString &step, const CycleFile &file, bool wait) const;
    // The command without a file (an input folder without files).
    int command(bool enabled, const QString &step, const QString &readDir, const QString &readSubDir) const;
    // Fires an event for `file` with the attachment settings of its kind.
    void event(bool success, EventKind kind, const CycleFile &file, const QString &writeDir,
        const QString &checksum = QString()) const;
    // The rule's script for `file`.
    int script(const QString &step, ini::ScriptEvent which, bool enabled, const QStringList &text,
        const CycleFile &file) const;

    // The rule log as the services get it.
    const CycleLog &log() const { return m_log; }
    // How many commands, scripts and events this scan has run so far: any of
    // them may have changed a held input, whose attributes are then asked
    // again (CycleFile::heldAt).
    std::uint64_t outsideRuns() const { return m_outsideRuns; }

private:
    CycleLog m_log;
    TerminateCheck m_terminated;
    mutable std::uint64_t m_outsideRuns = 0;
};

} // namespace travesko::engine
