// The functions a rule adds to the scripts: files and folders on a real
// folder, processes (never through a shell), ping, TFTP to in.tftpd on
// 127.0.0.1, and the services the rule supplies.

#include "platform/script/script_host.h"
#include "tests/support/peer_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace travesko;
using namespace travesko::script;

namespace {

// What one hosted run left behind. log and traces are filled by the service callbacks that
// runHosted installs, and exitCode is psExitCode read back after the run.
struct HostRun {
    QString log; // psLogWrite lines, "level:text"
    QStringList traces;
    QString error;
    std::int64_t exitCode = 0;
};

// Compiles against the rule variables and the host functions. services is taken by value; its
// logWrite and trace are replaced with recorders, while any other service the caller set is kept.
// On a compile error the run is skipped and exitCode stays 0.
HostRun runHosted(const QString &source, HostServices services = {})
{
    HostRun out;
    services.logWrite
        = [&out](int level, const QString &text) { out.log += QStringLiteral("%1:%2\n").arg(level).arg(text); };
    services.trace = [&out](const QString &text) { out.traces.append(text); };
    Imports imports;
    addRuleVariables(imports);
    addHostFunctions(imports, services);
    const CompileResult compiled = compile(source, imports);
    if (!compiled.ok()) {
        out.error = messageText(compiled.messages.front());
        return out;
    }
    Execution run(compiled.program);
    // psExitCode starts at 1 for every run, so a script that assigns it shows its own value.
    run.set(QStringLiteral("psExitCode"), Value::fromInt(1));
    out.error = run.run({}).errorText();
    out.exitCode = run.get(QStringLiteral("psExitCode")).asInt();
    return out;
}

// The ASSERT only returns from this helper when the open fails, not from the calling test.
void Write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray Read(const QString &path)
{
    QFile f(path);
    // "<missing>" tells a missing file apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(ScriptHost, FileFunctionsOnARealFolder)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    Write(d + QStringLiteral("/a.txt"), "alpha");
    Write(d + QStringLiteral("/keep.txt"), "old");
    const QString script = QStringLiteral(
        "const D = '%1';\n"
        "procedure Say(const s: string); begin psLogWrite(1, s); end;\n"
        "begin\n"
        "  Say(ChangeFileExt(D + '/a.txt', '.bak') + ' ' + ChangeFileExt('x.y/noext', '.z'));\n"
        "  if FileExists(D + '/a.txt') and not FileExists(D) and DirectoryExists(D) then Say('exists');\n"
        "  if FileAge(D + '/a.txt') > 0 then Say('age'); Say(IntToStr(FileAge(D + '/none')));\n"
        "  Say(IntToStr(FileGetAttr(D + '/a.txt')) + ' ' + IntToStr(FileGetAttr(D)) + ' ' + IntToStr(FileGetAttr(D + "
        "'/none')));\n"
        "  Say(IntToStr(FileSetAttr(D + '/a.txt', 1)) + ' ' + IntToStr(FileGetAttr(D + '/a.txt')) + ' ' + "
        "IntToStr(FileSetAttr(D + '/a.txt', 0)));\n"
        "  if CreateDir(D + '/sub') and not CreateDir(D + '/x/y') then Say('one level');\n"
        "  if psCopyFile(D + '/a.txt', D + '/sub/b.txt', True) and not psCopyFile(D + '/a.txt', D + '/keep.txt', True) "
        "then Say('copied');\n"
        "  if psCopyFile(D + '/a.txt', D + '/keep.txt', False) then Say('replaced');\n"
        "  if not RenameFile(D + '/sub/b.txt', D + '/keep.txt') and RenameFile(D + '/sub/b.txt', D + '/c.txt') then "
        "Say('renamed');\n"
        "  if not psMoveFile(D + '/c.txt', D + '/keep.txt') and psMoveFile(D + '/c.txt', D + '/sub/d.txt') then "
        "Say('moved');\n"
        "  if not RemoveDir(D + '/sub') and DeleteFile(D + '/sub/d.txt') and RemoveDir(D + '/sub') then "
        "Say('removed');\n"
        "  if not DeleteFile(D) then Say('no folder deleted');\n"
        "  if (DiskFree(0) > 0) and (DiskSize(0) >= DiskFree(0)) and (DiskFree(3) = -1) then Say('disk');\n"
        "end.")
                               .arg(d);
    const HostRun run = runHosted(script);
    EXPECT_EQ(run.error.toStdString(), "");
    // FileGetAttr gives 32 for the file, 16 for the folder and -1 for a missing path. After
    // FileSetAttr(…, 1) returns 0, the file reads 33, which is 32 plus the 1 just set. CreateDir
    // makes one level only, so '/x/y' fails.
    EXPECT_EQ(run.log.toStdString(),
        QStringLiteral("1:%1/a.bak x.y/noext.z\n1:exists\n1:age\n1:-1\n1:32 16 -1\n1:0 33 0\n1:one level\n1:copied\n"
                       "1:replaced\n1:renamed\n1:moved\n1:removed\n1:no folder deleted\n1:disk\n")
            .arg(d)
            .toStdString());
    EXPECT_EQ(Read(d + QStringLiteral("/keep.txt")), QByteArray("alpha"));
    EXPECT_EQ(Read(d + QStringLiteral("/a.txt")), QByteArray("alpha"));
    // Only a.txt and keep.txt remain; the copy, rename and move steps left no other file behind.
    EXPECT_EQ(QDir(d).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary copy left behind
}

TEST(ScriptHost, ProcessesRunWithoutAShell)
{
    QTemporaryDir dir;
    const QString witness = dir.filePath(QStringLiteral("pwned"));
    // The first command exits 3, which shows the quoted "exit 3" reached sh as one argument.
    // Unquoted, sh would run exit alone and give 0. In the third command $(…) and ';' are plain
    // arguments to echo, so the witness is never created. With wait False, sleep returns 0 at
    // once.
    const QString script = QStringLiteral(
        "begin\n"
        "  psLogWrite(1, IntToStr(psCreateProcess('', '/bin/sh -c \"exit 3\"', '', 0, True)));\n"
        "  psLogWrite(1, IntToStr(psCreateProcess('/bin/sh', 'sh -c \"exit 4\"', '', 1, True)));\n"
        "  psLogWrite(1, IntToStr(psCreateProcess('', '/bin/echo $(touch %1); touch %1', '%2', 0, True)));\n"
        "  psLogWrite(1, IntToStr(psCreateProcess('', '/bin/sleep 5', '', 0, False)));\n"
        "  psLogWrite(1, IntToStr(psCreateProcess('', '/no/such/program', '', 0, True)));\n"
        "end.")
                               .arg(witness, dir.path());
    const HostRun run = runHosted(script);
    EXPECT_EQ(run.error.toStdString(), "");
    // A program that cannot start gives 4294967295 (0xFFFFFFFF) and the one trace naming its path.
    EXPECT_EQ(run.log.toStdString(), "1:3\n1:4\n1:0\n1:0\n1:4294967295\n");
    EXPECT_FALSE(QFile::exists(witness));
    ASSERT_EQ(run.traces.size(), 1);
    EXPECT_TRUE(run.traces.front().contains(QStringLiteral("/no/such/program")));
}

TEST(ScriptHost, WaitingForAProcessEndsOnAStopRequest)
{
    std::atomic<bool> stop { true };
    const auto stopped = [&stop] { return stop.load(); };
    // The stop is already true, so the wait for sleep 600 ends at once. The result is the same
    // 0xFFFFFFFF a failed start gives.
    EXPECT_EQ(createProcess({}, QStringLiteral("/bin/sleep 600"), {}, true, stopped, {}), 0xFFFFFFFFu);
}

TEST(ScriptHost, PingLocalHost)
{
    EXPECT_TRUE(Ping(QStringLiteral("127.0.0.1")));
    // Names under the .invalid top-level name never resolve. The 500 ms argument keeps the failing
    // ping short.
    EXPECT_FALSE(Ping(QStringLiteral("no-such-host.invalid"), 500));
}

TEST(ScriptHost, TftpSendToInTftpd)
{
    const QString server = test::PeerProcess::findProgram(QStringLiteral("in.tftpd"));
    if (server.isEmpty())
        GTEST_SKIP() << "in.tftpd (tftpd-hpa) is not installed";
    test::PeerProcess peer;
    const QString root = peer.dir() + QStringLiteral("/root");
    ASSERT_TRUE(QDir().mkpath(root));
    ::chmod(QFile::encodeName(root).constData(), 0777); // the server writes as an unprivileged user
    const quint16 port = test::PeerProcess::freePort();
    ASSERT_TRUE(peer.start(server,
        { QStringLiteral("-L"), QStringLiteral("-c"), QStringLiteral("-s"), root, QStringLiteral("-a"),
            QStringLiteral("127.0.0.1:%1").arg(port) }));
    QTemporaryDir dir;
    // Whole blocks end with an empty block; 1030 bytes end with a short one.
    for (const int size : { 1024, 1030, 0 }) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i * 7);
        const QString file = dir.filePath(QStringLiteral("f%1.bin").arg(size));
        Write(file, bytes);
        const HostRun run
            = runHosted(QStringLiteral("begin if psTFtpSend('%1', '127.0.0.1', %2) then psLogWrite(1, 'sent'); end.")
                            .arg(file)
                            .arg(port));
        // On failure, the traces and the server's own output are shown.
        EXPECT_EQ(run.log.toStdString(), "1:sent\n")
            << run.traces.join(QLatin1Char('\n')).toStdString() << peer.output().toStdString();
        EXPECT_EQ(Read(root + QStringLiteral("/f%1.bin").arg(size)), bytes);
    }
    // A refused write (no such folder on the server) is false with the server's reason traced.
    const HostRun refused = runHosted(
        QStringLiteral("begin if not psTFtpSend('%1/none', '127.0.0.1', %2) then psLogWrite(1, 'refused'); end.")
            .arg(dir.path())
            .arg(port));
    // Only the false result is checked here, not the traced reason.
    EXPECT_EQ(refused.log.toStdString(), "1:refused\n");
}

