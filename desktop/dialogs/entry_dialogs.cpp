/*
 * Four setup dialogs built on DialogBase: folder entry, removable-drive search, FTP proxy and exit
 * codes. Each constructor sets up its generated form, wires its buttons to DialogBase's save or
 * close, and calls finishSetup last. Openers fill a dialog through load, setters or public fields,
 * then read values() or those fields back. The folder dialog re-checks the typed text 500 ms after
 * the last change, colours the field, takes dropped paths and asks before accepting a missing
 * folder. The exit-code table keeps every cell an integer through a delegate and exitCodeCell.
 */
#include "desktop/dialogs/entry_dialogs.h"

#include "common/paths/file_helpers.h"
#include "desktop/dialogs/colour_state.h"
#include "desktop/dialogs/entry_checks.h"
#include "desktop/dialogs/path_drop_target.h"
#include "ui_auto_entry_dialog.h"
#include "ui_exit_code_dialog.h"
#include "ui_folder_entry_dialog.h"
#include "ui_ftp_proxy_dialog.h"

#include <QFileInfo>
#include <QStyledItemDelegate>
#include <QTimer>

namespace travesko::desktop {

namespace {

constexpr int kCheckDelayMs = 500;

// Only an existing directory counts; a file with that name fails.
bool folderExists(const QString &path) { return QFileInfo(path).isDir(); }

// Commits a cell's text as an integer, or "0" for anything else.
class IntegerCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        // The base delegate commits the editor's text first, and the second write replaces it with
        // the integer-only form, so typing "abc" stores "0".
        QStyledItemDelegate::setModelData(editor, model, index);
        model->setData(index, exitCodeCell(model->data(index, Qt::EditRole).toString()), Qt::EditRole);
    }
};

} // namespace

// --- Folder -------------------------------------------------------------

FolderEntryDialog::FolderEntryDialog(const DialogContext &context)
    : DialogBase(context, QStringLiteral("frmVidaDiAdd"))
    , m_ui(std::make_unique<Ui::frmVidaDiAdd>())
    , m_timer(new QTimer(this))
{
    m_ui->setupUi(this);
    m_timer->setObjectName(QStringLiteral("TmrChckDir"));
    // The timer is single-shot and restarted on every text change, so the check runs once, 500 ms
    // after typing stops, instead of on every key.
    m_timer->setSingleShot(true);
    m_timer->setInterval(kCheckDelayMs);
    m_ui->lblMultipleDirs->hide();
    auto *target = new PathDropTarget(this, true);
    connect(target, &PathDropTarget::pathsDropped, this, &FolderEntryDialog::dropPaths);
    connect(m_ui->bedtDirectory, &QLineEdit::textChanged, m_timer, qOverload<>(&QTimer::start));
    connect(m_timer, &QTimer::timeout, this, &FolderEntryDialog::checkDirectory);
    connect(m_ui->btnBrowseDirectory, &QToolButton::clicked, this, [this] {
        // An empty choice leaves the typed text unchanged.
        const QString chosen = prompts().pickFolder(m_ui->lblDirectory->text(), m_ui->bedtDirectory->text());
        if (!chosen.isEmpty())
            m_ui->bedtDirectory->setText(chosen);
    });
    connect(m_ui->btnAdd, &QPushButton::clicked, this, [this] {
        // Only an opener that allows it may be given no folder at all.
        if (DirValue.isEmpty() && m_ui->bedtDirectory->text().trimmed().isEmpty() && !EmptyDir) {
            prompts().error(QStringLiteral("Check Directory"));
            return;
        }
        // Dropped folders already in DirValue are taken as they are; only typed text goes through
        // the existence question.
        if (DirValue.isEmpty()) {
            // A folder that is not there (yet) is taken only when the
            // operator says so: the red text alone is easily missed. A
            // folder made of placeholders is known only when files move.
            const QString typed = m_ui->bedtDirectory->text().trimmed();
            // With BackupDirReq the text is a ";"-list in which every folder must exist.
            const bool exists = BackupDirReq ? checkFolderList(typed, folderExists) : folderExists(typed);
            // The question is skipped when validation is off, the text is empty, the folder exists
            // or the text holds "%". A No answer returns focus to the field and leaves the dialog
            // open.
            if (!MyDisableWin32Validation && !typed.isEmpty() && !exists && !typed.contains(QLatin1Char('%'))
                && !prompts().askYesNo(windowTitle().trimmed(),
                    text(QStringLiteral("FolderMissingAsk"),
                        QStringLiteral("The folder %1 does not exist. Take it all the same?"))
                        .arg(typed))) {
                m_ui->bedtDirectory->setFocus();
                return;
            }
            // The untrimmed text is stored here, and the folder opener trims it later.
            DirValue << m_ui->bedtDirectory->text();
        }
        save();
    });
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeOnly);
    finishSetup();
}

