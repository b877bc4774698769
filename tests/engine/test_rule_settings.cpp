// The rule key table and its reading and writing: the table covers every
// member once; every key round-trips through "Copy To" into another rule and
// back, field for field; each group writes only its own keys and the "always"
// keys; a file holding only "EnaVidaDi" loads the stored defaults; the stored
// names that differ from their members; and the normalisations on load.

#include "common/logs/log_files.h"
#include "common/system/global_settings.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_settings_table.h"
#include "engine/rule/rule_snapshot.h"
#include "platform/ini/ini_document.h"
#include "platform/log/log_writer.h"
#include "tests/support/print_qstring.h"

#include "tests/support/test_paths.h"

#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <utility>

using namespace travesko;
using namespace travesko::engine;

namespace {

// ---- Counting the members of RuleSettings (an aggregate): the largest N for
// which RuleSettings{x1, ..., xN} compiles, with each x convertible to anything.

struct AnyField {
    // Converts to any type and is never defined. It appears only inside requires-expressions,
    // which are never evaluated, so no definition is needed.
    template <typename T> operator T() const; // NOLINT: declared only, used in unevaluated contexts
};
// Ignores its index, so expanding a pack of indices yields N AnyField values.
template <std::size_t> using AnyAt = AnyField;

// True when T{x1, ..., xN} compiles. For an aggregate this holds for every N up to the member
// count and fails above it, and the binary search depends on that.
template <typename T, std::size_t N> constexpr bool initialisableWith()
{
    return []<std::size_t... I>(std::index_sequence<I...>)
    {
        return requires { T { AnyAt<I> {}... }; };
    }
    (std::make_index_sequence<N> {});
}

// Binary search for the largest N in [Low, High]. mid rounds up so the range always shrinks: with
// Low 3 and High 4, mid is 4, and the search ends in (4, 4) or (3, 3). High must be at least the
// real count.
template <typename T, std::size_t Low, std::size_t High> constexpr std::size_t countMembers()
{
    if constexpr (Low == High) {
        return Low;
    } else {
        constexpr std::size_t mid = (Low + High + 1) / 2;
        if constexpr (initialisableWith<T, mid>())
            return countMembers<T, mid, High>();
        else
            return countMembers<T, Low, mid - 1>();
    }
}

// The members inside the nine groups count one by one: the six outcomes
// with every output, the last two (file in use, no file) with their mail
// only, the four date and the four size filters.
constexpr std::size_t kGroupedMembers = 6 * (countMembers<EventOutputs, 0, 64>() - 1 + countMembers<EventMail, 0, 64>())
    + 2 * countMembers<EventMail, 0, 64>() + 4 * countMembers<DateFilterSettings, 0, 64>()
    + 4 * countMembers<SizeFilterSettings, 0, 64>();
// RuleSettings itself counts each of the nine groups as one member. The 9 removes those, and
// kGroupedMembers adds back their inner members. The upper bound of 1024 must stay above the real
// count.
constexpr std::size_t kRuleSettingsMembers = countMembers<RuleSettings, 0, 1024>() - 9 + kGroupedMembers;

// ---- Field access by row

QString fieldText(const KeyRow &row, const RuleSettings &s)
{
    // Turns any row's value into text so one comparison serves every type. A list is joined with
    // "|", so {"d1a", "d1b"} becomes "d1a|d1b".
    return visitField(row, s, [&](const auto &value) -> QString {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, bool>)
            return value ? QStringLiteral("true") : QStringLiteral("false");
        else if constexpr (std::is_same_v<V, int>)
            return QString::number(value);
        else if constexpr (std::is_same_v<V, QString>)
            return value;
        else
            return value.join(QStringLiteral("|"));
    });
}

// A value no default holds and every normalisation keeps: booleans flipped,
// numbers 1000 + i, texts "v<i>;" (already a normalised filter), multi-line
// texts with CR LF, lists of two items.
void setDistinctValue(const KeyRow &row, int i, RuleSettings &s, const DefaultContext &context)
{
    // Starting from the row's default means a bool ends up as the opposite of its default, not of
    // whatever s held before.
    applyRowDefault(row, s, context);
    visitField(row, s, [&](auto &value) {
        using V = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<V, bool>) {
            value = !value;
        } else if constexpr (std::is_same_v<V, int>) {
            // Row 7 gets 1007, so no two integer rows hold the same value.
            value = 1000 + i;
        } else if constexpr (std::is_same_v<V, QString>) {
            // The trailing ";" makes "v7;" already a normalised filter, so a filter row reads back
            // unchanged.
            value = QStringLiteral("v%1;").arg(i);
            // Multi-line texts use CR LF because that is the form a value reads back in.
            if (row.type == ValueType::MultiLineText)
                value += QStringLiteral("\r\nline two\r\n");
        } else {
            value = QStringList { QStringLiteral("d%1a").arg(i), QStringLiteral("d%1b").arg(i) };
        }
    });
}

// Member order matters: settingsDir is declared before ini and psc, so its path exists when their
// file names are built from it.
struct Fixture {
    QTemporaryDir settingsDir;
    QTemporaryDir systemTemp;
    ini::IniFile ini { settingsDir.filePath(QStringLiteral("Travesko.ini")) };
    ini::ScriptStore psc { settingsDir.filePath(QStringLiteral("Travesko.psc")) };
    LogNameClaims logFiles;

