#pragma once
// The rename-table editors (frmFileRename, frmDirRename): a grid over the
// rule's live rename table, the six option boxes of the current row, and a
// preview of what the table makes of an example name. Every edit reaches the
// rule's table at once (it saves itself when closed); closing the editor
// undoes nothing, so it has no save flag.

#include "common/naming/regex_engine.h"
#include "desktop/dialogs/dialog_base.h"
#include "desktop/dialogs/filter_dialogs.h"

#include <QAbstractTableModel>
#include <QSet>

#include <array>
#include <memory>

namespace Ui {
class frmFileRename;
}

class QCheckBox;

namespace travesko::engine {
class RenameTable;
}

namespace travesko::desktop {

// The live table as a grid: RegularExpression, Replacement, Result and
// Options; the last two are not edited in the grid.
class RenameTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { RegularExpression, Replacement, Result, Options, ColumnCount };

    explicit RenameTableModel(engine::RenameTable &table, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The column captions are the form's to translate.
    bool setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // Edits of the live table; false when it refuses (closed, index out of range).
    bool insertRuleAt(int row);
    bool appendRule();
    bool removeRule(int row);
    bool setOptions(int row, const QString &options);
    bool appendToReplacement(int row, const QString &text);
    // The results of a preview, written into the rows whose result differs.
    void setResults(const QStringList &results);

    engine::RenameTable &table() const { return m_table; }

signals:
    // A row's expression, replacement or options changed, or a row came or went.
    void rulesChanged();

private:
    bool finishRowEdit(bool done);

    engine::RenameTable &m_table;
    std::array<QString, ColumnCount> m_captions;
};

class RenameTableDialog : public DialogBase {
    Q_OBJECT
public:
    // `renameOptions`: the placeholders of replacement texts (the rename
    // option list), for the preview and the parameter picker.
    RenameTableDialog(
        const DialogContext &context, FilterVariant variant, engine::RenameTable &table, QStringList renameOptions);
    ~RenameTableDialog() override;

    RenameTableModel *model() const { return m_model; }
    // The preview of the input example through the whole table.
    void runPreview();
    // The input example (the rule's stored test name).
    void setExample(const QString &text);
    QString example() const;
    // The grid's current row (-1 when none).
    int currentRow() const;
    void selectRow(int row);
    std::array<QCheckBox *, 6> optionBoxes() const;

private:
    void showRowOptions();
    void optionClicked();
    void pickParameter();
    void editRows(bool (RenameTableModel::*edit)(int));
    void statusError(const QString &message);

    std::unique_ptr<Ui::frmFileRename> m_ui;
    RenameTableModel *m_model;
    QStringList m_renameOptions;
    RegexEngine m_engine;
    bool m_controlLock = false;
    // Errors shown since the table last changed: a bad expression is shown
    // once, not at every key stroke of the example.
    QSet<QString> m_shownErrors;
};

} // namespace travesko::desktop
