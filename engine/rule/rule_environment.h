#pragma once
// What a rule takes from its host for its life: the global values, the
// process's change notifier and locked-files table, the clock, what the scan
// cycle is given and the remote kinds.

#include "common/system/global_settings.h"
#include "engine/scan/cycle_environment.h"
#include "platform/compat/date_time.h"

#include <QDir>
#include <QString>

#include <memory>

namespace travesko {
class LockedFiles;
}
namespace travesko::os {
class ChangeNotifier;
}

namespace travesko::engine {

struct RemoteKinds;

// What a rule takes from its host.
struct RuleEnvironment {
    // SettingsDir, BaseName, DataFileStems, RunOnce and ServiceMode.
    std::shared_ptr<const GlobalValues> globals;
    // Where the private work folders are made (rule_files.h).
    QString systemTempDir = QDir::tempPath();
    // The live global settings: the common time window ([Options]
    // "TimeSchedule", "TSEnableDays") and [TcpSrv] "Enable" are read from
    // here at each use, so a change in the options takes effect at once.
    // Without it the values of `globals` serve.
    const GlobalSettings *globalSettings = nullptr;
    // The process's one folder change notifier; it lives on the main thread
    // and outlives every rule. Without it notification cannot be armed.
    os::ChangeNotifier *changeNotifier = nullptr;
    // "Now" of the time windows.
    compat::Clock clock = compat::systemNow;
    // The process's locked-files table; a rule's claims are released when
    // its source job ends. Without it a rule keeps a table of its own.
    LockedFiles *lockedFiles = nullptr;
    // What the scan cycle is given (placeholders, drives, test seams).
    CycleEnvironment cycle {};
    // The remote kinds the rule's remotes part makes its clients from;
    // empty: standardRemoteKinds().
    std::shared_ptr<const RemoteKinds> remoteKinds {};
};

// The global values as the options hold them now: the live global settings,
// else the values of the load, else the defaults.
std::shared_ptr<const GlobalValues> liveGlobals(const RuleEnvironment &environment);

} // namespace travesko::engine