    RuleEnvironment environment() const
    {
        GlobalValues values;
        // SettingsDir ends with "/" and BaseName is "Travesko", which gives default log names such
        // as Travesko.Copy1.log.
        values.SettingsDir = settingsDir.path() + u'/';
        values.BaseName = QStringLiteral("Travesko");
        values.DataFileStems = makeDataFileStems(values.BaseName);
        return RuleEnvironment { std::make_shared<const GlobalValues>(values), systemTemp.path() };
    }

    std::unique_ptr<Rule> load(int position, int regExLastId = 0)
    {
        auto rule = std::make_unique<Rule>(environment());
        // IDs are allocated against those already in the ini, with regExLastId passed in, so each
        // load scans the file as it stands at that moment.
        RuleIdAllocator ids = RuleIdAllocator::Scan(ini, regExLastId);
        // Receives whether the load wants the settings saved; these tests ignore it.
        bool save = false;
        const Status loaded = rule->loadFromSettings(ini, save, psc, position, logFiles, ids);
        // A failed load is reported, but the rule is still returned so that later checks can run.
        EXPECT_TRUE(loaded.ok()) << loaded.error().message.toStdString();
        return rule;
    }

    void writeIni(const QByteArray &text) { test::writeFile(ini.fileName(), text); }
};

// Every member of the source, with distinct values, and the script values.
RuleSettings distinctSettings(const DefaultContext &context)
{
    // Starts from the defaults, then gives row i the number i, counting from 1 in table order.
    RuleSettings s = makeDefaultRuleSettings(context);
    int i = 0;
    for (const KeyRow &row : ruleKeyTable())
        setDistinctValue(row, ++i, s, context);
    for (const ScriptRow &row : ruleScriptTable()) {
        // Every script is enabled and given two lines, the first naming its field, so no two
        // script texts are equal.
        if (row.enabled)
            s.*row.enabled = true;
        s.*row.lines
            = QStringList { QStringLiteral("  // %1").arg(row.fieldName.toString()), QStringLiteral("x := 1;") };
    }
    return s;
}

// "Section/key" of every key stored under `frameName`, sorted, lower-cased keys.
QStringList storedKeys(const ini::IniFile &ini, const QString &frameName)
{
    // Strips the frame prefix and lower-cases the key, so key DisplayName in "FrameVidaDi2Common"
    // becomes "Common/displayname". Sorting makes the list independent of the order the keys were
    // written in.
    QStringList keys;
    for (RuleSection section :
        { RuleSection::Common, RuleSection::Input, RuleSection::Output, RuleSection::Ftp, RuleSection::Http }) {
        const QString name = ruleSectionName(frameName, section);
        for (const QString &key : ini.readSection(name))
            keys.append(name.mid(frameName.size()) + u'/' + key.toLower());
    }
    keys.sort();
    return keys;
}

// Rule 1's keys read from a file of `stored` under the header of `section`.
RuleSettings readStoredLines(Fixture &f, RuleSection section, const QByteArray &stored, const DefaultContext &context)
{
    // The header is followed by the stored lines as given, so a case may open further sections
    // with headers of its own.
    f.writeIni("[" + ruleSectionName(QStringLiteral("FrameVidaDi1"), section).toUtf8() + "]\r\n" + stored + "\r\n");
    RuleSettings s;
    // Starts from a default-constructed RuleSettings. readAllRuleKeys fills each row from the
    // store or from the row's default.
    readAllRuleKeys(f.ini, QStringLiteral("FrameVidaDi1"), context, s);
    return s;
}

// With an empty frame name the section name is just the suffix, matching the "Common/..." form
// built in storedKeys.
QString sectionSuffix(RuleSection section) { return ruleSectionName(QString(), section); }

} // namespace

// ---- The table

TEST(RuleKeyTable, CoversEveryMemberExactlyOnce)
{
    QSet<QString> members;
    QSet<QString> keys;
    for (const KeyRow &row : ruleKeyTable()) {
        EXPECT_FALSE(members.contains(row.fieldName.toString())) << row.fieldName.toString().toStdString();
        members.insert(row.fieldName.toString());
        // Compared lower-cased and with the section, since key names match without regard to case
        // and one key name can live in two sections, as InclCheckDir and TabId do.
        const QString key = sectionSuffix(row.section) + u'/' + row.key.toString().toLower();
        EXPECT_FALSE(keys.contains(key)) << key.toStdString();
        keys.insert(key);
    }
    for (const ScriptRow &row : ruleScriptTable()) {
        // A script row owns its lines member and, when it has one, an enabled flag. The "Ena:"
        // entry lets the flag count as a member of its own.
        members.insert(row.fieldName.toString());
        if (row.enabled)
            members.insert(QStringLiteral("Ena:") + row.fieldName.toString());
    }
    // A member without a row would never be read, written or defaulted.
    EXPECT_EQ(std::size_t(members.size()), kRuleSettingsMembers);
}

TEST(RuleKeyTable, IdentityKeysAreNeverCopiedAndFiveAlwaysAre)
{
    QStringList none;
    QStringList always;
    for (const KeyRow &row : ruleKeyTable()) {
        if (row.group == CopyGroup::None)
            none << row.key.toString();
        if (row.group == CopyGroup::Always)
            always << row.key.toString();
    }
    // Both joins follow table order, so the order of the rows is checked as well.
    EXPECT_EQ(none.join(u' '), QStringLiteral("RegExFileId LogLevel LogName DisplayName ThreadInfo"));
    EXPECT_EQ(
        always.join(u' '), QStringLiteral("MRErrorChk SourceCollapsed DestinationCollapsed EnaVidaDi HoldVidaDi"));
}

