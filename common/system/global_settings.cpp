#include "common/system/global_settings.h"

#include "common/naming/placeholder_options.h"

#include <utility>

namespace travesko {

FileStems makeDataFileStems(const QString &baseName)
{
    return FileStems {
        baseName + QLatin1String(".RegEx"),
        baseName + QLatin1String(".RegExW"),
        baseName + QLatin1String(".RegExDir"),
        baseName + QLatin1String(".RegExWDir"),
        baseName + QLatin1String(".Mem"),
        baseName + QLatin1String(".DMem"),
        baseName + QLatin1String(".SE"),
    };
}

QString defaultFtpSrvIP(HostKind host)
{
    // The service's FTP server listens on the loopback address only, unless
    // the settings bind it elsewhere.
    return host == HostKind::Service ? QStringLiteral("127.0.0.1") : QStringLiteral("0.0.0.0");
}

QString defaultFtpSrvLogName(
    HostKind host, const QString &settingsDir, const QString &srvLogPrefix, const QString &baseName)
{
    const QString prefix = host == HostKind::Service ? srvLogPrefix : QString();
    return settingsDir + prefix + baseName + QLatin1String(".FtpSrv.log");
}

PlaceholderLists makePlaceholderLists()
{
    // The rows of each list (output sub-directory, backup sub-directory,
    // rename replacement, command, mail and event texts, script) come from
    // the placeholder module, in their fixed order. They never change, so
    // they are built once: every copy (one in each rule's environment)
    // shares the same rows instead of holding 16 KiB of its own.
    static const PlaceholderLists built = [] {
        PlaceholderLists lists;
        fillPlaceholderOptionLists(lists);
        return lists;
    }();
    return built;
}

GlobalSettings::GlobalSettings(PlaceholderLists placeholderLists)
    : m_values(std::make_shared<const GlobalValues>())
    , m_placeholderLists(std::move(placeholderLists))
{
}

std::shared_ptr<const GlobalValues> GlobalSettings::values() const
{
    std::lock_guard lock(m_snapshotLock);
    return m_values;
}

void GlobalSettings::setValues(GlobalValues values)
{
    update([&values](GlobalValues &current) { current = std::move(values); });
}

void GlobalSettings::update(const std::function<void(GlobalValues &)> &change)
{
    std::lock_guard writer(m_writerLock);
    auto next = std::make_shared<GlobalValues>(*values());
    change(*next);
    std::shared_ptr<const GlobalValues> published = std::move(next);
    {
        std::lock_guard lock(m_snapshotLock);
        m_values.swap(published);
    }
    // The previous snapshot is released here, outside the pointer lock; a
    // reader that still holds it keeps it alive.
}

} // namespace travesko
