// Folder change notification on one process-wide inotify instance.
//
// Events of all registrations come through one kernel queue in order, so a
// "beacon" registration on a folder of its own serves as a barrier: once a file
// written to the beacon folder has been noticed, every event made before it has
// been handled, and a registration that got nothing by then gets nothing. The
// barrier holds only without a quiet interval (a notice may wait for the end of
// one), so the fixture runs without; the interval has tests of its own.

#include "platform/os/change_notify.h"
#include "platform/os/fs_kind.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace travesko::os {
namespace {

using test::writeFile;

// Runs the event loop as the program would, waking on each event, until
// `done` or the time-out.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    // The deadline counts from here, and done() is checked before it, so a condition that already
    // holds returns true even with no time left.
    QDeadlineTimer deadline(timeoutMs);
    // The timer has no connected slot; its timeout events only wake the blocking processEvents
    // below every 10 ms.
    QTimer tick; // bounds each blocking wait, so the deadline is seen
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Sleeps until any event arrives (the notifier's readable descriptor or the tick), then
        // handles what is queued, which is where notices are delivered.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Collects everything one registration reports; both callbacks hold `this`, so the Recorder has to
// stay at its address while the notifier may still call them.
struct Recorder {
    std::vector<ChangeNotice> notices;
    QStringList warnings;

    ChangeWatchRequest request(const QString &folder, bool subTree, ChangeKinds kinds)
    {
        ChangeWatchRequest req;
        req.folder = folder;
        req.subTree = subTree;
        req.kinds = kinds;
        req.onChange = [this](const ChangeNotice &notice) { notices.push_back(notice); };
        req.onWarning = [this](const QString &text) { warnings << text; };
        return req;
    }
    // ORs the kinds of every notice so far: notices {FileName} and {Size|LastWrite} give
    // FileName|Size|LastWrite, and no notices give empty kinds; how many notices came and in which
    // order is lost.
    ChangeKinds allKinds() const
    {
        ChangeKinds kinds;
        for (const ChangeNotice &notice : notices)
            kinds |= notice.kinds;
        return kinds;
    }
};

// One inotify record with no name (len 0), so each record is exactly sizeof(inotify_event) bytes
// and records can be joined with + to inject several at once.
QByteArray rawEvent(int wd, std::uint32_t mask)
{
    inotify_event event {};
    event.wd = wd;
    event.mask = mask;
    return QByteArray(reinterpret_cast<const char *>(&event), sizeof event);
}

// All six kinds, for registrations that should hear of anything.
constexpr ChangeKinds kEveryKind = ChangeKind::FileName | ChangeKind::DirName | ChangeKind::Attributes
    | ChangeKind::Size | ChangeKind::LastWrite | ChangeKind::Security;

class ChangeNotifyTest : public ::testing::Test {
protected:
    // A zero quiet interval keeps the beacon barrier valid; only the fault fixture passes hooks of
    // its own.
    explicit ChangeNotifyTest(ChangeNotifier::Hooks hooks = {})
        : notifier(ChangeNotifier::Options { std::chrono::milliseconds(0), std::move(hooks) })
    {
    }

    // The beacon is armed last and the kernel watch count is taken after it, so tests compare
    // counts against a base that already includes the beacon's one watch.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(notifier.status().ok()) << qPrintable(notifier.status().error().message);
        watched = tmp.filePath(QStringLiteral("watched"));
        ASSERT_TRUE(QDir().mkpath(watched));
        const QString beaconDir = tmp.filePath(QStringLiteral("beacon"));
        ASSERT_TRUE(QDir().mkpath(beaconDir));
        auto added = notifier.addWatch(beacon.request(beaconDir, false, ChangeKind::FileName));
        ASSERT_TRUE(added.ok()) << qPrintable(added.error().message);
        baseKernelWatches = notifier.kernelWatchCount();
    }

    // On failure the test is already marked failed and 0 is returned as the id; warnings given
    // while adding are appended to those the recorder gets later, so tests check both in one list.
    ChangeWatchId watch(Recorder &recorder, const QString &folder, bool subTree, ChangeKinds kinds)
    {
        auto added = notifier.addWatch(recorder.request(folder, subTree, kinds));
        EXPECT_TRUE(added.ok()) << qPrintable(added.error().message);
        if (!added.ok())
            return 0;
        recorder.warnings << added.value().warnings;
        return added.value().id;
    }

    // Returns once every event made before the call has been handled.
    void settle()
    {
        // Counts beacon notices before writing, so the wait is for a new notice and not for one
        // left from an earlier call.
        const std::size_t before = beacon.notices.size();
        // Each beacon file gets a new name (1, 2, ...), so every call creates a file and yields
        // the FileName notice the beacon asks for; rewriting one name would be a write, which it
        // does not ask for.
        writeFile(tmp.filePath(QStringLiteral("beacon/%1").arg(++beaconCount)), "b");
        // An ASSERT here leaves only settle(); the calling test goes on, already marked failed.
        ASSERT_TRUE(waitUntil([&] { return beacon.notices.size() > before; })) << "the beacon's notice did not arrive";
    }

    // A plain join under the watched folder, with no normalisation.
    QString path(const QString &relative) const { return watched + QLatin1Char('/') + relative; }

    QTemporaryDir tmp;
    ChangeNotifier notifier;
    Recorder beacon;
    int beaconCount = 0;
    int baseKernelWatches = 0;
    QString watched;
};

// Each action in a folder of its own, watched for the asked kinds only: the
// notices carry exactly the expected kinds, or none come at all.
TEST_F(ChangeNotifyTest, NotifiesOnlyTheAskedKinds)
{
    using K = ChangeKind;
    // One action against one set of asked kinds; expected is the union of every notice's kinds.
    struct Case {
        const char *name;
        ChangeKinds asked;
        std::function<void(const QString &dir)> act;
        ChangeKinds expected; // empty: no notice
    };
    // Makes a new file with content in the case's folder.
    const auto create = [](const QString &dir) { writeFile(dir + QStringLiteral("/new.txt"), "new"); };
    // Appends to the prepared old.txt; the file closes when the lambda returns.
    const auto append = [](const QString &dir) {
        QFile file(dir + QStringLiteral("/old.txt"));
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("more");
    };
    const auto rename = [](const QString &dir) {
        ASSERT_TRUE(QFile::rename(dir + QStringLiteral("/old.txt"), dir + QStringLiteral("/renamed.txt")));
    };
    const auto remove = [](const QString &dir) { ASSERT_TRUE(QFile::remove(dir + QStringLiteral("/old.txt"))); };
    const auto makeDir = [](const QString &dir) { ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("newdir"))); };
    const auto removeDir = [](const QString &dir) { ASSERT_TRUE(QDir(dir).rmdir(QStringLiteral("olddir"))); };
    // Changes the mode bits of old.txt to owner read and write only, with no change to its name or
    // content.
    const auto chmod = [](const QString &dir) {
        ASSERT_TRUE(
            QFile::setPermissions(dir + QStringLiteral("/old.txt"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    };
    // Read a row as action, asked, expected: "create, dir name" creates a file while only DirName
    // is asked, so no notice comes; the last row shows that asking for no kind acts as asking for
    // FileName.
    const std::vector<Case> cases {
        { "create, file name", K::FileName, create, K::FileName },
        { "create, dir name", K::DirName, create, {} },
        { "create, size", K::Size, create, K::Size },
        { "append, file name", K::FileName, append, {} },
        { "append, size and last write", K::Size | K::LastWrite, append, K::Size | K::LastWrite },
        { "append, last write", K::LastWrite, append, K::LastWrite },
        { "append, attributes", K::Attributes, append, {} },
        { "rename, file name", K::FileName, rename, K::FileName },
        { "rename, size", K::Size | K::LastWrite, rename, {} },
        { "delete, file name", K::FileName, remove, K::FileName },
        { "delete, dir name", K::DirName, remove, {} },
        { "mkdir, dir name", K::DirName, makeDir, K::DirName },
        { "mkdir, file name", K::FileName, makeDir, {} },
        { "rmdir, dir name", K::DirName, removeDir, K::DirName },
        { "chmod, attributes", K::Attributes, chmod, K::Attributes },
        { "chmod, security", K::Security, chmod, K::Security },
        { "chmod, names and writes", K::FileName | K::DirName | K::Size | K::LastWrite, chmod, {} },
        { "none asked counts as file name", {}, create, K::FileName },
    };
    // Each case gets its own folder (case1, case2, ...), so a case's events reach only its own
    // recorder.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = path(QStringLiteral("case%1").arg(++n));
        // old.txt and olddir exist before the watch is added, so their creation is never reported
        // and only c.act's events count.
        writeFile(dir + QStringLiteral("/old.txt"), "old");
        ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("olddir")));
        Recorder recorder;
        const ChangeWatchId id = watch(recorder, dir, false, c.asked);
        c.act(dir);
        // After the barrier every event of the action has been handled, so an empty result means
        // no notice will come.
        settle();
        EXPECT_EQ(recorder.allKinds(), c.expected);
        // The folder is checked only when a notice is expected, since front() of an empty vector
        // may not be read.
        if (c.expected) {
            EXPECT_EQ(recorder.notices.front().folder, dir);
        }
        // Removing the watch each round keeps the notifier from calling this round's recorder
        // after it goes out of scope.
        EXPECT_TRUE(notifier.removeWatch(id));
    }
}

