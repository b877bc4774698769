// The move journal: what it records comes back, names of any kind included,
// and a journal of the first version still reads; after a crash a recorded
// move is completed and a recorded copy handed back only when the input is
// still the file it was and its target holds the same bytes (those of the
// work file it was copied from, when it names one); a copy's input is never
// deleted; the journal goes once read.

#include "common/transfer/file_transfer.h"
#include "common/transfer/move_journal.h"
#include "common/transfer/remote_publish_journal.h"
#include "platform/remote/remote_files.h"

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace travesko;
using travesko::test::readFile;
using travesko::test::writeFile;

namespace {

TEST(MoveJournal, RecordsComeBackWithAnyName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = dir.filePath(QStringLiteral("rule.moves"));
    std::vector<MoveRecord> records;
    for (const QString &name : { QStringLiteral("plain.txt"), QStringLiteral("two words; \"quoted\".txt"),
             QStringLiteral("line\nbreak"), QStringLiteral("grüße ✓.bin") }) {
        MoveRecord record;
        record.input = dir.filePath(name);
        record.identity.device = 2049;
        record.identity.inode = 123456789012ULL;
        record.identity.size = 5000000000LL;
        record.identity.modified = { 1700000000, 999999999 };
        record.target = QStringLiteral("/out/") + name;
        // Every other one a copy with a work file and a note of any bytes.
        record.keepInput = records.size() % 2 == 1;
        if (record.keepInput) {
            record.copiedFrom = QStringLiteral("/work/") + name;
            record.note = QByteArray("12 34 ") + name.toUtf8() + QByteArray("\0\n ", 4);
        }
        records.push_back(record);
    }
    ASSERT_TRUE(writeMoveJournal(journal, records).ok());
    const std::vector<MoveRecord> read = readMoveJournal(journal);
    ASSERT_EQ(read.size(), records.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].input, records[i].input);
        EXPECT_EQ(read[i].target, records[i].target);
        EXPECT_EQ(read[i].identity.inode, records[i].identity.inode);
        EXPECT_EQ(read[i].identity.size, records[i].identity.size);
        EXPECT_EQ(read[i].identity.modified.tv_nsec, records[i].identity.modified.tv_nsec);
        EXPECT_EQ(read[i].keepInput, records[i].keepInput);
        EXPECT_EQ(read[i].copiedFrom, records[i].copiedFrom);
        EXPECT_EQ(read[i].note, records[i].note);
    }
    // A damaged line is passed over, the others still count; a file of
    // something else is no journal.
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("not a record\n");
    file.close();
    EXPECT_EQ(readMoveJournal(journal).size(), records.size());
    writeFile(journal, "[FrameVidaDi1Common]\n");
    EXPECT_TRUE(readMoveJournal(journal).empty());
    // One a crash of the first version left: moves, seven fields.
    writeFile(journal,
        "travesko-moves 1\n" + QFile::encodeName(records[0].input).toBase64() + " 1 2 3 4 5 "
            + QFile::encodeName(records[0].target).toBase64() + "\n");
    const std::vector<MoveRecord> old = readMoveJournal(journal);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].input, records[0].input);
    EXPECT_EQ(old[0].identity.size, 3);
    EXPECT_FALSE(old[0].keepInput);
    // Flushed at once, it reads the same.
    ASSERT_TRUE(writeMoveJournal(journal, records, JournalFlush::Now).ok());
    EXPECT_EQ(readMoveJournal(journal).size(), records.size());
    EXPECT_TRUE(readMoveJournal(dir.filePath(QStringLiteral("missing"))).empty());
}

