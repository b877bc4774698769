#include "desktop/setup/settings_writer.h"

#include <QTimer>

#include <utility>

namespace travesko::desktop::setup {

IniSettingsWriter::IniSettingsWriter(ini::IniFile &ini, std::function<void(const Status &)> failed)
    : m_ini(ini)
    , m_failed(std::move(failed))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(0);
    connect(m_timer, &QTimer::timeout, this, [this] { (void)flush(); });
}

IniSettingsWriter::~IniSettingsWriter() { (void)flush(); }

void IniSettingsWriter::schedule()
{
    if (!m_timer->isActive())
        m_timer->start();
}

void IniSettingsWriter::writeBool(const QString &section, const QString &key, bool value)
{
    m_pending.WriteBool(section, key, value);
    schedule();
}

void IniSettingsWriter::writeInt(const QString &section, const QString &key, int value)
{
    m_pending.WriteInteger(section, key, value);
    schedule();
}

void IniSettingsWriter::writeString(const QString &section, const QString &key, const QString &value)
{
    m_pending.WriteString(section, key, value);
    schedule();
}

void IniSettingsWriter::deleteKey(const QString &section, const QString &key)
{
    m_pending.DeleteKey(section, key);
    schedule();
}

void IniSettingsWriter::deleteNumberedKeys(const QString &section, const QString &prefix, int first)
{
    m_pending.DeleteNumberedKeys(section, prefix, first);
    schedule();
}

Status IniSettingsWriter::flush()
{
    m_timer->stop();
    if (m_pending.IsEmpty())
        return {};
    const ini::IniChanges changes = std::exchange(m_pending, ini::IniChanges {});
    ++m_saves;
    Status saved = m_ini.Apply(changes);
    if (!saved && m_failed)
        m_failed(saved);
    return saved;
}

} // namespace travesko::desktop::setup
