#include "engine/delivery/delivery_lanes.h"
#include "engine/delivery/upload_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace travesko::engine {

struct DeliveryLanes::Worker {
    std::unique_ptr<UploadClient> client;
    std::thread thread;
    bool ready = false; // logged in (guarded by m_lock)
    std::shared_ptr<Ticket> next; // its next file (claimNext; guarded by m_lock)
};

DeliveryLanes::DeliveryLanes(
    UploadClient &main, int connections, Login login, std::function<bool()> stopped, CycleLog log, QString tag)
    : m_main(main)
    , m_connections(std::clamp(connections, 1, kMaxConnections))
    , m_login(std::move(login))
    , m_stopped(std::move(stopped))
    , m_log(std::move(log))
    , m_tag(std::move(tag))
{
}

DeliveryLanes::~DeliveryLanes() { finish(); }

int DeliveryLanes::opened() const
{
    const std::lock_guard lock(m_lock);
    return m_opened;
}

bool DeliveryLanes::halted() const { return m_cancelled || (m_stopped && m_stopped()); }

void DeliveryLanes::sayLines()
{
    std::vector<QString> lines;
    {
        const std::lock_guard lock(m_lock);
        lines.swap(m_lines);
    }
    if (m_log)
        for (const QString &line : lines)
            m_log(LineLevel::Step, line);
}

std::shared_ptr<DeliveryLanes::Ticket> DeliveryLanes::submit(const QString &name, Upload upload, const QString &ahead)
{
    auto ticket = std::make_shared<Ticket>();
    ticket->name = name;
    ticket->ahead = ahead;
    ticket->upload = std::move(upload);
    std::unique_lock lock(m_lock);
    ticket->id = ++m_nextId;
    m_names[name].push_back(ticket->id);
    m_queue.push_back(ticket);
    // A session kept from before has logged in already.
    if (!m_mainTried && m_main.connected())
        mainTried(true);
    // The scan's own connection logs in first (it takes the first file): a
    // server that allows one session keeps it for the scan. Several files
    // before that login start every pooled connection, each waiting for it.
    const bool early = !m_mainTried && m_queue.size() >= 2;
    if (m_idle == 0 && !halted() && (m_mainReady || early)) {
        const int wanted = early ? m_connections - 1 : int(m_workers.size()) + 1;
        while (!m_refused && int(m_workers.size()) < std::min(wanted, m_connections - 1))
            startWorker();
    }
    m_wake.notify_one();
    while (runsHere())
        runOldestHere(lock);
    lock.unlock();
    sayLines();
    return ticket;
}

bool DeliveryLanes::runsHere() const
{
    if (m_queue.empty())
        return false;
    // The scan's own connection has not logged in: a second file makes it
    // log in now (the pooled ones wait for it), a lone one waits for
    // settle() or for a second.
    if (!m_mainTried && !m_refused)
        return m_queue.size() >= 2;
    // No more wait than the pooled connections can take in their next two
    // turns: the oldest goes on this connection, while the others still
    // have files to take (with one turn's worth they would sit idle until
    // this connection's upload is done).
    return int(m_queue.size()) > 2 * m_live;
}

void DeliveryLanes::startWorker()
{
    std::unique_ptr<UploadClient> client = m_main.another();
    if (!client) {
        m_refused = true; // this kind keeps to one connection
        return;
    }
    auto worker = std::make_unique<Worker>();
    worker->client = std::move(client);
    Worker &made = *worker;
    m_workers.push_back(std::move(worker));
    ++m_live;
    made.thread = std::thread([this, &made] { work(made); });
}

void DeliveryLanes::mainTried(bool connected)
{
    if (m_mainTried)
        return;
    m_mainTried = true;
    m_mainReady = connected;
    m_wake.notify_all();
}

void DeliveryLanes::loggedIn(UploadClient &client, bool connected)
{
    if (&client != &m_main)
        return;
    const std::lock_guard lock(m_lock);
    mainTried(connected);
}

