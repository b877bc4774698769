#pragma once
// The rule's settings part: what the rule is and how it is set up, as
// immutable snapshots any thread may hold while the main thread publishes a
// changed copy.
//
// - current(): the stored settings (rule_settings.h);
// - names(): the names fixed by the load (section prefix, data files, log
//   file, work folders);
// - listText(): the rule's row in rule lists (name, ";", image number);
// - masks(): the file and folder masks compiled from the filter texts;
// - locations(): the source and destinations parsed from their texts, with
//   each publish of the settings;
// - values(): the three values the remote-control clients read (rule
//   number, display name, list text), kept in step with the above.
//
// Every reader takes a snapshot under the part's lock and reads it without;
// writers are serialised, so two updates never lose one another. The few
// settings asked on every tick of the common cycle and at every step of an
// idle scan (enabled, held, the log level, ...) are also kept in one word
// beside the snapshot, set with each publish and read without the lock.

#include "common/paths/locations.h"
#include "common/system/thread_string_list.h"
#include "engine/rule/rule_files.h"
#include "engine/rule/rule_masks.h"
#include "engine/rule/rule_settings.h"
#include "platform/compat/format_date_time.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace travesko::engine {

// Names fixed by the load.
struct RuleNames {
    QString FrameName; // section prefix, never changed after load
    QString FtpId; // the temporary-name marker: ".$" + rule number + "$"
    RuleDataFiles Files;
    QString DefaultFolder;
    QString CryptoTempDir;
    QString LogFileName; // the file the log writer writes
};

// The rule's locations, parsed from the stored texts ("ReadDir" and
// "OutputDirList"): derived, never stored.
struct RuleLocations {
    Location source;
    std::vector<Location> destinations; // in the order of the list
};
RuleLocations ruleLocationsOf(const RuleSettings &settings);

// A location of the rule that cannot serve where it stands (locationFault).
struct RefusedLocation {
    int destination = 0; // 0: the source; else its number in the list, from 1
    LocationFault fault = LocationFault::None;
    QString text; // as stored
};
// The first such location, the source first; nothing when all can serve.
std::optional<RefusedLocation> refusedLocation(const RuleLocations &locations);
// The rule log's line for it, the password hidden.
QString refusalLine(const RefusedLocation &refused);

class RuleSettingsSnapshot {
public:
    RuleSettingsSnapshot();
    RuleSettingsSnapshot(const RuleSettingsSnapshot &) = delete;
    RuleSettingsSnapshot &operator=(const RuleSettingsSnapshot &) = delete;

    // ---- Stored settings
    std::shared_ptr<const RuleSettings> current() const;
    // Replaces the snapshot (the load, step by step).
    void publish(const RuleSettings &settings);
    void publish(RuleSettings &&settings);
    // Publishes a changed copy of the current settings; writers are serialised.
    void update(const std::function<void(RuleSettings &)> &change);

    // Reads and writes of single settings that many callers need; the reads
    // answer from the word beside the snapshot.
    bool enabled() const { return hasFlag(kEnabled); }
    void setEnabled(bool on);
    bool held() const { return hasFlag(kHeld); }
    void setHeld(bool on);
    int logLevel() const { return static_cast<int32_t>(m_quick.load(std::memory_order_acquire) >> 32); }
    void setLogLevel(int level);
    bool debug() const { return hasFlag(kDebug); } // "Debug": the trace is on
    // What the common cycle asks besides the windows: enabled, neither
    // "DisableScanTime" nor "UseMRScanTime".
    bool inCommonCycle() const { return hasFlag(kCommonCycle); }
    // No rule time window set: the window is always open.
    bool noTimeSchedule() const { return hasFlag(kNoTimeSchedule); }
    QString displayName() const { return current()->DisplayName; }
    int ruleNumber() const { return current()->RegExFileId; }

    // ---- The locations parsed from the current settings
    std::shared_ptr<const RuleLocations> locations() const;
    // Those parsed from `settings`, a snapshot the caller holds: the
    // published ones while it is still current, else parsed anew (a publish
    // came between), so settings and locations never disagree.
    std::shared_ptr<const RuleLocations> locationsOf(const std::shared_ptr<const RuleSettings> &settings) const;

    // ---- Names fixed by the load
    RuleNames names() const;
    // The same without a copy of each name: for a caller that holds them for
    // a while (a scan).
    std::shared_ptr<const RuleNames> sharedNames() const;
    void setNames(const RuleNames &names);
    QString frameName() const { return names().FrameName; }

    // ---- The row in rule lists ("DisplayNameExt"); setting it refreshes value 2
    QString listText() const;
    void setListText(const QString &text);

    // ---- Masks, rebuilt from the current settings
    std::shared_ptr<const RuleMasks> masks() const;
    void rebuildFileMasks();
    void rebuildFolderMasks();

    // ---- The remote-control clients' values ("TVL"): item 0 the rule
    // number, 1 the display name, 2 the list text, control characters as "?"
    ThreadStringList &values() { return m_values; }
    // Refreshes item 0, 1 or 2 from the current settings; other indexes do nothing.
    void refreshValue(int index);

    // The date and number formats of stamps and placeholders.
    const compat::FormatSettings &formats() const { return m_formats; }

private:
    enum Flag : uint64_t {
        kEnabled = 1,
        kHeld = 2,
        kDebug = 4,
        kCommonCycle = 8,
        kNoTimeSchedule = 16,
    };
    static uint64_t quickWord(const RuleSettings &settings);
    bool hasFlag(Flag flag) const { return (m_quick.load(std::memory_order_acquire) & flag) != 0; }
    // Publishes `snapshot`, its word and its locations.
    void publishShared(std::shared_ptr<const RuleSettings> snapshot);
    void publishMasks(const std::function<void(RuleMasks &)> &change);

    const compat::FormatSettings &m_formats; // the system's: one copy for every rule
    ThreadStringList m_values;

    mutable std::mutex m_lock; // guards the members below
    std::shared_ptr<const RuleSettings> m_settings;
    std::shared_ptr<const RuleLocations> m_locations; // parsed from m_settings
    std::shared_ptr<const RuleNames> m_names;
    QString m_listText;
    std::shared_ptr<const RuleMasks> m_masks;
    // The flags above (low half) and the log level (high half) of m_settings.
    std::atomic<uint64_t> m_quick;
    std::mutex m_writerLock; // one update at a time
};

} // namespace travesko::engine
