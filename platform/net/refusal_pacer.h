#pragma once
// Pacing of refused logins per peer address, for the servers.
//
// SECURITY: a refused login is answered only after a pause, and refusals to
// one address come at least that pause apart however many connections it
// guesses on at once: an address tries at most one password per pause. The
// table of addresses is bounded; past its size the entry due soonest goes.
// Thread-safe.

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <mutex>

namespace travesko::net {

class RefusalPacer {
public:
    RefusalPacer(int delayMs, std::size_t maxAddresses)
        : m_delayMs(delayMs)
        , m_maxAddresses(maxAddresses)
    {
    }

    // Milliseconds from now until the refusal of a login from `address` may
    // be answered; books that time for the address.
    int nextDelayMs(const QString &address)
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const std::lock_guard lock(m_mutex);
        for (auto it = m_due.begin(); it != m_due.end();)
            it = it->second <= now ? m_due.erase(it) : std::next(it);
        if (m_due.size() >= m_maxAddresses && m_due.find(address) == m_due.end())
            m_due.erase(std::min_element(
                m_due.begin(), m_due.end(), [](const auto &a, const auto &b) { return a.second < b.second; }));
        qint64 &last = m_due[address];
        last = std::max(now, last) + m_delayMs;
        return int(std::min<qint64>(last - now, std::numeric_limits<int>::max()));
    }

private:
    const qint64 m_delayMs;
    const std::size_t m_maxAddresses;
    std::mutex m_mutex;
    std::map<QString, qint64> m_due; // address -> when its last refusal is answered
};

} // namespace travesko::net
