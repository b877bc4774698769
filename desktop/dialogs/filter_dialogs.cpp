/*
 * Builds the date, size and mask-list filter dialogs on DialogBase; for the directory variant each
 * constructor only swaps object names and captions on the same widgets. The date and size dialogs
 * map their value structs to widgets in load() and back in values(), and each size group also
 * takes a dropped path and shows its measured size. The mask-list dialog keeps three forms in
 * step: the FFMask text, the list rows and the compiled FFMasks. A text edit rebuilds the rows and
 * masks, a row edit rewrites the text, which runs the same path again, and every change re-colours
 * the test name by whether the masks take it.
 */
#include "desktop/dialogs/filter_dialogs.h"

#include "common/paths/paths.h"
#include "desktop/dialogs/colour_state.h"
#include "desktop/dialogs/entry_checks.h"
#include "desktop/dialogs/path_drop_target.h"
#include "desktop/dialogs/radio_group.h"
#include "ui_date_filter_dialog.h"
#include "ui_mask_list_dialog.h"
#include "ui_size_filter_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QSignalBlocker>

namespace travesko::desktop {

namespace {

bool isDirectory(FilterVariant variant) { return variant == FilterVariant::Directory; }

} // namespace

// --- Date filter ----------------------------------------------------------

DateFilterDialog::DateFilterDialog(const DialogContext &context, FilterVariant variant)
    : DialogBase(context)
    , m_ui(std::make_unique<Ui::frmDateFilter>())
{
    m_ui->setupUi(this);
    // Only names and captions change here; the widgets and their behaviour are the same for both
    // variants.
    if (isDirectory(variant)) {
        setObjectName(QStringLiteral("frmDirDateFilter"));
        setWindowTitle(QStringLiteral(" Directory Date Filter"));
        m_ui->gbxDTFF->setTitle(QStringLiteral("Directory Date Filter"));
    }
    // A number acts only while its check box is on.
    // The list is copied: an initializer_list's array ends with the call,
    // and the connection outlives it.
    const auto follow = [](QCheckBox *box, const QList<QWidget *> &controls) {
        const auto apply = [controls](bool on) {
            for (QWidget *control : controls)
                control->setEnabled(on);
        };
        QObject::connect(box, &QCheckBox::toggled, box, apply);
        // Applied once at setup so the controls already match the box's state before any toggle
        // fires.
        apply(box->isChecked());
    };
    follow(m_ui->cbxDTFFOlder,
        { m_ui->SedtDTFFOlderMinutes, m_ui->lblDTFFOlderMinutes, m_ui->SedtDTFFOlderHours, m_ui->lblDTFFOlderHours,
            m_ui->SedtDTFFOlderDays, m_ui->lblDTFFOlderDays });
    follow(m_ui->cbxDTFFYounger,
        { m_ui->SedtDTFFYoungerMinutes, m_ui->lblDTFFYoungerMinutes, m_ui->SedtDTFFYoungerHours,
            m_ui->lblDTFFYoungerHours, m_ui->SedtDTFFYoungerDays, m_ui->lblDTFFYoungerDays });
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    // The date dialog closes through closeWithoutSave, while the size and mask dialogs use
    // closeOnly.
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeWithoutSave);
    // Starts from the defaults: both boxes off, so the connections above disable their number
    // fields, and choice 0 in both radio groups.
    load({});
    finishSetup();
}

DateFilterDialog::~DateFilterDialog() = default;

void DateFilterDialog::load(const DateFilterValues &values)
{
    m_ui->cbxDTFFOlder->setChecked(values.older);
    m_ui->SedtDTFFOlderMinutes->setValue(values.olderMinutes);
    m_ui->SedtDTFFOlderHours->setValue(values.olderHours);
    m_ui->SedtDTFFOlderDays->setValue(values.olderDays);
    m_ui->cbxDTFFYounger->setChecked(values.younger);
    m_ui->SedtDTFFYoungerMinutes->setValue(values.youngerMinutes);
    m_ui->SedtDTFFYoungerHours->setValue(values.youngerHours);
    m_ui->SedtDTFFYoungerDays->setValue(values.youngerDays);
    // The radio groups are set by position, so dateType and dateRef are button indices as listed
    // in the values struct.
    setCheckedIndex(m_ui->rgpDateType, values.dateType);
    setCheckedIndex(m_ui->rgpDateRef, values.dateRef);
}

