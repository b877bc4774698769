// Scan helpers on real temporary trees: the stability list, the input
// sub-folder search (depth and filter depth, masks, date and size filters,
// removal of empty folders, links and loops), the destination expansion (with
// no account in its trace), emptiness, file sizes, file counts, and the
// intelligent load-balancing choice.

#include "common/scan/load_balancing.h"
#include "common/scan/scan_helpers.h"

#include "tests/support/test_paths.h"
#include "tests/support/trace_capture.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>
#include <vector>

using namespace travesko;

namespace {

const Trace kQuietScan {};

// Builds a QStringList from UTF-8 literals in the given order, so expected lists in the case
// tables can be written as plain C strings.
QStringList names(std::initializer_list<const char *> texts)
{
    QStringList result;
    for (const char *text : texts)
        result << QString::fromUtf8(text);
    return result;
}

// Runs each text through parseLocation and keeps the order, so index i of the result belongs to
// texts[i]. Tests feed scanDesDir and getLBIntelligentId the same parsing a caller would.
std::vector<Location> parsed(const QStringList &texts)
{
    std::vector<Location> result;
    for (const QString &text : texts)
        result.push_back(parseLocation(text));
    return result;
}

// Reads back the text of each Location in order, so expanded destinations can be compared as plain
// strings.
QStringList textsOf(const std::vector<Location> &locations)
{
    QStringList result;
    for (const Location &location : locations)
        result << location.text;
    return result;
}

// Builds FileMasks with createFileMasks under the quiet trace. The include side is always
// masks("", "*"). The cases below show that an exclude list such as "old;deep" holds two masks
// split at ';'.
FileMasks masks(const char *list, const char *defaultMask = "")
{
    FileMasks result;
    createFileMasks(kQuietScan, QString::fromUtf8(list), result, QString::fromUtf8(defaultMask));
    return result;
}

// Each test gets a fresh QTemporaryDir, and every helper resolves its relative path inside it.
// Link targets are paths in the same tree, so nothing outside it is created.
class Tree : public ::testing::Test {
protected:
    // Absolute path of `relative` inside the temporary folder, built with filePath.
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString path(const char *relative) const { return path(QString::fromUtf8(relative)); }
    // mkpath creates every missing level, so "in/new/deep/deeper" makes four folders in one call.
    void dirs(std::initializer_list<const char *> relatives) const
    {
        for (const char *relative : relatives)
            ASSERT_TRUE(QDir().mkpath(path(relative))) << relative;
    }
    // Fills the file with `size` bytes of 'x'. The default of one byte keeps a file non-empty,
    // which the emptiness and size checks depend on.
    void file(const char *relative, qsizetype size = 1) const
    {
        test::writeFile(path(relative), QByteArray(size, 'x'));
    }
    // Makes a link named `relative` to `target`. The target may be missing, which is how the
    // dangling links below are made.
    void link(const QString &target, const char *relative) const
    {
        ASSERT_TRUE(QFile::link(target, path(relative))) << relative;
    }
    // The result relative to `base`, sorted.
    QStringList relative(const QStringList &found, const QString &base) const
    {
        QStringList names;
        for (const QString &p : found)
            names << QDir(base).relativeFilePath(p);
        names.sort();
        return names;
    }
    // Sets both access and modification time to `days` days before now. For example, days 10 gives
    // now − 864000 seconds. Flag 0 means a link given here would be followed.
    void age(const char *relative, int days) const
    {
        const qint64 when = QDateTime::currentSecsSinceEpoch() - qint64(days) * 86400;
        const timespec times[2] = { { time_t(when), 0 }, { time_t(when), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(relative)).constData(), times, 0), 0);
    }

    // Removed with all its content when the fixture is destroyed.
    QTemporaryDir m_dir;
};

} // namespace

