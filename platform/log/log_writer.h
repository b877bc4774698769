#pragma once
// LogWriter: the writer of the rule log files and of the FTP server log.
//
// Lines are queued by any thread and written, in queue order, by the writer's
// own thread: UTF-8, one LF-ended line each, appended to the file (or the file
// emptied first when append is off). With the size limit on, the size is checked
// when the file is opened, every check interval (60 s by default; the check also
// notices a file that was moved or deleted from outside and opens a new one) and
// before each line, so a file passes the limit only by a single line longer than
// the limit itself. A full file rotates into generations:
//   name -> name.1 -> name.2 ... -> name.N (the oldest, name.N, is dropped),
// so at most N + 1 files exist. Every line lands in exactly one file, in order:
// rotation happens between two lines on the writer's thread. stop() (and the
// destructor) writes every line queued so far, flushes and closes the file.
//
// Brace tags, expanded when a line is queued (names ignore case; unknown tags
// are kept as written):
//   {now}       local date and time, "yyyy-mm-dd hh:nn:ss.zzz"
//   {date}      local date, "yyyy-mm-dd"
//   {time}      local time, "hh:nn:ss"
//   {app_name}  the program name given to the writer
//   {pid}       the process id

#include "platform/compat/date_time.h"
#include "platform/compat/result.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace travesko {

// Lines waiting for the writer's thread; a caller that finds the queue full
// waits until the thread has taken them, so no line is dropped.
inline constexpr std::size_t kMaxQueuedLogLines = 100000;
inline constexpr std::chrono::milliseconds kDefaultLogCheckInterval { 60000 };
inline constexpr qint64 kBytesPerMegabyte = 1048576;

// Expands the brace tags above in `text`.
QString expandLogTags(const QString &text, const QDateTime &now, const QString &appName);

class LogWriter {
public:
    explicit LogWriter(compat::Clock clock = compat::stampNow, QString appName = {});
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;
    ~LogWriter(); // stop()

    // Settings; a running writer keeps the ones it was started with until the
    // next Start().
    void setFileName(const QString &fileName);
    QString fileName() const;
    void setAppend(bool append);
    void setUseSizeLimit(bool use);
    // The limit in bytes (the settings give megabytes: times kBytesPerMegabyte;
    // tests give a few bytes). A limit of 0 or less means no limit.
    void setMaxFileSize(qint64 bytes);
    qint64 maxFileSize() const;
    // Generations kept besides the current file (negative counts as 0).
    void setGenerations(int generations);
    void setCheckInterval(std::chrono::milliseconds interval);

    // Opens the file and starts the writer's thread. A running writer stays as
    // it is. Fails, naming the file and the reason, when the file cannot be opened.
    Status Start();
    bool isStarted() const;

    // Queues `line` with its tags expanded (texts the operator wrote: start and
    // stop tags). Ignored while the writer is not started.
    void add(const QString &line);
    // Queues `prefix` with its tags expanded followed by `text` as it is, so a
    // brace in an outside file name is never taken for a tag.
    void add(const QString &prefix, const QString &text);

    // Writes what is queued, flushes, closes the file and ends the thread.
    void stop();

    // The last write, rotation or open failure, if any.
    Status lastError() const;

private:
    struct Config {
        QString fileName;
        bool append = true;
        bool useSizeLimit = false;
        qint64 maxBytes = kBytesPerMegabyte;
        int generations = 1;
        std::chrono::milliseconds checkInterval = kDefaultLogCheckInterval;
    };
    struct File; // the open file, touched only by the writer's thread once started

    void enqueue(const QString &tagged, const QString &plain);
    void run();
    void setError(Error error);

    const compat::Clock m_clock;
    const QString m_appName;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // lines queued or stop asked
    std::condition_variable m_space; // the queue has room again
    Config m_config;
    std::deque<QString> m_queue;
    bool m_running = false;
    bool m_stopping = false;
    Status m_lastError;

    std::unique_ptr<File> m_file;
    std::thread m_thread;
    std::mutex m_controlMutex; // serialises Start and Stop
};

} // namespace travesko