TEST_F(ChangeNotifyTest, SubTreeFollowsNewFolders)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("deep/er"))));
    Recorder tree, flat;
    // DirName is asked as well, so the later mkdir of "new" is told to the tree registration.
    const ChangeWatchId treeId = watch(tree, watched, true, ChangeKind::FileName | ChangeKind::DirName);
    watch(flat, watched, false, ChangeKind::FileName);

    writeFile(path(QStringLiteral("deep/er/a.txt")), "a");
    settle();
    EXPECT_EQ(tree.allKinds(), ChangeKinds(ChangeKind::FileName));
    // Both registrations share the kernel watch on the watched folder, yet the flat one must not
    // hear of deep/er.
    EXPECT_TRUE(flat.notices.empty()) << "a flat watch saw a change in a sub-folder";

    tree.notices.clear();
    ASSERT_TRUE(QDir(watched).mkdir(QStringLiteral("new")));
    // Waits for the notice itself rather than the barrier: the new folder's watch must be armed by
    // the time its creation is told.
    ASSERT_TRUE(waitUntil([&] { return !tree.notices.empty(); }));
    EXPECT_EQ(tree.allKinds(), ChangeKinds(ChangeKind::DirName));
    EXPECT_TRUE(notifier.watchedFolders(treeId).contains(path(QStringLiteral("new"))));

    tree.notices.clear();
    // Reported only if the watch added for "new" is live.
    writeFile(path(QStringLiteral("new/b.txt")), "b");
    ASSERT_TRUE(waitUntil([&] { return !tree.notices.empty(); }));
    EXPECT_EQ(tree.allKinds(), ChangeKinds(ChangeKind::FileName));
    EXPECT_TRUE(flat.notices.empty());
}

