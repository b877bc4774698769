#pragma once
// The window shown while a rule's thread stops (frmDisableThread): no
// border, "Thread is running, please wait..", a bar to 180, one tick a
// second. It cannot be closed by the user; it closes itself at the first
// tick at which the rule's thread no longer runs, or after 180 ticks.
// NoThreadRunning says, afterwards, which of the two it was.

#include <QDialog>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace Ui {
class frmDisableThread;
}

namespace travesko::desktop {

// One tick of the wait, without the window.
class ThreadWaitTicker {
public:
    static constexpr int kMaxTicks = 180;
    explicit ThreadWaitTicker(std::function<bool()> threadRunning);
    // True when the window is to close now.
    bool Tick();
    int progress() const { return m_progress; }
    bool noThreadRunning() const { return m_noThreadRunning; }

private:
    std::function<bool()> m_threadRunning;
    int m_progress = 0;
    bool m_noThreadRunning = false;
};

class ThreadWaitDialog : public QDialog {
    Q_OBJECT
public:
    // The whole wait: 180 ticks of a second.
    static constexpr std::chrono::milliseconds kDefaultLimit { 180000 };
    // `threadRunning`: whether the rule's source thread still runs. The
    // timer starts at once. The bar always has 180 ticks; `limit` is how
    // long they take together (tests wait less).
    explicit ThreadWaitDialog(std::function<bool()> threadRunning, QWidget *parent = nullptr,
        std::chrono::milliseconds limit = kDefaultLimit);
    ~ThreadWaitDialog() override;

    bool noThreadRunning() const { return m_ticker.noThreadRunning(); }
    // One tick now (the timer's work).
    void tickNow();

    // Escape does not end the wait.
    void reject() override;

    Ui::frmDisableThread *ui() const { return m_ui.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui::frmDisableThread> m_ui;
    ThreadWaitTicker m_ticker;
    QTimer *m_timer = nullptr;
    bool m_closeAllowed = false; // CloseDisableThread
};

} // namespace travesko::desktop
