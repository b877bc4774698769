// Loading a rule: rule numbers (new, lost [Options], duplicates), the
// destination list's storage, log-file names, the list text, the script
// store, the private work folders, the order of the load's points, the scan
// timer, destruction, and secrets that never reach a trace or a log line.

#include "engine/reporting/rule_logging.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_files.h"
#include "engine/rule/rule_services.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_snapshot.h"
#include "engine/rule/rule_stores.h"
#include "engine/scan/rule_runtime.h"
#include "tests/support/print_qstring.h"

#include "tests/support/test_paths.h"
#include "tests/support/trace_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace travesko;
using namespace travesko::engine;

namespace {

// Base name shared by the settings file, the script store and every expected data or log file
// name, such as Travesko.Mem6.db3 or Travesko.Copy4.log.
const QString kBase = QStringLiteral("Travesko");

// Per-test fixture: a temporary settings folder that holds the ini file and the script store, plus
// a separate temporary folder handed to rules as the system temp folder. Members initialise in
// declaration order, so settingsDir exists before ini and psc take their paths from it.
struct Host {
    QTemporaryDir settingsDir;
    QTemporaryDir systemTemp;
    ini::IniFile ini { settingsDir.filePath(kBase + QStringLiteral(".ini")) };
    ini::ScriptStore psc { settingsDir.filePath(kBase + QStringLiteral(".psc")) };
    // One claim list per host, so rules loaded through the same host see each other's log names;
    // entries take the form "number;path".
    LogNameClaims logFiles;
    // Read by environment() at each call, so it must be set before load or loadAll.
    bool serviceMode = false;

    // Ends in a slash so that expected paths can be written as dir() plus a bare file name.
    QString dir() const { return settingsDir.path() + u'/'; }

    // Builds fresh global values on each call, so a later change to serviceMode reaches only the
    // rules built after it.
    RuleEnvironment environment() const
    {
        GlobalValues values;
        values.SettingsDir = dir();
        values.BaseName = kBase;
        values.DataFileStems = makeDataFileStems(kBase);
        values.ServiceMode = serviceMode;
        return RuleEnvironment { std::make_shared<const GlobalValues>(values), systemTemp.path() };
    }

    // Writes raw bytes over the ini file; the tests pass CR LF section text exactly as it should
    // appear on disk.
    void writeIni(const QByteArray &text) { test::writeFile(ini.fileName(), text); }

    // Loads rules 1 .. count with one allocator and one save flag, as the host does.
    std::vector<std::unique_ptr<Rule>> loadAll(
        int count, RuleIdAllocator &ids, bool &save, const std::shared_ptr<RuleServices> &parts = {})
    {
        // Every position is loaded even after a failed one, so one bad rule shows up as a failed
        // expectation rather than hiding the later ones.
        std::vector<std::unique_ptr<Rule>> rules;
        for (int position = 1; position <= count; ++position) {
            rules.push_back(std::make_unique<Rule>(environment(), parts));
            // The same allocator and save flag pass through every load, so a number taken by an
            // earlier position counts as used for the later ones.
            const Status loaded = rules.back()->loadFromSettings(ini, save, psc, position, logFiles, ids);
            EXPECT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
        }
        return rules;
    }

    // Single-rule load with its own allocator, scanned with a stored RegExLastId of 0; the save
    // flag is dropped.
    std::unique_ptr<Rule> load(int position, const std::shared_ptr<RuleServices> &parts = {})
    {
        RuleIdAllocator ids = RuleIdAllocator::Scan(ini, 0);
        bool save = false;
        auto rule = std::make_unique<Rule>(environment(), parts);
        const Status loaded = rule->loadFromSettings(ini, save, psc, position, logFiles, ids);
        EXPECT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
        return rule;
    }
};

// Turns UTF-8 literals into a QStringList so expected lists can be written inline.
QStringList TextList(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list << QString::fromUtf8(item);
    return list;
}

// Builds one Common section per position, in order; a 0 writes only Debug=0, so the section exists
// without a number. For example, stored {3, 0, 5} gives FrameVidaDi1 with 3, FrameVidaDi2 with
// Debug only, and FrameVidaDi3 with 5.
QByteArray ruleSections(const QList<int> &storedIds, const QList<int> &extraIds)
{
    QByteArray text;
    int position = 0;
    for (int id : storedIds) {
        text += "[FrameVidaDi" + QByteArray::number(++position) + "Common]\r\n";
        text += id ? QByteArray("RegExFileId=" + QByteArray::number(id) + "\r\n") : QByteArray("Debug=0\r\n");
    }
    // Extra sections are placed ten positions past the last stored one: stored {0} with extras
    // {20} writes FrameVidaDi12Common with RegExFileId=20, outside the loaded rule count.
    for (int id : extraIds)
        text += "[FrameVidaDi" + QByteArray::number(++position + 10)
            + "Common]\r\nRegExFileId=" + QByteArray::number(id) + "\r\n";
    return text;
}

// Splits on LF, drops empty lines and trims each line, so CR LF endings and blank lines do not
// affect comparisons.
QStringList logFileLines(const QString &fileName)
{
    QString text = QString::fromUtf8(test::readFile(fileName));
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.trimmed();
    return lines;
}

} // namespace

