// The real service program moving files, watched from the outside: each
// scenario writes MoverSrv.ini with the rules it needs, starts the program,
// puts files in its source folders and polls the folders and the rule logs
// until the expected state is reached or a time-out ends the wait. Nothing
// here asserts a duration; a wait that runs out is the failure.

#include "common/paths/locations.h"
#include "common/transfer/file_transfer.h"
#include "common/transfer/move_journal.h"
#include "platform/compat/date_time.h"
#include "tests/platform/ftp_test_servers.h"
#include "tests/service/service_program_fixture.h"
#include "tests/support/peer_process.h"
#include "tests/support/print_qstring.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

namespace travesko {
namespace {

using test::ServiceProgramTest;
using test::waitUntil;

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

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

QByteArray settingsText(int cycleMs, const std::vector<RuleSetup> &rules)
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
QStringList fileNames(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// Every file below `folder`, as paths relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    found.sort();
    return found;
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// `size` bytes that differ from file to file (the seed) and within a file.
void makeFile(const QString &path, qint64 size, quint32 seed)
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

// `count` files f000.bin, f001.bin ... of 64, 65 ... bytes, each with
// content of its own, in `folder`; their sha256 by name.
std::map<QString, QByteArray> makeNumberedFiles(const QString &folder, int count)
{
    std::map<QString, QByteArray> sums;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
        makeFile(folder + u'/' + name, 64 + i, quint32(i));
        sums[name] = sha256Of(folder + u'/' + name);
    }
    return sums;
}

// The names of the files standing finished in `folder`: what a killed copy
// left under a temporary name is no file.
QStringList finishedNames(const QString &folder)
{
    QStringList names;
    for (const QString &name : fileNames(folder))
        if (!isTransferTempName(name))
            names << name;
    return names;
}

// Every finished file in `folder` is one of `sums` and whole; a second
// delivery under a free name is unknown. `round` names the moment.
void expectKnownAndWhole(const QString &folder, const std::map<QString, QByteArray> &sums, int round)
{
    for (const QString &name : finishedNames(folder)) {
        const auto known = sums.find(name);
        ASSERT_NE(known, sums.end()) << "round " << round << ": unknown " << qPrintable(name);
        EXPECT_EQ(sha256Of(folder + u'/' + name), known->second)
            << "round " << round << ": partial " << qPrintable(name);
    }
}

std::uint64_t deviceOf(const QString &path)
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

// ---- 1. move, copy and delete; masks, sizes, two destinations, odd names

TEST_F(ServiceScenarioTest, MoveCopyAndDeleteWithMasksSizesAndTwoDestinations)
{
    const QString in1 = folder(QStringLiteral("in1"));
    const QString outA = folder(QStringLiteral("outA"));
    const QString outB = folder(QStringLiteral("outB"));
    // Folder names with blanks and non-ASCII letters, in the settings file as UTF-8.
    const QString in2 = folder(QString::fromUtf8("in 2 ü"));
    const QString out2 = folder(QString::fromUtf8("out 2 é"));
    const QString in3 = folder(QStringLiteral("in3"));

    // Moved: names a shell or a ";"-list would split, and non-ASCII ones.
    const QStringList moved {
        QStringLiteral("a b.txt"),
        QString::fromUtf8(R"(it's "quoted".txt)"),
        QStringLiteral("semi;colon.txt"),
        QString::fromUtf8("Grüße ünïcödé.txt"),
        QString::fromUtf8("日本語.dat"),
        QStringLiteral(" leading blank.txt"),
    };
    // Kept, each by one filter.
    const std::map<QString, qint64> kept {
        { QStringLiteral("notes.log"), 100 }, // not in the include masks
        { QStringLiteral("skip me.txt"), 100 }, // exclude mask
        { QStringLiteral("tiny.txt"), 3 }, // include: larger than 4 bytes
        { QStringLiteral("big.txt"), 100 * 1024 }, // include: smaller than 64 KB
        { QStringLiteral("mid.txt"), 1500 }, // exclude: between 1000 and 2000 bytes
    };
    std::map<QString, QByteArray> sums;
    for (int i = 0; i < moved.size(); ++i) {
        makeFile(in1 + u'/' + moved[i], 100 + 37 * i, quint32(i + 1));
        sums[moved[i]] = sha256Of(in1 + u'/' + moved[i]);
    }
    for (const auto &[name, size] : kept)
        makeFile(in1 + u'/' + name, size, 99);
    QStringList copied { QStringLiteral("c one.txt"), QStringLiteral("c;two.txt"),
        QStringLiteral("c trailing blank ") };
    copied.sort();
    for (const QString &name : copied)
        makeFile(in2 + u'/' + name, 500, 7);
    makeFile(in3 + QStringLiteral("/x y.del"), 10, 3);
    makeFile(in3 + QStringLiteral("/keep.txt"), 10, 4);

    writeSettings(150,
        {
            { .name = QStringLiteral("Mover"),
                .source = in1,
                .destinations = { outA, outB },
                .input = { "ReadExt=*.txt;*.dat", "ReadExcl=skip*", "InclFSFFLarger=1", "InclFSFFLargerB=4",
                    "InclFSFFYounger=1", "InclFSFFSmallerKB=64", "ExclFSFFLarger=1", "ExclFSFFLargerB=1000",
                    "ExclFSFFSmaller=1", "ExclFSFFSmallerB=2000" } },
            { .name = QStringLiteral("Copier"), .source = in2, .destinations = { out2 }, .function = 1 },
            { .name = QStringLiteral("Deleter"), .source = in3, .function = 2, .input = { "ReadExt=*.del" } },
        });
    ASSERT_TRUE(startService());

    QStringList keptNames;
    for (const auto &[name, size] : kept)
        keptNames << name;
    keptNames.sort();
    QStringList movedSorted = moved;
    movedSorted.sort();
    EXPECT_TRUE(waitUntil([&] {
        return fileNames(outA) == movedSorted && fileNames(outB) == movedSorted && fileNames(in1) == keptNames;
    })) << qPrintable(fileNames(in1).join(u'|') + QStringLiteral(" / ") + fileNames(outA).join(u'|'));
    EXPECT_TRUE(waitUntil([&] { return fileNames(out2) == copied; })) << qPrintable(fileNames(out2).join(u'|'));
    EXPECT_TRUE(waitUntil([&] { return fileNames(in3) == QStringList { QStringLiteral("keep.txt") }; }));

    for (int i = 0; i < moved.size(); ++i) {
        const QString &name = moved[i];
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(sha256Of(outA + u'/' + name), sums[name]);
        EXPECT_EQ(sha256Of(outB + u'/' + name), sums[name]);
        const QByteArray size = QByteArray::number(100 + 37 * i);
        for (const QString &out : { outA, outB })
            EXPECT_TRUE(waitForLog(1,
                "[Win32] Moved " + (in1 + u'/' + name).toUtf8() + " to " + (out + u'/' + name).toUtf8() + ';' + size))
                << ruleLog(1).constData();
    }
    EXPECT_EQ(fileNames(in2), copied);
    for (const QString &name : copied) {
        EXPECT_EQ(sha256Of(out2 + u'/' + name), sha256Of(in2 + u'/' + name));
        EXPECT_TRUE(waitForLog(2, "[Win32] Copied " + (in2 + u'/' + name).toUtf8() + " to ")) << ruleLog(2).constData();
    }
    EXPECT_TRUE(waitForLog(3, "Deleted " + (in3 + QStringLiteral("/x y.del")).toUtf8() + ";10"))
        << ruleLog(3).constData();
    const QByteArray log1 = ruleLog(1);
    for (const auto &[name, size] : kept)
        EXPECT_FALSE(log1.contains(QByteArray((in1 + u'/' + name).toUtf8() + " to "))) << qPrintable(name);
    stopService();
}

// ---- 2. change notification without the common cycle

TEST_F(ServiceScenarioTest, ChangeNotificationDeliversANewFileWithinSeconds)
{
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    const QString tree = folder(QStringLiteral("tree"));
    const QString treeOut = folder(QStringLiteral("treeOut"));
    const QString elsewhere = folder(QStringLiteral("elsewhere"));
    // The common cycle would first come after ten minutes; no rule timer.
    // The second rule watches a whole tree and keeps its folders.
    writeSettings(600000,
        {
            { .name = QStringLiteral("Watcher"),
                .source = in,
                .destinations = { out },
                .common = { "UseMRChangeNotify=1", "UseMRScanTime=0" } },
            { .name = QStringLiteral("Tree"),
                .source = tree,
                .destinations = { treeOut },
                .common = { "UseMRChangeNotify=1", "UseMRScanTime=0" },
                .input = { "IncSubDir=1" },
                .output = { "SubDir=1" } },
        });
    ASSERT_TRUE(startService());
    // Written in place: the scan that its creation starts may still see it
    // empty; the write that follows must start another.
    test::writeFile(in + QStringLiteral("/fresh.txt"), "fresh content");
    EXPECT_TRUE(waitUntil([&] { return fileNames(out) == QStringList { QStringLiteral("fresh.txt") }; }, 10000))
        << ruleLog(1).constData();
    EXPECT_EQ(test::readFile(out + QStringLiteral("/fresh.txt")), QByteArray("fresh content"));
    // Renamed in from another folder.
    test::writeFile(elsewhere + QStringLiteral("/renamed.txt"), "renamed content");
    ASSERT_TRUE(QFile::rename(elsewhere + QStringLiteral("/renamed.txt"), in + QStringLiteral("/renamed.txt")));
    EXPECT_TRUE(waitUntil([&] { return fileNames(out).contains(QStringLiteral("renamed.txt")); }, 10000))
        << ruleLog(1).constData();
    EXPECT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); }));

    // In a sub-folder made after the start.
    test::writeFile(tree + QStringLiteral("/new/deeper/leaf.txt"), "leaf");
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(treeOut + QStringLiteral("/new/deeper/leaf.txt")); }, 10000))
        << qPrintable(filesBelow(treeOut).join(u'|')) << ruleLog(2).constData();
    EXPECT_EQ(test::readFile(treeOut + QStringLiteral("/new/deeper/leaf.txt")), QByteArray("leaf"));
    stopService();
}

