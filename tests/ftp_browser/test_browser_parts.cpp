// The FTP browser's parts without a server: text formatting, the logger, the
// list model (sizes, sorting, selection flags, type names), progress figures,
// the path checks, and the collector and batch workers on an in-memory server.

#include "ftp_browser/browser_batch.h"
#include "ftp_browser/browser_list.h"
#include "ftp_browser/browser_log.h"

#include <QDir>
#include <QLocale>
#include <QMap>
#include <QTemporaryDir>

#include "tests/ftp_browser/browser_test_texts.h"

#include <gtest/gtest.h>

namespace travesko::ftpbrowser {
namespace {

// Each case runs formatText on a pattern and its arguments; the table expects "%N:s" and a bare
// "%s" to take argument N or the first one, inserted text never to be scanned again, an index with
// no argument (like %3:s with one argument) to stay as written, and "%%" to become one "%".
TEST(BrowserTexts, FormatFillsEachPlaceholderOnce)
{
    const struct {
        const char *pattern;
        std::vector<const char *> args;
        const char *expected;
    } cases[] = {
        { "Connecting to %0:s as %1:s", { "host", "anna" }, "Connecting to host as anna" },
        { "Get %s", { "a %1 b" }, "Get a %1 b" }, // an argument is never read again
        { "%1:s then %0:s", { "x", "%0:s" }, "%0:s then x" },
        { "%0:s%1:s at %2:s", { "50", "%", "1.5" }, "50% at 1.5" },
        { "missing %3:s", { "a" }, "missing %3:s" },
        { "100%% done", {}, "100% done" },
    };
    // The C strings become a QStringList, and the pattern is streamed so a failing case names
    // itself.
    for (const auto &c : cases) {
        QStringList args;
        for (const char *a : c.args)
            args.append(QString::fromUtf8(a));
        EXPECT_EQ(formatText(QString::fromUtf8(c.pattern), args), QString::fromUtf8(c.expected)) << c.pattern;
    }
}

TEST(BrowserTexts, OneDecimalDropsAZeroDecimal)
{
    // The expected texts use the US English separators, "." for decimals and "," for thousands
    // groups, so the default locale is set first.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 12.0 shows no decimal at all, while 12.34 keeps one decimal, "12.3".
    EXPECT_EQ(oneDecimal(12.0), QStringLiteral("12"));
    EXPECT_EQ(oneDecimal(12.34), QStringLiteral("12.3"));
    EXPECT_EQ(groupedNumber(1234567), QStringLiteral("1,234,567"));
}

// A remaining time is a duration: hours, minutes and seconds, no zone and no
// AM or PM, whatever the locale says of times of day.
TEST(BrowserTexts, DurationsReadAsDurations)
{
    // Holds the default locale from before the test, which is set back at its end.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(durationText(4), QStringLiteral("0:00:04"));
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds; 90000 seconds give 25 hours, so hours do
    // not wrap at a day, and a negative time shows as zero.
    EXPECT_EQ(durationText(3725), QStringLiteral("1:02:05"));
    EXPECT_EQ(durationText(90000), QStringLiteral("25:00:00"));
    EXPECT_EQ(durationText(-3), QStringLiteral("0:00:00"));
    // A file's time is a local time of day, in the locale's form, without a zone.
    const QDateTime modified(QDate(2026, 3, 9), QTime(14, 5, 7));
    // In the US form 14:05:07 reads "2:05:07" with "PM" at the end; only the start and the end are
    // checked, so whatever lies between them does not matter.
    const QString shown = listedDateText(modified);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("3/9/26 2:05:07"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("PM"))) << shown.toStdString();
    // Where the system gives no zone abbreviation this check passes on its own.
    const QString zone = modified.timeZoneAbbreviation();
    EXPECT_TRUE(zone.isEmpty() || !shown.contains(zone)) << shown.toStdString();
    // The German form puts the day first and uses a 24-hour clock.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(listedDateText(modified), QStringLiteral("09.03.26 14:05:07"));
    QLocale::setDefault(before);
}

// The table expects a line to reach the sink only when its level is at or above the logger's and a
// sink is set; the last case logs an Error line with no sink and expects nothing to be recorded.
TEST(BrowserLogger, PassesLinesAtOrAboveItsLevelToItsSink)
{
    const struct {
        LogLevel loggerLevel;
        LogLevel lineLevel;
        bool withSink;
        bool passed;
    } cases[] = {
        { LogLevel::Info, LogLevel::Debug, true, false },
        { LogLevel::Info, LogLevel::Info, true, true },
        { LogLevel::Info, LogLevel::Fatal, true, true },
        { LogLevel::Error, LogLevel::Warn, true, false },
        { LogLevel::Debug, LogLevel::Debug, true, true },
        { LogLevel::Debug, LogLevel::Error, false, false },
    };
    for (const auto &c : cases) {
        // A fresh logger per case, so a sink set for an earlier case does not carry over.
        Logger logger;
        logger.setLevel(c.loggerLevel);
        QStringList lines;
        if (c.withSink)
            logger.setSink([&](LogLevel, const QString &text) { lines.append(text); });
        logger.log(c.lineLevel, QStringLiteral("line"));
        // The levels are cast to int so gtest can print them in the failure message.
        EXPECT_EQ(lines.size(), c.passed ? 1 : 0) << int(c.loggerLevel) << int(c.lineLevel) << c.withSink;
    }
}

TEST(BrowserOptions, ConfirmTakesTheHandlersAnswerWhichStartsAsNo)
{
    OptionsBehaviour behaviour;
    // A handler that leaves the flag alone makes confirm answer its starting value, false; the
    // next handler sets it, and confirm answers true.
    behaviour.onGetConfirmation = [](const QString &, bool &) {};
    EXPECT_FALSE(behaviour.confirm(nullptr, QStringLiteral("Delete?")));
    behaviour.onGetConfirmation = [](const QString &, bool &confirm) { confirm = true; };
    EXPECT_TRUE(behaviour.confirm(nullptr, QStringLiteral("Delete?")));
}

// sizeInKB rounds up to whole kilobytes: 1024 bytes give 1, 1025 give 2, and 2^32 + 1 bytes give
// 4194304 + 1 = 4194305, which needs more than 32 bits.
TEST(BrowserList, SizesInKilobytesRoundUp)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        qint64 bytes;
        quint64 kb;
        const char *text;
    } cases[] = {
        { 0, 0, "0 KB" },
        { 1, 1, "1 KB" },
        { 1024, 1, "1 KB" },
        { 1025, 2, "2 KB" },
        { (qint64(1) << 32) + 1, 4194305, "4,194,305 KB" },
    };
    for (const auto &c : cases) {
        ExtraFileData e;
        e.sizeInBytes = c.bytes;
        EXPECT_EQ(e.sizeInKB(), c.kb) << c.bytes;
        EXPECT_EQ(sizeText(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
    }
}

// A folder's size is always -1 whatever is passed; the date is noon UTC on the given day of
// January 2024, so date order follows `day`.
RemoteItem Item(const char *name, bool folder, qint64 size, int day)
{
    RemoteItem item;
    item.name = QString::fromUtf8(name);
    item.isFolder = folder;
    item.size = folder ? -1 : size;
    item.modified = QDateTime(QDate(2024, 1, day), QTime(12, 0), Qt::UTC);
    return item;
}

// The size column keeps its whole kilobytes; the exact size is in its tool tip.
TEST(BrowserList, TheSizesToolTipGivesTheExactBytes)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    FtpListModel model;
    model.setEntries(true, { Item("six.txt", false, 6, 1), Item("big.bin", false, 250000, 1), Item("d", true, 0, 1) });
    // The model sorts its rows, so the row is found by name; a name not listed gives a marker text
    // that no expectation matches.
    const auto size = [&](const char *name, int role) {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.entry(row).name == QLatin1String(name))
                return model.data(model.index(row, FtpListModel::ColSize), role).toString();
        }
        return QStringLiteral("(not listed)");
    };
    EXPECT_EQ(size("six.txt", Qt::DisplayRole), QStringLiteral("1 KB"));
    EXPECT_EQ(size("six.txt", Qt::ToolTipRole), QStringLiteral("6 bytes"));
    // 250000 / 1024 is 244.14, rounded up to 245 KB; the tool tip keeps the exact grouped bytes.
    EXPECT_EQ(size("big.bin", Qt::DisplayRole), QStringLiteral("245 KB"));
    EXPECT_EQ(size("big.bin", Qt::ToolTipRole), QStringLiteral("250,000 bytes"));
    EXPECT_EQ(size("d", Qt::ToolTipRole), QString()); // a folder has no size
    // Sets the system locale back as the default.
    QLocale::setDefault(QLocale::system());
}

