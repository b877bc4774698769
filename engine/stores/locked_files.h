#pragma once
// The locked-files table: one table for the whole process in which a rule with
// "ExclLockedFiles" claims each file it is about to handle, so that another rule
// watching the same folder skips it until the claim is released. Rows are
// (rule id, full file name) in the order they were added; a rule may hold many,
// and the table does not refuse a second row for a name. Nothing is stored on
// disk.
//
// The host makes one LockedFiles at start-up, hands it to every rule and frees it
// after all rules. Every public operation holds the table's lock for its whole
// run, so any thread may call any of them. Names are compared whole and without
// regard to case; no path form is normalised (callers pass the full path).

#include "common/logs/debug_trace.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace travesko {

class LockedFiles {
public:
    // tryClaim when the claim could not be recorded: the file
    // counts as claimed.
    static constexpr int kTableUnavailable = -1;
    // No row holds the name.
    static constexpr int kNotClaimed = 0;

    struct Row {
        int ruleId = 0;
        QString fileName;
    };

    LockedFiles() = default;
    LockedFiles(const LockedFiles &) = delete;
    LockedFiles &operator=(const LockedFiles &) = delete;

    // The first check, append or claim traces the table's creation (once per table).

    // Adds the row (ruleId, fileName).
    void appendClaim(const Trace &trace, int ruleId, const QString &fileName);
    // Deletes every row of the rule (all of its own claims); the other rules' rows stay.
    // An empty table is seen without the lock: every source job ends here,
    // most of them having claimed nothing.
    void releaseRuleClaims(const Trace &trace, int ruleId);
    // Deletes the rule's rows for one file; its other claims stay (a rule
    // whose copies wait in a batch holds several at once).
    void releaseClaim(const Trace &trace, int ruleId, const QString &fileName);
    // The rule id of the first row naming the file, kNotClaimed when none does.
    // A rule's own claim is found like any other.
    int claimHolder(const Trace &trace, const QString &fileName);
    // Check and append under one lock hold: when no row names the file, claims it
    // for `ruleId` and returns kNotClaimed; otherwise claims nothing and returns
    // the holder (the caller's own id included), or kTableUnavailable when the
    // claim could not be recorded. Two rules
    // asking for one file at the same instant never both get kNotClaimed.
    int tryClaim(const Trace &trace, int ruleId, const QString &fileName);

    // The rows in table order, for a view of the table.
    std::vector<Row> snapshot() const;

private:
    struct Entry {
        Row row;
        QString key; // the file name lower-cased, compared whole
    };

    void firstUse(const Trace &trace);
    int findLocked(const QString &key) const;
    static QString keyOf(const QString &fileName) { return fileName.toLower(); }

    mutable std::mutex m_mutex; // CsLockedFiles: guards everything below
    bool m_used = false; // the creation has been traced
    std::vector<Entry> m_rows;
    // m_rows.size(), stored under the lock after each change. A rule's own
    // rows were added by its own jobs, which end before their release runs,
    // so a release that reads 0 here has none to delete.
    std::atomic<std::size_t> m_count { 0 };
};

// Releases the claims of one rule when it goes out of scope, so that a file
// pipeline left early (hold, termination, an error) never keeps its claims:
// every claim of the rule, or with `fileName` only the claim of that file.
class [[nodiscard]] LockedFilesRelease {
public:
    LockedFilesRelease(LockedFiles &table, Trace trace, int ruleId, QString fileName = QString())
        : m_table(&table)
        , m_trace(std::move(trace))
        , m_ruleId(ruleId)
        , m_fileName(std::move(fileName))
    {
    }
    ~LockedFilesRelease()
    {
        if (!m_table)
            return;
        if (m_fileName.isEmpty())
            m_table->releaseRuleClaims(m_trace, m_ruleId);
        else
            m_table->releaseClaim(m_trace, m_ruleId, m_fileName);
    }
    LockedFilesRelease(const LockedFilesRelease &) = delete;
    LockedFilesRelease &operator=(const LockedFilesRelease &) = delete;

    // Keeps the claims after all.
    void dismiss() { m_table = nullptr; }

private:
    LockedFiles *m_table;
    Trace m_trace;
    int m_ruleId;
    QString m_fileName;
};

} // namespace travesko
