// Benchmark: a keystroke in a text field of the source page while the
// settings file holds many rules (default 1000, every key of each written, as
// a long-used installation has them). Each keystroke runs the field's handler
// (guard, value into the rule, key through the writer) and the writer's save
// in the next event-loop turn, which rewrites the whole file. Also times the
// ten keys of a filter dialog saved as one turn, against ten single saves.
//
//   bench_setup_keystroke [rules] [keystrokes]
//
// Prints the file size; per keystroke the median, 90th percentile and maximum
// in ms on the window thread (the handler and the hand-over to the writer's
// thread) and until the file is saved; and both filter-dialog timings. Runs offscreen; the file lies in
// a temporary folder under $TMPDIR.

#include "common/logs/log_files.h"
#include "common/system/global_settings.h"
#include "desktop/setup/settings_writer.h"
#include "desktop/setup/setup_pages.h"
#include "engine/rule/rule.h"
#include "engine/rule/rule_environment.h"
#include "engine/rule/rule_settings_io.h"
#include "engine/rule/rule_settings_table.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/script_store.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace travesko;
using namespace travesko::desktop::setup;
using Clock = std::chrono::steady_clock;

namespace {

class Context : public RuleContext {
public:
    engine::Rule *rule = nullptr;
    engine::Rule *currentRule() const override { return rule; }
    bool startupDone() const override { return true; }
};

class QuietUi : public UiServices {
public:
    void showMessage(MessageIcon, const QString &) override { }
    bool ask(const QString &) override { return false; }
    Status openFolder(const QString &) override { return {}; }
    void setHelpContext(int) override { }
    QString text(QStringView, const QString &english) const override { return english; }
    void translate(QWidget &) override { }
    QWidget *dialogParent() const override { return nullptr; }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.at(static_cast<std::size_t>(p * static_cast<double>(values.size() - 1)));
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ruleCount = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int keystrokes = argc > 2 ? std::atoi(argv[2]) : 40;

    QTemporaryDir dir;
    const QString iniPath = dir.filePath(QStringLiteral("Travesko.ini"));
    ini::IniFile ini(iniPath);
    ini::ScriptStore psc(dir.filePath(QStringLiteral("Travesko.psc")));
    {
        // Every key of every rule, written once as the start-up would save it.
        (void)ini.beginMemory();
        for (int position = 1; position <= ruleCount; ++position) {
            engine::DefaultContext defaults { position, dir.path() + u'/', {} };
            engine::RuleSettings settings = engine::makeDefaultRuleSettings(defaults);
            settings.DisplayName = QStringLiteral("Rule %1").arg(position);
            ini::IniChanges changes;
            const QString frame = QStringLiteral("FrameVidaDi%1").arg(position);
            for (const engine::KeyRow &row : engine::ruleKeyTable())
                engine::addRowChanges(changes, frame, row, settings);
            (void)ini.apply(changes);
        }
        (void)ini.updateFile();
        ini.endMemory();
    }

    GlobalValues values;
    values.SettingsDir = dir.path() + u'/';
    values.BaseName = QStringLiteral("Travesko");
    values.DataFileStems = makeDataFileStems(values.BaseName);
    engine::Rule rule(engine::RuleEnvironment { std::make_shared<const GlobalValues>(values), dir.path() });
    LogNameClaims logFiles;
    engine::RuleIdAllocator ids = engine::RuleIdAllocator::Scan(ini, 0);
    bool save = false;
    (void)rule.loadFromSettings(ini, save, psc, 1, logFiles, ids);

    Context context;
    context.rule = &rule;
    QuietUi ui;
    IniSettingsWriter writer(ini);
    SetupDialogs dialogs;
    QWidget window;
    QWidget destination;
    new QVBoxLayout(&window);
    SetupPages pages(SetupServices { context, writer, ui, dialogs }, SetupPageFactories {}, &window, &destination);
    pages.showRule(rule);
    window.show();
    auto *field = window.findChild<QLineEdit *>(QStringLiteral("edtInputPreFixFilter"));

    // The window thread's part: the handler and the end of the turn, where the
    // batch is handed to the writer's thread; then, apart, until it is saved.
    std::vector<double> times;
    std::vector<double> saved;
    for (int i = 0; i < keystrokes; ++i) {
        const Clock::time_point start = Clock::now();
        field->insert(QString(QChar(u'a' + i % 26)));
        QCoreApplication::processEvents();
        times.push_back(ms(Clock::now() - start));
        while (writer.pending())
            QCoreApplication::processEvents();
        saved.push_back(ms(Clock::now() - start));
    }

    // The ten keys of a date filter: one turn against ten direct saves.
    const QString section = QStringLiteral("FrameVidaDi1Input");
    const QStringList keys = { QStringLiteral("InclDTFFOlder"), QStringLiteral("InclDTFFOlderMinutes"),
        QStringLiteral("InclDTFFOlderHours"), QStringLiteral("InclDTFFOlderDays"), QStringLiteral("InclDTFFYounger"),
        QStringLiteral("InclDTFFYoungerMinutes"), QStringLiteral("InclDTFFYoungerHours"),
        QStringLiteral("InclDTFFYoungerDays"), QStringLiteral("InclDTFFType"), QStringLiteral("InclDTFFRef") };
    std::vector<double> batched;
    std::vector<double> direct;
    for (int round = 0; round < 5; ++round) {
        Clock::time_point start = Clock::now();
        for (const QString &key : keys)
            writer.writeInt(section, key, round + 1);
        (void)writer.flush();
        batched.push_back(ms(Clock::now() - start));
        start = Clock::now();
        for (const QString &key : keys)
            (void)ini.writeInteger(section, key, round + 100);
        direct.push_back(ms(Clock::now() - start));
    }

    std::printf("rules %d, file %.1f MB, %d keystrokes\n", ruleCount,
        static_cast<double>(QFileInfo(iniPath).size()) / 1048576.0, keystrokes);
    std::printf("keystroke on the window thread ms: median %.2f  p90 %.2f  max %.2f\n", percentile(times, 0.5),
        percentile(times, 0.9), *std::max_element(times.begin(), times.end()));
    std::printf("keystroke until saved ms: median %.1f  p90 %.1f\n", percentile(saved, 0.5), percentile(saved, 0.9));
    std::printf("ten filter keys ms: one turn %.1f, ten direct saves %.1f (ratio %.1f)\n", percentile(batched, 0.5),
        percentile(direct, 0.5), percentile(direct, 0.5) / percentile(batched, 0.5));
    return 0;
}