// The listed names in the model's current row order.
QStringList Names(const FtpListModel &model)
{
    QStringList names;
    for (int r = 0; r < model.rowCount(); ++r)
        names.append(model.entry(r).name);
    return names;
}

TEST(BrowserList, DropsDotEntriesAndCountsFilesAndFolders)
{
    FtpListModel model;
    model.setEntries(true,
        { Item(".", true, 0, 1), Item("..", true, 0, 1), Item("b.txt", false, 3000, 2), Item("a", true, 0, 3),
            Item("big.bin", false, qint64(5) << 30, 4) });
    // "." is dropped and ".." stays on top; ".." counts as neither a file nor a folder, so only
    // "a" counts as a folder.
    EXPECT_EQ(Names(model), strings({ "..", "a", "b.txt", "big.bin" }));
    EXPECT_EQ(model.fileCount(), 2);
    EXPECT_EQ(model.folderCount(), 1);
    // Sizes past 4 GiB add up without wrapping.
    EXPECT_EQ(model.usedDiskSpace(), (quint64(5) << 30) + 3000);
}

TEST(BrowserList, SortsByTypedKeysWithFoldersFirstAndFlipsOnSecondClick)
{
    FtpListModel model;
    model.setEntries(true,
        { Item("zeta", true, 0, 9), Item("alpha.txt", false, 50, 3), Item("Beta.txt", false, 10, 1),
            Item("gamma.png", false, 700, 2), Item("Ant", true, 0, 5) });
    // By name: ".." first, folders before files whatever the names.
    EXPECT_EQ(Names(model), strings({ "..", "Ant", "zeta", "alpha.txt", "Beta.txt", "gamma.png" }));
    // The first click on size sorts ascending (10, 50, 700 bytes); a second click on the same
    // column turns it descending.
    model.columnClick(FtpListModel::ColSize);
    EXPECT_EQ(Names(model), strings({ "..", "Ant", "zeta", "Beta.txt", "alpha.txt", "gamma.png" }));
    model.columnClick(FtpListModel::ColSize);
    EXPECT_TRUE(model.descending(OrderBy::Size));
    EXPECT_EQ(Names(model), strings({ "..", "Ant", "zeta", "gamma.png", "alpha.txt", "Beta.txt" }));
    // A click on another column starts ascending: the days 1, 2, 3 give Beta, gamma, alpha.
    model.columnClick(FtpListModel::ColDate);
    EXPECT_EQ(model.orderBy(), OrderBy::Date);
    EXPECT_EQ(Names(model), strings({ "..", "Ant", "zeta", "Beta.txt", "gamma.png", "alpha.txt" }));
    model.setOrderBy(OrderBy::Type);
    // Only the top three rows are checked, as the order of the files by type rests on the type
    // names.
    EXPECT_EQ(Names(model).mid(0, 3), strings({ "..", "Ant", "zeta" }));
}