// A folder made and filled before the event of its creation is handled: no
// event will ever tell of its contents, so adding its watch looks inside.
TEST_F(ChangeNotifyTest, FolderFilledBeforeItsWatchLandsIsNoticed)
{
    // Subtree registration on the watched folder with FileName only, so the folder creations below
    // (DirName) do not count.
    Recorder recorder;
    const ChangeWatchId id = watch(recorder, watched, true, ChangeKind::FileName);
    // burst, x and y all exist before the notifier reads burst's creation.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("burst/x/y"))));
    writeFile(path(QStringLiteral("burst/x/y/f.txt")), "f");
    settle();
    // FileName alone can only come from f.txt, which the notifier found by looking inside the new
    // folders as it armed them.
    EXPECT_EQ(recorder.allKinds(), ChangeKinds(ChangeKind::FileName));
    EXPECT_TRUE(notifier.watchedFolders(id).contains(path(QStringLiteral("burst/x/y"))));

    recorder.notices.clear();
    writeFile(path(QStringLiteral("burst/x/y/g.txt")), "g");
    // A second file proves the deepest folder is now watched by the kernel.
    ASSERT_TRUE(waitUntil([&] { return !recorder.notices.empty(); }));
}

// A link to a folder outside the tree sits inside the watched folder.
TEST_F(ChangeNotifyTest, SymbolicLinksAreNotFollowedIntoSubTrees)
{
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, path(QStringLiteral("link"))));
    Recorder recorder;
    const ChangeWatchId id = watch(recorder, watched, true, ChangeKind::FileName);
    // Only the root is armed: the scan does not descend through the link.
    EXPECT_EQ(notifier.watchedFolders(id), QStringList { watched });

    writeFile(outside + QStringLiteral("/f.txt"), "f");
    settle();
    // Writes to the link's target stay unseen by the tree watch.
    EXPECT_TRUE(recorder.notices.empty());

    // The watched folder itself may be a link.
    Recorder viaLink;
    // A root given as a link resolves to its target, so writes in outside reach this registration.
    watch(viaLink, path(QStringLiteral("link")), true, ChangeKind::FileName);
    writeFile(outside + QStringLiteral("/g.txt"), "g");
    ASSERT_TRUE(waitUntil([&] { return !viaLink.notices.empty(); }));
}

// One folder leaves the tree, another is renamed inside it.
TEST_F(ChangeNotifyTest, FoldersMovedOutStopReportingMovedWithinKeepReporting)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("leaving/inner"))));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("staying"))));
    Recorder recorder;
    const ChangeWatchId id = watch(recorder, watched, true, ChangeKind::FileName);
    const QString away = tmp.filePath(QStringLiteral("away"));
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("leaving")), away));
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("staying")), path(QStringLiteral("renamed"))));
    settle();
    // QStringList equality is order-sensitive, so the order the notifier lists folders is checked
    // too; leaving and its inner folder are gone from the list.
    EXPECT_EQ(notifier.watchedFolders(id), (QStringList { watched, path(QStringLiteral("renamed")) }));

    recorder.notices.clear();
    // inner moved away with its parent; its watch must be gone or it would report here.
    writeFile(away + QStringLiteral("/inner/f.txt"), "f");
    settle();
    EXPECT_TRUE(recorder.notices.empty()) << "a folder moved out of the tree still reports";

    // The renamed folder keeps its kernel watch under its new path.
    writeFile(path(QStringLiteral("renamed/g.txt")), "g");
    ASSERT_TRUE(waitUntil([&] { return !recorder.notices.empty(); }));
}

