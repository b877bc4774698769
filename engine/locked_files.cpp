#include "engine/locked_files.h"

#include "engine/log_texts.h"
#include "platform/compat/delphi_strings.h"

#include <exception>
#include <new>

namespace travesko {

namespace {

// The table lives in memory; the only way an operation on it can fail is an
// allocation that fails. Such a failure is traced and the operation ends quietly.
QString reasonOf(const std::exception &error) { return compat::Trim(QString::fromUtf8(error.what())); }

} // namespace

TDMGlobal::~TDMGlobal()
{
    const Trace quiet { QStringLiteral("dmGlobal.DataModuleDestroy"), false };
    EmptyCdsLockedFiles(quiet);
    CloseCdsLockedFiles(quiet);
}

bool TDMGlobal::openLocked(const Trace &trace)
{
    if (m_open)
        return true;
    try {
        trace(engine::log_text::kCreateLockedFilesDataSet);
        m_rows.clear();
        m_rows.reserve(16);
        m_open = true;
    } catch (const std::exception &error) {
        trace(engine::log_text::kOpenCdsLockedFilesException + reasonOf(error));
    }
    return m_open;
}

int TDMGlobal::findLocked(const QString &key) const
{
    for (const Entry &entry : m_rows)
        if (entry.key == key)
            return entry.row.ruleId;
    return kNotClaimed;
}

bool TDMGlobal::OpenCdsLockedFiles(const Trace &trace)
{
    const std::lock_guard lock(m_mutex);
    return openLocked(trace);
}

void TDMGlobal::AppendCdsLockedFiles(const Trace &trace, int ruleId, const QString &fileName)
{
    const std::lock_guard lock(m_mutex);
    try {
        if (openLocked(trace))
            m_rows.push_back(Entry { Row { ruleId, fileName }, keyOf(fileName) });
    } catch (const std::exception &error) {
        trace(engine::log_text::kAppendCdsLockedFilesException + reasonOf(error));
    }
}

// Erasing cannot fail, so there is nothing to trace.
void TDMGlobal::DeleteCdsLockedFiles(const Trace & /*trace*/, int ruleId)
{
    const std::lock_guard lock(m_mutex);
    if (m_open)
        std::erase_if(m_rows, [ruleId](const Entry &entry) { return entry.row.ruleId == ruleId; });
}

void TDMGlobal::DeleteCdsLockedFile(const Trace & /*trace*/, int ruleId, const QString &fileName)
{
    const QString key = keyOf(fileName);
    const std::lock_guard lock(m_mutex);
    if (m_open)
        std::erase_if(
            m_rows, [ruleId, &key](const Entry &entry) { return entry.row.ruleId == ruleId && entry.key == key; });
}

int TDMGlobal::CheckCdsLockedFiles(const Trace &trace, const QString &fileName)
{
    const std::lock_guard lock(m_mutex);
    if (!openLocked(trace))
        return kTableUnavailable;
    try {
        return findLocked(keyOf(fileName));
    } catch (const std::exception &error) {
        trace(engine::log_text::kCheckCdsLockedFilesException + reasonOf(error));
        return kNotClaimed;
    }
}

int TDMGlobal::TryClaimCdsLockedFiles(const Trace &trace, int ruleId, const QString &fileName)
{
    const std::lock_guard lock(m_mutex);
    if (!openLocked(trace))
        return kTableUnavailable;
    try {
        QString key = keyOf(fileName);
        if (const int holder = findLocked(key); holder != kNotClaimed)
            return holder;
        m_rows.push_back(Entry { Row { ruleId, fileName }, std::move(key) });
        return kNotClaimed;
    } catch (const std::exception &error) {
        // Unlike a plain check, a claim that could not be recorded must not let
        // the caller go on as if it held the file.
        trace(engine::log_text::kAppendCdsLockedFilesException + reasonOf(error));
        return kTableUnavailable;
    }
}

void TDMGlobal::EmptyCdsLockedFiles(const Trace &trace)
{
    const std::lock_guard lock(m_mutex);
    if (!m_open)
        return;
    trace(engine::log_text::kEmptyDataSet);
    m_rows.clear();
}

void TDMGlobal::CloseCdsLockedFiles(const Trace &trace)
{
    const std::lock_guard lock(m_mutex);
    if (!m_open)
        return;
    trace(engine::log_text::kCloseLockedFilesDataSet);
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_open = false;
}

std::vector<TDMGlobal::Row> TDMGlobal::snapshot() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<Row> rows;
    rows.reserve(m_rows.size());
    for (const Entry &entry : m_rows)
        rows.push_back(entry.row);
    return rows;
}

} // namespace travesko
