#pragma once
// The filter dialogs of the source and destination pages: date filters, size
// filters and mask lists, each with a file and a directory variant that
// differ in their names and captions. The opener fills a dialog, runs it and
// reads the values back only when the save flag is set.

#include "common/paths/masks.h"
#include "desktop/dialogs/dialog_base.h"

#include <memory>

namespace Ui {
class frmDateFilter;
class frmFilesizeFilter;
class frmFileFilter;
} // namespace Ui

class QGroupBox;
class QListWidget;
class QLineEdit;

namespace travesko::desktop {

enum class FilterVariant { File, Directory };

struct DateFilterValues {
    bool older = false;
    int olderMinutes = 0;
    int olderHours = 0;
    int olderDays = 0;
    bool younger = false;
    int youngerMinutes = 0;
    int youngerHours = 0;
    int youngerDays = 0;
    int dateType = 0; // 0 modified, 1 last write, 2 last access, 3 creation
    int dateRef = 0; // 0 now, 1 today's date
    bool operator==(const DateFilterValues &) const = default;
};

// frmDateFilter / frmDirDateFilter; save flag DFSave.
class DateFilterDialog : public DialogBase {
    Q_OBJECT
public:
    DateFilterDialog(const DialogContext &context, FilterVariant variant);
    ~DateFilterDialog() override;

    void load(const DateFilterValues &values);
    DateFilterValues values() const;
    // An FTP source has only one date: type 0, not choosable.
    void lockDateType();
    bool dfSave() const { return saved(); }

private:
    std::unique_ptr<Ui::frmDateFilter> m_ui;
};

struct SizeLimit {
    bool on = false;
    int mb = 0;
    int kb = 0;
    int bytes = 0;
    bool operator==(const SizeLimit &) const = default;
};

struct SizeFilterValues {
    SizeLimit larger;
    SizeLimit smaller;
    bool operator==(const SizeFilterValues &) const = default;
};

// frmFilesizeFilter (groups gbxLargerFS, gbxSmallerFS) / frmDirSizeFilter
// (gbxLargerDS, gbxSmallerDS); save flag SFSave. Each group takes a dropped
// file or folder and shows its size.
class SizeFilterDialog : public DialogBase {
    Q_OBJECT
public:
    SizeFilterDialog(const DialogContext &context, FilterVariant variant);
    ~SizeFilterDialog() override;

    void load(const SizeFilterValues &values);
    SizeFilterValues values() const;
    bool sfSave() const { return saved(); }

    QGroupBox *largerGroup() const;
    QGroupBox *smallerGroup() const;
    // What a drop of `paths` on a group does (the first path is measured).
    void takeDroppedSize(QGroupBox *group, const QStringList &paths);

private:
    std::unique_ptr<Ui::frmFilesizeFilter> m_ui;
    FilterVariant m_variant;
};

// frmFileFilter / frmDirFilter: the mask list as text and as rows, with a test
// name coloured by whether the list takes it. Save flag FFSave.
class MaskListDialog : public DialogBase {
    Q_OBJECT
public:
    MaskListDialog(const DialogContext &context, FilterVariant variant);
    ~MaskListDialog() override;

    // Set by the opener before InitFileFilter.
    bool FFDebug = false;
    QString FFDebugInfo;
    QString FFMask;
    QString FFDefMask; // "*" for include lists, empty for exclude lists
    FileMasks FFMasks;
    bool ffSave() const { return saved(); }

    // Fills the list text and rows from FFMask and builds the masks.
    void initFileFilter();
    void initDirFilter() { initFileFilter(); }
    void setCheckText(const QString &text);
    QString checkText() const;

    QLineEdit *listEdit() const;
    QListWidget *listBox() const;
    QLineEdit *checkEdit() const;

private:
    void listTextChanged(const QString &text);
    void checkTextChanged();
    void showMaskCheck();
    void rowsChanged();
    QStringList rows() const;
    void moveSelected(int step);
    void showRowMenu(const QPoint &at);

    std::unique_ptr<Ui::frmFileFilter> m_ui;
    FilterVariant m_variant;
};

} // namespace travesko::desktop
