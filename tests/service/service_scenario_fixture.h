#pragma once
// The service program's scenarios (test_service_scenarios.cpp,
// test_service_kill_series.cpp, test_service_outputs_and_pause.cpp): settings
// files written from rules set up in the test, files of known content and
// their checksums, and the program started, stopped and killed as systemd
// would, its rule logs read and waited for.

#include "common/transfer/file_transfer.h"
#include "tests/service/service_program_fixture.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include <sys/stat.h>

namespace travesko::test {

inline QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// One rule of a settings file. The rule's number is its position (from 1);
// it logs to its own file, is enabled, and moves from `source` to the
// destinations unless its extra keys say otherwise.
struct RuleSetup {
    QString name;
    QString source;
    QStringList destinations = {};
    int function = 0; // VidaDi2Function: 0 move, 1 copy, 2 delete
    QByteArrayList common = {}; // further "Key=Value" lines of each section
    QByteArrayList input = {};
    QByteArrayList output = {};
    QByteArrayList ftp = {}; // the rule's remote keys (its "Ftp" section)
};

inline QByteArray settingsText(int cycleMs, const std::vector<RuleSetup> &rules)
{
    QByteArray text = "[Options]\r\nQty=" + QByteArray::number(qsizetype(rules.size()))
        + "\r\nCyclusTime=" + QByteArray::number(cycleMs) + "\r\n";
    const auto lines = [&text](const QByteArrayList &keys) {
        for (const QByteArray &key : keys)
            text += key + "\r\n";
    };
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const RuleSetup &rule = rules[i];
        const QByteArray frame = "FrameVidaDi" + QByteArray::number(qsizetype(i + 1));
        text += "[" + frame + "Common]\r\nRegExFileId=" + QByteArray::number(qsizetype(i + 1))
            + "\r\nDisplayName=" + rule.name.toUtf8() + "\r\nLogging=1\r\n";
        lines(rule.common);
        text += "[" + frame + "Input]\r\nReadDir=" + encoded(rule.source)
            + "\r\nVidaDi2Function=" + QByteArray::number(rule.function) + "\r\n";
        lines(rule.input);
        QByteArray list;
        for (const QString &destination : rule.destinations)
            list += encoded(destination) + ';';
        text += "[" + frame + "Output]\r\nEnaVidaDi=1\r\nWriteDirListCnt=0\r\nWriteDirList=" + list + "\r\n";
        lines(rule.output);
        if (!rule.ftp.isEmpty()) {
            text += "[" + frame + "Ftp]\r\n";
            lines(rule.ftp);
        }
    }
    return text;
}

// The regular files of `folder` (hidden ones too), by name.
inline QStringList fileNames(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// Every file below `folder`, as paths relative to it.
inline QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

inline QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// `size` bytes that differ from file to file (the seed) and within a file.
inline void makeFile(const QString &path, qint64 size, quint32 seed)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    std::mt19937 random(seed);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, chunk.size());
        for (qint64 i = 0; i < n; i += 4) {
            const quint32 value = random();
            std::memcpy(chunk.data() + i, &value, std::size_t(std::min<qint64>(4, n - i)));
        }
        ASSERT_EQ(file.write(chunk.constData(), n), n);
        left -= n;
    }
}