// Each list entry is "<folder><name>;<size>". A check that finds the same key with the same size
// answers true and drops the entry. A new key is appended, and a changed size replaces the old
// entry in place.
TEST(Stability, TwoTestsWithTheSameSizeMakeAFileStable)
{
    QStringList list;
    const QString folder = QStringLiteral("/in/");
    const QString semi = QStringLiteral("a;b;c.txt");

    struct Step {
        const char *what;
        QString name;
        qint64 size;
        bool stable;
        QStringList listAfter;
    };
    // In this trace "a.txt" grows from 100 to 200 and its entry is rewritten. "A.txt" gets its own
    // entry, so keys are case-sensitive. A name holding ';' keeps all of them, and only the text
    // after the last ';' is its size.
    const Step steps[] = {
        { "first sighting", QStringLiteral("a.txt"), 100, false, { QStringLiteral("/in/a.txt;100") } },
        { "grew", QStringLiteral("a.txt"), 200, false, { QStringLiteral("/in/a.txt;200") } },
        { "another case is another file", QStringLiteral("A.txt"), 5, false,
            { QStringLiteral("/in/a.txt;200"), QStringLiteral("/in/A.txt;5") } },
        { "same size: stable and gone", QStringLiteral("a.txt"), 200, true, { QStringLiteral("/in/A.txt;5") } },
        { "seen again: starts over", QStringLiteral("a.txt"), 200, false,
            { QStringLiteral("/in/A.txt;5"), QStringLiteral("/in/a.txt;200") } },
        { "a name with ';'", semi, 7, false,
            { QStringLiteral("/in/A.txt;5"), QStringLiteral("/in/a.txt;200"), QStringLiteral("/in/a;b;c.txt;7") } },
        { "a name with ';' settles", semi, 7, true,
            { QStringLiteral("/in/A.txt;5"), QStringLiteral("/in/a.txt;200") } },
        { "the other file settles on its own", QStringLiteral("A.txt"), 5, true, { QStringLiteral("/in/a.txt;200") } },
    };
    for (const Step &step : steps) {
        EXPECT_EQ(checkStabilized(kQuietScan, true, folder, step.name, step.size, list), step.stable) << step.what;
        EXPECT_EQ(list, step.listAfter) << step.what;
    }

    // An entry without ';' never matches and stays in the list. 6442450944 needs more than 32 bits
    // and still matches exactly.
    list = { QStringLiteral("no separator"), QStringLiteral("/in/big;6442450944"), QStringLiteral("/in/bad;x") };
    EXPECT_TRUE(checkStabilized(kQuietScan, true, folder, QStringLiteral("big"), 6442450944, list));
    EXPECT_TRUE(checkStabilized(kQuietScan, true, folder, QStringLiteral("bad"), 0, list)); // unreadable size reads 0
    EXPECT_EQ(list, QStringList { QStringLiteral("no separator") });

    // With the enable flag false, the answer is false whatever the list holds.
    EXPECT_FALSE(checkStabilized(kQuietScan, false, folder, QStringLiteral("x"), 1, list));
    EXPECT_EQ(list, QStringList { QStringLiteral("no separator") }); // disabled: untouched
}

// The index answers every test as the list does and leaves the list as the
// list's own tests would: same steps on both, from lists with odd entries.
TEST(Stability, IndexAnswersAsTheListDoes)
{
    const QString folder = QStringLiteral("/in/");
    struct Step {
        const char *name;
        qint64 size;
    };
    // The steps cover a size change, a repeat with the same size (stable and removed), a name with
    // ';', a zero size, and sightings again after removal.
    const std::vector<Step> steps = { { "a.txt", 1 }, { "b.txt", 2 }, { "a.txt", 3 }, { "b.txt", 2 }, { "a;b.txt", 4 },
        { "c.txt", 0 }, { "a.txt", 3 }, { "b.txt", 2 }, { "a;b.txt", 4 }, { "d.txt", 9 }, { "c.txt", 0 } };
    // The starting lists cover: empty; entries with no separator, an unreadable size, or another
    // folder; entries already present; and a key held twice.
    const std::vector<QStringList> starts = {
        {},
        { QStringLiteral("no separator"), QStringLiteral("/in/c.txt;x"), QStringLiteral("/other/a.txt;3") },
        { QStringLiteral("/in/d.txt;9"), QStringLiteral("/in/b.txt;7") },
        // One key twice: the first of the two answers.
        { QStringLiteral("/in/a.txt;5"), QStringLiteral("/in/a.txt;3"), QStringLiteral("/in/b.txt;2") },
    };
    // Each start is copied twice. `expected` is driven by checkStabilized, and `indexed` is
    // wrapped by a StabilityIndex.
    for (const QStringList &start : starts) {
        SCOPED_TRACE(start.join(u'|').toStdString());
        QStringList expected = start;
        QStringList indexed = start;
        // The final comparison shows that writeBack writes into the same list the index was built
        // from.
        StabilityIndex index(indexed);
        for (const Step &step : steps) {
            const QString name = QString::fromUtf8(step.name);
            EXPECT_EQ(index.check(kQuietScan, true, folder, name, step.size),
                checkStabilized(kQuietScan, true, folder, name, step.size, expected))
                << step.name;
        }
        // A disabled check answers false and leaves the index unchanged, since `indexed` still
        // equals `expected` afterwards.
        EXPECT_FALSE(index.check(kQuietScan, false, folder, QStringLiteral("e.txt"), 1));
        index.writeBack();
        EXPECT_EQ(indexed, expected);
    }
}