// A thousand new files in one folder, watched flat with no quiet interval.
TEST_F(ChangeNotifyTest, BurstOfThousandFilesGivesFewNotices)
{
    Recorder recorder;
    watch(recorder, watched, false, ChangeKind::FileName | ChangeKind::Size | ChangeKind::LastWrite);
    for (int i = 0; i < 1000; ++i)
        writeFile(path(QStringLiteral("f%1.txt").arg(i)), "content");
    settle();
    ASSERT_FALSE(recorder.notices.empty());
    // Events read in batches must fold into few notices, not one per file.
    EXPECT_LE(recorder.notices.size(), 10u);
    // Confirms all thousand files exist, so few notices do not come from files never written.
    EXPECT_EQ(QDir(watched).entryList(QDir::Files).size(), 1000);
}

// Four registrations on two folders: the flat ones and the tree share the watched folder's kernel
// watch, the tree and inner share sub's.
TEST_F(ChangeNotifyTest, RemovingOneRegistrationKeepsTheOthersOnSharedWatches)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("sub"))));
    Recorder first, second, tree, inner;
    const ChangeWatchId firstId = watch(first, watched, false, ChangeKind::FileName);
    const ChangeWatchId secondId = watch(second, watched, false, ChangeKind::Size);
    const ChangeWatchId treeId = watch(tree, watched, true, ChangeKind::FileName);
    const ChangeWatchId innerId = watch(inner, path(QStringLiteral("sub")), false, ChangeKind::FileName);
    // Base plus 2: registrations on one folder share one kernel watch.
    EXPECT_EQ(notifier.kernelWatchCount(), baseKernelWatches + 2); // watched and sub, shared

    EXPECT_TRUE(notifier.removeWatch(firstId));
    // A second removal of the same id returns false.
    EXPECT_FALSE(notifier.removeWatch(firstId));
    EXPECT_TRUE(notifier.removeWatch(treeId));
    // Still 2: second keeps the watched folder's kernel watch and inner keeps sub's.
    EXPECT_EQ(notifier.kernelWatchCount(), baseKernelWatches + 2);
    writeFile(path(QStringLiteral("a.txt")), "a");
    writeFile(path(QStringLiteral("sub/b.txt")), "b");
    settle();
    EXPECT_TRUE(first.notices.empty());
    EXPECT_TRUE(tree.notices.empty());
    // second asked Size only, so a.txt's creation reaches it as Size and its FileName part is
    // filtered out.
    EXPECT_EQ(second.allKinds(), ChangeKinds(ChangeKind::Size));
    EXPECT_EQ(inner.allKinds(), ChangeKinds(ChangeKind::FileName));

    EXPECT_TRUE(notifier.removeWatch(secondId));
    EXPECT_TRUE(notifier.removeWatch(innerId));
    // With the last registration on each folder gone, both kernel watches are released.
    EXPECT_EQ(notifier.kernelWatchCount(), baseKernelWatches);
}

// The first registration's callback removes itself and a later one, which
// then is not called for the batch already read.
TEST_F(ChangeNotifyTest, CallbackMayRemoveRegistrations)
{
    // The callback captures the ids by reference, so it sees the values assigned after each
    // addWatch.
    ChangeWatchId selfId = 0;
    ChangeWatchId otherId = 0;
    int calls = 0;
    // Built by hand; no onWarning is set here.
    ChangeWatchRequest req;
    req.folder = watched;
    req.kinds = ChangeKind::FileName;
    // Registered before `other`, so it is the first called for the batch; it removes other, then
    // itself.
    req.onChange = [&](const ChangeNotice &) {
        ++calls;
        notifier.removeWatch(otherId);
        notifier.removeWatch(selfId);
    };
    auto added = notifier.addWatch(req);
    ASSERT_TRUE(added.ok());
    selfId = added.value().id;
    Recorder other;
    otherId = watch(other, watched, false, ChangeKind::FileName);
    writeFile(path(QStringLiteral("a.txt")), "a");
    settle();
    // One call: its own removal stops any further notice to it.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(other.notices.empty());
    // Both registrations on the watched folder are gone, so its kernel watch is released.
    EXPECT_EQ(notifier.kernelWatchCount(), baseKernelWatches);
}

