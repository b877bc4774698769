#include "platform/os/signal_pipe.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace travesko::os {

namespace {

// The write end for the handler; lock-free, so reading it is async-signal-safe.
std::atomic<int> g_signalWriteEnd { -1 };
static_assert(std::atomic<int>::is_always_lock_free);
// One bit per signal that arrived and was not drained yet; lock-free too.
std::atomic<std::uint64_t> g_pendingSignals { 0 };
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

std::uint64_t signalBit(int signalNumber)
{
    return signalNumber > 0 && signalNumber < 64 ? std::uint64_t(1) << signalNumber : 0;
}

extern "C" void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    g_pendingSignals.fetch_or(signalBit(signalNumber), std::memory_order_relaxed);
    const int fd = g_signalWriteEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // Non-blocking: with the pipe full, a burst of signals loses repeats.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

Result<std::unique_ptr<SignalPipe>> SignalPipe::install(const std::vector<int> &signalNumbers, Handler handler)
{
    std::unique_ptr<SignalPipe> pipe(new SignalPipe());
    int ends[2] = { -1, -1 };
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return makeError(ErrorCode::Io, QStringLiteral("Cannot create the signal pipe."), qt_error_string(errno));
    pipe->m_readEnd.reset(ends[0]);
    pipe->m_writeEnd.reset(ends[1]);
    int expected = -1;
    if (!g_signalWriteEnd.compare_exchange_strong(expected, pipe->m_writeEnd.get()))
        return makeError(ErrorCode::AlreadyExists, QStringLiteral("Another signal pipe catches the signals already."));
    pipe->m_handler = std::move(handler);
    pipe->m_notifier
        = std::make_unique<QSocketNotifier>(pipe->m_readEnd.get(), QSocketNotifier::Read, &pipe->m_context);
    QObject::connect(
        pipe->m_notifier.get(), &QSocketNotifier::activated, &pipe->m_context, [raw = pipe.get()] { raw->drain(); });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : signalNumbers) {
        struct sigaction previous = {};
        if (::sigaction(signalNumber, &action, &previous) != 0)
            return makeError(ErrorCode::Io, QStringLiteral("Cannot catch signal %1.").arg(signalNumber),
                qt_error_string(errno)); // the destructor restores those caught so far
        pipe->m_previous.emplace_back(signalNumber, previous);
    }
    return pipe;
}

SignalPipe::~SignalPipe()
{
    for (const auto &[signalNumber, previous] : m_previous)
        ::sigaction(signalNumber, &previous, nullptr);
    int mine = m_writeEnd.get();
    if (g_signalWriteEnd.compare_exchange_strong(mine, -1))
        g_pendingSignals.store(0, std::memory_order_relaxed);
    m_notifier.reset();
}

bool SignalPipe::pending(int signalNumber)
{
    return (g_pendingSignals.load(std::memory_order_relaxed) & signalBit(signalNumber)) != 0;
}

void SignalPipe::drain()
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t got = ::read(m_readEnd.get(), bytes, sizeof(bytes));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got; ++i) {
            // Cleared before the handler runs: a repeat arriving meanwhile
            // sets it again, and its byte follows.
            g_pendingSignals.fetch_and(~signalBit(bytes[i]), std::memory_order_relaxed);
            m_handler(bytes[i]);
        }
    }
}

} // namespace travesko::os