// ---- Round trips

TEST(RuleSettingsRoundTrip, EveryRowThroughItsStoredForm)
{
    Fixture f;
    // The context for rule 1, with the default folder and log name the texts fall back to.
    const DefaultContext context { 1, QStringLiteral("/private/default"), QStringLiteral("/logs/default.log") };
    const RuleSettings source = distinctSettings(context);
    ini::IniChanges changes;
    // Every row's changes are collected first and then applied in one step.
    for (const KeyRow &row : ruleKeyTable())
        addRowChanges(changes, QStringLiteral("FrameVidaDi1"), row, source);
    ASSERT_TRUE(f.ini.apply(changes).ok());

    RuleSettings loaded;
    readAllRuleKeys(f.ini, QStringLiteral("FrameVidaDi1"), context, loaded);
    for (const KeyRow &row : ruleKeyTable())
        EXPECT_EQ(fieldText(row, loaded), fieldText(row, source)) << row.fieldName.toString().toStdString();
}

TEST(RuleSettingsRoundTrip, CopyToWithAllGroupsGivesAnotherRuleEveryCopiedField)
{
    Fixture f;
    const RuleSettings values = distinctSettings(DefaultContext { 1, QStringLiteral("/d"), QStringLiteral("/l.log") });
    Rule source(f.environment());
    source.settings().update([&](RuleSettings &s) { s = values; });

    ASSERT_TRUE(source.writeToSettings(f.ini, f.psc, QStringLiteral("FrameVidaDi2"), CopyGroups::all()).ok());
    const QStringList stored = storedKeys(f.ini, QStringLiteral("FrameVidaDi2"));
    // Neither the identity keys nor ThreadInfo's list keys (its count and first item) may appear
    // in the copy.
    for (const char *identity : { "Common/regexfileid", "Common/displayname", "Common/loglevel", "Common/logname",
             "Common/threadinfocnt", "Common/threadinfo0" })
        EXPECT_FALSE(stored.contains(QString::fromLatin1(identity))) << identity;

    // Loads rule 2 from the copied sections, so its identity fields come from rule 2's own
    // defaults and allocation.
    const auto target = f.load(2);
    const RuleSettings loaded = *target->settings().current();
    RuleSettings expected = values;
    for (const KeyRow &row : ruleKeyTable()) {
        // Identity fields are copied from loaded into expected, so the whole-struct comparison
        // below checks only what a copy carries.
        if (row.group == CopyGroup::None) {
            std::visit(
                [&](auto member) {
                    // A CodeField row is read and written through get and set. Any other row is an
                    // accessor returning a reference, which needs a non-const struct, hence the
                    // const_cast.
                    if constexpr (std::is_same_v<decltype(member), CodeField>)
                        member.set(expected, member.get(loaded));
                    else
                        member(expected) = member(const_cast<RuleSettings &>(loaded));
                },
                row.field);
            continue;
        }
        EXPECT_EQ(fieldText(row, loaded), fieldText(row, values)) << row.fieldName.toString().toStdString();
    }
    for (const ScriptRow &row : ruleScriptTable()) {
        EXPECT_EQ(loaded.*row.lines, values.*row.lines) << row.fieldName.toString().toStdString();
        if (row.enabled) {
            EXPECT_TRUE(loaded.*row.enabled) << row.fieldName.toString().toStdString();
        }
    }
    // The whole-struct comparison also catches a member that no row covers.
    EXPECT_TRUE(loaded == expected);
    // DisplayName is not copied, so rule 2 shows its default name.
    EXPECT_EQ(loaded.DisplayName, QStringLiteral("VidaDi 2"));
}

TEST(RuleSettingsRoundTrip, OneGroupWritesOnlyItsKeysAndTheAlwaysKeys)
{
    Fixture f;
    const RuleSettings values = distinctSettings(DefaultContext { 1, QStringLiteral("/d"), QStringLiteral("/l.log") });
    Rule source(f.environment());
    source.settings().update([&](RuleSettings &s) { s = values; });

    QStringList always;
    for (const KeyRow &row : ruleKeyTable()) {
        if (row.group == CopyGroup::Always)
            always.append(sectionSuffix(row.section) + u'/' + row.key.toString().toLower());
    }
    // Five Always keys, the same five listed in the identity test.
    ASSERT_EQ(always.size(), 5);

    // Every group alone, then none at all: each into sections of its own.
    int frame = 100;
    std::vector<CopyGroup> groups(copyGroupWriteOrder().begin(), copyGroupWriteOrder().end());
    groups.push_back(CopyGroup::None);
    for (CopyGroup group : groups) {
        // Always is not a choice of its own: its keys are already in every expected list.
        if (group == CopyGroup::Always)
            continue;
        const QString frameName = QStringLiteral("FrameVidaDi%1").arg(++frame);
        ASSERT_TRUE(source.writeToSettings(f.ini, f.psc, frameName, CopyGroups::only(group)).ok());

        QStringList expected = always;
        for (const KeyRow &row : ruleKeyTable()) {
            // With None selected only the Always keys are written.
            if (row.group != group || group == CopyGroup::None)
                continue;
            const QString section = sectionSuffix(row.section) + u'/';
            expected.append(section + row.key.toString().toLower());
            // A destination list also stores its item count under writedirlistcnt.
            if (row.type == ValueType::DestinationList)
                expected.append(section + QStringLiteral("writedirlistcnt"));
        }
        expected.sort();
        EXPECT_EQ(storedKeys(f.ini, frameName).join(u' ').toStdString(), expected.join(u' ').toStdString())
            << "group " << int(group);
        // Script sections exist only when Scripts is selected.
        const bool scripts = f.psc.File().sectionExists(frameName + QStringLiteral("PSCOnScan"));
        EXPECT_EQ(scripts, group == CopyGroup::Scripts) << "group " << int(group);
    }
}