TEST(BrowserList, SelectionFlagsFollowWhatIsSelected)
{
    FtpListModel model;
    model.setEntries(true, { Item("dir", true, 0, 1), Item("a.txt", false, 1, 1), Item("b.txt", false, 1, 1) });
    // Each name is turned into a model index through its position in the sorted name list.
    const auto rows = [&](std::initializer_list<const char *> names) {
        QModelIndexList list;
        for (const char *n : names)
            list.append(model.index(static_cast<int>(Names(model).indexOf(QString::fromUtf8(n))), 0));
        return list;
    };
    const struct {
        std::initializer_list<const char *> selected;
        // What the table expects: a single file may be got, deleted and renamed; several files may
        // be downloaded and deleted; ".." may only be opened; a folder allows all but get; ".."
        // together with a file allows nothing.
        bool canGet, canDownload, canDelete, canOpen, canRename;
    } cases[] = {
        { {}, false, false, false, false, false },
        { { "a.txt" }, true, false, true, false, true },
        { { "a.txt", "b.txt" }, false, true, true, false, false },
        { { ".." }, false, false, false, true, false },
        { { "dir" }, false, true, true, true, true },
        { { "..", "a.txt" }, false, false, false, false, false },
    };
    for (const auto &c : cases) {
        const SelectionInfo s = model.selectionInfo(rows(c.selected));
        EXPECT_EQ(s.canGet, c.canGet) << c.selected.size();
        EXPECT_EQ(s.canDownload, c.canDownload) << c.selected.size();
        EXPECT_EQ(s.canDelete, c.canDelete) << c.selected.size();
        EXPECT_EQ(s.canOpen, c.canOpen) << c.selected.size();
        EXPECT_EQ(s.canRename, c.canRename) << c.selected.size();
    }
}