// Two overflow records in one injected batch.
TEST_F(ChangeNotifyTest, QueueOverflowNotifiesEveryRegistration)
{
    Recorder names, writes;
    watch(names, watched, true, ChangeKind::FileName);
    watch(writes, watched, false, ChangeKind::Size | ChangeKind::LastWrite);
    // Overflow records carry wd -1, as the kernel marks them; injectEvents handles the bytes at
    // once, so no waiting is needed before the checks.
    notifier.injectEvents(QByteArray(rawEvent(-1, IN_Q_OVERFLOW) + rawEvent(-1, IN_Q_OVERFLOW)));
    ASSERT_EQ(names.notices.size(), 1u);
    EXPECT_TRUE(names.notices[0].overflow);
    // An overflow notice carries exactly the kinds the registration asked for, since any of them
    // may have been lost.
    EXPECT_EQ(names.notices[0].kinds, ChangeKinds(ChangeKind::FileName));
    ASSERT_EQ(writes.notices.size(), 1u);
    EXPECT_EQ(writes.notices[0].kinds, ChangeKind::Size | ChangeKind::LastWrite);
    // The beacon is a registration too and gets exactly one notice.
    EXPECT_EQ(beacon.notices.size(), 1u);
}

// Events for watches nobody holds (released while queued) are dropped.
TEST_F(ChangeNotifyTest, EventsOfUnknownWatchesAreIgnored)
{
    Recorder recorder;
    watch(recorder, watched, false, kEveryKind);
    // Watch descriptor 987654 belongs to no registration; the create and the IN_IGNORED for it are
    // both dropped.
    notifier.injectEvents(QByteArray(rawEvent(987654, IN_CREATE) + rawEvent(987654, IN_IGNORED)));
    EXPECT_TRUE(recorder.notices.empty());
    // Base plus 1 (the watched folder): the IN_IGNORED for an unknown descriptor released none of
    // the real watches.
    EXPECT_EQ(notifier.kernelWatchCount(), baseKernelWatches + 1);
}

// The registration's own root is removed.
TEST_F(ChangeNotifyTest, DeletedFolderIsReportedOnce)
{
    const QString dir = path(QStringLiteral("doomed"));
    ASSERT_TRUE(QDir().mkpath(dir));
    Recorder recorder;
    const ChangeWatchId id = watch(recorder, dir, true, ChangeKind::FileName);
    ASSERT_TRUE(QDir().rmdir(dir));
    // The first warning is awaited, then the barrier shows no second one followed.
    ASSERT_TRUE(waitUntil([&] { return !recorder.warnings.isEmpty(); }));
    settle();
    ASSERT_EQ(recorder.warnings.size(), 1);
    EXPECT_TRUE(recorder.warnings[0].contains(QStringLiteral("no longer watched")));
    // Nothing is watched any more and the kernel watch is gone.
    EXPECT_TRUE(notifier.watchedFolders(id).isEmpty());
    EXPECT_EQ(notifier.kernelWatchCount(), baseKernelWatches);
    // The registration itself outlives its folder and can still be removed.
    EXPECT_TRUE(notifier.removeWatch(id));
}

TEST_F(ChangeNotifyTest, InvalidFolderIsRefused)
{
    writeFile(path(QStringLiteral("plain.txt")), "x");
    // An empty path, a missing folder and a plain file.
    for (const QString &folder : { QString(), path(QStringLiteral("missing")), path(QStringLiteral("plain.txt")) }) {
        SCOPED_TRACE(qPrintable(folder));
        Recorder recorder;
        auto added = notifier.addWatch(recorder.request(folder, true, ChangeKind::FileName));
        ASSERT_FALSE(added.ok());
        // Each refusal names the folder in one fixed message format.
        EXPECT_EQ(added.error().message, QStringLiteral("Invalid or empty path (%1)").arg(folder));
    }
    // A refused request arms nothing.
    EXPECT_EQ(notifier.kernelWatchCount(), baseKernelWatches);
}

// --- the quiet interval ------------------------------------------------------

// Records when each notice came, from a notifier with a quiet interval.
class ChangeNotifyQuietInterval : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    // Builds a fresh notifier with the given quiet interval and one registration on the temporary
    // folder, stamping each notice with its arrival time.
    void start(std::chrono::milliseconds interval, ChangeKinds kinds)
    {
        ASSERT_TRUE(tmp.isValid());
        ChangeNotifier::Hooks hooks;
        // Calls the real inotify_add_watch and keeps the descriptor the notifier got, so events
        // can be injected for the folder by its own wd.
        hooks.addWatch = [this](int fd, const char *path, std::uint32_t mask) {
            rootWd = ::inotify_add_watch(fd, path, mask);
            return rootWd;
        };
        notifier = std::make_unique<ChangeNotifier>(ChangeNotifier::Options { interval, hooks });
        ChangeWatchRequest req;
        req.folder = tmp.path();
        req.kinds = kinds;
        req.onChange = [this](const ChangeNotice &notice) { told.emplace_back(Clock::now(), notice); };
        ASSERT_TRUE(notifier->addWatch(req).ok());
    }

    QTemporaryDir tmp;
    std::unique_ptr<ChangeNotifier> notifier;
    int rootWd = -1; // the watch of the folder, for injected events
    std::vector<std::pair<Clock::time_point, ChangeNotice>> told;
};