// ---- Defaults

TEST(RuleSettingsDefaults, FileWithOnlyEnaVidaDiLoadsTheStoredDefaults)
{
    Fixture f;
    // One key, in the Output section; everything else must come from defaults.
    f.writeIni("[FrameVidaDi1Output]\r\nEnaVidaDi=1\r\n");
    const auto rule = f.load(1);
    const RuleSettings s = *rule->settings().current();

    struct Expected {
        RuleSection section;
        const char *key;
        const char *value;
    };
    using S = RuleSection;
    // Defaults in the form fieldText gives: numbers as digits, flags as true or false.
    const Expected table[] = {
        { S::Input, "VidaDi2Function", "1" },
        { S::Common, "MRScanTime", "5000" },
        { S::Input, "FMMaxRec", "100000" },
        { S::Output, "DestMemMaxRec", "100000" },
        { S::Common, "EMSmtpPort", "25" },
        { S::Input, "CopyFileBufSize", "16" },
        { S::Ftp, "GetSecMethod", "3" },
        { S::Ftp, "PutSecMethod", "3" },
        { S::Ftp, "GetConnectTimeout", "60000" },
        { S::Ftp, "PutConnectTimeout", "60000" },
        { S::Ftp, "GetReadTimeout", "60000" },
        { S::Ftp, "PutReadTimeout", "60000" },
        { S::Ftp, "GetListenTimeout", "10000" },
        { S::Ftp, "PutListenTimeout", "10000" },
        { S::Ftp, "RecvBuffer", "32768" },
        { S::Ftp, "SendBuffer", "32768" },
        { S::Ftp, "PutRecvBuffer", "32768" },
        { S::Ftp, "PutSendBuffer", "32768" },
        { S::Output, "OutputDirSetup", "%IS" },
        { S::Output, "FtpOutputDirSetup", "%IS" },
        { S::Input, "BackupSubDirSetup", "%IS" },
        { S::Output, "CryptoExtention", "crypto" },
        { S::Output, "LBIFilenameFilter", "*.*" },
        { S::Common, "LogPrefixTag", "{now}" },
        { S::Common, "LogMaxCnt", "100" },
        { S::Common, "LogLevel", "1" },
        { S::Common, "LogSize", "1" },
        { S::Common, "LogHisCnt", "1" },
        { S::Output, "SecCodeBaseKey", "1" },
        { S::Output, "LBIRecount", "1" },
        { S::Input, "FMSynchronous", "1" },
        { S::Common, "ThreadPriorty", "3" },
        { S::Common, "MRErrorChk", "true" },
        { S::Common, "SourceCollapsed", "true" },
        { S::Common, "DestinationCollapsed", "true" },
        { S::Common, "CreateLogFolder", "true" },
        { S::Common, "ChangeNotifyFileName", "true" },
        { S::Common, "ChangeNotifyDirName", "true" },
        { S::Common, "ChangeNotifySize", "true" },
        { S::Common, "ChangeNotifyLastWrite", "true" },
        { S::Ftp, "GetBoundIP", "0.0.0.0" },
        { S::Ftp, "PutBoundIP", "0.0.0.0" },
        { S::Common, "SrvLogPrefix", "Srv" },
        { S::Output, "EnaVidaDi", "true" },
        { S::Output, "HoldVidaDi", "false" },
        { S::Common, "ChangeNotifyAttributes", "false" },
        { S::Common, "DisplayName", "VidaDi 1" },
        { S::Common, "RegExFileId", "1" },
    };
    for (const Expected &e : table) {
        const KeyRow *row = findKeyRow(e.section, QString::fromLatin1(e.key));
        ASSERT_NE(row, nullptr) << e.key;
        EXPECT_EQ(fieldText(*row, s), QString::fromLatin1(e.value)) << e.key;
    }

    // The folder keys default to the rule's private folder, the log to the settings folder.
    const RuleNames names = rule->settings().names();
    // All five folder keys default to the rule's private folder.
    for (const QString &folder : { s.ReadDir, s.BackupDir, s.WriteDir, s.VerifyFileErrorDir, s.FtpGetDir })
        EXPECT_EQ(folder, names.DefaultFolder);
    // The log defaults to the settings folder plus BaseName, ".Copy", the rule number and ".log".
    EXPECT_EQ(s.LogName, f.settingsDir.path() + QStringLiteral("/Travesko.Copy1.log"));

    // And nothing else differs from the table's defaults.
    RuleSettings expected = makeDefaultRuleSettings(
        DefaultContext { 1, names.DefaultFolder, f.settingsDir.path() + QStringLiteral("/Travesko.Copy1.log") });
    // Three fields differ from the plain defaults: RegExFileId is allocated as 1, EnaVidaDi is
    // read from the file, and SrvLogPrefix is normalised from empty to "Srv".
    expected.RegExFileId = 1;
    expected.EnaVidaDi = true;
    expected.SrvLogPrefix = QStringLiteral("Srv");
    EXPECT_TRUE(s == expected);
}