TEST(BrowserList, TypeTextKeepsFoldersApartFromFilesOfTheSameExtension)
{
    const QString fileText = fileTypeText(QStringLiteral("a.txt"), false);
    // A folder named like a file of the same extension must get another type text; a name with no
    // extension still gets one, and an unknown extension is shown in capitals before "File".
    const QString folderText = fileTypeText(QStringLiteral("x.txt"), true);
    EXPECT_NE(fileText, folderText);
    EXPECT_EQ(fileTypeText(QStringLiteral("b.txt"), false), fileText);
    EXPECT_EQ(fileTypeText(QStringLiteral("noext"), false).isEmpty(), false);
    EXPECT_EQ(fileTypeText(QStringLiteral("x.zzqq"), false), QStringLiteral("ZZQQ File"));
}

TEST(BrowserProgress, FiguresStayWithinBoundsAndChangeOncePerPercent)
{
    // One GiB, so the big cases pass 32 bits: 3 of 5 GiB is 60 percent, and a position of 6 GiB
    // against 5 must stop at 100.
    const qint64 gib = qint64(1) << 30;
    const struct {
        qint64 maximum;
        qint64 position;
        qint64 elapsedMs;
        int percent;
        bool changed;
    } cases[] = {
        { 100, 50, 0, 0, false }, // no time passed yet
        { 0, 50, 10, 0, false }, // no maximum
        { 5 * gib, 3 * gib, 1000, 60, true },
        { 5 * gib, 6 * gib, 1000, 100, true }, // a stale maximum gives no more than 100
        { 1000, 1, 10, 1, true },
    };
    for (const auto &c : cases) {
        // A fresh indicator per case, so no percent from an earlier case is remembered.
        ProgressIndicator indicator;
        indicator.setMaximum(c.maximum);
        indicator.start();
        const ProgressInfo info = indicator.progressInfo(c.position, c.elapsedMs);
        EXPECT_EQ(info.percent, c.percent) << c.maximum << " " << c.position;
        EXPECT_EQ(info.changed, c.changed) << c.maximum << " " << c.position;
        EXPECT_GE(info.remainingSeconds, 0);
        if (c.changed) {
            // Asking again with the same position gives the same percent, which must not count as
            // a change.
            EXPECT_FALSE(indicator.progressInfo(c.position, c.elapsedMs).changed) << "same percent again";
        }
    }
}

TEST(BrowserPaths, ListedNamesBecomeLocalPathsOnlyInsideTheTarget)
{
    // Refused: empty and dot names, either kind of separator, control characters and DEL; "..."
    // and "..x" are ordinary names.
    for (const char *bad : { "", ".", "..", "a/b", "a\\b", "..\\x", "ctl\x01", "del\x7f" })
        EXPECT_FALSE(isSafeItemName(QString::fromLatin1(bad))) << bad;
    // NUL is added apart from the list, as a C string would end at it.
    EXPECT_FALSE(isSafeItemName(QString(QChar(0)) + u"x"));
    for (const char *good : { "a", "a b.txt", "...", "..x", "Grüße" })
        EXPECT_TRUE(isSafeItemName(QString::fromUtf8(good))) << good;

    const QString target = QStringLiteral("/tmp/target");
    // localPathFor must refuse a remote path that is the base itself, lies outside it, only shares
    // its prefix ("/basement"), climbs with "..", hides ".." behind backslashes or holds an empty
    // component.
    const struct {
        const char *base;
        const char *remote;
        const char *local; // empty: refused
    } cases[] = {
        { "/base", "/base/a/b.txt", "/tmp/target/a/b.txt" },
        { "/", "/x", "/tmp/target/x" },
        { "/base", "/base/../etc/passwd", "" },
        { "/base", "/other/file", "" },
        { "/base", "/base", "" },
        { "/base", "/basement/file", "" },
        { "/base", "/base/a\\..\\..\\x", "" },
        { "/base", "/base/a//b", "" },
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            localPathFor(target, QString::fromUtf8(c.base), QString::fromUtf8(c.remote)), QString::fromUtf8(c.local))
            << c.remote;
}