// `count` files f000.bin, f001.bin ... (or `prefix` in place of "f") of 64,
// 65 ... bytes, each with content of its own (`seed` apart from another
// prefix's), in `folder`; their sha256 by name.
inline std::map<QString, QByteArray> makeNumberedFiles(
    const QString &folder, int count, const QString &prefix = QStringLiteral("f"), quint32 seed = 0)
{
    std::map<QString, QByteArray> sums;
    for (int i = 0; i < count; ++i) {
        const QString name = prefix + QStringLiteral("%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        makeFile(folder + u'/' + name, 64 + i, seed + quint32(i));
        sums[name] = sha256Of(folder + u'/' + name);
    }
    return sums;
}

// The names of the files standing finished in `folder`: what a killed copy
// left under a temporary name is no file.
inline QStringList finishedNames(const QString &folder)
{
    QStringList names;
    for (const QString &name : fileNames(folder))
        if (!isTransferTempName(name))
            names << name;
    return names;
}

// Every finished file in `folder` (by default its finishedNames; `names`
// gives others, as paths relative to `folder`) is one of `sums` and whole; a
// second delivery under a free name is unknown. `round` names the moment.
inline void expectKnownAndWhole(const QString &folder, const std::map<QString, QByteArray> &sums, int round,
    const std::function<QStringList(const QString &folder)> &names = finishedNames)
{
    for (const QString &name : names(folder)) {
        const auto known = sums.find(name);
        ASSERT_NE(known, sums.end()) << "round " << round << ": unknown " << qPrintable(name);
        EXPECT_EQ(sha256Of(folder + u'/' + name), known->second)
            << "round " << round << ": partial " << qPrintable(name);
    }
}

inline std::uint64_t deviceOf(const QString &path)
{
    struct stat st = {};
    return ::stat(encoded(path).constData(), &st) == 0 ? std::uint64_t(st.st_dev) : 0;
}

class ServiceScenarioTest : public ServiceProgramTest {
protected:
    // A folder in the program's folder (made when missing).
    QString folder(const QString &name)
    {
        const QString path = service.dir() + u'/' + name;
        QDir().mkpath(path);
        return path;
    }

    void writeSettings(int cycleMs, const std::vector<RuleSetup> &rules)
    {
        test::writeFile(service.dir() + QStringLiteral("/MoverSrv.ini"), settingsText(cycleMs, rules));
    }

    // Starts the program and waits until its rules are loaded and armed and
    // its control socket answers (a killed run leaves its socket behind).
    ::testing::AssertionResult startService()
    {
        const qsizetype before = service.output().count("rules loaded from ");
        if (!start())
            return ::testing::AssertionFailure() << "not started: " << service.output().constData();
        if (!waitUntil(
                [&] { return service.output().count("rules loaded from ") > before || !service.running(); }, 30000)
            || !waitUntil([&] { return command(QStringLiteral("state")) == QStringLiteral("running"); }, 30000))
            return ::testing::AssertionFailure() << "not running: " << service.output().constData();
        return ::testing::AssertionSuccess();
    }

    // Stops the program as systemd would; it must end with status 0.
    void stopService()
    {
        EXPECT_EQ(command(QStringLiteral("stop")), QStringLiteral("stopping"));
        EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 20000));
        EXPECT_EQ(service.stop(), 0) << service.output().constData();
    }

    // Kills the program (kill -9) and checks what it left in `folder`
    // (expectKnownAndWhole).
    void killAndCheck(const QString &folder, const std::map<QString, QByteArray> &sums, int round)
    {
        ASSERT_EQ(::kill(service.pid(), SIGKILL), 0);
        ASSERT_TRUE(waitUntil([&] { return !service.running(); }));
        EXPECT_EQ(service.stop(), -SIGKILL);
        expectKnownAndWhole(folder, sums, round);
    }

    // The log of the rule numbered `id` (a service rule without "LogName").
    QString ruleLogPath(int id) const { return service.dir() + QStringLiteral("/SrvSrvMoverSrv.Copy%1.log").arg(id); }
    QByteArray ruleLog(int id) const { return test::readFile(ruleLogPath(id)); }

    bool waitForLog(int id, const QByteArray &text, int ms = 10000) const
    {
        return waitUntil([&] { return ruleLog(id).contains(text); }, ms);
    }
};

// The scenarios of a second file system: a folder in /dev/shm (skipped where
// there is none, or where it is on the file system of the program's folder).
class CrossFileSystemTest : public ServiceScenarioTest {
protected:
    void SetUp() override
    {
        ServiceScenarioTest::SetUp();
        if (!QFileInfo(QStringLiteral("/dev/shm")).isDir())
            GTEST_SKIP() << "no /dev/shm";
        shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/travesko-e2e-XXXXXX"));
        if (!shm->isValid() || deviceOf(shm->path()) == deviceOf(service.dir()))
            GTEST_SKIP() << "no second file system";
    }

    // The names and checksums of the files made in `in`.
    std::map<QString, QByteArray> makeFiles(const QString &in, int small, qint64 smallSize, int large, qint64 largeSize)
    {
        std::map<QString, QByteArray> sums;
        for (int i = 0; i < small + large; ++i) {
            const bool isLarge = i < large;
            const QString name
                = (isLarge ? QStringLiteral("L%1.bin") : QStringLiteral("s%1.bin")).arg(i, 3, 10, QLatin1Char('0'));
            makeFile(in + u'/' + name, isLarge ? largeSize : smallSize + i, quint32(1000 + i));
            sums[name] = sha256Of(in + u'/' + name);
        }
        return sums;
    }

    std::unique_ptr<QTemporaryDir> shm;
};

} // namespace travesko::test
