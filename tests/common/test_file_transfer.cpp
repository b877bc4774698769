// The file-transfer layer on real folders, on one file system and across two
// (a tmpfs such as /dev/shm against the disk of the temporary folder), with
// every fallback of the publishing and copying calls switched on in turn:
// contents, permission bits and times kept; an existing target never replaced
// without overwrite, also when it appears during the copy; a move whose
// source changes while it is copied keeps both files; a copy that fails
// (file-size limit in a child process) or is stopped midway leaves nothing
// under the final name and no temporary file; hostile names.

#include "common/transfer/file_transfer.h"
#include "common/transfer/transfer_batch.h"

#include "platform/compat/unique_fd.h"
#include "platform/os/file_in_use.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <ostream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace travesko {
// gtest prints a failing code by its text.
inline void PrintTo(TransferCode code, std::ostream *os) { *os << transferCodeText(code).toStdString(); }
} // namespace travesko

using namespace travesko;
using namespace travesko;
using travesko::test::readFile;
using travesko::test::writeFile;

namespace {

// The copy chunk of 64 KiB is set in every case's options, so progress reports fall on known
// multiples of it.
constexpr qint64 kChunk = qint64(64) * 1024;
// 2021-06-01 12:34:56.123456789 UTC: nanoseconds show a lossy copy of the date.
constexpr struct timespec kMtime = { 1622550896, 123456789 };

// The test data is deterministic and shifts its pattern every 4093 bytes, so a chunk written at
// the wrong offset gives different bytes. For example, bytes 0, 1 and 2 are 0, 131 and 6, since
// 262 & 0xff is 6.
QByteArray payload(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
    return data;
}

// Paths are encoded with Qt's file-name encoding before they are passed to POSIX calls.
QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

// lstat describes a link itself, not its target. On failure the zeroed struct is returned, so its
// size and inode read as 0.
struct stat statOf(const QString &path)
{
    struct stat st = {};
    ::lstat(encoded(path).constData(), &st);
    return st;
}

// lstat makes a dangling link or a link to a folder count as present, not just regular files.
bool exists(const QString &path)
{
    struct stat st = {};
    return ::lstat(encoded(path).constData(), &st) == 0;
}

// The access and modification times are both set to kMtime, including nanoseconds, and the flag 0
// makes utimensat follow a link.
void setModeAndTime(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(encoded(path).constData(), mode), 0);
    const struct timespec times[2] = { kMtime, kMtime };
    ASSERT_EQ(::utimensat(AT_FDCWD, encoded(path).constData(), times, 0), 0);
}

// Opening in append mode adds the data after the existing bytes, without truncating the file.
void append(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(data), data.size());
}

// Every name in a folder, hidden ones included: shows leftover temporary files.
QStringList entries(const QString &dir)
{
    // The names are sorted so the comparisons do not depend on the order the directory lists its
    // entries in.
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// A writable folder on another file system than `base`, or nothing.
std::unique_ptr<QTemporaryDir> folderOnAnotherFileSystem(const QString &base)
{
    // Each candidate must exist, be on a device other than base's, and be writable. The folder
    // made inside it is checked once more before use, and nullptr means the caller skips the test.
    const dev_t baseDevice = statOf(base).st_dev;
    for (const char *candidate : { "/dev/shm", "/run/shm", "/var/tmp", "/tmp", "/run/user" }) {
        struct stat st = {};
        if (::stat(candidate, &st) != 0 || st.st_dev == baseDevice || ::access(candidate, W_OK) != 0)
            continue;
        auto dir = std::make_unique<QTemporaryDir>(QString::fromLatin1(candidate) + QStringLiteral("/xfer-XXXXXX"));
        if (dir->isValid() && statOf(dir->path()).st_dev != baseDevice)
            return dir;
    }
    return nullptr;
}

// Runs `work` in a child process whose files may not grow past `limit` bytes
// (writes then fail with EFBIG, as on a full disk, also for root); returns its
// result code and message.
std::pair<TransferCode, QString> runWithFileSizeLimit(rlim_t limit, const std::function<TransferResult()> &work)
{
    // The child reports over a pipe as the numeric code, a newline, then the message.
    int fds[2];
    if (::pipe(fds) != 0)
        return { TransferCode::Io, QStringLiteral("pipe") };
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Without this, going past RLIMIT_FSIZE would send SIGXFSZ and kill the child. Ignoring
        // the signal turns the over-limit write into an EFBIG error that the transfer has to
        // report.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        // Only the soft limit is lowered, and the hard limit is kept as it was.
        rl.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &rl);
        // The work runs in the child, so the size limit and any files the child leaves open never
        // affect the test process.
        const TransferResult result = work();
        const QByteArray report = QByteArray::number(static_cast<int>(result.code)) + '\n' + result.message.toUtf8();
        // The child ends through _exit with status 0 only if the whole report was written, so the
        // parent's gtest state and exit handlers never run in the child.
        const ssize_t written = ::write(fds[1], report.constData(), static_cast<size_t>(report.size()));
        ::_exit(written == report.size() ? 0 : 1);
    }
    ::close(fds[1]);
    QByteArray report;
    char buffer[4096];
    // read returns 0 once every write end is closed. The parent closed its own write end first, so
    // end-of-file arrives when the child exits. An interrupted read is retried, and any other
    // error ends the loop.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        report.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const qsizetype newline = report.indexOf('\n');
    // A child that died before writing a full line yields this Io result instead of a made-up
    // code.
    if (newline < 0)
        return { TransferCode::Io, QStringLiteral("child reported nothing") };
    // Only the first newline splits the report, so a message that itself contains newlines comes
    // back whole.
    return { static_cast<TransferCode>(report.left(newline).toInt()), QString::fromUtf8(report.mid(newline + 1)) };
}

