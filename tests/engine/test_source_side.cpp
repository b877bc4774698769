// What the source side of a rule never does, tried as an attacker or a busy
// user would: follow a link swapped into a watched folder, delete an input
// that is its own target, take a file another process is still writing, or
// lose a name that is not valid UTF-8.

#include "tests/engine/scan_cycle_fixture.h"

#include "engine/delivery/delivery.h"
#include "engine/stores/rename_tables.h"
#include "platform/compat/path_bytes.h"
#include "tests/support/test_paths.h"

#include <QDirIterator>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace travesko;
using namespace travesko::engine;
using namespace travesko::test;

namespace {

// Every file below `folder`, links not followed, with its contents.
QMap<QString, QByteArray> treeOf(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(folder.size()), readFile(path));
    }
    return files;
}

void Symlink(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// Bytes of a file named by bytes.
void writeBytesNamed(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.constData(), size_t(content.size())), content.size());
    ::close(fd);
}

QByteArray readBytesNamed(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return QByteArray(buffer, int(std::max<ssize_t>(n, 0)));
}

} // namespace

// ---- Links swapped in between the listing and the delivery

TEST(SourceSide, ALinkSwappedInIsNeverFollowed)
{
    struct Case {
        const char *name;
        RuleFunction function;
        bool oneAtATime; // MaxFilesAtOnce: each file delivered before the next (no batch)
        bool rename; // UseMoveFile
    };
    const Case cases[] = {
        { "move, batch", RuleFunction::Move, false, false },
        { "move, one at a time", RuleFunction::Move, true, false },
        { "move by rename, batch", RuleFunction::Move, false, true },
        { "move by rename, one at a time", RuleFunction::Move, true, true },
        { "copy, batch", RuleFunction::Copy, false, false },
        { "copy, one at a time", RuleFunction::Copy, true, false },
        { "delete", RuleFunction::Delete, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RuleUnderTest t;
        const QString outside = t.host.dir("outside");
        QDir().mkpath(outside + QStringLiteral("dir"));
        writeFile(outside + QStringLiteral("secret.txt"), "SECRET");
        writeFile(outside + QStringLiteral("dir/inner.txt"), "SECRET INNER");
        const QMap<QString, QByteArray> outsideBefore = treeOf(outside);

        QDir().mkpath(t.host.in() + QStringLiteral("sub"));
        writeFile(t.host.in() + QStringLiteral("leak.txt"), "plain");
        writeFile(t.host.in() + QStringLiteral("keep.txt"), "kept");
        writeFile(t.host.in() + QStringLiteral("sub/inner.txt"), "plain inner");
        // After the input folder was listed (its sub-folders too), and before
        // any of its files is handled: the file and the sub-folder become links.
        t.host.afterListing = [&](const QString &folder) {
            if (folder != t.host.in())
                return;
            QFile::remove(t.host.in() + QStringLiteral("leak.txt"));
            Symlink(outside + QStringLiteral("secret.txt"), t.host.in() + QStringLiteral("leak.txt"));
            QDir(t.host.in() + QStringLiteral("sub")).removeRecursively();
            Symlink(outside + QStringLiteral("dir"), t.host.in() + QStringLiteral("sub"));
        };
        RuleIni ini = CycleHost::baseIni(7, t.host.in(), { t.host.out(1) }, c.function);
        ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
        ini.input[QStringLiteral("UseMoveFile")] = c.rename ? QStringLiteral("1") : QStringLiteral("0");
        ini.input[QStringLiteral("MaxFilesAtOnce")] = c.oneAtATime ? QStringLiteral("5") : QStringLiteral("0");
        t.load(ini);
        t.scan();

        EXPECT_EQ(treeOf(outside), outsideBefore) << t.recorder.dump().toStdString();
        for (const QByteArray &content : treeOf(t.host.out(1)))
            EXPECT_FALSE(content.startsWith("SECRET")) << t.recorder.dump().toStdString();
        EXPECT_TRUE(QFileInfo(t.host.in() + QStringLiteral("leak.txt")).isSymLink());
        EXPECT_TRUE(t.recorder.has(QStringLiteral("leak.txt is a symbolic link now; not followed, skipped"), 1))
            << t.recorder.dump().toStdString();
        EXPECT_TRUE(t.recorder.has(QStringLiteral("is reached through a symbolic link now; not followed"), 1));
        // The file that stayed a file goes its usual way.
        EXPECT_EQ(QFileInfo::exists(t.host.in() + QStringLiteral("keep.txt")), c.function == RuleFunction::Copy);
    }
}

// A link swapped in after the file was opened: the copy reads what was held,
// and the move's rename or deletion leaves the link and what it points to.
TEST(SourceSide, ALinkSwappedInDuringTheDeliveryIsLeftAlone)
{
    struct SwapOnDestination : Recorder {
        std::function<void()> swap;
        int runScript(Rule &rule, const ScriptRun &run, const CycleLog &log) override
        {
            if (run.step == QLatin1String("On Destination") && swap)
                swap();
            return Recorder::runScript(rule, run, log);
        }
    };
    struct Case {
        const char *name;
        RuleFunction function;
        bool oneAtATime;
        bool rename;
    };
    const Case cases[] = {
        { "move, batch", RuleFunction::Move, false, false },
        { "move, one at a time", RuleFunction::Move, true, false },
        { "move by rename", RuleFunction::Move, true, true },
        { "delete", RuleFunction::Delete, false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CycleHost host;
        SwapOnDestination recorder;
        const QString outside = host.dir("outside");
        QDir().mkpath(outside);
        writeFile(outside + QStringLiteral("secret.txt"), "SECRET");
        writeFile(host.in() + QStringLiteral("leak.txt"), "plain");
        recorder.swap = [&] {
            QFile::remove(host.in() + QStringLiteral("leak.txt"));
            Symlink(outside + QStringLiteral("secret.txt"), host.in() + QStringLiteral("leak.txt"));
        };
        RuleIni ini = CycleHost::baseIni(7, host.in(), { host.out(1) }, c.function);
        ini.input[QStringLiteral("UseMoveFile")] = c.rename ? QStringLiteral("1") : QStringLiteral("0");
        ini.input[QStringLiteral("MaxFilesAtOnce")] = c.oneAtATime ? QStringLiteral("5") : QStringLiteral("0");
        auto rule = host.load(ini);
        host.cycle(*rule, recorder)->scan();

        EXPECT_EQ(readFile(outside + QStringLiteral("secret.txt")), QByteArray("SECRET"))
            << recorder.dump().toStdString();
        EXPECT_TRUE(QFileInfo(host.in() + QStringLiteral("leak.txt")).isSymLink()) << recorder.dump().toStdString();
        for (const QByteArray &content : treeOf(host.out(1)))
            EXPECT_EQ(content, QByteArray("plain"));
        // Nor is the link itself carried into the destination.
        for (const QFileInfo &entry :
            QDir(host.out(1)).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            EXPECT_FALSE(entry.isSymLink()) << qPrintable(entry.fileName());
    }
}

// ---- A move whose target is its own input

TEST(SourceSide, AMoveOntoItselfKeepsTheInputAndDoesNotLoop)
{
    for (const bool rename : { true, false }) {
        SCOPED_TRACE(rename ? "UseMoveFile" : "copy and delete");
        RuleUnderTest t;
        // A rule that renames in place: *.txt matches R2.TXT (case ignored),
        // the expression does not, so its output name is its own name.
        RuleIni ini = CycleHost::baseIni(7, t.host.in(), { t.host.in() }, RuleFunction::Move);
        ini.input[QStringLiteral("ReadExt")] = QStringLiteral("*.txt");
        ini.input[QStringLiteral("RenameFiles")] = QStringLiteral("1");
        ini.input[QStringLiteral("UseMoveFile")] = rename ? QStringLiteral("1") : QStringLiteral("0");
        t.load(ini);
        RenameRule row;
        row.regularExpression = QStringLiteral("\\.txt$");
        row.replacement = QStringLiteral(".done");
        row.options = QStringLiteral("E"); // case matters
        ASSERT_TRUE(t.rule->stores().fileRenames()->append(row));
        writeFile(t.host.in() + QStringLiteral("R2.TXT"), "two");
        writeFile(t.host.in() + QStringLiteral("r1.txt"), "one");

        for (int scan = 1; scan <= 3; ++scan) {
            t.scan();
            EXPECT_EQ(filesIn(t.host.in()), (QStringList { QStringLiteral("R2.TXT"), QStringLiteral("r1.done") }))
                << t.recorder.dump().toStdString();
        }
        EXPECT_EQ(readFile(t.host.in() + QStringLiteral("R2.TXT")), QByteArray("two"));
        EXPECT_EQ(readFile(t.host.in() + QStringLiteral("r1.done")), QByteArray("one"));
        // One clear line per scan, no error, and no "changed while delivered" loop.
        EXPECT_EQ(t.recorder.count(QStringLiteral("R2.TXT is the input file itself; not delivered there"), 1), 3)
            << t.recorder.dump().toStdString();
        EXPECT_FALSE(t.recorder.has(QStringLiteral("changed while it was delivered")));
        EXPECT_FALSE(t.recorder.has(QStringLiteral("No destination received")));
        EXPECT_FALSE(t.rule->runtime().state().error.load());
    }
}

// The target is another name of the input (a hard link in the destination):
// a rename would do nothing and answer success, a copy would replace the
// input's own bytes. Either way the input must stay, with one clear line.
TEST(SourceSide, AMoveOntoAnotherLinkOfItsInputKeepsBoth)
{
    struct Case {
        const char *name;
        bool rename; // UseMoveFile
        bool oneAtATime; // MaxFilesAtOnce: no batch
    };
    const Case cases[] = {
        { "UseMoveFile, batch", true, false },
        { "UseMoveFile, one at a time", true, true },
        { "copy and delete, batch", false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RuleUnderTest t;
        RuleIni ini = CycleHost::baseIni(7, t.host.in(), { t.host.out(1) }, RuleFunction::Move);
        ini.input[QStringLiteral("UseMoveFile")] = c.rename ? QStringLiteral("1") : QStringLiteral("0");
        ini.input[QStringLiteral("MaxFilesAtOnce")] = c.oneAtATime ? QStringLiteral("5") : QStringLiteral("0");
        t.load(ini); // FailIfExist 0: overwrite
        const QString input = t.host.in() + QStringLiteral("twin.txt");
        const QString other = t.host.out(1) + QStringLiteral("twin.txt");
        writeFile(input, "both names");
        ASSERT_EQ(::link(compat::pathToBytes(input).constData(), compat::pathToBytes(other).constData()), 0);
        writeFile(t.host.in() + QStringLiteral("plain.txt"), "plain");

        t.scan();
        EXPECT_EQ(filesIn(t.host.in()), QStringList { QStringLiteral("twin.txt") }) << t.recorder.dump().toStdString();
        EXPECT_EQ(filesIn(t.host.out(1)), (QStringList { QStringLiteral("plain.txt"), QStringLiteral("twin.txt") }));
        EXPECT_EQ(readFile(input), QByteArray("both names"));
        struct stat in = {};
        struct stat out = {};
        ASSERT_EQ(::stat(compat::pathToBytes(input).constData(), &in), 0);
        ASSERT_EQ(::stat(compat::pathToBytes(other).constData(), &out), 0);
        EXPECT_EQ(in.st_ino, out.st_ino);
        EXPECT_EQ(t.recorder.count(QStringLiteral("twin.txt is the input file itself; not delivered there"), 1), 1)
            << t.recorder.dump().toStdString();
        EXPECT_FALSE(t.recorder.has(QStringLiteral("No destination received")));
        EXPECT_FALSE(t.rule->runtime().state().error.load());
    }
}

// ---- A file another process is still writing

TEST(SourceSide, AMoveLeavesAFileThatIsStillBeingWritten)
{
    struct Case {
        const char *name;
        const char *ifExist; // FailIfExist
        bool oneAtATime;
    };
    const Case cases[] = {
        { "overwrite, batch", "0", false },
        { "overwrite, one at a time", "0", true },
        { "counter, batch", "2", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RuleUnderTest t;
        RuleIni ini = CycleHost::baseIni(7, t.host.in(), { t.host.out(1) }, RuleFunction::Move);
        ini.output[QStringLiteral("FailIfExist")] = QLatin1String(c.ifExist);
        ini.input[QStringLiteral("MaxFilesAtOnce")] = c.oneAtATime ? QStringLiteral("5") : QStringLiteral("0");
        t.load(ini);
        const QString path = t.host.in() + QStringLiteral("log.txt");
        writeFile(path, "");
        // A writer appending while the scans run.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::atomic<bool> stop { false };
        std::atomic<int> lines { 0 };
        std::thread writer([&] {
            while (!stop) {
                const QByteArray line = "line " + QByteArray::number(lines.load()) + '\n';
                if (::write(fd, line.constData(), size_t(line.size())) == line.size())
                    ++lines;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        while (lines < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        t.scan();
        t.scan();
        stop = true;
        writer.join();
        ::close(fd);
        EXPECT_TRUE(QFileInfo::exists(path)) << t.recorder.dump().toStdString();
        EXPECT_TRUE(filesIn(t.host.out(1)).isEmpty()) << t.recorder.dump().toStdString();
        EXPECT_EQ(t.recorder.count(QStringLiteral("log.txt is open for writing by another process"), 1), 2);

        // Once the writer is done, the whole file moves.
        t.scan();
        EXPECT_FALSE(QFileInfo::exists(path)) << t.recorder.dump().toStdString();
        EXPECT_EQ(readFile(t.host.out(1) + QStringLiteral("log.txt")).count('\n'), lines.load());
        EXPECT_EQ(filesIn(t.host.out(1)).size(), 1);
    }
}

// ---- Names that are not valid UTF-8

TEST(SourceSide, NamesThatAreNotUtf8MoveWithTheirBytes)
{
    for (const RuleFunction function : { RuleFunction::Move, RuleFunction::Copy }) {
        SCOPED_TRACE(function == RuleFunction::Move ? "move" : "copy");
        RuleUnderTest t;
        RuleIni ini = CycleHost::baseIni(7, t.host.in(), { t.host.out(1) }, function);
        ini.input[QStringLiteral("ReadExt")] = QStringLiteral("*.txt");
        ini.input[QStringLiteral("IncSubDir")] = QStringLiteral("1");
        ini.input[QStringLiteral("FileMem")] = QStringLiteral("1");
        t.load(ini);
        const QByteArray in = QFile::encodeName(t.host.in());
        const QByteArray out = QFile::encodeName(t.host.out(1));
        ASSERT_EQ(::mkdir(QByteArray(in + "d\xe9").constData(), 0755), 0);
        // Found in the input folder and in a sub-folder whose name is not UTF-8
        // either; delivered flat into the destination.
        const std::pair<QByteArray, QByteArray> names[] = {
            { "caf\xe9.txt", "caf\xe9.txt" },
            { "\xff\xfe.txt", "\xff\xfe.txt" },
            { "caf\xc3\xa9.txt", "caf\xc3\xa9.txt" },
            { "d\xe9/x\xe9.txt", "x\xe9.txt" },
        };
        for (const auto &[name, delivered] : names)
            writeBytesNamed(in + name, "content of " + name);

        t.scan();
        for (const auto &[name, delivered] : names) {
            SCOPED_TRACE(compat::pathForDisplay(compat::pathFromBytes(name)).toStdString());
            EXPECT_EQ(readBytesNamed(out + delivered), "content of " + name) << t.recorder.dump().toStdString();
            EXPECT_EQ(::access(QByteArray(in + name).constData(), F_OK) == 0, function == RuleFunction::Copy);
        }
        EXPECT_TRUE(
            t.recorder.has(QStringLiteral("[Win32] ") + (function == RuleFunction::Move ? u"Moved " : u"Copied ")
                + t.host.in() + compat::pathFromBytes("caf\xe9.txt")));
        if (function == RuleFunction::Copy) {
            // The file memory knows each name: nothing is copied twice.
            t.recorder.clear();
            t.scan();
            EXPECT_FALSE(t.recorder.has(QStringLiteral("[Win32] Copied "))) << t.recorder.dump().toStdString();
        }
        // QTemporaryDir cannot name them.
        for (const auto &[name, delivered] : names) {
            ::unlink(QByteArray(in + name).constData());
            ::unlink(QByteArray(out + delivered).constData());
        }
        ::rmdir(QByteArray(in + "d\xe9").constData());
    }
}
