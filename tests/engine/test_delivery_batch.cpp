// Copies of one scan that wait in the batch until it is committed, on a real
// rule: every file delivered once with its lines in the order the files were
// found; files that get one output name in the same scan follow the
// if-exists option as they would one after the other; a copy that fails at
// the commit is retried at once and keeps its input; claims of waiting files
// stay until their end; the journal holds what a crash would otherwise
// leave delivered twice, and a copy a crash left unrecorded is recorded.

#include "tests/engine/scan_cycle_fixture.h"

#include "common/transfer/file_transfer.h"
#include "common/transfer/move_journal.h"
#include "common/transfer/shared_flush.h"
#include "engine/delivery/delivery.h"
#include "engine/delivery/delivery_batch.h"
#include "engine/stores/file_memory.h"
#include "engine/stores/sqlite_handle.h"
#include "tests/support/test_paths.h"

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <csignal>

#include <sys/resource.h>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

RuleIni copying(const CycleHost &host, RuleFunction function)
{
    RuleIni ini = CycleHost::baseIni(7, host.in(), { host.out(1) }, function);
    ini.common[QStringLiteral("LogLevel")] = QStringLiteral("1");
    return ini;
}

// The packed DOS date the file memory keeps of a file.
quint32 dosDateOf(const QString &path) { return compat::fileAge(path).value_or(0); }

// The level-1 lines that contain `part`, in order.
QStringList linesWith(const Recorder &recorder, const QString &part)
{
    QStringList found;
    for (const Recorder::Line &line : recorder.lines())
        if (line.level == 1 && line.text.contains(part))
            found.append(line.text);
    return found;
}

TEST(DeliveryBatch, EveryFileOnceWithItsLinesInOrder)
{
    for (const RuleFunction function : { RuleFunction::Move, RuleFunction::Copy }) {
        SCOPED_TRACE(function == RuleFunction::Move ? "move" : "copy");
        RuleUnderTest t;
        t.load(copying(t.host, function));
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            names.append(QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0')));
            writeFile(t.host.in() + names.last(), QByteArray(100 + i, char('a' + i % 26)));
        }
        t.scan();
        EXPECT_EQ(filesIn(t.host.out(1)), names);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(readFile(t.host.out(1) + names[i]), QByteArray(100 + i, char('a' + i % 26)));
        EXPECT_EQ(filesIn(t.host.in()), function == RuleFunction::Move ? QStringList() : names);
        const QStringList done = linesWith(t.recorder,
            function == RuleFunction::Move ? QStringLiteral("[Win32] Moved ") : QStringLiteral("[Win32] Copied "));
        ASSERT_EQ(done.size(), 40) << t.recorder.dump().toStdString();
        for (int i = 0; i < 40; ++i)
            EXPECT_TRUE(done[i].contains(t.host.in() + names[i] + QStringLiteral(" to "))) << done[i].toStdString();
        EXPECT_EQ(t.recorder.eventCount(EventKind::FolderDelivery, true), 40);
        EXPECT_FALSE(t.recorder.has(QStringLiteral("Error"))) << t.recorder.dump().toStdString();
    }
}

// "A.txt" and "a.txt" both become "a.txt" (lower-case output names) within
// one scan, so the second copy is staged while the first waits for its name.
TEST(DeliveryBatch, OneOutputNameTwiceInAScanFollowsTheIfExistOption)
{
    struct Case {
        const char *name;
        int option;
        QStringList outputs;
        QByteArray content; // of "a.txt"
        QStringList inputsLeft;
    };
    const Case cases[] = {
        { "overwrite", 0, { QStringLiteral("a.txt") }, "lower", {} },
        { "fail", 1, { QStringLiteral("a.txt") }, "upper", { QStringLiteral("a.txt") } },
        { "counter", 2, { QStringLiteral("a.txt"), QStringLiteral("a.txt.1") }, "upper", {} },
        { "skip", 7, { QStringLiteral("a.txt") }, "upper", { QStringLiteral("a.txt") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RuleUnderTest t;
        RuleIni ini = copying(t.host, RuleFunction::Move);
        ini.output[QStringLiteral("fNameCase")] = QStringLiteral("1");
        ini.output[QStringLiteral("FailIfExist")] = QString::number(c.option);
        t.load(ini);
        // Found in name order: "A.txt" first.
        writeFile(t.host.in() + QStringLiteral("A.txt"), "upper");
        writeFile(t.host.in() + QStringLiteral("a.txt"), "lower");
        t.scan();
        EXPECT_EQ(filesIn(t.host.out(1)), c.outputs) << t.recorder.dump().toStdString();
        EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("a.txt")), c.content);
        if (c.option == 2) {
            EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("a.txt.1")), QByteArray("lower"));
        }
        EXPECT_EQ(filesIn(t.host.in()), c.inputsLeft);
    }
}