// ---- Stored names that differ from their members

TEST(RuleSettingsQuirks, SmallerFlagsLiveUnderYoungerKeysExceptExclFSFF)
{
    Fixture f;
    // The file mixes the case of key names and places one key in the wrong section, to check how
    // names and sections are matched.
    f.writeIni("[FrameVidaDi1Input]\r\n"
               "InclFSFFSmaller=1\r\nInclDSDFYounger=1\r\nExclDSDFYounger=1\r\nExclFSFFSmaller=1\r\n"
               "TabId=4\r\nemsmtpusername=ignored\r\nFMLowerCase=1\r\n"
               "[FrameVidaDi1Output]\r\nTabId=7\r\nDelExtention=1\r\nCryptoExtention=enc\r\n"
               "[FrameVidaDi1Common]\r\nthreadpriorty=7\r\nEMSMTPUSERNAME=smtp user\r\n");
    const auto rule = f.load(1);
    const RuleSettings s = *rule->settings().current();
    // includeFileSize.smaller is stored under InclFSFFYounger, so InclFSFFSmaller=1 is never read
    // into it.
    EXPECT_FALSE(s.includeFileSize.smaller); // "InclFSFFSmaller" is not its key
    EXPECT_TRUE(s.includeFolderSize.smaller);
    EXPECT_TRUE(s.excludeFolderSize.smaller);
    EXPECT_TRUE(s.excludeFileSize.smaller);
    // TabId is read separately in Input and Output, each into its own field.
    EXPECT_EQ(s.InputTabIndex, 4);
    EXPECT_EQ(s.OutputTabIndex, 7);
    EXPECT_TRUE(s.DelExtention);
    EXPECT_EQ(s.CryptoExt, QStringLiteral("enc"));
    // emsmtpusername under Input is ignored because the row belongs to Common, where the
    // upper-case name is found.
    EXPECT_EQ(s.EMSmtpUserName, QStringLiteral("smtp user")); // names ignore case, the section counts
    // A stored priority outside 0..6 is kept, and the threads run at normal priority.
    EXPECT_EQ(s.VidaDi2TP, 7);
    EXPECT_EQ(workerThreadPriority(s.VidaDi2TP), QThread::NormalPriority);

    // Setting the flag checks that it is written under InclFSFFYounger.
    rule->settings().update([](RuleSettings &v) { v.includeFileSize.smaller = true; });
    CopyGroups groups;
    groups.InputOptions = true;
    groups.LogOptions = true;
    ASSERT_TRUE(rule->writeToSettings(f.ini, f.psc, QStringLiteral("FrameVidaDi2"), groups).ok());
    const QString input2 = QStringLiteral("FrameVidaDi2Input");
    // The flag is written as "1", and no InclFSFFSmaller key appears.
    EXPECT_EQ(f.ini.readString(input2, QStringLiteral("InclFSFFYounger")), QStringLiteral("1"));
    EXPECT_FALSE(f.ini.valueExists(input2, QStringLiteral("InclFSFFSmaller")));
    EXPECT_EQ(f.ini.readString(input2, QStringLiteral("FMLowerCase")), QStringLiteral("1"));
    // The priority 7 is written back exactly as it was read.
    EXPECT_EQ(
        f.ini.readString(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("ThreadPriorty")), QStringLiteral("7"));

    // Loading the copy restores both flags.
    const auto copy = f.load(2);
    EXPECT_TRUE(copy->settings().current()->includeFileSize.smaller);
    EXPECT_TRUE(copy->settings().current()->FMLowerCase);
}

TEST(RuleSettingsQuirks, WorkerThreadPriorityTable)
{
    // 0 to 6 map in Qt's order from idle to time-critical; any other value gives normal priority.
    const std::pair<int, QThread::Priority> table[] = {
        { 0, QThread::IdlePriority },
        { 1, QThread::LowestPriority },
        { 2, QThread::LowPriority },
        { 3, QThread::NormalPriority },
        { 4, QThread::HighPriority },
        { 5, QThread::HighestPriority },
        { 6, QThread::TimeCriticalPriority },
        { 7, QThread::NormalPriority },
        { -1, QThread::NormalPriority },
    };
    for (const auto &[stored, priority] : table)
        EXPECT_EQ(workerThreadPriority(stored), priority) << stored;
}

// ---- Reading a step's keys

