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
// - values(): the three values the remote-control clients read (rule
//   number, display name, list text), kept in step with the above.
//
// Every reader takes a snapshot under the part's lock and reads it without;
// writers are serialised, so two updates never lose one another.

#include "common/thread_string_list.h"
#include "engine/rule_files.h"
#include "engine/rule_masks.h"
#include "engine/rule_settings.h"
#include "platform/compat/format_date_time.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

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

    // Reads and writes of single settings that many callers need.
    bool enabled() const { return current()->EnaVidaDi; }
    void setEnabled(bool on);
    bool held() const { return current()->HoldVidaDi; }
    void setHeld(bool on);
    int logLevel() const { return current()->LogLevel; }
    void setLogLevel(int level);
    QString displayName() const { return current()->DisplayName; }
    int ruleNumber() const { return current()->RegExFileId; }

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
    TThreadStringList &values() { return m_values; }
    // Refreshes item 0, 1 or 2 from the current settings; other indexes do nothing.
    void refreshValue(int index);

    // The date and number formats of stamps and placeholders.
    const compat::FormatSettings &formats() const { return m_formats; }

private:
    void publishMasks(const std::function<void(RuleMasks &)> &change);

    const compat::FormatSettings &m_formats; // the system's: one copy for every rule
    TThreadStringList m_values;

    mutable std::mutex m_lock; // guards the members below
    std::shared_ptr<const RuleSettings> m_settings;
    std::shared_ptr<const RuleNames> m_names;
    QString m_listText;
    std::shared_ptr<const RuleMasks> m_masks;
    std::mutex m_writerLock; // one update at a time
};

} // namespace travesko::engine
