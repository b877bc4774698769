#include "platform/log/log_writer.h"

#include "platform/compat/errno_text.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace travesko {

namespace {

// How long the writer's thread gathers lines after the first one arrived.
// Busy rules log a few lines per file; written together they cost one write
// and one wake-up of this thread instead of one of each per line.
constexpr std::chrono::milliseconds kBatchDelay { 5 };

bool pathExists(const QString &path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

QString expandLogTags(const QString &text, const QDateTime &now, const QString &appName)
{
    if (!text.contains(QLatin1Char('{')))
        return text;
    QString out;
    out.reserve(text.size() + 32);
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] == u'{') {
            const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
            if (close > i) {
                const QString name = text.mid(i + 1, close - i - 1).toLower();
                QString value;
                bool known = true;
                if (name == u"now")
                    value = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
                else if (name == u"date")
                    value = now.toString(QStringLiteral("yyyy-MM-dd"));
                else if (name == u"time")
                    value = now.toString(QStringLiteral("hh:mm:ss"));
                else if (name == u"app_name")
                    value = appName;
                else if (name == u"pid")
                    value = QString::number(QCoreApplication::applicationPid());
                else
                    known = false;
                if (known) {
                    out += value;
                    i = close + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

// The open log file and its size. Touched by one thread at a time: the caller
// of Start() until the writer's thread runs, then that thread until stop() joins it.
struct LogWriter::File {
    explicit File(Config c)
        : config(std::move(c))
    {
    }

    Config config;
    QFile file;
    qint64 size = 0;
    // After a failed rotation the file grows on until the next periodic check,
    // instead of trying again before every line.
    bool rotationBlocked = false;

    bool limitOn() const { return config.useSizeLimit && config.maxBytes > 0; }

    Status open(bool truncate)
    {
        file.close();
        file.setFileName(config.fileName);
        const QIODevice::OpenMode mode = QIODevice::WriteOnly | (truncate ? QIODevice::Truncate : QIODevice::Append);
        if (!file.open(mode))
            return makeError(ErrorCode::Io,
                QStringLiteral("Log file open error. File: %1 Error: %2").arg(config.fileName, file.errorString()));
        size = file.size();
        return {};
    }

    QString generation(int k) const { return config.fileName + QLatin1Char('.') + QString::number(k); }

    // name.N-1 -> name.N ... name -> name.1, then a new empty file. When the
    // current file cannot be moved aside it is kept and appended to: no line is
    // lost, the file only grows past its limit.
    Status rotate()
    {
        file.flush();
        file.close();
        Status result;
        bool moved = true;
        if (config.generations > 0) {
            for (int k = config.generations - 1; k >= 1; --k) {
                const QString from = generation(k);
                if (pathExists(from)
                    && std::rename(
                           QFile::encodeName(from).constData(), QFile::encodeName(generation(k + 1)).constData())
                        != 0)
                    result = makeError(ErrorCode::Io,
                        QStringLiteral("Log file rotate error. File: %1 Error: %2").arg(from, errnoText(errno)));
            }
            if (std::rename(
                    QFile::encodeName(config.fileName).constData(), QFile::encodeName(generation(1)).constData())
                != 0) {
                moved = false;
                result = makeError(ErrorCode::Io,
                    QStringLiteral("Log file rotate error. File: %1 Error: %2").arg(config.fileName, errnoText(errno)));
            }
        }
        // No generations: the full file starts again empty.
        const Status opened = open(moved);
        if (!moved)
            rotationBlocked = true;
        return opened ? result : opened;
    }

    bool needsRotation(qint64 incoming) const
    {
        return limitOn() && !rotationBlocked && size > 0 && size + incoming > config.maxBytes;
    }

    Status checkOnOpen()
    {
        if (limitOn() && size >= config.maxBytes)
            return rotate();
        return {};
    }

    Status write(const std::deque<QString> &lines)
    {
        Status result;
        if (!file.isOpen()) {
            result = open(false);
            if (!result)
                return result;
        }
        for (const QString &line : lines) {
            QByteArray bytes = line.toUtf8();
            bytes += '\n';
            if (needsRotation(bytes.size())) {
                if (Status s = rotate(); !s)
                    result = s;
                if (!file.isOpen())
                    return result;
            }
            if (file.write(bytes) != bytes.size())
                result = makeError(ErrorCode::Io,
                    QStringLiteral("Log file write error. File: %1 Error: %2")
                        .arg(config.fileName, file.errorString()));
            else
                size += bytes.size();
        }
        if (!file.flush())
            result = makeError(ErrorCode::Io,
                QStringLiteral("Log file write error. File: %1 Error: %2").arg(config.fileName, file.errorString()));
        return result;
    }

    // The file on disk may have been moved or deleted from outside (log
    // rotation by another tool): then continue in a new file of the same name.
    Status periodicCheck()
    {
        rotationBlocked = false;
        struct stat onDisk { };
        struct stat held { };
        const bool same = file.isOpen() && ::stat(QFile::encodeName(config.fileName).constData(), &onDisk) == 0
            && ::fstat(file.handle(), &held) == 0 && onDisk.st_dev == held.st_dev && onDisk.st_ino == held.st_ino;
        if (!same) {
            if (Status s = open(false); !s)
                return s;
        } else {
            size = held.st_size;
        }
        return checkOnOpen();
    }
};

LogWriter::LogWriter(compat::Clock clock, QString appName)
    : m_clock(std::move(clock))
    , m_appName(std::move(appName))
{
}

LogWriter::~LogWriter() { stop(); }

void LogWriter::setFileName(const QString &fileName)
{
    std::lock_guard lock(m_mutex);
    m_config.fileName = fileName;
}

QString LogWriter::fileName() const
{
    std::lock_guard lock(m_mutex);
    return m_config.fileName;
}

void LogWriter::setAppend(bool append)
{
    std::lock_guard lock(m_mutex);
    m_config.append = append;
}

void LogWriter::setUseSizeLimit(bool use)
{
    std::lock_guard lock(m_mutex);
    m_config.useSizeLimit = use;
}

void LogWriter::setMaxFileSize(qint64 bytes)
{
    std::lock_guard lock(m_mutex);
    m_config.maxBytes = bytes;
}

qint64 LogWriter::maxFileSize() const
{
    std::lock_guard lock(m_mutex);
    return m_config.maxBytes;
}

void LogWriter::setGenerations(int generations)
{
    std::lock_guard lock(m_mutex);
    m_config.generations = std::max(generations, 0);
}

void LogWriter::setCheckInterval(std::chrono::milliseconds interval)
{
    std::lock_guard lock(m_mutex);
    m_config.checkInterval = std::max(interval, std::chrono::milliseconds(1));
}

Status LogWriter::Start()
{
    std::lock_guard control(m_controlMutex);
    Config config;
    {
        std::lock_guard lock(m_mutex);
        if (m_running)
            return {};
        config = m_config;
    }
    if (config.fileName.isEmpty()) {
        Error error = makeError(ErrorCode::InvalidArgument, QStringLiteral("Log file open error. Error: no file name"));
        setError(error);
        return error;
    }
    auto file = std::make_unique<File>(std::move(config));
    Status status = file->open(!file->config.append);
    if (status)
        status = file->checkOnOpen();
    if (!status) {
        setError(status.error());
        // A rotation that failed leaves the old file open: log on in it.
        if (!file->file.isOpen())
            return status;
    }
    m_file = std::move(file);
    {
        std::lock_guard lock(m_mutex);
        m_running = true;
        m_stopping = false;
    }
    m_thread = std::thread(&LogWriter::run, this);
    return {};
}

bool LogWriter::isStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_running && !m_stopping;
}

void LogWriter::add(const QString &line) { enqueue(line, QString()); }

void LogWriter::add(const QString &prefix, const QString &text) { enqueue(prefix, text); }

void LogWriter::enqueue(const QString &tagged, const QString &plain)
{
    std::unique_lock lock(m_mutex);
    m_space.wait(lock, [&] { return m_queue.size() < kMaxQueuedLogLines || !m_running || m_stopping; });
    if (!m_running || m_stopping)
        return;
    // The time is taken under the lock, so the times in the file never go back.
    const bool wasEmpty = m_queue.empty();
    m_queue.push_back(expandLogTags(tagged, m_clock(), m_appName) + plain);
    lock.unlock();
    // The writer's thread waits only while the queue is empty.
    if (wasEmpty)
        m_wake.notify_one();
}

void LogWriter::stop()
{
    std::lock_guard control(m_controlMutex);
    {
        std::lock_guard lock(m_mutex);
        if (!m_running)
            return;
        m_stopping = true;
    }
    m_wake.notify_all();
    m_space.notify_all();
    m_thread.join();
    m_file->file.close();
    m_file.reset();
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_stopping = false;
}

Status LogWriter::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

void LogWriter::setError(Error error)
{
    std::lock_guard lock(m_mutex);
    m_lastError = Status(std::move(error));
}

void LogWriter::run()
{
    File &file = *m_file;
    const auto interval = file.config.checkInterval;
    auto nextCheck = std::chrono::steady_clock::now() + interval;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_until(lock, nextCheck, [&] { return m_stopping || !m_queue.empty(); });
        // Producers do not wake this wait (the queue is not empty); stop() does.
        if (!m_stopping && !m_queue.empty())
            m_wake.wait_for(lock, kBatchDelay, [this] { return m_stopping; });
        std::deque<QString> batch;
        batch.swap(m_queue);
        const bool stopping = m_stopping;
        lock.unlock();
        m_space.notify_all();

        if (!batch.empty())
            if (Status s = file.write(batch); !s)
                setError(s.error());
        if (std::chrono::steady_clock::now() >= nextCheck) {
            if (Status s = file.periodicCheck(); !s)
                setError(s.error());
            nextCheck = std::chrono::steady_clock::now() + interval;
        }

        lock.lock();
        // add() refuses lines once stopping is set, so an empty queue stays empty.
        if (stopping && m_queue.empty())
            break;
    }
}

} // namespace travesko