// The target of the first file appears after its copy was staged (the second
// file's in-use event puts it there): the commit fails that copy, the retry
// fails too, and the input stays; the second file is delivered.
TEST(DeliveryBatch, ACopyThatFailsAtTheCommitIsRetriedAndKeepsItsInput)
{
    RuleUnderTest t;
    RuleIni ini = copying(t.host, RuleFunction::Move);
    ini.output[QStringLiteral("FailIfExist")] = QStringLiteral("1");
    ini.output[QStringLiteral("Retries")] = QStringLiteral("1");
    ini.output[QStringLiteral("RetriesTime")] = QStringLiteral("0");
    ini.input[QStringLiteral("ExclFileInUse")] = QStringLiteral("1");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
    writeFile(t.host.in() + QStringLiteral("b.txt"), "b");
    const QString intruder = t.host.out(1) + QStringLiteral("a.txt");
    t.recorder.onEvent = [&intruder](const CycleEvent &event) {
        if (event.kind == EventKind::InUse && event.fileName == QStringLiteral("b.txt"))
            writeFile(intruder, "intruder");
    };
    t.scan();
    EXPECT_EQ(readFile(intruder), QByteArray("intruder")) << t.recorder.dump().toStdString();
    EXPECT_EQ(readFile(t.host.in() + QStringLiteral("a.txt")), QByteArray("a"));
    EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("b.txt")), QByteArray("b"));
    EXPECT_FALSE(QFile::exists(t.host.in() + QStringLiteral("b.txt")));
    EXPECT_EQ(t.recorder.count(QStringLiteral("[Win32] Move Exception Error "), 1), 2) << "the commit and the retry";
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32] Move Error, retry 1 after 0 seconds"), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("[Win32] Move Error ") + t.host.in() + QStringLiteral("a.txt to "), 1));
    EXPECT_TRUE(t.recorder.has(QStringLiteral("No destination received ") + t.host.in() + QStringLiteral("a.txt"), 1));
    EXPECT_EQ(t.recorder.eventCount(EventKind::FolderDelivery, false), 1);
    EXPECT_EQ(t.recorder.eventCount(EventKind::FolderDelivery, true), 1);
}

// With ExclLockedFiles a waiting file keeps its claim while later files are
// claimed and released; every claim is gone after the scan.
TEST(DeliveryBatch, AWaitingFileKeepsItsClaimUntilItsEnd)
{
    RuleUnderTest t;
    RuleIni ini = copying(t.host, RuleFunction::Move);
    ini.input[QStringLiteral("ExclLockedFiles")] = QStringLiteral("1");
    ini.input[QStringLiteral("ExclFileInUse")] = QStringLiteral("1");
    t.load(ini);
    writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
    writeFile(t.host.in() + QStringLiteral("b.txt"), "b");
    writeFile(t.host.in() + QStringLiteral("c.txt"), "c");
    const QString first = t.host.in() + QStringLiteral("a.txt");
    int heldWhileLater = 0;
    t.recorder.onEvent = [&](const CycleEvent &event) {
        if (event.kind == EventKind::InUse && event.fileName != QStringLiteral("a.txt")
            && t.host.lockedFiles.claimHolder({}, first) == 7)
            ++heldWhileLater;
    };
    t.scan();
    EXPECT_EQ(heldWhileLater, 2) << t.recorder.dump().toStdString();
    EXPECT_TRUE(t.host.lockedFiles.snapshot().empty());
    EXPECT_EQ(filesIn(t.host.out(1)).size(), 3);
}