// A writer in another thread makes the kernel wake the reader for nearly every
// file; the quiet interval folds them, and the last file is still told of.
TEST_F(ChangeNotifyQuietInterval, WriterThreadGetsFewNoticesAndTheLastChangeIsTold)
{
    // Writes 1000 files from a second thread while this thread runs the event loop, so notices
    // arrive during the burst.
    constexpr auto kInterval = std::chrono::milliseconds(100);
    start(kInterval, ChangeKind::FileName | ChangeKind::Size | ChangeKind::LastWrite);
    std::atomic<bool> written { false };
    // The start of the last file kept as a tick count, since it is written in one thread and read
    // in another.
    std::atomic<Clock::rep> lastStarted { 0 };
    std::thread writer([&] {
        for (int i = 0; i < 1000; ++i) {
            // Stamped before the last file opens, so any notice later than this time follows that
            // file's events.
            if (i == 999)
                lastStarted = Clock::now().time_since_epoch().count();
            QFile file(tmp.filePath(QStringLiteral("f%1.txt").arg(i)));
            if (file.open(QIODevice::WriteOnly))
                file.write("content");
        }
        written = true;
    });
    // The loop keeps running until the writer is done, for up to 60 s.
    const bool done = waitUntil([&] { return written.load(); }, 60000);
    // Joined before the ASSERT, since a std::thread still joinable when destroyed ends the
    // program.
    writer.join();
    ASSERT_TRUE(done);
    const Clock::time_point last { Clock::duration(lastStarted.load()) };
    // Only a notice after the last file's start can cover it.
    ASSERT_TRUE(waitUntil([&] { return !told.empty() && told.back().first > last; }))
        << "no notice followed the last file";

    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(told.back().first - told.front().first);
    // At most one notice per interval plus the first and a trailing one: a span of 950 ms with 100
    // ms intervals allows 2 + 9 = 11 notices.
    EXPECT_LE(told.size(), std::size_t(2 + span / kInterval)) << "notices closer than the interval";
}

// A change soon after a notice waits for the end of the interval, then is told.
TEST_F(ChangeNotifyQuietInterval, ChangeSoonAfterANoticeWaitsForTheIntervalEnd)
{
    constexpr auto kInterval = std::chrono::milliseconds(200);
    start(kInterval, kEveryKind);
    // The interval opens as the first notice is handed out, before its
    // callback runs: measured from the callback, a slow callback under load
    // would seem to shorten it.
    const Clock::time_point beforeFirst = Clock::now();
    // The injected overflow is handled and told at once, opening the interval.
    notifier->injectEvents(rawEvent(-1, IN_Q_OVERFLOW));
    ASSERT_EQ(told.size(), 1u) << "the first change is told at once";
    // A real file created right after, well within the 200 ms.
    writeFile(tmp.filePath(QStringLiteral("a.txt")), "a");
    ASSERT_TRUE(waitUntil([&] { return told.size() > 1; }));
    EXPECT_GE(told[1].first - beforeFirst, kInterval);
    // Every kind was asked, but creating a file with content gives only these three; the overflow
    // flag of the first notice does not carry over.
    EXPECT_EQ(told[1].second.kinds, ChangeKind::FileName | ChangeKind::Size | ChangeKind::LastWrite);
    EXPECT_FALSE(told[1].second.overflow);
}