// ---- Rule numbers

TEST(RuleNumbers, NewAndDuplicateNumbersNeverShareDataFiles)
{
    // One numbering scenario: the stored numbers, the RegExLastId given to the scan, and the
    // numbers, last id and save flag each load must end with.
    struct Case {
        const char *name;
        QList<int> stored; // per position; 0: no "RegExFileId"
        int regExLastId;
        QList<int> otherSections; // sections of rules beyond the rule count
        QList<int> expected;
        int expectedLastId;
        bool expectSave;
    };
    // Traced: in "a duplicate is renumbered" the highest stored number is 9, so the second 4
    // becomes 10 and the last id 10. In "nothing new below a higher stored number" the last id
    // stays 0 and save stays false, because the scan alone does not raise it. A last id of -1
    // still gives a new rule 1.
    const Case cases[] = {
        { "a new rule after RegExLastId", { 3, 0, 5 }, 7, {}, { 3, 8, 5 }, 8, true },
        { "a duplicate is renumbered", { 4, 4, 9 }, 2, {}, { 4, 10, 9 }, 10, true },
        { "[Options] lost", { 1, 2, 0 }, 0, {}, { 1, 2, 3 }, 3, true },
        { "a section beyond the rule count", { 0 }, 0, { 20 }, { 21 }, 21, true },
        { "nothing new", { 1, 2 }, 2, {}, { 1, 2 }, 2, false },
        { "nothing new below a higher stored number", { 5 }, 0, {}, { 5 }, 0, false },
        { "a negative RegExLastId", { 0 }, -1, {}, { 1 }, 1, true },
    };
    for (const Case &c : cases) {
        // A fresh host per case, so no ini file carries over from one case to the next.
        Host host;
        host.writeIni(ruleSections(c.stored, c.otherSections));
        RuleIdAllocator ids = RuleIdAllocator::Scan(host.ini, c.regExLastId);
        bool save = false;
        const auto rules = host.loadAll(int(c.stored.size()), ids, save);
        // Each number is checked in three places: the loaded settings, the RegExFileId written
        // back to the ini, and the Mem data-file name, so a renumbered rule never opens its twin's
        // database.
        for (qsizetype i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(rules[i]->settings().ruleNumber(), c.expected[i]) << c.name;
            EXPECT_EQ(host.ini.readInteger(
                          ruleFrameName(int(i) + 1) + QStringLiteral("Common"), QStringLiteral("RegExFileId"), 0),
                c.expected[i])
                << c.name;
            EXPECT_EQ(rules[i]->settings().names().Files.FileMemName,
                host.dir() + kBase + QStringLiteral(".Mem%1.db3").arg(c.expected[i]))
                << c.name;
        }
        EXPECT_EQ(ids.regExLastId(), c.expectedLastId) << c.name;
        EXPECT_EQ(save, c.expectSave) << c.name;
    }
}

TEST(RuleNumbers, DuplicateIsLoggedAndSecondStartChangesNothing)
{
    Host host;
    // Stored numbers {4, 4, none} with RegExLastId=2: the second 4 should become 5 and the third
    // rule 6.
    host.writeIni("[Options]\r\nRegExLastId=2\r\n" + ruleSections({ 4, 4, 0 }, {}));
    const QByteArray before = test::readFile(host.ini.fileName());

    // Mirrors a host start: load against an in-memory copy of the ini, store a changed
    // RegExLastId, write the file only when something asked for a save, then leave memory mode.
    const auto start = [&](bool &save) {
        ASSERT_TRUE(host.ini.beginMemory().ok());
        const int lastId = host.ini.readInteger(QStringLiteral("Options"), QStringLiteral("RegExLastId"), 0);
        RuleIdAllocator ids = RuleIdAllocator::Scan(host.ini, lastId);
        const auto rules = host.loadAll(3, ids, save);
        if (ids.regExLastId() != lastId) {
            // The in-memory copy (BeginMemory above): the write cannot fail.
            (void)host.ini.writeInteger(QStringLiteral("Options"), QStringLiteral("RegExLastId"), ids.regExLastId());
            save = true;
        }
        if (save) {
            ASSERT_TRUE(host.ini.updateFile().ok());
        }
        host.ini.endMemory();
    };

    test::TraceCapture trace;
    bool save = false;
    start(save);
    EXPECT_TRUE(save);
    // The duplicate must be traced exactly once, naming both the old and the new number.
    EXPECT_EQ(trace.lines()
                  .filter(QStringLiteral("Rule number 4 is used by another rule; this rule now has number 5"))
                  .size(),
        1);
    // 6 is the number given to the third rule, which had none stored.
    EXPECT_EQ(host.ini.readInteger(QStringLiteral("Options"), QStringLiteral("RegExLastId"), 0), 6);
    const QByteArray first = test::readFile(host.ini.fileName());
    EXPECT_NE(first, before);

    // On the second start every stored number is distinct and RegExLastId already matches, so no
    // save is requested and the file bytes stay the same.
    bool saveAgain = false;
    start(saveAgain);
    EXPECT_FALSE(saveAgain);
    EXPECT_EQ(test::readFile(host.ini.fileName()), first);
}