// An in-memory server: folders by absolute path, links to folders by their
// own path, a current folder; records what was deleted.
class FakeServer : public IFtpConnection {
public:
    // The sink takes every line whatever its level, so the tests can read what the workers logged
    // from `log`.
    FakeServer()
    {
        m_logger.setSink([this](LogLevel, const QString &t) { log.append(t); });
    }

    void addDir(const QString &path, const QList<RemoteItem> &items) { dirs.insert(path, items); }

    Logger &logger() override { return m_logger; }
    bool usingUtf8() const override { return true; }
    bool connect(const QString &) override { return true; }
    bool connected() const override { return true; }
    void disconnect() override { }
    bool supportsVerification() const override { return false; }
    // A relative name is joined to the current folder without doubling "/" at the root, then a
    // link path is swapped for its target: from "/base/a", "loop" gives "/base/a/loop", then
    // "/base". An unknown folder fails and leaves `cwd` as it was.
    bool setCurrentDirectory(const QString &dir) override
    {
        QString path = dir.startsWith(u'/') ? dir : (cwd == u"/" ? QString(u'/' + dir) : QString(cwd + u'/' + dir));
        path = links.value(path, path);
        if (!dirs.contains(path))
            return false;
        cwd = path;
        return true;
    }
    QString currentDirectory() override { return cwd; }
    bool changeDirUp() override
    {
        // section(0, -2) drops the last component; "/base" leaves an empty string, which is taken
        // as "/".
        return setCurrentDirectory(cwd.section(u'/', 0, -2).isEmpty() ? QStringLiteral("/") : cwd.section(u'/', 0, -2));
    }
    // A current folder with no entry in `dirs` lists as empty.
    std::optional<QList<RemoteItem>> list() override { return dirs.value(cwd); }
    void abort() override { }
    // Each put is recorded, and it fails only for a remote name in `failPut`; the delete, make and
    // remove calls below work the same way with their own lists.
    bool putFile(const QString &, const QString &remote) override
    {
        puts.append(remote);
        return !failPut.contains(remote);
    }
    bool getFile(const QString &remote, const QString &local, bool) override
    {
        // The local file gets the remote path as its contents, so each downloaded file is
        // non-empty and its parent folders are made first.
        gets.append(remote);
        QDir().mkpath(QFileInfo(local).absolutePath());
        QFile f(local);
        return f.open(QIODevice::WriteOnly) && f.write(remote.toUtf8()) > 0;
    }
    bool deleteFile(const QString &name) override
    {
        deleted.append(name);
        return !failDele.contains(name);
    }
    bool createDirectory(const QString &name) override
    {
        made.append(name);
        return !failMkd.contains(name);
    }
    bool removeDirectory(const QString &name) override
    {
        removed.append(name);
        return !failRmd.contains(name);
    }
    bool renameFile(const QString &, const QString &) override { return true; }
    void showLastResponseInfo() override { }

    QMap<QString, QList<RemoteItem>> dirs;
    // Keys are the path where the link is listed, values the folder it leads to.
    QMap<QString, QString> links; // link path -> folder it resolves to
    QString cwd = QStringLiteral("/");
    QStringList log, gets, puts, deleted, made, removed;
    QStringList failMkd, failRmd, failPut, failDele;

private:
    Logger m_logger;
};

RemoteItem File(const char *name, qint64 size = 10) { return Item(name, false, size, 1); }
RemoteItem Dir(const char *name) { return Item(name, true, 0, 1); }
// A link is listed as a non-folder entry with `isLink` set; only `links` tells where it leads.
RemoteItem Link(const char *name)
{
    RemoteItem item = Item(name, false, 0, 1);
    item.isLink = true;
    return item;
}

