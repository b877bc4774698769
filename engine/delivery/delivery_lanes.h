#pragma once
// The pool of upload connections of one FTP or SFTP destination while an
// input folder, with all its sub-folders, is delivered.
//
// Over a link where each command waits a round trip, one connection storing
// one file after the other (STOR or OPEN/WRITE/CLOSE, SIZE or STAT, RNFR/RNTO
// or RENAME) is bound by the round trips, not by the bytes; several
// connections to the same server overlap them. The scan's own connection
// takes part: it takes the first file itself (so that its session is open
// before any other), and later a file waits for a pooled connection only
// while no more wait than twice the pooled connections, otherwise the scan's
// thread uploads the oldest itself. A pooled connection is opened, on a
// thread of its own, when a file finds every connection busy, and all of
// them at once when a second file comes before the scan's own connection
// logged in (their logins then wait for that one alone, not for its first
// upload: over a far link each login costs several round trips); none more
// after a login the server refused; all of them close, and their threads
// end, in finish(), after the input folder's last sub-folder (the scan's own
// session closes after each one). A lone file waits for the scan's own connection, which
// takes it when the scan settles it: one file opens no second session.
//
// A connection knows its next file before the current one is published
// (claimNext): the oldest waiting file whose remote path is known ahead
// goes to it, so that its opening travels with the rename before it
// (UploadClient::expectPut), one round trip a file less.
//
// Files bound for remote sub-folders come with their folder settled on the
// scan's thread; the first file of a folder makes it (or finds it) on its
// connection, and the pool remembers the folder as standing, so the files
// after it, on any connection, take no folder step (folderStands).
//
// Each file keeps what holds for it on one connection: its upload is
// published only once complete, and what follows it (its lines, events and
// commands, its input's deletion) runs on the scan's thread once the file is
// settled, in the order the files were handed over. Two files of one scan
// aiming at one name take it in that order (takeTurn), so that the
// if-exists choice sees the earlier one in place.

#include "engine/scan/cycle_environment.h"
#include "platform/compat/result.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace travesko::engine {

class UploadClient;

class DeliveryLanes {
public:
    static constexpr int kDefaultConnections = 4;
    static constexpr int kMaxConnections = 16;

    // One file handed to the pool.
    struct Ticket;
    // Uploads the file of `ticket` on `client`; `stopped`: a stop came
    // before any connection took it, and nothing is to be sent.
    using Upload = std::function<void(UploadClient &client, const Ticket &ticket, bool stopped)>;
    // Opens a pooled connection's session without a line; the error names
    // the reason, never the password.
    using Login = std::function<Status(UploadClient &client)>;

    // `main`: the scan's own connection, used only on the scan's thread.
    // `stopped`: the scan's stop, asked from any thread. `log` gets the
    // pool's own lines, on the scan's thread.
    DeliveryLanes(
        UploadClient &main, int connections, Login login, std::function<bool()> stopped, CycleLog log, QString tag);
    ~DeliveryLanes();
    DeliveryLanes(const DeliveryLanes &) = delete;
    DeliveryLanes &operator=(const DeliveryLanes &) = delete;

    // The scan's thread: hands a file out (or uploads the oldest waiting
    // here); `name` is the remote path it aims at, `ahead` the remote path its
    // upload opens when that is known before it runs (empty: not known).
    std::shared_ptr<Ticket> submit(const QString &name, Upload upload, const QString &ahead = {});
    // The scan's thread: the file's upload is over (made here when no
    // connection took it yet).
    void settle(Ticket &ticket);
    // The scan's thread: every file uploaded, the pooled sessions closed and
    // their threads joined.
    void finish();
    // Any thread: the pooled connections' waits end (a stop); files no
    // connection took are not sent.
    void cancel();
    bool cancelled() const;