TEST_F(Tree, ScanDirDepthsMasksAndEmptyFolders)
{
    // Besides the ordinary folders, the tree has a hidden folder, an empty one, and a folder
    // outside "in" that only a link reaches.
    dirs({ "in/new/deep/deeper", "in/old/sub", "in/empty", "in/.hidden", "outside/x" });
    file("in/new/deep/f.txt");
    file("in/old/sub/f.txt");
    file("in/.hidden/f.txt");
    // None of the three link names appears in any expected list. So links are listed as neither
    // folders nor followed, and the link to an ancestor cannot make the scan loop.
    link(path("in/new"), "in/link-to-new");
    link(path("in"), "in/new/loop"); // a link to an ancestor
    link(path("outside"), "in/outside"); // and one out of the tree
    const QString in = path("in");

    struct Case {
        const char *what;
        const char *exclude;
        int scanDepth;
        int filterDepth;
        QStringList expected;
    };
    // Every real folder below "in", hidden and empty ones included, in sorted relative form.
    const QStringList all = names({ ".hidden", "empty", "new", "new/deep", "new/deep/deeper", "old", "old/sub" });
    // Scan depth 0 means no limit. With filter depth 1, only first-level folders are tested, so
    // "old" is dropped with everything below it while new/deep is never tested. With filter depth
    // 0, failing folders are left out but still searched, so old/sub and new/deep/deeper appear.
    // With "deep*" at depth 2, new/deep fails and takes deeper with it.
    const Case cases[] = {
        { "everything, no link followed", "", 0, 0, all },
        { "scan depth 1", "", 1, 0, names({ ".hidden", "empty", "new", "old" }) },
        { "scan depth 2", "", 2, 0, names({ ".hidden", "empty", "new", "new/deep", "old", "old/sub" }) },
        { "filter depth 1: old and below skipped, below new untested", "old;deep", 0, 1,
            names({ ".hidden", "empty", "new", "new/deep", "new/deep/deeper" }) },
        { "no filter depth: a failing folder is still searched", "old;deep", 0, 0,
            names({ ".hidden", "empty", "new", "new/deep/deeper", "old/sub" }) },
        { "filter depth 2", "deep*", 0, 2, names({ ".hidden", "empty", "new", "old", "old/sub" }) },
    };
    for (const Case &c : cases) {
        QStringList found;
        DirScanSettings settings;
        settings.scanDepth = c.scanDepth;
        settings.filterDepth = c.filterDepth;
        // No log and an empty parent list. Each case starts from an empty `found`.
        ScanDir(kQuietScan, {}, in, found, masks("", "*"), masks(c.exclude), settings);
        EXPECT_EQ(relative(found, in), c.expected) << c.what;
        // Comparing against a set of the same paths proves no folder was reported twice.
        EXPECT_EQ(found.size(), QSet<QString>(found.begin(), found.end()).size()) << c.what;
    }

    // Removal of empty folders: only passing ones, logged at level 2.
    std::vector<std::pair<int, QString>> logged;
    // Records level and text of every line ScanDir logs, so the removal messages can be checked.
    const RuleLog log
        = [&logged](LineLevel level, const QString &text) { logged.emplace_back(static_cast<int>(level), text); };
    // An empty folder matching the exclude mask. It must survive because it never passes the
    // filters.
    dirs({ "in/empty-but-excluded" });
    DirScanSettings remove;
    remove.removeEmpty = true;
    QStringList found;
    // With removeEmpty set, "empty" and "new/deep/deeper" (both hold no files) are deleted and
    // left out of `found`. "new/deep" holds f.txt and stays.
    ScanDir(kQuietScan, log, in, found, masks("", "*"), masks("*excluded"), remove);
    EXPECT_FALSE(QFileInfo::exists(path("in/empty")));
    EXPECT_FALSE(QFileInfo::exists(path("in/new/deep/deeper")));
    EXPECT_TRUE(QFileInfo::exists(path("in/empty-but-excluded")));
    EXPECT_EQ(relative(found, in), names({ ".hidden", "new", "new/deep", "old", "old/sub" }));
    const QString emptyPath = path("in/empty");
    // The first two lines logged are the request and the success for "in/empty", both at level 2.
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[0].first, 2);
    EXPECT_EQ(logged[0].second, QStringLiteral("[ScanDir] RemoveDir: ") + emptyPath);
    EXPECT_EQ(logged[1].first, 2);
    EXPECT_EQ(logged[1].second, QStringLiteral("[ScanDir] RemoveDir : ") + emptyPath + QStringLiteral(" successful"));
    EXPECT_TRUE(QFileInfo::exists(path("outside/x"))); // nothing outside was touched
}

