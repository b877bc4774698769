#pragma once
// One blocking job (a connection test) at a time on a thread of its own, so
// that the dialog never freezes: start() runs the work there and then `done`
// back in the GUI thread; cancel() asks the work to stop through its cancel
// hook and drops its outcome. The destructor cancels and waits for the
// thread, so nothing the work touches outlives its owner.

#include <QObject>

#include <functional>
#include <thread>

namespace travesko::desktop {

class BackgroundJob : public QObject {
    Q_OBJECT
public:
    explicit BackgroundJob(QObject *parent = nullptr);
    ~BackgroundJob() override;

    // True from start() until the thread has ended (also after a cancel, until
    // the work has noticed it).
    bool busy() const { return m_busy; }
    // `work` runs on the job's thread; `done` in the GUI thread afterwards,
    // unless the job was cancelled. `cancel` may be called from the GUI thread
    // while the work runs (it must be safe for that). False while busy.
    bool start(std::function<void()> work, std::function<void()> done, std::function<void()> cancel = {});
    void cancel();
    bool cancelled() const { return m_cancelled; }

signals:
    void busyChanged(bool busy);

private:
    void finished();
    void join();

    std::thread m_thread;
    std::function<void()> m_done;
    std::function<void()> m_cancel;
    bool m_busy = false;
    bool m_cancelled = false;
};

} // namespace travesko::desktop