    // The upload's thread: waits until every earlier file aiming at the
    // ticket's name has settled its name; false on a stop.
    bool takeTurn(const Ticket &ticket);
    // The upload's thread: the ticket is done with its name (published or
    // failed); also when it takes no turn.
    void endTurn(const Ticket &ticket);
    // The upload's thread: `name` (a remote path) is aimed at or held by
    // another file of the pool (a free name must not be one of them).
    bool nameInUse(const QString &name, const Ticket &by) const;
    // Any thread: a file of the pool made remote `folder` or changed into
    // it on its connection; the pool's later files take it as standing.
    void folderStood(const QString &folder);
    bool folderStands(const QString &folder) const;
    // The upload's thread, before the rename that publishes `current` on
    // `client`: the oldest waiting file becomes that connection's next one,
    // when its remote path is known ahead and no earlier file aims at its
    // name (it would take its turn at once); its path, for
    // UploadClient::expectPut. Empty when none is taken. A connection that
    // holds its next file already answers that one's path again. After a
    // stop the file taken is not sent.
    QString claimNext(UploadClient &client, const Ticket &current);
    // The upload's thread, once `client` tried to log in for a file
    // (`connected`: it is): the scan's own connection's first try lets the
    // pooled connections' first logins go.
    void loggedIn(UploadClient &client, bool connected);
    // The upload's thread: runs `search` (a free name looked for) with no
    // other search at once, and `name` (what it found) held by the ticket
    // until endTurn (`search` answers the remote path it found).
    QString searchName(const Ticket &ticket, const std::function<QString()> &search);

    // Sessions the pool opened besides the scan's own; of all pools of the
    // process (a count for tests and benchmarks).
    int opened() const;
    static int openedInProcess() { return s_openedInProcess.load(); }
    // Held while the scan's own connection logs in, and while a pooled one
    // logs in again after its session ended: the first session to a server
    // may write the trusted certificate or host key of the rule. The first
    // logins of the pooled connections, which start only once the scan's own
    // is connected (loggedIn), go side by side.
    std::unique_lock<std::mutex> holdLogin() { return std::unique_lock(m_loginLock); }

private:
    struct Worker;
    void work(Worker &worker);
    // Holding the lock (released meanwhile): the file, taken from the queue,
    // is uploaded on this thread, or ended unsent after a stop.
    void runHere(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Ticket> &ticket);
    // Holding the lock: the oldest waiting file is uploaded on this thread.
    void runOldestHere(std::unique_lock<std::mutex> &lock);
    bool halted() const; // holding the lock
    void sayLines(); // the scan's thread
    // Holding the lock: one more pooled connection, its thread started.
    void startWorker();
    // Holding the lock: the scan's own connection's first login was tried.
    void mainTried(bool connected);
    // Holding the lock: whether the scan's thread uploads the oldest
    // waiting file now (submit).
    bool runsHere() const;

    UploadClient &m_main;
    const int m_connections;
    const Login m_login;
    const std::function<bool()> m_stopped;
    const CycleLog m_log;
    const QString m_tag;
    mutable std::mutex m_lock; // guards everything below
    std::condition_variable m_wake; // a file waits, or the end
    std::condition_variable m_changed; // a file done, a name free, a connection ended
    std::deque<std::shared_ptr<Ticket>> m_queue;
    std::shared_ptr<Ticket> m_mainNext; // the scan's own connection's next file (claimNext)
    std::vector<std::unique_ptr<Worker>> m_workers;
    // Per name, the tickets aiming at it or holding it, oldest first.
    std::map<QString, std::deque<std::uint64_t>> m_names;
    std::set<QString> m_standing; // remote folders made or entered by the pool's files
    std::mutex m_searchLock; // one free-name search at a time
    std::mutex m_loginLock;
    std::vector<QString> m_lines; // said on the scan's thread
    std::uint64_t m_nextId = 0;
    int m_live = 0; // pooled connections not ended
    int m_idle = 0; // of them waiting for a file
    int m_opened = 0;
    bool m_mainTried = false; // the scan's own connection logged in, or tried to
    bool m_mainReady = false; // and is connected
    bool m_closing = false;
    bool m_cancelled = false;
    bool m_refused = false; // no more pooled connections this time
    bool m_finished = false;
    static inline std::atomic<int> s_openedInProcess { 0 };
};

struct DeliveryLanes::Ticket {
    std::uint64_t id = 0;
    QString name; // the remote path it aims at
    QString ahead; // the remote path its upload opens, when known before it runs
    Upload upload;
    bool started = false; // guarded by the pool's lock
    bool done = false; // guarded by the pool's lock
};

} // namespace travesko::engine
