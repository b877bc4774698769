// The real service program moving files, watched from the outside: moves,
// copies and deletes, change notification, held rules, two rules on one
// folder, growing files, the if-exists options, a burst of files and a move to
// another file system (the kill series are in test_service_kill_series.cpp;
// date folders, checksums, the file memory, a failing copy and pause in
// test_service_outputs_and_pause.cpp). Each scenario writes MoverSrv.ini with
// the rules it needs, starts the program, puts files in its source folders
// and polls the folders and the rule logs until the expected state is reached
// or a time-out ends the wait. Nothing here asserts a duration; a wait that
// runs out is the failure.

#include "tests/service/service_program_fixture.h"
#include "tests/service/service_scenario_fixture.h"
#include "tests/support/print_qstring.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>
#include <string>
#include <vector>

namespace travesko {
namespace {

using test::CrossFileSystemTest;
using test::encoded;
using test::fileNames;
using test::filesBelow;
using test::makeFile;
using test::makeNumberedFiles;
using test::RuleSetup;
using test::ServiceScenarioTest;
using test::sha256Of;
using test::waitUntil;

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

} // namespace
} // namespace travesko
