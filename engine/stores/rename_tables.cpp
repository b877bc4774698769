/*
 * Names each rule's two XML rename-table files per kind, converts rename rules to and from
 * four-column datasets, and keeps one table's rules in memory behind a mutex. open loads the
 * current file; when that file is missing, it starts empty and imports the old-form file, writing
 * it straight to the current file. Edits change the in-memory list and set m_modified. close
 * writes the list back when it was modified or the current file is missing, then empties it. Every
 * public method takes m_mutex, saveLocked expects it held, and edits and save are refused until
 * open succeeds.
 */
#include "engine/stores/rename_tables.h"

#include "common/naming/regex_rename.h"
#include "engine/reporting/log_texts.h"

#include <QDir>
#include <QFileInfo>

#include <optional>

namespace travesko::engine {

namespace {

// Writing and reading share these column names, so a dataset written here reads back into the same
// fields.
const QString kRegularExpression = QStringLiteral("RegularExpression");
const QString kReplacement = QStringLiteral("Replacement");
const QString kResult = QStringLiteral("Result");
const QString kOptions = QStringLiteral("Options");

QString dataFile(const QString &settingsDir, const QString &baseName, const char *stem, int ruleId)
{
    // For settingsDir "/s", baseName "Job", stem ".RegEx" and rule 2 this gives
    // "/s/Job.RegEx2.xml".
    return QDir(settingsDir)
        .filePath(baseName + QLatin1String(stem) + QString::number(ruleId) + QStringLiteral(".xml"));
}

Dataset datasetOf(const QList<RenameRule> &rules, const DatasetField &textField)
{
    Dataset dataset;
    // The three text columns copy textField's type and width and take only their own names, so the
    // two file forms differ in just these columns; Options is a 50-wide string in both.
    for (const QString &name : { kRegularExpression, kReplacement, kResult }) {
        DatasetField field = textField;
        field.name = name;
        dataset.fields.append(field);
    }
    dataset.fields.append(DatasetField { kOptions, QStringLiteral("string"), {}, 50 });
    for (const RenameRule &rule : rules) {
        DatasetRow row;
        row.insert(kRegularExpression, rule.regularExpression);
        row.insert(kReplacement, rule.replacement);
        row.insert(kResult, rule.result);
        row.insert(kOptions, rule.options);
        dataset.rows.append(row);
    }
    return dataset;
}

} // namespace

RenameTableFiles fileRenameTableFiles(const QString &settingsDir, const QString &baseName, int ruleId)
{
    // The names differ only in the stem: ".RegEx" and ".RegExW" for file rules, ".RegExDir" and
    // ".RegExWDir" for folder rules.
    return { dataFile(settingsDir, baseName, ".RegEx", ruleId), dataFile(settingsDir, baseName, ".RegExW", ruleId) };
}

RenameTableFiles dirRenameTableFiles(const QString &settingsDir, const QString &baseName, int ruleId)
{
    return { dataFile(settingsDir, baseName, ".RegExDir", ruleId),
        dataFile(settingsDir, baseName, ".RegExWDir", ruleId) };
}

Dataset renameTableDataset(const QList<RenameRule> &rules)
{
    // The text columns here are bin.hex with subtype WideText; the old form below keeps them as
    // 255-wide strings.
    return datasetOf(rules, DatasetField { {}, QStringLiteral("bin.hex"), QStringLiteral("WideText"), 1 });
}

Dataset oldFormRenameTableDataset(const QList<RenameRule> &rules)
{
    return datasetOf(rules, DatasetField { {}, QStringLiteral("string"), {}, 255 });
}

QList<RenameRule> renameRulesFromDataset(const Dataset &dataset)
{
    QList<RenameRule> rules;
    rules.reserve(dataset.rows.size());
    for (const DatasetRow &row : dataset.rows) {
        rules.append(RenameRule {
            row.value(kRegularExpression), row.value(kReplacement), row.value(kResult), row.value(kOptions) });
    }
    return rules;
}

// ---------------------------------------------------------------------------

RenameTable::RenameTable(RenameTableFiles files, LogFunction log)
    : m_files(std::move(files))
    , m_log(std::move(log))
{
}

void RenameTable::setTrace(Trace trace)
{
    std::lock_guard lock(m_mutex);
    m_trace = std::move(trace);
}

void RenameTable::log(LineLevel level, const QString &text) const
{
    m_trace(text);
    if (m_log)
        m_log(level, text);
}

bool RenameTable::open()
{
    std::lock_guard lock(m_mutex);
    if (m_open)
        return true;
    m_trace(QStringLiteral(" Create DataSet.."));

    const auto load = [this](const QString &path) -> std::optional<QList<RenameRule>> {
        auto read = readDatasetFile(path, true);
        if (!read) {
            log(LineLevel::Result, log_text::kOpenDataSetError + read.error().message);
            return std::nullopt;
        }
        // A damaged file still yields the rows read before the damage; they are kept, and the
        // damage is logged with the row count.
        if (!read.value().damage.isEmpty())
            log(LineLevel::Result,
                log_text::kOpenDataSetDamagedRenameTableFileErrorRowsRead.arg(path, read.value().damage)
                    .arg(read.value().dataset.rows.size()));
        return renameRulesFromDataset(read.value().dataset);
    };

    // The current file wins whenever it exists; the old form is read only when it does not.
    if (QFileInfo::exists(m_files.current)) {
        // A file that cannot be read at all stays closed, so closing can never
        // write an empty table over it.
        auto rules = load(m_files.current);
        if (!rules)
            return false;
        m_rows = std::move(*rules);
        m_modified = false;
        m_open = true;
        changed();
        return true;
    }

    // With no current file the table opens empty even when the old form is missing or unreadable,
    // and close later writes that empty list as the first current file.
    m_rows.clear();
    m_modified = false;
    m_open = true;
    changed();
    if (QFileInfo::exists(m_files.oldForm)) {
        if (auto rules = load(m_files.oldForm)) {
            m_rows = std::move(*rules);
            changed();
            // The imported rules are written to the current file at once, so the next open reads
            // that file and no longer the old form.
            if (auto saved = saveLocked(); !saved) {
                log(LineLevel::Result, log_text::kSaveDataSetError + saved.error().message);
                m_modified = true; // closing tries again
            }
        }
    }
    return true;
}

bool RenameTable::close()
{
    std::lock_guard lock(m_mutex);
    // Closing a table that is not open succeeds and writes nothing.
    if (!m_open)
        return true;
    m_trace(QStringLiteral(" Close DataSet.."));
    // A save also happens when nothing changed but the current file is missing, so an import whose
    // save failed, or an empty new table, gets its file.
    if (m_modified || !QFileInfo::exists(m_files.current)) {
        if (auto saved = saveLocked(); !saved) {
            log(LineLevel::Result, log_text::kSaveDataSetError + saved.error().message);
            // A failed save returns false with the table still open and its rows kept, so the
            // caller can close again.
            return false;
        }
    }
    m_open = false;
    m_modified = false;
    m_rows.clear();
    changed();
    return true;
}

Status RenameTable::save()
{
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return makeError(ErrorCode::InvalidArgument,
            QStringLiteral("Rename table save error. File: %1 Error: not open").arg(m_files.current));
    return saveLocked();
}

Status RenameTable::saveLocked()
{
    // The file is always written in the current form, whichever file the rows came from.
    Status saved = writeDatasetFile(m_files.current, renameTableDataset(m_rows));
    // m_modified is cleared only on success, so after a failed save the table is still written at
    // close.
    if (saved)
        m_modified = false;
    return saved;
}

bool RenameTable::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool RenameTable::isModified() const
{
    std::lock_guard lock(m_mutex);
    return m_modified;
}

QList<RenameRule> RenameTable::rows() const
{
    std::lock_guard lock(m_mutex);
    return m_rows;
}

std::shared_ptr<const RenameRowList> RenameTable::rowList() const
{
    std::lock_guard lock(m_mutex);
    // The list is built only while m_rowList is empty; until it is reset, every caller shares this
    // one object, with the open flag it had when built.
    if (!m_rowList) {
        QList<RenameRow> rows;
        rows.reserve(m_rows.size());
        for (const RenameRule &rule : m_rows)
            rows.append(RenameRow { rule.regularExpression, rule.options, rule.replacement, {} });
        auto list = std::make_shared<RenameRowList>(std::move(rows), m_files.current);
        list->setOpen(m_open);
        m_rowList = std::move(list);
    }
    return m_rowList;
}

qsizetype RenameTable::count() const
{
    std::lock_guard lock(m_mutex);
    return m_rows.size();
}

bool RenameTable::setRows(QList<RenameRule> rows)
{
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return false;
    // An identical list is accepted without marking the table modified, so close does not write
    // for it.
    if (rows != m_rows) {
        m_rows = std::move(rows);
        m_modified = true;
        changed();
    }
    return true;
}

bool RenameTable::append(const RenameRule &rule)
{
    std::lock_guard lock(m_mutex);
    if (!m_open)
        return false;
    m_rows.append(rule);
    m_modified = true;
    changed();
    return true;
}

bool RenameTable::insert(qsizetype index, const RenameRule &rule)
{
    std::lock_guard lock(m_mutex);
    // index may equal the size, which appends; update and remove below accept only existing rows,
    // 0 to size-1.
    if (!m_open || index < 0 || index > m_rows.size())
        return false;
    m_rows.insert(index, rule);
    m_modified = true;
    changed();
    return true;
}

bool RenameTable::update(qsizetype index, const RenameRule &rule)
{
    std::lock_guard lock(m_mutex);
    if (!m_open || index < 0 || index >= m_rows.size())
        return false;
    // Replacing a row with an equal rule leaves the table unmodified and still returns true.
    if (m_rows[index] != rule) {
        m_rows[index] = rule;
        m_modified = true;
        changed();
    }
    return true;
}

bool RenameTable::remove(qsizetype index)
{
    std::lock_guard lock(m_mutex);
    if (!m_open || index < 0 || index >= m_rows.size())
        return false;
    m_rows.removeAt(index);
    m_modified = true;
    changed();
    return true;
}

} // namespace travesko::engine
