// The pool of connections of one scan of a remote getter (remote_getter_scan.h).
//
// Over a link where each command waits a round trip, one connection fetching
// one file after the other is bound by the round trips, not by the bytes;
// several connections to the same server overlap them. Each file keeps what
// holds for it on one connection: its lines in their order (the lines of
// files on different connections may interleave), its claim until it is
// reported, its delete only after its group's flush.

#include "common/naming/regex_engine.h"
#include "common/paths/remote_helpers.h"
#include "engine/remote/remote_getter.h"
#include "engine/remote/remote_getter_scan.h"
#include "engine/rule/rule.h"
#include "engine/scan/rule_runtime.h"

#include <utility>

namespace travesko::engine {

struct RemoteGetLanes::Worker {
    std::unique_ptr<RemoteGetAdapter> adapter;
    RegexEngine regex;
    LBIntelligentTable lbTable;
    std::thread thread;
    bool ready = false; // logged in (guarded by m_lock)
};

RemoteGetLanes::RemoteGetLanes(RemoteGetter &getter, RemoteGetScan &main, FtpLocation account, int connections)
    : m_getter(getter)
    , m_main(main)
    , m_account(std::move(account))
    , m_connections(std::clamp(connections, 1, RemoteGetter::kMaxConnections))
{
}

RemoteGetLanes::~RemoteGetLanes() { finish(); }

void RemoteGetLanes::runHere(RemoteGetJob &job)
{
    // A file the pooled connections left behind when the scan moved on to
    // the next folder: where a download names the file relative to the
    // session's folder, this connection enters the file's folder first (and
    // says so in m_main.folder, which the scan follows after a reconnect).
    if (m_main.adapter.relativeNames() && job.dir != m_main.folder) {
        m_main.folder.clear();
        if (ftpChangeDir(m_main.trace(2), m_main.adapter.files(), job.dir))
            m_main.folder = job.dir;
    }
    m_getter.runJob(m_main, m_mainGroup, job);
    if (!m_mainGroup.pending.empty() && m_mainGroup.full())
        m_getter.commitGroup(m_main, m_mainGroup);
}

void RemoteGetLanes::submit(RemoteGetJob job)
{
    if (m_connections <= 1) {
        runHere(job);
        return;
    }
    std::unique_lock lock(m_lock);
    m_queue.push_back(std::move(job));
    if (m_idle == 0 && !m_refused && !m_cancelled && 1 + int(m_workers.size()) < m_connections) {
        std::unique_ptr<RemoteGetAdapter> adapter = m_main.adapter.another(m_main.ctx.s);
        if (!adapter) {
            m_refused = true; // the settings keep to one connection
        } else {
            auto worker = std::make_unique<Worker>();
            worker->adapter = std::move(adapter);
            Worker &made = *worker;
            m_workers.push_back(std::move(worker));
            ++m_live;
            made.thread = std::thread([this, &made] { work(made); });
        }
    }
    m_wake.notify_one();
    // No more wait than pooled connections can take next: the oldest goes
    // on this connection.
    while (int(m_queue.size()) > m_live)
        runOldestHere(lock);
}

void RemoteGetLanes::endFolder()
{
    // The pooled connections enter each file's folder themselves: the files
    // of this folder still waiting stay theirs while the scan lists the next
    // one, as long as no more wait than they can take next (some may have
    // ended since the last file was handed out).
    std::unique_lock lock(m_lock);
    while (int(m_queue.size()) > m_live)
        runOldestHere(lock);
}

void RemoteGetLanes::runOldestHere(std::unique_lock<std::mutex> &lock)
{
    RemoteGetJob here = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    runHere(here);
    lock.lock();
}

void RemoteGetLanes::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    {
        std::unique_lock lock(m_lock);
        m_closing = true;
        m_wake.notify_all();
        for (;;) {
            if (m_main.stopped() || m_cancelled) {
                // A stop: files not begun are left for the next scan (their
                // claims end with them).
                m_queue.clear();
            } else if (!m_queue.empty() && !m_main.stop) {
                runOldestHere(lock);
                continue;
            }
            if (m_live == 0)
                break;
            // Nothing waits: a pooled connection still logging in would only
            // hold the scan's end up.
            if (m_queue.empty())
                for (const std::unique_ptr<Worker> &worker : m_workers)
                    if (!worker->ready)
                        worker->adapter->cancel();
            m_changed.wait(lock);
        }
        // The scan's own connection ended the scan: what no pooled
        // connection took stays on the server.
        m_queue.clear();
    }
    for (const std::unique_ptr<Worker> &worker : m_workers)
        if (worker->thread.joinable())
            worker->thread.join();
    m_workers.clear();
    m_getter.commitGroup(m_main, m_mainGroup);
}

void RemoteGetLanes::cancel()
{
    const std::lock_guard lock(m_lock);
    m_cancelled = true;
    for (const std::unique_ptr<Worker> &worker : m_workers)
        worker->adapter->cancel();
    m_wake.notify_all();
    m_changed.notify_all();
}

void RemoteGetLanes::work(Worker &worker)
{
    RemoteGetAdapter &adapter = *worker.adapter;
    RemoteFetch &round = m_main.round;
    RemoteGetScan lane { m_main.rule, round,
        CycleContext(m_main.rule.runtime().scanParts(), m_main.ctx.lockedFiles, m_main.ctx.env, worker.regex,
            worker.lbTable, [&round] { return round.stopped(); }),
        adapter, adapter.texts(), m_main.masks, m_main.sourceDir, m_main.tempRoot, m_main.ftpId };
    lane.lanes = this;
    lane.pooled = true;
    lane.account = &m_account;
    RemoteGetGroup group;
    const auto ended = [this] {
        const std::lock_guard lock(m_lock);
        --m_live;
        m_changed.notify_all();
    };
    if (Status connected = adapter.connectQuietly(lane.ctx, m_account); !connected) {
        // A server that allows one session per user: the scan goes on with
        // the connections it has; the file waiting is taken by another.
        lane.step(0, QStringLiteral("No further connection, going on with those open: ") + connected.error().message);
        {
            const std::lock_guard lock(m_lock);
            m_refused = true;
        }
        ended();
        return;
    }
    std::unique_lock lock(m_lock);
    worker.ready = true;
    for (;;) {
        while (m_queue.empty() && !m_closing && !m_cancelled && !round.stopped()) {
            if (!group.pending.empty() && group.full()) {
                lock.unlock();
                m_getter.commitGroup(lane, group);
                lock.lock();
                continue;
            }
            ++m_idle;
            m_wake.wait_for(lock, std::chrono::milliseconds(200));
            --m_idle;
        }
        if (m_cancelled || round.stopped() || m_queue.empty())
            break;
        RemoteGetJob job = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        // A session the server ended (a dropped connection) is opened again;
        // when that fails the file goes back for another connection.
        if (Status open = adapter.connectQuietly(lane.ctx, m_account); !open) {
            lock.lock();
            m_queue.push_front(std::move(job));
            m_refused = true;
            m_changed.notify_all();
            break;
        }
        m_getter.runJob(lane, group, job);
        if (!group.pending.empty() && group.full())
            m_getter.commitGroup(lane, group);
        lock.lock();
        m_changed.notify_all();
    }
    lock.unlock();
    m_getter.commitGroup(lane, group);
    static_cast<void>(adapter.closeSession());
    ended();
}

} // namespace travesko::engine
