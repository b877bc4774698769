#pragma once
// Catches what a piece of code writes to the process's stderr (descriptor 2,
// so fprintf, std::cerr and raw writes alike), for the tests of messages that
// must reach a terminal.

#include <QByteArray>
#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace travesko::test {

inline QByteArray captureStderr(const std::function<void()> &work)
{
    QTemporaryFile file;
    if (!file.open())
        return QByteArrayLiteral("(no temporary file)");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file.handle(), STDERR_FILENO);
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile written(file.fileName());
    return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
}

} // namespace travesko::test