// ---- 3. a held rule

TEST_F(ServiceScenarioTest, AHeldRuleDeliversNothing)
{
    // Two held rules with every trigger there is between them: the common
    // cycle, a notification and the forced scan; their own scan timer. A
    // witness for each kind of timer shows that the timers run.
    const QStringList held { folder(QStringLiteral("held1")), folder(QStringLiteral("held2")) };
    const QString heldOut = folder(QStringLiteral("heldOut"));
    const QStringList witnesses { folder(QStringLiteral("witness1")), folder(QStringLiteral("witness2")) };
    const QString out = folder(QStringLiteral("out"));
    for (const QString &in : held)
        makeFile(in + QStringLiteral("/before.txt"), 10, 1);
    const QByteArrayList ruleTimer { "UseMRScanTime=1", "MRScanTime=100" };
    writeSettings(100,
        {
            { .name = QStringLiteral("Held"),
                .source = held[0],
                .destinations = { heldOut },
                .common = { "UseMRChangeNotify=1", "ChangeNotifyForceScan=1", "LogLevel=10" },
                .output = { "HoldVidaDi=1" } },
            { .name = QStringLiteral("HeldTimer"),
                .source = held[1],
                .destinations = { heldOut },
                .common = ruleTimer + QByteArrayList { "LogLevel=10" },
                .output = { "HoldVidaDi=1" } },
            { .name = QStringLiteral("Witness"), .source = witnesses[0], .destinations = { out } },
            { .name = QStringLiteral("TimerWitness"),
                .source = witnesses[1],
                .destinations = { out },
                .common = ruleTimer },
        });
    ASSERT_TRUE(startService());
    // A change while held; each witness then delivers twice, so both timers
    // have run past it.
    for (const QString &in : held)
        makeFile(in + QStringLiteral("/after.txt"), 10, 3);
    for (const QString &name : { QStringLiteral("w1"), QStringLiteral("w2") }) {
        for (const QString &in : witnesses)
            makeFile(in + u'/' + name + QFileInfo(in).fileName(), 10, 4);
        ASSERT_TRUE(waitUntil([&] { return fileNames(out).size() == (name == QStringLiteral("w1") ? 2 : 4); }))
            << qPrintable(fileNames(out).join(u'|'));
    }
    ASSERT_TRUE(waitForLog(1, "Held ChangeNotify: Directory: ")) << ruleLog(1).constData();

    for (const QString &in : held)
        EXPECT_EQ(fileNames(in), (QStringList { QStringLiteral("after.txt"), QStringLiteral("before.txt") }));
    EXPECT_TRUE(fileNames(heldOut).isEmpty());
    for (const int id : { 1, 2 })
        EXPECT_FALSE(ruleLog(id).contains(" Step 1: Base Directory")) << ruleLog(id).constData();
    stopService();
}

// ---- 4. two moving rules on one folder

// Without and with the locked-files table; copying and deleting, or renaming.
struct TwoRulesCase {
    const char *name;
    QByteArrayList keys;
};

class TwoRulesTest : public ServiceScenarioTest, public ::testing::WithParamInterface<TwoRulesCase> { };

TEST_P(TwoRulesTest, TwoMovingRulesOnOneFolderDeliverEachFileOnce)
{
    const QString in = folder(QStringLiteral("shared"));
    const QString outA = folder(QStringLiteral("outA"));
    const QString outB = folder(QStringLiteral("outB"));
    constexpr int kFiles = 500;
    const std::map<QString, QByteArray> sums = makeNumberedFiles(in, kFiles);
    writeSettings(50,
        {
            { .name = QStringLiteral("A"), .source = in, .destinations = { outA }, .input = GetParam().keys },
            { .name = QStringLiteral("B"), .source = in, .destinations = { outB }, .input = GetParam().keys },
        });
    ASSERT_TRUE(startService());
    ASSERT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); }, 60000)) << fileNames(in).size() << " left";

    const QStringList a = fileNames(outA);
    const QStringList b = fileNames(outB);
    EXPECT_EQ(a.size() + b.size(), kFiles) << a.size() << " + " << b.size();
    for (const auto &[name, sum] : sums) {
        const bool inA = a.contains(name);
        const bool inB = b.contains(name);
        EXPECT_NE(inA, inB) << qPrintable(name);
        EXPECT_EQ(sha256Of((inA ? outA : outB) + u'/' + name), sum) << qPrintable(name);
    }
    stopService();
    // Each delivery logged once, by the rule that made it.
    const QList<QByteArray> logs { ruleLog(1), ruleLog(2) };
    EXPECT_EQ(logs[0].count("[Win32] Moved "), a.size());
    EXPECT_EQ(logs[1].count("[Win32] Moved "), b.size());
}

