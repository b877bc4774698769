#include "common/system/execute_command.h"

#include "platform/compat/errno_text.h"
#include "platform/compat/limits.h"
#include "platform/compat/path_bytes.h"
#include "platform/compat/result.h"
#include "platform/compat/unique_fd.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace travesko {

namespace {

constexpr int kPollMs = 100; // how often a waited command is looked at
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

// Quotes an argument for a trace line so that its borders stay visible; a
// byte of a name that is not UTF-8 is shown as "\xE9".
QString quotedForTrace(const QString &text)
{
    QString quoted = compat::pathForDisplay(text);
    const bool plain = !quoted.isEmpty() && std::none_of(quoted.cbegin(), quoted.cend(), [](QChar c) {
        return c.isSpace() || c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('\\');
    });
    if (plain)
        return quoted;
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

// A started command, until it is reaped.
struct Child {
    pid_t pid = -1;
    int pidfd = -1; // readable once the child has ended; -1 where the kernel has none
};

// Closes the descriptor, keeping errno.
void closeQuietly(int fd)
{
    if (fd >= 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
}

// Waits up to `timeoutMs` for `child` to end and reaps it; true when it has
// ended, with its wait status in `status`.
bool waitForEnd(const Child &child, int timeoutMs, int &status)
{
    if (child.pidfd >= 0) {
        pollfd ready { child.pidfd, POLLIN, 0 };
        while (::poll(&ready, 1, timeoutMs) < 0 && errno == EINTR) { }
    } else {
        constexpr int kStepMs = 5;
        const auto ended = [&child] {
            siginfo_t info {};
            return ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0
                || info.si_pid != 0;
        };
        for (int waited = 0; waited < timeoutMs && !ended(); waited += kStepMs)
            ::usleep(kStepMs * 1000);
    }
    pid_t reaped = 0;
    do
        reaped = ::waitpid(child.pid, &status, WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped < 0) { // reaped elsewhere: its end is all that is known
        status = 0;
        return true;
    }
    return reaped == child.pid;
}

// The commands nobody waits for are still our children: one thread reaps
// them all as they end, so that no ended command stays behind as a zombie.
// A thread per command would cost a stack (8 MiB of address space) for as
// long as the command runs; a rule that starts a long command for each of
// hundreds of files would pile them up. Children belong to the process, so
// this one reaper is the process's. Its table is bounded
// (limits::kMaxUnwaitedCommands): beyond it, no further command is started
// until some have ended.
class UnwaitedCommands {
public:
    static UnwaitedCommands &instance()
    {
        static UnwaitedCommands reaper;
        return reaper;
    }

    UnwaitedCommands(const UnwaitedCommands &) = delete;
    UnwaitedCommands &operator=(const UnwaitedCommands &) = delete;

    // Takes a place for one more command; false when the table is full.
    bool reserve()
    {
        const std::lock_guard lock(m_mutex);
        if (m_children.size() + m_reserved >= limits::kMaxUnwaitedCommands)
            return false;
        ++m_reserved;
        return true;
    }
    void unreserve()
    {
        const std::lock_guard lock(m_mutex);
        --m_reserved;
    }

    // Hands a started child over; `reserved` says whether reserve() took its place.
    void adopt(const Child &child, bool reserved)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (reserved)
                --m_reserved;
            m_children.push_back(child);
            if (!m_thread.joinable())
                m_thread = std::thread([this] { run(); });
        }
        wake();
    }

    ~UnwaitedCommands()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        wake();
        if (m_thread.joinable())
            m_thread.join();
        for (const Child &child : m_children)
            closeQuietly(child.pidfd);
    }

private:
    UnwaitedCommands()
        : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    void wake() const
    {
        const std::uint64_t one = 1;
        if (m_wake)
            (void)!::write(m_wake.get(), &one, sizeof one);
    }

    // Reaps every child that has ended; answers whether a child without a
    // pidfd is left (it is then looked at again after a short while).
    bool reapEnded()
    {
        const std::lock_guard lock(m_mutex);
        bool polling = false;
        for (auto it = m_children.begin(); it != m_children.end();) {
            pid_t reaped = 0;
            do
                reaped = ::waitpid(it->pid, nullptr, WNOHANG);
            while (reaped < 0 && errno == EINTR);
            if (reaped == it->pid || reaped < 0) { // ended, or reaped elsewhere
                closeQuietly(it->pidfd);
                it = m_children.erase(it);
                continue;
            }
            polling = polling || it->pidfd < 0;
            ++it;
        }
        return polling;
    }

