#pragma once
// The program's SettingsWriter over the main settings file.
//
// The pages write a key at every change, a text field at every keystroke, and
// a settings file of a thousand rules is tens of megabytes: one save rewrites
// all of it and takes far longer than a keystroke may. So:
//
//   1. writes are kept in memory, in their order (the pending batch);
//   2. once per turn of the event loop (a 0 ms timer the first pending write
//      starts) the batch is handed to the writer's own thread, which saves it
//      with one IniFile::Apply; the window thread never waits for the disk;
//   3. while a save runs, new writes gather in the next batch, which is handed
//      over when that save has ended: at most one save runs and one batch
//      waits, so fast typing costs fewer saves, never a growing queue;
//   4. flush() hands over what is pending and waits until everything is
//      saved; the host calls it before an export and at exit, and the
//      destructor does too.
//
// The file ends up as the same writes one by one would leave it (the batches
// are saved in their order). Other writers of the file (the window's own
// options) are kept apart by IniFile's lock. A failed save is reported
// through `failed` on the window thread; its writes are lost, the file keeps
// its earlier state.

#include "desktop/setup/setup_services.h"
#include "platform/ini/ini_file.h"

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class QTimer;

namespace travesko::desktop::setup {

class IniSettingsWriter : public QObject, public SettingsWriter {
    Q_OBJECT
public:
    // `ini` must outlive the writer.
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

    // Writes not yet saved (pending, handed over or being saved).
    bool pending() const;
    // Saves done so far (each one rewrite of the file).
    int saveCount() const;

private:
    void schedule();
    // Hands the pending batch to the thread unless a save runs or waits.
    void handOver();
    void saved(const Status &status);
    void run();

    ini::IniFile &m_ini;
    std::function<void(const Status &)> m_failed;
    QTimer *m_timer = nullptr;
    ini::IniChanges m_pending; // window thread only

    mutable std::mutex m_lock; // guards the fields below
    std::condition_variable m_changed;
    std::optional<ini::IniChanges> m_batch; // handed over, not yet taken
    bool m_saving = false;
    bool m_stop = false;
    int m_saves = 0;
    Status m_lastStatus;
    std::thread m_thread; // last: starts after the fields above exist
};

} // namespace travesko::desktop::setup