// A rule's removal of the file it took opens an interval; the next file to
// appear must not wait for its end, while changes of other kinds and a storm
// of arrivals still do. The interval is far longer than the test, so "told"
// and "held" need no clock: injected events are handled on the spot.
TEST_F(ChangeNotifyQuietInterval, ArrivalIsNotHeldByAnIntervalOfRemovals)
{
    // Two injected events in a row; whether the second is told at once or held until the interval
    // ends.
    struct Case {
        const char *what;
        std::uint32_t first;
        std::uint32_t second;
        bool secondToldAtOnce;
    };
    // Only an arrival (create or move in) after a removal or a write skips the interval; all else
    // waits.
    const Case cases[] = {
        { "created after a removal", IN_DELETE, IN_CREATE, true },
        { "moved in after a move away", IN_MOVED_FROM, IN_MOVED_TO, true },
        { "created after a write", IN_CLOSE_WRITE, IN_CREATE, true },
        { "removal after a removal", IN_DELETE, IN_DELETE, false },
        { "write after a removal", IN_DELETE, IN_MODIFY, false },
        { "arrival after an arrival", IN_MOVED_TO, IN_CREATE, false },
        { "removal after an arrival", IN_CREATE, IN_DELETE, false },
        { "arrival after an overflow", IN_Q_OVERFLOW, IN_MOVED_TO, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        told.clear();
        // The old notifier is destroyed first, so each case starts with no interval open.
        notifier.reset();
        start(std::chrono::minutes(10), ChangeKind::FileName | ChangeKind::Size | ChangeKind::LastWrite);
        // A positive wd shows the hook ran and injected events name a real watch.
        ASSERT_GT(rootWd, 0);
        notifier->injectEvents(rawEvent(rootWd, c.first));
        ASSERT_EQ(told.size(), 1u) << "the first change is told at once";
        notifier->injectEvents(rawEvent(rootWd, c.second));
        ASSERT_EQ(told.size(), c.secondToldAtOnce ? 2u : 1u);
        // A storm of removals and arrivals after them adds at most one notice
        // within the interval: the first arrival's, which holds the rest; an
        // interval opened by an arrival or an overflow holds them all.
        const bool heldAll = (c.first & (IN_CREATE | IN_MOVED_TO | IN_Q_OVERFLOW)) != 0;
        // Fifty pairs of a removal followed by an arrival.
        for (int i = 0; i < 50; ++i) {
            notifier->injectEvents(rawEvent(rootWd, IN_DELETE));
            notifier->injectEvents(rawEvent(rootWd, i % 2 == 0 ? IN_MOVED_TO : IN_CREATE));
        }
        EXPECT_EQ(told.size(), heldAll ? 1u : 2u);
    }
}

// The same through the kernel: a file removed, then another renamed in, as a
// moving rule and its next input do.
TEST_F(ChangeNotifyQuietInterval, FileRenamedInAfterARemovalIsToldAtOnce)
{
    // The staged file exists before the watch is armed, so it can later be renamed in.
    QTemporaryDir stage; // beside the watched folder, on the same file system
    ASSERT_TRUE(stage.isValid());
    const QString staged = stage.filePath(QStringLiteral("next.dat"));
    writeFile(tmp.filePath(QStringLiteral("taken.dat")), "old");
    writeFile(staged, "new");
    // Armed after both files exist, so their creation is never told.
    start(std::chrono::minutes(10), ChangeKind::FileName);
    ASSERT_TRUE(QFile::remove(tmp.filePath(QStringLiteral("taken.dat"))));
    // The removal is told at once and opens a ten-minute interval.
    ASSERT_TRUE(waitUntil([&] { return told.size() == 1; }));
    ASSERT_TRUE(QFile::rename(staged, tmp.filePath(QStringLiteral("next.dat"))));
    // Twenty seconds is far shorter than the interval, so a notice within it can only come from
    // the arrival not being held.
    EXPECT_TRUE(waitUntil([&] { return told.size() == 2; }, 20000)) << "the new file waited for the interval";
}

// --- with system calls stood in for ------------------------------------------

// Fails inotify_add_watch for folders whose name starts with "full" as the
// kernel does when fs.inotify.max_user_watches is used up, and once for "late"
// as if it vanished for a moment.
struct FaultyKernel {
    // Set once the "late" folder has failed, so its next add succeeds.
    bool lateFailed = false;
    ChangeNotifier::Hooks hooks()
    {
        ChangeNotifier::Hooks h;
        h.addWatch = [this](int fd, const char *path, std::uint32_t mask) {
            // The last path component: "full1" through "full4" all fail.
            const QByteArray name = QByteArray(path).mid(QByteArray(path).lastIndexOf('/') + 1);
            if (name.startsWith("full")) {
                errno = ENOSPC;
                return -1;
            }
            if (name == "late" && !lateFailed) {
                lateFailed = true;
                errno = ENOENT;
                return -1;
            }
            return ::inotify_add_watch(fd, path, mask);
        };
        // Folders named nfs and cifs report magic numbers of remote file systems; every other
        // folder a local one.
        h.fileSystemMagic = [](const QString &folder) -> std::optional<std::uint32_t> {
            if (folder.endsWith(QStringLiteral("/nfs")))
                return 0x6969u;
            if (folder.endsWith(QStringLiteral("/cifs")))
                return 0xFF534D42u;
            return 0xEF53u; // ext4
        };
        return h;
    }
};

// Runs the base fixture's tests on a notifier whose kernel calls come from FaultyKernel.
class ChangeNotifyFaultTest : public ChangeNotifyTest {
protected:
    ChangeNotifyFaultTest()
        : ChangeNotifyTest(kernel.hooks())
    {
        // The kernel is shared by all tests of this fixture, so each test starts with "late" not
        // yet failed.
        kernel.lateFailed = false;
    }
    // Static because the base class is built, and reads the hooks, before any member of this class
    // would exist.
    static FaultyKernel kernel;
};
FaultyKernel ChangeNotifyFaultTest::kernel;

TEST_F(ChangeNotifyFaultTest, WatchLimitIsReportedOnceAndTheRestStaysArmed)
{
    for (const char *sub : { "full1", "full2", "ok" })
        ASSERT_TRUE(QDir().mkpath(path(QString::fromLatin1(sub))));
    Recorder recorder;
    const ChangeWatchId id = watch(recorder, watched, true, ChangeKind::FileName | ChangeKind::DirName);
    // Two failed subfolders give a single warning.
    ASSERT_EQ(recorder.warnings.size(), 1) << qPrintable(recorder.warnings.join(QLatin1Char('\n')));
    EXPECT_TRUE(recorder.warnings[0].contains(QStringLiteral("max_user_watches")));
    // ok is armed in spite of the failures around it.
    EXPECT_EQ(notifier.watchedFolders(id), (QStringList { watched, path(QStringLiteral("ok")) }));

    // A folder that also fails to arm, created after the registration: no new warning, but its
    // creation is still told as DirName.
    ASSERT_TRUE(QDir(watched).mkdir(QStringLiteral("full3")));
    writeFile(path(QStringLiteral("ok/a.txt")), "a");
    settle();
    EXPECT_EQ(recorder.warnings.size(), 1);
    EXPECT_EQ(recorder.allKinds(), ChangeKind::FileName | ChangeKind::DirName);

    const QString full = path(QStringLiteral("full4"));
    ASSERT_TRUE(QDir().mkpath(full));
    // When the root itself cannot be armed the request is refused, and the reason names the limit.
    auto refused = notifier.addWatch(recorder.request(full, false, ChangeKind::FileName));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().message.contains(QStringLiteral("max_user_watches")));
}