INSTANTIATE_TEST_SUITE_P(Rules, TwoRulesTest,
    ::testing::Values(TwoRulesCase { "Plain", {} }, TwoRulesCase { "ExclLockedFiles", { "ExclLockedFiles=1" } },
        TwoRulesCase { "UseMoveFile", { "UseMoveFile=1" } }),
    [](const ::testing::TestParamInfo<TwoRulesCase> &info) { return std::string(info.param.name); });

// ---- 5. a growing file

// The size-stability test between two scans, and the in-use test.
struct GrowingCase {
    const char *key;
    int cycleMs; // scans further apart than the writer's steps for the stability test
};

class GrowingFileTest : public ServiceScenarioTest, public ::testing::WithParamInterface<GrowingCase> { };

TEST_P(GrowingFileTest, AGrowingFileIsNotTakenUntilItIsDone)
{
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    writeSettings(GetParam().cycleMs,
        { { .name = QStringLiteral("Growing"),
            .source = in,
            .destinations = { out },
            .input = { QByteArray(GetParam().key) + "=1" } } });
    ASSERT_TRUE(startService());

    // A child holds the file open and appends 1 KiB every 50 ms, 40 times.
    const QString path = in + QStringLiteral("/growing.dat");
    test::PeerProcess writer;
    ASSERT_TRUE(writer.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("exec 3>>\"$1\"; i=0; while [ $i -lt 40 ]; do printf '%01024d' $i >&3; sleep 0.05; "
                           "i=$((i+1)); done"),
            QStringLiteral("sh"), path }));
    bool takenEarly = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            // Delivered, and the writer still at work after that look.
            const bool delivered = !fileNames(out).isEmpty();
            const bool running = writer.running();
            takenEarly = takenEarly || (delivered && running);
            return !running;
        },
        30000));
    EXPECT_EQ(writer.stop(), 0);
    EXPECT_FALSE(takenEarly) << "taken while it grew";

    QByteArray whole;
    for (int i = 0; i < 40; ++i)
        whole += QByteArray::number(i).rightJustified(1024, '0');
    EXPECT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); })) << ruleLog(1).constData();
    EXPECT_EQ(test::readFile(out + QStringLiteral("/growing.dat")), whole);
    stopService();
}

INSTANTIATE_TEST_SUITE_P(Gates, GrowingFileTest,
    ::testing::Values(GrowingCase { "Stabilize", 1000 }, GrowingCase { "ExclFileInUse", 100 }),
    [](const ::testing::TestParamInfo<GrowingCase> &info) { return std::string(info.param.key); });

// ---- 6. the if-exists options

TEST_F(ServiceScenarioTest, ATakenNameGetsTheFreeNameTheOptionAsksFor)
{
    // Each option's rule moves r.txt ("new") into a folder that holds r.txt
    // and maybe more, each file there with old content of its own.
    struct Case {
        int option;
        QStringList existing;
        QString delivered; // the name it gets there, a pattern; empty: not delivered
        const char *logged; // the rule log's line for it, before the input path
    };
    const QString stamp = QStringLiteral("\\d{14}");
    const std::vector<Case> cases {
        { 0, { QStringLiteral("r.txt") }, QStringLiteral("r\\.txt"), "[Win32] Moved " },
        { 1, { QStringLiteral("r.txt") }, QString(), "[Win32] Move Error " },
        { 2, { QStringLiteral("r.txt"), QStringLiteral("r.txt.1") }, QStringLiteral("r\\.txt\\.2"), "[Win32] Moved " },
        { 3, { QStringLiteral("r.txt") }, QStringLiteral("r\\.txt\\.") + stamp, "[Win32] Moved " },
        { 4, { QStringLiteral("r.txt"), QStringLiteral("1.r.txt") }, QStringLiteral("2\\.r\\.txt"), "[Win32] Moved " },
        { 5, { QStringLiteral("r.txt") }, stamp + QStringLiteral("\\.r\\.txt"), "[Win32] Moved " },
        { 6, { QStringLiteral("r.txt"), QStringLiteral("r1.txt") }, QStringLiteral("r2\\.txt"), "[Win32] Moved " },
        { 7, { QStringLiteral("r.txt") }, QString(), "No destination received " },
        { 8, { QStringLiteral("r.txt") }, QStringLiteral("r") + stamp + QStringLiteral("\\.txt"), "[Win32] Moved " },
    };
    std::vector<RuleSetup> rules;
    for (const Case &c : cases) {
        const QString in = folder(QStringLiteral("in%1").arg(c.option));
        const QString out = folder(QStringLiteral("out%1").arg(c.option));
        for (const QString &name : c.existing)
            test::writeFile(out + u'/' + name, "old " + name.toUtf8());
        test::writeFile(in + QStringLiteral("/r.txt"), "new");
        rules.push_back({ .name = QStringLiteral("IfExist%1").arg(c.option),
            .source = in,
            .destinations = { out },
            .output = { "FailIfExist=" + QByteArray::number(c.option) } });
    }
    writeSettings(100, rules);
    ASSERT_TRUE(startService());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.option);
        const int id = int(i + 1);
        const QString in = service.dir() + QStringLiteral("/in%1").arg(c.option);
        const QString out = service.dir() + QStringLiteral("/out%1").arg(c.option);
        EXPECT_TRUE(waitForLog(id, c.logged + encoded(in) + "/r.txt")) << ruleLog(id).constData();
        QStringList untouched = c.existing;
        if (c.delivered.isEmpty()) {
            EXPECT_EQ(fileNames(in), QStringList { QStringLiteral("r.txt") });
            EXPECT_EQ(fileNames(out), c.existing);
        } else {
            EXPECT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); }));
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(c.delivered));
            const QStringList matching = fileNames(out).filter(pattern);
            ASSERT_EQ(matching.size(), 1) << qPrintable(fileNames(out).join(u'|'));
            EXPECT_EQ(test::readFile(out + u'/' + matching[0]), QByteArray("new"));
            untouched.removeAll(matching[0]);
            EXPECT_EQ(fileNames(out).size(), untouched.size() + 1) << qPrintable(fileNames(out).join(u'|'));
        }
        for (const QString &name : untouched)
            EXPECT_EQ(test::readFile(out + u'/' + name), "old " + name.toUtf8()) << qPrintable(name);
    }
    stopService();
}

// ---- 7. a burst of 1,000 files in a watched folder