// Each row as a lookup of its own key in the store answers, row after row in
// load order: what reading a step's keys must give, however it finds them.
// The list rows read keys of their own and are left out.
RuleSettings readKeyByKey(const ini::IniFile &ini, const QString &frameName, const DefaultContext &context)
{
    // Reads rows step by step, and within a step in table order. Each row looks up its own key
    // once, and normalise runs right after the row it belongs to.
    RuleSettings s;
    for (LoadStep step :
        { LoadStep::RuleNumber, LoadStep::Events, LoadStep::Thread, LoadStep::Logging, LoadStep::LogName,
            LoadStep::LogWriter, LoadStep::RunTimeLog, LoadStep::RunState, LoadStep::Layout, LoadStep::Input,
            LoadStep::Output, LoadStep::Ftp, LoadStep::Http, LoadStep::ThreadInfo, LoadStep::ScanSetup }) {
        for (const KeyRow &row : ruleKeyTable()) {
            if (row.step != step)
                continue;
            const QString section = ruleSectionName(frameName, row.section);
            const QString key = row.key.toString();
            switch (row.type) {
            case ValueType::Bool:
                // readBool and readInteger take the row's default for a missing or unreadable
                // value, as the "maybe" and "abc" cases show.
                std::get<BoolField>(row.field)(s) = ini.readBool(section, key, std::get<bool>(row.defaultValue));
                break;
            case ValueType::Int:
                setIntValue(row, s, ini.readInteger(section, key, std::get<int>(row.defaultValue)));
                break;
            case ValueType::Text:
            case ValueType::MultiLineText:
                // A missing text takes the row's default, which may depend on the context. A text
                // that is present but empty stays empty.
                if (!ini.valueExists(section, key))
                    applyRowDefault(row, s, context);
                else
                    std::get<TextField>(row.field)(s) = row.type == ValueType::Text
                        ? ini.readString(section, key)
                        : ini.readMultiLineString(section, key);
                break;
            case ValueType::DestinationList:
            case ValueType::NumberedLines:
                break;
            }
            if (row.normalise)
                row.normalise(row, s, context);
        }
    }
    return s;
}

// The matching rules of the store a rule's load depends on: first of
// duplicates, names in any case and trimmed, a section spread over several
// headers searched block by block, a key name of two sections, empty and bad
// values, and keys that are absent.
TEST(RuleKeyReading, EveryRowGetsWhatALookupOfItsKeyAnswers)
{
    struct Case {
        RuleSection section; // the section the stored lines start in
        QByteArray stored;
        const char *key; // a row of `section`
        const char *expected;
    };
    using S = RuleSection;
    // The cases cover: the first duplicate wins; names match in any case; names and values are
    // trimmed; everything after the first "=" is the value; commented lines, names with inner
    // blanks and lines without "=" are ignored; a section's second block is searched too; "$1F" is
    // hex; "#00#10" is a line break.
    const Case cases[] = {
        { S::Common, "DisplayName=first\r\nDisplayName=second", "DisplayName", "first" },
        { S::Common, "displayname=lower\r\nDISPLAYNAME=upper", "DisplayName", "lower" },
        { S::Common, "  DisplayName  =  spaced  ", "DisplayName", "spaced" },
        { S::Common, "DisplayName==x", "DisplayName", "=x" },
        { S::Common, "RegExFileId=4", "DisplayName", "VidaDi 1" }, // absent: the row's default
        { S::Common, "DisplayName=", "DisplayName", "" }, // present and empty: no default
        { S::Common, ";DisplayName=x\r\nDisplay Name=y\r\nDisplayName", "DisplayName", "VidaDi 1" },
        { S::Common, "[FrameVidaDi11Common]\r\nDisplayName=eleven", "DisplayName", "VidaDi 1" },
        { S::Common, "RegExFileId=4\r\n[Other]\r\nDisplayName=other\r\n[FRAMEVIDADI1COMMON]\r\nDisplayName=later",
            "DisplayName", "later" },
        { S::Common, "MRScanTime=7\r\n[FrameVidaDi1Common]\r\nMRScanTime=9", "MRScanTime", "7" },
        { S::Common, "MRScanTime=", "MRScanTime", "5000" },
        { S::Common, "MRScanTime=abc\r\nMRScanTime=9", "MRScanTime", "5000" }, // the first decides, even when bad
        { S::Common, "mrscantime=$1F", "MRScanTime", "31" },
        { S::Common, "embodymailonerror=a#00#10b", "EMBodyMailOnError", "a\r\nb" },
        { S::Output, "EnaVidaDi=maybe\r\nEnaVidaDi=1", "EnaVidaDi", "false" },
        { S::Output, "enavidadi=TRUE", "EnaVidaDi", "true" },
        { S::Output, "EnaVidaDi=", "EnaVidaDi", "false" },
        { S::Input, "InclCheckDir=in\r\n[FrameVidaDi1Output]\r\nInclCheckDir=out", "InclCheckDir", "in" },
        { S::Output, "InclCheckDir=out\r\n[FrameVidaDi1Input]\r\nInclCheckDir=in", "InclCheckDir", "out" },
        { S::Output, "TABID=8\r\n[FrameVidaDi1Input]\r\nTabId=3", "TabId", "8" },
        { S::Input, "TABID=8\r\n[FrameVidaDi1Input]\r\nTabId=3", "TabId", "8" },
    };
    const DefaultContext context { 1, QStringLiteral("/private/default"), QStringLiteral("/logs/default.log") };
    for (const Case &c : cases) {
        Fixture f;
        // The rule's own reader, checked against the named row's expected value.
        const RuleSettings s = readStoredLines(f, c.section, c.stored, context);
        const KeyRow *named = findKeyRow(c.section, QString::fromLatin1(c.key));
        ASSERT_NE(named, nullptr) << c.key;
        EXPECT_EQ(fieldText(*named, s), QString::fromUtf8(c.expected)) << c.stored.constData();

        // The key-by-key reader on the same store. Every other row must agree, so no case may leak
        // into an unrelated row.
        const RuleSettings byKey = readKeyByKey(f.ini, QStringLiteral("FrameVidaDi1"), context);
        for (const KeyRow &row : ruleKeyTable()) {
            // List rows are skipped because readKeyByKey leaves them untouched.
            if (row.type == ValueType::DestinationList || row.type == ValueType::NumberedLines)
                continue;
            EXPECT_EQ(fieldText(row, s), fieldText(row, byKey))
                << c.stored.constData() << " " << row.fieldName.toString().toStdString();
        }
    }
}