enum class Layout { SameFileSystem, AcrossFileSystems };

// Each case's name doubles as its test-name suffix in INSTANTIATE_TEST_SUITE_P, so it must be a
// valid identifier.
struct Case {
    const char *name;
    Layout layout;
    TransferMethods methods;
};

// gtest prints a case by its name instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The six flags are placed in TransferMethods' member order. kCases' names say which path each
// combination is meant to take.
TransferMethods methods(bool rename, bool unnamed, bool noReplace, bool links, bool copyRange, bool sendFile)
{
    return TransferMethods { rename, unnamed, noReplace, links, copyRange, sendFile };
}

// A {} entry keeps the default methods. The cross-file-system rows are skipped when no second
// writable file system is found.
const Case kCases[] = {
    { "SameFsDefault", Layout::SameFileSystem, {} },
    { "SameFsCopyPath", Layout::SameFileSystem, methods(false, true, true, true, true, true) },
    { "SameFsNamedTempRenameat2", Layout::SameFileSystem, methods(true, false, true, true, true, true) },
    { "SameFsNamedTempLinkat", Layout::SameFileSystem, methods(true, false, false, true, false, true) },
    { "SameFsNamedTempTestAndRename", Layout::SameFileSystem, methods(true, false, false, false, false, false) },
    { "SameFsCopyPathLinkatReadWrite", Layout::SameFileSystem, methods(false, false, false, true, false, false) },
    { "CrossFsDefault", Layout::AcrossFileSystems, {} },
    { "CrossFsUnnamedReadWrite", Layout::AcrossFileSystems, methods(true, true, true, true, false, false) },
    { "CrossFsNamedTempSendfile", Layout::AcrossFileSystems, methods(true, false, true, true, false, true) },
};

class FileTransfer : public ::testing::TestWithParam<Case> {
protected:
    // The target is always disk/out. The source is disk/in on the same file system, or a folder on
    // another file system for the cross cases.
    void SetUp() override
    {
        ASSERT_TRUE(m_disk.isValid());
        m_target = m_disk.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(m_target));
        if (GetParam().layout == Layout::AcrossFileSystems) {
            // From the tmpfs to the disk, as files arrive in a RAM folder.
            m_other = folderOnAnotherFileSystem(m_disk.path());
            // GTEST_SKIP in SetUp skips the test body as well.
            if (!m_other)
                GTEST_SKIP() << "no second file system with a writable folder";
            m_source = m_other->path();
        } else {
            m_source = m_disk.filePath(QStringLiteral("in"));
            ASSERT_TRUE(QDir().mkpath(m_source));
        }
        // The chunk size is fixed, so progress counts and the afterChunk offsets are the same in
        // every case.
        m_options.methods = GetParam().methods;
        m_options.chunkSize = kChunk;
    }

    QString in(const QString &name) const { return m_source + QLatin1Char('/') + name; }
    QString out(const QString &name) const { return m_target + QLatin1Char('/') + name; }
    // True when this case's move is one rename rather than a copy.
    bool movesByRename() const { return GetParam().layout == Layout::SameFileSystem && GetParam().methods.rename; }

    QTemporaryDir m_disk;
    // m_other is kept alive for the whole test, since destroying it removes the source folder.
    std::unique_ptr<QTemporaryDir> m_other;
    QString m_source;
    QString m_target;
    TransferOptions m_options;
};

TEST_P(FileTransfer, CopyKeepsContentsPermissionsAndTimes)
{
    // 5 × 65536 + 123 = 327803 bytes: five full chunks plus a short tail.
    const QByteArray data = payload(5 * kChunk + 123);
    writeFile(in(QStringLiteral("a.bin")), data);
    // The set-user-ID bit (04000) must be dropped, while 0750 is kept.
    setModeAndTime(in(QStringLiteral("a.bin")), 04750); // set-user-ID is not carried over
    QList<qint64> reports;
    m_options.progress = [&](qint64 done, qint64 total) {
        EXPECT_EQ(total, data.size());
        reports.append(done);
    };

    const TransferResult result = copyFile(in(QStringLiteral("a.bin")), out(QStringLiteral("a.bin")), m_options);

    ASSERT_TRUE(result.ok()) << qPrintable(result.message);
    EXPECT_EQ(result.method, TransferMethod::Copied);
    EXPECT_EQ(result.bytes, data.size());
    EXPECT_FALSE(result.sourceChanged);
    EXPECT_EQ(readFile(out(QStringLiteral("a.bin"))), data);
    EXPECT_EQ(readFile(in(QStringLiteral("a.bin"))), data);
    const struct stat target = statOf(out(QStringLiteral("a.bin")));
    EXPECT_EQ(target.st_mode & 07777, 0750u);
    EXPECT_EQ(target.st_mtim.tv_sec, kMtime.tv_sec);
    EXPECT_EQ(target.st_mtim.tv_nsec, kMtime.tv_nsec);
    // Progress is cumulative: 65536, 131072, 196608, 262144, 327680, then the full 327803 for the
    // tail.
    EXPECT_EQ(reports, (QList<qint64> { kChunk, 2 * kChunk, 3 * kChunk, 4 * kChunk, 5 * kChunk, data.size() }));
    // The target holds only the published file, with no hidden temporary file left behind.
    EXPECT_EQ(entries(m_target), QStringList { QStringLiteral("a.bin") });
}

TEST_P(FileTransfer, CopyOfEmptyFileWithoutTimes)
{
    writeFile(in(QStringLiteral("empty")), {});
    setModeAndTime(in(QStringLiteral("empty")), 0600);
    // With keepTimes off, the copy gets the current time, which is later than kMtime.
    m_options.keepTimes = false;
    const TransferResult result = copyFile(in(QStringLiteral("empty")), out(QStringLiteral("empty")), m_options);
    ASSERT_TRUE(result.ok()) << qPrintable(result.message);
    EXPECT_EQ(statOf(out(QStringLiteral("empty"))).st_size, 0);
    EXPECT_GT(statOf(out(QStringLiteral("empty"))).st_mtim.tv_sec, kMtime.tv_sec);
}

