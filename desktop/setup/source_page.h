#pragma once
// The source page: the rule's source, its file and folder filters, renaming,
// the file memory and the input options (" Source" and " Common"), the FTP
// client options of the source side (" Ftp I ", " Ftp II ", made by the FTP
// options factory), and the " Backup" and " Command" tabs
// (backup_command_tabs.h). Every control writes through as
// control_bindings.h says; the tabs' help contexts are 151 to 156.

#include "desktop/setup/control_bindings.h"
#include "desktop/setup/setup_services.h"

#include <QWidget>

#include <memory>
#include <set>

class QLineEdit;
class QTabWidget;

namespace Ui {
class SourcePage;
class SourceTab;
class SourceCommonTab;
} // namespace Ui

namespace travesko::desktop::setup {

class BackupCommandTabs;

class SourcePage : public QWidget, public SetupPage {
    Q_OBJECT
public:
    static constexpr int kFirstHelpContext = 151;

    SourcePage(const SetupServices &services, const FtpOptionsFactory &ftpOptions, QWidget *parent = nullptr);
    ~SourcePage() override;

    void showRule(engine::Rule &rule) override;
    void setEditing(bool editable) override;

    // The four ways of choosing a source (the buttons, and a double click on
    // the source field by the source's kind).
    void addInputWin32();
    void addInputFtp();
    void addInputAuto();
    void addInputPop3();
    // "Open Folder" of the source field.
    void openSourceFolder();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bindSourceTab();
    void bindCommonTab();
    void connectButtons();
    void onTabChanged(int index);
    // A confirmed source dialog: store, hint, masks, write.
    void takeSource(engine::Rule &rule, const QString &source);
    void showSource(const QString &source);
    bool acceptExcludeMasks(const engine::Rule &rule, const QVariant &value);
    void lockedFilesNotice(engine::Rule &rule);
    void renameTable();
    void fileMemoryConfig();
    void fileMemoryContent();
    void fileMemoryCommand(bool compact);
    void temporaryFolder();
    void showTempDirHint(const engine::Rule &rule);

    SetupServices m_services;
    std::unique_ptr<Ui::SourcePage> m_ui;
    std::unique_ptr<Ui::SourceTab> m_sourceTab;
    std::unique_ptr<Ui::SourceCommonTab> m_commonTab;
    ControlBinder *m_binder = nullptr;
    std::unique_ptr<BackupCommandTabs> m_backupCommand;
    std::unique_ptr<SetupPage> m_ftpOptions;
    // The rules that showed the locked-files notice in this run.
    std::set<const engine::Rule *> m_lockedNoticeShown;
};

} // namespace travesko::desktop::setup