TEST_F(Tree, ScanDirDateAndSizeFiltersOnFolders)
{
    // The only data in "big" lies two levels down in big/inner. "small" holds 10 bytes. "stale" is
    // aged after its child was made, so "stale/fresh" keeps the current time.
    dirs({ "in/big/inner", "in/small", "in/stale/fresh" });
    file("in/big/inner/data", 4096);
    file("in/small/data", 10);
    age("in/stale", 10);
    const QString in = path("in");

    DirScanSettings sized;
    // Under this bound, only big and big/inner pass. The empty stale folders fail along with
    // small's 10 bytes.
    sized.includeSize.larger = { true, 0, 1, 0 }; // an include group alone must not exclude everything
    QStringList found;
    // Empty exclude masks, so only the size group decides.
    ScanDir(kQuietScan, {}, in, found, masks("", "*"), {}, sized);
    EXPECT_EQ(relative(found, in), names({ "big", "big/inner" }));

    DirScanSettings excludeSized;
    // The same bound as an exclude group gives exactly the complement of the include result.
    excludeSized.excludeSize = sized.includeSize;
    found.clear();
    ScanDir(kQuietScan, {}, in, found, masks("", "*"), {}, excludeSized);
    EXPECT_EQ(relative(found, in), names({ "small", "stale", "stale/fresh" }));

    DirScanSettings young;
    // The folder aged 10 days fails the last-write age bound, yet its younger child is still
    // found.
    young.includeDate.younger = { true, 0, 0, 2 };
    young.includeDate.type = kDateKindLastWrite;
    found.clear();
    ScanDir(kQuietScan, {}, in, found, masks("", "*"), {}, young);
    EXPECT_EQ(relative(found, in), names({ "big", "big/inner", "small", "stale/fresh" }));
}

TEST_F(Tree, FoundNamesKeepTheirBlanks)
{
    dirs({ "in/trail /x", "in/ lead/y" });
    file("in/trail /x/f");
    file("in/ lead/y/f");
    DirScanSettings remove;
    remove.removeEmpty = true;
    QStringList found;
    // The start folder carries a leading and a trailing blank, yet every result lies under
    // path("in"). So the start text is trimmed, while " lead" and "trail " keep their blanks.
    // Folders holding files are not removed even with removeEmpty.
    ScanDir(kQuietScan, {}, QStringLiteral(" ") + path("in") + QStringLiteral(" "), found, masks("", "*"), {}, remove);
    EXPECT_EQ(relative(found, path("in")), names({ " lead", " lead/y", "trail ", "trail /x" }));
    // The folder whose name ends in a blank is found by its exact name and holds files.
    EXPECT_FALSE(dirSizeEmpty(kQuietScan, path("in/trail ")));
    EXPECT_EQ(countFiles(kQuietScan, path("in"), QStringLiteral("*"), true), 2);
}

