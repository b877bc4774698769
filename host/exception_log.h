#pragma once
// The exception log: SettingsDir + BaseName + ".log". Start-up failures that do
// not stop the program (a settings save that failed, a rule that did not load,
// a failed service check) and exceptions caught at the program's boundaries are
// written here, each as a header line with its number, date and time, then the
// message. When the file reaches 100000 bytes it is renamed to ".bak" (replacing
// an older one) and a new file is started. Created with mode 0600. Safe to call
// from any thread; a log that cannot be written is skipped silently.

#include "platform/compat/date_time.h"

#include <QString>

#include <mutex>
#include <utility>

namespace travesko {

class ExceptionLog {
public:
    static constexpr qint64 kRollOverBytes = 100000;

    explicit ExceptionLog(compat::Clock clock = compat::systemNow)
        : m_clock(std::move(clock))
    {
    }

    // An empty name (before the settings folder is known) writes nowhere.
    void setFileName(const QString &fileName);
    QString fileName() const;

    // Writes one entry; answers whether it reached the file.
    bool Write(const QString &message);

private:
    compat::Clock m_clock;
    mutable std::mutex m_mutex;
    QString m_fileName;
    int m_count = 0;
};

} // namespace travesko
