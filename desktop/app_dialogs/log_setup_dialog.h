#pragma once
// " Debug & Log Options" (frmLogSetup): a rule's debug output, history log
// and log filters, or the FTP server's log settings (the same controls).

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class frmLogSetup;
}

namespace travesko::desktop {

struct LogSetupValues {
    bool debug = false; // VidaDi2Debug
    bool logging = false;
    int logLevel = 1;
    int logSize = 1;
    int logHisCnt = 1;
    QString logFilter;
    QString rtLogFilter;
    QString logStartTag;
    QString logStopTag;
    QString logPrefixTag;
    QString logName;
    bool createLogFolder = true;
    QString srvLogPrefix;
};

class LogSetupDialog : public QDialog {
    Q_OBJECT
public:
    // `settingsDir` holds "Travesko.Tag.txt", shown by " Tag Info".
    explicit LogSetupDialog(QString settingsDir, QWidget *parent = nullptr);
    ~LogSetupDialog() override;

    void setValues(const LogSetupValues &values);
    LogSetupValues Values() const;

    // Set by the opener before SetValues: the log name is not coloured.
    bool MyDisableWin32Validation = false;
    bool SaveSize = false;
    // Chooses a log file name; null: a save dialog.
    std::function<QString(const QString &current)> chooseLogFile;

    Ui::frmLogSetup *ui() const { return m_ui.get(); }

private:
    void colourLogName();

    std::unique_ptr<Ui::frmLogSetup> m_ui;
    QString m_settingsDir;
};

} // namespace travesko::desktop