// ---- Destination list

TEST(DestinationList, ChunkTable)
{
    // Each entry is a three-digit index padded with the fill to a total of length characters. With
    // CR LF after each, 16 entries of 126 make 16 × 128 = 2048; 15 of them plus one entry of 127
    // make 1920 + 129 = 2049.
    const auto entries = [](int count, int length, QChar fill = u'a') {
        QStringList list;
        for (int i = 0; i < count; ++i)
            list << QStringLiteral("%1").arg(i, 3, 10, QChar(u'0')) + QString(length - 3, fill);
        return list;
    };
    // A single entry longer than any chunk, used to test where oversize entries may sit.
    const QString big = QString(3000, u'B');
    struct Case {
        const char *name;
        QStringList list;
        int expectedCount; // 0: the single value
    };
    const Case cases[] = {
        { "empty", {}, 0 },
        { "text form of exactly 2048", entries(16, 126), 0 },
        // One character more: chunk form, though with ";" instead of CR LF it fits one chunk.
        { "text form of 2049", entries(15, 126) << QString(127, u'z'), 1 },
        { "oversize entry first", QStringList { big } << entries(10, 40), 2 },
        { "oversize entry in the middle", entries(5, 40) << big << entries(5, 40), 3 },
        { "oversize entry last", entries(10, 40) << big, 2 },
        { "oversize entry alone", QStringList { big }, 1 },
        { "fifty entries", entries(50, 60), 2 },
    };
    // Each case writes through an IniChanges batch into a fresh host and then reads the stored
    // keys back.
    for (const Case &c : cases) {
        Host host;
        const QString section = QStringLiteral("FrameVidaDi1Output");
        ini::IniChanges changes;
        writeOutputDirList(changes, section, c.list);
        ASSERT_TRUE(host.ini.apply(changes).ok());

        // The default of -1 makes a missing count key fail the check; the single-value form is
        // expected to store a count of 0.
        const int count = host.ini.readInteger(section, QStringLiteral("WriteDirListCnt"), -1);
        EXPECT_EQ(count, c.expectedCount) << c.name;
        for (int n = 1; n <= count; ++n) {
            const QString chunk = host.ini.readString(section, QStringLiteral("WriteDirList%1").arg(n));
            EXPECT_TRUE(chunk.endsWith(u';')) << c.name;
            // Only a single entry longer than the limit makes a longer chunk.
            EXPECT_TRUE(chunk.size() <= kDirListChunkLength || chunk.count(u';') == 1) << c.name;
        }
        // No chunk past the count may be left behind.
        EXPECT_FALSE(host.ini.valueExists(section, QStringLiteral("WriteDirList%1").arg(count + 1))) << c.name;
        // Whatever the form, reading must give back exactly the list that was written.
        EXPECT_EQ(readOutputDirList(host.ini, section), c.list) << c.name;
    }
}

TEST(DestinationList, RemovedDestinationsNeverComeBack)
{
    Host host;
    const QString section = QStringLiteral("FrameVidaDi1Output");
    // An earlier save left chunks 1 and 2 and a single value.
    host.writeIni("[FrameVidaDi1Output]\r\nWriteDirList=/old/single;\r\nWriteDirListCnt=2\r\n"
                  "WriteDirList1=/stale/one;\r\nWriteDirList2=/stale/two;\r\n");

    // Writes a list and checks that it reads back unchanged, despite the stale keys already in the
    // section.
    const auto write = [&](const QStringList &list) {
        ini::IniChanges changes;
        writeOutputDirList(changes, section, list);
        ASSERT_TRUE(host.ini.apply(changes).ok());
        EXPECT_EQ(readOutputDirList(host.ini, section), list);
    };
    // A first entry longer than a chunk: chunk 1 is that entry, never the stale one.
    const QStringList oversize { QString(2100, u'x') };
    // Count 1 with chunk 2 removed shows that the old second chunk can no longer be joined to the
    // new list.
    write(oversize);
    EXPECT_EQ(host.ini.readInteger(section, QStringLiteral("WriteDirListCnt"), 0), 1);
    EXPECT_FALSE(host.ini.valueExists(section, QStringLiteral("WriteDirList2")));

    // Sixty entries of roughly a hundred characters each, expected to need three chunks.
    QStringList longList;
    for (int i = 0; i < 60; ++i)
        longList << QStringLiteral("/srv/destination/%1/").arg(i) + QString(80, u'd');
    write(longList);
    EXPECT_EQ(host.ini.readInteger(section, QStringLiteral("WriteDirListCnt"), 0), 3);

    // Moving back to the single value sets the count to 0 and removes every chunk the longer list
    // wrote.
    write({ QStringLiteral("/short/one"), QStringLiteral("/short/two") });
    EXPECT_EQ(host.ini.readInteger(section, QStringLiteral("WriteDirListCnt"), -1), 0);
    for (int n = 1; n <= 3; ++n)
        EXPECT_FALSE(host.ini.valueExists(section, QStringLiteral("WriteDirList%1").arg(n))) << n;
}

