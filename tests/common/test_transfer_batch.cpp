// Copies staged in a batch and published by its commit, on one file system and
// across two (a tmpfs against the disk of the temporary folder), with the
// copies made on the caller's thread and by the batch's threads: nothing is
// seen under a final name before the commit and nothing is left of a batch
// that is dropped; an existing target is kept without overwrite, also when it
// appears between staging and commit; copies for one name are published in
// staging order; a move renames at once where it can; a copy that fails
// leaves nothing; the limits say when to commit.

#include "common/transfer/transfer_batch.h"

#include "platform/compat/unique_fd.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace travesko {
inline void PrintTo(TransferCode code, std::ostream *os) { *os << transferCodeText(code).toStdString(); }
} // namespace travesko

using namespace travesko;
using travesko::test::readFile;
using travesko::test::writeFile;

namespace {

QByteArray encoded(const QString &path) { return QFile::encodeName(path); }

dev_t deviceOf(const QString &path)
{
    struct stat st = {};
    return ::stat(encoded(path).constData(), &st) == 0 ? st.st_dev : 0;
}

struct stat statOf(const QString &path)
{
    struct stat st = {};
    ::lstat(encoded(path).constData(), &st);
    return st;
}

// `name` in the open folder `dir` (identity `folder`), held as a scan holds
// its input; fd -1 when it cannot be opened. The caller closes fd.
OpenSource heldAt(int dir, const struct stat &folder, const char *name)
{
    OpenSource open;
    open.fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (open.fd >= 0 && ::fstat(open.fd, &open.attributes) != 0)
        open.attributes = {};
    open.dirFd = dir;
    open.name = name;
    open.dirKnown = true;
    open.dirDevice = folder.st_dev;
    open.dirInode = folder.st_ino;
    return open;
}

// Every name in a folder, hidden ones included: shows leftover temporary files.
QStringList entries(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

struct Case {
    const char *name;
    bool acrossFileSystems;
    int copyThreads;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    { "SameFsOnCaller", false, 0 },
    { "SameFsOnThreads", false, 2 },
    { "CrossFsOnCaller", true, 0 },
    { "CrossFsOnThreads", true, 2 },
};

class TransferBatchTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_disk.isValid());
        m_target = m_disk.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(m_target));
        if (GetParam().acrossFileSystems) {
            m_ram = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/batch-XXXXXX"));
            if (!m_ram->isValid() || deviceOf(m_ram->path()) == deviceOf(m_target))
                GTEST_SKIP() << "no tmpfs on another file system";
            m_source = m_ram->path();
        } else {
            m_source = m_disk.filePath(QStringLiteral("in"));
            ASSERT_TRUE(QDir().mkpath(m_source));
        }
        m_limits.copyThreads = GetParam().copyThreads;
    }

    QString in(const QString &name) const { return m_source + u'/' + name; }
    QString out(const QString &name) const { return m_target + u'/' + name; }

    // Stages in(name) as out(target) and expects it staged.
    int stageOk(TransferBatch &batch, const QString &name, const QString &target, const TransferOptions &options = {})
    {
        int ticket = -1;
        const TransferResult staged = batch.stage(in(name), out(target), options, false, ticket);
        EXPECT_TRUE(staged.ok()) << staged.message.toStdString();
        EXPECT_EQ(staged.method, TransferMethod::Staged);
        return ticket;
    }

    QTemporaryDir m_disk;
    std::unique_ptr<QTemporaryDir> m_ram;
    QString m_source;
    QString m_target;
    TransferBatchLimits m_limits;
};