QString DeliveryLanes::claimNext(UploadClient &client, const Ticket &current)
{
    const std::lock_guard lock(m_lock);
    std::shared_ptr<Ticket> *next = nullptr;
    if (&client == &m_main) {
        next = &m_mainNext;
    } else {
        for (const std::unique_ptr<Worker> &worker : m_workers)
            if (worker->client.get() == &client)
                next = &worker->next;
    }
    if (!next)
        return {};
    if (*next)
        return (*next)->ahead;
    if (halted() || m_queue.empty() || m_queue.front()->ahead.isEmpty())
        return {};
    const std::shared_ptr<Ticket> &oldest = m_queue.front();
    // Its name is its own (an earlier file aiming at it, the current one
    // too, publishes first): its opening cannot touch another's file.
    const auto holders = m_names.find(oldest->name);
    if (oldest->id == current.id || holders == m_names.end() || holders->second.empty()
        || holders->second.front() != oldest->id)
        return {};
    *next = oldest;
    oldest->started = true;
    m_queue.pop_front();
    return (*next)->ahead;
}

void DeliveryLanes::runHere(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Ticket> &ticket)
{
    // The file, then the next one it took (claimNext), and so on.
    for (std::shared_ptr<Ticket> here = ticket; here; here = std::exchange(m_mainNext, nullptr)) {
        here->started = true;
        // After a stop nothing more is sent: the file stays for the next scan.
        const bool stopped = halted();
        lock.unlock();
        here->upload(m_main, *here, stopped);
        lock.lock();
        here->done = true;
        mainTried(m_main.connected());
        m_changed.notify_all();
    }
}

void DeliveryLanes::runOldestHere(std::unique_lock<std::mutex> &lock)
{
    const std::shared_ptr<Ticket> here = std::move(m_queue.front());
    m_queue.pop_front();
    runHere(lock, here);
}

void DeliveryLanes::settle(Ticket &ticket)
{
    std::unique_lock lock(m_lock);
    while (!ticket.done) {
        if (!ticket.started) {
            const auto at = std::find_if(m_queue.begin(), m_queue.end(),
                [&ticket](const std::shared_ptr<Ticket> &waiting) { return waiting.get() == &ticket; });
            std::shared_ptr<Ticket> here = at == m_queue.end() ? nullptr : *at;
            if (here) {
                m_queue.erase(at);
                runHere(lock, here);
                continue;
            }
        }
        m_changed.wait(lock);
    }
    lock.unlock();
    sayLines();
}

bool DeliveryLanes::takeTurn(const Ticket &ticket)
{
    std::unique_lock lock(m_lock);
    for (;;) {
        const auto name = m_names.find(ticket.name);
        if (name == m_names.end() || name->second.empty() || name->second.front() == ticket.id)
            return true;
        if (halted())
            return false;
        m_changed.wait_for(lock, std::chrono::milliseconds(200));
    }
}

void DeliveryLanes::endTurn(const Ticket &ticket)
{
    const std::lock_guard lock(m_lock);
    for (auto name = m_names.begin(); name != m_names.end();) {
        std::deque<std::uint64_t> &holders = name->second;
        holders.erase(std::remove(holders.begin(), holders.end(), ticket.id), holders.end());
        name = holders.empty() ? m_names.erase(name) : std::next(name);
    }
    m_changed.notify_all();
}

bool DeliveryLanes::nameInUse(const QString &name, const Ticket &by) const
{
    const std::lock_guard lock(m_lock);
    const auto found = m_names.find(name);
    if (found == m_names.end())
        return false;
    return std::any_of(
        found->second.begin(), found->second.end(), [&by](std::uint64_t holder) { return holder != by.id; });
}

void DeliveryLanes::folderStood(const QString &folder)
{
    const std::lock_guard lock(m_lock);
    m_standing.insert(folder);
}

bool DeliveryLanes::folderStands(const QString &folder) const
{
    const std::lock_guard lock(m_lock);
    return m_standing.contains(folder);
}

QString DeliveryLanes::searchName(const Ticket &ticket, const std::function<QString()> &search)
{
    const std::lock_guard searching(m_searchLock);
    QString found = search();
    const std::lock_guard lock(m_lock);
    std::deque<std::uint64_t> &holders = m_names[found];
    if (std::find(holders.begin(), holders.end(), ticket.id) == holders.end())
        holders.push_front(ticket.id);
    return found;
}

