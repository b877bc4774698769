#pragma once
// Shared by the checksum and encryption tests: outside programs from Debian
// packages as oracles, and reproducible test data.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace travesko::test {

// Runs `program` to completion (bounded by a time-out) and hands back what it printed.
struct ToolRun {
    bool started = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline ToolRun runTool(
    const QString &program, const QStringList &args, const QByteArray &input = {}, const QString &workDir = {})
{
    ToolRun run;
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return run;
    run.started = true;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

// Reproducible bytes without a pattern a cipher or hash could hide behind (xorshift32).
inline QByteArray pseudoRandom(qsizetype size, quint32 seed = 2463534242u)
{
    QByteArray b(size, Qt::Uninitialized);
    quint32 x = seed;
    for (char &c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return b;
}

} // namespace travesko::test