TEST_F(ServiceScenarioTest, ABurstOfAThousandFilesIsDeliveredWhole)
{
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    writeSettings(600000,
        { { .name = QStringLiteral("Burst"),
            .source = in,
            .destinations = { out },
            .common = { "UseMRChangeNotify=1", "LogLevel=8" } } });
    ASSERT_TRUE(startService());
    constexpr int kFiles = 1000;
    for (int i = 0; i < kFiles; ++i)
        test::writeFile(in + QStringLiteral("/b%1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(i));
    EXPECT_TRUE(waitUntil([&] { return fileNames(out).size() == kFiles; }, 60000))
        << fileNames(out).size() << " delivered";
    EXPECT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); }));
    for (int i = 0; i < kFiles; i += 97)
        EXPECT_EQ(
            test::readFile(out + QStringLiteral("/b%1.txt").arg(i, 4, 10, QLatin1Char('0'))), QByteArray::number(i));
    stopService();
    // Notifications come folded, not one per file (nor per event).
    const qsizetype notices = ruleLog(1).count(QByteArray("Burst ChangeNotify: Directory: " + encoded(in)));
    EXPECT_GT(notices, 0);
    EXPECT_LT(notices, kFiles / 4) << notices << " notifications";
}

// ---- 8. across file systems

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

// The plain move and the one that tries a rename first (UseMoveFile).
class CrossFileSystemMoveTest : public CrossFileSystemTest, public ::testing::WithParamInterface<bool> { };

TEST_P(CrossFileSystemMoveTest, AMoveToAnotherFileSystemLeavesEachFileOnce)
{
    const QString in = shm->path();
    const QString out = folder(QStringLiteral("out"));
    std::map<QString, QByteArray> sums = makeFiles(in, 40, 3000, 3, 3 << 20);
    test::writeFile(in + QStringLiteral("/empty.bin"), QByteArray());
    sums[QStringLiteral("empty.bin")] = sha256Of(in + QStringLiteral("/empty.bin"));
    writeSettings(100,
        { { .name = QStringLiteral("Across"),
            .source = in,
            .destinations = { out },
            .input = { "EmptyFiles=1", "UseMoveFile=" + QByteArray(GetParam() ? "1" : "0") } } });
    ASSERT_TRUE(startService());
    ASSERT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); }, 30000)) << ruleLog(1).constData();
    QStringList expected;
    for (const auto &[name, sum] : sums) {
        expected << name;
        EXPECT_EQ(sha256Of(out + u'/' + name), sum) << qPrintable(name);
    }
    EXPECT_EQ(filesBelow(out), expected);
    stopService();
}

INSTANTIATE_TEST_SUITE_P(UseMoveFile, CrossFileSystemMoveTest, ::testing::Bool());

// With the if-exists option overwrite (the default) a move a kill left under
// both names is simply delivered again; with a counter a second delivery would
// make a second copy, so only the move journal keeps each file once.
class CrossFileSystemKillTest : public CrossFileSystemTest, public ::testing::WithParamInterface<int> { };

TEST_P(CrossFileSystemKillTest, KillDuringALargeMoveLosesAndDoublesNothing)
{
    const QString in = shm->path();
    const QString out = folder(QStringLiteral("out"));
    const std::map<QString, QByteArray> sums = makeFiles(in, 150, 8 * 1024, 5, 24 << 20);
    writeSettings(50,
        { { .name = QStringLiteral("Across"),
            .source = in,
            .destinations = { out },
            .common = { "LogLevel=2" },
            .output = { "FailIfExist=" + QByteArray::number(GetParam()) } } });

    // Killed at random points a few times, then left to finish.
    std::mt19937 random(20240601);
    constexpr int kKills = 8;
    int round = 0;
    for (; round < kKills && !fileNames(in).isEmpty(); ++round) {
        ASSERT_TRUE(startService());
        if (round == 0) {
            // The first kill falls into the copy of a large file.
            EXPECT_TRUE(waitForLog(1, "[Win32] Move " + encoded(in) + "/L", 20000)) << ruleLog(1).constData();
        } else {
            const int ms = std::uniform_int_distribution<int>(100, 900)(random);
            waitUntil([&] { return fileNames(in).isEmpty(); }, ms);
        }
        killAndCheck(out, sums, round);
        if (HasFatalFailure())
            return;
    }
    if (!fileNames(in).isEmpty()) {
        ASSERT_TRUE(startService());
        EXPECT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); }, 60000)) << fileNames(in).size() << " files left";
        stopService();
    }
    EXPECT_TRUE(fileNames(in).isEmpty());

    // Each file once, whole, under its own name.
    QStringList expected;
    for (const auto &[name, sum] : sums)
        expected << name;
    EXPECT_EQ(finishedNames(out), expected);
    expectKnownAndWhole(out, sums, round);
}

INSTANTIATE_TEST_SUITE_P(IfExists, CrossFileSystemKillTest, ::testing::Values(0, 2),
    [](const ::testing::TestParamInfo<int> &info) { return info.param == 0 ? "Overwrite" : "CounterSuffix"; });

// ---- kill -9 during deliveries, per if-exists option

