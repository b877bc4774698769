#pragma once
// What the setup-page tests share: a settings folder with real rules loaded
// from its ini file, the rule context, scripted window services and a
// recording or a real settings writer.

#include "common/logs/log_files.h"
#include "common/system/global_settings.h"
#include "desktop/setup/recording_settings_writer.h"
#include "desktop/setup/settings_writer.h"
#include "desktop/setup/setup_services.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"
#include "tests/support/print_qstring.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <deque>
#include <memory>
#include <ostream>
#include <vector>

// Readable failures.
inline void PrintTo(const QStringList &list, std::ostream *out)
{
    *out << '[' << list.join(QStringLiteral(" | ")).toStdString() << ']';
}

namespace travesko::desktop::setup::test {

inline const QString kBaseName = QStringLiteral("Travesko");

// A settings folder and its rules, loaded as the host loads them.
struct RuleHost {
    QTemporaryDir settingsDir;
    QTemporaryDir systemTemp;
    std::unique_ptr<ini::IniFile> ini;
    std::unique_ptr<ini::ScriptStore> psc;
    LogNameClaims logFiles;
    std::vector<std::unique_ptr<engine::Rule>> rules;

    QString iniPath() const { return settingsDir.filePath(kBaseName + QStringLiteral(".ini")); }

    // Writes `text` (UTF-8) as the settings file, then loads `count` rules.
    void load(const QByteArray &text, int count)
    {
        {
            QFile file(iniPath());
            if (file.open(QIODevice::WriteOnly))
                file.write(text);
        }
        ini = std::make_unique<ini::IniFile>(iniPath());
        psc = std::make_unique<ini::ScriptStore>(settingsDir.filePath(kBaseName + QStringLiteral(".psc")));
        GlobalValues values;
        values.SettingsDir = settingsDir.path() + QLatin1Char('/');
        values.BaseName = kBaseName;
        values.DataFileStems = makeDataFileStems(kBaseName);
        engine::RuleIdAllocator ids = engine::RuleIdAllocator::Scan(*ini, 0);
        bool save = false;
        rules.clear();
        for (int position = 1; position <= count; ++position) {
            auto rule = std::make_unique<engine::Rule>(
                engine::RuleEnvironment { std::make_shared<const GlobalValues>(values), systemTemp.path() });
            (void)rule->loadFromSettings(*ini, save, *psc, position, logFiles, ids);
            rules.push_back(std::move(rule));
        }
        if (save)
            (void)ini->updateFile();
    }

    QByteArray iniBytes() const
    {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray {};
    }
};

class FakeRuleContext : public RuleContext {
public:
    engine::Rule *rule = nullptr;
    bool done = true;
    engine::Rule *currentRule() const override { return rule; }
    bool startupDone() const override { return done; }
};

// Records what the pages show and answers questions as scripted.
class ScriptedUi : public UiServices {
public:
    struct Message {
        MessageIcon icon;
        QString text;
    };
    std::vector<Message> messages;
    std::deque<bool> answers; // Yes/No in order; No when none is left
    QStringList questions;
    QStringList openedFolders;
    int helpContext = 0;
    int translated = 0;
    QWidget *parent = nullptr;

    void showMessage(MessageIcon icon, const QString &text) override { messages.push_back({ icon, text }); }
    bool ask(const QString &question) override
    {
        questions << question;
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    Status openFolder(const QString &path) override
    {
        openedFolders << path;
        return {};
    }
    void setHelpContext(int context) override { helpContext = context; }
    QString text(QStringView, const QString &english) const override { return english; }
    void translate(QWidget &) override { ++translated; }
    QString languageFile() const override { return language; }
    QString language; // the language file's path
    QWidget *dialogParent() const override { return parent; }
};

} // namespace travesko::desktop::setup::test