TEST_P(FileTransfer, MoveLeavesExactlyOneFile)
{
    const QByteArray data = payload(3 * kChunk + 7);
    writeFile(in(QStringLiteral("m.bin")), data);
    setModeAndTime(in(QStringLiteral("m.bin")), 0640);

    const TransferResult result = moveFile(in(QStringLiteral("m.bin")), out(QStringLiteral("m.bin")), m_options);

    ASSERT_TRUE(result.ok()) << qPrintable(result.message);
    // Only a same-file-system case with rename enabled moves by renaming. Every other case copies
    // and then deletes the source.
    EXPECT_EQ(result.method, movesByRename() ? TransferMethod::Renamed : TransferMethod::Copied);
    EXPECT_TRUE(result.sourceRemoved);
    EXPECT_EQ(result.source.size, data.size());
    EXPECT_FALSE(exists(in(QStringLiteral("m.bin"))));
    EXPECT_EQ(readFile(out(QStringLiteral("m.bin"))), data);
    const struct stat target = statOf(out(QStringLiteral("m.bin")));
    EXPECT_EQ(target.st_mode & 07777, 0640u);
    EXPECT_EQ(target.st_mtim.tv_nsec, kMtime.tv_nsec);
    // A rename keeps the source's inode, while a copy gives the target a new one.
    EXPECT_EQ(target.st_ino == result.source.inode, movesByRename());
    EXPECT_EQ(entries(m_source), QStringList {});
    EXPECT_EQ(entries(m_target), QStringList { QStringLiteral("m.bin") });
}

// Both copy and move refuse an existing target when overwrite is off. The message names the
// target, and the result maps to AlreadyExists.
TEST_P(FileTransfer, ExistingTargetIsKeptWithoutOverwrite)
{
    writeFile(in(QStringLiteral("x.txt")), "new");
    writeFile(out(QStringLiteral("x.txt")), "old");

    for (const bool move : { false, true }) {
        const TransferResult result = move
            ? moveFile(in(QStringLiteral("x.txt")), out(QStringLiteral("x.txt")), m_options)
            : copyFile(in(QStringLiteral("x.txt")), out(QStringLiteral("x.txt")), m_options);
        EXPECT_EQ(result.code, TransferCode::Exists) << "move " << move;
        EXPECT_TRUE(result.message.contains(out(QStringLiteral("x.txt")))) << qPrintable(result.message);
        EXPECT_EQ(result.toError().code, ErrorCode::AlreadyExists);
    }
    EXPECT_EQ(readFile(in(QStringLiteral("x.txt"))), QByteArray("new"));
    EXPECT_EQ(readFile(out(QStringLiteral("x.txt"))), QByteArray("old"));
    EXPECT_EQ(entries(m_target), QStringList { QStringLiteral("x.txt") });
}

TEST_P(FileTransfer, OverwriteReplacesTarget)
{
    writeFile(in(QStringLiteral("c.txt")), "copied");
    writeFile(in(QStringLiteral("m.txt")), "moved");
    writeFile(out(QStringLiteral("c.txt")), "old");
    writeFile(out(QStringLiteral("m.txt")), "old");
    // With overwrite on, both calls replace "old". The move removes its source, while the copy
    // keeps c.txt.
    m_options.overwrite = true;

    EXPECT_TRUE(copyFile(in(QStringLiteral("c.txt")), out(QStringLiteral("c.txt")), m_options).ok());
    EXPECT_TRUE(moveFile(in(QStringLiteral("m.txt")), out(QStringLiteral("m.txt")), m_options).ok());

    EXPECT_EQ(readFile(out(QStringLiteral("c.txt"))), QByteArray("copied"));
    EXPECT_EQ(readFile(out(QStringLiteral("m.txt"))), QByteArray("moved"));
    EXPECT_EQ(entries(m_source), QStringList { QStringLiteral("c.txt") });
    EXPECT_EQ(entries(m_target), (QStringList { QStringLiteral("c.txt"), QStringLiteral("m.txt") }));
}

TEST_P(FileTransfer, TargetAppearingDuringCopyIsNotReplaced)
{
    writeFile(in(QStringLiteral("r.bin")), payload(3 * kChunk));
    // Once the first chunk is written, another writer creates the target. The copy must notice
    // when it publishes, report Exists with method None, and leave the racer's file alone.
    m_options.afterChunk = [&](qint64 done) {
        if (done == kChunk)
            writeFile(out(QStringLiteral("r.bin")), "racer");
    };

    const TransferResult result = copyFile(in(QStringLiteral("r.bin")), out(QStringLiteral("r.bin")), m_options);

    EXPECT_EQ(result.code, TransferCode::Exists) << qPrintable(result.message);
    EXPECT_EQ(result.method, TransferMethod::None);
    EXPECT_EQ(readFile(out(QStringLiteral("r.bin"))), QByteArray("racer"));
    // Only the racer's file is in the target folder, so the temporary copy was removed.
    EXPECT_EQ(entries(m_target), QStringList { QStringLiteral("r.bin") });
}