// The moved inputs' descriptors are closed on another thread once their
// names are deleted; none of them outlives the scan.
TEST(DeliveryBatch, NoDescriptorOfAMovedInputOutlivesTheScan)
{
    RuleUnderTest t;
    t.load(copying(t.host, RuleFunction::Move));
    for (int i = 0; i < 40; ++i)
        writeFile(t.host.in() + QStringLiteral("f%1.txt").arg(i), "data");
    t.scan();
    EXPECT_TRUE(filesIn(t.host.in()).isEmpty());
    EXPECT_EQ(filesIn(t.host.out(1)).size(), 40);
    const QString in = QFileInfo(t.host.in()).canonicalFilePath();
    QStringList open;
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files)) {
        if (fd.symLinkTarget().startsWith(in))
            open.append(fd.symLinkTarget());
    }
    EXPECT_TRUE(open.isEmpty()) << open.join(u' ').toStdString();
}

} // namespace

namespace {

// A crash after the copy of "a.txt" was published but before its input was
// deleted: with a counter option the next scan would deliver a second copy,
// unless the move journal says the first one is in place.
TEST(DeliveryBatch, AMoveACrashInterruptedIsCompletedByTheNextScan)
{
    for (const bool journaled : { true, false }) {
        SCOPED_TRACE(journaled ? "journal" : "no journal");
        RuleUnderTest t;
        RuleIni ini = copying(t.host, RuleFunction::Move);
        ini.output[QStringLiteral("FailIfExist")] = QStringLiteral("2");
        t.load(ini);
        const QString input = t.host.in() + QStringLiteral("a.txt");
        const QString target = t.host.out(1) + QStringLiteral("a.txt");
        writeFile(input, "moved once");
        writeFile(target, "moved once");
        if (journaled) {
            ASSERT_TRUE(writeMoveJournal(
                t.rule->settings().names().Files.MoveJournalName, { MoveRecord { input, fileIdentity(input), target } })
                            .ok());
        }
        t.scan();
        EXPECT_FALSE(QFile::exists(input));
        EXPECT_EQ(filesIn(t.host.out(1)).size(), journaled ? 1 : 2) << t.recorder.dump().toStdString();
        EXPECT_EQ(t.recorder.has(QStringLiteral("Interrupted move completed: ") + input, 1), journaled);
        EXPECT_FALSE(QFile::exists(t.rule->settings().names().Files.MoveJournalName));
    }
}

// The journal holds the deliveries in flight that a crash would otherwise
// leave delivered twice, from before their copies appear until their inputs
// are gone and the file memory has them: moves, and copies the file memory is
// to hold, in a batch (the whole commit) or one at a time (MaxFilesAtOnce).
// With overwrite a delivery cut short is simply made again: no journal.
TEST(DeliveryBatch, TheJournalHoldsWhatACrashWouldDeliverTwice)
{
    struct Case {
        const char *name;
        RuleFunction function;
        int option; // FailIfExist
        int maxFiles; // MaxFilesAtOnce: one file at a time, no batch
        bool fileMem;
        int records; // in the journal when the first copy is in place
    };
    const Case cases[] = {
        { "batched move, counter", RuleFunction::Move, 2, 0, false, 2 },
        { "batched move, overwrite", RuleFunction::Move, 0, 0, false, 0 },
        { "batched copy, file memory, counter", RuleFunction::Copy, 2, 0, true, 2 },
        { "batched copy, file memory, skip", RuleFunction::Copy, 7, 0, true, 2 },
        { "batched copy, file memory, overwrite", RuleFunction::Copy, 0, 0, true, 0 },
        { "batched copy, no file memory", RuleFunction::Copy, 2, 0, false, 0 },
        { "move one at a time, counter", RuleFunction::Move, 2, 5, false, 1 },
        { "move one at a time, overwrite", RuleFunction::Move, 0, 5, false, 0 },
        { "copy one at a time, file memory, counter", RuleFunction::Copy, 2, 5, true, 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RuleUnderTest t;
        RuleIni ini = copying(t.host, c.function);
        ini.output[QStringLiteral("FailIfExist")] = QString::number(c.option);
        ini.input[QStringLiteral("MaxFilesAtOnce")] = QString::number(c.maxFiles);
        ini.input[QStringLiteral("FileMem")] = c.fileMem ? QStringLiteral("1") : QStringLiteral("0");
        t.load(ini);
        const QStringList names { QStringLiteral("a.txt"), QStringLiteral("b.txt") };
        for (const QString &name : names)
            writeFile(t.host.in() + name, name.toUtf8());
        const QString journal = t.rule->settings().names().Files.MoveJournalName;
        std::vector<MoveRecord> seen;
        bool looked = false;
        t.recorder.onEvent = [&](const CycleEvent &event) {
            if (event.kind == EventKind::FolderDelivery && !looked) {
                looked = true;
                seen = readMoveJournal(journal);
            }
        };
        t.scan();
        ASSERT_TRUE(looked) << t.recorder.dump().toStdString();
        ASSERT_EQ(int(seen.size()), c.records);
        for (int i = 0; i < c.records; ++i) {
            EXPECT_EQ(seen[i].input, t.host.in() + names[i]);
            EXPECT_EQ(seen[i].target, t.host.out(1) + names[i]);
            EXPECT_EQ(seen[i].keepInput, c.function == RuleFunction::Copy);
            EXPECT_EQ(fileMemoryFromNote(seen[i].note).has_value(), c.fileMem);
        }
        EXPECT_FALSE(QFile::exists(journal));
        EXPECT_EQ(filesIn(t.host.out(1)), names);
        if (c.fileMem) {
            for (const QString &name : names)
                EXPECT_TRUE(t.rule->stores().fileMemory()->contains(name, 5, dosDateOf(t.host.in() + name), false));
        }
    }
}

// A crash after copies were published but before the file memory had them:
// the next scan finds them in place through the journal, records them and
// copies nothing a second time. A copy never published is made as usual.
TEST(DeliveryBatch, ACopyACrashLeftUnrecordedIsRecordedNotCopiedAgain)
{
    for (const bool journaled : { true, false }) {
        SCOPED_TRACE(journaled ? "journal" : "no journal");
        RuleUnderTest t;
        RuleIni ini = copying(t.host, RuleFunction::Copy);
        ini.output[QStringLiteral("FailIfExist")] = QStringLiteral("2");
        ini.input[QStringLiteral("FileMem")] = QStringLiteral("1");
        t.load(ini);
        std::vector<MoveRecord> records;
        for (const QString &name : { QStringLiteral("a.txt"), QStringLiteral("b.txt") }) {
            const QString input = t.host.in() + name;
            writeFile(input, name.toUtf8());
            MoveRecord record { input, fileIdentity(input), t.host.out(1) + name, true };
            record.note = fileMemoryNote({ name, 5, dosDateOf(input) });
            records.push_back(record);
        }
        // Only a.txt was published before the crash.
        writeFile(t.host.out(1) + QStringLiteral("a.txt"), "a.txt");
        if (journaled) {
            ASSERT_TRUE(writeMoveJournal(t.rule->settings().names().Files.MoveJournalName, records).ok());
        }
        t.scan();
        t.scan();
        const QStringList expected = journaled
            ? QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }
            : QStringList { QStringLiteral("a.txt"), QStringLiteral("a.txt.1"), QStringLiteral("b.txt") };
        EXPECT_EQ(filesIn(t.host.out(1)), expected) << t.recorder.dump().toStdString();
        EXPECT_EQ(filesIn(t.host.in()), (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));
        EXPECT_EQ(t.recorder.has(QStringLiteral("Interrupted copy completed: ") + records[0].input, 1), journaled);
        EXPECT_EQ(t.recorder.count(QStringLiteral("[Win32] Copied "), 1), journaled ? 1 : 2);
        EXPECT_FALSE(QFile::exists(t.rule->settings().names().Files.MoveJournalName));
    }
}

// No file of this process may grow past `bytes` while it lives: a write
// beyond fails with EFBIG (SIGXFSZ ignored), as writes on a full disk fail,
// without root. The rule's small copies still fit; its move journal and the
// file memory's rollback journal do not.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    struct rlimit m_saved = {};
    sighandler_t m_handler = SIG_DFL;
};

