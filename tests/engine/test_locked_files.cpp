// The locked-files table: what a check finds (case, path forms, own claims),
// release of one rule's claims, the trace of the table's first use, and many
// threads claiming the same files at once, where no file may
// ever be held by two rules.

#include "engine/stores/locked_files.h"

#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

using namespace travesko;

namespace {

const Trace kQuiet {};

QString name(const char *text) { return QString::fromUtf8(text); }

} // namespace

TEST(LockedFiles, CheckFindsWholeNamesIgnoringCaseOnly)
{
    LockedFiles table;
    table.appendClaim(kQuiet, 7, name("/data/in/report.txt"));
    table.appendClaim(kQuiet, 3, name("/data/in/other.txt"));

    struct Case {
        const char *file;
        int holder;
    };
    const Case cases[] = {
        { "/data/in/report.txt", 7 },
        { "/DATA/IN/REPORT.TXT", 7 }, // capitals find the row in small letters
        { "/data/in/Other.Txt", 3 },
        { "/data/./in/report.txt", 0 }, // another path form of the same file
        { "/data/in//report.txt", 0 },
        { "/data/in/report.txt ", 0 }, // whole names only
        { "/data/in/report", 0 },
        { "", 0 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(table.claimHolder(kQuiet, name(c.file)), c.holder) << c.file;
}

TEST(LockedFiles, FirstRowWinsAndDuplicatesAreKept)
{
    LockedFiles table;
    table.appendClaim(kQuiet, 5, name("/in/a"));
    table.appendClaim(kQuiet, 9, name("/in/A"));
    EXPECT_EQ(table.claimHolder(kQuiet, name("/in/a")), 5);
    ASSERT_EQ(table.snapshot().size(), 2u);
    EXPECT_EQ(table.snapshot()[1].ruleId, 9);
    EXPECT_EQ(table.snapshot()[1].fileName, name("/in/A")); // kept as given

    table.releaseRuleClaims(kQuiet, 5);
    EXPECT_EQ(table.claimHolder(kQuiet, name("/in/a")), 9);
}

TEST(LockedFiles, DeleteReleasesAllOfOneRulesClaimsOnly)
{
    LockedFiles table;
    table.appendClaim(kQuiet, 4, name("/in/1"));
    table.appendClaim(kQuiet, 8, name("/in/2"));
    table.appendClaim(kQuiet, 4, name("/in/3"));
    table.appendClaim(kQuiet, 4, name("/in/4"));

    EXPECT_EQ(table.claimHolder(kQuiet, name("/in/3")), 4); // own claims count as claims
    table.releaseRuleClaims(kQuiet, 4);

    const auto rows = table.snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].ruleId, 8);
    EXPECT_EQ(rows[0].fileName, name("/in/2"));
    for (const char *file : { "/in/1", "/in/3", "/in/4" })
        EXPECT_EQ(table.claimHolder(kQuiet, name(file)), 0) << file;
    table.releaseRuleClaims(kQuiet, 99); // a rule without claims: nothing happens
    EXPECT_EQ(table.snapshot().size(), 1u);
}

TEST(LockedFiles, TryClaimAnswersTheHolderOrClaims)
{
    LockedFiles table;
    EXPECT_EQ(table.tryClaim(kQuiet, 2, name("/in/x")), LockedFiles::kNotClaimed);
    EXPECT_EQ(table.tryClaim(kQuiet, 6, name("/IN/X")), 2);
    EXPECT_EQ(table.tryClaim(kQuiet, 2, name("/in/x")), 2); // own claim: no second row
    EXPECT_EQ(table.snapshot().size(), 1u);

    table.releaseRuleClaims(kQuiet, 2);
    EXPECT_EQ(table.tryClaim(kQuiet, 6, name("/IN/X")), LockedFiles::kNotClaimed);
    EXPECT_EQ(table.claimHolder(kQuiet, name("/in/x")), 6);
}