DateFilterValues DateFilterDialog::values() const
{
    DateFilterValues values;
    values.older = m_ui->cbxDTFFOlder->isChecked();
    values.olderMinutes = m_ui->SedtDTFFOlderMinutes->value();
    values.olderHours = m_ui->SedtDTFFOlderHours->value();
    values.olderDays = m_ui->SedtDTFFOlderDays->value();
    values.younger = m_ui->cbxDTFFYounger->isChecked();
    values.youngerMinutes = m_ui->SedtDTFFYoungerMinutes->value();
    values.youngerHours = m_ui->SedtDTFFYoungerHours->value();
    values.youngerDays = m_ui->SedtDTFFYoungerDays->value();
    // A negative index, meaning no button is reported checked, is stored as 0, so an unselected
    // group reads as the first choice.
    values.dateType = std::max(0, checkedIndex(m_ui->rgpDateType));
    values.dateRef = std::max(0, checkedIndex(m_ui->rgpDateRef));
    return values;
}

// Forces choice 0 before disabling the group, so values() still reads 0 and the user cannot pick
// another date type.
void DateFilterDialog::lockDateType()
{
    setCheckedIndex(m_ui->rgpDateType, 0);
    m_ui->rgpDateType->setEnabled(false);
}

// --- Size filter ----------------------------------------------------------

SizeFilterDialog::SizeFilterDialog(const DialogContext &context, FilterVariant variant)
    : DialogBase(context)
    , m_ui(std::make_unique<Ui::frmFilesizeFilter>())
    , m_variant(variant)
{
    m_ui->setupUi(this);
    if (isDirectory(variant)) {
        setObjectName(QStringLiteral("frmDirSizeFilter"));
        setWindowTitle(QStringLiteral(" Include Dirsize Filter"));
        m_ui->gbxLargerFS->setObjectName(QStringLiteral("gbxLargerDS"));
        m_ui->gbxLargerFS->setTitle(QStringLiteral("Dirsize > then"));
        m_ui->gbxSmallerFS->setObjectName(QStringLiteral("gbxSmallerDS"));
        m_ui->gbxSmallerFS->setTitle(QStringLiteral("Dirsize < then"));
    }
    // Each group gets its own drop target, and the lambda captures the group so the handler knows
    // which trio of spin boxes to fill.
    for (QGroupBox *group : { m_ui->gbxLargerFS, m_ui->gbxSmallerFS }) {
        auto *target = new PathDropTarget(group, true);
        connect(target, &PathDropTarget::pathsDropped, this,
            [this, group](const QStringList &paths) { takeDroppedSize(group, paths); });
    }
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeOnly);
    finishSetup();
}

SizeFilterDialog::~SizeFilterDialog() = default;

QGroupBox *SizeFilterDialog::largerGroup() const { return m_ui->gbxLargerFS; }

QGroupBox *SizeFilterDialog::smallerGroup() const { return m_ui->gbxSmallerFS; }

void SizeFilterDialog::load(const SizeFilterValues &values)
{
    m_ui->gbxLargerFS->setChecked(values.larger.on);
    m_ui->SedtMBLarger->setValue(values.larger.mb);
    m_ui->SedtKBLarger->setValue(values.larger.kb);
    m_ui->SedtBLarger->setValue(values.larger.bytes);
    m_ui->gbxSmallerFS->setChecked(values.smaller.on);
    m_ui->SedtMBSmaller->setValue(values.smaller.mb);
    m_ui->SedtKBSmaller->setValue(values.smaller.kb);
    m_ui->SedtBSmaller->setValue(values.smaller.bytes);
}

SizeFilterValues SizeFilterDialog::values() const
{
    SizeFilterValues values;
    values.larger = { m_ui->gbxLargerFS->isChecked(), m_ui->SedtMBLarger->value(), m_ui->SedtKBLarger->value(),
        m_ui->SedtBLarger->value() };
    values.smaller = { m_ui->gbxSmallerFS->isChecked(), m_ui->SedtMBSmaller->value(), m_ui->SedtKBSmaller->value(),
        m_ui->SedtBSmaller->value() };
    return values;
}

