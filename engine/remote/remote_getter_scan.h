#pragma once
// The getter's own view of one scan, shared by remote_getter.cpp (the steps)
// and remote_fetch_lanes.cpp (the pool of connections): not for other users.
// The getter (remote_getter.h) names these types without including them.

#include "common/transfer/shared_flush.h"
#include "engine/remote/remote_get_adapter.h"
#include "engine/remote/rule_remotes.h"
#include "engine/stores/locked_files.h"
#include "platform/compat/unique_fd.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace travesko::engine {

class RemoteGetter;
class RemoteGetLanes;

// One connection's view of the scan: the scan's own connection, or a pooled
// one with a context of its own (a context counts its outside runs, which
// one thread at a time may do).
struct RemoteGetScan {
    Rule &rule;
    RemoteFetch &round;
    CycleContext ctx;
    RemoteGetAdapter &adapter;
    const RemoteGetTexts &texts;
    std::shared_ptr<const RuleMasks> masks;
    QString sourceDir; // with a leading "/"
    QString tempRoot; // FtpGetDir without a trailing "/"
    QString ftpId;
    bool reached = false; // a file reached the stability test
    bool stop = false;
    RemoteGetLanes *lanes = nullptr; // the scan's pool (the scan's own view only)
    bool pooled = false; // a pooled connection: enters each file's folder itself
    QString folder {}; // the folder the scan's own connection is in
    const FtpLocation *account = nullptr; // the login, to open a session the server ended

    bool stopped() const { return round.stopped(); }
    // A file of this connection passed (Lanes::takePassed).
    void lanesPassed() const;
    QString label(int step) const
    {
        return QStringLiteral(" ") + texts.tag + QStringLiteral("Step ") + QString::number(step) + QStringLiteral(": ");
    }
    // A step text: level 10 to the log as label + text; the trace too.
    void step(int number, const QString &text) const { ctx.line(LineLevel::Step, label(number) + text); }
    Trace trace(int number) const { return ctx.trace(label(number)); }
    void result(const QString &text) const { ctx.line(LineLevel::Result, text); }
};

// What one file's transfer did (step 7b).
struct RemoteGetTransfer {
    bool ok = true;
    bool sourceDeleted = true;
    bool renamedOnServer = false;
    bool silent = false; // the if-exists choice passes the file over without a line
    QString targetName;
    QString targetDir;
};

// A listed file past its filters and claim, handed to a connection.
struct RemoteGetJob {
    QString dir;
    remote::RemoteEntry entry;
    qint64 knownSize = 0;
    QString tempDir; // with a trailing "/"
    CycleFile file;
    QString memoryKey;
    std::unique_ptr<LockedFilesRelease> claim; // released when the file is reported
    RemoteGetTransfer transfer;
    QString tmpPath; // a download's temporary and final names
    QString finalPath;
};

// The moved downloads of one connection waiting for their common flush.
struct RemoteGetGroup {
    std::vector<RemoteGetJob> pending;
    qint64 bytes = 0;
    std::chrono::steady_clock::time_point since;
    UniqueFd folder; // the download folder, open while the group joins the flushes
    std::shared_ptr<FileSystemFlushes::Member> member;

    // The group waits no longer for more files.
    bool full() const
    {
        return pending.size() >= kGroupFiles || bytes >= kGroupBytes
            || std::chrono::steady_clock::now() - since >= kGroupAge;
    }

    // A crash between a group's final names and its deletes leaves its files
    // both here and on the server (fetched again by the next scan), so a
    // group stays small: 16 files already share the flushes well.
    static constexpr std::size_t kGroupFiles = 16;
    static constexpr qint64 kGroupBytes = qint64(64) << 20;
    static constexpr std::chrono::milliseconds kGroupAge { 1000 };
    // Up to this many files are flushed each (fdatasync) rather than the
    // whole file system (syncfs), which also waits for everybody's data.
    static constexpr std::size_t kFlushEachUpTo = 2;
};

// The scan's pool: the scan's own connection and up to `connections` - 1
// pooled ones, each on a thread of its own made when a file finds every
// connection busy (one file at a time with 1; none made after a pooled login
// failed). A file waits for a pooled connection only while there are no more
// waiting than pooled connections; otherwise the scan's own connection takes
// the oldest. The threads end, and their sessions close, in finish().
class RemoteGetLanes {
public:
    RemoteGetLanes(RemoteGetter &getter, RemoteGetScan &main, FtpLocation account, int connections);
    ~RemoteGetLanes();
    RemoteGetLanes(const RemoteGetLanes &) = delete;
    RemoteGetLanes &operator=(const RemoteGetLanes &) = delete;

    // The scan's thread: hands a file out, or takes it itself.
    void submit(RemoteGetJob job);
    // The scan's thread, at the end of a folder: of the files still waiting,
    // those the pooled connections cannot take next go on this connection;
    // the others stay theirs while the scan lists the next folder. A file
    // of another folder taken here has its folder entered first (FTP).
    void endFolder();
    // The scan's thread: every file done and reported, every group
    // committed, the pooled connections closed and their threads joined.
    void finish();
    // Any thread: the pooled connections' waits end (a stop).
    void cancel();
    // The files passed since the last call.
    int takePassed() { return m_passed.exchange(0); }
    void notePassed() { m_passed.fetch_add(1); }

private:
    struct Worker;
    void work(Worker &worker);
    void runHere(RemoteGetJob &job);
    // Holding the lock: the oldest waiting file goes on this connection.
    void runOldestHere(std::unique_lock<std::mutex> &lock);

    RemoteGetter &m_getter;
    RemoteGetScan &m_main;
    const FtpLocation m_account;
    const int m_connections;
    RemoteGetGroup m_mainGroup;
    std::mutex m_lock; // guards everything below but m_passed
    std::condition_variable m_wake; // a file waits, or the end
    std::condition_variable m_changed; // a pooled connection finished a file or ended
    std::deque<RemoteGetJob> m_queue;
    std::vector<std::unique_ptr<Worker>> m_workers;
    int m_live = 0; // pooled connections not ended
    int m_idle = 0; // of them waiting for a file
    bool m_closing = false;
    bool m_cancelled = false;
    bool m_refused = false; // a pooled login failed: no more this scan
    bool m_finished = false;
    std::atomic<int> m_passed { 0 };
};

inline void RemoteGetScan::lanesPassed() const
{
    if (lanes)
        lanes->notePassed();
}

} // namespace travesko::engine