// /base holds x and folder a; a holds y, folder b and a link "loop" back to /base.
void fillTree(FakeServer &server)
{
    // Sizes 10, 2048 and 1 bytes for x, y and z.
    server.addDir(QStringLiteral("/base"), { File("x"), Dir("a") });
    server.addDir(QStringLiteral("/base/a"), { File("y", 2048), Dir("b"), Link("loop") });
    server.addDir(QStringLiteral("/base/a/b"), { File("z", 1) });
    // Following "loop" would enter /base again, which the collector must not do.
    server.links.insert(QStringLiteral("/base/a/loop"), QStringLiteral("/base"));
    // The current folder is the base that the collector starts from and must come back to.
    server.cwd = QStringLiteral("/base");
}

TEST(BrowserBatch, CollectorWalksBreadthFirstEndsOnLoopsAndComesBack)
{
    FakeServer server;
    fillTree(server);
    FileCollector collector(server);
    collector.setKiloBytes(1);
    // The folders are walked breadth first; "loop" does not show among the folders, so /base is
    // never entered a second time.
    ASSERT_TRUE(collector.collect({ QStringLiteral("a") }, { QStringLiteral("x") }));
    EXPECT_EQ(collector.remoteDirectories(), strings({ "/base/a", "/base/a/b" }));
    EXPECT_EQ(collector.remoteFiles(), strings({ "/base/x", "/base/a/y", "/base/a/b/z" }));
    EXPECT_EQ(collector.kiloBytes(), 1u + 2u + 1u);
    // After the walk the server is back in the folder where it began.
    EXPECT_EQ(server.cwd, QStringLiteral("/base"));

    // For a delete the link is a file of its own: deleted, never entered.
    FileCollector forDelete(server);
    // For a delete the link is collected as a file; x was not passed this time, so it is not
    // collected.
    forDelete.setForDelete(true);
    ASSERT_TRUE(forDelete.collect({ QStringLiteral("a") }, {}));
    EXPECT_TRUE(forDelete.remoteFiles().contains(QStringLiteral("/base/a/loop")));
    EXPECT_FALSE(forDelete.remoteFiles().contains(QStringLiteral("/base/x")));
}

TEST(BrowserBatch, CollectorComesBackToTheBaseWhenAFolderCannotBeEntered)
{
    FakeServer server;
    fillTree(server);
    // With b gone, entering it fails: collect answers false, yet still returns to /base.
    server.dirs.remove(QStringLiteral("/base/a/b"));
    FileCollector collector(server);
    EXPECT_FALSE(collector.collect({ QStringLiteral("a") }, {}));
    EXPECT_EQ(server.cwd, QStringLiteral("/base"));
}

TEST(BrowserBatch, DownloadSkipsNothingOutsideTheTargetAndCountsFiles)
{
    FakeServer server;
    fillTree(server);
    FileCollector collector(server);
    ASSERT_TRUE(collector.collect({ QStringLiteral("a") }, { QStringLiteral("x") }));
    QTemporaryDir target;
    ProgressIndicator file;
    ProgressIndicator files;
    qint64 lastFiles = 0;
    // The file-count indicator's last position must be 3, one per collected file.
    files.setOnShowProgress([&](qint64 position, qint64) { lastFiles = position; });
    FileDownloader downloader(server, file, files);
    downloader.setTargetDir(target.path());
    ASSERT_TRUE(downloader.batchDownload(collector));
    EXPECT_EQ(lastFiles, 3);
    // Local paths mirror the remote ones below the base.
    EXPECT_TRUE(QFileInfo::exists(target.path() + QStringLiteral("/a/b/z")));
    EXPECT_TRUE(QFileInfo::exists(target.path() + QStringLiteral("/x")));
    EXPECT_EQ(server.log.constLast(), QStringLiteral("Ready"));
}