void SizeFilterDialog::takeDroppedSize(QGroupBox *group, const QStringList &paths)
{
    // Any group other than the larger one is treated as the smaller one.
    const bool larger = group == m_ui->gbxLargerFS;
    QSpinBox *mb = larger ? m_ui->SedtMBLarger : m_ui->SedtMBSmaller;
    QSpinBox *kb = larger ? m_ui->SedtKBLarger : m_ui->SedtKBSmaller;
    QSpinBox *bytes = larger ? m_ui->SedtBLarger : m_ui->SedtBSmaller;
    // Only the first path is measured; an empty list or a path that cannot be measured gives no
    // size.
    const std::optional<qint64> size = paths.isEmpty() ? std::nullopt : measurePath(paths.first());
    // Splitting 0 when there is no size only keeps `parts` defined, because the zero branch below
    // runs first in that case.
    const SizeParts parts = splitSize(size.value_or(0));
    // A size beyond the spin boxes' range cannot be shown: zeros, as for a
    // path that cannot be measured.
    if (!size || parts.mb > mb->maximum()) {
        mb->setValue(0);
        kb->setValue(0);
        bytes->setValue(0);
        return;
    }
    // Only the MB part is checked against its spin box's maximum; the KB and byte parts go in as
    // splitSize returns them.
    mb->setValue(static_cast<int>(parts.mb));
    kb->setValue(static_cast<int>(parts.kb));
    bytes->setValue(static_cast<int>(parts.bytes));
    // Only the directory variant gets a tool tip with the exact byte count; the zeroing branch
    // above leaves any earlier tool tip in place.
    if (isDirectory(m_variant))
        group->setToolTip(QStringLiteral("Directory Size = ") + QString::number(*size));
}

// --- Mask lists -----------------------------------------------------------

MaskListDialog::MaskListDialog(const DialogContext &context, FilterVariant variant)
    : DialogBase(context)
    , m_ui(std::make_unique<Ui::frmFileFilter>())
    , m_variant(variant)
{
    m_ui->setupUi(this);
    if (isDirectory(variant)) {
        setObjectName(QStringLiteral("frmDirFilter"));
        setWindowTitle(QStringLiteral(" Directory Filter"));
        m_ui->lblFileFilter->setObjectName(QStringLiteral("lblDirFilter"));
        m_ui->lblFileFilter->setText(QStringLiteral("Directory Filter"));
        m_ui->edtFileFilter->setObjectName(QStringLiteral("edtDirFilter"));
        m_ui->LBFileFilter->setObjectName(QStringLiteral("LBDirFilter"));
        m_ui->lblCheckFile->setObjectName(QStringLiteral("lblCheckDir"));
        m_ui->lblCheckFile->setText(QStringLiteral("Check Directory"));
        m_ui->edtCheckFile->setObjectName(QStringLiteral("edtCheckDir"));
    }
    // The actions live on the list widget, so showRowMenu builds its menu from the widget's own
    // actions; Up moves the current row by -1 and Down by +1.
    auto *up = new QAction(QStringLiteral("Up"), this);
    up->setObjectName(QStringLiteral("Up1"));
    auto *down = new QAction(QStringLiteral("Down"), this);
    down->setObjectName(QStringLiteral("Down1"));
    m_ui->LBFileFilter->addAction(up);
    m_ui->LBFileFilter->addAction(down);
    connect(up, &QAction::triggered, this, [this] { moveSelected(-1); });
    connect(down, &QAction::triggered, this, [this] { moveSelected(1); });
    connect(m_ui->LBFileFilter, &QWidget::customContextMenuRequested, this, &MaskListDialog::showRowMenu);

    connect(m_ui->edtFileFilter, &QLineEdit::textChanged, this, &MaskListDialog::listTextChanged);
    connect(m_ui->edtCheckFile, &QLineEdit::textChanged, this, &MaskListDialog::checkTextChanged);
    // addMaskRow may refuse the text and leave the list as it was. Otherwise the new row is the
    // list's last entry, FFMask is rebuilt from all rows, and initFileFilter brings the text and
    // masks in line before the test name is checked again.
    connect(m_ui->btnAdd, &QPushButton::clicked, this, [this] {
        QStringList list = rows();
        if (!addMaskRow(list, m_ui->edtAddFilter->text()))
            return;
        m_ui->LBFileFilter->addItem(list.last());
        FFMask = maskRowsToList(list);
        initFileFilter();
        checkTextChanged();
    });
    // takeItem hands back ownership of the removed row, so it has to be deleted here; rowsChanged
    // then rewrites the text from the remaining rows.
    connect(m_ui->btnDel, &QPushButton::clicked, this, [this] {
        const int row = m_ui->LBFileFilter->currentRow();
        if (row < 0)
            return;
        delete m_ui->LBFileFilter->takeItem(row);
        rowsChanged();
    });
    connect(m_ui->btnSave, &QPushButton::clicked, this, &DialogBase::save);
    connect(m_ui->btnClose, &QPushButton::clicked, this, &DialogBase::closeOnly);
    finishSetup();
}

// The masks are released with the same trace settings that initFileFilter used to build them.
MaskListDialog::~MaskListDialog() { destroyFileMasks(Trace { FFDebugInfo, FFDebug }, FFMasks); }

QLineEdit *MaskListDialog::listEdit() const { return m_ui->edtFileFilter; }