TEST_P(FileTransfer, SourceChangedDuringMoveKeepsBoth)
{
    // A rename moves the file itself, so no copy is running for the source to change under.
    if (movesByRename())
        GTEST_SKIP() << "a rename moves the file itself";
    const QByteArray data = payload(3 * kChunk);
    writeFile(in(QStringLiteral("grow.log")), data);
    // After the first chunk the source grows. The move must publish the bytes it started from,
    // report SourceChanged, and keep the source with the new line.
    m_options.afterChunk = [&](qint64 done) {
        if (done == kChunk)
            append(in(QStringLiteral("grow.log")), "late line\n");
    };

    const TransferResult result = moveFile(in(QStringLiteral("grow.log")), out(QStringLiteral("grow.log")), m_options);

    EXPECT_EQ(result.code, TransferCode::SourceChanged);
    EXPECT_TRUE(result.sourceChanged);
    EXPECT_FALSE(result.sourceRemoved);
    EXPECT_EQ(result.method, TransferMethod::Copied);
    EXPECT_TRUE(result.message.contains(in(QStringLiteral("grow.log")))) << qPrintable(result.message);
    EXPECT_EQ(readFile(in(QStringLiteral("grow.log"))), data + "late line\n");
    EXPECT_EQ(readFile(out(QStringLiteral("grow.log"))), data); // what the source held when the copy began
    EXPECT_EQ(entries(m_target), QStringList { QStringLiteral("grow.log") });
}

TEST_P(FileTransfer, FailureMidwayLeavesNothing)
{
    // The source is 8 × 65536 = 524288 bytes.
    const QByteArray data = payload(8 * kChunk);
    writeFile(in(QStringLiteral("big.bin")), data);

    for (const bool move : { false, true }) {
        if (move && movesByRename())
            continue; // a rename writes no data
        // The limit of 196708 bytes is passed during the fourth chunk, so the write fails with
        // EFBIG partway through the copy.
        const auto [code, message] = runWithFileSizeLimit(3 * kChunk + 100, [&] {
            return move ? moveFile(in(QStringLiteral("big.bin")), out(QStringLiteral("big.bin")), m_options)
                        : copyFile(in(QStringLiteral("big.bin")), out(QStringLiteral("big.bin")), m_options);
        });
        // The result is TooLarge. The message must name the target and carry the system's EFBIG
        // text, and neither a partial target nor a temporary file may remain.
        EXPECT_EQ(code, TransferCode::TooLarge) << "move " << move << ": " << qPrintable(message);
        EXPECT_TRUE(message.contains(out(QStringLiteral("big.bin")))) << qPrintable(message);
        EXPECT_TRUE(message.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << qPrintable(message);
        EXPECT_EQ(entries(m_target), QStringList {});
        // The source is intact after both the failed copy and the failed move.
        EXPECT_EQ(readFile(in(QStringLiteral("big.bin"))), data);
    }
}

TEST_P(FileTransfer, TerminateMidwayLeavesNothing)
{
    const QByteArray data = payload(4 * kChunk);
    writeFile(in(QStringLiteral("t.bin")), data);

    for (const bool move : { false, true }) {
        if (move && movesByRename())
            continue;
        qint64 copied = 0;
        // The progress and terminated callbacks share `copied`. The stop request turns true once
        // two chunks have been reported.
        m_options.progress = [&](qint64 done, qint64) { copied = done; };
        m_options.terminated = [&] { return copied >= 2 * kChunk; };
        const TransferResult result = move
            ? moveFile(in(QStringLiteral("t.bin")), out(QStringLiteral("t.bin")), m_options)
            : copyFile(in(QStringLiteral("t.bin")), out(QStringLiteral("t.bin")), m_options);
        EXPECT_EQ(result.code, TransferCode::Cancelled) << qPrintable(result.message);
        EXPECT_EQ(result.toError().code, ErrorCode::Cancelled);
        // Progress stops at 2 × 65536: no chunk is reported after the stop was asked for.
        EXPECT_EQ(copied, 2 * kChunk);
        // The cancelled transfer leaves nothing in the target, and the move keeps its source.
        EXPECT_EQ(entries(m_target), QStringList {});
        EXPECT_EQ(readFile(in(QStringLiteral("t.bin"))), data);
    }
}

TEST_P(FileTransfer, HostileNamesSurvive)
{
    // The names hold blanks, quotes, shell operators, a newline, a leading dash, non-ASCII text
    // and wildcard characters. Each must pass through literally, with no shell, pattern or option
    // parsing.
    const QStringList names = {
        QStringLiteral("with blank.txt"),
        QStringLiteral("quote\"double'single`back.txt"),
        QStringLiteral("semi;colon && $(echo no).txt"),
        QStringLiteral("new\nline.txt"),
        QStringLiteral(" -leading dash and blank "),
        QString::fromUtf8("Ünïcødé – 名前 – ε.txt"),
        QStringLiteral("*?[glob].txt"),
    };
    for (const QString &name : names) {
        const QByteArray data = name.toUtf8();
        writeFile(in(name), data);
        // Each file is first copied under a "copy of " name and then moved, so both calls meet
        // every name.
        const TransferResult copied = copyFile(in(name), out(QStringLiteral("copy of ") + name), m_options);
        ASSERT_TRUE(copied.ok()) << qPrintable(copied.message);
        const TransferResult moved = moveFile(in(name), out(name), m_options);
        ASSERT_TRUE(moved.ok()) << qPrintable(moved.message);
        EXPECT_EQ(readFile(out(name)), data);
        EXPECT_EQ(readFile(out(QStringLiteral("copy of ") + name)), data);
        EXPECT_FALSE(exists(in(name)));
    }
    EXPECT_EQ(entries(m_source), QStringList {});
    // Each name leaves two files in the target: the copy and the moved file.
    EXPECT_EQ(entries(m_target).size(), 2 * names.size());
}

// A file of 64 MiB with two blocks of data and holes between and after them
// (as a disk image or a database file): the copy keeps the holes and reads
// back the same bytes, by every copy call, whether the source is named or
// held open (its holes then told by the holder's attributes).
TEST_P(FileTransfer, SparseSourceArrivesSparse)
{
    // The file is 64 MiB with one 4096-byte block at offset 0, one at 32 MiB, and holes everywhere
    // else, including the tail left by resize.
    constexpr qint64 kApparent = qint64(64) << 20;
    const QByteArray block = payload(4096);
    const QString source = in(QStringLiteral("sparse.img"));
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(block), block.size());
        ASSERT_TRUE(file.seek(kApparent / 2));
        ASSERT_EQ(file.write(block), block.size());
        ASSERT_TRUE(file.resize(kApparent));
    }
    // st_blocks counts 512-byte units. If as much is allocated as the apparent size, the file
    // system keeps no holes and the test is skipped.
    if (qint64(statOf(source).st_blocks) * 512 >= kApparent)
        GTEST_SKIP() << "the source file system keeps no holes";
    const UniqueFd fd(::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    // This OpenSource has only a descriptor and its attributes, with no folder or name. The test
    // copies from it as a held source.
    OpenSource held;
    held.fd = fd.get();
    ASSERT_EQ(::fstat(fd.get(), &held.attributes), 0);
    for (const QString &name : { QStringLiteral("sparse.img"), QStringLiteral("held sparse.img") }) {
        SCOPED_TRACE(qPrintable(name));
        // A name starting with 'h' selects the held overload, and the other name selects the
        // by-path overload.
        const TransferResult result = name.startsWith(u'h') ? copyFile(held, source, out(name), m_options)
                                                            : copyFile(source, out(name), m_options);
        ASSERT_TRUE(result.ok()) << qPrintable(result.message);
        EXPECT_FALSE(result.sourceChanged);
        const struct stat copied = statOf(out(name));
        EXPECT_EQ(copied.st_size, kApparent);
        // Under 1 MiB allocated against 64 MiB apparent shows the holes were kept, not written out
        // as zeros.
        EXPECT_LT(qint64(copied.st_blocks) * 512, qint64(1) << 20) << "the holes were filled";
        EXPECT_EQ(readFile(out(name)), readFile(source));
    }
    EXPECT_EQ(entries(m_target), (QStringList { QStringLiteral("held sparse.img"), QStringLiteral("sparse.img") }));
}

