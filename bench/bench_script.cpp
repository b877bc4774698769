// Benchmark helper for the script engine; run_script_bench.sh drives it.
//
//   bench_script run <program.pas>       compiles and runs a program; Print(S) writes a line
//   bench_script psc <calls>             ExecutePSC of a 20-line "On Destination" script,
//                                        compiled once: prints microseconds per call
//   bench_script idle <rules> <seconds>  that many rules with a daily scheduled event each,
//                                        idle on one scheduler: prints the CPU share of one core

#include "engine/scripts/rule_scripts.h"
#include "platform/schedule/scheduled_events.h"
#include "platform/schedule/scheduler.h"
#include "platform/script/script_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

using namespace travesko;

namespace {

int runProgram(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 2;
    }
    script::Imports imports;
    const travesko::Status added
        = imports.addFunction(QStringLiteral("procedure Print(const S: string);"), [](script::HostCall &c) {
              std::printf("%s\n", c.string(0).toUtf8().constData());
              return script::Value();
          });
    if (!added.ok())
        return 2;
    // A compile failure prints only the first message and returns 1. An unreadable file or a
    // failed import returns 2.
    const script::CompileResult compiled = script::compile(QString::fromUtf8(file.readAll()), imports);
    if (!compiled.ok()) {
        std::fprintf(stderr, "%s\n", qPrintable(script::messageText(compiled.messages.front())));
        return 1;
    }
    script::Execution run(compiled.program);
    // The program runs with an empty argument list. A run error returns 1 after the error text.
    const script::RunResult result = run.run({});
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", qPrintable(result.errorText()));
        return 1;
    }
    return 0;
}

// A typical "On Destination" script: 20 lines of name tests and a decision.
const char *const kDestinationScript = R"(var
  Ext, Base: string;
  Age: Double;
begin
  psExitCode := 1;
  Ext := LowerCase(ExtractFileExt(psFileName));
  Base := Copy(psFileName, 1, Length(psFileName) - Length(Ext));
  if (Ext = '.tmp') or (Ext = '.part') then
    psExitCode := 0
  else if Pos('draft', LowerCase(Base)) > 0 then
    psExitCode := 0;
  Age := Now - psFileDateTime;
  if (psFileSize = 0) and (Age < 0.001) then
    psExitCode := 0;
  if psExitCode = 1 then
  begin
    if Length(psFileDir) > 200 then
      psLogWrite(5, 'deep folder: ' + psFileDir);
  end;
end.)";

// Times repeated executions of the destination script on fixed file data and reports microseconds
// per call.
int runPsc(int calls)
{
    script::HostServices services;
    engine::RuleScripts scripts(services);
    const QStringList text = QString::fromUtf8(kDestinationScript).split(QLatin1Char('\n'));
    engine::ScriptFileInfo file;
    file.fileName = QStringLiteral("report-2024.pdf");
    file.readDir = QStringLiteral("/srv/in/");
    file.readSubDir = QStringLiteral("/srv/in/a/");
    file.size = 123456;
    file.dateTime = 45000;
    const engine::ScriptOutput out;
    // This first call runs outside the timer, so work done only on the first call is not counted.
    // Its answer goes into sum with the rest, and sum is printed, so every result is used.
    int sum = scripts.execute(QStringLiteral("On Destination"), ini::ScriptEvent::OnDestination, true, text, file, out);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        sum += scripts.execute(
            QStringLiteral("On Destination"), ini::ScriptEvent::OnDestination, true, text, file, out);
    // For example, 1000 calls in 2,000,000 ns give 2000 / 1000 = 2.00 us per call.
    const double us = static_cast<double>(timer.nsecsElapsed()) / 1000.0 / calls;
    std::printf("%.2f us per call (%d calls, answer sum %d)\n", us, calls, sum);
    return 0;
}

double cpuSeconds()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // Seconds and microseconds of user and system time are summed apart. A microsecond total above
    // 1e6 is fine, because dividing by 1e6 still adds the right amount.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Gives every rule its own ScheduledEvents on one shared scheduler, each holding one daily event,
// then measures the processor share while the event loop idles.
int runIdle(int rules, int seconds)
{
    schedule::Scheduler scheduler;
    std::vector<std::unique_ptr<schedule::ScheduledEvents>> components;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < rules; ++i) {
        auto c = std::make_unique<schedule::ScheduledEvents>(&scheduler);
        schedule::ScheduledEvent &e = c->add(QStringLiteral("daily"));
        schedule::ScheduleSettings s;
        s.kind = schedule::RecurringKind::Daily;
        s.everyWeekDay = false;
        // The start lies a day back, so the schedule is already in force when startAll runs.
        s.start = schedule::Stamp::fromDateTime(now.addDays(-1));
        // Each rule's time of day is one hour ahead plus i seconds, wrapped at midnight. At
        // 10:00:00, rule 0 gets 11:00:00 and rule 2 gets 11:00:02, so in a run shorter than that
        // hour the rules should only wait.
        s.dayStartMs = (now.time().msecsSinceStartOfDay() + 3600000 + i * 1000) % schedule::kMsPerDay;
        s.dayEndMs = s.dayStartMs;
        e.schedule = schedule::Schedule(s);
        c->startAll();
        components.push_back(std::move(c));
    }
    // Pending events from startAll are handled before the baseline, so their processor time is not
    // counted.
    QCoreApplication::processEvents();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    const double cpu = cpuSeconds() - cpuBefore;
    // For example, 0.05 s of processor time over 10 s of wall time gives 0.5 % of one core.
    const double share = cpu / (static_cast<double>(wall.elapsed()) / 1000.0) * 100.0;
    std::printf("%.4f %% of one core (%d rules, %.1f s, %lld scheduler passes)\n", share, rules,
        static_cast<double>(wall.elapsed()) / 1000.0, static_cast<long long>(scheduler.passes()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() >= 3 && args[1] == u"run")
        return runProgram(args[2]);
    if (args.size() >= 3 && args[1] == u"psc")
        return runPsc(std::max(1, args[2].toInt()));
    if (args.size() >= 4 && args[1] == u"idle")
        return runIdle(args[2].toInt(), args[3].toInt());
    std::fprintf(stderr, "usage: bench_script run <program.pas> | psc <calls> | idle <rules> <seconds>\n");
    return 2;
}
