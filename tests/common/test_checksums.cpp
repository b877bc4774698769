// File checksums by algorithm index, each checked against an outside program
// that computes the same algorithm (coreutils, rhash, php's hash(), cksfv),
// and the SFV side file against cksfv in both directions.

#include "common/checksums/checksum_files.h"
#include "common/checksums/checksums.h"
#include "tests/common/checksum_test_support.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace travesko;
using travesko::test::pseudoRandom;
using travesko::test::runTool;

namespace {

struct CaptureScope {
    std::shared_ptr<CaptureDebugSink> sink = std::make_shared<CaptureDebugSink>();
    CaptureScope() { setDebugSink(sink); }
    ~CaptureScope() { setDebugSink(nullptr); }
};

// How an outside program prints the checksum of one file.
struct Oracle {
    int index;
    QString program;
    QStringList args; // the file's path is appended
};

const QString kPhpHash = QStringLiteral("echo hash($argv[1], file_get_contents($argv[2]));");

const std::vector<Oracle> &oracles()
{
    static const std::vector<Oracle> list {
        { 0, QStringLiteral("sha1sum"), {} },
        { 1, QStringLiteral("sha256sum"), {} },
        { 2, QStringLiteral("sha384sum"), {} },
        { 3, QStringLiteral("sha512sum"), {} },
        { 4, QStringLiteral("rhash"), { QStringLiteral("--simple"), QStringLiteral("--md4") } },
        { 5, QStringLiteral("md5sum"), {} },
        { 6, QStringLiteral("rhash"), { QStringLiteral("--simple"), QStringLiteral("--tiger") } },
        { 7, QStringLiteral("php"), { QStringLiteral("-r"), kPhpHash, QStringLiteral("ripemd128") } },
        { 8, QStringLiteral("rhash"), { QStringLiteral("--simple"), QStringLiteral("--ripemd160") } },
        { 9, QStringLiteral("rhash"), { QStringLiteral("--simple"), QStringLiteral("--crc32") } },
        { 10, QStringLiteral("php"), { QStringLiteral("-r"), kPhpHash, QStringLiteral("haval256,5") } },
        { 11, QStringLiteral("md5sum"), {} }, // any other index is MD5
        { -1, QStringLiteral("md5sum"), {} },
    };
    return list;
}

QString oracleChecksum(const Oracle &o, const QString &file)
{
    const auto run = runTool(o.program, o.args + QStringList { file });
    EXPECT_TRUE(run.started) << "cannot start " << qPrintable(o.program);
    EXPECT_EQ(run.exitCode, 0) << qPrintable(o.program) << ": " << run.err.constData();
    return QString::fromLatin1(run.out.simplified().split(' ').value(0)).toUpper();
}

class ChecksumFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString &name) const { return dir.filePath(name); }
    QString make(const QString &name, const QByteArray &content) const
    {
        test::writeFile(path(name), content);
        return path(name);
    }
};

} // namespace

TEST_F(ChecksumFiles, EveryIndexAgreesWithOutsidePrograms)
{
    // Short texts and a file over several read blocks with a ragged end.
    const QStringList files {
        make(QStringLiteral("empty"), {}),
        make(QStringLiteral("abc"), "abc"),
        make(QStringLiteral("digits"), "123456789"),
        make(QStringLiteral("big.bin"), pseudoRandom(3 * 65536 + 77)),
    };
    for (const Oracle &o : oracles()) {
        for (const QString &file : files) {
            SCOPED_TRACE(qPrintable(QStringLiteral("index %1, %2").arg(o.index).arg(QDir(file).dirName())));
            const auto ours = getCrcFromFile(Trace {}, file, o.index);
            ASSERT_TRUE(ours.ok()) << qPrintable(ours.error().message);
            EXPECT_EQ(ours.value(), oracleChecksum(o, file));
            EXPECT_EQ(ours.value().size(), checksumAlgorithm(o.index).digestBits / 4);
        }
    }
}

