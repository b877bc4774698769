#include "engine/rule/rule_snapshot.h"

#include "engine/reporting/log_safe_text.h"

namespace travesko::engine {

namespace {

// The snapshots of a rule not loaded yet. They never change, so every rule
// shares one of each until its load publishes its own.
template <typename T> const std::shared_ptr<const T> &Empty()
{
    static const std::shared_ptr<const T> empty = std::make_shared<const T>();
    return empty;
}

} // namespace

RuleSettingsSnapshot::RuleSettingsSnapshot()
    : m_formats(compat::FormatSettings::system())
    , m_settings(Empty<RuleSettings>())
    , m_names(Empty<RuleNames>())
    , m_masks(Empty<RuleMasks>())
    , m_quick(quickWord(*m_settings))
{
    for (int i = 0; i < 3; ++i)
        m_values.add(QString());
}

std::shared_ptr<const RuleSettings> RuleSettingsSnapshot::current() const
{
    std::lock_guard lock(m_lock);
    return m_settings;
}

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

void RuleSettingsSnapshot::publishLocked(std::shared_ptr<const RuleSettings> snapshot)
{
    m_quick.store(quickWord(*snapshot), std::memory_order_release);
    m_settings = std::move(snapshot);
}

void RuleSettingsSnapshot::publish(const RuleSettings &settings)
{
    auto snapshot = std::make_shared<const RuleSettings>(settings);
    std::lock_guard lock(m_lock);
    publishLocked(std::move(snapshot));
}

void RuleSettingsSnapshot::publish(RuleSettings &&settings)
{
    auto snapshot = std::make_shared<const RuleSettings>(std::move(settings));
    std::lock_guard lock(m_lock);
    publishLocked(std::move(snapshot));
}

void RuleSettingsSnapshot::update(const std::function<void(RuleSettings &)> &change)
{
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
