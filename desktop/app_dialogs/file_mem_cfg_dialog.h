#pragma once
// " File Memory Configuration" (frmFileMemCfg): what makes a remembered file
// the same file, and the file memory's options. The source page's opener
// fills it from the rule (FileMemCfg, FMAddDir, FMLowerCase, FMSynchronous)
// and reads it back when FMCfgSave is set.

#include <QDialog>

#include <memory>

namespace Ui {
class frmFileMemCfg;
}

namespace travesko::desktop {

struct FileMemCfgValues {
    int fileMemCfg = 0; // 0 .. 4, the item of RdGrpFMCfg
    bool addDir = false;
    bool lowerCase = false;
    int synchronous = 0; // 0 OFF, 1 NORMAL, 2 FULL
};

class FileMemCfgDialog : public QDialog {
    Q_OBJECT
public:
    explicit FileMemCfgDialog(QWidget *parent = nullptr);
    ~FileMemCfgDialog() override;

    // Values out of range are taken as 0.
    void setValues(const FileMemCfgValues &values);
    FileMemCfgValues Values() const;
    bool FMCfgSave = false;

    Ui::frmFileMemCfg *ui() const { return m_ui.get(); }

private:
    std::unique_ptr<Ui::frmFileMemCfg> m_ui;
};

} // namespace travesko::desktop
