#include "common/execute_command.h"

#include <QProcess>

#include <algorithm>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace travesko {

namespace {

constexpr int kPollMs = 100; // how often a waited command is looked at
constexpr int kStartTimeoutMs = 30000;
constexpr int kStopGraceMs = 2000; // SIGTERM to SIGKILL when a wait is ended
constexpr int kSignalExitBase = 128; // a signal's exit code, as a shell reports it

QString withoutTrailingSlash(const QString &path) { return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path; }

QString withTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Position of the "." that starts the extension of the last path element, or
// -1. A leading dot (".profile") is part of the name, not an extension.
qsizetype extensionDot(const QString &fileName)
{
    const qsizetype nameStart = fileName.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > nameStart ? dot : -1;
}

QString nameWithoutExtension(const QString &fileName)
{
    const qsizetype dot = extensionDot(fileName);
    return dot < 0 ? fileName : fileName.left(dot);
}

QString extensionWithoutDot(const QString &fileName)
{
    const qsizetype dot = extensionDot(fileName);
    return dot < 0 ? QString() : fileName.mid(dot + 1);
}

// The input directory below the rule's source folder: "/src/a/b/" with source
// "/src" gives "a/b"; the source folder itself gives "".
QString inputSubDirectory(const CommandRun &run)
{
    return withoutTrailingSlash(run.inputDirectory).mid(withTrailingSlash(run.readDir).size());
}

QString placeholderValue(QStringView code, const CommandRun &run)
{
    if (code == u"%FN")
        return run.fileName;
    if (code == u"%FW")
        return nameWithoutExtension(run.fileName);
    if (code == u"%ON")
        return run.outputFileName;
    if (code == u"%FE")
        return extensionWithoutDot(run.fileName);
    if (code == u"%IS")
        return inputSubDirectory(run);
    if (code == u"%ID")
        return run.inputDirectory;
    return {};
}

bool isPlaceholder(QStringView code)
{
    static constexpr char16_t kCodes[][4] = { u"%FN", u"%FW", u"%ON", u"%FE", u"%IS", u"%ID" };
    for (const auto *known : kCodes)
        if (code == QStringView(known))
            return true;
    return false;
}

// Quotes an argument for a trace line so that its borders stay visible.
QString quotedForTrace(const QString &argument)
{
    const bool plain = !argument.isEmpty() && std::none_of(argument.cbegin(), argument.cend(), [](QChar c) {
        return c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('\\');
    });
    if (plain)
        return argument;
    QString quoted = argument;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString joinedForTrace(const QStringList &arguments)
{
    QStringList parts;
    parts.reserve(arguments.size());
    for (const QString &argument : arguments)
        parts.append(quotedForTrace(argument));
    return parts.join(QLatin1Char(' '));
}

// The child leads a process group of its own, so that ending a wait can stop
// the command together with whatever it started. It gets back the default
// action of SIGXFSZ, which the program ignores for its own copies.
void becomeProcessGroupLeader()
{
    ::setpgid(0, 0);
    std::signal(SIGXFSZ, SIG_DFL);
}

void signalGroup(qint64 pid, int signal)
{
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), signal);
}

// Ends a command whose wait was given up: SIGTERM to its process group, then
// SIGKILL when it has not ended within the grace time.
void stopCommand(QProcess &process)
{
    const qint64 pid = process.processId();
    signalGroup(pid, SIGTERM);
    for (int waited = 0; waited < kStopGraceMs && process.state() != QProcess::NotRunning; waited += kPollMs)
        process.waitForFinished(kPollMs);
    if (process.state() != QProcess::NotRunning) {
        signalGroup(pid, SIGKILL);
        process.waitForFinished(kStopGraceMs);
    }
}

} // namespace

