#pragma once
// A SettingsWriter for tests: keeps every write in its order and saves
// nothing. Several handlers must write their keys in a fixed order, which the
// log shows.

#include "desktop/setup/setup_services.h"

#include <QString>

#include <vector>

namespace travesko::desktop::setup {

class RecordingSettingsWriter : public SettingsWriter {
public:
    struct Write {
        enum class Kind { Bool, Int, String, Delete, DeleteNumbered };
        Kind kind;
        QString section;
        QString key;
        QString value; // "1"/"0", decimal, the text; for DeleteNumbered the first number
        bool operator==(const Write &) const = default;
    };

    void writeBool(const QString &section, const QString &key, bool value) override
    {
        m_writes.push_back({ Write::Kind::Bool, section, key, value ? QStringLiteral("1") : QStringLiteral("0") });
    }
    void writeInt(const QString &section, const QString &key, int value) override
    {
        m_writes.push_back({ Write::Kind::Int, section, key, QString::number(value) });
    }
    void writeString(const QString &section, const QString &key, const QString &value) override
    {
        m_writes.push_back({ Write::Kind::String, section, key, value });
    }
    void deleteKey(const QString &section, const QString &key) override
    {
        m_writes.push_back({ Write::Kind::Delete, section, key, {} });
    }
    void deleteNumberedKeys(const QString &section, const QString &prefix, int first) override
    {
        m_writes.push_back({ Write::Kind::DeleteNumbered, section, prefix, QString::number(first) });
    }
    Status flush() override
    {
        ++m_flushes;
        return {};
    }

    const std::vector<Write> &writes() const { return m_writes; }
    // "section/key=value" per write, in order: short to compare in a test.
    QStringList lines() const
    {
        QStringList out;
        for (const Write &w : m_writes)
            out << w.section + QLatin1Char('/') + w.key + QLatin1Char('=') + w.value;
        return out;
    }
    // Only the keys, in order.
    QStringList keys() const
    {
        QStringList out;
        for (const Write &w : m_writes)
            out << w.key;
        return out;
    }
    void clear() { m_writes.clear(); }
    int flushes() const { return m_flushes; }

private:
    std::vector<Write> m_writes;
    int m_flushes = 0;
};

} // namespace travesko::desktop::setup