FolderEntryDialog::~FolderEntryDialog() = default;

void FolderEntryDialog::setDirectory(const QString &text) { m_ui->bedtDirectory->setText(text); }

QString FolderEntryDialog::directory() const { return m_ui->bedtDirectory->text(); }

void FolderEntryDialog::dropPaths(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    // Every drop first restores the single-field view before deciding what to show.
    m_ui->bedtDirectory->show();
    m_ui->lblMultipleDirs->hide();
    // With AddWin32 every dropped path is kept, and two or more hide the field behind the
    // multiple-folders label. Without it, only the first path is taken.
    if (AddWin32) {
        DirValue = paths;
        if (paths.size() == 1) {
            m_ui->bedtDirectory->setText(paths.first());
        } else {
            m_ui->bedtDirectory->hide();
            m_ui->lblMultipleDirs->show();
        }
        return;
    }
    DirValue = QStringList { paths.first() };
    m_ui->bedtDirectory->setText(paths.first());
}

void FolderEntryDialog::checkDirectory()
{
    // Stopping the timer lets a direct call cancel a pending run.
    m_timer->stop();
    if (MyDisableWin32Validation)
        return;
    const QString text = m_ui->bedtDirectory->text().trimmed();
    // With BackupDirReq, an empty list or one with a missing folder is marked invalid.
    const bool valid = BackupDirReq ? checkFolderList(text, folderExists) : folderExists(text);
    setValid(m_ui->bedtDirectory, valid);
}

// --- Removable drives -------------------------------------------------------