TEST_F(ChangeNotifyFaultTest, OverflowWatchesSubFoldersMissedBefore)
{
    // "late" fails once, as the registration scans the tree.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("late"))));
    Recorder recorder;
    const ChangeWatchId id = watch(recorder, watched, true, ChangeKind::FileName);
    EXPECT_EQ(notifier.watchedFolders(id), QStringList { watched });
    notifier.injectEvents(rawEvent(-1, IN_Q_OVERFLOW));
    // Handling an overflow rescans the tree, and the second attempt arms "late".
    EXPECT_EQ(notifier.watchedFolders(id), (QStringList { watched, path(QStringLiteral("late")) }));
    recorder.notices.clear();
    writeFile(path(QStringLiteral("late/a.txt")), "a");
    // The rescued folder now reports its changes.
    ASSERT_TRUE(waitUntil([&] { return !recorder.notices.empty(); }));
}

TEST_F(ChangeNotifyFaultTest, NetworkFileSystemGivesAWarning)
{
    struct Case {
        const char *folder;
        const char *name; // empty: no warning
    };
    // Two remote kinds, each named in parentheses in its warning, and a local folder with none.
    for (const Case &c : { Case { "nfs", "NFS" }, Case { "cifs", "CIFS" }, Case { "local", "" } }) {
        SCOPED_TRACE(c.folder);
        const QString folder = path(QString::fromLatin1(c.folder));
        ASSERT_TRUE(QDir().mkpath(folder));
        Recorder recorder;
        watch(recorder, folder, false, ChangeKind::FileName);
        if (*c.name == '\0') {
            EXPECT_TRUE(recorder.warnings.isEmpty());
            continue;
        }
        ASSERT_EQ(recorder.warnings.size(), 1);
        // The warning names the folder it concerns.
        EXPECT_TRUE(recorder.warnings[0].contains(folder));
        EXPECT_TRUE(recorder.warnings[0].contains(QStringLiteral("(%1)").arg(QLatin1String(c.name))));
    }
}

// remoteFileSystemName names only remote file systems and gives an empty string for the rest.
TEST(FileSystemKind, RemoteMagicNumbersAreNamed)
{
    struct Case {
        std::uint32_t magic;
        const char *name;
    };
    for (const Case &c :
        { Case { 0x6969u, "NFS" }, Case { 0xFF534D42u, "CIFS" }, Case { 0xFE534D42u, "SMB2" }, Case { 0x517Bu, "SMB" },
            Case { 0x65735546u, "FUSE" }, Case { 0x01021997u, "9p" }, Case { 0x00C36400u, "Ceph" },
            Case { 0xEF53u, "" }, Case { 0x01021994u, "" }, Case { 0x9123683Eu, "" }, Case { 0x794C7630u, "" } }) {
        SCOPED_TRACE(c.magic);
        EXPECT_EQ(remoteFileSystemName(c.magic), QLatin1String(c.name));
        // remoteChangeWarning gives a warning exactly when the magic has a remote name.
        EXPECT_EQ(remoteChangeWarning(QStringLiteral("/x"), c.magic).isEmpty(), *c.name == '\0');
    }
}

TEST(FileSystemKind, ReadsTheMagicOfARealFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Reads the real file system of an existing folder and gives nothing for a missing one.
    EXPECT_TRUE(fileSystemMagic(dir.path()).has_value());
    EXPECT_FALSE(fileSystemMagic(dir.filePath(QStringLiteral("missing"))).has_value());
}

} // namespace
} // namespace travesko::os
