#pragma once
// A service's control socket for tests: a real ControlServer answering for a
// fixed state, listening at a given path on a thread of its own (as a
// service process would), so the test's thread stays free to ask it.

#include "platform/os/control_socket.h"
#include "platform/os/event_log.h"

#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <memory>

namespace travesko::test {

class ServedControlSocket {
public:
    ServedControlSocket(const QString &path, os::ServiceState state)
        : m_control(state)
    {
        m_thread.reset(QThread::create([this, path] {
            os::CaptureEventLog log;
            os::ControlServer server(m_control, log);
            m_listening = server.listen(path).ok();
            m_ready = true;
            // QThread::quit ends this loop, also when it comes first.
            QEventLoop loop;
            if (m_listening)
                loop.exec();
        }));
        m_thread->start();
        while (!m_ready)
            QThread::msleep(5);
    }
    ~ServedControlSocket()
    {
        m_thread->quit();
        m_thread->wait();
    }
    ServedControlSocket(const ServedControlSocket &) = delete;
    ServedControlSocket &operator=(const ServedControlSocket &) = delete;

    bool listening() const { return m_listening; }

private:
    class FixedState : public os::ServiceControl {
    public:
        explicit FixedState(os::ServiceState state)
            : m_state(state)
        {
        }
        os::ServiceState state() const override { return m_state; }
        void requestPause() override { }
        void requestContinue() override { }
        void requestStop() override { }

    private:
        std::atomic<os::ServiceState> m_state;
    };

    FixedState m_control;
    std::unique_ptr<QThread> m_thread;
    std::atomic_bool m_ready { false };
    std::atomic_bool m_listening { false };
};

} // namespace travesko::test
