#pragma once
// A rule's scripts (ExecutePSC): one compiled program per script event,
// compiled on the event's first run and again only when its text changed,
// then run with the seven rule variables for the file at hand.
//
// Answers, as every caller relies on: 1 "go on with this file or step"; a
// disabled script answers 1 and logs nothing; a compile or run error answers
// 0; otherwise the script's psExitCode. Log texts, with T = "[PascalScript] "
// + the step name, each at level 1 of the rule log and traced:
//   T " Init Scripting Engine"   first run of the event
//   T " Compiling.."             the text is new or changed
//   T " Compiled succesfully"    (sic, the stored text)
//   T " Compile error", then T " Compiler Message: " + each message
//   T " After Execute, psExitCode = " n   logged when n > 1, else only traced
//   T " Execute error code: " + the run-time error with its position
//
// Threading: each event's slot is used by one thread only (the source job's
// events on the source thread, the file events on the destination thread),
// so slots need no lock. The imports are built on the first compile (most
// rules never run a script, and building them parses the whole library's
// headings), once, under a once-flag, and only read afterwards.

#include "common/logs/log_level.h"
#include "platform/compat/date_time.h"
#include "platform/ini/script_store.h"
#include "platform/script/script_host.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace travesko::engine {

struct ScriptFileInfo {
    QString fileName;
    QString readDir; // psInputDir
    QString readSubDir; // psFileDir
    QString checksum;
    qint64 size = 0;
    compat::SerialDateTime dateTime = 0;
};

struct ScriptOutput {
    // The rule log (UpdateLogging), which traces each line to the debug output itself.
    std::function<void(LineLevel level, const QString &text)> log;
    // The debug output alone, for the "After Execute" line that skips the log.
    std::function<void(const QString &text)> trace;
    const std::atomic<bool> *stop = nullptr; // the job's termination request, looked at every turn
    std::function<bool()> stopAsked; // the same as a question, asked every 1024 turns
};

class RuleScripts {
public:
    // `services` (logging, other rules, the message box, FTP) must outlive this object.
    explicit RuleScripts(const script::HostServices &services, script::RunLimits limits = {});

    // ExecutePSC. "On Ftp Get" and "On SFtp Get" share the OnFtpGet slot.
    // `exitCode` receives the script's psExitCode after a run (the rule's field).
    int execute(const QString &step, ini::ScriptEvent event, bool enabled, const QStringList &text,
        const ScriptFileInfo &file, const ScriptOutput &out, std::atomic_int *exitCode = nullptr);

private:
    struct Slot {
        bool made = false;
        bool compiled = false;
        QString text;
        std::shared_ptr<const script::CompiledProgram> program;
    };

    const script::Imports &imports();

    const script::HostServices &m_services;
    std::once_flag m_importsMade;
    std::optional<script::Imports> m_imports;
    script::RunLimits m_limits;
    std::array<Slot, ini::kScriptEventCount> m_slots;
};

// The imports both the rule and the script editor compile against: the
// standard library, the rule variables and the rule's functions.
script::Imports ruleScriptImports(const script::HostServices &services);

} // namespace travesko::engine