TEST(DestinationList, HandWrittenChunks)
{
    struct Case {
        QByteArray stored;
        QStringList expected;
    };
    // The third case shows that a blank entry between separators is dropped; the fourth shows that
    // a count of 0 reads only the single value and ignores any chunks.
    const Case cases[] = {
        { "WriteDirListCnt=2\r\nWriteDirList1=/a;\r\nWriteDirList2=/b;", TextList({ "/a", "/b" }) },
        // A chunk without its final ";" runs into the next chunk's first entry.
        { "WriteDirListCnt=2\r\nWriteDirList1=/a\r\nWriteDirList2=/b;", TextList({ "/a/b" }) },
        { "WriteDirList=/x; ;/y", TextList({ "/x", "/y" }) },
        { "WriteDirListCnt=0\r\nWriteDirList=/x;\r\nWriteDirList1=/ignored;", TextList({ "/x" }) },
        // A damaged count reads what is there, and quickly.
        { "WriteDirListCnt=2000000000\r\nWriteDirList1=/a;", TextList({ "/a" }) },
    };
    for (const Case &c : cases) {
        Host host;
        // Each stored text is placed inside the FrameVidaDi1Output section before it is read.
        host.writeIni("[FrameVidaDi1Output]\r\n" + c.stored + "\r\n");
        EXPECT_EQ(readOutputDirList(host.ini, QStringLiteral("FrameVidaDi1Output")), c.expected)
            << c.stored.constData();
    }
}

// ---- Log-file names

TEST(RuleLogNames, DesktopAndServiceNames)
{
    const QString dir = QStringLiteral("/cfg/");
    struct Case {
        const char *name;
        bool service;
        const char *stored; // nullptr: no "LogName" key
        const char *prefix;
        const char *claimedByRule9; // a name another rule already logs to
        const char *expectedLogName;
        const char *expectedWriter;
    };
    // Name matches ignore case: A.LOG against a claimed a.log falls back to the default name. In
    // service mode LogName carries the prefix once, and the writer puts the prefix again before
    // the file name in the same folder. When the prefixed writer name is already claimed, the
    // writer uses the fallback while LogName stays as stored.
    const Case cases[] = {
        { "desktop default", false, nullptr, "Srv", nullptr, "/cfg/Travesko.Copy4.log", "/cfg/Travesko.Copy4.log" },
        { "desktop own name", false, "/x/a.log", "Srv", nullptr, "/x/a.log", "/x/a.log" },
        { "desktop name of another rule, other case", false, "/x/A.LOG", "Srv", "/x/a.log", "/cfg/Travesko.Copy4.log",
            "/cfg/Travesko.Copy4.log" },
        { "service default: the prefix twice", true, nullptr, "Srv", nullptr, "/cfg/SrvTravesko.Copy4.log",
            "/cfg/SrvSrvTravesko.Copy4.log" },
        { "service own name", true, "/x/a.log", "Srv", nullptr, "/x/a.log", "/x/Srva.log" },
        { "service other prefix", true, nullptr, "P", nullptr, "/cfg/PTravesko.Copy4.log",
            "/cfg/PPTravesko.Copy4.log" },
        { "service name of another rule", true, "/x/a.log", "Srv", "/x/Srva.log", "/x/a.log",
            "/cfg/SrvTravesko.Copy4.log" },
    };
    for (const Case &c : cases) {
        LogNameClaims logFiles;
        // Claims are stored as the owning rule number, a ";", and the path.
        if (c.claimedByRule9)
            logFiles.add(QStringLiteral("9;") + QString::fromUtf8(c.claimedByRule9));
        const QString prefix = QString::fromUtf8(c.prefix);
        // The fallback is computed for rule 4 and also stands in as the stored name for the cases
        // with no LogName key.
        const QString fallback = defaultRuleLogName(dir, kBase, 4, c.service, prefix);
        const QString stored = c.stored ? QString::fromUtf8(c.stored) : fallback;
        const RuleLogName names = resolveRuleLogName(Trace {}, 4, stored, fallback, c.service, prefix, logFiles);
        EXPECT_EQ(names.LogName, QString::fromUtf8(c.expectedLogName)) << c.name;
        EXPECT_EQ(names.WriterName, QString::fromUtf8(c.expectedWriter)) << c.name;
    }
}