std::optional<QStringList> SplitCommandLine(const QString &text)
{
    enum class Quote { None, Single, Double };
    QStringList arguments;
    QString current;
    bool inArgument = false; // "" is an argument of its own
    Quote quote = Quote::None;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (quote) {
        case Quote::Single:
            if (c == QLatin1Char('\''))
                quote = Quote::None;
            else
                current.append(c);
            break;
        case Quote::Double:
            if (c == QLatin1Char('"')) {
                quote = Quote::None;
            } else if (c == QLatin1Char('\\') && i + 1 < text.size()
                && (text.at(i + 1) == QLatin1Char('"') || text.at(i + 1) == QLatin1Char('\\'))) {
                current.append(text.at(++i));
            } else {
                current.append(c);
            }
            break;
        case Quote::None:
            if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
                if (inArgument)
                    arguments.append(std::exchange(current, QString()));
                inArgument = false;
                break;
            }
            inArgument = true;
            if (c == QLatin1Char('\''))
                quote = Quote::Single;
            else if (c == QLatin1Char('"'))
                quote = Quote::Double;
            else if (c == QLatin1Char('\\') && i + 1 < text.size())
                current.append(text.at(++i));
            else
                current.append(c);
            break;
        }
    }
    if (quote != Quote::None)
        return std::nullopt;
    if (inArgument)
        arguments.append(current);
    return arguments;
}

QString ExpandCommandPlaceholders(const QString &argument, const CommandRun &run)
{
    QString result;
    result.reserve(argument.size());
    for (qsizetype i = 0; i < argument.size();) {
        const QStringView code = QStringView(argument).mid(i, 3);
        if (code.size() == 3 && isPlaceholder(code)) {
            result.append(placeholderValue(code, run));
            i += 3;
        } else {
            result.append(argument.at(i++));
        }
    }
    return result;
}

CommandOutcome ExecuteCommand(const Trace &trace, const CommandRun &run, const TerminateCheck &terminateRequested)
{
    CommandOutcome outcome;
    if (!run.enabled)
        return outcome;

    const auto finish = [&](CommandOutcome result) {
        if (!result.error.isEmpty())
            trace(QStringLiteral("Execute Command, Exception Error ") + result.error);
        trace(QStringLiteral("Execute Command, Last Error Code ") + QString::number(result.exitCode));
        return result;
    };

    const std::optional<QStringList> commandWords = SplitCommandLine(run.command);
    const std::optional<QStringList> parameterWords = SplitCommandLine(run.parameters);
    if (!commandWords || !parameterWords) {
        outcome.error = QStringLiteral("Command not run. Command: %1 Parameters: %2 Error: unclosed quote")
                            .arg(run.command, run.parameters);
        return finish(outcome);
    }
    QStringList arguments;
    for (const QString &word : *commandWords + *parameterWords)
        arguments.append(ExpandCommandPlaceholders(word, run));
    if (arguments.isEmpty() || arguments.first().isEmpty()) {
        outcome.error = QStringLiteral("Command not run. Command: %1 Error: no program named").arg(run.command);
        return finish(outcome);
    }
    const QString program = arguments.takeFirst();
    trace(QStringLiteral("Execute Command, Command ") + quotedForTrace(program));
    trace(QStringLiteral("Execute Command, Parameters ") + joinedForTrace(arguments));

    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!run.currentDirectory.isEmpty())
        process.setWorkingDirectory(run.currentDirectory);
    // The command must not read from us, and its output goes where ours goes
    // rather than into a buffer that nobody reads and that grows without end.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setChildProcessModifier(becomeProcessGroupLeader);

    if (!run.wait) {
        outcome.started = process.startDetached();
        if (!outcome.started)
            outcome.error
                = QStringLiteral("Command start error. Command: %1 Error: %2").arg(program, process.errorString());
        return finish(outcome);
    }

    process.start();
    if (!process.waitForStarted(kStartTimeoutMs)) {
        outcome.error
            = QStringLiteral("Command start error. Command: %1 Error: %2").arg(program, process.errorString());
        return finish(outcome);
    }
    outcome.started = true;
    while (!process.waitForFinished(kPollMs) && process.state() != QProcess::NotRunning) {
        if (terminateRequested && terminateRequested()) {
            stopCommand(process);
            outcome.error = QStringLiteral("Command wait ended, the rule is terminating. Command: %1").arg(program);
            return finish(outcome);
        }
    }
    outcome.finished = true;
    // For a program ended by a signal QProcess reports the signal number as
    // the exit code.
    outcome.exitCode
        = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : kSignalExitBase + process.exitCode();
    return finish(outcome);
}

} // namespace travesko