// A kill at any moment leaves each file once, whole, under its own name, and
// never loses one: a copy the file memory calls done is in place, a move is
// under one name. With a counter option a delivery made twice shows as
// "name.1"; each case takes a path of its own: the batch with the file memory,
// moves one at a time (MaxFilesAtOnce), and overwrite.
struct KillCase {
    const char *name;
    int function; // VidaDi2Function
    QByteArrayList input;
    QByteArrayList output;
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

class KillSeriesTest : public ServiceScenarioTest, public ::testing::WithParamInterface<KillCase> { };

TEST_P(KillSeriesTest, KillsLeaveEachFileOnceWholeAndLoseNone)
{
    const KillCase &c = GetParam();
    const bool copy = c.function == 1;
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    constexpr int kFiles = 150;
    const std::map<QString, QByteArray> sums = makeNumberedFiles(in, kFiles);
    QStringList expected;
    for (const auto &[name, sum] : sums)
        expected << name;
    writeSettings(50,
        { { .name = QStringLiteral("Killed"),
            .source = in,
            .destinations = { out },
            .function = c.function,
            .input = c.input,
            .output = c.output } });

    const auto delivered = [&] { return finishedNames(out); };
    const auto done = [&] { return copy ? delivered().size() >= kFiles : fileNames(in).isEmpty(); };

    std::mt19937 random(20241213);
    constexpr int kKills = 6;
    for (int round = 0; round < kKills && !done(); ++round) {
        const qsizetype before = delivered().size();
        ASSERT_TRUE(startService());
        // Soon after copies appeared: while the rule may still be busy with
        // their last steps (deleting inputs, recording them).
        waitUntil([&] { return delivered().size() > before || done(); });
        waitUntil(done, std::uniform_int_distribution<int>(0, 150)(random));
        killAndCheck(out, sums, round);
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE(startService());
    EXPECT_TRUE(waitUntil(done, 60000)) << delivered().size() << " delivered, " << fileNames(in).size() << " left";
    // Later scans deliver nothing more (bounded watch for a violation).
    EXPECT_FALSE(waitUntil([&] { return delivered().size() > kFiles; }, 1000));
    stopService();

    EXPECT_EQ(delivered(), expected);
    expectKnownAndWhole(out, sums, kKills);
    EXPECT_EQ(fileNames(in), copy ? expected : QStringList());
    expectKnownAndWhole(in, sums, kKills);
}

INSTANTIATE_TEST_SUITE_P(IfExists, KillSeriesTest,
    ::testing::Values(KillCase { "CopyFileMemoryCounter", 1, { "FileMem=1" }, { "FailIfExist=2" } },
        KillCase { "MoveOneAtATimeCounter", 0, { "MaxFilesAtOnce=20" }, { "FailIfExist=2" } },
        KillCase { "CopyFileMemoryOverwrite", 1, { "FileMem=1" }, { "FailIfExist=0" } }),
    [](const ::testing::TestParamInfo<KillCase> &info) { return std::string(info.param.name); });

// ---- a stop while a kill's journal is completed and the file memory is busy

// A kill between publishing a batch of copies and recording them leaves a
// journal naming the whole batch; the next run records each copy found in
// place in the file memory. Another program holding the memory's database
// (a write transaction of the desktop's or an export's) makes every write
// wait out the busy time-out. A stop asked then still ends the rule within
// seconds, leaves the journal and the unrecorded copies for the next run,
// and that run records each copy once and delivers none again.
TEST_F(ServiceScenarioTest, AStopEndsTheCompletionOfAJournalWhileTheFileMemoryIsBusy)
{
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    writeSettings(50,
        { { .name = QStringLiteral("Recovering"),
            .source = in,
            .destinations = { out },
            .function = 1,
            .input = { "FileMem=1" },
            .output = { "FailIfExist=2" } } });
    // A first run with nothing to copy makes the file memory.
    ASSERT_TRUE(startService());
    const auto memoryFile = [&] {
        const QStringList found = QDir(service.dir()).entryList({ QStringLiteral("*.Mem1.db3") }, QDir::Files);
        return found.isEmpty() ? QString() : service.dir() + u'/' + found.first();
    };
    ASSERT_TRUE(waitUntil([&] { return !memoryFile().isEmpty(); }, 30000));
    stopService();
    const QString database = memoryFile();
    const QString journal = database.chopped(4) + QStringLiteral(".moves");

    // What a kill right after the batch's commit leaves: every copy
    // published, none recorded, the journal naming them all.
    constexpr int kFiles = 40;
    const std::map<QString, QByteArray> sums = makeNumberedFiles(in, kFiles);
    QStringList expected;
    std::vector<MoveRecord> records;
    for (const auto &[name, sum] : sums) {
        expected << name;
        const QString input = in + u'/' + name;
        ASSERT_TRUE(QFile::copy(input, out + u'/' + name));
        MoveRecord record { input, fileIdentity(input), out + u'/' + name };
        record.keepInput = true;
        // The file memory's row: size, packed local time, name.
        record.note = QByteArray::number(QFileInfo(input).size()) + ' '
            + QByteArray::number(compat::fileAge(input).value_or(0)) + ' ' + name.toUtf8();
        records.push_back(record);
    }
    ASSERT_TRUE(writeMoveJournal(journal, records, JournalFlush::Now).ok());

    // Another program holds the database's write lock; reading goes on.
    test::PeerProcess holder;
    ASSERT_TRUE(holder.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sqlite3, sys, time\n"
                           "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                           "db.execute('BEGIN IMMEDIATE')\n"
                           "print('held', flush=True)\n"
                           "time.sleep(600)\n"),
            database }));
    ASSERT_TRUE(holder.waitForOutput("held", 30000)) << holder.output().constData();

    ASSERT_TRUE(startService());
    EXPECT_TRUE(waitForLog(1, "Interrupted copy completed", 30000)) << ruleLog(1).constData();
    EXPECT_EQ(command(QStringLiteral("stop")), QStringLiteral("stopping"));
    // Each write waiting out the busy time-out would take minutes.
    EXPECT_TRUE(waitUntil([&] { return !service.running(); }, 15000)) << ruleLog(1).constData();
    if (service.running())
        ::kill(service.pid(), SIGKILL);
    service.stop();
    EXPECT_TRUE(QFileInfo::exists(journal));
    holder.stop();

    // The next run records every copy once and copies nothing again.
    ASSERT_TRUE(startService());
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(journal); }, 60000)) << ruleLog(1).constData();
    EXPECT_FALSE(waitUntil([&] { return finishedNames(out).size() > kFiles; }, 1500));
    stopService();
    EXPECT_EQ(finishedNames(out), expected);
    expectKnownAndWhole(out, sums, 0);

    test::PeerProcess reader;
    ASSERT_TRUE(reader.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sqlite3, sys\n"
                           "db = sqlite3.connect(sys.argv[1])\n"
                           "for (name,) in db.execute('SELECT Filename FROM tblFileMemory ORDER BY Filename'):\n"
                           "    print(name)\n"
                           "print('end', flush=True)\n"),
            database }));
    ASSERT_TRUE(reader.waitForOutput("end", 30000)) << reader.output().constData();
    QStringList remembered = QString::fromUtf8(reader.output()).split(u'\n', Qt::SkipEmptyParts);
    remembered.removeAll(QStringLiteral("end"));
    EXPECT_EQ(remembered, expected);
}

// ---- kill -9 during pooled fetches from FTP and SFTP

// The server a remote source fetches from: vsftpd (anonymous) or an SFTP
// peer (paramiko over OpenSSH's sftp-server) on 127.0.0.1, with the source
// folder `dir` on its disk.
class RemoteSourceServer {
public:
    // Empty when started; else why not (the test is skipped).
    QString start(bool sftp)
    {
        where.host = QStringLiteral("127.0.0.1");
        if (!sftp) {
            QString whyNot;
            if (!vsftpd.start(test::VsftpdServer::Tls::None, &whyNot))
                return whyNot.isEmpty() ? QStringLiteral("vsftpd not started") : whyNot;
            dir = vsftpd.root() + QStringLiteral("/pub/src");
            QDir().mkpath(dir);
            where.port = vsftpd.port();
            where.user = QStringLiteral("anonymous");
            where.password = QStringLiteral("x");
            where.directory = dir.mid(1); // run as this user, vsftpd takes paths as they stand
            return {};
        }
        if (test::PeerProcess::runToEnd(
                QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QStringLiteral("import paramiko") })
            != 0)
            return QStringLiteral("python3-paramiko missing");
        const QString key = sshd.dir() + QStringLiteral("/host_key");
        if (test::PeerProcess::runToEnd(QStringLiteral("ssh-keygen"),
                { QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                    QString(), QStringLiteral("-f"), key })
            != 0)
            return QStringLiteral("ssh-keygen failed");
        const QString root = QFileInfo(sshd.dir()).canonicalFilePath() + QStringLiteral("/root");
        dir = root + QStringLiteral("/src");
        QDir().mkpath(dir);
        where.port = test::PeerProcess::freePort();
        where.user = QStringLiteral("anna");
        where.password = QStringLiteral("pw");
        where.directory = dir.mid(1);
        const QStringList args = { QStringLiteral(TRAVESKO_SSH_PEERS_DIR "/password_sshd.py"),
            QString::number(where.port), key, where.user, where.password, root };
        if (!sshd.start(QStringLiteral("/usr/bin/python3"), args) || !sshd.waitForPort(quint16(where.port)))
            return QStringLiteral("SFTP peer not started: ") + QString::fromUtf8(sshd.output());
        return {};
    }

    // The source location of a rule fetching from `dir`.
    QString location(bool sftp) const { return sftp ? buildSFtpLocation(where) : buildFtpLocation(where); }

    QString dir; // the source folder on the server's disk
    FtpLocation where;