TEST_F(Tree, ScanDirOfABlankOrMissingFolderFindsNothing)
{
    QStringList found;
    DirScanSettings remove;
    remove.removeEmpty = true;
    // Neither a blank start nor a missing one appends anything, and with removeEmpty set neither
    // call deletes anything.
    ScanDir(kQuietScan, {}, QStringLiteral("  "), found, masks("", "*"), {}, remove);
    ScanDir(kQuietScan, {}, path("missing"), found, masks("", "*"), {}, remove);
    EXPECT_TRUE(found.isEmpty());
}

TEST_F(Tree, ScanDesDirExpandsLocalFoldersOnly)
{
    // "out/skip" is meant to be excluded. Its child "below" is there to show whether an excluded
    // folder is still searched.
    dirs({ "out/a/a1", "out/b", "out/skip/below", "single" });
    link(path("single"), "out/link");
    const QStringList remote = {
        QStringLiteral("[FTP]anna:s3cret@ftp.example.org:21/in"),
        QStringLiteral("[SFTP]bob:pa55@sftp.example.org:22/up"),
        QStringLiteral("[SMTP]mail.example.org;25;carl;m4ilpw"),
        QStringLiteral("[PS]script1"),
    };

    test::TraceCapture capture;
    // An enabled trace with a prefix, so the capture receives lines that can be searched for
    // account parts.
    const Trace trace { QStringLiteral("R "), true };
    std::vector<Location> expanded;
    // The local folder comes first and the four remote entries follow, all expanded with `true`.
    scanDesDir(trace, true, masks("", "*"), masks("skip"), expanded, parsed(QStringList { path("out") } + remote));
    QStringList found = textsOf(expanded);
    // Local results come first; the remote entries follow unchanged, in input order.
    const QStringList local = found.mid(0, found.size() - remote.size());
    // "out" itself is not listed. First-level folders come before deeper ones. "skip" is excluded
    // but its child is still listed, and the link is not followed.
    EXPECT_EQ(local, (QStringList { path("out/a"), path("out/b"), path("out/a/a1"), path("out/skip/below") }));
    EXPECT_EQ(found.mid(local.size()), remote);
    // Each expanded entry keeps the kind its own text parses to.
    for (const Location &location : expanded)
        EXPECT_EQ(location.kind, parseLocation(location.text).kind) << qPrintable(location.text);
    // No traced line may contain a password or user name from the remote entries.
    for (const QString &line : capture.lines())
        for (const char *secret : { "s3cret", "pa55", "m4ilpw", "anna", "carl" })
            EXPECT_FALSE(line.contains(QString::fromUtf8(secret))) << qPrintable(line);

    expanded.clear();
    // With expansion off, the list passes exactly as given, the local folder itself included.
    scanDesDir(kQuietScan, false, masks("", "*"), {}, expanded, parsed({ path("out"), remote[0] }));
    EXPECT_EQ(textsOf(expanded), (QStringList { path("out"), remote[0] }));

    expanded.clear(); // a folder without sub-folders yields no destination at all
    scanDesDir(kQuietScan, true, masks("", "*"), {}, expanded, parsed({ path("single") }));
    EXPECT_TRUE(expanded.empty());
}

