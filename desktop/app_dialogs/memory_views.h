#pragma once
// The two read-only views of a rule's memory databases: " File Memory"
// (frmFileMem: Filename, Filesize, Filedate in EntryId order) and
// " Destination Memory" (frmDestMem: also Destination). The source and
// destination pages open them with the database's file name.

#include "desktop/app_dialogs/sqlite_query_model.h"

#include <QDialog>

#include <memory>

namespace Ui {
class frmFileMem;
class frmDestMem;
} // namespace Ui

namespace travesko::desktop {

class FileMemoryView : public QDialog {
    Q_OBJECT
public:
    // Reads `databaseFile` at once; a failure shows in the label.
    explicit FileMemoryView(const QString &databaseFile, QWidget *parent = nullptr);
    ~FileMemoryView() override;
    const SqliteQueryModel &model() const { return *m_model; }

private:
    std::unique_ptr<Ui::frmFileMem> m_ui;
    SqliteQueryModel *m_model = nullptr;
};

class DestMemoryView : public QDialog {
    Q_OBJECT
public:
    explicit DestMemoryView(const QString &databaseFile, QWidget *parent = nullptr);
    ~DestMemoryView() override;
    const SqliteQueryModel &model() const { return *m_model; }

private:
    std::unique_ptr<Ui::frmDestMem> m_ui;
    SqliteQueryModel *m_model = nullptr;
};

// Opens the view modally.
void showFileMemory(QWidget *parent, const QString &databaseFile);
void showDestMemory(QWidget *parent, const QString &databaseFile);

} // namespace travesko::desktop