// A copy rule with file memory whose settings folder cannot be written (a
// full disk): it holds with one level-1 line instead of publishing copies
// that neither a crash nor the next scan could tell from new work, and goes
// on once its records can be written. Each file is copied once, whatever the
// if-exists option and whether its copy waits in a batch.
TEST(DeliveryBatch, ARuleWhoseRecordsCannotBeWrittenHoldsAndCopiesEachFileOnce)
{
    struct Case {
        const char *name;
        int option; // FailIfExist
        int maxFiles; // MaxFilesAtOnce: one file at a time, no batch
    };
    const Case cases[] = {
        { "batched, counter", 2, 0 },
        { "one at a time, counter", 2, 5 },
        { "batched, overwrite (no journal)", 0, 0 },
        { "one at a time, overwrite (no journal)", 0, 5 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RuleUnderTest t;
        RuleIni ini = copying(t.host, RuleFunction::Copy);
        ini.output[QStringLiteral("FailIfExist")] = QString::number(c.option);
        ini.input[QStringLiteral("MaxFilesAtOnce")] = QString::number(c.maxFiles);
        ini.input[QStringLiteral("FileMem")] = QStringLiteral("1");
        t.load(ini);
        const QStringList names { QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt") };
        for (const QString &name : names)
            writeFile(t.host.in() + name, name.toUtf8());
        {
            const FileSizeLimit full(64);
            for (int i = 0; i < 3; ++i)
                t.scan();
        }
        EXPECT_EQ(t.recorder.count(QStringLiteral("Rule held: its records cannot be written"), 1), 1)
            << t.recorder.dump().toStdString();
        EXPECT_LE(filesIn(t.host.out(1)).size(), names.size());
        t.scan();
        t.scan();
        EXPECT_EQ(t.recorder.count(QStringLiteral("Rule goes on: its records can be written again"), 1), 1);
        EXPECT_EQ(filesIn(t.host.out(1)), names) << t.recorder.dump().toStdString();
        EXPECT_EQ(t.recorder.count(QStringLiteral("[Win32] Copied "), 1), names.size());
        for (const QString &name : names)
            EXPECT_TRUE(t.rule->stores().fileMemory()->contains(name, 5, dosDateOf(t.host.in() + name), false));
        EXPECT_FALSE(QFile::exists(t.rule->settings().names().Files.MoveJournalName));
    }
}

// An idle copy rule passes over the files its file memory was found to hold
// while their records stay the same, without asking the memory again: rows
// removed behind the memory's back do not bring them back. A file that
// changed goes the whole way and the memory decides; a memory that forgot
// rows (a clear) is asked again for every file.
TEST(DeliveryBatch, AnIdleCopyRulePassesOverTheFilesItsMemoryHolds)
{
    RuleUnderTest t;
    RuleIni ini = copying(t.host, RuleFunction::Copy);
    ini.input[QStringLiteral("FileMem")] = QStringLiteral("1");
    ini.output[QStringLiteral("FailIfExist")] = QStringLiteral("2");
    t.rule = t.host.load(ini);
    // No log of the test's own: step lines go nowhere, as in a running rule.
    CycleEnvironment env;
    env.services = std::shared_ptr<RuleServices>(&t.recorder, [](RuleServices *) {});
    env.drives = os::RemovableDriveSources { t.host.dir("tmp") + QStringLiteral("nosys"),
        t.host.dir("tmp") + QStringLiteral("nomounts") };
    ScanCycle cycle(t.rule->runtime().scanParts(), t.host.lockedFiles, env);
    const auto copied = [&t] { return filesIn(t.host.out(1)); };
    writeFile(t.host.in() + QStringLiteral("a.txt"), "a");
    writeFile(t.host.in() + QStringLiteral("b.txt"), "b");
    cycle.scan();
    cycle.scan(); // asks the memory, which holds both
    ASSERT_EQ(copied(), (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));

    FileMemory *memory = t.rule->stores().fileMemory();
    Result<SqliteDatabase> other = SqliteDatabase::open(memory->fileName());
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(other.value().exec(QStringLiteral("DELETE FROM tblFileMemory")).ok());
    cycle.scan();
    EXPECT_EQ(copied(), (QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") }));

    writeFile(t.host.in() + QStringLiteral("a.txt"), "a changed");
    cycle.scan();
    EXPECT_EQ(copied(), (QStringList { QStringLiteral("a.txt"), QStringLiteral("a.txt.1"), QStringLiteral("b.txt") }));

    ASSERT_TRUE(other.value().exec(QStringLiteral("DELETE FROM tblFileMemory")).ok());
    ASSERT_TRUE(memory->clear(1));
    cycle.scan();
    EXPECT_EQ(copied(),
        (QStringList { QStringLiteral("a.txt"), QStringLiteral("a.txt.1"), QStringLiteral("a.txt.2"),
            QStringLiteral("b.txt"), QStringLiteral("b.txt.1") }));
}

// A flush of the whole file system that ends only when the test lets it.
class HeldFlush {
public:
    int flush()
    {
        std::unique_lock lock(m_lock);
        ++m_started;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        return 0;
    }
    void waitStarted()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_started > 0; });
    }
    void open()
    {
        const std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_started = 0;
    bool m_open = false;
};

// Two files of 100 bytes make a batch; the first batch's commit is held in
// its flush while the second is staged.
class GrowingBatch {
public:
    explicit GrowingBatch(TransferBatchLimits limits)
        : m_flushes([this](int) { return m_disk.flush(); })
    {
        limits.maxFiles = 2;
        limits.maxFilesWhileCommitting = 4;
        limits.flushEachUpTo = 0; // every commit waits for the held flush
        limits.flushes = &m_flushes;
        m_batch.emplace(limits);
    }
    ~GrowingBatch()
    {
        m_disk.open();
        m_batch.reset();
    }
    GrowingBatch(const GrowingBatch &) = delete;
    GrowingBatch &operator=(const GrowingBatch &) = delete;

    void stage(const QString &name)
    {
        const QString source = m_dir.path() + QStringLiteral("/in-") + name;
        writeFile(source, QByteArray(100, 'x'));
        int ticket = -1;
        const TransferResult staged
            = m_batch->stage(source, m_dir.path() + QStringLiteral("/") + name, TransferOptions {}, false, ticket);
        ASSERT_TRUE(staged.ok()) << staged.message.toStdString();
        m_batch->defer(ticket, [this, name](const TransferResult &committed) {
            if (committed.method == TransferMethod::Copied)
                copied.append(name);
        });
    }
    // The first batch, committing until the flush is let go.
    void commitFirstAndHoldIt()
    {
        stage(QStringLiteral("a"));
        stage(QStringLiteral("b"));
        ASSERT_TRUE(m_batch->due());
        m_batch->commitInBackground();
        m_disk.waitStarted();
    }

    HeldFlush &disk() { return m_disk; }
    DeliveryBatch &batch() { return *m_batch; }
    QStringList copied;

private:
    QTemporaryDir m_dir;
    HeldFlush m_disk;
    FileSystemFlushes m_flushes;
    std::optional<DeliveryBatch> m_batch;
};

// While the commit before is held in its flush, the file limit alone does
// not end the next batch (the scan would only wait) up to its limit for that
// time; the bytes and the age end it as before. Every file is delivered.
TEST(DeliveryBatch, ABatchGrowsPastItsFileLimitOnlyWhileTheCommitBeforeRuns)
{
    struct Case {
        const char *name;
        qint64 maxBytes;
        std::chrono::milliseconds maxAge;
        int dueAt; // files of the second batch when it is due
    };
    const Case cases[] = {
        { "file limit", qint64(1) << 30, std::chrono::hours(1), 4 },
        { "byte limit", 200, std::chrono::hours(1), 2 },
        { "age limit", qint64(1) << 30, std::chrono::milliseconds(0), 1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TransferBatchLimits limits;
        limits.maxBytes = c.maxBytes;
        limits.maxAge = c.maxAge;
        GrowingBatch t(limits);
        t.commitFirstAndHoldIt();
        int dueAt = 0;
        for (int i = 1; i <= 4 && dueAt == 0; ++i) {
            t.stage(QStringLiteral("c%1").arg(i));
            if (t.batch().due())
                dueAt = i;
        }
        EXPECT_EQ(dueAt, c.dueAt);
        t.disk().open();
        t.batch().commit();
        QStringList expected { QStringLiteral("a"), QStringLiteral("b") };
        for (int i = 1; i <= c.dueAt; ++i)
            expected.append(QStringLiteral("c%1").arg(i));
        EXPECT_EQ(t.copied, expected);
    }
}

// A batch that reached its file limit while the commit before ran is due as
// soon as that commit has ended, without another file.
TEST(DeliveryBatch, ABatchPastItsFileLimitIsDueOnceTheCommitBeforeEnds)
{
    GrowingBatch t({});
    t.commitFirstAndHoldIt();
    t.stage(QStringLiteral("c1"));
    t.stage(QStringLiteral("c2"));
    EXPECT_FALSE(t.batch().due());
    t.disk().open();
    // The commit ends on its own thread; nothing is timed here, the bound
    // only keeps a broken build from hanging.
    for (int i = 0; i < 3000 && !t.batch().due(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(t.batch().due());
    t.batch().commit();
    EXPECT_EQ(t.copied,
        (QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c1"), QStringLiteral("c2") }));
}

} // namespace