TEST_P(TransferBatchTest, CopiesAppearOnlyAtTheCommitWholeAndInOrder)
{
    const QByteArray big(3 * 1024 * 1024 + 5, 'b');
    writeFile(in(QStringLiteral("empty")), "");
    writeFile(in(QStringLiteral("small")), "small");
    writeFile(in(QStringLiteral("big")), big);
    ::chmod(encoded(in(QStringLiteral("small"))).constData(), 0640);
    const struct timespec old[2] = { { 1622550896, 123456789 }, { 1622550896, 123456789 } };
    ::utimensat(AT_FDCWD, encoded(in(QStringLiteral("small"))).constData(), old, 0);

    TransferBatch batch(m_limits);
    TransferOptions options;
    options.chunkSize = qint64(64) * 1024;
    EXPECT_EQ(stageOk(batch, QStringLiteral("empty"), QStringLiteral("empty.out"), options), 0);
    EXPECT_EQ(stageOk(batch, QStringLiteral("small"), QStringLiteral("small.out"), options), 1);
    EXPECT_EQ(stageOk(batch, QStringLiteral("big"), QStringLiteral("big.out"), options), 2);
    EXPECT_TRUE(batch.holds(out(QStringLiteral("small.out"))));
    EXPECT_FALSE(batch.holds(out(QStringLiteral("small"))));
    // Nothing under a final name, and no temporary name either.
    EXPECT_EQ(entries(m_target), QStringList());

    const std::vector<TransferResult> results = batch.commit();
    ASSERT_EQ(results.size(), 3u);
    for (const TransferResult &result : results) {
        EXPECT_TRUE(result.ok()) << result.message.toStdString();
        EXPECT_EQ(result.method, TransferMethod::Copied);
    }
    EXPECT_EQ(results[2].bytes, big.size());
    EXPECT_EQ(readFile(out(QStringLiteral("empty.out"))), QByteArray());
    EXPECT_EQ(readFile(out(QStringLiteral("small.out"))), QByteArray("small"));
    EXPECT_EQ(readFile(out(QStringLiteral("big.out"))), big);
    struct stat st = {};
    ASSERT_EQ(::stat(encoded(out(QStringLiteral("small.out"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, old[1].tv_nsec);
    // A copy keeps its sources; the batch is empty and counts from 0 again.
    EXPECT_EQ(entries(m_source).size(), 3);
    EXPECT_TRUE(batch.empty());
    writeFile(in(QStringLiteral("again")), "again");
    EXPECT_EQ(stageOk(batch, QStringLiteral("again"), QStringLiteral("again")), 0);
    batch.commit();
    EXPECT_EQ(readFile(out(QStringLiteral("again"))), QByteArray("again"));
}

TEST_P(TransferBatchTest, ABatchDroppedBeforeItsCommitLeavesNothing)
{
    for (int i = 0; i < 5; ++i)
        writeFile(in(QStringLiteral("f%1").arg(i)), QByteArray(100000, char('a' + i)));
    {
        TransferBatch batch(m_limits);
        for (int i = 0; i < 5; ++i)
            stageOk(batch, QStringLiteral("f%1").arg(i), QStringLiteral("f%1").arg(i));
    }
    EXPECT_EQ(entries(m_target), QStringList());
    EXPECT_EQ(entries(m_source).size(), 5);
}

TEST_P(TransferBatchTest, ExistingTargetsFollowTheOverwriteOption)
{
    writeFile(in(QStringLiteral("a")), "new a");
    writeFile(in(QStringLiteral("b")), "new b");
    writeFile(in(QStringLiteral("c")), "new c");
    for (const bool overwrite : { false, true }) {
        SCOPED_TRACE(overwrite ? "overwrite" : "keep");
        for (const QString &name : entries(m_target))
            QFile::remove(out(name));
        writeFile(out(QStringLiteral("a")), "old a");
        TransferOptions options;
        options.overwrite = overwrite;
        TransferBatch batch(m_limits);
        int ticket = -1;
        // There before staging.
        const TransferResult first
            = batch.stage(in(QStringLiteral("a")), out(QStringLiteral("a")), options, false, ticket);
        if (!overwrite) {
            EXPECT_EQ(first.code, TransferCode::Exists);
            EXPECT_EQ(ticket, -1);
        }
        // Appears between staging and commit.
        const int b = stageOk(batch, QStringLiteral("b"), QStringLiteral("b"), options);
        const int c = stageOk(batch, QStringLiteral("c"), QStringLiteral("c"), options);
        writeFile(out(QStringLiteral("b")), "intruder");
        const std::vector<TransferResult> results = batch.commit();
        EXPECT_EQ(results[std::size_t(b)].code, overwrite ? TransferCode::Ok : TransferCode::Exists);
        EXPECT_EQ(readFile(out(QStringLiteral("a"))), overwrite ? QByteArray("new a") : QByteArray("old a"));
        EXPECT_EQ(readFile(out(QStringLiteral("b"))), overwrite ? QByteArray("new b") : QByteArray("intruder"));
        // The others of the batch are not held up by the one that failed.
        EXPECT_TRUE(results[std::size_t(c)].ok());
        EXPECT_EQ(readFile(out(QStringLiteral("c"))), QByteArray("new c"));
        EXPECT_EQ(entries(m_target), (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }));
    }
}

TEST_P(TransferBatchTest, CopiesForOneNameArePublishedInStagingOrder)
{
    writeFile(in(QStringLiteral("first")), "first");
    writeFile(in(QStringLiteral("second")), "second");
    writeFile(in(QStringLiteral("other")), "other");
    // Reversed: the names are published in the least favourable order, which
    // shows every time what the threads would show only now and then.
    for (const bool reversed : { false, true }) {
        for (const bool overwrite : { false, true }) {
            SCOPED_TRACE(std::string(reversed ? "reversed, " : "") + (overwrite ? "overwrite" : "keep"));
            QFile::remove(out(QStringLiteral("x")));
            QFile::remove(out(QStringLiteral("y")));
            TransferOptions options;
            options.overwrite = overwrite;
            TransferBatchLimits limits = m_limits;
            limits.reversePublishOrder = reversed;
            TransferBatch batch(limits);
            stageOk(batch, QStringLiteral("first"), QStringLiteral("x"), options);
            stageOk(batch, QStringLiteral("other"), QStringLiteral("y"), options);
            stageOk(batch, QStringLiteral("second"), QStringLiteral("x"), options);
            const std::vector<TransferResult> results = batch.commit();
            EXPECT_TRUE(results[0].ok());
            EXPECT_TRUE(results[1].ok());
            EXPECT_EQ(results[2].code, overwrite ? TransferCode::Ok : TransferCode::Exists);
            EXPECT_EQ(readFile(out(QStringLiteral("x"))), overwrite ? QByteArray("second") : QByteArray("first"));
            EXPECT_EQ(readFile(out(QStringLiteral("y"))), QByteArray("other"));
            EXPECT_EQ(entries(m_target), (QStringList { QStringLiteral("x"), QStringLiteral("y") }));
        }
    }
}

TEST_P(TransferBatchTest, AMoveRenamesAtOnceOnOneFileSystemAndOtherwiseWaits)
{
    writeFile(in(QStringLiteral("m")), "moved");
    TransferBatch batch(m_limits);
    int ticket = -1;
    const TransferResult staged = batch.stage(in(QStringLiteral("m")), out(QStringLiteral("m")), {}, true, ticket);
    ASSERT_TRUE(staged.ok()) << staged.message.toStdString();
    if (!GetParam().acrossFileSystems) {
        EXPECT_EQ(staged.method, TransferMethod::Renamed);
        EXPECT_TRUE(staged.sourceRemoved);
        EXPECT_EQ(ticket, -1);
        EXPECT_TRUE(batch.empty());
        EXPECT_EQ(readFile(out(QStringLiteral("m"))), QByteArray("moved"));
        return;
    }
    EXPECT_EQ(staged.method, TransferMethod::Staged);
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("m"))));
    const std::vector<TransferResult> results = batch.commit();
    ASSERT_TRUE(results[0].ok());
    // The caller deletes the source once the copy is in place.
    EXPECT_TRUE(QFile::exists(in(QStringLiteral("m"))));
    EXPECT_EQ(readFile(out(QStringLiteral("m"))), QByteArray("moved"));
}

