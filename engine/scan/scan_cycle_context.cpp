#include "engine/scan/scan_cycle_context.h"
#include "engine/reporting/log_texts.h"

#include "engine/reporting/rule_logging.h"

namespace travesko::engine {

namespace {

// The rows of one of the rule's rename tables, for the renamer; a rule
// without the table, or whose settings do not rename by it (every use of
// the table asks RenameFiles or RenameDirs first), gets an open table
// without rows.
std::shared_ptr<const RenameRowList> snapshot(bool used, const engine::RenameTable *table)
{
    if (used && table)
        return table->rowList();
    static const auto none = std::make_shared<const RenameRowList>();
    return none;
}

} // namespace

CycleContext::CycleContext(const ScanParts &parts, LockedFiles &lockedFiles_, const CycleEnvironment &env_,
    RegexEngine &regex_, LBIntelligentTable &lbTable_, TerminateCheck terminated)
    : rule(parts.rule)
    , ruleSettings(parts.settings)
    , ruleLog(parts.log)
    , stores(parts.stores)
    , remotes(parts.remotes)
    , state(parts.state)
    , work(parts.work)
    , lockedFiles(lockedFiles_)
    , env(env_)
    , settings(parts.settings.current())
    , s(*settings)
    , locationsHeld(parts.settings.locationsOf(settings))
    , locations(*locationsHeld)
    , namesHeld(parts.settings.sharedNames())
    , names(*namesHeld)
    , services(env_.services ? *env_.services : parts.services)
    , regex(regex_)
    , lbTable(lbTable_)
    , fileRenamesHeld(snapshot(s.RenameFiles, parts.stores.fileRenames()))
    , dirRenamesHeld(snapshot(s.RenameDirs, parts.stores.folderRenames()))
    , fileRenames(*fileRenamesHeld)
    , dirRenames(*dirRenamesHeld)
    , m_log(env_.log ? env_.log
                     : CycleLog([&log = parts.log](LineLevel level, const QString &text) { log.line(level, text); }))
    , m_terminated(std::move(terminated))
{
}

Trace CycleContext::trace(const QString &step) const
{
    // A trace that is off never shows its step: not worth building per file.
    return s.VidaDi2Debug ? Trace { s.DisplayName + step, true } : Trace {};
}

void CycleContext::line(LineLevel level, const QString &text) const
{
    traceOnly(text);
    m_log(level, text);
}

void CycleContext::traceOnly(const QString &text) const
{
    // A file name may hold a line break: one trace line stays one line.
    if (s.VidaDi2Debug)
        debugTrace(true, sanitizeLogText(s.DisplayName + text));
}

bool CycleContext::logs(LineLevel level) const
{
    return s.VidaDi2Debug || env.log || logsAt(level, ruleSettings.logLevel());
}

bool CycleContext::terminated() const { return m_terminated && m_terminated(); }

void CycleContext::markError() const
{
    if (s.MRErrorChk)
        state.error = true;
}

QString withoutTrailingMarker(const QString &name, const QString &marker)
{
    if (marker.isEmpty() || !name.endsWith(marker))
        return name;
    return name.left(name.size() - marker.size());
}

PlaceholderEnv CycleContext::placeholderEnv() const { return PlaceholderEnv { env.clock, ruleSettings.formats() }; }

PlaceholderFile CycleContext::placeholderFile(const CycleFile &file) const
{
    PlaceholderFile p;
    p.fileName = file.name;
    if (file.remote)
        p.fileName = withoutTrailingMarker(p.fileName, names.FtpId);
    p.inputFileName = file.name;
    p.inputDirectory = file.readSubDir;
    p.readDir = file.readDir;
    p.fileDate = file.dateTime;
    return p;
}

namespace {
// Distinct row errors a rule says; the rows of its tables are far fewer.
constexpr std::size_t kMaxRenameErrorsSaid = 1000;
} // namespace

RenameContext CycleContext::renameContext() const
{
    RenameContext context { regex, env.placeholders.RenameParam, placeholderEnv() };
    // A row that fails fails for every file (a catastrophic pattern at the
    // match limit costs its time on each): said once in the rule log.
    context.rowError = [this](const QString &message) {
        if (state.renameErrors.first(message, kMaxRenameErrorsSaid))
            line(LineLevel::Result, QStringLiteral("[RegEx] Rename table row skipped: ") + message);
    };
    return context;
}

int CycleContext::command(bool enabled, const QString &step, const CycleFile &file, bool wait) const
{
    if (!enabled)
        return 0;
    ++m_outsideRuns;
    CommandRun run;
    run.enabled = true;
    run.outputFileName = file.outputName;
    run.inputDirectory = file.readSubDir;
    run.readDir = file.readDir;
    run.fileName = file.name;
    run.wait = wait;
    run.windowState = s.InputCommandShowWindow;
    run.currentDirectory = s.InputCommandDefaultDir;
    run.parameters = s.InputCommandParameters;
    run.command = s.InputCommand;
    const CommandOutcome outcome = executeCommand(trace(step), run, m_terminated);
    if (!outcome.error.isEmpty())
        line(LineLevel::Result, log_text::kCommand + outcome.error);
    return outcome.exitCode;
}

int CycleContext::command(bool enabled, const QString &step, const QString &readDir, const QString &readSubDir) const
{
    CycleFile none;
    none.readDir = readDir;
    none.readSubDir = readSubDir;
    return command(enabled, step, none, s.InputCommandWait);
}

void CycleContext::event(
    bool success, EventKind kind, const CycleFile &file, const QString &writeDir, const QString &checksum) const
{
    CycleEvent event;
    event.success = success;
    event.kind = kind;
    event.fileName = file.name;
    event.readDir = file.readDir;
    event.readSubDir = file.readSubDir;
    event.writeDir = writeDir;
    event.checksum = checksum;
    event.size = file.size;
    event.fileDateTime = file.dateTime;
    // The mail's attachment settings of the event's group.
    const auto outcome = [&]() -> int {
        switch (kind) {
        case EventKind::Backup:
            return success ? kOnBkpSuccess : kOnBkpError;
        case EventKind::Verify:
            return success ? kOnVFSuccess : kOnVFError;
        case EventKind::InUse:
            return kOnFileInUseError;
        case EventKind::NoFile:
            return -1; // never an attachment
        default:
            return success ? kOnSuccess : kOnError;
        }
    }();
    if (outcome >= 0) {
        const EventMail &mail = s.events.at(std::size_t(outcome)).mail;
        event.attachment = mail.attachment;
        event.maxAttachment = mail.maxAttachment;
    }
    ++m_outsideRuns;
    services.fireEvent(rule, event, m_log);
}

int CycleContext::script(
    const QString &step, ini::ScriptEvent which, bool enabled, const QStringList &text, const CycleFile &file) const
{
    ScriptRun run;
    run.step = step;
    run.event = which;
    run.enabled = enabled;
    run.script = text;
    run.fileName = file.name;
    run.readDir = file.readDir;
    run.readSubDir = file.readSubDir;
    run.size = file.size;
    run.fileDateTime = file.dateTime;
    if (enabled)
        ++m_outsideRuns;
    return services.runScript(rule, run, m_log);
}

} // namespace travesko::engine