TEST(MoveJournal, OnlyAMoveWhoseTargetHoldsTheInputIsCompleted)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("in")) && QDir(dir.path()).mkpath(QStringLiteral("out")));
    const QString in = dir.filePath(QStringLiteral("in/"));
    const QString out = dir.filePath(QStringLiteral("out/"));
    struct Case {
        const char *name;
        QByteArray target; // nothing: no target
        bool changeInput; // the input was written to after the move began
        bool inputDeleted;
        bool copy = false; // a copy record: the input stays in any case
        QByteArray workFile = {}; // the target's bytes came from this work file
        bool handedBack = false;
    };
    const Case cases[] = {
        { "same bytes", "content", false, true, false, {}, true },
        { "other bytes", "CONTENT", false, false },
        { "shorter", "conten", false, false },
        { "no target", QByteArray(), false, false },
        { "input changed", "content", true, false },
        { "copy in place", "content", false, false, true, {}, true },
        { "copy not published", QByteArray(), false, false, true },
        { "copy other bytes", "CONTENT", false, false, true },
        { "copy input changed", "content", true, false, true },
        { "encrypted move", "sealed", false, true, false, "sealed", true },
        { "encrypted, other work file", "sealed", false, false, false, "resealed" },
    };
    std::vector<MoveRecord> records;
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        writeFile(in + name, "content");
        records.push_back({ in + name, fileIdentity(in + name), out + name, c.copy });
        records.back().note = c.name;
        if (!c.workFile.isNull()) {
            records.back().copiedFrom = dir.filePath(name + QStringLiteral(".work"));
            writeFile(records.back().copiedFrom, c.workFile);
        }
        if (!c.target.isNull())
            writeFile(out + name, c.target);
        if (c.changeInput) {
            const struct timespec later[2] = { { 1, 0 }, { 1, 0 } };
            ::utimensat(AT_FDCWD, QFile::encodeName(in + name).constData(), later, 0);
        }
    }
    // A move that ended before the crash: nothing to do.
    records.push_back({ in + QStringLiteral("gone"), FileIdentity { 1, 2, 3, {} }, out + QStringLiteral("gone") });
    const QString journal = dir.filePath(QStringLiteral("rule.moves"));
    ASSERT_TRUE(writeMoveJournal(journal, records).ok());

    QStringList lines;
    QList<QByteArray> handedBack;
    EXPECT_EQ(completeInterruptedMoves(
                  journal, [&lines](const QString &line) { lines << line; },
                  [&handedBack](const MoveRecord &record) {
                      handedBack << record.note;
                      return true;
                  }),
        3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(QFile::exists(in + name), !c.inputDeleted);
        EXPECT_EQ(readFile(out + name), c.target);
        EXPECT_EQ(handedBack.contains(c.name), c.handedBack);
    }
    EXPECT_FALSE(QFile::exists(journal));
    ASSERT_EQ(lines.size(), 7) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("Interrupted move completed: ") + in + QStringLiteral("same bytes")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" left as it is")));
    EXPECT_TRUE(
        lines[4].startsWith(QStringLiteral("Interrupted copy completed: ") + in + QStringLiteral("copy in place")));
    // Nothing recorded: nothing done.
    EXPECT_EQ(completeInterruptedMoves(journal, {}), 0);
}

// A stop ends the look between two records and keeps the journal; what was
// handed over is settled all the same, and the next try takes every record
// again. Settling that fails keeps the journal too.
TEST(MoveJournal, AStopOrAnUnsettledRecordKeepsTheJournal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString in = dir.filePath(QStringLiteral("in/"));
    const QString out = dir.filePath(QStringLiteral("out/"));
    ASSERT_TRUE(QDir().mkpath(in) && QDir().mkpath(out));
    std::vector<MoveRecord> records;
    for (const QString &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }) {
        writeFile(in + name, "content " + name.toUtf8());
        writeFile(out + name, "content " + name.toUtf8());
        records.push_back({ in + name, fileIdentity(in + name), out + name, true });
    }
    const QString journal = dir.filePath(QStringLiteral("rule.moves"));
    ASSERT_TRUE(writeMoveJournal(journal, records).ok());

    int handed = 0;
    int settled = 0;
    const auto inPlace = [&handed](const MoveRecord &) {
        ++handed;
        return true;
    };
    EXPECT_EQ(completeInterruptedMoves(
                  journal, {}, inPlace, [&handed] { return handed == 1; },
                  [&settled] {
                      ++settled;
                      return true;
                  }),
        1);
    EXPECT_EQ(settled, 1);
    EXPECT_TRUE(QFile::exists(journal));

    EXPECT_EQ(completeInterruptedMoves(journal, {}, inPlace, {}, [] { return false; }), 3);
    EXPECT_TRUE(QFile::exists(journal));
    EXPECT_EQ(completeInterruptedMoves(journal, {}, inPlace, {}, [] { return true; }), 3);
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_EQ(handed, 7);
    for (const MoveRecord &record : records)
        EXPECT_TRUE(QFile::exists(record.input)) << record.input.toStdString();
}

} // namespace