// The load acts after these rows by their identity: each is the one row of
// its step spelled so.
TEST(RuleKeyReading, RowsTheLoadActsAfterAreOnePerStep)
{
    // Looked up by step and spelling, as the load looks them up.
    const std::pair<LoadStep, const char16_t *> named[] = {
        { LoadStep::Input, u"FMConfig" },
        { LoadStep::Input, u"RegExCheckSubject" },
        { LoadStep::Output, u"RenameDirsIfExist" },
        { LoadStep::Output, u"ClearDestMemAtStartup" },
    };
    for (const auto &[step, key] : named) {
        const KeyRow *found = stepRow(step, key);
        ASSERT_NE(found, nullptr) << QString::fromUtf16(key).toStdString();
        EXPECT_EQ(found->key, QStringView(key));
        EXPECT_EQ(found->step, step);
        // Exactly one row of that step with that spelling, so a lookup cannot land on the wrong
        // row.
        EXPECT_EQ(std::count_if(ruleKeyTable().begin(), ruleKeyTable().end(),
                      [&](const KeyRow &row) { return row.step == step && row.key == QStringView(key); }),
            1);
    }
    // FMConfig is an Input row, so looking it up under Output finds nothing.
    EXPECT_EQ(stepRow(LoadStep::Output, u"FMConfig"), nullptr);
}

// ---- Normalisation on load

TEST(RuleSettingsNormalisation, StoredValuesAsTheRuleHoldsThem)
{
    struct Case {
        RuleSection section;
        const char *key;
        QByteArray stored; // the line(s) in the section; empty: key missing
        const char *expected;
    };
    using S = RuleSection;
    // Filters are trimmed and lower-cased, blank pieces are dropped, and the last piece gets a
    // ";": ";;X" gives "x;". A value of zero or less for LBIRecount or a memory maximum takes its
    // default. Retries is capped at 2147483646. "0" as a bound address becomes 0.0.0.0. Fast path
    // stays on only when passive is on.
    const Case cases[] = {
        { S::Common, "LogFilter", "LogFilter= ;Error;Warn; ", "error;warn;" },
        { S::Common, "LogFilter", "LogFilter=;;;", ";" },
        { S::Common, "LogFilter", "LogFilter=", "" },
        { S::Common, "RTLogFilter", "RTLogFilter=;;X", "x;" },
        { S::Common, "SrvLogPrefix", "SrvLogPrefix=", "Srv" },
        { S::Common, "ThreadPriorty", "ThreadPriorty=7", "7" },
        { S::Output, "LBIRecount", "LBIRecount=0", "1" },
        { S::Output, "LBIRecount", "LBIRecount=-5", "1" },
        // A memory's maximum below one row would empty the memory at every trim.
        { S::Input, "FMMaxRec", "FMMaxRec=-1", "100000" },
        { S::Input, "FMMaxRec", "FMMaxRec=0", "100000" },
        { S::Input, "FMMaxRec", "FMMaxRec=1", "1" },
        { S::Output, "DestMemMaxRec", "DestMemMaxRec=-1", "100000" },
        { S::Output, "Retries", "Retries=2147483647", "2147483646" }, // 1 + Retries attempts must fit
        { S::Output, "Retries", "Retries=65535", "65535" },
        { S::Output, "Retries", "Retries=-3", "-3" }, // no retries; kept as written
        { S::Ftp, "FtpGetDir", "FtpGetDir=   ", "/private/default" },
        { S::Ftp, "GetBoundIP", "GetBoundIP=0", "0.0.0.0" },
        { S::Ftp, "PutBoundIP", "PutBoundIP=0", "0.0.0.0" },
        { S::Ftp, "PutBoundIP", "PutBoundIP=10.0.0.1", "10.0.0.1" },
        { S::Ftp, "GetFastPath", "GetFastPath=1\r\nGetPassive=0", "false" },
        { S::Ftp, "PutFastPath", "PutFastPath=1\r\nPutPassive=1", "true" },
        { S::Common, "EMBodyMailOnError", "EMBodyMailOnError=a#00#10b#00#10", "a\r\nb\r\n" },
        { S::Input, "InputExitCodeDestinationSetup", "InputExitCodeDestinationSetup=1=2#00#103=0#00#10",
            "1=2\r\n3=0\r\n" },
    };
    // The log name is empty here because no case reads it. A blank FtpGetDir falls back to the
    // default folder.
    const DefaultContext context { 1, QStringLiteral("/private/default"), QString() };
    for (const Case &c : cases) {
        Fixture f;
        const RuleSettings s = readStoredLines(f, c.section, c.stored, context);
        const KeyRow *row = findKeyRow(c.section, QString::fromLatin1(c.key));
        ASSERT_NE(row, nullptr) << c.key;
        EXPECT_EQ(fieldText(*row, s), QString::fromUtf8(c.expected)) << c.stored.constData();
    }
}