TEST(RuleLogNames, ServiceRuleWithoutLogNameLogsToSrvSrv)
{
    Host host;
    host.serviceMode = true;
    // With Logging=1 the load opens the writer, so the file must exist once the rule is gone.
    host.writeIni("[FrameVidaDi1Common]\r\nRegExFileId=4\r\nLogging=1\r\nLogStartTag=started\r\n");
    {
        // The rule lives only inside this block, so the file and claim checks below run after its
        // destruction.
        const auto rule = host.load(1);
        EXPECT_EQ(rule->settings().names().LogFileName, host.dir() + QStringLiteral("SrvSrvTravesko.Copy4.log"));
        EXPECT_EQ(rule->settings().current()->LogName, host.dir() + QStringLiteral("SrvTravesko.Copy4.log"));
    }
    EXPECT_TRUE(QFileInfo::exists(host.dir() + QStringLiteral("SrvSrvTravesko.Copy4.log")));
    // The claim is recorded under the writer's double-prefixed name, not the single-prefixed
    // LogName.
    EXPECT_EQ(host.logFiles.snapshot(),
        QStringList { QStringLiteral("4;") + host.dir() + QStringLiteral("SrvSrvTravesko.Copy4.log") });
}

// ---- The list text

TEST(RuleDisplay, DisplayNameExtOverEnabledAndHeld)
{
    struct Case {
        const char *stored;
        const char *expected;
    };
    // The test expects suffix 4 whenever the rule is disabled, held or not; 3 when enabled and not
    // held; and 28 when enabled and held.
    const Case cases[] = {
        { "EnaVidaDi=0\r\nHoldVidaDi=0", "VidaDi 3;4" },
        { "EnaVidaDi=1\r\nHoldVidaDi=0", "VidaDi 3;3" },
        { "EnaVidaDi=1\r\nHoldVidaDi=1", "VidaDi 3;28" },
        { "EnaVidaDi=0\r\nHoldVidaDi=1", "VidaDi 3;4" },
    };
    for (const Case &c : cases) {
        Host host;
        host.writeIni(
            QByteArray("[FrameVidaDi3Common]\r\nRegExFileId=12\r\n[FrameVidaDi3Output]\r\n") + c.stored + "\r\n");
        const auto rule = host.load(3);
        EXPECT_EQ(rule->settings().listText(), QString::fromUtf8(c.expected)) << c.stored;
        // The values snapshot holds the rule number, the default display name for position 3, and
        // the list text.
        EXPECT_EQ(rule->settings().values().snapshot(),
            (QStringList { QStringLiteral("12"), QStringLiteral("VidaDi 3"), QString::fromUtf8(c.expected) }));
        EXPECT_EQ(rule->settings().frameName(), QStringLiteral("FrameVidaDi3"));
        EXPECT_TRUE(rule->runtime().state().loaded);
    }
}

// ---- Script store

TEST(RuleScripts, LinesSurviveCopyAndLoad)
{
    Host host;
    // Leading blanks, a tab, empty and blank-only lines, quote marks, ";", "=" and a trailing
    // blank each test that lines are stored verbatim.
    const QStringList lines { QStringLiteral("    four blanks"), QStringLiteral("\ttab"), QString(),
        QStringLiteral("  "), QStringLiteral("\"x\""), QStringLiteral("\""), QStringLiteral("a = b; c"),
        QStringLiteral("trailing ") };
    // A rule with no services, used only to write settings and scripts.
    Rule source(host.environment());
    source.settings().update([&](RuleSettings &s) {
        s.PSCEnaAfterScan = true;
        s.PSCOnScan = lines;
        s.PSCOnOutput = lines;
    });
    // Only the script group is copied.
    CopyGroups scripts;
    scripts.PSCOptions = true;
    // Written under FrameVidaDi2, so loading position 2 reads these scripts back.
    ASSERT_TRUE(source.writeToSettings(host.ini, host.psc, QStringLiteral("FrameVidaDi2"), scripts).ok());

    const auto copy = host.load(2);
    EXPECT_EQ(copy->settings().current()->PSCOnScan, lines);
    EXPECT_EQ(copy->settings().current()->PSCOnOutput, lines);
    EXPECT_TRUE(copy->settings().current()->PSCEnaAfterScan);
    // Not set on the source, so it must stay at its default rather than take on another flag.
    EXPECT_FALSE(copy->settings().current()->PSCEnaOnScan);

    // A script cut from five lines to two reads back as two.
    RuleSettings five = *copy->settings().current();
    five.PSCOnBackup = TextList({ "1", "2", "3", "4", "5" });
    ASSERT_TRUE(writeRuleScripts(host.psc, QStringLiteral("FrameVidaDi2"), five).ok());
    five.PSCOnBackup = TextList({ "1", "2" });
    ASSERT_TRUE(writeRuleScripts(host.psc, QStringLiteral("FrameVidaDi2"), five).ok());
    // Read into fresh settings, so the two lines can only come from the store.
    RuleSettings read;
    readRuleScripts(host.psc, QStringLiteral("FrameVidaDi2"), read);
    EXPECT_EQ(read.PSCOnBackup, TextList({ "1", "2" }));
}