namespace {

// A server's files by path, for the remote journal's questions.
class FakeRemote final : public remote::RemoteFiles {
public:
    QMap<QString, qint64> sizes;
    remote::RemoteProtocol protocol() const override { return remote::RemoteProtocol::SFtp; }
    bool isConnected() override { return true; }
    Status reconnect() override { return {}; }
    Result<QString> currentDir() override { return QStringLiteral("/"); }
    Result<QString> changeDir(const QString &dir) override { return dir; }
    Status makeDir(const QString &) override { return {}; }
    Result<QList<remote::RemoteEntry>> listDir(const QString &) override { return QList<remote::RemoteEntry>(); }
    Result<qint64> fileSize(const QString &path) override
    {
        if (path.contains(QStringLiteral("unreadable")))
            return makeError(ErrorCode::Io, QStringLiteral("the server cannot tell"));
        if (!sizes.contains(path))
            return makeError(ErrorCode::NotFound, QStringLiteral("No such file"));
        return sizes.value(path);
    }
    Status disconnect() override { return {}; }
    Status abortTransfer() override { return {}; }
};

} // namespace

// A rename on a server written down before it is sent, settled at the next
// delivery of the same input to the same place: arrived (partial gone, the
// final name holds the bytes), undone (the partial is removed), or unknown;
// a changed input, another place, or no record: nothing to settle.
TEST(RemotePublishJournal, AnEarlierRenameIsSettledOnceByWhatTheServerHolds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = dir.filePath(QStringLiteral("rule.moves.remote"));
    const QString input = dir.filePath(QStringLiteral("a.txt"));
    writeFile(input, "bytes");
    const QString place = QStringLiteral("sftp://anna@127.0.0.1:22/up");
    const RemotePublish publish { input, fileIdentity(input), place, QStringLiteral("/up/.a.txt.part"),
        QStringLiteral("/up/a.txt.1"), 5 };
    const struct {
        const char *name;
        QMap<QString, qint64> server;
        EarlierPublish state;
        bool partialRemoved;
    } rows[] = {
        { "arrived", { { QStringLiteral("/up/a.txt.1"), 5 } }, EarlierPublish::Arrived, false },
        { "never renamed", { { QStringLiteral("/up/.a.txt.part"), 5 } }, EarlierPublish::Undone, true },
        { "renamed, then cut", { { QStringLiteral("/up/a.txt.1"), 4 } }, EarlierPublish::Unknown, false },
        { "gone from the server", {}, EarlierPublish::Unknown, false },
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(notePublish(journal, publish));
        FakeRemote server;
        server.sizes = row.server;
        QStringList removed;
        QStringList lines;
        const auto remove = [&](const QString &path) -> Status {
            removed << path;
            return {};
        };
        const auto log = [&](const QString &line) { lines << line; };
        EXPECT_EQ(settleEarlierPublish(journal, input, place + QStringLiteral("/other"), server, remove, log).state,
            EarlierPublish::None);
        const SettledPublish settled = settleEarlierPublish(journal, input, place, server, remove, log);
        EXPECT_EQ(settled.state, row.state);
        EXPECT_EQ(settled.target, QStringLiteral("/up/a.txt.1"));
        EXPECT_EQ(removed, row.partialRemoved ? QStringList { QStringLiteral("/up/.a.txt.part") } : QStringList());
        EXPECT_EQ(lines.size(), row.state == EarlierPublish::Unknown ? 0 : 1);
        // Settled once: the record is gone.
        EXPECT_EQ(settleEarlierPublish(journal, input, place, server, remove, log).state, EarlierPublish::None);
    }

    // An input changed since: its record says nothing of it, and goes.
    ASSERT_TRUE(notePublish(journal, publish));
    writeFile(input, "other bytes");
    FakeRemote server;
    server.sizes.insert(QStringLiteral("/up/a.txt.1"), 5);
    EXPECT_EQ(settleEarlierPublish(journal, input, place, server, {}, {}).state, EarlierPublish::None);
    EXPECT_FALSE(QFile::exists(journal));
}