// Entries that are no destination folder (the rule refuses them) are not
// searched as relative folders of the working directory: they pass as they
// stand, and the trace shows no password of theirs.
TEST_F(Tree, ScanDesDirSearchesNoEntryThatIsNoFolder)
{
    struct Case {
        const char *entry;
        const char *secret;
    };
    // The entries are: an auto entry, a mail-fetch entry with a password, and FTP entries mistyped
    // in case, with a leading blank, or with an unknown prefix.
    const Case cases[] = {
        { "[AUTO]", nullptr },
        { "[POP3]%HN:pop.example.org:%PN:110:%UN:dora:%PW:p0p9w:%DF:0:%TE", "p0p9w" },
        { "[ftp]anna:s3cret@ftp.example.org:21/in", "s3cret" }, // mistyped prefixes
        { " [FTP]anna:s3cret@ftp.example.org:21/in", "s3cret" },
        { "[FTPS]anna:s3cret@ftp.example.org:21/in", "s3cret" },
    };
    // The destructor restores the previous working directory even when an ASSERT below returns
    // early.
    struct WorkingDirectory {
        const QString before = QDir::currentPath();
        ~WorkingDirectory() { QDir::setCurrent(before); }
    } restored;
    // With the temporary folder as working directory, a relative lookup of an entry would find the
    // folder made for it below.
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    for (const Case &c : cases) {
        const QString entry = QString::fromUtf8(c.entry);
        // A folder of that name below the working directory, with a sub-folder.
        ASSERT_TRUE(QDir().mkpath(entry + QStringLiteral("/below"))) << c.entry;
        test::TraceCapture capture;
        std::vector<Location> expanded;
        scanDesDir(Trace { QStringLiteral("R "), true }, true, masks("", "*"), {}, expanded, parsed({ entry }));
        // Only the entry itself comes out, so its folder on disk was never searched.
        EXPECT_EQ(textsOf(expanded), QStringList { entry }) << c.entry;
        if (c.secret) {
            for (const QString &line : capture.lines())
                EXPECT_FALSE(line.contains(QString::fromUtf8(c.secret))) << qPrintable(line);
        }
    }
}

