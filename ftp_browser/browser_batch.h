#pragma once
// Batch work of the FTP browser: the progress indicator, the remote collector
// and the download, upload and delete workers. They run on the browser's
// worker thread and talk to the server only through an IFtpConnection.
//
// What they refuse:
// - A listed name never becomes a local path unless it is one safe segment
//   (IsSafeItemName), and every local path is checked to lie inside the
//   chosen target folder.
// - The collector never enters a folder whose resolved path (PWD) it saw
//   before, nor one outside the base it started from: a link to an ancestor
//   cannot make the walk endless.
// - A delete never descends into a link: the link itself is deleted.
// - An upload never descends into a symbolic link to a folder.

#include "ftp_browser/browser_connection.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace travesko::ftpbrowser {

struct ProgressInfo {
    int percent = 0;
    double kbPerSecond = 0;
    qint64 remainingSeconds = 0;
    bool changed = false;
};

class ProgressIndicator {
public:
    using Handler = std::function<void(qint64 position, qint64 maximum)>;

    void setCurrent(qint64 value);
    qint64 current() const { return m_current; }
    void setMaximum(qint64 value);
    qint64 maximum() const { return m_maximum; }
    void setOnShowProgress(Handler handler) { m_onShow = std::move(handler); }
    void reset() { m_current = 0; }
    void start();
    // Percent (0..100), rate and remaining time at `position`. `elapsedMs`
    // below 0 takes the time since start().
    ProgressInfo progressInfo(qint64 position, qint64 elapsedMs = -1);

private:
    qint64 m_current = 0;
    qint64 m_maximum = 0;
    int m_lastPercent = 0;
    QElapsedTimer m_start;
    Handler m_onShow;
};

// Stops a batch between two files; set from any thread.
using StopFlag = std::atomic<bool>;

class FileCollector {
public:
    explicit FileCollector(IFtpConnection &connection)
        : m_connection(connection)
    {
    }
    // `forDelete`: links are collected as files and never entered.
    void setForDelete(bool on) { m_forDelete = on; }
    void setKiloBytes(quint64 kb) { m_kiloBytes = kb; }
    quint64 kiloBytes() const { return m_kiloBytes; }
    const QStringList &remoteDirectories() const { return m_directories; }
    const QStringList &remoteFiles() const { return m_files; }
    QString base() const { return m_base; }
    // Walks the selection below the current folder, breadth first, and comes
    // back to it on every exit. False when a folder could not be entered or
    // listed.
    bool collect(const QStringList &directories, const QStringList &files, const StopFlag *stop = nullptr);

private:
    QString join(const QString &dir, const QString &name) const;
    bool collectFolder(const QString &path, QStringList &queue, QSet<QString> &visited);

    IFtpConnection &m_connection;
    bool m_forDelete = false;
    quint64 m_kiloBytes = 0;
    QString m_base;
    QStringList m_directories;
    QStringList m_files;
};

// The local path for `remotePath` below `base` inside `targetDir`; empty when
// the remote path is not below the base or a segment is unsafe.
QString localPathFor(const QString &targetDir, const QString &base, const QString &remotePath);

class FileTransporter {
public:
    FileTransporter(IFtpConnection &connection, ProgressIndicator &fileProgress, ProgressIndicator &filesProgress)
        : m_connection(connection)
        , m_fileProgress(fileProgress)
        , m_filesProgress(filesProgress)
    {
    }
    void setStop(const StopFlag *stop) { m_stop = stop; }

protected:
    void logFmt(const QString &pattern, const QStringList &args);
    bool stopped() const { return m_stop && m_stop->load(); }

    IFtpConnection &m_connection;
    ProgressIndicator &m_fileProgress;
    ProgressIndicator &m_filesProgress;
    const StopFlag *m_stop = nullptr;
};

class FileDownloader : public FileTransporter {
public:
    using FileTransporter::FileTransporter;
    void setTargetDir(const QString &dir) { m_targetDir = dir; }
    QString targetDir() const { return m_targetDir; }
    // True when every file was fetched (or skipped as already there).
    bool batchDownload(const FileCollector &collector);

private:
    QString m_targetDir;
};

class FileUploader : public FileTransporter {
public:
    using FileTransporter::FileTransporter;
    bool batchUpload(const QStringList &paths);
    const QStringList &remoteDirectories() const { return m_remoteDirectories; }
    const QStringList &remoteFiles() const { return m_remoteFiles; }

private:
    void addFolder(const QString &localDir, const QString &remoteDir, QSet<QString> &visited);

    QStringList m_sourceFiles;
    QStringList m_remoteDirectories;
    QStringList m_remoteFiles;
};

class FileDeleter : public FileTransporter {
public:
    using FileTransporter::FileTransporter;
    // The pause after the files and after each removed folder (some servers
    // report a folder busy right after its last file went).
    void setPause(std::function<void()> pause) { m_pause = std::move(pause); }
    bool batchDelete(const FileCollector &collector);

private:
    std::function<void()> m_pause;
};

} // namespace travesko::ftpbrowser
