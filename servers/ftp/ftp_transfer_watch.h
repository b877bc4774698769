#pragma once
// The watch over a large transfer, so that the transfer itself may block in
// its system calls (one sendfile for a whole file, receives that wait for
// data) instead of polling the control connection beside the data socket
// every time the socket is full or empty.
//
// While it runs, a small thread of its own reads the control connection and
// the server's stop signal. ABOR (RFC 959 4.1.3), a closed control
// connection or a stop shut the data socket down both ways, which wakes the
// blocked send or receive at once; the transfer then asks verdict() how it
// ended. Any other command line stays buffered for the session, to be
// answered after the transfer, as before; once kFtpMaxPendingCommandBytes
// are buffered the control connection is no longer read, only watched for
// a hang-up.
//
// The session must not touch the control connection between start() and
// finish(), and must keep the data socket open until finish() returned.

#include "platform/compat/unique_fd.h"

#include <QByteArray>

#include <atomic>
#include <thread>

namespace travesko::ftpsrv {

// True when a complete line in `buffer` is ABOR (Telnet commands before it
// left out); that line is taken out of the buffer.
bool takeAbortLine(QByteArray *buffer);

class TransferWatch {
public:
    enum class Verdict { None, Aborted, ControlLost, Stopped };

    TransferWatch() = default;
    TransferWatch(const TransferWatch &) = delete;
    TransferWatch &operator=(const TransferWatch &) = delete;
    ~TransferWatch();

    // Starts watching; `pending` are the control bytes read but not yet
    // taken. False (and `pending` left as it was) when no thread could be
    // started: the transfer then keeps polling by itself.
    bool start(int control, int stopFd, int data, QByteArray *pending);
    bool active() const { return m_thread.joinable(); }
    // Ends the watch and hands back the control bytes not yet taken.
    QByteArray finish();
    // How the watch ended the transfer (None while it did not). A receive
    // looks after each block: data that keeps arriving would otherwise keep
    // a shut-down socket readable.
    Verdict verdict() const { return m_verdict.load(); }

private:
    void run();
    void end(Verdict verdict);

    int m_control = -1;
    int m_stop = -1;
    int m_data = -1;
    UniqueFd m_wake; // the transfer's own end
    // Owned by the watching thread from start() until it is joined.
    QByteArray m_pending;
    std::atomic<Verdict> m_verdict { Verdict::None };
    std::thread m_thread;
};

} // namespace travesko::ftpsrv