private:
    test::VsftpdServer vsftpd;
    test::PeerProcess sshd;
};

// The remote keys of a rule fetching into `downloads` over a pool of four.
QByteArrayList pooledFetchKeys(const QString &downloads)
{
    return { "FtpGetDir=" + encoded(downloads), "CreateFtpTemp=1", "GetConnections=4", "GetPassive=1" };
}

// Where each file of `expected` missing in `out` is: on the server, in the
// download folder (finished, under its marker, or partial, ".tmp"), as a
// delivery's temporary file in `out`, or nowhere; and the rule log's lines
// naming it. What a failed kill series prints, so that it tells its cause.
std::string whereTheMissingAre(const QStringList &expected, const QString &out, const QString &serverDir,
    const QString &downloads, const QByteArray &log)
{
    const QStringList delivered = finishedNames(out);
    const QStringList onServer = fileNames(serverDir);
    const QStringList inDownloads = filesBelow(downloads);
    const QStringList inOut = fileNames(out);
    const QList<QByteArray> lines = log.split('\n');
    std::string text;
    int missing = 0;
    for (const QString &name : expected) {
        if (delivered.contains(name))
            continue;
        ++missing;
        QStringList places;
        if (onServer.contains(name))
            places << QStringLiteral("on the server");
        for (const QString &local : inDownloads)
            if (local.section(u'/', -1).startsWith(name + QStringLiteral(".$")))
                places << QStringLiteral("downloads/") + local;
        for (const QString &local : inOut)
            if (local != name && isTransferTempName(local) && local.contains(name))
                places << QStringLiteral("out/") + local;
        text += "  " + name.toStdString() + ": "
            + (places.isEmpty() ? std::string("nowhere") : places.join(QStringLiteral(", ")).toStdString()) + '\n';
        int shown = 0;
        for (const QByteArray &line : lines)
            if (line.contains(name.toUtf8()) && ++shown <= 8)
                text += "    | " + line.trimmed().toStdString() + '\n';
    }
    return std::to_string(missing) + " missing; on the server " + std::to_string(onServer.size())
        + ", in the download folder " + std::to_string(inDownloads.size()) + ":\n" + text;
}

// A moving rule fetching a few hundred files from a server over its pool of
// connections (GetConnections=4), killed at random moments and started
// again: with the default if-exists option each file ends up once, whole,
// in the destination, and none is lost (a server copy goes only once the
// download is on disk here, and a download left finished by a kill is
// delivered after the next start).
class RemoteFetchKillTest : public ServiceScenarioTest, public ::testing::WithParamInterface<bool> { };