TEST(RuleSettingsNormalisation, MultiLineTextsAreStoredOnOneLineWithCrLf)
{
    struct Case {
        const char *held;
        const char *stored;
        const char *readBack;
    };
    // CR LF, a lone LF and a lone CR each count as one line break, stored as "#00#10" and read
    // back as CR LF.
    const Case cases[] = {
        { "a\r\nb", "a#00#10b", "a\r\nb" },
        { "a\nb\n", "a#00#10b#00#10", "a\r\nb\r\n" }, // as a Qt text control gives it
        { "a\rb", "a#00#10b", "a\r\nb" },
        { "", "", "" },
    };
    for (const Case &c : cases) {
        Fixture f;
        Rule rule(f.environment());
        rule.settings().update([&](RuleSettings &s) {
            // One text from Common and one from Input, so both sections' writers are covered.
            s.events[kOnSuccess].mail.body = QString::fromUtf8(c.held);
            s.InputCommandExitCodeDestinationSetup = QString::fromUtf8(c.held);
        });
        // These two groups are the ones that write the two keys.
        CopyGroups groups;
        groups.EventManagerOptions = true;
        groups.InputCommandOptions = true;
        ASSERT_TRUE(rule.writeToSettings(f.ini, f.psc, QStringLiteral("FrameVidaDi2"), groups).ok());
        EXPECT_EQ(f.ini.readString(QStringLiteral("FrameVidaDi2Common"), QStringLiteral("EMBodyMailOnSuccess")),
            QString::fromUtf8(c.stored));
        EXPECT_EQ(
            f.ini.readString(QStringLiteral("FrameVidaDi2Input"), QStringLiteral("InputExitCodeDestinationSetup")),
            QString::fromUtf8(c.stored));
        // No value spilled onto a line of its own: every line is a header or "key=value".
        const QString text = ini::decodeIniBytes(test::readFile(f.ini.fileName())).text;
        // Splitting on CR LF shows that no value broke the file into extra lines.
        for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            EXPECT_TRUE(line.startsWith(u'[') || line.contains(u'=')) << line.toStdString();

        RuleSettings s;
        // An empty context is enough because both keys are present in the file.
        readAllRuleKeys(f.ini, QStringLiteral("FrameVidaDi2"), DefaultContext {}, s);
        EXPECT_EQ(s.events[kOnSuccess].mail.body, QString::fromUtf8(c.readBack));
        EXPECT_EQ(s.InputCommandExitCodeDestinationSetup, QString::fromUtf8(c.readBack));
    }
}

// The parsed source and destinations follow every publish, and a caller that
// holds an older settings snapshot gets the locations of that snapshot.
TEST(RuleSettingsSnapshotLocations, ParsedWithEachPublishAndMatchingTheSnapshotHeld)
{
    RuleSettingsSnapshot snapshot;
    // A fresh snapshot parses to a local source with no destinations.
    EXPECT_EQ(snapshot.locations()->source.kind, LocationKind::Local);
    EXPECT_TRUE(snapshot.locations()->destinations.empty());

    RuleSettings s;
    s.ReadDir = QStringLiteral("[FTP]u:p@h:2121/in");
    s.OutputDirList
        = QStringList { QStringLiteral("/out"), QStringLiteral("[SFTP]u:p@h:22/o"), QStringLiteral("[SMTP]h|u|p|25") };
    // Publishing parses ReadDir and OutputDirList once and keeps the result next to the settings.
    snapshot.publish(s);
    // Holding this pointer keeps this version alive after later publishes.
    const std::shared_ptr<const RuleSettings> held = snapshot.current();
    const std::shared_ptr<const RuleLocations> parsed = snapshot.locations();
    EXPECT_EQ(parsed->source.kind, LocationKind::Ftp);
    EXPECT_EQ(parsed->source.server.port, 2121);
    EXPECT_EQ(parsed->source.server.directory, QStringLiteral("in"));
    ASSERT_EQ(parsed->destinations.size(), 3U);
    EXPECT_EQ(parsed->destinations[0].kind, LocationKind::Local);
    EXPECT_EQ(parsed->destinations[1].kind, LocationKind::SFtp);
    EXPECT_EQ(parsed->destinations[2].kind, LocationKind::Smtp);
    // Pointer equality: the held version maps to the parse made when it was published, not to a
    // new parse.
    EXPECT_EQ(snapshot.locationsOf(held), parsed) << "the published parse, not a new one";

    // Each update publishes a new version with a new parse.
    snapshot.update([](RuleSettings &changed) { changed.ReadDir = QStringLiteral("/local/in"); });
    EXPECT_EQ(snapshot.locations()->source.kind, LocationKind::Local);
    EXPECT_EQ(snapshot.locations()->source.text, QStringLiteral("/local/in"));
    // The older version still maps to its own parse, so a caller never mixes one version's
    // settings with another version's locations.
    EXPECT_EQ(snapshot.locationsOf(held)->source.kind, LocationKind::Ftp) << "the older snapshot's own source";
    EXPECT_EQ(held->ReadDir, QStringLiteral("[FTP]u:p@h:2121/in")) << "the stored text is left as typed";
}
