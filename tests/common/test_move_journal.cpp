// The move journal: what it records comes back, names of any kind included;
// after a crash a recorded move is completed only when the input is still the
// file it was and its target holds the same bytes; the journal goes once read.

#include "common/move_journal.h"

#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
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
        records.push_back(record);
    }
    ASSERT_TRUE(WriteMoveJournal(journal, records).ok());
    const std::vector<MoveRecord> read = ReadMoveJournal(journal);
    ASSERT_EQ(read.size(), records.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].input, records[i].input);
        EXPECT_EQ(read[i].target, records[i].target);
        EXPECT_EQ(read[i].identity.inode, records[i].identity.inode);
        EXPECT_EQ(read[i].identity.size, records[i].identity.size);
        EXPECT_EQ(read[i].identity.modified.tv_nsec, records[i].identity.modified.tv_nsec);
    }
    // A damaged line is passed over, the others still count; a file of
    // something else is no journal.
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("not a record\n");
    file.close();
    EXPECT_EQ(ReadMoveJournal(journal).size(), records.size());
    writeFile(journal, "[FrameVidaDi1Common]\n");
    EXPECT_TRUE(ReadMoveJournal(journal).empty());
    EXPECT_TRUE(ReadMoveJournal(dir.filePath(QStringLiteral("missing"))).empty());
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
    };
    const Case cases[] = {
        { "same bytes", "content", false, true },
        { "other bytes", "CONTENT", false, false },
        { "shorter", "conten", false, false },
        { "no target", QByteArray(), false, false },
        { "input changed", "content", true, false },
    };
    std::vector<MoveRecord> records;
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        writeFile(in + name, "content");
        records.push_back({ in + name, fileIdentity(in + name), out + name });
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
    ASSERT_TRUE(WriteMoveJournal(journal, records).ok());

    QStringList lines;
    EXPECT_EQ(CompleteInterruptedMoves(journal, [&lines](const QString &line) { lines << line; }), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        EXPECT_EQ(QFile::exists(in + name), !c.inputDeleted);
        EXPECT_EQ(readFile(out + name), c.target);
    }
    EXPECT_FALSE(QFile::exists(journal));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("Interrupted move completed: ") + in + QStringLiteral("same bytes")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" left as it is")));
    // Nothing recorded: nothing done.
    EXPECT_EQ(CompleteInterruptedMoves(journal, {}), 0);
}

} // namespace
