#pragma once
// The program's SettingsWriter over the main settings file.
//
// The pages write a key at every change, a text field at every keystroke, and
// a settings file of a thousand rules is tens of megabytes: saving it per
// write would stall the window. So the writes are kept in memory, in their
// order, and saved together once per turn of the event loop (a 0 ms timer
// that the first pending write starts), and at once by flush(), which the
// host calls before an export and at exit. The file ends up as the same
// writes one by one would leave it; a write that changes nothing saves
// nothing (IniFile compares).
//
// Main thread only.

#include "desktop/setup/setup_services.h"
#include "platform/ini/ini_file.h"

#include <QObject>

#include <functional>

class QTimer;

namespace travesko::desktop::setup {

class IniSettingsWriter : public QObject, public SettingsWriter {
    Q_OBJECT
public:
    // `ini` must outlive the writer. `failed` is told about a save that
    // failed (the pending writes are then dropped; the file keeps its state).
    explicit IniSettingsWriter(ini::IniFile &ini, std::function<void(const Status &)> failed = {});
    ~IniSettingsWriter() override;
    IniSettingsWriter(const IniSettingsWriter &) = delete;
    IniSettingsWriter &operator=(const IniSettingsWriter &) = delete;

    void writeBool(const QString &section, const QString &key, bool value) override;
    void writeInt(const QString &section, const QString &key, int value) override;
    void writeString(const QString &section, const QString &key, const QString &value) override;
    void deleteKey(const QString &section, const QString &key) override;
    void deleteNumberedKeys(const QString &section, const QString &prefix, int first) override;
    Status flush() override;

    bool pending() const { return !m_pending.IsEmpty(); }
    // Saves done so far (each one rewrite of the file).
    int saveCount() const { return m_saves; }

private:
    void schedule();

    ini::IniFile &m_ini;
    std::function<void(const Status &)> m_failed;
    ini::IniChanges m_pending;
    QTimer *m_timer = nullptr;
    int m_saves = 0;
};

} // namespace travesko::desktop::setup