// Each instantiated test is named after its Case, for example SameFsDefault.
INSTANTIATE_TEST_SUITE_P(Methods, FileTransfer, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Cases that do not depend on the file systems or the calls used.
class FileTransferErrors : public ::testing::Test {
protected:
    // All paths are inside this test's own temporary folder.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A file of the test folder held open in it, as a scan holds its input.
    struct Held {
        // The UniqueFd members own the descriptors, while OpenSource holds them only as raw
        // numbers, so a Held must outlive every call that uses its source.
        UniqueFd dir;
        UniqueFd fd;
        OpenSource source;
    };
    void hold(const QByteArray &name, Held &held) const
    {
        // The folder descriptor and the name let the transfer reach the source relative to the
        // held folder. O_NOFOLLOW makes the open fail if the name is a link.
        held.dir.reset(::open(encoded(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        held.fd.reset(::open(encoded(path(QString::fromUtf8(name))).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        // hold is a void helper, so its fatal ASSERTs only return from it. The callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(held.dir.valid() && held.fd.valid());
        held.source.fd = held.fd.get();
        ASSERT_EQ(::fstat(held.fd.get(), &held.source.attributes), 0);
        held.source.dirFd = held.dir.get();
        held.source.name = name;
    }

    QTemporaryDir m_dir;
};

TEST_F(FileTransferErrors, FailuresNameTheFileAndTheReason)
{
    writeFile(path(QStringLiteral("present")), "x");
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("folder"))));
    ASSERT_EQ(::mkfifo(encoded(path(QStringLiteral("fifo"))).constData(), 0600), 0);
    // The expected reason is the local text of ENOENT, as the transfer messages carry it.
    const QString noSuchFile = QString::fromLocal8Bit(std::strerror(ENOENT));
    struct Row {
        const char *what;
        bool move;
        QString source;
        QString target;
        TransferCode code;
        QString named;
        QString reason;
    };
    // Each row gives the expected code, the path the message must name and the reason it must
    // contain. For a missing target folder the named path is the folder no, not the file.
    const Row rows[] = {
        { "missing source copy", false, path(QStringLiteral("gone")), path(QStringLiteral("t")), TransferCode::NotFound,
            path(QStringLiteral("gone")), noSuchFile },
        { "missing source move", true, path(QStringLiteral("gone")), path(QStringLiteral("t")), TransferCode::NotFound,
            path(QStringLiteral("gone")), noSuchFile },
        { "missing target folder", false, path(QStringLiteral("present")), path(QStringLiteral("no/t")),
            TransferCode::NotFound, path(QStringLiteral("no")), noSuchFile },
        { "folder as source", false, path(QStringLiteral("folder")), path(QStringLiteral("t")),
            TransferCode::InvalidArgument, path(QStringLiteral("folder")), QStringLiteral("not a regular file") },
        { "folder as source of a move", true, path(QStringLiteral("folder")), path(QStringLiteral("t")),
            TransferCode::InvalidArgument, path(QStringLiteral("folder")), QStringLiteral("not a regular file") },
        { "FIFO as source (must not wait for a writer)", true, path(QStringLiteral("fifo")),
            path(QStringLiteral("folder/t")), TransferCode::InvalidArgument, path(QStringLiteral("fifo")),
            QStringLiteral("not a regular file") },
        { "target without a name", false, path(QStringLiteral("present")), path(QStringLiteral("folder/")),
            TransferCode::InvalidArgument, path(QStringLiteral("folder/")), QStringLiteral("not a file name") },
        { "target named ..", true, path(QStringLiteral("present")), path(QStringLiteral("folder/..")),
            TransferCode::InvalidArgument, path(QStringLiteral("folder/..")), QStringLiteral("not a file name") },
    };
    for (const Row &row : rows) {
        // These calls use the overloads without options, so the defaults apply.
        const TransferResult result = row.move ? moveFile(row.source, row.target) : copyFile(row.source, row.target);
        EXPECT_EQ(result.code, row.code) << row.what << ": " << qPrintable(result.message);
        EXPECT_TRUE(result.message.contains(row.named)) << row.what << ": " << qPrintable(result.message);
        EXPECT_TRUE(result.message.contains(row.reason)) << row.what << ": " << qPrintable(result.message);
    }
    // None of the failing rows touched present, and the folder got no file.
    EXPECT_EQ(readFile(path(QStringLiteral("present"))), QByteArray("x"));
    EXPECT_EQ(entries(path(QStringLiteral("folder"))), QStringList {});
}

// A target that is the source itself is never written and the source never
// deleted, whatever the names and options: the caller would otherwise take the
// move for done and delete its input.
TEST_F(FileTransferErrors, OntoItselfNothingIsWrittenNorDeleted)
{
    writeFile(path(QStringLiteral("self")), "data");
    // Two names of one file: rename(2) would do nothing and leave both.
    ASSERT_EQ(
        ::link(encoded(path(QStringLiteral("self"))).constData(), encoded(path(QStringLiteral("twin"))).constData()),
        0);
    // The inode taken here proves later that self was never replaced.
    const struct stat before = statOf(path(QStringLiteral("self")));
    struct Row {
        const char *what;
        bool move;
        bool overwrite;
        const char *source;
        const char *target;
    };
    // Every row names one file on both sides, by the same name, by "./self", or through the twin
    // link, with and without overwrite. Each must end as SameFile, with both names and the file
    // itself intact.
    const Row rows[] = {
        { "move onto its name", true, false, "self", "self" },
        { "move onto its name, overwrite", true, true, "self", "./self" },
        { "move onto another link of it, overwrite", true, true, "twin", "self" },
        { "move onto another link of it", true, false, "twin", "self" },
        { "copy onto its name, overwrite", false, true, "self", "self" },
        { "copy onto another link of it, overwrite", false, true, "twin", "self" },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from default options, changing only overwrite.
        TransferOptions options;
        options.overwrite = row.overwrite;
        const QString source = path(QLatin1String(row.source));
        const QString target = path(QLatin1String(row.target));
        const TransferResult result = row.move ? moveFile(source, target, options) : copyFile(source, target, options);
        EXPECT_EQ(result.code, TransferCode::SameFile) << qPrintable(result.message);
        EXPECT_FALSE(result.sourceRemoved);
        EXPECT_EQ(entries(m_dir.path()), (QStringList { QStringLiteral("self"), QStringLiteral("twin") }));
        EXPECT_EQ(statOf(path(QStringLiteral("self"))).st_ino, before.st_ino);
        EXPECT_EQ(readFile(path(QStringLiteral("self"))), QByteArray("data"));
    }
}

// A held source's identity is the one its holder noted (OpenSource::attributes),
// not asked again: a change after that look counts as a change while it was
// delivered, so the copy says so and a move keeps its input.
TEST_F(FileTransferErrors, AHeldSourceChangedSinceItsHolderLookedCountsAsChanged)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    for (const bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        const QString input = path(QStringLiteral("input.txt"));
        const QString target = path(move ? QStringLiteral("out/moved.txt") : QStringLiteral("out/copied.txt"));
        writeFile(input, "first");
        Held held;
        // The attributes are recorded here, before the append, so the held source's noted identity
        // no longer matches the file.
        ASSERT_NO_FATAL_FAILURE(hold("input.txt", held));
        // Written to after the holder's look, before the transfer.
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write("+more"), 5);
        file.close();
        TransferOptions copyOnly;
        // With rename off, the move has to copy, which lets it detect the change.
        copyOnly.methods.rename = false;
        const TransferResult result
            = move ? moveFile(held.source, input, target, copyOnly) : copyFile(held.source, input, target, copyOnly);
        EXPECT_TRUE(result.sourceChanged) << qPrintable(result.message);
        EXPECT_FALSE(result.sourceRemoved);
        EXPECT_EQ(readFile(input), QByteArray("first+more"));
        // The copy still succeeds but reports sourceChanged. The move refuses with SourceChanged
        // and keeps its input.
        EXPECT_EQ(result.code, move ? TransferCode::SourceChanged : TransferCode::Ok) << qPrintable(result.message);
        // The file is removed so that the next round holds a new file.
        QFile::remove(input);
    }
}

// A source held open in its folder: once its name stands for something else
// (a link swapped in), the rename and the deletion leave that name and what
// it points to alone; the copy reads the file held.
TEST_F(FileTransferErrors, AHeldSourceIsNeverReachedThroughALink)
{
    const QString input = path(QStringLiteral("input.txt"));
    const QString secret = path(QStringLiteral("secret.txt"));
    writeFile(input, "held");
    writeFile(secret, "SECRET");
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    Held holding;
    ASSERT_NO_FATAL_FAILURE(hold("input.txt", holding));
    const OpenSource &held = holding.source;
    // The identity is taken while the name still leads to the held file.
    const FileIdentity before = fileIdentity(input);
    // The name becomes a link to a file the attacker may not read.
    ASSERT_EQ(::unlink(encoded(input).constData()), 0);
    // After this the name input.txt is a symbolic link to secret.txt.
    ASSERT_EQ(::symlink(encoded(secret).constData(), encoded(input).constData()), 0);

    TransferOptions noRename;
    noRename.methods.rename = false;
    const TransferResult renamed = moveFile(held, input, path(QStringLiteral("out/a")));
    EXPECT_EQ(renamed.code, TransferCode::SourceChanged) << qPrintable(renamed.message);
    const TransferResult moved = moveFile(held, input, path(QStringLiteral("out/b")), noRename);
    EXPECT_EQ(moved.code, TransferCode::SourceChanged) << qPrintable(moved.message);
    // The move without rename copied from the held descriptor, so out/b holds "held", not the
    // contents of secret.txt.
    EXPECT_EQ(readFile(path(QStringLiteral("out/b"))), QByteArray("held"));
    EXPECT_EQ(deleteSourceIfUnchanged(held, input, before).code, TransferCode::SourceChanged);
    // A copy reads only the held descriptor, so it succeeds despite the swapped name.
    const TransferResult copied = copyFile(held, input, path(QStringLiteral("out/c")));
    EXPECT_TRUE(copied.ok()) << qPrintable(copied.message);
    EXPECT_EQ(readFile(path(QStringLiteral("out/c"))), QByteArray("held"));

    EXPECT_TRUE(QFileInfo(input).isSymLink());
    // The link and secret.txt remain exactly as they were after every call.
    EXPECT_EQ(readFile(secret), QByteArray("SECRET"));
    EXPECT_FALSE(exists(path(QStringLiteral("out/a"))));
}

// A source held under a read lease: a writer that opens it after the lease
// was taken (between two appends it had it closed) waits, and the transfer
// takes the source as changed: no copy of it is published, neither at once
// nor by a batch's commit, and it is not deleted. The writer's bytes land in
// the kept source once the lease is given back.
TEST_F(FileTransferErrors, AWriterArrivingUnderTheLeaseKeepsTheSource)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    const UniqueFd dir(::open(encoded(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    enum class Step { Copy, Move, Batch, Delete };
    // With the attributes asked under the lease, a copy takes the lease as the
    // sole witness of a writer and does not look at the source again.
    for (const bool leasedAttributes : { false, true }) {
        // Every step runs with attributes taken both before and under the lease. Each step must
        // report SourceChanged, never copy, and leave out empty.
        for (const Step step : { Step::Copy, Step::Move, Step::Batch, Step::Delete }) {
            SCOPED_TRACE(leasedAttributes ? "attributes asked under the lease" : "attributes asked before");
            SCOPED_TRACE(int(step));
            const QString input = path(QStringLiteral("input.log"));
            writeFile(input, "data");
            const UniqueFd fd(::open(encoded(input).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            ASSERT_TRUE(fd.valid());
            // A file system without leases ends the whole test as skipped.
            if (os::holdReadLease(fd.get()) != os::WriteLease::Held)
                GTEST_SKIP() << "no leases on this file system";
            OpenSource held;
            held.fd = fd.get();
            ASSERT_EQ(::fstat(fd.get(), &held.attributes), 0);
            held.dirFd = dir.get();
            held.name = "input.log";
            held.leased = true;
            held.leasedAttributes = leasedAttributes;
            const FileIdentity before = fileIdentity(input);
            TransferBatch batch;
            int ticket = -1;
            if (step == Step::Batch) {
                ASSERT_EQ(batch.stage(input, path(QStringLiteral("out/b")), {}, false, ticket, &held).method,
                    TransferMethod::Staged);
            }

            // The writer: its open waits while the lease is held.
            const pid_t writer = ::fork();
            ASSERT_GE(writer, 0);
            if (writer == 0) {
                // The child's write-mode open breaks the lease and waits until the parent gives
                // the lease back.
                const int out = ::open(encoded(input).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
                const bool wrote = out >= 0 && ::write(out, "more", 4) == 4;
                ::_exit(wrote && ::close(out) == 0 ? 0 : 1);
            }
            // The parent polls up to 1000 × 10 ms, about 10 s, for the lease to stop counting as
            // held, which shows the writer's open has arrived.
            for (int wait = 0; wait < 1000 && os::leaseStillHeld(fd.get()); ++wait)
                ::usleep(10 * 1000);
            ASSERT_FALSE(os::leaseStillHeld(fd.get())) << "the writer never arrived";

            TransferOptions noRename;
            noRename.methods.rename = false;
            TransferResult result;
            switch (step) {
            case Step::Copy:
                result = copyFile(held, input, path(QStringLiteral("out/c")));
                break;
            case Step::Move:
                result = moveFile(held, input, path(QStringLiteral("out/m")), noRename);
                break;
            case Step::Batch:
                result = batch.commit().at(0);
                break;
            case Step::Delete:
                result = deleteSourceIfUnchanged(held, input, before);
                break;
            }
            EXPECT_EQ(result.code, TransferCode::SourceChanged) << qPrintable(result.message);
            EXPECT_TRUE(result.sourceChanged);
            EXPECT_NE(result.method, TransferMethod::Copied);
            EXPECT_EQ(entries(path(QStringLiteral("out"))), QStringList {});
            // The lease is released only after the checks. Waiting for the writer before this
            // would stall on its still-blocked open.
            os::releaseLease(fd.get());
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            // The writer's "more" lands in the kept source only after the lease is released.
            EXPECT_EQ(readFile(input), QByteArray("datamore"));
        }
    }
}

TEST_F(FileTransferErrors, DeleteSourceOnlyWhenUnchanged)
{
    const QString file = path(QStringLiteral("input.txt"));
    writeFile(file, "first");
    setModeAndTime(file, 0644);

    // Appended to, rewritten in place with the same size, replaced by a new
    // file of equal contents and date: each is another file now.
    const std::function<void()> changes[] = {
        [&] { append(file, "more"); },
        [&] { writeFile(file, readFile(file).toUpper()); },
        [&] {
            writeFile(path(QStringLiteral("new")), readFile(file));
            setModeAndTime(path(QStringLiteral("new")), 0644);
            ::rename(encoded(path(QStringLiteral("new"))).constData(), encoded(file).constData());
        },
    };
    for (const auto &change : changes) {
        // The mode and time are reset before each snapshot, so each round starts from the same
        // known attributes.
        setModeAndTime(file, 0644);
        const FileIdentity before = fileIdentity(file);
        ASSERT_TRUE(before.valid());
        change();
        const TransferResult result = deleteSourceIfUnchanged(file, before);
        EXPECT_EQ(result.code, TransferCode::SourceChanged) << qPrintable(result.message);
        EXPECT_TRUE(result.message.contains(file));
        EXPECT_TRUE(exists(file));
    }

    const FileIdentity before = fileIdentity(file);
    // Unchanged since its snapshot, the file is deleted. A second call with the same snapshot
    // finds nothing and returns NotFound.
    const TransferResult removed = deleteSourceIfUnchanged(file, before);
    EXPECT_TRUE(removed.ok()) << qPrintable(removed.message);
    EXPECT_TRUE(removed.sourceRemoved);
    EXPECT_FALSE(exists(file));
    EXPECT_EQ(deleteSourceIfUnchanged(file, before).code, TransferCode::NotFound);
}

// dst/sub a link to a folder outside: nothing is written there, by a copy or
// a move, and the move keeps its source. The root itself may be a link.
TEST_F(FileTransferErrors, TargetStaysBelowItsRoot)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("root/inner"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("outside"))));
    ASSERT_EQ(::symlink(encoded(path(QStringLiteral("outside"))).constData(),
                  encoded(path(QStringLiteral("root/sub"))).constData()),
        0);
    ASSERT_EQ(::symlink(encoded(path(QStringLiteral("root"))).constData(),
                  encoded(path(QStringLiteral("rootLink"))).constData()),
        0);
    const QString source = path(QStringLiteral("evil.txt"));
    writeFile(source, "payload");
    TransferOptions options;
    // With targetRoot set, every target must resolve below root, so the link root/sub, which leads
    // to outside, counts as leaving it.
    options.targetRoot = path(QStringLiteral("root/"));
    for (const bool move : { false, true }) {
        SCOPED_TRACE(move ? "move" : "copy");
        const QString target = path(QStringLiteral("root/sub/evil.txt"));
        const TransferResult result = move ? moveFile(source, target, options) : copyFile(source, target, options);
        // Both copy and move are refused as AccessDenied, with "leads out of" in the message.
        // Nothing is written outside, and the move keeps its source.
        EXPECT_EQ(result.code, TransferCode::AccessDenied) << qPrintable(result.message);
        EXPECT_TRUE(result.message.contains(QStringLiteral("leads out of"))) << qPrintable(result.message);
        EXPECT_EQ(entries(path(QStringLiteral("outside"))), QStringList {});
        EXPECT_EQ(readFile(source), QByteArray("payload"));
    }
    // A target that is not below its root at all.
    EXPECT_EQ(copyFile(source, path(QStringLiteral("elsewhere.txt")), options).code, TransferCode::AccessDenied);

    // The root itself may be a link. A target below rootLink is accepted and lands in root/inner.
    options.targetRoot = path(QStringLiteral("rootLink"));
    const TransferResult viaLink = copyFile(source, path(QStringLiteral("rootLink/inner/evil.txt")), options);
    EXPECT_TRUE(viaLink.ok()) << qPrintable(viaLink.message);
    EXPECT_EQ(readFile(path(QStringLiteral("root/inner/evil.txt"))), QByteArray("payload"));
}

// What a kill between a copy's steps leaves under a hidden temporary name is
// removed; a temporary file a transfer still holds, a link, a folder and other
// names are left alone.
TEST_F(FileTransferErrors, LeftoversOfKilledTransfersAreRemoved)
{
    // Four of the names have the full temporary-name form: 16 hex digits between the prefix and
    // .tmp. The fifth has too few digits.
    const QString leftover = path(QStringLiteral(".travesko-00000000000000aa.tmp"));
    const QString held = path(QStringLiteral(".travesko-00000000000000bb.tmp"));
    const QString link = path(QStringLiteral(".travesko-00000000000000cc.tmp"));
    const QString folder = path(QStringLiteral(".travesko-00000000000000dd.tmp"));
    const QString other = path(QStringLiteral(".travesko-short.tmp"));
    writeFile(leftover, "complete copy");
    writeFile(held, "being written");
    writeFile(other, "not ours");
    writeFile(path(QStringLiteral("linked-to")), "kept");
    ASSERT_EQ(::symlink("linked-to", encoded(link).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(folder));
    const UniqueFd holder(::open(encoded(held).constData(), O_RDONLY | O_CLOEXEC));
    // The exclusive flock stands for a transfer still writing this file, so the file must be left
    // alone.
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    const UniqueFd dir(::open(encoded(m_dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The call returns the number it removed. Only the unlocked regular file of the full form
    // goes, so the count is 1.
    EXPECT_EQ(removeTransferLeftovers(dir.get()), 1);
    EXPECT_FALSE(exists(leftover));
    for (const QString &kept : { held, link, folder, other, path(QStringLiteral("linked-to")) })
        EXPECT_TRUE(exists(kept)) << qPrintable(kept);
}

TEST(FileTransferNames, TemporaryNames)
{
    // A name matches only with the leading dot, the prefix, exactly 16 hex digits and .tmp.
    // Dropping any one of these, as the other three names do, gives false.
    EXPECT_TRUE(isTransferTempName(QStringLiteral(".travesko-0123456789abcdef.tmp")));
    EXPECT_FALSE(isTransferTempName(QStringLiteral(".travesko-0123.tmp")));
    EXPECT_FALSE(isTransferTempName(QStringLiteral("travesko-0123456789abcdef.tmp")));
    EXPECT_FALSE(isTransferTempName(QStringLiteral("report.tmp")));
}

} // namespace
