// GlobalSettings: start-up state, host-dependent defaults, and snapshots that
// stay whole while other threads publish new ones.

#include "common/system/global_settings.h"
#include "common/system/version.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace travesko;

TEST(GlobalSettings, StartUpState)
{
    // Only CommandParam is given, and OutputDirSetup is then checked to be empty, so lists passed
    // in are kept as given and their empty members are not filled at start-up.
    PlaceholderLists lists;
    lists.CommandParam = { QStringLiteral("%ID;Input Directory"), QStringLiteral("%FN;File Name") };
    GlobalSettings settings(lists);
    EXPECT_EQ(settings.placeholderLists().CommandParam, lists.CommandParam);
    EXPECT_TRUE(settings.placeholderLists().OutputDirSetup.isEmpty());

    // The loop takes the address of each of the three HTTP template parts so that one check covers
    // all of them; each must start with no entries.
    for (ThreadStringList *part :
        { &settings.httpTemplates().Head, &settings.httpTemplates().BodyTop, &settings.httpTemplates().BodyBot })
        EXPECT_EQ(part->Count(), 0);
    EXPECT_EQ(settings.logFiles().Count(), 0);
    // The HTTP debug flag starts set, while the template parts and log files start empty.
    EXPECT_TRUE(settings.httpDebugFlag());

    // values() hands out a shared snapshot pointer, which must be non-null even before any update
    // or setValues call.
    const auto values = settings.values();
    ASSERT_NE(values, nullptr);
    EXPECT_TRUE(values->RuleIdList.isEmpty());
    // With no rules loaded, RuleIdList is empty and LastRuleIndex holds -1.
    EXPECT_EQ(values->LastRuleIndex, -1);
    EXPECT_FALSE(values->ServiceMode);

    // Without lists given, start-up fills all six from the placeholder module.
    GlobalSettings started;
    const PlaceholderLists &filled = started.placeholderLists();
    for (const QStringList *list : { &filled.OutputDirSetup, &filled.BackupDirSetup, &filled.RenameParam,
             &filled.CommandParam, &filled.EventParam, &filled.ScriptParam })
        EXPECT_FALSE(list->isEmpty());
}