void DeliveryLanes::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    {
        std::unique_lock lock(m_lock);
        m_closing = true;
        m_wake.notify_all();
        for (;;) {
            if (!m_queue.empty() && !halted()) {
                runOldestHere(lock);
                continue;
            }
            if (m_live == 0)
                break;
            // Nothing waits: a pooled connection still logging in would only
            // hold the end up.
            if (m_queue.empty())
                for (const std::unique_ptr<Worker> &worker : m_workers)
                    if (!worker->ready)
                        worker->client->cancel();
            m_changed.wait_for(lock, std::chrono::milliseconds(200));
        }
        // A stop: what no connection took is not sent; its file, settled,
        // ends undelivered.
        while (!m_queue.empty())
            runOldestHere(lock);
    }
    for (const std::unique_ptr<Worker> &worker : m_workers)
        if (worker->thread.joinable())
            worker->thread.join();
    m_workers.clear();
    sayLines();
}

void DeliveryLanes::cancel()
{
    const std::lock_guard lock(m_lock);
    m_cancelled = true;
    for (const std::unique_ptr<Worker> &worker : m_workers)
        worker->client->cancel();
    m_wake.notify_all();
    m_changed.notify_all();
}

bool DeliveryLanes::cancelled() const
{
    const std::lock_guard lock(m_lock);
    return m_cancelled;
}

void DeliveryLanes::work(Worker &worker)
{
    UploadClient &client = *worker.client;
    const auto ended = [this] {
        const std::lock_guard lock(m_lock);
        --m_live;
        m_changed.notify_all();
    };
    // The pooled connections log in side by side: the scan's own session
    // logged in first (no pooled one logs in before it is connected), so the
    // rule's trusted certificate or host key is on record, and the stores
    // take their writers in turn anyway (compat::FileWriteLock). One after
    // the other they cost a login's round trips each over a far link.
    {
        std::unique_lock lock(m_lock);
        const auto over = [this] { return halted() || (m_closing && m_queue.empty()); };
        while (!m_mainTried && !over())
            m_wake.wait_for(lock, std::chrono::milliseconds(200));
        // The scan's own could not log in (this one would fail alike), or
        // the pool ends with nothing left for it.
        if (!m_mainReady || over()) {
            lock.unlock();
            ended();
            return;
        }
    }
    const Status connected = m_login(client);
    if (!connected) {
        // A server that allows one session per user: the scan goes on with
        // the connections it has; the file waiting is taken by another.
        const std::lock_guard lock(m_lock);
        m_lines.push_back(
            m_tag + QStringLiteral(" No further connection, going on with those open: ") + connected.error().message);
        m_refused = true;
        --m_live;
        m_changed.notify_all();
        return;
    }
    std::unique_lock lock(m_lock);
    worker.ready = true;
    ++m_opened;
    s_openedInProcess.fetch_add(1);
    for (;;) {
        std::shared_ptr<Ticket> ticket = std::exchange(worker.next, nullptr);
        if (ticket && halted()) {
            // Taken ahead, and then a stop: it ends unsent with those waiting.
            ticket->started = false;
            m_queue.push_front(std::move(ticket));
            m_changed.notify_all();
            break;
        }
        if (!ticket) {
            while (m_queue.empty() && !m_closing && !halted()) {
                ++m_idle;
                m_wake.wait_for(lock, std::chrono::milliseconds(200));
                --m_idle;
            }
            if (halted() || m_queue.empty())
                break;
            ticket = std::move(m_queue.front());
            m_queue.pop_front();
            ticket->started = true;
        }
        lock.unlock();
        // A session the server ended (a dropped connection) is opened again;
        // when that fails the file goes back for another connection.
        if (!client.connected()) {
            std::unique_lock held = holdLogin();
            const Status again = m_login(client);
            held.unlock();
            if (!again) {
                lock.lock();
                ticket->started = false;
                m_queue.push_front(std::move(ticket));
                m_refused = true;
                m_changed.notify_all();
                break;
            }
        }
        ticket->upload(client, *ticket, false);
        lock.lock();
        ticket->done = true;
        m_changed.notify_all();
    }
    lock.unlock();
    static_cast<void>(client.disconnect());
    ended();
}

} // namespace travesko::engine