// A held source moved onto its own name, or onto another link of it, with
// its folder's identity given by the caller: rename(2) would answer success
// and do nothing, and the caller would delete or forget the input. Nothing
// is moved, written or removed.
TEST_P(TransferBatchTest, AHeldMoveOntoItselfIsRefused)
{
    // "alone" has one link, so only its own name can be it; "self" and
    // "twin" are two names of one file.
    writeFile(in(QStringLiteral("alone")), "data");
    writeFile(in(QStringLiteral("self")), "data");
    ASSERT_EQ(
        ::link(encoded(in(QStringLiteral("self"))).constData(), encoded(in(QStringLiteral("twin"))).constData()), 0);
    const int dir = ::open(encoded(m_source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    struct stat folder = {};
    ASSERT_EQ(::fstat(dir, &folder), 0);
    struct Row {
        const char *what;
        const char *source;
        const char *target;
        bool overwrite;
    };
    const Row rows[] = {
        { "onto its name", "alone", "alone", false },
        { "onto its name, overwrite", "alone", "alone", true },
        { "a linked file onto its name, overwrite", "self", "self", true },
        { "onto another link of it", "twin", "self", false },
        { "onto another link of it, overwrite", "twin", "self", true },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        OpenSource open = heldAt(dir, folder, row.source);
        ASSERT_GE(open.fd, 0);
        TransferOptions options;
        options.overwrite = row.overwrite;
        TransferBatch batch(m_limits);
        int ticket = -1;
        const TransferResult result
            = batch.stage(in(QLatin1String(row.source)), in(QLatin1String(row.target)), options, true, ticket, &open);
        ::close(open.fd);
        EXPECT_EQ(result.code, TransferCode::SameFile) << result.message.toStdString();
        EXPECT_FALSE(result.sourceRemoved);
        EXPECT_TRUE(batch.empty());
        EXPECT_EQ(entries(m_source),
            (QStringList { QStringLiteral("alone"), QStringLiteral("self"), QStringLiteral("twin") }));
        EXPECT_EQ(readFile(in(QLatin1String(row.target))), QByteArray("data"));
    }
    ::close(dir);
}

// An overwriting copy of a held source looks at its target only where the
// target could be the source: its own name in its own folder, or any name
// while it has more than one link. Those copies are refused and write
// nothing; a copy of a file with one link to another name is made.
TEST_P(TransferBatchTest, AHeldCopyOverwritesNoNameOfItsSource)
{
    writeFile(in(QStringLiteral("alone")), "data");
    writeFile(in(QStringLiteral("self")), "data");
    ASSERT_EQ(
        ::link(encoded(in(QStringLiteral("self"))).constData(), encoded(in(QStringLiteral("twin"))).constData()), 0);
    const UniqueFd dir(::open(encoded(m_source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir.valid());
    struct stat folder = {};
    ASSERT_EQ(::fstat(dir.get(), &folder), 0);
    struct Row {
        const char *what;
        const char *source;
        const char *target;
        bool refused;
    };
    const Row rows[] = {
        { "onto its name", "alone", "alone", true },
        { "a linked file onto its name", "self", "self", true },
        { "onto another link of it", "twin", "self", true },
        { "onto another name", "alone", "other", false },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const OpenSource open = heldAt(dir.get(), folder, row.source);
        const UniqueFd fd(open.fd);
        ASSERT_TRUE(fd.valid());
        TransferOptions options;
        options.overwrite = true;
        TransferBatch batch(m_limits);
        int ticket = -1;
        TransferResult result
            = batch.stage(in(QLatin1String(row.source)), in(QLatin1String(row.target)), options, false, ticket, &open);
        if (result.method == TransferMethod::Staged)
            result = batch.commit().at(0);
        if (row.refused) {
            EXPECT_EQ(result.code, TransferCode::SameFile) << result.message.toStdString();
            EXPECT_EQ(entries(m_source),
                (QStringList { QStringLiteral("alone"), QStringLiteral("self"), QStringLiteral("twin") }));
        } else {
            EXPECT_TRUE(result.ok()) << result.message.toStdString();
            EXPECT_EQ(readFile(in(QLatin1String(row.target))), QByteArray("data"));
        }
        EXPECT_EQ(statOf(in(QLatin1String(row.source))).st_ino, open.attributes.st_ino);
        EXPECT_EQ(statOf(in(QLatin1String(row.source))).st_nlink, open.attributes.st_nlink);
        EXPECT_EQ(readFile(in(QLatin1String(row.source))), QByteArray("data"));
    }
}

TEST_P(TransferBatchTest, AnOpenSourceIsReadFromItsDescriptor)
{
    writeFile(in(QStringLiteral("held")), "as opened");
    OpenSource open;
    open.fd = ::open(encoded(in(QStringLiteral("held"))).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open.fd, 0);
    ASSERT_EQ(::fstat(open.fd, &open.attributes), 0);
    // Another file now stands under the name: the copy is of the one held.
    QFile::remove(in(QStringLiteral("held")));
    writeFile(in(QStringLiteral("held")), "replaced");
    TransferBatch batch(m_limits);
    int ticket = -1;
    const TransferResult staged
        = batch.stage(in(QStringLiteral("held")), out(QStringLiteral("held")), {}, false, ticket, &open);
    ASSERT_TRUE(staged.ok()) << staged.message.toStdString();
    EXPECT_TRUE(batch.commit()[0].ok());
    EXPECT_EQ(readFile(out(QStringLiteral("held"))), QByteArray("as opened"));
    ::close(open.fd);
}

// A batch whose copies hit a file-size limit (as a full disk would) in a
// child process: the failing copy is reported, by the stage or by the
// commit, and leaves nothing; the small one is published.
TEST_P(TransferBatchTest, ACopyThatFailsLeavesNothing)
{
    writeFile(in(QStringLiteral("small")), "fits");
    writeFile(in(QStringLiteral("large")), QByteArray(qsizetype(256) * 1024, 'L'));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = rlim_t(64) * 1024;
        ::setrlimit(RLIMIT_FSIZE, &rl);
        TransferBatch batch(m_limits);
        int small = -1;
        int large = -1;
        const bool smallStaged
            = batch.stage(in(QStringLiteral("small")), out(QStringLiteral("small")), {}, false, small).ok();
        const TransferResult staged
            = batch.stage(in(QStringLiteral("large")), out(QStringLiteral("large")), {}, false, large);
        const std::vector<TransferResult> results = batch.commit();
        const bool largeFailed = large < 0 ? staged.code == TransferCode::TooLarge
                                           : results[std::size_t(large)].code == TransferCode::TooLarge;
        ::_exit(smallStaged && results[std::size_t(small)].ok() && largeFailed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(entries(m_target), QStringList { QStringLiteral("small") });
    EXPECT_EQ(readFile(out(QStringLiteral("small"))), QByteArray("fits"));
}

TEST_P(TransferBatchTest, TheLimitsSayWhenToCommit)
{
    writeFile(in(QStringLiteral("a")), QByteArray(1000, 'a'));
    writeFile(in(QStringLiteral("b")), QByteArray(1000, 'b'));
    struct Limit {
        const char *name;
        TransferBatchLimits limits;
        int dueAfter; // staged copies
    };
    Limit byCount { "count", m_limits, 2 };
    byCount.limits.maxFiles = 2;
    // The bytes count when a copy is queued, also where a thread has not
    // written it yet (a batch of large files otherwise grows past the limit).
    Limit byBytes { "bytes", m_limits, 1 };
    byBytes.limits.maxBytes = 500;
    Limit byAge { "age", m_limits, 1 };
    byAge.limits.maxAge = std::chrono::milliseconds(0);
    for (const Limit &limit : { byCount, byBytes, byAge }) {
        SCOPED_TRACE(limit.name);
        TransferBatch batch(limit.limits);
        EXPECT_FALSE(batch.due());
        for (int staged = 1; staged <= 2; ++staged) {
            stageOk(batch, staged == 1 ? QStringLiteral("a") : QStringLiteral("b"),
                QStringLiteral("%1-%2").arg(QLatin1String(limit.name)).arg(staged));
            EXPECT_EQ(batch.due(), staged >= limit.dueAfter) << staged;
        }
        batch.commit();
    }
}

// Many large files staged faster than the threads copy them: the byte limit
// still says "due" once the queued data reaches it.
TEST_P(TransferBatchTest, TheByteLimitCountsCopiesStillQueued)
{
    const QByteArray data(qsizetype(4) * 1024 * 1024, 'q');
    for (int i = 0; i < 6; ++i)
        writeFile(in(QStringLiteral("q%1").arg(i)), data);
    TransferBatchLimits limits = m_limits;
    limits.maxBytes = 3 * data.size();
    TransferBatch batch(limits);
    for (int i = 0; i < 6; ++i) {
        stageOk(batch, QStringLiteral("q%1").arg(i), QStringLiteral("q%1").arg(i));
        EXPECT_EQ(batch.due(), i >= 2) << i;
    }
    batch.commit();
    EXPECT_EQ(entries(m_target).size(), 6);
}

// A commit of a few copies flushes each of them, and the caller's file too
// (the move journal), instead of the whole file system; a larger one flushes
// the file system once.
TEST_P(TransferBatchTest, AFewCopiesAreFlushedEachAndManyByTheirFileSystem)
{
    const QString journal = m_disk.filePath(QStringLiteral("journal"));
    writeFile(journal, "records");
    struct Row {
        int copies;
        int fileSystems;
        int files; // the copies and the journal
    };
    TransferBatchLimits limits = m_limits;
    limits.flushEachUpTo = 2;
    for (const Row &row : { Row { 1, 0, 2 }, Row { 2, 0, 3 }, Row { 3, 1, 0 } }) {
        SCOPED_TRACE(row.copies);
        TransferBatch batch(limits);
        for (int i = 0; i < row.copies; ++i) {
            const QString name = QStringLiteral("c%1-%2").arg(row.copies).arg(i);
            writeFile(in(name), name.toUtf8());
            stageOk(batch, name, name);
        }
        for (const TransferResult &result : batch.commit({ journal }))
            EXPECT_EQ(result.method, TransferMethod::Copied) << result.message.toStdString();
        EXPECT_EQ(batch.lastCommitFlushes().fileSystems, row.fileSystems);
        EXPECT_EQ(batch.lastCommitFlushes().files, row.files);
    }
}

// The flush of the file system is the one the commits share: it comes after
// every copy is written and before any is published, on a descriptor of the
// targets' file system; where it fails, each copy is flushed on its own and
// still published.
TEST_P(TransferBatchTest, ManyCopiesAreFlushedBeforeAnyIsPublished)
{
    struct Flush {
        QStringList seen; // the target folder at the flush
        dev_t device = 0;
    };
    std::vector<Flush> flushes;
    int failWith = 0;
    FileSystemFlushes shared([&](int fd) {
        struct stat st = {};
        ::fstat(fd, &st);
        QStringList named = entries(m_target); // without O_TMPFILE a copy waits under a hidden name
        named.removeIf([](const QString &name) { return name.startsWith(QStringLiteral(".travesko-")); });
        flushes.push_back({ named, st.st_dev });
        return failWith;
    });
    TransferBatchLimits limits = m_limits;
    limits.flushes = &shared;
    for (const int error : { 0, EIO }) {
        SCOPED_TRACE(error);
        failWith = error;
        flushes.clear();
        const QStringList before = entries(m_target);
        TransferBatch batch(limits);
        const int copies = limits.flushEachUpTo + 2;
        for (int i = 0; i < copies; ++i) {
            const QString name = QStringLiteral("f%1-%2").arg(error).arg(i);
            writeFile(in(name), name.toUtf8());
            stageOk(batch, name, name);
        }
        for (const TransferResult &result : batch.commit())
            EXPECT_EQ(result.method, TransferMethod::Copied) << result.message.toStdString();
        ASSERT_EQ(flushes.size(), 1U);
        EXPECT_EQ(flushes[0].seen, before);
        EXPECT_EQ(flushes[0].device, deviceOf(m_target));
        EXPECT_EQ(batch.lastCommitFlushes().files, error ? copies : 0);
        EXPECT_EQ(entries(m_target).size(), before.size() + copies);
        for (int i = 0; i < copies; ++i) {
            const QString name = QStringLiteral("f%1-%2").arg(error).arg(i);
            EXPECT_EQ(readFile(out(name)), name.toUtf8());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, TransferBatchTest, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