// ---- Work folders

TEST(RuleWorkFolders, PrivateFolderOrAFreshOne)
{
    // lstat reports a symbolic link itself rather than its target; only the permission and special
    // bits are kept for comparison.
    const auto mode = [](const QString &path) {
        struct stat st { };
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st.st_mode & 07777;
    };
    QTemporaryDir temp;
    // The expected folder name: the base name followed by the effective user id.
    const QString usual = temp.path() + QStringLiteral("/Travesko-") + QString::number(::geteuid());

    // In an empty temp folder the usual name is created with mode 0700, along with a Crypto
    // subfolder, and no note.
    const auto plain = ensureRuleWorkFolders(temp.path(), kBase);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value().DefaultFolder, usual);
    EXPECT_EQ(plain.value().CryptoTempDir, usual + QStringLiteral("/Crypto/"));
    EXPECT_EQ(mode(usual), 0700u);
    EXPECT_EQ(mode(usual + QStringLiteral("/Crypto")), 0700u);
    EXPECT_TRUE(plain.value().Note.isEmpty());

    // A link planted at the name, or a folder others may write to, is refused.
    struct Case {
        const char *name;
        std::function<void(const QString &)> plant;
    };
    const Case cases[] = {
        { "symbolic link",
            [&](const QString &path) {
                QDir().mkpath(temp.filePath(QStringLiteral("elsewhere")));
                QFile::link(temp.filePath(QStringLiteral("elsewhere")), path);
            } },
        { "world-writable folder",
            [](const QString &path) {
                QDir().mkpath(path);
                ::chmod(QFile::encodeName(path).constData(), 0777);
            } },
        { "a file", [](const QString &path) { test::writeFile(path, "x"); } },
    };
    for (const Case &c : cases) {
        // Each case gets its own temp folder, so one planted object cannot affect another case.
        QTemporaryDir planted;
        const QString name = planted.path() + QStringLiteral("/Travesko-") + QString::number(::geteuid());
        c.plant(name);
        const auto folders = ensureRuleWorkFolders(planted.path(), kBase);
        ASSERT_TRUE(folders.ok()) << c.name;
        // Instead of the planted name, a new folder must be made whose name extends it with "-",
        // is private, and comes with a note.
        EXPECT_NE(folders.value().DefaultFolder, name) << c.name;
        EXPECT_TRUE(folders.value().DefaultFolder.startsWith(name + u'-')) << c.name;
        EXPECT_EQ(mode(folders.value().DefaultFolder), 0700u) << c.name;
        EXPECT_FALSE(folders.value().Note.isEmpty()) << c.name;
    }
}

TEST(RuleWorkFolders, RuleWithoutAnyPrivateFolderIsNotLoaded)
{
    Host host;
    GlobalValues values = *host.environment().globals;
    // The temporary folder is a file: nothing can be made below it.
    const QString notAFolder = host.settingsDir.filePath(QStringLiteral("file"));
    test::writeFile(notAFolder, "x");
    Rule rule(RuleEnvironment { std::make_shared<const GlobalValues>(values), notAFolder });
    // An empty allocator that did no scan; the load is expected to fail before numbering matters.
    RuleIdAllocator ids(0, {});
    bool save = false;
    const Status loaded = rule.loadFromSettings(host.ini, save, host.psc, 5, host.logFiles, ids);
    ASSERT_FALSE(loaded.ok());
    // The error names the rule's frame, so the failing rule can be told apart from the others.
    EXPECT_TRUE(loaded.error().message.contains(QStringLiteral("FrameVidaDi5")));
    EXPECT_FALSE(rule.runtime().state().loaded);
}

// ---- The load's points, components and destruction

