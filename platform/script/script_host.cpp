/*
 * Binds the file, process, network and message routines that a rule script can call to their Linux
 * implementations, and declares the variables a rule fills for each run. addHostFunctions
 * registers each routine by its script heading through addHost. Each routine gets a lambda that
 * reads its arguments from the HostCall by position and wraps the answer in a Value. Lambdas that
 * need the host's callbacks capture a pointer to the HostServices, and the long-running ones pass
 * the Runtime's stop flag down so that a stop request ends copies, sends and waits. The file
 * helpers map POSIX stat data onto the attribute bits the scripts expect.
 */
#include "platform/script/script_host.h"

#include "platform/compat/date_time.h"
#include "platform/script/string_list_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStorageInfo>
#include <QThread>

#include <cerrno>
#include <cstdint>

#include <sys/stat.h>

namespace travesko::script {

namespace {

constexpr std::int64_t kFaReadOnly = 0x01;
constexpr std::int64_t kFaHidden = 0x02;
constexpr std::int64_t kFaDirectory = 0x10;
constexpr std::int64_t kFaArchive = 0x20;
constexpr std::uint32_t kStartFailed = 0xFFFFFFFFu; // High(Cardinal)

// A heading that fails to parse is treated as a programming error; it is checked only by the
// assert, which is compiled out of release builds.
void addHost(Imports &imports, const char *declaration, HostFunction call)
{
    const Status added = imports.addFunction(QString::fromLatin1(declaration), std::move(call));
    Q_ASSERT(added.ok());
}

// Only a dot after the last slash counts, so 'a.b/c' with '.txt' gives 'a.b/c.txt', and 'x.tar.gz'
// with '.zip' gives 'x.tar.zip'.
QString changeExtension(const QString &fileName, const QString &extension)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > slash ? fileName.left(dot) : fileName;
    return base + extension;
}

std::int64_t fileAttributes(const QString &path)
{
    struct stat st { };
    // lstat comes first; for a symbolic link, stat then reports on the link's target, so a missing
    // file or a dangling link gives -1.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    if (S_ISLNK(st.st_mode) && ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    std::int64_t attr = 0;
    // Read-only depends only on the owner's write bit; the group and other write bits are not
    // looked at.
    if (!(st.st_mode & S_IWUSR))
        attr |= kFaReadOnly;
    if (QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
        attr |= kFaHidden;
    // Anything that is not a directory, FIFOs and devices included, is reported as archive.
    if (S_ISDIR(st.st_mode))
        attr |= kFaDirectory;
    else
        attr |= kFaArchive;
    return attr;
}

std::int64_t setFileAttributes(const QString &path, std::int64_t attributes)
{
    struct stat st { };
    const QByteArray name = QFile::encodeName(path);
    // Returns the errno of the call that failed, so 0 means success and any nonzero value is a
    // system error code.
    if (::stat(name.constData(), &st) != 0)
        return errno;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so only write bits
    // change. Setting read-only clears all three write bits, while clearing it adds back only the
    // owner's.
    mode_t mode = st.st_mode & 07777;
    if (attributes & kFaReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (::chmod(name.constData(), mode) != 0)
        return errno;
    return 0;
}

std::int64_t diskFigure(std::int64_t drive, bool free)
{
    if (drive != 0)
        return -1; // drive letters have no meaning on Linux
    const QStorageInfo info(QDir::currentPath());
    if (!info.isValid())
        return -1;
    // bytesAvailable counts the space the current user may use, which can be less than the raw
    // free space.
    return free ? info.bytesAvailable() : info.bytesTotal();
}

// Ends the copy when a stop was asked; a FIFO or device as the source is
// refused (openRegularFile), so the copy can neither wait for a writer nor
// read without end.
bool copyFileTo(const QString &source, const QString &destination, bool failIfExists, const Runtime &rt)
{
    if (failIfExists && QFileInfo::exists(destination))
        return false;
    // The source is opened once by descriptor and wrapped in QFile without handing the descriptor
    // over, so the UniqueFd still closes it when the function returns.
    Result<UniqueFd> fd = openRegularFile(source);
    if (!fd)
        return false;
    QFile in;
    if (!in.open(fd.value().get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return false;
    QSaveFile out(destination);
    // With no direct-write fallback, a destination where no temporary file can be made makes open
    // fail, instead of writing into the target in place.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        // Stop is polled before each 64 KiB chunk, so a stop takes effect within one read and
        // write.
        if (rt.stopRequested())
            return false;
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0)
            return false; // the temporary file goes with `out`
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n)
            return false;
    }
    if (!out.commit())
        return false;
    // Permissions are copied from the source after the rename; the copy counts as done whatever
    // this call returns.
    QFile::setPermissions(destination, in.permissions());
    return true;
}

} // namespace

void addRuleVariables(Imports &imports)
{
    imports.addVariable(QStringLiteral("psExitCode"), types::integer());
    imports.addVariable(QStringLiteral("psFileName"), types::string());
    imports.addVariable(QStringLiteral("psFileDir"), types::string());
    imports.addVariable(QStringLiteral("psInputDir"), types::string());
    imports.addVariable(QStringLiteral("psFileChecksum"), types::string());
    imports.addVariable(QStringLiteral("psFileSize"), types::integer(IntKind::Int64));
    imports.addVariable(QStringLiteral("psFileDateTime"), types::doubleType());
}

std::uint32_t createProcess(const QString &applicationName, const QString &commandLine, const QString &currentDirectory,
    bool wait, const std::function<bool()> &stopRequested, const std::function<void(const QString &)> &trace)
{
    // Example: with an empty applicationName, the command line 'tar -cf "a b.tar" dir' gives the
    // program 'tar' and the arguments '-cf', 'a b.tar' and 'dir'.
    QStringList args = QProcess::splitCommand(commandLine);
    QString program = applicationName;
    if (program.isEmpty()) {
        if (args.isEmpty()) {
            if (trace)
                trace(QStringLiteral("psCreateProcess: no program given"));
            return kStartFailed;
        }
        program = args.takeFirst();
    } else if (!args.isEmpty() && QFileInfo(args.front()).fileName() == QFileInfo(applicationName).fileName()) {
        args.removeFirst(); // the command line names the program first, as its argument 0
    }
    // A detached start returns 0 at once, so the program's exit code is never seen.
    if (!wait) {
        if (QProcess::startDetached(program, args, currentDirectory))
            return 0;
        if (trace)
            trace(QStringLiteral("psCreateProcess: cannot start \"%1\"").arg(program));
        return kStartFailed;
    }
    QProcess process;
    if (!currentDirectory.isEmpty())
        process.setWorkingDirectory(currentDirectory);
    // The child's stdout and stderr go straight to this process's own streams, not into buffers
    // that would need reading.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, args);
    if (!process.waitForStarted(-1)) {
        if (trace)
            trace(QStringLiteral("psCreateProcess: cannot start \"%1\": %2").arg(program, process.errorString()));
        return kStartFailed;
    }
    // Waiting in 100 ms slices lets the stop flag be polled between them. The state check ends the
    // loop when waitForFinished returns false because the process had already finished.
    while (!process.waitForFinished(100)) {
        if (process.state() == QProcess::NotRunning)
            break;
        if (stopRequested && stopRequested()) {
            // After kill, the blocking wait reaps the child before the failure value is returned.
            process.kill();
            process.waitForFinished(-1);
            return kStartFailed;
        }
    }
    return static_cast<std::uint32_t>(process.exitCode());
}

void addHostFunctions(Imports &im, const HostServices &services)
{
    // Lambdas capture this pointer rather than a copy, so any change to the HostServices callbacks
    // is seen by the calls made after it.
    const HostServices *host = &services;
    addHost(im, "procedure psLogWrite(Level: integer; Data: string);", [host](HostCall &c) {
        if (host->logWrite)
            host->logWrite(static_cast<int>(c.integer(0)), c.string(1));
        return Value();
    });
    addHost(im, "function ChangeFileExt ( const FileName, Extension  : string ) : string;",
        [](HostCall &c) { return Value::str(changeExtension(c.string(0), c.string(1))); });
    // Directories are refused, so DeleteFile never removes a folder, even an empty one.
    addHost(im, "function DeleteFile ( const FileName  : string ) : Boolean;", [](HostCall &c) {
        const QFileInfo info(c.string(0));
        return Value::Bool(!info.isDir() && QFile::remove(c.string(0)));
    });
    addHost(im, "function FileAge ( const FileName  : string ) : Integer;", [](HostCall &c) {
        const auto age = compat::fileAge(c.string(0));
        return Value::fromInt(age ? static_cast<std::int32_t>(*age) : -1);
    });
    // A directory does not count here, which makes FileExists and DirectoryExists disjoint.
    addHost(im, "function FileExists( const FileName: string ): Boolean;", [](HostCall &c) {
        const QFileInfo info(c.string(0));
        return Value::Bool(info.exists() && !info.isDir());
    });
    addHost(im, "function FileGetAttr ( const FileName  : string ) : Integer;",
        [](HostCall &c) { return Value::fromInt(fileAttributes(c.string(0))); });
    addHost(im, "function FileSetAttr ( const FileName  : string; Attributes  : Integer ) : Integer;",
        [](HostCall &c) { return Value::fromInt(setFileAttributes(c.string(0), c.integer(1))); });
    addHost(im, "function RenameFile ( const OldName, NewName  : string ) : Boolean;",
        [](HostCall &c) { return Value::Bool(QFile::rename(c.string(0), c.string(1))); });
    // The empty-name check comes first; any other name is created relative to the current
    // directory.
    addHost(im, "function CreateDir ( const Dir  : string ) : Boolean;",
        [](HostCall &c) { return Value::Bool(!c.string(0).isEmpty() && QDir().mkdir(c.string(0))); });
    addHost(im, "function DirectoryExists( const Directory : string) : Boolean;",
        [](HostCall &c) { return Value::Bool(QFileInfo(c.string(0)).isDir()); });
    addHost(im, "function DiskFree ( Drive  : Byte ) : Int64;",
        [](HostCall &c) { return Value::fromInt(diskFigure(c.integer(0), true)); });
    addHost(im, "function DiskSize ( Drive  : Byte ) : Int64;",
        [](HostCall &c) { return Value::fromInt(diskFigure(c.integer(0), false)); });
    addHost(im, "function RemoveDir ( const Dir  : string ) : Boolean;",
        [](HostCall &c) { return Value::Bool(!c.string(0).isEmpty() && QDir().rmdir(c.string(0))); });
    // Arguments are read by position in the order of the declaration, so c.boolean(2) is
    // FailIfExists.
    addHost(im, "function psCopyFile(Source, Destination: string; FailIfExists: boolean): boolean;",
        [](HostCall &c) { return Value::Bool(copyFileTo(c.string(0), c.string(1), c.boolean(2), c.runtime())); });
    addHost(im, "function psMoveFile(Source, Destination: string): boolean;",
        [](HostCall &c) { return Value::Bool(QFile::rename(c.string(0), c.string(1))); });
    addHost(im, "function psPing(Host: string): boolean;", [](HostCall &c) { return Value::Bool(Ping(c.string(0))); });
    addHost(im, "function psTFtpSend(FileName: string; Host: string; Port: integer): boolean;", [host](HostCall &c) {
        QString error;
        const Runtime &rt = c.runtime();
        const bool sent = tftpSend(
            c.string(0), c.string(1), static_cast<int>(c.integer(2)), &error, [&rt] { return rt.stopRequested(); });
        if (!sent && host->trace)
            host->trace(QStringLiteral("psTFtpSend: %1").arg(error));
        return Value::Bool(sent);
    });
    addHost(im,
        "function psFtpSend(LocalFile: string; Host: string; Port: integer; User: string; Pass: string; Directory: "
        "string; FileName: string): boolean;",
        [host](HostCall &c) {
            QString error;
            bool sent = false;
            // When there is no ftpSend callback, the error text is set here so that the trace line
            // still explains the failure.
            if (!host->ftpSend) {
                error = QStringLiteral("no FTP client is available");
            } else {
                const Runtime &rt = c.runtime();
                sent = host->ftpSend(c.string(0), c.string(1), static_cast<int>(c.integer(2)), c.string(3), c.string(4),
                    c.string(5), c.string(6), error, [&rt] { return rt.stopRequested(); });
            }
            if (!sent && host->trace)
                host->trace(QStringLiteral("psFtpSend: %1").arg(error));
            return Value::Bool(sent);
        });
    addHost(im,
        "function psCreateProcess(ApplicationName: string; CommandLine: string; CurrentDirectory: string; "
        "psShowWindow: integer; psWaitForTerminate: boolean): cardinal;",
        [host](HostCall &c) {
            const Runtime &rt = c.runtime();
            const auto stop = [&rt] { return rt.stopRequested(); };
            // Argument 3, psShowWindow, is not read; c.boolean(4) is psWaitForTerminate.
            return Value::fromInt(
                createProcess(c.string(0), c.string(1), c.string(2), c.boolean(4), stop, host->trace));
        });
    addHost(im, "function psExecuteRule(RuleId: integer): boolean;", [host](HostCall &c) {
        // A missing executeRule callback gives false, the same result as a rule that fails.
        return Value::Bool(host->executeRule && host->executeRule(static_cast<int>(c.integer(0))));
    });
    addHost(im, "procedure ShowMessage(const Msg: string);", [host](HostCall &c) {
        if (host->showMessage)
            host->showMessage(c.string(0));
        return Value();
    });
}

} // namespace travesko::script