TEST(GlobalSettings, HostDependentNames)
{
    // Each stem is the base name, a dot and a fixed suffix, so "Mover" gives "Mover.RegEx",
    // "Mover.Mem" and so on.
    const FileStems stems = makeDataFileStems(QStringLiteral("Mover"));
    EXPECT_EQ(
        (QStringList { stems.RegEx, stems.RegExW, stems.RegExDir, stems.RegExWDir, stems.Mem, stems.DMem, stems.SE }),
        (QStringList { QStringLiteral("Mover.RegEx"), QStringLiteral("Mover.RegExW"), QStringLiteral("Mover.RegExDir"),
            QStringLiteral("Mover.RegExWDir"), QStringLiteral("Mover.Mem"), QStringLiteral("Mover.DMem"),
            QStringLiteral("Mover.SE") }));

    const QString dir = QStringLiteral("/var/lib/mover/");
    // With the same inputs, the desktop host puts the base name straight after the directory
    // ("Mover.FtpSrv.log"), and the service host puts the "Srv" prefix before it
    // ("SrvMover.FtpSrv.log").
    EXPECT_EQ(defaultFtpSrvLogName(HostKind::Desktop, dir, QStringLiteral("Srv"), QStringLiteral("Mover")),
        QStringLiteral("/var/lib/mover/Mover.FtpSrv.log"));
    EXPECT_EQ(defaultFtpSrvLogName(HostKind::Service, dir, QStringLiteral("Srv"), QStringLiteral("Mover")),
        QStringLiteral("/var/lib/mover/SrvMover.FtpSrv.log"));
    // The desktop default binds every interface, and the service default binds only loopback.
    EXPECT_EQ(defaultFtpSrvIP(HostKind::Desktop), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(defaultFtpSrvIP(HostKind::Service), QStringLiteral("127.0.0.1"));
}

TEST(GlobalSettings, VersionTextFromTheBuild)
{
    // The build defines TRAVESKO_EXPECTED_VERSION, and the version text must equal it and split
    // into four dot-separated parts.
    EXPECT_EQ(getVersionString(), QStringLiteral(TRAVESKO_EXPECTED_VERSION));
    EXPECT_EQ(getVersionString().split(QLatin1Char('.')).size(), 4);
}

// Writers publish values that belong together (the same generation in every
// field); readers must never see a mix, and a snapshot they hold must never
// change. Updates from two writers must all arrive.
TEST(GlobalSettings, SnapshotsStayWholeUnderConcurrentWriters)
{
    GlobalSettings settings;
    constexpr int kWriters = 2;
    constexpr int kUpdatesPerWriter = 400;
    std::atomic_bool writing { true };
    std::atomic_int tornReads { 0 };
    std::atomic_int changedUnderReader { 0 };

    // A copy is consistent when every field carries the generation held in SmtpPort; for example,
    // generation 10 needs host "mail-10", a schedule ending ";10", a log name ending "10" and 10 %
    // 7 = 3 rule ids.
    const auto consistent = [](const GlobalValues &v) {
        const QString generation = QString::number(v.Options.SmtpPort);
        return v.Options.SmtpHost == QStringLiteral("mail-") + generation
            && v.Options.TimeSchedule == QStringLiteral("Monday 08:00:00 17:00:00;") + generation
            && v.FtpSrv.LogName.endsWith(generation) && v.RuleIdList.size() == v.Options.SmtpPort % 7;
    };
    // This seeds generation 0 so that reads made before any writer runs already pass: port 0,
    // matching strings, and 0 % 7 = 0 rule ids, which matches the empty start-up list.
    settings.update([](GlobalValues &v) {
        v.Options.SmtpPort = 0;
        v.Options.SmtpHost = QStringLiteral("mail-0");
        v.Options.TimeSchedule = QStringLiteral("Monday 08:00:00 17:00:00;0");
        v.FtpSrv.LogName = QStringLiteral("0");
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
        readers.emplace_back([&] {
            do {
                const auto snapshot = settings.values();
                // The copy is taken first and compared again after the yield; any difference means
                // a writer changed a snapshot the reader still holds.
                const GlobalValues copy = *snapshot;
                if (!consistent(copy))
                    ++tornReads;
                std::this_thread::yield();
                if (snapshot->Options.SmtpHost != copy.Options.SmtpHost
                    || snapshot->Options.RegExLastId != copy.Options.RegExLastId)
                    ++changedUnderReader;
                // Readers also toggle the flag and append to BodyBot, so these shared parts take
                // writes from several threads while values are published.
                settings.setHttpDebugFlag(!settings.httpDebugFlag());
                settings.httpTemplates().BodyBot.add(copy.Options.SmtpHost);
            } while (writing.load());
        });

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // Writer 0 publishes generations 1 to 400 and writer 1 publishes 100001 to 100400, so
            // no two updates share a generation.
            for (int i = 1; i <= kUpdatesPerWriter; ++i)
                settings.update([&](GlobalValues &v) {
                    const int generation = w * 100000 + i;
                    const QString text = QString::number(generation);
                    v.Options.SmtpPort = generation;
                    v.Options.SmtpHost = QStringLiteral("mail-") + text;
                    v.Options.TimeSchedule = QStringLiteral("Monday 08:00:00 17:00:00;") + text;
                    v.FtpSrv.LogName = QStringLiteral("/var/log/") + text;
                    v.RuleIdList = QStringList(generation % 7, text);
                    // RegExLastId is read and increased inside update, so any lost update leaves
                    // it below 800 at the end.
                    ++v.Options.RegExLastId;
                });
        });
    for (auto &writer : writers)
        writer.join();
    // Writers are joined before the flag is cleared, so readers keep checking through every
    // publish, and the do-while makes each reader run at least once.
    writing = false;
    for (auto &reader : readers)
        reader.join();

    EXPECT_EQ(tornReads.load(), 0);
    EXPECT_EQ(changedUnderReader.load(), 0);
    EXPECT_EQ(settings.values()->Options.RegExLastId, kWriters * kUpdatesPerWriter);
    // Each reader appended at least once, so BodyBot cannot be empty.
    EXPECT_GT(settings.httpTemplates().BodyBot.Count(), 0);
}

TEST(GlobalSettings, SetValuesReplacesTheSnapshot)
{
    GlobalSettings settings;
    // This snapshot is taken before setValues, and its contents must stay as they were after the
    // replacement.
    const auto before = settings.values();
    GlobalValues values;
    values.BaseName = QStringLiteral("Mover");
    values.Http.Port = 8181;
    settings.setValues(values);
    EXPECT_EQ(settings.values()->BaseName, QStringLiteral("Mover"));
    EXPECT_EQ(settings.values()->Http.Port, 8181);
    // A snapshot taken earlier still shows what it showed.
    EXPECT_TRUE(before->BaseName.isEmpty());
    // 8080 is the HTTP port in a freshly started settings object, and the old snapshot keeps it.
    EXPECT_EQ(before->Http.Port, 8080);
}
