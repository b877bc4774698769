#pragma once
// Brings signals to the event loop: the signal handler only writes the
// signal's number into a pipe (write(2) is async-signal-safe); a socket
// notifier reads it on the loop, where the real work may run. Whichever
// thread the kernel picks for a signal, the byte reaches the loop.
//
// Work that keeps the loop from running for long (a start-up that loads
// thousands of rules) asks pending() between its steps, so a stop request
// does not wait for the loop.

#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"

#include <QObject>

#include <csignal>
#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace travesko::os {

class SignalPipe {
public:
    using Handler = std::function<void(int signalNumber)>;

    // Catches `signalNumbers` until the object ends, then restores what was
    // there before. Only one SignalPipe may exist at a time (the handler
    // reaches the pipe through one process-wide descriptor).
    static Result<std::unique_ptr<SignalPipe>> install(const std::vector<int> &signalNumbers, Handler handler);
    ~SignalPipe();
    SignalPipe(const SignalPipe &) = delete;

    // Whether `signalNumber` (one of those caught) arrived and the loop has not
    // handled it yet. Safe from any thread.
    static bool pending(int signalNumber);
    SignalPipe &operator=(const SignalPipe &) = delete;

private:
    SignalPipe() = default;
    void drain();

    UniqueFd m_readEnd;
    UniqueFd m_writeEnd;
    Handler m_handler;
    std::vector<std::pair<int, struct sigaction>> m_previous;
    QObject m_context;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace travesko::os