namespace {

// Records each service callback as text in call order, so a test can compare the exact sequence.
// Setting throwOnRelease makes release throw, to check that a rule's destruction does not pass the
// exception on.
struct RecordingParts : RuleServices {
    QStringList calls;
    bool throwOnRelease = false;
    void attachSchedule(Rule &, const QString &fileName) override
    {
        calls << QStringLiteral("events file ") + QFileInfo(fileName).fileName();
    }
    void threadPriorityChanged(Rule &, QThread::Priority priority) override
    {
        calls << QStringLiteral("priority %1").arg(int(priority));
    }
    void ftpSettingsLoaded(Rule &rule) override
    {
        calls << QStringLiteral("ftp ") + rule.settings().current()->FtpPutBoundIp;
    }
    void masksRebuilt(Rule &rule) override { calls << QStringLiteral("masks ") + rule.settings().current()->ReadIncl; }
    void loadSchedule(Rule &rule) override
    {
        calls << QStringLiteral("scheduled events %1").arg(rule.settings().current()->MRScanTime);
    }
    void release(Rule &) override
    {
        calls << QStringLiteral("release");
        if (throwOnRelease)
            throw std::runtime_error("SFTP disconnect failed");
    }
};

} // namespace

TEST(RuleLoad, PointsInOrderAndDatabasesOpenAsAsked)
{
    Host host;
    // The ini asks for file memory, destination memory and file renames but not folder renames;
    // ThreadPriorty is the key spelling the load reads.
    host.writeIni("[FrameVidaDi1Common]\r\nRegExFileId=6\r\nThreadPriorty=5\r\nMRScanTime=2500\r\n"
                  "[FrameVidaDi1Input]\r\nReadExt=*.txt\r\nFileMem=1\r\nRenameFiles=1\r\n"
                  "[FrameVidaDi1Output]\r\nDestMem=1\r\nRenameDirs=0\r\n"
                  "[FrameVidaDi1Ftp]\r\nPutBoundIP=0\r\n");
    auto parts = std::make_shared<RecordingParts>();
    auto rule = host.load(1, parts);
    // Expected order: schedule file, thread priority, FTP settings, masks, then scheduled events.
    // The stored priority 5 is expected to arrive as HighestPriority, and PutBoundIP=0 as 0.0.0.0.
    EXPECT_EQ(parts->calls,
        (QStringList { QStringLiteral("events file Travesko.SE6.ini"),
            QStringLiteral("priority %1").arg(int(QThread::HighestPriority)), QStringLiteral("ftp 0.0.0.0"),
            QStringLiteral("masks *.txt"), QStringLiteral("scheduled events 2500") }));
    EXPECT_TRUE(rule->stores().fileMemory()->isOpen());
    EXPECT_TRUE(rule->stores().destinationMemory()->isOpen());
    EXPECT_TRUE(rule->stores().fileRenames()->isOpen());
    EXPECT_FALSE(rule->stores().folderRenames()->isOpen());
    EXPECT_TRUE(QFileInfo::exists(host.dir() + QStringLiteral("Travesko.Mem6.db3")));
    EXPECT_TRUE(QFileInfo::exists(host.dir() + QStringLiteral("Travesko.DMem6.db3")));
    const RuleNames names = rule->settings().names();
    // Every derived name carries the rule number 6.
    EXPECT_EQ(names.FtpId, QStringLiteral(".$6$"));
    EXPECT_EQ(names.Files.RegExWDirName, host.dir() + QStringLiteral("Travesko.RegExWDir6.xml"));
    EXPECT_EQ(names.Files.ScheduledEventsFilename, host.dir() + QStringLiteral("Travesko.SE6.ini"));
    EXPECT_EQ(rule->runtime().state().balancingRecount, 1);
}

TEST(RuleLoad, DestroyReleasesEverythingAndEndsTheLogWithTheStopTags)
{
    Host host;
    const QString logName = host.dir() + QStringLiteral("logs/rule.log");
    // The log sits in a logs subfolder that nothing creates beforehand; the stop tags are stored
    // as one ";"-separated value.
    host.writeIni("[FrameVidaDi1Common]\r\nRegExFileId=2\r\nLogging=1\r\nLogStartTag=START\r\n"
                  "LogStopTag=STOP1;STOP2\r\nLogName="
        + logName.toUtf8() + "\r\n[FrameVidaDi1Input]\r\nFileMem=1\r\n[FrameVidaDi1Output]\r\nDestMem=1\r\n");
    auto parts = std::make_shared<RecordingParts>();
    parts->throwOnRelease = true;
    {
        auto rule = host.load(1, parts);
        ASSERT_TRUE(rule->stores().fileMemory()->isOpen());
        ASSERT_TRUE(rule->log().writerOpen());
        // Release throws here, yet destroying the rule must not throw.
        EXPECT_NO_THROW(rule.reset());
    }
    // Release is the last service call made during destruction.
    EXPECT_EQ(parts->calls.last(), QStringLiteral("release"));
    const QStringList lines = logFileLines(logName);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QStringLiteral("START"));
    // The log must begin with the start tag and end with each stop tag on its own line, in stored
    // order.
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList { QStringLiteral("STOP1"), QStringLiteral("STOP2") }));
}