TEST(LockedFiles, FirstUseIsTracedOnce)
{
    test::TraceCapture capture;
    const Trace trace { QStringLiteral("Rule 1 Step 5c:"), true };
    LockedFiles table;

    table.releaseRuleClaims(trace, 1); // nothing to release: no trace, no first use
    EXPECT_TRUE(capture.lines().isEmpty());

    EXPECT_EQ(table.claimHolder(trace, name("/in/a")), 0); // the first use
    table.appendClaim(trace, 1, name("/in/a"));
    EXPECT_EQ(table.tryClaim(trace, 2, name("/in/a")), 1);
    table.releaseRuleClaims(trace, 1);
    EXPECT_EQ(table.claimHolder(trace, name("/in/a")), 0);

    const QStringList expected = {
        QStringLiteral("Rule 1 Step 5c: Create Locked Files DataSet.."),
    };
    QStringList seen;
    for (const QString &line : capture.lines())
        seen << line.mid(QStringView(kDebugTracePrefix).size());
    EXPECT_EQ(seen, expected);
}

TEST(LockedFiles, ReleaseGuardDropsTheRulesClaimsOnEveryWayOut)
{
    LockedFiles table;
    table.appendClaim(kQuiet, 9, name("/in/other-rule"));
    {
        const LockedFilesRelease release(table, kQuiet, 3);
        ASSERT_EQ(table.tryClaim(kQuiet, 3, name("/in/a")), 0);
        ASSERT_EQ(table.tryClaim(kQuiet, 3, name("/in/b")), 0);
    }
    EXPECT_EQ(table.claimHolder(kQuiet, name("/in/a")), 0);
    EXPECT_EQ(table.claimHolder(kQuiet, name("/in/b")), 0);
    EXPECT_EQ(table.claimHolder(kQuiet, name("/in/other-rule")), 9);

    {
        LockedFilesRelease release(table, kQuiet, 3);
        ASSERT_EQ(table.tryClaim(kQuiet, 3, name("/in/c")), 0);
        release.dismiss();
    }
    EXPECT_EQ(table.claimHolder(kQuiet, name("/in/c")), 3);
}

// Many rules meet the same files at the same instant. Each worker claims with
// the test-and-claim call, notes that it holds the file, and releases all of its
// claims now and then; a file noted by two workers at once is a double claim.
// Run under the tsan preset as well.
TEST(LockedFiles, ConcurrentClaimsNeverHoldOneFileTwice)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    constexpr int kFiles = 50;

    LockedFiles table;
    std::vector<QString> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(QStringLiteral("/shared/in/file%1.dat").arg(i));
    std::array<std::atomic<int>, kFiles> holders {};
    std::atomic<int> doubleClaims { 0 };
    std::atomic<int> claims { 0 };

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, ruleId = t + 1] {
            std::vector<int> held;
            for (int round = 0; round < kRounds; ++round) {
                const int file = (round * 7 + ruleId * 13) % kFiles;
                const int answer = table.tryClaim(kQuiet, ruleId, files[file]);
                if (answer == LockedFiles::kNotClaimed) {
                    if (holders[file].fetch_add(1) != 0)
                        doubleClaims.fetch_add(1);
                    held.push_back(file);
                    claims.fetch_add(1);
                }
                // A plain check from another path of the engine, at the same time.
                table.claimHolder(kQuiet, files[(file + 1) % kFiles]);
                if (round % 5 == 4) {
                    // Noted as free before the table lets go, never after.
                    for (const int f : held)
                        holders[f].fetch_sub(1);
                    held.clear();
                    table.releaseRuleClaims(kQuiet, ruleId);
                }
            }
            for (const int f : held)
                holders[f].fetch_sub(1);
            table.releaseRuleClaims(kQuiet, ruleId);
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    EXPECT_EQ(doubleClaims.load(), 0);
    EXPECT_GT(claims.load(), kFiles); // files changed hands
    EXPECT_TRUE(table.snapshot().empty());
}
