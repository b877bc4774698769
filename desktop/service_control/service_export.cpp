/*
 * Carries out the export of the desktop's settings and rule data into the service's folder, and
 * the dialog's install, uninstall, start and stop actions. exportTo works in numbered steps: it
 * may create the service program from the standard one, checks the program and the service state,
 * and stops a running service if the operator agrees. It then logs the notes, copies each planned
 * file to the service's account, and offers to start the service. planCopies builds the list,
 * copyLogged performs and logs each copy, and every message reaches the operator through ExportUi.
 */
#include "desktop/service_control/service_export.h"

#include "desktop/service_control/export_files.h"
#include "platform/os/service_names.h"
#include "platform/os/systemd_unit.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace travesko::desktop {

namespace {

// An empty machine name, so every query and wait in this file addresses this machine.
const QString kMachine; // this machine only

// Every state except Unknown and Stopped counts here, so Paused and each pending state also block
// writing the program.
bool pendingOrRunning(ServiceState state) { return state != ServiceState::Unknown && state != ServiceState::Stopped; }

} // namespace

QString withTrailingSlash(const QString &folder)
{
    // An empty folder stays empty rather than becoming "/", and a folder already ending in "/" is
    // returned as is; "a/b" gives "a/b/".
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

ServiceExport::ServiceExport(ServiceControl &control, ServiceWait wait, ExportUi ui,
    std::function<void()> releaseServers, CommandRunner runProgram)
    : m_control(control)
    , m_wait(std::move(wait))
    , m_ui(std::move(ui))
    , m_releaseServers(std::move(releaseServers))
    , m_runProgram(std::move(runProgram))
{
    if (!m_runProgram) {
        // The default runner captures `this` and reads m_wait at each call, so installs use the
        // export's own limit and pumping, and the object must outlive the runner.
        m_runProgram = [this](const QString &program, const QStringList &arguments) {
            return runProgramPumping(program, arguments, {}, m_wait);
        };
    }
    // The default rule reads the effective uid at each export and uses the default unit root;
    // setOwnershipRule replaces it.
    m_ownership = [](const QString &folder, const QString &serviceName) {
        return exportOwnershipFor(folder, serviceName, ::geteuid(), QString::fromUtf16(os::kDefaultUnitRoot));
    };
}

QString ServiceExport::Text(const char *name) const { return m_ui.text(QString::fromLatin1(name)); }

void ServiceExport::Log(const QString &line) const { m_ui.log(line); }

ServiceState ServiceExport::logState(const QString &serviceName)
{
    const ServiceState state = serviceGetState(m_control, kMachine, serviceName);
    // For example, service foo in state Stopped logs "foo, " followed by the translated text of
    // SrvStopped.
    Log(serviceName + QStringLiteral(", ") + m_ui.text(serviceStateTextName(state)));
    return state;
}

QList<ExportCopy> ServiceExport::planCopies(
    const ExportSource &source, const ServiceTarget &target, const QString &folder)
{
    QList<ExportCopy> copies;
    // Targets carry the service's base name rather than the desktop's, so the service finds its
    // files under its own name.
    const QString stem = withTrailingSlash(folder) + target.baseName;
    const auto add = [&copies](const QString &from, const QString &to, ExportCopy::Kind kind) {
        // A source that is empty or not an existing regular file is skipped silently, so the plan
        // lists only copies whose source is there.
        if (!from.isEmpty() && QFileInfo(from).isFile())
            copies.append({ from, to, kind });
    };
    const QString settings = withTrailingSlash(source.settingsDir) + source.baseName;
    add(settings + QStringLiteral(".ini"), stem + QStringLiteral(".ini"), ExportCopy::Kind::File);
    add(settings + QStringLiteral(".psc"), stem + QStringLiteral(".psc"), ExportCopy::Kind::File);
    // Kind by kind, every rule in its order, as the service reads them.
    const auto forRules
        = [&](QString ExportRuleFiles::*field, const QString &infix, const QString &suffix, ExportCopy::Kind kind) {
              for (const ExportRuleFiles &rule : source.rules)
                  add(rule.*field, stem + infix + QString::number(rule.ruleId) + suffix, kind);
          };
    // One loop per kind takes a pointer to a member of ExportRuleFiles; rule 3 with fileMem set
    // gives stem + ".Mem3.db3". All RegExW copies come before all RegExWDir copies, and so on.
    forRules(&ExportRuleFiles::regExW, QStringLiteral(".RegExW"), QStringLiteral(".xml"), ExportCopy::Kind::File);
    forRules(&ExportRuleFiles::regExWDir, QStringLiteral(".RegExWDir"), QStringLiteral(".xml"), ExportCopy::Kind::File);
    forRules(&ExportRuleFiles::fileMem, QStringLiteral(".Mem"), QStringLiteral(".db3"), ExportCopy::Kind::Database);
    forRules(&ExportRuleFiles::destMem, QStringLiteral(".DMem"), QStringLiteral(".db3"), ExportCopy::Kind::Database);
    forRules(&ExportRuleFiles::scheduledEvents, QStringLiteral(".SE"), QStringLiteral(".ini"), ExportCopy::Kind::File);
    return copies;
}

bool ServiceExport::copyLogged(const ExportCopy &copy, const std::optional<FileOwner> &owner) const
{
    Status copied;
    switch (copy.kind) {
    case ExportCopy::Kind::Database:
        // Databases take their own copy routine, given the same owner as plain files.
        copied = backupDatabaseReplacing(copy.source, copy.target, owner);
        break;
    case ExportCopy::Kind::Program:
        // The program stays its installer's: the service's account runs it
        // and has no need to change it.
        copied = copyFileReplacing(copy.source, copy.target, kProgramFileMode);
        break;
    case ExportCopy::Kind::File:
        // A null owner leaves the copy as made.
        copied = copyFileReplacing(copy.source, copy.target, kPrivateFileMode, owner);
        break;
    }
    const QString blank = QStringLiteral(" ");
    // A Status converts to true on success; the line reads, in translated words, Export, source,
    // To, target, Successful, or ExportError when the copy failed.
    if (copied)
        Log(Text("Export") + blank + copy.source + blank + Text("To") + blank + copy.target + blank
            + Text("Successful"));
    else
        Log(Text("ExportError") + blank + copy.source + blank + Text("To") + blank + copy.target);
    return bool(copied);
}

bool ServiceExport::exportTo(const ExportSource &source, const QString &folderText)
{
    const ServiceTarget target = serviceTargetFor(source.exeFileName);
    const QString folder = withTrailingSlash(folderText);
    const QString program = folder + target.programFile;
    // 1.
    m_ui.clearLog();
    // 2. A desktop program of its own name gets a service program of the
    // matching name, copied from the standard one.
    if (!isStandardDesktopProgram(source.exeFileName) && !QFileInfo::exists(program)) {
        const QString standard = folder + QString::fromUtf16(os::kStandardProgramName);
        if (QFileInfo(standard).isFile()) {
            // The program is written only while the service is Stopped or Unknown; any running,
            // paused or pending state refuses before anything is copied.
            if (pendingOrRunning(logState(target.name))) {
                m_ui.error(QStringLiteral("Service is running, stop first.."));
                return false;
            }
            // The result of this copy is only logged; step 3 then decides whether the program is
            // there.
            copyLogged({ standard, program, ExportCopy::Kind::Program });
        }
    }
    // 3.
    if (!QFileInfo(program).isFile()) {
        m_ui.error(QStringLiteral("Service exe doensn't exists, create first.."));
        return false;
    }
    // 4.
    const ServiceState state = logState(target.name);
    // Unknown means no back-end knows the service, so it could not be stopped or started
    // afterwards; the export ends here.
    if (state == ServiceState::Unknown) {
        m_ui.error(Text("SrvStatusUnknown"));
        return false;
    }
    // 5.
    if (state != ServiceState::Stopped) {
        // Declining the stop ends the export with nothing copied, and so does a stop that does not
        // reach Stopped within the wait.
        if (!m_ui.ask(Text("SrvStopService"))) {
            Log(Text("ExitExportToSrv"));
            return false;
        }
        Log(Text("SrvStoppingService"));
        if (!serviceStopAndWait(m_control, kMachine, target.name, m_wait)) {
            Log(Text("SrvStopError"));
            return false;
        }
        Log(Text("SrvStopped"));
    }
    // 6.
    if (folderText.isEmpty() || !QFileInfo(folderText).isDir()) {
        // The folder is checked as the operator typed it, without the added slash.
        m_ui.error(Text("SrvDirNone"));
        return false;
    }
    // 7.
    if (!QFileInfo(program).isFile()) {
        // The program is checked again after the stop, right before the copies.
        m_ui.error(Text("SrvNone"));
        return false;
    }
    // 8. A failed copy is logged; the others still go. Each copy belongs to
    // the service's account where this process may give it away.
    for (const QString &note : source.notes)
        Log(note);
    // Without an ownership rule, the copies get no owner and no note is logged.
    const ExportOwnership ownership = m_ownership ? m_ownership(folder, target.name) : ExportOwnership {};
    if (!ownership.note.isEmpty())
        Log(ownership.note);
    // Copy results are not checked here: a failed copy is logged by copyLogged, the others still
    // go, and the export returns true.
    for (const ExportCopy &copy : planCopies(source, target, folder))
        copyLogged(copy, ownership.owner);
    // 9.
    if (m_ui.ask(Text("StartSrvAfterExport"))) {
        // The desktop's servers are released before the start so the service can bind their ports.
        if (m_releaseServers)
            m_releaseServers();
        Log(Text("StartingSrvAfterExport"));
        // The start outcome is only logged; once the copies have run, the export returns true
        // either way.
        Log(serviceStartAndWait(m_control, kMachine, target.name, m_wait) ? Text("SrvStarted") : Text("SrvStartError"));
    } else {
        Log(Text("SrvStoppedAfterExport"));
    }
    return true;
}

bool ServiceExport::Install(const QString &exeFileName, const QString &folderText, bool install, bool isRoot)
{
    const QString folder = withTrailingSlash(folderText);
    const QString program = folder + serviceTargetFor(exeFileName).programFile;
    Log(install ? QStringLiteral("Service Installing, please wait..")
                : QStringLiteral("Service Uninstalling, please wait.."));
    if (!QFileInfo(program).isFile()) {
        m_ui.error(Text("SrvNone"));
        return false;
    }
    // The program and its switch as arguments: no shell, no quoting.
    const PrivilegedCommand command = privileged(QFileInfo(program).absoluteFilePath(),
        { install ? QStringLiteral("/install") : QStringLiteral("/uninstall") }, isRoot);
    const Result<QString> ran = m_runProgram(command.program, command.arguments);
    // On failure the error's detail holds the program's output, so the output is logged in both
    // cases, followed by the error message.
    QString output = ran ? ran.value() : ran.error().detail;
    if (!output.isEmpty())
        Log(output);
    if (!ran)
        Log(ran.error().message);
    return bool(ran);
}

bool ServiceExport::stop(const QString &exeFileName)
{
    const QString name = serviceTargetFor(exeFileName).name;
    Log(Text("SrvStopPending"));
    // The stop waits with the shared wait, so the window keeps answering for up to its limit.
    const bool stopped = serviceStopAndWait(m_control, kMachine, name, m_wait);
    Log(stopped ? Text("SrvStopped") : Text("SrvStopError"));
    return stopped;
}

bool ServiceExport::Start(const QString &exeFileName)
{
    const QString name = serviceTargetFor(exeFileName).name;
    // As in step 9 of exportTo, the desktop's servers are released before every start.
    if (m_releaseServers)
        m_releaseServers();
    Log(Text("SrvStartPending"));
    const bool started = serviceStartAndWait(m_control, kMachine, name, m_wait);
    Log(started ? Text("SrvStarted") : Text("SrvStartError"));
    return started;
}

} // namespace travesko::desktop
