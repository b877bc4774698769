#pragma once
// A cancel for an SSH session that may be blocked inside libssh on another
// thread (the key exchange, the login, a channel read).
//
// libssh waits in a poll() of its own on the session's socket, which nothing
// outside can join; so cancel() shuts that socket down (shutdown(2)) and every
// wait on it ends at once with an error. It never closes the socket: the
// descriptor stays the transport's until the session is freed, so its number
// cannot be reused by another file while a wait still uses it. The transport
// attaches its socket while it lives and detaches it, under the same lock,
// before it closes it.
//
// A cancel holds for good: every later connect through the same cancel is
// refused at once (a client that was cancelled is made anew).

#include <atomic>
#include <mutex>

namespace travesko::ssh {

class SshCancel {
public:
    SshCancel() = default;
    SshCancel(const SshCancel &) = delete;
    SshCancel &operator=(const SshCancel &) = delete;

    // Any thread.
    void cancel();
    bool cancelled() const { return m_cancelled.load(); }

    // The transport's side. attach() answers false when the cancel came
    // first (the socket is then shut down already).
    bool attach(int socket);
    void detach(int socket);

private:
    std::mutex m_lock; // guards m_socket against a close during cancel()
    int m_socket = -1;
    std::atomic<bool> m_cancelled { false };
};

} // namespace travesko::ssh
