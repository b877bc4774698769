/*
 * Holds a rule's settings, their parsed locations, its names, list text and compiled masks as
 * shared immutable snapshots behind one mutex: readers copy the shared pointer under the lock and
 * read the object without it. A publish parses the locations first, then swaps settings, locations
 * and the flag word together under the lock, so they always describe the same settings. update
 * adds a second lock so read-copy-change-publish runs one at a time. Masks are replaced the same
 * way, as a changed copy of the current masks. The free functions check parsed locations and build
 * the refusal line for the rule log.
 */
#include "engine/rule/rule_snapshot.h"

#include "engine/reporting/log_safe_text.h"
#include "engine/reporting/log_texts.h"

namespace travesko::engine {

namespace {

// The snapshots of a rule not loaded yet. They never change, so every rule
// shares one of each until its load publishes its own.
template <typename T> const std::shared_ptr<const T> &Empty()
{
    // A function-local static is built once, even when several threads reach it first together.
    static const std::shared_ptr<const T> empty = std::make_shared<const T>();
    return empty;
}

} // namespace

// An empty "OutputDirList" gives no destinations; the source is always parsed, even from an empty
// "ReadDir".
RuleLocations ruleLocationsOf(const RuleSettings &settings)
{
    RuleLocations parsed;
    parsed.source = parseLocation(settings.ReadDir);
    parsed.destinations.reserve(static_cast<std::size_t>(settings.OutputDirList.size()));
    for (const QString &entry : settings.OutputDirList)
        parsed.destinations.push_back(parseLocation(entry));
    return parsed;
}

// Stops at the first fault. The source is number 0 and destinations count from 1, so a fault in
// the second destination only, with the source and first destination sound, returns number 2.
std::optional<RefusedLocation> refusedLocation(const RuleLocations &locations)
{
    if (const LocationFault fault = locationFault(locations.source, LocationUse::Source); fault != LocationFault::None)
        return RefusedLocation { 0, fault, locations.source.text };
    int number = 0;
    for (const Location &destination : locations.destinations) {
        ++number;
        if (const LocationFault fault = locationFault(destination, LocationUse::Destination);
            fault != LocationFault::None)
            return RefusedLocation { number, fault, destination.text };
    }
    return std::nullopt;
}

QString refusalLine(const RefusedLocation &refused)
{
    QString why;
    switch (refused.fault) {
    case LocationFault::MistypedPrefix:
        why = log_text::kMistypedPrefixNotAFolder;
        break;
    case LocationFault::WrongSide:
        // The same fault reads differently by side: a source that may only be a destination, or a
        // destination that may only be a source.
        why = refused.destination == 0 ? log_text::kADestinationOnlyNotASource : log_text::kASourceOnlyNotAFolder;
        break;
    case LocationFault::NoHost:
        why = log_text::kAServerWithoutAHost;
        break;
    case LocationFault::None:
        break;
    }
    // A source gives kSourceRefused; destination 3 gives kDestination + "3" + kRefused. With
    // LocationFault::None, `why` stays empty.
    const QString where = refused.destination == 0
        ? log_text::kSourceRefused
        : log_text::kDestination + QString::number(refused.destination) + log_text::kRefused;
    return where + why + sanitizeLogText(redactLocation(refused.text))
        + log_text::kTheRuleFetchesAndScansNothingUntilItIsMended;
}

// Every part starts at the shared empty snapshots, and the flag word is built from the empty
// settings.
RuleSettingsSnapshot::RuleSettingsSnapshot()
    : m_formats(compat::FormatSettings::system())
    , m_settings(Empty<RuleSettings>())
    , m_locations(Empty<RuleLocations>())
    , m_names(Empty<RuleNames>())
    , m_masks(Empty<RuleMasks>())
    , m_quick(quickWord(*m_settings))
{
    // Items 0 to 2 must exist before refreshValue writes them by index.
    for (int i = 0; i < 3; ++i)
        m_values.add(QString());
}

std::shared_ptr<const RuleSettings> RuleSettingsSnapshot::current() const
{
    std::lock_guard lock(m_lock);
    return m_settings;
}

// The log level is cast through uint32_t so a negative level fills only the high half; logLevel()
// shifts it back down and reads it as int32_t. Example: enabled, neither time flag set, no
// schedule, level 2 gives 1 | 8 | 16 = 25 in the low half and 2 in the high.
uint64_t RuleSettingsSnapshot::quickWord(const RuleSettings &s)
{
    uint64_t word = 0;
    if (s.EnaVidaDi)
        word |= kEnabled;
    if (s.HoldVidaDi)
        word |= kHeld;
    if (s.VidaDi2Debug)
        word |= kDebug;
    if (s.EnaVidaDi && !s.DisableScanTime && !s.UseMRScanTime)
        word |= kCommonCycle;
    if (s.TimeSchedule.isEmpty())
        word |= kNoTimeSchedule;
    return word | (static_cast<uint64_t>(static_cast<uint32_t>(s.LogLevel)) << 32);
}

void RuleSettingsSnapshot::publishShared(std::shared_ptr<const RuleSettings> snapshot)
{
    // Parsed before the lock: readers never wait for it.
    auto locations = std::make_shared<const RuleLocations>(ruleLocationsOf(*snapshot));
    std::lock_guard lock(m_lock);
    // Stored under the lock so two publishes cannot leave the word from one and the settings from
    // the other; the release store pairs with the acquire loads of the lock-free readers.
    m_quick.store(quickWord(*snapshot), std::memory_order_release);
    m_settings = std::move(snapshot);
    m_locations = std::move(locations);
}

void RuleSettingsSnapshot::publish(const RuleSettings &settings)
{
    publishShared(std::make_shared<const RuleSettings>(settings));
}

void RuleSettingsSnapshot::publish(RuleSettings &&settings)
{
    publishShared(std::make_shared<const RuleSettings>(std::move(settings)));
}

void RuleSettingsSnapshot::update(const std::function<void(RuleSettings &)> &change)
{
    // Held across read, change and publish, so two updates cannot both copy the same snapshot and
    // lose one change; current() and publish take only m_lock, each briefly.
    std::lock_guard writer(m_writerLock);
    RuleSettings copy = *current();
    change(copy);
    publish(copy);
}

void RuleSettingsSnapshot::setEnabled(bool on)
{
    update([on](RuleSettings &s) { s.EnaVidaDi = on; });
}

void RuleSettingsSnapshot::setHeld(bool on)
{
    update([on](RuleSettings &s) { s.HoldVidaDi = on; });
}

void RuleSettingsSnapshot::setLogLevel(int level)
{
    update([level](RuleSettings &s) { s.LogLevel = level; });
}

std::shared_ptr<const RuleLocations> RuleSettingsSnapshot::locations() const
{
    std::lock_guard lock(m_lock);
    return m_locations;
}

std::shared_ptr<const RuleLocations> RuleSettingsSnapshot::locationsOf(
    const std::shared_ptr<const RuleSettings> &settings) const
{
    {
        std::lock_guard lock(m_lock);
        // Compares pointers: only the very snapshot last published reuses its locations; any other
        // is parsed outside the lock.
        if (settings == m_settings)
            return m_locations;
    }
    return std::make_shared<const RuleLocations>(ruleLocationsOf(*settings));
}

RuleNames RuleSettingsSnapshot::names() const
{
    std::lock_guard lock(m_lock);
    return *m_names;
}

std::shared_ptr<const RuleNames> RuleSettingsSnapshot::sharedNames() const
{
    std::lock_guard lock(m_lock);
    return m_names;
}

void RuleSettingsSnapshot::setNames(const RuleNames &names)
{
    auto shared = std::make_shared<const RuleNames>(names);
    std::lock_guard lock(m_lock);
    m_names = std::move(shared);
}

QString RuleSettingsSnapshot::listText() const
{
    std::lock_guard lock(m_lock);
    return m_listText;
}

void RuleSettingsSnapshot::setListText(const QString &text)
{
    {
        std::lock_guard lock(m_lock);
        m_listText = text;
    }
    // Called after the lock is released: refreshValue reads listText(), which takes the same
    // non-recursive mutex again.
    refreshValue(2);
}

void RuleSettingsSnapshot::refreshValue(int index)
{
    switch (index) {
    case 0:
        m_values.setStringAt(0, QString::number(ruleNumber()));
        return;
    case 1:
        m_values.setStringAt(1, sanitizeLogText(displayName()));
        return;
    case 2:
        m_values.setStringAt(2, sanitizeLogText(listText()));
        return;
    default:
        return;
    }
}

void RuleSettingsSnapshot::rebuildFileMasks()
{
    // Built outside the lock; publishMasks then replaces only the file masks and keeps the folder
    // masks as they were.
    RuleFileMasks files = buildFileMasks(*current(), names().FtpId);
    publishMasks([&](RuleMasks &masks) { masks.files = std::move(files); });
}

void RuleSettingsSnapshot::rebuildFolderMasks()
{
    RuleDirMasks dirs = buildDirMasks(*current());
    publishMasks([&](RuleMasks &masks) { masks.dirs = std::move(dirs); });
}

void RuleSettingsSnapshot::publishMasks(const std::function<void(RuleMasks &)> &change)
{
    std::lock_guard lock(m_lock);
    // Copy-on-write: holders of the old masks keep them unchanged. `change` runs under m_lock, so
    // it must not call a member that takes it.
    auto next = std::make_shared<RuleMasks>(*m_masks);
    change(*next);
    m_masks = std::move(next);
}

std::shared_ptr<const RuleMasks> RuleSettingsSnapshot::masks() const
{
    std::lock_guard lock(m_lock);
    return m_masks;
}

} // namespace travesko::engine
