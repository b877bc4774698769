/*
 * Builds one rule's settings as a map of sections, overlays "Section.Key=Value" arguments on it,
 * writes it as an ini text and loads the rule from that file with a fresh environment, so a
 * benchmark loads the rule the same way a program does. RuleSections::move must come first: it
 * creates the four sections, and apply rejects any section that is not already there. text
 * serializes the map, and loadRule writes that text to the settings file and then reads it back.
 * filesIn checks the outcome by counting the files on disk.
 */
#include "bench/bench_rule_setup.h"

#include "common/system/global_settings.h"
#include "engine/delivery/delivery.h"
#include "engine/rule/rule_environment.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"

#include <QFile>

#include <cstdio>

#include <dirent.h>

namespace travesko::bench {

RuleSections RuleSections::move(const QString &readDir, const QString &writeEntry)
{
    RuleSections rule;
    rule.sections[QStringLiteral("Common")] = {
        { QStringLiteral("RegExFileId"), QStringLiteral("1") },
        { QStringLiteral("DisplayName"), QStringLiteral("Bench") },
        { QStringLiteral("LogLevel"), QStringLiteral("1") },
        { QStringLiteral("Logging"), QStringLiteral("1") },
    };
    rule.sections[QStringLiteral("Input")] = {
        { QStringLiteral("ReadDir"), readDir },
        { QStringLiteral("VidaDi2Function"), QString::number(static_cast<int>(engine::RuleFunction::Move)) },
        { QStringLiteral("UseMoveFile"), QStringLiteral("1") },
    };
    rule.sections[QStringLiteral("Output")] = {
        { QStringLiteral("EnaVidaDi"), QStringLiteral("1") },
        { QStringLiteral("WriteDirListCnt"), QStringLiteral("0") },
        { QStringLiteral("WriteDirList"), writeEntry + u';' },
    };
    // The empty section is still a key of the map, so apply accepts "Ftp.Key=Value" arguments, and
    // text writes an empty Ftp header when none is given.
    rule.sections[QStringLiteral("Ftp")] = {};
    return rule;
}

bool RuleSections::apply(const QStringList &args)
{
    for (const QString &arg : args) {
        const qsizetype dot = arg.indexOf(u'.');
        const qsizetype equals = arg.indexOf(u'=');
        // For "Input.ReadDir=/x", dot is 5 and equals is 13, so the argument is accepted.
        // "Input.=x" fails because equals (6) is less than dot + 2 (7), which means an empty key.
        // "a=b.c" fails because its '=' comes before the dot.
        if (dot <= 0 || equals < dot + 2 || !sections.contains(arg.left(dot)))
            return false;
        // The first '=' splits key from value, so a value may contain '='. A repeated key keeps
        // the last value given.
        sections[arg.left(dot)][arg.mid(dot + 1, equals - dot - 1)] = arg.mid(equals + 1);
    }
    return true;
}

QByteArray RuleSections::text() const
{
    QByteArray out;
    // QMap iterates in key order, so the sections come out as Common, Ftp, Input, Output, each
    // with its keys sorted, and every line ends in CRLF.
    for (auto section = sections.begin(); section != sections.end(); ++section) {
        // Each section name carries rule number 1, which matches the position 1 that loadRule
        // passes to loadFromSettings.
        out += "[FrameVidaDi1" + section.key().toUtf8() + "]\r\n";
        for (auto key = section->begin(); key != section->end(); ++key)
            out += key.key().toUtf8() + '=' + key.value().toUtf8() + "\r\n";
    }
    return out;
}

std::unique_ptr<LoadedRule> loadRule(const RuleSections &sections, const QString &settingsDir)
{
    const QString iniName = settingsDir + QStringLiteral("Travesko.ini");
    QFile iniFile(iniName);
    const QByteArray iniText = sections.text();
    // Truncate drops any longer file left by an earlier run, so no stale keys remain.
    if (!iniFile.open(QIODevice::WriteOnly | QIODevice::Truncate) || iniFile.write(iniText) != iniText.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(iniName));
        return nullptr;
    }
    // The file is closed before IniFile opens it by name, so every written byte is already on
    // disk.
    iniFile.close();

    ini::IniFile ini(iniName);
    ini::ScriptStore psc(settingsDir + QStringLiteral("Travesko.psc"));
    GlobalValues values;
    values.SettingsDir = settingsDir;
    values.BaseName = QStringLiteral("Travesko");
    values.DataFileStems = makeDataFileStems(values.BaseName);
    const engine::RuleEnvironment environment { std::make_shared<const GlobalValues>(values), settingsDir };
    engine::RuleIdAllocator ids = engine::RuleIdAllocator::Scan(ini, 0);
    auto loaded = std::make_unique<LoadedRule>();
    loaded->rule = std::make_unique<engine::Rule>(environment);
    bool save = false;
    // The save flag is ignored. The log-name claims go into the returned LoadedRule, so they live
    // as long as the rule does.
    const Status status = loaded->rule->loadFromSettings(ini, save, psc, 1, loaded->logFiles, ids);
    if (!status.ok()) {
        std::fprintf(stderr, "cannot load the rule: %s\n", qPrintable(status.error().message));
        return nullptr;
    }
    return loaded;
}

qsizetype filesIn(const QString &dir)
{
    // A folder that cannot be opened counts as 0, for example a target not yet created.
    DIR *open = ::opendir(QFile::encodeName(dir).constData());
    if (!open)
        return 0;
    qsizetype count = 0;
    while (const dirent *entry = ::readdir(open)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == u"." || name == u"..")
            continue;
        // Where the file system leaves d_type unknown, a name counts as a file unless it starts
        // with '.'. Links and other types are never counted.
        if (entry->d_type == DT_DIR)
            count += filesIn(dir + u'/' + name);
        else if (entry->d_type == DT_REG || (entry->d_type == DT_UNKNOWN && !name.startsWith(u'.')))
            ++count;
    }
    ::closedir(open);
    return count;
}

} // namespace travesko::bench
