#pragma once
// Renaming through a table of regular expressions: each row (expression, option
// letters, replacement text with placeholders) is applied in table order to the
// result of the rows before it.

#include "common/logs/debug_trace.h"
#include "common/naming/placeholders.h"
#include "common/naming/regex_engine.h"

#include <QList>
#include <QString>

#include <functional>

namespace travesko {

struct RenameRow {
    QString regularExpression;
    QString options; // letters C E A U R M
    QString replacement;
    QString result; // written by the test mode only
};

// The rows of a rename table, as the renamer reads them. The table file and its
// editing model live elsewhere; they offer their rows through this interface.
class RenameTable {
public:
    virtual ~RenameTable() = default;
    virtual bool isOpen() const = 0;
    virtual QString fileName() const = 0;
    virtual int rowCount() const = 0;
    virtual RenameRow row(int index) const = 0;
    // Test mode: the row's Result column.
    virtual void setResult(int index, const QString &result) = 0;
};

// A rename table held in memory.
class RenameRowList : public RenameTable {
public:
    RenameRowList() = default;
    explicit RenameRowList(QList<RenameRow> rows, QString fileName = {})
        : m_rows(std::move(rows))
        , m_fileName(std::move(fileName))
    {
    }

    bool isOpen() const override { return m_open; }
    void setOpen(bool open) { m_open = open; }
    QString fileName() const override { return m_fileName; }
    int rowCount() const override { return static_cast<int>(m_rows.size()); }
    RenameRow row(int index) const override { return m_rows.value(index); }
    void setResult(int index, const QString &result) override
    {
        if (index >= 0 && index < m_rows.size())
            m_rows[index].result = result;
    }
    const QList<RenameRow> &rows() const { return m_rows; }

private:
    QList<RenameRow> m_rows;
    QString m_fileName;
    bool m_open = true;
};

// What the renamer needs besides the table: its engine, the rename option list
// (for the placeholders of the replacement texts) and the clock and formats.
struct RenameContext {
    RegexEngine &engine;
    const QStringList &renameOptions;
    PlaceholderEnv env = {};
    // Hears of a row that was skipped for an error (an invalid expression,
    // the match limit reached on a catastrophic pattern), besides the trace;
    // empty: the trace alone. Not called in test mode.
    std::function<void(const QString &message)> rowError = {};
};

// The test mode of the rename dialogs: each row's Result is written, and an error
// of a row is shown to the operator through showError (trimmed message).
struct RenameTestMode {
    std::function<void(const QString &message)> showError;
};

// The subject after all rows of the table; a closed table returns it unchanged.
// A row with an empty expression is skipped; a row whose expression or replacement
// is invalid is traced (or shown in test mode) and skipped. testMode may be null.
QString checkRegEx(const Trace &trace, RenameTable &table, const PlaceholderFile &file, const QString &subject,
    const RenameContext &context, const RenameTestMode *testMode = nullptr);

// The file name renamed by the table (unchanged when not enabled). Fails when the
// new name is empty, "." or "..", or holds a "/": a name may not reach into
// another folder.
Result<QString> renameFile(const Trace &trace, bool enabled, const PlaceholderFile &file, const QString &name,
    RenameTable &table, const RenameContext &context);

// The relative sub-folder renamed by the table (unchanged when not enabled). A "\"
// in the result is a folder separator, as in the sub-directory setups. Fails when
// the result is absolute or has a ".." part.
Result<QString> renameDir(const Trace &trace, bool enabled, const PlaceholderFile &file, const QString &name,
    RenameTable &table, const RenameContext &context);

} // namespace travesko