TEST_F(Tree, EmptinessAndFileSizes)
{
    dirs({ "empty", "hidden-only", "dir" });
    file("hidden-only/.x");
    EXPECT_TRUE(dirSizeEmpty(kQuietScan, path("empty")));
    // A single hidden file is enough to make a folder non-empty.
    EXPECT_FALSE(dirSizeEmpty(kQuietScan, path("hidden-only")));
    EXPECT_TRUE(dirSizeEmpty(kQuietScan, path("missing"))); // cannot be listed: empty
    link(path("nowhere"), "dangling");
    dirs({ "only-link" });
    // A folder whose only entry is a dangling link is not empty, so the link itself counts as
    // content.
    link(path("nowhere"), "only-link/l");
    EXPECT_FALSE(dirSizeEmpty(kQuietScan, path("only-link")));

    file("f", 1234);
    // Size in bytes of a regular file. A missing path, a folder and a dangling link all read 0.
    EXPECT_EQ(getLocalFileSize(path("f")), 1234);
    EXPECT_EQ(getLocalFileSize(path("missing")), 0);
    EXPECT_EQ(getLocalFileSize(path("dir")), 0);
    EXPECT_EQ(getLocalFileSize(path("dangling")), 0);
    // resize makes a 5 GiB file without writing its data. Its size must come back exactly, beyond
    // 32 bits.
    QFile sparse(path("sparse"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(qint64(5) << 30));
    sparse.close();
    EXPECT_EQ(getLocalFileSize(path("sparse")), qint64(5) << 30);
}

TEST_F(Tree, CountFilesByMaskAndDepth)
{
    // "elsewhere" lies outside "d" and is reachable from inside it only through a link.
    dirs({ "d/sub/subsub", "elsewhere" });
    for (const char *f :
        { "d/a.txt", "d/B.TXT", "d/noext", "d/.hidden.txt", "d/sub/c.txt", "d/sub/subsub/d.log", "elsewhere/e.txt" })
        file(f);
    // A link to a folder and a link to a file: only the file link is counted, and the linked
    // folder's e.txt never is.
    link(path("elsewhere"), "d/sub/link-to-dir");
    link(path("d/a.txt"), "d/sub/link-to-file.txt");

    struct Case {
        const char *mask;
        bool subDirs;
        qint64 count;
    };
    // Masks match without regard to case (B.TXT) and match hidden names. "*.*" also matches
    // "noext", giving 4 at the top level and 7 in total (4 + c.txt + d.log + the file link). "["
    // matches nothing.
    const Case cases[] = {
        { "*.txt", false, 3 }, // a.txt, B.TXT, .hidden.txt
        { "*.txt", true, 5 }, // + c.txt and the link to a file, never elsewhere/
        { "*.*", false, 4 }, // every name, with a dot or not
        { "*.*", true, 7 }, { "*", true, 7 }, { "*.log", true, 1 }, { "[", true, 0 }, // not a mask
    };
    for (const Case &c : cases)
        EXPECT_EQ(countFiles(kQuietScan, path("d"), QString::fromUtf8(c.mask), c.subDirs), c.count)
            << c.mask << " " << c.subDirs;
    // A missing folder and an empty path both count 0.
    EXPECT_EQ(countFiles(kQuietScan, path("missing"), QStringLiteral("*.*"), true), 0);
    EXPECT_EQ(countFiles(kQuietScan, QString(), QStringLiteral("*.*"), true), 0);
}

TEST_F(Tree, LoadBalancingChoosesTheFewestFilesRoundRobin)
{
    // d0 holds 5 files, d1 and d2 hold 2 each, so d1 and d2 share the lowest count.
    const char *counts[] = { "d0", "d1", "d2" };
    const int files[] = { 5, 2, 2 };
    std::vector<Location> destinations;
    for (int i = 0; i < 3; ++i) {
        dirs({ counts[i] });
        for (int f = 0; f < files[i]; ++f)
            file(qPrintable(QStringLiteral("%1/f%2").arg(QString::fromUtf8(counts[i])).arg(f)));
        destinations.push_back(parseLocation(path(counts[i])));
    }
    const QString mask = QStringLiteral("*.*");

    // Interval 1: a fresh count before every choice.
    LBIntelligentTable table;
    int lbId = 0;
    int recountMem = 0;
    // The lambda writes the choice into lbId and returns it, and bumps recountMem first, the way
    // the caller would. A recount happens when recountMem reaches the interval.
    const auto choose = [&](int interval) {
        ++recountMem; // the caller's part
        getLBIntelligentId(kQuietScan, lbId, table, destinations, mask, false, interval, recountMem);
        return lbId;
    };
    recountMem = 0; // starts equal to the interval minus the caller's increment
    EXPECT_EQ(choose(1), 1); // table made in this call: its first lowest row
    EXPECT_EQ(choose(1), 2); // then round robin among the lowest
    EXPECT_EQ(choose(1), 1); // wraps
    ASSERT_EQ(table.rows.size(), 3u); // emptied and refilled, not appended to

    // Interval 3: between counts the chosen row's count follows the files sent.
    table = LBIntelligentTable {};
    lbId = 0;
    recountMem = 2;
    EXPECT_EQ(choose(3), 1); // count: 5/2/2, then 5/3/2
    // Between counts, the chosen row's count rises by one per choice.
    EXPECT_EQ(table.rows[1].fileCount, 3);
    EXPECT_EQ(choose(3), 2); // 5/3/3
    EXPECT_EQ(choose(3), 1); // lowest group {1, 2}, previous 2: wraps; 5/4/3
    EXPECT_EQ(table.rows[1].fileCount, 4);
    EXPECT_EQ(choose(3), 2); // a fresh count: 5/2/2, previous 1 -> 2
    EXPECT_EQ(recountMem, 0);
}

TEST_F(Tree, LoadBalancingOverRemoteAndUncountableDestinations)
{
    dirs({ "local" });
    file("local/one");
    // There are five destinations: local, FTP, mail, SFTP and script. The row lbId values below
    // are indexes into this list.
    const std::vector<Location> destinations = parsed({
        path("local"),
        QStringLiteral("[FTP]u:p@h:21/x"),
        QStringLiteral("[SMTP]h;25;u;p"),
        QStringLiteral("[SFTP]u:p@h:22/y"),
        QStringLiteral("[PS]s"),
    });
    std::vector<QString> asked;
    LBFileCounters counters;
    // The FTP counter reports 3 files and records which location it was asked about.
    counters.ftp = [&](const Trace &, const QString &location, const QString &, bool) -> qint64 {
        asked.push_back(location);
        return 3;
    };
    // The SFTP counter records the location and then throws.
    counters.sftp = [&](const Trace &, const QString &location, const QString &, bool) -> qint64 {
        asked.push_back(location);
        throw std::runtime_error("connection lost"); // traced; no row
    };

    LBIntelligentTable table;
    int lbId = 4;
    int recountMem = 1;
    // recountMem 1 with interval 1 forces a count. The local folder with 1 file beats FTP's 3;
    // SFTP's failure, mail and script give no row. The previous lbId of 4 is replaced by 0.
    getLBIntelligentId(kQuietScan, lbId, table, destinations, QStringLiteral("*"), true, 1, recountMem, counters);
    EXPECT_EQ(lbId, 0);
    // Only the two remote file servers are asked, in list order, with their own location text.
    EXPECT_EQ(asked, (std::vector<QString> { destinations[1].text, destinations[3].text }));
    ASSERT_EQ(table.rows.size(), 2u);
    // The second row belongs to FTP, index 1 in the destination list.
    EXPECT_EQ(table.rows[1].lbId, 1);

    // Without counters the FTP and SFTP destinations count as empty.
    LBIntelligentTable fresh;
    recountMem = 1;
    // Both FTP and SFTP now count 0 against the local folder's 1. The first lowest row, FTP at
    // index 1, wins.
    getLBIntelligentId(kQuietScan, lbId, fresh, destinations, QStringLiteral("*"), true, 1, recountMem);
    EXPECT_EQ(lbId, 1);

    // Only mail and script destinations: no row, the previous choice stays.
    LBIntelligentTable none;
    lbId = 7;
    recountMem = 1;
    getLBIntelligentId(
        kQuietScan, lbId, none, { destinations[2], destinations[4] }, QStringLiteral("*"), true, 1, recountMem);
    EXPECT_EQ(lbId, 7);
    EXPECT_FALSE(none.exists);

    // Rows left from a longer list are never chosen.
    LBIntelligentTable stale { true, { { 0, 9 }, { 3, 0 } } };
    lbId = 0;
    recountMem = 1;
    // Interval 5 with recountMem 1: the row for index 3 has the lowest count, yet the choice stays
    // 0.
    getLBIntelligentId(
        kQuietScan, lbId, stale, parsed({ path("local"), path("local") }), QStringLiteral("*"), false, 5, recountMem);
    EXPECT_EQ(lbId, 0);
}

// Entries that are no destination (the rule refuses them) get no row: not
// counted as an empty relative folder of the working directory, so never the
// fewest, and no server asked.
TEST_F(Tree, LoadBalancingCountsNoEntryThatIsNoDestination)
{
    dirs({ "local" });
    file("local/one");
    // Each entry is refused as a destination: an auto entry, a mail-fetch entry, a mistyped
    // prefix, a leading blank, and an FTP entry without a host.
    const QStringList entries = {
        QStringLiteral("[AUTO]"), QStringLiteral("[POP3]%HN:h:%PN:110:%UN:u:%PW:p:%DF:0:%TE"),
        QStringLiteral("[ftp]u:p@h:21/x"), QStringLiteral(" [SFTP]u:p@h:22/y"),
        QStringLiteral("[FTP]h"), // no host
    };
    std::vector<QString> asked;
    LBFileCounters counters;
    // Both counters record any call, so `asked` shows whether a server would have been contacted.
    counters.ftp = counters.sftp = [&](const Trace &, const QString &location, const QString &, bool) -> qint64 {
        asked.push_back(location);
        return 0;
    };
    for (const QString &entry : entries) {
        LBIntelligentTable table;
        int lbId = 0;
        int recountMem = 1;
        // Each refused entry is paired with the local folder. Only the local folder gets a row, so
        // it is chosen even with one file against an entry that might look empty.
        getLBIntelligentId(kQuietScan, lbId, table, parsed({ path("local"), entry }), QStringLiteral("*"), false, 1,
            recountMem, counters);
        EXPECT_EQ(lbId, 0) << qPrintable(entry);
        ASSERT_EQ(table.rows.size(), 1u) << qPrintable(entry);
        EXPECT_EQ(table.rows[0].lbId, 0);
    }
    EXPECT_TRUE(asked.empty());
}
