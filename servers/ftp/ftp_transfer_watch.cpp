#include "servers/ftp/ftp_transfer_watch.h"

#include "servers/ftp/ftp_server_config.h"
#include "servers/ftp/ftp_session.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>

namespace travesko::ftpsrv {

bool takeAbortLine(QByteArray *buffer)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = buffer->indexOf('\n', start);
        if (end < 0)
            return false;
        if (cleanCommandLine(buffer->mid(start, end - start)).trimmed().toUpper() == "ABOR") {
            buffer->remove(start, end + 1 - start);
            return true;
        }
        start = end + 1;
    }
}

TransferWatch::~TransferWatch() { finish(); }

bool TransferWatch::start(int control, int stopFd, int data, QByteArray *pending)
{
    m_wake = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    if (!m_wake.valid())
        return false;
    m_control = control;
    m_stop = stopFd;
    m_data = data;
    m_verdict.store(Verdict::None);
    m_pending = std::move(*pending);
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        *pending = std::move(m_pending); // out of threads: the caller polls
        m_wake.reset();
        return false;
    }
    return true;
}

QByteArray TransferWatch::finish()
{
    if (!m_thread.joinable())
        return {};
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    m_thread.join();
    m_wake.reset();
    return std::move(m_pending);
}

void TransferWatch::end(Verdict verdict)
{
    m_verdict.store(verdict);
    // Wakes a send or receive blocked on the socket: both return at once,
    // with what they moved so far or an error (EPIPE, which sendfile(2)
    // would also raise as SIGPIPE: the session threads block that signal).
    ::shutdown(m_data, SHUT_RDWR);
}

void TransferWatch::run()
{
    for (;;) {
        // With the pending bytes full, only a hang-up is looked for.
        const bool full = m_pending.size() >= kFtpMaxPendingCommandBytes;
        pollfd fds[3] = { { m_control, static_cast<short>(full ? POLLRDHUP : POLLIN), 0 }, { m_stop, POLLIN, 0 },
            { m_wake.get(), POLLIN, 0 } };
        const int ready = ::poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            end(Verdict::ControlLost);
            return;
        }
        if (fds[2].revents != 0)
            return; // the transfer ended by itself
        if (fds[1].revents != 0) {
            end(Verdict::Stopped);
            return;
        }
        if (fds[0].revents == 0)
            continue;
        if (full) {
            end(Verdict::ControlLost);
            return;
        }
        char chunk[1024];
        const ssize_t got = ::recv(m_control, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            end(Verdict::ControlLost);
            return;
        }
        m_pending.append(chunk, got);
        if (takeAbortLine(&m_pending)) {
            end(Verdict::Aborted);
            return;
        }
    }
}

} // namespace travesko::ftpsrv
