#pragma once
// The " Backup" and " Command" tabs of the source page: backup folders,
// backup verification and naming, and the external command with the
// occasions it runs on. The four backup-verification keys go to the Output
// section, everything else to Input. Two master check boxes enable their
// dependent controls (never changing their values), and only while the rule
// may be edited.

#include "desktop/setup/control_bindings.h"
#include "desktop/setup/setup_services.h"

#include <QObject>

#include <memory>

class QLineEdit;
class QWidget;

namespace Ui {
class BackupTab;
class CommandTab;
} // namespace Ui

namespace travesko::desktop::setup {

// The stored form of the exit-code table: every line ended by the
// line-break code "#00#10", the last one too ("1=2#00#103=0#00#10").
QString exitCodeTableText(const QStringList &lines);
// `field` + "\" + `pick` when the trimmed field is not empty, else `pick`.
QString appendSubDirOption(const QString &field, const QString &pick);

class BackupCommandTabs : public QObject {
    Q_OBJECT
public:
    BackupCommandTabs(const SetupServices &services, ControlBinder &binder, QWidget *backupTab, QWidget *commandTab);
    ~BackupCommandTabs() override;

    void showRule(engine::Rule &rule);
    void setEditing(bool editable);
    void openBackupFolder();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bindBackup();
    void bindCommand();
    void applyMasters();
    void colourSubDirSetup();
    void chooseBackupFolder();
    void pickSubDirOption();
    void editExitCodes();
    void pickParameter(QLineEdit *field, const QString &caption);
    void chooseWorkingFolder();

    SetupServices m_services;
    ControlBinder &m_binder;
    std::unique_ptr<Ui::BackupTab> m_backup;
    std::unique_ptr<Ui::CommandTab> m_command;
    QWidget *m_backupForm = nullptr;
    QWidget *m_commandForm = nullptr;
    bool m_editable = false;
};

} // namespace travesko::desktop::setup