QListWidget *MaskListDialog::listBox() const { return m_ui->LBFileFilter; }

QLineEdit *MaskListDialog::checkEdit() const { return m_ui->edtCheckFile; }

void MaskListDialog::initFileFilter()
{
    {
        // Signals are blocked so setting the text does not run listTextChanged, which would call
        // initFileFilter again.
        const QSignalBlocker blocker(m_ui->edtFileFilter);
        if (m_ui->edtFileFilter->text() != FFMask)
            m_ui->edtFileFilter->setText(FFMask);
    }
    QStringList list;
    listToStrings(FFMask, &list);
    // Rows are replaced only when they differ, so calls coming from rowsChanged keep the selection
    // that moveSelected or the add button just left.
    if (list != rows()) {
        m_ui->LBFileFilter->clear();
        m_ui->LBFileFilter->addItems(list);
    }
    // FFMasks is built afresh on every call from FFMask, with FFDefMask passed alongside.
    createFileMasks(Trace { FFDebugInfo, FFDebug }, FFMask, FFMasks, FFDefMask);
}

// setText emits no change signal when the text is unchanged, so the check is run explicitly to
// cover that case.
void MaskListDialog::setCheckText(const QString &text)
{
    m_ui->edtCheckFile->setText(text);
    checkTextChanged();
}

QString MaskListDialog::checkText() const { return m_ui->edtCheckFile->text(); }

QStringList MaskListDialog::rows() const
{
    QStringList list;
    for (int i = 0; i < m_ui->LBFileFilter->count(); ++i)
        list << m_ui->LBFileFilter->item(i)->text();
    return list;
}

void MaskListDialog::listTextChanged(const QString &text)
{
    // A typed change updates FFMask directly; the test name is only re-coloured here, not stripped
    // of characters.
    FFMask = text;
    initFileFilter();
    showMaskCheck();
}

void MaskListDialog::rowsChanged()
{
    m_ui->edtFileFilter->setText(maskRowsToList(rows())); // runs listTextChanged
    // Strips invalid characters from the test name too, which listTextChanged does not do.
    checkTextChanged();
}

void MaskListDialog::moveSelected(int step)
{
    QStringList list = rows();
    // moveRow reorders the copy and returns the row's new index, or a negative value when nothing
    // is moved, which leaves the list untouched.
    const int target = moveRow(list, m_ui->LBFileFilter->currentRow(), step);
    if (target < 0)
        return;
    m_ui->LBFileFilter->clear();
    m_ui->LBFileFilter->addItems(list);
    // The selection follows the moved row, so repeated Up or Down keeps moving the same mask.
    m_ui->LBFileFilter->setCurrentRow(target);
    rowsChanged();
}

void MaskListDialog::showRowMenu(const QPoint &at)
{
    // The menu is rebuilt on every request from the list's actions, and exec blocks until an
    // action is chosen or the menu is dismissed.
    QMenu menu(this);
    menu.addActions(m_ui->LBFileFilter->actions());
    // The requested point is in viewport coordinates of the list, so it is mapped from the
    // viewport, not from the list widget.
    menu.exec(m_ui->LBFileFilter->viewport()->mapToGlobal(at));
}

void MaskListDialog::checkTextChanged()
{
    // stripInvalidDirChars removes the characters from `name` and returns those it removed.
    if (isDirectory(m_variant)) {
        QString name = m_ui->edtCheckFile->text();
        const QList<QChar> found = stripInvalidDirChars(name);
        for (qsizetype i = 0; i < found.size(); ++i) {
            prompts().error(text(QStringLiteral("InvalidDirChars"),
                QStringLiteral("A directory name cannot contain any of the following characters : * ? \" < > |")));
        }
        if (!found.isEmpty()) {
            // The stripped name is written back with signals blocked, so this does not run
            // checkTextChanged a second time.
            const QSignalBlocker blocker(m_ui->edtCheckFile);
            m_ui->edtCheckFile->setText(name);
        }
    }
    showMaskCheck();
}

void MaskListDialog::showMaskCheck()
{
    const Trace trace { FFDebugInfo, FFDebug };
    const QString name = m_ui->edtCheckFile->text();
    const FileMasks none;
    // The directory variant is checked with an empty first argument; both variants get an empty
    // FileMasks as their second mask set, so only FFMasks decides.
    const bool taken = isDirectory(m_variant) ? checkDirMasks(trace, QString(), name, FFMasks, none)
                                              : checkFileMasks(trace, name, FFMasks, none);
    // The test field is coloured valid when the masks take the name and invalid when they do not.
    setValid(m_ui->edtCheckFile, taken);
}

} // namespace travesko::desktop
