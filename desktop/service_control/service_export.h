#pragma once
// The export of the desktop's settings into the service's folder, and the
// service buttons of the export dialog, without the dialog: it talks to the
// operator only through ExportUi, so the steps are tested with a fake
// service control and temporary folders.
//
// The export refuses before it copies anything: no program of the service's
// name in the folder, a service that no back-end knows (not installed), a
// running service the operator does not want stopped, or one that does not
// stop. Then it copies the ini, the script store and each rule's data files
// under the service's base name (a failed copy is logged and the others go
// on), each given to the service's account (export_owner.h), and offers to
// start the service, releasing the desktop's own servers first so the
// service can bind their ports.

#include "desktop/service_control/export_owner.h"
#include "desktop/service_control/service_control.h"
#include "desktop/service_control/service_target.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace travesko::desktop {

// The data files of one rule, as full names (empty: the rule has none).
struct ExportRuleFiles {
    int ruleId = 0; // RegExFileId
    QString regExW; // the wide rename table of files
    QString regExWDir; // the wide rename table of folders
    QString fileMem; // the file-memory database
    QString destMem; // the destination-memory database
    QString scheduledEvents; // the ".SE" file
};

struct ExportSource {
    QString exeFileName; // the desktop program's file name
    QString settingsDir; // ending with "/"
    QString baseName; // of the desktop's ini and script store
    QList<ExportRuleFiles> rules;
    QStringList notes; // lines for the export log before the copies (a failed save of pending edits)
};

// One copy of the export, source to target.
struct ExportCopy {
    enum class Kind { File, Database, Program };
    QString source;
    QString target;
    Kind kind = Kind::File;
};

// What the export and the buttons need from the dialog.
struct ExportUi {
    std::function<void(const QString &line)> log; // a line of the export log
    std::function<void()> clearLog;
    std::function<void(const QString &text)> error; // an error box, OK only
    std::function<bool(const QString &question)> ask; // Yes/No, true for Yes
    // The translatable text of `name`.
    std::function<QString(const QString &name)> text;
};

class ServiceExport {
public:
    // `releaseServers` frees the desktop's enabled servers and tells the
    // operator each one it stopped (before every start of the service).
    // `runProgram` runs the service program for install and uninstall.
    ServiceExport(ServiceControl &control, ServiceWait wait, ExportUi ui, std::function<void()> releaseServers,
        CommandRunner runProgram = {});

    // Who the copies are given to (export_owner.h); the default asks the
    // installed unit as this process's user. Tests give their own.
    using OwnershipRule = std::function<ExportOwnership(const QString &folder, const QString &serviceName)>;
    void setOwnershipRule(OwnershipRule rule) { m_ownership = std::move(rule); }

    // The copies of the export, in their order, for the service folder
    // `folder` (ending with "/"); only sources that exist.
    static QList<ExportCopy> planCopies(const ExportSource &source, const ServiceTarget &target, const QString &folder);

    // The export (the dialog's "Export"); true when the files were copied.
    bool exportTo(const ExportSource &source, const QString &folder);
    // "Install Service" / "Uninstall Service": the service program in
    // `folder` run with "/install" or "/uninstall", through pkexec unless
    // root; the outcome is logged.
    bool Install(const QString &exeFileName, const QString &folder, bool install, bool isRoot = ::geteuid() == 0);
    // "Stop Service" / "Start Service".
    bool stop(const QString &exeFileName);
    bool Start(const QString &exeFileName);
    // The service's state and its log line (service name + ", " + state text).
    ServiceState logState(const QString &serviceName);

private:
    QString Text(const char *name) const;
    void Log(const QString &line) const;
    bool copyLogged(const ExportCopy &copy, const std::optional<FileOwner> &owner = std::nullopt) const;

    ServiceControl &m_control;
    ServiceWait m_wait;
    ExportUi m_ui;
    std::function<void()> m_releaseServers;
    CommandRunner m_runProgram;
    OwnershipRule m_ownership;
};

// AddTrailingBackslash for folders: the text with one "/" at its end.
QString withTrailingSlash(const QString &folder);

} // namespace travesko::desktop