TEST(RuleLoad, ScanTimerStartsOnlyWithAPositiveInterval)
{
    struct Case {
        const char *stored;
        bool starts;
    };
    // The empty case has no MRScanTime key, and its default is expected to start the timer.
    const Case cases[]
        = { { "MRScanTime=0", false }, { "MRScanTime=-5", false }, { "MRScanTime=2500", true }, { "", true } };
    for (const Case &c : cases) {
        Host host;
        host.writeIni(QByteArray("[FrameVidaDi1Common]\r\n") + c.stored + "\r\n");
        const auto rule = host.load(1);
        EXPECT_FALSE(rule->runtime().scanTimer().isActive()); // the load starts nothing
        EXPECT_EQ(rule->runtime().startScanTimer(), c.starts) << c.stored;
        EXPECT_EQ(rule->runtime().scanTimer().isActive(), c.starts) << c.stored;
        if (c.starts) {
            EXPECT_EQ(rule->runtime().scanTimer().interval(), rule->settings().current()->MRScanTime);
        }
        // The change-repeat interval is 1000 in every case, whatever the scan interval.
        EXPECT_EQ(rule->runtime().changeRepeatTimer().interval(), 1000);
    }
}

TEST(RuleLoad, SecretsNeverReachTraceOrLog)
{
    Host host;
    const QString logName = host.dir() + QStringLiteral("rule.log");
    const QStringList secrets = TextList(
        { "smtp-secret-1", "passphrase-secret-2", "put-proxy-secret-3", "get-proxy-secret-4", "web-secret-5" });
    // Both rules store number 3, so rule 2 is renumbered to 4. Rule 2 has Debug=1 and Logging=1,
    // so that renumbering is both traced and logged, which proves the checks below search real
    // output.
    host.writeIni("[FrameVidaDi1Common]\r\nRegExFileId=3\r\n[FrameVidaDi2Common]\r\nRegExFileId=3\r\n"
                  "Debug=1\r\nLogging=1\r\nLogName="
        + logName.toUtf8()
        + "\r\nEMSmtpPassword=smtp-secret-1\r\n"
          "[FrameVidaDi2Input]\r\nFileMem=1\r\n"
          "[FrameVidaDi2Output]\r\nCryptoPassphrase=passphrase-secret-2\r\nDestMem=1\r\n"
          "[FrameVidaDi2Ftp]\r\nPutProxyPassword=put-proxy-secret-3\r\nGetProxyPassword=get-proxy-secret-4\r\n"
          "[FrameVidaDi2Http]\r\nPassword=web-secret-5\r\n");
    test::TraceCapture trace;
    {
        RuleIdAllocator ids = RuleIdAllocator::Scan(host.ini, 0);
        bool save = false;
        const auto rules = host.loadAll(2, ids, save);
        // The passphrase is loaded into the settings; only trace and log output must stay free of
        // secrets.
        EXPECT_EQ(rules[1]->settings().current()->CryptoPassphrase, QStringLiteral("passphrase-secret-2"));
        EXPECT_EQ(rules[1]->settings().ruleNumber(), 4);
    }
    const QString traced = trace.lines().join(u'\n');
    const QString logged = logFileLines(logName).join(u'\n');
    EXPECT_TRUE(traced.contains(QStringLiteral("now has number 4"))); // the trace did run
    EXPECT_TRUE(logged.contains(QStringLiteral("now has number 4")));
    for (const QString &secret : secrets) {
        EXPECT_FALSE(traced.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(logged.contains(secret)) << secret.toStdString();
    }
}

TEST(RuleLoad, SharedStateUnderConcurrentReadersAndWriters)
{
    Host host;
    // Only EnaVidaDi is stored, so the reader loop can expect it to stay set while only the held
    // flag changes.
    host.writeIni("[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n");
    const auto rule = host.load(1);
    std::atomic_bool stop { false };
    // Toggles held 2000 times; the last call, with i = 1999, clears it, which is why held is
    // expected false after the join.
    std::thread webServer([&] {
        for (int i = 0; i < 2000; ++i)
            rule->settings().setHeld(i % 2 == 0);
        stop = true;
    });
    int reads = 0;
    while (!stop) {
        // Each pass takes one settings snapshot and then uses only it, while the other thread
        // keeps replacing the held flag.
        const auto settings = rule->settings().current();
        EXPECT_TRUE(settings->EnaVidaDi);
        EXPECT_FALSE(rule->settings().listText().isEmpty());
        rule->settings().setListText(
            makeDisplayNameExt(settings->DisplayName, settings->EnaVidaDi, settings->HoldVidaDi));
        rule->runtime().state().error = !rule->runtime().state().error;
        ++reads;
    }
    webServer.join();
    EXPECT_FALSE(rule->settings().held());
    EXPECT_GT(reads, 0);
}
