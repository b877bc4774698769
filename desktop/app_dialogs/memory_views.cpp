/*
 * Builds the two modal memory views. Each constructor sets up its form and hands its grid, Close
 * button, label and query to one shared helper. That helper creates a query model owned by the
 * dialog, loads the database, formats the date and size columns and wires Close to accept.
 * showFileMemory and showDestMemory build the view on the stack and run it modally, so the view
 * and its model are gone once they return.
 */
#include "desktop/app_dialogs/memory_views.h"

#include "ui_dest_mem_view.h"
#include "ui_file_mem_view.h"

#include <QHeaderView>
#include <QLocale>

namespace travesko::desktop {

namespace {

// Binds the model to the grid and says which file it shows (or why not).
SqliteQueryModel *bind(
    QDialog *dialog, QPushButton *close, QTableView *grid, QLabel *label, const QString &file, const char *sql)
{
    // Parented to the dialog, so Qt deletes it with the dialog; the raw pointer the view keeps is
    // valid for exactly the view's lifetime.
    auto *model = new SqliteQueryModel(dialog);
    const Status loaded = model->load(file, QString::fromLatin1(sql));
    // The stored numbers as people read them, in the user's locale.
    model->setColumnText(QStringLiteral("Filedate"), fileDateText);
    model->setColumnText(
        QStringLiteral("Filesize"), [](const QVariant &size) { return QLocale().toString(size.toLongLong()); });
    grid->setModel(model);
    grid->horizontalHeader()->setStretchLastSection(true);
    // Runs after setModel so the column widths are measured on the rows just loaded.
    grid->resizeColumnsToContents();
    // The model is bound either way; on failure the label reads the file name, ": " and the error
    // detail.
    label->setText(loaded ? file : file + QStringLiteral(": ") + loaded.error().detail);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    return model;
}

} // namespace

FileMemoryView::FileMemoryView(const QString &databaseFile, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmFileMem>())
{
    m_ui->setupUi(this);
    m_model = bind(this, m_ui->btnClose, m_ui->DbGrdFM, m_ui->lblDBFileName, databaseFile, kFileMemoryQuery);
}

FileMemoryView::~FileMemoryView() = default;

DestMemoryView::DestMemoryView(const QString &databaseFile, QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::frmDestMem>())
{
    m_ui->setupUi(this);
    m_model = bind(this, m_ui->btnClose, m_ui->DbGrdDM, m_ui->lblDBDestName, databaseFile, kDestMemoryQuery);
}

DestMemoryView::~DestMemoryView() = default;

void showFileMemory(QWidget *parent, const QString &databaseFile)
{
    FileMemoryView view(databaseFile, parent);
    view.exec();
}

void showDestMemory(QWidget *parent, const QString &databaseFile)
{
    DestMemoryView view(databaseFile, parent);
    view.exec();
}

} // namespace travesko::desktop
