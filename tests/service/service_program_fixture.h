#pragma once
// The real service program under test: TraveskoSrv copied as MoverSrv into a
// folder of its own (where its settings file, MoverSrv.ini, and its rule logs
// lie), started as a child with its control socket and temporary folders in a
// runtime folder of the test. Needs TRAVESKO_SERVICE_BINARY, the built
// program's path.

#include "common/system/version.h"
#include "platform/compat/result.h"
#include "platform/os/control_socket.h"
#include "tests/support/peer_process.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

namespace travesko::test {

// Polls `done` for up to `ms`, letting the test's own event loop turn.
inline bool waitUntil(const std::function<bool()> &done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

class ServiceProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        program = service.dir() + QStringLiteral("/MoverSrv");
        ASSERT_TRUE(QFile::copy(QStringLiteral(TRAVESKO_SERVICE_BINARY), program));
        socketPath = runtime.path() + QStringLiteral("/control");
    }

    // Starts the program with its control socket and its temporary folders
    // in the test's runtime folder.
    bool start()
    {
        qputenv("RUNTIME_DIRECTORY", QFile::encodeName(runtime.path()));
        qputenv("TMPDIR", QFile::encodeName(runtime.path()));
        const bool started = service.start(program, {});
        qunsetenv("RUNTIME_DIRECTORY");
        qunsetenv("TMPDIR");
        // Up to 30 s, as for a command's answer: in CI the instrumented
        // program starts while the other test programs and the sanitizer
        // builds load every core (a start took over 10 s there once).
        return started && waitUntil([&] { return QFileInfo::exists(socketPath) || !service.running(); }, 30000);
    }

    // Waits up to 30 s for the answer: an instrumented program on a loaded
    // machine may answer late; the call returns with the answer.
    QString command(const QString &text)
    {
        const Result<QString> answer = os::sendControlCommand(socketPath, text, 30000);
        return answer ? answer.value() : QStringLiteral("failed: ") + answer.error().message;
    }

    // "Service MoverSrv v<version> Started" and the others.
    static QByteArray eventText(const char *what)
    {
        return QByteArray("Service MoverSrv v") + getVersionString().toUtf8() + ' ' + what;
    }

    QTemporaryDir runtime;
    PeerProcess service;
    QString program;
    QString socketPath;
};

} // namespace travesko::test