AutoEntryDialog::AutoEntryDialog(const DialogContext &context, DriveSearch findDrives)
    : DialogBase(context)
    , m_ui(std::make_unique<Ui::frmVidaDiAddAuto>())
    , m_findDrives(std::move(findDrives))
{
    m_ui->setupUi(this);
    // Without a search passed in, the default one lists the removable drives and filters them by
    // the dialog's size limits. A failed listing gives no drives.
    if (!m_findDrives) {
        m_findDrives = [](const AutoEntryValues &filter) {
            QStringList drives;
            if (!getRemovableDrives(drives))
                return QStringList();
            // The arguments follow filterDrivesBySize's own order, which is not the order of
            // AutoEntryValues' fields.
            filterDrivesBySize(drives, true, filter.largerOn, filter.smallerMB, filter.largerMB, filter.smallerOn);
            return drives;
        };
    }
    connect(m_ui->btnSearch, &QPushButton::clicked, this, &AutoEntryDialog::search);
    // Add saves without searching first; the drives found are not part of values().
    connect(m_ui->btnAdd, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    finishSetup();
}

AutoEntryDialog::~AutoEntryDialog() = default;

void AutoEntryDialog::load(const AutoEntryValues &values)
{
    m_ui->cbxDiskLarger->setChecked(values.largerOn);
    m_ui->SedtDiskLarger->setValue(values.largerMB);
    m_ui->cbxDiskSmaller->setChecked(values.smallerOn);
    m_ui->SedtDiskSmaller->setValue(values.smallerMB);
}

AutoEntryValues AutoEntryDialog::values() const
{
    return { m_ui->cbxDiskLarger->isChecked(), m_ui->SedtDiskLarger->value(), m_ui->cbxDiskSmaller->isChecked(),
        m_ui->SedtDiskSmaller->value() };
}

void AutoEntryDialog::search()
{
    // Drives are listed one per line, and the text box is rewritten only when the list changed.
    const QString found = m_findDrives(values()).join(QLatin1Char('\n'));
    if (found != m_ui->mmDrives->toPlainText())
        m_ui->mmDrives->setPlainText(found);
}

QString AutoEntryDialog::driveText() const { return m_ui->mmDrives->toPlainText(); }

// --- Proxy ------------------------------------------------------------------

FtpProxyDialog::FtpProxyDialog(const DialogContext &context)
    : DialogBase(context)
    , m_ui(std::make_unique<Ui::frmFtpProxy>())
{
    m_ui->setupUi(this);
    m_ui->EdtProxyPassword->setEchoMode(QLineEdit::Password);
    // The other types are the protocol's names and stay as they are; the
    // combo's index is what is stored.
    m_ui->cbxProxyType->setItemText(0, text(QStringLiteral("ProxyTypeNone"), QStringLiteral("None")));
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    finishSetup();
}

FtpProxyDialog::~FtpProxyDialog() = default;

void FtpProxyDialog::load(const ProxyValues &values)
{
    // A stored type outside the combo's range is clamped, so 9 in a combo of four items shows
    // index 3. values() then answers 3, and saving rewrites the stored type.
    m_ui->cbxProxyType->setCurrentIndex(std::clamp(values.type, 0, m_ui->cbxProxyType->count() - 1));
    m_ui->EdtProxyHost->setText(values.host);
    m_ui->SedtProxyPort->setValue(values.port);
    m_ui->EdtProxyUsername->setText(values.user);
    m_ui->EdtProxyPassword->setText(values.password);
}

ProxyValues FtpProxyDialog::values() const
{
    return { m_ui->cbxProxyType->currentIndex(), m_ui->EdtProxyHost->text(), m_ui->SedtProxyPort->value(),
        m_ui->EdtProxyUsername->text(), m_ui->EdtProxyPassword->text() };
}

// --- Exit codes -------------------------------------------------------------

ExitCodeDialog::ExitCodeDialog(const DialogContext &context)
    : DialogBase(context, QStringLiteral("frmExitCodeDestination"))
    , m_ui(std::make_unique<Ui::frmExitCodeDestination>())
{
    m_ui->setupUi(this);
    QTableWidget *table = m_ui->vleExitCodeDestination;
    table->setItemDelegate(new IntegerCellDelegate(table));
    table->horizontalHeader()->setStretchLastSection(true);
    connect(m_ui->btnInsert, &QPushButton::clicked, this,
        [this] { insertRow(std::max(0, m_ui->vleExitCodeDestination->currentRow())); });
    connect(
        m_ui->btnAddRow, &QPushButton::clicked, this, [this] { insertRow(m_ui->vleExitCodeDestination->rowCount()); });
    connect(m_ui->btnDelete, &QPushButton::clicked, this, [this] {
        const int row = m_ui->vleExitCodeDestination->currentRow();
        // Delete does nothing when no row is current.
        if (row >= 0)
            m_ui->vleExitCodeDestination->removeRow(row);
    });
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    finishSetup();
}

ExitCodeDialog::~ExitCodeDialog() = default;

void ExitCodeDialog::insertRow(int row)
{
    QTableWidget *table = m_ui->vleExitCodeDestination;
    table->insertRow(row);
    // Each new row holds "0" in both cells and becomes the current row.
    table->setItem(row, 0, new QTableWidgetItem(QStringLiteral("0")));
    table->setItem(row, 1, new QTableWidgetItem(QStringLiteral("0")));
    table->setCurrentCell(row, 0);
}

void ExitCodeDialog::setLines(const QStringList &lines)
{
    QTableWidget *table = m_ui->vleExitCodeDestination;
    table->setRowCount(0);
    for (const QString &line : lines) {
        const qsizetype at = line.indexOf(QLatin1Char('='));
        const int row = table->rowCount();
        table->insertRow(row);
        // The split is at the first "=": "3=7" gives 3 and 7, "3" gives 3 and 0, and "1=2=3" gives
        // 1 and 0, because "2=3" is not an integer.
        table->setItem(row, 0, new QTableWidgetItem(exitCodeCell(at < 0 ? line : line.left(at))));
        table->setItem(row, 1, new QTableWidgetItem(exitCodeCell(at < 0 ? QString() : line.mid(at + 1))));
    }
}

QStringList ExitCodeDialog::lines() const
{
    QStringList lines;
    const QTableWidget *table = m_ui->vleExitCodeDestination;
    for (int row = 0; row < table->rowCount(); ++row) {
        // A cell with no item is passed to exitCodeCell as empty text.
        const QTableWidgetItem *code = table->item(row, 0);
        const QTableWidgetItem *destination = table->item(row, 1);
        lines << exitCodeCell(code ? code->text() : QString()) + QLatin1Char('=')
                + exitCodeCell(destination ? destination->text() : QString());
    }
    return lines;
}

} // namespace travesko::desktop