TEST(BrowserBatch, DownloadStopsWhereALocalLinkLeadsOutOfTheTarget)
{
    FakeServer server;
    fillTree(server);
    FileCollector collector(server);
    ASSERT_TRUE(collector.collect({ QStringLiteral("a") }, {}));
    QTemporaryDir target;
    QTemporaryDir elsewhere;
    // A folder of the target that is a link to another place.
    ASSERT_TRUE(QFile::link(elsewhere.path(), target.path() + QStringLiteral("/a")));
    ProgressIndicator file;
    ProgressIndicator files;
    FileDownloader downloader(server, file, files);
    downloader.setTargetDir(target.path());
    // The first file below a fails and the batch stops: nothing lands elsewhere and "Ready" is
    // never logged.
    EXPECT_FALSE(downloader.batchDownload(collector));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    EXPECT_TRUE(server.log.contains(QStringLiteral("Failed to get /base/a/y")));
    EXPECT_FALSE(server.log.contains(QStringLiteral("Ready")));
}

TEST(BrowserBatch, DeleteRemovesChildrenFirstAndStopsAtAFolderItCannotRemove)
{
    FakeServer server;
    fillTree(server);
    FileCollector collector(server);
    collector.setForDelete(true);
    ASSERT_TRUE(collector.collect({ QStringLiteral("a") }, {}));
    // Removing b fails, so removing its parent a must never be tried.
    server.failRmd = QStringList { QStringLiteral("/base/a/b") };
    ProgressIndicator file;
    ProgressIndicator files;
    FileDeleter deleter(server, file, files);
    EXPECT_FALSE(deleter.batchDelete(collector));
    // Files go first, in collected order, then folders.
    EXPECT_EQ(server.deleted, strings({ "/base/a/y", "/base/a/loop", "/base/a/b/z" }));
    EXPECT_EQ(server.removed, strings({ "/base/a/b" })); // the parent stays
    EXPECT_TRUE(server.log.contains(QStringLiteral("\"/base/a/b\" not deleted, aborted")));
}

// The window shows the info level: every entry of a delete has its line
// there, deleted or not, in the order the server was asked.
TEST(BrowserBatch, DeleteSaysOneLinePerEntryWhicheverWayItWent)
{
    FakeServer server;
    fillTree(server);
    FileCollector collector(server);
    collector.setForDelete(true);
    ASSERT_TRUE(collector.collect({ QStringLiteral("a") }, { QStringLiteral("x") }));
    // The failing link does not stop the delete: each entry that follows it still gets its own
    // line.
    server.failDele = QStringList { QStringLiteral("/base/a/loop") };
    server.log.clear();
    ProgressIndicator file;
    ProgressIndicator files;
    FileDeleter deleter(server, file, files);
    EXPECT_FALSE(deleter.batchDelete(collector)); // the link stayed
    EXPECT_EQ(server.log,
        strings({ "\"/base/x\" deleted", "\"/base/a/y\" deleted", "\"/base/a/loop\" not deleted",
            "\"/base/a/b/z\" deleted", "\"/base/a/b\" deleted", "\"/base/a\" deleted" }));
}

TEST(BrowserBatch, UploadOfAFolderThatExistsTriesTheFilesAndStopsAtTheFirstFailure)
{
    QTemporaryDir local;
    const QString root = local.path() + QStringLiteral("/drop");
    QDir().mkpath(root + QStringLiteral("/sub"));
    for (const char *name : { "/one", "/two", "/sub/three" }) {
        QFile f(root + QString::fromUtf8(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // A link back up must not make the walk endless.
    ASSERT_TRUE(QFile::link(local.path(), root + QStringLiteral("/sub/up")));
    FakeServer server;
    // A failed folder creation still lets its files be tried; the failing put of "two" then stops
    // the batch, so "sub" is never made and "three" is never put.
    server.failMkd = QStringList { QStringLiteral("drop") };
    server.failPut = QStringList { QStringLiteral("drop/two") };
    ProgressIndicator file;
    ProgressIndicator files;
    FileUploader uploader(server, file, files);
    EXPECT_FALSE(uploader.batchUpload({ root }));
    EXPECT_EQ(server.made, strings({ "drop" })); // no further folder after the first failure
    EXPECT_EQ(uploader.remoteDirectories(), strings({ "drop", "drop/sub" }));
    EXPECT_EQ(server.puts, strings({ "drop/one", "drop/two" }));
    EXPECT_TRUE(server.log.contains(QStringLiteral("Failed to put drop/two")));
    // "Ready" is the last line even though the batch answered false.
    EXPECT_EQ(server.log.constLast(), QStringLiteral("Ready"));
}

} // namespace
} // namespace travesko::ftpbrowser