TEST_F(ChecksumFiles, StandardCheckValues)
{
    EXPECT_EQ(getCrcFromFile(Trace {}, make(QStringLiteral("d"), "123456789"), 9).value(), QStringLiteral("CBF43926"));
    EXPECT_EQ(getCrcFromFile(Trace {}, make(QStringLiteral("e"), {}), 5).value(),
        QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
    // CRC-32 of no data is 0: still eight digits.
    EXPECT_EQ(getCrcFromFile(Trace {}, path(QStringLiteral("e")), 9).value(), QStringLiteral("00000000"));
}

TEST(ChecksumTable, NamesExtensionsAndTheDefault)
{
    const ChecksumAlgorithm haval = checksumAlgorithm(10);
    EXPECT_EQ(haval.name, QStringLiteral("Haval"));
    EXPECT_EQ(haval.mask, QStringLiteral("*.haval"));
    EXPECT_EQ(checksumAlgorithm(9).extension, QStringLiteral(".sfv"));
    EXPECT_EQ(checksumAlgorithm(7).name, QStringLiteral("RipeMD-128"));
    for (int other : { 11, 12, -1 }) {
        const ChecksumAlgorithm a = checksumAlgorithm(other);
        EXPECT_EQ(a.name, QStringLiteral("MD5"));
        EXPECT_TRUE(a.extension.isEmpty());
        EXPECT_TRUE(a.mask.isEmpty());
    }
}

TEST_F(ChecksumFiles, TracesAndFailures)
{
    CaptureScope capture;
    const Trace trace { QStringLiteral("R1 Step 7: "), true };
    const QString file = make(QStringLiteral("abc"), "abc");

    ASSERT_TRUE(getCrcFromFile(trace, file, 0).ok());
    EXPECT_EQ(capture.sink->lines(),
        (QStringList { QStringLiteral("Travesko version.dll: R1 Step 7: GetCrcFromFile ") + file,
            QStringLiteral("Travesko version.dll: R1 Step 7: GetCrcFromFile ") + file
                + QStringLiteral(" Checksum: A9993E364706816ABA3E25717850C26C9CD0D89D") }));

    capture.sink->clear();
    const auto missing = getCrcFromFile(trace, path(QStringLiteral("nope")), 0);
    EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
    EXPECT_TRUE(capture.sink->lines().isEmpty()); // a missing file is not traced

    // A folder is no file to checksum.
    EXPECT_FALSE(getCrcFromFile(trace, dir.path(), 1).ok());
}

TEST_F(ChecksumFiles, SfvSideFileAgreesWithCksfv)
{
    const QString data = make(QStringLiteral("report.txt"), pseudoRandom(1000));
    const auto crc = getCrcFromFile(Trace {}, data, 9);
    ASSERT_TRUE(crc.ok());

    // Ours, checked by cksfv.
    ASSERT_TRUE(writeCrcToFile(crc.value(), 9, data).ok());
    const auto check = runTool(QStringLiteral("cksfv"),
        { QStringLiteral("-q"), QStringLiteral("-f"), checksumSideFile(data, 9) }, {}, dir.path());
    ASSERT_TRUE(check.started);
    EXPECT_EQ(check.exitCode, 0) << check.out.constData() << check.err.constData();

    // cksfv's (comment lines first), read by us.
    const auto made
        = runTool(QStringLiteral("cksfv"), { QStringLiteral("-b"), QStringLiteral("report.txt") }, {}, dir.path());
    ASSERT_EQ(made.exitCode, 0);
    ASSERT_TRUE(made.out.startsWith(';'));
    test::writeFile(checksumSideFile(data, 9), made.out);
    const auto read = readCrcFromFile(Trace {}, data, 9);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), crc.value());
}

// A data file whose side file's name is as long as a name may be (255
// bytes): the side file is still written, and read back.
TEST_F(ChecksumFiles, SideFileWithANameAtTheLengthLimit)
{
    const QString sha1 = QStringLiteral("A9993E364706816ABA3E25717850C26C9CD0D89D");
    const QString data = path(QString(250, u'n'));
    ASSERT_EQ(QFileInfo(checksumSideFile(data, 0)).fileName().toUtf8().size(), 255);
    ASSERT_TRUE(writeCrcToFile(sha1, 0, data).ok());
    const auto read = readCrcFromFile(Trace {}, data, 0);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), sha1);
    // Nothing is left behind beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// SFV lines carry the name: a name with a line break, or one that begins
// with ";" (a comment), cannot stand in one, and the CRC is written bare.
TEST_F(ChecksumFiles, SfvSideFileOfANameALineCannotCarry)
{
    for (const QString &name : { QStringLiteral("a\nb 0A1B2C3D"), QStringLiteral("x\r"), QStringLiteral(";notes.txt"),
             QStringLiteral("  ;x") }) {
        const QString data = path(name);
        ASSERT_TRUE(writeCrcToFile(QStringLiteral("CBF43926"), 9, data).ok());
        const auto read = readCrcFromFile(Trace {}, data, 9);
        ASSERT_TRUE(read.ok()) << name.toStdString();
        EXPECT_EQ(read.value(), QStringLiteral("CBF43926")) << name.toStdString();
    }
    // An ordinary name stays in the line.
    const QString data = path(QStringLiteral("report.txt"));
    ASSERT_TRUE(writeCrcToFile(QStringLiteral("CBF43926"), 9, data).ok());
    QFile side(checksumSideFile(data, 9));
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    EXPECT_EQ(side.readAll(), QByteArray("report.txt CBF43926\n"));
}