// Copies and sends read regular files only: a FIFO or a device as the source
// answers false at once instead of waiting for a writer or reading without end.
TEST(ScriptHost, SpecialFilesAreRefusedAsSources)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString copy = dir.filePath(QStringLiteral("copy"));
    // Port 9 is never contacted: the source is refused before anything is sent.
    const HostRun run
        = runHosted(QStringLiteral("begin\n"
                                   "  if not psCopyFile('%1', '%2', False) then psLogWrite(1, 'fifo');\n"
                                   "  if not psCopyFile('/dev/zero', '%2', False) then psLogWrite(1, 'zero');\n"
                                   "  if not psTFtpSend('/dev/zero', '127.0.0.1', 9) then psLogWrite(1, 'tftp');\n"
                                   "end.")
                        .arg(fifo, copy));
    EXPECT_EQ(run.error.toStdString(), "");
    EXPECT_EQ(run.log.toStdString(), "1:fifo\n1:zero\n1:tftp\n");
    // A refused copy leaves no target file behind.
    EXPECT_FALSE(QFile::exists(copy));
}

TEST(ScriptHost, RuleServices)
{
    HostServices services;
    QStringList messages;
    // executeRule answers true only for rule 7.
    services.executeRule = [](int id) { return id == 7; };
    services.showMessage = [&messages](const QString &text) { messages.append(text); };
    const HostRun run = runHosted(
        QStringLiteral(
            "begin\n"
            "  if psExecuteRule(7) and not psExecuteRule(8) then psLogWrite(2, 'rules');\n"
            "  ShowMessage('hello');\n"
            "  if not psFtpSend('/etc/hostname', '127.0.0.1', 21, '', '', '', 'x') then psLogWrite(1, 'no ftp');\n"
            "  psExitCode := psFileSize + 5;\n"
            "end."),
        services);
    EXPECT_EQ(run.error.toStdString(), "");
    EXPECT_EQ(run.log.toStdString(), "2:rules\n1:no ftp\n");
    EXPECT_EQ(messages, QStringList { QStringLiteral("hello") });
    // psFileSize + 5 = 5, so psFileSize reads 0 here. The script's assignment replaces the 1
    // runHosted set.
    EXPECT_EQ(run.exitCode, 5);
    ASSERT_EQ(run.traces.size(), 1);
    // With no FTP client, psFtpSend returns false and leaves this one trace.
    EXPECT_EQ(run.traces.front(), QStringLiteral("psFtpSend: no FTP client is available"));
}

} // namespace
