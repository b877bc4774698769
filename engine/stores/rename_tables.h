#pragma once
// A rule's rename tables: ordered lists of regular expressions with their
// replacements, one for file names and one for directory names, each kept as a
// dataset XML file (dataset_xml.h) in the settings folder:
//
//   files        <BaseName>.RegExW<id>.xml       (older form: <BaseName>.RegEx<id>.xml)
//   directories  <BaseName>.RegExWDir<id>.xml    (older form: <BaseName>.RegExDir<id>.xml)
//
// Columns: RegularExpression, Replacement, Result (wide text; Result is the
// example the editor shows) and Options (up to 50 letters, default "CE": C
// caseless, E extended, A anchored, U ungreedy, R replace all, M stop after the
// first match). Rows are applied in their order. The older form has the same
// columns as 255-character single-byte strings; when only it exists, its rows
// are copied into a new current file once, and it is never changed.
//
// RenameTable is the in-memory table the renamer reads and the editors change;
// every call takes one lock, so a snapshot of the rows can be read from any thread.

#include "engine/stores/dataset_xml.h"
#include "engine/stores/sqlite_handle.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

namespace travesko {
class RenameRowList; // common/naming/regex_rename.h
} // namespace travesko

namespace travesko::engine {

struct RenameRule {
    QString regularExpression;
    QString replacement;
    QString result;
    QString options = QStringLiteral("CE");

    bool operator==(const RenameRule &) const = default;
};

struct RenameTableFiles {
    QString oldForm; // read once for the import, never written
    QString current;
};

RenameTableFiles fileRenameTableFiles(const QString &settingsDir, const QString &baseName, int ruleId);
RenameTableFiles dirRenameTableFiles(const QString &settingsDir, const QString &baseName, int ruleId);

// The dataset forms of a table (current: wide memo columns; old: 255-character strings).
Dataset renameTableDataset(const QList<RenameRule> &rules);
Dataset oldFormRenameTableDataset(const QList<RenameRule> &rules);
// The rules of a dataset of either form; a missing value is empty.
QList<RenameRule> renameRulesFromDataset(const Dataset &dataset);

class RenameTable {
public:
    explicit RenameTable(RenameTableFiles files, LogFunction log = {});

    const RenameTableFiles &files() const { return m_files; }
    void setTrace(Trace trace);

    // Loads the current file; without one, imports the older-form file when it
    // exists and saves the result at once. A damaged file gives the rows before
    // the damage and a log line. Nothing when already open. False only when the
    // current file exists and cannot be read at all.
    bool open();
    // Saves when the rows changed or the file is missing, then closes. When the
    // save fails the table stays open with its rows and the result is false.
    bool close();
    // Writes the table to its file now (temporary file, then renamed).
    Status save();
    bool isOpen() const;
    bool isModified() const;

    // A copy of the rows in their order; empty while closed.
    QList<RenameRule> rows() const;
    // The rows as the renamer reads them (open or closed, the current file
    // name), made once per change of the table and shared: every scan of an
    // idle rule asks for it.
    std::shared_ptr<const RenameRowList> rowList() const;
    qsizetype count() const;
    // Edits of the open table; false while closed or for an index out of range.
    bool setRows(QList<RenameRule> rows);
    bool append(const RenameRule &rule);
    bool insert(qsizetype index, const RenameRule &rule);
    bool update(qsizetype index, const RenameRule &rule);
    bool remove(qsizetype index);

private:
    Status saveLocked();
    // Drops the shared row list; every change of the rows or of m_open calls it.
    void changed() { m_rowList.reset(); }
    void log(LineLevel level, const QString &text) const;

    const RenameTableFiles m_files;
    LogFunction m_log;
    Trace m_trace;
    mutable std::mutex m_mutex;
    bool m_open = false;
    bool m_modified = false;
    QList<RenameRule> m_rows;
    mutable std::shared_ptr<const RenameRowList> m_rowList; // made by rowList(), dropped by changed()
};

} // namespace travesko::engine