    void run()
    {
        constexpr int kPollWithoutPidfdMs = 100;
        std::vector<pollfd> fds;
        for (;;) {
            const bool polling = reapEnded();
            fds.clear();
            {
                const std::lock_guard lock(m_mutex);
                if (m_quit)
                    return;
                fds.push_back(pollfd { m_wake.get(), POLLIN, 0 });
                for (const Child &child : m_children)
                    if (child.pidfd >= 0)
                        fds.push_back(pollfd { child.pidfd, POLLIN, 0 });
            }
            const int waited = ::poll(fds.data(), fds.size(), polling || !m_wake ? kPollWithoutPidfdMs : -1);
            if (waited > 0 && (fds.front().revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                (void)!::read(m_wake.get(), &count, sizeof count);
            }
        }
    }

    std::mutex m_mutex;
    std::vector<Child> m_children;
    std::size_t m_reserved = 0;
    bool m_quit = false;
    UniqueFd m_wake;
    std::thread m_thread;
};

void signalGroup(pid_t pid, int signal)
{
    if (pid > 0)
        ::kill(-pid, signal);
}

// Ends a command whose wait was given up: SIGTERM to its process group, then
// SIGKILL when it has not ended within the grace time.
void stopCommand(const Child &child)
{
    int status = 0;
    signalGroup(child.pid, SIGTERM);
    if (waitForEnd(child, kStopGraceMs, status))
        return closeQuietly(child.pidfd);
    signalGroup(child.pid, SIGKILL);
    if (waitForEnd(child, kStopGraceMs, status))
        return closeQuietly(child.pidfd);
    UnwaitedCommands::instance().adopt(child, false);
}

// Why a start failed, named after the step that failed as an operator reads
// it: the change into the working folder or the program's start.
QString startError(const QString &workingDirectory, int error)
{
    if (!workingDirectory.isEmpty() && ::access(compat::pathToBytes(workingDirectory).constData(), X_OK) != 0)
        return QStringLiteral("chdir: ") + errnoText(errno);
    return QStringLiteral("execv: ") + errnoText(error);
}

// Starts `program` with `arguments` in `workingDirectory` (ours when empty).
// The child reads from /dev/null and writes where we write. It leads a
// process group of its own, so that ending a wait can stop the command
// together with whatever it started; a command not waited for leads a session
// of its own as well, detached from ours. SIGPIPE and SIGXFSZ, which this
// program ignores, get back their default action.
//
// posix_spawn rather than a fork of our own: its child runs no code of ours
// before the program starts, which also keeps a thread sanitizer's view of
// the calling thread intact.
Result<Child> startCommand(
    const QString &program, const QStringList &arguments, const QString &workingDirectory, bool detached)
{
    // A bare name is looked up in PATH; a path is taken as it is, relative to
    // the working folder.
    QString path = program;
    if (!program.contains(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            return makeError(ErrorCode::NotFound, QStringLiteral("execv: ") + errnoText(ENOENT));
    }
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    // Names are bytes: a file name that is not UTF-8 reaches the program as
    // the bytes it has on disk (path_bytes.h), in the program's path, its
    // arguments and its working folder alike.
    storage.push_back(compat::pathToBytes(path));
    for (const QString &argument : arguments)
        storage.push_back(compat::pathToBytes(argument));
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const QByteArray directory = compat::pathToBytes(workingDirectory);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!directory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
        static_cast<short>(POSIX_SPAWN_SETSIGDEF | (detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP)));

    Child child;
    const int error = ::posix_spawn(&child.pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return makeError(ErrorCode::Io, startError(workingDirectory, error));
    child.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0));
    return child;
}

} // namespace

std::optional<QStringList> splitCommandLine(const QString &text)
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

QString expandCommandPlaceholders(const QString &argument, const CommandRun &run)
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

CommandOutcome executeCommand(const Trace &trace, const CommandRun &run, const TerminateCheck &terminateRequested)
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

    const std::optional<QStringList> commandWords = splitCommandLine(run.command);
    const std::optional<QStringList> parameterWords = splitCommandLine(run.parameters);
    if (!commandWords || !parameterWords) {
        outcome.error = QStringLiteral("Command not run. Command: %1 Parameters: %2 Error: unclosed quote")
                            .arg(run.command, run.parameters);
        return finish(outcome);
    }
    QStringList arguments;
    for (const QString &word : *commandWords + *parameterWords)
        arguments.append(expandCommandPlaceholders(word, run));
    if (arguments.isEmpty() || arguments.first().isEmpty()) {
        outcome.error = QStringLiteral("Command not run. Command: %1 Error: no program named").arg(run.command);
        return finish(outcome);
    }
    const QString program = arguments.takeFirst();
    trace(QStringLiteral("Execute Command, Command ") + quotedForTrace(program));
    trace(QStringLiteral("Execute Command, Parameters ") + joinedForTrace(arguments));

    UnwaitedCommands &unwaited = UnwaitedCommands::instance();
    if (!run.wait && !unwaited.reserve()) {
        outcome.error = QStringLiteral("Command not run. Command: %1 Error: %2 commands not waited for still run")
                            .arg(compat::pathForDisplay(program))
                            .arg(limits::kMaxUnwaitedCommands);
        return finish(outcome);
    }
    const Result<Child> started = startCommand(program, arguments, run.currentDirectory, !run.wait);
    if (!started) {
        if (!run.wait)
            unwaited.unreserve();
        outcome.error = QStringLiteral("Command start error. Command: %1 Error: %2")
                            .arg(compat::pathForDisplay(program), started.error().message);
        return finish(outcome);
    }
    outcome.started = true;
    const Child &child = started.value();
    if (!run.wait) {
        unwaited.adopt(child, true);
        return finish(outcome);
    }

    int status = 0;
    while (!waitForEnd(child, kPollMs, status)) {
        if (terminateRequested && terminateRequested()) {
            stopCommand(child);
            outcome.error = QStringLiteral("Command wait ended, the rule is terminating. Command: %1")
                                .arg(compat::pathForDisplay(program));
            return finish(outcome);
        }
    }
    closeQuietly(child.pidfd);
    outcome.finished = true;
    if (WIFEXITED(status))
        outcome.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.exitCode = kSignalExitBase + WTERMSIG(status);
    return finish(outcome);
}

} // namespace travesko
