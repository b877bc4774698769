#include "engine/stores/locked_files.h"

#include "engine/reporting/log_texts.h"
#include "platform/compat/delphi_strings.h"

#include <exception>
#include <new>

namespace travesko {

namespace {

// The table lives in memory; the only way an operation on it can fail is an
// allocation that fails. Such a failure is traced and the operation ends quietly.
QString reasonOf(const std::exception &error) { return compat::trim(QString::fromUtf8(error.what())); }

} // namespace

void LockedFiles::firstUse(const Trace &trace)
{
    if (m_used)
        return;
    trace(engine::log_text::kCreateLockedFilesDataSet);
    m_used = true;
}

int LockedFiles::findLocked(const QString &key) const
{
    for (const Entry &entry : m_rows)
        if (entry.key == key)
            return entry.row.ruleId;
    return kNotClaimed;
}

void LockedFiles::appendClaim(const Trace &trace, int ruleId, const QString &fileName)
{
    const std::lock_guard lock(m_mutex);
    firstUse(trace);
    try {
        m_rows.push_back(Entry { Row { ruleId, fileName }, keyOf(fileName) });
        m_count.store(m_rows.size(), std::memory_order_release);
    } catch (const std::exception &error) {
        trace(engine::log_text::kAppendCdsLockedFilesException + reasonOf(error));
    }
}

// Erasing cannot fail, so there is nothing to trace.
void LockedFiles::releaseRuleClaims(const Trace & /*trace*/, int ruleId)
{
    if (m_count.load(std::memory_order_acquire) == 0)
        return;
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_rows, [ruleId](const Entry &entry) { return entry.row.ruleId == ruleId; });
    m_count.store(m_rows.size(), std::memory_order_release);
}

void LockedFiles::releaseClaim(const Trace & /*trace*/, int ruleId, const QString &fileName)
{
    const QString key = keyOf(fileName);
    const std::lock_guard lock(m_mutex);
    std::erase_if(
        m_rows, [ruleId, &key](const Entry &entry) { return entry.row.ruleId == ruleId && entry.key == key; });
    m_count.store(m_rows.size(), std::memory_order_release);
}

int LockedFiles::claimHolder(const Trace &trace, const QString &fileName)
{
    const std::lock_guard lock(m_mutex);
    firstUse(trace);
    try {
        return findLocked(keyOf(fileName));
    } catch (const std::exception &error) {
        trace(engine::log_text::kCheckCdsLockedFilesException + reasonOf(error));
        return kNotClaimed;
    }
}

int LockedFiles::tryClaim(const Trace &trace, int ruleId, const QString &fileName)
{
    const std::lock_guard lock(m_mutex);
    firstUse(trace);
    try {
        QString key = keyOf(fileName);
        if (const int holder = findLocked(key); holder != kNotClaimed)
            return holder;
        m_rows.push_back(Entry { Row { ruleId, fileName }, std::move(key) });
        m_count.store(m_rows.size(), std::memory_order_release);
        return kNotClaimed;
    } catch (const std::exception &error) {
        // Unlike a plain check, a claim that could not be recorded must not let
        // the caller go on as if it held the file.
        trace(engine::log_text::kAppendCdsLockedFilesException + reasonOf(error));
        return kTableUnavailable;
    }
}

std::vector<LockedFiles::Row> LockedFiles::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<Row> rows;
    rows.reserve(m_rows.size());
    for (const Entry &entry : m_rows)
        rows.push_back(entry.row);
    return rows;
}

} // namespace travesko