TEST_P(RemoteFetchKillTest, KillsOverThePooledFetchLoseTearAndDoubleNothing)
{
    const bool sftp = GetParam();
    RemoteSourceServer server;
    if (const QString whyNot = server.start(sftp); !whyNot.isEmpty())
        GTEST_SKIP() << whyNot.toStdString();
    const QString serverDir = server.dir;
    const QString out = folder(QStringLiteral("out"));
    const QString downloads = folder(QStringLiteral("downloads"));
    constexpr int kFiles = 300;
    const std::map<QString, QByteArray> sums = makeNumberedFiles(serverDir, kFiles);
    QStringList expected;
    for (const auto &[name, sum] : sums)
        expected << name;
    writeSettings(100,
        { { .name = QStringLiteral("Fetched"),
            .source = server.location(sftp),
            .destinations = { out },
            .ftp = pooledFetchKeys(downloads) } });

    const auto done = [&] { return fileNames(serverDir).isEmpty() && finishedNames(out).size() >= kFiles; };
    std::mt19937 random(sftp ? 20241216 : 20241215);
    constexpr int kKills = 8;
    int kills = 0;
    for (; kills < kKills && !done(); ++kills) {
        ASSERT_TRUE(startService());
        // The last kills fall just after the server was emptied, while the
        // deliveries of the last downloads may still be under way.
        if (kills >= kKills - 3)
            waitUntil([&] { return fileNames(serverDir).isEmpty(); }, 30000);
        waitUntil(done,
            kills >= kKills - 3 ? std::uniform_int_distribution<int>(0, 300)(random)
                                : std::uniform_int_distribution<int>(150, 1500)(random));
        killAndCheck(out, sums, kills);
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE(startService());
    // Bounded by progress, not by a fixed time: an instrumented program on a
    // loaded machine may take long, but while files still arrive (or leave
    // the server) it is not stuck. The wait ends when nothing moved for
    // 60 s, or after 15 min in all.
    const auto progress = [&] { return fileNames(serverDir).size() * 1000 + (kFiles - finishedNames(out).size()); };
    QDeadlineTimer overall(15 * 60 * 1000);
    for (auto last = progress(); !done() && !overall.hasExpired(); last = progress())
        if (!waitUntil([&] { return done() || progress() != last; }, 60000))
            break;
    EXPECT_TRUE(done()) << finishedNames(out).size() << " delivered, " << fileNames(serverDir).size()
                        << " left on the server; "
                        << whereTheMissingAre(expected, out, serverDir, downloads, ruleLog(1))
                        << ruleLog(1).right(3000).constData();
    // Later scans bring nothing more (bounded watch for a violation).
    EXPECT_FALSE(waitUntil([&] { return finishedNames(out).size() > kFiles; }, 1000));
    stopService();

    const QStringList delivered = finishedNames(out);
    EXPECT_EQ(delivered, expected) << whereTheMissingAre(
        expected, out, serverDir, downloads, ruleLog(1)); // none lost, none twice
    expectKnownAndWhole(out, sums, kills);
    EXPECT_TRUE(fileNames(serverDir).isEmpty());
    std::printf("[ kills    ] %s: %d kills, %d files, %d delivered\n", sftp ? "SFTP" : "FTP", kills, kFiles,
        int(delivered.size()));
}

INSTANTIATE_TEST_SUITE_P(Protocol, RemoteFetchKillTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Sftp" : "Ftp"; });

// The moment of a kill after the server's copy was deleted and before the
// delivery: the download stands finished, under its marker, in the download
// folder, and the server holds nothing more. The next start delivers it,
// although its getter then fetches nothing (and so asks for no delivery).
class RemoteLeftoverTest : public ServiceScenarioTest, public ::testing::WithParamInterface<bool> { };

TEST_P(RemoteLeftoverTest, AFinishedDownloadLeftByAKillIsDeliveredAtTheNextStart)
{
    const bool sftp = GetParam();
    RemoteSourceServer server;
    if (const QString whyNot = server.start(sftp); !whyNot.isEmpty())
        GTEST_SKIP() << whyNot.toStdString();
    const QString out = folder(QStringLiteral("out"));
    const QString downloads = folder(QStringLiteral("downloads"));
    const std::map<QString, QByteArray> sums = makeNumberedFiles(downloads, 1);
    ASSERT_TRUE(QFile::rename(downloads + QStringLiteral("/f000.bin"), downloads + QStringLiteral("/f000.bin.$1$")));
    writeSettings(100,
        { { .name = QStringLiteral("Fetched"),
            .source = server.location(sftp),
            .destinations = { out },
            .ftp = pooledFetchKeys(downloads) } });
    ASSERT_TRUE(startService());
    const QStringList expected = { QStringLiteral("f000.bin") };
    EXPECT_TRUE(waitUntil([&] { return finishedNames(out) == expected; }, 60000))
        << whereTheMissingAre(expected, out, server.dir, downloads, ruleLog(1)) << ruleLog(1).constData();
    stopService();
    expectKnownAndWhole(out, sums, 0);
    EXPECT_EQ(filesBelow(downloads), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Protocol, RemoteLeftoverTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Sftp" : "Ftp"; });

// ---- 9. date sub-folders, a checksum side file, the file memory

TEST_F(ServiceScenarioTest, DateFoldersChecksumSideFileAndFileMemory)
{
    const QString in1 = folder(QStringLiteral("in1"));
    const QString out1 = folder(QStringLiteral("out1"));
    const QString in2 = folder(QStringLiteral("in2"));
    const QString out2 = folder(QStringLiteral("out2"));
    makeFile(in1 + QStringLiteral("/report one.txt"), 5000, 11);
    makeFile(in2 + QStringLiteral("/once.txt"), 300, 12);
    // Inputs that bring their checksums along, one of them wrong: the good
    // one in the form sha256sum writes.
    const QString in3 = folder(QStringLiteral("in3"));
    const QString out3 = folder(QStringLiteral("out3"));
    makeFile(in3 + QStringLiteral("/good.bin"), 4000, 14);
    makeFile(in3 + QStringLiteral("/bad.bin"), 4000, 15);
    test::writeFile(
        in3 + QStringLiteral("/good.bin.sha256"), sha256Of(in3 + QStringLiteral("/good.bin")) + "  good.bin\n");
    test::writeFile(in3 + QStringLiteral("/bad.bin.sha256"), QByteArray(64, '0') + '\n');
    // Sub-folders named by the file: a name whose first two characters are
    // ".." must not lead out of the destination.
    const QString in4 = folder(QStringLiteral("in4"));
    const QString guard = folder(QStringLiteral("guard"));
    const QString out4 = folder(QStringLiteral("guard/out4"));
    makeFile(in4 + QStringLiteral("/ab.txt"), 10, 16);
    makeFile(in4 + QStringLiteral("/..evil.txt"), 10, 17);
    const QDate dayBefore = QDate::currentDate();
    writeSettings(150,
        {
            { .name = QStringLiteral("Dated"),
                .source = in1,
                .destinations = { out1 },
                .function = 1,
                .output = { "SubDir=1", "OutputDirSetup=%SD:yyyy/%SD:mm/%SD:dd", "VerifyFile=1", "VerifyFileAlg=1",
                    "VerifyFileDestination=1", "FailIfExist=7" } },
            { .name = QStringLiteral("Remembering"),
                .source = in2,
                .destinations = { out2 },
                .function = 1,
                .common = { "LogLevel=10" },
                .input = { "FileMem=1" } },
            { .name = QStringLiteral("Checked"),
                .source = in3,
                .destinations = { out3 },
                .input = { "ReadExcl=*.sha256" },
                .output = { "VerifyFile=1", "VerifyFileAlg=1", "VerifyFileSource=1", "VerifyFileDOF=1" } },
            { .name = QStringLiteral("Named"),
                .source = in4,
                .destinations = { out4 },
                .output = { "SubDir=1", "OutputDirSetup=%FN:1-2" } },
        });
    ASSERT_TRUE(startService());

    // The copy lands in a folder of today's date, with its checksum beside it.
    QString dated;
    EXPECT_TRUE(waitUntil([&] {
        for (const QDate &day : { dayBefore, QDate::currentDate() }) {
            const QString candidate = out1 + day.toString(QStringLiteral("/yyyy/MM/dd"));
            if (QFileInfo::exists(candidate + QStringLiteral("/report one.txt.sha256")))
                dated = candidate;
        }
        return !dated.isEmpty();
    })) << qPrintable(filesBelow(out1).join(u'|'))
        << ruleLog(1).constData();
    if (!dated.isEmpty()) {
        const QString copy = dated + QStringLiteral("/report one.txt");
        const QByteArray sum = sha256Of(in1 + QStringLiteral("/report one.txt"));
        EXPECT_EQ(sha256Of(copy), sum);
        EXPECT_EQ(test::readFile(copy + QStringLiteral(".sha256")).trimmed().toLower(), sum);
        EXPECT_TRUE(waitForLog(1,
            "[Win32Verify] SHA256 Checksum Successful between " + encoded(in1) + "/report one.txt and "
                + encoded(copy)))
            << ruleLog(1).constData();
    }

    // Verified against the side files the inputs brought: the good one moves,
    // the copy of the bad one is deleted and its input stays.
    const QByteArray good = encoded(in3) + "/good.bin and " + encoded(out3) + "/good.bin";
    EXPECT_TRUE(waitForLog(3, "[Win32Verify] SHA256 Checksum Successful between " + good)) << ruleLog(3).constData();
    EXPECT_TRUE(waitForLog(3,
        "[Win32Verify] SHA256 Checksum Error between " + encoded(in3) + "/bad.bin and " + encoded(out3) + "/bad.bin"))
        << ruleLog(3).constData();
    EXPECT_TRUE(waitForLog(3, "[Win32Verify] Delete Output File" + encoded(out3) + "/bad.bin Successful"))
        << ruleLog(3).constData();
    EXPECT_TRUE(waitUntil([&] { return !fileNames(in3).contains(QStringLiteral("good.bin")); }));
    EXPECT_TRUE(fileNames(in3).contains(QStringLiteral("bad.bin")));
    EXPECT_TRUE(fileNames(out3).contains(QStringLiteral("good.bin")));

    EXPECT_TRUE(waitUntil([&] { return fileNames(in4) == QStringList { QStringLiteral("..evil.txt") }; }))
        << ruleLog(4).constData();
    EXPECT_TRUE(waitForLog(4, "[Win32] Move Error " + encoded(in4) + "/..evil.txt")) << ruleLog(4).constData();
    EXPECT_EQ(filesBelow(guard), QStringList { QStringLiteral("out4/ab/ab.txt") });

    // Copied once; gone from the destination, it is not copied again.
    ASSERT_TRUE(waitUntil([&] { return fileNames(out2) == QStringList { QStringLiteral("once.txt") }; }))
        << ruleLog(2).constData();
    ASSERT_TRUE(waitForLog(2, " Step 13: Add to File Memory")) << ruleLog(2).constData();
    ASSERT_TRUE(QFile::remove(out2 + QStringLiteral("/once.txt")));
    const auto severalScans = [&] {
        const qsizetype scans = ruleLog(2).count(" Step 3f: Check File Memory");
        return waitUntil([&] { return ruleLog(2).count(" Step 3f: Check File Memory") >= scans + 3; });
    };
    EXPECT_TRUE(severalScans()) << ruleLog(2).constData();
    // A new file still goes.
    makeFile(in2 + QStringLiteral("/second.txt"), 200, 13);
    EXPECT_TRUE(waitUntil([&] { return fileNames(out2) == QStringList { QStringLiteral("second.txt") }; }))
        << ruleLog(2).constData();
    // The memory outlives the program.
    stopService();
    ASSERT_TRUE(startService());
    EXPECT_TRUE(severalScans()) << ruleLog(2).constData();
    EXPECT_EQ(fileNames(out2), QStringList { QStringLiteral("second.txt") });
    EXPECT_EQ(ruleLog(2).count(QByteArray("[Win32] Copied " + encoded(in2) + "/once.txt to ")), 1)
        << ruleLog(2).constData();
    stopService();
}

// ---- a copy that fails midway

TEST_F(ServiceScenarioTest, ACopyPastTheFileSizeLimitFailsCleanlyAndIsRetried)
{
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    makeFile(in + QStringLiteral("/big.bin"), 300 * 1024, 1);
    makeFile(in + QStringLiteral("/small.txt"), 100, 2);
    writeSettings(100,
        { { .name = QStringLiteral("Limited"),
            .source = in,
            .destinations = { out },
            .common = { "LogLevel=2" },
            .output = { "Retries=2", "RetriesTime=1" } } });
    // The program runs with files limited to 200 KiB (its logs stay far below).
    struct rlimit saved = {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = 200 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool started = start();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ASSERT_TRUE(started) << service.output().constData();

    const QByteArray big = encoded(in) + "/big.bin";
    // Three attempts, then the error; the next scan tries again.
    EXPECT_TRUE(waitForLog(1, "[Win32] Move Error, retry 1 after 1 seconds")) << ruleLog(1).constData();
    EXPECT_TRUE(waitForLog(1, "[Win32] Move Error, retry 2 after 1 seconds")) << ruleLog(1).constData();
    EXPECT_TRUE(waitForLog(1, "[Win32] Move Error " + big + " to " + encoded(out) + "/big.bin;307200"))
        << ruleLog(1).constData();
    EXPECT_TRUE(waitUntil([&] { return ruleLog(1).count(QByteArray("[Win32] Move " + big)) >= 4; }))
        << ruleLog(1).constData();
    EXPECT_TRUE(service.running()) << service.output().constData();
    EXPECT_EQ(QFileInfo(in + QStringLiteral("/big.bin")).size(), 300 * 1024);
    EXPECT_TRUE(waitUntil([&] { return fileNames(in) == QStringList { QStringLiteral("big.bin") }; }));
    // Nothing half written, under the final name or any other.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("small.txt") });
    stopService();
}

// ---- 10. a missing source folder; pause and continue

// Pause and continue through the control socket, or by SIGUSR1 and SIGUSR2.
class PauseTest : public ServiceScenarioTest, public ::testing::WithParamInterface<bool> {
protected:
    void pause() { toggle(SIGUSR1, QStringLiteral("pause"), QStringLiteral("paused"), "Paused"); }
    void resume() { toggle(SIGUSR2, QStringLiteral("continue"), QStringLiteral("running"), "Continued"); }

private:
    void toggle(int signalNumber, const QString &verb, const QString &answer, const char *event)
    {
        const qsizetype before = service.output().count(eventText(event));
        if (GetParam())
            ASSERT_EQ(::kill(service.pid(), signalNumber), 0);
        else
            EXPECT_EQ(command(verb), answer);
        EXPECT_TRUE(waitUntil([&] { return service.output().count(eventText(event)) > before; }));
    }
};

TEST_P(PauseTest, AMissingSourceStopsNoOtherRuleAndPauseLetsTheScanEnd)
{
    const QString in = folder(QStringLiteral("in"));
    const QString out = folder(QStringLiteral("out"));
    const QString marks = folder(QStringLiteral("marks"));
    // The command of each file marks that its scan runs, then holds the scan
    // until the test releases it.
    const QString gate = service.dir() + QStringLiteral("/gate.sh");
    test::writeFile(gate,
        "#!/bin/sh\ntouch \"" + encoded(marks) + "/started-$1\"\nwhile [ ! -e \"" + encoded(marks)
            + "/release\" ]; do sleep 0.02; done\n");
    ASSERT_TRUE(QFile::setPermissions(gate, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    makeFile(in + QStringLiteral("/first.txt"), 100, 1);
    writeSettings(150,
        {
            { .name = QStringLiteral("Missing"),
                .source = service.dir() + QStringLiteral("/nowhere"),
                .destinations = { out },
                .common = { "UseMRChangeNotify=1" } },
            { .name = QStringLiteral("Present"),
                .source = in,
                .destinations = { out },
                .input = { "InputExecute=1", "InputWait=1", "InputCommand=" + encoded(gate), "InputParameters=%FN" } },
        });
    ASSERT_TRUE(startService());
    EXPECT_TRUE(service.waitForOutput("Scanning On error. Rule: Missing Error: Invalid or empty path ("))
        << service.output().constData();

    // A scan of the other rule runs: pause while it waits in its command.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(marks + QStringLiteral("/started-first.txt")); }))
        << ruleLog(2).constData();
    pause();
    makeFile(in + QStringLiteral("/second.txt"), 100, 2);
    test::writeFile(marks + QStringLiteral("/release"), QByteArray());
    // The running scan ends its work.
    EXPECT_TRUE(waitUntil([&] { return fileNames(out).contains(QStringLiteral("first.txt")); }))
        << ruleLog(2).constData();
    // No new scan while paused (bounded watch for a violation).
    EXPECT_FALSE(waitUntil(
        [&] {
            return QFileInfo::exists(marks + QStringLiteral("/started-second.txt"))
                || fileNames(out).contains(QStringLiteral("second.txt"));
        },
        1500));
    EXPECT_EQ(command(QStringLiteral("state")), QStringLiteral("paused"));

    resume();
    EXPECT_EQ(command(QStringLiteral("state")), QStringLiteral("running"));
    EXPECT_TRUE(waitUntil([&] { return fileNames(out).contains(QStringLiteral("second.txt")); }))
        << ruleLog(2).constData();
    EXPECT_TRUE(waitUntil([&] { return fileNames(in).isEmpty(); }));
    EXPECT_TRUE(ruleLog(1).contains("Missing Scanning On error: Invalid or empty path (")) << ruleLog(1).constData();
    stopService();
}

INSTANTIATE_TEST_SUITE_P(By, PauseTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool> &info) { return std::string(info.param ? "Signals" : "ControlSocket"); });

} // namespace
} // namespace travesko
